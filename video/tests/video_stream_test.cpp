/*
 * Tests VideoStream against clips generated during each test, whose pictures are computable from
 * frame number and pixel position, so any decoded frame can be checked without stored reference
 * files. Lossless clips are compared pixel by pixel and lossy ones by the centre colour within a
 * tolerance. The cases cover random access, destination layouts, time conversion, archives,
 * refused requests and files that are broken or change while open. Every test runs in a temporary
 * working directory with its error messages captured.
 */
#include "video/video_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "app/file_layer.h"
#include "app/zip_writer.h"
#include "gfx/image.h"
#include "tests/support/test_support.h"
#include "video/tests/video_clips.h"

namespace qvn {
namespace {

using testing::ClipSettings;

// Supplies clips, destination images and comparisons. Paths handed to VideoStream are relative and
// resolve because the working directory is the temporary one.
class VideoStreamTest : public ::testing::Test {
  protected:
    // Writes data/videos/<name> below the working directory and returns its data path.
    std::string Clip(const std::string& name, const ClipSettings& settings,
                     const testing::ClipPattern& pattern) {
        const std::string path = "data/videos/" + name;
        std::filesystem::create_directories(dir_.Path() / "data/videos");
        // FFmpeg writes to the full path on disk, while the relative one is returned for Open. The
        // check is EXPECT because ASSERT cannot be used in a function that returns a value.
        const std::string error = testing::WriteClip(dir_ / path, settings, pattern);
        EXPECT_EQ(error, "");
        return path;
    }
    // Leaves the pitch at 0 and passes no memory; the test for writes beyond the picture sets both
    // itself.
    static Image Destination(int width, int height, PixelFormat format = FormatXRGB32) {
        Image image;
        image.Create({static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, format});
        return image;
    }
    // Every pixel of the destination against the pattern's frame.
    static ::testing::AssertionResult HoldsFrame(const Image& image, int frame, int width,
                                                 int height) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Unpacking brings each layout to ARGB, so one pattern serves them all. Alpha is
                // forced to opaque on the decoded side because the pattern's is always 0xFF and
                // some formats have none.
                const uint32_t got =
                    UnpackPixel(image.format, ReadPixelValue(image.PixelAddress(x, y),
                                                             image.format.bitsPerPixel)) |
                    0xFF000000u;
                const uint32_t want = testing::GradientPattern(frame, x, y);
                if (got != want)
                    return ::testing::AssertionFailure()
                           << "frame " << frame << " pixel (" << x << ", " << y << "): " << std::hex
                           << got << " instead of " << want;
            }
        return ::testing::AssertionSuccess();
    }
    // The largest difference among blue, green and red at the centre pixel. If frame 3 should be
    // (36, 100, 204) and decodes as (38, 99, 204), the distance is 2. The pixel is read as 32 bits
    // in the pattern's own layout, so the image has to be FormatXRGB32 or laid out like it.
    static int CentreDistance(const Image& image, int frame, int width, int height) {
        const uint32_t got = ReadPixelValue(image.PixelAddress(width / 2, height / 2), 32);
        const uint32_t want = testing::FlatPattern(frame, 0, 0);
        int distance = 0;
        for (int shift : {0, 8, 16})
            distance = std::max(distance, std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                                   static_cast<int>((want >> shift) & 0xFF)));
        return distance;
    }

    // The order matters: cwd_ is built from dir_'s path, and as members are destroyed in reverse,
    // cwd_ goes while the directory object still exists.
    testing::TempDir dir_;
    testing::ScopedWorkingDirectory cwd_{dir_.Path()};
    testing::CapturedMessages messages_;
};

