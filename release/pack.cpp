// qvnpack's work: the command line, the recorded load, the choice of files, the folder.
//
// Sections:
//   1. Command line
//   2. The steps a driving program is shown
//   3. Loading the demo with the read recording on
//   4. Which files go into the archive, which are left out
//   5. The libraries the player needs, checked against the oldest runtime it must start on
//   6. Writing the release under a temporary name and renaming it into place

#include "release/pack.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "app/zip_writer.h"
#include "gfx/display_device.h"
#include "release/bundle.h"
#include "runtime/demo_control.h"

namespace qvn::release {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// 1. Command line

std::string PackUsageText() {
    return "Usage: qvnpack DEMO_ROOT OUT_DIR [--title NAME] [--script NAME.txt]\n"
           "                                  [--script-file PATH] [--progress]\n"
           "\n"
           "Makes a release of the demo in DEMO_ROOT (the folder holding data/): OUT_DIR gets\n"
           "the player, data.zip with exactly the data files the demo opens, release.txt,\n"
           "start.sh, README.txt and left-out.txt (the data files the demo does not use).\n"
           "OUT_DIR must not exist or be empty.\n"
           "\n"
           "  --title NAME       The demo's name (default: the script's base name).\n"
           "  --script NAME.txt  The script inside DEMO_ROOT/data/ (default demo.txt).\n"
           "  --script-file PATH Packs the script at PATH (an edited copy, say) with the\n"
           "                     demo's files; it is stored as data/<its file name>.\n"
           "  --progress         Prints \"progress N M\" (steps done, steps in all) on a line\n"
           "                     of its own after each step, for a program that drives qvnpack.\n"
           "                     M is exact once the demo has loaded. TERM stops the pack and\n"
           "                     leaves nothing behind.\n"
           "  --help             Show this text.\n"
           "\n"
           "Exit status: 0 success, 1 the demo or a file could not be packed, 2 a bad command\n"
           "line.\n";
}

PackCommandLine ParsePackCommandLine(const std::vector<std::string>& arguments) {
    PackCommandLine result;
    PackRequest& r = result.request;
    auto fail = [&](const std::string& why) {
        result.error = why;
        return result;
    };
    std::vector<std::string> positional;
    bool script_named = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            result.ok = true;
            return result;
        } else if (arg == "--title") {
            if (!has_value || arguments[i + 1].empty()) return fail("--title needs a name");
            r.title = arguments[++i];
            // release.txt is one key=value per line.
            if (r.title.find_first_of("\r\n") != std::string::npos)
                return fail("--title must be one line");
        } else if (arg == "--script") {
            if (!has_value || arguments[i + 1].empty()) return fail("--script needs a file name");
            r.script = arguments[++i];
            if (r.script.find_first_of("/\\") != std::string::npos)
                return fail("--script names a file inside DEMO_ROOT/data/, without a folder");
            script_named = true;
        } else if (arg == "--script-file") {
            if (!has_value || arguments[i + 1].empty()) return fail("--script-file needs a path");
            r.script_file = arguments[++i];
        } else if (arg == "--progress") {
            result.progress = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return fail("DEMO_ROOT and OUT_DIR are needed");
    if (script_named && !r.script_file.empty())
        return fail("--script and --script-file name the script twice; give one");
    r.demo_root = positional[0];
    r.out_dir = positional[1];
    result.ok = true;
    return result;
}

namespace {

// ---------------------------------------------------------------------------------------------
// 2. The steps a driving program is shown

// Each effect the two loads create, each file zipped, then the player, the texts and the
// rename: steps that take comparable times on the demos we know, so the bar moves steadily.
// Until the demo has loaded, the files are guessed from the data folder's count and each load
// is one step until it has counted its effects.
class Steps {
  public:
    Steps(const PackRequest& request, size_t files_guess)
        : request_(request), files_(files_guess) {}

