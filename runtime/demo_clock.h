// The demo clock: the demo time in seconds, process-wide.
//
// Nothing advances it by itself: the demo host sets it for each frame and the script player
// while it executes commands. Code that draws does not read it: the time reaches the material
// system and the geometry generators as a parameter, so that they can be driven and tested at
// any time without touching the clock.
#pragma once

namespace qvn {

float GetDemoTime();
float SetDemoTime(float seconds);  // returns the new time

}  // namespace qvn