// Checks exact pixels while jumping about in clips whose key frames lie 1, 4 and 3 frames apart,
// so some targets can only be reached by decoding from an earlier key frame.
TEST_F(VideoStreamTest, LosslessClipsDecodeExactlyInAnyOrder) {
    struct Case {
        const char* name;
        const char* codec;
        const char* pixel_format;
        int gop;
    };
    // Uncompressed 24-bit AVI (rows stored bottom up), and FFV1 with key frames apart.
    const Case cases[] = {{"raw.avi", "rawvideo", "bgr24", 1},
                          {"ffv1.mkv", "ffv1", "bgr0", 4},
                          {"ffv1.avi", "ffv1", "bgr0", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipSettings settings;
        settings.width = 30;
        settings.height = 20;
        settings.codec = c.codec;
        settings.pixel_format = c.pixel_format;
        settings.gop = c.gop;
        VideoStream video;
        ASSERT_EQ(video.Open(Clip(c.name, settings, testing::GradientPattern)), 0)
            << messages_.LastError();
        EXPECT_EQ(video.Width(), 30);
        EXPECT_EQ(video.Height(), 20);
        EXPECT_EQ(video.Length(), 10);
        // 10 frames at the default 10 frames a second.
        EXPECT_FLOAT_EQ(video.Duration(), 1.0f);
        Image image = Destination(30, 20);
        // Covers playing on (0, 1, 2), skipping ahead (7), going back (3), the last frame (9), the
        // same frame twice (4, 4) and a return to the start.
        for (int frame : {0, 1, 2, 7, 3, 9, 4, 4, 0, 5, 6, 8}) {
            ASSERT_EQ(video.DecodeFrame(frame, &image), 0) << frame;
            EXPECT_TRUE(HoldsFrame(image, frame, 30, 20));
        }
    }
    EXPECT_TRUE(messages_.Errors().empty());
}

// Only the 30 x 20 pixels of the video are compared; the rest of the larger destination is not
// looked at. The formats cover 32 and 24 bits with red and blue in either order.
TEST_F(VideoStreamTest, FramesConvertIntoTheDestinationsLayoutAndPitch) {
    ClipSettings settings;
    settings.width = 30;
    settings.height = 20;
    VideoStream video;
    ASSERT_EQ(video.Open(Clip("clip.mkv", settings, testing::GradientPattern)), 0);
    for (PixelFormat format :
         {FormatXRGB32, FormatARGB32, FormatXBGR32, FormatRGB24, FormatBGR24}) {
        // Wider and taller than the video, so the pitch is not the video's row length.
        Image image = Destination(37, 23, format);
        ASSERT_EQ(video.DecodeFrame(6, &image), 0);
        EXPECT_TRUE(HoldsFrame(image, 6, 30, 20))
            << format.bitsPerPixel << " bits, red mask " << std::hex << format.redMask;
    }
}

TEST_F(VideoStreamTest, DecodingWritesNothingBeyondThePicture) {
    // Converters that work in blocks of pixels must not run past the last row: a locked texture
    // ends exactly where the picture does.
    for (int width : {24, 30, 64}) {
        ClipSettings settings;
        settings.width = width;
        settings.height = 16;
        // A planar YUV source makes every destination format need a real colour conversion, the
        // step that may work in blocks. Width 30 is no multiple of 4 or 8, unlike the other two.
        settings.codec = "mpeg4";
        settings.pixel_format = "yuv420p";
        VideoStream video;
        ASSERT_EQ(video.Open(Clip("clip" + std::to_string(width) + ".mkv", settings,
                                  testing::FlatPattern)),
                  0);
        for (PixelFormat format : {FormatXRGB32, FormatRGB24, FormatRGB565}) {
            const size_t picture_bytes =
                static_cast<size_t>(width) * 16 * (format.bitsPerPixel / 8);
            // The 256 bytes after the picture hold a known value, and a write past the end shows
            // as a changed byte. At 30 pixels and 24 bits the picture takes 30 * 16 * 3 = 1440
            // bytes of a 1696-byte buffer.
            std::vector<uint8_t> memory(picture_bytes + 256, 0xA5);
            Image image;
            // The pitch is exactly one row of pixels, so the last row ends where the guard bytes
            // begin.
            ASSERT_EQ(
                image.Create({static_cast<uint32_t>(width), 16,
                              static_cast<uint32_t>(width) * (format.bitsPerPixel / 8), format},
                             memory.data()),
                0);
            ASSERT_EQ(video.DecodeFrame(3, &image), 0);
            const size_t touched =
                std::count_if(memory.begin() + static_cast<ptrdiff_t>(picture_bytes), memory.end(),
                              [](uint8_t byte) { return byte != 0xA5; });
            EXPECT_EQ(touched, 0u) << width << " pixels wide, " << format.bitsPerPixel << " bits";
        }
    }
}

// At 25 frames a second each frame lasts 0.04 s, and 12 of them 0.48 s.
TEST_F(VideoStreamTest, TimeToFrameShowsAFrameFromItsStartTime) {
    ClipSettings settings;
    settings.fps = 25;
    settings.frames = 12;
    VideoStream video;
    ASSERT_EQ(video.Open(Clip("clip.avi", settings, testing::GradientPattern)), 0);
    EXPECT_FLOAT_EQ(video.Duration(), 0.48f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // 0.04f is stored slightly below 0.04, yet has to give frame 1, so plain truncation of the
    // product is not enough. 0.47 * 25 = 11.75 gives 11, which is also the last frame and the
    // answer for any later time. Negative times and NaN give 0.
    const struct {
        float seconds;
        int frame;
    } cases[] = {{0.0f, 0},  {0.039f, 0}, {0.04f, 1},    {0.0415f, 1}, {0.079f, 1},
                 {0.08f, 2}, {0.44f, 11}, {0.47f, 11},   {5.0f, 11},   {infinity, 11},
                 {-0.5f, 0}, {nan, 0},    {-infinity, 0}};
    for (const auto& c : cases) EXPECT_EQ(video.TimeToFrame(c.seconds), c.frame) << c.seconds;
}

// B-frames are stored after the later frame they refer to, so file order differs from display
// order. The test makes sure that frame numbers follow display order in both containers, also
// after seeks.
TEST_F(VideoStreamTest, CompressedClipsWithReorderedFramesSeekBothWays) {
    for (const char* name : {"bframes.mkv", "bframes.mp4"}) {
        SCOPED_TRACE(name);
        ClipSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.frames = 20;
        settings.codec = "mpeg4";
        settings.pixel_format = "yuv420p";
        settings.gop = 6;
        settings.b_frames = 2;
        VideoStream video;
        ASSERT_EQ(video.Open(Clip(name, settings, testing::FlatPattern)), 0)
            << messages_.LastError();
        ASSERT_EQ(video.Length(), 20);
        Image image = Destination(64, 48);
        // Mixes the two ends, steps back, a short run (5, 6, 7) and targets inside groups of six
        // frames.
        for (int frame : {0, 19, 3, 12, 11, 5, 6, 7, 2, 18}) {
            ASSERT_EQ(video.DecodeFrame(frame, &image), 0) << frame;
            // The encoder is lossy, so some deviation is allowed. Neighbouring frames differ by 12
            // in red and in blue; a limit of 6 still tells them apart. The 20 frames are also as
            // many as FlatPattern has before its colours repeat.
            EXPECT_LE(CentreDistance(image, frame, 64, 48), 6) << "frame " << frame;
        }
        // Playing on from a frame continues the decoder instead of seeking.
        const uint64_t seeks = video.GetStats().seeks;
        for (int frame = 3; frame < 20; ++frame) {
            ASSERT_EQ(video.DecodeFrame(frame, &image), 0) << frame;
            EXPECT_LE(CentreDistance(image, frame, 64, 48), 6) << "frame " << frame;
        }
        EXPECT_EQ(video.GetStats().seeks, seeks + 1);  // the jump back to 3 only
    }
}

// Each bad file must produce a single error that names it and must leave the stream closed.
TEST_F(VideoStreamTest, FilesThatAreNotVideosAreReportedByName) {
    // A mono 16-bit WAV header and 4096 bytes of silence.
    static const char kWavHeader[] =
        "RIFF\x24\x10\0\0WAVEfmt "
        "\x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\0\x10\0\0";
    // The header contains zero bytes, so its length is passed explicitly, less the terminating
    // zero of the literal.
    std::string wav(kWavHeader, sizeof kWavHeader - 1);
    wav.resize(wav.size() + 4096, '\0');
    struct Case {
        const char* file;  // written below data/videos/ unless null
        std::string contents;
        const char* expected;
    } cases[] = {
        {nullptr, "",
         "AVIStreamOpenFromFile failed for data/videos/missing.avi: pcFile (no such file)"},
        {"junk.avi", std::string(3000, 'x'),
         "AVIStreamOpenFromFile failed for data/videos/junk.avi: pcFile ("},
        {"empty.avi", "", "AVIStreamOpenFromFile failed for data/videos/empty.avi: pcFile ("},
        {"sound.wav", wav,
         "AVIStreamOpenFromFile failed for data/videos/sound.wav: pcFile (no video track)"},
    };
    for (const Case& c : cases) {
        // The null entry writes no file and so tests a path that does not exist.
        const std::string path = std::string("data/videos/") + (c.file ? c.file : "missing.avi");
        if (c.file) dir_.Write(path, c.contents);
        // The capture lasts for the whole test; clearing it lets the count of one below apply to
        // this case alone.
        messages_.Clear();
        VideoStream video;
        EXPECT_EQ(video.Open(path), -1) << path;
        ASSERT_EQ(messages_.Errors().size(), 1u) << path;
        // rfind with position 0 tests for a prefix. Two of the expected texts stop at the bracket,
        // leaving the reason after it open.
        EXPECT_EQ(messages_.LastError().rfind(c.expected, 0), 0u) << messages_.LastError();
        // After a failed Open the other methods must still be callable and give neutral answers:
        // zero lengths and times, and -1 for decoding.
        EXPECT_FALSE(video.IsOpen());
        EXPECT_EQ(video.Length(), 0);
        EXPECT_EQ(video.Duration(), 0.0f);
        EXPECT_EQ(video.TimeToFrame(1.0f), 0);
        Image image = Destination(8, 8);
        EXPECT_EQ(video.DecodeFrame(0, &image), -1);
    }
}

// The file is written as data/videos/clip.avi, so on a case-sensitive file system this Open
// succeeds only if both the backslashes and the letter case are resolved.
TEST_F(VideoStreamTest, PathsResolveSeparatorsAndCaseLikeDataFiles) {
    Clip("clip.avi", ClipSettings{}, testing::GradientPattern);
    VideoStream video;
    EXPECT_EQ(video.Open("DATA\\VIDEOS\\Clip.AVI"), 0) << messages_.LastError();
    EXPECT_EQ(video.Length(), 10);
}

// `context` is the vector given to SetReadObserver, which must outlive the registration.
void CollectPath(const std::string& disk_path, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(disk_path);
}

// A released demo keeps its videos in a zip archive; a clip on disk is reported to the read
// recording that decides what a release packs.
TEST_F(VideoStreamTest, ClipsPlayFromAMountedArchiveAndDiskReadsAreRecorded) {
    ClipSettings settings;
    settings.width = 30;
    settings.height = 20;
    settings.codec = "ffv1";
    settings.pixel_format = "bgr0";
    settings.gop = 4;
    const std::string on_disk = Clip("ffv1.mkv", settings, testing::GradientPattern);
    ZipWriter writer;
    ASSERT_EQ(writer.Open("pack.zip"), 0);
    // Stored under a name that does not exist on disk, so opening it can only succeed through the
    // archive.
    ASSERT_EQ(writer.Add("data/videos/zipped.mkv", testing::ReadBytes(on_disk)), 0);
    ASSERT_EQ(writer.Close(), 0);
    ASSERT_EQ(MountArchive(1, "pack.zip"), 0);

    VideoStream zipped;
    ASSERT_EQ(zipped.Open("Data/Videos/Zipped.MKV"), 0) << messages_.LastError();
    EXPECT_EQ(zipped.Length(), 10);
    Image image = Destination(30, 20);
    // Jumping back and forth makes the reader seek inside the archive entry, not just stream it
    // from the start.
    for (int frame : {0, 7, 3, 9, 0, 5}) {
        ASSERT_EQ(zipped.DecodeFrame(frame, &image), 0) << frame;
        EXPECT_TRUE(HoldsFrame(image, frame, 30, 20));
    }

    std::vector<std::string> read;
    // Registered only after the archive clip was opened, so the list covers the two opens below.
    SetReadObserver(CollectPath, &read);
    VideoStream from_disk;
    EXPECT_EQ(from_disk.Open(on_disk), 0);
    VideoStream missing;
    // A failed open must leave no entry, which the comparison with a single path below verifies.
    EXPECT_EQ(missing.Open("data/videos/none.mkv"), -1);
    // The observer points at the local vector and has to be removed before that goes out of scope.
    SetReadObserver(nullptr, nullptr);
    EXPECT_EQ(read, std::vector<std::string>{on_disk});
    ShutdownFileSystem();
}

// The default clip is 32 x 24 with 10 frames, so valid frames run from 0 to 9. The refused images
// are one pixel too narrow, one row too short, or of a format that is not supported.
TEST_F(VideoStreamTest, DecodingRefusesUnsuitableRequests) {
    ClipSettings settings;
    VideoStream video;
    ASSERT_EQ(video.Open(Clip("clip.mkv", settings, testing::GradientPattern)), 0);
    Image fits = Destination(32, 24);
    Image narrow = Destination(31, 24);
    Image short_one = Destination(32, 23);
    Image sixteen_bit_alpha = Destination(32, 24, FormatARGB4444);
    EXPECT_EQ(video.DecodeFrame(0, &narrow), -1);
    EXPECT_EQ(video.DecodeFrame(0, &short_one), -1);
    EXPECT_EQ(video.DecodeFrame(0, &sixteen_bit_alpha), -1);
    EXPECT_EQ(video.DecodeFrame(0, nullptr), -1);
    EXPECT_EQ(video.DecodeFrame(-1, &fits), -1);
    EXPECT_EQ(video.DecodeFrame(10, &fits), -1);
    // The last valid frame, decoded after all the refusals, shows that they left the stream
    // usable.
    EXPECT_EQ(video.DecodeFrame(9, &fits), 0);
    video.Close();
    // A second Close has to do nothing.
    video.Close();
    EXPECT_EQ(video.DecodeFrame(0, &fits), -1);
    // Refused requests return -1 without reporting an error, unlike files that fail to open or
    // decode.
    EXPECT_TRUE(messages_.Errors().empty());
}

// The file shrinks under an open stream and later gets its contents back. Raw video is used
// because its frame size is known: 64 * 48 * 3 = 9216 bytes, so the 2048 bytes left cannot hold
// even one frame.
TEST_F(VideoStreamTest, AFileThatLosesItsDataFailsOnceAndRecoversWhenItIsBack) {
    ClipSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.codec = "rawvideo";
    settings.pixel_format = "bgr24";
    const std::string path = Clip("clip.avi", settings, testing::GradientPattern);
    const std::string disk_path = dir_ / path;
    // Kept in memory so that the same contents can be put back later.
    const std::string bytes = testing::ReadBytes(disk_path);
    VideoStream video;
    ASSERT_EQ(video.Open(path), 0);
    Image image = Destination(64, 48);
    // Shows that the stream works before the file is cut.
    ASSERT_EQ(video.DecodeFrame(0, &image), 0);

    std::filesystem::resize_file(disk_path, 2048);  // the headers stay, the frames go
    EXPECT_EQ(video.DecodeFrame(6, &image), -1);
    // The repeated request must fail as well but add no second message, or a playing demo would
    // report the same fault with every picture.
    EXPECT_EQ(video.DecodeFrame(6, &image), -1);
    ASSERT_EQ(messages_.Errors().size(), 1u);  // reported once, not once per frame
    EXPECT_EQ(messages_.LastError().rfind("Error decoding frame 6 of data/videos/clip.avi: ", 0),
              0u)
        << messages_.LastError();

    testing::TempDir::WriteFile(disk_path, bytes);
    // There is no new Open in between: the same stream has to recover from its earlier failure and
    // deliver the exact picture.
    ASSERT_EQ(video.DecodeFrame(6, &image), 0);
    EXPECT_TRUE(HoldsFrame(image, 6, 64, 48));
}

}  // namespace
}  // namespace qvn
