// The text scene readers over tiny hand-written scene files.
#include "scene/scene_text_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/tag_reader.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// Values are followed by a line feed: the tag language gives the character after a number to
// the number, so "1</A>" would swallow the "<".
std::string Element(const std::string& name, const std::string& values) {
    // The inner line feed is left out for empty values, so Element("GROUP", "") gives an open tag
    // directly followed by its close tag. Nested elements arrive as values that already end in a
    // line feed, and the second one only adds a blank line.
    return "<" + name + ">\n" + values + (values.empty() ? "" : "\n") + "</" + name + ">\n";
}

// Builds the fields that mesh, camera, light and helper blocks share in these tests. The position
// differs on each axis, so a swapped coordinate shows up, and the rotation is the identity written
// x y z w. Tests that need a missing or odd field build their blocks from Element instead.
std::string NodeFields(const std::string& name, int id, const std::string& extra = "") {
    return Element("ID", std::to_string(id)) + Element("NAME", "\"" + name + "\"") +
           Element("PARENTID", "0") + Element("POSITION", "1.0 2.0 3.0") +
           Element("ROTATION", "0.0 0.0 0.0 1.0") + Element("PIVOTPOSITION", "0.0 0.0 0.0") +
           Element("PIVOTROTATION", "0.0 0.0 0.0 1.0") + extra;
}

// The lists of one mesh, with defaults that form a single valid triangle: three vertices, one
// face, one material index and one smoothing group. A test overrides just the list it cares about,
// so a failure can be put down to that list.
struct MeshParts {
    std::string vertices = "0.0 0.0 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0";
    std::string uvs = "";
    std::string colors = "";
    std::string faces = "0 1 2";
    std::string tfaces = "";
    std::string cfaces = "";
    std::string materials = "0";
    std::string groups = "1";
    // False leaves the SMOOTHINGGROUP element out altogether, which the reader accepts. That
    // differs from groups = "", which writes an empty element and is rejected as 0 values for 1
    // faces.
    bool with_groups = true;
};

// Nests the lists the way the reader expects them: the index and per-face lists inside FACES, and
// FACES next to the vertex lists inside MAXMESH. UVVERTICES and COLORVERTICES are written even
// when empty, because a missing UVVERTICES is an error of its own.
std::string Mesh(const MeshParts& p, const std::string& name = "Tri") {
    std::string faces =
        Element("VERTICESINDICES", p.faces) + Element("TVERTICESINDICES", p.tfaces) +
        Element("CVERTICESINDICES", p.cfaces) + Element("MATERIALINDICES", p.materials);
    if (p.with_groups) faces += Element("SMOOTHINGGROUP", p.groups);
    const std::string maxmesh = Element("VERTICES", p.vertices) + Element("UVVERTICES", p.uvs) +
                                Element("COLORVERTICES", p.colors) + Element("FACES", faces);
    return Element("MESH", NodeFields(name, 1) + Element("MAXMESH", maxmesh));
}

// A complete, valid camera appended to most scenes. In the failure tests it sits behind the bad
// block, so an empty camera list there shows that a good block is not handed over either.
const std::string kCamera =
    Element("CAMERA", NodeFields("Cam", 2) + Element("FOV", "45.0") + Element("NEAR", "1.0") +
                          Element("FAR", "1000.0"));

std::string Scene(const std::string& blocks) {
    return "<SCENE>\n" + blocks + "</SCENE>\n";
}

// What one read left behind. The result stays 0 if the text gave no root node, so in that case it
// is the failed expectation inside Read that reports the problem.
struct ReadResult {
    int result = 0;
    std::vector<std::string> errors;
    SceneTextData data;
};

// Parses the text in memory and runs the scene reader on the tree, with no file involved. Errors
// are copied into the result before the capture goes out of scope.
ReadResult Read(const std::string& text) {
    ReadResult read;
    testing::CapturedMessages messages;
    TagTree tree;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns ReadResult. The null check on the root below stops the
    // read instead.
    EXPECT_EQ(ParseTagText(tree, text), 0) << text;
    if (!GetRoot(tree)) return read;
    // The file name is only a label here; it comes back as the "scene.txt" in the expected
    // messages.
    read.result = ReadSceneTree(*GetRoot(tree), "scene.txt", read.data);
    read.errors = messages.Errors();
    return read;
}

