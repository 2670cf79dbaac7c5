// The real qvnExporter.flx, loaded with dlopen and driven by a test host with hand-made records.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/tag_reader.h"
#include "exporter/host_interface.h"
#include "exporter/plugin_loader.h"
#include "scene/scene_text_reader.h"
#include "tests/support/test_support.h"

namespace qvn::exporter {
namespace {

// Drives the built plug-in from the host's side and checks the text it writes, the values it
// returns and what it prints to stderr. Each test loads the plug-in anew, and records go to it
// through the ExporterBase pointer taken from the loader. Export wraps a whole begin, body and end
// cycle and returns the file's bytes; tests of call order or write errors use Begin and ExportEnd
// directly. Records point into arrays owned by the test, so those arrays must outlive the export
// call. Several tests pass the text on to ParseTagText and ReadSceneTree, which ties the writer to
// what the engine's reader accepts.
class PluginTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use exporter_
    // without checking it for null.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(plugin_.Load(QVN_EXPORTER_PLUGIN, error)) << error;
        exporter_ = plugin_.exporter;
    }

    // Opens an export into `path`.
    bool Begin(const std::string& path) {
        // The file name travels in output_path, not in ExportInfo, so it has to be set before
        // ExportBegin is called.
        exporter_->output_path.Set(path.c_str());
        ExportInfo info;
        return exporter_->ExportBegin(&info);
    }

    // Runs `body` inside an export and returns the text written, with stderr in `warnings`.
    template <typename Body>
    std::string Export(Body body, std::string* warnings = nullptr) {
        // Every call in a test uses this same name. A later Export replaces the earlier file,
        // which is why the text is returned as a string and not as a path.
        const std::string path = dir_ / "scene.txt";
        ::testing::internal::CaptureStderr();
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed begin is
        // recorded and the body still runs.
        EXPECT_TRUE(Begin(path));
        body(*exporter_);
        // The export must be ended before the file is read, because output may still sit in the
        // stream's buffer until then.
        EXPECT_TRUE(exporter_->ExportEnd());
        // This call also ends the capture, so it runs even when the caller wants no warnings. Left
        // open, the capture would make the next CaptureStderr abort the program.
        const std::string captured = ::testing::internal::GetCapturedStderr();
        if (warnings) *warnings = captured;
        return testing::ReadBytes(path);
    }

    // Declared first and so destroyed last: the plug-in outlives the other members of the fixture.
    ExporterPlugin plugin_;
    // Borrowed from plugin_; the fixture never deletes it.
    ExporterBase* exporter_ = nullptr;
    testing::TempDir dir_;
};

// Breaks the line after each full group of 16 bytes. 96 bytes give six lines, each with its
// newline; 71 bytes give four such lines and a last one of seven bytes without a newline.
std::string Hex(const void* data, size_t size) {
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        char digits[4];
        // Reading through unsigned char keeps bytes from 0x80 up from being sign-extended, so each
        // takes exactly two digits and fits the buffer with its terminator.
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
        if (i % 16 == 15) text += '\n';
    }
    return text;
}

// The settings records are compared as raw bytes, so a field that is added, moved or resized
// within the compared range shows up here even if its value is right.
TEST_F(PluginTest, ExportsDescribeThePlugIn) {
    EXPECT_STREQ(plugin_.description(), "QVN Exporter");
    EXPECT_STREQ(plugin_.format_extension(), "txt");
    EXPECT_EQ(plugin_.version(), 1051);
    EXPECT_EQ(plugin_.get_exporter(), exporter_);

    // The exporter's own record holds the values after construction...
    EXPECT_EQ(Hex(&exporter_->settings, 96),
              "00000000080000000100000000000000\n"
              "0000803f000000000100000000010001\n"
              "01010000000000000000000000000000\n"
              "00000000000100000001000000010000\n"
              "00000100000000000000000100000100\n"
              "00000000010100000100000000000000\n");
    // ...and GetDefaultSettings writes the defaults into its record on every call.
    ExportSettings* defaults = plugin_.default_settings();
    // Any of the compared bytes that the next call failed to write would appear as ee in the dump.
    std::memset(static_cast<void*>(defaults), 0xEE, sizeof *defaults);
    defaults = plugin_.default_settings();
    EXPECT_EQ(Hex(defaults, 96),
              "00000000080000000100010000000000\n"
              "0000803f000000000100010001010101\n"
              "01010000000000000100010101010000\n"
              "00000000000100000001000001010101\n"
              "01010101010101010000000101000100\n"
              "00000000000100000100000000000000\n");

    const EnabledSettings* enabled = plugin_.enabled_settings();
    std::string all_ones;
    // Puts the newlines where Hex does, after bytes 15, 31, 47 and 63, and leaves the last seven
    // bytes without one.
    for (int i = 0; i < 71; ++i) all_ones += (i % 16 == 15) ? "01\n" : "01";
    EXPECT_EQ(Hex(enabled, 71), all_ones);
    EXPECT_EQ(plugin_.enabled_settings(), enabled);
}

