/*
 * Checks pixel formats and the image operations built on them: creation, copying, resampling,
 * assignment, blitting and mip chains. The format tests pin down packing and unpacking first,
 * because later tests use PackPixel and UnpackPixel to work out expected values. A typical test
 * makes its images with Make, fills them with raw values through Set, runs one operation and
 * compares the raw values that Get or Pixels reads back. The operations report 0 for success and
 * -1 for refusal, so many tests are tables of cases checked in one loop. Each test builds its own
 * images and relies on no state left by another.
 */
#include "gfx/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/pixel_format.h"

namespace qvn {
namespace {

// ---- helpers

Image Make(uint32_t width, uint32_t height, const PixelFormat& format) {
    // Pitch 0 leaves the row length to Create. The check is an EXPECT because gtest's ASSERT
    // macros return without a value and so cannot be used in a function that returns an Image; a
    // failed Create is recorded and the test goes on.
    Image image;
    EXPECT_EQ(image.Create({width, height, 0, format}), 0);
    return image;
}

// Gives the stored value in the image's own format, not an unpacked colour: a pure green pixel
// reads as 0x07E0 from RGB565, and a palette image gives the index.
uint32_t Get(const Image& image, uint32_t x, uint32_t y) {
    return ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel);
}

// The value must already be in the image's format, since nothing is packed here.
void Set(Image& image, uint32_t x, uint32_t y, uint32_t value) {
    WritePixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel, value);
}

// Each argument must be at most 255; a larger one would spill into the channel above it.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// ---- pixel formats

