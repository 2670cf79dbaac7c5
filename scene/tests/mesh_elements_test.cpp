/*
 * Checks how BuildMeshElements turns a RawMesh, with separate index lists per face corner, into
 * elements of welded vertices and 16-bit indices, one or more per material. Small meshes are made
 * by hand or by Cube and ManyDistinctVertices, passed through Build, and the resulting vertices,
 * indices and normals are compared with values worked out beforehand. A RawMesh's flags decide
 * which of its lists count, so the tests set flags and lists together, or leave a flag out to show
 * that its list is ignored. Failing builds call BuildMeshElements directly, with the trace output
 * captured to look for the mesh's name.
 */
#include "scene/mesh_elements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/diagnostics.h"

namespace qvn {
namespace {

// Uses one index for a corner's position, texture and colour alike, so corners at the same
// position weld unless a test changes one of these indices afterwards.
RawFace Face(int32_t a, int32_t b, int32_t c, int32_t material = 0, int32_t group = 0) {
    RawFace face;
    face.vertex[0] = face.texture[0] = face.color[0] = a;
    face.vertex[1] = face.texture[1] = face.color[1] = b;
    face.vertex[2] = face.texture[2] = face.color[2] = c;
    face.material_id = material;
    face.smoothing_group = group;
    return face;
}

// A cube of side 2 about the origin, two triangles per side wound so that the face normal
// (p2 - p0) x (p1 - p0) points outwards; `group(side)` gives each side's smoothing group.
template <typename Group>
RawMesh Cube(Group group, bool with_groups) {
    RawMesh mesh;
    mesh.flags = RawMesh::kPositions | RawMesh::kMaterialIndices;
    // The faces carry their group numbers either way. Without this flag the numbers must have no
    // effect, which the last cube case depends on.
    if (with_groups) mesh.flags |= RawMesh::kSmoothingGroups;
    // Texture and colour vertices are per position, so they never keep corners apart.
    mesh.flags |= RawMesh::kTextured | RawMesh::kColored;
    for (int i = 0; i < 8; ++i) {
        const float t = static_cast<float>(i) / 8.0f;
        mesh.texture_vertices.push_back(Float2{t, 1.0f - t});
        mesh.color_vertices.push_back(Float3{t, 0.5f, 1.0f - t});
    }
    // Bit 0 of the index picks x, bit 1 y and bit 2 z, so corner 5 is (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back(
            Float3{(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
    // Each side as a quad of corners in cyclic order.
    const int32_t sides[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    // Sides come in opposite pairs, -x +x, -y +y, -z +z. Their corner orders do not all wind the
    // same way, so each triangle's direction is tested below and turned round where needed.
    for (int s = 0; s < 6; ++s) {
        const int32_t* q = sides[s];
        // Both triangles share the diagonal q[0] to q[2], so a side needs four vertices, not six,
        // once its corners weld.
        for (const auto& tri :
             {std::array<int32_t, 3>{q[0], q[1], q[2]}, std::array<int32_t, 3>{q[0], q[2], q[3]}}) {
            const Float3 &p0 = mesh.positions[tri[0]], &p1 = mesh.positions[tri[1]],
                         &p2 = mesh.positions[tri[2]];
            // For side 0's first triangle e1 is (0, 2, 2) and e2 is (0, 2, 0), giving n = (-4, 0,
            // 0). Its dot product with p0 = (-1, -1, -1) is 4, so that triangle keeps its order.
            const Float3 e1{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
            const Float3 e2{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
            const Float3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                           e1.x * e2.y - e1.y * e2.x};
            // p0 points away from the centre, so a positive dot product is outwards.
            if (Dot(n, p0) > 0)
                mesh.faces.push_back(Face(tri[0], tri[1], tri[2], 0, group(s)));
            else
                mesh.faces.push_back(Face(tri[0], tri[2], tri[1], 0, group(s)));
        }
    }
    return mesh;
}

MeshElementList Build(const RawMesh& mesh, int expected_result = 0) {
    MeshElementList list;
    list.name = "Box01";
    // EXPECT rather than ASSERT, because a fatal assertion can be used only in a function
    // returning void.
    EXPECT_EQ(BuildMeshElements(mesh, list), expected_result);
    return list;
}

// The fatal check leaves this helper but not the calling test, which goes on to its next vertex.
// The tolerance applies to the squared length.
void ExpectUnitAndFinite(const Float3& n) {
    ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z));
    EXPECT_NEAR(Dot(n, n), 1.0f, 1e-5f);
}

// With a group per side each corner is split three ways, 6 sides * 4 corners = 24 vertices. When
// the sides smooth together, the 8 positions are enough. The index count stays at 12 triangles * 3
// = 36 in both.
TEST(MeshElements, CubeSmoothingGroupsDecideWhichCornersShareANormal) {
    struct Case {
        const char* what;
        int32_t (*group)(int side);
        bool with_groups;
        size_t vertices;
        bool flat;
    };
    // Group 0 on every face smooths like a shared group here, and so does a mesh without the
    // smoothing flag, even though its faces hold different group numbers.
    const Case cases[] = {
        {"one group per side", [](int side) { return int32_t{1} << side; }, true, 24, true},
        {"all in group 1", [](int) { return int32_t{1}; }, true, 8, false},
        {"all in group 0", [](int) { return int32_t{0}; }, true, 8, false},
        {"no groups in the file", [](int side) { return int32_t{1} << side; }, false, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MeshElementList list = Build(Cube(c.group, c.with_groups));
        ASSERT_EQ(list.elements.size(), 1u);
        const MeshElement& element = list.elements[0];
        EXPECT_EQ(element.VertexCount(), c.vertices);
        EXPECT_EQ(element.IndexCount(), 36u);
        // A side meets a smoothed corner with one or two triangles, so its axes need not weigh the
        // same. Even weights of 1, 2 and 2 would leave 1/3 on the weakest axis, which is why the
        // smooth case asks for more than 0.2 and not for the even 0.577.
        for (const MeshVertex& v : element.vertices) {
            ExpectUnitAndFinite(v.normal);
            if (c.flat) {
                // Exactly one axis, the one along which the side lies, pointing outwards.
                const float along = Dot(v.normal, v.position);
                EXPECT_EQ(along, 1.0f);
                // A unit vector's absolute components add up to 1 only when it lies along an axis;
                // any tilt makes the sum larger.
                EXPECT_EQ(std::fabs(v.normal.x) + std::fabs(v.normal.y) + std::fabs(v.normal.z),
                          1.0f);
            } else {
                // Into the corner's own octant: every side at the corner contributed.
                EXPECT_GT(v.normal.x * v.position.x, 0.2f);
                EXPECT_GT(v.normal.y * v.position.y, 0.2f);
                EXPECT_GT(v.normal.z * v.position.z, 0.2f);
            }
        }
    }
}

TEST(MeshElements, MaterialsGetTheirOwnElementsInAscendingOrder) {
    // A quad of two triangles sharing an edge.
    struct Case {
        int32_t first, second;
        std::vector<int32_t> shaders;
        std::vector<uint32_t> vertices;
    };
    // Corners 0 and 2 lie on the shared edge. With two materials each element needs its own copy,
    // 3 + 3 vertices, while one material welds them into 4. Material -1 is kept as a value and
    // sorts before 7.
    const Case cases[] = {
        {5, 2, {2, 5}, {3, 3}},
        {-1, 7, {-1, 7}, {3, 3}},
        {4, 4, {4}, {4}},
    };
    for (const Case& c : cases) {
        RawMesh mesh;
        mesh.flags = RawMesh::kPositions | RawMesh::kMaterialIndices;
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        mesh.faces = {Face(0, 1, 2, c.first), Face(0, 2, 3, c.second)};
        const MeshElementList list = Build(mesh);
        // Fatal, since the loop below indexes the elements by the expected count.
        ASSERT_EQ(list.elements.size(), c.shaders.size());
        for (size_t e = 0; e < c.shaders.size(); ++e) {
            EXPECT_EQ(list.elements[e].shader, c.shaders[e]);
            EXPECT_EQ(list.elements[e].VertexCount(), c.vertices[e]);
        }
    }
}

TEST(MeshElements, TextureCoordinatesAndColours) {
    struct Case {
        const char* what;
        bool textured;
        Float3 color;  // ignored when !colored
        bool colored;
        uint32_t packed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Channels are packed as alpha, red, green, blue, with alpha at 0xFF. 0.5 * 255 = 127.5
    // becomes 0x7F, 0.25 gives 63.75 and 0x3F, and 0.999 gives 254.7 and 0xFE. Out of range, 1.5
    // stops at 0xFF while -0.2 and NaN become 0, so no channel spills into its neighbour. A mesh
    // without colours is opaque white.
    const Case cases[] = {
        {"no uv, no colours", false, {}, false, 0xFFFFFFFFu},
        {"uv, no colours", true, {}, false, 0xFFFFFFFFu},
        {"white", false, {1, 1, 1}, true, 0xFFFFFFFFu},
        {"truncated, not rounded", true, {0.5f, 0.25f, 0.999f}, true, 0xFF7F3FFEu},
        {"black", false, {0, 0, 0}, true, 0xFF000000u},
        {"out of range stays in its channel", false, {1.5f, -0.2f, nan}, true, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawMesh mesh;
        mesh.flags = RawMesh::kPositions | RawMesh::kMaterialIndices;
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.faces = {Face(0, 1, 2)};
        if (c.textured) {
            mesh.flags |= RawMesh::kTextured;
            // The last pair lies outside 0 to 1 and must come through unchanged, neither wrapped
            // nor clamped.
            mesh.texture_vertices = {{0.25f, 0.75f}, {0.5f, 1.0f}, {-2.0f, 3.0f}};
        }
        if (c.colored) {
            mesh.flags |= RawMesh::kColored;
            mesh.color_vertices = {c.color, c.color, c.color};
        }
        const MeshElementList list = Build(mesh);
        ASSERT_EQ(list.elements.size(), 1u);
        ASSERT_EQ(list.elements[0].VertexCount(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // The three corners have different positions, so none weld and vertex i is still
            // corner i of the face.
            const MeshVertex& v = list.elements[0].vertices[i];
            EXPECT_EQ(v.color, c.packed);
            EXPECT_EQ(v.u, c.textured ? mesh.texture_vertices[i].u : 0.0f);
            EXPECT_EQ(v.v, c.textured ? mesh.texture_vertices[i].v : 0.0f);
        }
    }
}

TEST(MeshElements, CornersDifferingOnlyInUvOrColourAreNotWelded) {
    RawMesh mesh;
    mesh.flags =
        RawMesh::kPositions | RawMesh::kMaterialIndices | RawMesh::kTextured | RawMesh::kColored;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.texture_vertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}};
    mesh.color_vertices = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    RawFace second = Face(0, 2, 3);
    // The comma expression replaces the faces first and then passes the mesh, so each build sees
    // just its own two faces. Here the corners at positions 0 and 2 agree in everything and weld:
    // 6 corners, 4 vertices.
    const MeshElementList shared = Build((mesh.faces = {Face(0, 1, 2), second}, mesh));
    EXPECT_EQ(shared.elements.at(0).VertexCount(), 4u);
    // The second face's corner at position 0 now takes texture vertex 4, (0.5, 0.5) instead of (0,
    // 0), and can no longer share the first face's vertex.
    second.texture[0] = 4;
    const MeshElementList by_uv = Build((mesh.faces = {Face(0, 1, 2), second}, mesh));
    EXPECT_EQ(by_uv.elements.at(0).VertexCount(), 5u);
    // Put back, so that the colour is the only difference in the last build. There the corner at
    // position 2 turns black and splits instead.
    second.texture[0] = 0;
    second.color[1] = 4;
    const MeshElementList by_colour = Build((mesh.faces = {Face(0, 1, 2), second}, mesh));
    EXPECT_EQ(by_colour.elements.at(0).VertexCount(), 5u);
}

TEST(MeshElements, SkinnedMeshesCarryGeometryInTheirInfluencesOnly) {
    RawMesh mesh;
    // Without kPositions the positions list stays empty, and face indices select entries of
    // influences instead.
    mesh.flags = RawMesh::kSkinned | RawMesh::kMaterialIndices;
    const BoneInfluence a{7, {1, 2, 3}, 0.75f}, b{9, {-1, 0, 4}, 0.25f};
    BoneInfluence a_lighter = a;
    // The next float below 0.75, a difference too small for any comparison with a tolerance to
    // notice.
    a_lighter.weight = std::nextafter(a.weight, 0.0f);
    // Vertices 0 and 1 have equal influence lists, so their corners are one vertex; vertex 2
    // differs in one weight's last bit, vertex 3 in the order of its influences.
    mesh.influences = {{a, b}, {a, b}, {a_lighter, b}, {b, a}};
    mesh.faces = {Face(0, 1, 2), Face(0, 2, 3)};
    const MeshElementList list = Build(mesh);
    ASSERT_EQ(list.elements.size(), 1u);
    const MeshElement& element = list.elements[0];
    ASSERT_EQ(element.VertexCount(), 3u);
    // Lists 0 and 1 weld into vertex 0, list 2 becomes vertex 1 and list 3 vertex 2. Faces (0, 1,
    // 2) and (0, 2, 3) therefore read 0 0 1 and 0 1 2. The first has a repeated index and is still
    // kept.
    EXPECT_EQ(element.indices, (std::vector<uint16_t>{0, 0, 1, 0, 1, 2}));
    // The source list of each output vertex, in order of first use; influences[1] is absent
    // because it welded into the first.
    const std::vector<BoneInfluence>* expected[] = {&mesh.influences[0], &mesh.influences[2],
                                                    &mesh.influences[3]};
    for (size_t i = 0; i < 3; ++i) {
        // The element's own position stays at the origin and the normal at +z, since the geometry
        // is in the influences' offsets.
        const MeshVertex& v = element.vertices[i];
        EXPECT_EQ(v.position.x, 0.0f);
        EXPECT_EQ(v.position.y, 0.0f);
        EXPECT_EQ(v.position.z, 0.0f);
        EXPECT_EQ(v.normal.x, 0.0f);
        EXPECT_EQ(v.normal.y, 0.0f);
        EXPECT_EQ(v.normal.z, 1.0f);
        ASSERT_EQ(v.influences.size(), expected[i]->size());
        for (size_t k = 0; k < v.influences.size(); ++k) {
            EXPECT_EQ(v.influences[k].bone_id, (*expected[i])[k].bone_id);
            EXPECT_EQ(v.influences[k].offset.z, (*expected[i])[k].offset.z);
            // Compared as bits, so the weight lowered by a single step must survive unrounded.
            EXPECT_EQ(std::bit_cast<uint32_t>(v.influences[k].weight),
                      std::bit_cast<uint32_t>((*expected[i])[k].weight));
        }
    }
}

TEST(MeshElements, DegenerateFacesNeverGiveANanNormal) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<Float3> positions;  // face 0 1 2; a good face 0 3 4 follows when present
        Float3 first_normal;            // the normal of the first corner
    };
    // A corner no face contributed to points along +z.
    const Case cases[] = {
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 0, 1}},
        {"one point", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {0, 0, 1}},
        {"NaN corner", {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"infinite corner", {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"collinear, sharing a corner with a good face",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}},
         {-1, 0, 0}},
        {"NaN corner, sharing a corner with a good face",
         {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}},
         {-1, 0, 0}},
        // Squared lengths that overflow or underflow float32 still have a direction.
        {"huge", {{0, 0, 0}, {0, 1e18f, 0}, {1e18f, 0, 0}}, {0, 0, 1}},
        {"tiny", {{0, 0, 0}, {0, 1e-18f, 0}, {1e-18f, 0, 0}}, {0, 0, 1}},
        {"huge, upside down", {{0, 0, 0}, {1e18f, 0, 0}, {0, 1e18f, 0}}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawMesh mesh;
        mesh.flags = RawMesh::kPositions | RawMesh::kMaterialIndices;
        mesh.positions = c.positions;
        mesh.faces = {Face(0, 1, 2)};
        // Five positions mark the cases with a second face. It shares just corner 0 with the
        // first.
        if (c.positions.size() == 5) mesh.faces.push_back(Face(0, 3, 4));
        const MeshElementList list = Build(mesh);
        ASSERT_EQ(list.elements.size(), 1u);
        for (const MeshVertex& v : list.elements[0].vertices) ExpectUnitAndFinite(v.normal);
        // Vertex 0 belongs to the first corner of the first face, the one both faces share where
        // there are two.
        const Float3 first = list.elements[0].vertices[0].normal;
        EXPECT_EQ(first.x, c.first_normal.x);
        EXPECT_EQ(first.y, c.first_normal.y);
        EXPECT_EQ(first.z, c.first_normal.z);
    }
}

// Every face its own three positions, so no corner welds: 23 334 faces, 70 002 vertices.
RawMesh ManyDistinctVertices(int32_t material) {
    RawMesh mesh;
    mesh.flags = RawMesh::kPositions | RawMesh::kMaterialIndices;
    // Three vertices per face make more than the 65 536 that a 16-bit index can reach, so a single
    // element cannot hold them.
    const int32_t faces = 23334;
    for (int32_t f = 0; f < faces; ++f) {
        // Face numbers this small are exact in a float, so no two faces end up with the same
        // positions.
        const float x = static_cast<float>(f);
        mesh.positions.push_back(Float3{x, 0, 0});
        mesh.positions.push_back(Float3{x, 1, 0});
        mesh.positions.push_back(Float3{x, 0, 1});
        mesh.faces.push_back(Face(3 * f, 3 * f + 1, 3 * f + 2, material));
    }
    return mesh;
}

TEST(MeshElements, LargeMeshesSplitIntoElementsWhoseIndicesFit) {
    const RawMesh mesh = ManyDistinctVertices(3);
    const MeshElementList list = Build(mesh);
    ASSERT_GE(list.elements.size(), 2u);
    // Walking the elements' triangles gives back the faces in file order.
    size_t face = 0;
    // The face counter runs on from one element to the next, so a triangle lost, repeated or
    // reordered at a split shows up as a wrong position.
    for (const MeshElement& element : list.elements) {
        EXPECT_EQ(element.shader, 3);
        EXPECT_LE(element.VertexCount(), kMaxElementVertices);
        EXPECT_LE(element.IndexCount(), kMaxElementIndices);
        // An element must end on a whole triangle. This also keeps i % 3 in step with the face's
        // corners.
        ASSERT_EQ(element.IndexCount() % 3, 0u);
        for (size_t i = 0; i < element.indices.size(); ++i) {
            // Fatal, because the index is used to read the vertex just below.
            ASSERT_LT(element.indices[i], element.VertexCount());
            const Float3& expected =
                mesh.positions[static_cast<size_t>(mesh.faces[face].vertex[i % 3])];
            const Float3& got = element.vertices[element.indices[i]].position;
            ASSERT_TRUE(got.x == expected.x && got.y == expected.y && got.z == expected.z)
                << "index " << i;
            if (i % 3 == 2) ++face;
        }
    }
    // The positions were compared only for triangles that exist, so this total catches faces
    // missing from the end.
    EXPECT_EQ(face, mesh.faces.size());
}

// Floats are compared as bit patterns, since == would accept -0 for 0 and would reject a NaN that
// is the same in both.
void ExpectSameBits(const MeshElementList& a, const MeshElementList& b) {
    ASSERT_EQ(a.elements.size(), b.elements.size());
    const auto bits = [](const Float3& v) {
        return std::array<uint32_t, 3>{std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y),
                                       std::bit_cast<uint32_t>(v.z)};
    };
    for (size_t e = 0; e < a.elements.size(); ++e) {
        const MeshElement &x = a.elements[e], &y = b.elements[e];
        EXPECT_EQ(x.shader, y.shader);
        EXPECT_EQ(x.indices, y.indices);
        ASSERT_EQ(x.vertices.size(), y.vertices.size());
        for (size_t i = 0; i < x.vertices.size(); ++i) {
            EXPECT_EQ(bits(x.vertices[i].position), bits(y.vertices[i].position));
            EXPECT_EQ(bits(x.vertices[i].normal), bits(y.vertices[i].normal));
            EXPECT_EQ(x.vertices[i].color, y.vertices[i].color);
        }
    }
}

TEST(MeshElements, BuildingTwiceGivesTheSameBits) {
    // Materials interleaved, so the sort has equal keys to keep in order.
    RawMesh mesh = Cube([](int side) { return int32_t{1} << (side / 2); }, true);
    // Twelve faces over three materials leave four faces with equal keys in each, spread through
    // the list.
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        mesh.faces[f].material_id = static_cast<int32_t>(f % 3);
    ExpectSameBits(Build(mesh), Build(mesh));
}

// An empty mesh is no error: Build still expects a result of 0.
TEST(MeshElements, NoFacesNoElements) {
    RawMesh mesh;
    mesh.flags = RawMesh::kPositions;
    mesh.positions = {{0, 0, 0}};
    EXPECT_TRUE(Build(mesh).elements.empty());
}

TEST(MeshElements, IndicesOutOfRangeFailTheBuildAndNameTheMesh) {
    struct Case {
        const char* what;
        uint32_t flags;
        RawFace face;
    };
    // The lists below have 3 entries each, so 3 is the first index past the end. The texture and
    // colour faces have valid vertex indices, which leaves one bad index per face.
    RawFace negative = Face(0, -1, 2), past_end = Face(0, 1, 3), texture = Face(0, 1, 2),
            color = Face(0, 1, 2);
    texture.texture[2] = 3;
    color.color[0] = -5;
    const uint32_t plain = RawMesh::kPositions | RawMesh::kMaterialIndices;
    // Each case sets the flag that makes its bad index count. The skinned one has no kPositions,
    // so its vertex index is checked against the influences.
    const Case cases[] = {
        {"negative vertex", plain, negative},
        {"vertex past the end", plain, past_end},
        {"texture vertex", plain | RawMesh::kTextured, texture},
        {"colour vertex", plain | RawMesh::kColored, color},
        {"skinned vertex", RawMesh::kSkinned | RawMesh::kMaterialIndices, past_end},
    };
    std::string traced;
    // The sink writes to the local string by reference, so the earlier sink has to be restored
    // before this test returns.
    const MessageSink previous = SetTraceSink([&](const std::string& text) { traced += text; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawMesh mesh;
        mesh.flags = c.flags;
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.influences.resize(3);
        mesh.texture_vertices.resize(3);
        mesh.color_vertices.resize(3);
        // A good face comes first, so the failure has to discard the whole build and not just skip
        // the bad face.
        mesh.faces = {Face(0, 1, 2), c.face};
        MeshElementList list;
        list.name = "Teapot01";
        list.elements.resize(2);  // left from an earlier build
        traced.clear();
        EXPECT_EQ(BuildMeshElements(mesh, list), -1);
        // After a failure the list is empty, so neither the two old elements nor a partly built
        // one can be mistaken for a result.
        EXPECT_TRUE(list.elements.empty());
        EXPECT_NE(traced.find("Teapot01"), std::string::npos) << traced;
    }
    SetTraceSink(previous);
    // Lists the mesh does not use are not checked.
    RawMesh unused;
    unused.flags = plain;
    unused.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The same two faces that failed above, now without the texture and colour flags.
    unused.faces = {texture, color};
    EXPECT_EQ(Build(unused).elements.size(), 1u);
}

TEST(MeshElements, ShaderNamesKeepAtMost127Characters) {
    MeshElement element;
    // The lengths take in an empty name, both sides of the limit, where 127 is kept whole and 128
    // loses its last character, and one far beyond it. The same element is reused, so each name
    // must replace the one before.
    for (const size_t length : {size_t{0}, size_t{127}, size_t{128}, size_t{400}}) {
        element.SetShaderName(std::string(length, 'm'));
        EXPECT_EQ(element.shader_name.size(), std::min(length, kMaxShaderName));
    }
}

}  // namespace
}  // namespace qvn
