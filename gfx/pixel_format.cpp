/*
 * Turns packed pixels into 8-8-8-8 ARGB words and back, one pixel at a time. Converting between
 * two formats chains four steps: ReadPixelValue gathers bytes into a number, UnpackPixel widens
 * its channels, PackPixel narrows them for the target format and WritePixelValue spreads the
 * result over bytes again. The middle two work from the masks, shifts and losses of a PixelFormat,
 * the outer two from the bit count alone; none of them keeps state or checks the pointer it is
 * given.
 */
#include "gfx/pixel_format.h"

namespace qvn {

namespace {

// Bit positions of the channels in an ARGB word.
constexpr uint32_t kAlphaPosition = 24;
constexpr uint32_t kRedPosition = 16;
constexpr uint32_t kGreenPosition = 8;
constexpr uint32_t kBluePosition = 0;

// A format built by hand may hold any numbers; shifts of 32 or more would be undefined, so such
// a channel counts as absent instead.
uint32_t WidenChannel(uint32_t value, uint32_t mask, uint32_t shift, uint32_t loss,
                      uint32_t position) {
    if (loss >= 8 || shift >= 32) return 0;
    // Green of FormatRGB565: 0x07E0 is masked and shifted down to 63, then goes up by loss 2 plus
    // position 8 to 0xFC00, which is 252 in the green byte. The last mask keeps a channel whose
    // mask is wider than its loss allows from spilling into its neighbour.
    return (((value & mask) >> shift) << (loss + position)) & (0xFFu << position);
}

uint32_t NarrowChannel(uint32_t argb, uint32_t shift, uint32_t loss, uint32_t position) {
    if (loss >= 8 || shift >= 32) return 0;
    // The reverse for the same green: 255 loses its low 2 bits, becomes 63 and lands at bit 5 as
    // 0x07E0.
    return (((argb >> position) & 0xFF) >> loss) << shift;
}

}  // namespace

const PixelFormat* FormatFromD3DFormat(uint32_t d3d_format) {
    switch (d3d_format) {
        case 20:
            return &FormatRGB24;
        case 21:
            return &FormatARGB32;
        case 22:
            return &FormatXRGB32;
        case 23:
            return &FormatRGB565;
        case 24:
            return &FormatRGB555;
        case 25:
            return &FormatARGB1555;
        case 26:
            return &FormatARGB4444;
        default:
            return nullptr;
    }
}

uint32_t UnpackPixel(const PixelFormat& f, uint32_t value) {
    uint32_t argb = WidenChannel(value, f.redMask, f.redShift, f.redLoss, kRedPosition) |
                    WidenChannel(value, f.greenMask, f.greenShift, f.greenLoss, kGreenPosition) |
                    WidenChannel(value, f.blueMask, f.blueShift, f.blueLoss, kBluePosition);
    // WidenChannel gives 0 for an absent channel, which as alpha would mean fully transparent, so
    // opaque is filled in here.
    if (f.alphaLoss == 8) return argb | 0xFF000000u;
    return argb | WidenChannel(value, f.alphaMask, f.alphaShift, f.alphaLoss, kAlphaPosition);
}

uint32_t PackPixel(const PixelFormat& f, uint32_t argb) {
    uint32_t value = NarrowChannel(argb, f.redShift, f.redLoss, kRedPosition) |
                     NarrowChannel(argb, f.greenShift, f.greenLoss, kGreenPosition) |
                     NarrowChannel(argb, f.blueShift, f.blueLoss, kBluePosition);
    if (f.alphaLoss != 8) value |= NarrowChannel(argb, f.alphaShift, f.alphaLoss, kAlphaPosition);
    return value;
}

uint32_t ReadPixelValue(const uint8_t* p, uint32_t bits_per_pixel) {
    switch (bits_per_pixel) {
        case 8:
            return p[0];
        case 16:
            // Built byte by byte, so the address needs no alignment and the host's byte order does
            // not matter.
            return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
        case 24:
            return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        case 32:
            return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        default:
            return 0;
    }
}

void WritePixelValue(uint8_t* p, uint32_t bits_per_pixel, uint32_t value) {
    switch (bits_per_pixel) {
        case 8:
            p[0] = static_cast<uint8_t>(value);
            break;
        case 16:
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            break;
        case 24:
            p[0] = static_cast<uint8_t>(value >> 16);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value);
            break;
        case 32:
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>(value >> 8);
            p[2] = static_cast<uint8_t>(value >> 16);
            p[3] = static_cast<uint8_t>(value >> 24);
            break;
        default:
            break;
    }
}

}  // namespace qvn