    // The loads' progress: effect `number` (from 1) of `effects` is about to be created.
    void InLoad(int load, int number, int effects) {
        effects_ = static_cast<size_t>(std::max(effects, 1));
        done_ = static_cast<size_t>(load) * effects_ + static_cast<size_t>(std::max(number - 1, 0));
        Report();
    }
    void LoadDone(int load) {
        done_ = static_cast<size_t>(load + 1) * effects_;
        Report();
    }
    void SetFiles(size_t files) { files_ = files; }
    // One more step done; false when the pack is to stop.
    bool Done() {
        ++done_;
        Report();
        return !StopRequested();
    }
    bool StopRequested() const { return request_.stop_requested && request_.stop_requested(); }

  private:
    static constexpr size_t kFinalSteps = 4;  // the player, its libraries, the texts, the rename
    void Report() const {
        const size_t total = 2 * effects_ + files_ + kFinalSteps;
        if (request_.progress) request_.progress(std::min(done_, total), total);
    }
    const PackRequest& request_;
    size_t files_;
    size_t effects_ = 1;
    size_t done_ = 0;
};

// The loads' progress callback is a plain function: it reaches the pack's steps through these.
Steps* g_steps = nullptr;
int g_load = 0;

void OnEffectCreated(int number, int effects) {
    if (g_steps) g_steps->InLoad(g_load, number, effects);
}

// Regular files below `data`, dot files aside: the guess at the files to pack.
size_t CountDataFiles(const fs::path& data) {
    size_t count = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(data, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error)) ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// 3. Loading the demo with the read recording on

// Canonical paths, so a file reached through a symbolic link or "x/../" is one file, and the
// paths compare with the demo root's.
void RecordRead(const std::string& disk_path, void* context) {
    std::error_code error;
    const fs::path path = fs::weakly_canonical(disk_path, error);
    if (!error) static_cast<std::set<fs::path>*>(context)->insert(path);
}

// Loading changes the working directory to the demo's root; the packer's own paths are
// absolute, but whoever called it expects the directory back.
class RestoreWorkingDirectory {
  public:
    RestoreWorkingDirectory() : saved_(fs::current_path(error_)) {}
    ~RestoreWorkingDirectory() {
        if (!error_) fs::current_path(saved_, error_);
    }

  private:
    std::error_code error_;
    fs::path saved_;
};

// True when the demo loaded without a single reported problem, as `qvnplay --check` demands:
// a release that plays with a missing texture is not one to ship.
// A script outside the demo (`root` given) is read from where it lies, the demo's files from
// `root`.
bool LoadRecordingReads(const fs::path& script, const std::string& root, std::set<fs::path>& read) {
    const RestoreWorkingDirectory restore;
    int problems = 0;
    const MessageSink report = SetErrorSink(nullptr);
    SetErrorSink([&problems, report](const std::string& text) {
        ++problems;
        if (report) report(text);
    });
    SetReadObserver(RecordRead, &read);
    bool loaded = false;
    {
        auto host = std::make_unique<DemoControl>();
        gfx::display::SetAdapter(gfx::display::SyntheticAdapter());
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        request.width = 640;
        request.height = 480;
        loaded = host->InitDisplay(request, nullptr, nullptr, OnEffectCreated) == 0 &&
                 host->LoadDemo(script.string(), root) == 0;
    }
    SetReadObserver(nullptr, nullptr);
    SetErrorSink(report);
    return loaded && problems == 0;
}

// ---------------------------------------------------------------------------------------------
// 4. Which files go into the archive, which are left out

bool IsInside(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

// Member name (lower case, as the file layer looks members up) -> the file on disk.
using Members = std::map<std::string, fs::path>;

Members ChooseMembers(const std::set<fs::path>& read, const fs::path& root) {
    Members members;
    for (const fs::path& path : read) {
        if (!IsInside(path, root)) {
            Trace("qvnpack: %s lies outside the demo's root and is not packed\n", path.c_str());
            continue;
        }
        members.emplace(ToLowerAscii(path.lexically_relative(root).generic_string()), path);
    }
    return members;
}

// A licence or copyright notice (a font's, a piece of music's): the files it covers may only be
// passed on with it, so a release carries it though the demo never opens it.
bool IsLicenceNotice(const fs::path& path) {
    const std::string name = ToLowerAscii(path.filename().string());
    return name.find("licen") != std::string::npos || name.find("copying") != std::string::npos ||
           name.find("copyright") != std::string::npos;
}

void AddLicenceNotices(const fs::path& data, std::set<fs::path>& read) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(data, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error) || !IsLicenceNotice(it->path())) continue;
        const fs::path path = fs::weakly_canonical(it->path(), error);
        if (!error) read.insert(path);
    }
}

