// The vocabulary of the device layer: Direct3D 8's numeric values for every state, format and
// flag the engine uses, written out here so that scripts, scenes and shaders can keep storing
// and passing the numbers they always did. Plain data only; no graphics API is included.
#pragma once

#include <cstdint>

namespace qvn::gfx {

using Color = uint32_t;  // 0xAARRGGBB

// Result codes.
inline constexpr int32_t kOk = 0;
// The failure codes have the top bit set, so they are negative as int32_t and a caller can test
// for a result below 0. The cast is needed because the literals are too large for a signed 32-bit
// value.
inline constexpr int32_t kErrDeviceLost = static_cast<int32_t>(0x88760868u);
inline constexpr int32_t kErrDeviceNotReset = static_cast<int32_t>(0x88760869u);
inline constexpr int32_t kErrInvalidCall = static_cast<int32_t>(0x8876086Cu);
inline constexpr int32_t kErrOutOfVideoMemory = static_cast<int32_t>(0x8876017Cu);
inline constexpr int32_t kErrNotAvailable = static_cast<int32_t>(0x8876086Au);

// Packed names list their channels from the highest bits down, so A8R8G8B8 has alpha in the top
// byte of the 32-bit value and, on a little-endian machine, blue first in memory.
enum Format : uint32_t {
    FMT_UNKNOWN = 0,
    FMT_R8G8B8 = 20,
    FMT_A8R8G8B8 = 21,
    FMT_X8R8G8B8 = 22,
    FMT_R5G6B5 = 23,
    FMT_X1R5G5B5 = 24,
    FMT_A1R5G5B5 = 25,
    FMT_A4R4G4B4 = 26,
    FMT_R3G3B2 = 27,
    FMT_A8 = 28,
    FMT_A8R3G3B2 = 29,
    FMT_X4R4G4B4 = 30,
    FMT_A8P8 = 40,
    FMT_P8 = 41,
    FMT_L8 = 50,
    FMT_A8L8 = 51,
    FMT_A4L4 = 52,
    FMT_V8U8 = 60,
    FMT_L6V5U5 = 61,
    FMT_X8L8V8U8 = 62,
    FMT_Q8W8V8U8 = 63,
    FMT_V16U16 = 64,
    FMT_W11V11U10 = 65,
    // This value and the YUY2 and DXT ones are four-character codes with the first letter in the
    // lowest byte. FMT_DXT1 is 0x44, 0x58, 0x54, 0x31 from the low end, which spells DXT1. They
    // are far too large to index a table with.
    FMT_UYVY = 0x59565955,
    FMT_YUY2 = 0x32595559,
    FMT_DXT1 = 0x31545844,
    FMT_DXT2 = 0x32545844,
    FMT_DXT3 = 0x33545844,
    FMT_DXT4 = 0x34545844,
    FMT_DXT5 = 0x35545844,
    FMT_D16_LOCKABLE = 70,
    FMT_D32 = 71,
    FMT_D15S1 = 73,
    FMT_D24S8 = 75,
    FMT_D16 = 80,
    FMT_D24X8 = 77,
    FMT_D24X4S4 = 79,
    FMT_VERTEXDATA = 100,
    FMT_INDEX16 = 101,
    FMT_INDEX32 = 102,
};

// Bits per pixel of a format; 0 for formats without a pixel size and for unknown ones.
uint32_t FormatBitsPerPixel(uint32_t format);
bool IsDepthFormat(uint32_t format);

// The numbers have gaps and are written out one by one, because stored data holds them;
// renumbering would change what that data means.
enum RenderState : uint32_t {
    RS_ZENABLE = 7,
    RS_FILLMODE = 8,
    RS_SHADEMODE = 9,
    RS_LINEPATTERN = 10,
    RS_ZWRITEENABLE = 14,
    RS_ALPHATESTENABLE = 15,
    RS_LASTPIXEL = 16,
    RS_SRCBLEND = 19,
    RS_DESTBLEND = 20,
    RS_CULLMODE = 22,
    RS_ZFUNC = 23,
    RS_ALPHAREF = 24,
    RS_ALPHAFUNC = 25,
    RS_DITHERENABLE = 26,
    RS_ALPHABLENDENABLE = 27,
    RS_FOGENABLE = 28,
    RS_SPECULARENABLE = 29,
    RS_ZVISIBLE = 30,
    RS_FOGCOLOR = 34,
    RS_FOGTABLEMODE = 35,
    RS_FOGSTART = 36,
    RS_FOGEND = 37,
    RS_FOGDENSITY = 38,
    RS_EDGEANTIALIAS = 40,
    RS_ZBIAS = 47,
    RS_RANGEFOGENABLE = 48,
    RS_STENCILENABLE = 52,
    RS_STENCILFAIL = 53,
    RS_STENCILZFAIL = 54,
    RS_STENCILPASS = 55,
    RS_STENCILFUNC = 56,
    RS_STENCILREF = 57,
    RS_STENCILMASK = 58,
    RS_STENCILWRITEMASK = 59,
    RS_TEXTUREFACTOR = 60,
    // Only the ends of this run are named. The state for coordinate set n is RS_WRAP0 + n, so set
    // 2 is 130.
    RS_WRAP0 = 128,
    RS_WRAP7 = 135,
    RS_CLIPPING = 136,
    RS_LIGHTING = 137,
    RS_AMBIENT = 139,
    RS_FOGVERTEXMODE = 140,
    RS_COLORVERTEX = 141,
    RS_LOCALVIEWER = 142,
    RS_NORMALIZENORMALS = 143,
    RS_DIFFUSEMATERIALSOURCE = 145,
    RS_SPECULARMATERIALSOURCE = 146,
    RS_AMBIENTMATERIALSOURCE = 147,
    RS_EMISSIVEMATERIALSOURCE = 148,
    RS_VERTEXBLEND = 151,
    RS_CLIPPLANEENABLE = 152,
    RS_SOFTWAREVERTEXPROCESSING = 153,
    RS_POINTSIZE = 154,
    RS_POINTSIZE_MIN = 155,
    RS_POINTSPRITEENABLE = 156,
    RS_POINTSCALEENABLE = 157,
    RS_POINTSCALE_A = 158,
    RS_POINTSCALE_B = 159,
    RS_POINTSCALE_C = 160,
    RS_MULTISAMPLEANTIALIAS = 161,
    RS_MULTISAMPLEMASK = 162,
    RS_PATCHEDGESTYLE = 163,
    RS_PATCHSEGMENTS = 164,
    RS_DEBUGMONITORTOKEN = 165,
    RS_POINTSIZE_MAX = 166,
    RS_INDEXEDVERTEXBLENDENABLE = 167,
    RS_COLORWRITEENABLE = 168,
    RS_TWEENFACTOR = 170,
    RS_BLENDOP = 171,
};
// One more than the highest state, RS_BLENDOP at 171, so an array of this size can be indexed by
// the state number itself, with the gaps as unused slots. A higher state would need a larger
// count.
inline constexpr uint32_t kRenderStateCount = 172;

enum TextureStageState : uint32_t {
    TSS_COLOROP = 1,
    TSS_COLORARG1 = 2,
    TSS_COLORARG2 = 3,
    TSS_ALPHAOP = 4,
    TSS_ALPHAARG1 = 5,
    TSS_ALPHAARG2 = 6,
    TSS_BUMPENVMAT00 = 7,
    TSS_BUMPENVMAT01 = 8,
    TSS_BUMPENVMAT10 = 9,
    TSS_BUMPENVMAT11 = 10,
    TSS_TEXCOORDINDEX = 11,
    TSS_ADDRESSU = 13,
    TSS_ADDRESSV = 14,
    TSS_BORDERCOLOR = 15,
    TSS_MAGFILTER = 16,
    TSS_MINFILTER = 17,
    TSS_MIPFILTER = 18,
    TSS_MIPMAPLODBIAS = 19,
    TSS_MAXMIPLEVEL = 20,
    TSS_MAXANISOTROPY = 21,
    TSS_BUMPENVLSCALE = 22,
    TSS_BUMPENVLOFFSET = 23,
    TSS_TEXTURETRANSFORMFLAGS = 24,
    TSS_ADDRESSW = 25,
    TSS_COLORARG0 = 26,
    TSS_ALPHAARG0 = 27,
    TSS_RESULTARG = 28,
};
// One more than TSS_RESULTARG at 28, again sized for direct indexing; slots 0 and 12 belong to no
// state.
inline constexpr uint32_t kTextureStageStateCount = 29;
// Matches the eight-number runs TS_TEXTURE0 to TS_TEXTURE7 and RS_WRAP0 to RS_WRAP7.
inline constexpr int kMaxTextureStages = 8;
inline constexpr int kMaxLights = 8;
inline constexpr int kMaxClipPlanes = 6;

// Numbering starts at 1 with TOP_DISABLE, so a zeroed stage state is not a valid operation, not
// even a disabled one.
enum TextureOp : uint32_t {
    TOP_DISABLE = 1,
    TOP_SELECTARG1 = 2,
    TOP_SELECTARG2 = 3,
    TOP_MODULATE = 4,
    TOP_MODULATE2X = 5,
    TOP_MODULATE4X = 6,
    TOP_ADD = 7,
    TOP_ADDSIGNED = 8,
    TOP_ADDSIGNED2X = 9,
    TOP_SUBTRACT = 10,
    TOP_ADDSMOOTH = 11,
    TOP_BLENDDIFFUSEALPHA = 12,
    TOP_BLENDTEXTUREALPHA = 13,
    TOP_BLENDFACTORALPHA = 14,
    TOP_BLENDTEXTUREALPHAPM = 15,
    TOP_BLENDCURRENTALPHA = 16,
    TOP_PREMODULATE = 17,
    TOP_MODULATEALPHA_ADDCOLOR = 18,
    TOP_MODULATECOLOR_ADDALPHA = 19,
    TOP_MODULATEINVALPHA_ADDCOLOR = 20,
    TOP_MODULATEINVCOLOR_ADDALPHA = 21,
    TOP_BUMPENVMAP = 22,
    TOP_BUMPENVMAPLUMINANCE = 23,
    TOP_DOTPRODUCT3 = 24,
    TOP_MULTIPLYADD = 25,
    TOP_LERP = 26,
};

// The low four bits choose a source and the two high flags modify it. 0x12 is the complement of
// the texture: masking with TA_SELECTMASK leaves 2, TA_TEXTURE. TA_DIFFUSE is 0, so it must be
// compared after masking and cannot be tested as a bit.
enum TextureArg : uint32_t {
    TA_SELECTMASK = 0xF,
    TA_DIFFUSE = 0,
    TA_CURRENT = 1,
    TA_TEXTURE = 2,
    TA_TFACTOR = 3,
    TA_SPECULAR = 4,
    TA_TEMP = 5,
    TA_COMPLEMENT = 0x10,
    TA_ALPHAREPLICATE = 0x20,
};

// The mode occupies the upper 16 bits and is combined with a coordinate set index in the lower
// ones: 0x20001 is camera-space position with index 1. Modes are numbers, not separate flags,
// since 0x30000 contains the bits of both 0x10000 and 0x20000; compare the whole upper half.
enum TexCoordIndexFlags : uint32_t {
    TCI_PASSTHRU = 0,
    TCI_CAMERASPACENORMAL = 0x10000,
    TCI_CAMERASPACEPOSITION = 0x20000,
    TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000,
    TCI_SPHEREMAP = 0x40000,
};

// TTFF_PROJECTED is a flag added to a count: 259 is three components with projection. Strip it
// before comparing with the COUNT values.
enum TextureTransformFlags : uint32_t {
    TTFF_DISABLE = 0,
    TTFF_COUNT1 = 1,
    TTFF_COUNT2 = 2,
    TTFF_COUNT3 = 3,
    TTFF_COUNT4 = 4,
    TTFF_PROJECTED = 256,
};

enum TextureAddress : uint32_t {
    TADDRESS_WRAP = 1,
    TADDRESS_MIRROR = 2,
    TADDRESS_CLAMP = 3,
    TADDRESS_BORDER = 4,
    TADDRESS_MIRRORONCE = 5,
};
// One set of values serves the magnification, minification and mip filters. TEXF_NONE matters for
// the mip filter, where it turns mip levels off.
enum TextureFilter : uint32_t {
    TEXF_NONE = 0,
    TEXF_POINT = 1,
    TEXF_LINEAR = 2,
    TEXF_ANISOTROPIC = 3,
};
enum Blend : uint32_t {
    BLEND_ZERO = 1,
    BLEND_ONE = 2,
    BLEND_SRCCOLOR = 3,
    BLEND_INVSRCCOLOR = 4,
    BLEND_SRCALPHA = 5,
    BLEND_INVSRCALPHA = 6,
    BLEND_DESTALPHA = 7,
    BLEND_INVDESTALPHA = 8,
    BLEND_DESTCOLOR = 9,
    BLEND_INVDESTCOLOR = 10,
    BLEND_SRCALPHASAT = 11,
    BLEND_BOTHSRCALPHA = 12,
    BLEND_BOTHINVSRCALPHA = 13,
};
enum BlendOp : uint32_t {
    BLENDOP_ADD = 1,
    BLENDOP_SUBTRACT = 2,
    BLENDOP_REVSUBTRACT = 3,
    BLENDOP_MIN = 4,
    BLENDOP_MAX = 5,
};
// Subtracting 1 leaves three bits: 1 for less, 2 for equal, 4 for greater. CMP_LESSEQUAL is 4,
// giving 3, less or equal; CMP_ALWAYS is 8, giving 7, all three.
enum Cmp : uint32_t {
    CMP_NEVER = 1,
    CMP_LESS = 2,
    CMP_EQUAL = 3,
    CMP_LESSEQUAL = 4,
    CMP_GREATER = 5,
    CMP_NOTEQUAL = 6,
    CMP_GREATEREQUAL = 7,
    CMP_ALWAYS = 8,
};
// The value names the winding that is thrown away, not the one that is kept.
enum Cull : uint32_t { CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3 };
enum Fill : uint32_t { FILL_POINT = 1, FILL_WIREFRAME = 2, FILL_SOLID = 3 };
enum Shade : uint32_t { SHADE_FLAT = 1, SHADE_GOURAUD = 2, SHADE_PHONG = 3 };
enum ZBuffer : uint32_t { ZB_FALSE = 0, ZB_TRUE = 1, ZB_USEW = 2 };
enum StencilOp : uint32_t {
    STENCILOP_KEEP = 1,
    STENCILOP_ZERO = 2,
    STENCILOP_REPLACE = 3,
    STENCILOP_INCRSAT = 4,
    STENCILOP_DECRSAT = 5,
    STENCILOP_INVERT = 6,
    STENCILOP_INCR = 7,
    STENCILOP_DECR = 8,
};
enum FogMode : uint32_t { FOG_NONE = 0, FOG_EXP = 1, FOG_EXP2 = 2, FOG_LINEAR = 3 };
enum MaterialColorSource : uint32_t { MCS_MATERIAL = 0, MCS_COLOR1 = 1, MCS_COLOR2 = 2 };
// Reversed from the usual booleans: 0 enables and 1 disables.
enum DebugMonitorToken : uint32_t { DMT_ENABLE = 0, DMT_DISABLE = 1 };

// The texture matrix of stage n is TS_TEXTURE0 + n, so stage 3 is 19.
enum TransformState : uint32_t {
    TS_VIEW = 2,
    TS_PROJECTION = 3,
    TS_TEXTURE0 = 16,
    TS_TEXTURE7 = 23,
    TS_WORLD = 256,
};

enum PrimitiveType : uint32_t {
    PT_POINTLIST = 1,
    PT_LINELIST = 2,
    PT_LINESTRIP = 3,
    PT_TRIANGLELIST = 4,
    PT_TRIANGLESTRIP = 5,
    PT_TRIANGLEFAN = 6,
};

enum LightType : uint32_t { LIGHT_POINT = 1, LIGHT_SPOT = 2, LIGHT_DIRECTIONAL = 3 };

// Flexible vertex format bits.
enum Fvf : uint32_t {
    FVF_XYZ = 0x002,
    FVF_XYZRHW = 0x004,
    // Position is a field of several bits, so mask first and then compare with FVF_XYZ or
    // FVF_XYZRHW.
    FVF_POSITION_MASK = 0x00E,
    FVF_NORMAL = 0x010,
    FVF_PSIZE = 0x020,
    FVF_DIFFUSE = 0x040,
    FVF_SPECULAR = 0x080,
    // The number of coordinate sets is a count, not flags: 0x244 masked is 0x200, and shifted
    // right by 8 gives 2 sets. Their sizes are in the bits from 16 up, which TexCoordSize reads.
    FVF_TEXCOUNT_MASK = 0xF00,
    FVF_TEXCOUNT_SHIFT = 8,
};

enum ClearFlags : uint32_t { CLEAR_TARGET = 1, CLEAR_ZBUFFER = 2, CLEAR_STENCIL = 4 };
enum LockFlags : uint32_t {
    LOCK_READONLY = 0x10,
    LOCK_NOSYSLOCK = 0x800,
    LOCK_NOOVERWRITE = 0x1000,
    LOCK_DISCARD = 0x2000,
};
enum Usage : uint32_t {
    USAGE_RENDERTARGET = 1,
    USAGE_DEPTHSTENCIL = 2,
    USAGE_WRITEONLY = 8,
    USAGE_DYNAMIC = 0x200,
};
// Plain numbers, unlike the usage and lock flags above; they cannot be combined with OR.
enum Pool : uint32_t { POOL_DEFAULT = 0, POOL_MANAGED = 1, POOL_SYSTEMMEM = 2, POOL_SCRATCH = 3 };
// The order is the same as GL's cube face targets, so a face number can be added to
// GL_TEXTURE_CUBE_MAP_POSITIVE_X.
enum CubeFace : uint32_t {
    CUBEMAP_FACE_POSITIVE_X = 0,
    CUBEMAP_FACE_NEGATIVE_X = 1,
    CUBEMAP_FACE_POSITIVE_Y = 2,
    CUBEMAP_FACE_NEGATIVE_Y = 3,
    CUBEMAP_FACE_POSITIVE_Z = 4,
    CUBEMAP_FACE_NEGATIVE_Z = 5,
};

// Row-vector matrix: a point p transforms as p x M, translation in the last row.
struct Matrix {
    // Indexed by row, then column, so the x translation is m[3][0]. In memory this equals GL's
    // column-major layout for column vectors, so the floats need no transpose for a shader that
    // multiplies matrix by vector.
    float m[4][4];
    static Matrix Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }
};

