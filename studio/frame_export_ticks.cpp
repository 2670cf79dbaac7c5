#include "studio/frame_export_ticks.h"

#include <cmath>

#include "runtime/frame_export.h"

namespace qvn::studio {

std::vector<int> ExportFrameTicks(int end_tick) {
    std::vector<int> ticks;
    if (end_tick <= 0) return ticks;
    // The shared times are whole ticks x 0.01; rounding back recovers the tick exactly, and the
    // studio's tick x 0.01 gives the very float the player renders at.
    for (const float time : ExportFrameTimes(0.0f, static_cast<float>(end_tick) * 0.01f))
        ticks.push_back(static_cast<int>(std::lround(time * 100.0f)));
    return ticks;
}

}  // namespace qvn::studio
