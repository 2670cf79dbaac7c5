#include "runtime/frame_export.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvn {
namespace {

// 25 frames a second in float32 steps of 0.04, truncated to ticks: the occasional step of
// three ticks is the float rounding, and both the studio and qvnplay must make it.
TEST(FrameExport, TicksAndTimesFollowTheTickSteppingOfTheExport) {
    struct Case {
        int end_tick;
        size_t frames;
        std::vector<int> first;  // the first frames' ticks
        int last;
    };
    const std::vector<int> kFirstEight = {0, 4, 8, 12, 16, 19, 23, 27};
    const Case cases[] = {
        {0, 0, {}, -1},
        {-20, 0, {}, -1},
        {4, 1, {0}, 0},
        {5, 2, {0, 4}, 4},
        {10, 3, {0, 4, 8}, 8},
        {30, 8, kFirstEight, 27},
        {100, 25, kFirstEight, 96},
        {1500, 376, kFirstEight, 1499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end_tick);
        const std::vector<int> ticks = ExportFrameTicks(c.end_tick);
        const std::vector<float> times =
            ExportFrameTimes(0.0f, static_cast<float>(c.end_tick) * 0.01f);
        ASSERT_EQ(ticks.size(), c.frames);
        ASSERT_EQ(times.size(), c.frames);
        for (size_t k = 0; k < c.first.size(); ++k) EXPECT_EQ(ticks[k], c.first[k]) << k;
        if (!ticks.empty()) {
            EXPECT_EQ(ticks.back(), c.last);
        }
        // The studio renders at tick x 0.01: that must be the very float qvnplay renders at.
        for (size_t k = 0; k < c.frames; ++k)
            EXPECT_EQ(static_cast<float>(ticks[k]) * 0.01f, times[k]) << k;
    }
    EXPECT_TRUE(ExportFrameTimes(0.0f, 0.0f).empty());
    EXPECT_TRUE(ExportFrameTimes(0.0f, 1.0f, 0.0f).empty());
    EXPECT_EQ(ExportFrameTimes(0.0f, 1.0f, 10.0f).size(), 10u);
    EXPECT_EQ(ExportFrameName(0), "TGA00000.TGA");
    EXPECT_EQ(ExportFrameName(375), "TGA00375.TGA");
}

// A range is a stretch of the whole demo's frames: its times are those of the same frame numbers
// from 0, and the pre-roll before it is the frames in between, or those of a bounded stretch.
TEST(FrameExport, RangesAndTheirPreRollsAreStretchesOfTheWholeDemo) {
    const std::vector<float> whole = ExportFrameTimes(0.0f, 60.0f);
    struct Case {
        float from, to;
        float limit;  // the pre-roll's bound, -1 none
        int64_t first;
        size_t frames;
        size_t preroll;
    };
    const Case cases[] = {
        {0.0f, 4.0f, -1.0f, 0, 101, 0},  // frame 100 falls at 3.99, below 4
        // Frame 100 falls at tick 399, the very frame of the whole render, and the part before
        // it ends at 3.98, half a frame short, so that no frame is rendered twice or lost.
        {4.0f, 7.98f, -1.0f, 100, 100, 100},
        {0.0f, 3.98f, -1.0f, 0, 100, 0},
        {50.0f, 60.0f, -1.0f, 1250, 250, 1250},
        {50.0f, 60.0f, 8.0f, 1250, 250, 200},
        {50.0f, 60.0f, 0.0f, 1250, 250, 0},
        {2.0f, 2.98f, 10.0f, 50, 25, 50},
        // Between two frames: the next one. A float a hair short of a frame's time is that frame's.
        {4.01f, 4.18f, -1.0f, 101, 4, 101},
        {0.1f, 0.18f, -1.0f, 3, 2, 3},
        {9.98f, 10.0f, -1.0f, 250, 1, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(FirstExportFrame(c.from), c.first);
        const std::vector<float> times = ExportFrameTimes(c.from, c.to);
        ASSERT_EQ(times.size(), c.frames);
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_EQ(times[k], whole[static_cast<size_t>(c.first) + k]) << k;
        const std::vector<float> preroll = PreRollTimes(c.from, c.limit);
        ASSERT_EQ(preroll.size(), c.preroll);
        const size_t preroll_first = static_cast<size_t>(c.first) - c.preroll;
        for (size_t k = 0; k < preroll.size(); ++k)
            EXPECT_EQ(preroll[k], whole[preroll_first + k]) << k;
    }
    EXPECT_FLOAT_EQ(ExportFrameTimes(4.0f, 5.0f)[0], 3.99f);
    EXPECT_EQ(PreRollTimes(1.0f, -1.0f, 0.0f).size(), 0u);
}

}  // namespace
}  // namespace qvn