TEST(PixelFormat, PackWriteReadUnpack) {
    struct Case {
        const char* name;
        PixelFormat format;
        uint32_t argb;
        std::vector<uint8_t> bytes;  // in memory, after packing and writing
        uint32_t unpacked;           // read back and unpacked
    };
    // Packing drops low bits and unpacking shifts back without refilling them. For "565
    // truncates", 0x12 >> 3 = 2, 0x34 >> 2 = 13 and 0x56 >> 3 = 10 make 0x11AA, stored as AA 11;
    // shifting back gives 0x10, 0x34, 0x50. That is why white returns as F8 FC F8 and not as FF FF
    // FF.
    const Case cases[] = {
        {"565 white widens by shifting", FormatRGB565, 0xFFFFFFFF, {0xFF, 0xFF}, 0xFFF8FCF8},
        {"565 truncates", FormatRGB565, 0xFF123456, {0xAA, 0x11}, 0xFF103450},
        {"555 white", FormatRGB555, 0xFFFFFFFF, {0xFF, 0x7F}, 0xFFF8F8F8},
        {"1555 never sets bit 15", FormatARGB1555, 0xFFFFFFFF, {0xFF, 0x7F}, 0xFFF8F8F8},
        {"4444", FormatARGB4444, 0x80FF7F10, {0x71, 0x8F}, 0x80F07010},
        {"XRGB drops alpha, reads 0xFF",
         FormatXRGB32,
         0x80123456,
         {0x56, 0x34, 0x12, 0x00},
         0xFF123456},
        {"ARGB keeps alpha", FormatARGB32, 0x80123456, {0x56, 0x34, 0x12, 0x80}, 0x80123456},
        {"XBGR", FormatXBGR32, 0xFF112233, {0x11, 0x22, 0x33, 0x00}, 0xFF112233},
        {"RGB24 stores R, G, B", FormatRGB24, 0xFF112233, {0x11, 0x22, 0x33}, 0xFF112233},
        {"BGR24 stores B, G, R", FormatBGR24, 0xFF112233, {0x33, 0x22, 0x11}, 0xFF112233},
        {"palette index", FormatPalette8, 0xFF112233, {0x00}, 0xFF000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes give the widest format room to be written; the resize afterwards trims the
        // buffer to the format's own size, so the comparison covers exactly the bytes of one
        // pixel.
        std::vector<uint8_t> memory(4, 0);
        WritePixelValue(memory.data(), c.format.bitsPerPixel, PackPixel(c.format, c.argb));
        memory.resize(c.format.bitsPerPixel / 8);
        EXPECT_EQ(memory, c.bytes);
        EXPECT_EQ(UnpackPixel(c.format, ReadPixelValue(memory.data(), c.format.bitsPerPixel)),
                  c.unpacked);
    }
    // The stray alpha bit of a 1555 value is not alpha.
    EXPECT_EQ(UnpackPixel(FormatARGB1555, 0x8000), 0xFF000000u);
}

// The lookup is compared by address, so it has to return a pointer to the shared format constant
// and not to an equal copy. 19 and 27 sit just outside the run of known numbers and must give
// null, as must 0.
TEST(PixelFormat, Direct3DNumbers) {
    struct Case {
        uint32_t number;
        const PixelFormat* format;
    };
    const Case cases[] = {{20, &FormatRGB24},    {21, &FormatARGB32},  {22, &FormatXRGB32},
                          {23, &FormatRGB565},   {24, &FormatRGB555},  {25, &FormatARGB1555},
                          {26, &FormatARGB4444}, {0, nullptr},         {19, nullptr},
                          {27, nullptr},         {0x31545844, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(FormatFromD3DFormat(c.number), c.format) << c.number;
    // Both formats pack white to 0x7FFF, yet they must compare unequal, or code that chooses by
    // format could not tell them apart.
    EXPECT_FALSE(FormatARGB1555 == FormatRGB555);
}

// ---- creation

TEST(ImageCreate, RefusesWhatCannotBeHeld) {
    // Room for exactly two rows at the largest pitch used below, 2 x 32 bytes.
    uint8_t memory[64] = {};
    struct Case {
        const char* name;
        ImageDescription description;
        uint8_t* memory;
        int result;
    };
    // The limits are hit from different sides. A width of 0x40000000 at 4 bytes per pixel makes a
    // row of 2^32 bytes, one more than 32 bits can hold, although the height is only 1. With
    // 0xFFFFFFFF in both directions the total is near 2^66. A pitch of 15 is one byte short of the
    // 16 that four ARGB32 pixels need.
    const Case cases[] = {
        {"ordinary", {3, 2, 0, FormatRGB24}, nullptr, 0},
        {"empty is allowed", {0, 0, 0, FormatARGB32}, nullptr, 0},
        {"12 bits", {2, 2, 0, {12, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8}}, nullptr, -1},
        {"size overflows 64 bits", {0xFFFFFFFF, 0xFFFFFFFF, 0, FormatARGB32}, nullptr, -1},
        {"pitch overflows", {0x40000000, 1, 0, FormatARGB32}, nullptr, -1},
        {"given memory with a pitch shorter than a row", {4, 2, 15, FormatARGB32}, memory, -1},
        {"given memory", {4, 2, 32, FormatARGB32}, memory, 0},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_EQ(image.Create(c.description, c.memory), c.result) << c.name;
        // The valid flag has to agree with the return code, also after a refusal.
        EXPECT_EQ(image.valid, c.result == 0) << c.name;
    }
}

TEST(ImageCreate, OwnsOnlyWhatItAllocated) {
    uint8_t memory[2 * 32] = {};
    ImagePalette shared;
    Image borrowed;
    // Passing memory and a palette makes the image a borrower of both, so the two flags must stay
    // false: these objects live on the stack and must not be freed by the image.
    ASSERT_EQ(borrowed.Create({4, 2, 32, FormatPalette8}, memory, &shared), 0);
    EXPECT_FALSE(borrowed.ownsPixels);
    EXPECT_FALSE(borrowed.ownsPalette);
    // Row 1 starts at the given pitch, not at the width: 1 x 32 + 3 = 35.
    EXPECT_EQ(borrowed.PixelAddress(3, 1), memory + 35);

    Image owned = Make(5, 3, FormatRGB24);  // pitch of the description is ignored
    EXPECT_TRUE(owned.ownsPixels);
    // 5 pixels x 3 bytes, with no rounding up to a multiple of four.
    EXPECT_EQ(owned.pitch, 15u);
    EXPECT_EQ(owned.palette, nullptr);

    // An 8-bit image created without a palette allocates its own, with XRGB32 entries. Later tests
    // depend on this when they write 32-bit colours into it.
    Image indexed = Make(2, 2, FormatPalette8);
    ASSERT_NE(indexed.palette, nullptr);
    EXPECT_TRUE(indexed.ownsPalette);
    EXPECT_EQ(indexed.palette->format, FormatXRGB32);

    // Ownership has to pass over completely. The source is inspected after the move on purpose: if
    // it kept its pixel pointer, two images would claim one allocation.
    Image moved = std::move(indexed);
    EXPECT_TRUE(moved.valid);
    EXPECT_FALSE(indexed.valid);
    EXPECT_EQ(indexed.pixels, nullptr);
}

// ---- CopyFrom

TEST(ImageCopy, FastPathTo16BitsMatchesUnpackAndPack) {
    // Every 7th value of each channel in turn, with junk in the unused byte.
    std::vector<uint32_t> colours;
    // v takes 37 values from 0 to 252, giving 74 pixels. The top bytes 0x5A and 0xA5 are
    // complements, so every bit of the unused byte is set in one of the two colours and would show
    // up if it leaked into a channel.
    for (uint32_t v = 0; v < 256; v += 7) {
        colours.push_back(Argb(0x5A, v, 255 - v, v ^ 0x55));
        colours.push_back(Argb(0xA5, v ^ 0x33, v, 255 - v));
    }
    Image source = Make(static_cast<uint32_t>(colours.size()), 1, FormatXRGB32);
    for (uint32_t x = 0; x < colours.size(); ++x) Set(source, x, 0, colours[x]);

    for (const PixelFormat& format : {FormatRGB565, FormatRGB555}) {
        Image texture = Make(source.width, 1, format);
        ASSERT_EQ(texture.CopyFrom(source), 0);
        for (uint32_t x = 0; x < colours.size(); ++x) {
            // The reference is the slow route, one pixel at a time, so any difference in rounding
            // between it and CopyFrom shows here.
            EXPECT_EQ(Get(texture, x, 0), PackPixel(format, UnpackPixel(FormatXRGB32, colours[x])))
                << std::hex << colours[x];
        }
    }
}

TEST(ImageCopy, ConvertsBetweenTrueColourFormatsHonouringPitch) {
    Image source = Make(2, 2, FormatRGB565);
    // Pure red, green, blue and then white, so that a swapped channel or a swapped pixel changes
    // the result.
    Set(source, 0, 0, 0xF800);
    Set(source, 1, 0, 0x07E0);
    Set(source, 0, 1, 0x001F);
    Set(source, 1, 1, 0xFFFF);

    // Rows 8 bytes apart, two pixels of 3 bytes each: the last 2 bytes of a row are not ours.
    std::vector<uint8_t> memory(16, 0xEE);
    Image destination;
    ASSERT_EQ(destination.Create({2, 2, 8, FormatBGR24}, memory.data()), 0);
    ASSERT_EQ(destination.CopyFrom(source), 0);
    // Bytes run B, G, R. Full red is 31 << 3 = 0xF8 and full green 63 << 2 = 0xFC; the 0xEE pairs
    // prove that the padding was not written.
    const std::vector<uint8_t> expected = {0x00, 0x00, 0xF8, 0x00, 0xFC, 0x00, 0xEE, 0xEE,
                                           0xF8, 0x00, 0x00, 0xF8, 0xFC, 0xF8, 0xEE, 0xEE};
    EXPECT_EQ(memory, expected);
}

TEST(ImageCopy, PaletteSources) {
    Image indexed = Make(3, 1, FormatPalette8);
    const uint32_t colours[] = {Argb(0, 0x10, 0x20, 0x30), Argb(0, 0xFF, 0x80, 0x08),
                                Argb(0, 0x00, 0xFF, 0x00)};
    for (int i = 0; i < 3; ++i) WritePixelValue(indexed.palette->entries + 4 * i, 32, colours[i]);
    // Indices out of order, so that copying the palette in sequence instead of looking each pixel
    // up would fail.
    Set(indexed, 0, 0, 2);
    Set(indexed, 1, 0, 0);
    Set(indexed, 2, 0, 1);

    // 8-bit to true colour: each index replaced by its colour in the destination format.
    Image texture = Make(3, 1, FormatRGB565);
    ASSERT_EQ(texture.CopyFrom(indexed), 0);
    EXPECT_EQ(Get(texture, 0, 0), 0x07E0u);
    EXPECT_EQ(Get(texture, 1, 0), PackPixel(FormatRGB565, colours[0]));
    // Entry 1 is FF 80 08: 31 << 11 | 32 << 5 | 1 = 0xFC01.
    EXPECT_EQ(Get(texture, 2, 0), 0xFC01u);

    // 8-bit to 8-bit: the indices are kept and the palette converted into the destination's
    // entry format.
    ImagePalette narrow;
    narrow.format = FormatRGB565;
    Image other;
    // The image borrows narrow, so the converted colours land in that object and can be read from
    // it directly below.
    ASSERT_EQ(other.Create({3, 1, 0, FormatPalette8}, nullptr, &narrow), 0);
    ASSERT_EQ(other.CopyFrom(indexed), 0);
    EXPECT_EQ(Get(other, 0, 0), 2u);
    EXPECT_EQ(Get(other, 2, 0), 1u);
    // Entries stay four bytes apart even when their format takes two: entry 1 is at offset 4 and
    // entry 2 at offset 8.
    EXPECT_EQ(ReadPixelValue(narrow.entries + 4, 16), 0xFC01u);
    EXPECT_EQ(ReadPixelValue(narrow.entries + 8, 16), 0x07E0u);
}

TEST(ImageCopy, RefusalsLeaveTheDestinationAlone) {
    Image colour = Make(2, 2, FormatARGB32);
    Image wide = Make(3, 2, FormatARGB32);
    Image indexed = Make(2, 2, FormatPalette8);
    // Create accepts images without pixels, but CopyFrom refuses them, even when both sides are 0
    // x 2 as in the case below.
    Image empty = Make(0, 2, FormatARGB32);
    Image empty_too = Make(0, 2, FormatRGB565);
    Image never_created;
    struct Case {
        const char* name;
        Image* destination;
        const Image* source;
    };
    const Case cases[] = {
        {"true colour into 8 bits", &indexed, &colour},
        {"width differs", &colour, &wide},
        {"empty images", &empty_too, &empty},
        {"empty destination of another size", &empty, &colour},
        {"never created", &colour, &never_created},
    };
    for (const Case& c : cases) {
        // The snapshot spans pitch x height bytes. For it to match afterwards, a refusal must be
        // decided before the first pixel is written.
        const std::vector<uint8_t> before(
            c.destination->pixels,
            c.destination->pixels + c.destination->pitch * c.destination->height);
        EXPECT_EQ(c.destination->CopyFrom(*c.source), -1) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(
                      c.destination->pixels,
                      c.destination->pixels + c.destination->pitch * c.destination->height),
                  before)
            << c.name;
    }
}

// ---- ResampleFrom

// A picture of ARGB32 pixels given row by row.
Image Picture(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
    Image image = Make(width, height, FormatARGB32);
    // Expects width x height values; with fewer, the remaining pixels are left as Create made
    // them. Index 5 in a picture 4 wide lands at column 1, row 1.
    for (uint32_t i = 0; i < argb.size(); ++i) Set(image, i % width, i / width, argb[i]);
    return image;
}

// Lists raw values row by row through PixelAddress, so padding between rows never enters a
// comparison.
std::vector<uint32_t> Pixels(const Image& image) {
    std::vector<uint32_t> values;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) values.push_back(Get(image, x, y));
    }
    return values;
}

