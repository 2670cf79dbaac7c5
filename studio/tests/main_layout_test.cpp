// The main window's layout arithmetic and the clamping of a saved placement.
#include "studio/main_layout.h"

#include <gtest/gtest.h>

namespace qvn::studio {
namespace {

struct LayoutCase {
    int width, height;
    PaneRect preview, timeline, worksheet, control_panel;
};

TEST(MainLayoutTest, PanesFollowTheClientSize) {
    const LayoutCase cases[] = {
        // The preview fills the width right of the column: 640 x 480. The timeline is 72 high
        // (ruler, waveform lane, scroll bar); the worksheet takes the rest above the status bar.
        {939, 800, {139, 0, 640, 480}, {139, 480, 800, 72}, {0, 552, 939, 228}, {0, 0, 139, 480}},
        // Limited by the height: PH = 3 x 500 / 5 = 300, PW = 400.
        {1139,
         500,
         {139, 0, 400, 300},
         {139, 300, 1000, 72},
         {0, 372, 1139, 108},
         {0, 0, 139, 300}},
        // Truncating divisions: PH = min(3 x 861 / 4 = 645, 3 x 768 / 5 = 460), PW = 613.
        {1000, 768, {139, 0, 613, 460}, {139, 460, 861, 72}, {0, 532, 1000, 216}, {0, 0, 139, 460}},
        // Narrower than the column: empty panes, never negative sizes.
        {100, 300, {139, 0, 0, 0}, {139, 0, 0, 72}, {0, 72, 100, 208}, {0, 0, 139, 0}},
        {0, 0, {139, 0, 0, 0}, {139, 0, 0, 72}, {0, 72, 0, 0}, {0, 0, 139, 0}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const MainLayoutRects rects = ComputeMainLayout(c.width, c.height);
        EXPECT_EQ(rects.preview, c.preview);
        EXPECT_EQ(rects.timeline, c.timeline);
        EXPECT_EQ(rects.worksheet, c.worksheet);
        EXPECT_EQ(rects.control_panel, c.control_panel);
        EXPECT_EQ(rects.status_bar, (PaneRect{0, c.height - 20, c.width, 20}));
        EXPECT_EQ(rects.status_part_edge, c.width / 2);
    }
    // The status bar's border takes its share from the worksheet, twice.
    EXPECT_EQ(ComputeMainLayout(939, 800, 3).worksheet.height, 222);
}

TEST(MainLayoutTest, AWideDemosPreviewIsSixteenByNine) {
    struct Case {
        int width, height;
        PaneRect preview;
    };
    const Case cases[] = {
        // PH = min(9 x 854 / 16 = 480, 3 x 900 / 5 = 540) = 480, PW = 16 x 480 / 9 = 853.
        {993, 900, {139, 0, 853, 480}},
        // Limited by the height: PH = 3 x 600 / 5 = 360, PW = 640.
        {1400, 600, {139, 0, 640, 360}},
    };
    for (const Case& c : cases) {
        const MainLayoutRects rects = ComputeMainLayout(c.width, c.height, 0, true);
        EXPECT_EQ(rects.preview, c.preview) << c.width << " x " << c.height;
        EXPECT_EQ(rects.timeline.y, c.preview.height);
    }
}

TEST(MainLayoutTest, SavedPlacementIsClampedToTheScreen) {
    const PaneRect screen{0, 0, 1280, 1024};
    const struct {
        PaneRect saved, expected;
    } cases[] = {
        {{10, 20, 1024, 768}, {10, 20, 1024, 768}},      // fits: unchanged
        {{900, 700, 1024, 768}, {256, 256, 1024, 768}},  // moved back on screen
        {{-3000, -50, 800, 600}, {0, 0, 800, 600}},
        {{0, 0, 4000, 3000}, {0, 0, 1280, 1024}},  // from a bigger screen: shrunk
        {{5, 5, 0, -7}, {5, 5, 1, 1}},             // nonsense sizes
    };
    for (const auto& c : cases) EXPECT_EQ(ClampToScreen(c.saved, screen), c.expected);
    const PaneRect second_screen{1280, 0, 1920, 1080};
    EXPECT_EQ(ClampToScreen({100, 100, 800, 600}, second_screen), (PaneRect{1280, 100, 800, 600}));
    EXPECT_EQ(ClampToScreen({100, 100, 800, 600}, {}), (PaneRect{100, 100, 800, 600}));
}

}  // namespace
}  // namespace qvn::studio