// Rocket's player-mode track files: the player reads one when a track is first bound, which a
// load does not do, so they go with the demo's sync document whether a load opened them or not.
void AddTrackFiles(const fs::path& data, std::set<fs::path>& read) {
    std::error_code error;
    for (fs::directory_iterator it(data / "tracks", error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error) || it->path().extension() != ".track") continue;
        const fs::path path = fs::weakly_canonical(it->path(), error);
        if (!error) read.insert(path);
    }
}

// The data folder's files the demo never opened, as paths from the root, sorted.
std::vector<std::string> LeftOut(const fs::path& data, const fs::path& root,
                                 const Members& members) {
    std::set<fs::path> packed;
    for (const auto& [name, path] : members) packed.insert(path);
    std::vector<std::string> left;
    std::error_code error;
    for (fs::recursive_directory_iterator it(data, error), end; !error && it != end;
         it.increment(error)) {
        // Dot files (.gitignore and the like) belong to the tools around a demo, not to it.
        if (it->path().filename().string().starts_with('.')) {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(error)) continue;
        const fs::path path = fs::weakly_canonical(it->path(), error);
        if (error || packed.count(path)) continue;
        const std::string name = path.lexically_relative(root).generic_string();
        // The script packed from elsewhere stands in for the one of its name here.
        if (members.count(ToLowerAscii(name))) continue;
        left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    return left;
}

// ---------------------------------------------------------------------------------------------
// 5. The libraries the player needs

// Where a Qt plug-in goes in the release: lib/qt6/plugins/<its kind>/<its file>, the kind
// being the folder Qt keeps it in (platforms/). qt.conf points Qt there.
fs::path PluginPlace(const std::string& plugin) {
    const fs::path path(plugin);
    return fs::path("lib/qt6/plugins") / path.parent_path().filename() / path.filename();
}

// Relative to the folder qt.conf is in, which Qt takes as the player's own.
constexpr const char* kQtConf = "[Paths]\nPrefix = .\nPlugins = lib/qt6/plugins\n";

// False after reporting a library that cannot be found or a file needing a newer runtime than
// the oldest machine a release starts on; checked before the demo loads, which takes longer.
bool PlanLibraries(const PackRequest& request, BundlePlan& plan) {
    std::vector<std::string> roots = {request.player};
    roots.insert(roots.end(), request.qt_plugins.begin(), request.qt_plugins.end());
    std::string error;
    if (!PlanBundle(roots, LibrarySearchDirs(), plan, error)) {
        ErrorBox("Cannot gather the player's libraries: %s", error.c_str());
        return false;
    }
    if (plan.above_floor.empty()) {
        Trace("qvnpack: %zu libraries go into lib/, %zu are the machine's\n", plan.libraries.size(),
              plan.system_libraries.size());
        return true;
    }
    constexpr size_t kShown = 8;
    std::string lines;
    for (size_t i = 0; i < plan.above_floor.size() && i < kShown; ++i)
        lines += "\n  " + plan.above_floor[i];
    if (plan.above_floor.size() > kShown)
        lines += FormatText("\n  and %zu more", plan.above_floor.size() - kShown);
    ErrorBox(
        "The release would not start on the oldest machines it is for (glibc 2.35, GCC 12's "
        "libstdc++: Ubuntu 22.04): build it on an older system.%s",
        lines.c_str());
    return false;
}

// ---------------------------------------------------------------------------------------------
// 6. Writing the release

constexpr fs::perms kExecutable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

bool ReadBytes(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    bytes = std::move(buffer).str();
    return !in.bad();
}

bool WriteText(const fs::path& path, const std::string& text, bool executable = false) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            ErrorBox("Cannot write %s", path.c_str());
            return false;
        }
    }
    if (!executable) return true;
    std::error_code error;
    fs::permissions(path, kExecutable, error);
    if (error) ErrorBox("Cannot make %s executable: %s", path.c_str(), error.message().c_str());
    return !error;
}

