/*
 * Notices edits in the folder that holds a running demo's script and has the affected parts loaded
 * again. Poll compares timed snapshots and hands the list of changed files to Reload, which sorts
 * them by reach: a changed script replaces the whole demo, while shader and instance files are
 * checked first and then loaded with the player's shader manager pushed. base_ holds the state
 * last acted on, last_look_ the state seen at the latest look.
 */
#include "player/demo_watch.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "engine/picture_reload.h"
#include "runtime/demo_control.h"
#include "runtime/script.h"
#include "runtime/script_player.h"
#include "shaders/shader_manager.h"

namespace qvn::player {

DemoWatch::DemoWatch(std::string script) : script_(std::move(script)) {
    data_directory_ = DirectoryPart(script_);
    // The last character is dropped as the path's closing separator; a path of one character, such
    // as "/", is kept whole.
    if (data_directory_.size() > 1) data_directory_.pop_back();
    base_ = SnapshotDataTree(data_directory_);
    last_look_ = base_;
}

int DemoWatch::Poll(DemoControl& host, uint64_t now_ms) {
    if (now_ms < next_look_ms_) return 0;
    next_look_ms_ = now_ms + kPollMs;
    DataSnapshot now = SnapshotDataTree(data_directory_);
    // A file saved just before the look at 1000 ms makes that look differ from the one before; the
    // look at 1200 ms can then match it and start the reload.
    const bool settled = now == last_look_;
    last_look_ = now;
    if (!settled || now == base_) return 0;
    const std::vector<std::string> changed = ChangedFiles(base_, now);
    // Moved on before the reload, so a file that fails to load is not tried again until it changes
    // once more.
    base_ = std::move(now);
    return Reload(host, changed);
}

int DemoWatch::Reload(DemoControl& host, const std::vector<std::string>& changed) {
    const std::string script_name = FileNamePart(script_);
    std::string errors;
    std::vector<std::string> instance_files;
    bool shared = false;
    for (const std::string& path : changed) {
        switch (ReachOf(path, script_name)) {
            case ChangeReach::kNone:
                break;
            case ChangeReach::kScript: {
                std::ifstream file(script_, std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
                std::string why;
                const int parsed = CollectErrors(why, [&text] {
                    CommandList commands;
                    return ParseScript(text, commands);
                });
                if (!file || parsed != 0 || !why.empty()) {
                    ErrorBox("%s does not read; the demo playing stays\n%s", script_.c_str(),
                             why.c_str());
                    return 0;
                }
                ++reloads_;
                Trace("Reloading the demo: %s changed\n", script_.c_str());
                // Returning from inside the loop leaves the other changed files unhandled, as the
                // whole demo is loaded instead.
                return host.LoadDemo(script_) == 0 ? 1 : -1;
            }
            case ChangeReach::kShaderTables:
                if (CheckPictureFile(path, errors) == 0) shared = true;
                break;
            case ChangeReach::kInstances:
                if (CheckPictureFile(path, errors) == 0) instance_files.push_back(path);
                break;
        }
    }
    ScriptPlayer& player = host.GetPlayer();
    const std::vector<InstanceLoad> declared = DeclaredInstances(player);
    int count = 0;
    shaders::PushShaderManager(&player.Shaders());
    for (const std::string& file : instance_files) engine::ReloadSharedPicture(file, errors);
    if (shared) {
        host.ReloadSharedData(declared, errors);
        count = 1;
    } else {
        for (const InstanceLoad& load : declared) {
            if (std::none_of(instance_files.begin(), instance_files.end(),
                             [&](const std::string& file) {
                                 return ParametersNameFile(load.parameters, file);
                             }))
                continue;
            ++count;
            ReloadInstanceChecked(*load.instance, load.parameters, errors);
        }
    }
    shaders::PopShaderManager();
    if (!errors.empty()) ErrorBox("%s", errors.c_str());
    if (count == 0) return 0;
    ++reloads_;
    // A count above zero needs at least one accepted path, so changed.front() exists here.
    Trace("Reloaded for %zu changed file(s): %s%s\n", changed.size(), changed.front().c_str(),
          changed.size() > 1 ? ", ..." : "");
    return 1;
}

}  // namespace qvn::player