// Each destination pixel is the mean of the source area it covers, with partly covered pixels
// counted by their share and the result truncated. Alpha is averaged like the colours and does not
// weight them.
TEST(ImageResample, AreaAveragesAgainstHandComputedWeights) {
    const uint32_t a = Argb(0x80, 10, 200, 1);
    const uint32_t b = Argb(0x40, 20, 100, 2);
    struct Case {
        const char* name;
        uint32_t source_width, source_height;
        std::vector<uint32_t> source;
        uint32_t width, height;
        std::vector<uint32_t> expected;
    };
    // In the four to one case red is (10 + 20 + 30 + 41) / 4 = 25.25, cut to 25, and green 3 / 4
    // gives 0. When enlarging, a destination pixel lies inside one source pixel and simply repeats
    // it; nothing is blended.
    const Case cases[] = {
        {"one column to four repeats it", 1, 2, {a, b}, 4, 2, {a, a, a, a, b, b, b, b}},
        {"four to one averages all, truncating",
         4,
         1,
         {Argb(0, 10, 0, 255), Argb(4, 20, 0, 255), Argb(8, 30, 0, 255), Argb(8, 41, 3, 255)},
         1,
         1,
         {Argb(5, 25, 0, 255)}},
        // Step 1.5: [0, 1.5) takes pixel 0 whole and half of pixel 1; [1.5, 3) the other half
        // of pixel 1 and pixel 2 whole. (10 + 10) / 1.5 = 13.3, (10 + 31) / 1.5 = 27.3.
        {"three to two across",
         3,
         1,
         {Argb(0, 10, 0, 0), Argb(0, 20, 0, 0), Argb(0, 31, 0, 0)},
         2,
         1,
         {Argb(0, 13, 0, 0), Argb(0, 27, 0, 0)}},
        {"three to two down",
         1,
         3,
         {Argb(0, 0, 10, 0), Argb(0, 0, 20, 0), Argb(0, 0, 31, 0)},
         1,
         2,
         {Argb(0, 0, 13, 0), Argb(0, 0, 27, 0)}},
        // Step 2.5: (10 + 20 + 15) / 2.5 = 18 and (15 + 40 + 50) / 2.5 = 42.
        {"five to two",
         5,
         1,
         {Argb(10, 0, 0, 10), Argb(20, 0, 0, 20), Argb(30, 0, 0, 30), Argb(40, 0, 0, 40),
          Argb(50, 0, 0, 50)},
         2,
         1,
         {Argb(18, 0, 0, 18), Argb(42, 0, 0, 42)}},
        {"two to four doubles", 2, 1, {a, b}, 4, 1, {a, a, b, b}},
    };
    for (const Case& c : cases) {
        const Image source = Picture(c.source_width, c.source_height, c.source);
        Image destination = Make(c.width, c.height, FormatARGB32);
        ASSERT_EQ(destination.ResampleFrom(source), 0) << c.name;
        EXPECT_EQ(Pixels(destination), c.expected) << c.name;
    }
}

