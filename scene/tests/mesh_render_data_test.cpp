// Render data on a real device: the layout of batches and copies, the static buffers from the
// size threshold on, their release, and a mesh drawn from them with a base vertex.
#include "scene/mesh_render_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "app/tag_reader.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/geometry_buffers.h"
#include "gfx/resource_manager.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

using namespace gfx;
using shaders::DrawVertex;

// `count` vertices with distinct fields, and triangles over them in an order that is not the
// identity, so a copy that reorders or rebases indices shows.
MeshElement NumberedElement(uint32_t count, int32_t shader) {
    MeshElement element;
    for (uint32_t i = 0; i < count; ++i) {
        // The index runs through position, texture coordinates and colour, so a vertex copied to
        // the wrong place compares unequal. Division by 8 and 4 is exact in binary floating point,
        // so the tests can compare with EXPECT_EQ: vertex 5 has u 0.625 and v 1.25.
        const float f = static_cast<float>(i);
        MeshVertex v;
        v.position = {f, -f, 0.5f};
        v.normal = {0, 0, 1};
        v.color = 0xFF000000u | i;
        v.u = f / 8;
        v.v = f / 4;
        element.vertices.push_back(v);
    }
    // A triangle is made only where three vertices remain, written as t + 2 < count because count
    // - 2 would wrap round for small unsigned counts. Seven vertices give t = 0 and 3, so the
    // indices are 2, 0, 1, 5, 3, 4 and vertex 6 stays unused.
    for (uint32_t t = 0; t + 2 < count; t += 3)
        for (uint32_t corner : {2u, 0u, 1u})
            element.indices.push_back(static_cast<uint16_t>(t + corner));
    element.shader = shader;
    return element;
}

// Copies a whole vertex or index buffer back to the CPU. A null buffer or a failed lock gives an
// empty vector, which a caller sees as a mismatch against its non-empty expected bytes, not as a
// crash.
template <typename Buffer>
std::vector<uint8_t> ReadBack(Buffer* buffer) {
    uint8_t* data = nullptr;
    if (!buffer || buffer->Lock(0, 0, &data, LOCK_READONLY) != kOk) return {};
    // The copy has to be made before Unlock, after which the pointer is no longer valid.
    std::vector<uint8_t> bytes(data, data + buffer->GetSize());
    buffer->Unlock();
    return bytes;
}

// The raw bytes of the elements, in the form ReadBack returns, so a CPU array and a device buffer
// compare in length and content at once.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Brings the layers up in order of dependence: device, resources, then the shader manager, which
// is pushed only once it is initialised. TearDown takes them down in reverse.
class MeshRenderDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display::Init(0);
        DeviceRequest request;
        ASSERT_EQ(display::CreateDevice(request), 0);
        ASSERT_EQ(resources::Init(), 0);
        ASSERT_EQ(manager_.Init(), 0);
        shaders::PushShaderManager(&manager_);
        // With fixed-function lighting off, the diffuse input is the vertex colour itself, which
        // the pixel test compares against.
        display::SetRenderState(RS_LIGHTING, 0);
    }
    void TearDown() override {
        // The pixel test's observer captures a local vector by reference, and that vector is gone
        // when TearDown runs, so the observer is removed before any other call.
        shaders::SetDrawObserver(nullptr);
        shaders::PopShaderManager();
        manager_.Clear();
        resources::Shutdown();
        display::Shutdown();
    }

    // Reads the current render target into a tightly packed array, so pixel (x, y) is at y * width
    // + x. It assumes four bytes per pixel.
    std::vector<uint32_t> ReadTarget() {
        Surface* target = nullptr;
        display::GetDevice()->GetRenderTarget(&target);
        SurfaceDesc desc{};
        target->GetDesc(&desc);
        LockedRect locked{};
        target->LockRect(&locked, nullptr, LOCK_READONLY);
        std::vector<uint32_t> pixels(static_cast<size_t>(desc.width) * desc.height);
        // Rows are copied one at a time because the pitch of a locked surface may be larger than
        // width * 4.
        for (uint32_t y = 0; y < desc.height; ++y)
            std::memcpy(&pixels[y * desc.width],
                        static_cast<uint8_t*>(locked.bits) + y * locked.pitch, desc.width * 4);
        target->UnlockRect();
        // Gives back the reference that GetRenderTarget handed out; a reference kept here would
        // outlive the device shutdown.
        target->Release();
        return pixels;
    }

    // The fixture owns the manager and pushes only its address, so it must stay in place until
    // PopShaderManager.
    shaders::ShaderManager manager_;
};

