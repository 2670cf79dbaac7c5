// Conversion rules from Assimp scenes to host records, on generated glTF read by real Assimp.
#include "exporter/scene_convert.h"

#include <gtest/gtest.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <set>

#include "exporter/export_run.h"
#include "tests/support/test_support.h"
#include "tools/scenes/gltf_scenes.h"

namespace qvn::exporter {
namespace {

TEST(ShaderSafeName, NamesBecomeUniqueShaderNames) {
    std::vector<std::string> taken;
    // The cases share `taken`, so their order matters: "brick.wall" claims "brick_wall", which is
    // why the literal "brick_wall" further down gets "_2". "red" gets "_3" because "Red" and
    // "RED_2" already block both "red" and "red_2" when case is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"brick.wall", "brick_wall"},
        {"a/b\\c", "a_b_c"},
        {"", "material"},
        {"Red", "Red"},
        {"RED", "RED_2"},  // shader names compare without regard to case
        {"brick_wall", "brick_wall_2"},
        {"red", "red_3"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ShaderSafeName(name, taken), expected) << name;
}

TEST(ExportSummaryText, NounsFollowTheirCounts) {
    const auto all = [](size_t n) {
        ExportSummary summary;
        summary.meshes = summary.faces = summary.cameras = summary.lights = summary.helpers =
            summary.materials = summary.textures = summary.controllers = n;
        return summary;
    };
    // Only a count of exactly 1 takes the singular. 0 and 21 are both plural, and 21 would expose
    // a rule that looked at the last digit alone.
    const std::pair<ExportSummary, const char*> cases[] = {
        {all(1),
         "s.txt: 1 mesh (1 face), 1 camera, 1 light, 1 helper, 1 material, 1 texture, "
         "1 controller"},
        {all(0),
         "s.txt: 0 meshes (0 faces), 0 cameras, 0 lights, 0 helpers, 0 materials, "
         "0 textures, 0 controllers"},
        {all(21),
         "s.txt: 21 meshes (21 faces), 21 cameras, 21 lights, 21 helpers, 21 materials, "
         "21 textures, 21 controllers"},
    };
    for (const auto& [summary, expected] : cases)
        EXPECT_EQ(SummaryText("s.txt", summary), expected);
}

// GoogleTest builds a new fixture for each test, so the importer and the directory are never
// shared between tests.
class ConvertTest : public ::testing::Test {
  protected:
    const aiScene* Import(const std::string& file) {
        // Triangulating and then sorting by primitive type leaves triangles in meshes of their
        // own. Normals are generated only where the file has none.
        const aiScene* scene = importer_.ReadFile(
            dir_ / file, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                             aiProcess_SortByPType | aiProcess_GenNormals);
        // An ASSERT would need a void function, so a failed read is recorded here and null is
        // still returned; callers must check it before dereferencing.
        EXPECT_NE(scene, nullptr) << importer_.GetErrorString();
        return scene;
    }
    // Owns the scene that `Import` returns: the pointer is valid until the next `ReadFile` or the
    // end of the test.
    Assimp::Importer importer_;
    testing::TempDir dir_;
};

// Large meshes are split into parts the engine can draw; a smooth surface is one group.
TEST_F(ConvertTest, LargeMeshesAreWrittenInParts) {
    std::string error;
    ASSERT_TRUE(tools::WriteGridScene(dir_.Path().string(), 45000, error)) << error;
    const aiScene* scene = Import("grid.gltf");
    ASSERT_NE(scene, nullptr);
    HostScene host;
    ASSERT_TRUE(ConvertScene(*scene, ConvertOptions(), host, error)) << error;
    // 45000 faces at up to 20000 a part give 20000 + 20000 + 5000.
    ASSERT_EQ(host.meshes.size(), 3u);
    EXPECT_EQ(host.face_count, 45000u);
    EXPECT_EQ(host.meshes[0].record.face_count, 20000);
    EXPECT_EQ(host.meshes[2].record.face_count, 5000);
    EXPECT_EQ(host.meshes[1].record.parent_id, host.meshes[0].record.id);
    // Part numbers in names count from 1, so index 2 is "_part3".
    EXPECT_STREQ(host.meshes[2].record.name, "Grid_part3");
    // The set collapses the per-face masks, so a size of 1 means that all faces of the first part
    // carry the same mask.
    std::set<int32_t> groups(host.meshes[0].smoothing_groups.begin(),
                             host.meshes[0].smoothing_groups.end());
    EXPECT_EQ(groups.size(), 1u);
    // Every index of a part points into that part's own lists.
    for (const MeshData& part : host.meshes) {
        const int32_t vertices = part.record.vertex_count, uvs = part.record.uv_count;
        // The upper bound catches indices that still count through the whole grid's list. ASSERT
        // stops at the first bad one instead of reporting thousands.
        for (int32_t v : part.vertex_faces) ASSERT_TRUE(v >= 0 && v < vertices);
        for (int32_t v : part.texture_faces) ASSERT_TRUE(v >= 0 && v < uvs);
    }
    EXPECT_NE(std::find_if(host.warnings.begin(), host.warnings.end(),
                           [](const std::string& w) {
                               return w.find("written as 3 meshes") != std::string::npos;
                           }),
              host.warnings.end());
}

// A mirroring scale baked into the vertices turns the faces inside out unless their corner order
// is reversed with it.
TEST_F(ConvertTest, MirroringScalesKeepFacesOutward) {
    std::string error;
    ASSERT_TRUE(tools::WriteCubeScene(dir_.Path().string(), error)) << error;
    std::string gltf = testing::ReadBytes(dir_ / "cube.gltf");
    const std::string node = "\"name\":\"Cube\",\"mesh\":0";
    // If the generated text no longer contains `node`, `find` returns npos and `replace` throws,
    // so the test fails rather than passing on an unmirrored cube. The scale's determinant is -2,
    // and the negative sign is what makes it mirroring.
    gltf.replace(gltf.find(node), node.size(), node + ",\"scale\":[-1,2,1]");
    dir_.Write("mirrored.gltf", gltf);
    const aiScene* scene = Import("mirrored.gltf");
    ASSERT_NE(scene, nullptr);
    HostScene host;
    ASSERT_TRUE(ConvertScene(*scene, ConvertOptions(), host, error)) << error;
    const MeshData& cube = host.meshes[0];
    for (size_t f = 0; f < cube.vertex_faces.size(); f += 3) {
        float p[3][3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                p[c][k] = cube.vertices[3 * static_cast<size_t>(cube.vertex_faces[f + c]) + k];
        // The edges are taken in swapped order (corner 2 before corner 1) because negating z while
        // keeping corner order flips the usual cross product. For example, (0,0,-1), (1,0,-1),
        // (0,1,-1) gives e1 = (0,1,0), e2 = (1,0,0) and n = (0,0,-1), away from the origin.
        const float e1[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float e2[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        // The sum of the corners is three times the face's centre; only the sign of the dot
        // product matters, so it is not divided. The check relies on the cube enclosing the
        // origin, where the centre's direction points outward.
        const float centre[3] = {p[0][0] + p[1][0] + p[2][0], p[0][1] + p[1][1] + p[2][1],
                                 p[0][2] + p[1][2] + p[2][2]};
        EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0.0f) << f / 3;
    }
    float top = -1e9f;
    // Starting at 1 with a step of 3 visits just the y coordinates.
    for (size_t v = 1; v < cube.vertices.size(); v += 3) top = std::max(top, cube.vertices[v]);
    EXPECT_FLOAT_EQ(top, 1.0f);  // the scale of 2 in y is in the vertices
}

}  // namespace
}  // namespace qvn::exporter
