// The geometry buffer: grid strips, grid normals, primitive counts and the 16-bit vertex limit.
#include "scene/objects/geometry_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qvn {
namespace {

// Six packed floats, matching the stride given to Setup. The tests read normals back through this
// layout.
struct GridVertex {
    float position[3];
    float normal[3];
};

// A grid of columns x rows vertices at position(column, row), normals zero.
template <typename Position>
GeometryBuffer Grid(int columns, int rows, Position position) {
    GeometryBuffer buffer;
    buffer.Setup(sizeof(GridVertex), 0x12);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            GridVertex vertex{};
            // The callback sees a zeroed vertex, so it may set only the coordinates it needs. The
            // flat grids leave y at 0.
            position(c, r, vertex.position);
            // A refused vertex returns -1. EXPECT is used because gtest's fatal ASSERT macros need
            // a function that returns void.
            EXPECT_GE(buffer.AddVertex(&vertex), 0);
        }
    return buffer;
}

// Valid only for buffers set up with GridVertex's stride. The reference points into the buffer, so
// the buffer must outlive it.
const GridVertex& At(const GeometryBuffer& buffer, int index) {
    return *reinterpret_cast<const GridVertex*>(buffer.vertex(static_cast<uint32_t>(index)));
}

TEST(GeometryBuffer, GridStripJoinsRowsWithTwoRepeatedIndices) {
    GeometryBuffer buffer;
    buffer.Setup(sizeof(GridVertex), 0x12);
    // Starts from a different kind, so the later check shows that building the strip sets it.
    buffer.kind = PrimitiveKind::kTriangleList;
    buffer.BuildGridStrip(3, 3);
    // Each row pair alternates upper and lower vertices. Repeating 5 and 3 between the pairs makes
    // four zero-area triangles, so the 12 in the strip hold the grid's 8 real ones.
    const std::vector<uint16_t> expected = {0, 3, 1, 4, 2, 5, 5, 3, 3, 6, 4, 7, 5, 8};
    EXPECT_EQ(buffer.indices(), expected);
    EXPECT_EQ(buffer.kind, PrimitiveKind::kTriangleStrip);
    // Rebuilding replaces rather than appends.
    buffer.BuildGridStrip(2, 2);
    EXPECT_EQ(buffer.indices(), (std::vector<uint16_t>{0, 2, 1, 3}));
}

TEST(GeometryBuffer, PrimitiveCountsFollowTheKind) {
    const struct {
        PrimitiveKind kind;
        int vertices, indices;
        uint32_t primitives;
    } cases[] = {
        {PrimitiveKind::kPointList, 5, 0, 5},     {PrimitiveKind::kLineList, 5, 6, 2},
        {PrimitiveKind::kLineStrip, 4, 4, 3},     {PrimitiveKind::kTriangleList, 9, 7, 2},
        {PrimitiveKind::kTriangleStrip, 5, 5, 3}, {PrimitiveKind::kLineStrip, 4, 0, 0},
        {PrimitiveKind::kTriangleStrip, 4, 2, 0}, {PrimitiveKind::kTriangleList, 0, 0, 0},
    };
    // The mismatched counts show which one matters. A line list of 5 vertices and 6 indices gives
    // 5 / 2 = 2, so it counts vertices, while a triangle list of 9 vertices and 7 indices gives 7
    // / 3 = 2, so it counts indices. Strips with too few indices must give 0 rather than wrap
    // below it.
    for (const auto& c : cases) {
        GeometryBuffer buffer;
        buffer.Setup(sizeof(GridVertex), 0x12);
        const GridVertex vertex{};
        for (int i = 0; i < c.vertices; ++i) buffer.AddVertex(&vertex);
        // Each case with indices has at least four vertices, so i % 4 always names an existing
        // one.
        for (int i = 0; i < c.indices; ++i) buffer.AddIndex(static_cast<uint16_t>(i % 4));
        buffer.kind = c.kind;
        EXPECT_EQ(buffer.PrimitiveCount(), c.primitives)
            << static_cast<int>(c.kind) << " with " << c.vertices << " vertices, " << c.indices
            << " indices";
    }
}

