#include "runtime/frame_export.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qvn
