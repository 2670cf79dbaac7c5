#include "player/play_stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn::player {
namespace {

TEST(PlayStatsTest, SummarizesFrameTimesAndLateFrames) {
    struct Case {
        const char* name;
        std::vector<double> frames;
        double refresh_hz;
        double median, p99, worst;
        size_t late;
    };
    std::vector<double> hundred(100, 16.7);
    hundred[10] = 40.0;  // one of a hundred: the 99th percentile stays on the even frames
    std::vector<double> two_in_hundred = hundred;
    two_in_hundred[20] = 34.0;  // two of a hundred: it reaches the second slowest
    const Case cases[] = {
        {"even at 60 Hz", {16.7, 16.6, 16.7}, 60.0, 16.7, 16.7, 16.7, 0},
        {"a missed vblank is late, a slightly slow frame is not",
         {16.7, 24.0, 25.1, 33.4},
         60.0,
         24.0,
         33.4,
         33.4,
         2},
        {"one slow frame in a hundred", hundred, 60.0, 16.7, 16.7, 40.0, 1},
        {"two slow frames in a hundred", two_in_hundred, 60.0, 16.7, 34.0, 40.0, 2},
        {"a 144 Hz display", {6.9, 7.0, 11.0}, 144.0, 7.0, 11.0, 11.0, 1},
        {"no frames", {}, 60.0, 0.0, 0.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        PlayStats stats;
        for (double ms : c.frames) stats.AddFrame(ms);
        const PlayStats::Summary summary = stats.Summarize(c.refresh_hz);
        EXPECT_EQ(summary.frames, c.frames.size()) << c.name;
        EXPECT_DOUBLE_EQ(summary.median_ms, c.median) << c.name;
        EXPECT_DOUBLE_EQ(summary.p99_ms, c.p99) << c.name;
        EXPECT_DOUBLE_EQ(summary.worst_ms, c.worst) << c.name;
        EXPECT_EQ(summary.late, c.late) << c.name;
    }
}

TEST(PlayStatsTest, KeepsTheLargestDistanceFromTheMusicEitherWay) {
    PlayStats stats;
    EXPECT_FALSE(stats.Summarize(60.0).largest_sync_ms);
    EXPECT_NE(FormatPlayStats(stats.Summarize(60.0), 60.0).find("music: none heard"),
              std::string::npos);
    for (std::optional<double> d : {std::optional<double>(2.0), std::optional<double>(),
                                    std::optional<double>(-7.5), std::optional<double>(3.0)})
        stats.AddSync(d);
    ASSERT_TRUE(stats.Summarize(60.0).largest_sync_ms);
    EXPECT_DOUBLE_EQ(*stats.Summarize(60.0).largest_sync_ms, 7.5);
    EXPECT_NE(FormatPlayStats(stats.Summarize(60.0), 60.0).find("at most 7.5 ms"),
              std::string::npos);
}

// A stutter stands out against its second; a heavy stretch of the demo, slow throughout, does
// not, nor does the edge of one.
TEST(PlayStatsTest, SlowFramesAreThoseThatStandOutFromTheirSecond) {
    std::vector<double> frames(100, 2.0);
    for (size_t i = 60; i < 100; ++i) frames[i] = 10.0;  // a heavy scene from frame 60 on
    frames[20] = 30.0;                                   // a stutter among fast frames
    frames[80] = 40.0;                                   // a smaller one among slow frames
    const std::vector<SlowFrame> slowest = SlowestAgainstTheirSecond(frames, 25.0, 3);
    ASSERT_EQ(slowest.size(), 3u);
    EXPECT_EQ(slowest[0].index, 20u);
    EXPECT_DOUBLE_EQ(slowest[0].ratio, 15.0);
    EXPECT_EQ(slowest[1].index, 80u);
    EXPECT_DOUBLE_EQ(slowest[1].ratio, 4.0);
    // Nothing else stands out: the heavy scene's first frame has a second half slow already.
    EXPECT_DOUBLE_EQ(slowest[2].ratio, 1.0) << slowest[2].index;
    EXPECT_TRUE(SlowestAgainstTheirSecond({}, 25.0, 3).empty());
    EXPECT_EQ(SlowestAgainstTheirSecond({1.0, 3.0}, 25.0, 5).size(), 2u);
}

}  // namespace
}  // namespace qvn::player
