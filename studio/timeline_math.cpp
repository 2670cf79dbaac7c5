/*
 * Arithmetic that maps demo time to pixels and back on a scrolled, zoomed axis. Results depend on
 * the arguments alone; nothing is kept between calls. TimelineX, TickAtX, RulerMarks and
 * ScrollKeepingTickAt work in whole 8-pixel steps, while FineX, SampleAtX and RulerLabels place
 * things to the pixel, so the two groups can differ by up to a step. A scale passes through
 * SafeScale before it divides or multiplies.
 */
#include "studio/timeline_math.h"

#include <algorithm>
#include <cctype>
#include <cmath>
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
    // Dividing before multiplying snaps the result to a step: with scroll 0 and scale 10, tick 25
    // gives 2 x 8 = 16, where FineX gives 20.
    return ((tick - view.scroll) / SafeScale(view.scale)) * kPixelsPerStep;
}

int TickAtX(const TimelineView& view, int x) {
    const int64_t tick = int64_t{view.scroll} + int64_t{x / kPixelsPerStep} * SafeScale(view.scale);
    // The inner max keeps the upper bound from falling below 0; std::clamp with crossed bounds is
    // undefined.
    return static_cast<int>(std::clamp<int64_t>(tick, 0, std::max(0, view.length)));
}

int FineX(const TimelineView& view, int tick) {
    const int64_t x = (int64_t{tick} - view.scroll) * kPixelsPerStep / SafeScale(view.scale);
    // Far-off ticks are pinned at 100000 pixels either way, so the narrowing to int cannot wrap.
    return static_cast<int>(std::clamp<int64_t>(x, -100000, 100000));
}

// Column 1 at scroll 0 and scale 1 starts at sample 441 / 8 = 55; going through TickAtX would give
// 0. The result is not limited to the demo.
int64_t SampleAtX(const TimelineView& view, int x) {
    // 441 samples per tick, x x scale / 8 ticks past the scroll: multiplied out first so that
    // no column's start is rounded away.
    return (int64_t{view.scroll} * kPixelsPerStep + int64_t{x} * SafeScale(view.scale)) * 441 /
           kPixelsPerStep;
}

int TimelinePage(int length, int scale, int client_width) {
    // A partly visible step does not count: 100 pixels hold 12 steps, so scale 10 shows 120 ticks.
    const int64_t shown = int64_t{SafeScale(scale)} * (std::max(0, client_width) / kPixelsPerStep);
    return static_cast<int>(std::min<int64_t>(std::max(0, length), shown));
}

int ClampScroll(int requested, int length, int page) {
    // When the page covers the whole length the upper limit is 0, so each request ends at 0.
    return std::min(std::max(requested, 0), std::max(0, length - page));
}

int ThumbToScroll(int position, int scale) {
    const int step = SafeScale(scale);
    const int rounded = (position / step) * step;
    // Division truncates towards zero, which rounds a negative position up: -5 with step 10 gives
    // 0 and is moved down to -10.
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
        // The long marks follow the absolute tick, not k, so they move with the time when
        // scrolling: from scroll 30 at scale 10, the third mark (tick 50) is long.
        marks.push_back({static_cast<int>(x), t, (t / scale) % 5 == 0});
    }
    return marks;
}

int RulerLabelStep(int scale) {
    static constexpr int kSteps[] = {1,      2,      5,      10,      20,      50,     100,   200,
                                     500,    1000,   2000,   3000,    6000,    12000,  30000, 60000,
                                     120000, 300000, 600000, 1200000, 3000000, 6000000};
    const int64_t s = SafeScale(scale);
    for (const int step : kSteps) {
        // Hundredths need room for "0:00.05", tenths for "0:00.5", seconds for "0:05".
        const int64_t room = step < 10 ? 60 : step < 100 ? 48 : 40;
        // The test is step x 8 / s >= room without the division. At scale 10, step 50 fails (400 <
        // 480) and step 100 passes (800 >= 400), putting labels 80 pixels apart.
        if (int64_t{step} * kPixelsPerStep >= room * s) return step;
    }
    // Past hours, a round number of ten-hour steps.
    const int64_t hours = (40 * s / kPixelsPerStep + 3600000 - 1) / 3600000;
    // At scale 1300000 the labels need 6500000 ticks, rounded up to 2 x 3600000 = 7200000. The cap
    // keeps the step within an int.
    return static_cast<int>(std::min<int64_t>(hours * 3600000, INT32_MAX / 2));
}

