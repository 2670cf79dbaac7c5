// The program key holds only what changes the generated code; the generator's text for a key.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gfx/ffp_glsl.h"
#include "gfx/ffp_key.h"

namespace qvn::gfx {
namespace {

FixedFunctionState BaseState() {
    FixedFunctionState state;
    state.fvf = 0x152;
    state.render_states[RS_COLORWRITEENABLE] = 15;
    state.stage_states[0][TSS_COLOROP] = TOP_MODULATE;
    state.stage_states[0][TSS_COLORARG1] = TA_TEXTURE;
    state.stage_states[0][TSS_COLORARG2] = TA_DIFFUSE;
    state.stage_states[0][TSS_ALPHAOP] = TOP_SELECTARG1;
    state.stage_states[0][TSS_ALPHAARG1] = TA_TEXTURE;
    state.bound[0] = BoundTexture::k2D;
    for (int s = 1; s < kMaxTextureStages; ++s) state.stage_states[s][TSS_COLOROP] = TOP_DISABLE;
    return state;
}

TEST(FixedFunctionKey, ValuesDoNotChangeTheKeyButModesDo) {
    const FixedFunctionKey base = BuildFixedFunctionKey(BaseState());
    struct Change {
        const char* what;
        void (*apply)(FixedFunctionState&);
        bool changes_key;
    };
    const Change changes[] = {
        {"texture factor",
         [](FixedFunctionState& s) { s.render_states[RS_TEXTUREFACTOR] = 0x12345678; }, false},
        {"fog colour", [](FixedFunctionState& s) { s.render_states[RS_FOGCOLOR] = 0xFF00FF00; },
         false},
        {"alpha ref", [](FixedFunctionState& s) { s.render_states[RS_ALPHAREF] = 77; }, false},
        {"blend factors",
         [](FixedFunctionState& s) { s.render_states[RS_SRCBLEND] = BLEND_SRCALPHA; }, false},
        {"a disabled stage's ops",
         [](FixedFunctionState& s) { s.stage_states[3][TSS_ALPHAOP] = TOP_ADD; }, false},
        {"an unused argument",
         [](FixedFunctionState& s) { s.stage_states[0][TSS_COLORARG0] = TA_SPECULAR; }, false},
        {"lights while lighting is off", [](FixedFunctionState& s) { s.light_enabled[2] = true; },
         false},
        {"alpha test",
         [](FixedFunctionState& s) {
             s.render_states[RS_ALPHATESTENABLE] = 1;
             s.render_states[RS_ALPHAFUNC] = CMP_GREATER;
         },
         true},
        {"stage op", [](FixedFunctionState& s) { s.stage_states[0][TSS_COLOROP] = TOP_ADD; }, true},
        {"vertex format", [](FixedFunctionState& s) { s.fvf = 0x142; }, true},
        {"texture unbound", [](FixedFunctionState& s) { s.bound[0] = BoundTexture::kNone; }, true},
        {"lighting", [](FixedFunctionState& s) { s.render_states[RS_LIGHTING] = 1; }, true},
        {"table fog",
         [](FixedFunctionState& s) {
             s.render_states[RS_FOGENABLE] = 1;
             s.render_states[RS_FOGTABLEMODE] = FOG_LINEAR;
         },
         true},
        {"flat shading", [](FixedFunctionState& s) { s.render_states[RS_SHADEMODE] = SHADE_FLAT; },
         true},
    };
    for (const Change& change : changes) {
        FixedFunctionState state = BaseState();
        change.apply(state);
        EXPECT_EQ(!(BuildFixedFunctionKey(state) == base), change.changes_key) << change.what;
    }
}

// A transformed state with every feature that reads states switched on: lighting with vertex
// colours, vertex fog with range, alpha test, clip planes, and two textured stages of which the
// second uses three arguments, a temporary result, texgen and a texture transform.
FixedFunctionState EverythingOnState() {
    FixedFunctionState state = BaseState();
    uint32_t* rs = state.render_states;
    rs[RS_LIGHTING] = 1;
    rs[RS_COLORVERTEX] = 1;
    rs[RS_DIFFUSEMATERIALSOURCE] = MCS_COLOR1;
    rs[RS_SPECULARMATERIALSOURCE] = MCS_COLOR2;
    rs[RS_FOGENABLE] = 1;
    rs[RS_FOGVERTEXMODE] = FOG_LINEAR;
    rs[RS_ALPHATESTENABLE] = 1;
    rs[RS_ALPHAFUNC] = CMP_GREATER;
    rs[RS_CLIPPLANEENABLE] = 3;
    state.fvf = 0x1D2;  // position, normal, diffuse, specular, one texture coordinate set
    state.light_enabled[0] = state.light_enabled[3] = true;
    state.light_type[0] = LIGHT_DIRECTIONAL;
    state.light_type[3] = LIGHT_POINT;
    uint32_t* ts = state.stage_states[1];
    ts[TSS_COLOROP] = TOP_LERP;
    ts[TSS_COLORARG0] = TA_TFACTOR;
    ts[TSS_COLORARG1] = TA_TEXTURE;
    ts[TSS_COLORARG2] = TA_CURRENT;
    ts[TSS_ALPHAOP] = TOP_MULTIPLYADD;
    ts[TSS_ALPHAARG0] = TA_DIFFUSE;
    ts[TSS_ALPHAARG1] = TA_TEXTURE;
    ts[TSS_ALPHAARG2] = TA_CURRENT;
    ts[TSS_TEXCOORDINDEX] = TCI_CAMERASPACENORMAL;
    ts[TSS_TEXTURETRANSFORMFLAGS] = TTFF_COUNT2;
    state.bound[1] = BoundTexture::kCube;
    return state;
}

// The device rebuilds the key only when a listed state changes, so the lists must be exact: a
// state the key reads but the list misses would leave a stale program drawing (wrong pictures);
// a listed state the key never reads would cost a key and a lookup per change. Each state is
// set to values from every enum it could be mistaken for, from bases where each feature that
// reads states is on (table fog hides vertex fog, so it has its own base).
TEST(FixedFunctionKey, ListedStatesAreExactlyTheOnesThatChangeTheKey) {
    std::vector<FixedFunctionState> bases = {BaseState(), EverythingOnState()};
    bases.push_back(EverythingOnState());
    bases.back().render_states[RS_FOGTABLEMODE] = FOG_EXP;
    bases.push_back(EverythingOnState());
    bases.back().fvf = 0x144;  // pre-transformed
    // Small enum values, argument modifiers, texgen and transform flags, 1.0f, all bits.
    const uint32_t values[] = {0,       1,       2,       3,          4,      5,
                               6,       7,       8,       13,         25,     26,
                               0x10,    0x21,    0x3F,    0x100,      0x102,  0x10000,
                               0x10001, 0x30002, 0x40000, 0x3F800000, 0xFFFF, 0xFFFFFFFF};
    auto changes_key = [&](auto&& set) {
        for (const FixedFunctionState& base : bases) {
            const FixedFunctionKey before = BuildFixedFunctionKey(base);
            for (uint32_t value : values) {
                FixedFunctionState changed = base;
                set(changed, value);
                if (!(BuildFixedFunctionKey(changed) == before)) return true;
            }
        }
        return false;
    };
    for (uint32_t state = 0; state < kRenderStateCount; ++state)
        EXPECT_EQ(
            changes_key([&](FixedFunctionState& s, uint32_t v) { s.render_states[state] = v; }),
            RenderStateFeedsKey(state))
            << "render state " << state;
    // Stage 1 reads all three arguments of both ops; stage 0 is the common textured stage.
    for (uint32_t type = 0; type < kTextureStageStateCount; ++type) {
        bool changed = false;
        for (uint32_t stage : {0u, 1u})
            changed |= changes_key(
                [&](FixedFunctionState& s, uint32_t v) { s.stage_states[stage][type] = v; });
        EXPECT_EQ(changed, StageStateFeedsKey(type)) << "stage state " << type;
    }
    EXPECT_FALSE(RenderStateFeedsKey(kRenderStateCount));
    EXPECT_FALSE(StageStateFeedsKey(kTextureStageStateCount));
}

TEST(FixedFunctionKey, PretransformedVerticesSkipTheVertexFeatures) {
    FixedFunctionState state = BaseState();
    state.fvf = 0x144;
    state.render_states[RS_LIGHTING] = 1;
    state.render_states[RS_CLIPPLANEENABLE] = 3;
    state.stage_states[0][TSS_TEXCOORDINDEX] = TCI_CAMERASPACENORMAL;
    state.stage_states[0][TSS_TEXTURETRANSFORMFLAGS] = TTFF_COUNT2;
    const FixedFunctionKey key = BuildFixedFunctionKey(state);
    EXPECT_TRUE(key.pretransformed);
    EXPECT_FALSE(key.lighting);
    EXPECT_EQ(key.clip_plane_mask, 0);
    EXPECT_EQ(key.stages[0].texgen, 0);
    EXPECT_EQ(key.stages[0].transform_count, 0);
}

TEST(FixedFunctionGlsl, GeneratedTextFollowsTheKey) {
    FixedFunctionState state = BaseState();
    state.render_states[RS_LIGHTING] = 1;
    state.light_enabled[0] = true;
    state.light_type[0] = LIGHT_DIRECTIONAL;
    state.light_enabled[1] = true;
    state.light_type[1] = LIGHT_SPOT;  // drawn as a point light
    const FixedFunctionKey key = BuildFixedFunctionKey(state);
    const std::string vertex = GenerateVertexShader(key);
    const std::string fragment = GenerateFragmentShader(key);
    EXPECT_NE(vertex.find("u_light_attenuation[1]"), std::string::npos);
    EXPECT_EQ(vertex.find("u_light_attenuation[0]"), std::string::npos);  // directional: none
    EXPECT_NE(vertex.find("gl_Position = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w)"),
              std::string::npos);
    EXPECT_NE(fragment.find("texture(u_sampler0, v_tex0.xy)"), std::string::npos);
    EXPECT_EQ(fragment.find("discard"), std::string::npos);
}

// The program cache resolves FfpUniform's names at link time; a name that drifted from the
// generated text would leave its uniform at location -1, silently never set. Both directions:
// every listed name is declared for a key that uses everything, and every declared uniform
// other than the samplers is listed.
TEST(FixedFunctionGlsl, UniformListMatchesTheGeneratedDeclarations) {
    FixedFunctionState state = EverythingOnState();
    state.render_states[RS_FOGTABLEMODE] = FOG_LINEAR;
    const FixedFunctionKey key = BuildFixedFunctionKey(state);
    const std::string text = GenerateVertexShader(key) + GenerateFragmentShader(key);
    std::set<std::string> declared;
    for (size_t at = text.find("uniform "); at != std::string::npos;
         at = text.find("uniform ", at + 1)) {
        const size_t name = text.find(' ', at + 8) + 1;
        const size_t end = text.find_first_of("[;", name);
        declared.insert(text.substr(name, end - name));
    }
    std::set<std::string> listed;
    for (size_t u = 0; u < kFfpUniformCount; ++u)
        listed.insert(FfpUniformName(static_cast<FfpUniform>(u)));
    EXPECT_EQ(listed.size(), kFfpUniformCount) << "a name is listed twice";
    for (const std::string& name : listed) EXPECT_EQ(declared.count(name), 1u) << name;
    for (const std::string& name : declared) {
        if (name.rfind("u_sampler", 0) == 0 || name.rfind("u_cube_sampler", 0) == 0) continue;
        EXPECT_EQ(listed.count(name), 1u) << name;
    }
}

}  // namespace
}  // namespace qvn::gfx
