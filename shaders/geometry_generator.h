// Geometry generators: objects that rewrite a batch's vertices every frame while it is drawn,
// so that a surface wobbles or swells without changing its mesh. A shader carries at most one
// (set by the filter effect's SHADER command); the batch queue calls it on the dynamic drawing
// path, never for batches drawn from static buffers.
//
// There are exactly three, each one process-wide object shared by every shader that uses it:
// the noise generator (displaced positions and recomputed smooth normals, parameters below), the
// normal-noise generator and the twist generator (both push vertices along their normals).
// The shared random table holds 64 values in [0, 1] from the engine's random generator.
//
// Ownership: the generators are static objects that live for the whole run; shaders point at
// them without owning them. Drawing thread only.
#pragma once

#include <cstdint>

#include "shaders/render_batch.h"

namespace qvn::shaders {

class GeometryGenerator {
  public:
    virtual ~GeometryGenerator() = default;
    virtual int ResetGenerator() { return 0; }
    virtual int PrepareGenerator() { return 0; }
    // Writes `count` vertices into `destination` from `source` at demo time `time`; `world`
    // may be null. Only whole triangles of `indices` are read; an index at or beyond `count`
    // is skipped.
    virtual void Generate(DrawVertex* destination, const DrawVertex* source, uint32_t count,
                          const uint16_t* indices, uint32_t index_count, const gfx::Matrix* world,
                          float time) = 0;
};

// The noise generator's parameters, shared by every shader that has it; the last filter
// command that set them wins.
struct NoiseParameters {
    bool fade_in = false;
    float start_time = 0.0f;
    float fade_time = 0.0f;  // 0 or below: the fade is over
    float scale_x = 0.0f, scale_y = 0.0f, scale_z = 0.0f;
    float space_frequency = 0.0f;
    float time_frequency = 1.0f;
};
NoiseParameters& GetNoiseParameters();

GeometryGenerator* GetNoiseGenerator();
GeometryGenerator* GetNormalNoiseGenerator();
GeometryGenerator* GetTwistGenerator();

inline constexpr int kRandomTableSize = 64;
const float* GetRandomTable();

// Refills the shared random table, zeroes the noise scales and space frequency and sets the
// time frequency to 1. The shader manager calls it when it starts.
void ResetGenerators();

}  // namespace qvn::shaders
