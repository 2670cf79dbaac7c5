// The post-processing passes on small targets, against arithmetic where there is one and
// against small stored pictures for the two distortions that have none (wobble, underwater).
// QVN_UPDATE_GOLDENS=1 rewrites the stored pictures from what the passes draw now.
#include "postfx/post_passes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "postfx/tests/postfx_fixture.h"

namespace qvn::postfx {
namespace {

using namespace gfx;

using testing::Channel;
using testing::Near;

using Fill = std::function<uint32_t(uint32_t x, uint32_t y)>;

// Fixture for tests that draw a pass into a small render target and read the pixels back. DrawInto
// makes a target and leaves it on the render target stack; the pass then draws into that current
// target, ReadCurrent fetches the result as packed 0xRRGGBB values, and the test pops the target.
// Textures made by Picture and Target are recorded in owned_, so a test need not release them,
// even when an ASSERT ends it halfway.
class PostPassesTest : public testing::DeviceFixture {
  protected:
    // The order matters. Targets are popped first, down to the device's own at depth 1, so that
    // none is released while still on the stack. The base class goes last, since it shuts down the
    // resource manager and the display that the calls above it use.
    void TearDown() override {
        while (resources::RenderTargetDepth() > 1) resources::PopRenderTarget();
        for (ResourceId id : owned_) resources::ReleaseResource(id);
        while (BlurPyramidUsers() > 0) ReleaseBlurPyramid();
        DeviceFixture::TearDown();
    }

    // Makes a texture from fill(x, y), which returns 0xRRGGBB with row 0 at the top. A failure is
    // only an EXPECT here, because a helper that returns a value cannot use ASSERT.
    ResourceId Picture(uint32_t width, uint32_t height, const Fill& fill) {
        Image image;
        EXPECT_EQ(image.Create({width, height, 0, FormatXRGB32}), 0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // Alpha is forced to 0xFF, so fills need not set it.
                const uint32_t value = 0xFF000000u | fill(x, y);
                std::memcpy(image.PixelAddress(x, y), &value, 4);
            }
        const ResourceId id = resources::CreateTextureFromImage(image, FMT_X8R8G8B8, false);
        EXPECT_GE(id, 0);
        owned_.push_back(id);
        return id;
    }
    ResourceId Target(uint32_t width, uint32_t height) {
        const ResourceId id = resources::CreateRenderTexture(width, height, FMT_X8R8G8B8, 1);
        EXPECT_GE(id, 0);
        owned_.push_back(id);
        return id;
    }
    // Draws into a fresh target of the given size, cleared to `clear`.
    ResourceId DrawInto(uint32_t width, uint32_t height, uint32_t clear) {
        // The target stays current after the return; the caller pops it, or TearDown does.
        const ResourceId target = Target(width, height);
        EXPECT_EQ(resources::PushRenderTarget(target, kNoResource), 0);
        display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET, clear, 1.0f, 0);
        return target;
    }
    // The current target's pixels, rows top first, alpha dropped.
    std::vector<uint32_t> ReadCurrent() {
        // GetRenderTarget hands out a reference, which the Release below gives back. Rows are
        // found through locked.pitch, which counts bytes and may exceed width x 4, while the
        // returned vector has no padding: pixel (x, y) is at y * width + x.
        Surface* surface = nullptr;
        display::GetDevice()->GetRenderTarget(&surface);
        SurfaceDesc desc{};
        surface->GetDesc(&desc);
        LockedRect locked{};
        EXPECT_EQ(surface->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
        std::vector<uint32_t> pixels(static_cast<size_t>(desc.width) * desc.height);
        for (uint32_t y = 0; y < desc.height; ++y)
            for (uint32_t x = 0; x < desc.width; ++x)
                pixels[y * desc.width + x] =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.bits) +
                                                      y * locked.pitch)[x] &
                    0xFFFFFF;
        surface->UnlockRect();
        surface->Release();
        return pixels;
    }
    // Makes the texture the current target just long enough to read it, so it works for render
    // targets and leaves the stack as it was.
    std::vector<uint32_t> ReadTexture(ResourceId id) {
        EXPECT_EQ(resources::PushRenderTarget(id, kNoResource), 0);
        std::vector<uint32_t> pixels = ReadCurrent();
        resources::PopRenderTarget();
        return pixels;
    }

