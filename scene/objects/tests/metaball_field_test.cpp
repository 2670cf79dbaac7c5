// The metaball field: its tables, the surfaces it hands to a recording sink for balls in and out
// of the grid, and whole frames on a real device with a viewport and flips.
#include "scene/objects/metaball_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/tests/scene_render_fixture.h"

namespace qvn {
namespace {

using shaders::DrawVertex;

// ---- The tables --------------------------------------------------------------------------------

std::vector<int> Row(int index) {
    std::vector<int> row;
    for (const int8_t* t = MarchingCubesTriangles(index); *t >= 0; ++t) row.push_back(*t);
    return row;
}

TEST(MarchingCubesTables, KnownRows) {
    const struct {
        int index;
        uint16_t edges;
        std::vector<int> triangles;
    } cases[] = {
        {0, 0x000, {}},           {1, 0x109, {0, 8, 3}},
        {2, 0x203, {0, 1, 9}},    {3, 0x30A, {1, 8, 3, 9, 8, 1}},
        {128, 0x8C0, {7, 6, 11}}, {254, 0x109, {0, 3, 8}},
        {255, 0x000, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarchingCubesEdges(c.index), c.edges) << c.index;
        EXPECT_EQ(Row(c.index), c.triangles) << c.index;
    }
    EXPECT_EQ(MarchingCubesEdges(4), 0x406);
}

// Every triangle uses only crossed edges, every crossed edge is used, and the complement of a
// pattern has the same edges.
TEST(MarchingCubesTables, TrianglesUseExactlyTheCrossedEdges) {
    for (int index = 0; index < 256; ++index) {
        const std::vector<int> row = Row(index);
        EXPECT_EQ(row.size() % 3, 0u) << index;
        EXPECT_LE(row.size(), 15u) << index;
        uint16_t used = 0;
        for (int e : row) used = static_cast<uint16_t>(used | (1u << e));
        EXPECT_EQ(used, MarchingCubesEdges(index)) << index;
        EXPECT_EQ(MarchingCubesEdges(index), MarchingCubesEdges(255 - index)) << index;
    }
}

// Random inside/outside patterns on a small grid whose border is outside: the triangles of all
// cells, joined by the grid edge each vertex lies on, must close with every edge crossed once in
// each direction (closed and consistently wound), whatever ambiguous faces occur.
TEST(MarchingCubesTables, RandomPatternsCloseAcrossCells) {
    constexpr int kPoints = 7;
    constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    constexpr int kEdge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        bool inside[kPoints][kPoints][kPoints] = {};
        for (int z = 1; z < kPoints - 1; ++z)
            for (int y = 1; y < kPoints - 1; ++y)
                for (int x = 1; x < kPoints - 1; ++x) inside[z][y][x] = (random() & 1) != 0;
        const auto point = [](int x, int y, int z) { return (z * kPoints + y) * kPoints + x; };
        std::map<std::pair<int, int>, int> directed;
        for (int z = 0; z + 1 < kPoints; ++z)
            for (int y = 0; y + 1 < kPoints; ++y)
                for (int x = 0; x + 1 < kPoints; ++x) {
                    int index = 0;
                    for (int c = 0; c < 8; ++c)
                        if (inside[z + kCorner[c][2]][y + kCorner[c][1]][x + kCorner[c][0]])
                            index |= 1 << c;
                    const std::vector<int> row = Row(index);
                    const auto vertex = [&](int e) {
                        const int* a = kCorner[kEdge[e][0]];
                        const int* b = kCorner[kEdge[e][1]];
                        const int pa = point(x + a[0], y + a[1], z + a[2]);
                        const int pb = point(x + b[0], y + b[1], z + b[2]);
                        return std::min(pa, pb) * 1000 + std::max(pa, pb);
                    };
                    for (size_t t = 0; t < row.size(); t += 3)
                        for (int k = 0; k < 3; ++k)
                            ++directed[{vertex(row[t + k]), vertex(row[t + (k + 1) % 3])}];
                }
        int bad = 0;
        for (const auto& [edge, count] : directed) {
            const auto back = directed.find({edge.second, edge.first});
            bad += count != 1 || back == directed.end() || back->second != 1;
        }
        ASSERT_EQ(bad, 0) << "trial " << trial;
    }
}

// ---- Surfaces on the CPU -----------------------------------------------------------------------

struct Piece {
    std::vector<DrawVertex> vertices;
    std::vector<uint16_t> indices;
    int shader = -1;
};

// Vertices of different cells meet at the same place but are not shared: join them by position.
class Welder {
  public:
    int Id(float x, float y, float z) {
        const auto cell = [](float v) { return static_cast<int64_t>(std::lround(v * 64.0f)); };
        const int64_t cx = cell(x), cy = cell(y), cz = cell(z);
        for (int64_t dz = -1; dz <= 1; ++dz)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const auto found = bins_.find(Key(cx + dx, cy + dy, cz + dz));
                    if (found == bins_.end()) continue;
                    for (int id : found->second) {
                        const auto& p = points_[static_cast<size_t>(id)];
                        if (std::fabs(p[0] - x) < 1e-3f && std::fabs(p[1] - y) < 1e-3f &&
                            std::fabs(p[2] - z) < 1e-3f)
                            return id;
                    }
                }
        const int id = static_cast<int>(points_.size());
        points_.push_back({x, y, z});
        bins_[Key(cx, cy, cz)].push_back(id);
        return id;
    }
    int count() const { return static_cast<int>(points_.size()); }

