// Direct3D values to OpenGL's.
#include "gfx/d3d_gl_tables.h"

#include "gfx/gl.h"

namespace qvn::gfx {

// CMP_ALWAYS has no case of its own: it shares the default with 0 and values above 8, so an
// unknown function lets everything through rather than rejecting it.
uint32_t GlCompare(uint32_t cmp) {
    switch (cmp) {
        case CMP_NEVER:
            return GL_NEVER;
        case CMP_LESS:
            return GL_LESS;
        case CMP_EQUAL:
            return GL_EQUAL;
        case CMP_LESSEQUAL:
            return GL_LEQUAL;
        case CMP_GREATER:
            return GL_GREATER;
        case CMP_NOTEQUAL:
            return GL_NOTEQUAL;
        case CMP_GREATEREQUAL:
            return GL_GEQUAL;
        default:
            return GL_ALWAYS;
    }
}

// Translates one factor by itself. The BOTH* modes (12 and 13) stand for a pair, which a single
// return value cannot express, so they drop to GL_ONE here and GlBlendFunc replaces them.
uint32_t GlBlend(uint32_t blend) {
    switch (blend) {
        case BLEND_ZERO:
            return GL_ZERO;
        case BLEND_ONE:
            return GL_ONE;
        case BLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case BLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case BLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case BLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case BLEND_DESTALPHA:
            return GL_DST_ALPHA;
        case BLEND_INVDESTALPHA:
            return GL_ONE_MINUS_DST_ALPHA;
        case BLEND_DESTCOLOR:
            return GL_DST_COLOR;
        case BLEND_INVDESTCOLOR:
            return GL_ONE_MINUS_DST_COLOR;
        case BLEND_SRCALPHASAT:
            return GL_SRC_ALPHA_SATURATE;
        default:
            return GL_ONE;
    }
}

GlBlendFactors GlBlendFunc(uint32_t source_blend, uint32_t destination_blend) {
    GlBlendFactors factors{GlBlend(source_blend), GlBlend(destination_blend), false};
    if (factors.destination == GL_SRC_ALPHA_SATURATE) {
        factors.destination = GL_ONE;
        factors.destination_saturate = true;
    }
    // This comes last because it overwrites both translated factors. Only the source is tested,
    // and the caller's destination is then ignored: source 12 with destination 2 starts as GL_ONE,
    // GL_ONE and ends as GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA. A BOTH* value passed as the
    // destination alone stays GL_ONE.
    if (source_blend == BLEND_BOTHSRCALPHA) {
        factors.source = GL_SRC_ALPHA;
        factors.destination = GL_ONE_MINUS_SRC_ALPHA;
    } else if (source_blend == BLEND_BOTHINVSRCALPHA) {
        factors.source = GL_ONE_MINUS_SRC_ALPHA;
        factors.destination = GL_SRC_ALPHA;
    }
    return factors;
}

uint32_t GlBlendEquation(uint32_t op) {
    switch (op) {
        case BLENDOP_SUBTRACT:
            return GL_FUNC_SUBTRACT;
        case BLENDOP_REVSUBTRACT:
            return GL_FUNC_REVERSE_SUBTRACT;
        case BLENDOP_MIN:
            return GL_MIN;
        case BLENDOP_MAX:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

uint32_t GlStencilOp(uint32_t op) {
    switch (op) {
        case STENCILOP_ZERO:
            return GL_ZERO;
        case STENCILOP_REPLACE:
            return GL_REPLACE;
        // The names cross over: GL_INCR and GL_DECR clamp at the ends of the range, so they match
        // the SAT operations, while Direct3D's plain INCR and DECR wrap and need the _WRAP forms.
        case STENCILOP_INCRSAT:
            return GL_INCR;
        case STENCILOP_DECRSAT:
            return GL_DECR;
        case STENCILOP_INVERT:
            return GL_INVERT;
        case STENCILOP_INCR:
            return GL_INCR_WRAP;
        case STENCILOP_DECR:
            return GL_DECR_WRAP;
        default:
            return GL_KEEP;
    }
}

// Signed, like the two filter functions below, because glTexParameteri takes its value as a GLint.
int32_t GlAddress(uint32_t address) {
    switch (address) {
        case TADDRESS_MIRROR:
            return GL_MIRRORED_REPEAT;
        case TADDRESS_CLAMP:
            return GL_CLAMP_TO_EDGE;
        case TADDRESS_BORDER:
            return GL_CLAMP_TO_BORDER;
        case TADDRESS_MIRRORONCE:
            return GL_MIRROR_CLAMP_TO_EDGE;
        default:
            return GL_REPEAT;
    }
}

int32_t GlMagFilter(uint32_t filter) {
    return filter == TEXF_POINT ? GL_NEAREST : GL_LINEAR;
}

int32_t GlMinFilter(uint32_t min, uint32_t mip) {
    // Only an exact TEXF_POINT is nearest, so NONE and ANISOTROPIC both count as linear. GL has no
    // anisotropic filter enum; anisotropy is a separate sampling parameter.
    const bool min_linear = min != TEXF_POINT;
    if (mip == TEXF_POINT) return min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    // The >= sends ANISOTROPIC (3) and anything higher to blending between levels. For example,
    // min 1 with mip 2 gives GL_NEAREST_MIPMAP_LINEAR. Only mip 0, TEXF_NONE, gets past this line,
    // and its result samples the base level alone.
    if (mip >= TEXF_LINEAR) return min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    return min_linear ? GL_LINEAR : GL_NEAREST;
}

uint32_t GlPolygonMode(uint32_t fill) {
    return fill == FILL_POINT ? GL_POINT : fill == FILL_WIREFRAME ? GL_LINE : GL_FILL;
}

GlCull GlCullMode(uint32_t cull) {
    // The face is filled in even when culling is off: CULL_NONE gives false with GL_BACK. The
    // GLenum cast makes the whole conditional unsigned; without it a signed int would be narrowed
    // inside the braces, which does not compile.
    return {cull == CULL_CW || cull == CULL_CCW, cull == CULL_CW ? GLenum{GL_FRONT} : GL_BACK};
}

// Lists use separate vertices for each primitive, while strips and fans share them: 4 triangles
// need 12 vertices as a list but 6 as a strip. An unknown type returns before either output is
// written.
bool PrimitiveShape(uint32_t type, uint32_t count, uint32_t& mode, int32_t& vertices) {
    switch (type) {
        case PT_POINTLIST:
            mode = GL_POINTS;
            vertices = static_cast<int32_t>(count);
            break;
        case PT_LINELIST:
            mode = GL_LINES;
            vertices = static_cast<int32_t>(count * 2);
            break;
        case PT_LINESTRIP:
            mode = GL_LINE_STRIP;
            vertices = static_cast<int32_t>(count + 1);
            break;
        case PT_TRIANGLELIST:
            mode = GL_TRIANGLES;
            vertices = static_cast<int32_t>(count * 3);
            break;
        case PT_TRIANGLESTRIP:
            mode = GL_TRIANGLE_STRIP;
            vertices = static_cast<int32_t>(count + 2);
            break;
        case PT_TRIANGLEFAN:
            mode = GL_TRIANGLE_FAN;
            vertices = static_cast<int32_t>(count + 2);
            break;
        default:
            return false;
    }
    // A count of 0 still writes both outputs, and a strip then reports 2 vertices, so the return
    // value must be checked before they are used.
    return count > 0;
}

// Each set has a two-bit code, starting at bit 16, and code 0 means 2 components, so a format that
// says nothing gets plain 2D coordinates. For set 1 in 0x00040000 the shift is 18, the code is 1
// and the result is 3. The set must be 0 to 7, since 8 would shift by the full 32 bits.
uint32_t TexCoordSize(uint32_t fvf, uint32_t set) {
    switch ((fvf >> (16 + set * 2)) & 3) {
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
            return 1;
        default:
            return 2;
    }
}

// Alpha sits in the top byte but goes out last. Dividing by 255 makes 0xFF exactly 1: 0x80FF0000
// becomes 1, 0, 0 and about 0.502.
void ColorToFloats(Color c, float out[4]) {
    out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
    out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    out[2] = static_cast<float>(c & 0xFF) / 255.0f;
    out[3] = static_cast<float>((c >> 24) & 0xFF) / 255.0f;
}

}  // namespace qvn::gfx