// False after reporting a failure, or when the pack is to stop (`stopped` set).
bool WriteArchive(const fs::path& zip_path, const Members& members, Steps& steps, bool& stopped) {
    ZipWriter writer;
    if (writer.Open(zip_path.string()) != 0) {
        ErrorBox("Cannot create %s", zip_path.c_str());
        return false;
    }
    std::string bytes;
    for (const auto& [name, path] : members) {
        // The player reads a member whole and refuses one above the cap; the demo read this
        // file from disk, where there is none, so a release would fail where the demo played.
        std::error_code error;
        const uintmax_t size = fs::file_size(path, error);
        if (!error && size > static_cast<uintmax_t>(kMaxWholeMemberBytes)) {
            ErrorBox("%s is %ju MB: a release's player reads at most %lld MB of a file",
                     path.c_str(), (size + (1u << 20) - 1) >> 20,
                     static_cast<long long>(kMaxWholeMemberBytes >> 20));
            return false;
        }
        if (!ReadBytes(path, bytes)) {
            ErrorBox("Cannot read %s", path.c_str());
            return false;
        }
        if (writer.Add(name, bytes) != 0) {
            ErrorBox("Cannot add %s to %s", path.c_str(), zip_path.c_str());
            return false;
        }
        if (!steps.Done()) {
            stopped = true;
            return false;
        }
    }
    if (writer.Close() != 0) {
        ErrorBox("Cannot write %s", zip_path.c_str());
        return false;
    }
    return true;
}

bool CopyExecutable(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (!error) fs::copy_file(from, to, error);
    if (!error) fs::permissions(to, kExecutable, error);
    if (error)
        ErrorBox("Cannot copy %s to %s: %s", from.c_str(), to.c_str(), error.message().c_str());
    return !error;
}

// Each library under the name it is needed by, as a file of its own: a release may be copied
// by tools that drop symbolic links.
bool CopyLibraries(const fs::path& folder, const PackRequest& request, const BundlePlan& plan) {
    for (const BundledLibrary& library : plan.libraries)
        if (!CopyExecutable(library.source, folder / "lib" / library.name)) return false;
    for (const std::string& plugin : request.qt_plugins)
        if (!CopyExecutable(plugin, folder / PluginPlace(plugin))) return false;
    return true;
}

std::string ReadmeText(const std::string& title, const std::string& script_member) {
    const std::string command = "./qvnplay --archive data.zip " + script_member;
    return title +
           "\n"
           "\n"
           "For party organisers\n"
           "--------------------\n"
           "\n"
           "Starting: run ./start.sh in this folder. It first shows a set-up dialog\n"
           "(resolution, full screen or window, vsync, sound, loop); Play starts the demo.\n"
           "./start.sh --no-dialog starts it at once with the set-up chosen last time on\n"
           "this machine, or full screen at the display's size when there is none.\n"
           "\n"
           "What to expect: by default full screen at the display's own size, the demo's\n"
           "4:3 picture centred between black bars on a wider screen, the music through the\n"
           "system's sound server. The demo closes by itself at its end unless loop was\n"
           "chosen.\n"
           "\n"
           "Quitting: Escape, or Alt+F4.\n"
           "\n"
           "The machine must have: an X11 desktop with an OpenGL 3.3 driver, glibc 2.35 or\n"
           "newer (Ubuntu 22.04, Linux Mint 21, Debian 12 or newer), x86_64. Every other\n"
           "library the demo needs is in lib/; nothing needs installing.\n"
           "\n"
           "Other ways to start it\n"
           "----------------------\n"
           "\n"
           "The full command line, which takes every option of ./qvnplay --help (for example\n"
           "--fullscreen, --size WxH, --no-sound):\n"
           "\n"
           "    " +
           command +
           "\n"
           "\n"
           "data.zip holds the demo's data; left-out.txt lists the files of the demo's data\n"
           "folder it does not use.\n";
}