  private:
    static int64_t Key(int64_t x, int64_t y, int64_t z) {
        return ((x + 100000) * 200000 + (y + 100000)) * 200000 + (z + 100000);
    }
    std::unordered_map<int64_t, std::vector<int>> bins_;
    std::vector<std::array<float, 3>> points_;
};

struct SurfaceShape {
    bool closed = true;  // every edge crossed once each way
    int degenerate = 0;  // triangles with two corners at one place
    int components = 0;  // pieces connected through shared positions
};

SurfaceShape Shape(const std::vector<Piece>& pieces) {
    Welder welder;
    std::vector<std::array<int, 3>> triangles;
    for (const Piece& piece : pieces) {
        std::vector<int> ids;
        for (const DrawVertex& v : piece.vertices) ids.push_back(welder.Id(v.x, v.y, v.z));
        for (size_t i = 0; i + 2 < piece.indices.size(); i += 3)
            triangles.push_back(
                {ids[piece.indices[i]], ids[piece.indices[i + 1]], ids[piece.indices[i + 2]]});
    }
    SurfaceShape shape;
    std::vector<int> parent(static_cast<size_t>(welder.count()));
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&parent](int a) {
        while (parent[static_cast<size_t>(a)] != a)
            a = parent[static_cast<size_t>(a)] =
                parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
        return a;
    };
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : triangles) {
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
            ++shape.degenerate;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            ++directed[{t[static_cast<size_t>(k)], t[static_cast<size_t>((k + 1) % 3)]}];
            parent[static_cast<size_t>(root(t[static_cast<size_t>(k)]))] =
                root(t[static_cast<size_t>((k + 1) % 3)]);
        }
    }
    for (const auto& [edge, count] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        if (count != 1 || back == directed.end() || back->second != 1) shape.closed = false;
    }
    for (int i = 0; i < welder.count(); ++i) shape.components += root(i) == i;
    return shape;
}

class MetaballFieldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InitMetaballs(), 0);
        ClearBalls();
        SetMetaballShader(3);
        SetMetaballSink([this](const shaders::RenderBatch& batch, float) {
            Piece piece;
            piece.vertices.assign(batch.vertices, batch.vertices + batch.vertex_count);
            piece.indices.assign(batch.indices, batch.indices + batch.triangle_count * 3);
            piece.shader = batch.shader;
            pieces_.push_back(std::move(piece));
        });
    }
    void TearDown() override {
        SetMetaballSink(nullptr);
        ClearBalls();
        ShutdownMetaballs();
    }

    std::vector<Piece> Draw(const std::vector<Float3>& balls) {
        ClearBalls();
        for (const Float3& b : balls) AddBall(b);
        pieces_.clear();
        DrawContext context;
        DrawMetaballs(context);
        return pieces_;
    }

    std::vector<Piece> pieces_;
};

std::vector<DrawVertex> AllVertices(const std::vector<Piece>& pieces) {
    std::vector<DrawVertex> all;
    for (const Piece& p : pieces) all.insert(all.end(), p.vertices.begin(), p.vertices.end());
    return all;
}

bool SameVertices(const std::vector<Piece>& a, const std::vector<Piece>& b) {
    const std::vector<DrawVertex> va = AllVertices(a), vb = AllVertices(b);
    if (va.size() != vb.size()) return false;
    return std::memcmp(va.data(), vb.data(), va.size() * sizeof(DrawVertex)) == 0;
}