// The host calls operations by their place in the exporter's virtual table. On this ABI a
// virtual destructor takes two entries, so slot n of the contract sits at entry n + 1.
TEST(ExporterInterface, OperationsSitInTheirSlots) {
    // Turns a pointer to a virtual member function into its table entry. The first word holds the
    // byte offset in the table plus one, so with 8-byte pointers ExportBegin is stored as 113, and
    // (113 - 1) / 8 gives 14.
    const auto entry = [](auto member) {
        struct {
            uintptr_t pointer;
            ptrdiff_t adjustment;
        } raw;
        // The copy below is meaningful only where a member pointer is two words, so any other size
        // stops the build.
        static_assert(sizeof raw == sizeof member);
        std::memcpy(&raw, &member, sizeof raw);
        return static_cast<int>((raw.pointer - 1) / sizeof(void*));
    };
    // A virtual function inserted, removed or moved ahead of these shifts the numbers, and a host
    // calling by position would then reach the wrong operation.
    EXPECT_EQ(entry(&ExporterBase::HostCallback1), 2);
    EXPECT_EQ(entry(&ExporterBase::HostCallback12), 13);
    EXPECT_EQ(entry(&ExporterBase::ExportBegin), 14);
    EXPECT_EQ(entry(&ExporterBase::ExportSceneInfo), 15);
    EXPECT_EQ(entry(&ExporterBase::ExportCamera), 16);
    EXPECT_EQ(entry(&ExporterBase::ExportController), 17);
    EXPECT_EQ(entry(&ExporterBase::ExportHelper), 18);
    EXPECT_EQ(entry(&ExporterBase::ExportLight), 19);
    EXPECT_EQ(entry(&ExporterBase::ExportMaterial), 20);
    EXPECT_EQ(entry(&ExporterBase::ExportMesh), 21);
    EXPECT_EQ(entry(&ExporterBase::ExportMotion), 22);
    EXPECT_EQ(entry(&ExporterBase::ExportShape), 23);
    EXPECT_EQ(entry(&ExporterBase::ExportTexture), 24);
    EXPECT_EQ(entry(&ExporterBase::ExportEnd), 25);
}

