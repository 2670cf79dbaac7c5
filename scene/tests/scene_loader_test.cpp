// Small text scenes through the whole load: text -> cache file -> runtime scene, with a real
// shader manager and device, so materials, textures and buffers are the real ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/resource_manager.h"
#include "scene/scene.h"
#include "scene/scene_cache.h"
#include "scene/scene_loader.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// ---- Scene text builders (values end with a line feed: a number takes the next character).

std::string Element(const std::string& name, const std::string& values) {
    // A nested element's text already ends with a line feed, so wrapping it adds a blank line.
    // Element("ID", "1") gives "<ID>", "1" and "</ID>" on three lines, and empty values leave just
    // the two tags.
    return "<" + name + ">\n" + values + (values.empty() ? "" : "\n") + "</" + name + ">\n";
}
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Returns the shared node fields as bare sibling elements, with no enclosing tag, so each block
// builder wraps them and adds its own fields. Parent 0 means no parent here because the ids used
// in these tests start at 1. Rotations are written x y z w, so the default is the identity.
std::string Node(const std::string& name, int id, int parent = 0,
                 const std::string& position = "0.0 0.0 0.0",
                 const std::string& rotation = "0.0 0.0 0.0 1.0") {
    return Element("ID", std::to_string(id)) + Element("NAME", Quoted(name)) +
           Element("PARENTID", std::to_string(parent)) + Element("POSITION", position) +
           Element("ROTATION", rotation) + Element("PIVOTPOSITION", "0.0 0.0 0.0") +
           Element("PIVOTROTATION", "0.0 0.0 0.0 1.0");
}

// One triangle of material `material` (-1 for none).
std::string Mesh(const std::string& name, int id, int parent = 0, int material = -1,
                 const std::string& position = "0.0 0.0 0.0") {
    // The three indices pick the three vertices below, in order. The single material index belongs
    // to that one triangle and names a MATERIAL by its ID, not by its position in the text.
    const std::string faces = Element("VERTICESINDICES", "0 1 2") +
                              Element("TVERTICESINDICES", "") + Element("CVERTICESINDICES", "") +
                              Element("MATERIALINDICES", std::to_string(material));
    // BrokenScenesFailWithTheLoadersMessage searches for these coordinate strings and replaces
    // them, so changing a vertex here means changing that test too.
    const std::string maxmesh = Element("VERTICES", "0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0") +
                                Element("UVVERTICES", "") + Element("COLORVERTICES", "") +
                                Element("FACES", faces);
    return Element("MESH", Node(name, id, parent, position) + Element("MAXMESH", maxmesh));
}

// All four face lists are still written, only empty, so a mesh built from them differs from Mesh()
// in its contents and not in its set of elements.
const std::string kNoFaces = Element("VERTICESINDICES", "") + Element("TVERTICESINDICES", "") +
                             Element("CVERTICESINDICES", "") + Element("MATERIALINDICES", "");

// A mesh block without vertices or faces. It has an ID that other blocks can name as their parent,
// yet the loaded scene holds no mesh for it.
std::string EmptyMesh(const std::string& name, int id) {
    return Element("MESH", Node(name, id) + Element("MAXMESH", Element("VERTICES", "") +
                                                                   Element("UVVERTICES", "") +
                                                                   Element("COLORVERTICES", "") +
                                                                   Element("FACES", kNoFaces)));
}

std::string Camera(const std::string& name, int id) {
    return Element("CAMERA", Node(name, id) + Element("FOV", "45.0") + Element("NEAR", "1.0") +
                                 Element("FAR", "1000.0"));
}

// A node that is neither mesh, camera nor light. Its ID can still appear as a PARENTID or an
// OWNERID, which is how the tests reach the case of a reference to something that is not in the
// mesh table.
std::string Helper(const std::string& name, int id) {
    return Element("HELPER", Node(name, id));
}

// The id is what a material's DIFFUSETEXTUREID or REFLECTIONTEXTUREID refers to; the order of the
// TEXTURE blocks carries no meaning.
std::string Texture(const std::string& file, int id) {
    return Element("TEXTURE", Element("FILE", Quoted(file)) + Element("ID", std::to_string(id)));
}

