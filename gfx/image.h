// Image: the engine's in-memory picture. Everything that becomes a texture passes through here:
// pictures loaded from TGA, BMP, JPEG and PNG files, converted between pixel formats, resampled to
// texture sizes, cut into pieces and reduced into mip chains.
//
// Pixels are stored row 0 first, `pitch` bytes apart; a pixel takes bitsPerPixel / 8 bytes. An
// image either owns its pixel memory or works on memory it was given (a locked texture level),
// and an 8-bit image likewise owns or borrows its palette. Images are movable, not copyable.
//
// Every operation returns 0, or -1 on failure, and reports nothing itself: callers name the
// file or texture in their own messages. Only Load, which knows the name, traces a picture
// file that is there but cannot be read. Sizes are computed in 64 bits, and a picture file
// whose header claims more pixels than the file can hold is refused before anything is
// allocated. Single-threaded, like the rest of the engine.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/atomic_file.h"
#include "gfx/pixel_format.h"

namespace qvn {

class DataFile;

struct ImageDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    PixelFormat format = FormatPalette8;
};

inline constexpr int kPaletteEntries = 256;

// The colours of an 8-bit image: 256 entries of 4 bytes, each holding a pixel value of `format`
// (FormatXRGB32 unless the palette came from elsewhere).
struct ImagePalette {
    uint8_t entries[kPaletteEntries * 4] = {};
    PixelFormat format = FormatXRGB32;
};

class Image {
  public:
    Image() = default;
    ~Image() { Release(); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    // Releases what the image owned and takes on `description`. Without `pixel_memory` it
    // allocates width * height pixels (zeroed) with pitch = width * bytes per pixel, whatever
    // the description's pitch; with it, the image uses that memory with the given pitch, which
    // must be at least a row's bytes. An 8-bit image borrows `palette` when given, and
    // otherwise owns a black FormatXRGB32 palette. -1 for a bit depth other than 8, 16, 24 or
    // 32, a size that does not fit in memory, or a failed allocation (the image is then empty).
    int Create(const ImageDescription& description, uint8_t* pixel_memory = nullptr,
               ImagePalette* palette = nullptr);
    void Release();

    ImageDescription Description() const { return {width, height, pitch, format}; }
    uint8_t* PixelAddress(uint32_t x, uint32_t y) {
        return pixels + static_cast<size_t>(x) * (format.bitsPerPixel / 8) +
               static_cast<size_t>(y) * pitch;
    }
    const uint8_t* PixelAddress(uint32_t x, uint32_t y) const {
        return const_cast<Image*>(this)->PixelAddress(x, y);
    }

    // Converts `source` (same width and height) into this image's format, keeping this image's
    // memory. -1 on a size mismatch, an empty image, or a true-colour source for an 8-bit
    // destination (no colour quantisation here); the destination is then unchanged.
    int CopyFrom(const Image& source);
    // Scales `source` to this image's size and format by area averaging. -1 for an empty
    // image or a format CopyFrom cannot produce.
    int ResampleFrom(const Image& source);
    // Makes this image an owning copy of `source`: its description, pixels and palette.
    int Assign(const Image& source);
    // Copies a w x h rectangle from (sx, sy) in `source` to (dx, dy) here, clipped on all four
    // sides of both images. -1 unless both have the same format; nothing left to copy is 0.
    int Blit(const Image& source, int sx, int sy, int w, int h, int dx, int dy);

    // Picture files (gfx/image_files.cpp). A failing load leaves the image as it was.
    //
    // Load chooses the reader by extension (TGA, BMP, JPG, PNG, any case); a name without one
    // of these tries name.TGA, then name.BMP, then name.JPG, then name.PNG. With `pair_alpha` it
    // first looks for a colour picture "<name without extension>@RGB.JPG" and a grey one
    // "...@ALPHA.JPG" of the same size and combines them into an ARGB32 image whose alpha is the
    // grey picture's red.
    int Load(std::string_view name, bool pair_alpha = false);
    // The readers take a file opened for reading, positioned at the start of the picture, and
    // leave it open. TGA: uncompressed or run-length true colour, 24 bits as FormatBGR24,
    // otherwise 32 bits as FormatARGB32. BMP: uncompressed 8-bit (FormatPalette8) or 24-bit
    // (FormatBGR24). JPEG: three-component pictures only, as FormatRGB24. PNG: every colour
    // type, 16-bit samples rounded to 8, interlaced or not; FormatARGB32 when the picture has alpha
    // (a channel or a transparent palette entry), otherwise FormatBGR24. JPEG and PNG refuse a
    // picture of more than 256 MiB decoded.
    int LoadTga(DataFile* file);
    int LoadBmp(DataFile* file);
    int LoadJpeg(DataFile* file);
    int LoadPng(DataFile* file);
    // Writes a 32-bit top-down TGA through app/atomic_file: the file appears complete or not at
    // all, flushed to the disk, with 0666 less the umask when new. With FolderSync::kLater the
    // caller flushes the folder (SyncFolder) once after many pictures. -1 when the image cannot
    // be converted, is larger than 65535 in either direction, or any write fails.
    int SaveTga(std::string_view name, FolderSync folder = FolderSync::kNow) const;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    PixelFormat format = FormatPalette8;
    bool ownsPixels = false;
    bool ownsPalette = false;
    bool valid = false;
    uint8_t* pixels = nullptr;
    ImagePalette* palette = nullptr;  // 8-bit images only
};

// Fills the mip levels levels[0] .. levels[count - 1], already created with their sizes and one
// common format, from `source`. From a 24- or 32-bit true-colour source into 16-bit levels,
// level 0 of the source's size is error-diffused and each level of exactly half the size of the
// one before is box-filtered in the 16-bit format, carrying the rounding remainders along; into
// 32-bit levels the half-size levels are box-filtered at 8 bits per channel and, with
// `renormalise`, their (r, g, b) rescaled to length 255 (normal maps). Any other level or
// combination is resampled. -1 when the levels differ in format or a level fails.
int BuildMipChain(const Image& source, Image* levels, int count, bool renormalise);

}  // namespace qvn
