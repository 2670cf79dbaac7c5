// Light beams: the flare sprite as numbers, then a square whose shader projects beams drawn
// headless on a real device: its glow beyond its own outline, what happens without the two beam
// shaders, the shared beam shader's record and use counts, and the frame's state afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/tag_reader.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/resource_manager.h"
#include "scene/objects/light_beams.h"
#include "scene/scene.h"
#include "scene/scene_load_data.h"
#include "scene/scene_renderer.h"
#include "scene/tests/scene_render_fixture.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// ---- The flare sprite --------------------------------------------------------------------------

TEST(BeamFlareQuad, CornersFaceTheCameraAroundTheMesh) {
    // A camera turned so that its right and up are not the world's axes.
    const Float3 right{0.0f, 0.0f, 1.0f}, up{0.6f, 0.8f, 0.0f};
    const auto quad = BeamFlareQuad({1.0f, 2.0f, 3.0f}, 2.0f, right, up);
    const struct {
        float x, y, z;
        uint32_t diffuse;
        float u, v;
    } expected[4] = {
        {1.0f - 1.2f, 2.0f - 1.6f, 3.0f - 2.0f, 0xFFFFFFFFu, 0.0f, 0.0f},
        {1.0f - 1.2f, 2.0f - 1.6f, 3.0f + 2.0f, 0x00FFFFFFu, 1.0f, 0.0f},
        {1.0f + 1.2f, 2.0f + 1.6f, 3.0f + 2.0f, 0xFFFFFFFFu, 1.0f, 1.0f},
        {1.0f + 1.2f, 2.0f + 1.6f, 3.0f - 2.0f, 0x00FFFFFFu, 0.0f, 1.0f},
    };
    for (int i = 0; i < 4; ++i) {
        const BeamFlareVertex& v = quad[static_cast<size_t>(i)];
        EXPECT_NEAR(v.x, expected[i].x, 1e-5f) << i;
        EXPECT_NEAR(v.y, expected[i].y, 1e-5f) << i;
        EXPECT_NEAR(v.z, expected[i].z, 1e-5f) << i;
        EXPECT_EQ(v.diffuse, expected[i].diffuse) << i;
        EXPECT_EQ(v.u, expected[i].u) << i;
        EXPECT_EQ(v.v, expected[i].v) << i;
    }
}

// ---- Drawn
// ---------------------------------------------------------------------------------------

void WriteTga(const std::string& path, uint32_t argb) {
    Image image;
    ASSERT_EQ(image.Create({8, 8, 0, FormatARGB32}), 0);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) std::memcpy(image.PixelAddress(x, y), &argb, 4);
    ASSERT_EQ(image.SaveTga(path), 0) << path;
}

// One pass over `texture`, both windings drawn, optionally added to what is there.
std::string ShaderText(const std::string& name, const std::string& texture, bool additive,
                       bool projects_beams) {
    std::string text = "<SHADER>\n<NAME>\n\"" + name + "\"\n</NAME>\n";
    if (projects_beams) text += "<PROJECTBEAMS>\n</PROJECTBEAMS>\n";
    text += "<PASS>\n<TEXTURE>\n\"" + texture + "\"\n</TEXTURE>\n<CULL>\n\"CULL_NONE\"\n</CULL>\n";
    if (additive)
        text +=
            "<BLEND>\n<SRC>\n\"BL_ONE\"\n</SRC>\n<DST>\n\"BL_ONE\"\n</DST>\n</BLEND>\n"
            "<NOZWRITE>\n</NOZWRITE>\n";
    return text + "</PASS>\n</SHADER>\n";
}

class LightBeamsTest : public testing_support::SceneRenderFixture {
  protected:
    void SetUp() override {
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        std::filesystem::create_directories(dir_.Path() / "data/textures");
        WriteTga("data/textures/white.tga", 0xFFFFFFFF);
        WriteTga("data/textures/black.tga", 0xFF000000);
        SceneRenderFixture::SetUp();
    }
    void TearDown() override {
        SceneRenderFixture::TearDown();
        cwd_.reset();
    }

    void DefineShader(const std::string& text) {
        TagTree tree;
        ASSERT_EQ(ParseTagText(tree, text), 0);
        ASSERT_GE(shaders::ParseShader(manager_, *FindElement(GetRoot(tree), "SHADER")), 0);
    }

    // A white square of side 2 in the middle of the front camera's view, casting beams.
    void BuildGlowingSquare() {
        SceneLoadData data;
        data.meshes.push_back(testing_support::SquareMesh("SQUARE", {0, 0, 0}, 1.0f, "GLOW"));
        data.cameras.push_back(testing_support::FrontCamera());
        Build(std::move(data));
    }