// `diffuse` and `reflection` are TEXTURE ids, with -1 for none. The color is three values from 0
// to 1; for a material without textures it ends up as the texture factor of the shader's first
// pass.
std::string Material(const std::string& name, int id, int diffuse, int reflection,
                     const std::string& color = "1.0 0.0 0.0") {
    return Element("MATERIAL", Element("NAME", Quoted(name)) + Element("ID", std::to_string(id)) +
                                   Element("DIFFUSETEXTUREID", std::to_string(diffuse)) +
                                   Element("REFLECTIONTEXTUREID", std::to_string(reflection)) +
                                   Element("DIFFUSECOLOR", color));
}

// Every light gets the same name, so controllers and tests tell lights apart by id or by their
// place in the scene's list.
std::string DirectionalLight(int id, const std::string& rotation) {
    return Element("LIGHT", Node("Sun", id, 0, "0.0 0.0 0.0", rotation) +
                                Element("TYPE", Quoted("DIRECTIONAL")));
}

// `owner` is the ID of the animated node. A POSROT sample takes seven numbers, position x y z and
// then rotation x y z w, while a FLOAT sample takes one.
std::string Controller(int owner, const std::string& type, const std::string& samples) {
    return Element("CONTROLLER", Element("OWNERID", std::to_string(owner)) +
                                     Element("TYPE", Quoted(type)) +
                                     Element("DATA", Element("SAMPLES", samples)));
}

std::string SceneText(const std::string& blocks) {
    return "<SCENE>\n" + blocks + "</SCENE>\n";
}

// ---- Fixture ----------------------------------------------------------------------------------

class SceneLoadTest : public ::testing::Test {
  protected:
    // The working directory has to change first, since the texture paths and the scene paths are
    // all relative. The device comes before the resources and the shader manager, which build on
    // it. A fatal failure here skips the test body, but GoogleTest still runs TearDown.
    void SetUp() override {
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        std::filesystem::create_directories(dir_.Path() / "data/textures");
        WriteTexture("data/textures/wood.tga", 0xFF804020);
        WriteTexture("data/textures/sky.tga", 0xFF2040FF);
        gfx::display::Init(0);
        gfx::DeviceRequest request;
        ASSERT_EQ(gfx::display::CreateDevice(request), 0);
        ASSERT_EQ(gfx::resources::Init(), 0);
        ASSERT_EQ(manager_.Init(), 0);
        shaders::PushShaderManager(&manager_);
        // The frame rate and the record of which text owns which cache file live outside the
        // fixture and outlast it. Without these two calls, a test would start with what the
        // previous one left, such as a rate of 25 instead of 30.
        ResetSceneFrameRate();
        ResetSceneCacheOwners();
    }
    // Undoes SetUp in reverse. The scene goes first because clearing it gives back its shader
    // references, which needs a manager that still holds those shaders; the manager in turn goes
    // before the resources and the device.
    void TearDown() override {
        scene_.ClearScene();
        shaders::PopShaderManager();
        manager_.Clear();
        gfx::resources::Shutdown();
        gfx::display::Shutdown();
        cwd_.reset();
    }

    // Writes a 4 x 4 picture of a single color, with `path` taken relative to the working
    // directory. The ASSERT leaves only this function, so SetUp carries on after a failed save,
    // with the failure recorded.
    static void WriteTexture(const std::string& path, uint32_t argb) {
        Image image;
        image.Create({4, 4, 0, FormatARGB32});
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x) WritePixelValue(image.PixelAddress(x, y), 32, argb);
        ASSERT_EQ(image.SaveTga(path), 0);
    }

    // Text -> cache -> scene: 0 when both steps worked.
    int Load(const std::string& blocks, const std::string& path = "scenes/test.txt") {
        // `path` stays relative all the way through, which is why the expected error messages can
        // quote "scenes/test.txt" without the temporary directory.
        dir_.Write(path, SceneText(blocks));
        const std::string cache = SceneCachePath(path);
        // A failed conversion ends here, so the scene is not asked to read a cache that was not
        // written. Otherwise the result is whatever LoadSceneCache returns.
        if (LoadSceneText(path, cache) != 0) return -1;
        return scene_.LoadSceneCache(cache);
    }

    // The comparison is exact, and the scene holds names in upper case: a mesh written as "Box" is
    // found as "BOX". Returns null when nothing matches, so callers check before they dereference.
    const SceneMesh* MeshNamed(const std::string& name) const {
        for (const auto& mesh : scene_.all_meshes())
            if (mesh->name() == name) return mesh.get();
        return nullptr;
    }

    // Compares pointers, not names: the list must hold this very mesh object.
    static bool Holds(const std::vector<SceneMesh*>& list, const SceneMesh* mesh) {
        return std::find(list.begin(), list.end(), mesh) != list.end();
    }

    // Members are destroyed in reverse order, so the directory outlives everything that uses files
    // in it. `cwd_` is a pointer because the change of directory starts in SetUp and ends in
    // TearDown, not with the fixture's own lifetime.
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    shaders::ShaderManager manager_;
    Scene scene_;
};