// Each case breaks one thing in one block and expects the read to return -1 with exactly two
// errors: first the detail, then the name of the pass that gave up.
TEST(SceneTextRead, BadBlocksFailTheirPassWithTheLoadersMessage) {
    // Two texture vertices and a valid texture face. The texture cases start from this because the
    // texture face list is only checked when UVVERTICES has values.
    MeshParts textured;
    textured.uvs = "0.0 0.0\n1.0 0.0";
    textured.tfaces = "0 1 1";
    // A SKIN replaces VERTICES; its BONE lacks WEIGHT.
    const std::string skin_mesh = Element(
        "MESH",
        NodeFields("Skin", 4) +
            Element(
                "MAXMESH",
                Element("SKIN",
                        Element("VERTICES",
                                Element("VERTEX",
                                        Element("BONE", Element("MAXID", "3") +
                                                            Element("OFFSET", "0.0 0.0 0.0"))))) +
                    Element("UVVERTICES", "") + Element("COLORVERTICES", "") +
                    Element("FACES",
                            Element("VERTICESINDICES", "") + Element("MATERIALINDICES", ""))));
    // Builds a mesh that differs from the valid triangle only by what the callback changes.
    const auto mesh = [](auto change) {
        MeshParts parts;
        change(parts);
        return Mesh(parts);
    };
    // The value is about 1e400, while a double ends near 1.8e308, so it overflows as a float and
    // as a double alike.
    const std::string huge = "1" + std::string(400, '0') + ".0";  // overflows to infinity

    struct Case {
        std::string blocks;
        // The message without its "scene.txt: " prefix, which the loop adds.
        const char* detail;
        // The pass name as the loader spells it, so "controlers" must stay as it is for the
        // comparison to hold.
        const char* pass;
    };
    // Blocks with a string NAME are reported by it, others by a number counted from 1 that is not
    // their ID: the light with ID 3 is "LIGHT 1". Face and vertex numbers in the messages count
    // from 0, but value numbers count from 1, so "VERTICES value 2" is the second number in the
    // list.
    const Case cases[] = {
        {mesh([](MeshParts& p) { p.faces = "0 1 3"; }),
         "MESH \"Tri\": face 0 uses vertex 3 of 3 in VERTICESINDICES", "meshes"},
        {mesh([](MeshParts& p) { p.faces = "0 -1 2"; }),
         "MESH \"Tri\": face 0 uses vertex -1 of 3 in VERTICESINDICES", "meshes"},
        {mesh([](MeshParts& p) { p.faces = "0 1 2 0"; }),
         "MESH \"Tri\": VERTICESINDICES holds 4 values, not a multiple of 3", "meshes"},
        {mesh([](MeshParts& p) { p.vertices += "\n5.0 6.0"; }),
         "MESH \"Tri\": VERTICES holds 11 values, not a multiple of 3", "meshes"},
        {mesh([](MeshParts& p) { p.uvs = "0.0 1.0 0.5"; }),
         "MESH \"Tri\": UVVERTICES holds 3 values, not a multiple of 2", "meshes"},
        {mesh([](MeshParts& p) { p.colors = "1.0 1.0"; }),
         "MESH \"Tri\": COLORVERTICES holds 2 values, not a multiple of 3", "meshes"},
        {Mesh([&] {
             // One face needs three texture indices, so two are too few even though both are in
             // range.
             MeshParts p = textured;
             p.tfaces = "0 1";
             return p;
         }()),
         "MESH \"Tri\": TVERTICESINDICES holds 2 values for 1 faces", "meshes"},
        {Mesh([&] {
             // The four UV numbers make two texture vertices, so 0 and 1 are the valid indices and
             // 2 is the first one past the end.
             MeshParts p = textured;
             p.tfaces = "0 1 2";
             return p;
         }()),
         "MESH \"Tri\": face 0 uses texture vertex 2 of 2 in TVERTICESINDICES", "meshes"},
        {mesh([](MeshParts& p) {
             // Three colour numbers make a single colour vertex, so index 0 is valid and index 1
             // is already out of range.
             p.colors = "1.0 0.0 0.0";
             p.cfaces = "0 0 1";
         }),
         "MESH \"Tri\": face 0 uses colour vertex 1 of 1 in CVERTICESINDICES", "meshes"},
        {mesh([](MeshParts& p) { p.materials = "0 0"; }),
         "MESH \"Tri\": MATERIALINDICES holds 2 values for 1 faces", "meshes"},
        {mesh([](MeshParts& p) { p.groups = ""; }),
         "MESH \"Tri\": SMOOTHINGGROUP holds 0 values for 1 faces", "meshes"},
        {mesh([](MeshParts& p) {
             // The second value becomes the quoted string "x", so the list still has nine values
             // and the count check passes; only the type of the value is wrong.
             p.vertices = "0.0 " + std::string(1, '"') + "x\" 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0";
         }),
         "MESH \"Tri\": VERTICES value 2 is not a number", "meshes"},
        {mesh([&](MeshParts& p) { p.vertices = "0.0 " + huge + " 0.0\n1.0 0.0 0.0\n0.0 1.0 0.0"; }),
         "MESH \"Tri\": VERTICES value 2 is not a finite number", "meshes"},
        {mesh([](MeshParts& p) { p.faces = "0 1 3000000000.0"; }),
         "MESH \"Tri\": VERTICESINDICES value 3 is not an integer in range", "meshes"},
        {Element("MESH",
                 NodeFields("Tri", 1) +
                     Element("MAXMESH", Element("VERTICES", "") + Element("COLORVERTICES", "") +
                                            Element("FACES", ""))),
         "MESH \"Tri\": UVVERTICES is missing", "meshes"},
        {Element("MESH",
                 NodeFields("Tri", 1) +
                     Element("MAXMESH", Element("VERTICES", "") + Element("UVVERTICES", "") +
                                            Element("COLORVERTICES", ""))),
         "MESH \"Tri\": FACES is missing", "meshes"},
        {Element("MESH", NodeFields("Tri", 1)), "MESH \"Tri\": MAXMESH is missing", "meshes"},
        {Element("MESH", Element("ID", "1") + Element("NAME", "\"Tri\"")),
         "MESH \"Tri\": POSITION is missing", "meshes"},
        {Element("MESH", Element("NAME", "7")), "MESH 1: NAME holds no string", "meshes"},
        {skin_mesh, "MESH \"Skin\": SKIN vertex 0: WEIGHT is missing", "meshes"},
        {Element("TEXTURE", Element("ID", "0")), "TEXTURE 1: FILE is missing", "textures"},
        {Element("MATERIAL", Element("NAME", "\"red\"") + Element("ID", "0") +
                                 Element("REFLECTIONTEXTUREID", "-1")),
         "MATERIAL \"red\": DIFFUSETEXTUREID is missing", "materials"},
        {Element("MATERIAL", Element("NAME", "\"red\"") + Element("ID", "0") +
                                 Element("DIFFUSETEXTUREID", "-1") +
                                 Element("REFLECTIONTEXTUREID", "-1")),
         "MATERIAL \"red\": DIFFUSECOLOR is missing", "materials"},
        {Element("MATERIAL", Element("NAME", "\"red\"") + Element("ID", "0") +
                                 Element("DIFFUSETEXTUREID", "-1") +
                                 Element("REFLECTIONTEXTUREID", "-1") +
                                 Element("DIFFUSECOLOR", "1.0 0.0")),
         "MATERIAL \"red\": DIFFUSECOLOR needs 3 numbers", "materials"},
        {Element("CAMERA", NodeFields("Cam", 2) + Element("NEAR", "1.0") + Element("FAR", "9.0")),
         "CAMERA \"Cam\": FOV is missing", "cameras"},
        {Element("LIGHT", Element("ID", "3") + Element("TYPE", "\"DIRECTIONAL\"") +
                              Element("POSITION", "0.0 0.0 0.0")),
         "LIGHT 1: ROTATION is missing", "lights"},
        {Element("LIGHT",
                 Element("ID", "3") + Element("TYPE", "") + Element("POSITION", "0.0 0.0 0.0")),
         "LIGHT 1: TYPE holds no string", "lights"},
        {Element("LIGHT",
                 NodeFields("Lamp", 3) + Element("TYPE", "\"OMNI\"") + Element("MULTIPLIER", huge)),
         "LIGHT \"Lamp\": MULTIPLIER value 1 is not a finite number", "lights"},
        {Element("CONTROLLER",
                 Element("OWNERID", "1") + Element("TYPE", "\"POSROT\"") +
                     Element("DATA", Element("SAMPLES", "0.0 0.0 0.0 0.0 0.0 0.0 1.0 2.0"))),
         "CONTROLLER 1: SAMPLES holds 8 values, not a multiple of 7", "controlers"},
        {Element("CONTROLLER",
                 Element("TYPE", "\"FLOAT\"") + Element("DATA", Element("SAMPLES", "1.0"))),
         "CONTROLLER 1: OWNERID is missing", "controlers"},
        {Element("CONTROLLER", Element("OWNERID", "1") + Element("TYPE", "\"POSROT\"")),
         "CONTROLLER 1: DATA is missing", "controlers"},
    };
    for (const Case& c : cases) {
        const ReadResult read = Read(Scene(c.blocks + kCamera));
        EXPECT_EQ(read.result, -1) << c.detail;
        // Comparing the whole vector fixes the order of the two messages and also fails on any
        // extra one. The trailing space after the file name is part of the loader's text.
        const std::vector<std::string> expected = {
            std::string("scene.txt: ") + c.detail,
            std::string("Error loading ") + c.pass + " in scene.txt "};
        EXPECT_EQ(read.errors, expected) << c.blocks;
        EXPECT_TRUE(read.data.meshes.empty() &&
                    read.data.cameras.empty());  // nothing half-read is kept
    }
}