TEST(GeometryBuffer, RefusesAVertexThatSixteenBitIndicesCannotReach) {
    GeometryBuffer buffer;
    const float vertex[2] = {1.0f, 2.0f};
    EXPECT_EQ(buffer.AddVertex(vertex), -1);  // no layout yet
    buffer.Setup(sizeof vertex, 0x2);
    // Each accepted vertex returns its own index. The fatal ASSERT stops at the first mismatch
    // instead of reporting it for thousands of vertices.
    for (uint32_t i = 0; i < kMaxGeometryVertices; ++i)
        ASSERT_EQ(buffer.AddVertex(vertex), static_cast<int32_t>(i));
    EXPECT_EQ(buffer.AddVertex(vertex), -1);
    // The refused vertex must leave the count unchanged.
    EXPECT_EQ(buffer.vertex_count(), kMaxGeometryVertices);
    // Emptied, it takes vertices from index 0 again.
    buffer.ClearVertices();
    EXPECT_EQ(buffer.AddVertex(vertex), 0);
}

TEST(GeometryBuffer, GridNormalsAreUnitFiniteAndFaceOneWay) {
    const struct {
        const char* what;
        void (*position)(int, int, float*);
        bool seam;
        float nx, ny, nz;
    } cases[] = {
        {"flat in x and z",
         [](int c, int r, float* p) {
             p[0] = static_cast<float>(c);
             p[2] = static_cast<float>(r);
         },
         false, 0, 1, 0},
        {"flat, seam joined",
         [](int c, int r, float* p) {
             p[0] = static_cast<float>(c);
             p[2] = static_cast<float>(r);
         },
         true, 0, 1, 0},
        {"flat, rows reversed",
         [](int c, int r, float* p) {
             p[0] = static_cast<float>(c);
             p[2] = -static_cast<float>(r);
         },
         false, 0, -1, 0},
        {"collapsed to one point", [](int, int, float*) {}, true, 0, 1, 0},
    };
    // Reversing the rows flips the winding, and so the normal's sign. The collapsed grid has no
    // face area and must fall back to +y instead of dividing by zero.
    for (const auto& c : cases) {
        GeometryBuffer buffer = Grid(4, 3, c.position);
        buffer.BuildGridNormals(4, 3, c.seam);
        for (int i = 0; i < 12; ++i) {
            const float* n = At(buffer, i).normal;
            ASSERT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]))
                << c.what << " vertex " << i;
            EXPECT_NEAR(n[0], c.nx, 1e-6f) << c.what << " vertex " << i;
            EXPECT_NEAR(n[1], c.ny, 1e-6f) << c.what << " vertex " << i;
            EXPECT_NEAR(n[2], c.nz, 1e-6f) << c.what << " vertex " << i;
        }
    }
}

TEST(GeometryBuffer, ASeamGivesBothEdgesOfAClosedGridOneNormal) {
    // A cylinder whose first and last columns are the same points.
    const auto cylinder = [](int c, int r, float* p) {
        // Nine columns make eight steps of 45 degrees, so column 8 comes round to column 0, equal
        // up to rounding.
        const float angle = 6.2831853f * static_cast<float>(c) / 8.0f;
        p[0] = std::sin(angle);
        p[1] = static_cast<float>(r);
        p[2] = std::cos(angle);
    };
    // The run without a seam is the control: each edge then sees only the facet on its own side,
    // so the normals must differ. This shows that the joined result comes from the flag.
    for (bool seam : {false, true}) {
        GeometryBuffer buffer = Grid(9, 3, cylinder);
        buffer.BuildGridNormals(9, 3, seam);
        for (int r = 0; r < 3; ++r) {
            const float* first = At(buffer, 9 * r).normal;
            const float* last = At(buffer, 9 * r + 8).normal;
            // The edge facets face 22.5 degrees to either side of the seam, so unjoined normals
            // differ by about 2 * 0.383 = 0.77 in x, well above the 0.1 limit.
            const float gap = std::fabs(first[0] - last[0]) + std::fabs(first[2] - last[2]);
            if (seam)
                EXPECT_LT(gap, 1e-5f) << "row " << r;
            else
                EXPECT_GT(gap, 0.1f) << "row " << r;
        }
    }
}

}  // namespace
}  // namespace qvn
