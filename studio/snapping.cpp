/*
 * Scans all marks for each request, so they need no order and may repeat. The radius is first
 * converted from pixels to ticks, and a miss gives back the tick unchanged or a shift of 0. The
 * scan measures distances in 64 bits, so ticks far apart cannot overflow.
 */
#include "studio/snapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "studio/timeline_math.h"

namespace qvn::studio {

namespace {

// The mark nearest to `tick` within `radius`, or nothing.
bool NearestMark(int tick, const std::vector<int>& marks, int radius, int& found) {
    int64_t best = int64_t{radius} + 1;
    for (const int mark : marks) {
        const int64_t distance = std::llabs(int64_t{mark} - tick);
        // A mark one tick beyond the radius can tie with the starting value of `best` and reach
        // `found` (tick 100, radius 5, mark 94). The result is still false, so callers must use
        // `found` only on true.
        if (distance < best || (distance == best && mark < found)) {
            best = distance;
            found = mark;
        }
    }
    return best <= radius;
}

}  // namespace

int SnapRadiusTicks(int scale, int pixels) {
    // Pixels x ticks per pixel, rounded down: a mark on the very edge of the radius in pixels
    // catches, one tick further does not.
    const int64_t ticks = int64_t{std::max(1, scale)} * std::max(0, pixels) / kPixelsPerStep;
    return static_cast<int>(std::min<int64_t>(ticks, INT32_MAX));
}

std::vector<int> GuideBeatsNear(const TimelineView& view, int tick, int radius) {
    std::vector<int> beats;
    if (!view.guide_on || !IsUsableBpm(view.bpm)) return beats;
    const double beat = 6000.0 / view.bpm;
    // Beats before the guide's start are excluded by the clamp to 0. At 120 bpm a beat is 50
    // ticks: with start 10, tick 108 and radius 5, k begins at 1, 60 is dropped, 110 is kept and
    // 160 ends the loop.
    const double from = std::max(0.0, std::floor((tick - radius - view.guide_start) / beat));
    for (double k = from;; k += 1.0) {
        const double at = std::trunc(view.guide_start + k * beat);
        if (at > static_cast<double>(tick) + radius) break;
        if (at >= static_cast<double>(tick) - radius) beats.push_back(static_cast<int>(at));
    }
    return beats;
}

int SnapTick(int tick, const std::vector<int>& marks, int radius, bool off) {
    int found = tick;
    if (off || !NearestMark(tick, marks, radius, found)) return tick;
    return found;
}

int SnapSpanShift(int start, int stop, const std::vector<int>& marks, int radius, bool off) {
    if (off) return 0;
    int at_start = start, at_stop = stop;
    const bool start_caught = NearestMark(start, marks, radius, at_start);
    const bool stop_caught = stop >= 0 && NearestMark(stop, marks, radius, at_stop);
    // When both ends are equally close to a mark, the start wins.
    if (start_caught && (!stop_caught || std::abs(at_start - start) <= std::abs(at_stop - stop)))
        return at_start - start;
    return stop_caught ? at_stop - stop : 0;
}

}  // namespace qvn::studio
