// qvnplay: the engine without the editor. Started without a script it plays the release it
// lies in (release.txt beside the program), after the set-up dialog.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/version.h"
#include "audio/audio_layer.h"
#include "audio/music_effect.h"
#include "engine/engine.h"
#include "player/modes.h"
#include "player/options.h"
#include "player/release_archive.h"
#include "player/setup_dialog.h"
#include "player/setup_settings.h"

namespace {

constexpr int kExitUsage = 2;

// release.txt in the folder of the running program, not of the working directory: a viewer may
// start it from anywhere. Empty when there is none.
std::string ReleaseFileBesideProgram() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path release = program.parent_path() / "release.txt";
    return std::filesystem::is_regular_file(release, error) ? release.string() : std::string();
}

// Reads the release and moves into its folder, where its paths start; false after saying why.
bool EnterRelease(const std::string& release_file, qvn::player::ReleaseInfo& release) {
    std::string text, why;
    if (qvn::ReadWholeFile(release_file, text) != qvn::FileReadStatus::kOk) {
        qvn::player::ShowStartFailure(release_file + ": cannot be read");
        return false;
    }
    if (!qvn::player::ParseReleaseInfo(text, release, &why)) {
        qvn::player::ShowStartFailure(release_file + ": " + why);
        return false;
    }
    const std::string folder = std::filesystem::path(release_file).parent_path().string();
    if (chdir(folder.c_str()) != 0) {
        qvn::player::ShowStartFailure("cannot enter the release folder " + folder);
        return false;
    }
    // Told before the set-up, not after the viewer has chosen.
    std::error_code error;
    if (!release.archive.empty() && !std::filesystem::is_regular_file(release.archive, error)) {
        qvn::player::ShowStartFailure(release_file + ": the archive " + release.archive +
                                      " is not in the release folder");
        return false;
    }
    return true;
}

int Run(const qvn::player::Options& options) {
    using qvn::player::Mode;
    switch (options.mode) {
        case Mode::kHelp:
            std::fputs(qvn::player::UsageText().c_str(), stdout);
            return 0;
        case Mode::kVersion:
            std::fputs(qvn::VersionLine("qvnplay").c_str(), stdout);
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
    qvn::player::ParseResult parsed = qvn::player::ParseCommandLine(arguments);
    const std::string release_file = parsed.script_missing ? ReleaseFileBesideProgram() : "";
    if (!parsed.ok && release_file.empty()) {
        std::fprintf(stderr, "qvnplay: %s\nTry 'qvnplay --help'.\n", parsed.error.c_str());
        return kExitUsage;
    }
    qvn::player::Options& options = parsed.options;
    if (options.verbose)
        qvn::SetTraceSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
    qvn::player::ReleaseInfo release;
    if (!release_file.empty()) {
        if (!EnterRelease(release_file, release)) return 1;
        options.script = release.script;
        options.release = true;
        options.title = release.title;
        if (qvn::player::SetUpRelease(release.title, options) == qvn::player::SetupAnswer::kQuit)
            return 0;
    }
    // Rendering and checking never need a sound card: the music plays silently, so the beat
    // detector still hears it at every demo time.
    bool silent = options.mode != qvn::player::Mode::kPlay || !options.sound;
    // A party machine without a sound card still shows the demo.
    if (!silent && qvn::StartMusicSystem() != 0) {
        std::fprintf(stderr, "qvnplay: no sound (%s); playing silently\n",
                     qvn::audio::LastError().c_str());
        silent = true;
    }
    qvn::StopMusicSystem();
    qvn::engine::InitEngine(
        {silent ? qvn::engine::AudioOutput::kSilent : qvn::engine::AudioOutput::kDevice});
    qvn::InitFileSystem(".");
    if (!release.archive.empty() && qvn::player::MountReleaseArchive(release.archive) != 0) {
        qvn::player::ShowStartFailure(release_file + ": the archive " + release.archive +
                                      " cannot be opened as a zip file");
        qvn::ShutdownFileSystem();
        return 1;
    }
    const int result = Run(options);
    // A stopped run has said so; it did not fail.
    if (result == 1 && !options.script.empty() && !qvn::player::StoppedBySignal())
        std::fprintf(stderr, "qvnplay: %s: failed\n", options.script.c_str());
    qvn::ShutdownFileSystem();
    return result;
}