// Exact halving of a power-of-two picture into 16 bits takes a shortcut that divides each channel
// by four before adding. It gives darker results than the general average, and these cases fix
// that difference.
TEST(ImageResample, HalvingPowerOfTwoInto16BitsQuartersBeforeSumming) {
    // Red 7, 7, 7, 11: quartered first the sum is 5 (red field 0); averaged it would be 8
    // (field 1). Green 3, 3, 3, 7 likewise gives 1 against 4. Blue is full.
    const std::vector<uint32_t> block = {Argb(0, 7, 3, 255), Argb(0, 7, 3, 255), Argb(0, 7, 3, 255),
                                         Argb(0, 11, 7, 255)};
    struct Case {
        const char* name;
        uint32_t width;
        PixelFormat format;
        uint32_t expected;
    };
    // Traced for red: 7 >> 2 = 1 three times and 11 >> 2 = 2 add up to 5, and 5 >> 3 is 0. Blue is
    // 4 x 63 = 252, which still reaches 31.
    const Case cases[] = {
        {"565", 2, FormatRGB565, (0u << 11) | (0u << 5) | 31u},  // green 1 >> 2 = 0
        {"555", 2, FormatRGB555, (0u << 10) | (0u << 5) | 31u},
        // Not a power of two: the general area average, (7 + 7 + 7 + 11) / 4 = 8.
        {"565 from 6 wide", 6, FormatRGB565, (1u << 11) | (1u << 5) | 31u},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < 2; ++y) {
            // Repeats the 2 x 2 block across the width, so every destination pixel covers the same
            // four values and reading the first is enough.
            for (uint32_t x = 0; x < c.width; ++x) pixels.push_back(block[(y * 2) + (x % 2)]);
        }
        const Image source = Picture(c.width, 2, pixels);
        Image texture = Make(c.width / 2, 1, c.format);
        ASSERT_EQ(texture.ResampleFrom(source), 0) << c.name;
        EXPECT_EQ(Get(texture, 0, 0), c.expected) << c.name;
    }
    // Full channels still fill their fields: 4 x (255 / 4) = 252 is 63 in 6-bit green.
    const Image full = Picture(2, 2, std::vector<uint32_t>(4, Argb(0, 252, 255, 8)));
    Image texture = Make(1, 1, FormatRGB565);
    ASSERT_EQ(texture.ResampleFrom(full), 0);
    EXPECT_EQ(Get(texture, 0, 0), (31u << 11) | (63u << 5) | 1u);
}