    // Textures to release in TearDown. The blur pyramid's levels are not in here; they go with its
    // user count.
    std::vector<ResourceId> owned_;
};

// A pattern with detail in every channel and at every scale.
uint32_t Pattern(uint32_t x, uint32_t y) {
    // Each channel wraps at 256. Pixel (3, 2) has red 111 + 22 = 133, green (3 ^ 2) * 5 = 5 and
    // blue 6, which gives 0x850506. Neighbours differ enough that a copy shifted by a texel shows.
    return ((x * 37 + y * 11) & 0xFF) << 16 | ((x ^ y) * 5 & 0xFF) << 8 | ((x * y) & 0xFF);
}

// The level must be at most 255; a larger one would spill into the next channel.
uint32_t Grey(uint32_t level) {
    return level << 16 | level << 8 | level;
}

TEST_F(PostPassesTest, PyramidLevelsAreBoxAveragesAndSharedByCount) {
    const ResourceId source = Picture(512, 512, Pattern);
    ASSERT_EQ(AcquireBlurPyramid(), 0);
    ASSERT_EQ(AcquireBlurPyramid(), 0);
    // Building starts with an unrelated small target current. After the one pop below, a depth of
    // 1 shows that BuildBlurPyramid popped as many targets as it pushed.
    DrawInto(8, 8, 0);
    // Counted once the pyramid, the source and the small target exist, so a later difference comes
    // from the pyramid alone.
    const int resources_with_pyramid = resources::ResourceCount();
    BuildBlurPyramid(source);
    resources::PopRenderTarget();
    EXPECT_EQ(resources::RenderTargetDepth(), 1);

    // Level 0 is an exact copy; each next level the 2 x 2 average of the one above it.
    std::vector<uint32_t> above = ReadTexture(BlurPyramidLevel(0));
    for (uint32_t i = 0; i < above.size(); ++i) ASSERT_EQ(above[i], Pattern(i % 512, i / 512)) << i;
    for (int k = 1; k < kPyramidLevels; ++k) {
        const uint32_t size = 512u >> k;
        const std::vector<uint32_t> level = ReadTexture(BlurPyramidLevel(k));
        ASSERT_EQ(level.size(), size_t{size} * size);
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x) {
                uint32_t expected = 0;
                for (int shift : {0, 8, 16}) {
                    int sum = 0;
                    // Texel (x, y) covers columns 2x and 2x + 1 of rows 2y and 2y + 1 in the level
                    // above, whose rows are 2 * size long.
                    for (uint32_t dy = 0; dy < 2; ++dy)
                        for (uint32_t dx = 0; dx < 2; ++dx)
                            sum += Channel(above[(2 * y + dy) * 2 * size + 2 * x + dx], shift);
                    // Adding 2 before dividing rounds halves up: samples 10, 11, 12 and 13 sum to
                    // 46, and 48 / 4 is 12. The tolerance of 1 below also accepts a device that
                    // rounds 11.5 down.
                    expected |= static_cast<uint32_t>((sum + 2) / 4) << shift;
                }
                ASSERT_TRUE(Near(level[y * size + x], expected, 1))
                    << "level " << k << " at " << x << "," << y;
            }
        // The next level is checked against the pixels read back, not the computed ones, so
        // rounding differences do not add up from level to level.
        above = level;
    }

    // The second user keeps the pyramid; the last one frees it.
    ReleaseBlurPyramid();
    EXPECT_EQ(BlurPyramidUsers(), 1);
    EXPECT_GE(BlurPyramidLevel(9), 0);
    EXPECT_EQ(resources::ResourceCount(), resources_with_pyramid);
    ReleaseBlurPyramid();
    EXPECT_EQ(BlurPyramidLevel(0), kNoResource);
    // Exactly one resource per level disappears, and not before the last user has let go.
    EXPECT_EQ(resources::ResourceCount(), resources_with_pyramid - kPyramidLevels);
    ReleaseBlurPyramid();  // one too many: nothing happens
    EXPECT_EQ(BlurPyramidUsers(), 0);
}

