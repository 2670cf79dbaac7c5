/*
 * Tests for shader scripts, waves and shader indices. The element tests wrap a small script body
 * in a SHADER element, parse it into a new manager and inspect the Shader found at the returned
 * index, so a row shows both what an element changes and which defaults survive it. The file test
 * writes scripts into a temporary directory and compares the reported messages word for word. The
 * wave test evaluates hand-computed points, and the last test keeps an index across a second Init
 * to see whether its age is noticed.
 */
#include <gtest/gtest.h>

#include "app/file_layer.h"
#include "app/tag_reader.h"
#include "shaders/shader_manager.h"
#include "tests/support/test_support.h"

namespace qvn::shaders {
namespace {

using namespace gfx;

// Parses one SHADER element's body (the text between <SHADER> and </SHADER>).
std::unique_ptr<ShaderManager> ParseBody(const std::string& body, int* index) {
    // The manager is returned together with the index, since an index has meaning only for the
    // manager that issued it.
    auto manager = std::make_unique<ShaderManager>();
    TagTree tree;
    // This has to be EXPECT: the ASSERT macros return without a value, which a function returning
    // a pointer cannot do. The body is printed because many table rows share this line.
    EXPECT_EQ(ParseTagText(tree, "<SHADER>\n" + body + "</SHADER>\n"), 0) << body;
    *index = ParseShader(*manager, *FindElement(GetRoot(tree), "SHADER"));
    return manager;
}

TEST(ShaderScript, PassWithoutElementsHasTheDefaults) {
    int index = -1;
    auto manager = ParseBody("<NAME>\n\"plain\"\n</NAME>\n<PASS>\n</PASS>\n", &index);
    ASSERT_GE(index, 0);
    const Shader* shader = manager->GetShader(index);
    // Names are stored in upper case, so "plain" comes back as "PLAIN". The duplicate check in the
    // file test further down rests on the same folding.
    EXPECT_EQ(shader->name, "PLAIN");
    EXPECT_EQ(shader->priority, PR_OPAQUE);
    ASSERT_EQ(shader->passes.size(), 1u);
    const ShaderPass& p = shader->passes[0];
    // ONE times the source plus ZERO times the destination overwrites what was drawn before, which
    // agrees with the opaque priority. The casts give both sides of the comparison the same
    // unsigned type.
    EXPECT_EQ(p.source_blend, static_cast<uint32_t>(BLEND_ONE));
    EXPECT_EQ(p.destination_blend, static_cast<uint32_t>(BLEND_ZERO));
    EXPECT_EQ(p.color_op, static_cast<uint32_t>(TOP_MODULATE));
    EXPECT_EQ(p.color_arg1, static_cast<uint32_t>(TA_TEXTURE));
    EXPECT_EQ(p.color_arg2, static_cast<uint32_t>(TA_DIFFUSE));
    EXPECT_EQ(p.alpha_op, static_cast<uint32_t>(TOP_SELECTARG1));
    EXPECT_EQ(p.cull_mode, static_cast<uint32_t>(CULL_CW));
    EXPECT_EQ(p.z_compare, static_cast<uint32_t>(CMP_LESSEQUAL));
    EXPECT_EQ(p.flags, 0u);
    EXPECT_FALSE(p.has_texture);
    EXPECT_FLOAT_EQ(p.material.diffuse.a, 1.0f);
    EXPECT_FLOAT_EQ(p.material.emissive.r, 0.0f);
    // Parsing alone does not count as a use of the shader.
    EXPECT_EQ(shader->use_count, 0);
}

// One element inside a pass, and what it must change.
TEST(ShaderScript, PassElements) {
    struct Case {
        const char* element;
        // Each row brings its own predicate, so a row can check one field or several. A failing
        // predicate does not say which field was wrong, hence the element text in the failure
        // output.
        std::function<bool(const ShaderPass&)> holds;
    };
    // Keywords are case-sensitive: "flat" leaves the Gouraud default, while "FLAT" is accepted.
    // Texture names keep their case. TFACTORCOLOR packs red into the highest of three bytes,
    // truncating and clamping each channel: 0.5 * 255 = 127.5 becomes 0x7F, 2.0 becomes 0xFF and
    // -1.0 becomes 0x00.
    const Case cases[] = {
        {"<SHADEMODE>\n\"FLAT\"\n</SHADEMODE>",
         [](const ShaderPass& p) { return p.shade_mode == SHADE_FLAT; }},
        {"<SHADEMODE>\n\"flat\"\n</SHADEMODE>",
         [](const ShaderPass& p) { return p.shade_mode == SHADE_GOURAUD; }},
        {"<FILLMODE>\n\"WIREFRAME\"\n</FILLMODE>",
         [](const ShaderPass& p) { return p.fill_mode == FILL_WIREFRAME; }},
        {"<TEXGEN>\n<TYPE>\n\"TG_CUBEREFLECTION\"\n</TYPE>\n</TEXGEN>",
         [](const ShaderPass& p) { return p.texgen == TG_CUBEREFLECTION; }},
        {"<TEXTURE>\n\"Rock.TGA\"\n</TEXTURE>",
         [](const ShaderPass& p) { return p.has_texture && p.texture_name == "Rock.TGA"; }},
        {"<BLEND>\n<SRC>\n\"BL_SRCALPHA\"\n</SRC>\n</BLEND>",
         [](const ShaderPass& p) {
             // Only SRC was given, so the destination factor must still be the default ZERO.
             return p.source_blend == BLEND_SRCALPHA && p.destination_blend == BLEND_ZERO;
         }},
        {"<BLEND>\n<SRC>\n\"BL_ONE\"\n</SRC>\n<DST>\n\"BL_ONE\"\n</DST>\n</BLEND>",
         [](const ShaderPass& p) { return p.destination_blend == BLEND_ONE; }},
        {"<COLOR>\n<OP>\n\"PO_DOT3\"\n</OP>\n<ARG1>\n\"PA_TFACTOR\"\n</ARG1>\n</COLOR>",
         [](const ShaderPass& p) {
             // ARG2 is absent and keeps its default. The next row shows that PO_DOT3 is a colour
             // operation only: under ALPHA it leaves the default SELECTARG1.
             return p.color_op == TOP_DOTPRODUCT3 && p.color_arg1 == TA_TFACTOR &&
                    p.color_arg2 == TA_DIFFUSE;
         }},
        {"<ALPHA>\n<OP>\n\"PO_DOT3\"\n</OP>\n</ALPHA>",
         [](const ShaderPass& p) { return p.alpha_op == TOP_SELECTARG1; }},
        {"<CULL>\n\"CULL_NONE\"\n</CULL>",
         [](const ShaderPass& p) { return p.cull_mode == CULL_NONE; }},
        {"<MIP>\n\"MIP_NONE\"\n</MIP>",
         [](const ShaderPass& p) { return p.mip_filter == TEXF_NONE; }},
        {"<MAG>\n\"POINT\"\n</MAG>",
         [](const ShaderPass& p) { return p.mag_filter == TEXF_POINT; }},
        {"<ZCMP>\n\"ALWAYS\"\n</ZCMP>",
         [](const ShaderPass& p) { return p.z_compare == CMP_ALWAYS; }},
        {"<TFACTORCOLOR>\n<RGB>\n1.0\n0.5\n0.0\n</RGB>\n</TFACTORCOLOR>",
         [](const ShaderPass& p) { return p.texture_factor == 0xFF7F00u; }},
        {"<TFACTORCOLOR>\n<RGB>\n2.0\n-1.0\n1\n</RGB>\n</TFACTORCOLOR>",
         [](const ShaderPass& p) { return p.texture_factor == 0xFF00FFu; }},
        {"<TFACTORCOLOR>\n<RGB>\n1.0\n1.0\n1.0\n</RGB>\n<WAVE>\n<TYPE>\n\"WF_SIN\"\n</TYPE>\n</"
         "WAVE>\n</TFACTORCOLOR>",
         [](const ShaderPass& p) {
             // With a WAVE present the colour is not packed: texture_factor stays 0 although RGB
             // is white, and the flag marks the wave as the source instead.
             return p.texture_factor == 0 && (p.flags & kPassColorWave) &&
                    p.color_wave.type == WF_SIN;
         }},
        {"<TFACTORALPHA>\n</TFACTORALPHA>", [](const ShaderPass& p) { return p.flags == 0; }},
        {"<SCALE>\n<WAVE>\n<BASE>\n2.5\n</BASE>\n<FREQUENCY>\n3\n</FREQUENCY>\n</WAVE>\n</SCALE>",
         [](const ShaderPass& p) {
             // Comparing the whole flags word also shows that no other flag was set. The
             // neighbouring rows mark the boundary: TFACTORALPHA without a WAVE sets nothing,
             // while an empty WAVE inside MATRIXSCALE is enough to set its flag.
             return p.flags == kPassScaleWave && p.scale_wave.base == 2.5f &&
                    p.scale_wave.frequency == 3.0f;
         }},
        {"<MATRIXSCALE>\n<WAVE>\n</WAVE>\n</MATRIXSCALE>",
         [](const ShaderPass& p) { return p.flags == kPassMatrixScaleWave; }},
        {"<LIGHTING>\n<DIFFUSE>\n0.5\n0.25\n0.0\n</DIFFUSE>\n<POWER>\n8.0\n</POWER>\n</LIGHTING>",
         [](const ShaderPass& p) {
             // DIFFUSE lists three numbers, so alpha stays 1, and the ambient colour is untouched.
             // Exact comparison works because 0.5, 0.25 and 8 have exact binary forms.
             return p.material.diffuse.r == 0.5f && p.material.diffuse.g == 0.25f &&
                    p.material.diffuse.a == 1.0f && p.material.power == 8.0f &&
                    p.material.ambient.r == 1.0f;
         }},
        {"<MIRROR>\n</MIRROR>\n<NOZWRITE>\n</NOZWRITE>\n<SPECULARHIGHLIGHT>\n</SPECULARHIGHLIGHT>",
         [](const ShaderPass& p) {
             // Empty elements act as switches, and their flags add up. The unknown element in the
             // next row is skipped without failing the parse.
             return p.flags == (kPassMirror | kPassNoZWrite | kPassSpecularHighlight);
         }},
        {"<UNKNOWNTHING>\n\"x\"\n</UNKNOWNTHING>",
         [](const ShaderPass& p) { return p.flags == 0; }},
    };
    for (const Case& c : cases) {
        int index = -1;
        // Every row names its shader "S", so each needs its own manager; a shared one would reject
        // the second row as a duplicate.
        auto manager = ParseBody(
            std::string("<NAME>\n\"S\"\n</NAME>\n<PASS>\n") + c.element + "\n</PASS>\n", &index);
        // A failed parse gives a negative index, so the test must stop here before that index is
        // used for a lookup.
        ASSERT_GE(index, 0) << c.element;
        EXPECT_TRUE(c.holds(manager->GetShader(index)->passes[0])) << c.element;
    }
}

TEST(ShaderScript, ShaderLevelElements) {
    struct Case {
        const char* elements;
        std::function<bool(const Shader&)> holds;
    };
    // An unmatched priority string leaves PR_OPAQUE. AUTOSPRITE wins over SPRITELIST whichever
    // comes first, which is why that pair appears in both orders. In the last row one mirror pass
    // out of two is enough to set has_mirror on the shader.
    const Case cases[] = {
        {"<PRIORITY>\n\"PR_ADDITIVE2\"\n</PRIORITY>",
         [](const Shader& s) { return s.priority == PR_ADDITIVE2; }},
        {"<PRIORITY>\n\"pr_last\"\n</PRIORITY>",
         [](const Shader& s) { return s.priority == PR_OPAQUE; }},
        {"<SPRITELIST>\n4.0\n</SPRITELIST>",
         [](const Shader& s) {
             return s.sprite_mode == kSpriteList && s.sprite_list_value == 4.0f &&
                    (s.flags & kShaderSpecialGeometry);
         }},
        {"<SPRITELIST>\n4.0\n</SPRITELIST>\n<AUTOSPRITE>\n</AUTOSPRITE>",
         [](const Shader& s) { return s.sprite_mode == kSpriteAuto; }},
        {"<AUTOSPRITE>\n</AUTOSPRITE>\n<SPRITELIST>\n4.0\n</SPRITELIST>",
         [](const Shader& s) { return s.sprite_mode == kSpriteAuto; }},
        {"<DISTORTNORMAL>\n</DISTORTNORMAL>",
         [](const Shader& s) {
             // SPRITELIST and DISTORTNORMAL both set the special geometry flag; here it must be
             // the only one.
             return s.distort_normal == 1 && s.flags == kShaderSpecialGeometry;
         }},
        {"<VOXELIZE>\n<STATIC>\n</STATIC>\n</VOXELIZE>",
         [](const Shader& s) { return s.flags == (kShaderVoxelize | kShaderVoxelizeStatic); }},
        {"<RECEIVESHADOWS>\n</RECEIVESHADOWS>\n<PROJECTBEAMS>\n</PROJECTBEAMS>",
         [](const Shader& s) {
             return s.receive_shadows && s.project_beams && !s.project_shadows;
         }},
        {"<PASS>\n<MIRROR>\n</MIRROR>\n</PASS>\n<PASS>\n</PASS>",
         [](const Shader& s) { return s.has_mirror && s.passes.size() == 2; }},
    };
    for (const Case& c : cases) {
        int index = -1;
        auto manager =
            ParseBody(std::string("<NAME>\n\"S\"\n</NAME>\n") + c.elements + "\n", &index);
        ASSERT_GE(index, 0) << c.elements;
        EXPECT_TRUE(c.holds(*manager->GetShader(index))) << c.elements;
    }
}

TEST(ShaderScript, FilesAndTheirMessages) {
    testing::TempDir dir;
    // Relative paths keep the expected messages independent of where the temporary directory lies.
    // Being declared after dir, this object is destroyed before it.
    testing::ScopedWorkingDirectory cwd(dir.Path());
    dir.Write("data/shaders/a.txt",
              "<SHADER>\n<NAME>\n\"Glow\"\n</NAME>\n</SHADER>\n<OTHER>\n</OTHER>\n");
    // The upper-case extension must still be picked up, and "glow" must collide with "Glow" from
    // a.txt, since names are compared after folding.
    dir.Write("data/shaders/b.TXT", "<SHADER>\n<NAME>\n\"glow\"\n</NAME>\n</SHADER>\n");
    dir.Write("data/shaders/c.txt", "<SHADER>\n<NAME>\n\"Later\"\n</NAME>\n</SHADER>\n");
    dir.Write("data/shaders/readme.md", "not a shader");

    struct Case {
        const char* path;
        int result;
        std::vector<std::string> errors;
    };
    testing::CapturedMessages messages;
    ShaderManager manager;
    EXPECT_EQ(LoadShaderDirectory(manager, "data/shaders"), -1);
    // One duplicate yields two messages: the first quotes the name as written, the second names
    // the file. The comparison is exact, including the trailing newline.
    EXPECT_EQ(messages.Errors(),
              (std::vector<std::string>{"Error: Shader glow has already been parsed",
                                        "Error parsing data/shaders/b.TXT\n"}));
    EXPECT_GE(manager.FindShader("GLOW"), 0);
    EXPECT_LT(manager.FindShader("LATER"), 0);  // the directory stopped at b.TXT
    // Other traces may be present, so the list is searched for this one line. Its text must match
    // byte for byte, spelling included.
    bool traced = false;
    for (const std::string& t : messages.Traces())
        traced |= t == "Succesfully parsed data/shaders/a.txt\n";
    EXPECT_TRUE(traced);

    // The closing SHADER tag is left out on purpose, so the failure comes from the tag text and
    // not from a shader rule.
    dir.Write("broken.txt", "<SHADER>\n<NAME>\n\"X\"\n</NAME>\n");
    dir.Write("nameless.txt", "<SHADER>\n<PASS>\n</PASS>\n</SHADER>\n");
    // Unclosed and missing files give the same single message. A nameless shader is well-formed
    // tag text that fails later, so it gives two messages, like the duplicate above.
    const Case cases[] = {
        {"broken.txt", -1, {"Error: Error parsing broken.txt"}},
        {"missing.txt", -1, {"Error: Error parsing missing.txt"}},
        {"nameless.txt", -1, {"Error: Shader has no name", "Error parsing nameless.txt\n"}},
    };
    for (const Case& c : cases) {
        // Without this, errors from the previous row would be compared again.
        messages.Clear();
        ShaderManager fresh;
        EXPECT_EQ(ParseShaderFile(fresh, c.path), c.result) << c.path;
        EXPECT_EQ(messages.Errors(), c.errors) << c.path;
    }
}

TEST(ShaderWaves, EachTypeAtKnownPhases) {
    struct Case {
        Wave wave;
        float time;
        float value;
    };
    // After the type come base, amplitude, frequency and phase. Sine: 1 + 0.5 * sin(2 * pi * 0.25)
    // = 1.5. The square wave is still high at exactly half a period and low just after it. The
    // triangle peaks at half a period, so 0.25 and 0.75 both give 0.5. Sawtooth at 1.25 uses the
    // fraction: 1 + 2 * 0.25 = 1.5. A constant returns its base, and the unknown type 42 returns
    // 0.
    const Case cases[] = {
        {{WF_SIN, 1.0f, 0.5f, 2.0f, 0.25f}, 0.0f, 1.5f},
        {{WF_SQUARE, 1.0f, 0.5f, 1.0f, 0.0f}, 0.5f, 1.5f},
        {{WF_SQUARE, 1.0f, 0.5f, 1.0f, 0.0f}, 0.5001f, 0.5f},
        {{WF_TRIANGLE, 0.0f, 1.0f, 1.0f, 0.0f}, 0.25f, 0.5f},
        {{WF_TRIANGLE, 0.0f, 1.0f, 1.0f, 0.0f}, 0.75f, 0.5f},
        {{WF_SAWTOOTH, 1.0f, 2.0f, 1.0f, 0.0f}, 1.25f, 1.5f},
        {{WF_INVSAWTOOTH, 0.0f, 1.0f, 1.0f, 0.5f}, 0.0f, 0.5f},
        {{WF_CONSTANT, 3.0f, 9.0f, 9.0f, 0.0f}, 7.0f, 3.0f},
        {{42, 3.0f, 9.0f, 9.0f, 0.0f}, 7.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(EvaluateWave(c.wave, c.time), c.value, 1e-3f)
            << c.wave.type << " at " << c.time;
}

// Shader indices are handles: a reload (Init clears the manager) brings the NULL shader back
// in the same slot, and an index kept from before must not quietly reach it.
TEST(ShaderIndices, AnIndexFromBeforeAClearIsCaughtWhereChecksAreLive) {
    ShaderManager manager;
    ASSERT_EQ(manager.Init(), 0);
    const int before = manager.FindShader("NULL");
    ASSERT_GE(before, 0);
    ASSERT_EQ(manager.Init(), 0);
    const int after = manager.FindShader("NULL");
    ASSERT_NE(manager.GetShader(after), nullptr);
    // The slots must agree, otherwise the inequality below could come from a different slot and
    // would say nothing about the clear.
    EXPECT_EQ(HandleSlot(before), HandleSlot(after));
    if constexpr (kGenerationHandles) {
        EXPECT_NE(before, after);
        // The death test runs the lookup in a child process, so the expected abort does not end
        // the test run.
        EXPECT_DEATH(manager.GetShader(before), "stale shader index");
    } else {
        // With bare slots the old index equals the new one, so nothing can tell them apart;
        // callers must not keep indices across Init.
        EXPECT_EQ(before, after) << "release builds hand out bare slots";
    }
}

}  // namespace
}  // namespace qvn::shaders
