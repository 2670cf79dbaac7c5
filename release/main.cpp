// qvnpack: packs a demo into a release folder (release/pack.h).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/file_layer.h"
#include "app/stop_signals.h"
#include "app/version.h"
#include "engine/engine.h"
#include "release/pack.h"

namespace {

constexpr int kExitUsage = 2;

// The folders beside the release that a pack in progress writes into, before it renames one.
std::set<std::string> PartialFolders(const std::filesystem::path& out) {
    std::set<std::string> found;
    std::error_code error;
    const std::string prefix = "." + out.filename().string() + ".partial-";
    for (const auto& entry : std::filesystem::directory_iterator(out.parent_path(), error))
        if (entry.path().filename().string().starts_with(prefix)) found.insert(entry.path());
    return found;
}

// The player built with this packer: beside it in an installation, in ../player/ in a build
// tree. Empty when neither holds one.
std::string FindPlayer() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    for (const char* place : {"qvnplay", "../player/qvnplay"}) {
        const std::filesystem::path candidate = self.parent_path() / place;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.lexically_normal().string();
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // TERM (a program that drives qvnpack cancelling) or INT: the pack stops after its current
    // step and removes what it wrote; stuck in a step (a shader compile while the demo loads),
    // it is ended from the watchdog, which removes the temporary folder itself.
    qvn::StopOnSignals stop;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    qvn::release::PackCommandLine parsed = qvn::release::ParsePackCommandLine(arguments);
    if (!parsed.ok) {
        std::fprintf(stderr, "qvnpack: %s\nTry 'qvnpack --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.help) {
        std::fputs(qvn::release::PackUsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::fputs(qvn::VersionLine("qvnpack").c_str(), stdout);
        return 0;
    }
    parsed.request.player = FindPlayer();
    if (parsed.request.player.empty()) {
        std::fputs("qvnpack: cannot find qvnplay beside qvnpack or in ../player/\n", stderr);
        return 1;
    }
    parsed.request.qt_plugins = {QVN_QT_XCB_PLUGIN};
    std::filesystem::path out =
        std::filesystem::absolute(parsed.request.out_dir).lexically_normal();
    if (!out.has_filename()) out = out.parent_path();
    // PackRelease names its temporary folder only to itself; those there before this pack
    // started belong to another and stay.
    stop.SetForcedEnd([out, before = PartialFolders(out)] {
        std::error_code error;
        for (const std::string& folder : PartialFolders(out))
            if (!before.contains(folder)) std::filesystem::remove_all(folder, error);
        return "Stopped: " + out.string() + " was not made";
    });
    parsed.request.stop_requested = [&stop] {
        if (!stop.Requested()) return false;
        stop.Honour();
        return true;
    };
    if (parsed.progress)
        parsed.request.progress = [](size_t done, size_t total) {
            std::printf("progress %zu %zu\n", done, total);
            std::fflush(stdout);
        };
    // Loading plays the music silently: the beat detector is set up as when playing.
    qvn::engine::InitEngine({qvn::engine::AudioOutput::kSilent});
    qvn::InitFileSystem(".");
    const int result = qvn::release::PackRelease(parsed.request);
    qvn::ShutdownFileSystem();
    // A stopped pack has said so; it did not fail.
    if (result != 0 && !stop.Requested())
        std::fprintf(stderr, "qvnpack: %s: failed\n", parsed.request.out_dir.c_str());
    return result;
}
