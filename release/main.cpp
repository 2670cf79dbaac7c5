// qvnpack: packs a demo into a release folder (release/pack.h).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/file_layer.h"
#include "engine/engine.h"
#include "release/pack.h"

namespace {

constexpr int kExitUsage = 2;

// TERM, as a program that drives qvnpack cancels: the pack stops after its current step and
// removes what it wrote.
volatile std::sig_atomic_t g_terminated = 0;

void OnTerminate(int) {
    g_terminated = 1;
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
    std::signal(SIGTERM, OnTerminate);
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
    parsed.request.player = FindPlayer();
    if (parsed.request.player.empty()) {
        std::fputs("qvnpack: cannot find qvnplay beside qvnpack or in ../player/\n", stderr);
        return 1;
    }
    parsed.request.qt_plugins = {QVN_QT_XCB_PLUGIN};
    parsed.request.stop_requested = [] { return g_terminated != 0; };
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
    if (result != 0) std::fprintf(stderr, "qvnpack: %s: failed\n", parsed.request.out_dir.c_str());
    return result;
}
