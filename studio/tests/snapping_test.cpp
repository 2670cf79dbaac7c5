// Snapping as the worksheet and the ruler apply it: a dragged time, the marks near it, the
// guide, the zoom and Shift, and where the time lands.
#include "studio/snapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn::studio {
namespace {

TEST(SnappingTest, RadiusIsFivePixelsAtEveryScale) {
    // scale ticks per 8 pixels: 5 pixels are 5 x scale / 8 ticks, rounded down.
    EXPECT_EQ(SnapRadiusTicks(100), 62);
    EXPECT_EQ(SnapRadiusTicks(8), 5);
    EXPECT_EQ(SnapRadiusTicks(1), 0) << "at the finest zoom only an exact hit snaps";
    EXPECT_EQ(SnapRadiusTicks(0), 0) << "a damaged scale behaves as 1";
}

TEST(SnappingTest, DraggedTimeLandsOnTheNearestMark) {
    struct Case {
        const char* what;
        int tick, scale;
        std::vector<int> marks;
        bool guide;
        int guide_start, bpm;
        bool shift;
        int expected;
    };
    const Case cases[] = {
        // scale 100: radius 62 ticks.
        {"an item 40 ticks away catches", 1040, 100, {1000}, false, 0, 120, false, 1000},
        {"Shift keeps the pointer's time", 1040, 100, {1000}, false, 0, 120, true, 1040},
        {"on the radius's edge still catches", 1062, 100, {1000}, false, 0, 120, false, 1000},
        {"one tick past it does not", 1063, 100, {1000}, false, 0, 120, false, 1063},
        {"the nearer of two marks wins", 1040, 100, {1000, 1070}, false, 0, 120, false, 1070},
        {"a tie goes to the earlier mark", 1050, 100, {1100, 1000}, false, 0, 120, false, 1000},
        // scale 8: radius 5 ticks; the same distance that caught above is now too far.
        {"zoomed in, 40 ticks is far", 1040, 8, {1000}, false, 0, 120, false, 1040},
        {"zoomed in, 5 ticks catches", 1005, 8, {1000}, false, 0, 120, false, 1000},
        // The guide at 120 BPM from 10: beats at 10, 60, 110, ...; at 90 BPM from 0 the beat
        // is 66.67 ticks: 0, 66, 133, 200.
        {"a guide beat catches", 1125, 100, {}, true, 10, 120, false, 1110},
        {"a guide that is off does not", 1125, 100, {}, false, 10, 120, false, 1125},
        {"beats truncate as drawn", 140, 100, {}, true, 0, 90, false, 133},
        {"an item nearer than the beat wins", 1125, 100, {1120}, true, 10, 120, false, 1120},
        {"Shift ignores the guide too", 1125, 100, {}, true, 10, 120, true, 1125},
        {"no marks at all", 777, 100, {}, false, 0, 120, false, 777},
    };
    for (const Case& c : cases) {
        TimelineView view;
        view.scale = c.scale;
        view.guide_on = c.guide ? 1 : 0;
        view.guide_start = c.guide_start;
        view.bpm = c.bpm;
        const int radius = SnapRadiusTicks(c.scale);
        std::vector<int> marks = c.marks;
        for (const int beat : GuideBeatsNear(view, c.tick, radius)) marks.push_back(beat);
        EXPECT_EQ(SnapTick(c.tick, marks, radius, c.shift), c.expected) << c.what;
    }
}

TEST(SnappingTest, DraggedSpanSnapsByItsNearerEnd) {
    struct Case {
        const char* what;
        int start, stop;
        std::vector<int> marks;
        bool shift;
        int expected_shift;
    };
    // Radius 10 ticks throughout.
    const Case cases[] = {
        {"the start catches", 505, 905, {500}, false, -5},
        {"the stop catches", 505, 905, {908}, false, 3},
        {"both: the nearer end wins", 505, 905, {500, 903}, false, -2},
        {"neither", 505, 905, {480, 930}, false, 0},
        {"a span without a stop snaps its start", 505, -1, {500, 0}, false, -5},
        {"Shift", 505, 905, {500}, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SnapSpanShift(c.start, c.stop, c.marks, 10, c.shift), c.expected_shift) << c.what;
}

}  // namespace
}  // namespace qvn::studio