// One record of every kind, as a host would pass them.
void ExportOneOfEach(ExporterBase& exporter) {
    // The golden file and the locale test both depend on these records, so a changed value needs a
    // changed golden file. The fractions also give the locale test decimal separators to compare.
    SceneRecord scene;
    scene.ambient[0] = 0.1f, scene.ambient[1] = 0.2f, scene.ambient[2] = 0.3f;
    scene.time.frame_rate = 25;
    EXPECT_TRUE(exporter.ExportSceneInfo(&scene));

    TextureRecord texture;
    // The engine's reader reports this texture as "brick", without the directory and the
    // extension.
    texture.file = "maps\\brick.tga";
    texture.id = 0;
    EXPECT_TRUE(exporter.ExportTexture(&texture));

    MaterialRecord material;
    material.name = "brick";
    material.id = 3;
    // Both maps refer to the texture exported above. Its id is 0, so zero has to count as a real
    // reference and not as "no texture".
    material.texture_ids[kDiffuseMap] = 0;
    material.texture_ids[kBumpMap] = 0;
    material.diffuse[0] = 0.5f, material.diffuse[1] = 0.25f, material.diffuse[2] = 1.0f;
    EXPECT_TRUE(exporter.ExportMaterial(&material));

    HelperRecord helper;
    helper.name = "Pivot";
    helper.id = 1;
    // No record here has the id 7; the export must succeed without the link being resolved.
    helper.link_id = 7;
    helper.group = true;
    helper.position[0] = 1.0f, helper.position[1] = 2.0f, helper.position[2] = -3.5f;
    EXPECT_TRUE(exporter.ExportHelper(&helper));

    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    const float colors[] = {1, 0, 0, 0, 1, 0};
    const int32_t faces[] = {0, 1, 2};
    // Indexes the two colours and not the three vertices, so no value may exceed 1. The second and
    // third corners share colour 1.
    const int32_t color_faces[] = {0, 1, 1};
    const int32_t material_ids[] = {3};
    // The lowest 32-bit integer, written as a subtraction because 2147483648 does not fit an int
    // before the minus sign applies. It checks that a group using only the top bit survives the
    // trip through text.
    const int32_t groups[] = {-2147483647 - 1};
    MeshRecord mesh;
    mesh.name = "Tri";
    mesh.id = 2;
    mesh.parent_id = 1;
    mesh.position[0] = 0.5f, mesh.position[1] = -0.5f;
    // The squares of the two parts add up to 1, which keeps the rotation a unit quaternion.
    mesh.rotation[1] = 0.70710677f, mesh.rotation[3] = 0.70710677f;
    mesh.vertex_count = 3, mesh.vertices = vertices;
    mesh.uv_count = 3, mesh.uvs = uvs;
    mesh.color_count = 2, mesh.colors = colors;
    mesh.face_count = 1;
    // The flags name the index lists that are supplied; the material ids and smoothing groups on
    // the following line have no flag in this set.
    mesh.face_flags = kVertexFaces | kTextureFaces | kColorFaces;
    mesh.vertex_faces = faces, mesh.texture_faces = faces, mesh.color_faces = color_faces;
    mesh.material_ids = material_ids, mesh.smoothing_groups = groups;
    EXPECT_TRUE(exporter.ExportMesh(&mesh));

    // The bone lists are flat, and the counts divide them among the vertices. Vertex 0 takes
    // entries 0 and 1, with weights 0.25 + 0.75 = 1; vertex 1 takes entry 2 with weight 1. Each
    // entry has three offsets, hence nine.
    const int32_t bone_counts[] = {2, 1};
    const int32_t bone_ids[] = {1, 2, 1};
    const float weights[] = {0.25f, 0.75f, 1.0f};
    const float offsets[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    MeshRecord skinned;
    skinned.name = "Skin";
    skinned.id = 5;
    // No position array is set for the skinned mesh: its vertices are described by bones, weights
    // and offsets.
    skinned.vertex_count = 2;
    skinned.skinned = true;
    skinned.bone_counts = bone_counts, skinned.bone_ids = bone_ids;
    skinned.bone_weights = weights, skinned.bone_offsets = offsets;
    EXPECT_TRUE(exporter.ExportMesh(&skinned));

    CameraRecord camera;
    camera.name = "Cam";
    camera.id = 4;
    camera.position[1] = -10.0f, camera.position[2] = 2.0f;
    camera.fov = 45.0f, camera.near_clip = 1.0f, camera.far_clip = 1000.0f;
    EXPECT_TRUE(exporter.ExportCamera(&camera));

    LightRecord light;
    light.name = "Lamp";
    light.id = 6;
    light.kind = kSpot;
    light.color[1] = 0.5f, light.color[2] = 0.25f;
    light.multiplier = 2.0f;
    light.far_attenuation_used = true, light.far_attenuation = 100.0f;
    EXPECT_TRUE(exporter.ExportLight(&light));

    // Seven values a sample, a position followed by a quaternion with w last, so two samples make
    // the value_count of 14. The second sample turns 60 degrees about Y: 0.5 and 0.8660254 are the
    // sine and cosine of half that angle.
    const float posrot[] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 0, 0.5f, 0, 0.8660254f};
    ControllerRecord controller;
    controller.id = 1, controller.owner_id = 2;
    controller.kind = kPosRotController;
    controller.sampled = true;
    controller.sample_count = 2, controller.sampling_rate = 25;
    controller.samples = posrot, controller.value_count = 14;
    EXPECT_TRUE(exporter.ExportController(&controller));

    // Three values for each vertex in each sample: 2 samples x 1 vertex x 3 = 6.
    const float cloud[] = {1, 2, 3, 4, 5, 6};
    ControllerRecord vertex_cloud;
    vertex_cloud.id = 2, vertex_cloud.owner_id = 5;
    vertex_cloud.kind = kVertexCloudController;
    vertex_cloud.sampled = true;
    vertex_cloud.sample_count = 2, vertex_cloud.vertex_count = 1, vertex_cloud.sampling_rate = 25;
    vertex_cloud.samples = cloud, vertex_cloud.value_count = 6;
    EXPECT_TRUE(exporter.ExportController(&vertex_cloud));

    ControllerRecord unsampled;
    unsampled.id = 3, unsampled.owner_id = 4, unsampled.kind = kFloatController;
    EXPECT_TRUE(exporter.ExportController(&unsampled));

    MotionRecord motion;
    ShapeRecord shape;
    EXPECT_TRUE(exporter.ExportMotion(&motion));
    EXPECT_TRUE(exporter.ExportShape(&shape));
}