TEST_F(MetaballFieldTest, OneBallIsAClosedSphereFacingOutward) {
    const Float3 centre{32.5f, 32.5f, 32.5f};
    const std::vector<Piece> pieces = Draw({centre});
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].shader, 3);
    const SurfaceShape shape = Shape(pieces);
    EXPECT_TRUE(shape.closed);
    EXPECT_EQ(shape.degenerate, 0);
    EXPECT_EQ(shape.components, 1);
    const float radius = std::sqrt(11.5f);
    float worst_radius = 0.0f, least_facing = 1.0f;
    for (const DrawVertex& v : pieces[0].vertices) {
        const float dx = v.x - centre.x, dy = v.y - centre.y, dz = v.z - centre.z;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        worst_radius = std::max(worst_radius, std::fabs(r - radius));
        least_facing = std::min(least_facing, (dx * v.nx + dy * v.ny + dz * v.nz) / r);
        EXPECT_EQ(v.color, 0xFFFFFFFFu);
    }
    EXPECT_LT(worst_radius, 0.1f);
    EXPECT_GT(least_facing, 0.9f);
}

TEST_F(MetaballFieldTest, BallsFarApartMakeSeparatePiecesAndCloseOnesOne) {
    const struct {
        const char* name;
        std::vector<Float3> balls;
        int components;
    } cases[] = {
        {"one", {{20.5f, 30.5f, 30.5f}}, 1},
        {"20 apart", {{20.5f, 30.5f, 30.5f}, {40.5f, 30.5f, 30.5f}}, 2},
        {"2 apart", {{30.5f, 30.5f, 30.5f}, {32.5f, 30.5f, 30.5f}}, 1},
        {"three in a row, 20 apart",
         {{10.2f, 30.5f, 30.5f}, {30.2f, 30.5f, 30.5f}, {50.2f, 30.5f, 30.5f}},
         3},
        {"on a grid point", {{32.0f, 32.0f, 32.0f}}, 1},
    };
    for (const auto& c : cases) {
        const std::vector<Piece> pieces = Draw(c.balls);
        const SurfaceShape shape = Shape(pieces);
        EXPECT_EQ(shape.components, c.components) << c.name;
        EXPECT_TRUE(shape.closed) << c.name;
        int not_finite = 0;
        for (const DrawVertex& v : AllVertices(pieces))
            not_finite += !(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) &&
                            std::isfinite(v.nx) && std::isfinite(v.ny) && std::isfinite(v.nz));
        EXPECT_EQ(not_finite, 0) << c.name;
    }
}

// A ball off the grid starts no surface of its own, yet its field still reaches the grid.
TEST_F(MetaballFieldTest, BallsOffTheGridStartNothingButStillPull) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Float3 near_low{5.5f, 10.5f, 10.5f}, near_high{58.5f, 10.5f, 10.5f};
    const struct {
        const char* name;
        Float3 outside;
        Float3 inside;
        int pull;  // -1: the surface reaches further down x, 1: further up, 0: unchanged
    } cases[] = {
        {"below x", {-5.0f, 10.0f, 10.0f}, near_low, -1},
        {"above x", {70.0f, 10.0f, 10.0f}, near_high, 1},
        {"infinite", {inf, 10.0f, 10.0f}, near_high, 0},
        {"minus infinite", {10.0f, -inf, 10.0f}, near_low, 0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Draw({c.outside}).empty()) << c.name;
        const std::vector<Piece> alone = Draw({c.inside});
        const std::vector<Piece> both = Draw({c.outside, c.inside});
        ASSERT_FALSE(both.empty()) << c.name;
        EXPECT_EQ(Shape(both).components, 1) << c.name;
        const auto extent = [](const std::vector<Piece>& pieces) {
            float low = 1e9f, high = -1e9f;
            for (const DrawVertex& v : AllVertices(pieces)) {
                low = std::min(low, v.x);
                high = std::max(high, v.x);
            }
            return std::pair{low, high};
        };
        const auto [low_alone, high_alone] = extent(alone);
        const auto [low_both, high_both] = extent(both);
        if (c.pull < 0) {
            EXPECT_LT(low_both, low_alone - 0.05f) << c.name;
        } else if (c.pull > 0) {
            EXPECT_GT(high_both, high_alone + 0.05f) << c.name;
        } else {
            EXPECT_TRUE(SameVertices(alone, both)) << c.name;
        }
    }
    // Just off the grid the ball's surface reaches into it, but the ball has no cell to start from.
    EXPECT_TRUE(Draw({{-1.5f, 10.5f, 10.5f}}).empty());
    EXPECT_TRUE(Draw({{10.5f, 64.5f, 10.5f}}).empty());
    // A ball that is not a number makes the whole field not a number: nothing is drawn.
    EXPECT_TRUE(Draw({{nan, 10.0f, 10.0f}}).empty());
    EXPECT_TRUE(Draw({{nan, nan, nan}, near_low}).empty());
}