    // Lit pixels outside the square's outline (a few pixels of margin around the rectangle it
    // covers at 640 x 480: 10 units away, 55.4 pixels a unit).
    static int LitOutsideTheSquare(const Picture& picture) {
        return picture.Lit(0.0f, 0.0f, 1.0f, 1.0f) - picture.Lit(0.405f, 0.375f, 0.595f, 0.625f);
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
};

TEST_F(LightBeamsTest, ABeamGlowsBeyondItsMeshOnlyWithBothBeamShaders) {
    const struct {
        const char* what;
        const char* flare;   // texture of BEAMFLARE, null: not defined
        const char* opaque;  // texture of BEAMOPAQUE, null: not defined (nor acquirable)
        bool glows;
    } cases[] = {
        {"both shaders", "white.tga", "black.tga", true},
        // The flare adds nothing: the glow is the blurred mesh alone, drawn in the square's own
        // white texture and not in BEAMOPAQUE's black one.
        {"a dark flare", "black.tga", "black.tga", true},
        {"no BEAMFLARE", nullptr, "black.tga", false},
        {"no BEAMOPAQUE", "white.tga", nullptr, false},
    };
    for (const auto& c : cases) {
        scene_.ClearScene();
        manager_.Clear();
        ASSERT_EQ(manager_.Init(), 0);
        DefineShader(ShaderText("GLOW", "white.tga", false, true));
        if (c.flare) DefineShader(ShaderText("BEAMFLARE", c.flare, true, false));
        if (c.opaque) DefineShader(ShaderText("BEAMOPAQUE", c.opaque, false, false));
        BuildGlowingSquare();
        EXPECT_EQ(scene_.beam_shader() >= 0, c.opaque != nullptr) << c.what;
        const Picture picture = Render(0.0f);
        EXPECT_EQ(picture.At(320, 240), 0xFFFFFFu) << c.what;  // the square itself
        if (c.glows)
            EXPECT_GT(LitOutsideTheSquare(picture), 2000) << c.what;
        else
            EXPECT_EQ(LitOutsideTheSquare(picture), 0) << c.what;
        EXPECT_EQ(gfx::resources::RenderTargetDepth(), 1) << c.what;
    }
}

TEST_F(LightBeamsTest, DrawingBeamsLeavesTheSharedBeamShaderAndTheUseCountsAlone) {
    DefineShader(ShaderText("GLOW", "white.tga", false, true));
    DefineShader(ShaderText("BEAMFLARE", "white.tga", true, false));
    DefineShader(ShaderText("BEAMOPAQUE", "black.tga", false, false));
    BuildGlowingSquare();
    const shaders::Shader* opaque = manager_.GetShaderByName("BEAMOPAQUE");
    const shaders::Shader* glow = manager_.GetShaderByName("GLOW");
    ASSERT_TRUE(opaque && glow);
    const int black = opaque->passes[0].texture;
    const int white = glow->passes[0].texture;
    ASSERT_GE(black, 0);
    ASSERT_GE(white, 0);
    ASSERT_NE(black, white);
    EXPECT_EQ(opaque->use_count, 1);

    for (int frame = 0; frame < 5; ++frame) Render(0.1f * static_cast<float>(frame));
    EXPECT_EQ(opaque->passes[0].texture, black);
    EXPECT_EQ(opaque->passes[0].texture_name, "black.tga");
    EXPECT_EQ(manager_.GetTexture(white)->use_count, 2);  // GLOW and BEAMFLARE

    // Someone else still holds GLOW when the scene goes: its texture must stay.
    const int held = manager_.AcquireShader("GLOW");
    ASSERT_GE(held, 0);
    scene_.ClearScene();
    EXPECT_EQ(scene_.beam_shader(), -1);
    EXPECT_EQ(opaque->use_count, 0);
    EXPECT_EQ(opaque->passes[0].texture, -1);
    EXPECT_EQ(glow->use_count, 1);
    const shaders::ShaderTexture* texture = manager_.GetTexture(white);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->use_count, 1);
    EXPECT_NE(gfx::resources::GetBaseTexture(texture->handle), nullptr);
    const shaders::ShaderTexture* gone = manager_.GetTexture(black);
    EXPECT_TRUE(gone == nullptr || gone->use_count == 0);
    manager_.ReleaseShader(held);
}

TEST_F(LightBeamsTest, TheFrameKeepsItsViewportCameraAndTargetAfterBeams) {
    DefineShader(ShaderText("GLOW", "white.tga", false, true));
    DefineShader(ShaderText("BEAMFLARE", "white.tga", true, false));
    DefineShader(ShaderText("BEAMOPAQUE", "black.tga", false, false));
    const struct {
        const char* what;
        float x, y, width, height;  // the scene's viewport, in 640 x 480 units
        bool flip_x;
    } cases[] = {
        {"whole screen", 0, 0, 640, 480, false},
        {"a corner", 320, 240, 320, 240, false},
        {"flipped", 0, 0, 640, 480, true},
    };
    gfx::Device* device = gfx::display::GetDevice();
    for (const auto& c : cases) {
        BuildGlowingSquare();
        scene_.viewport_x = c.x;
        scene_.viewport_y = c.y;
        scene_.viewport_width = c.width;
        scene_.viewport_height = c.height;
        scene_.flip_x = c.flip_x;
        SceneView view;
        SetupCamera(scene_, view, 0.0f, 0.0f);
        gfx::Viewport before{};
        device->GetViewport(&before);
        device->BeginScene();
        DrawScene(scene_, &view, true, 0.0f);
        device->EndScene();
        gfx::Viewport after{};
        device->GetViewport(&after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0) << c.what;
        gfx::Matrix transform{};
        device->GetTransform(gfx::TS_VIEW, &transform);
        EXPECT_EQ(std::memcmp(&transform, &view.view, sizeof(transform)), 0) << c.what;
        device->GetTransform(gfx::TS_PROJECTION, &transform);
        EXPECT_EQ(std::memcmp(&transform, &view.projection, sizeof(transform)), 0) << c.what;
        EXPECT_EQ(gfx::resources::RenderTargetDepth(), 1) << c.what;
        scene_.ClearScene();
    }
}

}  // namespace
}  // namespace qvn
