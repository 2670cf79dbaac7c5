// The real qvnexport program over generated glTF scenes, its output read back by the engine's
// scene readers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "scene/scene_text_reader.h"
#include "tests/support/test_support.h"
#include "tools/scenes/gltf_scenes.h"

namespace qvn {
namespace {

struct RunResult {
    int exit_code = -1;
    std::string out;  // stdout and stderr together
};

RunResult RunQvnexport(const std::string& arguments) {
    const std::string command = std::string(QVNEXPORT_PATH) + " " + arguments + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Row `row` of the engine's rotation matrix of q (row vectors: row i is the image of local axis i).
Float3 Axis(const Quaternion& q, int row) {
    switch (row) {
        case 0:
            return {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y + q.w * q.z),
                    2 * (q.x * q.z - q.w * q.y)};
        case 1:
            return {2 * (q.x * q.y - q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z),
                    2 * (q.y * q.z + q.w * q.x)};
        default:
            return {2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x),
                    1 - 2 * (q.x * q.x + q.y * q.y)};
    }
}

const MeshRecord* FindMesh(const SceneTextData& data, const std::string& name) {
    for (const MeshRecord& mesh : data.meshes)
        if (mesh.node.name == name) return &mesh;
    return nullptr;
}

void ExpectNear(Float3 actual, Float3 expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

class QvnexportTest : public ::testing::Test {
  protected:
    SceneTextData Convert(const std::string& scene, const std::string& options,
                          std::string* out = nullptr) {
        const RunResult run = RunQvnexport(options + " " + (dir_ / (scene + ".gltf")) + " " +
                                           (dir_ / (scene + ".txt")));
        EXPECT_EQ(run.exit_code, 0) << run.out;
        if (out) *out = run.out;
        testing::CapturedMessages messages;
        SceneTextData data;
        EXPECT_EQ(ReadSceneText(dir_ / (scene + ".txt"), data), 0) << messages.LastError();
        return data;
    }
    testing::TempDir dir_;
};

// Every face of a closed cube, by the engine's normal rule (p2 - p0) x (p1 - p0), points away
// from its centre; and +X is on the right of the camera's picture.
TEST_F(QvnexportTest, CubeKeepsItsOutsideOutAndItsRightRight) {
    std::string error;
    ASSERT_TRUE(tools::WriteCubeScene(dir_.Path().string(), error)) << error;
    std::string out;
    const SceneTextData data = Convert("cube", "", &out);
    EXPECT_NE(out.find("warning: the scene has no camera"), std::string::npos) << out;
    ASSERT_EQ(data.meshes.size(), 1u);
    const RawMesh& mesh = data.meshes[0].mesh;
    ASSERT_EQ(mesh.faces.size(), 12u);
    EXPECT_EQ(mesh.positions.size(), 8u);  // positions shared, normals apart by smoothing group
    for (const RawFace& face : mesh.faces) {
        const Float3 p0 = mesh.positions[static_cast<size_t>(face.vertex[0])];
        const Float3 p1 = mesh.positions[static_cast<size_t>(face.vertex[1])];
        const Float3 p2 = mesh.positions[static_cast<size_t>(face.vertex[2])];
        const Float3 normal = Cross(Subtract(p2, p0), Subtract(p1, p0));
        const Float3 centre = {(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3,
                               (p0.z + p1.z + p2.z) / 3};
        EXPECT_GT(Dot(normal, centre), 0.0f);
    }
    // Faces of neighbouring sides never share a smoothing group; the two faces of a side do.
    for (size_t f = 0; f < 12; f += 2)
        EXPECT_EQ(mesh.faces[f].smoothing_group, mesh.faces[f + 1].smoothing_group);
    for (size_t a = 0; a < 12; ++a)
        for (size_t b = 0; b < 12; ++b) {
            int shared = 0;
            for (int i : mesh.faces[a].vertex)
                for (int j : mesh.faces[b].vertex) shared += i == j;
            if (a / 2 != b / 2 && shared > 0) {
                EXPECT_NE(mesh.faces[a].smoothing_group, mesh.faces[b].smoothing_group);
            }
        }

    // The added camera frames the cube and sees +X on its right.
    ASSERT_EQ(data.cameras.size(), 1u);
    const CameraRecord& camera = data.cameras[0];
    const Float3 right = Axis(camera.rotation, 0),
                 look = {-Axis(camera.rotation, 1).x, -Axis(camera.rotation, 1).y,
                         -Axis(camera.rotation, 1).z};
    EXPECT_GT(right.x, 0.99f);
    EXPECT_GT(Dot(look, Subtract(Float3{0, 0, 0}, camera.position)),
              0.99f * std::sqrt(Dot(camera.position, camera.position)));
    EXPECT_GT(camera.near_clip, 0.0f);
}

TEST_F(QvnexportTest, ShowcaseKeepsHierarchyPosesAndAnimation) {
    std::string error;
    ASSERT_TRUE(tools::WriteShowcaseScene(dir_.Path().string(), error)) << error;
    std::string out;
    const SceneTextData data = Convert("showcase", "--fps 30", &out);
    // The engine reads PNG: the embedded PNG picture is a texture like the others, unremarked.
    EXPECT_EQ(out.find("checker.png"), std::string::npos) << out;
    EXPECT_NE(out.find("warning: material \"brick.wall\" is written as \"brick_wall\""),
              std::string::npos)
        << out;
    EXPECT_TRUE(
        std::filesystem::exists(dir_ / "checker.png"));  // the embedded picture, beside the output

    EXPECT_EQ(data.meshes.size(), 4u);
    EXPECT_EQ(data.cameras.size(), 1u);
    EXPECT_EQ(data.lights.size(), 3u);
    EXPECT_EQ(data.helpers.size(), 2u);
    EXPECT_EQ(data.materials.materials.size(), 4u);
    EXPECT_EQ(data.textures.names, (std::vector<std::string>{"brick", "glow", "checker"}));
    EXPECT_EQ(data.info.frame_rate, 30);

    const MeshRecord* base = FindMesh(data, "Base");
    const MeshRecord* arm = FindMesh(data, "Arm");
    const MeshRecord* lamp = FindMesh(data, "Lamp");
    ASSERT_TRUE(base && arm && lamp);
    // Base: its scale (2, 0.5, 2) baked into the unit cube's vertices.
    EXPECT_EQ(base->node.parent_id, 0);
    ExpectNear(base->node.position, {0, 0.25f, 0}, "Base position");
    float top = -1e9f, right = -1e9f;
    for (const Float3& p : base->mesh.positions)
        top = std::max(top, p.y), right = std::max(right, p.x);
    EXPECT_FLOAT_EQ(top, 0.25f);
    EXPECT_FLOAT_EQ(right, 1.0f);
    // The arm hangs from the base; the base's scale stretches its offset and its shape.
    EXPECT_EQ(arm->node.parent_id, base->node.id);
    ExpectNear(arm->node.position, {0, 0.75f, 0}, "Arm position");
    // Two primitives merged, each face with its material.
    std::set<int32_t> arm_materials;
    for (const RawFace& face : arm->mesh.faces) arm_materials.insert(face.material_id);
    EXPECT_EQ(arm_materials.size(), 2u);
    EXPECT_EQ(arm->mesh.faces.size(), 24u);
    EXPECT_TRUE(arm->mesh.flags & RawMesh::kTextured);
    // The lamp's nearest mesh ancestor is the base, through the helper between them.
    EXPECT_EQ(lamp->node.parent_id, base->node.id);
    ExpectNear(lamp->node.position, {1.0f, 1.0f, 0}, "Lamp position");

    // One second of the arm's animation at 30 frames a second.
    ASSERT_EQ(data.posrot_controllers.size(), 1u);
    const PosRotControllerRecord& animation = data.posrot_controllers[0];
    EXPECT_EQ(animation.owner_id, arm->node.id);
    EXPECT_EQ(animation.rate, 30.0f);
    ASSERT_EQ(animation.samples.size(), 31u);
    ExpectNear(animation.samples[0].position, {0, 0.75f, 0}, "first sample");
    ExpectNear(animation.samples[30].position, {0, 1.5f, 0}, "last sample");
    // Half way: a quarter turn about +Y in the file is a quarter turn about -Y here.
    const Quaternion& half = animation.samples[15].rotation;
    const float sign = half.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * half.w, 0.70710677f, 1e-4f);
    EXPECT_NEAR(sign * half.y, -0.70710677f, 1e-4f);
    for (size_t i = 1; i < animation.samples.size(); ++i) {
        const Quaternion& a = animation.samples[i - 1].rotation;
        const Quaternion& b = animation.samples[i].rotation;
        EXPECT_GE(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z, 0.0f) << i;
    }

    // The camera at (0, 2, 8) in the file, looking down at the scene, is at (0, 2, -8) here.
    const CameraRecord& camera = data.cameras[0];
    ExpectNear(camera.position, {0, 2, -8}, "camera position");
    const Float3 local_y = Axis(camera.rotation, 1);
    EXPECT_GT(-local_y.z, 0.9f);  // along +Z, local -Y being the view direction
    EXPECT_LT(-local_y.y, 0.0f);  // and downwards
    // yfov 0.8 on a 4:3 picture.
    EXPECT_NEAR(camera.fov, 2 * std::atan(std::tan(0.4) / 0.75) * 180 / 3.14159265, 1e-3);

    // The sun turned 60 degrees down from looking along -Z in the file.
    const LightRecord* sun = nullptr;
    for (const LightRecord& light : data.lights)
        if (light.type == LightRecord::kDirectional) sun = &light;
    ASSERT_NE(sun, nullptr);
    ExpectNear(sun->direction, {0, -std::sin(3.14159265f / 3), std::cos(3.14159265f / 3)},
               "sun direction");
}

// With --skin a skinned mesh is written as its bones' influences; without, in its bind pose.
TEST_F(QvnexportTest, SkinnedMeshesWriteBonesOnRequest) {
    std::string error;
    ASSERT_TRUE(tools::WriteSkinnedScene(dir_.Path().string(), error)) << error;
    std::string out;
    const SceneTextData bind_pose = Convert("skinned", "", &out);
    EXPECT_NE(out.find("warning: skinned meshes are written in their bind pose"), std::string::npos)
        << out;
    ASSERT_EQ(bind_pose.meshes.size(), 1u);
    EXPECT_EQ(bind_pose.meshes[0].mesh.positions.size(), 8u);
    EXPECT_FALSE(bind_pose.meshes[0].mesh.flags & RawMesh::kSkinned);

    const SceneTextData skinned = Convert("skinned", "--skin");
    ASSERT_EQ(skinned.meshes.size(), 1u);
    const RawMesh& mesh = skinned.meshes[0].mesh;
    EXPECT_TRUE(mesh.flags & RawMesh::kSkinned);
    ASSERT_EQ(mesh.influences.size(), 24u);  // one list per vertex of the mesh
    int32_t bone1 = 0, bone0 = 0;
    for (const NodeRecord& helper : skinned.helpers) {
        if (helper.name == "Bone1") bone1 = helper.id;
        if (helper.name == "Bone0") bone0 = helper.id;
    }
    ASSERT_NE(bone1, 0);
    ASSERT_NE(bone0, 0);
    size_t upper = 0;
    for (const std::vector<BoneInfluence>& influences : mesh.influences) {
        ASSERT_FALSE(influences.empty());
        float total = 0;
        for (const BoneInfluence& influence : influences) {
            EXPECT_TRUE(influence.bone_id == bone0 || influence.bone_id == bone1);
            total += influence.weight;
        }
        EXPECT_FLOAT_EQ(total, 1.0f);
        // An upper vertex, at y = 1 in the mesh, sits at the origin of Bone1 (at y = 1).
        if (influences.size() == 1) {
            ++upper;
            EXPECT_EQ(influences[0].bone_id, bone1);
            EXPECT_NEAR(influences[0].offset.y, 0.0f, 1e-5f);
            EXPECT_NEAR(std::abs(influences[0].offset.x), 0.25f, 1e-5f);
        }
    }
    EXPECT_EQ(upper, 12u);
}

// The plug-in warns on its own (here about a double quote in a name); --quiet silences it as
// well as qvnexport's warnings and summary, and the summary's nouns follow their counts.
TEST_F(QvnexportTest, QuietSilencesThePlugInAndTheSummaryCountsInWords) {
    std::string error;
    ASSERT_TRUE(tools::WriteCubeScene(dir_.Path().string(), error)) << error;
    std::string scene = testing::ReadBytes(dir_ / "cube.gltf");
    const std::string node = "{\"name\":\"Cube\",\"mesh\":0}";
    ASSERT_NE(scene.find(node), std::string::npos) << scene;
    scene.replace(scene.find(node), node.size(), "{\"name\":\"Cube \\\"A\\\"\",\"mesh\":0}");
    const std::string input = dir_.Write("quoted.gltf", scene);
    const std::string output = dir_ / "quoted.txt";

    const RunResult loud = RunQvnexport(input + " " + output);
    EXPECT_EQ(loud.exit_code, 0) << loud.out;
    EXPECT_NE(loud.out.find("qvnExporter: warning: MESH \"Cube \"A\"\": a double quote"),
              std::string::npos)
        << loud.out;
    EXPECT_NE(loud.out.find("qvnexport: " + output +
                            ": 1 mesh (12 faces), 1 camera, 0 lights, 0 helpers, 1 material, 0 "
                            "textures, 0 controllers\n"),
              std::string::npos)
        << loud.out;

    for (const char* option : {"--quiet", "-q"}) {
        std::filesystem::remove(output);
        const RunResult quiet = RunQvnexport(std::string(option) + " " + input + " " + output);
        EXPECT_EQ(quiet.exit_code, 0) << option;
        EXPECT_EQ(quiet.out, "") << option;
        EXPECT_TRUE(std::filesystem::exists(output)) << option;
    }
    // Quiet hides warnings, never errors.
    const RunResult failing = RunQvnexport("-q " + (dir_ / "missing.gltf") + " " + output);
    EXPECT_EQ(failing.exit_code, 1);
    EXPECT_NE(failing.out.find("missing.gltf: no such file"), std::string::npos) << failing.out;
}

// What qvnexport writes, the engine loads: every generated scene goes through the engine's
// whole load (text, binary cache, runtime scene) in the qvn_scene_check program.
TEST_F(QvnexportTest, EveryGeneratedSceneLoadsInTheEngine) {
    std::string error;
    const std::string directory = dir_.Path().string();
    ASSERT_TRUE(tools::WriteCubeScene(directory, error)) << error;
    ASSERT_TRUE(tools::WriteShowcaseScene(directory, error)) << error;
    ASSERT_TRUE(tools::WriteSkinnedScene(directory, error)) << error;
    ASSERT_TRUE(tools::WriteGridScene(directory, 20000, error)) << error;
    const struct {
        const char* scene;
        const char* options;
    } cases[] = {{"cube", ""}, {"showcase", "--fps 30"}, {"skinned", "--skin"}, {"grid", ""}};
    for (const auto& c : cases) {
        const SceneTextData text = Convert(c.scene, c.options);
        size_t meshes = 0;
        for (const MeshRecord& mesh : text.meshes) meshes += mesh.mesh.faces.empty() ? 0 : 1;
        const std::string command =
            std::string(QVN_SCENE_CHECK_PATH) + " " + (dir_ / (std::string(c.scene) + ".txt"));
        const testing::CommandResult run = testing::RunCommand(command);
        EXPECT_EQ(run.exit_code, 0) << c.scene << "\n" << run.out;
        EXPECT_NE(run.out.find("ok: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(": " + std::to_string(meshes) + " meshes"), std::string::npos)
            << c.scene << "\n"
            << run.out;
    }
}

TEST_F(QvnexportTest, BadInputsAndCommandLinesAreRefusedClearly) {
    const std::string garbage =
        dir_.Write("broken.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [ {");
    struct Case {
        std::string arguments;
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {dir_ / "missing.gltf" + " " + (dir_ / "out.txt"), 1,
         "qvnexport: " + (dir_ / "missing.gltf") + ": no such file"},
        {garbage + " " + (dir_ / "out.txt"), 1, "qvnexport: " + garbage + " cannot be read: "},
        {garbage + " " + (dir_ / "no/dir/out.txt"), 1,
         "qvnexport: cannot write " + (dir_ / "no/dir/out.txt") + ": the directory " +
             (dir_ / "no/dir") + " does not exist"},
        {garbage + " " + (dir_ / "out.txt") + " --plugin " + garbage, 1,
         "qvnexport: cannot load the exporter plug-in " + garbage},
        {"", 2, "qvnexport: needs an input and an output file\nTry 'qvnexport --help'."},
        {"a b c", 2, "takes one input and one output file"},
        {"a b --fps 0", 2,
         "--fps needs a whole number of frames per second from 1 to 1000, not \"0\""},
        {"a b --fps", 2, "--fps needs a value"},
        {"a b --wobble", 2, "unknown option --wobble"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunQvnexport(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.arguments << "\n" << run.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

    const RunResult help = RunQvnexport("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: qvnexport INPUT OUTPUT [options]"), std::string::npos);
}

}  // namespace
}  // namespace qvn
