// GeometryBuffer: the vertex and index arrays a procedural special object rebuilds each frame
// (distort balls and spike tubes), and their drawing from system memory.
//
// What it does: keeps vertices as raw bytes of one stride and vertex format, 16-bit indices, a
// primitive kind, builds the strip indices and smooth normals of a regular grid, and draws
// everything in one call. Indices are 16 bits wide, so the buffer refuses a vertex past the
// 65 535th instead of letting indices wrap onto the wrong vertices.
//
// What it does not do: own device buffers (the data goes up with every draw), set a world
// matrix or shader state (the caller does), or check that the bytes match the format.
//
// Ownership: the buffer owns its arrays; capacity is kept across ClearVertices so a per-frame
// rebuild does not allocate. Drawing thread only for DrawBuffer; the rest is plain CPU work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn {

// The device's primitive types (gfx/d3d_types.h PT_*), which the kinds share their values with.
enum class PrimitiveKind : uint32_t {
    kPointList = 1,
    kLineList = 2,
    kLineStrip = 3,
    kTriangleList = 4,
    kTriangleStrip = 5,
};

// The most vertices 16-bit indices can reach (index 0xFFFF stays unused).
inline constexpr uint32_t kMaxGeometryVertices = 65535;

class GeometryBuffer {
  public:
    // Empties both arrays and takes a new layout. `format` is the device's vertex format code.
    void Setup(uint32_t stride, uint32_t format);
    // Appends one vertex of `stride` bytes; its index, or -1 when the buffer is full (or has no
    // layout yet).
    int32_t AddVertex(const void* bytes);
    void AddIndex(uint16_t index);
    // Count to zero, capacity kept: the indices stay for the next frame's vertices.
    void ClearVertices();
    void ClearIndices();

    // Strip indices over a grid of `columns` x `rows` vertices (vertex column + columns * row),
    // rows joined by two degenerate indices; sets the kind to a triangle strip. Replaces the
    // indices; nothing for a grid of fewer than two columns or rows.
    void BuildGridStrip(int columns, int rows);
    // Smooth normals for a grid whose vertices hold the position (3 floats) at byte 0 and the
    // normal (3 floats) at byte 12, normals zero on entry. With `seam`, the first and last vertex
    // of every row and of every column are the same point on a closed surface: each gets the sum
    // of both normals, so no crease shows. A normal that sums to zero becomes (0, 1, 0).
    void BuildGridNormals(int columns, int rows, bool seam);

    // The primitives DrawBuffer draws for the current kind and counts.
    uint32_t PrimitiveCount() const;
    // Draws with the device's current state; the vertex format is set here. 0, or -1 without a
    // device, when the indices cannot cover the primitive count or when one names a vertex
    // past the end. Nothing to draw is 0.
    int DrawBuffer() const;

    PrimitiveKind kind = PrimitiveKind::kTriangleList;

    uint32_t stride() const { return stride_; }
    uint32_t format() const { return format_; }
    uint32_t vertex_count() const { return vertex_count_; }
    uint32_t index_count() const { return static_cast<uint32_t>(indices_.size()); }
    uint8_t* vertex(uint32_t index) { return vertices_.data() + std::size_t{index} * stride_; }
    const uint8_t* vertex(uint32_t index) const {
        return vertices_.data() + std::size_t{index} * stride_;
    }
    const std::vector<uint16_t>& indices() const { return indices_; }

  private:
    uint32_t stride_ = 0;
    uint32_t format_ = 0;
    uint32_t vertex_count_ = 0;
    std::vector<uint8_t> vertices_;  // vertex_count_ * stride_ bytes
    std::vector<uint16_t> indices_;
    uint32_t largest_index_ = 0;  // an index past the vertices must not reach the device
};

// Draws the buffer once per pass of shader `shader` of the current manager at demo time
// `demo_time`, or once with the device's state as it is when the id names no shader.
void DrawWithShader(const GeometryBuffer& buffer, int32_t shader, float demo_time);

}  // namespace qvn