// ---- Cameras, mesh kinds, owners ---------------------------------------------------------------

TEST_F(SceneLoadTest, CamerasAreSelectedByNameIgnoringCaseTheLastMatchWinning) {
    // "Main" and "MAIN" differ only in case and sit at indices 0 and 1, so a search for either
    // name has two candidates and must settle on index 1.
    ASSERT_EQ(Load(Mesh("Box", 1) + Camera("Main", 2) + Camera("MAIN", 3) + Camera("Side", 4)), 0);
    ASSERT_EQ(scene_.cameras().size(), 3u);
    EXPECT_EQ(scene_.current_camera(), 0);
    const struct {
        const char* name;
        int current;
    } cases[] = {{"main", 1}, {"side", 2}, {"nothing", 2}, {"MAIN", 1}};
    // The cases depend on their order, as each starts from the camera the previous one selected.
    // "nothing" expects 2 because an unknown name leaves "side" selected.
    for (const auto& c : cases) {
        scene_.SelectCamera(c.name);
        EXPECT_EQ(scene_.current_camera(), c.current) << c.name;
    }
    scene_.ResetScene();
    EXPECT_EQ(scene_.current_camera(), 0);
}

TEST_F(SceneLoadTest, StarAndAtMeshesAnimateAndParentButAreNotDrawn) {
    testing::CapturedMessages messages;
    ASSERT_EQ(
        Load(Mesh("*Pivot", 1) + Mesh("Arm", 2, 1) + Mesh("@metaball01", 3) + Mesh("Hull", 4) +
             Mesh("@PARTICLE7", 5, 4) + Mesh("@nothing", 6) + Camera("Cam", 9)),
        0);
    // "*Pivot" is hidden but still the parent of "Arm", and the hidden "@PARTICLE7" keeps "Hull"
    // as its own parent. "@nothing" has the "@" but names no known kind, so it is hidden and lands
    // in neither special list.
    const struct {
        const char* name;
        bool drawn;
        const char* parent;
        bool metaball, special;
    } cases[] = {
        {"*PIVOT", false, nullptr, false, false},     {"ARM", true, "*PIVOT", false, false},
        {"@METABALL01", false, nullptr, true, false}, {"HULL", true, nullptr, false, false},
        {"@PARTICLE7", false, "HULL", false, true},   {"@NOTHING", false, nullptr, false, false},
    };
    for (const auto& c : cases) {
        const SceneMesh* mesh = MeshNamed(c.name);
        ASSERT_NE(mesh, nullptr) << c.name;
        EXPECT_EQ(mesh->drawn, c.drawn) << c.name;
        EXPECT_TRUE(Holds(scene_.meshes(), mesh)) << c.name << " stays in the mesh list";
        // EXPECT_EQ on two `const char*` values compares addresses, not characters. It therefore
        // checks that both names are the same string object, or that both sides are null.
        EXPECT_EQ(mesh->parent ? mesh->parent->name().c_str() : nullptr,
                  c.parent ? MeshNamed(c.parent)->name().c_str() : nullptr)
            << c.name;
        EXPECT_EQ(Holds(scene_.metaballs(), mesh), c.metaball) << c.name;
        EXPECT_EQ(Holds(scene_.special_objects(), mesh), c.special) << c.name;
    }
    EXPECT_EQ(MeshNamed("*PIVOT")->children.size(), 1u);
    // The "@" mesh became a particle system that follows it; the metaball stays a mesh.
    const auto& systems = scene_.objects(SpecialKind::kParticle);
    ASSERT_EQ(systems.size(), 1u);
    // The system points back at the hidden mesh itself, so that mesh has to stay in the scene for
    // as long as the system does.
    EXPECT_EQ(systems[0]->source().mesh, MeshNamed("@PARTICLE7"));
    EXPECT_TRUE(scene_.objects(SpecialKind::kMetaball).empty());
}