// Goes through ReadSceneText and real files, unlike the tests that use Read, because these errors
// arise before there is a scene node to read. Each one must carry the path of the file.
TEST(SceneTextRead, UnreadableDeepAndSceneLessFilesAreNamed) {
    testing::TempDir dir;
    // MESH is still open when the SCENE end tag comes. A file that cannot be parsed gets the same
    // message as one that is absent.
    const std::string broken = dir.Write("broken.txt", "<SCENE>\n<MESH>\n</SCENE>\n");
    // SCENES only resembles SCENE, so the tag must match in full.
    const std::string no_scene = dir.Write("noscene.txt", "<SCENES>\n</SCENES>\n");
    // One level past the reader's limit, inside a scene that is otherwise well formed.
    std::string nested;
    // With SCENE around them, kMaxTagDepth groups reach kMaxTagDepth + 1 levels. The expected
    // message spells out 4096, so a change to the constant needs a change there too.
    for (int i = 0; i < kMaxTagDepth; ++i) nested += "<GROUP>\n";
    for (int i = 0; i < kMaxTagDepth; ++i) nested += "</GROUP>\n";
    const std::string deep = dir.Write("deep.txt", "<SCENE>\n" + nested + "</SCENE>\n");
    // The paths depend on the temporary directory, so the expected messages are put together at
    // run time.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir / "missing.txt", "Error loading " + (dir / "missing.txt") + " (doesn't exist?)"},
        {broken, "Error loading " + broken + " (doesn't exist?)"},
        {no_scene, "No <SCENE> node in " + no_scene + " "},
        {deep, "Error loading " + deep + ": its elements nest deeper than 4096 levels"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps the errors of one file out of the comparison for the
        // next.
        testing::CapturedMessages messages;
        SceneTextData data;
        EXPECT_EQ(ReadSceneText(c.path, data), -1);
        EXPECT_EQ(messages.Errors(), std::vector<std::string>{c.message});
    }
}

