// Direct3D values to GL's, without a context: each table's cases, including the fallback for a
// value Direct3D has but the table does not know.
#include "gfx/d3d_gl_tables.h"

#include <gtest/gtest.h>

#include "gfx/gl.h"

namespace qvn::gfx {
namespace {

// Results and expectations share one integer type so that rows from all the enum tables fit in a
// single array. The address and filter results are cast because a braced initializer refuses a
// narrowing conversion of a run-time value.
struct Case {
    // Printed when the row fails; one EXPECT serves the whole array, so this label is what
    // identifies the row.
    const char* what;
    uint32_t got;
    uint32_t expected;
};

TEST(D3dGlTables, EnumTables) {
    // The fallback differs by table: compare 0 gives GL_ALWAYS, blend 99 gives GL_ONE, stencil 0
    // gives GL_KEEP and fill 0 gives GL_FILL. A magnification filter of TEXF_NONE is also accepted
    // and comes out as GL_LINEAR.
    const Case cases[] = {
        {"cmp never", GlCompare(CMP_NEVER), GL_NEVER},
        {"cmp less", GlCompare(CMP_LESS), GL_LESS},
        {"cmp equal", GlCompare(CMP_EQUAL), GL_EQUAL},
        {"cmp lessequal", GlCompare(CMP_LESSEQUAL), GL_LEQUAL},
        {"cmp greater", GlCompare(CMP_GREATER), GL_GREATER},
        {"cmp notequal", GlCompare(CMP_NOTEQUAL), GL_NOTEQUAL},
        {"cmp greaterequal", GlCompare(CMP_GREATEREQUAL), GL_GEQUAL},
        {"cmp always", GlCompare(CMP_ALWAYS), GL_ALWAYS},
        {"cmp unknown", GlCompare(0), GL_ALWAYS},

        {"blend zero", GlBlend(BLEND_ZERO), GL_ZERO},
        {"blend one", GlBlend(BLEND_ONE), GL_ONE},
        {"blend srccolor", GlBlend(BLEND_SRCCOLOR), GL_SRC_COLOR},
        {"blend invsrccolor", GlBlend(BLEND_INVSRCCOLOR), GL_ONE_MINUS_SRC_COLOR},
        {"blend srcalpha", GlBlend(BLEND_SRCALPHA), GL_SRC_ALPHA},
        {"blend invsrcalpha", GlBlend(BLEND_INVSRCALPHA), GL_ONE_MINUS_SRC_ALPHA},
        {"blend destalpha", GlBlend(BLEND_DESTALPHA), GL_DST_ALPHA},
        {"blend invdestalpha", GlBlend(BLEND_INVDESTALPHA), GL_ONE_MINUS_DST_ALPHA},
        {"blend destcolor", GlBlend(BLEND_DESTCOLOR), GL_DST_COLOR},
        {"blend invdestcolor", GlBlend(BLEND_INVDESTCOLOR), GL_ONE_MINUS_DST_COLOR},
        {"blend srcalphasat", GlBlend(BLEND_SRCALPHASAT), GL_SRC_ALPHA_SATURATE},
        {"blend unknown", GlBlend(99), GL_ONE},

        {"blendop add", GlBlendEquation(BLENDOP_ADD), GL_FUNC_ADD},
        {"blendop subtract", GlBlendEquation(BLENDOP_SUBTRACT), GL_FUNC_SUBTRACT},
        {"blendop revsubtract", GlBlendEquation(BLENDOP_REVSUBTRACT), GL_FUNC_REVERSE_SUBTRACT},
        {"blendop min", GlBlendEquation(BLENDOP_MIN), GL_MIN},
        {"blendop max", GlBlendEquation(BLENDOP_MAX), GL_MAX},
        {"blendop unknown", GlBlendEquation(0), GL_FUNC_ADD},

        // Direct3D's INCRSAT/DECRSAT clamp and INCR/DECR wrap; GL names them the other way.
        {"stencil keep", GlStencilOp(STENCILOP_KEEP), GL_KEEP},
        {"stencil zero", GlStencilOp(STENCILOP_ZERO), GL_ZERO},
        {"stencil replace", GlStencilOp(STENCILOP_REPLACE), GL_REPLACE},
        {"stencil incrsat", GlStencilOp(STENCILOP_INCRSAT), GL_INCR},
        {"stencil decrsat", GlStencilOp(STENCILOP_DECRSAT), GL_DECR},
        {"stencil invert", GlStencilOp(STENCILOP_INVERT), GL_INVERT},
        {"stencil incr", GlStencilOp(STENCILOP_INCR), GL_INCR_WRAP},
        {"stencil decr", GlStencilOp(STENCILOP_DECR), GL_DECR_WRAP},
        {"stencil unknown", GlStencilOp(0), GL_KEEP},

        {"address wrap", static_cast<uint32_t>(GlAddress(TADDRESS_WRAP)), GL_REPEAT},
        {"address mirror", static_cast<uint32_t>(GlAddress(TADDRESS_MIRROR)), GL_MIRRORED_REPEAT},
        {"address clamp", static_cast<uint32_t>(GlAddress(TADDRESS_CLAMP)), GL_CLAMP_TO_EDGE},
        {"address border", static_cast<uint32_t>(GlAddress(TADDRESS_BORDER)), GL_CLAMP_TO_BORDER},
        {"address mirroronce", static_cast<uint32_t>(GlAddress(TADDRESS_MIRRORONCE)),
         GL_MIRROR_CLAMP_TO_EDGE},
        {"address unknown", static_cast<uint32_t>(GlAddress(0)), GL_REPEAT},

        {"mag point", static_cast<uint32_t>(GlMagFilter(TEXF_POINT)), GL_NEAREST},
        {"mag linear", static_cast<uint32_t>(GlMagFilter(TEXF_LINEAR)), GL_LINEAR},
        {"mag anisotropic", static_cast<uint32_t>(GlMagFilter(TEXF_ANISOTROPIC)), GL_LINEAR},
        {"mag none", static_cast<uint32_t>(GlMagFilter(TEXF_NONE)), GL_LINEAR},
        // The mip filter decides whether levels are used at all: NONE samples level 0 only.
        {"min point, no mips", static_cast<uint32_t>(GlMinFilter(TEXF_POINT, TEXF_NONE)),
         GL_NEAREST},
        {"min linear, no mips", static_cast<uint32_t>(GlMinFilter(TEXF_LINEAR, TEXF_NONE)),
         GL_LINEAR},
        {"min point, point mips", static_cast<uint32_t>(GlMinFilter(TEXF_POINT, TEXF_POINT)),
         GL_NEAREST_MIPMAP_NEAREST},
        {"min linear, point mips", static_cast<uint32_t>(GlMinFilter(TEXF_LINEAR, TEXF_POINT)),
         GL_LINEAR_MIPMAP_NEAREST},
        {"min point, linear mips", static_cast<uint32_t>(GlMinFilter(TEXF_POINT, TEXF_LINEAR)),
         GL_NEAREST_MIPMAP_LINEAR},
        {"min anisotropic, anisotropic mips",
         static_cast<uint32_t>(GlMinFilter(TEXF_ANISOTROPIC, TEXF_ANISOTROPIC)),
         GL_LINEAR_MIPMAP_LINEAR},

        {"fill point", GlPolygonMode(FILL_POINT), GL_POINT},
        {"fill wireframe", GlPolygonMode(FILL_WIREFRAME), GL_LINE},
        {"fill solid", GlPolygonMode(FILL_SOLID), GL_FILL},
        {"fill unknown", GlPolygonMode(0), GL_FILL},
    };
    // The table functions have all run by now, while the array was being built. EXPECT rather than
    // ASSERT lets the loop go on, so one run reports every wrong row.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// GlBlendFunc takes both factors at once because one can decide the other: a BOTH mode given as
// the source overrides the destination, which a lookup of single factors could not express.
TEST(D3dGlTables, BlendFactorPairs) {
    struct PairCase {
        uint32_t source, destination;
        uint32_t gl_source, gl_destination;
        // Follows the destination that was passed in, not the factor that came out.
        // BLEND_SRCALPHASAT as a source leaves it false, since GL supports that directly.
        bool saturate;
    };
    // The last row combines both rules: the BOTH mode replaces the destination with
    // GL_ONE_MINUS_SRC_ALPHA, yet the flag is still true because the caller passed
    // BLEND_SRCALPHASAT.
    const PairCase cases[] = {
        {BLEND_SRCALPHA, BLEND_INVSRCALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false},
        {BLEND_ONE, BLEND_ONE, GL_ONE, GL_ONE, false},
        // The BOTH modes set both factors, whatever the destination says.
        {BLEND_BOTHSRCALPHA, BLEND_ZERO, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false},
        {BLEND_BOTHINVSRCALPHA, BLEND_ZERO, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, false},
        // GL has no saturated source alpha as a destination factor: ONE, and the caller is told.
        {BLEND_SRCALPHA, BLEND_SRCALPHASAT, GL_SRC_ALPHA, GL_ONE, true},
        {BLEND_SRCALPHASAT, BLEND_ONE, GL_SRC_ALPHA_SATURATE, GL_ONE, false},
        {BLEND_BOTHSRCALPHA, BLEND_SRCALPHASAT, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true},
    };
    for (const PairCase& c : cases) {
        const GlBlendFactors f = GlBlendFunc(c.source, c.destination);
        // The message shows the Direct3D pair as numbers, which is enough to find the row.
        EXPECT_EQ(f.source, c.gl_source) << c.source << "," << c.destination;
        EXPECT_EQ(f.destination, c.gl_destination) << c.source << "," << c.destination;
        EXPECT_EQ(f.destination_saturate, c.saturate) << c.source << "," << c.destination;
    }
}

TEST(D3dGlTables, CullModes) {
    // The faces suit a vertex shader that negates y, as the generated text checked in
    // ffp_key_test.cpp does. A triangle that is clockwise in Direct3D then winds counter-clockwise
    // in GL, which is GL_FRONT under GL's default front face, so CULL_CW removes GL_FRONT.
    // Changing the flip or the front-face setting alone would cull the wrong side.
    struct CullCase {
        uint32_t cull;
        bool enabled;
        uint32_t face;
    };
    // Only the enabled flag and, when enabled, the face matter.
    for (const CullCase& c :
         {CullCase{CULL_NONE, false, GL_BACK}, CullCase{CULL_CW, true, GL_FRONT},
          CullCase{CULL_CCW, true, GL_BACK}, CullCase{0, false, GL_BACK}}) {
        // The input 0 is expected to turn culling off, just as CULL_NONE does.
        const GlCull got = GlCullMode(c.cull);
        EXPECT_EQ(got.enabled, c.enabled) << c.cull;
        // The GL_BACK in the disabled rows is filler, so GlCullMode may leave any face there.
        if (!c.enabled) continue;
        EXPECT_EQ(got.face, c.face) << c.cull;
    }
}

TEST(D3dGlTables, PrimitiveShapes) {
    // The count is in primitives and the result in vertices. Lists multiply and strips or fans
    // add: 5 triangles need 5 * 3 = 15 vertices as a list but 5 + 2 = 7 as a strip or fan, and 5
    // lines need 10 as a list but 5 + 1 = 6 as a strip.
    struct ShapeCase {
        uint32_t type, count;
        bool ok;
        uint32_t mode;
        int32_t vertices;
    };
    // Types 0 and 7 lie just outside Direct3D's six primitive types, so they check both ends of
    // the range.
    const ShapeCase cases[] = {
        {PT_POINTLIST, 5, true, GL_POINTS, 5},
        {PT_LINELIST, 5, true, GL_LINES, 10},
        {PT_LINESTRIP, 5, true, GL_LINE_STRIP, 6},
        {PT_TRIANGLELIST, 5, true, GL_TRIANGLES, 15},
        {PT_TRIANGLESTRIP, 5, true, GL_TRIANGLE_STRIP, 7},
        {PT_TRIANGLEFAN, 5, true, GL_TRIANGLE_FAN, 7},
        {PT_TRIANGLELIST, 0, false, GL_TRIANGLES, 0},  // nothing to draw is a failed call
        {0, 5, false, 0, 0},
        {7, 5, false, 0, 0},
    };
    for (const ShapeCase& c : cases) {
        // Reset for each row, so a call that forgot to write its outputs could not pass on values
        // left by the row before.
        uint32_t mode = 0;
        int32_t vertices = 0;
        EXPECT_EQ(PrimitiveShape(c.type, c.count, mode, vertices), c.ok) << c.type;
        // After a refusal the outputs have no agreed value; the mode and vertex numbers in those
        // rows are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(mode, c.mode) << c.type;
        EXPECT_EQ(vertices, c.vertices) << c.type;
    }
}

TEST(D3dGlTables, TexCoordSizesFromTheFormatsHighBits) {
    // Two bits per set from bit 16: 0 two components, 1 three, 2 four, 3 one.
    const uint32_t fvf = 0x152u | (1u << 16) | (2u << 18) | (3u << 20) | (1u << 30);
    // Set 0 reads code 1 and gives 3, set 1 reads 2 and gives 4, set 2 reads 3 and gives 1. Sets 3
    // to 6 read 0 and give 2. Set 7 reads bits 30 and 31, the top of the word, and gives 3. The
    // low part, 0x152, declares only one coordinate set, yet the other sets still report a size.
    const uint32_t expected[8] = {3, 4, 1, 2, 2, 2, 2, 3};
    for (uint32_t set = 0; set < 8; ++set)
        EXPECT_EQ(TexCoordSize(fvf, set), expected[set]) << "set " << set;
}

TEST(D3dGlTables, ColoursAreArgbBytes) {
    float c[4];
    // Alpha is the top byte of the input but the last float of the output: 0x80 goes to c[3], 0xFF
    // to c[0], 0x33 to c[1] and 0x00 to c[2].
    ColorToFloats(0x80FF3300, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    // The divisor is 255, not 256, so that a full byte becomes exactly 1.0.
    EXPECT_FLOAT_EQ(c[1], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 0x80 / 255.0f);
}

}  // namespace
}  // namespace qvn::gfx
