// The timeline's arithmetic, without a window: positions, the tick under the pointer, the page
// and scroll limits, the thumb rounding and the ruler.
#include "studio/timeline_math.h"

#include <gtest/gtest.h>

#include <climits>

namespace qvn::studio {
namespace {

TimelineView View(int length, int scale, int scroll) {
    TimelineView view;
    view.length = length;
    view.scale = scale;
    view.scroll = scroll;
    return view;
}

TEST(TimelineMathTest, PageAndScrollLimits) {
    struct Case {
        int width, scale, length, page, max_scroll;
    };
    const Case cases[] = {
        {640, 100, 18000, 8000, 10000},
        {640, 500, 2000, 2000, 0},       // a 15 s demo at the widest
                                         // zoom fits whole
        {644, 100, 18000, 8000, 10000},  // a partial step shows nothing more
        {640, 1, 18000, 80, 17920},
        {800, 5, 18000, 500, 17500},
        {0, 100, 18000, 0, 18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " px, scale " << c.scale);
        const int page = TimelinePage(c.length, c.scale, c.width);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(ClampScroll(-50, c.length, page), 0);
        EXPECT_EQ(ClampScroll(INT_MAX, c.length, page), c.max_scroll);
        EXPECT_EQ(ClampScroll(c.max_scroll / 2, c.length, page), c.max_scroll / 2);
    }
}

TEST(TimelineMathTest, TickUnderThePointerStaysWithinTheDemo) {
    struct Case {
        int scale, scroll, x, tick;
    };
    const Case cases[] = {
        {100, 300, 15, 400},  // (15 / 8) x 100 past the left edge
        {100, 0, 7, 0},       // inside the first step
        {100, 0, 8, 100},
        {5, 1000, 80, 1050},
        {100, 0, -1, 0},  // a drag that left the widget on the left
        {100, 0, -400, 0},
        {100, 300, -4000, 0},     // far enough left to go below tick 0
        {100, 0, 100000, 18000},  // beyond the end: the length
        {500, 0, 1000000000, 18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << ", scale " << c.scale);
        EXPECT_EQ(TickAtX(View(18000, c.scale, c.scroll), c.x), c.tick);
    }
}

TEST(TimelineMathTest, PositionOfATick) {
    struct Case {
        int scale, scroll, tick, x;
    };
    const Case cases[] = {
        {100, 0, 0, 0}, {100, 0, 199, 8}, {100, 300, 400, 8}, {5, 0, 25, 40}, {100, 500, 0, -40},
    };
    for (const Case& c : cases) EXPECT_EQ(TimelineX(View(18000, c.scale, c.scroll), c.tick), c.x);
}

TEST(TimelineMathTest, ThumbRoundsDownToAWholeStep) {
    struct Case {
        int position, scale, scroll;
    };
    const Case cases[] = {
        {1234, 100, 1200}, {1299, 100, 1200}, {1200, 100, 1200}, {99, 100, 0},
        {1234, 5, 1230},   {1234, 1, 1234},   {1234, 500, 1000}, {0, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ThumbToScroll(c.position, c.scale), c.scroll);
}

TEST(TimelineMathTest, RulerLabels) {
    struct Case {
        int tick, scale;
        const char* label;
    };
    const Case cases[] = {
        {0, 100, "0:00"},    {500, 100, "0:05"},  {6000, 100, "1:00"},  {6550, 100, "1:05"},
        {12345, 10, "2:03"}, {0, 5, "0:00:0"},    {25, 5, "0:00:2"},    {50, 5, "0:00:5"},
        {75, 5, "0:00:7"},   {6125, 5, "1:01:2"}, {12345, 9, "2:03:4"}, {5, 1, "0:00:0"},
    };
    for (const Case& c : cases) EXPECT_EQ(RulerLabel(c.tick, c.scale), c.label) << c.tick;
}

// Labels on round times at every scale a zoom can reach: none read the same, none closer than a
// label's room, each on a multiple of its step, with the decimals the step needs.
TEST(TimelineMathTest, RulerLabelsStandOnRoundTimesAndNeverRepeat) {
    struct Case {
        int scale, scroll;
        std::vector<std::string> first;  // the first labels from the scroll position
    };
    const Case cases[] = {
        {100, 0, {"0:00", "0:05", "0:10"}},       // 8 pixels a second: every 5 s, 40 px
        {57, 2830, {"0:30", "0:35", "0:40"}},     // a wheel's odd scale: still round times
        {10, 0, {"0:00", "0:01", "0:02"}},        // every second, 80 px apart
        {5, 10, {"0:00.5", "0:01.0", "0:01.5"}},  // tenths
        {1, 0, {"0:00.0", "0:00.1", "0:00.2"}},   // hundredths would need 60 px: tenths
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const std::vector<RulerLabelMark> labels =
            RulerLabels(View(1000000, c.scale, c.scroll), 2000);
        ASSERT_GE(labels.size(), c.first.size());
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(labels[i].text, c.first[i]);
    }
    for (int scale = 1; scale <= 5000; scale += scale < 40 ? 1 : 37) {
        SCOPED_TRACE(scale);
        const int step = RulerLabelStep(scale);
        const std::vector<RulerLabelMark> labels = RulerLabels(View(2000000, scale, 0), 1600);
        ASSERT_FALSE(labels.empty());
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].tick % step, 0);
            if (i == 0) continue;
            EXPECT_NE(labels[i].text, labels[i - 1].text);
            EXPECT_GE(labels[i].x - labels[i - 1].x, 39) << labels[i].text;
        }
    }
}

