/*
 * Stores vertices as raw bytes beside a 16-bit index list, derives strip indices and smooth
 * normals for a regular grid, and passes both arrays to the device from system memory. Setup must
 * come first, since it sets the stride behind every vertex offset and empties both arrays. Indices
 * and vertices are filled independently, so an index is not checked when added; DrawBuffer
 * compares the largest one with the vertex count just before drawing.
 */
#include "scene/objects/geometry_buffer.h"

#include <cmath>
#include <cstring>

#include "gfx/d3d_types.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "shaders/shader_manager.h"

namespace qvn {

namespace {

struct Vec3 {
    float x, y, z;
};

Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Goes through memcpy because the bytes hold no Vec3 object and an arbitrary stride promises no
// alignment.
Vec3 Load(const uint8_t* bytes) {
    Vec3 v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}
void Store(uint8_t* bytes, const Vec3& v) {
    std::memcpy(bytes, &v, sizeof v);
}
void AddTo(uint8_t* bytes, const Vec3& v) {
    const Vec3 sum = Load(bytes);
    Store(bytes, {sum.x + v.x, sum.y + v.y, sum.z + v.z});
}

constexpr size_t kNormalOffset = 12;

}  // namespace

void GeometryBuffer::Setup(uint32_t stride, uint32_t format) {
    stride_ = stride;
    format_ = format;
    vertex_count_ = 0;
    vertices_.clear();
    ClearIndices();
}

int32_t GeometryBuffer::AddVertex(const void* bytes) {
    // The last index handed out is 65534. `bytes` must hold a full stride and must not point into
    // this buffer, as the insert may move the storage.
    if (stride_ == 0 || vertex_count_ >= kMaxGeometryVertices) return -1;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    vertices_.insert(vertices_.end(), begin, begin + stride_);
    return static_cast<int32_t>(vertex_count_++);
}

void GeometryBuffer::AddIndex(uint16_t index) {
    indices_.push_back(index);
    // A running maximum spares DrawBuffer a scan of the list; it drops back only in ClearIndices.
    if (index > largest_index_) largest_index_ = index;
}

void GeometryBuffer::ClearVertices() {
    vertices_.clear();
    vertex_count_ = 0;
}

void GeometryBuffer::ClearIndices() {
    indices_.clear();
    largest_index_ = 0;
}

void GeometryBuffer::BuildGridStrip(int columns, int rows) {
    ClearIndices();
    kind = PrimitiveKind::kTriangleStrip;
    // The product is taken in 64 bits so a huge grid cannot overflow; past this test every index
    // fits the 16-bit cast. A refused grid leaves no indices and so draws nothing.
    if (columns < 2 || rows < 2 || static_cast<int64_t>(columns) * rows > kMaxGeometryVertices)
        return;
    const auto add = [this](int value) { AddIndex(static_cast<uint16_t>(value)); };
    // For 3 x 3 vertices this gives 0 3 1 4 2 5, the joint 5 3, then 3 6 4 7 5 8. A row and its
    // joint add an even number of indices, so every row starts at an even position and keeps the
    // same winding.
    for (int i = 0; i + 1 < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            add(columns * i + j);
            add(columns * (i + 1) + j);
        }
        // Two repeated indices end one row's strip and start the next with empty triangles.
        if (i != rows - 2) {
            add(columns * (i + 1) + columns - 1);
            add(columns * (i + 1));
        }
    }
}