// Two faces that differ in every list except the colour indices, so that values taken from the
// wrong face or corner are noticed. The second half covers the optional lists being absent.
TEST(SceneTextRead, MeshesKeepEveryListAndFaceField) {
    MeshParts parts;
    parts.vertices = "-0.000000 0.0 0.0\n1.0 0.0 -0.0\n0.0 1.0 0.0\n1.0 1.0 0.0";
    parts.uvs = "0.0 0.0\n1.0 0.0\n0.0 1.0";
    parts.colors = "1.0 0.0 0.0";
    parts.faces = "0 1 2\n2 1 3";
    parts.tfaces = "0 1 2\n2 1.0 0";  // a real index: accepted, it converts exactly
    parts.cfaces = "0 0 0\n0 0 0";
    parts.materials = "4 -1";
    // The second group is the smallest 32-bit integer, the lower edge of what an index list may
    // hold.
    parts.groups = "1 -2147483648";
    const ReadResult read = Read(Scene(Mesh(parts) + kCamera));
    // Prints the loader's first error if the read fails. The emptiness check keeps the message
    // itself from indexing an empty vector.
    ASSERT_EQ(read.result, 0) << (read.errors.empty() ? "" : read.errors[0]);
    ASSERT_EQ(read.data.meshes.size(), 1u);
    const MeshRecord& record = read.data.meshes[0];
    EXPECT_EQ(record.node.name, "Tri");
    EXPECT_EQ(record.node.position.y, 2.0f);
    EXPECT_EQ(record.node.rotation.w, 1.0f);  // written x y z w, held w x y z
    const RawMesh& mesh = record.mesh;
    EXPECT_EQ(mesh.flags, RawMesh::kTextured | RawMesh::kColored | RawMesh::kSmoothingGroups |
                              RawMesh::kMaterialIndices | RawMesh::kPositions);
    ASSERT_EQ(mesh.positions.size(), 4u);
    // The sign bit has to be tested directly, since -0.0f == 0.0f is true and an equality check
    // would pass either way.
    EXPECT_FALSE(std::signbit(mesh.positions[0].x));  // "-0.000000" welds with 0.000000
    EXPECT_FALSE(std::signbit(mesh.positions[1].z));
    ASSERT_EQ(mesh.faces.size(), 2u);
    // The second face is "2 1 3", so its last corner is vertex 3, the highest index four vertices
    // allow.
    EXPECT_EQ(mesh.faces[1].vertex[2], 3);
    EXPECT_EQ(mesh.faces[1].texture[1], 1);
    // A material index of -1 is kept as it is, while a vertex index of -1 is rejected.
    EXPECT_EQ(mesh.faces[1].material_id, -1);
    // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
    // would not give an int expression.
    EXPECT_EQ(mesh.faces[1].smoothing_group, -2147483647 - 1);

    // No texture vertices: the mesh is untextured and its texture face list is not read.
    MeshParts plain;
    plain.tfaces = "garbage is fine here 9 9";
    plain.with_groups = false;
    const ReadResult untextured = Read(Scene(Mesh(plain) + kCamera));
    ASSERT_EQ(untextured.result, 0);
    // Neither the unread texture list nor the absent smoothing groups may leave their flag set,
    // and an empty colour list leaves the mesh uncoloured.
    EXPECT_EQ(untextured.data.meshes[0].mesh.flags,
              RawMesh::kMaterialIndices | RawMesh::kPositions);
    // Without a SMOOTHINGGROUP element each face gets group 0.
    EXPECT_EQ(untextured.data.meshes[0].mesh.faces[0].smoothing_group, 0);
}