TEST(TimelineMathTest, StatusTime) {
    EXPECT_EQ(TimeText(0), "0:00.00");
    EXPECT_EQ(TimeText(1234), "0:12.34");
    EXPECT_EQ(TimeText(6001), "1:00.01");
    EXPECT_EQ(TimeText(-5), "0:00.00");
}

TEST(TimelineMathTest, RulerMarksEveryStepWithLongOnesEveryFifth) {
    // Scale 100 from 0: a mark every 8 pixels, long and labelled every 40 pixels.
    const std::vector<RulerMark> marks = RulerMarks(View(18000, 100, 0), 640);
    ASSERT_EQ(marks.size(), 81u);  // x 0 .. 640 inclusive
    for (size_t k = 0; k < marks.size(); ++k) {
        EXPECT_EQ(marks[k].x, static_cast<int>(k) * 8);
        EXPECT_EQ(marks[k].tick, static_cast<int>(k) * 100);
        EXPECT_EQ(marks[k].major, k % 5 == 0) << k;
    }
    // Scale 5: labels every 25 ticks; a scroll off the step grid moves the long marks with it.
    const std::vector<RulerMark> fine = RulerMarks(View(18000, 5, 10), 80);
    ASSERT_EQ(fine.size(), 11u);
    EXPECT_TRUE(fine[3].major);  // tick 25
    EXPECT_EQ(fine[3].tick, 25);
    EXPECT_EQ(RulerLabel(fine[3].tick, 5), "0:00:2");
    // The ruler stops at the length even when the window goes on.
    const std::vector<RulerMark> short_demo = RulerMarks(View(2000, 500, 0), 640);
    ASSERT_EQ(short_demo.size(), 5u);
    EXPECT_EQ(short_demo.back().tick, 2000);
}

TEST(TimelineMathTest, TypedBpm) {
    struct Case {
        const char* text;
        int bpm;
        bool usable;
    };
    const Case cases[] = {
        {"120", 120, true}, {"12x", 12, true}, {"", 0, false},
        {"x12", 0, false},  {"0", 0, false},   {" 7", 7, true},
        {"-5", -5, false},  {"1", 1, true},    {"99999999999999", INT_MAX, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseBpmText(c.text), c.bpm);
        EXPECT_EQ(IsUsableBpm(ParseBpmText(c.text)), c.usable);
    }
}

