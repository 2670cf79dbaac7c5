// The services the 2D effects need from the demo host: the tiled-image manager, started and
// shut down with a demo's infrastructure, and the video streams, started when a demo loads.
#pragma once

namespace qvn {

// Fills the host's module slots for them (runtime/demo_control.h). Called once at start-up,
// with the effect types.
void RegisterTwoDModules();

}  // namespace qvn
