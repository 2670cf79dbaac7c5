// The timeline's arithmetic: where a tick is drawn, which tick lies under the pointer, how much
// time the window shows, how far it may scroll, and what the ruler says. Pure functions of the
// view, so the timeline widget and the worksheet below it agree on one time axis.
//
// Ticks are 1/100 s. The scale is ticks per 8 pixels; every division truncates towards zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studio/gui_events.h"

namespace qvn::studio {

// Pixels per scale step on the ruler.
inline constexpr int kPixelsPerStep = 8;

// The x of `tick` within the timeline.
int TimelineX(const TimelineView& view, int tick);

// The tick under the pointer at `x`, limited to 0 .. length: Qt keeps delivering moves of a
// drag that left the widget, so x may be negative or far beyond the right edge.
int TickAtX(const TimelineView& view, int x);

// The x of `tick` to the pixel, for drawings finer than the ruler's steps (the waveform and
// its beats), and the first output-rate sample (441 per tick) under pixel column `x`.
int FineX(const TimelineView& view, int tick);
int64_t SampleAtX(const TimelineView& view, int x);

// Ticks visible in a window `client_width` pixels wide; never more than the length.
int TimelinePage(int length, int scale, int client_width);

// The scroll position the view may take: 0 .. length - page.
int ClampScroll(int requested, int length, int page);

// A scroll-bar thumb position rounded down to a whole scale step.
int ThumbToScroll(int position, int scale);

// The ruler's label for `tick`: minutes and seconds above scale 9, with tenths below.
std::string RulerLabel(int tick, int scale);

// The demo time the status bar shows: "m:ss.cc" (minutes, seconds, hundredths).
std::string TimeText(int tick);

struct RulerMark {
    int x = 0;
    int tick = 0;
    bool major = false;  // every fifth step: long
};

// The ruler's labels stand on round times, whatever the scale: every RulerLabelStep ticks (1,
// 2 or 5 times a power of ten, then 30 s, minutes), the first step whose labels lie far enough
// apart to be read, written with the decimals the step needs ("0:28", "0:28.5", "0:28.25"), so
// that no two read the same and none run together.
struct RulerLabelMark {
    int x = 0;
    int tick = 0;
    std::string text;
};
int RulerLabelStep(int scale);
// The labels from the scroll position to the length and the client width, each at its exact x.
std::vector<RulerLabelMark> RulerLabels(const TimelineView& view, int client_width);

// One mark per scale step from the scroll position, up to the length and the client width.
std::vector<RulerMark> RulerMarks(const TimelineView& view, int client_width);

// Moving around. The scale that shows the whole length in a window `client_width` pixels
// wide: the smallest whole number of ticks per 8 pixels that fits.
int FitScale(int length, int client_width);

// The scale one wheel notch away from `scale`: `notches` above 0 zoom in (a fifth less time
// per step, at least one tick less), below 0 out (a quarter more, at least one more); never
// below 1 nor above `max_scale`.
int ZoomedScale(int scale, int notches, int max_scale);

// The scroll that keeps the tick under `x` where it is after the scale becomes `new_scale`
// (before clamping to the length).
int ScrollKeepingTickAt(const TimelineView& view, int x, int new_scale);

// The nearest beat of the BPM guide strictly after (`direction` > 0) or before `tick`; with
// no usable BPM, `tick` itself. Never before 0.
int NextGuideBeat(const TimelineView& view, int tick, int direction);

// The scroll that keeps the play line in a view of `page` ticks: unchanged while it is shown,
// otherwise the page that starts at it (turning pages, as a score does, rather than sliding).
int ScrollFollowing(int scroll, int page, int play_tick);

// The value typed into the BPM dialog: the leading decimal digits (after optional blanks and a
// sign), 0 when there are none.
int ParseBpmText(const std::string& text);

// Whether a BPM can drive the guide: below 1 the beat length is infinite or negative.
inline bool IsUsableBpm(int bpm) {
    return bpm >= 1;
}

}  // namespace qvn::studio
