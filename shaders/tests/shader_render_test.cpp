// Shaders turned into pixels and draws: acquisition and sharing of textures, the pass state,
// and the batch queue's order, merging and splitting.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>

#include "app/tag_reader.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/geometry_buffers.h"
#include "gfx/image.h"
#include "gfx/resource_manager.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn::shaders {
namespace {

using namespace gfx;

// Checks shaders end to end on a real device: text is parsed into a manager, the shader is
// acquired, batches are submitted and flushed, and the result is read back as a pixel, a device
// state or a list of observed draws. The fixture writes small textures into a temporary directory
// and brings up display, resources and manager in that order, then takes them down in reverse.
// Submitted batches are held by pointer until the flush, so their storage has to stay in place
// until then. The last test does its own setup and runs the demo's shader files the same way.
void WriteTga(const std::string& path, uint32_t size, uint32_t argb) {
    Image image;
    image.Create({size, size, 0, FormatARGB32});
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) WritePixelValue(image.PixelAddress(x, y), 32, argb);
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on, so the
    // path is printed to identify the picture.
    ASSERT_EQ(image.SaveTga(path), 0) << path;
}

// An opaque one-colour PNG picture, written by libpng.
void WritePng(const std::string& path, uint32_t size, uint8_t r, uint8_t g, uint8_t b) {
    png_image png;
    // The simplified libpng interface requires a zeroed structure with the version filled in
    // before any call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png.height = size;
    png.format = PNG_FORMAT_RGB;
    std::string pixels;
    for (uint32_t i = 0; i < size * size; ++i)
        pixels += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    // This libpng call returns non-zero on success, the reverse of the 0 that the engine's own
    // calls return. The row stride of 0 means tightly packed rows, which matches the string built
    // above.
    ASSERT_NE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr), 0)
        << path << ": " << png.message;
}

// Gives each test its own directory, device and manager, so texture and shader counts start
// afresh.
class ShaderRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first because the texture paths that follow are relative to the working directory.
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        std::filesystem::create_directories(dir_.Path() / "data/textures");
        WriteTga("data/textures/red.tga", 8, 0xFFFF0000);
        WriteTga("data/textures/half.tga", 8, 0x80FFFFFF);
        display::Init(0);
        DeviceRequest request;
        ASSERT_EQ(display::CreateDevice(request), 0);
        ASSERT_EQ(resources::Init(), 0);
        ASSERT_EQ(manager_.Init(), 0);
        // SubmitBatch and FlushBatches take no manager argument, so the one under test is pushed
        // as the current one.
        PushShaderManager(&manager_);
        // With lighting off the vertex colours are used as given, which the expected pixels depend
        // on.
        display::SetRenderState(RS_LIGHTING, 0);
    }
    void TearDown() override {
        // Observers capture locals of the test body by reference, and those are gone by now, so
        // the observer has to go before anything else runs.
        SetDrawObserver(nullptr);
        PopShaderManager();
        // The manager is a member and outlives this method, so it is emptied here while the
        // resource system and the device still exist.
        manager_.Clear();
        resources::Shutdown();
        display::Shutdown();
        cwd_.reset();
    }

    // Wraps the body in a SHADER element, parses it and returns the shader's index, or -1 if
    // ParseShader refuses it. EXPECT is used because ASSERT cannot appear in a function that
    // returns a value.
    int Define(const std::string& body) {
        TagTree tree;
        EXPECT_EQ(ParseTagText(tree, "<SHADER>\n" + body + "</SHADER>\n"), 0);
        return ParseShader(manager_, *FindElement(GetRoot(tree), "SHADER"));
    }

    // A full-screen quad in clip space at depth z, wound counter-clockwise on screen as the
    // engine's meshes are (shaders cull clockwise faces by default).
    struct Quad {
        // The batch points into this object's own arrays, so a Quad must stay alive and unmoved
        // until the flush; a copy's batch would still point at the original.
        DrawVertex vertices[4];
        // Corners are 0 top left, 1 top right, 2 bottom left, 3 bottom right. Top left, bottom
        // left, top right runs counter-clockwise, and so does bottom left, bottom right, top
        // right.
        uint16_t indices[6] = {0, 2, 1, 2, 3, 1};
        RenderBatch batch;
        // Texture coordinates follow from the corners as u = (x + 1) / 2 and v = (1 - y) / 2,
        // since v grows downwards: the top left (-1, 1) gets (0, 0) and the bottom right (1, -1)
        // gets (1, 1).
        Quad(int shader, uint32_t color, float z = 0.5f, float distance = 0.0f) {
            const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
            for (int i = 0; i < 4; ++i)
                vertices[i] = {corners[i][0],           corners[i][1],          z, 0, 0, -1, color,
                               (corners[i][0] + 1) / 2, (1 - corners[i][1]) / 2};
            batch.vertices = vertices;
            batch.indices = indices;
            batch.vertex_count = 4;
            batch.triangle_count = 2;
            batch.shader = shader;
            batch.sort_distance = distance;
        }
    };

    uint32_t CentrePixel() {
        Surface* target = nullptr;
        display::GetDevice()->GetRenderTarget(&target);
        LockedRect locked{};
        target->LockRect(&locked, nullptr, LOCK_READONLY);
        // The pitch is in bytes and may include padding, so the row is found on a byte pointer;
        // the column, 320, then counts whole 32-bit pixels. The value is copied out before the
        // unlock, after which the pointer is no longer valid.
        const uint32_t value = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                                           240 * locked.pitch)[320];
        target->UnlockRect();
        // GetRenderTarget hands out a reference that the caller has to give back.
        target->Release();
        return value;
    }

    // Depth is cleared along with the colour, so a quad from an earlier case at the same z cannot
    // influence the next one.
    void Clear(uint32_t color) {
        display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, color, 1.0f, 0);
    }

    // Members are destroyed in reverse order, so the directory declared first goes last, after
    // everything that works inside it.
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    ShaderManager manager_;
};