TEST_F(SceneLoadTest, ControllersAttachToTheirOwnersAndHelpersOwnNothing) {
    // Two equal samples of seven numbers: position 1 2 3 and the identity rotation. The pose is
    // thus the same at any time, and the tests below need not care about interpolation.
    const std::string hold = "1.0 2.0 3.0 0.0 0.0 0.0 1.0 1.0 2.0 3.0 0.0 0.0 0.0 1.0";
    // The controllers are listed in a different order from their owners, with the helper's first,
    // so attaching them by position instead of by OWNERID would show. The camera owns two: POSROT
    // moves it and FLOAT drives its field of view.
    ASSERT_EQ(Load(Mesh("Box", 1) + Helper("Dummy", 2) + Camera("Cam", 3) +
                   DirectionalLight(4, "0.0 0.0 0.0 1.0") + Controller(2, "POSROT", hold) +
                   Controller(1, "POSROT", hold) + Controller(4, "POSROT", hold) +
                   Controller(3, "POSROT", hold) + Controller(3, "FLOAT", "30.0 60.0") +
                   Controller(1, "FLOAT", "10.0")),
              0);
    ASSERT_EQ(scene_.all_meshes().size(), 1u);
    EXPECT_NE(scene_.all_meshes()[0]->node.controller(), nullptr);
    EXPECT_NE(scene_.lights()[0].controller(), nullptr);
    const SceneCamera& camera = scene_.cameras()[0];
    EXPECT_NE(camera.controller(), nullptr);
    ASSERT_NE(camera.fov_controller, nullptr);
    EXPECT_EQ(camera.fov_controller->samples, (std::vector<float>{30.0f, 60.0f}));
    // The helper's controller and the mesh's FLOAT controller animate nothing; each node got its
    // own controller, not the helper's.
    EXPECT_NE(scene_.all_meshes()[0]->node.controller(), camera.controller());
    // The mesh's own POSITION is 0 0 0, so a z of 3 can only come from the controller's samples.
    const PosRotSample pose = NodePose(scene_.all_meshes()[0]->node, {}, {}, 0.0f);
    EXPECT_EQ(pose.position.z, 3.0f);
}

// ---- Failures and unresolved references ---------------------------------------------------------

TEST_F(SceneLoadTest, BrokenScenesFailWithTheLoadersMessage) {
    const struct {
        const char* what;
        std::string blocks;
        const char* message;
    } cases[] = {
        {"no camera", Mesh("Box", 1), "Scene doesnt have a camera!!!"},
        {"self parent", Mesh("Box", 1, 1) + Camera("Cam", 2),
         "Error loading meshes in scenes/test.txt "},
        {"two-mesh cycle", Mesh("A", 1, 2) + Mesh("B", 2, 1) + Camera("Cam", 3),
         "Error loading meshes in scenes/test.txt "},
        {"coordinates no cache can hold",
         [] {
             // The two replacements put the second vertex at x = 3e38 and the third at x = -3e38.
             // Each fits a float, whose largest value is about 3.4e38, but the distance between
             // them, 6e38, does not. Both search strings first occur among the vertices, because
             // the "1.0" of a rotation is followed by a line feed.
             std::string mesh = Mesh("Far", 1);
             const std::string far = "300000000000000000000000000000000000000.0";  // 3e38
             mesh.replace(mesh.find("1.0 0.0 0.0"), 11, far + " 0.0 0.0");
             mesh.replace(mesh.find("0.0 1.0 0.0"), 11, "-" + far + " 1.0 0.0");
             return mesh;
         }() +
             Camera("Cam", 2),
         "Error loading meshes in scenes/test.txt "},
        {"three-mesh cycle", Mesh("A", 1, 3) + Mesh("B", 2, 1) + Mesh("C", 3, 2) + Camera("Cam", 4),
         "Error loading meshes in scenes/test.txt "},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each case starts with no messages and LastError()
        // belongs to that case.
        testing::CapturedMessages messages;
        EXPECT_EQ(Load(c.blocks), -1) << c.what;
        EXPECT_EQ(messages.LastError(), c.message) << c.what;
        // Every case uses the same text path and thus the same cache path. A failed conversion
        // must leave no file there, or a later load could pick up a broken scene.
        EXPECT_FALSE(std::filesystem::exists(SceneCachePath("scenes/test.txt"))) << c.what;
    }
}