TEST(TimelineMathTest, ZoomToFitAndWheelZoom) {
    // 80 steps of 8 pixels in 640: 18000 ticks need 225 per step; 18001 one more.
    EXPECT_EQ(FitScale(18000, 640), 225);
    EXPECT_EQ(FitScale(18001, 640), 226);
    EXPECT_EQ(FitScale(50, 640), 1) << "a short demo at the finest zoom";
    EXPECT_EQ(FitScale(18000, 0), 18000) << "no width: one step holds everything";

    struct Case {
        int scale, notches, expected;
    };
    const Case zooms[] = {
        {100, 1, 80},      // a fifth less
        {100, 2, 64},      // twice
        {100, -1, 125},    // a quarter more
        {3, 1, 2},         // at least one tick less
        {3, -1, 4},        // at least one more
        {1, 1, 1},         // never below 1
        {1000, -1, 1100},  // never above the limit
    };
    for (const Case& c : zooms)
        EXPECT_EQ(ZoomedScale(c.scale, c.notches, 1100), c.expected) << c.scale << " " << c.notches;
}

TEST(TimelineMathTest, ZoomKeepsTheTickUnderThePointer) {
    struct Case {
        int scroll, scale, x, new_scale;
    };
    const Case cases[] = {
        {1000, 100, 320, 80},
        {1000, 100, 5, 125},
        {0, 7, 600, 5},
        {500, 1, 200, 2},
    };
    for (const Case& c : cases) {
        TimelineView view = View(1000000, c.scale, c.scroll);
        const int before = TickAtX(view, c.x);
        view.scroll = ScrollKeepingTickAt(view, c.x, c.new_scale);
        view.scale = c.new_scale;
        EXPECT_EQ(TickAtX(view, c.x), before) << c.scroll << " " << c.scale << " " << c.x;
    }
}

TEST(TimelineMathTest, GuideBeatStepsAndPageTurns) {
    TimelineView view = View(18000, 100, 0);
    view.guide_start = 20;
    view.bpm = 90;  // beats of 66.67 ticks: ... 20, 86, 153, 220 (and back: 0 is not one)
    struct Case {
        int tick, direction, expected;
    };
    const Case steps[] = {
        {20, 1, 86},  {21, 1, 86}, {86, 1, 153}, {100, -1, 86},
        {86, -1, 20}, {20, -1, 0}, {0, -1, 0},  // nothing before the start of the demo
    };
    for (const Case& c : steps)
        EXPECT_EQ(NextGuideBeat(view, c.tick, c.direction), c.expected)
            << c.tick << " " << c.direction;
    view.bpm = 0;
    EXPECT_EQ(NextGuideBeat(view, 500, 1), 500) << "no usable BPM: no step";

    // A page of 8000 ticks from 1000: the play line inside keeps the view, outside turns it.
    EXPECT_EQ(ScrollFollowing(1000, 8000, 1000), 1000);
    EXPECT_EQ(ScrollFollowing(1000, 8000, 8999), 1000);
    EXPECT_EQ(ScrollFollowing(1000, 8000, 9000), 9000);
    EXPECT_EQ(ScrollFollowing(1000, 8000, 500), 500);
}

TEST(TimelineMathTest, FineColumnsAndTheirSamples) {
    const TimelineView view = View(18000, 100, 1000);
    // 100 ticks per 8 pixels: 12.5 ticks, 5512.5 samples, per pixel.
    EXPECT_EQ(FineX(view, 1000), 0);
    EXPECT_EQ(FineX(view, 1050), 4);
    EXPECT_EQ(FineX(view, 1012), 0);
    EXPECT_EQ(SampleAtX(view, 0), 441000);
    EXPECT_EQ(SampleAtX(view, 1), 446512);
    EXPECT_EQ(SampleAtX(view, 2), 452025);
}

}  // namespace
}  // namespace qvn::studio
