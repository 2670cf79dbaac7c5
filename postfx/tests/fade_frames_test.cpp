// The filter's colour fades as qvnplay draws them, for each order in which fade commands can
// follow one another: frames exported one after another (played on from frame to frame) and
// frames reached by a seek (the script replayed up to their time without drawing), on small
// scripts over the sample demo's data. A fade to a colour must move the picture towards it and
// a fade from one away from it, frame by frame, whatever fade came before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFps = 20;
// Small frames: the picture is one colour, and every pixel is read.
constexpr const char* kSize = "32x24";

struct Step {
    float time;
    const char* command;  // sent to the filter
};

// A stretch of the demo in which the picture must grow brighter (+1) or darker (-1).
struct Stretch {
    float from, to;
    int direction;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Stretch> stretches;
};

// Mid-grey under the fades, so that fades to black and to white both show.
std::string Script(const Case& c) {
    std::string text =
        "FXINSTANCE POST FILTER RENDERTARGET\nSYNCTIME 0.0\nFXCOMMAND POST BACKGROUND 0.5 0.5 "
        "0.5\n";
    for (const Step& step : c.steps) {
        char line[128];
        std::snprintf(line, sizeof line, "SYNCTIME %.2f\nFXCOMMAND POST %s\n", step.time,
                      step.command);
        text += line;
    }
    return text + "SYNCTIME 4.0\n";
}

qvn::testing::CommandResult Qvnplay(const std::string& arguments, const std::string& script) {
    return qvn::testing::RunCommand(std::string(QVNPLAY_PATH) + " --root " + QVN_SOURCE_DIR +
                                    "/examples/demo --size " + kSize + " " + arguments + " " +
                                    script);
}

// The mean of the picture's channels, 0 to 255; -1 when the file does not load.
double Brightness(const std::string& path) {
    qvn::Image image;
    if (image.Load(path) != 0 || image.width == 0 || image.height == 0) return -1.0;
    double sum = 0.0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t argb = qvn::UnpackPixel(
                image.format,
                qvn::ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel));
            sum += static_cast<double>((argb >> 16 & 0xFF) + (argb >> 8 & 0xFF) + (argb & 0xFF));
        }
    return sum / (3.0 * image.width * image.height);
}

// The frames of a stretch, clear of its two ends (where one fade hands over to the next).
std::vector<int> FramesInside(const Stretch& s) {
    std::vector<int> frames;
    for (int k = static_cast<int>(std::ceil((s.from + 0.01) * kFps));
         static_cast<float>(k) / kFps < s.to - 0.01f; ++k)
        frames.push_back(k);
    return frames;
}

const Case kCases[] = {
    {"FADEOUT after a FADEIN that has ended",
     {{0.0f, "FADEIN 0.5 0 0 0"}, {2.0f, "FADEOUT 1 0 0 0"}},
     {{0.0f, 0.5f, +1}, {2.0f, 3.0f, -1}}},
    {"FADEIN after a FADEOUT that has ended",
     {{0.0f, "FADEOUT 1 0 0 0"}, {2.0f, "FADEIN 1 0 0 0"}},
     {{0.0f, 1.0f, -1}, {2.0f, 3.0f, +1}}},
    {"FADEOUT while a FADEIN runs",
     {{0.0f, "FADEIN 2 0 0 0"}, {1.0f, "FADEOUT 1 0 0 0"}},
     {{0.0f, 1.0f, +1}, {1.0f, 2.0f, -1}}},
    {"FADEIN while a FADEOUT runs",
     {{0.0f, "FADEOUT 2 0 0 0"}, {1.0f, "FADEIN 1 0 0 0"}},
     {{0.0f, 1.0f, -1}, {1.0f, 2.0f, +1}}},
    {"two FADEOUTs, the second while the first runs and again after",
     {{0.0f, "FADEOUT 1 0 0 0"}, {0.5f, "FADEOUT 1 0 0 0"}, {2.5f, "FADEOUT 1 0 0 0"}},
     {{0.0f, 0.5f, -1}, {0.5f, 1.5f, -1}, {2.5f, 3.5f, -1}}},
    // The sample demo's burn-out: up out of black, out to white, back from white.
    {"FADEOUT to white after a FADEIN from black, then a FADEIN from white",
     {{0.0f, "FADEIN 0.5 0 0 0"}, {1.0f, "FADEOUT 1 1 1 1"}, {2.0f, "FADEIN 1 1 1 1"}},
     {{0.0f, 0.5f, +1}, {1.0f, 2.0f, +1}, {2.0f, 3.0f, -1}}},
    {"the second fade: FADEOUT2 after a FADEIN2 that has ended",
     {{0.0f, "FADEIN2 0.5 0 0 0"}, {1.0f, "FADEOUT2 1 0 0 0"}},
     {{0.0f, 0.5f, +1}, {1.0f, 2.0f, -1}}},
};

TEST(FilterFadeFrames, ExportedFramesMoveTheWayEachFadeGoes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        qvn::testing::TempDir dir;
        const std::string script = dir.Write("fades.txt", Script(c));
        const fs::path frames = dir.Path() / "frames";
        const auto run = Qvnplay(
            "--frames " + frames.string() + " --fps " + std::to_string(kFps) + " --to 4", script);
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const auto frame = [&](int k) {
            char name[32];
            std::snprintf(name, sizeof name, "TGA%05d.TGA", k);
            return Brightness((frames / name).string());
        };
        for (const Stretch& s : c.stretches) {
            const std::vector<int> inside = FramesInside(s);
            ASSERT_GE(inside.size(), 4u);
            for (size_t i = 0; i + 1 < inside.size(); ++i) {
                const double before = frame(inside[i]), after = frame(inside[i + 1]);
                ASSERT_GE(before, 0.0) << "frame " << inside[i];
                if ((after - before) * s.direction > 0.0) continue;
                ADD_FAILURE() << "frames " << inside[i] << " (" << before << ") and "
                              << inside[i + 1] << " (" << after << "), in the fade from " << s.from
                              << " s, go the wrong way";
                break;  // the first is enough
            }
        }
    }
}

TEST(FilterFadeFrames, SeeksShowWhatPlayingOnShows) {
    // A still is a seek: the script up to its time is replayed, then one frame is drawn. Two
    // stills in each stretch, each the same as the frame played on to that time.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        qvn::testing::TempDir dir;
        const std::string script = dir.Write("fades.txt", Script(c));
        const fs::path frames = dir.Path() / "frames";
        ASSERT_EQ(
            Qvnplay("--frames " + frames.string() + " --fps " + std::to_string(kFps) + " --to 4",
                    script)
                .exit_code,
            0);
        for (const Stretch& s : c.stretches) {
            const std::vector<int> inside = FramesInside(s);
            double previous = -1.0;
            for (const int k : {inside[inside.size() / 4], inside[inside.size() * 3 / 4]}) {
                const std::string still = dir / ("still" + std::to_string(k) + ".tga");
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(k) / kFps);
                const auto run =
                    Qvnplay(std::string("--frame ") + seconds + " --out " + still, script);
                ASSERT_EQ(run.exit_code, 0) << run.out;
                const double seeked = Brightness(still);
                char name[32];
                std::snprintf(name, sizeof name, "TGA%05d.TGA", k);
                EXPECT_NEAR(seeked, Brightness((frames / name).string()), 2.0)
                    << "the still at " << seconds << " s";
                if (previous >= 0.0) {
                    EXPECT_GT((seeked - previous) * s.direction, 0.0)
                        << "the stills of the fade from " << s.from << " s";
                }
                previous = seeked;
            }
        }
    }
}

}  // namespace