std::vector<RulerLabelMark> RulerLabels(const TimelineView& view, int client_width) {
    std::vector<RulerLabelMark> labels;
    const int64_t step = RulerLabelStep(view.scale);
    const int64_t scroll = std::max(0, view.scroll);
    // Starts at the first multiple of step at or after the scroll: 250 with step 100 gives 300.
    // The 64-bit tick can pass the length without overflowing.
    for (int64_t tick = (scroll + step - 1) / step * step; tick <= view.length; tick += step) {
        const int x = FineX(view, static_cast<int>(tick));
        if (x > client_width) break;
        const int t = static_cast<int>(tick);
        char text[48];
        const int minutes = t / 6000, seconds = (t / 100) % 60;
        if (step < 10)
            std::snprintf(text, sizeof text, "%i:%02i.%02i", minutes, seconds, t % 100);
        else if (step < 100)
            std::snprintf(text, sizeof text, "%i:%02i.%i", minutes, seconds, (t % 100) / 10);
        else
            std::snprintf(text, sizeof text, "%i:%02i", minutes, seconds);
        labels.push_back({x, t, text});
    }
    return labels;
}

int FitScale(int length, int client_width) {
    const int64_t steps = std::max(1, client_width / kPixelsPerStep);
    // Rounds up, so the end still fits: 800 pixels are 100 steps, and length 1001 needs scale 11,
    // not 10.
    const int64_t scale = (int64_t{std::max(0, length)} + steps - 1) / steps;
    return static_cast<int>(std::clamp<int64_t>(scale, 1, INT32_MAX));
}

int ZoomedScale(int scale, int notches, int max_scale) {
    int64_t s = SafeScale(scale);
    for (int i = 0; i < notches; ++i) s = std::min(s - 1, s * 4 / 5);
    // Below 4, s x 5 / 4 truncates back to s, so s + 1 is what keeps zooming out moving. In and
    // out need not cancel: 11 goes to 8, then to 10.
    for (int i = 0; i > notches; --i) s = std::max(s + 1, s * 5 / 4);
    return static_cast<int>(std::clamp<int64_t>(s, 1, std::max(1, max_scale)));
}

int ScrollKeepingTickAt(const TimelineView& view, int x, int new_scale) {
    // TickAtX without its limit to the length: the pointer may lie past the demo's end.
    const int64_t steps = x / kPixelsPerStep;
    const int64_t tick = int64_t{view.scroll} + steps * SafeScale(view.scale);
    // With scroll 100, x 80 and scale 10 the pointer is on tick 200; at scale 8 the scroll becomes
    // 200 - 80 = 120. It can come out negative.
    const int64_t scroll = tick - steps * SafeScale(new_scale);
    return static_cast<int>(std::clamp<int64_t>(scroll, INT32_MIN, INT32_MAX));
}

int NextGuideBeat(const TimelineView& view, int tick, int direction) {
    if (!IsUsableBpm(view.bpm)) return tick;
    const double beat = 6000.0 / view.bpm;
    // Beats lie at start + k x beat, truncated, for every whole k (also before the start, so
    // the guide's grid reaches back to 0).
    const auto at = [&](double k) { return std::trunc(view.guide_start + k * beat); };
    // This k is a first guess; the loops settle it against the truncated beats. At 130 BPM from
    // start 0 the beats are 0, 46, 92: from tick 46 the guess is 0, and going forward skips 46
    // itself to reach 92.
    double k = std::floor((tick - view.guide_start) / beat);
    if (direction > 0) {
        while (at(k) <= tick) k += 1.0;
    } else {
        while (at(k) >= tick) k -= 1.0;
        if (at(k) < 0.0) return 0;  // no beat before: the start of the demo
    }
    return static_cast<int>(std::clamp(at(k), 0.0, double{INT32_MAX}));
}

int ScrollFollowing(int scroll, int page, int play_tick) {
    if (page <= 0) return scroll;
    if (play_tick >= scroll && play_tick < int64_t{scroll} + page) return scroll;
    return play_tick;
}

int ParseBpmText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    // Capping after each digit keeps value x 10 far from overflow, however many digits are typed.
    // Parsing stops at the first non-digit, so "12.5" gives 12.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    return static_cast<int>(negative ? -value : value);
}

}  // namespace qvn::studio