TEST_F(PluginTest, BlocksAreWrittenInTheFormatsLayout) {
    EXPECT_EQ(Export([](ExporterBase&) {}), "<SCENE>\n</SCENE>\n");

    std::string warnings;
    const std::string text = Export([](ExporterBase& e) { ExportOneOfEach(e); }, &warnings);
    // A byte-for-byte comparison, so indentation, padding and trailing spaces count as much as the
    // values.
    EXPECT_EQ(text, testing::ReadBytes(std::string(QVN_SOURCE_DIR) +
                                       "/exporter/tests/golden/one_of_each.txt"));
    EXPECT_EQ(warnings, "");

    // What the engine reads back from it.
    TagTree tree;
    ASSERT_EQ(ParseTagText(tree, text), 0);
    // Starts capturing before the read so that a failure can be reported with the reader's own
    // message.
    testing::CapturedMessages messages;
    SceneTextData data;
    ASSERT_EQ(ReadSceneTree(*GetRoot(tree), "scene.txt", data), 0) << messages.LastError();
    EXPECT_EQ(data.info.frame_rate, 25);
    EXPECT_EQ(data.textures.names, std::vector<std::string>{"brick"});
    // Fatal on a mismatch, because the lines below index both meshes.
    ASSERT_EQ(data.meshes.size(), 2u);
    EXPECT_EQ(data.meshes[0].mesh.faces.size(), 1u);
    EXPECT_EQ(data.meshes[0].mesh.faces[0].smoothing_group, -2147483647 - 1);
    // Counts one list per vertex, not single influences: the three bone entries belong to two
    // vertices.
    EXPECT_EQ(data.meshes[1].mesh.influences.size(), 2u);
    EXPECT_EQ(data.posrot_controllers.size(), 1u);
    EXPECT_TRUE(data.float_controllers.empty());  // not sampled: nothing to animate with
}

