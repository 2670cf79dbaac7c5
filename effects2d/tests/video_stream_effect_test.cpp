/*
 * Plays a small generated clip through the video effect on a created display device and judges the
 * result by the pixel left in the middle of the back buffer. Each test gets a fresh temporary
 * directory holding the clip, made the working directory so that the relative path data/videos/
 * resolves. The usual order is Load, Start, Clear, Update, then read back; Clear matters because
 * blending and undrawn frames are judged against a known background. Decode counts, captured error
 * messages and the number of live resources cover what the picture cannot show.
 */
#include "effects2d/video_stream_effect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "tests/support/test_support.h"
#include "video/tests/video_clips.h"

namespace qvn {
namespace {

using namespace gfx;

class VideoStreamEffectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Ten flat-coloured frames at 10 per second, uncompressed: colours come back exact.
        testing::ClipSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.codec = "rawvideo";
        settings.pixel_format = "bgr24";
        // The directories must exist before WriteClip opens its output file there.
        std::filesystem::create_directories(dir_.Path() / "data/videos");
        clip_path_ = dir_ / "data/videos/clip.avi";
        // WriteClip returns an error text, so an empty string means the clip was written, and a
        // failure prints its reason.
        ASSERT_EQ(testing::WriteClip(clip_path_, settings, testing::FlatPattern), "");
        display::Init(0);
        ASSERT_EQ(display::CreateDevice(DeviceRequest{}), 0);
        ASSERT_EQ(resources::Init(), 0);
        // Counted after both Init calls, so that whatever they create themselves is not taken for
        // something the effect holds.
        baseline_resources_ = resources::ResourceCount();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: resources go while the device still exists.
        resources::Shutdown();
        display::Shutdown();
    }

    static void Clear(uint32_t colour) {
        display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, colour, 1.0f, 0);
    }
    // The centre of the back buffer. The device forgets its GL state first: its read-back
    // binds the target on a transfer unit its shadow may wrongly believe active.
    static uint32_t CentrePixel() {
        display::GetDevice()->ForgetGlState();
        // GetRenderTarget hands out a reference, which the Release below gives back.
        Surface* target = nullptr;
        display::GetDevice()->GetRenderTarget(&target);
        LockedRect locked{};
        EXPECT_EQ(target->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
        // Row 240, column 320 of a 640 x 480 target. The pitch is in bytes, so the row offset is
        // added before the cast to 32-bit pixels.
        const uint32_t value = reinterpret_cast<const uint32_t*>(
            static_cast<uint8_t*>(locked.bits) + 240 * locked.pitch)[320];
        target->UnlockRect();
        target->Release();
        // Alpha is forced to 255, so comparisons see the colour channels only.
        return value | 0xFF000000u;
    }
    // The pattern is flat, so its value at 0, 0 stands for the whole frame, the centre included.
    static uint32_t Frame(int frame) { return testing::FlatPattern(frame, 0, 0); }
    // Compares blue, green and red separately and ignores alpha. Two levels of tolerance absorb
    // the rounding of blending and modulation.
    static ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance = 2) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                         static_cast<int>((expected >> shift) & 0xFF)) > tolerance)
                return ::testing::AssertionFailure()
                       << std::hex << actual << " is not " << expected;
        return ::testing::AssertionSuccess();
    }

    testing::TempDir dir_;
    // Declared after dir_ because members are initialised in declaration order and this one needs
    // the directory's path.
    testing::ScopedWorkingDirectory cwd_{dir_.Path()};
    testing::CapturedMessages messages_;
    std::string clip_path_;
    int baseline_resources_ = 0;
};

// The frame is the time since Start times 10, modulo the 10 frames: 15.45 - 5 = 10.45 seconds is
// frame 104, shown as frame 4. A time before the start shows frame 0. The upper-case name with a
// trailing space must still find clip.avi.
TEST_F(VideoStreamEffectTest, PlaysTheClipFullScreenLoopingWithTheDemoTime) {
    VideoStreamEffect video;
    ASSERT_EQ(video.Load("FILM", "CLIP.AVI "), 0) << messages_.LastError();
    video.Start(5.0f);
    const struct {
        float time;
        int frame;
    } cases[] = {{5.0f, 0}, {5.35f, 3}, {5.99f, 9}, {6.0f, 0}, {15.0f, 0}, {15.45f, 4}, {4.0f, 0}};
    for (const auto& c : cases) {
        Clear(0xFF000000u);
        EXPECT_EQ(video.Update(c.time), 1);
        EXPECT_EQ(CentrePixel(), Frame(c.frame)) << "at " << c.time;
    }
    EXPECT_TRUE(messages_.Errors().empty());
}

// The counts are running totals. 5.12 moves to frame 1, 5.0 goes back to frame 0, and 6.0 wraps to
// frame 0, which is already decoded and adds nothing.
TEST_F(VideoStreamEffectTest, DecodesOnlyWhenTheFrameChanges) {
    VideoStreamEffect video;
    ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
    video.Start(5.0f);
    const struct {
        float time;
        uint64_t decodes;
    } steps[] = {{5.0f, 1},  {5.01f, 1}, {5.05f, 1}, {5.12f, 2},
                 {5.12f, 2}, {5.0f, 3},  {6.0f, 3},  {6.16f, 4}};
    for (const auto& step : steps) {
        video.Update(step.time);
        EXPECT_EQ(video.Stream().GetStats().decode_calls, step.decodes) << "at " << step.time;
    }
}