TEST(ImageResample, ConvertsPaletteSourcesAndRefusesEmptyImages) {
    Image indexed = Make(2, 1, FormatPalette8);
    WritePixelValue(indexed.palette->entries + 4, 32, Argb(0, 100, 0, 0));
    WritePixelValue(indexed.palette->entries + 8, 32, Argb(0, 201, 0, 0));
    Set(indexed, 0, 0, 1);
    Set(indexed, 1, 0, 2);
    Image one = Make(1, 1, FormatARGB32);
    ASSERT_EQ(one.ResampleFrom(indexed), 0);
    // Colours must be looked up before averaging: (100 + 201) / 2 = 150, whereas averaging the
    // indices 1 and 2 would land on entry 1 and give 100. Alpha is 0xFF because the palette's
    // XRGB32 entries unpack as opaque.
    EXPECT_EQ(Get(one, 0, 0), Argb(0xFF, 150, 0, 0));

    // An empty image is refused on either side, as source and as destination.
    Image empty = Make(0, 0, FormatARGB32);
    EXPECT_EQ(one.ResampleFrom(empty), -1);
    EXPECT_EQ(empty.ResampleFrom(indexed), -1);
}

// ---- Assign

TEST(ImageAssign, MakesAnOwningPackedCopy) {
    std::vector<uint8_t> memory(3 * 8, 0);
    // Each byte holds its own offset, so row 1 must begin with 8; a copy that ignored the pitch
    // would put 5 there.
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i);
    ImagePalette colours;
    colours.format = FormatRGB565;
    // The last byte of 256 four-byte entries, to show that the whole table is copied and not just
    // the two bytes a 565 colour uses.
    colours.entries[1023] = 0x77;
    Image source;
    ASSERT_EQ(source.Create({5, 3, 8, FormatPalette8}, memory.data(), &colours), 0);

    // The target already holds an image of another size and format, so Assign has to replace
    // everything, including adding a palette where there was none.
    Image copy = Make(1, 1, FormatARGB32);
    ASSERT_EQ(copy.Assign(source), 0);
    EXPECT_TRUE(copy.ownsPixels);
    EXPECT_TRUE(copy.ownsPalette);
    EXPECT_EQ(copy.pitch, 5u);
    EXPECT_EQ(copy.format, FormatPalette8);
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(copy.PixelAddress(0, y), memory.data() + 8 * y, 5), 0) << y;
    }
    EXPECT_NE(copy.palette, &colours);
    EXPECT_EQ(copy.palette->entries[1023], 0x77);
    EXPECT_EQ(copy.palette->format, FormatRGB565);
}