// The per-face lists: 15 values on the first line, 16 on every further one, and the close tag
// straight after the last value.
TEST_F(PluginTest, PerFaceListsWrapAfterFifteenThenSixteen) {
    struct Case {
        int faces;
        const char* material_indices;
    };
    // The sizes sit on the edges of the wrapping rule. 17 is 15 + 2. 31 is 15 + 16, which fills
    // the second line exactly, yet no newline follows because no further value does. 32 needs that
    // newline and a third line for its one value.
    const Case cases[] = {
        {0, "\t\t\t\t<MATERIALINDICES>\n\t\t\t\t</MATERIALINDICES>\n"},
        {17,
         "\t\t\t\t<MATERIALINDICES>\n"
         "\t\t\t\t\t0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n"
         "\t\t\t\t\t15 16 \t\t\t\t</MATERIALINDICES>\n"},
        {31,
         "\t\t\t\t<MATERIALINDICES>\n"
         "\t\t\t\t\t0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n"
         "\t\t\t\t\t15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 \t\t\t\t</MATERIALINDICES>\n"},
        {32,
         "\t\t\t\t<MATERIALINDICES>\n"
         "\t\t\t\t\t0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 \n"
         "\t\t\t\t\t15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 \n"
         "\t\t\t\t\t31 \t\t\t\t</MATERIALINDICES>\n"},
    };
    for (const Case& c : cases) {
        // Nine floats a face, three corners of three coordinates, since no two faces share a
        // vertex.
        std::vector<float> vertices(static_cast<size_t>(c.faces) * 9, 0.0f);
        std::vector<int32_t> faces(static_cast<size_t>(c.faces) * 3),
            ids(static_cast<size_t>(c.faces));
        for (size_t i = 0; i < faces.size(); ++i) faces[i] = static_cast<int32_t>(i);
        // Each id equals its face's index, so a lost, repeated or misplaced value is visible in
        // the list.
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
        MeshRecord mesh;
        mesh.name = "Strip";
        mesh.id = 1;
        mesh.vertex_count = c.faces * 3, mesh.vertices = vertices.data();
        mesh.face_count = c.faces, mesh.face_flags = kVertexFaces;
        mesh.vertex_faces = faces.data(), mesh.material_ids = ids.data(),
        mesh.smoothing_groups = ids.data();
        const std::string text = Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportMesh(&mesh)); });
        EXPECT_NE(text.find(c.material_indices), std::string::npos) << c.faces << " faces:\n"
                                                                    << text;
        // Both lists are given the same ids, so the smoothing groups must match the material text
        // in everything but the tags.
        std::string groups = c.material_indices;
        for (const char* tag : {"<MATERIALINDICES>", "</MATERIALINDICES>"}) {
            const std::string replacement =
                tag[1] == '/' ? "</SMOOTHINGGROUP>" : "<SMOOTHINGGROUP>";
            groups.replace(groups.find(tag), std::strlen(tag), replacement);
        }
        EXPECT_NE(text.find(groups), std::string::npos) << c.faces << " faces";

        // And the engine reads every face back with its material.
        TagTree tree;
        ASSERT_EQ(ParseTagText(tree, text), 0);
        SceneTextData data;
        ASSERT_EQ(ReadSceneTree(*GetRoot(tree), "strip.txt", data), 0);
        ASSERT_EQ(data.meshes[0].mesh.faces.size(), static_cast<size_t>(c.faces));
        // Calling back() on an empty vector is undefined, so the case without faces stops at the
        // size check.
        if (c.faces > 0) {
            // The last face shows that nothing slipped at a line break: with 17 faces its material
            // must be 16.
            EXPECT_EQ(data.meshes[0].mesh.faces.back().material_id, c.faces - 1);
        }
    }
}

// A vertex the host gives without a bone list has one bone of weight "1.0f".
TEST_F(PluginTest, SingleBoneVerticesWriteTheLiteralWeight) {
    // With no bone_counts set, the list is read as one bone id per vertex. No offsets are given
    // either, and zeros are expected in their place.
    const int32_t bones[] = {7};
    MeshRecord mesh;
    mesh.name = "Skin";
    mesh.vertex_count = 1;
    mesh.skinned = true;
    mesh.bone_ids = bones;
    const std::string text = Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportMesh(&mesh)); });
    EXPECT_NE(text.find("\t\t\t\t\t\t\t<MAXID>\n\t\t\t\t\t\t\t\t7\n\t\t\t\t\t\t\t</MAXID>\n"
                        "\t\t\t\t\t\t\t<WEIGHT>\n\t\t\t\t\t\t\t\t1.0f\n\t\t\t\t\t\t\t</WEIGHT>\n"
                        "\t\t\t\t\t\t\t<OFFSET>\n\t\t\t\t\t\t\t\t0.000000 0.000000 0.000000\n"),
              std::string::npos)
        << text;
}

