/*
 * Reduces raw device state to a program key in which settings without effect leave no trace, so
 * that states needing the same shader code compare equal. BuildFixedFunctionKey starts from an
 * all-zero key and fills a field only when the feature it belongs to is active; the small op
 * helpers decide which stage arguments count, and EffectiveSource does the same for material
 * colours. The hash then reads the finished key as raw bytes, just as the key's equality does.
 * Everything depends on its arguments alone, with no state kept between calls.
 */
#include "gfx/ffp_key.h"

namespace qvn::gfx {

size_t FixedFunctionKeyHash::operator()(const FixedFunctionKey& key) const {
    // FNV-1a over the bytes: keys are small and this runs once per draw at most.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&key);
    uint64_t hash = 1469598103934665603ull;
    // Each byte enters before the multiplication, so its position matters: equal bytes in
    // different fields spread differently. Unused fields and pad bytes are hashed too, so they
    // must hold a fixed value.
    for (size_t i = 0; i < sizeof key; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return static_cast<size_t>(hash);
}

namespace {

// Only the three-operand ops read argument 0; for the others its stage state may hold leftovers
// that must stay out of the key.
bool OpUsesArg0(uint32_t op) {
    return op == TOP_MULTIPLYADD || op == TOP_LERP;
}
bool OpUsesArg1(uint32_t op) {
    return op != TOP_SELECTARG2 && op != TOP_DISABLE;
}
bool OpUsesArg2(uint32_t op) {
    return op != TOP_SELECTARG1 && op != TOP_DISABLE;
}
bool OpReadsTextureAlpha(uint32_t op) {
    return op == TOP_BLENDTEXTUREALPHA || op == TOP_BLENDTEXTUREALPHAPM;
}

// The colour source a material colour really comes from: vertex colours count only when the
// vertex has them and COLORVERTEX is on.
uint8_t EffectiveSource(uint32_t source, bool color_vertex, bool has_diffuse, bool has_specular) {
    // Falling back to the material covers a switched-off COLORVERTEX, a vertex without the named
    // colour and an unknown source value alike, so all three share one key.
    if (!color_vertex) return MCS_MATERIAL;
    if (source == MCS_COLOR1 && has_diffuse) return MCS_COLOR1;
    if (source == MCS_COLOR2 && has_specular) return MCS_COLOR2;
    return MCS_MATERIAL;
}

}  // namespace

FixedFunctionKey BuildFixedFunctionKey(const FixedFunctionState& state) {
    FixedFunctionKey key;
    // Clears the pad bytes as well. Fields skipped below stay 0, which byte comparison needs: a
    // stale byte would make equal states look different.
    std::memset(&key, 0, sizeof key);
    const uint32_t* rs = state.render_states;

    const uint32_t fvf = state.fvf;
    key.pretransformed = (fvf & FVF_POSITION_MASK) == FVF_XYZRHW;
    key.has_normal = (fvf & FVF_NORMAL) != 0;
    key.has_diffuse = (fvf & FVF_DIFFUSE) != 0;
    key.has_specular = (fvf & FVF_SPECULAR) != 0;
    // The vertex format can state more coordinate sets than there are stages, so the count is
    // clamped.
    key.texcoord_count = static_cast<uint8_t>((fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT);
    if (key.texcoord_count > kMaxTextureStages) key.texcoord_count = kMaxTextureStages;

    // Pre-transformed vertices skip lighting, texgen, texture transforms, clip planes and
    // vertex fog, as they always did.
    const bool transformed = !key.pretransformed;
    key.lighting = transformed && rs[RS_LIGHTING] != 0;
    key.specular_enable = rs[RS_SPECULARENABLE] != 0;
    // With lighting off, the viewer, normalising, source and light fields stay 0, and changing
    // those states then yields the same key.
    if (key.lighting) {
        key.local_viewer = rs[RS_LOCALVIEWER] != 0;
        key.normalize_normals = rs[RS_NORMALIZENORMALS] != 0;
        const bool color_vertex = rs[RS_COLORVERTEX] != 0;
        key.diffuse_source = EffectiveSource(rs[RS_DIFFUSEMATERIALSOURCE], color_vertex,
                                             key.has_diffuse, key.has_specular);
        key.ambient_source = EffectiveSource(rs[RS_AMBIENTMATERIALSOURCE], color_vertex,
                                             key.has_diffuse, key.has_specular);
        key.specular_source = EffectiveSource(rs[RS_SPECULARMATERIALSOURCE], color_vertex,
                                              key.has_diffuse, key.has_specular);
        key.emissive_source = EffectiveSource(rs[RS_EMISSIVEMATERIALSOURCE], color_vertex,
                                              key.has_diffuse, key.has_specular);
        for (int i = 0; i < kMaxLights; ++i) {
            if (!state.light_enabled[i]) continue;
            // Enabled lights are packed without gaps. With lights 1 (directional) and 4 (spot) on,
            // light_count is 2 and light_types begins directional, point, so a slot here is not a
            // device light index.
            key.light_types[key.light_count++] =
                state.light_type[i] == LIGHT_DIRECTIONAL ? LIGHT_DIRECTIONAL : LIGHT_POINT;
        }
    }

    if (rs[RS_FOGENABLE]) {
        const uint32_t table = rs[RS_FOGTABLEMODE];
        const uint32_t vertex = rs[RS_FOGVERTEXMODE];
        // Table fog takes precedence, and at most one of the two modes is ever set. A value
        // outside EXP to LINEAR counts as no mode.
        if (table >= FOG_EXP && table <= FOG_LINEAR) {
            key.fog_table_mode = static_cast<uint8_t>(table);
        } else if (vertex >= FOG_EXP && vertex <= FOG_LINEAR) {
            key.fog_vertex_mode = static_cast<uint8_t>(vertex);
            key.fog_range = transformed && rs[RS_RANGEFOGENABLE] != 0;
        }
    }
    // An unknown function is first turned into ALWAYS, and the line after maps ALWAYS to 0, so a
    // test that passes everything shares the key of a disabled test.
    if (rs[RS_ALPHATESTENABLE] && rs[RS_ALPHAFUNC] != CMP_ALWAYS)
        key.alpha_func = static_cast<uint8_t>(
            rs[RS_ALPHAFUNC] >= CMP_NEVER && rs[RS_ALPHAFUNC] <= CMP_ALWAYS ? rs[RS_ALPHAFUNC]
                                                                            : CMP_ALWAYS);
    if (key.alpha_func == CMP_ALWAYS) key.alpha_func = 0;
    key.flat_shading = rs[RS_SHADEMODE] == SHADE_FLAT;
    // Bits above the supported planes are dropped; with six planes the mask is 0x3F.
    if (transformed)
        key.clip_plane_mask =
            static_cast<uint8_t>(rs[RS_CLIPPLANEENABLE] & ((1u << kMaxClipPlanes) - 1));

    for (int s = 0; s < kMaxTextureStages; ++s) {
        const uint32_t* ts = state.stage_states[s];
        const uint32_t color_op = ts[TSS_COLOROP];
        // The first disabled or unknown colour op ends the chain. Later stages stay zero whatever
        // their states hold, so leftovers there cannot split the cache.
        if (color_op == TOP_DISABLE || color_op < TOP_DISABLE || color_op > TOP_LERP) break;
        StageKey& stage = key.stages[s];
        const uint32_t alpha_op = ts[TSS_ALPHAOP] >= TOP_DISABLE && ts[TSS_ALPHAOP] <= TOP_LERP
                                      ? ts[TSS_ALPHAOP]
                                      : TOP_DISABLE;
        stage.color_op = static_cast<uint8_t>(color_op);
        stage.alpha_op = static_cast<uint8_t>(alpha_op);
        // 0x3F keeps the argument selector in the low four bits plus the complement and
        // alpha-replicate modifiers. Arguments the op ignores remain 0.
        if (OpUsesArg0(color_op)) stage.color_arg0 = static_cast<uint8_t>(ts[TSS_COLORARG0] & 0x3F);
        if (OpUsesArg1(color_op)) stage.color_arg1 = static_cast<uint8_t>(ts[TSS_COLORARG1] & 0x3F);
        if (OpUsesArg2(color_op)) stage.color_arg2 = static_cast<uint8_t>(ts[TSS_COLORARG2] & 0x3F);
        if (OpUsesArg0(alpha_op)) stage.alpha_arg0 = static_cast<uint8_t>(ts[TSS_ALPHAARG0] & 0x3F);
        if (OpUsesArg1(alpha_op)) stage.alpha_arg1 = static_cast<uint8_t>(ts[TSS_ALPHAARG1] & 0x3F);
        if (OpUsesArg2(alpha_op)) stage.alpha_arg2 = static_cast<uint8_t>(ts[TSS_ALPHAARG2] & 0x3F);
        stage.result_to_temp = (ts[TSS_RESULTARG] & TA_SELECTMASK) == TA_TEMP;

        const bool reads_texture =
            (OpUsesArg0(color_op) && ArgumentReadsTexture(ts[TSS_COLORARG0])) ||
            (OpUsesArg1(color_op) && ArgumentReadsTexture(ts[TSS_COLORARG1])) ||
            (OpUsesArg2(color_op) && ArgumentReadsTexture(ts[TSS_COLORARG2])) ||
            (OpUsesArg0(alpha_op) && ArgumentReadsTexture(ts[TSS_ALPHAARG0])) ||
            (OpUsesArg1(alpha_op) && ArgumentReadsTexture(ts[TSS_ALPHAARG1])) ||
            (OpUsesArg2(alpha_op) && ArgumentReadsTexture(ts[TSS_ALPHAARG2])) ||
            OpReadsTextureAlpha(color_op) || OpReadsTextureAlpha(alpha_op);
        // A texture counts only if an argument in use, or an op blending by texture alpha, reads
        // it. One that is bound but unread leaves this at 0, and the coordinate fields below with
        // it.
        stage.texture = reads_texture ? static_cast<uint8_t>(state.bound[s]) : 0;
        if (stage.texture) {
            const uint32_t index = ts[TSS_TEXCOORDINDEX];
            // The low bits pick the coordinate set and the upper half the generation mode:
            // 0x00020001 gives set 1 and texgen 2, hence three components.
            stage.texcoord_set = static_cast<uint8_t>(index & 0x7);
            stage.texgen = transformed ? static_cast<uint8_t>((index >> 16) & 0x7) : 0;
            stage.texcoord_dimension = stage.texgen ? 3 : 2;
            const uint32_t flags = ts[TSS_TEXTURETRANSFORMFLAGS];
            // The low byte is the component count and PROJECTED a flag above it: 0x103 gives
            // transform_count 3 with projected set. Without a valid count the projected flag is
            // ignored too.
            if (transformed && (flags & 0xFF) >= TTFF_COUNT1 && (flags & 0xFF) <= TTFF_COUNT4) {
                stage.transform_count = static_cast<uint8_t>(flags & 0xFF);
                stage.projected = (flags & TTFF_PROJECTED) != 0;
            }
        }
        key.stage_count = static_cast<uint8_t>(s + 1);
    }
    return key;
}

}  // namespace qvn::gfx
