// Keeps the timeline's waveform lane in step with the demo: after every change of the script
// it works out where the music plays, and when that differs from what the lane shows, starts
// the computation on a worker thread (a burst of changes, such as a drag of the music's range,
// starts one computation once it settles). The result goes to the timeline (the lane) and the
// worksheet (the beats it snaps to).
//
// What it gathers, on the engine's thread: the MUSIC instances' ranges from the rows, their
// decoded stream PCM (copied once per instance and kept while the project lives) or their
// module's file data, and the beat detector's settings. The worker touches none of the
// engine's state.
//
// Ownership: owns the job and the copies; the timeline and the worksheet outlive it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "studio/waveform.h"
#include "studio/worksheet_model.h"

namespace qvn::studio {

class TimelineWindow;
class WorksheetWindow;

// Where the music of `rows` plays along a demo clock of `length_ticks`: each MUSIC range from
// its start to its stop (or the end), cut short by a stop of any MUSIC instance, which stops
// every channel. `song_of` gives an instance's audio (null: silent).
std::vector<SongPlacement> PlaceMusic(
    const EffectRows& rows, int length_ticks,
    const std::function<std::shared_ptr<const SongAudio>(const EffectRow&)>& song_of);

class WaveformFeed {
  public:
    WaveformFeed(TimelineWindow& timeline, WorksheetWindow& worksheet);
    ~WaveformFeed();

    // The rows changed (or a project loaded): recompute if the music moved.
    void Update(const EffectRows& rows, int length_ticks);
    // The project is going: drops the copies and the lane's picture.
    void Forget();
    // Whether a computation is under way or waiting to start (tests wait for this to end).
    bool Busy() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qvn::studio
