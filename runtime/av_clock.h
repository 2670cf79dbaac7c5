// The clock a demo plays by, in the studio and in the player alike: the wall clock, pulled
// smoothly toward the music while a song is heard, so that picture and sound never drift apart
// over a long demo.
//
// What it does: fed once per frame with the wall time and, while a MUSIC instance is audible,
// the demo time its audio position stands for, it gives the frame's demo time. The audio
// position moves in steps (the output takes sound in blocks), so between steps it is carried
// on by the wall clock from the moment it last moved. A position that has not moved for
// kStallMs is not trusted (the output stalled or the song ended): the wall clock alone runs
// the demo then, as it does without music or with the sound off. The correction is a change of
// rate of at most kMaxSlew of the time passed: the demo time never steps, never runs
// backwards.
//
// What it does not do: read the audio layer, the player or any global; the program that plays
// (the studio's main window, qvnplay's window) asks the music where it is and passes the
// answer in. Pure arithmetic, in milliseconds.
#pragma once

#include <optional>
#include <string>

namespace qvn {

class AvClock {
  public:
    static constexpr double kStallMs = 200.0;
    static constexpr double kGain = 0.1;      // of the error, corrected per frame
    static constexpr double kMaxSlew = 0.25;  // the largest correction, of the time passed

    // The demo is at `demo_ms` at wall time `wall_ms`; no music heard yet.
    void Start(double demo_ms, double wall_ms);
    // The demo time for a frame at `wall_ms`. `audio_ms`: the demo time the music's position
    // stands for, or none when no music is audible.
    double Advance(double wall_ms, std::optional<double> audio_ms);
    double Now() const { return demo_ms_; }
    // The music's position minus the demo time at the last Advance; none while no music
    // runs the clock.
    std::optional<double> Difference() const { return difference_; }

  private:
    double demo_ms_ = 0.0;
    double wall_ms_ = 0.0;
    std::optional<double> audio_ms_;  // the position as last seen moving
    double audio_moved_wall_ms_ = 0.0;
    std::optional<double> difference_;
};

// What the status bar shows for a difference: "A/V 0.4 ms", or "-" without one.
std::string FormatAvDifference(std::optional<double> difference_ms);

}  // namespace qvn