void GeometryBuffer::BuildGridNormals(int columns, int rows, bool seam) {
    if (columns < 1 || rows < 1 || stride_ < kNormalOffset + sizeof(Vec3)) return;
    if (static_cast<int64_t>(columns) * rows > vertex_count_) return;
    const auto at = [&](int row, int column) {
        return vertex(static_cast<uint32_t>(columns * row + column));
    };
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            uint8_t* a = at(r, c);
            uint8_t* b = at(r, c + 1);
            uint8_t* d = at(r + 1, c);
            uint8_t* e = at(r + 1, c + 1);
            const Vec3 pa = Load(a), pb = Load(b), pd = Load(d), pe = Load(e);
            // The cross products are not normalised, so larger triangles weigh more in the sum.
            // Both halves of a cell turn the same way: with columns along x and rows along y, each
            // gives -z.
            const Vec3 na = Cross(Sub(pd, pa), Sub(pe, pa));
            AddTo(a + kNormalOffset, na);
            AddTo(e + kNormalOffset, na);
            AddTo(d + kNormalOffset, na);
            const Vec3 nb = Cross(Sub(pe, pa), Sub(pb, pa));
            AddTo(a + kNormalOffset, nb);
            AddTo(b + kNormalOffset, nb);
            AddTo(e + kNormalOffset, nb);
        }
    if (seam) {
        const auto join = [](uint8_t* first, uint8_t* last) {
            const Vec3 p = Load(first + kNormalOffset), q = Load(last + kNormalOffset);
            const Vec3 sum{p.x + q.x, p.y + q.y, p.z + q.z};
            Store(first + kNormalOffset, sum);
            Store(last + kNormalOffset, sum);
        };
        // Columns are joined before rows, so the grid's four corners all end up with the sum of
        // the four corner normals.
        if (columns > 1)
            for (int r = 0; r < rows; ++r) join(at(r, 0), at(r, columns - 1));
        if (rows > 1)
            for (int c = 0; c < columns; ++c) join(at(0, c), at(rows - 1, c));
    }
    for (int n = 0; n < columns * rows; ++n) {
        uint8_t* normal = vertex(static_cast<uint32_t>(n)) + kNormalOffset;
        const Vec3 v = Load(normal);
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // A vertex whose faces cancel (or collapse) still needs a usable normal.
        if (length > 0.0f && std::isfinite(length))
            Store(normal, {v.x / length, v.y / length, v.z / length});
        else
            Store(normal, {0.0f, 1.0f, 0.0f});
    }
}

uint32_t GeometryBuffer::PrimitiveCount() const {
    const uint32_t count = index_count();
    switch (kind) {
        case PrimitiveKind::kPointList:
            return vertex_count_;
        case PrimitiveKind::kLineList:
            // Seven vertices make 3 lines, for which DrawBuffer then requires 6 indices.
            return vertex_count_ / 2;
        case PrimitiveKind::kLineStrip:
            return count > 1 ? count - 1 : 0;
        case PrimitiveKind::kTriangleList:
            return count / 3;
        case PrimitiveKind::kTriangleStrip:
            return count > 2 ? count - 2 : 0;
    }
    return 0;
}

int GeometryBuffer::DrawBuffer() const {
    gfx::Device* device = gfx::display::GetDevice();
    if (!device) return -1;
    const uint32_t primitives = PrimitiveCount();
    if (primitives == 0 || vertex_count_ == 0) return 0;
    const auto type = static_cast<uint32_t>(kind);
    device->SetVertexShader(format_);
    if (kind == PrimitiveKind::kPointList)
        return device->DrawPrimitiveUP(type, primitives, vertices_.data(), stride_) == gfx::kOk
                   ? 0
                   : -1;
    // A line list counts its primitives from the vertices: its indices must reach that far.
    uint32_t needed = primitives * 3;
    if (kind == PrimitiveKind::kLineList) needed = primitives * 2;
    if (kind == PrimitiveKind::kLineStrip) needed = primitives + 1;
    // A 40 x 40 grid strip has 39 * 80 + 38 * 2 = 3196 indices, which makes 3194 primitives and
    // needs exactly those 3196.
    if (kind == PrimitiveKind::kTriangleStrip) needed = primitives + 2;
    if (index_count() < needed || largest_index_ >= vertex_count_) return -1;
    if (kind == PrimitiveKind::kTriangleList || kind == PrimitiveKind::kTriangleStrip)
        shaders::AddPolygons(primitives);
    return device->DrawIndexedPrimitiveUP(type, 0, vertex_count_, primitives, indices_.data(),
                                          gfx::FMT_INDEX16, vertices_.data(), stride_) == gfx::kOk
               ? 0
               : -1;
}

void DrawWithShader(const GeometryBuffer& buffer, int32_t shader_id, float demo_time) {
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    const shaders::Shader* shader =
        manager && shader_id >= 0 ? manager->GetShader(shader_id) : nullptr;
    if (!shader) {
        buffer.DrawBuffer();
        return;
    }
    // DrawBuffer draws with the state ApplyPass has just set, so the two must stay paired. A
    // shader without passes draws nothing.
    for (int pass = 0; pass < static_cast<int>(shader->passes.size()); ++pass) {
        manager->ApplyPass(*shader, pass, demo_time);
        buffer.DrawBuffer();
    }
}

}  // namespace qvn
