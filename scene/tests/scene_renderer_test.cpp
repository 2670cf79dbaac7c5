// Scene rendering: the pure parts as tables, then whole frames on a real device compared with
// each other (relations that hold whatever the rasteriser does at edges).
#include "scene/scene_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/random.h"
#include "app/tag_reader.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "scene/scene.h"
#include "scene/scene_load_data.h"
#include "scene/shadow_volumes.h"
#include "scene/tests/scene_render_fixture.h"
#include "shaders/shader_manager.h"

namespace qvn {
namespace {

// ---- Pure parts --------------------------------------------------------------------------------

TEST(SceneProjection, ScalesFlipsAndTheFixedFarPlane) {
    const struct {
        float fov;
        bool flip_x, flip_y;
        float m00, m11;
    } cases[] = {
        {90.0f, false, false, 1.0f, 1.0f / 0.75f},
        {90.0f, true, false, -1.0f, 1.0f / 0.75f},
        {90.0f, false, true, 1.0f, -1.0f / 0.75f},
        {60.0f, true, true, -1.7320508f, -1.7320508f / 0.75f},
    };
    for (const auto& c : cases) {
        const gfx::Matrix p = SceneProjection(c.fov, 2.0f, c.flip_x, c.flip_y);
        EXPECT_NEAR(p.m[0][0], c.m00, 1e-5f) << c.fov;
        EXPECT_NEAR(p.m[1][1], c.m11, 1e-5f) << c.fov;
        const float q = kSceneFarPlane / (kSceneFarPlane - 2.0f);
        EXPECT_FLOAT_EQ(p.m[2][2], q);
        EXPECT_EQ(p.m[2][3], 1.0f);
        EXPECT_FLOAT_EQ(p.m[3][2], -2.0f * q);
        EXPECT_EQ(p.m[3][3], 0.0f);
    }
}

TEST(FrustumCulling, SpheresOutsideAPlaneAreCulled) {
    // A camera at the origin looking along +z (identity view), fov 90: the sides are at 45
    // degrees horizontally.
    Plane planes[6];
    FrustumPlanes(SceneProjection(90.0f, 1.0f, false, false), planes);
    const struct {
        Float3 centre;
        float radius;
        bool outside;
    } cases[] = {
        {{0, 0, 10}, 1, false},      // straight ahead
        {{0, 0, -10}, 1, true},      // behind
        {{0, 0, -10}, 20, false},    // behind but big enough to reach in
        {{30, 0, 10}, 1, true},      // far to the right
        {{10.5f, 0, 10}, 1, false},  // straddles the right plane
        {{0, 0, 0.5f}, 0.1f, true},  // before the near plane
        {{0, 20, 10}, 1, true},      // above (the vertical half-angle is smaller)
    };
    for (const auto& c : cases)
        EXPECT_EQ(SphereOutside(planes, c.centre, c.radius), c.outside)
            << c.centre.x << " " << c.centre.y << " " << c.centre.z << " r " << c.radius;
}

TEST(Mirrors, PlanesReflectionsAndDegenerateCorners) {
    Float3 normal;
    float d = 0.0f;
    // The floor y = 1, corners wound so that the normal points up.
    ASSERT_TRUE(MirrorPlane({0, 1, 0}, {1, 1, 0}, {0, 1, 1}, normal, d));
    EXPECT_NEAR(normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(d, -1.0f, 1e-6f);
    const gfx::Matrix r = ReflectionMatrix(normal, d);
    // (2, 3, 4) mirrored through y = 1 is (2, -1, 4).
    const float x = 2 * r.m[0][0] + 3 * r.m[1][0] + 4 * r.m[2][0] + r.m[3][0];
    const float y = 2 * r.m[0][1] + 3 * r.m[1][1] + 4 * r.m[2][1] + r.m[3][1];
    const float z = 2 * r.m[0][2] + 3 * r.m[1][2] + 4 * r.m[2][2] + r.m[3][2];
    EXPECT_NEAR(x, 2.0f, 1e-5f);
    EXPECT_NEAR(y, -1.0f, 1e-5f);
    EXPECT_NEAR(z, 4.0f, 1e-5f);

    // The outline's corner is the right angle however the quad's first triangle was cut: a fan
    // (corners 0, 1, 2 of the quad) and the corner-first order give the same unit square.
    const struct {
        const char* what;
        Float3 p0, p1, p2;
    } cuts[] = {
        {"corner first", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {"fan", {0, 0, 0}, {1, 0, 0}, {1, 1, 0}},
        {"corner last", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    };
    for (const auto& c : cuts) {
        Float3 corners[4];
        MirrorParallelogram(c.p0, c.p1, c.p2, corners);
        float min_x = 9, max_x = -9, min_y = 9, max_y = -9;
        for (const Float3& corner : corners) {
            min_x = std::min(min_x, corner.x);
            max_x = std::max(max_x, corner.x);
            min_y = std::min(min_y, corner.y);
            max_y = std::max(max_y, corner.y);
        }
        EXPECT_EQ(min_x, 0.0f) << c.what;
        EXPECT_EQ(max_x, 1.0f) << c.what;
        EXPECT_EQ(min_y, 0.0f) << c.what;
        EXPECT_EQ(max_y, 1.0f) << c.what;
    }

    const struct {
        const char* what;
        Float3 p0, p1, p2;
    } degenerate[] = {
        {"one point three times", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {"two equal corners", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {"collinear", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
    };
    for (const auto& c : degenerate)
        EXPECT_FALSE(MirrorPlane(c.p0, c.p1, c.p2, normal, d)) << c.what;
}

// ---- Whole frames ------------------------------------------------------------------------------

using testing_support::FlatMaterial;
using testing_support::FrontCamera;
using testing_support::SquareMesh;

class SceneRenderTest : public testing_support::SceneRenderFixture {
  protected:
    static int Count(const Picture& picture, uint32_t rgb) {
        int count = 0;
        for (uint32_t p : picture.pixels) count += (p & 0xFFFFFF) == rgb ? 1 : 0;
        return count;
    }

    // A shader with a mirror pass, so the meshes that use it become mirrors.
    void DefineMirrorShader() {
        TagTree tree;
        ASSERT_EQ(ParseTagText(tree,
                               "<SHADER>\n<NAME>\n\"GLASS\"\n</NAME>\n<PASS>\n<CULL>\n"
                               "\"CULL_NONE\"\n</CULL>\n<MIRROR>\n</MIRROR>\n</PASS>\n"
                               "</SHADER>\n"),
                  0);
        ASSERT_GE(shaders::ParseShader(manager_, *FindElement(GetRoot(tree), "SHADER")), 0);
    }

    void DefineShader(const std::string& text) {
        TagTree tree;
        ASSERT_EQ(ParseTagText(tree, text), 0);
        ASSERT_GE(shaders::ParseShader(manager_, *FindElement(GetRoot(tree), "SHADER")), 0);
    }
};

// The quad of SquareMesh() turned to face +z (its plane normal points away from FrontCamera).
LoadedMesh BackQuad(const std::string& name, Float3 centre, float half, const std::string& shader) {
    LoadedMesh mesh = SquareMesh(name, centre, half, shader);
    std::swap(mesh.elements.elements[0].vertices[1], mesh.elements.elements[0].vertices[2]);
    return mesh;
}

// Three coloured squares in a picture with no symmetry.
SceneLoadData AsymmetricScene() {
    SceneLoadData data;
    data.automatic_materials = {FlatMaterial("RED", 0xFF0000), FlatMaterial("GREEN", 0x00FF00),
                                FlatMaterial("BLUE", 0x0000FF)};
    data.meshes.push_back(SquareMesh("A", {-3.0f, 2.0f, 0.0f}, 1.0f, "RED"));
    data.meshes.push_back(SquareMesh("B", {2.5f, -1.0f, 0.0f}, 1.5f, "GREEN"));
    data.meshes.push_back(SquareMesh("C", {0.5f, 2.5f, 2.0f}, 0.5f, "BLUE"));
    data.cameras.push_back(FrontCamera());
    return data;
}

TEST_F(SceneRenderTest, FlippingBothAxesTurnsThePictureHalfAround) {
    Build(AsymmetricScene());
    const Picture base = Render(0.0f);
    ASSERT_GT(Count(base, 0xFF0000), 100);
    ASSERT_GT(Count(base, 0x00FF00), 100);
    ASSERT_GT(Count(base, 0x0000FF), 100);
    // Red sits left and high: the left half of the upper half of the picture.
    EXPECT_EQ(base.At(base.width * 5 / 16, base.height / 4), 0xFF0000u);
    scene_.flip_x = scene_.flip_y = true;
    const Picture flipped = Render(0.0f);
    int differing = 0;
    for (uint32_t y = 0; y < base.height; ++y)
        for (uint32_t x = 0; x < base.width; ++x)
            differing += flipped.At(x, y) != base.At(base.width - 1 - x, base.height - 1 - y);
    // Edge pixels may fall either way under the fill rule; the pictures are otherwise equal.
    EXPECT_LT(differing, static_cast<int>(base.width + base.height) * 2) << differing;
}

TEST_F(SceneRenderTest, ASmallViewportIsGivenBackToTheLayersAbove) {
    Build(AsymmetricScene());
    scene_.viewport_x = 100.0f;
    scene_.viewport_y = 50.0f;
    scene_.viewport_width = 200.0f;
    scene_.viewport_height = 100.0f;
    gfx::Device* device = gfx::display::GetDevice();
    gfx::Viewport before{};
    device->GetViewport(&before);
    Render(0.0f);
    gfx::Viewport after{};
    device->GetViewport(&after);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
}

TEST_F(SceneRenderTest, AtMeshesAndTheirChildrenAreNotDrawn) {
    SceneLoadData data = AsymmetricScene();
    data.meshes[0].elements.name = "@PARTICLE1";  // red, the root of green
    data.meshes[1].parent = 0;
    data.meshes[1].position = Float3{5.5f, -3.0f, 0.0f};  // green keeps its place under red
    Build(std::move(data));
    const Picture picture = Render(0.0f);
    EXPECT_EQ(Count(picture, 0xFF0000), 0);
    EXPECT_EQ(Count(picture, 0x00FF00), 0);
    EXPECT_GT(Count(picture, 0x0000FF), 100);
}

TEST_F(SceneRenderTest, AStaticChildStaysWithItsMovingParent) {
    SceneLoadData data = AsymmetricScene();
    data.meshes[1].parent = 0;
    data.meshes[1].position = Float3{1.0f, 2.0f, 3.0f};
    PosRotController slide;
    for (int i = 0; i < 4; ++i)
        slide.samples.push_back({{static_cast<float>(i), 0.5f * static_cast<float>(i), 0.0f},
                                 AxisAngle({0, 0, 1}, 0.0f)});
    data.posrot_controllers.push_back(slide);
    data.posrot_owners.push_back({OwnerKind::kMesh, 0});
    Build(std::move(data));
    const SceneMesh& parent = *scene_.all_meshes()[0];
    const SceneMesh& child = *scene_.all_meshes()[1];
    for (int frame = 0; frame < 100; ++frame) {
        Render(static_cast<float>(frame) / 100.0f);
        EXPECT_FLOAT_EQ(child.world_position.x - parent.world_position.x, 1.0f) << frame;
        EXPECT_FLOAT_EQ(child.world_position.y - parent.world_position.y, 2.0f) << frame;
        EXPECT_FLOAT_EQ(child.world_position.z - parent.world_position.z, 3.0f) << frame;
    }
    EXPECT_EQ(child.position.x, 1.0f) << "the local position is never overwritten";
}

TEST_F(SceneRenderTest, ANinthLightChangesNothing) {
    SceneLoadData data;
    data.meshes.push_back(SquareMesh("WALL", {0.0f, 0.0f, 0.0f}, 4.0f, ""));  // "NULL": lit white
    data.cameras.push_back(FrontCamera());
    for (int i = 0; i < 8; ++i) {
        gfx::Light light{};
        light.type = gfx::LIGHT_DIRECTIONAL;
        light.diffuse = gfx::ColorValue{0.05f, 0.05f, 0.05f, 0.0f};
        light.direction = gfx::Vector3{0.0f, 0.0f, 1.0f};
        data.lights.push_back(light);
    }
    SceneLoadData nine = data;
    gfx::Light red{};
    red.type = gfx::LIGHT_DIRECTIONAL;
    red.diffuse = gfx::ColorValue{1.0f, 0.0f, 0.0f, 0.0f};
    red.direction = gfx::Vector3{0.0f, 0.0f, 1.0f};
    nine.lights.push_back(red);

    Build(std::move(data));
    const Picture eight_lights = Render(0.0f);
    const uint32_t centre = eight_lights.At(eight_lights.width / 2, eight_lights.height / 2);
    EXPECT_NE(centre, 0u) << "the eight lights light the wall";
    Build(std::move(nine));
    const Picture nine_lights = Render(0.0f);
    EXPECT_EQ(nine_lights.pixels, eight_lights.pixels);
}

// The renderer's lights and material reach the device as the lighting formula expects: a white
// material, the light's diffuse colour times the cosine, times a point light's attenuation.
TEST_F(SceneRenderTest, LightsFollowTheLightingFormulaAtTheCentre) {
    const float kCos60 = 0.5f;
    const struct {
        const char* what;
        uint32_t type;
        gfx::Vector3 position, direction;
        float attenuation0, attenuation1;
        float expected_share;
    } cases[] = {
        {"directional, head on", gfx::LIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, 1}, 1, 0, 1.0f},
        {"directional, 60 degrees",
         gfx::LIGHT_DIRECTIONAL,
         {0, 0, 0},
         {0.8660254f, 0, kCos60},
         1,
         0,
         kCos60},
        // Lighting is per vertex: every corner of the wall is sqrt(48) from the light, at a cosine
        // of 4 / sqrt(48), and the centre interpolates four equal corners.
        {"point, 4 units in front, attenuation 1 + d / 4",
         gfx::LIGHT_POINT,
         {0, 0, -4},
         {0, 0, 0},
         1,
         0.25f,
         (4.0f / std::sqrt(48.0f)) / (1.0f + 0.25f * std::sqrt(48.0f))},
    };
    for (const auto& c : cases) {
        SceneLoadData data;
        data.meshes.push_back(SquareMesh("WALL", {0.0f, 0.0f, 0.0f}, 4.0f, ""));
        data.cameras.push_back(FrontCamera());
        gfx::Light light{};
        light.type = c.type;
        light.diffuse = gfx::ColorValue{0.8f, 0.4f, 1.0f, 0.0f};
        light.position = c.position;
        light.direction = c.direction;
        light.range = 1000.0f;
        light.attenuation0 = c.attenuation0;
        light.attenuation1 = c.attenuation1;
        data.lights.push_back(light);
        Build(std::move(data));
        const Picture picture = Render(0.0f);
        const uint32_t centre = picture.At(picture.width / 2, picture.height / 2);
        const float channels[3] = {0.8f, 0.4f, 1.0f};
        for (int i = 0; i < 3; ++i) {
            const int expected = static_cast<int>(channels[i] * c.expected_share * 255.0f);
            const int actual = static_cast<int>((centre >> (16 - 8 * i)) & 0xFF);
            EXPECT_NEAR(actual, expected, 3) << c.what << " channel " << i;
        }
    }
}

TEST_F(SceneRenderTest, FogBlendsTowardsItsColourWithDepth) {
    SceneLoadData data;
    data.automatic_materials = {FlatMaterial("WHITE", 0xFFFFFF)};
    data.meshes.push_back(SquareMesh("NEAR", {-2.0f, 0.0f, -5.0f}, 1.0f, "WHITE"));
    data.meshes.push_back(SquareMesh("FAR", {2.0f, 0.0f, 40.0f}, 10.0f, "WHITE"));
    data.cameras.push_back(FrontCamera());
    Build(std::move(data));
    const Picture clear = Render(0.0f);
    scene_.fog = true;
    scene_.fog_start = 0.0f;
    scene_.fog_end = 1.0f;
    scene_.fog_color = 0x000000FF;
    const Picture fogged = Render(0.0f);
    // Table fog runs on window depth, which crowds towards 1 with distance: the far wall is
    // almost all fog, the near square keeps more of its white.
    const uint32_t near_pixel = fogged.At(fogged.width * 15 / 100, fogged.height / 2);
    const uint32_t far_pixel = fogged.At(fogged.width * 60 / 100, fogged.height / 2);
    EXPECT_EQ(clear.At(clear.width * 15 / 100, clear.height / 2), 0xFFFFFFu);
    EXPECT_EQ(clear.At(clear.width * 60 / 100, clear.height / 2), 0xFFFFFFu);
    // Window depth 1 - near / distance: 0.8 for the square 5 units away, 0.98 for the wall 50
    // away; linear fog from 0 to 1 keeps 20 % and 2 % of the white.
    EXPECT_NEAR(static_cast<int>((near_pixel >> 16) & 0xFF), 51, 3) << std::hex << near_pixel;
    EXPECT_NEAR(static_cast<int>((far_pixel >> 16) & 0xFF), 5, 3) << std::hex << far_pixel;
    EXPECT_LT(far_pixel & 0xFF0000, near_pixel & 0xFF0000)
        << std::hex << near_pixel << " " << far_pixel;
    EXPECT_EQ(far_pixel & 0xFF, 0xFFu) << "fog colour blue";
}

TEST_F(SceneRenderTest, ACameraShakeEndsOnTheDemoClockAtAnySpeed) {
    SceneLoadData data = AsymmetricScene();
    Build(std::move(data));
    scene_.SetSpeed(0.0f, 0.0f);  // a frozen animation must not freeze the shake
    scene_.noise_amplitude[0] = scene_.noise_amplitude[1] = scene_.noise_amplitude[2] = 1.0f;
    scene_.noise_start = 1.0f;
    scene_.noise_duration = 2.0f;
    Render(2.0f);
    EXPECT_NE(scene_.noise_duration, 0.0f) << "still shaking half way";
    Render(3.5f);
    EXPECT_EQ(scene_.noise_duration, 0.0f) << "over after its two seconds";
    EXPECT_EQ(scene_.noise_amplitude[0], 0.0f);
    // Once over, frames repeat exactly.
    EXPECT_EQ(Render(4.0f).pixels, Render(5.0f).pixels);
}

TEST_F(SceneRenderTest, AMirrorShowsTheSceneAsIfReflectedObjectsStoodBehindIt) {
    DefineMirrorShader();
    // Red stands behind the camera, where only the mirror shows it.
    SceneLoadData mirrored;
    mirrored.automatic_materials = {FlatMaterial("RED", 0xFF0000)};
    mirrored.meshes.push_back(SquareMesh("GLASS", {0.0f, 0.0f, 0.0f}, 8.0f, "GLASS"));
    mirrored.meshes.push_back(SquareMesh("RED", {2.0f, 1.0f, -20.0f}, 1.0f, "RED"));
    mirrored.cameras.push_back(FrontCamera());
    Build(std::move(mirrored));
    ASSERT_EQ(scene_.mirrors().size(), 1u);
    const Picture through_mirror = Render(0.0f);

    // The same picture without a mirror: red at its mirror image, 20 units in front.
    SceneLoadData direct;
    direct.automatic_materials = {FlatMaterial("RED", 0xFF0000)};
    direct.meshes.push_back(SquareMesh("RED", {2.0f, 1.0f, 20.0f}, 1.0f, "RED"));
    direct.cameras.push_back(FrontCamera());
    Build(std::move(direct));
    const Picture reflected_directly = Render(0.0f);

    const int red = Count(reflected_directly, 0xFF0000);
    ASSERT_GT(red, 100);
    int differing = 0;
    for (size_t i = 0; i < through_mirror.pixels.size(); ++i)
        differing +=
            (through_mirror.pixels[i] & 0xFFFFFF) != (reflected_directly.pixels[i] & 0xFFFFFF);
    EXPECT_LT(differing, red / 10)
        << "red pixels " << Count(through_mirror, 0xFF0000) << " of " << red;
    // Right of centre and above it, as seen directly: a mirror does not swap left and right.
    const uint32_t x = through_mirror.width / 2, y = through_mirror.height / 2;
    bool right_and_up = false;
    for (uint32_t yy = 0; yy < y; ++yy)
        for (uint32_t xx = x; xx < through_mirror.width; ++xx)
            right_and_up = right_and_up || through_mirror.At(xx, yy) == 0xFF0000u;
    EXPECT_TRUE(right_and_up);
}

TEST_F(SceneRenderTest, AMirrorSeenFromBehindReflectsNothingButHidesWhatIsBehindIt) {
    DefineMirrorShader();
    SceneLoadData data;
    data.automatic_materials = {FlatMaterial("RED", 0xFF0000), FlatMaterial("GREEN", 0x00FF00)};
    data.meshes.push_back(BackQuad("GLASS", {0.0f, 0.0f, 0.0f}, 1.0f, "GLASS"));
    data.meshes.push_back(SquareMesh("RED", {0.0f, 0.0f, 5.0f}, 5.0f, "RED"));
    // Green behind the camera would show in a mirror that faced it.
    data.meshes.push_back(SquareMesh("GREEN", {0.0f, 0.0f, -20.0f}, 10.0f, "GREEN"));
    data.cameras.push_back(FrontCamera());
    Build(std::move(data));
    ASSERT_EQ(scene_.mirrors().size(), 1u);
    const Picture picture = Render(0.0f);
    EXPECT_EQ(Count(picture, 0x00FF00), 0) << "no reflection from behind";
    // The glass still writes its depth, so the red wall behind it is hidden there ...
    EXPECT_EQ(picture.At(picture.width / 2, picture.height / 2), 0u);
    // ... and shows around it.
    EXPECT_EQ(picture.At(picture.width / 2, picture.height / 4), 0xFF0000u);
}

// A closed cube of twelve triangles around `centre`.
LoadedMesh Cube(const std::string& name, Float3 centre, float half, const std::string& shader) {
    LoadedMesh mesh;
    mesh.elements.name = name;
    MeshElement& element = mesh.elements.elements.emplace_back();
    for (int i = 0; i < 8; ++i) {
        MeshVertex vertex;
        vertex.position = Float3{i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half};
        element.vertices.push_back(vertex);
    }
    // Outward faces, each corner seen counter-clockwise from outside.
    element.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    element.SetShaderName(shader);
    mesh.position = centre;
    return mesh;
}

TEST(ShadowVolumes, AClosedCubeGetsAQuadPerEdgeAndExtrudesItsLitFaces) {
    const LoadedMesh cube = Cube("BOX", {0, 0, 0}, 0.5f, "CASTER");
    const MeshElement& element = cube.elements.elements[0];
    std::vector<shaders::DrawVertex> vertices;
    for (const MeshVertex& v : element.vertices)
        vertices.push_back({v.position.x, v.position.y, v.position.z, 0, 0, 0, 0, 0, 0});
    const ShadowData data = BuildShadowData(vertices.data(), element.indices.data(), 12);
    EXPECT_EQ(data.vertices.size(), 36u);
    EXPECT_EQ(data.edge_triangles, 36u) << "18 edges, each shared by two faces";
    EXPECT_EQ(data.triangle_count, 48u);
    EXPECT_EQ(data.indices.size(), 3u * 48u);
    // The faces come last, each wound the other way round.
    EXPECT_EQ(data.indices[3 * 36 + 1], 2);
    EXPECT_EQ(data.indices[3 * 36 + 2], 1);
    // Every edge quad starts with zero area: its corners coincide in pairs.
    for (uint32_t t = 0; t < data.edge_triangles; ++t) {
        const Float3& a = data.vertices[data.indices[3 * t]].position;
        const Float3& b = data.vertices[data.indices[3 * t + 1]].position;
        const Float3& c = data.vertices[data.indices[3 * t + 2]].position;
        const Float3 n{(b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y),
                       (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z),
                       (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)};
        EXPECT_EQ(n.x * n.x + n.y * n.y + n.z * n.z, 0.0f) << "edge triangle " << t;
    }

    // Light travelling down -y: the bottom face looks along it and stays, the rest move.
    std::vector<ShadowVertex> extruded;
    ExtrudeShadowVolume(data, {0.0f, -1.0f, 0.0f}, true, extruded);
    ASSERT_EQ(extruded.size(), 36u);
    for (size_t i = 0; i < extruded.size(); ++i) {
        const bool stays = data.vertices[i].normal.y * -1.0f >= 0.0f;
        EXPECT_EQ(extruded[i].position.y,
                  stays ? data.vertices[i].position.y : data.vertices[i].position.y - 100000.0f)
            << i;
    }
    EXPECT_TRUE(BuildShadowData(vertices.data(), element.indices.data(), 0).empty());
}

// Edge quads come in the byte order of their keys, as a memory comparison of the floats sorts
// them: 1.0 (00 00 80 3F) before -1.0 (00 00 80 BF) before 2.0 (00 00 00 40 is smaller still).
TEST(ShadowVolumes, EdgeQuadsFollowTheBytesOfTheirKeys) {
    struct Case {
        float first_x, second_x;  // x of two lone triangles' corners
        bool first_comes_first;
    };
    const Case cases[] = {
        {1.0f, -1.0f, true},  // numerically larger, smaller in bytes
        {-1.0f, 1.0f, false},
        {2.0f, 1.0f, true},    // 00 00 00 40 < 00 00 80 3F
        {0.25f, 0.5f, false},  // 00 00 80 3E > 00 00 00 3F
    };
    for (const Case& c : cases) {
        std::vector<shaders::DrawVertex> vertices;
        for (float x : {c.first_x, c.second_x})
            for (int k = 0; k < 3; ++k)
                vertices.push_back(
                    {x, static_cast<float>(k), static_cast<float>(k * k), 0, 0, 0, 0, 0, 0});
        const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
        const ShadowData data = BuildShadowData(vertices.data(), indices, 2);
        ASSERT_EQ(data.edge_triangles, 12u) << "six lone edges, two degenerate triangles each";
        // The first edge triangle belongs to the triangle whose smallest key sorts first.
        const bool first = data.indices[0] < 3;
        EXPECT_EQ(first, c.first_comes_first) << c.first_x << " vs " << c.second_x;
    }
}

TEST(ShadowVolumes, DegenerateFacesAndALightOnAVertexStayPut) {
    // A triangle with all three corners on one line, and a proper one whose corner holds the
    // light: neither has a direction to move along, so nothing becomes NaN.
    const std::vector<shaders::DrawVertex> vertices = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0, 0, 0, 0},
        {5, 0, 0, 0, 0, 0, 0, 0, 0}, {6, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 1, 0, 0, 0, 0, 0, 0, 0}};
    const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    const ShadowData data = BuildShadowData(vertices.data(), indices, 2);
    ASSERT_EQ(data.vertices.size(), 6u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(data.vertices[static_cast<size_t>(k)].normal.x, 0.0f);
    std::vector<ShadowVertex> extruded;
    for (const bool directional : {false, true}) {
        const Float3 light = directional ? Float3{0.0f, 0.0f, 1.0f} : Float3{5.0f, 0.0f, 0.0f};
        ExtrudeShadowVolume(data, light, directional, extruded);
        for (size_t i = 0; i < extruded.size(); ++i) {
            const Float3& p = extruded[i].position;
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
        }
        // The degenerate face has no normal and the lit corner no direction: they stay.
        for (size_t i : {size_t{0}, size_t{1}, size_t{2}})
            EXPECT_EQ(extruded[i].position.x, data.vertices[i].position.x) << i;
        if (!directional) {
            EXPECT_EQ(extruded[3].position.x, 5.0f);
        }
    }
}

TEST_F(SceneRenderTest, ACastersShadowLeavesOnlyTheAmbientShareAndBalancesTheStencil) {
    DefineShader(
        "<SHADER>\n<NAME>\n\"WALL\"\n</NAME>\n<RECEIVESHADOWS>\n</RECEIVESHADOWS>\n"
        "<PASS>\n<CULL>\n\"CULL_NONE\"\n</CULL>\n</PASS>\n</SHADER>\n");
    DefineShader(
        "<SHADER>\n<NAME>\n\"CASTER\"\n</NAME>\n<PROJECTSHADOWS>\n</PROJECTSHADOWS>\n"
        "<PASS>\n<CULL>\n\"CULL_NONE\"\n</CULL>\n</PASS>\n</SHADER>\n");
    SceneLoadData data;
    data.meshes.push_back(SquareMesh("WALL", {0.0f, 0.0f, 5.0f}, 8.0f, "WALL"));
    data.meshes.push_back(Cube("BOX", {-1.5f, 0.0f, 0.0f}, 1.0f, "CASTER"));
    data.cameras.push_back(FrontCamera());
    // Thirty degrees off the view axis: the box's shadow falls on the wall to its right, where
    // the camera sees it (centre x = -1.5 + 5 tan 30 = 1.39).
    gfx::Light light{};
    light.type = gfx::LIGHT_DIRECTIONAL;
    light.diffuse = gfx::ColorValue{0.6f, 0.6f, 0.6f, 0.0f};
    light.ambient = gfx::ColorValue{0.2f, 0.2f, 0.2f, 0.0f};
    light.direction = gfx::Vector3{0.5f, 0.0f, 0.8660254f};
    light.attenuation0 = 1.0f;
    data.lights.push_back(light);
    Build(std::move(data));
    scene_.shadows = true;
    const Picture picture = Render(0.0f);

    const auto red = [](uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); };
    // The wall at x = 1.39 (screen x 0.16 of the half width) is in the umbra, at x = 5.2 lit.
    const uint32_t umbra_x =
        picture.width / 2 + static_cast<uint32_t>(0.16f * static_cast<float>(picture.width) / 2);
    const uint32_t lit_x =
        picture.width / 2 + static_cast<uint32_t>(0.6f * static_cast<float>(picture.width) / 2);
    const uint32_t y = picture.height / 2;
    EXPECT_NEAR(red(picture.At(umbra_x, y)), 51, 3) << "ambient only";
    EXPECT_NEAR(red(picture.At(lit_x, y)), 51 + static_cast<int>(0.6f * 0.8660254f * 255.0f), 3)
        << "ambient and the light's share";

    // The volumes balance: the stencil is non-zero in the umbra only.
    gfx::Device* device = gfx::display::GetDevice();
    device->SetRenderState(gfx::RS_ZENABLE, 0);
    device->SetRenderState(gfx::RS_STENCILENABLE, 1);
    device->SetRenderState(gfx::RS_STENCILFUNC, gfx::CMP_NOTEQUAL);
    device->SetRenderState(gfx::RS_STENCILREF, 0);
    device->SetRenderState(gfx::RS_STENCILPASS, gfx::STENCILOP_KEEP);
    device->SetRenderState(gfx::RS_LIGHTING, 0);
    device->SetRenderState(gfx::RS_ALPHABLENDENABLE, 0);
    device->SetRenderState(gfx::RS_COLORWRITEENABLE, 15);
    device->SetRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
    device->SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_DIFFUSE);
    struct Tl {
        float x, y, z, rhw;
        uint32_t color;
    };
    const float w = static_cast<float>(picture.width), h = static_cast<float>(picture.height);
    const Tl screen[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFF00FF},
                          {w - 0.5f, -0.5f, 0, 1, 0xFFFF00FF},
                          {-0.5f, h - 0.5f, 0, 1, 0xFFFF00FF},
                          {w - 0.5f, h - 0.5f, 0, 1, 0xFFFF00FF}};
    device->SetVertexShader(gfx::FVF_XYZRHW | gfx::FVF_DIFFUSE);
    device->BeginScene();
    device->DrawPrimitiveUP(gfx::PT_TRIANGLESTRIP, 2, screen, sizeof(Tl));
    device->EndScene();
    device->SetRenderState(gfx::RS_STENCILENABLE, 0);
    device->SetRenderState(gfx::RS_ZENABLE, 1);
    gfx::Surface* target = nullptr;
    device->GetRenderTarget(&target);
    gfx::LockedRect locked{};
    target->LockRect(&locked, nullptr, gfx::LOCK_READONLY);
    const auto pixel = [&](uint32_t x, uint32_t yy) {
        return reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                                 yy * static_cast<uint32_t>(locked.pitch))[x] &
               0xFFFFFF;
    };
    const uint32_t in_umbra = pixel(umbra_x, y), lit = pixel(lit_x, y), corner = pixel(4, 4);
    target->UnlockRect();
    target->Release();
    EXPECT_EQ(in_umbra, 0xFF00FFu);
    EXPECT_NE(lit, 0xFF00FFu);
    EXPECT_NE(corner, 0xFF00FFu);
}

// A square facing the camera is square on the screen in the frame of either picture shape: the
// camera's aspect is the virtual screen's, which has the frame's shape. The 4:3 aspect in a
// 16:9 frame would draw it a third wider than tall.
TEST_F(SceneRenderTest, ASquareStaysSquareInAFrameOfEitherShape) {
    struct Case {
        uint32_t width, height;
        float virtual_width;
    };
    for (const Case& c : {Case{640, 480, 640.0f}, Case{854, 480, 480.0f * 16.0f / 9.0f}}) {
        scene_.ClearScene();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
        gfx::Adapter adapter = gfx::display::SyntheticAdapter();
        adapter.modes.push_back({c.width, c.height, 60, gfx::FMT_X8R8G8B8});
        gfx::display::SetAdapter(adapter);
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        request.width = c.width;
        request.height = c.height;
        ASSERT_EQ(gfx::display::CreateDevice(request), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        gfx::UpdateScreenSize();
        gfx::SetVirtualScreenWidth(c.virtual_width);
        SceneLoadData data;
        data.automatic_materials = {FlatMaterial("RED", 0xFF0000)};
        data.meshes.push_back(SquareMesh("A", {0.0f, 0.0f, 0.0f}, 2.0f, "RED"));
        data.cameras.push_back(FrontCamera());
        Build(data);
        scene_.viewport_width = gfx::GetVirtualScreenWidth();
        const Picture picture = Render(0.0f);
        uint32_t across = 0, down = 0;
        for (uint32_t x = 0; x < picture.width; ++x)
            across += picture.At(x, picture.height / 2) == 0xFF0000u;
        for (uint32_t y = 0; y < picture.height; ++y)
            down += picture.At(picture.width / 2, y) == 0xFF0000u;
        EXPECT_GT(down, 50u) << c.width;
        EXPECT_NEAR(static_cast<double>(across), static_cast<double>(down), 2.0) << c.width;
    }
    gfx::display::ResetAdapter();
}

}  // namespace
}  // namespace qvn