TEST_F(ShaderRenderTest, TexturesLoadOnFirstUseAndGoWithTheLastUser) {
    const int defined =
        Define("<NAME>\n\"Rocks\"\n</NAME>\n<PASS>\n<TEXTURE>\n\"red.tga\"\n</TEXTURE>\n</PASS>\n");
    ASSERT_GE(defined, 0);
    // Counted after the definition and before the first use, so the increase of one below is due
    // to AcquireShader and not to parsing.
    const int resources_before = resources::ResourceCount();
    EXPECT_EQ(manager_.AcquireShader("rocks"), defined);
    EXPECT_EQ(manager_.AcquireShader("ROCKS"), defined);
    EXPECT_EQ(manager_.TextureCount(), 1);
    EXPECT_EQ(resources::ResourceCount(), resources_before + 1);
    manager_.ReleaseShader(defined);
    // Two acquisitions were made, so the first release must leave the texture loaded.
    EXPECT_EQ(manager_.TextureCount(), 1);
    manager_.ReleaseShader(defined);
    EXPECT_EQ(manager_.TextureCount(), 0);
    EXPECT_EQ(resources::ResourceCount(), resources_before);
    manager_.ReleaseShader(defined);  // nobody holds it: nothing to do, no count below zero
    EXPECT_EQ(manager_.GetShader(defined)->use_count, 0);
}

TEST_F(ShaderRenderTest, NamesWithoutAShaderBecomeAutomaticShaders) {
    // The shader's name is the path without directory and extension, in upper case, while the
    // texture name keeps the path exactly as written.
    const int index = manager_.AcquireShader("textures/Red.TGA");
    ASSERT_GE(index, 0);
    const Shader* shader = manager_.GetShader(index);
    EXPECT_EQ(shader->name, "RED");
    ASSERT_EQ(shader->passes.size(), 1u);
    EXPECT_EQ(shader->passes[0].texture_name, "textures/Red.TGA");
    EXPECT_EQ(shader->use_count, 1);
    // The same base name again: the existing automatic shader, counted once more.
    EXPECT_EQ(manager_.AcquireShader("other/red.bmp"), index);
    EXPECT_EQ(shader->use_count, 2);
    EXPECT_EQ(manager_.TextureCount(), 1);

    const int shaders = manager_.ShaderCount();
    EXPECT_EQ(manager_.AcquireShader("nowhere.tga"), -1);
    EXPECT_EQ(manager_.ShaderCount(), shaders);  // no half-made shader stays behind
}

