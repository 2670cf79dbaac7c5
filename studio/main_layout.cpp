/*
 * Turns the client size into the panes' rectangles and pulls a saved window placement onto the
 * screen. Both functions are pure: the result depends on the arguments and the header's constants
 * alone.
 */
#include "studio/main_layout.h"

#include <algorithm>

namespace qvn::studio {

MainLayoutRects ComputeMainLayout(int width, int height, int status_border, bool wide) {
    const int w = width;
    const int h = height;
    const int across = wide ? 16 : 4, down = wide ? 9 : 3;
    // The preview's height is the smaller of what the width allows and three fifths of the window.
    // At 1024 x 768 in 4:3 that is min(663, 460) = 460, and the width becomes 613.
    const int picture_height = std::min(down * (w - kLeftColumnWidth) / across, 3 * h / 5);
    const int picture_width = std::min(w - kLeftColumnWidth, across * picture_height / down);
    const auto size = [](int value) { return std::max(0, value); };

    MainLayoutRects rects;
    const int ph = size(picture_height);
    rects.preview = {kLeftColumnWidth, 0, size(picture_width), ph};
    rects.timeline = {kLeftColumnWidth, ph, size(w - kLeftColumnWidth), kTimelineHeight};
    rects.worksheet = {0, ph + kTimelineHeight, size(w),
                       size(h - ph - (kTimelineHeight + kStatusBarHeight) - 2 * status_border)};
    rects.control_panel = {0, 0, kLeftColumnWidth, ph};
    rects.status_bar = {0, h - kStatusBarHeight, size(w), kStatusBarHeight};
    rects.status_part_edge = w / 2;
    return rects;
}

PaneRect ClampToScreen(const PaneRect& placement, const PaneRect& available) {
    // No screen known: nothing to clamp against.
    if (available.width <= 0 || available.height <= 0) return placement;
    PaneRect result = placement;
    result.width = std::clamp(placement.width, 1, available.width);
    result.height = std::clamp(placement.height, 1, available.height);
    // The size is clamped first, so the upper bound here cannot fall below the lower one, which
    // std::clamp requires.
    result.x = std::clamp(placement.x, available.x, available.x + available.width - result.width);
    result.y = std::clamp(placement.y, available.y, available.y + available.height - result.height);
    return result;
}

}  // namespace qvn::studio
