// GLSL generation for the fixed-function pipeline.
//
// Sections: shared declarations · vertex shader (position, lighting, texture coordinates, fog,
// clip distances) · fragment shader (texture stages, specular, fog, alpha test) · uniform names.
#include "gfx/ffp_glsl.h"

#include <string>

namespace qvn::gfx {
namespace {

// Builds GLSL 3.30 source text that imitates Direct3D's fixed-function pipeline for one
// FixedFunctionKey. The key decides which lines are written, while values such as matrices, lights
// and fog distances stay uniforms, so one program serves many draws. GenerateVertexShader and
// GenerateFragmentShader are called separately but must get the same key, because Varyings
// declares the interface between them from it. The helpers return pieces of text that refer to
// GLSL locals by name, so the order in which the pieces are joined matters. No state is kept
// between calls.
std::string N(int value) {
    return std::to_string(value);
}

// ---- Shared declarations ---------------------------------------------------------------------

// Varyings both stages agree on. Flat shading takes the first vertex's colours, as Direct3D does
// (the device sets the first-vertex provoking convention).
std::string Varyings(const FixedFunctionKey& key, const char* direction) {
    // Just the two colours are flat; fog and texture coordinates still interpolate under flat
    // shading.
    const std::string interp = key.flat_shading ? "flat " : "";
    std::string out;
    out += interp + direction + " vec4 v_diffuse;\n";
    out += interp + direction + " vec4 v_specular;\n";
    out += std::string(direction) + " float v_fog;\n";
    // Stages without a texture get no varying. With textures on stages 0 and 2, v_tex0 and v_tex2
    // are declared, and code that writes or reads v_tex1 would not compile.
    for (int s = 0; s < key.stage_count; ++s)
        if (key.stages[s].texture) out += std::string(direction) + " vec4 v_tex" + N(s) + ";\n";
    return out;
}

// ---- Vertex shader ---------------------------------------------------------------------------

const char* MaterialSource(uint8_t source, const char* material) {
    // Picks the GLSL name a material colour is read from. The attributes are declared only when
    // the key has has_diffuse or has_specular, so a key that selects a vertex colour must carry
    // the matching flag. Other sources fall back to the material uniform.
    if (source == MCS_COLOR1) return "a_diffuse";
    if (source == MCS_COLOR2) return "a_specular";
    return material;
}

// Emits the lighting part of main(). It sums ambient, diffuse and specular light over the lights,
// then multiplies the sums by the material colours. The text uses the local eye, so
// GenerateVertexShader must have written that first.
std::string LightingCode(const FixedFunctionKey& key) {
    std::string out;
    out +=
        "    vec3 n = " + std::string(key.has_normal ? "u_normal_matrix * a_normal" : "vec3(0.0)") +
        ";\n";
    // The length test avoids normalising a zero vector, which is what n is when the vertex has no
    // normal. Such a vertex gets no diffuse or specular light, just ambient and emissive.
    if (key.normalize_normals) out += "    if (dot(n, n) > 0.0) n = normalize(n);\n";
    out +=
        "    vec4 md = " + std::string(MaterialSource(key.diffuse_source, "u_material_diffuse")) +
        ";\n";
    out +=
        "    vec4 ma = " + std::string(MaterialSource(key.ambient_source, "u_material_ambient")) +
        ";\n";
    out +=
        "    vec4 ms = " + std::string(MaterialSource(key.specular_source, "u_material_specular")) +
        ";\n";
    out +=
        "    vec4 me = " + std::string(MaterialSource(key.emissive_source, "u_material_emissive")) +
        ";\n";
    out +=
        "    vec3 ambient = u_ambient.rgb;\n    vec3 diffuse = vec3(0.0);\n    vec3 specular = "
        "vec3(0.0);\n";
    // Direction from the vertex towards the viewer: the eye itself with a local viewer, else
    // straight back along the view axis (camera space looks down +z).
    out += std::string("    vec3 to_eye = ") +
           (key.local_viewer ? "-normalize(eye.xyz)" : "vec3(0.0, 0.0, -1.0)") + ";\n";
    for (int i = 0; i < key.light_count; ++i) {
        const std::string I = "[" + N(i) + "]";
        // Each light gets its own block, so l, att and the other locals can be declared again for
        // the next one.
        out += "    {\n";
        if (key.light_types[i] == LIGHT_DIRECTIONAL) {
            // For a directional light the position uniform holds the direction towards the light,
            // and distance has no effect.
            out += "        vec3 l = normalize(u_light_position" + I +
                   ".xyz);\n        float att = 1.0;\n";
        } else {
            out += "        vec3 d = u_light_position" + I + ".xyz - eye.xyz;\n";
            // A vertex exactly at the light would divide by zero, so its direction becomes the
            // zero vector and it receives no diffuse part.
            out +=
                "        float dist = length(d);\n        vec3 l = dist > 0.0 ? d / dist : "
                "vec3(0.0);\n";
            // k holds the constant, linear and quadratic factors and, in w, the range. With k =
            // (1, 0, 0.25, 10) a vertex at distance 2 gets 1 / (1 + 0.25 * 4) = 0.5, and one at
            // distance 11 gets 0.
            out += "        vec4 k = u_light_attenuation" + I + ";\n";
            out += "        float denom = k.x + k.y * dist + k.z * dist * dist;\n";
            out += "        float att = (dist <= k.w && denom > 0.0) ? 1.0 / denom : 0.0;\n";
        }
        // Added outside the ndotl test, so surfaces facing away still get the light's ambient
        // part, scaled by the same attenuation.
        out += "        ambient += att * u_light_ambient" + I + ".rgb;\n";
        out += "        float ndotl = dot(n, l);\n";
        out += "        if (ndotl > 0.0) {\n";
        out += "            diffuse += att * ndotl * u_light_diffuse" + I + ".rgb;\n";
        if (key.specular_enable) {
            // The highlight uses the half vector between viewer and light. It sits inside the
            // ndotl test, so faces turned away from the light get none.
            out += "            vec3 h = normalize(to_eye + l);\n";
            out += "            float ndoth = dot(n, h);\n";
            // A power of zero is excluded because pow(x, 0.0) is 1, which would light the whole
            // facing side at full strength.
            out +=
                "            if (ndoth > 0.0 && u_material_power > 0.0) specular += att * "
                "pow(ndoth, u_material_power) * u_light_specular" +
                I + ".rgb;\n";
        }
        out += "        }\n    }\n";
    }
    // Light affects colour alone; alpha is taken straight from the diffuse source.
    out +=
        "    v_diffuse = vec4(clamp(ma.rgb * ambient + md.rgb * diffuse + me.rgb, 0.0, 1.0), "
        "clamp(md.a, 0.0, 1.0));\n";
    out += "    v_specular = vec4(clamp(ms.rgb * specular, 0.0, 1.0), clamp(ms.a, 0.0, 1.0));\n";
    return out;
}

// Emits the coordinate assignment for one textured stage. The generated sources use normal_eye,
// reflect_eye and sphere_map, which exist only if GenerateVertexShader found them needed through
// NeedsTexgen; a new texgen case has to be added to that test too if it uses them.
std::string TexCoordCode(const FixedFunctionKey& key, int s) {
    const StageKey& stage = key.stages[s];
    std::string source;
    // The key stores the generation mode without its low 16 bits, so the Direct3D constants are
    // shifted down to match.
    switch (stage.texgen) {
        case TCI_CAMERASPACENORMAL >> 16:
            source = "vec4(normal_eye, 1.0)";
            break;
        case TCI_CAMERASPACEPOSITION >> 16:
            source = "vec4(eye.xyz, 1.0)";
            break;
        case TCI_CAMERASPACEREFLECTIONVECTOR >> 16:
            source = "vec4(reflect_eye, 1.0)";
            break;
        case TCI_SPHEREMAP >> 16:
            source = "vec4(sphere_map, 0.0, 1.0)";
            break;
        default:
            // Two-component coordinates grow to (u, v, 1, 0) so a texture matrix translates
            // them with its third row.
            source = stage.texcoord_set < key.texcoord_count
                         ? "vec4(a_tex" + N(stage.texcoord_set) + ", 1.0, 0.0)"
                         : "vec4(0.0, 0.0, 1.0, 0.0)";
    }
    std::string out = "    v_tex" + N(s) + " = " + source + ";\n";
    // The matrix is applied after generation, so it acts on generated coordinates as well as on
    // those from the vertex.
    if (stage.transform_count)
        out += "    v_tex" + N(s) + " = u_texture_matrix[" + N(s) + "] * v_tex" + N(s) + ";\n";
    return out;
}

bool NeedsTexgen(const FixedFunctionKey& key, int texgen) {
    // Stages without a texture are passed over, since no coordinate is written for them.
    for (int s = 0; s < key.stage_count; ++s)
        if (key.stages[s].texture && key.stages[s].texgen == texgen) return true;
    return false;
}

}  // namespace

std::string GenerateVertexShader(const FixedFunctionKey& key) {
    std::string out = "#version 330 core\n";
    // Attribute locations are fixed: position 0, normal 1, diffuse 2, specular 3, texture
    // coordinates from 4 up. The vertex array setup has to use the same numbers, and an absent
    // attribute leaves its number unused instead of moving the others.
    out += key.pretransformed ? "layout(location = 0) in vec4 a_position;\n"
                              : "layout(location = 0) in vec3 a_position;\n";
    if (key.has_normal) out += "layout(location = 1) in vec3 a_normal;\n";
    if (key.has_diffuse) out += "layout(location = 2) in vec4 a_diffuse;\n";
    if (key.has_specular) out += "layout(location = 3) in vec4 a_specular;\n";
    for (int t = 0; t < key.texcoord_count; ++t)
        out += "layout(location = " + N(4 + t) + ") in vec2 a_tex" + N(t) + ";\n";
    // The uniforms are declared whatever the key says. A GLSL compiler may drop those main() does
    // not use, and looking one up then gives location -1, which GL ignores on upload.
    out +=
        "uniform mat4 u_world_view;\nuniform mat4 u_projection;\nuniform mat3 u_normal_matrix;\n";
    out += "uniform vec4 u_target;\nuniform vec4 u_fog;\nuniform float u_point_size;\n";
    out += "uniform vec4 u_material_diffuse;\nuniform vec4 u_material_ambient;\n";
    out += "uniform vec4 u_material_specular;\nuniform vec4 u_material_emissive;\n";
    out += "uniform float u_material_power;\nuniform vec4 u_ambient;\n";
    out += "uniform vec4 u_light_position[8];\nuniform vec4 u_light_diffuse[8];\n";
    out += "uniform vec4 u_light_specular[8];\nuniform vec4 u_light_ambient[8];\n";
    out += "uniform vec4 u_light_attenuation[8];\nuniform mat4 u_texture_matrix[8];\n";
    out += "uniform vec4 u_clip_plane[6];\n";
    out += Varyings(key, "out");
    // Redeclared with an explicit size, because the array is written one element at a time
    // according to the mask.
    if (key.clip_plane_mask) out += "out float gl_ClipDistance[6];\n";
    out += "void main() {\n";
    out += "    gl_PointSize = u_point_size;\n";
    const std::string diffuse_in = key.has_diffuse ? "a_diffuse" : "vec4(1.0)";
    const std::string specular_in = key.has_specular ? "a_specular" : "vec4(0.0)";

    // Vertices already in screen space take this short path and return early: no matrices,
    // lighting or coordinate generation are applied to them.
    if (key.pretransformed) {
        // Pixels with Direct3D's integer centres, relative to the viewport; row 0 at the top.
        out += "    vec2 ndc = (a_position.xy + 0.5 - u_target.xy) / u_target.zw * 2.0 - 1.0;\n";
        // On a viewport 640 wide starting at 0, x = 0 becomes 0.5 / 640 * 2 - 1, about -0.998, and
        // x = 639 about 0.998, so both land on pixel centres. Depth 0..1 becomes -1..1.
        out += "    gl_Position = vec4(ndc, a_position.z * 2.0 - 1.0, 1.0);\n";
        out += "    v_diffuse = " + diffuse_in + ";\n    v_specular = " + specular_in + ";\n";
        // Vertex fog on pre-transformed vertices comes from the specular alpha.
        out += std::string("    v_fog = ") +
               (key.fog_vertex_mode && key.has_specular ? "a_specular.a" : "1.0") + ";\n";
        for (int s = 0; s < key.stage_count; ++s) {
            const StageKey& stage = key.stages[s];
            // Must be skipped, because Varyings declared no output for this stage.
            if (!stage.texture) continue;
            out += "    v_tex" + N(s) + " = " +
                   (stage.texcoord_set < key.texcoord_count
                        ? "vec4(a_tex" + N(stage.texcoord_set) + ", 1.0, 0.0)"
                        : std::string("vec4(0.0, 0.0, 1.0, 0.0)")) +
                   ";\n";
        }
        out += "}\n";
        return out;
    }

    // Camera-space position, kept as a local because lighting, coordinate generation, fog and the
    // clip planes below read it.
    out += "    vec4 eye = u_world_view * vec4(a_position, 1.0);\n";
    out += "    vec4 clip = u_projection * eye;\n";
    // Direct3D's picture top is +y and its depth runs 0..w: flip y (row 0 is the top of every
    // target) and remap depth to GL's -w..w.
    out += "    gl_Position = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);\n";
    if (key.lighting) {
        out += LightingCode(key);
    } else {
        out += "    v_diffuse = " + diffuse_in + ";\n    v_specular = " + specular_in + ";\n";
    }
    // The three modes share these locals, so they are written once, and only when some textured
    // stage uses one.
    const bool needs_normal = NeedsTexgen(key, TCI_CAMERASPACENORMAL >> 16) ||
                              NeedsTexgen(key, TCI_CAMERASPACEREFLECTIONVECTOR >> 16) ||
                              NeedsTexgen(key, TCI_SPHEREMAP >> 16);
    if (needs_normal) {
        // Normalised here regardless of normalize_normals, which governs lighting alone.
        out += std::string("    vec3 normal_eye = ") +
               (key.has_normal ? "normalize(u_normal_matrix * a_normal)" : "vec3(0.0)") + ";\n";
        out += "    vec3 reflect_eye = reflect(normalize(eye.xyz), normal_eye);\n";
        // A reflection of (0, 0, 1) gives m = 4 and the map's centre (0.5, 0.5); (1, 0, 0) gives m
        // of about 2.83 and x of about 0.854. For (0, 0, -1) m is zero, and the test in the next
        // line supplies the centre instead of dividing.
        out +=
            "    float sphere_m = 2.0 * sqrt(reflect_eye.x * reflect_eye.x + reflect_eye.y * "
            "reflect_eye.y + (reflect_eye.z + 1.0) * (reflect_eye.z + 1.0));\n";
        out +=
            "    vec2 sphere_map = sphere_m > 0.0 ? reflect_eye.xy / sphere_m + 0.5 : vec2(0.5);\n";
    }
    for (int s = 0; s < key.stage_count; ++s)
        if (key.stages[s].texture) out += TexCoordCode(key, s);

    if (key.fog_vertex_mode) {
        // Range fog measures the true distance to the eye, plain fog just the depth along the view
        // axis.
        out += std::string("    float fog_z = ") +
               (key.fog_range ? "length(eye.xyz)" : "abs(eye.z)") + ";\n";
        // u_fog holds start, end and density in x, y and z. Linear fog from 10 to 50 at distance
        // 20 gives 30 / 40 = 0.75; density 0.1 at distance 20 gives about 0.135 for FOG_EXP and
        // 0.018 for the squared form. Equal start and end would divide by zero and mean no fog
        // instead. The result may leave 0..1 here, as the fragment shader clamps it.
        if (key.fog_vertex_mode == FOG_LINEAR)
            out +=
                "    v_fog = u_fog.y != u_fog.x ? (u_fog.y - fog_z) / (u_fog.y - u_fog.x) : 1.0;\n";
        else if (key.fog_vertex_mode == FOG_EXP)
            out += "    v_fog = exp(-u_fog.z * fog_z);\n";
        else
            out += "    v_fog = exp(-(u_fog.z * fog_z) * (u_fog.z * fog_z));\n";
    } else {
        // The varying is declared for every key, so it needs a value even without fog; 1 means the
        // object's own colour.
        out += "    v_fog = 1.0;\n";
    }
    // A mask of 5 writes distances 0 and 2. The planes are dotted with eye, so they must be
    // uploaded in camera space. GL clips by a distance only while the matching GL_CLIP_DISTANCE is
    // enabled, so the enables should follow the same mask.
    for (int p = 0; p < kMaxClipPlanes; ++p)
        if (key.clip_plane_mask & (1u << p))
            out += "    gl_ClipDistance[" + N(p) + "] = dot(eye, u_clip_plane[" + N(p) + "]);\n";
    out += "}\n";
    return out;
}

// ---- Fragment shader -------------------------------------------------------------------------

namespace {

// Translates one texture argument into a GLSL expression. The text ends in .rgb or .a, and
// Operation relies on this when it cuts that ending off to reach another channel of the same
// source.
std::string Argument(uint8_t arg, int stage, bool alpha) {
    std::string value;
    switch (arg & TA_SELECTMASK) {
        case TA_DIFFUSE:
            value = "v_diffuse";
            break;
        case TA_CURRENT:
            value = "current";
            break;
        case TA_TEXTURE:
            value = "tex" + N(stage);
            break;
        case TA_TFACTOR:
            value = "u_texture_factor";
            break;
        case TA_SPECULAR:
            value = "v_specular";
            break;
        case TA_TEMP:
            value = "temp";
            break;
        default:
            value = "current";
            break;
    }
    // Replication has to come before the complement. With both flags on a texture at stage 1, the
    // colour text is (vec4(1.0) - vec4(tex1.a)).rgb, one minus alpha in each channel.
    if (arg & TA_ALPHAREPLICATE) value = "vec4(" + value + ".a)";
    if (arg & TA_COMPLEMENT) value = "(vec4(1.0) - " + value + ")";
    return alpha ? value + ".a" : value + ".rgb";
}

// One operation over three arguments; `t` is the swizzle of the result (".rgb" or ".a").
std::string Operation(uint8_t op, const std::string& a0, const std::string& a1,
                      const std::string& a2, int stage, bool alpha) {
    const std::string sw = alpha ? ".a" : ".rgb";
    const std::string one = alpha ? "1.0" : "vec3(1.0)";
    const std::string tex = "tex" + N(stage);
    // The results are neither clamped nor wrapped in parentheses as a whole; the caller places
    // them as the first argument of clamp(), where that does no harm.
    switch (op) {
        case TOP_SELECTARG1:
            return a1;
        case TOP_SELECTARG2:
            return a2;
        case TOP_MODULATE:
            return a1 + " * " + a2;
        case TOP_MODULATE2X:
            return a1 + " * " + a2 + " * 2.0";
        case TOP_MODULATE4X:
            return a1 + " * " + a2 + " * 4.0";
        case TOP_ADD:
            return a1 + " + " + a2;
        case TOP_ADDSIGNED:
            // 0.5 is the neutral value: 0.7 and 0.5 give 0.7, and smaller second arguments darken.
            return a1 + " + " + a2 + " - 0.5";
        case TOP_ADDSIGNED2X:
            return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
        case TOP_SUBTRACT:
            return a1 + " - " + a2;
        case TOP_ADDSMOOTH:
            // Adds without passing 1: 0.5 and 0.5 give 0.75.
            return a1 + " + " + a2 + " - " + a1 + " * " + a2;
        case TOP_BLENDDIFFUSEALPHA:
            // mix returns its second argument at weight 1, so the arguments are swapped to let
            // full alpha show a1.
            return "mix(" + a2 + ", " + a1 + ", v_diffuse.a)";
        case TOP_BLENDTEXTUREALPHA:
            return "mix(" + a2 + ", " + a1 + ", " + tex + ".a)";
        case TOP_BLENDFACTORALPHA:
            return "mix(" + a2 + ", " + a1 + ", u_texture_factor.a)";
        case TOP_BLENDTEXTUREALPHAPM:
            // The first argument is taken as already multiplied by its alpha, so just the second
            // is scaled.
            return a1 + " + " + a2 + " * (1.0 - " + tex + ".a)";
        case TOP_BLENDCURRENTALPHA:
            return "mix(" + a2 + ", " + a1 + ", current.a)";
        case TOP_PREMODULATE:
            return a1;
        case TOP_MODULATEALPHA_ADDCOLOR:
            // Dropping the last four characters removes .rgb, so tex0.rgb becomes tex0.a. This is
            // valid in the colour case alone, which is why alpha returns a1 before the cut
            // matters.
            return alpha ? a1 : a1 + " + " + a1.substr(0, a1.size() - 4) + ".a * " + a2;
        case TOP_MODULATECOLOR_ADDALPHA:
            return alpha ? a1 : a1 + " * " + a2 + " + " + a1.substr(0, a1.size() - 4) + ".a";
        case TOP_MODULATEINVALPHA_ADDCOLOR:
            return alpha ? a1
                         : "(1.0 - " + a1.substr(0, a1.size() - 4) + ".a) * " + a2 + " + " + a1;
        case TOP_MODULATEINVCOLOR_ADDALPHA:
            return alpha ? a1
                         : "(" + one + " - " + a1 + ") * " + a2 + " + " +
                               a1.substr(0, a1.size() - 4) + ".a";
        case TOP_DOTPRODUCT3: {
            // Replicated to every channel, alpha included.
            const std::string c1 = a1.substr(0, a1.size() - sw.size()) + ".rgb";
            // The ending is two characters for alpha and four for colour, so its length comes from
            // sw. Both cases then compute the same dot product of colours.
            const std::string c2 = a2.substr(0, a2.size() - sw.size()) + ".rgb";
            // Subtracting 0.5 and multiplying by 4 equals expanding both inputs to -1..1 first:
            // (0.5, 0.5, 1.0) with itself gives 4 * 0.25 = 1.
            const std::string dot = "4.0 * dot(" + c1 + " - vec3(0.5), " + c2 + " - vec3(0.5))";
            return alpha ? dot : "vec3(" + dot + ")";
        }
        case TOP_MULTIPLYADD:
            return a0 + " + " + a1 + " * " + a2;
        case TOP_LERP:
            // The third argument, a0, is the weight: 1 gives a1 and 0 gives a2.
            return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
        default:
            return a1;  // bump mapping ops are not emulated: the first argument passes
    }
}

// Returns a condition over a and ref, the two locals that the alpha test in GenerateFragmentShader
// declares right before using it. CMP_ALWAYS and unknown values pass.
const char* CompareCode(uint8_t func) {
    switch (func) {
        case CMP_NEVER:
            return "false";
        case CMP_LESS:
            return "a < ref";
        case CMP_EQUAL:
            return "a == ref";
        case CMP_LESSEQUAL:
            return "a <= ref";
        case CMP_GREATER:
            return "a > ref";
        case CMP_NOTEQUAL:
            return "a != ref";
        case CMP_GREATEREQUAL:
            return "a >= ref";
        default:
            return "true";
    }
}

}  // namespace

// Runs the stages as a chain: current starts as the diffuse colour, each stage reads it and writes
// current or temp, then come specular, fog and the alpha test, in that order.
std::string GenerateFragmentShader(const FixedFunctionKey& key) {
    std::string out = "#version 330 core\n";
    out += "uniform vec4 u_texture_factor;\nuniform vec4 u_fog;\nuniform vec4 u_fog_color;\n";
    out += "uniform float u_alpha_ref;\n";
    for (int s = 0; s < key.stage_count; ++s) {
        // 2D and cube textures use different sampler names, so code that assigns texture units has
        // to look up the name that fits the bound kind.
        if (key.stages[s].texture == static_cast<uint8_t>(BoundTexture::k2D))
            out += "uniform sampler2D u_sampler" + N(s) + ";\n";
        if (key.stages[s].texture == static_cast<uint8_t>(BoundTexture::kCube))
            out += "uniform samplerCube u_cube_sampler" + N(s) + ";\n";
    }
    out += Varyings(key, "in");
    out += "layout(location = 0) out vec4 o_color;\n";
    out += "void main() {\n    vec4 current = v_diffuse;\n    vec4 temp = vec4(0.0);\n";
    for (int s = 0; s < key.stage_count; ++s) {
        const StageKey& stage = key.stages[s];
        const std::string S = N(s);
        out += "    {\n";
        if (stage.texture == static_cast<uint8_t>(BoundTexture::k2D)) {
            // Projection divides by the last transformed component: a transform_count of 3 divides
            // by z, 4 by w. A projected stage must therefore have a count from 1 to 4, since it
            // indexes the string.
            const std::string coord = stage.projected ? "v_tex" + S + ".xy / v_tex" + S + "." +
                                                            "xyzw"[stage.transform_count - 1]
                                                      : "v_tex" + S + ".xy";
            out += "        vec4 tex" + S + " = texture(u_sampler" + S + ", " + coord + ");\n";
        } else if (stage.texture == static_cast<uint8_t>(BoundTexture::kCube)) {
            out += "        vec4 tex" + S + " = texture(u_cube_sampler" + S + ", v_tex" + S +
                   ".xyz);\n";
        }
        // A colour or alpha operation that reads a texture while none is bound leaves the
        // previous value as it was.
        auto reads_texture = [](uint8_t op, uint8_t a0, uint8_t a1, uint8_t a2) {
            // The two texture-alpha blends read the texture through their weight, even if no
            // argument names it. Leaving them out would produce code that uses an undeclared tex
            // variable.
            return ArgumentReadsTexture(a0) || ArgumentReadsTexture(a1) ||
                   ArgumentReadsTexture(a2) || op == TOP_BLENDTEXTUREALPHA ||
                   op == TOP_BLENDTEXTUREALPHAPM;
        };
        const bool color_passes =
            !stage.texture &&
            reads_texture(stage.color_op, stage.color_arg0, stage.color_arg1, stage.color_arg2);
        const bool alpha_passes =
            !stage.texture &&
            reads_texture(stage.alpha_op, stage.alpha_arg0, stage.alpha_arg1, stage.alpha_arg2);
        std::string color = "current.rgb";
        if (!color_passes)
            color = Operation(stage.color_op, Argument(stage.color_arg0, s, false),
                              Argument(stage.color_arg1, s, false),
                              Argument(stage.color_arg2, s, false), s, false);
        // Alpha keeps its previous value when the stage's alpha operation is disabled or would
        // read an unbound texture.
        std::string alpha_value = "current.a";
        // A dot product in the colour operation also sets alpha, so the stage's own alpha
        // operation is ignored then.
        if (stage.color_op == TOP_DOTPRODUCT3 && !color_passes)
            alpha_value = Operation(TOP_DOTPRODUCT3, "", Argument(stage.color_arg1, s, true),
                                    Argument(stage.color_arg2, s, true), s, true);
        else if (stage.alpha_op != TOP_DISABLE && !alpha_passes)
            alpha_value = Operation(stage.alpha_op, Argument(stage.alpha_arg0, s, true),
                                    Argument(stage.alpha_arg1, s, true),
                                    Argument(stage.alpha_arg2, s, true), s, true);
        // Both parts go into locals first, so the alpha expression still sees the old current.
        // Clamping at each stage matters to the next: 0.5 * 0.9 * 4 gives 1.8, which is passed on
        // as 1.
        out += "        vec3 rgb = clamp(" + color + ", 0.0, 1.0);\n";
        out += "        float a = clamp(" + alpha_value + ", 0.0, 1.0);\n";
        // A stage that writes temp leaves current as it was, so the following stage sees the
        // earlier result unless it asks for TA_TEMP.
        out += std::string("        ") + (stage.result_to_temp ? "temp" : "current") +
               " = vec4(rgb, a);\n";
        out += "    }\n";
    }
    if (key.specular_enable)
        out += "    current.rgb = clamp(current.rgb + v_specular.rgb, 0.0, 1.0);\n";
    // Table fog takes precedence over vertex fog when both are set. It works on window depth, 0..1
    // with the default depth range, so start, end and density have to be given in those units.
    if (key.fog_table_mode) {
        out += "    float z = gl_FragCoord.z;\n";
        if (key.fog_table_mode == FOG_LINEAR)
            out +=
                "    float fog = u_fog.y != u_fog.x ? (u_fog.y - z) / (u_fog.y - u_fog.x) : 1.0;\n";
        else if (key.fog_table_mode == FOG_EXP)
            out += "    float fog = exp(-u_fog.z * z);\n";
        else
            out += "    float fog = exp(-(u_fog.z * z) * (u_fog.z * z));\n";
        // A factor of 1 keeps the object's colour and 0 gives pure fog colour; alpha is left alone
        // for the test below.
        out += "    current.rgb = mix(u_fog_color.rgb, current.rgb, clamp(fog, 0.0, 1.0));\n";
    } else if (key.fog_vertex_mode) {
        out += "    current.rgb = mix(u_fog_color.rgb, current.rgb, clamp(v_fog, 0.0, 1.0));\n";
    }
    // Zero means the test is off and no code is written for it.
    if (key.alpha_func) {
        // Direct3D compares 8-bit values: the reference is 0..255 and alpha is quantised.
        out += "    float a = floor(current.a * 255.0 + 0.5);\n    float ref = u_alpha_ref;\n";
        out += std::string("    if (!(") + CompareCode(key.alpha_func) + ")) discard;\n";
    }
    out += "    o_color = current;\n}\n";
    return out;
}

const char* FfpUniformName(FfpUniform uniform) {
    // The order must follow the FfpUniform enumerators, and each text must match a declaration in
    // the generators. A new enumerator without a name here would leave a null pointer at the end.
    // Arrays are listed by bare name, which GL resolves to their first element; samplers are
    // missing because their names depend on the stage.
    static constexpr const char* kNames[kFfpUniformCount] = {
        "u_world_view",       "u_projection",       "u_normal_matrix",     "u_target",
        "u_material_diffuse", "u_material_ambient", "u_material_specular", "u_material_emissive",
        "u_material_power",   "u_ambient",          "u_light_position",    "u_light_diffuse",
        "u_light_specular",   "u_light_ambient",    "u_light_attenuation", "u_fog",
        "u_fog_color",        "u_alpha_ref",        "u_texture_factor",    "u_texture_matrix",
        "u_clip_plane",       "u_point_size"};
    const auto index = static_cast<size_t>(uniform);
    return index < kFfpUniformCount ? kNames[index] : "";
}

}  // namespace qvn::gfx
