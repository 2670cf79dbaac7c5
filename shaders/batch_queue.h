// The batch queue: every drawing client submits its batches here during a frame; FlushBatches
// draws them bucket by bucket (0 to 15, by shader priority), sorted by shader and then by
// distance (near to far for opaque geometry, far to near for everything else), applying each
// shader's passes once per run of equal shaders where the shader allows merging.
//
// Batches are not owned: a submitted batch must stay alive until the next FlushBatches.
// Drawing thread only; uses the current shader manager.
#pragma once

#include <cstdint>
#include <functional>

#include "shaders/render_batch.h"

namespace qvn::shaders {

void SubmitBatch(RenderBatch* batch);
// Draws and empties the queue; `time` (demo seconds) drives the shaders' waves and the
// generators.
void FlushBatches(float time);
// Batches waiting in the buckets (tests).
int QueuedBatchCount();

// Tests observe the draws: called once per draw call with the shader index, the pass, and how
// many batches and triangles the call covered.
struct DrawRecord {
    int shader;
    int pass;
    int batches;
    uint32_t triangles;
    bool from_static_buffers;
};
void SetDrawObserver(std::function<void(const DrawRecord&)> observer);

}  // namespace qvn::shaders