struct ColorValue {
    float r, g, b, a;
};
struct Vector3 {
    float x, y, z;
};

// No member has a default, so a local Material holds garbage until it is filled or initialised
// with empty braces. The same goes for the other plain structs here.
struct Material {
    ColorValue diffuse, ambient, specular, emissive;
    float power;
};

// The colours run diffuse, specular, ambient, while Material has ambient second; a positional
// initialiser copied from one to the other swaps two of them.
struct Light {
    uint32_t type;  // LightType
    ColorValue diffuse, specular, ambient;
    Vector3 position, direction;
    float range, falloff;
    float attenuation0, attenuation1, attenuation2;
    float theta, phi;
};

struct Viewport {
    uint32_t x, y, width, height;
    float min_z, max_z;
};

// Direct3D treats right and bottom as exclusive, so the width is right minus left, with no 1
// added.
struct Rect {
    int32_t left, top, right, bottom;
};
struct Point {
    int32_t x, y;
};

// The pitch is the distance in bytes from one row to the next and can exceed the bytes of pixels
// in a row, so step rows by pitch, not by width.
struct LockedRect {
    int32_t pitch;
    void* bits;
};

// The first three fields hold Format, Usage and Pool values as raw integers.
struct SurfaceDesc {
    uint32_t format;
    uint32_t usage;
    uint32_t pool;
    uint32_t width, height;
};

// Copies the bit pattern instead of converting the number, which is how float states such as
// RS_FOGSTART fit a uint32_t value: 1.0f becomes 0x3F800000, where a cast would give 1. Copying
// the bytes avoids the undefined behaviour of reading a float through an integer pointer.
inline uint32_t FloatBits(float value) {
    uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}
// The exact inverse of FloatBits, for reading such a state back: 0x3F800000 gives 1.0f.
inline float BitsFloat(uint32_t bits) {
    float value;
    __builtin_memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace qvn::gfx
