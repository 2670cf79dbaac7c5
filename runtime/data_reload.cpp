// Live reload of data files.
//
// Sections: snapshots · reach · instances · checked reloads.
#include "runtime/data_reload.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "gfx/image.h"
#include "runtime/effect.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"

namespace qvn {

// ---- Snapshots -------------------------------------------------------------------------------

DataSnapshot SnapshotDataTree(const std::string& data_directory) {
    namespace fs = std::filesystem;
    DataSnapshot snapshot;
    std::error_code error;
    const fs::path root(data_directory);
    // The error-code forms keep the walk from throwing. A root that cannot be opened sets the
    // error, so the loop never starts and the snapshot stays empty.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // Files come and go while an editor saves: whatever cannot be read now is simply absent.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Kept apart from the walk's own error, so a file that vanishes between listing and stat
        // is skipped alone while the walk goes on.
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || entry_error) continue;
        const uint64_t size = it->file_size(entry_error);
        if (entry_error) continue;
        const auto modified = it->last_write_time(entry_error);
        if (entry_error) continue;
        // Keys are relative to the data folder and use forward slashes on every system: under root
        // demo/data, the file demo/data/images/a.tga becomes images/a.tga. ReachOf tests its
        // folder prefixes against this form.
        const std::string relative = it->path().lexically_relative(root).generic_string();
        snapshot[relative] = FileStamp{
            size, static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           modified.time_since_epoch())
                                           .count())};
    }
    return snapshot;
}

// With before {a:1, b:1} and after {b:2, c:1}, the first loop yields b (altered) and c (new), and
// the second adds a (deleted). The second loop takes only paths absent from after, so no path is
// listed twice.
std::vector<std::string> ChangedFiles(const DataSnapshot& before, const DataSnapshot& after) {
    std::vector<std::string> changed;
    for (const auto& [path, stamp] : after) {
        const auto old = before.find(path);
        // Tests for a different stamp, not a newer one, so restoring an older copy of a file
        // counts as a change too.
        if (old == before.end() || !(old->second == stamp)) changed.push_back(path);
    }
    for (const auto& [path, stamp] : before)
        if (!after.count(path)) changed.push_back(path);
    std::sort(changed.begin(), changed.end());
    return changed;
}

// ---- Reach -----------------------------------------------------------------------------------

namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string MatchName(std::string_view path) {
    std::string name = ToLowerAscii(BaseName(path));
    for (const std::string_view half : {"@rgb", "@alpha"}) {
        // Strictly longer, so a name that consists of the suffix alone is kept rather than
        // becoming empty.
        if (name.size() > half.size() &&
            name.compare(name.size() - half.size(), half.size(), half.data(), half.size()) == 0) {
            name.resize(name.size() - half.size());
            break;
        }
    }
    return name;
}

// The order of the tests matters. The script usually lies directly in the data folder, so it must
// be recognised before the test for paths without a slash, which would answer kNone for it.
ChangeReach ReachOf(std::string_view relative_path, std::string_view script_name) {
    const std::string path = ToLowerAscii(relative_path);
    if (path == ToLowerAscii(script_name)) return ChangeReach::kScript;
    // A scene's load writes its own cache: reacting to that would reload it again.
    if (StartsWith(path, "scenesbin/")) return ChangeReach::kNone;
    if (StartsWith(path, "textures/")) return ChangeReach::kShaderTables;
    // Files under shaders/glsl/ fall through to kInstances, while the rest of shaders/ reaches the
    // shader tables.
    if (StartsWith(path, "shaders/") && !StartsWith(path, "shaders/glsl/"))
        return ChangeReach::kShaderTables;
    // Beside the script: other scripts and the project's settings, which nothing plays.
    if (path.find('/') == std::string::npos) return ChangeReach::kNone;
    return ChangeReach::kInstances;
}

// Splits the parameters at white space and compares base names only, so a token rock.tga@rgb
// matches textures/rock.tga, and equally a rock.tga in another folder.
bool ParametersNameFile(std::string_view parameters, std::string_view relative_path) {
    const std::string file = MatchName(relative_path);
    if (file.empty()) return false;
    size_t at = 0;
    while (at < parameters.size()) {
        const size_t start = parameters.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) break;
        size_t end = parameters.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = parameters.size();
        if (MatchName(parameters.substr(start, end - start)) == file) return true;
        at = end;
    }
    return false;
}

// ---- Instances -------------------------------------------------------------------------------