// The threshold is on the whole mesh's vertex data, not on an element's: 227 vertices of 36
// bytes are 8172, 228 are 8208.
TEST_F(MeshRenderDataTest, StaticBuffersFromTheThresholdOnHoldTheCopies) {
    struct Case {
        uint32_t first, second;
        bool static_buffers;
    };
    // In the second case neither element is large enough alone (3600 and 4608 bytes), so only the
    // sum can call for static buffers. The third has the same total of 228 in a single element.
    for (const Case& c : {Case{100, 127, false}, Case{100, 128, true}, Case{228, 0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.first << " + " << c.second << " vertices");
        MeshElementList list;
        list.elements.push_back(NumberedElement(c.first, 1));
        if (c.second) list.elements.push_back(NumberedElement(c.second, 2));
        MeshRenderData data;
        ASSERT_EQ(BuildRenderData(list, data), 0);
        const size_t vertex_count = c.first + c.second;
        ASSERT_EQ(data.vertices.size(), vertex_count);
        const int ids[4] = {data.vertex_buffer, data.second_vertex_buffer, data.index_buffer,
                            data.second_index_buffer};
        // Every batch carries the four ids of the mesh, and in the small case these are all -1 as
        // well.
        for (const shaders::RenderBatch& batch : data.batches) {
            EXPECT_EQ(batch.vertex_buffer, ids[0]);
            EXPECT_EQ(batch.second_vertex_buffer, ids[1]);
            EXPECT_EQ(batch.index_buffer, ids[2]);
            EXPECT_EQ(batch.second_index_buffer, ids[3]);
        }
        // With all four ids at -1 there is no device buffer to give back, so the case can end
        // without ReleaseRenderData.
        if (!c.static_buffers) {
            for (int id : ids) EXPECT_EQ(id, -1);
            continue;
        }
        // The second buffers are buffers of their own with the same content, not a second name for
        // the first.
        EXPECT_NE(ids[0], ids[1]);
        EXPECT_NE(ids[2], ids[3]);
        for (int id : {ids[0], ids[1]}) {
            VertexBuffer* buffer = buffers::GetVertexBuffer(id);
            ASSERT_NE(buffer, nullptr);
            // 228 vertices make 8208 bytes. The next check also needs sizeof(DrawVertex) to be 36,
            // since vectors of different length are unequal.
            EXPECT_EQ(buffer->GetSize(), vertex_count * 36);
            EXPECT_EQ(ReadBack(buffer), Bytes(data.vertices));
        }
        for (int id : {ids[2], ids[3]}) {
            IndexBuffer* buffer = buffers::GetIndexBuffer(id);
            ASSERT_NE(buffer, nullptr);
            // Two bytes per index: elements of 100 and 128 vertices have 33 and 42 triangles, so
            // 225 indices and 450 bytes.
            EXPECT_EQ(buffer->GetSize(), data.indices.size() * 2);
            EXPECT_EQ(buffer->GetFormat(), static_cast<uint32_t>(FMT_INDEX16));
            EXPECT_EQ(ReadBack(buffer), Bytes(data.indices));
        }
        ReleaseRenderData(data);
    }
}

TEST_F(MeshRenderDataTest, BatchesFollowTheElementsWithRunningOffsets) {
    MeshElementList list;
    list.name = "Crate";
    list.elements.push_back(NumberedElement(3, 4));
    list.elements.push_back(NumberedElement(7, 9));
    list.elements[1].vertices[5].position = {3, -4, 12};  // the farthest corner: 13
    MeshRenderData data;
    ASSERT_EQ(BuildRenderData(list, data), 0);
    EXPECT_EQ(data.name, "Crate");
    // The radius is the distance of the farthest vertex from the origin: sqrt(9 + 16 + 144) = 13.
    // Without the moved corner it would be vertex 6 of the second element, at about 8.5.
    EXPECT_FLOAT_EQ(data.radius, 13.0f);
    ASSERT_EQ(data.batches.size(), 2u);
    struct Expected {
        uint32_t first_vertex, vertex_count, first_index, triangle_count;
        int shader;
    };
    // The second batch starts where the first one ends: after 3 vertices and 3 indices. Its 7
    // vertices hold 2 whole triangles.
    const Expected expected[2] = {{0, 3, 0, 1, 4}, {3, 7, 3, 2, 9}};
    for (size_t b = 0; b < 2; ++b) {
        SCOPED_TRACE(::testing::Message() << "batch " << b);
        const shaders::RenderBatch& batch = data.batches[b];
        const MeshElement& element = list.elements[b];
        EXPECT_EQ(batch.first_vertex, expected[b].first_vertex);
        EXPECT_EQ(batch.vertex_count, expected[b].vertex_count);
        EXPECT_EQ(batch.first_index, expected[b].first_index);
        EXPECT_EQ(batch.triangle_count, expected[b].triangle_count);
        EXPECT_EQ(batch.shader, expected[b].shader);
        // Batches point into the vectors of the same MeshRenderData, so those vectors must not
        // reallocate once the batches are set.
        EXPECT_EQ(batch.vertices, data.vertices.data() + batch.first_vertex);
        EXPECT_EQ(batch.indices, data.indices.data() + batch.first_index);
        // Element-relative: the base vertex does the offsetting when the batch is drawn.
        for (size_t i = 0; i < element.indices.size(); ++i)
            EXPECT_EQ(batch.indices[i], element.indices[i]) << "index " << i;
        for (size_t i = 0; i < element.vertices.size(); ++i) {
            const MeshVertex& in = element.vertices[i];
            const DrawVertex& out = batch.vertices[i];
            EXPECT_EQ(out.x, in.position.x);
            EXPECT_EQ(out.y, in.position.y);
            EXPECT_EQ(out.z, in.position.z);
            EXPECT_EQ(out.nz, in.normal.z);
            EXPECT_EQ(out.color, in.color);
            EXPECT_EQ(out.u, in.u);
            // The only field that changes on the way: v changes sign, so vertex 4 with v = 1 is
            // stored with -1.
            EXPECT_EQ(out.v, -in.v) << "vertex " << i;
        }
    }
}

TEST_F(MeshRenderDataTest, ReleaseGivesTheBuffersBackAndMovingHandsThemOver) {
    MeshElementList list;
    list.elements.push_back(NumberedElement(300, 0));
    MeshRenderData built;
    ASSERT_EQ(BuildRenderData(list, built), 0);
    // The ids are kept apart from the structs because ReleaseRenderData resets the fields, and the
    // checks below still need the old numbers.
    const int vertex_ids[2] = {built.vertex_buffer, built.second_vertex_buffer};
    const int index_ids[2] = {built.index_buffer, built.second_index_buffer};

    MeshRenderData data = std::move(built);
    // Moving a vector hands over its storage, so the batch pointers stay valid. A copy would leave
    // them pointing into the source's arrays.
    EXPECT_EQ(data.batches[0].vertices, data.vertices.data());
    ReleaseRenderData(built);  // the moved-from data owns nothing any more
    for (int id : vertex_ids) EXPECT_NE(buffers::GetVertexBuffer(id), nullptr);
    for (int id : index_ids) EXPECT_NE(buffers::GetIndexBuffer(id), nullptr);

    ReleaseRenderData(data);
    for (int id : vertex_ids) EXPECT_EQ(buffers::GetVertexBuffer(id), nullptr);
    for (int id : index_ids) EXPECT_EQ(buffers::GetIndexBuffer(id), nullptr);
    // The reset to -1 is what makes a second release harmless, as no old id is left to free again.
    EXPECT_EQ(data.vertex_buffer, -1);
    EXPECT_EQ(data.second_vertex_buffer, -1);
    EXPECT_EQ(data.index_buffer, -1);
    EXPECT_EQ(data.second_index_buffer, -1);
    EXPECT_TRUE(data.batches.empty());
    EXPECT_TRUE(data.vertices.empty());
    EXPECT_TRUE(data.indices.empty());

    // A buffer made after the release may take a freed slot; a second release must not free it.
    const int other = buffers::CreateStaticVertexBuffer(64, USAGE_WRITEONLY, 0x152, POOL_MANAGED);
    ASSERT_GE(other, 0);
    ReleaseRenderData(data);
    EXPECT_NE(buffers::GetVertexBuffer(other), nullptr);
    // This buffer belongs to no MeshRenderData, so the test gives it back itself.
    buffers::ReleaseVertexBuffer(other);
}

// Clip-space quads in four colours over the whole target, and the same picture drawn with the
// batch's first vertex and first index away from zero: static buffers rely on the base vertex.
TEST_F(MeshRenderDataTest, StaticBuffersDrawTheSamePixelsAsTheDynamicPath) {
    // The lambda keeps the tag tree alive just for the parse. It uses EXPECT because ASSERT
    // returns without a value and cannot stand in a function that returns one.
    const int shader = [&] {
        TagTree tree;
        EXPECT_EQ(
            ParseTagText(tree,
                         "<SHADER>\n<NAME>\n\"Flat\"\n</NAME>\n<PASS>\n<CULL>\n\"CULL_NONE\"\n"
                         "</CULL>\n<COLOR>\n<OP>\n\"PO_SELECTARG2\"\n</OP>\n<ARG2>\n"
                         "\"PA_DIFFUSE\"\n</ARG2>\n</COLOR>\n</PASS>\n</SHADER>\n"),
            0);
        return shaders::ParseShader(manager_, *FindElement(GetRoot(tree), "SHADER"));
    }();
    ASSERT_GE(shader, 0);
    ASSERT_EQ(manager_.AcquireShader("Flat"), shader);

    MeshElement picture;
    picture.shader = shader;
    const uint32_t colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    for (int q = 0; q < 4; ++q) {
        // Each quad is one unit wide in a clip space that runs from -1 to 1. Quad 0 starts at (-1,
        // -1), the lower left, and quad 3 at (0, 0), so it fills the upper right.
        const float x0 = static_cast<float>(q % 2) - 1.0f, y0 = static_cast<float>(q / 2) - 1.0f;
        for (int corner = 0; corner < 4; ++corner) {
            MeshVertex v;
            v.position = {x0 + static_cast<float>(corner % 2), y0 + static_cast<float>(corner / 2),
                          0.5f};
            v.color = colors[q];
            picture.vertices.push_back(v);
        }
        for (int corner : {0, 1, 2, 2, 1, 3})
            picture.indices.push_back(static_cast<uint16_t>(q * 4 + corner));
    }

    std::vector<bool> from_static;
    shaders::SetDrawObserver(
        [&](const shaders::DrawRecord& r) { from_static.push_back(r.from_static_buffers); });
    // Builds, draws and releases one mesh. The queue is given a pointer to the batch, so the data
    // may be released only after FlushBatches. Only the last batch is submitted, which is the
    // picture in both lists; the filler never reaches the target.
    auto draw = [&](const MeshElementList& list) {
        MeshRenderData data;
        EXPECT_EQ(BuildRenderData(list, data), 0);
        display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        shaders::SubmitBatch(&data.batches.back());
        shaders::FlushBatches(0.0f);
        ReleaseRenderData(data);
        return ReadTarget();
    };

    MeshElementList small;
    small.elements.push_back(picture);
    // 16 vertices are 576 bytes, well below the threshold, so this is the dynamic path.
    const std::vector<uint32_t> expected = draw(small);

    MeshElementList large;  // a filler element pushes the picture to vertex 240, index 3
    large.elements.push_back(NumberedElement(240, shader));
    // Cutting the filler to one triangle makes the first index (3) differ from the first vertex
    // (240), so mixing up the two offsets changes the picture. The 240 vertices, 8640 bytes, are
    // enough for static buffers by themselves.
    large.elements[0].indices.resize(3);
    large.elements.push_back(picture);
    const std::vector<uint32_t> got = draw(large);

    // One record per draw, in order: the small mesh from memory, the large one from static
    // buffers.
    EXPECT_EQ(from_static, (std::vector<bool>{false, true}));
    // The reference shows every quad, so equal pictures are not two empty ones.
    const uint32_t width = 640, height = 480;
    // Samples the centre of each quad, for quad 0 the pixel (160, 360), and leaves the top byte
    // out of the comparison.
    for (int q = 0; q < 4; ++q) {
        const uint32_t x = (q % 2) ? width * 3 / 4 : width / 4;
        const uint32_t y = (q / 2) ? height / 4 : height * 3 / 4;  // clip-space y points up
        EXPECT_EQ(expected[y * width + x] & 0xFFFFFF, colors[q] & 0xFFFFFF) << "quad " << q;
    }
    EXPECT_TRUE(got == expected) << "the static draw differs from the dynamic one";
}

// Without a device no static buffer can exist: a large mesh fails whole, a small one needs none.
TEST(MeshRenderDataWithoutDevice, LargeMeshesFailCleanlySmallOnesBuild) {
    testing::CapturedMessages messages;
    MeshElementList list;
    list.name = "Rock";
    list.elements.push_back(NumberedElement(228, 0));
    MeshRenderData data;
    // A failed build leaves nothing behind, not even the CPU copies, so no batch can point at
    // half-built data.
    EXPECT_EQ(BuildRenderData(list, data), -1);
    EXPECT_TRUE(data.batches.empty());
    EXPECT_TRUE(data.vertices.empty());
    EXPECT_EQ(data.vertex_buffer, -1);
    EXPECT_EQ(data.index_buffer, -1);

    // The same data object is used again, so a failed build must leave it fit for the next one.
    // One vertex less brings the mesh to 8172 bytes, and no device is needed.
    list.elements[0] = NumberedElement(227, 0);
    EXPECT_EQ(BuildRenderData(list, data), 0);
    EXPECT_EQ(data.batches.size(), 1u);
    EXPECT_EQ(data.vertex_buffer, -1);
    ReleaseRenderData(data);
}

}  // namespace
}  // namespace qvn
