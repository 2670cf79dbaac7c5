// The video writer on real encoders and real files: what each container holds when read back,
// and that no failure leaves a file under the final name.
#include "video/video_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "tests/support/test_support.h"
#include "video/tests/video_probe.h"

namespace qvn::encode {
namespace {

using qvn::testing::ProbeVideo;
using qvn::testing::TempDir;

constexpr int kWidth = 64, kHeight = 48;

// A BGRA picture whose left half is red and right half blue, with a pitch wider than a row.
std::vector<uint8_t> SplitPicture(int width, int height, int pitch) {
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[static_cast<size_t>(y) * pitch + x * 4];
            p[x < width / 2 ? 2 : 0] = 255;
            p[3] = 255;
        }
    return pixels;
}

// `seconds` of a 440 Hz stereo sine at 44100 Hz.
std::vector<float> Sine(double seconds) {
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            0.5f *
            static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 44100));
    return samples;
}

// Writes `frames` pictures at 25 fps with a second of sound pushed in uneven pieces.
int WriteClip(VideoWriter& writer, const VideoSettings& settings, int frames) {
    if (writer.Open(settings) != 0) return -1;
    const int source_width = settings.source_width ? settings.source_width : settings.width;
    const int source_height = settings.source_height ? settings.source_height : settings.height;
    const int pitch = source_width * 4 + 32;
    const std::vector<uint8_t> picture = SplitPicture(source_width, source_height, pitch);
    const std::vector<float> sound = Sine(frames / 25.0);
    const int64_t total = static_cast<int64_t>(sound.size() / 2);
    int64_t pushed = 0;
    for (int k = 0; k < frames; ++k) {
        if (writer.PushFrame(picture.data(), pitch) != 0) return -1;
        const int64_t until = std::llround((k + 1) / 25.0 * 44100);
        if (writer.PushAudio(sound.data() + pushed * 2, std::min(until, total) - pushed) != 0)
            return -1;
        pushed = std::min(until, total);
    }
    return writer.Finish();
}

struct ContainerCase {
    const char* name;
    const char* video_codec;
    const char* audio_codec;
    int audio_rate;
};

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, ReadsBackWhatWasWritten) {
    const ContainerCase& c = GetParam();
    TempDir dir;
    VideoSettings settings;
    settings.path = dir / c.name;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.crf = 18;
    VideoWriter writer;
    {
        const qvn::testing::ScopedUmask mask(022);
        ASSERT_EQ(WriteClip(writer, settings, 25), 0) << writer.Error();
    }
    // The permissions of any new file, not a temporary file's private ones.
    EXPECT_EQ(qvn::testing::PermissionsOf(settings.path), 0644);
    const auto probe = ProbeVideo(settings.path, 12);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.video_codec, c.video_codec);
    EXPECT_EQ(probe.width, kWidth);
    EXPECT_EQ(probe.height, kHeight);
    EXPECT_NEAR(probe.fps, 25.0, 1e-6);
    EXPECT_EQ(probe.frames, 25);
    EXPECT_TRUE(probe.first_is_key);
    EXPECT_EQ(probe.audio_codec, c.audio_codec);
    EXPECT_EQ(probe.audio_rate, c.audio_rate);
    EXPECT_EQ(probe.audio_channels, 2);
    // One second of sound, give or take the codec's last partial frame and, where the container
    // cannot say to skip them (AAC in Matroska), the encoder's 1024 priming samples.
    EXPECT_NEAR(static_cast<double>(probe.mono.size()), c.audio_rate, 2048.0);
    // The colours survive yuv420p: red on the left, blue on the right (away from the seam,
    // where chroma subsampling blends them).
    ASSERT_EQ(probe.picture.size(), size_t{kWidth * kHeight * 3});
    const uint8_t* left = &probe.picture[(24 * kWidth + 8) * 3];
    const uint8_t* right = &probe.picture[(24 * kWidth + 56) * 3];
    EXPECT_GT(left[0], 230);
    EXPECT_LT(left[2], 25);
    EXPECT_LT(right[0], 25);
    EXPECT_GT(right[2], 230);
    // Nothing but the finished file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest,
                         ::testing::Values(ContainerCase{"clip.mp4", "h264", "aac", 44100},
                                           ContainerCase{"clip.MOV", "h264", "aac", 44100},
                                           ContainerCase{"clip.mkv", "h264", "aac", 44100},
                                           ContainerCase{"clip.webm", "vp9", "opus", 48000}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.name;
                             return name.substr(name.find('.') + 1);
                         });