// What a host may hand over that would otherwise corrupt the file or crash the plug-in.
TEST_F(PluginTest, UnsafeRecordsAreWrittenSafely) {
    // A name far beyond a value line, made of two-byte characters so that the cut at 255
    // bytes would split one: it keeps 127 whole characters.
    std::string long_name;
    for (int i = 0; i < 2500; ++i) long_name += "\xC3\xA9";
    HelperRecord helper;
    helper.id = 1;
    helper.name = long_name.c_str();
    std::string warnings;
    std::string text =
        Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportHelper(&helper)); }, &warnings);
    // The closing quote straight after byte 254 proves that neither half of the next character was
    // written.
    EXPECT_NE(text.find("\t\t\t\"" + long_name.substr(0, 254) + "\"\n"), std::string::npos);
    EXPECT_NE(warnings.find("longer than 255 bytes was cut"), std::string::npos) << warnings;

    // A double quote would end the string early and misalign everything after it.
    helper.name = "Say \"cheese\"";
    text = Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportHelper(&helper)); }, &warnings);
    EXPECT_NE(text.find("\"Say 'cheese'\""), std::string::npos);
    // The warning shows the name as the host gave it, double quotes included; only the text in the
    // file is altered.
    EXPECT_NE(warnings.find("HELPER \"Say \"cheese\"\": a double quote in a name was replaced"),
              std::string::npos)
        << warnings;

    // "nan" and "inf" would be skipped by the reader, shifting every later value.
    helper.name = "Broken";
    // The bad values are the first and third, so the expected row of three zeros shows that each
    // was replaced in its place and none was dropped.
    helper.position[0] = std::numeric_limits<float>::quiet_NaN();
    helper.position[2] = std::numeric_limits<float>::infinity();
    text = Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportHelper(&helper)); }, &warnings);
    EXPECT_NE(text.find("            0.000000             0.000000             0.000000\n"),
              std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_NE(
        warnings.find("HELPER \"Broken\": a value that is not a finite number was written as 0.0"),
        std::string::npos)
        << warnings;

    // An unknown controller kind must not make the plug-in read ten values per sample from a
    // record that holds three (AddressSanitizer watches the exact-size array).
    const auto samples = std::make_unique<float[]>(3);
    ControllerRecord controller;
    controller.id = 9, controller.kind = 42, controller.sampled = true;
    controller.sample_count = 1, controller.samples = samples.get(), controller.value_count = 3;
    text =
        Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportController(&controller)); }, &warnings);
    EXPECT_NE(text.find("\t\t<TYPE>\n\t\t</TYPE>\n"), std::string::npos) << text;
    // The record does hold three values, but without a known kind they cannot be divided into
    // samples, so the count written is 0.
    EXPECT_NE(text.find("<NUMBERSAMPLES>\n\t\t\t\t0\n"), std::string::npos) << text;
    EXPECT_NE(warnings.find("CONTROLLER 9: the record holds 0 of its 1 samples"), std::string::npos)
        << warnings;

    // Nor more samples than a known kind's record holds.
    const auto posrot = std::make_unique<float[]>(14);
    // The same record is reused with a known kind. Its 14 values at seven a sample cover two of
    // the five samples claimed, so the count is cut to 2.
    controller.kind = kPosRotController, controller.sample_count = 5;
    controller.samples = posrot.get(), controller.value_count = 14;
    text =
        Export([&](ExporterBase& e) { EXPECT_TRUE(e.ExportController(&controller)); }, &warnings);
    EXPECT_NE(text.find("<NUMBERSAMPLES>\n\t\t\t\t2\n"), std::string::npos) << text;
}

