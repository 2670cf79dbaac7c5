// Endurance of the studio's play-stop-seek cycle: the real main window, with its GL preview, on
// a copy of the sample demo (loading writes scene caches next to the scenes), run through the
// same cycle CYCLES times. A cycle seeks to a point in each section of the demo (2D, 3D, post,
// the special objects, the forge, the GLSL shaders), plays a few seconds of frames from there,
// stops, and finally seeks back to the start. The resident memory (VmRSS) is printed after each
// cycle; bench/studio_soak.sh judges whether it grew.
//
// Playback runs on a stepping clock, not the wall clock: every frame is 1 / FPS seconds after
// the one before however long it took to draw, so every cycle draws the same frames. Music
// plays muted through SDL's dummy output; the beat detector still hears it. Every frame is
// painted into the window before the next, as the studio's event loop does: frames drawn
// back to back with no paint between them leave Mesa's llvmpipe holding work it has not
// finished, and its memory then climbs from cycle to cycle for reasons of its own.
//
// Not a test: the figures depend on the GL driver and the allocator.
//   bench/studio_soak.sh, or by hand under X:
//   build-ci/bench/bench_studio_soak [--cycles N] [--seconds S] [--fps F] [--at TICK]... [DEMO_DIR]
// DEMO_DIR holds the demo's data/ folder with data/demo.txt (default: examples/demo). --at
// replaces the seek points, to find out which part of a demo the memory grows in.
//
// Sections: options; the cycle; main.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/engine.h"
#include "gfx/display_device.h"
#include "studio/app_frame.h"
#include "studio/gui_events.h"
#include "studio/main_window.h"
#include "studio/settings_store.h"
#include "studio/user_dialogs.h"

namespace {

using namespace qvn;
using namespace qvn::studio;
namespace fs = std::filesystem;

// ---- Options ----------------------------------------------------------------------------------

// One seek point (ticks of 1/100 s) in every section of the sample demo.
constexpr int kSeekTicks[] = {
    100,   // 2D: the video, the logo
    850,   // 2D: the flash on the kicks, the blends over the backdrop
    1550,  // 3D: the stage, fog, the orbiting camera
    2150,  // post: burst, lens, wobble, under water, channel split
    2850,  // the stage crossfading in with motion trails, the boiling orb
    3050,  // the tunnel
    3350,  // the spike tube
    3600,  // the hall: spherical object, beat ball, distort ball, sparks
    4100,  // the forge: shadows, light beams, metaballs
    4600,  // GLSL: the tunnel, the trails, the spectrum's ring
    5200,  // GLSL to the end
};

struct Options {
    int cycles = 20;
    double seconds = 2.0;  // played from each seek point
    int fps = 25;
    fs::path demo = fs::path(QVN_SOURCE_DIR) / "examples" / "demo";
    std::vector<int> seek_ticks;  // kSeekTicks unless --at says otherwise
};

constexpr const char* kUsage =
    "usage: bench_studio_soak [--cycles N] [--seconds S] [--fps F] [--at TICK]... [DEMO_DIR]\n"
    "  --at TICK   seek to TICK (1/100 s) instead of the sample demo's points; repeatable\n";

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool has_value = i + 1 < argc;
        if (argument == "--cycles" && has_value) {
            options.cycles = std::atoi(argv[++i]);
        } else if (argument == "--seconds" && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (argument == "--fps" && has_value) {
            options.fps = std::atoi(argv[++i]);
        } else if (argument == "--at" && has_value) {
            options.seek_ticks.push_back(std::atoi(argv[++i]));
        } else if (argument.empty() || argument[0] == '-') {
            std::fprintf(stderr, "bench_studio_soak: unknown option %s\n%s", argument.c_str(),
                         kUsage);
            return std::nullopt;
        } else {
            options.demo = argument;
        }
    }
    if (options.cycles < 1 || options.seconds <= 0 || options.fps < 1) {
        std::fprintf(stderr, "bench_studio_soak: cycles, seconds and fps must be positive\n%s",
                     kUsage);
        return std::nullopt;
    }
    if (options.seek_ticks.empty())
        options.seek_ticks.assign(std::begin(kSeekTicks), std::end(kSeekTicks));
    return options;
}

// ---- The cycle --------------------------------------------------------------------------------

// The process's resident memory in MB, from /proc/self/status; -1 where it cannot be read.
double ResidentMegabytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    double kilobytes = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kilobytes = std::atof(line + 6);
    std::fclose(status);
    return kilobytes < 0 ? -1 : kilobytes / 1024.0;
}

// Nobody is there to answer: a question means the cycle went wrong, so it is printed and
// cancelled.
class NoUser final : public UserDialogs {
  public:
    int questions = 0;
    Answer Ask(const std::string& caption, const std::string& text, QuestionKind,
               QuestionIcon) override {
        ++questions;
        std::fprintf(stderr, "bench_studio_soak: the studio asked \"%s: %s\"\n", caption.c_str(),
                     text.c_str());
        return Answer::kCancel;
    }
    std::optional<std::string> ChooseOpenPath(const std::string&, const std::string&) override {
        ++questions;
        return std::nullopt;
    }
    std::optional<std::string> ChooseSavePath(const std::string&, const std::string&) override {
        ++questions;
        return std::nullopt;
    }
    std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
        ++questions;
        return std::nullopt;
    }
    void Tell(const std::string& caption, const std::string& text) override {
        ++questions;
        std::fprintf(stderr, "bench_studio_soak: the studio said \"%s: %s\"\n", caption.c_str(),
                     text.c_str());
    }
    std::optional<EffectChoice> ChooseEffect() override {
        ++questions;
        return std::nullopt;
    }
    std::optional<CommandArrayTexts> ChooseCommandArray() override {
        ++questions;
        return std::nullopt;
    }
};

