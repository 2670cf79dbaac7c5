// Stencil shadow volumes: per batch, a closed copy of its triangles with a zero-area quad on every
// edge (the shadow data); per frame, that copy with the faces turned from the light pushed far
// along the light, drawn twice into the stencil buffer (back faces increment, front faces
// decrement on depth failure: the z-fail count), so the stencil is non-zero where a receiver
// lies in shadow.
//
// What it does not do: decide when volumes are drawn (the scene renderer's shadow sequence sets
// the stencil test and colour writes around them) or light the receivers.
//
// Ownership: ShadowData is plain values owned by its mesh; the extruded vertices go into a
// scratch buffer the caller keeps, so a frame allocates nothing once the buffer has grown.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/d3d_types.h"
#include "scene/scene_math.h"
#include "shaders/render_batch.h"

namespace qvn {

struct ShadowVertex {
    Float3 position;
    Float3 normal;  // the face normal of the vertex's own triangle
};
static_assert(sizeof(ShadowVertex) == 24);

struct ShadowData {
    std::vector<ShadowVertex> vertices;  // three per triangle, corner order
    std::vector<uint16_t> indices;       // edge quads in edge-key order, then reversed faces
    uint32_t triangle_count = 0;         // edge triangles plus faces
    uint32_t edge_triangles = 0;

    bool empty() const { return vertices.empty(); }
};

// The shadow data of `triangles` triangles indexed (element-relative) into `vertices`. Empty when
// the batch has no triangles or its copies would not fit 16-bit indices.
ShadowData BuildShadowData(const shaders::DrawVertex* vertices, const uint16_t* indices,
                           uint32_t triangles);

// How far lit faces are pushed along the light.
inline constexpr float kShadowExtrusion = 100000.0f;

// Writes the volume's vertices into `out`: a vertex whose face looks along the light stays, the
// others move kShadowExtrusion along it. `light` is in the mesh's own space: a direction for a
// directional light, else a position.
void ExtrudeShadowVolume(const ShadowData& data, const Float3& light, bool directional,
                         std::vector<ShadowVertex>& out);

// The light as the mesh sees it: a directional light's direction turned by the inverse of the
// world matrix's rotation, or a point light's position through the inverse world matrix.
Float3 LightInMeshSpace(const gfx::Light& light, const gfx::Matrix& world);

// Draws one volume with the z-fail stencil passes; the device's world matrix, vertex format and
// depth and stencil comparisons must be set. 0, or -1 when the device refuses a draw.
int DrawShadowVolume(const ShadowData& data, const std::vector<ShadowVertex>& extruded);

}  // namespace qvn
