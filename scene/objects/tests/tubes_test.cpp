// Distort balls, spike tubes and the trauma tunnel: their geometry as tables without a device,
// then small scenes drawn headless on a real device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/random.h"
#include "app/tag_reader.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/matrix_math.h"
#include "gfx/resource_manager.h"
#include "scene/objects/distort_ball.h"
#include "scene/objects/spike_tube.h"
#include "scene/objects/trauma.h"
#include "scene/scene.h"
#include "scene/scene_load_data.h"
#include "scene/scene_renderer.h"
#include "scene/tests/scene_render_fixture.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// The tests read the raw vertex buffer through this type, so its fields must follow the order in
// which the ball's builder writes them. Its size, eight floats or 32 bytes, is also passed to
// Setup as the stride.
struct BallVertex {
    Float3 position, normal;
    float u, v;
};
// The tube's vertices carry no texture coordinates, so the stride is six floats, 24 bytes.
struct TubeVertex {
    Float3 position, normal;
};

bool Finite(const Float3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
float Length(const Float3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// ---- Distort ball ------------------------------------------------------------------------------

TEST(DistortBall, ControlValuesAtTheStart) {
    const DistortControls c = DistortControlsAt(0.0f);
    // Only a sample of the control values is checked, by index k. Entry 1 comes to (sin(1.2 pi) +
    // 1.5) / 2, about 0.456, and entry 7 to sin(0.8 pi) + 1, about 1.588.
    const struct {
        int k;
        float value;
    } cases[] = {{0, 0.75f},
                 {1, (std::sin(1.2f * 3.14159265f) + 1.5f) * 0.5f},
                 {6, 1.0f},
                 {7, std::sin(0.8f * 3.14159265f) + 1.0f},
                 {11, 1.0f}};
    for (const auto& expected : cases)
        EXPECT_NEAR(c[static_cast<size_t>(expected.k)], expected.value, 1e-5f) << expected.k;
    // The object starts from these, not from zeros: its first frame is a ball, not a point.
    DistortBall ball;
    ASSERT_EQ(ball.Init(SpecialObjectSource{}), 0);
    // This is an exact comparison, so Init must arrive at the very same floats as
    // DistortControlsAt(0).
    EXPECT_EQ(ball.controls(), c);
}

TEST(DistortBall, SplineStaysOnItsSixValues) {
    // Six values make three segments of four neighbours each, so p runs from 0 to 3. The expected
    // numbers are those of a uniform cubic B-spline: at p = 3 the last value weighs 1/6, so 6
    // gives 1; at 2.5 it weighs 0.125 / 6, which gives 0.125. The weights add up to 1, so equal
    // values return themselves.
    const float flat[6] = {0.75f, 0.75f, 0.75f, 0.75f, 0.75f, 0.75f};
    const float last[6] = {0, 0, 0, 0, 0, 6};
    const float first[6] = {6, 0, 0, 0, 0, 0};
    const struct {
        const float* values;
        float p, expected;
    } cases[] = {
        {flat, 0.0f, 0.75f},  {flat, 1.5f, 0.75f}, {flat, 3.0f, 0.75f},
        {last, 3.0f, 1.0f},  // the end of the last segment, not a seventh value
        {last, 2.5f, 0.125f}, {first, 0.0f, 1.0f}, {first, 1.0f, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(DistortSpline(c.values, c.p), c.expected, 1e-6f) << c.p;
    // Far outside the range (and NaN) reads nothing past the values.
    EXPECT_TRUE(std::isfinite(DistortSpline(flat, 1e9f)));
    EXPECT_TRUE(std::isfinite(DistortSpline(flat, -1e9f)));
    // No result is expected for NaN; the call is made to exercise the path that turns p into a
    // segment number.
    DistortSpline(flat, std::nanf(""));
}

TEST(DistortBall, EvenControlValuesMakeASphereWithOutwardNormals) {
    DistortControls controls;
    // Equal controls make the spline constant, which takes the distortion away and leaves a sphere
    // whose radius can be worked out by hand.
    controls.fill(0.75f);
    GeometryBuffer buffer;
    buffer.Setup(sizeof(BallVertex), 0x112);
    BuildDistortBallVertices(controls, buffer);
    // The mesh is a grid of 40 by 40 vertices. Indices 0 to 39 and 1560 to 1599 are its first and
    // last 40, the ones treated as poles below.
    ASSERT_EQ(buffer.vertex_count(), 1600u);
    const float radius = 0.35f * 0.75f * kDistortBallRadius * 0.75f;
    for (uint32_t i = 0; i < buffer.vertex_count(); ++i) {
        const auto& v = *reinterpret_cast<const BallVertex*>(buffer.vertex(i));
        ASSERT_TRUE(Finite(v.position) && Finite(v.normal)) << i;
        EXPECT_NEAR(Length(v.position), radius, 1e-4f) << i;
        EXPECT_NEAR(Length(v.normal), 1.0f, 1e-5f) << i;
        // The seam joins the two ends of every column too, which on the ball are the poles.
        const bool pole = i < 40 || i >= 1560;
        if (!pole) {
            // For a unit normal this product is the radius times the cosine of the angle between
            // them. Being signed, it also fails for normals that point inwards, and 0.99 allows
            // about 8 degrees.
            EXPECT_GT(Dot(v.normal, v.position), 0.99f * radius) << i;
        }
    }
}

TEST(DistortBall, NoVertexIsEverNaN) {
    GeometryBuffer buffer;
    buffer.Setup(sizeof(BallVertex), 0x112);
    for (float t : {0.0f, 0.37f, 1.0f, 12.5f, 1000.0f}) {
        // The same buffer is filled again for each time, so the builder must start over instead of
        // appending to the previous mesh.
        BuildDistortBallVertices(DistortControlsAt(t), buffer);
        for (uint32_t i = 0; i < buffer.vertex_count(); ++i) {
            const auto& v = *reinterpret_cast<const BallVertex*>(buffer.vertex(i));
            ASSERT_TRUE(Finite(v.position) && Finite(v.normal)) << "t " << t << " vertex " << i;
        }
    }
}

// ---- Spike tube --------------------------------------------------------------------------------

TEST(SpikeTube, RadiusStaysWithinItsBounds) {
    // These start outside the possible range so that the first sample replaces both.
    float low = 1e9f, high = -1e9f;
    for (int xi = -400; xi <= 400; ++xi)
        for (int ti = 0; ti <= 200; ++ti) {
            // Samples run from -680 to 680 along the tube and from 0 to 26 in time, so negative
            // positions are covered too.
            const float r = SpikeTubeRadius(static_cast<float>(xi) * 1.7f,
                                            static_cast<float>(ti) * 0.13f, 10.0f);
            low = std::min(low, r);
            high = std::max(high, r);
        }
    EXPECT_GE(low, 1.2f - 1e-4f);
    EXPECT_LE(high, 10.8f + 1e-4f);
    // The bounds above would also hold for a plain cylinder. These two make sure the radius really
    // swings over most of its range.
    EXPECT_LT(low, 3.0f);  // the ripple does reach deep
    EXPECT_GT(high, 9.0f);
}

// Frustum planes of a camera at `eye` looking along +z (or -z), fov 90.
void Planes(Float3 eye, bool backwards, Plane planes[6]) {
    gfx::Matrix view = gfx::Matrix::Identity();
    // Negating x and z is a half turn about y, a rotation that keeps the handedness; negating z
    // alone would mirror the view.
    if (backwards) view.m[0][0] = view.m[2][2] = -1.0f;  // half a turn about y
    const float tx = -eye.x, ty = -eye.y, tz = -eye.z;
    // The last row holds minus the eye position after the rotation. For an eye at z = -60 looking
    // forwards it is +60, which puts the tube ahead of the camera; looking backwards it is -60,
    // behind it.
    view.m[3][0] = tx * view.m[0][0];
    view.m[3][1] = ty;
    view.m[3][2] = tz * view.m[2][2];
    FrustumPlanes(gfx::Multiply(view, SceneProjection(90.0f, 1.0f, false, false)), planes);
}

TEST(SpikeTube, ExtentCoversWhatTheCameraSees) {
    const SpikeTubeShape shape;
    // A sphere of this radius around a point on the axis encloses the widest ring there, spikes
    // included, and is what visibility is judged by.
    const float reach = shape.base_radius + shape.spike_length;
    const struct {
        const char* what;
        Float3 eye;
        bool backwards;
        bool any;
    } cases[] = {
        {"beside the tube", {0, 0, -60}, false, true},
        {"far along it", {1000.5f, 0, -60}, false, true},
        {"at a negative x", {-37.5f, 0, -60}, false, true},
        {"close, seeing a short stretch", {0, 0, -25}, false, true},
        {"far away, seeing a long one", {0, 0, -400}, false, true},
        {"looking away", {0, 0, -60}, true, false},
    };
    for (const auto& c : cases) {
        Plane planes[6];
        Planes(c.eye, c.backwards, planes);
        float start = 0.0f;
        // The count starts at -1 so that a call which never writes its result fails both the zero
        // check and the greater-than-zero check.
        int segments = -1;
        SpikeTubeExtent(planes, c.eye.x, shape, &start, &segments);
        // When nothing is visible the count must be zero, and the start position then has no
        // meaning and is not checked.
        if (!c.any) {
            EXPECT_EQ(segments, 0) << c.what;
            continue;
        }
        ASSERT_GT(segments, 0) << c.what;
        EXPECT_LE(segments, shape.max_segments) << c.what;
        EXPECT_FALSE(SphereOutside(planes, {start, 0, 0}, reach)) << c.what;
        // The start must be tight: its own sphere is in view while the one a ring spacing of 8
        // earlier is not. Starting later would cut off visible tube, starting earlier would waste
        // segments.
        EXPECT_TRUE(SphereOutside(planes, {start - 8.0f, 0, 0}, reach)) << c.what;
        // At the segment limit the tube may end while still in view, so the far end is tested only
        // when the limit was not reached.
        if (segments < shape.max_segments) {
            const Float3 past{start + 8.0f * static_cast<float>(segments), 0, 0};
            EXPECT_TRUE(SphereOutside(planes, past, reach)) << c.what;
        }
        // Starts that are multiples of 8 keep the rings at fixed places as the camera moves, so
        // the ripple does not slide with it. For a negative start such as -40, fmod returns -0,
        // which still equals 0.
        EXPECT_EQ(std::fmod(start, 8.0f), 0.0f) << c.what;  // rings stay on the grid
    }
}

TEST(SpikeTube, GeometryIsClosedFiniteAndFacesOutward) {
    const SpikeTubeShape shape;
    for (int segments : {1, 2, 11, 30}) {
        GeometryBuffer buffer;
        buffer.Setup(sizeof(TubeVertex), 0x12);
        // Indices depend on the number of segments alone, so they are built once and must stay
        // valid while the vertices are rebuilt for each time.
        BuildSpikeTubeIndices(segments, buffer);
        for (float tau : {0.0f, 3.3f, 250.0f}) {
            BuildSpikeTubeVertices(shape, -40.0f, segments, tau, buffer);
            // This stops the test before the loops below read a buffer of the wrong size.
            ASSERT_EQ(buffer.vertex_count(), static_cast<uint32_t>(SpikeTubeVertexCount(segments)));
            for (uint16_t index : buffer.indices()) ASSERT_LT(index, buffer.vertex_count());
            for (uint32_t i = 0; i < buffer.vertex_count(); ++i) {
                const auto& v = *reinterpret_cast<const TubeVertex*>(buffer.vertex(i));
                ASSERT_TRUE(Finite(v.position) && Finite(v.normal)) << segments << " " << i;
                EXPECT_NEAR(Length(v.normal), 1.0f, 1e-4f) << i;
            }
            // The wall's normals point away from the axis.
            for (int i = 0; i < (segments + 1) * kSpikeRingVertices; ++i) {
                const auto& v =
                    *reinterpret_cast<const TubeVertex*>(buffer.vertex(static_cast<uint32_t>(i)));
                // The tube runs along x, so dropping x from the position leaves the direction
                // straight out from the axis.
                EXPECT_GT(Dot(v.normal, {0, v.position.y, v.position.z}), 0.0f)
                    << segments << " ring vertex " << i;
            }
        }
        // Every edge of a closed surface is shared by two triangles, walked once each way.
        const auto& idx = buffer.indices();
        int open = 0;
        std::map<std::pair<int, int>, int> count;
        // A triangle a, b, c adds the directed edges a-b, b-c and c-a. A neighbour wound the same
        // way walks the shared edge in reverse, so an edge whose reverse is absent from the map
        // lies on a border or between triangles of opposite winding.
        for (size_t t = 0; t < idx.size(); t += 3)
            for (int e = 0; e < 3; ++e) ++count[{idx[t + e], idx[t + (e + 1) % 3]}];
        for (const auto& [edge, n] : count)
            if (count.find({edge.second, edge.first}) == count.end()) ++open;
        // Only the two end rings of the tube stay open.
        EXPECT_EQ(open, 2 * kSpikeRingVertices) << segments;
    }
}

// ---- Trauma tunnel -----------------------------------------------------------------------------

Image Picture(uint32_t width, uint32_t height, uint32_t (*pixel)(uint32_t n)) {
    // The callback receives the running pixel number, row by row from 0. It is a plain function
    // pointer, so the lambdas passed in cannot capture anything.
    Image image;
    // An EXPECT is used because ASSERT returns without a value and so cannot stand in a function
    // that returns an image.
    EXPECT_EQ(image.Create({width, height, 0, FormatARGB32}), 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t value = pixel(y * width + x);
            std::memcpy(image.PixelAddress(x, y), &value, sizeof value);
        }
    return image;
}

SceneView DefaultView() {
    SceneView view;
    view.forward = {0, 0, 1};
    view.right = {1, 0, 0};
    view.up = {0, 1, 0};
    view.eye = {0, 0, 0};
    return view;
}

TEST(Trauma, HeightIsTheBlueByteOfAWrappedPixelNumber) {
    const Image one = Picture(1, 1, [](uint32_t) { return 0x11223344u; });
    const Image small = Picture(32, 64, [](uint32_t n) { return 0xFF000000u | n; });
    const Image none;
    // A grid point's number is 48 * ring + column, taken modulo the pixel count. Ring 42, column
    // 32 is number 2048, which wraps to pixel 0 of the 2048 in the picture. The last point, 3071,
    // wraps to pixel 1023, whose low byte is 255.
    const struct {
        const char* what;
        const Image* image;
        int ring, column;
        uint8_t height;
    } cases[] = {
        {"1x1 anywhere", &one, 0, 0, 0x44},
        {"1x1 last", &one, 63, 47, 0x44},
        {"32x64 first", &small, 0, 5, 5},
        {"32x64 inside", &small, 42, 32, (48 * 42 + 32) & 0xFF},
        {"32x64 past the end", &small, 63, 47, (3071 - 2048) & 0xFF},
        {"no picture", &none, 10, 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TraumaHeight(*c.image, c.ring, c.column), c.height) << c.what;
}

TEST(Trauma, RingsCentreOnTheirPathAndHeightsPushTheWall) {
    std::vector<TraumaVertex> vertices(kTraumaVertices);
    // A height h pushes the wall out to 10 * (1 + h / 1000), so 255 gives 12.55. The third pixel
    // has its other channels full and blue at zero, and must leave the radius at 10.
    const struct {
        uint32_t pixel;
        float radius;
    } cases[] = {{0x00000000u, 10.0f}, {0xFF0000FFu, 12.55f}, {0xFFFFFF00u, 10.0f}};
    for (const auto& c : cases) {
        // The colour is static because a lambda without captures can still read it, and Picture
        // takes no other kind.
        static uint32_t pixel;
        pixel = c.pixel;
        // One pixel wraps onto the whole grid, giving every wall point the same height and each
        // ring a true circle.
        const Image image = Picture(1, 1, [](uint32_t) { return pixel; });
        BuildTraumaVertices(image, 0.0f, DefaultView(), vertices.data());
        for (int ring : {0, 63}) {
            // At time 0 ring r's centre is (4 sin(0.075 r), y, 3 cos(0.075 r)).
            const float phase = 0.075f * static_cast<float>(ring);
            const Float3 centre{4.0f * std::sin(phase), -22.4f + 0.7f * static_cast<float>(ring),
                                3.0f * std::cos(phase)};
            Float3 sum{};
            // The 48th column repeats the first and would pull the average to one side. The other
            // 47 are evenly spaced, so their mean is the centre.
            for (int i = 0; i < kTraumaColumns - 1; ++i) {
                const TraumaVertex& v = vertices[static_cast<size_t>(48 * ring + i)];
                sum = {sum.x + v.x, sum.y + v.y, sum.z + v.z};
                EXPECT_NEAR(std::hypot(v.x - centre.x, v.z - centre.z), c.radius, 1e-4f)
                    << std::hex << c.pixel << " ring " << ring << " column " << i;
            }
            EXPECT_NEAR(sum.x / 47.0f, centre.x, 1e-4f) << ring;
            EXPECT_NEAR(sum.y / 47.0f, centre.y, 1e-4f) << ring;
            EXPECT_NEAR(sum.z / 47.0f, centre.z, 1e-4f) << ring;
        }
    }
    // The buffer still holds the last case, with height 0. Ring 0 has phase 0, so its centre is at
    // z = 3 and column 0 lies 10 further out, at 13.
    EXPECT_NEAR(vertices[0].z, 13.0f, 1e-5f);  // ring 0 column 0 at time 0
    EXPECT_NEAR(vertices[48 * 63].y, 21.7f, 1e-4f);
}

TEST(Trauma, VerticesStayFiniteAndTheSeamCloses) {
    // The factor 37 makes neighbouring pixels differ strongly, giving a rough wall with triangles
    // at many angles.
    const Image bumpy = Picture(32, 64, [](uint32_t n) { return (n * 37u) & 0xFFu; });
    std::vector<TraumaVertex> vertices(kTraumaVertices);
    SceneView on_the_wall = DefaultView();
    const struct {
        const char* what;
        SceneView view;
        float time;
    } cases[] = {
        {"at the start", DefaultView(), 0.0f},
        {"later", DefaultView(), 17.3f},
        {"eye on a vertex", on_the_wall, 0.0f},
    };
    // The wall is built once beforehand to learn where a vertex lies. The eye is then put exactly
    // there at the same time 0, so its view vector has zero length and cannot be normalised by
    // dividing.
    BuildTraumaVertices(bumpy, 0.0f, DefaultView(), vertices.data());
    const TraumaVertex first = vertices[0];
    // The case is copied because the table is const and one of its views still has to receive its
    // eye position.
    for (auto c : cases) {
        if (c.what == std::string("eye on a vertex")) c.view.eye = {first.x, first.y, first.z};
        BuildTraumaVertices(bumpy, c.time, c.view, vertices.data());
        for (int n = 0; n < kTraumaVertices; ++n) {
            const TraumaVertex& v = vertices[static_cast<size_t>(n)];
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
                << c.what << " " << n;
            EXPECT_EQ(v.diffuse >> 24, 0xFFu);
            EXPECT_EQ(v.specular >> 24, 0xFFu);
        }
        for (int r = 0; r < kTraumaRings; ++r) {
            // Column 47 must equal column 0 exactly, not nearly, or a hairline gap or a step in
            // the lighting would show. Its u differs on purpose: it is 4 where column 0 has 0, so
            // the texture runs on across the last quad.
            const TraumaVertex& a = vertices[static_cast<size_t>(48 * r)];
            const TraumaVertex& b = vertices[static_cast<size_t>(48 * r + 47)];
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.z, b.z);
            EXPECT_EQ(a.diffuse, b.diffuse);
            EXPECT_EQ(a.specular, b.specular);
            EXPECT_EQ(b.u, 4.0f);
        }
    }
    // 63 gaps between rings times 47 between columns times 2 triangles gives 5922.
    EXPECT_EQ(TraumaIndices().size(), static_cast<size_t>(5922 * 3));
}

// ---- Whole frames ------------------------------------------------------------------------------

void WriteTga(const std::string& path, uint32_t width, uint32_t height, uint32_t argb) {
    Image image;
    ASSERT_EQ(image.Create({width, height, 0, FormatARGB32}), 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) std::memcpy(image.PixelAddress(x, y), &argb, 4);
    ASSERT_EQ(image.SaveTga(path), 0) << path;
}

// The name picks the kind of special object the scene makes, and the single triangle is just
// enough mesh to carry that name and a shader.
LoadedMesh Stand(const std::string& name, const std::string& shader) {
    LoadedMesh mesh;
    mesh.elements.name = name;
    MeshElement& element = mesh.elements.elements.emplace_back();
    for (const auto& corner : {Float3{0, 0, 0}, Float3{1, 0, 0}, Float3{0, 1, 0}}) {
        MeshVertex vertex;
        vertex.position = corner;
        // The normal faces -z, towards the cameras of these tests, which look along +z.
        vertex.normal = Float3{0, 0, -1};
        element.vertices.push_back(vertex);
    }
    element.indices = {0, 1, 2};
    element.SetShaderName(shader);
    return mesh;
}

LoadedCamera CameraAt(Float3 position) {
    LoadedCamera camera;
    camera.name = "Eye";
    camera.position = position;
    camera.rotation = AxisAngle(Float3{1.0f, 0.0f, 0.0f}, -1.5707963f);  // looking along +z
    camera.fov = 60.0f;
    camera.near_clip = 1.0f;
    camera.far_clip = 1000.0f;
    return camera;
}

// The renderer looks for its textures under a relative path, so these tests run inside a temporary
// directory. dir_ is declared before cwd_, so the working directory would be restored before the
// directory goes even if TearDown did not run.
class TubesRenderTest : public testing_support::SceneRenderFixture {
  protected:
    void SetUp() override {
        // The directory change has to come first, as the relative texture paths below would
        // otherwise be written wherever the tests were started.
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        std::filesystem::create_directories(dir_.Path() / "data/textures");
        WriteTga("data/textures/bumps.tga", 8, 8, 0xFF8080FF);  // a flat normal map
        WriteTga("data/textures/white.tga", 8, 8, 0xFFFFFFFF);
        SceneRenderFixture::SetUp();
    }
    void TearDown() override {
        // The scene and device are shut down while their files are still reachable, and only then
        // does the process leave the directory.
        SceneRenderFixture::TearDown();
        cwd_.reset();
    }

    void DefineShader(const std::string& text) {
        TagTree tree;
        ASSERT_EQ(ParseTagText(tree, text), 0);
        // ParseShader returns the new shader's index, so any value from 0 up is a success.
        ASSERT_GE(shaders::ParseShader(manager_, *FindElement(GetRoot(tree), "SHADER")), 0);
    }
    static std::string TexturedPass(const std::string& texture) {
        return "<PASS>\n<TEXTURE>\n\"" + texture +
               "\"\n</TEXTURE>\n<CULL>\n\"CULL_NONE\"\n</CULL>\n</PASS>\n";
    }

    // This hides the fixture's own Build and returns the scene's result code, so that a test can
    // state which outcome it expects.
    int Build(const std::string& name, const std::string& shader, Float3 camera) {
        SceneLoadData data = OneObject(name, shader, camera);
        return scene_.BuildFromLoadData(data);
    }
    static SceneLoadData OneObject(const std::string& name, const std::string& shader,
                                   Float3 camera) {
        SceneLoadData data;
        AutomaticMaterial red;
        red.name = "RED";
        red.kind = 4;
        red.color = 0xFF0000;
        data.automatic_materials.push_back(red);
        data.meshes.push_back(Stand(name, shader));
        data.cameras.push_back(CameraAt(camera));
        return data;
    }

    // Pixels of the frame that are not black.
    int Lit(float now) { return Render(now).Lit(0.0f, 0.0f, 1.0f, 1.0f); }

    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
};

TEST_F(TubesRenderTest, ADistortBallIsDrawn) {
    ASSERT_EQ(Build("@DISTORTBALL01", "RED", {0, 0, -20}), 0);
    ASSERT_EQ(scene_.objects(SpecialKind::kDistortBall).size(), 1u);
    EXPECT_GT(Lit(0.0f), 10000);
    EXPECT_GT(Lit(0.5f), 10000);
}

TEST_F(TubesRenderTest, ASpikeTubeIsDrawnForTheStretchInView) {
    ASSERT_EQ(Build("@SPIKETUBE", "RED", {0, 0, -80}), 0);
    ASSERT_EQ(scene_.objects(SpecialKind::kSpikeTube).size(), 1u);
    EXPECT_GT(Lit(3.0f), 10000);
    // The list for a kind holds objects of that kind, which is what makes this cast valid.
    const auto& tube = static_cast<const SpikeTube&>(*scene_.objects(SpecialKind::kSpikeTube)[0]);
    EXPECT_GT(tube.segments(), 0);
    EXPECT_LE(tube.segments(), tube.shape.max_segments);
    EXPECT_EQ(tube.clock_at_init, 3.0f);  // the shape's time starts at the first frame
}

TEST_F(TubesRenderTest, TheTraumaTunnelStartsOnlyWithItsHeightPicture) {
    // The capture must exist before the scene is built, because the message is raised while the
    // object initialises.
    testing::CapturedMessages messages;
    // The build still succeeds: a failed Init costs the scene this one object, not the whole load.
    ASSERT_EQ(Build("@TRAUMA", "RED", {0, 0, 0}), 0);
    EXPECT_TRUE(scene_.objects(SpecialKind::kTrauma).empty());
    EXPECT_EQ(messages.LastError(), "missing data/textures/traumaheight.tga (32x64x32bpp)");
}

TEST_F(TubesRenderTest, TheTraumaTunnelDrawsWithHeightPicturesOfAnySize) {
    // The name is written in lower case here although the tunnel looks for it in upper case, so
    // this also covers the conversion when the shader is stored.
    DefineShader("<SHADER>\n<NAME>\n\"trauma\"\n</NAME>\n" + TexturedPass("bumps.tga") +
                 TexturedPass("white.tga") + "</SHADER>\n");
    // The grid has 3072 points. Each of these pictures has fewer pixels, 2048, 1 and 21, so they
    // all depend on the wrap-around.
    for (const auto& size : {std::pair{32u, 64u}, std::pair{1u, 1u}, std::pair{7u, 3u}}) {
        WriteTga("data/textures/traumaheight.tga", size.first, size.second, 0xFF000080);
        ASSERT_EQ(Build("@TRAUMA", "TRAUMA", {0, 0, 0}), 0);
        ASSERT_EQ(scene_.objects(SpecialKind::kTrauma).size(), 1u);
        EXPECT_GT(Lit(0.0f), 100000) << size.first << "x" << size.second;
        scene_.ClearScene();
    }
}

TEST_F(TubesRenderTest, TheTraumaTunnelWithoutItsShaderIsSkippedWithOneTrace) {
    WriteTga("data/textures/traumaheight.tga", 32, 64, 0xFF000080);
    // Both cases leave fewer than two textures for the tunnel. In the second the shader exists and
    // has two passes, but the one without a texture does not count.
    const struct {
        const char* what;
        std::string shader;  // empty: none defined
    } cases[] = {
        {"no shader", ""},
        {"one textured pass", "<SHADER>\n<NAME>\n\"TRAUMA\"\n</NAME>\n" +
                                  TexturedPass("white.tga") + "<PASS>\n</PASS>\n</SHADER>\n"},
    };
    for (const auto& c : cases) {
        // This drops the shader defined by the previous case, which would otherwise still be found
        // by name.
        manager_.Clear();
        ASSERT_EQ(manager_.Init(), 0);
        if (!c.shader.empty()) DefineShader(c.shader);
        testing::CapturedMessages messages;
        ASSERT_EQ(Build("@TRAUMA", "RED", {0, 0, 0}), 0) << c.what;
        // Unlike the height picture, a shader that cannot be used does not stop the object from
        // being created; it is noticed at drawing time.
        ASSERT_EQ(scene_.objects(SpecialKind::kTrauma).size(), 1u) << c.what;
        EXPECT_EQ(Lit(0.0f), 0) << c.what;
        // A second frame runs the same failing path again, to show that the message is not
        // repeated.
        Lit(0.1f);
        int traces = 0;
        for (const std::string& text : messages.Traces())
            traces += text.find("trauma tunnel is not drawn") != std::string::npos;
        EXPECT_EQ(traces, 1) << c.what;
        scene_.ClearScene();
    }
}

}  // namespace
}  // namespace qvn
