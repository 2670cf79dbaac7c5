// Window play as a viewer sees it: qvnplay plays in a real window on a virtual X server and
// qvn_window_grab reads the window's pixels from the server while it plays.
//
// A demo whose picture is its own clock (a shader painting the demo time into the colour)
// shows whether the picture moves in step with the wall clock and with the music heard; the
// sample demo shows that what the window shows is the frame the headless renderer draws for
// the same time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "app/text.h"
#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qvn::testing::TempDir;

// Red: whole seconds; green: the fraction of a second in 1/255 steps.
constexpr const char* kClockShader =
    "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
    "    fragColor = vec4(floor(iTime) / 255.0, fract(iTime), 0.5, 1.0);\n"
    "}\n";

struct Grab {
    double wall = 0.0;    // seconds after the window first showed
    double spread = 0.0;  // give or take, for the time the read took
    qvn::Image picture;
};

// Plays `arguments` (the demo and its options) in a 320x240 window while pictures are taken at
// `times`. With `interrupt` the player is then stopped as a window manager's close would
// (SIGTERM: a shell's background job ignores SIGINT); else it must end by itself.
struct WindowRun {
    int player_exit = -1, grab_exit = -1;
    std::string player_output, grab_output;
    std::vector<Grab> grabs;
};

WindowRun PlayAndGrab(const TempDir& dir, const std::string& arguments,
                      const std::vector<double>& times, bool interrupt) {
    std::string at;
    for (double t : times) at += qvn::FormatText(" --at %.3f", t);
    const std::string player_log = dir / "player.log";
    const std::string status = dir / "player.status";
    const std::string command = "cd " + dir.Path().string() +
                                " && (SDL_AUDIODRIVER=dummy exec " QVNPLAY_PATH " --size 320x240 " +
                                arguments + " > " + player_log + " 2>&1) & player=$!; " +
                                QVN_WINDOW_GRAB_PATH " --title qvnplay --from-picture --out " +
                                (dir / "grab") + at + "; grabbed=$?; " +
                                (interrupt ? "kill -TERM $player; " : "") +
                                "wait $player; echo $? > " + status + "; exit $grabbed";
    WindowRun run;
    const qvn::testing::CommandResult grab = qvn::testing::RunCommand(command);
    run.grab_exit = grab.exit_code;
    run.grab_output = grab.out;
    run.player_output = qvn::testing::ReadBytes(player_log);
    run.player_exit = std::atoi(qvn::testing::ReadBytes(status).c_str());
    std::istringstream lines(grab.out);
    std::string word;
    size_t index = 0;
    double wall = 0.0;
    while (lines >> word) {
        double spread = 0.0;
        if (word != "grab" || !(lines >> index >> wall >> spread)) continue;
        Grab g;
        g.wall = wall;
        g.spread = spread;
        if (g.picture.Load(dir / qvn::FormatText("grab%zu.tga", index)) != 0) continue;
        run.grabs.push_back(std::move(g));
    }
    return run;
}

// 0xRRGGBB; TGA files load as BGR or BGRA bytes.
uint32_t PixelAt(const qvn::Image& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.PixelAddress(x, y);
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The demo time the clock shader painted.
double ShownTime(const qvn::Image& picture) {
    const uint32_t rgb = PixelAt(picture, picture.width / 2, picture.height / 2);
    return static_cast<double>((rgb >> 16) & 0xFF) + static_cast<double>((rgb >> 8) & 0xFF) / 255.0;
}

// The mean difference per channel, 0 to 255.
double MeanDifference(const qvn::Image& a, const qvn::Image& b) {
    if (a.width != b.width || a.height != b.height) return 255.0;
    double sum = 0.0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const uint32_t p = PixelAt(a, x, y), q = PixelAt(b, x, y);
            for (int shift : {0, 8, 16})
                sum += std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                static_cast<int>((q >> shift) & 0xFF));
        }
    return sum / (3.0 * a.width * a.height);
}

std::string WriteClockDemo(const TempDir& dir, bool music) {
    // The engine's own shaders and the debug font come with every demo.
    const fs::path sample = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
    fs::create_directories(dir.Path() / "demo/data");
    for (const char* folder : {"shaders", "textures"})
        fs::copy(sample / folder, dir.Path() / "demo/data" / folder, fs::copy_options::recursive);
    dir.Write("demo/data/shaders/glsl/clock.frag", kClockShader);
    if (music && fs::create_directories(dir.Path() / "demo/data/music"))
        fs::copy_file(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/music/tune.mp3",
                      dir.Path() / "demo/data/music/tune.mp3");
    return dir.Write("demo/data/demo.txt",
                     std::string(music ? "FXINSTANCE TUNE MUSIC MP3 tune.mp3\n" : "") +
                         "FXINSTANCE CLOCK GLSL clock.frag\n"
                         "SYNCTIME 0\n" +
                         (music ? "FXSTART TUNE\n" : "") +
                         "FXSTART CLOCK\n"
                         "SYNCTIME 9\n");
}

// The worst frame time --stats printed, in seconds.
double WorstFrame(const std::string& stats) {
    const size_t at = stats.find("worst ");
    return at == std::string::npos ? 0.0 : std::atof(stats.c_str() + at + 6) / 1000.0;
}