// Covers how names are cleaned up, how ids map to positions, and which fields may be left out.
TEST(SceneTextRead, TexturesMaterialsAndCameras) {
    // The first path mixes both kinds of slash and has two dots: the directory goes, and only the
    // last extension is cut, giving "Brick.Wall". The "wall" material has no DIFFUSECOLOR, which
    // is allowed because it names a diffuse texture; with a texture id of -1 the same omission is
    // an error.
    const std::string blocks =
        Element("TEXTURE", Element("FILE", "\"C:\\maps/Brick.Wall.tga\"") + Element("ID", "7")) +
        Element("TEXTURE", Element("FILE", "\"noext\"") + Element("ID", "9")) +
        Element("MATERIAL", Element("NAME", "\"flat\"") + Element("ID", "2") +
                                Element("DIFFUSETEXTUREID", "-1") +
                                Element("REFLECTIONTEXTUREID", "-1") +
                                Element("DIFFUSECOLOR", "0.5 1.0 2.0")) +
        Element("MATERIAL", Element("NAME", "\"wall\"") + Element("ID", "5") +
                                Element("DIFFUSETEXTUREID", "7") +
                                Element("REFLECTIONTEXTUREID", "9")) +
        Element("CAMERA",
                Element("ID", "3") + Element("NAME", "\"" + std::string(300, 'c') + "\"") +
                    Element("POSITION", "1.0 2.0 3.0") + Element("ROTATION", "0.0 0.0 1.0 0.0") +
                    Element("FOV", "60") + Element("NEAR", "0.5") + Element("FAR", "100.0")) +
        Element("CAMERA", Element("ID", "4") + Element("POSITION", "0.0 0.0 0.0") +
                              Element("ROTATION", "0.0 0.0 0.0 1.0") + Element("FOV", "60.0") +
                              Element("NEAR", "1.0") + Element("FAR", "2.0"));
    const ReadResult read = Read(Scene(blocks));
    ASSERT_EQ(read.result, 0) << (read.errors.empty() ? "" : read.errors[0]);
    EXPECT_EQ(read.data.info.frame_rate, 30);  // no SCENEINFO
    EXPECT_EQ(read.data.textures.names, (std::vector<std::string>{"Brick.Wall", "noext"}));
    // Maps a texture's ID from the file to its index in names: ID 9 was read second, so it is at
    // 1.
    EXPECT_EQ(read.data.textures.positions.at(9), 1);
    ASSERT_EQ(read.data.materials.materials.size(), 2u);
    // Each channel truncated, a channel above 1 held at 255 instead of spilling into red.
    EXPECT_EQ(read.data.materials.materials[0].PackedDiffuseColor(), 0x7FFFFFu);
    // The material keeps the ID from the file, not the texture's position, which would be 0 here.
    EXPECT_EQ(read.data.materials.materials[1].diffuse_texture, 7);
    EXPECT_EQ(read.data.materials.positions.at(5), 1);
    ASSERT_EQ(read.data.cameras.size(), 2u);
    // The name was written with 300 characters; the reader keeps the first 255.
    EXPECT_EQ(read.data.cameras[0].name, std::string(255, 'c'));
    EXPECT_EQ(read.data.cameras[0].fov, 60.0f);  // an integer where a real is expected
    // The file holds 0 0 1 0 in x y z w order, so the 1 belongs to z. Read as w x y z it would end
    // up in y.
    EXPECT_EQ(read.data.cameras[0].rotation.z, 1.0f);
    EXPECT_EQ(read.data.cameras[0].rotation.w, 0.0f);
    // A camera without NAME is accepted and gets an empty name.
    EXPECT_EQ(read.data.cameras[1].name, "");
}

