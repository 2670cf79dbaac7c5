#include "tracks/track.h"

#include <gtest/gtest.h>

namespace qvn::tracks {
namespace {

using I = Interpolation;

// Keys chosen so that each interpolation is crossed once; every expected value is worked out by
// hand in its comment from t, the fraction between the two keys around the row.
TEST(TrackTest, ValuesBetweenAndAroundKeysAreRocketsInterpolation) {
    Track track;
    track.Set({4, 2.0f, I::kLinear});
    track.Set({8, 10.0f, I::kSmooth});
    track.Set({16, 0.0f, I::kRamp});
    track.Set({24, 4.0f, I::kStep});
    track.Set({32, -1.0f, I::kLinear});
    struct Case {
        double row, value;
    } cases[] = {
        {-3.0, 2.0},     // before the first key: its value
        {0.0, 2.0},      //
        {4.0, 2.0},      // on a key: its value
        {6.0, 6.0},      // linear, t = 2/4: 2 + 8 x 0.5
        {7.5, 9.0},      // linear, t = 3.5/4 = 0.875: 2 + 8 x 0.875
        {8.0, 10.0},     //
        {10.0, 8.4375},  // smooth, t = 0.25: 0.0625 x 2.5 = 0.15625; 10 - 10 x 0.15625
        {12.0, 5.0},     // smooth, t = 0.5: 0.25 x 2 = 0.5
        {14.0, 1.5625},  // smooth, t = 0.75: 0.5625 x 1.5 = 0.84375; 10 - 8.4375
        {20.0, 1.0},     // ramp, t = 0.5: 0.25; 0 + 4 x 0.25
        {22.0, 2.25},    // ramp, t = 0.75: 0.5625 x 4
        {24.5, 4.0},     // step holds
        {31.99, 4.0},    //
        {32.0, -1.0},    // the last key's value from it on, whatever its interpolation
        {1e6, -1.0},     //
        {1e12, -1.0},    // past int32's rows: still the last value
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(track.Value(c.row), c.value) << "row " << c.row;
}

TEST(TrackTest, EmptyAndSingleKeyTracks) {
    Track track;
    EXPECT_EQ(track.Value(5.0), 0.0);
    track.Set({10, 3.5f, I::kSmooth});
    EXPECT_EQ(track.Value(-1.0), 3.5);
    EXPECT_EQ(track.Value(100.0), 3.5);
}

TEST(TrackTest, SetReplacesAtItsRowAndKeepsOrderRemoveFindsByRow) {
    Track track;
    track.Set({8, 1.0f, I::kStep});
    track.Set({2, 2.0f, I::kStep});
    track.Set({5, 3.0f, I::kStep});
    track.Set({5, 4.0f, I::kLinear});
    ASSERT_EQ(track.keys.size(), 3u);
    EXPECT_EQ(track.keys[0].row, 2);
    EXPECT_EQ(track.keys[1], (Key{5, 4.0f, I::kLinear}));
    EXPECT_EQ(track.keys[2].row, 8);
    EXPECT_EQ(track.Find(5), 1);
    EXPECT_EQ(track.Find(6), -1);
    EXPECT_FALSE(track.Remove(6));
    EXPECT_TRUE(track.Remove(2));
    EXPECT_EQ(track.keys.front().row, 5);
}

TEST(TrackTest, RowsFromSeconds) {
    const RowRate rate{120.0, 8.0};  // two beats a second, sixteen rows
    EXPECT_DOUBLE_EQ(rate.RowAt(1.0), 16.0);
    EXPECT_DOUBLE_EQ(rate.RowAt(0.03125), 0.5);
    EXPECT_DOUBLE_EQ(rate.SecondsAt(24.0), 1.5);
    EXPECT_DOUBLE_EQ((RowRate{150.0, 4.0}.RowAt(2.0)), 20.0);
}

}  // namespace
}  // namespace qvn::tracks
