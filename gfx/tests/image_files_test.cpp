/*
 * Checks that Image loads TGA, BMP, JPEG and PNG files into the expected size, format and pixel
 * bytes, refuses damaged or oversized ones, and writes TGA files. The pictures are made in memory,
 * byte by byte for TGA and BMP and with libjpeg and libpng for the others, then written to a
 * TempDir and read back through Image::Load. Tests of refused loads start from the small image
 * made by Marker and use ExpectUntouched to see that it survived. The last tests cover the choice
 * of file by extension, the pairing of colour and alpha pictures, and saving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <zlib.h>

#include "app/file_layer.h"
#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// ru_maxrss is in kilobytes on Linux. It is a high-water mark that never goes down, so the
// difference of two calls shows only growth beyond the highest use so far.
long PeakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

namespace fs = std::filesystem;
using qvn::testing::PermissionsOf;
using qvn::testing::ReadBytes;
using qvn::testing::ScopedUmask;
using qvn::testing::TempDir;

// ---- fixtures: tiny files built byte by byte

std::string U16(uint32_t v) {
    // Low byte first, and bits above the sixteenth are dropped: 0x0102 becomes 02 01.
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
std::string U32(uint32_t v) {
    return U16(v) + U16(v >> 16);
}
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// Eighteen bytes, then the identification field: 12 bytes, two 16-bit sizes, the depth and the
// descriptor. The length of `id` goes into one byte, so it can be at most 255. Bit 0x20 of the
// descriptor means that the top row is stored first.
std::string TgaHeader(int type, uint32_t width, uint32_t height, int bits, int descriptor,
                      const std::string& id = "", int map_type = 0) {
    return Bytes({static_cast<int>(id.size()), map_type, type, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
           U16(width) + U16(height) + Bytes({bits, descriptor}) + id;
}

// `count` run-length packets of 128 pixels of one value each.
std::string RepeatedRun(uint32_t count, int bits) {
    // In the packet's first byte the top bit marks a run and the low seven bits hold the count
    // less one, so 0xFF is 128 pixels. The value is then cut to the depth: 5 bytes a packet at 32
    // bits, 4 at 24.
    const std::string packet = Bytes({0xFF, 0x10, 0x20, 0x30, 0x40}).substr(0, 1 + bits / 8);
    std::string runs;
    runs.reserve(packet.size() * count);
    for (uint32_t i = 0; i < count; ++i) runs += packet;
    return runs;
}

// The defaults describe a plain 24-bit file. The tables fill this by position, so the order of the
// members matters. Nothing here is checked against the rest, which lets a case describe a file
// that contradicts itself.
struct BmpLayout {
    int bits = 24;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t info_size = 40;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    std::string palette;  // 4 bytes an entry
    std::string rows;     // as stored, padding included
};

std::string Bmp(const BmpLayout& layout) {
    // These fields add up to 40 bytes. A negative size keeps its two's complement bits in the
    // cast: a height of -2 is stored as 0xFFFFFFFE.
    std::string info = U32(layout.info_size) + U32(static_cast<uint32_t>(layout.width)) +
                       U32(static_cast<uint32_t>(layout.height)) + U16(1) + U16(layout.bits) +
                       U32(layout.compression) + U32(static_cast<uint32_t>(layout.rows.size())) +
                       U32(2835) + U32(2835) + U32(layout.colours_used) + U32(0);
    // An info_size above 40 gets zeros up to that length. One below 40 still gets all 40 bytes, so
    // only the declared size is that of an older header.
    info.resize(std::max<size_t>(layout.info_size, 40), '\0');
    // Pixels start after the 14-byte file header, the info header and the palette: 14 + 40 + 8 =
    // 62 with two palette entries.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + layout.palette.size());
    return "BM" + U32(offset + static_cast<uint32_t>(layout.rows.size())) + U32(0) + U32(offset) +
           info + layout.palette + layout.rows;
}

using ColourAt = std::function<void(int x, int y, uint8_t* pixel)>;

// A JPEG made by libjpeg itself, in memory.
std::string Jpeg(int width, int height, int components, const ColourAt& colour_at,
                 int quality = 95) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the output itself and replaces it with a
    // larger block as it grows. The two variables hold the final values only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on in_color_space, so that is set first; they also set the quality
    // tables, so jpeg_set_quality has to come after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            colour_at(x, static_cast<int>(info.next_scanline), row.data() + x * components);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    // jpeg_destroy_compress doesn't free the memory destination's buffer, so it is freed here,
    // once its bytes have been copied.
    std::free(buffer);
    return bytes;
}

ColourAt Flat(uint8_t r, uint8_t g, uint8_t b) {
    return [=](int, int, uint8_t* p) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
    };
}

// Tiles of 32 x 32 in four flat colours with a little noise, which keeps the file large: most
// of it is picture data, spread over many 4096-byte reads.
const uint8_t kTiles[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {230, 230, 40}};

std::string NoisyTiles(int width, int height) {
    // A fixed start makes the file the same on every run, as Jpeg asks for pixels in row order.
    // The closure holds `noise` by reference, so the sequence continues from pixel to pixel.
    unsigned noise = 12345;
    return Jpeg(
        width, height, 3,
        [&](int x, int y, uint8_t* p) {
            const uint8_t* tile = kTiles[(x / 32 + y / 32) % 4];
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1103515245u + 12345u;
                // The remainder is 0 to 12, so a channel moves by -6 to +6. Tile values lie
                // between 40 and 230, which gives 34 to 236 and never wraps a byte.
                p[c] = static_cast<uint8_t>(tile[c] - 6 + static_cast<int>((noise >> 16) % 13));
            }
        },
        100);
}

// A PNG made by libpng's simplified writer, in memory: `pixels` in `format`'s layout, or
// palette indices with `colour_map` when the format has PNG_FORMAT_FLAG_COLORMAP.
std::string Png(uint32_t width, uint32_t height, png_uint_32 format, const std::string& pixels,
                const std::string& colour_map = "") {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries =
        static_cast<png_uint_32>(colour_map.size() / PNG_IMAGE_SAMPLE_CHANNELS(format));
    const void* map = colour_map.empty() ? nullptr : colour_map.data();
    // The first call has no memory to write to and only reports the size needed; the second
    // writes. The zero row stride means that rows are packed without padding.
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map), 0)
        << image.message;
    std::string bytes(size, '\0');
    EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, map), 0)
        << image.message;
    bytes.resize(size);
    return bytes;
}

// The simplified writer makes neither interlaced pictures nor 16-bit ones with plain gamma;
// libpng's full writer does. `rows` holds the samples as stored (16-bit ones big-endian).
struct PngWrite {
    std::string bytes;
    static void Append(png_structp png, png_bytep data, png_size_t size) {
        static_cast<PngWrite*>(png_get_io_ptr(png))
            ->bytes.append(reinterpret_cast<char*>(data), size);
    }
    // Empty since Append stores the bytes at once. A null pointer in its place would make libpng
    // use its own flush, which takes the io pointer for a FILE.
    static void Flush(png_structp) {}
};

std::string PngFull(uint32_t width, uint32_t height, int depth, int colour_type, bool interlaced,
                    std::string rows) {
    PngWrite out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite::Append, PngWrite::Flush);
    png_set_IHDR(png, info, width, height, depth, colour_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> pointers(height);
    const size_t row_bytes = rows.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        pointers[y] = reinterpret_cast<png_bytep>(rows.data() + y * row_bytes);
    // Takes all rows at once because an interlaced picture goes over them several times;
    // png_write_image runs those passes itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.bytes;
}

// `file` with the size in its header (which comes first, right after the signature) replaced,
// its checksum mended so that only the size is wrong.
std::string WithPngSize(std::string file, uint32_t width, uint32_t height) {
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    // After 8 bytes of signature come the chunk's length and type, 4 bytes each, so the width is
    // at 16 and the height at 20.
    put(16, width);
    put(20, height);
    const auto* header = reinterpret_cast<const Bytef*>(file.data() + 12);
    // Computed after both sizes are in place. It covers the type and the 13 data bytes, 17 from
    // offset 12, and is stored right behind them at 29.
    put(29, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), header, 17)));
    return file;
}

// The image's pixel bytes row by row, without padding.
std::string RowBytes(const Image& image) {
    std::string bytes;
    // Each row is fetched through PixelAddress, so neither padding nor the order of rows in memory
    // shows in the result. Three pixels of 24 bits give 9 bytes.
    const size_t row = static_cast<size_t>(image.width) * image.format.bitsPerPixel / 8;
    for (uint32_t y = 0; y < image.height; ++y) {
        bytes.append(reinterpret_cast<const char*>(image.PixelAddress(0, y)), row);
    }
    return bytes;
}

// Compares the first three bytes in memory order. For formats that store blue first the caller
// passes blue as `r`.
void ExpectNear(const uint8_t* pixel, int r, int g, int b, int tolerance, const std::string& what) {
    EXPECT_NEAR(pixel[0], r, tolerance) << what;
    EXPECT_NEAR(pixel[1], g, tolerance) << what;
    EXPECT_NEAR(pixel[2], b, tolerance) << what;
}

// An image holding something, to see that a failed load leaves it alone.
Image Marker() {
    // No load tested here is expected to produce RGB565, so the format alone gives away a change,
    // even one made by a 1 x 1 picture.
    Image image;
    EXPECT_EQ(image.Create({1, 1, 0, FormatRGB565}), 0);
    return image;
}

// Each case's file, saved as `file_name`, loads into the picture the case describes (name, file,
// width, height, format, pixels as rows top first).
template <typename Cases>
void ExpectReads(const std::string& file_name, const Cases& cases) {
    // One directory serves all cases, each overwriting the last file. A failed load returns from
    // here, and the later cases don't run.
    TempDir directory;
    for (const auto& c : cases) {
        const std::string path = directory.Write(file_name, c.file);
        Image image = Marker();
        ASSERT_EQ(image.Load(path), 0) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_EQ(RowBytes(image), c.pixels) << c.name;
    }
}

void ExpectUntouched(const Image& image, const std::string& what) {
    EXPECT_TRUE(image.valid) << what;
    EXPECT_EQ(image.width, 1u) << what;
    EXPECT_EQ(image.format, FormatRGB565) << what;
}

// ---- TGA

TEST(TgaFiles, Reading) {
    // Pixels as stored: B, G, R (, A).
    const std::string p1 = Bytes({1, 2, 3}), p2 = Bytes({4, 5, 6}), p3 = Bytes({7, 8, 9}),
                      p4 = Bytes({10, 11, 12});
    const std::string q1 = Bytes({1, 2, 3, 0x80}), q2 = Bytes({4, 5, 6, 0xFF});
    struct Case {
        const char* name;
        std::string file;
        uint32_t width, height;
        PixelFormat format;
        std::string pixels;  // image rows, top first
    };
    // In the run-length cases 0x82 is a run of 3, 0x00 and 0x01 are raw packets of 1 and 2, and
    // 0xFF and 0x05 claim 128 and 6 pixels for a picture of 2. Bottom-up files expect their rows
    // in reverse order, p3 + p4 before p1 + p2.
    const Case cases[] = {
        {"raw 24 bits, bottom row stored first", TgaHeader(2, 2, 2, 24, 0) + p1 + p2 + p3 + p4, 2,
         2, FormatBGR24, p3 + p4 + p1 + p2},
        {"raw 32 bits, top row first, alpha kept", TgaHeader(2, 1, 2, 32, 0x28) + q1 + q2, 1, 2,
         FormatARGB32, q1 + q2},
        {"identification field skipped", TgaHeader(2, 1, 1, 24, 0x20, "abc") + p1, 1, 1,
         FormatBGR24, p1},
        {"run-length: a run of three, then one raw",
         TgaHeader(10, 2, 2, 24, 0x20) + Bytes({0x82}) + p1 + Bytes({0x00}) + p2, 2, 2, FormatBGR24,
         p1 + p1 + p1 + p2},
        {"run-length 32 bits bottom-up", TgaHeader(10, 1, 2, 32, 0) + Bytes({0x01}) + q1 + q2, 1, 2,
         FormatARGB32, q2 + q1},
        {"a run past the last pixel is cut", TgaHeader(10, 2, 1, 24, 0x20) + Bytes({0xFF}) + p3, 2,
         1, FormatBGR24, p3 + p3},
        {"raw values past the last pixel are cut",
         TgaHeader(10, 2, 1, 24, 0x20) + Bytes({0x05}) + p1 + p2, 2, 1, FormatBGR24, p1 + p2},
        {"other depths read as 32 bits", TgaHeader(2, 1, 1, 16, 0) + q1, 1, 1, FormatARGB32, q1},
    };
    ExpectReads("picture.tga", cases);
}

TEST(TgaFiles, Refusals) {
    const std::string pixel = Bytes({1, 2, 3});
    struct Case {
        const char* name;
        std::string file;
    };
    // The cut files stop early in different places. The 2 x 2 picture needs 12 bytes and gets 3 *
    // 3 + 2 = 11; the run-length row of 4 gets one run of 2 and then a packet byte without its
    // value; the raw packet promises 4 pixels and holds 2.
    const Case cases[] = {
        {"header cut short", TgaHeader(2, 1, 1, 24, 0).substr(0, 17)},
        {"pixels cut short", TgaHeader(2, 2, 2, 24, 0) + pixel + pixel + pixel + "\x01\x02"},
        {"run-length data cut short",
         TgaHeader(10, 4, 1, 24, 0) + Bytes({0x81}) + pixel + Bytes({0x81})},
        {"raw packet cut short", TgaHeader(10, 4, 1, 24, 0) + Bytes({0x03}) + pixel + pixel},
        {"identification field cut short", TgaHeader(2, 1, 1, 24, 0, "abcdef").substr(0, 20)},
        {"colour-mapped", TgaHeader(1, 1, 1, 24, 0, "", 1) + pixel},
        {"colour map with a true-colour type", TgaHeader(2, 1, 1, 24, 0, "", 1) + pixel},
        {"grey", TgaHeader(3, 1, 1, 24, 0) + pixel},
        {"zero width", TgaHeader(2, 0, 1, 24, 0) + pixel},
        {"zero height", TgaHeader(10, 1, 0, 24, 0) + Bytes({0}) + pixel},
        // 16 GiB claimed by a header and a few bytes: refused before anything is allocated.
        {"raw 65535 x 65535", TgaHeader(2, 65535, 65535, 32, 0) + std::string(64, '\x11')},
        {"run-length 65535 x 65535",
         TgaHeader(10, 65535, 65535, 32, 0) + std::string(4096, '\xFF')},
        // Every packet there: 2.6 MB of runs of 128 pixels that would make 256 MB and a row.
        {"run-length 8192 x 8193, more than a picture may take",
         TgaHeader(10, 8192, 8193, 32, 0) + RepeatedRun(8192u * 8193u / 128, 32)},
        {"empty file", ""},
    };
    TempDir directory;
    for (const Case& c : cases) {
        const std::string path = directory.Write("picture.tga", c.file);
        Image image = Marker();
        // A refusal comes before the picture's memory is taken: the process's peak stays put.
        const long peak_before = PeakResidentKilobytes();
        EXPECT_EQ(image.Load(path), -1) << c.name;
        // The limit is 128 MiB, half of what the 8192 x 8193 picture would need at the least. As
        // the peak never falls, growth that stays below an earlier peak doesn't count.
        EXPECT_LT(PeakResidentKilobytes() - peak_before, 128 * 1024) << c.name;
        ExpectUntouched(image, c.name);
    }
}

// ---- BMP

TEST(BmpFiles, Reading) {
    // Rows of 3 pixels: 9 bytes padded to 12 at 24 bits, 3 padded to 4 at 8 bits. The padding
    // holds junk so a reader that ignores it shears the picture visibly.
    const std::string bottom24 = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE});
    const std::string top24 = Bytes({11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE});
    // Palette entries are stored blue, green, red, unused, so these are the colours 0x102030 and
    // 0x010203.
    const std::string two_colours = Bytes({0x30, 0x20, 0x10, 0x00, 0x03, 0x02, 0x01, 0x00});
    struct Case {
        const char* name;
        BmpLayout layout;
        PixelFormat format;
        std::string pixels;  // image rows, top first
    };
    // A height of -2 reverses the expected rows for the same stored bytes. The expected pixels
    // take 9 of each 12 stored bytes, or 3 of 4, which leaves the junk out. After the 124-byte
    // header the palette starts at 14 + 124 = 138, so a reader can't assume 54.
    const Case cases[] = {
        {"24 bits, bottom-up",
         {24, 3, 2, 40, 0, 0, "", bottom24 + top24},
         FormatBGR24,
         top24.substr(0, 9) + bottom24.substr(0, 9)},
        {"24 bits, negative height is top-down",
         {24, 3, -2, 40, 0, 0, "", bottom24 + top24},
         FormatBGR24,
         bottom24.substr(0, 9) + top24.substr(0, 9)},
        {"8 bits with two palette entries",
         {8, 3, 2, 40, 0, 2, two_colours, Bytes({0, 1, 1, 0xEE, 1, 0, 0, 0xEE})},
         FormatPalette8,
         Bytes({1, 0, 0, 0, 1, 1})},
        {"8 bits after a 124-byte header",
         {8, 3, 1, 124, 0, 2, two_colours, Bytes({1, 1, 0, 0xEE})},
         FormatPalette8,
         Bytes({1, 1, 0})},
    };
    TempDir directory;
    for (const Case& c : cases) {
        const std::string path = directory.Write("picture.bmp", Bmp(c.layout));
        Image image;
        ASSERT_EQ(image.Load(path), 0) << c.name;
        EXPECT_EQ(image.width, 3u) << c.name;
        EXPECT_EQ(image.height, static_cast<uint32_t>(std::abs(c.layout.height))) << c.name;
        EXPECT_EQ(image.format, c.format) << c.name;
        EXPECT_EQ(RowBytes(image), c.pixels) << c.name;
        if (c.layout.bits == 8) {
            ASSERT_NE(image.palette, nullptr);
            EXPECT_EQ(image.palette->format, FormatXRGB32) << c.name;
            EXPECT_EQ(UnpackPixel(FormatXRGB32, ReadPixelValue(image.palette->entries, 32)),
                      0xFF102030u)
                << c.name;
            // Read raw, the unused top byte is still 0; the check above goes through UnpackPixel,
            // which makes the colour opaque. The entry at offset 8 is the third, which the file
            // doesn't give.
            EXPECT_EQ(ReadPixelValue(image.palette->entries + 4, 32), 0x00010203u) << c.name;
            EXPECT_EQ(ReadPixelValue(image.palette->entries + 8, 32), 0u) << c.name;  // black
        }
    }
}

TEST(BmpFiles, Refusals) {
    const std::string row = Bytes({1, 2, 3, 0});
    struct Case {
        const char* name;
        std::string file;
    };
    // Sizes of 0x7FFFFFFF overflow 32-bit products, and -2^31 has no positive counterpart in 32
    // bits, so it can't simply be negated. The padding case holds its whole pixel, 3 bytes of 4,
    // and is refused all the same. The cut header ends at byte 40 of 54.
    const Case cases[] = {
        {"OS/2 core header", Bmp({24, 1, 1, 12, 0, 0, "", row})},
        {"run-length compressed", Bmp({8, 1, 1, 40, 1, 0, std::string(1024, '\0'), row})},
        {"16 bits", Bmp({16, 1, 1, 40, 0, 0, "", row})},
        {"huge dimensions", Bmp({24, 0x7FFFFFFF, 0x7FFFFFFF, 40, 0, 0, "", row})},
        {"height of -2^31", Bmp({24, 1, INT32_MIN, 40, 0, 0, "", row})},
        {"zero width", Bmp({24, 0, 1, 40, 0, 0, "", row})},
        {"negative width", Bmp({24, -1, 1, 40, 0, 0, "", row})},
        {"zero height", Bmp({24, 1, 0, 40, 0, 0, "", row})},
        {"last row missing", Bmp({24, 1, 2, 40, 0, 0, "", row})},
        {"padding of the last row missing", Bmp({24, 1, 1, 40, 0, 0, "", row.substr(0, 3)})},
        {"header cut short", Bmp({24, 1, 1, 40, 0, 0, "", row}).substr(0, 40)},
        {"not a bitmap", "XM" + Bmp({24, 1, 1, 40, 0, 0, "", row}).substr(2)},
    };
    TempDir directory;
    for (const Case& c : cases) {
        const std::string path = directory.Write("picture.bmp", c.file);
        Image image = Marker();
        EXPECT_EQ(image.Load(path), -1) << c.name;
        ExpectUntouched(image, c.name);
    }
}

// ---- JPEG

TEST(JpegFiles, ReadsColourPictures) {
    const std::string file = NoisyTiles(256, 64);
    // The file must be longer than two reads of 4096 bytes for the test to cover pictures that
    // arrive in pieces.
    ASSERT_GT(file.size(), 2u * 4096);

    TempDir directory;
    Image image = Marker();
    ASSERT_EQ(image.Load(directory.Write("noisy.jpg", file)), 0);
    EXPECT_EQ(image.width, 256u);
    EXPECT_EQ(image.height, 64u);
    EXPECT_EQ(image.format, FormatRGB24);
    for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 8; ++tx) {
            const uint8_t* tile = kTiles[(tx + ty) % 4];
            // Sampled at the tile's centre, 16 pixels from its edges, where neighbouring colours
            // don't bleed in. The tolerance of 12 leaves room for the noise of 6 and for JPEG's
            // own loss.
            ExpectNear(image.PixelAddress(tx * 32 + 16, ty * 32 + 16), tile[0], tile[1], tile[2],
                       12, "tile " + std::to_string(tx) + "," + std::to_string(ty));
        }
    }
}

TEST(JpegFiles, RefusesGreyAndCorruptPictures) {
    const std::string colour = Jpeg(16, 16, 3, Flat(200, 100, 50));
    const std::string grey = Jpeg(16, 16, 1, [](int, int, uint8_t* p) { *p = 128; });
    std::string scrambled = colour;
    // Past the start-of-image marker, the header's segment lengths become nonsense.
    for (size_t i = 2; i < 40; ++i) scrambled[i] = static_cast<char>(0xA5 ^ i);
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"grey", grey},
        {"cut inside the header", colour.substr(0, 100)},
        {"scrambled header", scrambled},
        {"not a JPEG", "GIF89a and some more bytes"},
        {"empty", ""},
    };
    TempDir directory;
    // One capture spans all cases; the check after the loop means that no refusal may be reported
    // as an error.
    testing::CapturedMessages messages;
    for (const Case& c : cases) {
        Image image = Marker();
        EXPECT_EQ(image.Load(directory.Write("bad.jpg", c.file)), -1) << c.name;
        ExpectUntouched(image, c.name);
    }
    EXPECT_TRUE(messages.Errors().empty());
}

TEST(JpegFiles, KeepsTheRowsOfAPictureCutShort) {
    // As with libjpeg's own file reader, a file that ends inside the picture data ends as if
    // its end marker were there: the picture keeps its size and the rows decoded so far.
    const std::string file = NoisyTiles(32, 128);
    TempDir directory;
    Image image;
    // Three fifths of the file reaches well past the first of the four stacked tiles, and only
    // that tile's centre is checked. The height must still be the full 128.
    ASSERT_EQ(image.Load(directory.Write("cut.jpg", file.substr(0, file.size() * 3 / 5))), 0);
    EXPECT_EQ(image.width, 32u);
    EXPECT_EQ(image.height, 128u);
    ExpectNear(image.PixelAddress(16, 16), kTiles[0][0], kTiles[0][1], kTiles[0][2], 12,
               "first rows");
}

// ---- PNG

TEST(PngFiles, Reading) {
    // Expected pixels as the image holds them: B, G, R (, A).
    const std::string rgb_map = Bytes({255, 0, 0, 0, 128, 0, 10, 20, 30});
    const std::string rgba_map = Bytes({255, 0, 0, 255, 0, 128, 0, 0, 10, 20, 30, 77});
    const std::string indices = Bytes({2, 0, 1, 2});
    struct Case {
        const char* name;
        std::string file;
        uint32_t width, height;
        PixelFormat format;
        std::string pixels;  // image rows, top first
    };
    // Palettes come out as full colours, with alpha only if the map has it. A pixel of alpha 0
    // keeps its colour 1, 2, 3. The small interlaced pictures leave some of the seven passes
    // empty: a single row has no pixels in passes 3, 5 and 7, and 3 x 3 has none in 2 and 3.
    const Case cases[] = {
        {"RGB", Png(2, 2, PNG_FORMAT_RGB, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), 2, 2,
         FormatBGR24, Bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10})},
        {"RGBA, alpha kept unmultiplied",
         Png(2, 1, PNG_FORMAT_RGBA, Bytes({200, 100, 50, 128, 1, 2, 3, 0})), 2, 1, FormatARGB32,
         Bytes({50, 100, 200, 128, 3, 2, 1, 0})},
        {"grey", Png(3, 1, PNG_FORMAT_GRAY, Bytes({0, 127, 255})), 3, 1, FormatBGR24,
         Bytes({0, 0, 0, 127, 127, 127, 255, 255, 255})},
        {"grey and alpha", Png(2, 1, PNG_FORMAT_GA, Bytes({90, 255, 200, 64})), 2, 1, FormatARGB32,
         Bytes({90, 90, 90, 255, 200, 200, 200, 64})},
        {"palette", Png(4, 1, PNG_FORMAT_RGB_COLORMAP, indices, rgb_map), 4, 1, FormatBGR24,
         Bytes({30, 20, 10, 0, 0, 255, 0, 128, 0, 30, 20, 10})},
        {"palette with transparent entries", Png(4, 1, PNG_FORMAT_RGBA_COLORMAP, indices, rgba_map),
         4, 1, FormatARGB32, Bytes({30, 20, 10, 77, 0, 0, 255, 255, 0, 128, 0, 0, 30, 20, 10, 77})},
        // 16-bit samples are rounded to the nearest 8-bit value (v * 255 / 65535), not cut to
        // their high byte: 0x12AB becomes 0x13, 0x127F and 0x1280 become 0x12.
        {"16-bit grey, rounded",
         PngFull(3, 1, 16, PNG_COLOR_TYPE_GRAY, false, Bytes({0x12, 0xAB, 0x12, 0x7F, 0x12, 0x80})),
         3, 1, FormatBGR24, Bytes({0x13, 0x13, 0x13, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12})},
        {"16-bit RGB",
         PngFull(2, 1, 16, PNG_COLOR_TYPE_RGB, false,
                 Bytes({0x12, 0x12, 0xFF, 0xFF, 0, 0, 0xAB, 0xAB, 0x01, 0x01, 0x80, 0x80})),
         2, 1, FormatBGR24, Bytes({0, 0xFF, 0x12, 0x80, 0x01, 0xAB})},
        {"16-bit grey and alpha",
         PngFull(1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, Bytes({0x40, 0x40, 0xC0, 0xC0})), 1, 1,
         FormatARGB32, Bytes({0x40, 0x40, 0x40, 0xC0})},
        {"interlaced grey, 3 x 3",
         PngFull(3, 3, 8, PNG_COLOR_TYPE_GRAY, true, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})), 3, 3,
         FormatBGR24,
         Bytes({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9})},
        {"interlaced RGB, 9 x 1",
         PngFull(9, 1, 8, PNG_COLOR_TYPE_RGB, true,
                 Bytes({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27})),
         9, 1, FormatBGR24, Bytes({3,  2,  1,  6,  5,  4,  9,  8,  7,  12, 11, 10, 15, 14,
                                   13, 18, 17, 16, 21, 20, 19, 24, 23, 22, 27, 26, 25})},
    };
    ExpectReads("picture.png", cases);
}

TEST(PngFiles, Refusals) {
    // Random bytes hardly compress, so the file stays large, and both the cut at half its length
    // and the bytes changed from 100 on fall inside the pixel data.
    std::string noise(64 * 64 * 3, '\0');
    unsigned seed = 7;
    for (char& byte : noise) byte = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    const std::string good = Png(64, 64, PNG_FORMAT_RGB, noise);
    ASSERT_GT(good.size(), 1000u);
    std::string corrupt = good;
    // Inside the compressed pixels, past the header: the chunk's checksum no longer matches.
    for (size_t i = 100; i < 140; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string bad_signature = good;
    bad_signature[1] = 'X';
    struct Case {
        const char* name;
        std::string file;
        const char* why = "";  // part of a trace saying what is wrong, where the test pins it
    };
    // WithPngSize mends the checksum, so the oversized and the zero-width file are refused for
    // their size and not as damaged. At 3 bytes a pixel 16384 x 16384 would take 768 MiB.
    const Case cases[] = {
        {"cut inside the pixels", good.substr(0, good.size() / 2)},
        {"cut inside the header", good.substr(0, 20)},
        {"corrupt pixel data", corrupt},
        {"not a PNG signature", bad_signature},
        // 16384 x 16384 claimed by a tiny file: refused before anything that size is allocated.
        {"larger than a picture may be", WithPngSize(good, 16384, 16384),
         "16384x16384 pixels, more than a picture may take"},
        {"zero width", WithPngSize(good, 0, 64)},
        {"empty", ""},
    };
    TempDir directory;
    for (const Case& c : cases) {
        // A new capture for each case, so that a trace from an earlier file can't satisfy the
        // checks.
        testing::CapturedMessages messages;
        const std::string path = directory.Write("bad.png", c.file);
        Image image = Marker();
        // A refusal comes before the picture's memory is taken: the process's peak stays put.
        const long peak_before = PeakResidentKilobytes();
        EXPECT_EQ(image.Load(path), -1) << c.name;
        EXPECT_LT(PeakResidentKilobytes() - peak_before, 128 * 1024) << c.name;
        ExpectUntouched(image, c.name);
        const std::vector<std::string>& traces = messages.Traces();
        EXPECT_TRUE(std::any_of(traces.begin(), traces.end(),
                                [&](const std::string& t) {
                                    return t.find(path) != std::string::npos &&
                                           t.find("PNG") != std::string::npos;
                                }))
            << c.name << ": the trace names the file";
        EXPECT_TRUE(
            std::any_of(traces.begin(), traces.end(),
                        [&](const std::string& t) { return t.find(c.why) != std::string::npos; }))
            << c.name << ": the trace says " << c.why;
        EXPECT_TRUE(messages.Errors().empty()) << c.name;
    }
}

// ---- Load: choosing the file

TEST(ImageLoad, ExtensionFallbacks) {
    // Each good picture has a width of its own, so the width loaded tells which reader ran.
    const std::string tga = TgaHeader(2, 1, 1, 24, 0) + Bytes({1, 2, 3});
    const std::string bmp = Bmp({24, 2, 1, 40, 0, 0, "", Bytes({1, 2, 3, 4, 5, 6, 0, 0})});
    const std::string jpg = Jpeg(3, 1, 3, Flat(10, 20, 30));
    const std::string png = Png(4, 1, PNG_FORMAT_GRAY, Bytes({1, 2, 3, 4}));
    const std::string broken_tga = TgaHeader(2, 9, 9, 24, 0);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string load;
        int width;  // 1 TGA, 2 BMP, 3 JPEG, 4 PNG, 0 nothing loads
    };
    // A name without an extension tries TGA, BMP, JPEG and PNG in turn, moving on when a file is
    // missing or fails to parse. A known extension, in upper or lower case, settles the reader,
    // and a named TGA that fails doesn't fall back to the BMP. The dot in dir.v2 belongs to the
    // directory and isn't taken for an extension.
    const Case cases[] = {
        {"TGA first", {{"pic.tga", tga}, {"pic.bmp", bmp}, {"pic.jpg", jpg}}, "pic", 1},
        {"then BMP", {{"pic.bmp", bmp}, {"pic.jpg", jpg}}, "pic", 2},
        {"then JPEG", {{"pic.jpg", jpg}, {"pic.png", png}}, "pic", 3},
        {"then PNG", {{"pic.png", png}}, "pic", 4},
        {"a JPEG that fails to parse is passed over",
         {{"pic.jpg", tga}, {"pic.png", png}},
         "pic",
         4},
        {"a TGA that fails to parse is passed over",
         {{"pic.tga", broken_tga}, {"pic.jpg", jpg}},
         "pic",
         3},
        {"dotted directory", {{"dir.v2/pic.bmp", bmp}}, "dir.v2/pic", 2},
        {"extension chooses the reader", {{"pic.tga", tga}, {"pic.bmp", bmp}}, "pic.BMP", 2},
        {"named TGA that fails", {{"pic.tga", broken_tga}, {"pic.bmp", bmp}}, "pic.tga", 0},
        {"extension chooses PNG", {{"pic.png", png}, {"pic.tga", tga}}, "pic.PNG", 4},
        {"unknown extension", {{"pic.gif", tga}, {"pic.gif.tga", tga}}, "pic.gif", 1},
        {"nothing there", {{"other.tga", tga}}, "pic", 0},
    };
    for (const Case& c : cases) {
        // Made anew in the loop, since files left from one case would change what the next one
        // finds.
        TempDir directory;
        for (const auto& [name, bytes] : c.files) directory.Write(name, bytes);
        Image image = Marker();
        EXPECT_EQ(image.Load(directory / c.load), c.width == 0 ? -1 : 0) << c.name;
        // After a failure the width is the marker's 1. The TGA is 1 wide too, so the return value
        // above tells the two apart.
        EXPECT_EQ(image.width, c.width == 0 ? 1u : static_cast<uint32_t>(c.width)) << c.name;
    }
}

TEST(ImageLoad, ColourAndAlphaPictures) {
    TempDir directory;
    directory.Write("logo@rgb.jpg", Jpeg(16, 8, 3, Flat(200, 100, 50)));
    directory.Write("logo@alpha.jpg", Jpeg(16, 8, 3, Flat(128, 128, 128)));
    directory.Write("logo.tga", TgaHeader(2, 2, 1, 24, 0) + Bytes({1, 2, 3, 4, 5, 6}));
    directory.Write("small@rgb.jpg", Jpeg(16, 8, 3, Flat(200, 100, 50)));
    directory.Write("small@alpha.jpg", Jpeg(8, 8, 3, Flat(128, 128, 128)));
    directory.Write("small.tga", TgaHeader(2, 2, 1, 24, 0) + Bytes({1, 2, 3, 4, 5, 6}));

    Image paired;
    ASSERT_EQ(paired.Load(directory / "logo.tga", true), 0);
    EXPECT_EQ(paired.format, FormatARGB32);
    EXPECT_EQ(paired.width, 16u);
    const uint8_t* pixel = paired.PixelAddress(5, 3);  // B, G, R, A
    EXPECT_NEAR(pixel[3], 128, 4);
    ExpectNear(pixel, 50, 100, 200, 6, "colour");

    Image plain;
    ASSERT_EQ(plain.Load(directory / "logo.tga"), 0);
    EXPECT_EQ(plain.width, 2u) << "without pairing the named file is read";

    Image fallback;
    ASSERT_EQ(fallback.Load(directory / "small.tga", true), 0);
    EXPECT_EQ(fallback.width, 2u) << "an alpha picture of another size is not used";
    EXPECT_EQ(fallback.format, FormatBGR24);
}

// ---- SaveTga

TEST(TgaSave, RoundTripAndReplace) {
    Image image;
    ASSERT_EQ(image.Create({3, 2, 0, FormatARGB32}), 0);
    for (uint32_t i = 0; i < 6; ++i) {
        // Gives each pixel its own value, so swapped pixels or channels show: 0x10203040 for the
        // first, 0x20406081 for the second.
        WritePixelValue(image.PixelAddress(i % 3, i / 3), 32, 0x10203040u * (i + 1) + i);
    }
    TempDir directory;
    const std::string path = directory.Write("shot.tga", "an older file");
    ASSERT_EQ(image.SaveTga(path), 0);
    // An 18-byte header and 4 bytes for each of 6 pixels, 42 in all, with nothing left of the
    // older file.
    EXPECT_EQ(ReadBytes(path).size(), 18u + 6 * 4);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.Path()), fs::directory_iterator()), 1)
        << "no temporary file is left";

    Image loaded;
    ASSERT_EQ(loaded.Load(path), 0);
    EXPECT_EQ(loaded.format, FormatARGB32);
    EXPECT_EQ(RowBytes(loaded), RowBytes(image));

    // Other formats are written as their 32-bit colours.
    Image indexed;
    ASSERT_EQ(indexed.Create({1, 1, 0, FormatPalette8}), 0);
    // Entry 7 sits at byte 28. Its top byte is 0, yet the saved file gives back 0xFFA0B0C0, as a
    // colour without alpha is written as opaque.
    WritePixelValue(indexed.palette->entries + 4 * 7, 32, 0x00A0B0C0);
    indexed.pixels[0] = 7;
    // A new picture gets the permissions of any new file, not a temporary file's private ones.
    const ScopedUmask mask(022);
    ASSERT_EQ(indexed.SaveTga(directory / "indexed.tga"), 0);
    EXPECT_EQ(PermissionsOf(directory / "indexed.tga"), 0644);
    ASSERT_EQ(loaded.Load(directory / "indexed.tga"), 0);
    EXPECT_EQ(ReadPixelValue(loaded.PixelAddress(0, 0), 32), 0xFFA0B0C0u);
}

TEST(TgaSave, Refusals) {
    TempDir directory;
    Image small;
    ASSERT_EQ(small.Create({2, 2, 0, FormatRGB565}), 0);
    Image wide;
    // One past the largest width a 16-bit field can hold; at one byte a pixel the image stays
    // small.
    ASSERT_EQ(wide.Create({65536, 1, 0, FormatPalette8}), 0);
    Image empty;
    struct Case {
        const char* name;
        const Image* image;
        std::string path;
    };
    const Case cases[] = {
        {"missing directory", &small, directory / "missing/shot.tga"},
        {"wider than 65535", &wide, directory / "wide.tga"},
        {"never created", &empty, directory / "empty.tga"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.image->SaveTga(c.path), -1) << c.name;
        // Neither the picture nor a temporary file beside it may exist after a failure.
        EXPECT_FALSE(fs::exists(c.path)) << c.name;
        EXPECT_FALSE(fs::exists(c.path + ".tmp")) << c.name;
    }
}

}  // namespace
}  // namespace qvn
