// Material shaders as parsed from "data/shaders/*.txt": a shader is one or more passes, each a
// complete description of texture, blending, texture stage operations, lighting material,
// culling, depth test and animated values. The numeric codes are the device's (gfx/d3d_types.h).
// Plain records; the shader manager (shader_manager.h) owns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/d3d_types.h"

namespace qvn::shaders {

class GeometryGenerator;

enum WaveType : int32_t {
    WF_CONSTANT = 0,
    WF_SIN = 1,
    WF_TRIANGLE = 2,
    WF_SQUARE = 3,
    WF_SAWTOOTH = 4,
    WF_INVSAWTOOTH = 5,
};

struct Wave {
    int32_t type = WF_CONSTANT;
    float base = 0.0f;
    float amplitude = 0.0f;
    float frequency = 0.0f;  // cycles per second
    float offset = 0.0f;     // in cycles
};

enum PassFlags : uint32_t {
    kPassColorWave = 1u << 0,
    kPassAlphaWave = 1u << 1,
    kPassScaleWave = 3u << 2,
    kPassNoZWrite = 1u << 4,
    kPassMatrixScaleWave = 1u << 5,
    kPassSpecularHighlight = 1u << 6,
    kPassMirror = 1u << 7,
};

enum TexGen : int32_t {
    TG_PASSTHRU = 0,
    TG_SPHEREREFLECTION = 1,
    TG_CAMERAREFLECTION = 2,
    TG_CUBEREFLECTION = 3
};

struct ShaderPass {
    uint32_t shade_mode = gfx::SHADE_GOURAUD;
    uint32_t fill_mode = gfx::FILL_SOLID;
    uint32_t flags = 0;
    int32_t texgen = TG_PASSTHRU;
    std::string texture_name;  // empty: no texture
    bool has_texture = false;
    int32_t texture = -1;  // index in the manager's texture table, set on acquisition
    uint32_t source_blend = gfx::BLEND_ONE;
    uint32_t destination_blend = gfx::BLEND_ZERO;
    uint32_t color_op = gfx::TOP_MODULATE;
    uint32_t color_arg1 = gfx::TA_TEXTURE;
    uint32_t color_arg2 = gfx::TA_DIFFUSE;
    uint32_t alpha_op = gfx::TOP_SELECTARG1;
    uint32_t alpha_arg1 = gfx::TA_DIFFUSE;
    uint32_t alpha_arg2 = gfx::TA_DIFFUSE;
    uint32_t cull_mode = gfx::CULL_CW;
    uint32_t mip_filter = gfx::TEXF_LINEAR;
    uint32_t mag_filter = gfx::TEXF_LINEAR;
    uint32_t min_filter = gfx::TEXF_LINEAR;
    uint32_t z_compare = gfx::CMP_LESSEQUAL;
    uint32_t texture_factor = 0;  // 0x00RRGGBB
    Wave scale_wave;
    Wave color_wave;
    Wave alpha_wave;
    gfx::Material material{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 0.0f};
};

enum ShaderFlags : uint32_t {
    kShaderSpecialGeometry = 1u << 0,
    kShaderVoxelize = 1u << 1,
    kShaderVoxelizeNoCull = 1u << 2,
    kShaderVoxelizeStatic = 1u << 3,
};

enum SpriteMode : int32_t { kSpriteNone = 0, kSpriteAuto = 1, kSpriteList = 2 };

enum Priority : int32_t {
    PR_FIRST = 0,
    PR_OPAQUE = 3,
    PR_ADDITIVE = 6,
    PR_ADDITIVE2 = 7,
    PR_ADDITIVE3 = 8,
    PR_TRANSPARENT = 12,
    PR_TRANSPARENT2 = 13,
    PR_TRANSPARENT3 = 14,
    PR_LAST = 15,
};
inline constexpr int kPriorityBuckets = 16;

struct Shader {
    int32_t priority = PR_OPAQUE;
    std::vector<ShaderPass> passes;
    int32_t sprite_mode = kSpriteNone;
    float sprite_list_value = 0.0f;  // edge length of each sprite
    int32_t distort_normal = 0;
    std::string name;  // upper case, unique within a manager
    int32_t use_count = 0;
    uint32_t flags = 0;
    bool receive_shadows = false;
    bool project_shadows = false;
    bool project_beams = false;
    bool has_mirror = false;
    GeometryGenerator* generator = nullptr;  // not owned; set by the filter effect
};

}  // namespace qvn::shaders