// A frame-sized pyramid: each level of whatever size halves the one above it, as far as the
// sizes halve evenly (96 x 64 does for five levels, to 3 x 2).
TEST_F(PostPassesTest, FrameSizedPyramidLevelsHalveTheFrame) {
    const TargetShape shape = FilterTargetShapeFor(96, 64);
    // Pictures are powers of two: the source is drawn one grey a pixel.
    auto grey = [](uint32_t x, uint32_t y) { return Grey((x * 7 + y * 3) % 4 * 80); };
    const ResourceId source = DrawInto(96, 64, 0);
    for (uint32_t level = 0; level < 4; ++level) {
        std::vector<Rect> pixels;
        // Gathers the pixels of one grey as 1 x 1 rectangles for a single Clear. The list must not
        // be empty, since a count of 0 clears the whole target, as in DrawInto. Here each grey has
        // 1536 pixels, a quarter of 96 x 64.
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x)
                if (grey(x, y) == Grey(level * 80)) pixels.push_back({x, y, x + 1, y + 1});
        display::GetDevice()->Clear(static_cast<uint32_t>(pixels.size()), pixels.data(),
                                    CLEAR_TARGET, 0xFF000000 | Grey(level * 80), 1.0f, 0);
    }
    // Takes the source off the stack, so that it is not the current target while the pyramid is
    // built from it.
    resources::PopRenderTarget();
    ASSERT_EQ(AcquireBlurPyramid(shape), 0);
    EXPECT_EQ(CurrentTargetShape(), shape);
    BuildBlurPyramid(source);
    std::vector<uint32_t> above = ReadTexture(BlurPyramidLevel(0));
    for (uint32_t i = 0; i < above.size(); ++i) ASSERT_EQ(above[i], grey(i % 96, i / 96)) << i;
    uint32_t above_width = 96;
    for (int k = 1; k < shape.pyramid_levels; ++k) {
        const uint32_t width = PyramidLevelWidth(shape, k), height = PyramidLevelHeight(shape, k);
        const std::vector<uint32_t> level = ReadTexture(BlurPyramidLevel(k));
        ASSERT_EQ(level.size(), size_t{width} * height) << k;
        // The widths run 96, 48, 24, 12, 6, 3 and the heights 64, 32, 16, 8, 4, 2. Beyond level 5
        // the width 3 has no even half, so a 2 x 2 average no longer describes the texels and only
        // the size is checked.
        if (k <= 5)
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t expected = 0;
                    for (int shift : {0, 8, 16}) {
                        int sum = 0;
                        for (uint32_t dy = 0; dy < 2; ++dy)
                            for (uint32_t dx = 0; dx < 2; ++dx)
                                sum +=
                                    Channel(above[(2 * y + dy) * above_width + 2 * x + dx], shift);
                        expected |= static_cast<uint32_t>((sum + 2) / 4) << shift;
                    }
                    ASSERT_TRUE(Near(level[y * width + x], expected, 1))
                        << "level " << k << " at " << x << "," << y;
                }
        above = level;
        above_width = width;
    }
    EXPECT_EQ(BlurPyramidLevel(shape.pyramid_levels), kNoResource);
    ReleaseBlurPyramid();
    // Releasing the last user also puts the shape back to the default, so a frame-sized pyramid
    // leaves nothing behind for the next test.
    EXPECT_EQ(CurrentTargetShape(), TargetShape{});
}

