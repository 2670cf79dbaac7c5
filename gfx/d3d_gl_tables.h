// Direct3D values to OpenGL's: compare functions, blend factors and equations, stencil ops,
// texture addressing and filters, fill and cull modes, primitive shapes, texture coordinate
// sizes and colours.
//
// What it does: pure lookups, one per kind of value, each with the fallback the device has
// always drawn with for a value it does not know. The results are GL enum values returned as
// plain integers, so this header needs no GL headers and no context; the device passes them
// straight to GL. What it does not do: call GL, or decide when a value is applied (the device
// and its state shadow do). Ownership: none; stateless, callable from any thread. Tested
// without a context in gfx/tests/d3d_gl_tables_test.cpp.
#pragma once

#include <cstdint>

#include "gfx/d3d_types.h"

namespace qvn::gfx {

uint32_t GlCompare(uint32_t cmp);                 // CMP_* -> GL_LESS ...; unknown: GL_ALWAYS
uint32_t GlBlend(uint32_t blend);                 // BLEND_* -> GL_SRC_ALPHA ...; unknown: GL_ONE
uint32_t GlBlendEquation(uint32_t op);            // BLENDOP_*; unknown: GL_FUNC_ADD
uint32_t GlStencilOp(uint32_t op);                // STENCILOP_*; unknown: GL_KEEP
int32_t GlAddress(uint32_t address);              // TADDRESS_*; unknown: GL_REPEAT
int32_t GlMagFilter(uint32_t filter);             // TEXF_POINT: nearest, anything else linear
int32_t GlMinFilter(uint32_t min, uint32_t mip);  // with mip levels unless the mip filter is NONE
uint32_t GlPolygonMode(uint32_t fill);            // FILL_*; unknown: GL_FILL

// The blend factors for RS_SRCBLEND and RS_DESTBLEND together: the BOTH* source modes set both
// factors, and GL has no saturated source alpha as a destination factor (it draws as ONE;
// `destination_saturate` tells the caller so it can say so).
struct GlBlendFactors {
    uint32_t source;
    uint32_t destination;
    bool destination_saturate;
};
GlBlendFactors GlBlendFunc(uint32_t source_blend, uint32_t destination_blend);

// RS_CULLMODE. Direct3D's clockwise triangles are GL's counter-clockwise ones once y is
// flipped, so with a CCW front face, culling Direct3D's CCW triangles culls GL's back faces.
struct GlCull {
    bool enabled;
    uint32_t face;  // GL_FRONT or GL_BACK
};
GlCull GlCullMode(uint32_t cull);

// GL primitive mode and vertex (or index) count for `count` Direct3D primitives; false for an
// unknown type or a count of 0.
bool PrimitiveShape(uint32_t type, uint32_t count, uint32_t& mode, int32_t& vertices);

// Components (1 to 4) of texture coordinate set `set` in a vertex format.
uint32_t TexCoordSize(uint32_t fvf, uint32_t set);

// 0xAARRGGBB to r, g, b, a in 0..1.
void ColorToFloats(Color c, float out[4]);

}  // namespace qvn::gfx
