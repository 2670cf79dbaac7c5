/*
 * Covers track files: how a track's name becomes a file name, the exact bytes of an encoded track
 * and its way back, and the refusal of malformed bytes.
 */
#include "tracks/track_file.h"

#include <gtest/gtest.h>

namespace qvn::tracks {
namespace {

// Letters, digits and the characters / . _ stay; others become a dash and two hex digits, so ':'
// gives -3A. It works by byte: the two UTF-8 bytes of one accented letter give -C3-A9.
TEST(TrackFileTest, NamesEncodeWhatRocketsLibraryEncodes) {
    EXPECT_EQ(TrackFileName("data/tracks/sync", "cam:x"), "data/tracks/sync_cam-3Ax.track");
    EXPECT_EQ(TrackFileName("s", "a b/c.d_E9"), "s_a-20b/c.d_E9.track");
    EXPECT_EQ(TrackFileName("s", "\xC3\xA9#"), "s_-C3-A9-23.track");
}

TEST(TrackFileTest, BytesAreLittleEndianCountRowValueType) {
    // Row 258 is 0x0102, stored as 02 01 00 00, which shows the byte order. The size is 4 for the
    // count and 9 for each key: 4 + 2 * 9 = 22.
    const Track track{"x", {{1, 1.0f, Interpolation::kLinear}, {258, -2.0f, Interpolation::kRamp}}};
    const std::string bytes = EncodeTrackFile(track);
    const std::string expected(
        "\x02\x00\x00\x00"
        "\x01\x00\x00\x00"
        "\x00\x00\x80\x3F"
        "\x01"
        "\x02\x01\x00\x00"
        "\x00\x00\x00\xC0"
        "\x03",
        22);
    EXPECT_EQ(bytes, expected);
    Track read{"x", {}};
    std::string error;
    ASSERT_TRUE(DecodeTrackFile(bytes, &read, &error)) << error;
    EXPECT_EQ(read, track);
}

TEST(TrackFileTest, MalformedFilesAreRefusedWithTheReason) {
    // Builds one nine-byte key from raw bits, so that a case can hold a row of -1 or a NaN
    // (0x7FC00000).
    const auto key = [](uint32_t row, uint32_t bits, uint8_t type) {
        std::string out;
        for (uint32_t v : {row, bits})
            for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>(v >> s));
        out.push_back(static_cast<char>(type));
        return out;
    };
    const std::string one("\x01\x00\x00\x00", 4), two("\x02\x00\x00\x00", 4);
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"\x01\x00", "shorter than its key count"},
        {one, "not the 1 keys it counts"},
        {std::string("\xFF\xFF\xFF\xFF", 4) + key(0, 0, 0), "not the 4294967295 keys"},
        {one + key(0xFFFFFFFF, 0, 0), "row -1 is negative"},
        {two + key(5, 0, 0) + key(5, 0, 0), "key 1: row 5 is not after the key before"},
        {one + key(0, 0x7FC00000, 0), "not a finite number"},
        {one + key(0, 0, 4), "interpolation 4 is not 0 to 3"},
    };
    for (const Case& c : cases) {
        Track track{"x", {{3, 1.0f, Interpolation::kStep}}};
        std::string error;
        EXPECT_FALSE(DecodeTrackFile(c.bytes, &track, &error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(track.keys.size(), 1u) << "a refused file leaves the track as it was";
    }
}

}  // namespace
}  // namespace qvn::tracks
