// Sampled animation: the controllers the exporter bakes for animated nodes (evenly spaced
// samples, both kinds looping) and the rules that turn a time into a pose or a value.
//
// A PosRotController moves and turns a mesh, light or camera; it loops every count - 1 sample
// intervals, the last sample closing the loop. A FloatController animates a camera's field of
// view and loops every count intervals, interpolating from the last sample back to the first.
// Rotations are slerped without normalising and without a hemisphere flip: the reader keeps
// consecutive samples in one hemisphere.
//
// What it does not do: read controllers (the scene reader and loader build them), pick the time
// offset of a node, or compose parents. Ownership: each controller owns its samples; sampling
// reads them, allocates nothing and keeps no state, so any number of callers may sample at once.
//
// Degenerate data is answered rather than trusted: a controller with no samples gives the
// identity pose or 0 (IsUsable tells the loader to drop it), one sample is held, and a time
// whose sample index does not fit 32 bits (NaN, infinite, too far away) gives the first sample.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene_math.h"

namespace qvn {

struct PosRotController {
    std::vector<PosRotSample> samples;
    float rate = 30.0f;  // samples per second: the scene's frame rate

    uint32_t Count() const { return static_cast<uint32_t>(samples.size()); }
};

struct FloatController {
    std::vector<float> samples;
    int32_t rate = 30;  // samples per second: the scene's frame rate

    uint32_t Count() const { return static_cast<uint32_t>(samples.size()); }
};

// Whether sampling gives animation rather than the fallback for an empty controller.
bool IsUsable(const PosRotController& controller);
bool IsUsable(const FloatController& controller);

// The pose at `time`, for a node whose animation starts at `offset` (both in seconds).
PosRotSample SamplePosRot(const PosRotController& controller, float time, float offset);
// The value at `time`, for a node whose animation starts at `offset` (both in seconds).
float SampleFloat(const FloatController& controller, float time, float offset);

// The slerp the controllers use: w0 a + w1 b, not normalised, with the linear weights 1 - u and
// u when 1 - dot(a, b) <= 0.001 and when the two are (nearly) opposite.
Quaternion SampleSlerp(const Quaternion& a, const Quaternion& b, float u);

}  // namespace qvn
