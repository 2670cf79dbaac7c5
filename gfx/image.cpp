// Image in memory: lifetime, format conversion, resampling, blits and mip chains.
//
// Sections:
//   1. Lifetime: Create, Release, moves
//   2. Format conversion: CopyFrom, Assign
//   3. Resampling: the 2x2 reduction to 16 bits and the two area-averaging passes
//   4. Blit
//   5. Mip chains: error diffusion, box filters, BuildMipChain

#include "gfx/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace qvn {

namespace {

uint32_t BytesPerPixel(const PixelFormat& format) {
    return format.bitsPerPixel / 8;
}

bool IsEmpty(const Image& image) {
    return !image.valid || image.pixels == nullptr || image.width == 0 || image.height == 0;
}

bool IsPowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

bool IsExactHalf(const Image& smaller, const Image& larger) {
    return static_cast<uint64_t>(smaller.width) * 2 == larger.width &&
           static_cast<uint64_t>(smaller.height) * 2 == larger.height;
}

bool IsTrueColour(const PixelFormat& format) {
    return format == FormatARGB32 || format == FormatXRGB32 || format == FormatRGB24 ||
           format == FormatBGR24;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 1. Lifetime

Image::Image(Image&& other) noexcept {
    *this = std::move(other);
}

Image& Image::operator=(Image&& other) noexcept {
    if (this == &other) return *this;
    Release();
    width = other.width;
    height = other.height;
    pitch = other.pitch;
    format = other.format;
    ownsPixels = other.ownsPixels;
    ownsPalette = other.ownsPalette;
    valid = other.valid;
    pixels = other.pixels;
    palette = other.palette;
    other.ownsPixels = false;
    other.ownsPalette = false;
    other.Release();
    return *this;
}

int Image::Create(const ImageDescription& description, uint8_t* pixel_memory,
                  ImagePalette* given_palette) {
    Release();
    const uint32_t bits = description.format.bitsPerPixel;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
    const uint64_t row_bytes = static_cast<uint64_t>(description.width) * (bits / 8);

    uint8_t* memory = pixel_memory;
    uint32_t row_pitch = description.pitch;
    if (memory == nullptr) {
        uint64_t total = 0;
        if (row_bytes > UINT32_MAX ||
            __builtin_mul_overflow(row_bytes, description.height, &total) ||
            total > static_cast<uint64_t>(PTRDIFF_MAX)) {
            return -1;
        }
        memory = new (std::nothrow) uint8_t[static_cast<size_t>(total)]();
        if (memory == nullptr) return -1;
        row_pitch = static_cast<uint32_t>(row_bytes);
    } else if (row_pitch < row_bytes) {
        return -1;  // rows would overlap: every write would spoil the next row
    }

    ImagePalette* colours = nullptr;
    bool owns_colours = false;
    if (bits == 8) {
        colours = given_palette;
        if (colours == nullptr) {
            colours = new (std::nothrow) ImagePalette();
            if (colours == nullptr) {
                if (memory != pixel_memory) delete[] memory;
                return -1;
            }
            owns_colours = true;
        }
    }

    width = description.width;
    height = description.height;
    pitch = row_pitch;
    format = description.format;
    pixels = memory;
    ownsPixels = memory != pixel_memory;
    palette = colours;
    ownsPalette = owns_colours;
    valid = true;
    return 0;
}

void Image::Release() {
    if (ownsPixels) delete[] pixels;
    if (ownsPalette) delete palette;
    pixels = nullptr;
    palette = nullptr;
    ownsPixels = false;
    ownsPalette = false;
    valid = false;
    width = 0;
    height = 0;
    pitch = 0;
}

// ---------------------------------------------------------------------------------------------
// 2. Format conversion

namespace {

void CopyRows(const Image& source, Image& destination) {
    const size_t row_bytes = static_cast<size_t>(source.width) * BytesPerPixel(source.format);
    for (uint32_t y = 0; y < source.height; ++y) {
        // memmove: CopyFrom(*this) is legal and copies a row onto itself.
        std::memmove(destination.PixelAddress(0, y), source.PixelAddress(0, y), row_bytes);
    }
}

// 32-bit pictures into RGB565/RGB555 is how most pictures become textures; shifting whole words
// gives the same truncation as unpacking and packing each channel, at a fraction of the cost.
// Neither 16-bit format keeps alpha, so ARGB32 takes this path as well as XRGB32.
void CopyXrgbTo16(const Image& source, Image& destination) {
    const bool is_565 = destination.format == FormatRGB565;
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t* in = source.PixelAddress(0, y);
        uint8_t* out = destination.PixelAddress(0, y);
        for (uint32_t x = 0; x < source.width; ++x, in += 4, out += 2) {
            const uint32_t v = ReadPixelValue(in, 32);
            const uint32_t packed =
                is_565 ? ((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v >> 3) & 0x1F)
                       : ((v >> 9) & 0x7C00) | ((v >> 6) & 0x3E0) | ((v >> 3) & 0x1F);
            WritePixelValue(out, 16, packed);
        }
    }
}

// XRGB32 to ARGB32: the same bytes with alpha set, as UnpackPixel reads an X8 format. Every
// frame export's read-back goes this way.
void OpaqueXrgbToArgb(const Image& source, Image& destination) {
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t* in = source.PixelAddress(0, y);
        uint8_t* out = destination.PixelAddress(0, y);
        for (uint32_t x = 0; x < source.width; ++x, in += 4, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xFF;
        }
    }
}

void ConvertPixels(const Image& source, Image& destination) {
    const uint32_t in_bits = source.format.bitsPerPixel;
    const uint32_t out_bits = destination.format.bitsPerPixel;
    for (uint32_t y = 0; y < source.height; ++y) {
        const uint8_t* in = source.PixelAddress(0, y);
        uint8_t* out = destination.PixelAddress(0, y);
        for (uint32_t x = 0; x < source.width; ++x, in += in_bits / 8, out += out_bits / 8) {
            const uint32_t argb = UnpackPixel(source.format, ReadPixelValue(in, in_bits));
            WritePixelValue(out, out_bits, PackPixel(destination.format, argb));
        }
    }
}

// An entry of the palette as an ARGB word.
uint32_t PaletteColour(const ImagePalette& palette, int index) {
    return UnpackPixel(palette.format,
                       ReadPixelValue(palette.entries + index * 4, palette.format.bitsPerPixel));
}

}  // namespace

