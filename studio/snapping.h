// Snapping a dragged time to the marks near it: the BPM guide's beats, the beats heard in the
// music, the other items' times and the time cursor. A mark catches the time when it lies
// within a few pixels of it at the current zoom, so snapping feels the same at every scale;
// the nearest mark wins, the earlier one on a tie.
//
// Pure functions of their arguments: the worksheet, the ruler and the tests share them.
#pragma once

#include <vector>

#include "studio/gui_events.h"

namespace qvn::studio {

// How close, in pixels, a mark must be to catch a dragged time.
inline constexpr int kSnapPixels = 5;

// The largest distance in ticks that is still within `pixels` at `scale` ticks per 8 pixels.
int SnapRadiusTicks(int scale, int pixels = kSnapPixels);

// The beats of the BPM guide within `radius` ticks of `tick` (none while the guide is off),
// placed as the worksheet draws them: start + k x 6000 / bpm, truncated.
std::vector<int> GuideBeatsNear(const TimelineView& view, int tick, int radius);

// `tick` moved onto the nearest of `marks` within `radius` ticks; unchanged when none is that
// close or when `off` (Shift held, or snapping switched off).
int SnapTick(int tick, const std::vector<int>& marks, int radius, bool off = false);

// The snapping of a dragged span whose ends would land at `start` and `stop` (stop < 0: no
// end): the shift, added to both ends, that puts the end closer to a mark onto it; 0 when
// neither end is caught.
int SnapSpanShift(int start, int stop, const std::vector<int>& marks, int radius, bool off = false);

}  // namespace qvn::studio