// A ball on a grid point adds its whole weight there but no direction, and a ball that adds
// nothing (infinitely far) no direction either: the normal sum stays finite. No drawn vertex
// ever reads the normal at a ball's own point (the field is at least 1 there and 0.5 a cell
// away, far from the surface at 0.08), so the samples themselves are checked, on both paths.
TEST_F(MetaballFieldTest, ABallOnThePointOrInfinitelyFarAddsNoDirection) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<Float3> balls;
        int point[3];
        float value;
        Float3 normal;
    } cases[] = {
        // 1 from the ball on the point, 1 / (2 x 2 + 1) from the ball 2 further along x, whose
        // direction from the point is -x.
        {"on the point",
         {{32.0f, 32.0f, 32.0f}, {34.0f, 32.0f, 32.0f}},
         {32, 32, 32},
         1.2f,
         {-0.2f, 0.0f, 0.0f}},
        {"infinitely far",
         {{inf, 10.0f, 10.0f}, {10.0f, 12.0f, 10.0f}},
         {10, 10, 10},
         0.2f,
         {0.0f, -0.2f, 0.0f}},
        {"minus infinitely far",
         {{10.0f, 10.0f, -inf}, {10.0f, 12.0f, 10.0f}},
         {10, 10, 10},
         0.2f,
         {0.0f, -0.2f, 0.0f}},
    };
    for (const bool lanes : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (lanes ? ", four at once" : ""));
            ClearBalls();
            for (const Float3& b : c.balls) AddBall(b);
            float normal[3] = {};
            EXPECT_FLOAT_EQ(SampleMetaballField(c.point[0], c.point[1], c.point[2], normal, lanes),
                            c.value);
            EXPECT_FLOAT_EQ(normal[0], c.normal.x);
            EXPECT_FLOAT_EQ(normal[1], c.normal.y);
            EXPECT_FLOAT_EQ(normal[2], c.normal.z);
        }
    }
    // The paths agree bit for bit over the whole grid, these awkward balls included.
    ClearBalls();
    for (const Float3& b : {Float3{32.0f, 32.0f, 32.0f}, Float3{inf, 10.0f, 10.0f},
                            Float3{20.3f, 41.7f, 8.9f}, Float3{-3.0f, 70.0f, 33.3f}})
        AddBall(b);
    int differing = 0;
    for (int z = 0; z <= kMetaballGrid; ++z)
        for (int y = 0; y <= kMetaballGrid; ++y)
            for (int x = 0; x <= kMetaballGrid; ++x) {
                float one[3], four[3];
                const float a = SampleMetaballField(x, y, z, one, false);
                const float b = SampleMetaballField(x, y, z, four, true);
                differing +=
                    std::memcmp(&a, &b, sizeof a) != 0 || std::memcmp(one, four, sizeof one) != 0;
            }
    EXPECT_EQ(differing, 0);
}

TEST_F(MetaballFieldTest, NothingIsSubmittedWithoutBalls) {
    EXPECT_TRUE(Draw({}).empty());
    // Nor after the module is shut down.
    ShutdownMetaballs();
    EXPECT_TRUE(Draw({{32.5f, 32.5f, 32.5f}}).empty());
}

TEST_F(MetaballFieldTest, TheSixtyFifthBallIsIgnored) {
    std::vector<Float3> balls(kMaxMetaballs, Float3{10.5f, 10.5f, 10.5f});
    const std::vector<Piece> sixty_four = Draw(balls);
    balls.push_back(Float3{50.5f, 50.5f, 50.5f});
    const std::vector<Piece> sixty_five = Draw(balls);
    EXPECT_EQ(BallCount(), kMaxMetaballs);
    EXPECT_TRUE(SameVertices(sixty_four, sixty_five));
}

