/*
 * Checks how pictures are cut into 256-pixel textures, shared by name, and drawn with blending and
 * zoom. Pictures made in memory from a colour function go straight to the loader, and two tests
 * also go through files. Results are read either from the texels of a tile or from the back buffer
 * after a draw. Tiles rest on the resource manager and that on the display, so start-up follows
 * this order and shutdown reverses it, while the count of live resources shows whether tiles were
 * left behind.
 */
#include "gfx/tiled_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "tests/support/test_support.h"

namespace qvn::gfx {
namespace {

class TiledImagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display::Init(0);
        ASSERT_EQ(display::CreateDevice(DeviceRequest{}), 0);
        ASSERT_EQ(resources::Init(), 0);
        ASSERT_EQ(InitTiledImages(), 0);
        // Taken last, so whatever start-up allocates belongs to the baseline and later differences
        // come from the test's own tiles.
        baseline_resources_ = resources::ResourceCount();
    }
    void TearDown() override {
        ShutdownTiledImages();
        resources::Shutdown();
        display::Shutdown();
    }

    // Values are written as 32 bits, so the format must be a 32-bit one. The default carries no
    // alpha; FormatARGB32 is passed where the tile has to keep it.
    static Image Picture(uint32_t width, uint32_t height,
                         const std::function<uint32_t(uint32_t, uint32_t)>& argb,
                         PixelFormat format = FormatXRGB32) {
        Image image;
        image.Create({width, height, 0, format});
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                WritePixelValue(image.PixelAddress(x, y), 32, argb(x, y));
        return image;
    }
    static void Clear(uint32_t colour) {
        display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, colour, 1.0f, 0);
    }
    // The 640 x 480 back buffer, rows top first. The device is told to forget its GL state
    // first: its read-back binds the target on a transfer unit that its shadow may believe
    // active when another unit is, and would then read the last tile drawn instead.
    static std::vector<uint32_t> ReadTarget() {
        display::GetDevice()->ForgetGlState();
        Surface* target = nullptr;
        display::GetDevice()->GetRenderTarget(&target);
        LockedRect locked{};
        EXPECT_EQ(target->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
        // Rows are copied by pitch into a packed array where (x, y) sits at y * 640 + x. Alpha is
        // forced to 0xFF so that comparisons depend on colour alone.
        std::vector<uint32_t> pixels(640 * 480);
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x)
                pixels[y * 640 + x] =
                    reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                                      y * locked.pitch)[x] |
                    0xFF000000u;
        target->UnlockRect();
        target->Release();
        return pixels;
    }
    // Gives the texel as ARGB in whatever format the tile has, taken from the level description.
    // In a 16-bit tile x = 43 lies 43 * 16 / 8 = 86 bytes into the row.
    static uint32_t Texel(ResourceId tile, uint32_t x, uint32_t y) {
        Texture* texture = resources::GetTexture(tile);
        LockedRect locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, LOCK_READONLY), kOk);
        SurfaceDesc desc{};
        texture->GetLevelDesc(0, &desc);
        const PixelFormat* format = FormatFromD3DFormat(desc.format);
        const uint8_t* address =
            static_cast<uint8_t*>(locked.bits) + y * locked.pitch + x * format->bitsPerPixel / 8;
        const uint32_t value = UnpackPixel(*format, ReadPixelValue(address, format->bitsPerPixel));
        texture->UnlockRect(0);
        return value;
    }
    // Compares blue, green and red and ignores alpha. The slack of two steps per channel absorbs
    // rounding in the blend.
    static ::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance = 2) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                         static_cast<int>((expected >> shift) & 0xFF)) > tolerance)
                return ::testing::AssertionFailure()
                       << std::hex << actual << " is not " << expected;
        return ::testing::AssertionSuccess();
    }

    int baseline_resources_ = 0;
};