// ---- Blit

TEST(ImageBlit, ClipsOnAllSides) {
    struct Case {
        const char* name;
        int sx, sy, w, h, dx, dy;
        // The rectangle actually copied: source origin, destination origin, size.
        int from_x, from_y, to_x, to_y, cut_w, cut_h;
    };
    // Clipping shifts both origins together. In "both origins negative" the source cuts 2 columns,
    // leaving source 0, width 4, destination -1; the destination then cuts 1 more, leaving source
    // 1, width 3, destination 0. For the extreme origins, negating INT32_MIN or adding the width
    // to INT32_MAX would overflow an int.
    const Case cases[] = {
        {"inside", 1, 1, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2},
        {"negative source origin", -1, -2, 3, 4, 0, 0, 0, 0, 1, 2, 2, 1},
        {"negative destination origin", 0, 0, 3, 3, -1, -2, 1, 2, 0, 0, 2, 1},
        {"both origins negative", -2, 0, 6, 1, -3, 0, 1, 0, 0, 0, 3, 1},
        {"cut at the source's right and bottom", 3, 3, 5, 5, 0, 0, 3, 3, 0, 0, 1, 1},
        {"cut at the destination's right and bottom", 0, 0, 4, 4, 2, 1, 0, 0, 2, 1, 3, 2},
        {"source origin past the right", 4, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
        {"destination far to the left", 0, 0, 2, 2, -5, 0, 0, 0, 0, 0, 0, 0},
        {"negative width", 0, 0, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
        {"extreme origins", INT32_MIN, 0, INT32_MAX, 1, INT32_MAX, 0, 0, 0, 0, 0, 0, 0},
    };
    Image source = Make(4, 4, FormatARGB32);
    for (uint32_t y = 0; y < 4; ++y) {
        // The value encodes the position, 0x1021 being row 2, column 1, so a shifted copy is
        // caught and not only a missing one.
        for (uint32_t x = 0; x < 4; ++x) Set(source, x, y, 0x1000 + y * 16 + x);
    }
    for (const Case& c : cases) {
        Image destination = Make(5, 3, FormatARGB32);
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 5; ++x) Set(destination, x, y, 0xDEAD);
        }
        // A rectangle that is clipped away entirely still counts as success and leaves the
        // destination as it was.
        ASSERT_EQ(destination.Blit(source, c.sx, c.sy, c.w, c.h, c.dx, c.dy), 0) << c.name;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const bool copied =
                    x >= c.to_x && x < c.to_x + c.cut_w && y >= c.to_y && y < c.to_y + c.cut_h;
                // For "inside", destination (1, 0) expects source column 2, row 1: 0x1000 + 1 x 16
                // + 2 = 0x1012.
                const uint32_t expected =
                    copied ? 0x1000 + (c.from_y + y - c.to_y) * 16 + (c.from_x + x - c.to_x)
                           : 0xDEAD;
                EXPECT_EQ(Get(destination, x, y), expected) << c.name << " at " << x << "," << y;
            }
        }
    }
    // Equal pixel size is not enough: ARGB32 into XRGB32 is refused, because Blit does not
    // convert.
    Image other_format = Make(5, 3, FormatXRGB32);
    EXPECT_EQ(other_format.Blit(source, 0, 0, 1, 1, 0, 0), -1);
}

