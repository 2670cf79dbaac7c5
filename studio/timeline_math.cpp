#include "studio/timeline_math.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace qvn::studio {

namespace {

// A zoom of 0 or below would divide by zero or walk backwards; the panel never sends one, but a
// damaged ".cfg" might.
int SafeScale(int scale) {
    return scale > 0 ? scale : 1;
}

}  // namespace

int TimelineX(const TimelineView& view, int tick) {
    return ((tick - view.scroll) / SafeScale(view.scale)) * kPixelsPerStep;
}

int TickAtX(const TimelineView& view, int x) {
    const int64_t tick = int64_t{view.scroll} + int64_t{x / kPixelsPerStep} * SafeScale(view.scale);
    return static_cast<int>(std::clamp<int64_t>(tick, 0, std::max(0, view.length)));
}

int TimelinePage(int length, int scale, int client_width) {
    const int64_t shown = int64_t{SafeScale(scale)} * (std::max(0, client_width) / kPixelsPerStep);
    return static_cast<int>(std::min<int64_t>(std::max(0, length), shown));
}

int ClampScroll(int requested, int length, int page) {
    return std::min(std::max(requested, 0), std::max(0, length - page));
}

int ThumbToScroll(int position, int scale) {
    const int step = SafeScale(scale);
    const int rounded = (position / step) * step;
    return rounded > position ? rounded - step : rounded;
}

std::string RulerLabel(int tick, int scale) {
    char text[32];
    const int minutes = tick / 6000;
    const int seconds = (tick / 100) % 60;
    if (scale > 9)
        std::snprintf(text, sizeof text, "%i:%02i", minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%i:%02i:%01i", minutes, seconds, (tick % 100) / 10);
    return text;
}

std::string TimeText(int tick) {
    char text[32];
    const int t = std::max(0, tick);
    std::snprintf(text, sizeof text, "%i:%02i.%02i", t / 6000, (t / 100) % 60, t % 100);
    return text;
}

std::vector<RulerMark> RulerMarks(const TimelineView& view, int client_width) {
    std::vector<RulerMark> marks;
    const int scale = SafeScale(view.scale);
    for (int k = 0;; ++k) {
        const int64_t tick = int64_t{view.scroll} + int64_t{k} * scale;
        const int64_t x = int64_t{k} * kPixelsPerStep;
        if (tick > view.length || x > client_width) break;
        const int t = static_cast<int>(tick);
        marks.push_back({static_cast<int>(x), t, (t / scale) % 5 == 0});
    }
    return marks;
}

int ParseBpmText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    return static_cast<int>(negative ? -value : value);
}

}  // namespace qvn::studio