TEST_F(PluginTest, OperationsOutsideAnOpenExportFail) {
    HelperRecord helper;
    SceneRecord scene;
    TextureRecord texture;
    MotionRecord motion;
    // The first operation that succeeds ends the chain and makes the result false, so true means
    // that each of the five was refused.
    const auto all_refused = [&] {
        return !exporter_->ExportSceneInfo(&scene) && !exporter_->ExportHelper(&helper) &&
               !exporter_->ExportTexture(&texture) && !exporter_->ExportMotion(&motion) &&
               !exporter_->ExportEnd();
    };
    EXPECT_TRUE(all_refused());  // before ExportBegin

    const std::string path = dir_ / "order.txt";
    ASSERT_TRUE(Begin(path));
    // Begin has already changed output_path when this is refused. The open export must still
    // finish into order.txt, which the end of the export and the file's content confirm below.
    EXPECT_FALSE(Begin(dir_ / "second.txt"));  // one export at a time
    // A null record is refused without closing the export or leaving anything in the file.
    EXPECT_FALSE(exporter_->ExportHelper(nullptr));
    EXPECT_TRUE(exporter_->ExportEnd());
    EXPECT_TRUE(all_refused());  // after ExportEnd
    EXPECT_EQ(testing::ReadBytes(path), "<SCENE>\n</SCENE>\n");

    exporter_->output_path.Set((dir_ / "no/such/directory/scene.txt").c_str());
    ExportInfo info;
    EXPECT_FALSE(exporter_->ExportBegin(&info));
    // A failed ExportBegin must leave no export half open.
    EXPECT_TRUE(all_refused());
}

// A full disk: the write that fails and everything after it report false, ExportEnd included.
TEST_F(PluginTest, WriteErrorsAreReported) {
    // Opening this device succeeds where it exists; writes to it fail for lack of space. The probe
    // therefore tests only for its presence.
    std::FILE* probe = std::fopen("/dev/full", "w");
    if (!probe) GTEST_SKIP() << "no /dev/full";
    std::fclose(probe);

    ASSERT_TRUE(Begin("/dev/full"));
    HelperRecord helper;
    helper.name = "Small";
    EXPECT_TRUE(exporter_->ExportHelper(&helper));  // still in the stream's buffer
    // Three coordinates for each of 10000 vertices make far more text than a stream buffer usually
    // holds, so the failure surfaces during ExportMesh and not at the end.
    std::vector<float> vertices(30000, 1.0f);
    MeshRecord mesh;
    mesh.name = "Large";
    mesh.vertex_count = 10000, mesh.vertices = vertices.data();
    EXPECT_FALSE(exporter_->ExportMesh(&mesh));
    // This is the record that was accepted above. It is refused now because the error persists for
    // the rest of the export.
    EXPECT_FALSE(exporter_->ExportHelper(&helper));
    EXPECT_FALSE(exporter_->ExportEnd());

    // The buffered case: nothing fails until the file is flushed and closed.
    ASSERT_TRUE(Begin("/dev/full"));
    EXPECT_TRUE(exporter_->ExportHelper(&helper));
    EXPECT_FALSE(exporter_->ExportEnd());
    // The failed end still closed the export, so a second one finds nothing open. The Begin above
    // likewise shows that an earlier failure does not block a new export.
    EXPECT_FALSE(exporter_->ExportEnd());
}

// Numbers are written with a full stop whatever the host's locale, and the plug-in leaves the
// host's locale as it found it.
TEST_F(PluginTest, OutputDoesNotDependOnTheLocale) {
    // Written before the locale changes, to serve as the reference for the second run.
    const std::string c_locale_text = Export([](ExporterBase& e) { ExportOneOfEach(e); });

    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* comma_locale = nullptr;
    for (const char* name :
         {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8"}) {
        // Returns null and leaves the locale unchanged when the name is not installed, so the loop
        // can try the next one.
        if (std::setlocale(LC_ALL, name)) {
            comma_locale = name;
            break;
        }
    }
    ASSERT_TRUE(comma_locale) << "no locale with a decimal comma (scripts/deps.sh generates de_DE)";
    char check[16];
    // Confirms that the chosen locale really changes formatting in this process; otherwise equal
    // texts would prove nothing.
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    const std::string active = std::setlocale(LC_ALL, nullptr);
    const std::string text = Export([](ExporterBase& e) { ExportOneOfEach(e); });
    const std::string after = std::setlocale(LC_ALL, nullptr);
    // Restored before the comparisons, so their outcome cannot leave a foreign locale to later
    // tests.
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_STREQ(check, "1,5") << comma_locale;
    EXPECT_EQ(text, c_locale_text) << comma_locale;
    EXPECT_EQ(after, active);
}

}  // namespace
}  // namespace qvn::exporter