// Each wrong reference has a tempting first entry: "wood.tga" is the first texture, "Paint" the
// first material and "Box" the first mesh.
TEST_F(SceneLoadTest, ReferencesToMissingBlocksResolveToNothing) {
    // A parent naming a helper or a face-less mesh, a material naming no MATERIAL, a texture
    // naming no TEXTURE: none of them may pick the first entry of the table instead.
    ASSERT_EQ(Load(Texture("wood.tga", 5) + Material("Paint", 7, 99, -1, "0.0 1.0 0.0") +
                   Helper("Dummy", 40) + EmptyMesh("Nothing", 41) + Mesh("Box", 1, 40, 7) +
                   Mesh("Lid", 2, 41, 8) + Camera("Cam", 3)),
              0);
    const SceneMesh* box = MeshNamed("BOX");
    const SceneMesh* lid = MeshNamed("LID");
    ASSERT_TRUE(box && lid);
    EXPECT_EQ(box->parent, nullptr);
    EXPECT_EQ(lid->parent, nullptr);
    EXPECT_EQ(scene_.all_meshes().size(), 2u) << "a face-less mesh is not part of the scene";
    // Material 8 does not exist: the "NULL" shader.
    EXPECT_EQ(lid->render_data.batches[0].shader, manager_.FindShader("NULL"));
    // Texture 99 does not exist: Paint is a flat green, not the wood texture.
    const shaders::Shader* paint = manager_.GetShader(box->render_data.batches[0].shader);
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(paint->name, "PAINT");
    ASSERT_EQ(paint->passes.size(), 1u);
    EXPECT_FALSE(paint->passes[0].has_texture);
    // The color 0 1 0 as one byte per channel, red highest: 0x00, 0xFF, 0x00. The top byte stays
    // zero.
    EXPECT_EQ(paint->passes[0].texture_factor, 0x00FF00u);
}

// ---- Materials through the cache ----------------------------------------------------------------

struct ShaderLook {
    // A copy of the shader's visible properties, held by value because the comparison happens
    // after the manager that owned the shader has been cleared. The default equality also compares
    // the order of the textures, which is the order of the passes.
    std::vector<std::string> textures;
    uint32_t factor = 0;
    size_t passes = 0;
    bool operator==(const ShaderLook&) const = default;
};

// A null shader gives an empty look with zero passes. An untextured pass adds "-", so the list has
// one entry per pass and a missing texture cannot shift the others.
ShaderLook LookOf(const shaders::Shader* shader) {
    ShaderLook look;
    if (!shader) return look;
    look.passes = shader->passes.size();
    look.factor = shader->passes.empty() ? 0 : shader->passes[0].texture_factor;
    for (const shaders::ShaderPass& pass : shader->passes)
        look.textures.push_back(pass.has_texture ? pass.texture_name : "-");
    return look;
}

