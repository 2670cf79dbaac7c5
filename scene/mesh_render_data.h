// Mesh render data: what a loaded mesh needs to be drawn through the batch queue, built from its
// element list. One RenderBatch per element, system-memory copies of every vertex and index,
// and, for meshes big enough to be worth it, static GL buffers shared by all of the mesh's
// batches.
//
// What it does: elements become batches in list order. Vertices become 36-byte DrawVertex
// records with v negated (the modelling package counts v upwards, textures are addressed
// downwards). Indices stay element-relative: a batch is drawn with its first_vertex as the base
// vertex, so they are never rebased. A mesh of kStaticBufferMinBytes of vertex data or more
// (228 vertices and up) gets two vertex and two index buffers, a managed pair and a
// system-memory pair, both holding the same data as the copies; smaller meshes are streamed
// through the shared dynamic buffers each frame, where a static buffer would cost more than it
// saves. The radius bounds every vertex position around the mesh's origin.
//
// What it does not do: shader lookup (each batch takes the element's shader as it is), the
// world matrix or sort distance of a batch (the submitter writes those every frame), or drawing.
//
// Ownership: MeshRenderData owns its copies and its static buffers; every batch points into the
// copies and names the mesh's buffers, so batches must not outlive the data nor be submitted
// after ReleaseRenderData. The element list is only read; nothing of it is kept. Buffers are
// released only by ReleaseRenderData, never by the destructor, because a buffer id outliving
// the buffer tables may name someone else's buffer. Drawing thread only (the buffers are GL
// objects).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/mesh_elements.h"
#include "shaders/render_batch.h"

namespace qvn {

// Below this much vertex data a mesh is drawn from the dynamic buffers.
inline constexpr uint32_t kStaticBufferMinBytes = 8192;

struct MeshRenderData {
    std::string name;
    std::vector<shaders::RenderBatch> batches;  // one per element, in list order
    // Static buffers shared by every batch, -1 when the mesh has none.
    int vertex_buffer = -1, second_vertex_buffer = -1;
    int index_buffer = -1, second_index_buffer = -1;
    float radius = 0.0f;
    std::vector<shaders::DrawVertex> vertices;  // every element's vertices, in order
    std::vector<uint16_t> indices;              // element-relative, in order

    MeshRenderData() = default;
    // The batches point into the copies, which a copy would not carry along.
    MeshRenderData(const MeshRenderData&) = delete;
    MeshRenderData& operator=(const MeshRenderData&) = delete;
    // Moving keeps the batch pointers valid and leaves the source without buffers, so only one
    // owner releases them. The target of an assignment must hold no buffers.
    MeshRenderData(MeshRenderData&& other) noexcept;
    MeshRenderData& operator=(MeshRenderData&& other) noexcept;
    ~MeshRenderData() = default;
};

// Replaces `out` (whatever it held is released first) with the render data of `list`. Returns
// 0, or -1 with `out` empty when a static buffer cannot be created or filled, the mesh is too
// large for 32-bit buffer lengths, or memory runs out (traced with the mesh's name).
int BuildRenderData(const MeshElementList& list, MeshRenderData& out);

// Releases the static buffers (ids back to -1) and frees the copies and batches. Harmless on
// data already released or never built.
void ReleaseRenderData(MeshRenderData& data);

}  // namespace qvn
