// Geometry generators: objects that rewrite a batch's vertices every frame while it is drawn,
// so that a surface wobbles or swells without changing its mesh. A shader carries at most one
// (set by the filter effect); the batch queue calls it on the dynamic drawing path.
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
    // may be null.
    virtual void Generate(DrawVertex* destination, const DrawVertex* source, uint32_t count,
                          const uint16_t* indices, uint32_t index_count, const gfx::Matrix* world,
                          float time) = 0;
};

// Refills the generators' shared random table and resets each of them.
void ResetGenerators();

}  // namespace qvn::shaders