// Over five seconds the demo time the window shows moves as far as the wall clock, within a
// tenth of a second, without music; with music the clock follows the sound output instead (SDL's
// dummy output, which a busy machine slows down), within one block of it. The picture a grab
// finds is the last one presented, up to one frame older than the moment of the grab. A demo
// that does not loop closes at its end.
TEST(WindowPlay, ThePictureKeepsStepWithTheClock) {
    for (const bool music : {false, true}) {
        SCOPED_TRACE(music ? "with music" : "without music");
        TempDir dir;
        const std::string script = WriteClockDemo(dir, music);
        const WindowRun run = PlayAndGrab(dir, "--stats " + script, {1.5, 6.5}, false);
        ASSERT_EQ(run.grab_exit, 0) << run.grab_output << run.player_output;
        ASSERT_EQ(run.grabs.size(), 2u) << run.grab_output;
        EXPECT_EQ(run.player_exit, 0) << run.player_output;
        const double shown0 = ShownTime(run.grabs[0].picture);
        const double shown1 = ShownTime(run.grabs[1].picture);
        const double wall = run.grabs[1].wall - run.grabs[0].wall;
        const double spread = run.grabs[0].spread + run.grabs[1].spread;
        const double frame = WorstFrame(run.player_output);
        EXPECT_GT(shown1, shown0 + 4.0) << "the picture does not move";
        const size_t at = run.player_output.find("at most ");
        if (music) {
            // One block of 1024 samples at 44.1 kHz, and the frame the clock may lag behind a
            // block that came in just after it was read.
            ASSERT_NE(at, std::string::npos) << run.player_output;
            EXPECT_LE(std::atof(run.player_output.c_str() + at + 8), 1024.0 / 44.1 + 1000.0 * frame)
                << run.player_output;
        } else {
            EXPECT_NEAR(shown1 - shown0, wall, 0.1 + frame + spread)
                << shown0 << " -> " << shown1 << "\n"
                << run.player_output;
            EXPECT_NE(run.player_output.find("music: none heard"), std::string::npos)
                << run.player_output;
        }
        EXPECT_NE(run.player_output.find("99th percentile"), std::string::npos);
    }
}

// The sample demo in a window shows, at two moments four seconds apart, the frames the
// headless renderer draws for times four seconds apart. Played from 1.5 s, the pictures fall
// at about 3 and 7 s, a second away from the cuts at 8 and 9 s (a window's frame next to a
// cut may be either side of it).
TEST(WindowPlay, TheSampleDemoShowsTheFramesOfItsTime) {
    TempDir dir;
    const std::string script = std::string(QVN_SOURCE_DIR) + "/examples/demo/data/demo.txt";
    constexpr double kFrom = 1.5, kTo = 9.5, kFps = 25.0;
    const WindowRun run =
        PlayAndGrab(dir, "--no-sound --stats --start 1.5 " + script, {1.5, 5.5}, true);
    ASSERT_EQ(run.grab_exit, 0) << run.grab_output << run.player_output;
    ASSERT_EQ(run.grabs.size(), 2u) << run.grab_output;
    const std::string frames = dir / "frames";
    const qvn::testing::CommandResult rendered =
        qvn::testing::RunCommand("EGL_PLATFORM=surfaceless " QVNPLAY_PATH
                                 " --size 320x240 --msaa 4 --fps 25 --from 1.5 --to 9.5 "
                                 "--frames " +
                                 frames + " " + script);
    ASSERT_EQ(rendered.exit_code, 0) << rendered.out;
    std::vector<double> best_time(2, -1.0), best(2, std::numeric_limits<double>::max());
    for (int i = 0; kFrom + i / kFps < kTo; ++i) {
        qvn::Image frame;
        if (frame.Load(frames + qvn::FormatText("/TGA%05d.TGA", i)) != 0) break;
        for (size_t g = 0; g < 2; ++g) {
            const double difference = MeanDifference(run.grabs[g].picture, frame);
            if (difference < best[g]) {
                best[g] = difference;
                best_time[g] = kFrom + i / kFps;
            }
        }
    }
    for (size_t g = 0; g < 2; ++g)
        EXPECT_LT(best[g], 4.0) << "grab " << g << " matches no frame; the nearest, at "
                                << best_time[g] << " s, differs by " << best[g];
    // A grab holds the last picture presented, up to one frame (the slowest) older than the
    // grab, and the frames compared with are 1/25 s apart.
    const double allowed = 0.1 + 1.0 / kFps + WorstFrame(run.player_output) + run.grabs[0].spread +
                           run.grabs[1].spread;
    EXPECT_NEAR(best_time[1] - best_time[0], run.grabs[1].wall - run.grabs[0].wall, allowed)
        << best_time[0] << " s and " << best_time[1] << " s\n"
        << run.player_output;
}

// A wide demo (WIDESCREEN in its project settings) in a 4:3 window stands between black bars
// above and below, 320 x 180 in the 320 x 240 window; its picture reaches both sides.
TEST(WindowPlay, AWideDemoIsLetterboxedInA4By3Window) {
    TempDir dir;
    const std::string script = WriteClockDemo(dir, false);
    dir.Write("demo/data/demo.txt.cfg", "<CONFIG>\n\t<WIDESCREEN>\n\t</WIDESCREEN>\n</CONFIG>\n");
    const WindowRun run = PlayAndGrab(dir, "--no-sound --start 1 " + script, {1.0}, true);
    ASSERT_EQ(run.grab_exit, 0) << run.grab_output << run.player_output;
    ASSERT_EQ(run.grabs.size(), 1u) << run.grab_output;
    const qvn::Image& picture = run.grabs[0].picture;
    ASSERT_EQ(picture.width, 320u);
    ASSERT_EQ(picture.height, 240u);
    struct Case {
        uint32_t x, y;
        bool lit;
    };
    for (const Case c :
         {Case{160, 10, false}, Case{160, 28, false}, Case{160, 31, true}, Case{2, 120, true},
          Case{317, 120, true}, Case{160, 208, true}, Case{160, 211, false}, Case{160, 235, false}})
        EXPECT_EQ(PixelAt(picture, c.x, c.y) != 0, c.lit) << c.x << "," << c.y;
}

}  // namespace