// Sizes are divided by 256 and rounded up, so 257 x 513 needs 2 x 3 tiles: one extra pixel opens a
// new one. The four pictures make 2 + 1 + 6 + 1 = 10 tiles, one resource for each.
TEST_F(TiledImagesTest, PicturesAreCutInto256PixelTiles) {
    const struct {
        uint32_t width, height, across, down;
    } cases[] = {{300, 200, 2, 1}, {256, 256, 1, 1}, {257, 513, 2, 3}, {1, 1, 1, 1}};
    int tiles = 0;
    for (const auto& c : cases) {
        const Image picture =
            Picture(c.width, c.height, [](uint32_t, uint32_t) { return 0xFF808080u; });
        // Entries are shared by name, so each size needs its own or a later load would return the
        // first picture.
        const std::string name = "pic" + std::to_string(c.width) + "x" + std::to_string(c.height);
        const int id = LoadTiledImage("data/images/" + name + ".tga", &picture);
        ASSERT_GE(id, 0);
        const TiledImage* entry = GetTiledImage(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->width, c.width);
        EXPECT_EQ(entry->height, c.height);
        EXPECT_EQ(entry->tiles_across, c.across) << name;
        EXPECT_EQ(entry->tiles_down, c.down) << name;
        EXPECT_EQ(entry->tiles.size(), static_cast<size_t>(c.across * c.down));
        EXPECT_EQ(entry->name, name);
        EXPECT_FALSE(entry->has_alpha);
        tiles += static_cast<int>(c.across * c.down);
    }
    EXPECT_EQ(resources::ResourceCount(), baseline_resources_ + tiles);
    ShutdownTiledImages();
    EXPECT_EQ(resources::ResourceCount(), baseline_resources_);
    EXPECT_EQ(GetTiledImage(0), nullptr);
}

TEST_F(TiledImagesTest, PartialTilesRepeatThePicturesLastColumnAndRow) {
    // Colours a 5-6-5 tile holds exactly.
    const Image picture = Picture(300, 200, [](uint32_t x, uint32_t y) {
        // Red moves in steps of 8, green in steps of 4 and blue is fixed at 0x40. Neighbours
        // differ, so a copy from the wrong column shows: at y = 57 column 299 is 0xFF58E440 and
        // column 298 is 0xFF50E440.
        return 0xFF000040u | (x * 8 & 0xF8) << 16 | (y * 4 & 0xFC) << 8;
    });
    const int id = LoadTiledImage("data/images/wide.tga", &picture);
    ASSERT_GE(id, 0);
    // This tile starts at picture column 256, so its columns 0 to 43 hold 256 to 299 and the
    // others are filler.
    const ResourceId second = GetTiledImage(id)->tiles[1];
    for (uint32_t y : {0u, 57u, 199u}) {
        EXPECT_EQ(Texel(second, 43, y),
                  ReadPixelValue(picture.PixelAddress(299, y), 32) | 0xFF000000u);
        // With the edge repeated, filtering at the border mixes the last column with itself and
        // not with a foreign colour.
        for (uint32_t x : {44u, 100u, 255u})
            EXPECT_EQ(Texel(second, x, y), Texel(second, 43, y)) << x << ", " << y;
    }
    for (uint32_t y : {200u, 255u})
        for (uint32_t x : {0u, 43u, 255u})
            EXPECT_EQ(Texel(second, x, y), Texel(second, x, 199)) << x << ", " << y;
}

TEST_F(TiledImagesTest, DrawsAtThePositionWithThePartialWidthAndZoomsAboutTheCentre) {
    // Left tile green, right tile blue: the second column shows where the partial tile goes.
    const Image wide =
        Picture(300, 200, [](uint32_t x, uint32_t) { return x < 256 ? 0xFF00FF00u : 0xFF0000FFu; });
    const Image small = Picture(200, 100, [](uint32_t, uint32_t) { return 0xFFFF0000u; });
    const int wide_id = LoadTiledImage("wide", &wide);
    const int small_id = LoadTiledImage("small", &small);
    const uint32_t black = 0xFF000000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, red = 0xFFFF0000u;
    // Pixels are x, y and colour, picked just inside and outside the edges. At (10, 20) the wide
    // picture covers x 10 to 309, with the seam at 10 + 256 = 266. If the partial tile were drawn
    // at its full 256 width, its filler would turn x = 310 blue.
    const struct {
        int id;
        float x, y, zoom;
        std::vector<std::tuple<int, int, uint32_t>> pixels;
    } cases[] = {
        {wide_id,
         10,
         20,
         1.0f,
         {{10, 20, green},
          {265, 219, green},
          {266, 20, blue},
          {309, 219, blue},
          {9, 20, black},
          {310, 100, black},
          {100, 19, black},
          {100, 220, black}}},
        // Half size, centred on the centre of the unzoomed rectangle (100..300, 100..200).
        {small_id,
         100,
         100,
         0.5f,
         {{150, 125, red},
          {249, 174, red},
          {149, 125, black},
          {250, 150, black},
          {200, 124, black},
          {200, 175, black}}},
        {small_id, 100, 100, 0.0f, {{200, 150, black}}},
    };
    for (const auto& c : cases) {
        Clear(black);
        // The small picture's centre is (200, 150). At zoom 0.5 it measures 100 x 50, so it covers
        // x 150 to 249 and y 125 to 174.
        DrawTiledImage(c.id, c.x, c.y, kBlendNormal, 0xFFFFFFFF, c.zoom);
        const std::vector<uint32_t> pixels = ReadTarget();
        for (const auto& [x, y, colour] : c.pixels)
            EXPECT_EQ(pixels[y * 640 + x], colour) << "zoom " << c.zoom << " at " << x << ", " << y;
    }
}

