/*
 * Turns wall time and the music's position into one demo time per frame: Start sets the base,
 * Advance moves it on by the wall time passed plus a bounded share of the error, and what error
 * remains is kept for display.
 */
#include "runtime/av_clock.h"

#include <algorithm>
#include <cmath>

#include "app/text.h"

namespace qvn {

void AvClock::Start(double demo_ms, double wall_ms) {
    demo_ms_ = demo_ms;
    wall_ms_ = wall_ms;
    audio_ms_.reset();
    difference_.reset();
}

double AvClock::Advance(double wall_ms, std::optional<double> audio_ms) {
    // A wall clock that went back (or a caller's mistake) stands still instead.
    const double passed = std::max(0.0, wall_ms - wall_ms_);
    wall_ms_ = std::max(wall_ms_, wall_ms);
    const double predicted = demo_ms_ + passed;

    if (!audio_ms) {
        audio_ms_.reset();
    } else if (!audio_ms_ || *audio_ms != *audio_ms_) {
        audio_ms_ = audio_ms;
        audio_moved_wall_ms_ = wall_ms_;
    }
    const bool heard = audio_ms_ && wall_ms_ - audio_moved_wall_ms_ <= kStallMs;
    if (!heard) {
        demo_ms_ = predicted;
        difference_.reset();
        return demo_ms_;
    }
    const double audio = *audio_ms_ + (wall_ms_ - audio_moved_wall_ms_);
    // After a frame of 16 ms the limit is 4 ms: music 20 ms ahead of the prediction adds 2 ms,
    // music 100 ms ahead would add 10 and gets 4.
    const double limit = kMaxSlew * passed;
    demo_ms_ = predicted + std::clamp((audio - predicted) * kGain, -limit, limit);
    difference_ = audio - demo_ms_;
    return demo_ms_;
}

std::string FormatAvDifference(std::optional<double> difference_ms) {
    if (!difference_ms || !std::isfinite(*difference_ms)) return "-";
    return FormatText("A/V %.1f ms", *difference_ms);
}

}  // namespace qvn