TEST_F(VideoStreamEffectTest, ModulateAndBlendColourTheVideo) {
    using Mix = std::function<float(float s, float d)>;  // per channel, 0..1
    // A mid-grey background makes the destination term of each blend visible, which black would
    // hide.
    const uint32_t grey = 0xFF808080u;
    // Factors are clamped to 0..1 and truncated to bytes, so 0.5 becomes 0x7F. After a word that
    // is no number, the rest keep 1.0: "0.5 X 0" changes red alone.
    const struct {
        std::vector<const char*> commands;
        uint32_t modulate;
        int blend;
        Mix mix;
    } cases[] = {
        {{}, 0xFFFFFFFF, 0, [](float s, float) { return s; }},
        {{"MODULATE 1 0.5"}, 0x00FF7FFF, 0, [](float s, float) { return s; }},  // blue stays 1.0
        {{"MODULATE 2 -1 0.5"}, 0x00FF007F, 0, [](float s, float) { return s; }},
        {{"MODULATE 0.5 X 0"}, 0x007FFFFF, 0, [](float s, float) { return s; }},
        {{"BLEND ADDITIVE"}, 0xFFFFFFFF, 1, [](float s, float d) { return std::min(1.0f, s + d); }},
        {{"BLEND SUBSTRACTIVE"}, 0xFFFFFFFF, 2, [](float s, float d) { return d * (1 - s); }},
        {{"BLEND MULTIPLY"}, 0xFFFFFFFF, 3, [](float s, float d) { return d * s; }},
        {{"BLEND INVERT"},
         0xFFFFFFFF,
         4,
         [](float s, float d) { return s * (1 - d) + d * (1 - s); }},
        {{"BLEND INVERT", "BLEND NORMAL"}, 0xFFFFFFFF, 0, [](float s, float) { return s; }},
    };
    VideoStreamEffect video;
    ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
    for (const auto& c : cases) {
        // One effect serves all cases, so Start has to put modulation and blend back to their
        // defaults between them.
        video.Start(0.0f);
        for (const char* command : c.commands) EXPECT_EQ(video.Command(0.0f, command), 0);
        EXPECT_EQ(video.Modulate(), c.modulate) << c.commands.front();
        EXPECT_EQ(video.Blend(), c.blend);
        Clear(grey);
        video.Update(0.45f);  // frame 4
        uint32_t expected = 0xFF000000u;
        for (int shift : {0, 8, 16}) {
            const float s = static_cast<float>((Frame(4) >> shift) & 0xFF) / 255.0f *
                            static_cast<float>((c.modulate >> shift) & 0xFF) / 255.0f;
            // Adding 0.5 rounds to the nearest level before the channel is shifted into place.
            expected |= static_cast<uint32_t>(c.mix(s, 128.0f / 255.0f) * 255.0f + 0.5f) << shift;
        }
        EXPECT_TRUE(Near(CentrePixel(), expected)) << (c.commands.empty() ? "" : c.commands.back());
    }
}

TEST_F(VideoStreamEffectTest, LoadingAgainKeepsOneTextureAndOneStream) {
    {
        // The inner scope ends the effect's life before the last resource count.
        VideoStreamEffect video;
        ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
        ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
        EXPECT_EQ(resources::ResourceCount(), baseline_resources_ + 1);
        EXPECT_TRUE(video.Stream().IsOpen());
        EXPECT_EQ(video.Unload(), 0);
        EXPECT_EQ(resources::ResourceCount(), baseline_resources_);
        EXPECT_FALSE(video.Stream().IsOpen());
        EXPECT_EQ(video.Update(1.0f), 1);  // unloaded: draws nothing, fails nothing
        ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
    }
    EXPECT_EQ(resources::ResourceCount(), baseline_resources_);  // the destructor released it
}

TEST_F(VideoStreamEffectTest, LoadFailuresAreReportedAndHoldNothing) {
    const struct {
        std::string parameters;
        std::string error;
    } cases[] = {
        {"NOPE.AVI",
         "AVIStreamOpenFromFile failed for data/videos/NOPE.AVI: pcFile (no such file)"},
        {"", "AVIStreamOpenFromFile failed for data/videos/: pcFile (no such file)"},
        {std::string(1100, 'A'), "FILM: the video path is longer than 1023 characters"},
    };
    for (const auto& c : cases) {
        messages_.Clear();
        VideoStreamEffect video;
        // A good load comes first, so the failing one must also let go of the texture it replaces.
        ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
        EXPECT_EQ(video.Load("FILM", c.parameters.c_str()), -1);
        ASSERT_EQ(messages_.Errors().size(), 1u);
        EXPECT_EQ(messages_.LastError(), c.error);
        EXPECT_EQ(video.Texture(), kNoResource);
        EXPECT_EQ(resources::ResourceCount(), baseline_resources_);
    }
}

TEST_F(VideoStreamEffectTest, AFrameThatFailsToDecodeIsNotDrawnAndIsTriedAgain) {
    const std::string bytes = testing::ReadBytes(clip_path_);
    VideoStreamEffect video;
    ASSERT_EQ(video.Load("FILM", "clip.avi"), 0);
    video.Start(0.0f);
    Clear(0xFF000000u);
    video.Update(0.0f);
    ASSERT_EQ(CentrePixel(), Frame(0));

    std::filesystem::resize_file(clip_path_, 2048);  // the frames are gone
    Clear(0xFF000000u);
    // Frame 6 is due but cannot be read; the background must remain, not the frame 0 decoded
    // earlier.
    EXPECT_EQ(video.Update(0.6f), 1);
    EXPECT_EQ(CentrePixel(), 0xFF000000u);
    EXPECT_EQ(messages_.Errors().size(), 1u);

    testing::TempDir::WriteFile(clip_path_, bytes);
    Clear(0xFF000000u);
    // The same time as the failed attempt: had the failure been recorded as frame 6 decoded,
    // nothing would be read again.
    EXPECT_EQ(video.Update(0.6f), 1);
    EXPECT_EQ(CentrePixel(), Frame(6));
}

}  // namespace
}  // namespace qvn
