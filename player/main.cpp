// qvnplay: the engine without the editor.
#include <cstdio>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "engine/engine.h"
#include "player/modes.h"
#include "player/options.h"

namespace {

constexpr int kExitUsage = 2;

int Run(const qvn::player::Options& options) {
    using qvn::player::Mode;
    switch (options.mode) {
        case Mode::kHelp:
            std::fputs(qvn::player::UsageText().c_str(), stdout);
            return 0;
        case Mode::kVersion:
            std::puts("qvnplay 0.1");
            return 0;
        case Mode::kCheck:
            return qvn::player::RunCheck(options);
        case Mode::kStill:
            return qvn::player::RunStill(options);
        case Mode::kFrames:
            return qvn::player::RunFrames(options);
        case Mode::kVideo:
            return qvn::player::RunVideo(options);
        case Mode::kBench:
            return qvn::player::RunBench(options);
        case Mode::kPlay:
            return qvn::player::RunWindow(options);
        case Mode::kNone:
            break;
    }
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const qvn::player::ParseResult parsed = qvn::player::ParseCommandLine(arguments);
    if (!parsed.ok) {
        std::fprintf(stderr, "qvnplay: %s\nTry 'qvnplay --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options.verbose)
        qvn::SetTraceSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    // Rendering and checking never need a sound card: the music plays silently, so the beat
    // detector still hears it at every demo time.
    const bool silent = parsed.options.mode != qvn::player::Mode::kPlay || !parsed.options.sound;
    qvn::engine::InitEngine(
        {silent ? qvn::engine::AudioOutput::kSilent : qvn::engine::AudioOutput::kDevice});
    qvn::InitFileSystem(".");
    const int result = Run(parsed.options);
    if (result == 1 && !parsed.options.script.empty())
        std::fprintf(stderr, "qvnplay: %s: failed\n", parsed.options.script.c_str());
    qvn::ShutdownFileSystem();
    return result;
}