// The whole release inside `folder`; false after reporting the first failure, or when the pack
// is to stop (`stopped` set).
bool WriteRelease(const fs::path& folder, const PackRequest& request, const BundlePlan& plan,
                  const Members& members, const std::vector<std::string>& left_out,
                  const std::string& script_member, const std::string& title, Steps& steps,
                  bool& stopped) {
    if (!WriteArchive(folder / "data.zip", members, steps, stopped)) return false;
    std::error_code error;
    fs::copy_file(request.player, folder / "qvnplay", error);
    if (error) {
        ErrorBox("Cannot copy the player %s: %s", request.player.c_str(), error.message().c_str());
        return false;
    }
    std::string left_text;
    for (const std::string& path : left_out) left_text += path + "\n";
    fs::permissions(folder / "qvnplay", kExecutable, error);
    if (error) {
        ErrorBox("Cannot make %s executable", (folder / "qvnplay").c_str());
        return false;
    }
    if (!steps.Done()) {
        stopped = true;
        return false;
    }
    if (!CopyLibraries(folder, request, plan)) return false;
    if (!steps.Done()) {
        stopped = true;
        return false;
    }
    const bool written =
        WriteText(folder / "release.txt",
                  "script=" + script_member + "\narchive=data.zip\ntitle=" + title + "\n") &&
        WriteText(folder / "start.sh",
                  "#!/bin/sh\ncd \"$(dirname \"$0\")\" && exec ./qvnplay \"$@\"\n", true) &&
        WriteText(folder / "qt.conf", kQtConf) &&
        WriteText(folder / "README.txt", ReadmeText(title, script_member)) &&
        WriteText(folder / "left-out.txt", left_text);
    if (written && !steps.Done()) stopped = true;
    return written && !stopped;
}

}  // namespace