TEST(ImageBlit, OverlappingCopyWithinOneImage) {
    Image image = Make(2, 4, FormatRGB565);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 2; ++x) Set(image, x, y, 10 * y + x);
    }
    // Rows 0-2 onto rows 1-3: copied top first, row 0 would spread all the way down.
    ASSERT_EQ(image.Blit(image, 0, 0, 2, 3, 0, 1), 0);
    EXPECT_EQ(Pixels(image), (std::vector<uint32_t>{0, 1, 0, 1, 10, 11, 20, 21}));
}

// ---- BuildMipChain

TEST(MipChain, ErrorDiffusionIntoSixteenBits) {
    // Red 7 loses all its bits in 5-bit red: the top-left pixel takes no error and comes out 0,
    // then the error it passes on lifts its neighbours to 1. Green 100 fits 6 bits exactly and
    // passes nothing on: it stays 25 everywhere.
    Image source = Make(2, 2, FormatRGB24);
    // In an RGB24 value red is the top byte, so 0x076400 is red 7, green 100, blue 0. With red at
    // 7, an error of just 1 from a neighbour reaches 8 and so field 1.
    for (uint32_t i = 0; i < 4; ++i) Set(source, i % 2, i / 2, 0x076400);
    Image level = Make(2, 2, FormatRGB565);
    ASSERT_EQ(BuildMipChain(source, &level, 1, false), 0);
    EXPECT_EQ(Pixels(level), (std::vector<uint32_t>{25u << 5, 1u << 11 | 25u << 5,
                                                    1u << 11 | 25u << 5, 1u << 11 | 25u << 5}));

    // From 32 bits the top byte is alpha, diffused like the others; from 24 bits the texture's
    // alpha is 0.
    Image argb = Make(1, 1, FormatARGB32);
    Set(argb, 0, 0, Argb(0xF0, 0x10, 0x20, 0x30));
    Image rgb = Make(1, 1, FormatBGR24);
    // In a BGR24 value red is the low byte: this is red 0x10, green 0x20, blue 0x30, the same
    // colour as in argb.
    Set(rgb, 0, 0, 0x302010);
    for (Image* from : {&argb, &rgb}) {
        Image texture = Make(1, 1, FormatARGB4444);
        ASSERT_EQ(BuildMipChain(*from, &texture, 1, false), 0);
        // Each channel is a multiple of 16 and fits four bits exactly, so no error arises. The
        // 24-bit source gives alpha 0 here, although UnpackPixel reads such formats as 0xFF.
        EXPECT_EQ(Get(texture, 0, 0), (from == &argb ? 0xF000u : 0u) | 0x123u);
    }
}

// A 16-bit level is halved field by field, and what the division by four leaves over is added to
// the next block, continuing from the end of one row of blocks into the next.
TEST(MipChain, SixteenBitBoxFilterCarriesRemainders) {
    // 5-bit red fields of a 4x4 level, in 2x2 blocks: 0,0,0,0 -> 0; 1,1,0,0 -> 0 remainder 2;
    // 2,2,1,1 plus that 2 -> 2 (1 without it, across the row end); 3,3,3,3 -> 3.
    const uint32_t red[4][4] = {{0, 0, 1, 1}, {0, 0, 0, 0}, {2, 2, 3, 3}, {1, 1, 3, 3}};
    Image source = Make(4, 4, FormatBGR24);
    for (uint32_t y = 0; y < 4; ++y) {
        // Red shifted by 3 and green 0xFC fit their 565 fields exactly, so level 0 holds the table
        // unchanged and the remainders below come from the halving alone.
        for (uint32_t x = 0; x < 4; ++x) Set(source, x, y, red[y][x] << 3 | 0xFC00);  // green 63
    }
    Image levels[3];
    for (uint32_t k = 0; k < 3; ++k)
        ASSERT_EQ(levels[k].Create({4u >> k, 4u >> k, 0, FormatRGB565}), 0);
    ASSERT_EQ(BuildMipChain(source, levels, 3, false), 0);

    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Get(levels[0], x, y), red[y][x] << 11 | 63u << 5);
    }
    // The third block is 2 + 2 + 1 + 1 + 2 carried = 8, giving 2. Green sums to 252, divides
    // evenly and carries nothing.
    EXPECT_EQ(Pixels(levels[1]), (std::vector<uint32_t>{63u << 5, 63u << 5, 2u << 11 | 63u << 5,
                                                        3u << 11 | 63u << 5}));
    // (0 + 0 + 2 + 3) / 4 = 1, remainder 1 unused.
    EXPECT_EQ(Get(levels[2], 0, 0), 1u << 11 | 63u << 5);
}

