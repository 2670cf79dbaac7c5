// SOUNDSYNCER: how a script chooses the music the beat detector listens to, tunes it, and shows
// the spectrum with the detector's limits while a demo is being tuned.
//
//   SETINPUT NAME             listen to the MUSIC instance NAME of the same script
//   BEATTHRESHOLD PEAK AMP    examine the lowest PEAK (0..1) of the spectrum for a bin above AMP
//   DRAW ON / DRAW OFF        show or hide the graph (no argument hides it)
//
// The graph is the spectrum as a white line strip, with a vertical line at the peak limit and a
// horizontal one at the amplitude limit, green while a beat sounds and red otherwise, drawn in
// screen pixels through pass 0 of the "NULL" shader.
//
// The detector is global (beat_detector.h): a syncer need not be running for other effects to
// ask IsBeat, and its settings outlive the instance.
#pragma once

#include "runtime/effect.h"

namespace qvn {

// How SETINPUT finds an instance by its (upper-case) name in the script player that owns the
// syncer: the player installs it. Without a finder, or for an instance with no owner, SETINPUT
// changes nothing.
using InstanceFinder = Effect* (*)(ScriptPlayer* owner, const char* name);
InstanceFinder SetInstanceFinder(InstanceFinder finder);  // returns the previous one

class SoundSyncerEffect final : public Effect {
  public:
    static constexpr const char* kTypeName = "SOUNDSYNCER";
    static constexpr const char* kTypeDescription = "Allows tuning of beatmatcher";

    int Load(const char* instance_name, const char* parameters) override;
    int Unload() override;
    int Start(float time) override;
    int Stop() override;
    int Reset() override;
    int Update(float time) override;
    int Command(float time, const char* command) override;
    const char* GetName() override { return kTypeName; }
    const char* GetDescription() override { return kTypeDescription; }
    int GetLoadOptions(const OptionPair** options) override;
    int GetCommandOptions(const OptionPair** options) override;

    bool IsDrawing() const { return draw_; }

  private:
    void DrawGraph(float time);

    bool draw_ = false;
};

}  // namespace qvn
