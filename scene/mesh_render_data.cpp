/*
 * Flattens a mesh's element list into one contiguous vertex array, one index array and a batch per
 * element, then adds static GPU buffers when the mesh is large enough. BuildRenderData drives it:
 * it empties the target, checks the sizes, reserves memory, has the copies and batches filled,
 * creates the buffers from those copies and writes the buffer ids into the batches last. The order
 * matters, because batches hold raw pointers into the arrays and buffers are filled from the
 * finished data. Every failure path leaves the target empty.
 */
#include "scene/mesh_render_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "app/diagnostics.h"
#include "gfx/d3d_types.h"
#include "gfx/device.h"
#include "gfx/geometry_buffers.h"

namespace qvn {

using shaders::DrawVertex;

// Moving a vector hands over its heap storage, so pointers the batches hold into the copies stay
// correct. The ids are plain integers that a defaulted move would merely copy, leaving two objects
// naming the same buffers, hence the exchange with -1.
MeshRenderData::MeshRenderData(MeshRenderData&& other) noexcept
    : name(std::move(other.name)),
      batches(std::move(other.batches)),
      vertex_buffer(std::exchange(other.vertex_buffer, -1)),
      second_vertex_buffer(std::exchange(other.second_vertex_buffer, -1)),
      index_buffer(std::exchange(other.index_buffer, -1)),
      second_index_buffer(std::exchange(other.second_index_buffer, -1)),
      radius(std::exchange(other.radius, 0.0f)),
      vertices(std::move(other.vertices)),
      indices(std::move(other.indices)) {}

// Overwrites the target's ids without releasing them, so buffers still held there would leak; call
// ReleaseRenderData on the target first.
MeshRenderData& MeshRenderData::operator=(MeshRenderData&& other) noexcept {
    if (this == &other) return *this;
    name = std::move(other.name);
    batches = std::move(other.batches);
    vertex_buffer = std::exchange(other.vertex_buffer, -1);
    second_vertex_buffer = std::exchange(other.second_vertex_buffer, -1);
    index_buffer = std::exchange(other.index_buffer, -1);
    second_index_buffer = std::exchange(other.second_index_buffer, -1);
    radius = std::exchange(other.radius, 0.0f);
    vertices = std::move(other.vertices);
    indices = std::move(other.indices);
    return *this;
}

namespace {

// Serves vertex and index buffers alike. A null buffer, a failed lock or a buffer smaller than the
// source gives false.
template <typename Buffer>
bool Fill(Buffer* buffer, const void* source, size_t bytes) {
    uint8_t* data = nullptr;
    if (!buffer || buffer->Lock(0, 0, &data, 0) != gfx::kOk) return false;
    // The size is checked while the buffer is locked, so this exit has to unlock it too.
    if (buffer->GetSize() < bytes) {
        buffer->Unlock();
        return false;
    }
    std::memcpy(data, source, bytes);
    return buffer->Unlock() == gfx::kOk;
}

// Both pairs hold the same data, so they are filled from the finished copies.
bool CreateStaticBuffers(MeshRenderData& data) {
    namespace buffers = gfx::buffers;
    // The narrowing casts lose nothing, since BuildRenderData has already refused byte counts
    // above UINT32_MAX.
    const auto vertex_bytes = static_cast<uint32_t>(data.vertices.size() * sizeof(DrawVertex));
    const auto index_bytes = static_cast<uint32_t>(data.indices.size() * sizeof(uint16_t));
    const uint32_t usage = gfx::USAGE_WRITEONLY;
    // Each id goes straight into data, so when a later step fails the caller's ReleaseRenderData
    // finds and releases those already created.
    data.vertex_buffer = buffers::CreateStaticVertexBuffer(
        vertex_bytes, usage, shaders::kDrawVertexFvf, gfx::POOL_MANAGED);
    if (data.vertex_buffer < 0) return false;
    data.second_vertex_buffer = buffers::CreateStaticVertexBuffer(
        vertex_bytes, usage, shaders::kDrawVertexFvf, gfx::POOL_SYSTEMMEM);
    if (data.second_vertex_buffer < 0) return false;
    data.index_buffer =
        buffers::CreateStaticIndexBuffer(index_bytes, usage, gfx::FMT_INDEX16, gfx::POOL_MANAGED);
    if (data.index_buffer < 0) return false;
    data.second_index_buffer =
        buffers::CreateStaticIndexBuffer(index_bytes, usage, gfx::FMT_INDEX16, gfx::POOL_SYSTEMMEM);
    if (data.second_index_buffer < 0) return false;
    for (int id : {data.vertex_buffer, data.second_vertex_buffer})
        if (!Fill(buffers::GetVertexBuffer(id), data.vertices.data(), vertex_bytes)) return false;
    for (int id : {data.index_buffer, data.second_index_buffer})
        if (!Fill(buffers::GetIndexBuffer(id), data.indices.data(), index_bytes)) return false;
    return true;
}

// Fills the copies and the batches; the batch pointers are set once the vectors no longer grow.
void FillCopies(const MeshElementList& list, MeshRenderData& out) {
    out.batches.resize(list.elements.size());
    uint32_t first_vertex = 0, first_index = 0;
    float radius_squared = 0.0f;
    for (size_t e = 0; e < list.elements.size(); ++e) {
        const MeshElement& element = list.elements[e];
        shaders::RenderBatch& batch = out.batches[e];
        // Offsets are running totals over the earlier elements. After a first element of 100
        // vertices and 300 indices, the second batch starts at vertex 100 and index 300; with 150
        // indices of its own it draws 50 triangles.
        batch.first_vertex = first_vertex;
        batch.vertex_count = element.VertexCount();
        batch.first_index = first_index;
        batch.triangle_count = element.IndexCount() / 3;
        batch.shader = element.shader;
        for (const MeshVertex& v : element.vertices) {
            const Float3& p = v.position;
            out.vertices.push_back(
                {p.x, p.y, p.z, v.normal.x, v.normal.y, v.normal.z, v.color, v.u, -v.v});
            // Squared lengths are compared so that one square root at the end is enough: a
            // farthest vertex at (3, 4, 0) gives 25 here and a radius of 5.
            radius_squared = std::max(radius_squared, p.x * p.x + p.y * p.y + p.z * p.z);
        }
        out.indices.insert(out.indices.end(), element.indices.begin(), element.indices.end());
        first_vertex += element.VertexCount();
        first_index += element.IndexCount();
    }
    out.radius = std::sqrt(radius_squared);
    for (shaders::RenderBatch& batch : out.batches) {
        batch.vertices = out.vertices.data() + batch.first_vertex;
        batch.indices = out.indices.data() + batch.first_index;
    }
}

}  // namespace

int BuildRenderData(const MeshElementList& list, MeshRenderData& out) {
    ReleaseRenderData(out);
    size_t vertex_count = 0, index_count = 0;
    // Totals are taken up front, both for the limit check and so that the reserves below let the
    // copies fill without reallocating.
    for (const MeshElement& element : list.elements) {
        vertex_count += element.vertices.size();
        index_count += element.indices.size();
    }
    // Buffer lengths and batch offsets are 32-bit.
    if (vertex_count * sizeof(DrawVertex) > UINT32_MAX ||
        index_count * sizeof(uint16_t) > UINT32_MAX) {
        Trace("Mesh %s: %zu vertices and %zu indices do not fit the buffers\n", list.name.c_str(),
              vertex_count, index_count);
        return -1;
    }
    try {
        // Copying the name can allocate as well, so it sits inside the try.
        out.name = list.name;
        out.vertices.reserve(vertex_count);
        out.indices.reserve(index_count);
        FillCopies(list, out);
    } catch (const std::bad_alloc&) {
        ReleaseRenderData(out);
        Trace("Mesh %s: out of memory for its render data\n", list.name.c_str());
        return -1;
    }
    // A mesh without indices has nothing to draw from an index buffer, and the device refuses
    // empty buffers.
    const bool wants_static =
        vertex_count * sizeof(DrawVertex) >= kStaticBufferMinBytes && index_count > 0;
    // Small meshes skip this call and keep ids of -1, which the loop below passes on to their
    // batches.
    if (wants_static && !CreateStaticBuffers(out)) {
        Trace("Mesh %s: its static buffers could not be created\n", list.name.c_str());
        ReleaseRenderData(out);
        return -1;
    }
    for (shaders::RenderBatch& batch : out.batches) {
        batch.vertex_buffer = out.vertex_buffer;
        batch.second_vertex_buffer = out.second_vertex_buffer;
        batch.index_buffer = out.index_buffer;
        batch.second_index_buffer = out.second_index_buffer;
    }
    return 0;
}

void ReleaseRenderData(MeshRenderData& data) {
    namespace buffers = gfx::buffers;
    // Only ids of 0 or more are released, so a half-finished set from CreateStaticBuffers is
    // handled correctly.
    for (int* id : {&data.vertex_buffer, &data.second_vertex_buffer}) {
        if (*id >= 0) buffers::ReleaseVertexBuffer(*id);
        *id = -1;
    }
    for (int* id : {&data.index_buffer, &data.second_index_buffer}) {
        if (*id >= 0) buffers::ReleaseIndexBuffer(*id);
        *id = -1;
    }
    // Swapping with empty vectors gives the memory back; clear() would keep it.
    std::vector<shaders::RenderBatch>().swap(data.batches);
    std::vector<DrawVertex>().swap(data.vertices);
    std::vector<uint16_t>().swap(data.indices);
    data.name.clear();
    data.radius = 0.0f;
}

}  // namespace qvn
