#include "runtime/frame_export.h"

#include <cmath>

#include "app/text.h"

namespace qvn {

std::vector<float> ExportFrameTimes(float from, float to, float fps) {
    std::vector<float> times;
    if (!(fps > 0.0f)) return times;
    // 0.04 is not exact in float32; the product is rounded to float32 before the truncation,
    // which is what makes the occasional 3-tick step.
    const float step = fps == 25.0f ? 0.04f : 1.0f / fps;
    for (float t = from; t < to; t += step) {
        const float product = t * 100.0f;
        times.push_back(static_cast<float>(static_cast<int>(product)) * 0.01f);
    }
    return times;
}

std::vector<int> ExportFrameTicks(int end_tick) {
    std::vector<int> ticks;
    if (end_tick <= 0) return ticks;
    // The times are whole ticks x 0.01: rounding back recovers the tick exactly.
    for (const float time : ExportFrameTimes(0.0f, static_cast<float>(end_tick) * 0.01f))
        ticks.push_back(static_cast<int>(std::lround(time * 100.0f)));
    return ticks;
}

std::string ExportFrameName(int frame) {
    return FormatText("TGA%05i.TGA", frame);
}

}  // namespace qvn
