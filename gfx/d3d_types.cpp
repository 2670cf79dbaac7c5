/*
 * Answers two questions about a format number: how many bits a pixel takes, and whether it holds
 * depth. Both are stateless switches over a raw integer, so a value outside the enum is accepted
 * and gets the fallback, 0 or false. The depth formats are listed in both switches, so adding one
 * means changing both.
 */
#include "gfx/d3d_types.h"

namespace qvn::gfx {

uint32_t FormatBitsPerPixel(uint32_t format) {
    switch (format) {
        case FMT_R3G3B2:
        case FMT_A8:
        case FMT_P8:
        case FMT_L8:
        case FMT_A4L4:
            return 8;
        case FMT_R5G6B5:
        case FMT_X1R5G5B5:
        case FMT_A1R5G5B5:
        case FMT_A4R4G4B4:
        case FMT_A8R3G3B2:
        case FMT_X4R4G4B4:
        case FMT_A8P8:
        case FMT_A8L8:
        case FMT_V8U8:
        case FMT_L6V5U5:
        case FMT_D16_LOCKABLE:
        case FMT_D15S1:
        case FMT_D16:
        case FMT_DXT1:
        case FMT_DXT2:
        case FMT_DXT3:
        case FMT_DXT4:
        case FMT_DXT5:
            return 16;
        case FMT_R8G8B8:
            return 24;
        case FMT_A8R8G8B8:
        case FMT_X8R8G8B8:
        case FMT_X8L8V8U8:
        case FMT_Q8W8V8U8:
        case FMT_V16U16:
        case FMT_W11V11U10:
        case FMT_D32:
        case FMT_D24S8:
        case FMT_D24X8:
        case FMT_D24X4S4:
            return 32;
        default:
            return 0;  // UNKNOWN, VERTEXDATA, INDEX16/32, YUY2, UYVY and anything unlisted
    }
}

// Size cannot stand in for this test: FMT_D16 and FMT_R5G6B5 are both 16 bits per pixel.
bool IsDepthFormat(uint32_t format) {
    switch (format) {
        case FMT_D16_LOCKABLE:
        case FMT_D32:
        case FMT_D15S1:
        case FMT_D24S8:
        case FMT_D16:
        case FMT_D24X8:
        case FMT_D24X4S4:
            return true;
        default:
            return false;
    }
}

}  // namespace qvn::gfx