TEST_F(TiledImagesTest, BlendModesOverGreyMatchTheirArithmetic) {
    // A colour 5-6-5 holds without dithering, and the same colour with half alpha (an A8R8G8B8
    // tile). The device widens 5 and 6 bits by repeating their top bits: 0xC04080 samples as
    // 0xC64184 from the 5-6-5 tile.
    const Image opaque = Picture(64, 64, [](uint32_t, uint32_t) { return 0xFFC04080u; });
    const Image translucent = Picture(
        64, 64, [](uint32_t, uint32_t) { return 0x80C04080u; }, FormatARGB32);
    const int opaque_id = LoadTiledImage("opaque", &opaque);
    const int alpha_id = LoadTiledImage("translucent", &translucent);
    // Without alpha the tile would be 5-6-5, and the rows below that expect a sample of 0xC04080
    // would not apply.
    ASSERT_TRUE(GetTiledImage(alpha_id)->has_alpha);

    using Mix = std::function<float(float s, float d)>;  // per channel, 0..1
    const float half = 128.0f / 255.0f;
    // The formulas take the sampled texel s and the grey d already on the target. Invert changes
    // shape with alpha: opaque input gives s * (1 - d), while half alpha, from picture or colour,
    // adds d * (1 - s) with no weight of one half.
    const struct {
        const char* what;
        int id, blend;
        uint32_t colour;
        Mix mix;
        // For the 5-6-5 tile 0xC0 keeps the bits 11000, widened to 11000110 or 0xC6; 0x40 keeps
        // 010000 and becomes 0x41; 0x80 becomes 0x84. Rows for the alpha tile override this.
        uint32_t sampled = 0xC64184;
    } cases[] = {
        {"normal", opaque_id, kBlendNormal, 0xFFFFFFFF, [](float s, float) { return s; }},
        {"normal, half colour alpha", opaque_id, kBlendNormal, 0x80FFFFFF,
         [=](float s, float d) { return s * half + d * (1 - half); }},
        {"normal, picture alpha", alpha_id, kBlendNormal, 0xFFFFFFFF,
         [=](float s, float d) { return s * half + d * (1 - half); }, 0xC04080},
        {"additive, picture alpha", alpha_id, kBlendAdditive, 0xFFFFFFFF,
         [=](float s, float d) { return std::min(1.0f, s * half + d); }, 0xC04080},
        {"invert, picture alpha", alpha_id, kBlendInvert, 0xFFFFFFFF,
         [](float s, float d) { return s * (1 - d) + d * (1 - s); }, 0xC04080},
        {"additive", opaque_id, kBlendAdditive, 0xFFFFFFFF,
         [](float s, float d) { return std::min(1.0f, s + d); }},
        {"additive, half colour alpha", opaque_id, kBlendAdditive, 0x80FFFFFF,
         [=](float s, float d) { return std::min(1.0f, s * half + d); }},
        {"subtractive", opaque_id, kBlendSubtractive, 0xFFFFFFFF,
         [](float s, float d) { return d * (1 - s); }},
        {"subtractive, tinted by the colour", opaque_id, kBlendSubtractive, 0xFF808080,
         [=](float s, float d) { return d * (1 - s * half); }},
        {"multiply", opaque_id, kBlendMultiply, 0xFFFFFFFF, [](float s, float d) { return d * s; }},
        {"invert", opaque_id, kBlendInvert, 0xFFFFFFFF,
         [](float s, float d) { return s * (1 - d); }},
        {"invert, tinted by the colour", opaque_id, kBlendInvert, 0xFF808080,
         [=](float s, float d) { return s * half * (1 - d); }},
        {"invert, half colour alpha", opaque_id, kBlendInvert, 0x80FFFFFF,
         [](float s, float d) { return s * (1 - d) + d * (1 - s); }},
    };
    // Over black or white several modes would give the same result; a middle grey keeps them
    // apart.
    const uint32_t grey = 0xFF808080u;
    for (const auto& c : cases) {
        Clear(grey);
        DrawTiledImage(c.id, 0, 0, c.blend, c.colour, 1.0f);
        uint32_t expected = 0xFF000000u;
        for (int shift : {0, 8, 16}) {
            const float s = static_cast<float>((c.sampled >> shift) & 0xFF) / 255.0f;
            const float d = static_cast<float>((grey >> shift) & 0xFF) / 255.0f;
            // Adding 0.5 rounds to nearest. For multiply the channels are 198 * 128 / 255 = 99.4,
            // then 32.6 and 66.3, so 0xFF632142 is expected.
            expected |= static_cast<uint32_t>(c.mix(s, d) * 255.0f + 0.5f) << shift;
        }
        EXPECT_TRUE(Near(ReadTarget()[32 * 640 + 32], expected)) << c.what;
    }
}

