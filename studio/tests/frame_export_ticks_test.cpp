// The ticks "Export TGAs" renders at: 25 frames a second in float32 steps of 0.04 truncated to
// ticks, the same as `qvnplay --frames`.
#include "studio/frame_export_ticks.h"

#include <gtest/gtest.h>

namespace qvn::studio {
namespace {

TEST(FrameExportTicksTest, FrameTicksForEndTicks) {
    struct Case {
        int end_tick;
        size_t frames;
        std::vector<int> first;  // the first frames' ticks
        int last;
    };
    const Case cases[] = {
        {0, 0, {}, -1},
        {-20, 0, {}, -1},
        {4, 1, {0}, 0},
        {5, 2, {0, 4}, 4},
        {10, 3, {0, 4, 8}, 8},
        {100, 25, {0, 4, 8, 12, 16, 19, 23, 27}, 96},
        {1500, 376, {0, 4, 8, 12, 16, 19, 23, 27}, 1499},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end_tick);
        const std::vector<int> ticks = ExportFrameTicks(c.end_tick);
        ASSERT_EQ(ticks.size(), c.frames);
        for (size_t k = 0; k < c.first.size(); ++k) EXPECT_EQ(ticks[k], c.first[k]) << k;
        if (!ticks.empty()) {
            EXPECT_EQ(ticks.back(), c.last);
        }
    }
}

}  // namespace
}  // namespace qvn::studio