TEST_F(PostPassesTest, RadialBlurCopiesExactlyAndAddsTwoScaledCopiesPerPass) {
    const ResourceId pattern = Picture(64, 64, Pattern);
    const ResourceId a = Target(64, 64), b = Target(64, 64);
    DrawInto(64, 64, 0);
    // No passes: the offset quads copy texel for pixel.
    EXPECT_EQ(DrawRadialBlur(pattern, a, b, 0.0f, 0, 0xFF808080, true), a);
    EXPECT_EQ(resources::RenderTargetDepth(), 2);
    // This reads the target from DrawInto, not a or b: the blur also has to draw its result into
    // the target that was current at the call.
    const std::vector<uint32_t> copy = ReadCurrent();
    for (uint32_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i], Pattern(i % 64, i / 64)) << i;

    // Amount 0 on grey: each pass doubles the picture at 0x80/0xFF.
    const ResourceId grey = Picture(64, 64, [](uint32_t, uint32_t) { return Grey(0x30); });
    for (int passes : {1, 2, 5}) {
        // Passes alternate between the two targets, beginning from the copy in a: one pass ends in
        // b, two in a, five in b.
        EXPECT_EQ(DrawRadialBlur(grey, a, b, 0.0f, passes, 0xFF808080, true), passes % 2 ? b : a);
        double level = 0x30;
        // Two copies at 128/255 add up to slightly more than one: 2 x 48 x 128 / 255 is 48.19,
        // which rounds back to 48. The grey therefore stays near 0x30 however many passes run, and
        // a pass that lost or added a copy would be far off.
        for (int k = 0; k < passes; ++k) level = std::round(2.0 * level * 128.0 / 255.0);
        EXPECT_TRUE(Near(ReadCurrent()[32 * 64 + 32], Grey(static_cast<uint32_t>(level)), 2))
            << passes << " passes";
    }
    // A source that is the first target would be read while written: refused. The second
    // target may be the source, which is copied away before the second target is drawn into.
    EXPECT_EQ(DrawRadialBlur(a, a, b, 0.1f, 5, 0xFF808080, true), kNoResource);
    EXPECT_EQ(resources::RenderTargetDepth(), 2);
    DrawRadialBlur(grey, a, b, 0.0f, 0, 0xFF808080, true);  // b := grey, through a
    const ResourceId through_itself = Target(64, 64);
    // Here a is both the source and the second target. The first pass draws over it, so the result
    // is right only if its picture was copied to through_itself beforehand.
    EXPECT_EQ(DrawRadialBlur(a, through_itself, a, 0.0f, 2, 0xFF808080, true), through_itself);
    double level = 0x30;
    for (int k = 0; k < 2; ++k) level = std::round(2.0 * level * 128.0 / 255.0);
    EXPECT_TRUE(Near(ReadCurrent()[32 * 64 + 32], Grey(static_cast<uint32_t>(level)), 2));
}

TEST_F(PostPassesTest, DistortionsWithoutAmountLeaveThePicture) {
    const ResourceId pattern = Picture(64, 64, Pattern);
    const std::function<void()> draws[] = {
        [&] { DrawLens(pattern, 0.0f); },
        [&] { DrawUnderwater(pattern, 1.0f, 0.0f); },
        [&] { DrawNoise(pattern, 0.0f); },
    };
    for (const auto& draw : draws) {
        DrawInto(64, 64, 0);
        draw();
        const std::vector<uint32_t> pixels = ReadCurrent();
        resources::PopRenderTarget();
        // Wrong pixels are counted, so a broken pass gives one failure instead of thousands.
        int off = 0;
        for (uint32_t i = 0; i < pixels.size(); ++i)
            off += !Near(pixels[i], Pattern(i % 64, i / 64), 1);
        EXPECT_EQ(off, 0) << "pass " << (&draw - draws);
    }
}