// Textures and the six faces of a cube map are found in PNG files as in the other formats.
TEST_F(ShaderRenderTest, PngTexturesAndCubeMaps) {
    WritePng("data/textures/green.png", 8, 0, 255, 0);
    // The face goes between the cmap prefix and the rest of the name, so CMAP_SKY stands for files
    // such as cmapx+_sky.png.
    for (const char* face : {"x+", "x-", "y+", "y-", "z+", "z-"})
        WritePng(std::string("data/textures/cmap") + face + "_sky.png", 4, 10, 20, 30);

    const int textures = manager_.TextureCount();
    const int green = Define(
        "<NAME>\n\"G\"\n</NAME>\n<PASS>\n<TEXTURE>\n\"green.png\"\n</TEXTURE>\n<BLEND>\n<SRC>\n"
        "\"BL_ONE\"\n</SRC>\n<DST>\n\"BL_ZERO\"\n</DST>\n</BLEND>\n</PASS>\n");
    ASSERT_EQ(manager_.AcquireShader("G"), green);
    EXPECT_EQ(manager_.TextureCount(), textures + 1);
    Clear(0xFF0000FF);
    Quad quad(green, 0xFFFFFFFF);
    SubmitBatch(&quad.batch);
    FlushBatches(0.0f);
    EXPECT_EQ(CentrePixel(), 0xFF00FF00u);

    const int sky = Define(
        "<NAME>\n\"SKY\"\n</NAME>\n<PASS>\n<TEXTURE>\n\"CMAP_SKY\"\n</"
        "TEXTURE>\n</PASS>\n");
    ASSERT_EQ(manager_.AcquireShader("SKY"), sky);
    // The cube map adds one texture, not one per face.
    EXPECT_EQ(manager_.TextureCount(), textures + 2);
}

TEST_F(ShaderRenderTest, BlendTable) {
    struct Case {
        const char* src;
        const char* dst;
        uint32_t background;
        uint32_t expected;
    };
    // The source is always opaque red, so each result can be worked out by hand. DESTCOLOR with
    // ZERO scales red by the background's 0x80 and gives 800000; ZERO with INVSRCCOLOR multiplies
    // white by (0, 1, 1) and gives 00FFFF.
    const Case cases[] = {
        {"BL_ONE", "BL_ZERO", 0xFF0000FF, 0xFFFF0000},
        {"BL_ONE", "BL_ONE", 0xFF0000FF, 0xFFFF00FF},
        {"BL_ZERO", "BL_ONE", 0xFF00FF00, 0xFF00FF00},
        {"BL_DESTCOLOR", "BL_ZERO", 0xFF808080, 0xFF800000},
        {"BL_ZERO", "BL_INVSRCCOLOR", 0xFFFFFFFF, 0xFF00FFFF},
    };
    int n = 0;
    for (const Case& c : cases) {
        // ParseShader rejects a name it has already seen, and the manager lives through the whole
        // loop, so each case needs a name of its own.
        const std::string name = "B" + std::to_string(n++);
        const int index =
            Define("<NAME>\n\"" + name +
                   "\"\n</NAME>\n<PASS>\n<TEXTURE>\n\"red.tga\"\n</TEXTURE>\n<BLEND>\n<SRC>\n\"" +
                   c.src + "\"\n</SRC>\n<DST>\n\"" + c.dst + "\"\n</DST>\n</BLEND>\n</PASS>\n");
        // An equal index shows that the defined shader was found and no automatic one was made
        // under that name.
        ASSERT_EQ(manager_.AcquireShader(name), index);
        Clear(c.background);
        Quad quad(index, 0xFFFFFFFF);
        SubmitBatch(&quad.batch);
        FlushBatches(0.0f);
        EXPECT_EQ(CentrePixel(), c.expected) << c.src << " " << c.dst;
    }
}