int Image::CopyFrom(const Image& source) {
    if (IsEmpty(source) || IsEmpty(*this)) return -1;
    if (source.width != width || source.height != height) return -1;
    const bool indexed_source = source.format.bitsPerPixel == 8;
    const bool indexed_destination = format.bitsPerPixel == 8;

    if (!indexed_source && !indexed_destination) {
        if (source.format == format) {
            CopyRows(source, *this);
        } else if (source.format == FormatXRGB32 && format == FormatARGB32) {
            OpaqueXrgbToArgb(source, *this);
        } else if ((format == FormatRGB565 || format == FormatRGB555) &&
                   (source.format == FormatXRGB32 || source.format == FormatARGB32)) {
            CopyXrgbTo16(source, *this);
        } else {
            ConvertPixels(source, *this);
        }
        return 0;
    }
    if (indexed_destination && !indexed_source) return -1;
    if (source.palette == nullptr) return -1;

    if (indexed_destination) {
        if (palette == nullptr) return -1;
        // Entry by entry, so a palette shared with the source is converted in place correctly.
        for (int i = 0; i < kPaletteEntries; ++i) {
            const uint32_t argb = PaletteColour(*source.palette, i);
            WritePixelValue(palette->entries + i * 4, palette->format.bitsPerPixel,
                            PackPixel(palette->format, argb));
        }
        CopyRows(source, *this);
        return 0;
    }

    uint32_t table[kPaletteEntries];
    for (int i = 0; i < kPaletteEntries; ++i) {
        table[i] = PackPixel(format, PaletteColour(*source.palette, i));
    }
    const uint32_t out_bits = format.bitsPerPixel;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = source.PixelAddress(0, y);
        uint8_t* out = PixelAddress(0, y);
        for (uint32_t x = 0; x < width; ++x, out += out_bits / 8) {
            WritePixelValue(out, out_bits, table[in[x]]);
        }
    }
    return 0;
}