void ProcessEvents(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}

// What the event loop does after every frame the window draws: the preview paints it into the
// window (the GL driver finishes the frame's work there). Painting here, not from the loop,
// keeps the pump from drawing extra frames at the same time while playing.
void Paint(MainWindow& window) {
    window.Preview().GetHandle()->repaint();
}

// The user's gestures, as the panes report them to the window.
void SeekTo(MainWindow& window, int tick) {
    ViewEvent picked{{&kCursorPicked}, {}};
    picked.view.cursor = tick;
    window.OnEvent(&picked);
}

void PanelCommand(MainWindow& window, int command) {
    const ValueEvent event{{&kPanelCommand}, command};
    window.OnEvent(&event);
}

// Seek, play, stop at every seek point, then back to the start. False when playback did not
// start.
bool RunCycle(MainWindow& window, const Options& options, uint64_t& now_ms) {
    const int frames = static_cast<int>(options.seconds * options.fps + 0.5);
    for (const int tick : options.seek_ticks) {
        if (tick >= window.EndTick()) continue;
        SeekTo(window, tick);
        Paint(window);
        PanelCommand(window, kPanelPlay);
        if (!window.IsPlaying()) return false;
        const uint64_t started_ms = now_ms;
        for (int frame = 1; frame <= frames; ++frame) {
            now_ms = started_ms + 1000 * static_cast<uint64_t>(frame) / options.fps;
            window.PlayFrame();
            Paint(window);
        }
        PanelCommand(window, kPanelStop);
        Paint(window);
    }
    SeekTo(window, 0);
    Paint(window);
    // Whatever the cycle left for the event loop (deferred deletes, the panes' repaints).
    ProcessEvents(50);
    return true;
}

// A temporary folder, removed with everything in it at the end.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "qvn-studio-soak-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

}  // namespace

// ---- Main -------------------------------------------------------------------------------------

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) return 2;
    // Without a display Qt aborts the process; say what is missing instead.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "bench_studio_soak: no display (run it through bench/studio_soak.sh, "
                     "which starts one)\n");
        return 2;
    }
    const fs::path sample_script = options->demo / "data" / "demo.txt";
    if (!fs::exists(sample_script)) {
        std::fprintf(stderr, "bench_studio_soak: %s: no such file\n", sample_script.c_str());
        return 2;
    }

    std::unique_ptr<QApplication> application = CreateStudioApplication(argc, argv);
    application->setQuitOnLastWindowClosed(false);

    // The studio's settings go to a scratch place, and the demo is a copy: nothing of the
    // user's is touched.
    ScratchDir config;
    ScratchDir demo;
    if (config.path.empty() || demo.path.empty()) {
        std::fprintf(stderr, "bench_studio_soak: cannot make a temporary folder\n");
        return 2;
    }
    std::error_code error;
    fs::copy(options->demo / "data", demo.path / "data", fs::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "bench_studio_soak: copying %s: %s\n",
                     (options->demo / "data").c_str(), error.message().c_str());
        return 2;
    }
    setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    ResetSettingsRoot();
    if (!OpenSettingsRoot(kStudioSettingsRoot) && !CreateSettingsRoot()) {
        std::fprintf(stderr, "bench_studio_soak: cannot create the settings in %s\n",
                     config.path.c_str());
        return 2;
    }
    WriteSettingInt("", "Nosplash", 1);

    engine::InitEngine({engine::AudioOutput::kSilent});
    gfx::display::Init(0);
    int status = 0;
    {
        NoUser nobody;
        MainWindow window;
        window.SetDialogs(&nobody);
        uint64_t now_ms = 1000;
        window.SetClock([&now_ms] { return now_ms; });
        QElapsedTimer waited;
        waited.start();
        if (window.Open(nullptr) != 0) {
            std::fprintf(stderr, "bench_studio_soak: the main window did not open\n");
            status = 1;
        }
        while (status == 0 && !window.Preview().HasContext()) {
            if (waited.elapsed() > 10000) {
                std::fprintf(stderr, "bench_studio_soak: the preview never got its GL context\n");
                status = 1;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        const std::string script = (demo.path / "data" / "demo.txt").string();
        if (status == 0 && window.LoadProjectFile(script) != 0) {
            std::fprintf(stderr, "bench_studio_soak: %s did not load\n", script.c_str());
            status = 1;
        }
        if (status == 0) {
            std::printf("loaded: resident %.1f MB\n", ResidentMegabytes());
            std::fflush(stdout);
        }
        for (int cycle = 1; status == 0 && cycle <= options->cycles; ++cycle) {
            QElapsedTimer took;
            took.start();
            if (!RunCycle(window, *options, now_ms)) {
                std::fprintf(stderr, "bench_studio_soak: playback did not start\n");
                status = 1;
                break;
            }
            std::printf("cycle %d: resident %.1f MB (%.1f s)\n", cycle, ResidentMegabytes(),
                        static_cast<double>(took.elapsed()) / 1000.0);
            std::fflush(stdout);
        }
        if (nobody.questions > 0) status = 1;
        window.Close();
    }
    gfx::display::Shutdown();
    return status;
}