TEST_F(ShaderRenderTest, OperationsAndArguments) {
    struct Case {
        const char* color;
        uint32_t diffuse;
        uint32_t expected;
    };
    // The texture is red throughout. Modulating by 0x80 grey gives 800000, adding green gives
    // FFFF00, and the factor of 0.2, 0.4, 0.8 scales to 51, 102 and 204, which is 3366CC.
    const Case cases[] = {
        {"<OP>\n\"PO_SELECTARG1\"\n</OP>\n<ARG1>\n\"PA_TEXTURE\"\n</ARG1>", 0xFF00FF00, 0xFFFF0000},
        {"<OP>\n\"PO_SELECTARG2\"\n</OP>\n<ARG2>\n\"PA_DIFFUSE\"\n</ARG2>", 0xFF00FF00, 0xFF00FF00},
        {"<OP>\n\"PO_MODULATE\"\n</OP>", 0xFF808080, 0xFF800000},
        {"<OP>\n\"PO_ADD\"\n</OP>", 0xFF00FF00, 0xFFFFFF00},
        {"<OP>\n\"PO_SELECTARG1\"\n</OP>\n<ARG1>\n\"PA_TFACTOR\"\n</ARG1>", 0xFF000000, 0xFF3366CC},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "O" + std::to_string(n++);
        const int index = Define(
            "<NAME>\n\"" + name +
            "\"\n</NAME>\n<PASS>\n<TEXTURE>\n\"red.tga\"\n</TEXTURE>\n<COLOR>\n" + c.color +
            "\n</COLOR>\n<TFACTORCOLOR>\n<RGB>\n0.2\n0.4\n0.8\n</RGB>\n</TFACTORCOLOR>\n</PASS>\n");
        ASSERT_EQ(manager_.AcquireShader(name), index);
        Clear(0xFF000000);
        Quad quad(index, c.diffuse);
        SubmitBatch(&quad.batch);
        FlushBatches(0.0f);
        EXPECT_TRUE(testing::CapturedMessages().Errors().empty());
        const uint32_t got = CentrePixel();
        // Blue, green and red are compared within one step to allow for rounding; alpha is left
        // out.
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                        static_cast<int>((c.expected >> shift) & 0xFF), 1)
                << c.color;
    }
}

TEST_F(ShaderRenderTest, PassStateReachesTheDevice) {
    // The colour wave has no TYPE and so relies on ReadWave's constant default.
    const int mirrored = Define(
        "<NAME>\n\"M\"\n</NAME>\n<PASS>\n<CULL>\n\"CULL_CW\"\n</"
        "CULL>\n<COLOR>\n<OP>\n\"PO_DOT3\"\n</OP>\n</COLOR>\n"
        "<TFACTORALPHA>\n<WAVE>\n<TYPE>\n\"WF_CONSTANT\"\n</TYPE>\n<BASE>\n3.0\n</BASE>\n</"
        "WAVE>\n</TFACTORALPHA>\n"
        "<TFACTORCOLOR>\n<WAVE>\n<BASE>\n0.5\n</BASE>\n</WAVE>\n</TFACTORCOLOR>\n</PASS>\n");
    ASSERT_GE(manager_.AcquireShader("M"), 0);
    Device* device = display::GetDevice();
    uint32_t value = 0;
    manager_.ApplyPass(*manager_.GetShader(mirrored), 0, 0.0f);
    device->GetRenderState(RS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<uint32_t>(CULL_CW));
    device->GetRenderState(RS_ALPHATESTENABLE, &value);
    EXPECT_EQ(value, 0u);  // DOT3 turns the alpha test off
    device->GetRenderState(RS_TEXTUREFACTOR, &value);
    // The colour base of 0.5 gives 127.5, cut to 0x7F in each channel, under a full alpha byte.
    EXPECT_EQ(value, 0xFF7F7F7Fu);  // an alpha wave of 3.0 is clamped, not spilled
    // Mirroring reverses the winding on screen, so the same pass must now cull the opposite side.
    manager_.mirror = true;
    manager_.ApplyPass(*manager_.GetShader(mirrored), 0, 0.0f);
    device->GetRenderState(RS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<uint32_t>(CULL_CCW));
    manager_.mirror = false;

    ToggleWireframe();
    manager_.ApplyPass(*manager_.GetShader(mirrored), 0, 0.0f);
    device->GetRenderState(RS_FILLMODE, &value);
    EXPECT_EQ(value, static_cast<uint32_t>(FILL_WIREFRAME));
    // The wireframe switch is not part of the manager, so it is turned back here to keep it from
    // reaching later tests.
    ToggleWireframe();
}