TEST_F(PostPassesTest, LensMagnifiesOrShrinksTheCentre) {
    // A white disc of radius 8 in the middle of black.
    const ResourceId disc = Picture(64, 64, [](uint32_t x, uint32_t y) {
        // The centre of a 64 pixel side lies between pixels 31 and 32, hence 31.5; the disc is
        // then symmetric in both directions.
        const float dx = static_cast<float>(x) - 31.5f, dy = static_cast<float>(y) - 31.5f;
        return dx * dx + dy * dy < 64.0f ? 0xFFFFFFu : 0u;
    });
    // Measures the disc's area after the lens as the number of pixels with green above half.
    auto bright_pixels = [&](float amount) {
        DrawInto(64, 64, 0);
        DrawLens(disc, amount);
        int count = 0;
        for (uint32_t pixel : ReadCurrent()) count += Channel(pixel, 8) > 127;
        resources::PopRenderTarget();
        return count;
    };
    const int flat = bright_pixels(0.0f);
    EXPECT_NEAR(flat, 201, 12);  // pi r^2
    // A negative amount enlarges the disc and a positive one shrinks it. The margin of 50 is well
    // beyond the 12 pixels allowed for edge rounding above.
    EXPECT_GT(bright_pixels(-0.5f), flat + 50);
    EXPECT_LT(bright_pixels(0.5f), flat - 50);
}

TEST_F(PostPassesTest, NoiseShiftsEachRowAndCoversTallTargets) {
    // Vertical stripes four pixels wide; row 0 moves by amount x sin(1.75), row 1 by
    // amount x sin(-0.75), in texture widths.
    const ResourceId stripes =
        Picture(64, 64, [](uint32_t x, uint32_t) { return (x / 4) % 2 ? 0xFFFFFFu : 0u; });
    // Solved backwards from the shift wanted: amount x sin(1.75) is 8/64 of the width, so row 0
    // moves by exactly 8 texels and no blending disturbs it.
    const float amount = 8.0f / 64.0f / std::sin(1.75f);
    // Green occurs nowhere in the stripes, so a pixel the strips miss shows up.
    DrawInto(64, 64, 0x00FF00);
    DrawNoise(stripes, amount);
    const std::vector<uint32_t> pixels = ReadCurrent();
    resources::PopRenderTarget();
    // Row 0 reads 8 texels further right: pixel 2 shows texel 10, pixel 6 texel 14.
    EXPECT_TRUE(Near(pixels[2], 0x000000, 1));
    EXPECT_TRUE(Near(pixels[6], 0xFFFFFF, 1));
    // amount is about 0.127 and sin(-0.75) about -0.682, so row 1 moves by about -5.54 texels,
    // rounded to -6.
    const int row1_shift = static_cast<int>(std::lround(amount * std::sin(-0.75f) * 64.0f));
    // With a shift of -6 these columns read texels 2 to 49, which stay inside the picture. Pixel 8
    // shows texel 2, black; pixel 11 shows texel 5, white.
    for (int x = 8; x < 56; ++x) {
        const int texel = x + row1_shift;
        const uint32_t expected = (texel / 4) % 2 ? 0xFFFFFF : 0;
        if (texel % 4 == 0 || texel % 4 == 3) continue;  // stripe edges blend
        EXPECT_TRUE(Near(pixels[64 + x], expected, 2)) << x;
    }

    // One strip per row, however tall the target: a draw takes at most 16383 strips (its indices
    // are 16-bit), so the tallest target the device makes needs a second draw for its last row.
    const uint32_t height = display::GetDevice()->MaxTextureSize();
    ASSERT_GT(height, 16383u) << "no target tall enough to need a second draw";
    // Each row holds its own number as its colour: row 300 is 0x00012C, green 1 and blue 0x2C. Row
    // 16383 is 0x003FFF, far from the green clear colour, so a last row left undrawn is noticed.
    const ResourceId tall = Picture(16, height, [](uint32_t, uint32_t y) { return y; });
    DrawInto(16, height, 0x00FF00);
    DrawNoise(tall, 0.0f);
    const std::vector<uint32_t> rows = ReadCurrent();
    resources::PopRenderTarget();
    // height stands for no wrong row found; the loop stops at the first one.
    uint32_t first_wrong = height;
    for (uint32_t y = 0; y < height && first_wrong == height; ++y)
        if (!Near(rows[y * 16 + 8], y, 1)) first_wrong = y;
    EXPECT_EQ(first_wrong, height) << "the first row not copied, of " << height;
}