// A lattice of balls makes more surface than one batch holds: it comes in several pieces, each
// within the arrays, and together they still close.
TEST_F(MetaballFieldTest, ALargeSurfaceIsFlushedInPieces) {
    std::vector<Float3> balls;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                balls.push_back(Float3{8.3f + 15.0f * static_cast<float>(i),
                                       8.6f + 15.0f * static_cast<float>(j),
                                       8.45f + 15.0f * static_cast<float>(k)});
    const std::vector<Piece> pieces = Draw(balls);
    ASSERT_GE(pieces.size(), 2u);
    size_t total = 0;
    for (const Piece& p : pieces) {
        total += p.vertices.size();
        EXPECT_LT(p.vertices.size(), 60000u);
        EXPECT_LT(p.indices.size(), 60000u);
        EXPECT_FALSE(p.vertices.empty());
        uint16_t highest = 0;
        for (uint16_t i : p.indices) highest = std::max(highest, i);
        EXPECT_LT(highest, p.vertices.size());
    }
    EXPECT_GT(total, kMetaballFlushThreshold);
    const SurfaceShape shape = Shape(pieces);
    EXPECT_TRUE(shape.closed);
}

// ---- Whole frames ------------------------------------------------------------------------------

using testing_support::FlatMaterial;
using testing_support::SquareMesh;

class MetaballRenderTest : public testing_support::SceneRenderFixture {
  protected:
    void SetUp() override {
        SceneRenderFixture::SetUp();
        ASSERT_EQ(InitMetaballs(), 0);
    }
    void TearDown() override {
        ShutdownMetaballs();
        SceneRenderFixture::TearDown();
    }
};

struct Centroid {
    float x = 0.0f, y = 0.0f;
    int count = 0;
};

// The blob, red, stands in the middle of a green square at the same place: the red pixels' centre
// must be the green pixels' centre in every frame, wherever the viewport and flips put them.
TEST_F(MetaballRenderTest, TheBlobIsDrawnWhereTheRestOfTheSceneIs) {
    const Float3 place{36.5f, 34.5f, 32.5f};
    SceneLoadData data;
    data.automatic_materials = {FlatMaterial("RED", 0xFF0000), FlatMaterial("GREEN", 0x00FF00)};
    data.meshes.push_back(SquareMesh("@METABALL01", place, 0.5f, "RED"));
    data.meshes.push_back(SquareMesh("REFERENCE", place, 6.0f, "GREEN"));
    LoadedCamera camera = testing_support::FrontCamera();
    camera.position = Float3{30.0f, 32.5f, 10.0f};
    data.cameras.push_back(camera);
    Build(std::move(data));
    ASSERT_EQ(scene_.metaballs().size(), 1u);

    const struct {
        const char* name;
        bool flip_x, flip_y;
        float viewport[4];
    } cases[] = {
        {"plain", false, false, {0.0f, 0.0f, 640.0f, 480.0f}},
        {"viewport", false, false, {320.0f, 0.0f, 320.0f, 240.0f}},
        {"flip x in a viewport", true, false, {0.0f, 240.0f, 320.0f, 240.0f}},
        {"flip y", false, true, {0.0f, 0.0f, 640.0f, 480.0f}},
    };
    for (const auto& c : cases) {
        scene_.flip_x = c.flip_x;
        scene_.flip_y = c.flip_y;
        scene_.viewport_x = c.viewport[0];
        scene_.viewport_y = c.viewport[1];
        scene_.viewport_width = c.viewport[2];
        scene_.viewport_height = c.viewport[3];
        // A frame clears its viewport only: the last frame's picture must not stay around it.
        gfx::display::GetDevice()->Clear(0, nullptr, gfx::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        const Picture picture = Render(0.0f);
        Centroid red, green;
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint32_t p = picture.At(x, y);
                const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
                Centroid* into = r > 128 && g < 64 ? &red : g > 128 && r < 64 ? &green : nullptr;
                if (!into) continue;
                into->x += static_cast<float>(x);
                into->y += static_cast<float>(y);
                ++into->count;
            }
        ASSERT_GT(red.count, 50) << c.name;
        ASSERT_GT(green.count, 50) << c.name;
        const float tolerance = 0.03f * static_cast<float>(picture.width);
        EXPECT_NEAR(red.x / static_cast<float>(red.count),
                    green.x / static_cast<float>(green.count), tolerance)
            << c.name;
        EXPECT_NEAR(red.y / static_cast<float>(red.count),
                    green.y / static_cast<float>(green.count), tolerance)
            << c.name;
    }
}

}  // namespace
}  // namespace qvn