TEST_F(SceneLoadTest, AutomaticMaterialsSurviveTheCacheIntoALaterRun) {
    // The four materials cover each mix of textures: diffuse only, reflection only, both, and
    // none. Each is used by one mesh, so all four shaders are needed by the scene.
    const std::string blocks =
        Texture("maps/Wood.tga", 1) + Texture("sky.tga", 2) + Material("Floor", 10, 1, -1) +
        Material("Glass", 11, -1, 2) + Material("Tiles", 12, 1, 2) +
        Material("Paint", 13, -1, -1, "1.0 0.5 0.0") + Mesh("A", 20, 0, 10) + Mesh("B", 21, 0, 11) +
        Mesh("C", 22, 0, 12) + Mesh("D", 23, 0, 13) + Camera("Cam", 30);
    ASSERT_EQ(Load(blocks), 0);
    const char* names[] = {"FLOOR", "GLASS", "TILES", "PAINT"};
    std::vector<ShaderLook> first;
    for (const char* name : names) first.push_back(LookOf(manager_.GetShaderByName(name)));
    // The texture name keeps its case but loses its directory and extension: "maps/Wood.tga"
    // becomes "Wood".
    EXPECT_EQ(first[0].textures, (std::vector<std::string>{"Wood"}));
    EXPECT_EQ(first[2].textures, (std::vector<std::string>{"Wood", "sky"}));
    // Channels are cut, not rounded: 0.5 * 255 = 127.5 becomes 127, which is 0x7F. Rounding would
    // give 0x80.
    EXPECT_EQ(first[3].factor, 0xFF7F00u);

    // A later run: a fresh shader manager that never saw the text reads only the cache.
    scene_.ClearScene();
    // The same manager object stays the pushed one; only its contents are renewed. The scene was
    // cleared first because its shader references point into those contents.
    manager_.Clear();
    ASSERT_EQ(manager_.Init(), 0);
    ASSERT_EQ(scene_.LoadSceneCache(SceneCachePath("scenes/test.txt")), 0);
    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(LookOf(manager_.GetShaderByName(names[i])), first[i]) << names[i];
    for (const auto& mesh : scene_.all_meshes())
        EXPECT_GE(mesh->render_data.batches[0].shader, 0) << mesh->name();
}

TEST_F(SceneLoadTest, ShaderReferencesGoWithTheConversionAndTheScene) {
    ASSERT_EQ(Load(Texture("wood.tga", 1) + Material("Floor", 10, 1, -1) + Mesh("A", 20, 0, 10) +
                   Mesh("B", 21, 0, 10) + Camera("Cam", 30)),
              0);
    const shaders::Shader* floor = manager_.GetShaderByName("FLOOR");
    ASSERT_NE(floor, nullptr);
    // Meshes A and B have one batch each and share material 10, which makes two users.
    EXPECT_EQ(floor->use_count, 2) << "one per element of the scene; none left by the conversion";
    scene_.ClearScene();
    EXPECT_EQ(floor->use_count, 0);
    // `floor` may still be read here because a shader with no users stays in the manager and gives
    // up only its texture.
    EXPECT_EQ(floor->passes[0].texture, -1) << "the texture went with the last user";
}

// ---- Lights, animation, the clock -------------------------------------------------------------

TEST_F(SceneLoadTest, StaticAndAnimatedDirectionalLightsShineTheSameWay) {
    // 30 degrees about z; the controller holds that rotation.
    const std::string rotation = "0.0 0.0 0.258819 0.965926";
    // Light 3 takes its rotation from its node and light 4 from two equal samples, so at 0.5 s
    // both have the same rotation to work from.
    ASSERT_EQ(Load(Mesh("Box", 1) + Camera("Cam", 2) + DirectionalLight(3, rotation) +
                   DirectionalLight(4, rotation) +
                   Controller(4, "POSROT", "0.0 0.0 0.0 " + rotation + " 0.0 0.0 0.0 " + rotation)),
              0);
    ASSERT_EQ(scene_.lights().size(), 2u);
    SceneLight& fixed = scene_.lights()[0];
    SceneLight& animated = scene_.lights()[1];
    LightUpdate(fixed, 0.5f);
    LightUpdate(animated, 0.5f);
    // Comparing bits instead of values asks both paths for exactly the same arithmetic; even 0.0
    // against -0.0 would fail.
    EXPECT_EQ(std::bit_cast<uint32_t>(fixed.light.direction.x),
              std::bit_cast<uint32_t>(animated.light.direction.x));
    EXPECT_EQ(std::bit_cast<uint32_t>(fixed.light.direction.y),
              std::bit_cast<uint32_t>(animated.light.direction.y));
    EXPECT_EQ(std::bit_cast<uint32_t>(fixed.light.direction.z),
              std::bit_cast<uint32_t>(animated.light.direction.z));
    // Local -Y turned 30 degrees about z.
    EXPECT_NEAR(fixed.light.direction.x, 0.5f, 1e-5f);
    EXPECT_NEAR(fixed.light.direction.y, -0.866025f, 1e-5f);
    EXPECT_NEAR(fixed.light.direction.z, 0.0f, 1e-5f);
}