TEST(VideoWriterTest, SupersampledPicturesAreAveragedDown) {
    TempDir dir;
    VideoSettings settings;
    settings.path = dir / "small.mp4";
    settings.width = kWidth;
    settings.height = kHeight;
    settings.source_width = kWidth * 2;
    settings.source_height = kHeight * 2;
    settings.audio_rate = 0;
    // Alternate white and black columns two pixels wide at twice the size: grey when averaged.
    const int pitch = settings.source_width * 4;
    std::vector<uint8_t> stripes(static_cast<size_t>(pitch) * settings.source_height, 0);
    for (int y = 0; y < settings.source_height; ++y)
        for (int x = 0; x < settings.source_width; x += 2)
            for (int i = 0; i < 4; ++i) stripes[static_cast<size_t>(y) * pitch + x * 4 + i] = 255;
    VideoWriter writer;
    ASSERT_EQ(writer.Open(settings), 0) << writer.Error();
    ASSERT_EQ(writer.PushFrame(stripes.data(), pitch), 0) << writer.Error();
    ASSERT_EQ(writer.Finish(), 0) << writer.Error();
    const auto probe = ProbeVideo(settings.path, 0);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.width, kWidth);
    EXPECT_TRUE(probe.audio_codec.empty());
    for (int x = 8; x < 56; x += 7) EXPECT_NEAR(probe.picture[(24 * kWidth + x) * 3], 128, 12) << x;
}

TEST(VideoWriterTest, RefusalsNameTheFileAndTheReason) {
    TempDir dir;
    struct Case {
        std::string path;
        int width;
        const char* reason;
    } cases[] = {
        {dir / "clip.avi", kWidth, "unknown video type \".avi\""},
        {dir / "clip", kWidth, "unknown video type \"\""},
        {dir / "missing/clip.mp4", kWidth, "No such file or directory"},
        {dir / "odd.mp4", kWidth + 1, "the size must be even"},
    };
    for (const Case& c : cases) {
        VideoSettings settings;
        settings.path = c.path;
        settings.width = c.width;
        settings.height = kHeight;
        VideoWriter writer;
        EXPECT_EQ(writer.Open(settings), -1) << c.path;
        EXPECT_NE(writer.Error().find("Cannot write " + c.path + ": "), std::string::npos)
            << writer.Error();
        EXPECT_NE(writer.Error().find(c.reason), std::string::npos) << writer.Error();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(VideoWriterTest, AbortLeavesNoFileAndKeepsAnOlderOne) {
    TempDir dir;
    const std::string path = dir.Write("clip.mp4", "an older video");
    VideoSettings settings;
    settings.path = path;
    settings.width = kWidth;
    settings.height = kHeight;
    const std::vector<uint8_t> picture = SplitPicture(kWidth, kHeight, kWidth * 4);
    {
        VideoWriter writer;
        ASSERT_EQ(writer.Open(settings), 0) << writer.Error();
        ASSERT_EQ(writer.PushFrame(picture.data(), kWidth * 4), 0);
        writer.Abort();
        ASSERT_EQ(writer.Open(settings), 0) << writer.Error();
        ASSERT_EQ(writer.PushFrame(picture.data(), kWidth * 4), 0);
        // Destroyed without Finish.
    }
    EXPECT_EQ(qvn::testing::ReadBytes(path), "an older video");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A file-size limit stands for a full disk: the writer must report the failed write, and the
// folder must hold no file under the final name afterwards.
TEST(VideoWriterTest, AFullDiskFailsCleanly) {
    TempDir dir;
    const std::string path = dir / "big.mp4";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        VideoSettings settings;
        settings.path = path;
        settings.width = 320;
        settings.height = 240;
        settings.crf = 0;  // lossless noise: far beyond the limit
        VideoWriter writer;
        if (writer.Open(settings) != 0) _exit(2);
        std::vector<uint8_t> noise(320 * 240 * 4);
        uint32_t seed = 1;
        int result = 0;
        for (int k = 0; k < 50 && result == 0; ++k) {
            for (uint8_t& byte : noise)
                byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
            result = writer.PushFrame(noise.data(), 320 * 4);
        }
        if (result == 0) result = writer.Finish();
        const bool named = writer.Error().find("Cannot write " + path + ": write failed") == 0;
        _exit(result == -1 && named ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace qvn::encode
