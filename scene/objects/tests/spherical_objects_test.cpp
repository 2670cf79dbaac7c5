// The spherical object and the beat ball: the generated surfaces on the CPU, then one frame of
// each on a real device.
#include "scene/objects/spherical_objects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "audio/beat_detector.h"
#include "scene/tests/scene_render_fixture.h"
#include "shaders/batch_queue.h"

namespace qvn {
namespace {

using shaders::DrawVertex;

float Length(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

// Every position finite and every normal finite and of unit length.
void ExpectFiniteUnitNormals(const std::vector<DrawVertex>& vertices, const char* what) {
    // Failures are counted and reported once for the whole mesh, so a broken surface gives one
    // message instead of thousands.
    int bad = 0;
    for (const DrawVertex& v : vertices) {
        const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
                            std::isfinite(v.nx) && std::isfinite(v.ny) && std::isfinite(v.nz);
        // The finite check has to stand beside the length check: with a NaN normal the comparison
        // against 1e-4 is false, so the length test alone would let it through.
        bad += !finite || std::fabs(Length(v.nx, v.ny, v.nz) - 1.0f) > 1e-4f;
    }
    EXPECT_EQ(bad, 0) << what;
}

// ---- The spherical object ----------------------------------------------------------------------

TEST(SphericalObject, EveryShapeReachesThirtyUnitsAtItsFarthestPoint) {
    for (int shape = 0; shape < kSphericalShapes; ++shape) {
        float farthest = 0.0f;
        for (int k = 0; k < kSphericalVertices; ++k) {
            const Float3 p = SphericalShapePoint(shape, k);
            // The shape's own coordinates are measured from the origin, so this is the radius of
            // the smallest origin-centred sphere that holds the shape. Each shape must touch that
            // sphere, not merely fit inside it.
            farthest = std::max(farthest, Length(p.x, p.y, p.z));
        }
        EXPECT_NEAR(farthest, kSphericalRadius, 1e-3f) << shape;
    }
}

TEST(SphericalObject, HoldsAShapeForASecondThenEasesIntoTheNext) {
    // The blend follows a sine over a quarter turn, so half-way through the easing second it is
    // sin(45 degrees), about 0.707, and not 0.5.
    const float half_eased = std::sin(std::numbers::pi_v<float> / 4.0f);
    // A shape takes two seconds, one held and one easing. At 3.5 the clock is 1.5 s into shape 1,
    // so it blends towards shape 2; at 13.5 it is 1.5 s into shape 6, which wraps to shape 0. The
    // cycle restarts at 14, and a negative clock counts as 0.
    const struct {
        float now;
        int from, to;
        float f;
    } cases[] = {
        {0.0f, 0, 1, 0.0f},        {0.5f, 0, 1, 0.0f},  {1.0f, 0, 1, 0.0f},
        {1.5f, 0, 1, half_eased},  {2.0f, 1, 2, 0.0f},  {3.5f, 1, 2, half_eased},
        {13.5f, 6, 0, half_eased}, {14.0f, 0, 1, 0.0f}, {-1.0f, 0, 1, 0.0f},
    };
    std::vector<DrawVertex> vertices(kSphericalVertices);
    for (const auto& c : cases) {
        BuildSphericalVertices(c.now, vertices.data());
        float worst = 0.0f;
        for (int k = 0; k < kSphericalVertices; ++k) {
            const Float3 a = SphericalShapePoint(c.from, k), b = SphericalShapePoint(c.to, k);
            const DrawVertex& v = vertices[static_cast<size_t>(k)];
            // The expected point is a + f * (b - a) on each axis. Keeping the largest error over
            // the three axes and the whole mesh gives one figure to check per clock value.
            worst = std::max({worst, std::fabs(v.x - (a.x + c.f * (b.x - a.x))),
                              std::fabs(v.y - (a.y + c.f * (b.y - a.y))),
                              std::fabs(v.z - (a.z + c.f * (b.z - a.z)))});
        }
        EXPECT_LT(worst, 1e-4f) << c.now;
    }
}

TEST(SphericalObject, NoVertexIsEverNotANumber) {
    std::vector<DrawVertex> vertices(kSphericalVertices);
    // Every shape held and half-way into the next, and clock values no demo should reach.
    for (float now : {0.0f, 1.5f, 2.5f, 3.5f, 5.5f, 7.5f, 9.5f, 11.5f, 13.5f, 1e30f, -3.0f,
                      std::numeric_limits<float>::quiet_NaN()}) {
        // Huge, negative and NaN clocks must still end in a valid pair of shapes and a finite
        // blend, because the result is checked exactly as for ordinary times.
        BuildSphericalVertices(now, vertices.data());
        ExpectFiniteUnitNormals(vertices, std::to_string(now).c_str());
    }
}

TEST(SphericalObject, TheIndexTableClosesEachRowOverTheSeam) {
    const uint16_t* indices = SphericalIndices();
    int largest = 0;
    for (int i = 0; i < kSphericalTriangles * 3; ++i) largest = std::max<int>(largest, indices[i]);
    EXPECT_LT(largest, kSphericalVertices);
    // The last quad of row 0 wraps back to column 0.
    const int last = (75 - 1) * 6;
    EXPECT_EQ(indices[last + 0], 74);
    EXPECT_EQ(indices[last + 1], 74 + 76);
    EXPECT_EQ(indices[last + 2], 0);
    EXPECT_EQ(indices[last + 4], 76);
}

// ---- The beat ball -----------------------------------------------------------------------------

class BeatBallTest : public ::testing::Test {
  protected:
    // The rows of past spectra outlive a single build and are shared between tests, so they are
    // cleared on both sides of each one. Otherwise an earlier beat would show up on the rings of
    // the next test.
    void SetUp() override { ResetBeatBallHistory(); }
    void TearDown() override { ResetBeatBallHistory(); }
    const DrawVertex& At(int ring, int column) const {
        // Vertices are stored ring after ring, with kBeatBallGrid columns to a ring.
        return vertices_[static_cast<size_t>(ring * kBeatBallGrid + column)];
    }
    float RadiusAt(int ring, int column) const {
        const DrawVertex& v = At(ring, column);
        return Length(v.x, v.y, v.z);
    }
    std::vector<DrawVertex> vertices_ = std::vector<DrawVertex>(kBeatBallVertices);
};

TEST_F(BeatBallTest, ARoundBallWithoutSpectrumAndASmallerOneInSilence) {
    const std::vector<float> silence(kBeatSpectrumBins, 0.0f);
    // With a spectrum the radius is 20 * (bin * 1.5 + 0.8), so silence gives 20 * 0.8 = 16. A null
    // spectrum leaves the plain radius of 20.
    const struct {
        const char* what;
        const float* bins;
        float radius;
    } cases[] = {{"no spectrum", nullptr, 20.0f}, {"silence", silence.data(), 16.0f}};
    for (const auto& c : cases) {
        // The history is not reset between the two cases, yet silence must give 16 on every ring.
        // A frame without a spectrum may therefore leave nothing behind that changes a later
        // radius.
        BuildBeatBallVertices(c.bins, vertices_.data());
        for (int ring = 0; ring < kBeatBallGrid; ++ring)
            for (int column = 0; column < kBeatBallGrid; ++column)
                ASSERT_NEAR(RadiusAt(ring, column), c.radius, 1e-3f)
                    << c.what << " " << ring << " " << column;
        ExpectFiniteUnitNormals(vertices_, c.what);
    }
}

TEST_F(BeatBallTest, TheSpectrumIsMirroredAboutTheMiddleColumnAndTravelsBackOverTheRings) {
    std::vector<float> ramp(kBeatSpectrumBins, 0.0f);
    // Bin i holds i / 38 and column c reads bin |c - 38|. Column 38 gets bin 0 and stands at 16;
    // column 0 gets bin 38 and stands at 20 * 2.3 = 46.
    for (int i = 0; i <= 38; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i) / 38.0f;
    const std::vector<float> silence(kBeatSpectrumBins, 0.0f);
    std::vector<float> beat(kBeatSpectrumBins, 0.0f);
    beat[0] = 1.0f;

    // The newest spectrum sits on ring 0, the pole (20, 0, 0): each column's copy of the pole
    // point stands out along x by its bin.
    BuildBeatBallVertices(ramp.data(), vertices_.data());
    for (int column = 0; column < kBeatBallGrid; ++column) {
        const float bin = static_cast<float>(std::abs(column - 38)) / 38.0f;
        EXPECT_NEAR(At(0, column).x, 20.0f * (bin * 1.5f + 0.8f), 1e-3f) << column;
    }

    // Without this the ramp would still be in the history and would appear on ring 75 in the next
    // frames.
    ResetBeatBallHistory();
    BuildBeatBallVertices(beat.data(), vertices_.data());
    // The beat fills bin 0 alone, so just the middle column rises to 46 while its neighbour,
    // reading bin 1, stays at 16.
    EXPECT_NEAR(At(0, 38).x, 20.0f * 2.3f, 1e-3f);
    EXPECT_NEAR(At(0, 37).x, 20.0f * 0.8f, 1e-3f);
    // Each frame the older rows move one ring back from the far pole: the beat is on ring 75
    // a frame later and on ring 74 the frame after.
    BuildBeatBallVertices(silence.data(), vertices_.data());
    EXPECT_NEAR(At(0, 38).x, 16.0f, 1e-3f);
    EXPECT_NEAR(RadiusAt(75, 38), 20.0f * 2.3f, 1e-3f);
    EXPECT_NEAR(RadiusAt(75, 37), 16.0f, 1e-3f);
    // A second silent frame pushes the beat on to ring 74 and puts the first silent frame on ring
    // 75.
    BuildBeatBallVertices(silence.data(), vertices_.data());
    EXPECT_NEAR(RadiusAt(74, 38), 20.0f * 2.3f, 1e-3f);
    EXPECT_NEAR(RadiusAt(75, 38), 16.0f, 1e-3f);
    ExpectFiniteUnitNormals(vertices_, "after a beat");
}

TEST_F(BeatBallTest, NormalsOfTheRoundBallPointAlongTheRadius) {
    BuildBeatBallVertices(nullptr, vertices_.data());
    float worst = 1.0f;
    // The first and last rings and the last column are left out, so the check covers the inner
    // part of the grid.
    for (int ring = 1; ring < kBeatBallGrid - 1; ++ring)
        for (int column = 0; column < kBeatBallGrid - 1; ++column) {
            const DrawVertex& v = At(ring, column);
            const float r = Length(v.x, v.y, v.z);
            // Dividing by the radius leaves the cosine of the angle between normal and radius. The
            // absolute value accepts normals that point inwards as well as outwards; 0.99 allows
            // about 8 degrees.
            worst = std::min(worst, std::fabs((v.x * v.nx + v.y * v.ny + v.z * v.nz) / r));
        }
    EXPECT_GT(worst, 0.99f);
}

// ---- Whole frames ------------------------------------------------------------------------------

using testing_support::FlatMaterial;
using testing_support::FrontCamera;
using testing_support::SquareMesh;

class SphericalRenderTest : public testing_support::SceneRenderFixture {
  protected:
    void SetUp() override {
        SceneRenderFixture::SetUp();
        // Both hold state outside the scene, so a frame drawn by an earlier test could otherwise
        // change the shape of this ball.
        ResetBeatBallHistory();
        ResetBeatDetector();
    }
    void TearDown() override {
        // The observer refers to a vector local to the test body, so it must be gone before the
        // base class tears down.
        shaders::SetDrawObserver(nullptr);
        SceneRenderFixture::TearDown();
    }
};

TEST_F(SphericalRenderTest, EachObjectIsDrawnWhereItsMeshStandsAsOneBatch) {
    const struct {
        const char* name;
        uint32_t triangles;
    } cases[] = {{"@SPHERICAL", kSphericalTriangles}, {"@BOLASYNC", kBeatBallTriangles}};
    for (const auto& c : cases) {
        // The previous object has to go first, or its draw call would be counted along with this
        // one.
        scene_.ClearScene();
        SceneLoadData data;
        data.automatic_materials = {FlatMaterial("RED", 0xFF0000)};
        // Right of centre, far enough for a radius of 20 to 30 to fit in the right half.
        data.meshes.push_back(SquareMesh(c.name, {100.0f, 0.0f, 300.0f}, 1.0f, "RED"));
        data.cameras.push_back(FrontCamera());
        Build(std::move(data));
        std::vector<shaders::DrawRecord> draws;
        shaders::SetDrawObserver(
            [&draws](const shaders::DrawRecord& record) { draws.push_back(record); });
        const Picture picture = Render(0.5f);
        shaders::SetDrawObserver(nullptr);
        ASSERT_EQ(draws.size(), 1u) << c.name;
        EXPECT_EQ(draws[0].batches, 1) << c.name;
        EXPECT_EQ(draws[0].triangles, c.triangles) << c.name;
        // The arguments are the left, top, right and bottom of a rectangle as fractions of the
        // frame. The object must light the area around its mesh and leave the left 45 percent
        // black, which would fail if it were drawn at the origin.
        EXPECT_GT(picture.Lit(0.7f, 0.4f, 0.86f, 0.6f), 500) << c.name;
        EXPECT_EQ(picture.Lit(0.0f, 0.0f, 0.45f, 1.0f), 0) << c.name;
    }
}

}  // namespace
}  // namespace qvn