TEST_F(SceneLoadTest, AChildMovesWithItsAnimatedParent) {
    // The parent slides from x = 0 to x = 10 over one second at 30 samples per second (31 samples
    // would be exact; two samples one interval apart at rate 30 reach x = 10 at t = 1/30).
    ASSERT_EQ(Load(Mesh("Parent", 1) + Mesh("Child", 2, 1, -1, "0.0 5.0 0.0") + Camera("Cam", 3) +
                   Controller(1, "POSROT",
                              "0.0 0.0 0.0 0.0 0.0 0.0 1.0 10.0 0.0 0.0 0.0 0.0 0.0 1.0 "
                              "20.0 0.0 0.0 0.0 0.0 0.0 1.0")),
              0);
    const SceneMesh* child = MeshNamed("CHILD");
    ASSERT_NE(child, nullptr);
    const gfx::Matrix at_start = MeshWorldMatrix(*child, 0.0f);
    // At 30 samples per second, 1/60 s is half a sample interval, so the parent is midway between
    // its first two samples, at x = (0 + 10) / 2 = 5. The child adds its own y of 5.
    const gfx::Matrix later = MeshWorldMatrix(*child, 1.0f / 60.0f);
    // Row 3 of the matrix holds the translation, as vectors are rows here.
    EXPECT_FLOAT_EQ(at_start.m[3][0], 0.0f);
    EXPECT_FLOAT_EQ(at_start.m[3][1], 5.0f);
    EXPECT_FLOAT_EQ(later.m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(later.m[3][1], 5.0f);
}

TEST_F(SceneLoadTest, SpeedChangesKeepTheAnimationContinuous) {
    ASSERT_EQ(Load(Mesh("Box", 1) + Camera("Cam", 2)), 0);
    scene_.SetTimeBase(2.0f);
    EXPECT_FLOAT_EQ(scene_.AnimationTimeAt(3.0f), 3.0f);
    EXPECT_EQ(scene_.all_meshes()[0]->node.time_offset(), 2.0f);
    scene_.SetSpeed(2.0f, 4.0f);  // at demo time 4 the animation has run 2 s past the base
    // What stays continuous is the animation time less the offset. Just before the change it is 4
    // - 2 = 2, and just after it 6 - 4 = 2. From there it runs at double speed, so one second
    // later the time is 6 + 2 = 8.
    EXPECT_FLOAT_EQ(scene_.AnimationTimeAt(4.0f), 6.0f);
    EXPECT_FLOAT_EQ(scene_.AnimationTimeAt(5.0f), 8.0f);
    EXPECT_EQ(scene_.cameras()[0].fov_time_offset, 4.0f);
    scene_.ResetScene();
    EXPECT_EQ(scene_.speed(), 1.0f);
    EXPECT_EQ(scene_.animation_time(), 0.0f);
}

// ---- Cache files --------------------------------------------------------------------------------

TEST_F(SceneLoadTest, TwoTextsSharingOneCacheFileAreReported) {
    const std::string blocks = Mesh("Box", 1) + Camera("Cam", 2);
    testing::CapturedMessages messages;
    ASSERT_EQ(Load(blocks, "a/ship.txt"), 0);
    ASSERT_EQ(Load(blocks, "a/ship.txt"), 0);
    EXPECT_TRUE(messages.Errors().empty()) << "the same text again is no conflict";
    // The cache path drops the directory and the case of the text's name, so "a/ship.txt" and
    // "b/Ship.txt" meet in one file. The clash is reported as an error, yet the load still
    // succeeds.
    ASSERT_EQ(Load(blocks, "b/Ship.txt"), 0);
    ASSERT_EQ(messages.Errors().size(), 1u);
    EXPECT_NE(messages.LastError().find("data/scenesbin/ship.qvn"), std::string::npos)
        << messages.LastError();
}

TEST_F(SceneLoadTest, TheFrameRateOfTheLastTextIsKept) {
    // This is the value ResetSceneFrameRate leaves in SetUp, and it applies until a text brings
    // its own SCENEINFO.
    EXPECT_EQ(SceneFrameRate(), 30);
    ASSERT_EQ(
        Load(Element("SCENEINFO", Element("FRAMERATE", "25")) + Mesh("Box", 1) + Camera("Cam", 2)),
        0);
    EXPECT_EQ(SceneFrameRate(), 25);
}

}  // namespace
}  // namespace qvn