TEST_F(PostPassesTest, ComponentRedMovesOnlyTheBlueChannel) {
    const ResourceId stripe =
        Picture(64, 64, [](uint32_t x, uint32_t) { return x >= 20 && x < 28 ? 0xFFFFFFu : 0u; });
    ChannelShift channels[3];
    channels[0] = {10.0f, 0.0f, 1.5707964f};  // sin(pi/2) x 10 pixels
    DrawInto(64, 64, 0);
    DrawComponentShift(stripe, 5.0f, 1.0f, channels);
    const std::vector<uint32_t> pixels = ReadCurrent();
    // Pixel 23 is in the stripe, but its blue now comes from texel 13, which is black, so yellow
    // is left. Pixel 33 gets the blue of texel 23, and pixel 45 is past both the stripe and its
    // moved blue.
    EXPECT_TRUE(Near(pixels[10 * 64 + 23], 0xFFFF00, 2));  // red and green stay
    EXPECT_TRUE(Near(pixels[10 * 64 + 33], 0x0000FF, 2));  // blue moved 10 to the right
    EXPECT_TRUE(Near(pixels[10 * 64 + 45], 0x000000, 2));
    // A faded shift moves nothing.
    display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET, 0, 1.0f, 0);
    DrawComponentShift(stripe, 5.0f, 0.0f, channels);
    EXPECT_TRUE(Near(ReadCurrent()[10 * 64 + 23], 0xFFFFFF, 2));
}

TEST_F(PostPassesTest, OverlayCrossfadeAndMotionBlurBlendByAlpha) {
    DrawInto(16, 16, 0xFFFFFF);
    // Black at alpha 127/255 leaves 255 - 127 = 128 of the white, 0x80. Index 40 is column 8 of
    // row 2, away from the borders.
    DrawColourOverlay(0x7F000000);
    EXPECT_TRUE(Near(ReadCurrent()[40], 0x808080, 1));
    resources::PopRenderTarget();

    const ResourceId white = Picture(16, 16, [](uint32_t, uint32_t) { return 0xFFFFFFu; });
    DrawInto(16, 16, 0);
    DrawCrossfade(white, 0.25f);
    EXPECT_TRUE(Near(ReadCurrent()[40], Grey(63), 1));
    resources::PopRenderTarget();

    // Two frames at weight 0.5 (127/255): red, then blue over what red left.
    MotionBlurTargets motion;
    motion.a = Target(16, 16);
    motion.b = Target(16, 16);
    // DrawMotionBlur is given no source: it takes the frame from the current target and puts the
    // blended result back there. The same target therefore serves as input and output in both
    // frames.
    const ResourceId picture = DrawInto(16, 16, 0xFF0000);
    DrawMotionBlur(motion, 0.5f, true, 0xFF000000);
    EXPECT_EQ(resources::RenderTargetDepth(), 2);
    EXPECT_TRUE(Near(ReadCurrent()[40], 0x7F0000, 1));
    display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET, 0x0000FF, 1.0f, 0);
    // The red left from the first frame, 127, is weighted by 128/255 to about 64 (0x40), and the
    // new blue by 127/255 to 127 (0x7F). Passing true here instead would drop the red.
    DrawMotionBlur(motion, 0.5f, false, 0xFF000000);
    EXPECT_TRUE(Near(ReadCurrent()[40], 0x40007F, 1));
    EXPECT_EQ(motion.frame, 2u);
    resources::PopRenderTarget();
    (void)picture;
}

// ---- Stored pictures --------------------------------------------------------------------

std::string GoldenPath(const char* name) {
    // Points into the source tree, so rewritten pictures land beside the tests.
    return std::string(QVN_SOURCE_DIR) + "/postfx/tests/goldens/" + name + ".ppm";
}