TEST_F(ShaderRenderTest, BucketsDrawInPriorityThenShaderThenDistanceOrder) {
    const int opaque_a = Define("<NAME>\n\"OA\"\n</NAME>\n<PASS>\n</PASS>\n");
    const int opaque_b = Define("<NAME>\n\"OB\"\n</NAME>\n<PASS>\n</PASS>\n");
    const int additive = Define(
        "<NAME>\n\"AD\"\n</NAME>\n<PRIORITY>\n\"PR_ADDITIVE\"\n</PRIORITY>\n<PASS>\n</PASS>\n");
    const int first = Define(
        "<NAME>\n\"FI\"\n</NAME>\n<PRIORITY>\n\"PR_FIRST\"\n</PRIORITY>\n<PASS>\n</"
        "PASS>\n<PASS>\n</PASS>\n");
    for (int s : {opaque_a, opaque_b, additive, first})
        manager_.AcquireShader(manager_.GetShader(s)->name);
    // A pass drawn is one record, so a shader with two passes shows up twice.
    std::vector<std::pair<int, uint32_t>> draws;  // shader, triangles
    SetDrawObserver([&](const DrawRecord& r) { draws.emplace_back(r.shader, r.triangles); });
    // Triangle counts tell the batches apart: 2 per quad, distances decide within a shader.
    Quad a_far(opaque_b, 0, 0.5f, 9), a_near(opaque_b, 0, 0.5f, 1), b(opaque_a, 0),
        add_near(additive, 0, 0.5f, 1), add_far(additive, 0, 0.5f, 9), f(first, 0), none(-1, 0);
    // The far batches get one triangle and the near ones two, which makes the distance order
    // readable from the counts. Both a_ quads use opaque_b and b uses opaque_a.
    a_far.batch.triangle_count = 1;
    add_far.batch.triangle_count = 1;
    // Submitted out of order on purpose, so the expected list cannot come from the order of
    // submission. The quad with shader -1 has to come out under the fallback shader.
    for (Quad* q : {&a_far, &add_near, &b, &none, &a_near, &f, &add_far}) SubmitBatch(&q->batch);
    FlushBatches(0.0f);
    const std::vector<std::pair<int, uint32_t>> expected = {
        {first, 2},
        {first, 2},  // bucket 0, both passes
        {manager_.FallbackShader(), 2},
        {opaque_a, 2},  // bucket 3 by shader index: NULL first
        {opaque_b, 2},
        {opaque_b, 1},  // then near to far
        {additive, 1},
        {additive, 2},  // bucket 6: far to near
    };
    EXPECT_EQ(draws, expected);
    EXPECT_EQ(QueuedBatchCount(), 0);
}

TEST_F(ShaderRenderTest, SpecialGeometryMergesAndLargeRunsSplit) {
    // DISTORTNORMAL sets the special geometry flag, which is what this test needs for its batches
    // to be merged.
    const int distort =
        Define("<NAME>\n\"D\"\n</NAME>\n<DISTORTNORMAL>\n</DISTORTNORMAL>\n<PASS>\n</PASS>\n");
    manager_.AcquireShader("D");
    std::vector<DrawRecord> draws;
    SetDrawObserver([&](const DrawRecord& r) { draws.push_back(r); });
    // 40 batches of 2000 vertices: 80 000 in all, more than one draw can take.
    std::vector<DrawVertex> vertices(2000, DrawVertex{0, 0, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0});
    // The triangles are all degenerate, since only the counts in the draw records matter here.
    std::vector<uint16_t> indices(600, 0);
    // Sized once before the loop, so the addresses passed to SubmitBatch stay valid until the
    // flush.
    std::vector<RenderBatch> batches(40);
    for (RenderBatch& batch : batches) {
        batch.vertices = vertices.data();
        batch.indices = indices.data();
        batch.vertex_count = 2000;
        batch.triangle_count = 200;
        batch.shader = distort;
        SubmitBatch(&batch);
    }
    FlushBatches(0.0f);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].batches, 32);  // 32 x 2000 = 64 000 < 65 000
    // A 33rd batch would make 66 000 vertices, so the remaining 8 go into a second draw. Together
    // they carry 40 x 200 = 8000 triangles.
    EXPECT_EQ(draws[1].batches, 8);
    EXPECT_EQ(draws[0].triangles + draws[1].triangles, 8000u);
}