// With no far distance, attenuation0 is 1 / multiplier and attenuation1 is 0. With one,
// attenuation0 is 0 and attenuation1 is 1 / multiplier / (far * 0.15). The four lights cover the
// defaults, a far distance, a far distance of 0 and a multiplier of 0.
TEST(SceneTextRead, LightsFollowTheAttenuationRule) {
    const std::string info =
        Element("SCENEINFO", Element("AMBIENT", "0.25 0.5 0.75") + Element("FRAMERATE", "0"));
    const auto light = [](const std::string& type, const std::string& extra) {
        return Element("LIGHT", NodeFields("L", 3) + Element("TYPE", "\"" + type + "\"") + extra);
    };
    const ReadResult read = Read(Scene(
        info + light("OMNI", "") +
        light("SPOT", Element("MULTIPLIER", "2.0") + Element("FARATTENUATION", "100.0")) +
        light("TDIRECTIONAL", Element("COLOR", "1.0 0.5 0.0") + Element("FARATTENUATION", "0.0") +
                                  Element("MULTIPLIER", "4.0")) +
        light("OMNI", Element("MULTIPLIER", "0.0")) + kCamera));
    ASSERT_EQ(read.result, 0) << (read.errors.empty() ? "" : read.errors[0]);
    EXPECT_EQ(read.data.info.frame_rate, 30);  // a frame rate of 0 cannot sample anything
    ASSERT_EQ(read.data.lights.size(), 4u);
    const LightRecord& omni = read.data.lights[0];
    EXPECT_EQ(omni.type, LightRecord::kPoint);
    // This light has no COLOR or MULTIPLIER, so it shows the defaults: white light and a
    // multiplier of 1. Its ambient colour comes from AMBIENT in SCENEINFO.
    EXPECT_EQ(omni.diffuse.g, 1.0f);
    EXPECT_EQ(omni.ambient.b, 0.75f);
    EXPECT_EQ(omni.ambient.a, 0.0f);
    EXPECT_EQ(omni.attenuation0, 1.0f);
    EXPECT_EQ(omni.range, 1000000.0f);

    const LightRecord& spot = read.data.lights[1];
    // Spots are read as point lights.
    EXPECT_EQ(spot.type, LightRecord::kPoint);
    EXPECT_EQ(spot.attenuation0, 0.0f);
    // With a multiplier of 2 and a far distance of 100 this is 0.5 / 15, about 0.0333.
    EXPECT_FLOAT_EQ(spot.attenuation1, 1.0f / 2.0f / (100.0f * 0.15f));

    const LightRecord& sun = read.data.lights[2];
    EXPECT_EQ(sun.type, LightRecord::kDirectional);
    // The green value of COLOR comes through unchanged; the multiplier of 4 shows up in the
    // attenuation, 1 / 4 = 0.25, and not in the colour.
    EXPECT_EQ(sun.specular.g, 0.5f);
    EXPECT_EQ(sun.attenuation0, 0.25f);  // a far distance of 0 means no far attenuation
    EXPECT_EQ(sun.attenuation1, 0.0f);
    // The identity rotation shines along local -Y (within the light's quarter turn, which is a
    // little short of pi / 2).
    EXPECT_NEAR(sun.direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(sun.direction.y, -1.0f, 1e-6f);
    EXPECT_NEAR(sun.direction.z, 0.0f, 1e-6f);

    const LightRecord& off = read.data.lights[3];
    // A multiplier of 0 turns the light black. Since 1 / 0 would be infinite, the attenuation must
    // be worked out another way, and the test asks only that it is finite.
    EXPECT_EQ(off.diffuse.r, 0.0f);
    EXPECT_TRUE(std::isfinite(off.attenuation0));
}

// The identity rotation used elsewhere cannot show whether the rotation is applied at all; this
// one can. 0.7071068 is the sine and cosine of 45 degrees, half of the 90 degree turn. The scene
// has no camera, which the reader accepts.
TEST(SceneTextRead, DirectionalLightsShineAlongLocalMinusY) {
    // A quarter turn about +X takes local -Y to -Z.
    const ReadResult read =
        Read(Scene(Element("LIGHT", Element("ID", "1") + Element("TYPE", "\"DIRECTIONAL\"") +
                                        Element("POSITION", "0.0 0.0 0.0") +
                                        Element("ROTATION", "0.7071068 0.0 0.0 0.7071068"))));
    ASSERT_EQ(read.result, 0);
    const Float3& d = read.data.lights[0].direction;
    EXPECT_NEAR(d.x, 0.0f, 1e-6f);
    EXPECT_NEAR(d.y, 0.0f, 1e-6f);
    EXPECT_NEAR(d.z, -1.0f, 1e-6f);
}

// Other controller types, including an empty one, are skipped without failing the read, whereas a
// light with an empty TYPE is an error.
TEST(SceneTextRead, ControllersKeepPosRotAndFloatOnly) {
    // The type is passed with its quotes so that "" can produce an empty TYPE element.
    // NUMBERSAMPLES is 0 throughout, yet samples are expected, so the count has to come from the
    // SAMPLES list itself.
    const auto controller = [](const std::string& type, int owner, const std::string& samples) {
        return Element(
            "CONTROLLER",
            Element("ID", "1") + Element("OWNERID", std::to_string(owner)) + Element("TYPE", type) +
                Element("DATA", Element("NUMBERSAMPLES", "0") + Element("SAMPLES", samples)));
    };
    // The second rotation is the first negated: it is flipped back. The third equals the first:
    // compared with the corrected second it stays as it is.
    const std::string posrot =
        "0.0 0.0 0.0  0.0 0.6 0.0 0.8\n"
        "1.0 2.0 3.0  -0.0 -0.6 -0.0 -0.8\n"
        "2.0 4.0 6.0  0.0 0.6 0.0 0.8";
    const ReadResult read = Read(Scene(
        Element("SCENEINFO", Element("FRAMERATE", "25")) + controller("\"POSROT\"", 5, posrot) +
        controller("\"QUAT\"", 5, "1.0 2.0") + controller("\"POSROTSCALE\"", 5, "1.0") +
        controller("", 5, "1.0") + controller("\"FLOAT\"", 6, "45.0 50.0 55.0") +
        controller("\"POSROT\"", 7, "1.0 2.0 3.0 0.0 0.0 0.0 1.0") +
        controller("\"POSROT\"", 8, "") + kCamera));
    ASSERT_EQ(read.result, 0) << (read.errors.empty() ? "" : read.errors[0]);
    // Three POSROT controllers go in, for owners 5, 7 and 8. The last has no samples and yields no
    // record.
    ASSERT_EQ(read.data.posrot_controllers.size(), 2u);
    const PosRotControllerRecord& animated = read.data.posrot_controllers[0];
    EXPECT_EQ(animated.owner_id, 5);
    EXPECT_EQ(animated.rate, 25.0f);
    ASSERT_EQ(animated.samples.size(), 3u);
    // A quaternion and its negation are the same rotation, but blending between opposite signs
    // would not hold still, so each sample follows the sign of the one before. Comparing the third
    // sample with the second as written would wrongly flip it to -0.6 and -0.8, which this loop
    // would catch.
    for (const PosRotSample& sample : animated.samples) {
        EXPECT_FLOAT_EQ(sample.rotation.w, 0.8f);
        EXPECT_FLOAT_EQ(sample.rotation.y, 0.6f);
    }
    EXPECT_EQ(animated.samples[2].position.z, 6.0f);
    // One pose is held by repeating it, so that it can be sampled.
    const PosRotControllerRecord& held = read.data.posrot_controllers[1];
    // Owner 7 has seven numbers, which is one pose; both samples hold its position 1 2 3.
    ASSERT_EQ(held.samples.size(), 2u);
    EXPECT_EQ(held.samples[1].position.y, 2.0f);

    ASSERT_EQ(read.data.float_controllers.size(), 1u);
    EXPECT_EQ(read.data.float_controllers[0].owner_id, 6);
    // The rate follows FRAMERATE from SCENEINFO, as it does for the position and rotation
    // controllers.
    EXPECT_EQ(read.data.float_controllers[0].rate, 25);
    EXPECT_EQ(read.data.float_controllers[0].samples, (std::vector<float>{45.0f, 50.0f, 55.0f}));
}

// The second helper has nothing but an ID. It is dropped and the read still succeeds, whereas a
// mesh that lacks its POSITION fails the whole file.
TEST(SceneTextRead, HelpersAreReadLeniently) {
    const ReadResult read =
        Read(Scene(Element("HELPER", NodeFields("Pivot", 9, Element("GROUP", ""))) +
                   Element("HELPER", Element("ID", "10")) + kCamera));
    ASSERT_EQ(read.result, 0);
    ASSERT_EQ(read.data.helpers.size(), 1u);
    EXPECT_EQ(read.data.helpers[0].id, 9);
    // An empty GROUP element is enough to set this: its presence counts, not its content.
    EXPECT_TRUE(read.data.helpers[0].group);
}

}  // namespace
}  // namespace qvn