std::vector<InstanceLoad> DeclaredInstances(const ScriptPlayer& player) {
    std::vector<InstanceLoad> declared;
    for (const ScriptCommand* c = player.GetCommands(); c; c = c->next) {
        // Instance commands whose effect the player does not hold are passed over, so the result
        // pairs existing effects with their parameters, in script order.
        if (c->GetKind() != CommandKind::kInstance || !c->GetTarget()) continue;
        Effect* instance = player.FindInstance(c->GetTarget());
        if (!instance) continue;
        // "TYPE parameters", as Instantiate reads it.
        const std::string_view text = c->GetText() ? c->GetText() : "";
        // The clamps turn npos into the text's length, so missing parts come out empty. For "IMAGE
        // a.tga 5" the type ends at 5 and the parameters start at 6; for "IMAGE" alone both are 5
        // and the parameters are empty.
        const size_t type_start = std::min(text.find_first_not_of(" \t"), text.size());
        const size_t type_end = std::min(text.find_first_of(" \t", type_start), text.size());
        const size_t parameters = std::min(type_end + 1, text.size());
        declared.push_back({instance, std::string(text.substr(parameters))});
    }
    return declared;
}

// ---- Checked reloads -------------------------------------------------------------------------

int CollectErrors(std::string& errors, const std::function<int()>& work) {
    // While work runs, its messages go into errors instead of the previous sink, which is put back
    // afterwards, so calls can nest.
    const MessageSink previous = SetErrorSink([&errors](const std::string& text) {
        errors += text;
        // Ends each message with a newline, so that messages reported one after another do not run
        // together.
        if (!text.empty() && text.back() != '\n') errors += '\n';
    });
    const int result = work();
    SetErrorSink(previous);
    return result;
}

// Loads the parameters into a throwaway effect of the same type first and touches the running
// instance only when that trial succeeds, so a half-saved or broken file leaves what is playing as
// it was. The price is that a good change is loaded twice.
int ReloadInstanceChecked(Effect& instance, const std::string& parameters, std::string& errors) {
    EffectFactory* factory = FindFactory(instance.GetName());
    if (!factory) {
        errors +=
            FormatText("%s: no effect type %s\n", instance.GetInstanceName(), instance.GetName());
        return -1;
    }
    std::string trial_errors;
    const int trial = CollectErrors(trial_errors, [&] {
        std::unique_ptr<Effect> fresh(factory->Create());
        if (!fresh) return -1;
        // The owner is set before the load because parameters can refer to the script's other
        // instances, as SETINPUT does with a music instance.
        fresh->SetOwner(instance.GetOwner());
        const int loaded = fresh->Reload(parameters.c_str());
        fresh->Unload();
        return loaded;
    });
    // A trial that returns 0 but reported something counts as failed too, including messages from
    // its Unload.
    if (trial != 0 || !trial_errors.empty()) {
        errors += FormatText("%s kept its previous files: ", instance.GetInstanceName());
        errors += trial_errors.empty() ? std::string("its load failed\n") : trial_errors;
        return -1;
    }
    std::string reload_errors;
    // The files may have changed again since the trial, so this load is judged by its own result
    // and messages. By now the instance itself has been reloaded, hence no claim that it kept its
    // previous files.
    const int reloaded =
        CollectErrors(reload_errors, [&] { return instance.Reload(parameters.c_str()); });
    errors += reload_errors;
    return reloaded == 0 && reload_errors.empty() ? 0 : -1;
}

// Returns -1 only for a picture that exists and does not load; other extensions and absent files
// give 0.
int CheckPictureFile(const std::string& relative_path, std::string& errors) {
    const std::string extension = ToLowerAscii(ExtensionPart(relative_path));
    if (extension != "tga" && extension != "bmp" && extension != "jpg" && extension != "jpeg" &&
        extension != "png")
        return 0;
    // Relative to the working directory, which therefore has to be the folder that holds data/.
    const std::string path = "data/" + relative_path;
    // A picture that went away is the loads' business: they say which instance missed it.
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return 0;
    Image image;
    std::string load_errors;
    // The load's messages are held back so that the line naming the picture comes before them.
    const int result = CollectErrors(load_errors, [&] { return image.Load(path); });
    if (result == 0) return 0;
    errors +=
        FormatText("%s: the picture does not load; the previous one stays in use\n", path.c_str());
    errors += load_errors;
    return -1;
}

}  // namespace qvn