TEST_F(ShaderRenderTest, AutoSpriteWithoutTrianglesIsHarmless) {
    const int sprite =
        Define("<NAME>\n\"AS\"\n</NAME>\n<AUTOSPRITE>\n</AUTOSPRITE>\n<PASS>\n</PASS>\n");
    manager_.AcquireShader("AS");
    RenderBatch empty;
    empty.shader = sprite;
    // Triangles are summed rather than draws counted, so a draw record with no triangles would
    // also pass.
    uint32_t triangles = 0;
    SetDrawObserver([&](const DrawRecord& r) { triangles += r.triangles; });
    SubmitBatch(&empty);
    FlushBatches(0.0f);
    // The batch left the queue without a triangle drawn, and nothing read its missing corners.
    EXPECT_EQ(QueuedBatchCount(), 0);
    EXPECT_EQ(triangles, 0u);
}

}  // namespace
}  // namespace qvn::shaders

namespace qvn::shaders {
namespace {

// The sample demo's shaders all parse, find their textures and draw.
TEST(SampleDemoShaders, EveryShaderLoadsAndDraws) {
    // The shader directory and the textures are found relative to the demo's folder.
    testing::ScopedWorkingDirectory cwd(std::string(QVN_SOURCE_DIR) + "/examples/demo");
    display::Init(0);
    DeviceRequest request;
    ASSERT_EQ(display::CreateDevice(request), 0);
    ASSERT_EQ(resources::Init(), 0);
    {
        // The inner block ends the manager's life before the resource system and the device shut
        // down.
        ShaderManager manager;
        ASSERT_EQ(manager.Init(), 0);
        PushShaderManager(&manager);
        testing::CapturedMessages messages;
        ASSERT_EQ(LoadShaderDirectory(manager, "data/shaders"), 0) << messages.LastError();
        for (const char* required : {"BEAMFLARE", "BEAMOPAQUE"})
            EXPECT_GE(manager.FindShader(required), 0) << required;
        std::vector<DrawVertex> vertices = {{-1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 0},
                                            {1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 1, 0},
                                            {-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFF, 0, 1}};
        const uint16_t indices[3] = {0, 2, 1};
        std::vector<RenderBatch> batches;
        // Goes through the shaders from the last to the first, so batches are submitted against
        // index order.
        for (int index = manager.ShaderCount() - 1; index >= 0; --index) {
            const Shader* shader = manager.GetShader(index);
            if (!shader) continue;
            // Acquiring by the stored name must lead back to the same index; a different one would
            // mean that another shader answers to that name.
            EXPECT_EQ(manager.AcquireShader(shader->name), index) << shader->name;
            RenderBatch batch;
            batch.vertices = vertices.data();
            batch.indices = indices;
            batch.vertex_count = 3;
            batch.triangle_count = 1;
            batch.shader = index;
            batches.push_back(batch);
        }
        // Submitted in a second loop because push_back may move the batches, which would leave
        // pointers taken earlier dangling.
        for (RenderBatch& batch : batches) SubmitBatch(&batch);
        FlushBatches(0.0f);
        EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
        // Popped while the manager still exists, so the stack never holds a pointer to a destroyed
        // one.
        PopShaderManager();
    }
    resources::Shutdown();
    display::Shutdown();
}

}  // namespace
}  // namespace qvn::shaders
