// The demo clock: the demo time in seconds, process-wide.
//
// Nothing advances it by itself: the demo host sets it for each frame and the script player
// while it executes commands. It is read at the top only: by the host and the script player,
// and by an effect's own entry points (the 3D scene effect's commands and frame, the music
// effect, the debug text's one flush a frame), which pass it down. Below them the time is a
// parameter: the material system, the batch queue, the scene renderer and the geometry
// generators never read the clock, so that they can be driven and tested at any time without
// touching it.
#pragma once

namespace qvn {

float GetDemoTime();
float SetDemoTime(float seconds);  // returns the new time

}  // namespace qvn