int PackRelease(const PackRequest& request) {
    std::error_code error;
    const fs::path root = fs::weakly_canonical(fs::absolute(request.demo_root), error);
    if (error || !fs::is_directory(root)) {
        ErrorBox("%s: no such demo folder", request.demo_root.c_str());
        return 1;
    }
    const std::string data_found = ResolveDiskPath((root / "data").string());
    if (data_found.empty() || !fs::is_directory(data_found)) {
        ErrorBox("%s: no data folder in the demo", (root / "data").c_str());
        return 1;
    }
    const fs::path data = fs::weakly_canonical(data_found, error);
    const bool outside_script = !request.script_file.empty();
    const std::string script_found =
        outside_script ? fs::absolute(request.script_file, error).lexically_normal().string()
                       : ResolveDiskPath((data / request.script).string());
    if (script_found.empty() || !fs::is_regular_file(script_found)) {
        ErrorBox("%s: no such script",
                 outside_script ? request.script_file.c_str() : (data / request.script).c_str());
        return 1;
    }
    if (!fs::is_regular_file(request.player)) {
        ErrorBox("%s: the player to copy is missing", request.player.c_str());
        return 1;
    }
    BundlePlan plan;
    if (!PlanLibraries(request, plan)) return 1;
    fs::path out = fs::absolute(request.out_dir).lexically_normal();
    if (!out.has_filename()) out = out.parent_path();
    // Another folder's contents are never mixed with a release or replaced by one.
    if (fs::exists(out) && (!fs::is_directory(out) || !fs::is_empty(out))) {
        ErrorBox("%s exists and is not empty: a release goes into a new or empty folder",
                 out.c_str());
        return 1;
    }
    if (!fs::is_directory(out.parent_path())) {
        ErrorBox("%s: no such folder to make the release in", out.parent_path().c_str());
        return 1;
    }

    // The first load builds the scene caches the release plays from; only the second, which
    // reads the caches instead of the scene texts, is recorded, so packing a fresh copy of a
    // demo gives the same archive as packing it again.
    const auto stopped_here = [&out] {
        ErrorBox("Stopped: %s was not made", out.c_str());
        return 1;
    };
    Steps steps(request, CountDataFiles(data));
    if (steps.StopRequested()) return stopped_here();
    std::set<fs::path> read;
    std::set<fs::path> warm_up;
    const std::string load_root = outside_script ? root.string() : std::string();
    bool loaded = true;
    g_steps = &steps;
    for (g_load = 0; g_load < 2 && loaded && !steps.StopRequested(); ++g_load) {
        loaded = LoadRecordingReads(script_found, load_root, g_load == 0 ? warm_up : read);
        steps.LoadDone(g_load);
    }
    g_steps = nullptr;
    if (!loaded) {
        ErrorBox("%s: the demo does not load; nothing was packed", script_found.c_str());
        return 1;
    }
    if (steps.StopRequested()) return stopped_here();
    AddLicenceNotices(data, read);
    AddTrackFiles(data, read);
    const fs::path script_path = fs::weakly_canonical(script_found, error);
    std::string script_member =
        ToLowerAscii(fs::path(script_found).lexically_relative(root).generic_string());
    Members members;
    if (outside_script) {
        // Stored where the demo's own script of that name would be; it stands in for that one.
        read.erase(script_path);
        // Its project settings (the picture shape) go with it, beside it in the archive.
        const fs::path settings_path = fs::weakly_canonical(script_found + ".cfg", error);
        const bool settings_read = !error && read.erase(settings_path) > 0;
        members = ChooseMembers(read, root);
        script_member = "data/" + ToLowerAscii(FileNamePart(script_found));
        members[script_member] = script_path;
        if (settings_read) members[script_member + ".cfg"] = settings_path;
    } else {
        read.insert(script_path);
        members = ChooseMembers(read, root);
    }
    const std::vector<std::string> left_out = LeftOut(data, root, members);
    const std::string title = request.title.empty() ? BaseName(script_found) : request.title;
    steps.SetFiles(members.size());

    std::string temporary_name =
        (out.parent_path() / ("." + out.filename().string() + ".partial-XXXXXX")).string();
    if (!mkdtemp(temporary_name.data())) {
        ErrorBox("Cannot create a folder beside %s: %s", out.c_str(), std::strerror(errno));
        return 1;
    }
    const fs::path temporary(temporary_name);
    // mkdtemp makes the folder for its owner alone; a release is a folder like any other.
    const mode_t mask = umask(0);
    umask(mask);
    fs::permissions(temporary, static_cast<fs::perms>(0777 & ~mask), error);
    bool stopped = false;
    bool written = WriteRelease(temporary, request, plan, members, left_out, script_member, title,
                                steps, stopped);
    // Every file and folder reaches the disk before the release appears under its name, and
    // the rename itself after: a crash leaves the whole release or none. rename() puts a folder
    // in place of an empty one, and refuses one that filled meanwhile.
    std::string why;
    if (written && !(SyncTree(temporary.string(), &why) &&
                     RenameDurably(temporary.string(), out.string(), &why))) {
        ErrorBox("Cannot make %s: %s", out.c_str(), why.c_str());
        written = false;
    }
    if (!written) {
        fs::remove_all(temporary, error);
        return stopped ? stopped_here() : 1;
    }
    steps.Done();
    return 0;
}

}  // namespace qvn::release
