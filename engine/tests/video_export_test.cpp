// The video frame sink on synthetic pictures, read back with libavformat: where the picture
// stands in the video's shape, and which endings leave a file.
#include "engine/video_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "tests/support/test_support.h"
#include "video/tests/video_probe.h"

namespace qvn::engine {
namespace {

namespace fs = std::filesystem;
using testing::CapturedMessages;
using testing::TempDir;

// A picture in one flat red.
Image RedPicture(uint32_t width, uint32_t height) {
    Image picture;
    EXPECT_EQ(picture.Create({width, height, 0, FormatXRGB32}), 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = picture.PixelAddress(x, y);  // B, G, R, X
            p[2] = 255;
            p[3] = 255;
        }
    return picture;
}

VideoExportSettings Settings(const TempDir& dir, int width, int height, bool keep_aspect) {
    VideoExportSettings settings;
    settings.path = (dir.Path() / "out.mp4").string();
    settings.width = width;
    settings.height = height;
    settings.render_width = 64;
    settings.render_height = 48;
    settings.keep_aspect = keep_aspect;
    settings.crf = 10;
    return settings;
}

const std::vector<float> kTimes = {0.0f, 0.04f, 0.08f};

// The red of the probed RGB picture at (x, y): high inside the picture, near 0 in a bar.
int RedAt(const testing::VideoProbe& probe, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * probe.width + x) * 3;
    return probe.picture[at];
}

TEST(VideoFrameSink, ThePictureStandsInTheVideosShape) {
    struct Case {
        const char* name;
        int width, height;
        bool keep_aspect;
        std::vector<std::pair<int, int>> red, black;  // (x, y) in the video
    };
    const Case cases[] = {
        // 64 x 48 framed to 86 x 48 (16:9, even): 11 columns of bar each side, 16 in 128.
        {"centred between side bars",
         128,
         72,
         true,
         {{64, 36}, {24, 10}, {103, 60}},
         {{4, 36}, {123, 36}}},
        {"stretched to 16:9", 128, 72, false, {{2, 36}, {125, 36}, {64, 2}}, {}},
        // 64 x 48 framed to 64 x 64: 8 rows of bar above and below, 8 in 64.
        {"centred between bars above and below",
         64,
         64,
         true,
         {{32, 32}, {2, 14}},
         {{32, 3}, {32, 60}}},
        {"the same shape, nothing added", 64, 48, true, {{1, 1}, {62, 46}}, {}},
    };
    const Image red = RedPicture(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        VideoFrameSink sink(Settings(dir, c.width, c.height, c.keep_aspect));
        ASSERT_EQ(sink.Open(), 0);
        sink.SetFrameTimes(kTimes);
        for (size_t k = 0; k < kTimes.size(); ++k) ASSERT_EQ(sink.Consume(k, kTimes[k], red), 0);
        ASSERT_EQ(sink.Finish(), 0);
        const testing::VideoProbe probe = testing::ProbeVideo((dir.Path() / "out.mp4").string(), 1);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ(probe.frames, 3);
        EXPECT_EQ(probe.width, c.width);
        EXPECT_EQ(probe.height, c.height);
        for (const auto& [x, y] : c.red) EXPECT_GT(RedAt(probe, x, y), 200) << x << ", " << y;
        for (const auto& [x, y] : c.black) EXPECT_LT(RedAt(probe, x, y), 20) << x << ", " << y;
    }
}

// A sequence that ends before its last frame keeps its file only when the user stopped it; a
// picture of the wrong size is reported with the file's name. No other ending leaves a file.
TEST(VideoFrameSink, EndingsThatLeaveAFileAndThoseThatDoNot) {
    struct Case {
        const char* name;
        int frames_given;
        bool wrong_size;
        bool keep_partial;
        bool abort;
        int finish_result;
        int frames_in_file;  // 0: no file
    };
    const Case cases[] = {
        {"every frame", 3, false, false, false, 0, 3},
        {"a failure after the first frame", 1, false, false, false, -1, 0},
        {"stopped by the user after the first frame", 1, false, true, false, 0, 1},
        {"aborted", 2, false, false, true, 0, 0},
        {"a picture of the wrong size", 1, true, false, false, -1, 0},
    };
    const Image red = RedPicture(64, 48);
    const Image wrong = RedPicture(32, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedMessages messages;
        const VideoExportSettings settings = Settings(dir, 64, 48, false);
        {
            VideoFrameSink sink(settings);
            ASSERT_EQ(sink.Open(), 0);
            sink.SetFrameTimes(kTimes);
            for (int k = 0; k < c.frames_given; ++k)
                ASSERT_EQ(sink.Consume(static_cast<size_t>(k), kTimes[static_cast<size_t>(k)], red),
                          0);
            if (c.wrong_size) {
                EXPECT_EQ(sink.Consume(1, kTimes[1], wrong), -1);
            }
            if (c.keep_partial) sink.KeepPartial();
            if (c.abort) sink.Abort();
            EXPECT_EQ(sink.Finish(), c.finish_result);
        }
        if (c.wrong_size) {
            ASSERT_EQ(messages.Errors().size(), 1u);
            EXPECT_NE(messages.LastError().find(settings.path + ": the picture at 0.04 s is 32x24"),
                      std::string::npos)
                << messages.LastError();
        } else {
            EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
        }
        if (c.frames_in_file == 0) {
            EXPECT_TRUE(fs::is_empty(dir.Path())) << "not even a temporary file";
        } else {
            EXPECT_EQ(testing::ProbeVideo(settings.path).frames, c.frames_in_file);
        }
    }
}

}  // namespace
}  // namespace qvn::engine