TEST(MipChain, ThirtyTwoBitHalvingAndRenormalising) {
    // Normal-map blocks stored as 128 + n: (30, 40, 0) alpha 0x80, a zero vector alpha 0x40.
    Image source = Make(4, 2, FormatARGB32);
    for (uint32_t y = 0; y < 2; ++y) {
        // Both 2 x 2 blocks are uniform, so averaging returns the same value and any change must
        // come from renormalising.
        for (uint32_t x = 0; x < 4; ++x)
            Set(source, x, y, x < 2 ? Argb(0x80, 158, 168, 128) : Argb(0x40, 128, 128, 128));
    }
    struct Case {
        bool renormalise;
        uint32_t first, second;
    };
    // 30 x 127 / 50 = 76.2 and 40 x 127 / 50 = 101.6 are truncated, then 128 is added back: 204
    // and 229. The zero vector has no length to divide by and so must be passed over.
    const Case cases[] = {
        {false, Argb(0x80, 158, 168, 128), Argb(0x40, 128, 128, 128)},
        // (30, 40, 0) has length 50: stretched to 127 it is (76, 101, 0) around the bias of
        // 128; alpha untouched, the zero vector stays where it is.
        {true, Argb(0x80, 204, 229, 128), Argb(0x40, 128, 128, 128)},
    };
    for (const Case& c : cases) {
        Image levels[2];
        ASSERT_EQ(levels[0].Create({4, 2, 0, FormatARGB32}), 0);
        ASSERT_EQ(levels[1].Create({2, 1, 0, FormatARGB32}), 0);
        ASSERT_EQ(BuildMipChain(source, levels, 2, c.renormalise), 0);
        // Level 0 stays equal to the source even when renormalising is on; only the smaller level
        // is stretched.
        EXPECT_EQ(Pixels(levels[0]), Pixels(source));
        EXPECT_EQ(Pixels(levels[1]), (std::vector<uint32_t>{c.first, c.second})) << c.renormalise;
    }
}

// A level that is not the source's size, or not half the one before in both directions, is filled
// by area averaging instead of being refused.
TEST(MipChain, OtherSizesAreResampledAndMixedFormatsRefused) {
    const Image source =
        Picture(4, 1, {Argb(0, 0, 0, 10), Argb(0, 0, 0, 20), Argb(0, 0, 0, 30), Argb(0, 0, 0, 40)});
    Image levels[2];
    ASSERT_EQ(levels[0].Create({2, 1, 0, FormatXRGB32}), 0);  // not the source's size
    ASSERT_EQ(levels[1].Create({1, 1, 0, FormatXRGB32}), 0);  // not half in height
    ASSERT_EQ(BuildMipChain(source, levels, 2, false), 0);
    // (10 + 20) / 2 = 15 and (30 + 40) / 2 = 35; the top byte stays 0 in XRGB32, so the raw values
    // are plain numbers.
    EXPECT_EQ(Pixels(levels[0]), (std::vector<uint32_t>{15, 35}));
    EXPECT_EQ(Get(levels[1], 0, 0), 25u);

    // The sizes follow the pattern accepted above, so the refusal can only come from the formats:
    // the levels of one chain must share one, even if both have 16 bits.
    Image mixed[2];
    ASSERT_EQ(mixed[0].Create({4, 1, 0, FormatRGB565}), 0);
    ASSERT_EQ(mixed[1].Create({2, 1, 0, FormatRGB555}), 0);
    EXPECT_EQ(BuildMipChain(source, mixed, 2, false), -1);
}

}  // namespace
}  // namespace qvn
