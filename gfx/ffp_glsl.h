// Fixed-function emulation, step 2 of 3: from a program key to GLSL 3.30 source text.
//
// Pure text generation, testable without a context. The device compiles and caches the result
// (step 3) and feeds the uniforms named below.
//
// Vertex inputs (attribute locations): 0 position (xyz, or x y z rhw when pre-transformed),
// 1 normal, 2 diffuse, 3 specular (both BGRA bytes), 4 + n texture coordinates set n.
// Uniforms: u_world_view, u_projection (row-vector matrices uploaded as they are, used as
// M * v), u_normal_matrix, u_target (viewport x, y, width, height for pre-transformed
// vertices), u_material_diffuse/ambient/specular/emissive, u_material_power, u_ambient,
// u_light_position[8] (camera space; w = 0 for directional lights, which hold the direction
// towards the light), u_light_diffuse/specular/ambient[8], u_light_attenuation[8] (a0, a1, a2,
// range), u_fog (start, end, density), u_fog_color, u_alpha_ref, u_texture_factor,
// u_texture_matrix[8], u_clip_plane[6] (camera space), u_point_size, u_sampler[8] and
// u_cube_sampler[8].
//
// FfpUniform lists every uniform above except the samplers, so the program cache resolves
// their locations once at link time and uploads index an array (samplers are set once, at
// link). A uniform added to the generated text gets its entry here in the same change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/ffp_key.h"

namespace qvn::gfx {

std::string GenerateVertexShader(const FixedFunctionKey& key);
std::string GenerateFragmentShader(const FixedFunctionKey& key);

enum class FfpUniform : uint8_t {
    kWorldView,
    kProjection,
    kNormalMatrix,
    kTarget,
    kMaterialDiffuse,
    kMaterialAmbient,
    kMaterialSpecular,
    kMaterialEmissive,
    kMaterialPower,
    kAmbient,
    kLightPosition,
    kLightDiffuse,
    kLightSpecular,
    kLightAmbient,
    kLightAttenuation,
    kFog,
    kFogColor,
    kAlphaRef,
    kTextureFactor,
    kTextureMatrix,
    kClipPlane,
    kPointSize,
    kCount
};
inline constexpr size_t kFfpUniformCount = static_cast<size_t>(FfpUniform::kCount);

// The name the generated GLSL declares (arrays by their base name, e.g. "u_light_position").
const char* FfpUniformName(FfpUniform uniform);

}  // namespace qvn::gfx
