// Where the main window's panes go, as pure arithmetic on the client size.
//
// The left column, 139 pixels wide, holds the control panel above the worksheet's name column;
// the preview keeps the demo's shape (4:3, or 16:9 for a wide demo) to its right; the timeline lies
// under the preview at the same x as the worksheet's time area, so both show the same time at the
// same x; the status bar is the bottom 20 pixels. Integer arithmetic, divisions truncating toward
// zero, as the layout has always been computed; a window too small for the column gives empty panes
// rather than negative sizes.
#pragma once

namespace qvn::studio {

inline constexpr int kLeftColumnWidth = 139;
// The ruler, the waveform lane under it and the scroll bar (TimelineWindow::kHeight).
inline constexpr int kTimelineHeight = 72;
inline constexpr int kStatusBarHeight = 20;

struct PaneRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PaneRect&) const = default;
};

struct MainLayoutRects {
    PaneRect preview, timeline, worksheet, control_panel, status_bar;
    int status_part_edge = 0;  // right edge of the status bar's first part
};

// `status_border` is the status bar's horizontal border width; `wide`: a 16:9 preview.
MainLayoutRects ComputeMainLayout(int width, int height, int status_border = 0, bool wide = false);

// A saved window placement (position and size of the client area) moved and shrunk so that it
// lies on the available screen area.
PaneRect ClampToScreen(const PaneRect& placement, const PaneRect& available);

}  // namespace qvn::studio