TEST_F(TiledImagesTest, NamesAreSharedWhateverTheirCaseAndFolder) {
    testing::TempDir dir;
    testing::ScopedWorkingDirectory cwd(dir.Path());
    const Image picture = Picture(16, 16, [](uint32_t, uint32_t) { return 0xFF102030u; });
    std::filesystem::create_directories(dir.Path() / "data/images");
    ASSERT_EQ(picture.SaveTga("data/images/logo.tga"), 0);
    // Saved in lower case but asked for with a capital, so the difference must not hide the file
    // either.
    const int id = LoadTiledImage("data/images/Logo.tga");
    ASSERT_GE(id, 0);
    const int resources_after_first = resources::ResourceCount();
    // No such file: the key alone finds the entry, nothing is loaded again.
    EXPECT_EQ(LoadTiledImage("other\\place\\LOGO.bmp"), id);
    EXPECT_EQ(LoadTiledImage("LOGO"), id);
    EXPECT_EQ(TiledImageCount(), 1);
    EXPECT_EQ(resources::ResourceCount(), resources_after_first);
}

TEST_F(TiledImagesTest, PicturesThatCannotLoadAddNothing) {
    testing::TempDir dir;
    testing::ScopedWorkingDirectory cwd(dir.Path());
    // Longer than the 18-byte TGA header, so the load has to fail on the contents and not on a
    // cut-off header.
    dir.Write("data/images/broken.tga", std::string(40, '\x07'));
    EXPECT_EQ(LoadTiledImage("data/images/missing"), -1);
    EXPECT_EQ(LoadTiledImage("data/images/broken.tga"), -1);
    // Create was not called on this image. The pointer is not null, so the supplied picture is
    // judged and no file is looked for.
    Image empty;
    EXPECT_EQ(LoadTiledImage("data/images/empty", &empty), -1);
    EXPECT_EQ(TiledImageCount(), 0);
    EXPECT_EQ(resources::ResourceCount(), baseline_resources_);
}

TEST_F(TiledImagesTest, ATileWithoutItsTextureIsSkipped) {
    const Image wide = Picture(300, 100, [](uint32_t, uint32_t) { return 0xFF00FF00u; });
    const int id = LoadTiledImage("wide", &wide);
    // The entry keeps the released id, so drawing must cope with a lookup that finds no texture.
    resources::ReleaseResource(GetTiledImage(id)->tiles[0]);
    Clear(0xFF000000u);
    DrawTiledImage(id, 0, 0, kBlendNormal, 0xFFFFFFFF, 1.0f);
    DrawTiledImage(-1, 0, 0, kBlendNormal, 0xFFFFFFFF, 1.0f);
    DrawTiledImage(99, 0, 0, kBlendNormal, 0xFFFFFFFF, 1.0f);
    const std::vector<uint32_t> pixels = ReadTarget();
    // x = 100 belongs to the missing left tile and stays black; x = 280 lies in the right tile,
    // 256 to 299, which is still drawn.
    EXPECT_EQ(pixels[50 * 640 + 100], 0xFF000000u);
    EXPECT_EQ(pixels[50 * 640 + 280], 0xFF00FF00u);
}

}  // namespace
}  // namespace qvn::gfx
