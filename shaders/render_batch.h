// The unit every drawing client hands to the shader renderer: a piece of geometry with one
// shader, queued per frame into sixteen priority buckets and drawn sorted (batch_queue.h).
#pragma once

#include <cstdint>

#include "gfx/d3d_types.h"

namespace qvn::shaders {

// The engine's vertex: fixed-function format 0x152 (position, normal, colour, one u v set).
struct DrawVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t color;
    float u, v;
};
static_assert(sizeof(DrawVertex) == 36, "DrawVertex is the 36-byte 0x152 vertex");
inline constexpr uint32_t kDrawVertexFvf = 0x152;

struct RenderBatch {
    // Static buffers (-1 when the geometry is drawn from memory only).
    int vertex_buffer = -1, index_buffer = -1, second_vertex_buffer = -1, second_index_buffer = -1;
    const DrawVertex* vertices = nullptr;  // system-memory copy, first vertex of this batch
    const uint16_t* indices = nullptr;     // system-memory copy, first index of this batch
    uint32_t first_vertex = 0;             // in the static buffers
    uint32_t vertex_count = 0;
    uint32_t first_index = 0;
    uint32_t triangle_count = 0;
    gfx::Matrix world = gfx::Matrix::Identity();  // written by the submitter each time
    float sort_distance = 0.0f;
    int shader = -1;                // index in the current shader manager
    float position[3] = {0, 0, 0};  // world translation, for sprites
};

}  // namespace qvn::shaders