int Image::Assign(const Image& source) {
    if (&source == this) return valid ? 0 : -1;
    if (!source.valid) return -1;
    Image copy;
    if (copy.Create(source.Description()) != 0) return -1;
    if (source.pixels != nullptr) CopyRows(source, copy);
    // The entries' format travels with them: bytes alone would be read in the wrong format.
    if (copy.palette != nullptr && source.palette != nullptr) *copy.palette = *source.palette;
    *this = std::move(copy);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 3. Resampling
//
// A pass maps a source line of n samples onto m: destination sample i averages the source
// interval [x0, x0 + n/m), each source pixel weighted by how much of it the interval covers.
// The interval start is kept as an integer and a float fraction so it does not drift on long
// lines. Results are truncated and computed in single precision: demos are tuned against these
// exact colours.

namespace {

struct Tap {
    uint32_t index;
    float weight;
};

// The taps of every destination sample: those of sample i are taps[starts[i]] up to
// taps[starts[i + 1]]. Indices are clamped so float error at the far end never reads past the
// last source pixel.
void BuildTaps(uint32_t source_length, uint32_t destination_length, std::vector<Tap>& taps,
               std::vector<size_t>& starts) {
    const double step = static_cast<double>(source_length) / destination_length;
    const uint32_t step_whole = static_cast<uint32_t>(step);
    const float step_fraction = static_cast<float>(step - step_whole);
    const float step_float = static_cast<float>(step);
    const uint64_t last = source_length - 1;
    auto clamp = [last](uint64_t index) { return static_cast<uint32_t>(std::min(index, last)); };

    taps.clear();
    starts.clear();
    starts.reserve(destination_length + 1);
    uint64_t x0_whole = 0;
    float x0_fraction = 0.0f;
    for (uint32_t i = 0; i < destination_length; ++i) {
        starts.push_back(taps.size());
        const float x0 = static_cast<float>(x0_whole) + x0_fraction;
        const float x1 = x0 + step_float;
        const float first = std::floor(x0);
        if (x1 <= first + 1.0f) {
            taps.push_back({clamp(static_cast<uint64_t>(first)), 1.0f});  // inside one pixel
        } else {
            const float first_end = std::ceil(x0);
            if (first_end - x0 != 0.0f) {
                taps.push_back({clamp(static_cast<uint64_t>(first)), first_end - x0});
            }
            const float last_start = std::trunc(x1);
            for (uint64_t k = static_cast<uint64_t>(first_end);
                 k < static_cast<uint64_t>(last_start); ++k) {
                taps.push_back({clamp(k), 1.0f});
            }
            const float last_weight = x1 - std::max(last_start, x0);
            if (last_weight != 0.0f) {
                taps.push_back({clamp(static_cast<uint64_t>(last_start)), last_weight});
            }
        }
        x0_whole += step_whole;
        x0_fraction += step_fraction;
        if (x0_fraction > 1.0f) {
            x0_fraction -= 1.0f;
            ++x0_whole;
        }
    }
    starts.push_back(taps.size());
}

// The weighted average of ARGB32 pixels, channel by channel, each quotient truncated.
template <typename PixelAt>
uint32_t Average(const Tap* begin, const Tap* end, PixelAt pixel_at) {
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float total_weight = 0.0f;
    for (const Tap* tap = begin; tap != end; ++tap) {
        const uint32_t argb = ReadPixelValue(pixel_at(tap->index), 32);
        for (int channel = 0; channel < 4; ++channel) {
            sums[channel] += tap->weight * static_cast<float>((argb >> (channel * 8)) & 0xFF);
        }
        total_weight += tap->weight;
    }
    uint32_t result = 0;
    for (int channel = 0; channel < 4; ++channel) {
        const float value = total_weight > 0.0f ? sums[channel] / total_weight : 0.0f;
        result |= std::min(static_cast<uint32_t>(value), 255u) << (channel * 8);
    }
    return result;
}

void ResampleRows(const Image& source, Image& destination) {
    std::vector<Tap> taps;
    std::vector<size_t> starts;
    BuildTaps(source.width, destination.width, taps, starts);
    for (uint32_t y = 0; y < destination.height; ++y) {
        auto pixel_at = [&source, y](uint32_t x) { return source.PixelAddress(x, y); };
        for (uint32_t x = 0; x < destination.width; ++x) {
            const uint32_t argb =
                Average(taps.data() + starts[x], taps.data() + starts[x + 1], pixel_at);
            WritePixelValue(destination.PixelAddress(x, y), 32, argb);
        }
    }
}

void ResampleColumns(const Image& source, Image& destination) {
    std::vector<Tap> taps;
    std::vector<size_t> starts;
    BuildTaps(source.height, destination.height, taps, starts);
    for (uint32_t y = 0; y < destination.height; ++y) {
        for (uint32_t x = 0; x < destination.width; ++x) {
            auto pixel_at = [&source, x](uint32_t row) { return source.PixelAddress(x, row); };
            const uint32_t argb =
                Average(taps.data() + starts[y], taps.data() + starts[y + 1], pixel_at);
            WritePixelValue(destination.PixelAddress(x, y), 32, argb);
        }
    }
}

// Halving a power-of-two picture into a 16-bit texture: each channel's four values are quartered
// before they are summed, then narrowed.
void HalveTo16(const Image& source, Image& destination) {
    const bool is_565 = destination.format == FormatRGB565;
    for (uint32_t y = 0; y < destination.height; ++y) {
        for (uint32_t x = 0; x < destination.width; ++x) {
            const uint32_t block[4] = {
                ReadPixelValue(source.PixelAddress(2 * x, 2 * y), 32),
                ReadPixelValue(source.PixelAddress(2 * x + 1, 2 * y), 32),
                ReadPixelValue(source.PixelAddress(2 * x, 2 * y + 1), 32),
                ReadPixelValue(source.PixelAddress(2 * x + 1, 2 * y + 1), 32),
            };
            uint32_t red = 0, green = 0, blue = 0;
            for (uint32_t argb : block) {
                red += ((argb >> 16) & 0xFF) / 4;
                green += ((argb >> 8) & 0xFF) / 4;
                blue += (argb & 0xFF) / 4;
            }
            const uint32_t packed = is_565 ? (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3
                                           : (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
            WritePixelValue(destination.PixelAddress(x, y), 16, packed);
        }
    }
}

int ResampleArgb(const Image& argb, Image& destination) {
    if (IsPowerOfTwo(argb.width) && IsPowerOfTwo(argb.height) && IsExactHalf(destination, argb) &&
        (destination.format == FormatRGB565 || destination.format == FormatRGB555)) {
        HalveTo16(argb, destination);
        return 0;
    }
    Image rows;
    Image both;
    if (rows.Create({destination.width, argb.height, 0, FormatARGB32}) != 0) return -1;
    if (both.Create({destination.width, destination.height, 0, FormatARGB32}) != 0) return -1;
    ResampleRows(argb, rows);
    ResampleColumns(rows, both);
    return destination.CopyFrom(both);
}

}  // namespace

int Image::ResampleFrom(const Image& source) {
    if (IsEmpty(source) || IsEmpty(*this)) return -1;
    if (source.width == width && source.height == height) return CopyFrom(source);
    try {
        if (source.format == FormatARGB32) return ResampleArgb(source, *this);
        Image argb;
        if (argb.Create({source.width, source.height, 0, FormatARGB32}) != 0) return -1;
        if (argb.CopyFrom(source) != 0) return -1;
        return ResampleArgb(argb, *this);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// ---------------------------------------------------------------------------------------------
// 4. Blit

int Image::Blit(const Image& source, int sx, int sy, int w, int h, int dx, int dy) {
    if (!(source.format == format) || !source.valid || !valid) return -1;
    // 64 bits: an origin near INT_MIN must not wrap when the other origin moves it.
    int64_t from_x = sx, from_y = sy, to_x = dx, to_y = dy, cut_w = w, cut_h = h;
    if (from_x < 0) {
        to_x -= from_x;
        cut_w += from_x;
        from_x = 0;
    }
    if (from_y < 0) {
        to_y -= from_y;
        cut_h += from_y;
        from_y = 0;
    }
    if (to_x < 0) {
        from_x -= to_x;
        cut_w += to_x;
        to_x = 0;
    }
    if (to_y < 0) {
        from_y -= to_y;
        cut_h += to_y;
        to_y = 0;
    }
    cut_w = std::min(cut_w, static_cast<int64_t>(source.width) - from_x);
    cut_h = std::min(cut_h, static_cast<int64_t>(source.height) - from_y);
    cut_w = std::min(cut_w, static_cast<int64_t>(width) - to_x);
    cut_h = std::min(cut_h, static_cast<int64_t>(height) - to_y);
    if (cut_w <= 0 || cut_h <= 0 || source.pixels == nullptr || pixels == nullptr) return 0;

    const size_t row_bytes = static_cast<size_t>(cut_w) * BytesPerPixel(format);
    // Within one image a copy downwards must start at the bottom, or it reads rows it wrote.
    const bool upwards = &source == this && to_y > from_y;
    for (int64_t i = 0; i < cut_h; ++i) {
        const int64_t row = upwards ? cut_h - 1 - i : i;
        std::memmove(
            PixelAddress(static_cast<uint32_t>(to_x), static_cast<uint32_t>(to_y + row)),
            source.PixelAddress(static_cast<uint32_t>(from_x), static_cast<uint32_t>(from_y + row)),
            row_bytes);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 5. Mip chains

namespace {

struct ChannelLayout {
    uint32_t mask;
    uint32_t shift;
    uint32_t loss;
};

// Alpha, red, green, blue: the order of the bytes of an ARGB word from the top.
void ChannelsOf(const PixelFormat& f, ChannelLayout (&channels)[4]) {
    channels[0] = {f.alphaMask, f.alphaShift, f.alphaLoss};
    channels[1] = {f.redMask, f.redShift, f.redLoss};
    channels[2] = {f.greenMask, f.greenShift, f.greenLoss};
    channels[3] = {f.blueMask, f.blueShift, f.blueLoss};
}

// Level 0 of a 16-bit chain: Floyd-Steinberg error diffusion from the 8-bit channels, so
// gradients do not band. The errors of each channel are kept in two rows with a spare pixel at
// each end; a pixel's error is value & (dropped bits), added as 16ths to its neighbours.
int DiffuseTo16(const Image& source, Image& destination) {
    const uint32_t width = destination.width;
    const bool has_alpha = source.format.bitsPerPixel == 32;
    ChannelLayout out_channels[4];
    ChannelsOf(destination.format, out_channels);
    ChannelLayout in_channels[4];
    ChannelsOf(source.format, in_channels);

    const size_t row_entries = (static_cast<size_t>(width) + 2) * 4;
    std::vector<int32_t> error_rows(row_entries * 2, 0);
    int32_t* current = error_rows.data();
    int32_t* next = error_rows.data() + row_entries;

    for (uint32_t y = 0; y < destination.height; ++y) {
        std::swap(current, next);
        std::fill(next, next + row_entries, 0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v =
                ReadPixelValue(source.PixelAddress(x, y), source.format.bitsPerPixel);
            uint32_t in[4];
            if (has_alpha) {
                // A 32-bit source is taken as ARGB whatever its masks say.
                in[0] = v >> 24;
                in[1] = (v >> 16) & 0xFF;
                in[2] = (v >> 8) & 0xFF;
                in[3] = v & 0xFF;
            } else {
                in[0] = 0;
                for (int c = 1; c < 4; ++c)
                    in[c] = (v & in_channels[c].mask) >> in_channels[c].shift;
            }
            uint32_t packed = 0;
            for (int c = has_alpha ? 0 : 1; c < 4; ++c) {
                const ChannelLayout& out = out_channels[c];
                if (out.loss >= 8 || out.shift >= 32) continue;  // absent in the texture
                const size_t at = (static_cast<size_t>(x) + 1) * 4 + c;
                const uint32_t value = std::min<uint32_t>(in[c] + current[at] / 16, 255);
                const int32_t error = static_cast<int32_t>(value & ((1u << out.loss) - 1));
                current[at + 4] += 7 * error;
                next[at - 4] += error;
                next[at] += 5 * error;
                next[at + 4] += 3 * error;
                packed |= (value >> out.loss) << out.shift;
            }
            WritePixelValue(destination.PixelAddress(x, y), 16, packed);
        }
    }
    return 0;
}

// A 16-bit level from the one twice its size, in the texture format itself. Each channel's
// remainder of the division by four is carried on to the next pixel so that a flat colour keeps
// its average brightness down the chain.
void HalveIn16(const Image& source, Image& destination) {
    ChannelLayout channels[4];
    ChannelsOf(destination.format, channels);
    uint32_t remainders[4] = {0, 0, 0, 0};
    for (uint32_t y = 0; y < destination.height; ++y) {
        for (uint32_t x = 0; x < destination.width; ++x) {
            const uint32_t block[4] = {
                ReadPixelValue(source.PixelAddress(2 * x, 2 * y), 16),
                ReadPixelValue(source.PixelAddress(2 * x + 1, 2 * y), 16),
                ReadPixelValue(source.PixelAddress(2 * x, 2 * y + 1), 16),
                ReadPixelValue(source.PixelAddress(2 * x + 1, 2 * y + 1), 16),
            };
            uint32_t packed = 0;
            for (int c = 0; c < 4; ++c) {
                const ChannelLayout& channel = channels[c];
                if (channel.shift >= 32) continue;
                uint32_t sum = remainders[c];
                for (uint32_t v : block) sum += (v & channel.mask) >> channel.shift;
                remainders[c] = sum & 3;
                packed |= std::min(sum >> 2, channel.mask >> channel.shift) << channel.shift;
            }
            WritePixelValue(destination.PixelAddress(x, y), 16, packed);
        }
    }
}

// A 32-bit level from the one twice its size at 8 bits per channel. Normal maps ask for their
// averaged vectors to be stretched back to full length.
void HalveIn32(const Image& source, Image& destination, bool renormalise) {
    ChannelLayout channels[4];
    ChannelsOf(destination.format, channels);
    for (uint32_t y = 0; y < destination.height; ++y) {
        for (uint32_t x = 0; x < destination.width; ++x) {
            const uint32_t block[4] = {
                ReadPixelValue(source.PixelAddress(2 * x, 2 * y), 32),
                ReadPixelValue(source.PixelAddress(2 * x + 1, 2 * y), 32),
                ReadPixelValue(source.PixelAddress(2 * x, 2 * y + 1), 32),
                ReadPixelValue(source.PixelAddress(2 * x + 1, 2 * y + 1), 32),
            };
            uint32_t value[4] = {0, 0, 0, 0};
            for (int c = 0; c < 4; ++c) {
                const ChannelLayout& channel = channels[c];
                if (channel.loss >= 8 || channel.shift >= 32) continue;
                uint32_t sum = 0;
                for (uint32_t v : block)
                    sum += ((v & channel.mask) >> channel.shift) << channel.loss;
                value[c] = sum >> 2;
            }
            if (renormalise) {
                // Normal maps store each component as 128 + 127 x n; the averaged vector is
                // stretched back to unit length around that bias, so a flat map stays flat.
                const float r = static_cast<float>(value[1]) - 128.0f;
                const float g = static_cast<float>(value[2]) - 128.0f;
                const float b = static_cast<float>(value[3]) - 128.0f;
                const float length = std::sqrt(r * r + g * g + b * b);
                if (length > 0.0f) {
                    const float components[3] = {r, g, b};
                    for (int c = 1; c < 4; ++c) {
                        const int stretched =
                            128 + static_cast<int>(127.0f * components[c - 1] / length);
                        value[c] = static_cast<uint32_t>(std::clamp(stretched, 0, 255));
                    }
                }
            }
            uint32_t packed = 0;
            for (int c = 0; c < 4; ++c) {
                const ChannelLayout& channel = channels[c];
                if (channel.loss >= 8 || channel.shift >= 32) continue;
                packed |= (value[c] >> channel.loss) << channel.shift;
            }
            WritePixelValue(destination.PixelAddress(x, y), 32, packed);
        }
    }
}

bool SameSize(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height;
}

}  // namespace

int BuildMipChain(const Image& source, Image* levels, int count, bool renormalise) {
    if (levels == nullptr || count < 1 || IsEmpty(source)) return -1;
    const PixelFormat level_format = levels[0].format;
    for (int k = 0; k < count; ++k) {
        if (!(levels[k].format == level_format) || IsEmpty(levels[k])) return -1;
    }
    const uint32_t level_bits = level_format.bitsPerPixel;
    if (!IsTrueColour(source.format) || (level_bits != 16 && level_bits != 32)) {
        for (int k = 0; k < count; ++k) {
            if (levels[k].ResampleFrom(source) != 0) return -1;
        }
        return 0;
    }

    try {
        for (int k = 0; k < count; ++k) {
            Image& level = levels[k];
            int result = 0;
            if (k == 0) {
                if (!SameSize(level, source)) {
                    result = level.ResampleFrom(source);
                } else if (level_bits == 16) {
                    result = DiffuseTo16(source, level);
                } else {
                    result = level.CopyFrom(source);
                }
            } else if (IsExactHalf(level, levels[k - 1])) {
                if (level_bits == 16) {
                    HalveIn16(levels[k - 1], level);
                } else {
                    HalveIn32(levels[k - 1], level, renormalise);
                }
            } else {
                result = level.ResampleFrom(levels[k - 1]);
            }
            if (result != 0) return -1;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

}  // namespace qvn
