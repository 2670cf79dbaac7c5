// Pixel formats: where red, green, blue and alpha sit in an 8-, 16-, 24- or 32-bit pixel value,
// and the conversions between such a value and an 8-8-8-8 ARGB word.
//
// A channel is described by its mask, the shift that brings it down to bit 0 and its loss: how
// many bits short of 8 it is (8 means the channel is absent). Widening shifts the bits up with
// no replication (5-bit 31 becomes 248) and narrowing truncates. Demos are tuned against the
// colours this gives, so the rounding is part of the contract, not a detail to improve.
//
// Pixel values in memory: 16- and 32-bit values are little-endian; a 24-bit value is read from
// bytes b0 b1 b2 as b0 * 65536 + b1 * 256 + b2, so FormatRGB24 keeps R, G, B in memory order and
// FormatBGR24 keeps B, G, R. An 8-bit value is an index into the image's palette.
#pragma once

#include <cstdint>

namespace qvn {

struct PixelFormat {
    uint32_t bitsPerPixel;
    uint32_t redMask;
    uint32_t greenMask;
    uint32_t blueMask;
    uint32_t alphaMask;
    uint32_t redShift;
    uint32_t greenShift;
    uint32_t blueShift;
    uint32_t alphaShift;
    uint32_t redLoss;
    uint32_t greenLoss;
    uint32_t blueLoss;
    uint32_t alphaLoss;

    bool operator==(const PixelFormat&) const = default;
};

// clang-format off
inline constexpr PixelFormat FormatPalette8{8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8};
inline constexpr PixelFormat FormatRGB555{16, 0x7C00, 0x3E0, 0x1F, 0, 10, 5, 0, 0, 3, 3, 3, 8};
inline constexpr PixelFormat FormatRGB565{16, 0xF800, 0x7E0, 0x1F, 0, 11, 5, 0, 0, 3, 2, 3, 8};
inline constexpr PixelFormat FormatARGB4444{16, 0xF00, 0xF0, 0xF, 0xF000, 8, 4, 0, 12, 4, 4, 4, 4};
// The alpha mask lies outside the 16 bits and the alpha loss is 8: the alpha bit is neither read
// nor written, and the format behaves as RGB555: its textures stay opaque.
inline constexpr PixelFormat FormatARGB1555{16, 0x7C00, 0x3E0, 0x1F, 0x80000000, 10, 5, 0, 0,
                                            3, 3, 3, 8};
inline constexpr PixelFormat FormatRGB24{24, 0xFF0000, 0xFF00, 0xFF, 0, 16, 8, 0, 0, 0, 0, 0, 8};
inline constexpr PixelFormat FormatBGR24{24, 0xFF, 0xFF00, 0xFF0000, 0, 0, 8, 16, 0, 0, 0, 0, 8};
inline constexpr PixelFormat FormatARGB32{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 16, 8, 0, 24,
                                          0, 0, 0, 0};
inline constexpr PixelFormat FormatXRGB32{32, 0xFF0000, 0xFF00, 0xFF, 0, 16, 8, 0, 0, 0, 0, 0, 8};
inline constexpr PixelFormat FormatXBGR32{32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 8, 16, 0, 0, 0, 0, 8};
// clang-format on

// The predefined format for a Direct3D format number (20 R8G8B8, 21 A8R8G8B8, 22 X8R8G8B8,
// 23 R5G6B5, 24 X1R5G5B5, 25 A1R5G5B5, 26 A4R4G4B4), or null for any other number.
const PixelFormat* FormatFromD3DFormat(uint32_t d3d_format);

// A pixel value of `format` as an ARGB word (alpha 24-31, red 16-23, green 8-15, blue 0-7).
// A format without alpha gives alpha 0xFF.
uint32_t UnpackPixel(const PixelFormat& format, uint32_t value);
// An ARGB word as a pixel value of `format`; channels the format lacks are dropped.
uint32_t PackPixel(const PixelFormat& format, uint32_t argb);

// The pixel value stored at `address` in a format of `bits_per_pixel` bits (8, 16, 24 or 32).
uint32_t ReadPixelValue(const uint8_t* address, uint32_t bits_per_pixel);
void WritePixelValue(uint8_t* address, uint32_t bits_per_pixel, uint32_t value);

}  // namespace qvn
