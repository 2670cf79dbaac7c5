// The demo times the load draws at, small and offscreen, before the first frame: those where the
// frames first ask for a new set of render states (a blend, a fade's overlay, a post pass), for
// which the GL driver builds its per-state variant of a program at the draw that first uses it.
// A driver that compiles them in software (Mesa's llvmpipe) takes tens of milliseconds each, so
// drawn mid-demo they are a stutter, most of all on a machine that never ran the demo (an empty
// shader cache); drawn at load they are paid before the music starts.
//
// What it does: reads the script for the times at which its state changes: every SYNCTIME and
// the two frames after it (a command's first frame may draw the state of the frame before it),
// and the end of every fade a command starts (a word beginning with FADE followed by its length
// in seconds), with the frame after it. What it does not do: draw (DemoControl draws the
// frames), or know what any effect does with its commands.
#pragma once

#include <vector>

namespace qvn {

class ScriptCommand;

// The frame length the times step by: a frame of 25 fps.
inline constexpr float kWarmUpFrameStep = 0.04f;

// Sorted, without repeats, none below 0 nor beyond the script's last SYNCTIME.
std::vector<float> WarmUpTimes(const ScriptCommand* commands);

}  // namespace qvn
