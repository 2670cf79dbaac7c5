#include "runtime/frame_export.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

TEST(FrameExport, TimesFollowTheTickSteppingOfTheExport) {
    struct Case {
        float end;
        size_t count;
        int last_tick;
    };
    for (const Case& c : {Case{15.0f, 376, 1499}, Case{0.1f, 3, 8}, Case{0.04f, 1, 0},
                          Case{0.05f, 2, 4}, Case{1.0f, 25, 96}}) {
        const std::vector<float> times = ExportFrameTimes(0.0f, c.end);
        ASSERT_EQ(times.size(), c.count) << c.end;
        EXPECT_EQ(static_cast<int>(times.back() * 100.0f + 0.5f), c.last_tick) << c.end;
    }
    std::vector<int> ticks;
    for (float t : ExportFrameTimes(0.0f, 0.3f))
        ticks.push_back(static_cast<int>(t * 100.0f + 0.5f));
    EXPECT_EQ(ticks, (std::vector<int>{0, 4, 8, 12, 16, 19, 23, 27}));
    EXPECT_TRUE(ExportFrameTimes(0.0f, 0.0f).empty());
    EXPECT_TRUE(ExportFrameTimes(0.0f, 1.0f, 0.0f).empty());
    EXPECT_EQ(ExportFrameTimes(0.0f, 1.0f, 10.0f).size(), 10u);
    EXPECT_EQ(ExportFrameName(0), "TGA00000.TGA");
    EXPECT_EQ(ExportFrameName(375), "TGA00375.TGA");
}

}  // namespace
}  // namespace qvn
