// Fixed-function emulation, step 1 of 3: from device state to a program key.
//
// The key holds only what changes the generated code (which vertex parts exist, lighting and
// its light types, texture stage ops and arguments, texture coordinate sources, fog and alpha
// test modes, clip planes); values such as colours, matrices and reference values are uniforms.
// It is a plain, zero-initialised byte block compared and hashed as bytes. Pure functions only.
//
// The lists of render states and stage states the key is built from tell the device which
// changes need a new key: every other state (blend, depth, stencil, cull, colour writes,
// sampler states, uniform values) is applied without rebuilding the key or looking up a
// program. ffp_key_test proves the lists exact against BuildFixedFunctionKey.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "gfx/d3d_types.h"

namespace qvn::gfx {

// What a texture stage has bound, as far as the code cares.
enum class BoundTexture : uint8_t { kNone = 0, k2D = 1, kCube = 2 };

// The part of the device state that the key is made from.
struct FixedFunctionState {
    uint32_t render_states[kRenderStateCount] = {};
    uint32_t stage_states[kMaxTextureStages][kTextureStageStateCount] = {};
    uint32_t fvf = 0;
    BoundTexture bound[kMaxTextureStages] = {};
    bool light_enabled[kMaxLights] = {};
    uint32_t light_type[kMaxLights] = {};
};

struct StageKey {
    uint8_t color_op, color_arg0, color_arg1, color_arg2;
    uint8_t alpha_op, alpha_arg0, alpha_arg1, alpha_arg2;
    uint8_t result_to_temp;
    uint8_t texture;          // BoundTexture
    uint8_t texcoord_set;     // which vertex texture coordinates feed the stage
    uint8_t texgen;           // TCI_* >> 16
    uint8_t transform_count;  // TTFF_COUNT*, 0 when off
    uint8_t projected;
    uint8_t texcoord_dimension;  // components of the source coordinates (2 unless texgen)
    uint8_t pad;
};

struct FixedFunctionKey {
    // Vertex input.
    uint8_t pretransformed, has_normal, has_diffuse, has_specular, texcoord_count;
    // Lighting.
    uint8_t lighting, local_viewer, normalize_normals, specular_enable;
    uint8_t diffuse_source, ambient_source, specular_source, emissive_source;  // MCS_* in effect
    uint8_t light_count;
    uint8_t light_types[kMaxLights];  // LIGHT_POINT or LIGHT_DIRECTIONAL (spots as points)
    // Fog: table mode (per pixel, from window depth) or vertex mode.
    uint8_t fog_table_mode, fog_vertex_mode, fog_range;
    // Pixel stage.
    uint8_t alpha_func;  // 0 when the alpha test is off
    uint8_t flat_shading;
    uint8_t clip_plane_mask;
    uint8_t stage_count;  // stages before the first disabled colour op
    uint8_t pad[3];
    StageKey stages[kMaxTextureStages];

    bool operator==(const FixedFunctionKey& other) const {
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
};

// The key is hashed and compared as raw bytes, and copied as a block: every byte must belong to
// a member (padding could hold anything, splitting the cache or, worse, merging two keys).
static_assert(std::is_trivially_copyable_v<FixedFunctionKey>);
static_assert(std::is_standard_layout_v<FixedFunctionKey>);
static_assert(std::has_unique_object_representations_v<FixedFunctionKey>);
static_assert(sizeof(StageKey) == 16);
static_assert(sizeof(FixedFunctionKey) == 32 + kMaxTextureStages * sizeof(StageKey));

struct FixedFunctionKeyHash {
    size_t operator()(const FixedFunctionKey& key) const;
};

FixedFunctionKey BuildFixedFunctionKey(const FixedFunctionState& state);

// The render states and texture stage states BuildFixedFunctionKey reads. Besides these, the
// key reads the vertex format, the kind of texture bound to each stage and which lights are
// enabled and of which type.
inline constexpr uint32_t kKeyRenderStates[] = {RS_SHADEMODE,
                                                RS_ALPHATESTENABLE,
                                                RS_ALPHAFUNC,
                                                RS_FOGENABLE,
                                                RS_SPECULARENABLE,
                                                RS_FOGTABLEMODE,
                                                RS_RANGEFOGENABLE,
                                                RS_LIGHTING,
                                                RS_FOGVERTEXMODE,
                                                RS_COLORVERTEX,
                                                RS_LOCALVIEWER,
                                                RS_NORMALIZENORMALS,
                                                RS_DIFFUSEMATERIALSOURCE,
                                                RS_SPECULARMATERIALSOURCE,
                                                RS_AMBIENTMATERIALSOURCE,
                                                RS_EMISSIVEMATERIALSOURCE,
                                                RS_CLIPPLANEENABLE};
inline constexpr uint32_t kKeyStageStates[] = {TSS_COLOROP,
                                               TSS_COLORARG0,
                                               TSS_COLORARG1,
                                               TSS_COLORARG2,
                                               TSS_ALPHAOP,
                                               TSS_ALPHAARG0,
                                               TSS_ALPHAARG1,
                                               TSS_ALPHAARG2,
                                               TSS_RESULTARG,
                                               TSS_TEXCOORDINDEX,
                                               TSS_TEXTURETRANSFORMFLAGS};

namespace ffp_key_detail {
template <size_t N, size_t M>
constexpr std::array<bool, N> Membership(const uint32_t (&members)[M]) {
    std::array<bool, N> table{};
    for (uint32_t member : members) table[member] = true;
    return table;
}
inline constexpr auto kRenderStateFeedsKey = Membership<kRenderStateCount>(kKeyRenderStates);
inline constexpr auto kStageStateFeedsKey = Membership<kTextureStageStateCount>(kKeyStageStates);
}  // namespace ffp_key_detail

constexpr bool RenderStateFeedsKey(uint32_t state) {
    return state < kRenderStateCount && ffp_key_detail::kRenderStateFeedsKey[state];
}
constexpr bool StageStateFeedsKey(uint32_t type) {
    return type < kTextureStageStateCount && ffp_key_detail::kStageStateFeedsKey[type];
}

// Whether an argument (TA_* with modifiers) names the texture.
inline bool ArgumentReadsTexture(uint32_t arg) {
    return (arg & TA_SELECTMASK) == TA_TEXTURE;
}

}  // namespace qvn::gfx
