// What `qvnplay --stats` reports when window play ends: how evenly the frames came and how
// closely the picture kept to the music heard; and which frames of `qvnplay --bench` stand out
// from the frames around them.
//
// What it does: collects, frame by frame, the wall time between presents and the distance
// between the demo clock and the music's position; at the end gives the frame-time median,
// 99th percentile and worst, how many frames came late against the display's refresh (a frame
// that took longer than one and a half refresh periods missed at least one), and the largest
// distance from the music. What it does not do: time anything itself or read the clock; the
// window's loop feeds it. Pure arithmetic, in milliseconds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qvn::player {

class PlayStats {
  public:
    // One presented frame, `frame_ms` after the one before.
    void AddFrame(double frame_ms) { frame_ms_.push_back(frame_ms); }
    // The demo clock's distance from the music heard at a frame, none while no music is heard.
    void AddSync(std::optional<double> difference_ms);
    // How long after the program started the first frame was shown.
    void SetFirstFrame(double seconds) { first_frame_s_ = seconds; }

    struct Summary {
        size_t frames = 0;
        double median_ms = 0.0, p99_ms = 0.0, worst_ms = 0.0;
        size_t late = 0;
        std::optional<double> largest_sync_ms;  // none when no music was heard
        std::optional<double> first_frame_s;
    };
    Summary Summarize(double refresh_hz) const;

  private:
    std::vector<double> frame_ms_;
    std::optional<double> largest_sync_ms_;
    std::optional<double> first_frame_s_;
};

// The lines printed at exit, e.g. "first frame: 1.20 s after start" / "frames: 3000, median
// 16.7 ms, 99th percentile 17.9 ms, worst 33.1 ms" / "late: 2 of 3000 against 60 Hz" / "music:
// the demo clock was at most 4.2 ms from the music heard" (or "music: none heard").
std::string FormatPlayStats(const PlayStats::Summary& summary, double refresh_hz);

// A frame against the frames of its second: the median of those within half a second either
// side, itself included. A stutter (a first use paid mid-demo) stands out there, while a heavy
// stretch of the demo does not.
struct SlowFrame {
    size_t index = 0;  // in the list given
    double ms = 0.0;
    double ratio = 0.0;  // ms / the median of its second
};
// The `count` frames of `frame_ms` (at `fps` frames a second) with the largest ratios, largest
// first; ties in the order of the frames.
std::vector<SlowFrame> SlowestAgainstTheirSecond(const std::vector<double>& frame_ms, double fps,
                                                 size_t count);

}  // namespace qvn::player