// Writes a square binary PPM; pixels must hold side x side values. Alpha is dropped and 0x123456
// becomes the bytes 12 34 56. Binary mode keeps a byte of 10 from being changed as a line end.
void WritePpm(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t side) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << side << " " << side << "\n255\n";
    for (uint32_t p : pixels) {
        const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8),
                             static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

// Returns an empty vector when the file is missing, has another header or size, or ends early; the
// caller's size check turns that into a failure. Header comments, which the PPM format allows, are
// not understood.
std::vector<uint32_t> ReadPpm(const std::string& path, uint32_t side) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    // Takes exactly the one whitespace byte after 255. Skipping whitespace in general would also
    // swallow first pixel bytes that happen to be 10 or 32.
    in.get();
    if (magic != "P6" || width != side || height != side || depth != 255) return {};
    std::vector<uint32_t> pixels(size_t{side} * side);
    for (uint32_t& p : pixels) {
        unsigned char rgb[3] = {};
        in.read(reinterpret_cast<char*>(rgb), 3);
        p = uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
    }
    // A short read anywhere in the loop leaves the stream failed, so one test at the end is
    // enough.
    return in ? pixels : std::vector<uint32_t>{};
}

TEST_F(PostPassesTest, WobbleAndUnderwaterMatchTheirStoredPictures) {
    const ResourceId pattern = Picture(64, 64, [](uint32_t x, uint32_t y) {
        // An 8 x 8 checkerboard supplies edges to bend, and a red ramp tells columns apart. Pixel
        // (9, 8) is a dark square, 0x202020, with 36 or'ed into red: 0x242020. x * 4 is at most
        // 252 and stays in its channel.
        return ((x / 8 + y / 8) % 2 ? 0xE0E0E0u : 0x202020u) | (x * 4) << 16;
    });
    struct Case {
        const char* name;
        std::function<void()> draw;
    };
    const Case cases[] = {
        {"wobble", [&] { DrawWobble(pattern, 0.3f); }},
        {"underwater", [&] { DrawUnderwater(pattern, 1.0f, 0.02f); }},
    };
    // Being set is what counts, whatever the value.
    const bool update = std::getenv("QVN_UPDATE_GOLDENS") != nullptr;
    for (const Case& c : cases) {
        DrawInto(64, 64, 0);
        c.draw();
        const std::vector<uint32_t> pixels = ReadCurrent();
        resources::PopRenderTarget();
        if (update) WritePpm(GoldenPath(c.name), pixels, 64);
        // Read back after an update too, so a picture that could not be written still fails the
        // test.
        const std::vector<uint32_t> golden = ReadPpm(GoldenPath(c.name), 64);
        ASSERT_EQ(golden.size(), pixels.size()) << GoldenPath(c.name);
        // Rasterisers may round an edge differently: a few pixels may stray, none by much.
        int stray = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            // Two limits work together: at most 40 of the 4096 pixels may differ by more than 4 in
            // a channel, and none by more than 64.
            stray += !Near(pixels[i], golden[i], 4);
            EXPECT_TRUE(Near(pixels[i], golden[i], 64)) << c.name << " pixel " << i;
        }
        EXPECT_LE(stray, 40) << c.name;
        // The distortion moved something.
        int moved = 0;
        // The undistorted picture is drawn through the device as well, so that it differs from the
        // pass by the distortion and not by the way it was made.
        const std::vector<uint32_t> flat = [&] {
            DrawInto(64, 64, 0);
            DrawPlainCopy(pattern);
            std::vector<uint32_t> copy = ReadCurrent();
            resources::PopRenderTarget();
            return copy;
        }();
        for (size_t i = 0; i < pixels.size(); ++i) moved += !Near(pixels[i], flat[i], 8);
        // Guards the stored pictures themselves: one rewritten from a pass that does nothing would
        // match above, but fails here.
        EXPECT_GT(moved, 200) << c.name;
    }
}

}  // namespace
}  // namespace qvn::postfx
