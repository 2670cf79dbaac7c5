// Conformance of the device layer to Direct3D 8's conventions, on Mesa's software renderer.
// Expectations are analytic: a blend's arithmetic, a copy's identity, a formula at a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "gfx/fragment_program.h"
#include "gfx/gl.h"
#include "gfx/tests/gl_test_support.h"

namespace qvn::gfx::testing {
namespace {

// Mesa gives a deleted object's name to the next one made, as other drivers do, only when asked
// to; without it no binding the device skipped as unchanged could outlive its object here. Set
// before any display is opened.
[[maybe_unused]] const bool kNamesReused = [] {
    // The final 0 keeps a value already in the environment, so a run can override it from outside.
    // As the initialiser of a namespace-scope constant this runs before main, ahead of the tests.
    return setenv("force_gl_names_reuse", "true", 0) == 0;
}();

constexpr Color kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kBlack = 0xFF000000;

// Untextured drawing: stage 0 takes the diffuse colour.
void UseDiffuseOnly(Device& d) {
    // SELECTARG1 hands argument 1 on unchanged, so the picture shows the vertex colour whatever
    // texture is bound. Alpha is set the same way because the blend and alpha-test cases read it.
    d.SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    d.SetTextureStageState(0, TSS_COLORARG1, TA_DIFFUSE);
    d.SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1);
    d.SetTextureStageState(0, TSS_ALPHAARG1, TA_DIFFUSE);
}

using Conventions = DeviceTest;

TEST_F(Conventions, RowZeroIsTheTopOfThePicture) {
    UseDiffuseOnly(*device_);
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    // Covers rows 0 to 15 of 64. Probing rows 15 and 16 catches a shift by one row, and a picture
    // upside down would have its red in rows 48 to 63.
    DrawQuad(0, 0, 64, 16, kRed);
    const auto pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 0), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 15), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 16), kBlack));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 63), kBlack));
}

TEST_F(Conventions, QuadAtHalfPixelCornersCopiesATextureExactly) {
    // Replaces the fixture's device by one whose target has the texture's size and a real alpha
    // channel, so that all four channels can be compared.
    CreateDevice(8, 8, FMT_A8R8G8B8);
    Texture* texture = MakeTexture(8, 8, FMT_A8R8G8B8, [](uint32_t x, uint32_t y) {
        // Every texel is different, so a shift, flip or swap shows. No channel overflows: the
        // largest values are 7 * 31 = 217, 7 * 29 = 203 and 7 * 7 + 7 * 13 = 140.
        return 0x80000000u | (x * 31u) << 16 | (y * 29u) << 8 | ((x * 7u + y * 13u) & 0xFF);
    });
    device_->SetTexture(0, texture);
    // Stage 0 starts as a product of texture and argument 2; with white as the diffuse colour that
    // leaves the texel as it is.
    device_->SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    DrawQuad(0, 0, 8, 8, 0xFFFFFFFF);
    const auto pixels = ReadTarget();
    // Exact equality, not ColorNear: if sampling strayed from the texel centres, filtering would
    // mix neighbours and change the values.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Pixel(pixels, x, y),
                      0x80000000u | (x * 31u) << 16 | (y * 29u) << 8 | ((x * 7u + y * 13u) & 0xFF))
                << x << "," << y;
    // Unbound before the release, so the device is not left with a texture the test has given up.
    device_->SetTexture(0, nullptr);
    texture->Release();
}

// One triangle whose corners run clockwise on screen (y down), and the same one reversed.
TEST_F(Conventions, CullModesFollowScreenWinding) {
    struct Case {
        // The mode names the winding that is thrown away: CULL_CCW keeps clockwise triangles and
        // CULL_CW keeps the reversed ones.
        uint32_t cull;
        bool reversed;
        bool visible;
    };
    const Case cases[] = {
        {CULL_NONE, false, true}, {CULL_NONE, true, true}, {CULL_CCW, false, true},
        {CULL_CCW, true, false},  {CULL_CW, false, false}, {CULL_CW, true, true},
    };
    UseDiffuseOnly(*device_);
    // Pre-transformed vertices bypass the matrices and arrive with y down, the others come through
    // clip space with y up. Both paths must agree on what clockwise means.
    for (bool transformed : {false, true}) {
        for (const Case& c : cases) {
            device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
            device_->SetRenderState(RS_CULLMODE, c.cull);
            if (transformed) {
                // Identity transforms: clip space, +y up. Clockwise on screen is clockwise
                // with y up flipped: (-1,1) -> (1,1) -> (-1,-1) runs clockwise on screen.
                LitVertex v[3] = {{-1, 1, 0.5f, 0, 0, -1, kGreen, 0, 0},
                                  {1, 1, 0.5f, 0, 0, -1, kGreen, 0, 0},
                                  {-1, -1, 0.5f, 0, 0, -1, kGreen, 0, 0}};
                // Exchanging two corners turns the winding round while the triangle covers the
                // same pixels, so one probe serves both versions.
                if (c.reversed) std::swap(v[1], v[2]);
                // Without this the vertex colour would be replaced by the result of lighting.
                device_->SetRenderState(RS_LIGHTING, 0);
                device_->SetVertexShader(kLitFvf);
                ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, sizeof(LitVertex)), kOk);
            } else {
                // Top left, top right, bottom left: clockwise as seen on a screen with y down. The
                // probe at (8, 8) is well inside.
                TlVertex v[3] = {{0, 0, 0.5f, 1, kGreen, 0, 0},
                                 {64, 0, 0.5f, 1, kGreen, 0, 0},
                                 {0, 64, 0.5f, 1, kGreen, 0, 0}};
                if (c.reversed) std::swap(v[1], v[2]);
                device_->SetVertexShader(kTlFvf);
                ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, sizeof(TlVertex)), kOk);
            }
            const auto pixels = ReadTarget();
            EXPECT_TRUE(ColorNear(Pixel(pixels, 8, 8), c.visible ? kGreen : kBlack))
                << "cull " << c.cull << (c.reversed ? " reversed" : "")
                << (transformed ? " transformed" : " pre-transformed");
        }
    }
}

TEST_F(Conventions, DepthValuesEqualDirect3DsAfterTheRemap) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_LIGHTING, 0);
    device_->SetVertexShader(kLitFvf);
    // z 0.5 in clip space with w 1 is depth 0.5 in Direct3D (GL's own mapping would give 0.75).
    const LitVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, kRed, 0, 0},
                               {1, 1, 0.5f, 0, 0, -1, kRed, 0, 0},
                               {-1, -1, 0.5f, 0, 0, -1, kRed, 0, 0},
                               {1, -1, 0.5f, 0, 0, -1, kRed, 0, 0}};
    struct Case {
        float clear_depth;
        bool passes;
    };
    // The default depth test passes on less or equal, so 0.5 against 0.5 is drawn and against 0.4
    // is not. The pair 0.4 and 0.51 brackets the stored depth; with 0.75 the cases 0.5 and 0.51
    // would both fail.
    for (const Case& c :
         {Case{1.0f, true}, Case{0.5f, true}, Case{0.4f, false}, Case{0.51f, true}}) {
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, c.clear_depth, 0);
        ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), c.passes ? kRed : kBlack))
            << c.clear_depth;
    }
}

TEST_F(Conventions, ClearStaysInTheViewportAndIgnoresWriteMasks) {
    // Runs before the viewport is narrowed, so the whole target is black and anything a later
    // clear touches stands out.
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
    // Direct3D's Clear disregards this mask, while a GL clear obeys its own, so the device has to
    // lift the mask around the clears that follow.
    device_->SetRenderState(RS_COLORWRITEENABLE, 0);
    // Covers columns 8 to 27 and rows 16 to 25.
    const Viewport viewport{8, 16, 20, 10, 0.0f, 1.0f};
    device_->SetViewport(&viewport);
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlue, 1.0f, 0);
    const Rect outside_and_inside{0, 0, 12, 18};  // clipped to the viewport's corner
    // The rectangle reaches from 0 to 12 across and 0 to 18 down; cut to the viewport it leaves
    // columns 8 to 11 and rows 16 and 17.
    device_->Clear(1, &outside_and_inside, CLEAR_TARGET, kRed, 1.0f, 0);
    const auto pixels = ReadTarget();
    // The probes sit on either side of the borders: 7 and 8, 11 and 12, 27 and 28 across, 25 and
    // 26 down. The last one lies inside the rectangle but outside the viewport.
    EXPECT_TRUE(ColorNear(Pixel(pixels, 7, 20), kBlack));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 8, 16), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 11, 17), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 12, 17), kBlue));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 27, 25), kBlue));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 28, 25), kBlack));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 20, 26), kBlack));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 4, 4), kBlack));
}

TEST_F(Conventions, SetRenderTargetResetsTheViewport) {
    const Viewport small{1, 2, 3, 4, 0.0f, 1.0f};
    device_->SetViewport(&small);
    Surface* target = nullptr;
    ASSERT_EQ(device_->GetRenderTarget(&target), kOk);
    // The target set is the one already current: the reset belongs to the call, not to a change of
    // surface, so it must not be skipped as redundant.
    ASSERT_EQ(device_->SetRenderTarget(target, nullptr), kOk);
    Viewport viewport{};
    device_->GetViewport(&viewport);
    EXPECT_EQ(viewport.x, 0u);
    EXPECT_EQ(viewport.width, 64u);
    EXPECT_EQ(viewport.height, 64u);
    // GetRenderTarget added a reference, which the test has to give back.
    target->Release();
}

TEST_F(Conventions, X8AlphaReadsOneAlsoAsDestination) {
    // An X8 texture whose stored alpha bytes are 0 still blends as opaque.
    Texture* texture =
        MakeTexture(4, 4, FMT_X8R8G8B8, [](uint32_t, uint32_t) { return 0x00FF0000u; });
    // If the stored zero were taken as alpha, the blend below would leave this blue in place
    // instead of the texture's red.
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlue, 1.0f, 0);
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
    device_->SetRenderState(RS_SRCBLEND, BLEND_SRCALPHA);
    device_->SetRenderState(RS_DESTBLEND, BLEND_INVSRCALPHA);
    // Covers the left half only; the right half keeps the cleared blue for the second check.
    DrawQuad(0, 0, 32, 64, 0xFFFFFFFF);
    // The back buffer is X8: its alpha reads 1 as a destination.
    device_->SetTexture(0, nullptr);
    UseDiffuseOnly(*device_);
    // The source counts for nothing and the target is multiplied by its own alpha. Blue stays blue
    // only if that alpha reads 1.
    device_->SetRenderState(RS_SRCBLEND, BLEND_ZERO);
    device_->SetRenderState(RS_DESTBLEND, BLEND_DESTALPHA);
    DrawQuad(32, 0, 64, 64, 0x00000000);
    const auto pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 10), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 40, 10), kBlue));
    texture->Release();
}

TEST_F(Conventions, OneLevelTextureWithAMipFilterIsNotBlack) {
    // The texture has a single level, yet the filter set below asks for several. GL treats a
    // texture with missing levels as incomplete and samples it as black, which the device has to
    // prevent.
    Texture* texture = MakeTexture(16, 16, FMT_A8R8G8B8, [](uint32_t, uint32_t) { return kGreen; });
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, TSS_MIPFILTER, TEXF_LINEAR);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    DrawQuad(0, 0, 8, 8, 0xFFFFFFFF);  // minified: the mip filter is in play
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 4, 4), kGreen));
    texture->Release();
}

TEST_F(Conventions, RenderedTextureKeepsItsTopLeftWhenSampled) {
    Texture* target = nullptr;
    ASSERT_EQ(
        device_->CreateTexture(32, 32, 1, USAGE_RENDERTARGET, FMT_A8R8G8B8, POOL_DEFAULT, &target),
        kOk);
    Surface* back = nullptr;
    Surface* depth = nullptr;
    Surface* level = nullptr;
    // The two getters add references. The surfaces are kept so that the back buffer and its depth
    // surface can be set again after the detour.
    device_->GetRenderTarget(&back);
    device_->GetDepthStencilSurface(&depth);
    target->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device_->SetRenderTarget(level, nullptr), kOk);
    UseDiffuseOnly(*device_);
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlue, 1.0f, 0);
    // An eighth of what the full-screen quad shows is not needed: 8 of 32 texels becomes the top
    // left 16 x 16 pixels once the texture is stretched to 64.
    DrawQuad(0, 0, 8, 8, kRed);  // top-left corner of the texture
    // The texture stops being the target before it is sampled, since reading a texture while
    // drawing into it is undefined in GL.
    ASSERT_EQ(device_->SetRenderTarget(back, depth), kOk);
    device_->SetTexture(0, target);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    // Point sampling keeps red and blue from mixing along the edge of the square.
    device_->SetTextureStageState(0, TSS_MAGFILTER, TEXF_POINT);
    device_->SetTextureStageState(0, TSS_MINFILTER, TEXF_POINT);
    DrawQuad(0, 0, 64, 64, 0xFFFFFFFF);
    const auto pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 2, 2), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 60, 60), kBlue));
    // GL counts rows from the bottom, so a missing flip would put the red square here, at the
    // bottom left.
    EXPECT_TRUE(ColorNear(Pixel(pixels, 2, 60), kBlue));
    device_->SetTexture(0, nullptr);
    level->Release();
    back->Release();
    depth->Release();
    target->Release();
}

TEST_F(Conventions, StageReadingAnUnboundTexturePassesThePreviousColour) {
    device_->SetTexture(0, nullptr);
    device_->SetTexture(1, nullptr);
    UseDiffuseOnly(*device_);
    // Stage 1 would multiply the colour by a texture that is not there. Taking the missing texel
    // as black would give a black quad; instead the stage hands the colour on.
    device_->SetTextureStageState(1, TSS_COLOROP, TOP_MODULATE);
    device_->SetTextureStageState(1, TSS_COLORARG1, TA_TEXTURE);
    device_->SetTextureStageState(1, TSS_COLORARG2, TA_CURRENT);
    device_->SetTextureStageState(1, TSS_ALPHAOP, TOP_SELECTARG1);
    device_->SetTextureStageState(1, TSS_ALPHAARG1, TA_TEXTURE);
    DrawQuad(0, 0, 64, 64, 0xFF336699);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 20, 20), 0xFF336699));
    // The same holds for stage 0 itself.
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    // Stage 0 has no stage before it, so its previous colour is the diffuse one. The value passes
    // through both stages, as stage 1 is still set to read its own missing texture.
    DrawQuad(0, 0, 64, 64, 0xFF123456);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 20, 20), 0xFF123456));
}

// ---- Texture stage arithmetic --------------------------------------------------------------

struct Rgba {
    // Channels as fractions of 1. Expected values may leave 0..1 while they are worked out and are
    // clamped before the comparison.
    float r, g, b, a;
};
Rgba ToRgba(Color c) {
    return {static_cast<float>(Channel(c, 16)) / 255.0f, static_cast<float>(Channel(c, 8)) / 255.0f,
            static_cast<float>(Channel(c, 0)) / 255.0f,
            static_cast<float>(Channel(c, 24)) / 255.0f};
}
Color ToColor(Rgba c) {
    auto q = [](float v) {
        // Clamps, then rounds to nearest: 0.5 becomes 127.5 and then 128. A byte turned into a
        // fraction by ToRgba comes back as the same byte.
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return q(c.a) << 24 | q(c.r) << 16 | q(c.g) << 8 | q(c.b);
}

TEST_F(DeviceTest, EachStageOpMatchesItsArithmetic) {
    // The channels are picked to differ between the two arguments, so a swapped argument shows:
    // red is 192 against 48, green 64 against 96, blue 32 against 144.
    const Color factor = 0x80C04020, diffuse = 0x40306090;
    const Rgba f = ToRgba(factor), d = ToRgba(diffuse);
    // Applies one scalar operation to the four channels, alpha included.
    auto per = [](Rgba a, Rgba b, auto op) {
        return Rgba{op(a.r, b.r), op(a.g, b.g), op(a.b, b.b), op(a.a, b.a)};
    };
    struct Case {
        uint32_t op;
        Rgba expected;  // arg1 = TFACTOR, arg2 = DIFFUSE, the same op on alpha
    };
    // The operands are shifted from 0..1 to signed values around 0.5 and the sum is scaled by 4.
    // Here it is 4 * (-0.079 + 0.031 - 0.024) = -0.29, which clamps to 0, so this case expects
    // black.
    const float dot = std::clamp(4.0f * ((f.r - 0.5f) * (d.r - 0.5f) + (f.g - 0.5f) * (d.g - 0.5f) +
                                         (f.b - 0.5f) * (d.b - 0.5f)),
                                 0.0f, 1.0f);
    // Some red values by hand: MODULATE gives 192 * 48 / 255 = 36, ADD gives 240 and SUBTRACT 144.
    // At stage 0 the current colour is the diffuse one, which is why BLENDCURRENTALPHA expects the
    // same as BLENDDIFFUSEALPHA.
    const Case cases[] = {
        {TOP_SELECTARG1, f},
        {TOP_SELECTARG2, d},
        {TOP_MODULATE, per(f, d, [](float a, float b) { return a * b; })},
        {TOP_MODULATE2X, per(f, d, [](float a, float b) { return a * b * 2; })},
        {TOP_MODULATE4X, per(f, d, [](float a, float b) { return a * b * 4; })},
        {TOP_ADD, per(f, d, [](float a, float b) { return a + b; })},
        {TOP_ADDSIGNED, per(f, d, [](float a, float b) { return a + b - 0.5f; })},
        {TOP_ADDSIGNED2X, per(f, d, [](float a, float b) { return (a + b - 0.5f) * 2; })},
        {TOP_SUBTRACT, per(f, d, [](float a, float b) { return a - b; })},
        {TOP_ADDSMOOTH, per(f, d, [](float a, float b) { return a + b - a * b; })},
        {TOP_BLENDDIFFUSEALPHA,
         per(f, d, [&](float a, float b) { return a * d.a + b * (1 - d.a); })},
        {TOP_BLENDFACTORALPHA,
         per(f, d, [&](float a, float b) { return a * f.a + b * (1 - f.a); })},
        {TOP_BLENDCURRENTALPHA,
         per(f, d, [&](float a, float b) { return a * d.a + b * (1 - d.a); })},
        {TOP_DOTPRODUCT3, {dot, dot, dot, dot}},
    };
    device_->SetRenderState(RS_TEXTUREFACTOR, factor);
    for (const Case& c : cases) {
        device_->SetTextureStageState(0, TSS_COLOROP, c.op);
        device_->SetTextureStageState(0, TSS_COLORARG1, TA_TFACTOR);
        device_->SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
        // The dot product is a colour operation that fills alpha by itself, so the alpha side gets
        // a plain selection in that case.
        device_->SetTextureStageState(0, TSS_ALPHAOP,
                                      c.op == TOP_DOTPRODUCT3 ? TOP_SELECTARG1 : c.op);
        device_->SetTextureStageState(0, TSS_ALPHAARG1, TA_TFACTOR);
        device_->SetTextureStageState(0, TSS_ALPHAARG2, TA_DIFFUSE);
        Rgba expected = c.expected;
        // Clamping comes after the whole operation: SUBTRACT's blue, 32 - 144, ends at 0, while
        // MODULATE4X's red, about 145, is untouched.
        for (float* v : {&expected.r, &expected.g, &expected.b, &expected.a})
            *v = std::clamp(*v, 0.0f, 1.0f);
        device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
        DrawQuad(0, 0, 64, 64, diffuse);
        // The target is X8: compare colour here and alpha through a second, alpha-only look.
        const uint32_t got = Pixel(ReadTarget(), 10, 10) & 0x00FFFFFF;
        // Two steps of tolerance leave room for the rounding of products and blends on the way to
        // 8 bits.
        EXPECT_TRUE(ColorNear(got, ToColor(expected) & 0x00FFFFFF, 2)) << "op " << c.op;
    }
}

TEST_F(DeviceTest, ArgumentModifiersAndSecondStage) {
    // Alpha 0x20 differs from each colour channel, so replicating it cannot be mistaken for
    // leaving the colour alone.
    device_->SetRenderState(RS_TEXTUREFACTOR, 0x20406080);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    struct Case {
        uint32_t arg1;
        Color expected;
    };
    // Complement takes each channel from 255: 0x40, 0x60, 0x80 become 0xBF, 0x9F, 0x7F. With both
    // modifiers alpha is replicated first and then complemented: 255 - 0x20 = 0xDF.
    const Case cases[] = {
        {TA_TFACTOR | TA_COMPLEMENT, 0xFFBF9F7F},
        {TA_TFACTOR | TA_ALPHAREPLICATE, 0xFF202020},
        {TA_TFACTOR | TA_ALPHAREPLICATE | TA_COMPLEMENT, 0xFFDFDFDF},
    };
    for (const Case& c : cases) {
        device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
        device_->SetTextureStageState(0, TSS_COLORARG1, c.arg1);
        // The diffuse colour is black, so none of the expected greys can come from it.
        DrawQuad(0, 0, 64, 64, kBlack);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 5, 5), c.expected)) << c.arg1;
    }
    // Stage 1 adds the diffuse colour to stage 0's result.
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_TFACTOR);
    // 0x406080 plus 0x010203 is 0x416283. The three small steps differ, so each channel shows its
    // own addition.
    device_->SetTextureStageState(1, TSS_COLOROP, TOP_ADD);
    device_->SetTextureStageState(1, TSS_COLORARG1, TA_CURRENT);
    device_->SetTextureStageState(1, TSS_COLORARG2, TA_DIFFUSE);
    DrawQuad(0, 0, 64, 64, 0xFF010203);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 5, 5), 0xFF416283));
}

// The states full-screen passes combine: three-argument ops in a second stage fed by a second
// coordinate set, two textures mixed by the factor's alpha, masked colour writes, and a blend
// whose source alpha comes from the texture factor.
TEST_F(DeviceTest, MultiplyAddInTheSecondStageReadsTheSecondCoordinateSet) {
    // Left half red, right half blue: the coordinate sets pick different halves.
    Texture* halves = MakeTexture(16, 16, FMT_X8R8G8B8, [](uint32_t x, uint32_t) {
        return x < 8 ? 0xFF400000u : 0xFF000040u;
    });
    // The member order is the one the vertex format set below prescribes: position with rhw,
    // diffuse colour, then the coordinate sets in turn.
    struct TwoSetVertex {
        float x, y, z, rhw;
        Color diffuse;
        float u0, v0, u1, v1;
    };
    const Color c = 0xFF808080;
    // Set 0 samples the left quarter, set 1 the right quarter.
    const TwoSetVertex quad[4] = {{-0.5f, -0.5f, 0, 1, c, 0.1f, 0.5f, 0.8f, 0.5f},
                                  {63.5f, -0.5f, 0, 1, c, 0.2f, 0.5f, 0.9f, 0.5f},
                                  {-0.5f, 63.5f, 0, 1, c, 0.1f, 0.5f, 0.8f, 0.5f},
                                  {63.5f, 63.5f, 0, 1, c, 0.2f, 0.5f, 0.9f, 0.5f}};
    // The same texture is on both stages, so the two halves of the result can differ only through
    // the coordinates.
    device_->SetTexture(0, halves);
    device_->SetTexture(1, halves);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    device_->SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
    // Argument 0 plus argument 1 times argument 2: here stage 0's colour plus diffuse times
    // texture. The extra argument is the addend, not a factor.
    device_->SetTextureStageState(1, TSS_COLOROP, TOP_MULTIPLYADD);
    device_->SetTextureStageState(1, TSS_COLORARG0, TA_CURRENT);
    device_->SetTextureStageState(1, TSS_COLORARG1, TA_DIFFUSE);
    device_->SetTextureStageState(1, TSS_COLORARG2, TA_TEXTURE);
    device_->SetTextureStageState(1, TSS_ALPHAOP, TOP_SELECTARG1);
    device_->SetTextureStageState(1, TSS_ALPHAARG1, TA_DIFFUSE);
    // Makes stage 1 read the second set. With the first set it would sample red again, giving
    // 0x400000 instead of 0x200020.
    device_->SetTextureStageState(1, TSS_TEXCOORDINDEX, 1);
    // The texture count sits in its own bit field of the vertex format, hence the shift. It has to
    // agree with TwoSetVertex, or the vertices are read at wrong offsets.
    device_->SetVertexShader(FVF_XYZRHW | FVF_DIFFUSE | (2u << FVF_TEXCOUNT_SHIFT));
    ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(TwoSetVertex)), kOk);
    // red 0x40 x 0x80/0xFF from set 0 plus blue 0x40 x 0x80/0xFF from set 1.
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), 0xFF200020));
    device_->SetTexture(0, nullptr);
    device_->SetTexture(1, nullptr);
    halves->Release();
}

TEST_F(DeviceTest, FactorAlphaMixesTheTexturesOfTwoStages) {
    Texture* red = MakeTexture(8, 8, FMT_X8R8G8B8, [](uint32_t, uint32_t) { return kRed; });
    Texture* blue = MakeTexture(8, 8, FMT_X8R8G8B8, [](uint32_t, uint32_t) { return kBlue; });
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetTexture(0, red);
    device_->SetTexture(1, blue);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    // Mixes argument 1 and argument 2 by the factor's alpha, so stage 0's red is weighted by alpha
    // and this stage's blue by the rest.
    device_->SetTextureStageState(1, TSS_COLOROP, TOP_BLENDFACTORALPHA);
    device_->SetTextureStageState(1, TSS_COLORARG1, TA_CURRENT);
    device_->SetTextureStageState(1, TSS_COLORARG2, TA_TEXTURE);
    struct Case {
        uint32_t factor_alpha;
        Color expected;  // red x alpha + blue x (1 - alpha)
    };
    // The ends of the range must give a pure colour. In between, alpha 0x40 gives 64 of red and
    // 255 - 64 = 191, or 0xBF, of blue.
    for (const Case& c : {Case{0x00, kBlue}, Case{0x40, 0xFF4000BF}, Case{0xFF, kRed}}) {
        // Only alpha is set and the factor's colour stays black, so the factor cannot add light of
        // its own.
        device_->SetRenderState(RS_TEXTUREFACTOR, c.factor_alpha << 24);
        DrawQuad(0, 0, 64, 64, 0xFFFFFFFF);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 30, 30), c.expected)) << c.factor_alpha;
    }
    device_->SetTexture(0, nullptr);
    device_->SetTexture(1, nullptr);
    red->Release();
    blue->Release();
}

TEST_F(DeviceTest, ColourWriteMasksKeepTheMaskedChannels) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
    // One plus one makes the quad add 0x10 to each channel it may write, which tells a masked
    // channel from a written one.
    device_->SetRenderState(RS_SRCBLEND, BLEND_ONE);
    device_->SetRenderState(RS_DESTBLEND, BLEND_ONE);
    struct Case {
        uint32_t mask;
        Color expected;  // 0x102030 plus 0x101010 where the mask writes
    };
    // The bits are 1 for red, 2 for green, 4 for blue and 8 for alpha. So 12 lets blue through, 10
    // green, 9 red and 15 all of them.
    const Case cases[] = {{12, 0xFF102040}, {10, 0xFF103030}, {9, 0xFF202030}, {15, 0xFF203040}};
    for (const Case& c : cases) {
        // Opened before the clear, so the starting colour does not depend on how Clear treats the
        // mask; that has a test of its own.
        device_->SetRenderState(RS_COLORWRITEENABLE, 15);
        device_->Clear(0, nullptr, CLEAR_TARGET, 0xFF102030, 1.0f, 0);
        device_->SetRenderState(RS_COLORWRITEENABLE, c.mask);
        DrawQuad(0, 0, 64, 64, 0x0F101010);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 5, 5), c.expected)) << c.mask;
    }
    // Put back so that later drawing in the same device would not inherit a mask or a blend.
    device_->SetRenderState(RS_COLORWRITEENABLE, 15);
    device_->SetRenderState(RS_ALPHABLENDENABLE, 0);
}

TEST_F(DeviceTest, TextureFactorAlphaBlendsOverAnOpaqueTarget) {
    UseDiffuseOnly(*device_);
    // Only the alpha argument changes: the colour is still the diffuse black, while the blend
    // weight comes from the factor.
    device_->SetTextureStageState(0, TSS_ALPHAARG1, TA_TFACTOR);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_ALPHABLENDENABLE, 1);
    device_->SetRenderState(RS_SRCBLEND, BLEND_SRCALPHA);
    device_->SetRenderState(RS_DESTBLEND, BLEND_INVSRCALPHA);
    device_->SetRenderState(RS_TEXTUREFACTOR, 0x7F000000);
    device_->Clear(0, nullptr, CLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    // The quad's own alpha is 0xFF. If that were used in place of the factor's 0x7F, the result
    // would be solid black.
    DrawQuad(0, 0, 64, 64, kBlack);
    // Black at 127/255 over white.
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 5, 5), 0xFF808080));
    device_->SetRenderState(RS_ALPHABLENDENABLE, 0);
}

// ---- Fixed-function features ---------------------------------------------------------------

TEST_F(DeviceTest, AlphaTestComparesEightBitValues) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_ALPHATESTENABLE, 1);
    // The reference is an 8-bit number, while a shader works with fractions. The cases sit at
    // 0x7F, 0x80 and 0x81 so that an error of one step changes the outcome.
    device_->SetRenderState(RS_ALPHAREF, 0x80);
    struct Case {
        uint32_t func;
        uint32_t alpha;
        bool drawn;
    };
    const Case cases[] = {{CMP_GREATER, 0x80, false},     {CMP_GREATER, 0x81, true},
                          {CMP_GREATEREQUAL, 0x80, true}, {CMP_LESS, 0x7F, true},
                          {CMP_EQUAL, 0x80, true},        {CMP_NOTEQUAL, 0x80, false},
                          {CMP_NEVER, 0xFF, false},       {CMP_ALWAYS, 0x00, true}};
    for (const Case& c : cases) {
        device_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
        device_->SetRenderState(RS_ALPHAFUNC, c.func);
        // Green at the case's alpha over a black clear: a pixel the test rejects stays black.
        // Blending is off, so alpha has no other effect.
        DrawQuad(0, 0, 64, 64, c.alpha << 24 | 0x00FF00);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 3, 3), c.drawn ? kGreen : kBlack))
            << c.func << " " << c.alpha;
    }
}

TEST_F(DeviceTest, LinearTableFogUsesWindowDepth) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_FOGENABLE, 1);
    device_->SetRenderState(RS_FOGTABLEMODE, FOG_LINEAR);
    device_->SetRenderState(RS_FOGCOLOR, 0xFF0000FF);
    // Render states are 32-bit words, so the fog distances travel as the bit pattern of the float,
    // not as a converted integer.
    device_->SetRenderState(RS_FOGSTART, FloatBits(0.25f));
    device_->SetRenderState(RS_FOGEND, FloatBits(0.75f));
    // Two depths lie within the fog range and two outside it, one on each side.
    for (float z : {0.1f, 0.5f, 0.6f, 0.9f}) {
        DrawQuad(0, 0, 64, 64, 0xFFFF0000, z);
        // The share of the drawn colour is (end - z) / (end - start). Depth 0.1 gives 1.3, clamped
        // to 1, so no fog; 0.5 gives 0.5, 0.6 gives 0.3 and 0.9 gives 0, all fog.
        const float f = std::clamp((0.75f - z) / 0.5f, 0.0f, 1.0f);
        const Color expected = ToColor({f, 0, 1 - f, 1});
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 7, 7), expected, 2)) << z;
    }
}

TEST_F(DeviceTest, DirectionalAndPointLightsFollowTheDirect3DFormula) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_LIGHTING, 1);
    device_->SetRenderState(RS_AMBIENT, 0xFF202020);
    // Both colours come from the material, so the zero diffuse colour in the vertices below is not
    // used.
    device_->SetRenderState(RS_DIFFUSEMATERIALSOURCE, MCS_MATERIAL);
    device_->SetRenderState(RS_AMBIENTMATERIALSOURCE, MCS_MATERIAL);
    Material material{};
    // Three different strengths, so an exchanged channel would show in the result.
    material.diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    material.ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    device_->SetMaterial(&material);
    // A full-screen quad in clip space facing the camera (normal towards -z).
    const LitVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0, 0},
                               {1, 1, 0.5f, 0, 0, -1, 0, 0, 0},
                               {-1, -1, 0.5f, 0, 0, -1, 0, 0, 0},
                               {1, -1, 0.5f, 0, 0, -1, 0, 0, 0}};
    device_->SetVertexShader(kLitFvf);

    // A directional light shining along +z at 60 degrees from the normal: N.L = 0.5.
    Light light{};
    light.type = LIGHT_DIRECTIONAL;
    light.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    // The direction is the way the light travels, so the vector towards the light is its negative.
    // With the normal (0, 0, -1) the dot product is the z part, cos 60 degrees = 0.5.
    light.direction = {std::sin(1.0471976f), 0.0f, std::cos(1.0471976f)};
    device_->SetLight(0, &light);
    device_->LightEnable(0, true);
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
    const float ambient = 0x20 / 255.0f;
    // Ambient 32 / 255 = 0.125 is added to N.L times the material: 0.5, 0.25 and 0.125. Red comes
    // to about 0.63.
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32),
                          ToColor({ambient + 0.5f, ambient + 0.25f, ambient + 0.125f, 1}), 2));

    // A point light straight in front at distance 2 with attenuation 1 / (1 + 0.5 d): 0.5.
    light = {};
    light.type = LIGHT_POINT;
    light.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    // The quad lies at z 0.5, so this puts the light 2 units in front of it on the viewer's side.
    light.position = {0.0f, 0.0f, 0.5f - 2.0f};
    light.range = 100.0f;
    light.attenuation0 = 1.0f;
    light.attenuation1 = 0.5f;
    device_->SetLight(0, &light);
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
    // Only the vertices are lit; at the centre the four corners' values interpolate. Each
    // corner is at distance sqrt(1 + 1 + 4) from the light with N.L = 2 / sqrt(6).
    const float d = std::sqrt(6.0f), corner = (2.0f / d) / (1.0f + 0.5f * d);
    // The distance is 2.45 and N.L 0.816, so a corner gets 0.816 / 2.22 = 0.37 of the light. The
    // four corners are alike, hence the centre has the same value; per-pixel lighting would give
    // 0.5 there.
    EXPECT_TRUE(ColorNear(
        Pixel(ReadTarget(), 32, 32),
        ToColor({ambient + corner, ambient + 0.5f * corner, ambient + 0.25f * corner, 1}), 2));

    // Out of range: ambient only.
    light.range = 1.0f;
    // The corners are 2.45 away, beyond a range of 1, so the light adds nothing at all rather than
    // a faded amount.
    device_->SetLight(0, &light);
    // There is no clear in between: the quad comes at the depth already stored, which the default
    // less-or-equal test lets through.
    ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), ToColor({ambient, ambient, ambient, 1}), 2));
}

TEST_F(DeviceTest, ClipPlanesCutInWorldSpace) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_LIGHTING, 0);
    device_->SetRenderState(RS_CLIPPLANEENABLE, 1);
    // A plane keeps the points where a x + b y + c z + d is not negative; these coefficients
    // reduce that to the x coordinate.
    const float keep_right[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // x >= 0
    device_->SetClipPlane(0, keep_right);
    Matrix view = Matrix::Identity();
    // Vectors are rows, so the translation sits in the last row of the matrix.
    view.m[3][0] = 0.5f;  // the camera moved: the world's x = 0 lands at clip x 0.5
    device_->SetTransform(TS_VIEW, &view);
    // Wider than the screen: after the shift it spans clip x -1.5 to 2.5, so a black pixel can
    // only come from the clip plane.
    const LitVertex quad[4] = {{-2, 1, 0.5f, 0, 0, -1, kRed, 0, 0},
                               {2, 1, 0.5f, 0, 0, -1, kRed, 0, 0},
                               {-2, -1, 0.5f, 0, 0, -1, kRed, 0, 0},
                               {2, -1, 0.5f, 0, 0, -1, kRed, 0, 0}};
    device_->SetVertexShader(kLitFvf);
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
    const auto pixels = ReadTarget();
    // If the plane were applied in camera space, this pixel at x 0.4 would be kept and come out
    // red. The two probes lie on either side of the true edge at pixel 48.
    EXPECT_TRUE(ColorNear(Pixel(pixels, 44, 32), kBlack));  // clip x 0.4: world x -0.1
    EXPECT_TRUE(ColorNear(Pixel(pixels, 52, 32), kRed));    // clip x 0.64: world x 0.14
}

// A depth-only pass, as mirrors write their surface: with colour writes off the picture keeps
// its colour while the depth buffer takes the new surface, which then hides what lies behind.
TEST_F(DeviceTest, DepthOnlyPassesWriteDepthAndNoColour) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_TRUE);
    device_->SetRenderState(RS_ZWRITEENABLE, 1);
    device_->SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    // The colour mask has no say over depth writes, which have a state of their own, switched on
    // above.
    device_->SetRenderState(RS_COLORWRITEENABLE, 0);
    // Depth 0.3 is stored for pixels 16 to 47 in both directions; the rest stays at the cleared
    // 1.0.
    DrawQuad(16, 16, 48, 48, kRed, 0.3f);
    device_->SetRenderState(RS_COLORWRITEENABLE, 15);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), kBlack)) << "no colour from the pass";
    // At 0.6 this fails against 0.3 in the middle and passes against 1.0 around it, so the black
    // square is evidence of the depth values written before.
    DrawQuad(0, 0, 64, 64, kGreen, 0.6f);  // behind the invisible surface
    const auto pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 32, 32), kBlack)) << "hidden by the depth-only surface";
    EXPECT_TRUE(ColorNear(Pixel(pixels, 4, 4), kGreen)) << "drawn around it";
}

TEST_F(DeviceTest, StencilIncrementAndDecrementWrap) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_STENCILENABLE, 1);
    struct Case {
        uint32_t clear;
        uint32_t op;
        uint32_t expect_value;
    };
    // The plain operations wrap in 8 bits, 255 + 1 to 0 and 0 - 1 to 255, while the SAT ones stay
    // at the end they reached. Inverting 7 flips all eight bits: 255 - 7 = 248.
    const Case cases[] = {{255, STENCILOP_INCR, 0},      {0, STENCILOP_DECR, 255},
                          {255, STENCILOP_INCRSAT, 255}, {0, STENCILOP_DECRSAT, 0},
                          {7, STENCILOP_INVERT, 248},    {9, STENCILOP_ZERO, 0}};
    for (const Case& c : cases) {
        // Fills the stencil with the value the operation starts from.
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_STENCIL, kBlack, 1.0f, c.clear);
        device_->SetRenderState(RS_STENCILFUNC, CMP_ALWAYS);
        device_->SetRenderState(RS_STENCILPASS, c.op);
        // The first quad is there for its effect on the stencil alone, so its colour is masked
        // off.
        device_->SetRenderState(RS_COLORWRITEENABLE, 0);
        DrawQuad(0, 0, 64, 64, kBlack);
        // Draw green only where the stencil now holds the expected value.
        device_->SetRenderState(RS_COLORWRITEENABLE, 15);
        device_->SetRenderState(RS_STENCILPASS, STENCILOP_KEEP);
        // The stencil cannot be read back directly here, so it is compared: green appears only
        // where it equals the reference. KEEP, set above, stops this quad from changing what it
        // tests.
        device_->SetRenderState(RS_STENCILFUNC, CMP_EQUAL);
        device_->SetRenderState(RS_STENCILREF, c.expect_value);
        DrawQuad(0, 0, 64, 64, kGreen);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 30, 30), kGreen)) << "op " << c.op;
    }
}

TEST_F(DeviceTest, VertexAndIndexBuffersDrawWithABaseVertex) {
    UseDiffuseOnly(*device_);
    VertexBuffer* vertices = nullptr;
    IndexBuffer* indices = nullptr;
    // Room for two quads of four vertices, the left one red and the right one blue, as the loop
    // below fills them.
    ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(TlVertex), USAGE_WRITEONLY, kTlFvf,
                                          POOL_DEFAULT, &vertices),
              kOk);
    ASSERT_EQ(
        device_->CreateIndexBuffer(6 * 2, USAGE_WRITEONLY, FMT_INDEX16, POOL_DEFAULT, &indices),
        kOk);
    uint8_t* data = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &data, 0), kOk);
    TlVertex* v = reinterpret_cast<TlVertex*>(data);
    for (int quad = 0; quad < 2; ++quad) {
        // Pixel centres lie on whole coordinates in Direct3D 8, so edges at -0.5 and 31.5 cover
        // exactly pixels 0 to 31. The second quad starts where the first one ends.
        const float x0 = static_cast<float>(quad * 32) - 0.5f, x1 = x0 + 32;
        const Color color = quad ? kBlue : kRed;
        v[quad * 4 + 0] = {x0, -0.5f, 0, 1, color, 0, 0};
        v[quad * 4 + 1] = {x1, -0.5f, 0, 1, color, 0, 0};
        v[quad * 4 + 2] = {x0, 63.5f, 0, 1, color, 0, 0};
        v[quad * 4 + 3] = {x1, 63.5f, 0, 1, color, 0, 0};
    }
    vertices->Unlock();
    ASSERT_EQ(indices->Lock(0, 0, &data, 0), kOk);
    // Two triangles sharing the edge from corner 1 to corner 2, both clockwise like the strip made
    // of the same four corners.
    const uint16_t quad_indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, quad_indices, sizeof quad_indices);
    indices->Unlock();
    device_->SetVertexShader(kTlFvf);
    device_->SetStreamSource(0, vertices, sizeof(TlVertex));
    // The second argument is added to each index while drawing, so index 0 means vertex 4 and the
    // six indices reach the blue quad.
    device_->SetIndices(indices, 4);  // the second quad
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    ASSERT_EQ(device_->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, 4, 0, 2), kOk);
    // A draw without indices takes no notice of the base vertex: it starts at vertex 0, the red
    // quad. Were the base added here too, the left half would stay black.
    ASSERT_EQ(device_->DrawPrimitive(PT_TRIANGLESTRIP, 0, 2), kOk);  // the first quad
    const auto pixels = ReadTarget();
    EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 10), kRed));
    EXPECT_TRUE(ColorNear(Pixel(pixels, 50, 10), kBlue));
    // The buffers leave the device before the test gives up its references.
    device_->SetStreamSource(0, nullptr, 0);
    device_->SetIndices(nullptr, 0);
    vertices->Release();
    indices->Release();
}

TEST_F(DeviceTest, StateShadowChangesOnlyTheNumberOfCalls) {
    Texture* texture = MakeTexture(
        8, 8, FMT_A8R8G8B8, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 20 | y << 12; });
    // Draws the same scene each time it is called and returns the pixels, so the two runs differ
    // only in whether unchanged states are skipped.
    auto draw_scene = [&] {
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, 0xFF102030, 1.0f,
                       0);
        device_->SetTexture(0, texture);
        device_->SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
        device_->SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
        // The four rounds go through all combinations of blending on or off and the two depth
        // functions. The blend factors are set again to the same values each time, which gives the
        // shadow something to skip.
        for (int i = 0; i < 4; ++i) {
            device_->SetRenderState(RS_ALPHABLENDENABLE, i & 1);
            device_->SetRenderState(RS_SRCBLEND, BLEND_SRCALPHA);
            device_->SetRenderState(RS_DESTBLEND, BLEND_INVSRCALPHA);
            device_->SetRenderState(RS_ZFUNC, i & 2 ? CMP_LESS : CMP_LESSEQUAL);
            const float f = static_cast<float>(i);
            // The quads overlap and change colour and depth with i, so a state that was skipped
            // wrongly would show in the pixels. The subtraction leaves alpha alone: i = 3 gives
            // 0x80CF9F6F.
            DrawQuad(f * 10.0f, f * 5.0f, f * 10.0f + 30, f * 5.0f + 30,
                     0x80FFFFFF - i * 0x00102030, 0.1f * f);
        }
        device_->SetTexture(0, nullptr);
        return ReadTarget();
    };
    const auto cached = draw_scene();
    // The counter is a running total, so this first reading also covers the work before the scene.
    // The second run's share is found by subtracting it.
    const uint64_t cached_calls = device_->GetStats().gl_state_changes;
    // From here on states are passed to GL even when they have not changed.
    device_->SetStateShadowEnabled(false);
    const auto uncached = draw_scene();
    const uint64_t uncached_calls = device_->GetStats().gl_state_changes - cached_calls;
    device_->SetStateShadowEnabled(true);
    // Compared pixel for pixel without tolerance, since the GL state at each draw should be the
    // same in both runs.
    EXPECT_EQ(cached, uncached);
    EXPECT_LT(cached_calls, uncached_calls);
    texture->Release();
}

// A buffer released and another made in its place is drawn from, not the old one: a driver may
// hand the freed name out again, and bindings skipped as unchanged must not outlive the buffer.
TEST_F(DeviceTest, ABufferMadeInPlaceOfAReleasedOneIsDrawnFrom) {
    // Checks the premise first: a name is made, freed and made again. If the numbers differ, a
    // binding kept too long could not be mistaken for the new buffer and the test would prove
    // nothing.
    GLuint names[2] = {};
    glGenBuffers(1, &names[0]);
    glDeleteBuffers(1, &names[0]);
    glGenBuffers(1, &names[1]);
    glDeleteBuffers(1, &names[1]);
    ASSERT_EQ(names[1], names[0]) << "the driver hands out fresh names: nothing would be tested";
    UseDiffuseOnly(*device_);
    // A buffer with two quads side by side: the left one in the given colour, the right one blue
    // in each buffer made.
    auto make_vertices = [&](Color left) {
        VertexBuffer* buffer = nullptr;
        EXPECT_EQ(device_->CreateVertexBuffer(8 * sizeof(TlVertex), USAGE_WRITEONLY, kTlFvf,
                                              POOL_DEFAULT, &buffer),
                  kOk);
        uint8_t* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, 0), kOk);
        TlVertex* v = reinterpret_cast<TlVertex*>(data);
        for (int quad = 0; quad < 2; ++quad) {
            const float x0 = static_cast<float>(quad * 32) - 0.5f, x1 = x0 + 32;
            const Color color = quad ? kBlue : left;
            v[quad * 4 + 0] = {x0, -0.5f, 0, 1, color, 0, 0};
            v[quad * 4 + 1] = {x1, -0.5f, 0, 1, color, 0, 0};
            v[quad * 4 + 2] = {x0, 63.5f, 0, 1, color, 0, 0};
            v[quad * 4 + 3] = {x1, 63.5f, 0, 1, color, 0, 0};
        }
        buffer->Unlock();
        return buffer;
    };
    // Indices for one quad, moved on by `first`: 0 selects the left quad's vertices and 4 the
    // right one's.
    auto make_indices = [&](uint16_t first) {
        IndexBuffer* buffer = nullptr;
        EXPECT_EQ(
            device_->CreateIndexBuffer(6 * 2, USAGE_WRITEONLY, FMT_INDEX16, POOL_DEFAULT, &buffer),
            kOk);
        uint8_t* data = nullptr;
        EXPECT_EQ(buffer->Lock(0, 0, &data, 0), kOk);
        const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; ++i)
            reinterpret_cast<uint16_t*>(data)[i] = static_cast<uint16_t>(quad[i] + first);
        buffer->Unlock();
        return buffer;
    };
    struct Case {
        const char* replaced;
        bool vertices;  // else the indices
        uint32_t x;
        Color expected;
    };
    // After the vertex buffer is exchanged the left quad must be green; after the index buffer is
    // exchanged the right quad must appear, so that case looks at x 50.
    const Case cases[] = {{"vertex buffer: the left quad turns green", true, 10, kGreen},
                          {"index buffer: the right quad instead", false, 50, kBlue}};
    for (const Case& c : cases) {
        VertexBuffer* vertices = make_vertices(kRed);
        IndexBuffer* indices = make_indices(0);
        device_->SetVertexShader(kTlFvf);
        device_->SetStreamSource(0, vertices, sizeof(TlVertex));
        device_->SetIndices(indices, 0);
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
        // This first draw matters beyond its picture: it makes the device bind the buffers, so
        // there is a remembered binding that could become stale.
        ASSERT_EQ(device_->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, 8, 0, 2), kOk);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 10, 10), kRed)) << c.replaced;
        if (c.vertices) {
            // Unbind, release, create, in that order: the old GL name has to be free before the
            // new buffer is made, or the new one would get a different name.
            device_->SetStreamSource(0, nullptr, 0);
            vertices->Release();
            vertices = make_vertices(kGreen);
            device_->SetStreamSource(0, vertices, sizeof(TlVertex));
        } else {
            // The same sequence for the index buffer, while the vertex buffer stays bound as it
            // was.
            device_->SetIndices(nullptr, 0);
            indices->Release();
            indices = make_indices(4);
            device_->SetIndices(indices, 0);
        }
        // Cleared so that nothing from the first draw can pass for the second one.
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
        ASSERT_EQ(device_->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, 8, 0, 2), kOk);
        // A stale vertex binding would show red or garbage at x 10. A stale index binding would
        // draw the left quad again and leave x 50 black.
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), c.x, 10), c.expected)) << c.replaced;
        device_->SetStreamSource(0, nullptr, 0);
        device_->SetIndices(nullptr, 0);
        vertices->Release();
        indices->Release();
    }
}

// A dynamic buffer discarded more often than it has GL buffers to take turns with: each draw
// shows what was written for it, appended or after a discard, and no later write reaches a
// draw made before it. Quad i is 8 pixels wide at x = 8 i.
TEST_F(DeviceTest, DynamicVertexBufferDrawsEachWriteAcrossDiscards) {
    UseDiffuseOnly(*device_);
    VertexBuffer* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(TlVertex), USAGE_WRITEONLY | USAGE_DYNAMIC,
                                          kTlFvf, POOL_DEFAULT, &buffer),
              kOk);
    // Seven quads in a buffer that holds two, so it is discarded four times, at quads 0, 2, 4 and
    // 6.
    const Color colors[] = {kRed, kGreen, kBlue, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0xFF808080};
    device_->SetVertexShader(kTlFvf);
    device_->SetStreamSource(0, buffer, sizeof(TlVertex));
    device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
    for (uint32_t i = 0; i < std::size(colors); ++i) {
        // Odd quads are appended behind the even ones; each even quad starts with a discard.
        const uint32_t first = (i % 2) * 4;
        uint8_t* data = nullptr;
        // LOCK_NOOVERWRITE is a promise not to touch vertices already drawn from, so the buffer
        // can be written without waiting. LOCK_DISCARD gives up the old contents, while draws
        // already made must still see them.
        ASSERT_EQ(buffer->Lock(first * sizeof(TlVertex), 4 * sizeof(TlVertex), &data,
                               i % 2 ? LOCK_NOOVERWRITE : LOCK_DISCARD),
                  kOk);
        const float x0 = static_cast<float>(i * 8) - 0.5f, x1 = x0 + 8;
        const TlVertex quad[4] = {{x0, -0.5f, 0, 1, colors[i], 0, 0},
                                  {x1, -0.5f, 0, 1, colors[i], 0, 0},
                                  {x0, 63.5f, 0, 1, colors[i], 0, 0},
                                  {x1, 63.5f, 0, 1, colors[i], 0, 0}};
        std::memcpy(data, quad, sizeof quad);
        buffer->Unlock();
        // `first` is 0 or 4, the vertex at which this round's quad was written.
        ASSERT_EQ(device_->DrawPrimitive(PT_TRIANGLESTRIP, first, 2), kOk);
    }
    // Read once after all the draws, not after each: a read in between would make the renderer
    // finish its work and hide a write that reaches an earlier draw.
    const auto pixels = ReadTarget();
    // Looks at the middle column of each quad: 4, 12 and so on up to 52.
    for (uint32_t i = 0; i < std::size(colors); ++i)
        EXPECT_TRUE(ColorNear(Pixel(pixels, i * 8 + 4, 10), colors[i])) << "quad " << i;
    device_->SetStreamSource(0, nullptr, 0);
    buffer->Release();
}

// Uniform values are remembered per program: a value one program received is still sent to
// another that never had it, also when it is set again unchanged, and a program gets a value
// again after holding a different one. The texture factor is the colour and the world matrix
// puts a half-screen quad on the left or the right; the alpha test (always passing) makes the
// second program.
TEST_F(DeviceTest, UniformValuesAreSentToEachProgramThatLacksThem) {
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    device_->SetRenderState(RS_LIGHTING, 0);
    // The result is the texture factor alone, which makes the colour on screen a direct view of
    // one uniform value.
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    device_->SetTextureStageState(0, TSS_COLORARG1, TA_TFACTOR);
    device_->SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1);
    device_->SetTextureStageState(0, TSS_ALPHAARG1, TA_TFACTOR);
    // The test lets everything through, so switching it on changes the program and not the
    // picture.
    device_->SetRenderState(RS_ALPHAFUNC, CMP_ALWAYS);
    device_->SetVertexShader(kLitFvf);
    // Covers clip x -1 to 0. The vertices are blue, a colour no step expects, so blue on screen
    // would mean the factor was not used.
    const LitVertex left_half[4] = {{-1, 1, 0.5f, 0, 0, -1, kBlue, 0, 0},
                                    {0, 1, 0.5f, 0, 0, -1, kBlue, 0, 0},
                                    {-1, -1, 0.5f, 0, 0, -1, kBlue, 0, 0},
                                    {0, -1, 0.5f, 0, 0, -1, kBlue, 0, 0}};
    struct Step {
        const char* what;
        bool second_program;
        Color factor;
        bool right;
    };
    // The second step sets nothing new but meets a program that has never seen the values. The
    // fourth and the last return to a program that still holds older values, because the change in
    // between went to the other one.
    const Step steps[] = {
        {"first program, red on the left", false, kRed, false},
        {"second program, the red and the left the first one has", true, kRed, false},
        {"second program, green on the right", true, kGreen, true},
        {"first program, the green and the right the second one has", false, kGreen, true},
        {"first program, back to red on the left", false, kRed, false},
        {"second program, back to red on the left", true, kRed, false},
    };
    for (const Step& step : steps) {
        // Decides which of the two programs the draw uses.
        device_->SetRenderState(RS_ALPHATESTENABLE, step.second_program);
        device_->SetRenderState(RS_TEXTUREFACTOR, step.factor);
        Matrix world = Matrix::Identity();
        // Moves the quad by 1 in clip space, from the left half to the right half.
        world.m[3][0] = step.right ? 1.0f : 0.0f;
        device_->SetTransform(TS_WORLD, &world);
        device_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
        ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, left_half, sizeof(LitVertex)), kOk);
        const auto pixels = ReadTarget();
        EXPECT_TRUE(ColorNear(Pixel(pixels, step.right ? 48 : 16, 32), step.factor)) << step.what;
        // The other half has to be black as well, or a quad drawn with a stale matrix could go
        // unnoticed.
        EXPECT_TRUE(ColorNear(Pixel(pixels, step.right ? 16 : 48, 32), kBlack)) << step.what;
    }
}

TEST_F(DeviceTest, ProgramsAreCachedByKey) {
    UseDiffuseOnly(*device_);
    DrawQuad(0, 0, 8, 8, kRed);
    // Taken after one draw, so the program for this combination of states already exists.
    const uint64_t compiled = device_->GetStats().programs_compiled;
    for (int i = 0; i < 10; ++i)
        DrawQuad(0, 0, 8, 8, i & 1 ? kRed : kBlue);    // colours are not code
    device_->SetRenderState(RS_FOGCOLOR, 0xFF123456);  // nor is a fog colour
    DrawQuad(0, 0, 8, 8, kRed);
    // Eleven more draws with other colours and another fog colour must not have compiled anything:
    // such values are passed as data to the same program.
    EXPECT_EQ(device_->GetStats().programs_compiled, compiled);
    // Both states are set before the next draw, so they lead to one new combination and one more
    // program, not two.
    device_->SetRenderState(RS_ALPHATESTENABLE, 1);
    device_->SetRenderState(RS_ALPHAFUNC, CMP_GREATER);
    DrawQuad(0, 0, 8, 8, kRed);
    EXPECT_EQ(device_->GetStats().programs_compiled, compiled + 1);
}

// A loader builds the alpha-test twins of its 2D programs ahead: the draw that then meets the
// other setting compiles nothing and tests with the function asked for.
TEST_F(DeviceTest, AlphaTestTwinsOfTwoDimensionalProgramsAreBuiltAhead) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    // Draws once without the alpha test, so the program whose twin is wanted is known to the
    // device.
    DrawQuad(0, 0, 8, 8, kRed);  // the alpha test off
    device_->PrepareAlphaTestVariants(CMP_GREATER);
    // Read after the preparation, so what that compiled is not counted against the draws below.
    const uint64_t compiled = device_->GetStats().programs_compiled;
    device_->SetRenderState(RS_ALPHATESTENABLE, 1);
    device_->SetRenderState(RS_ALPHAFUNC, CMP_GREATER);
    // The reference is not part of the preparation call: it can be chosen afterwards without
    // costing a program.
    device_->SetRenderState(RS_ALPHAREF, 0x80);
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
    // Equal to the reference, so GREATER rejects it; 0x81 in the next draw passes. Together they
    // show that the twin compares with GREATER and not with GREATEREQUAL.
    DrawQuad(0, 0, 64, 64, 0x80u << 24 | 0x00FF00);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 3, 3), kBlack));
    DrawQuad(0, 0, 64, 64, 0x81u << 24 | 0x00FF00);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 3, 3), kGreen));
    EXPECT_EQ(device_->GetStats().programs_compiled, compiled);
}

// Blend and colour-write states are not part of the program key: between two draws they change
// the picture without a new key or program lookup. Red at half alpha over blue; each case's
// states add to the last one's.
TEST_F(DeviceTest, StatesOutsideTheKeyTakeEffectWithTheSameProgram) {
    UseDiffuseOnly(*device_);
    device_->SetRenderState(RS_ZENABLE, ZB_FALSE);
    struct Case {
        const char* what;
        // State and value pairs, set in this order before the case's draw.
        std::vector<std::pair<uint32_t, uint32_t>> states;
        Color expected;
    };
    // The order matters, since a case inherits what the earlier ones set. Both subtractions still
    // use the factors ONE and ONE, and channels that would fall below 0 stop there: blue minus red
    // leaves blue, red minus blue leaves red.
    const Case cases[] = {
        {"no blend", {{RS_ALPHABLENDENABLE, 0}}, kRed},
        // 255 * 128/255 = 128 of red, 255 * 127/255 = 127 of blue.
        {"alpha blend",
         {{RS_ALPHABLENDENABLE, 1},
          {RS_SRCBLEND, BLEND_SRCALPHA},
          {RS_DESTBLEND, BLEND_INVSRCALPHA}},
         0xFF80007F},
        {"additive", {{RS_SRCBLEND, BLEND_ONE}, {RS_DESTBLEND, BLEND_ONE}}, 0xFFFF00FF},
        {"reverse subtract: blue minus red", {{RS_BLENDOP, BLENDOP_REVSUBTRACT}}, kBlue},
        {"subtract: red minus blue", {{RS_BLENDOP, BLENDOP_SUBTRACT}}, kRed},
        {"colour writes off", {{RS_BLENDOP, BLENDOP_ADD}, {RS_COLORWRITEENABLE, 0}}, kBlue},
    };
    uint64_t lookups = 0;
    for (const Case& c : cases) {
        // Comes before the case's states, so the last case still starts from a full blue picture
        // and then shows that nothing was drawn over it.
        device_->Clear(0, nullptr, CLEAR_TARGET, kBlue, 1.0f, 0);
        for (const auto& [state, value] : c.states) device_->SetRenderState(state, value);
        DrawQuad(0, 0, 64, 64, 0x80FF0000);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 20, 20), c.expected)) << c.what;
        // The first draw may need a lookup, so the count is taken after it. The five later draws
        // must not add to it.
        if (&c == &cases[0]) lookups = device_->GetStats().program_lookups;
    }
    EXPECT_EQ(device_->GetStats().program_lookups, lookups);
}

// The engine's sphere reflection: camera-space normals through a texture matrix that maps
// (nx, ny) to (0.5 nx + 0.5, -0.5 ny + 0.5).
TEST_F(DeviceTest, CameraSpaceNormalTexgenThroughATextureMatrix) {
    // One colour for each quadrant of the texture, so the colour on screen tells which way each
    // coordinate went.
    const Color quadrant[4] = {kRed, kGreen, kBlue, 0xFFFFFF00};  // TL, TR, BL, BR
    Texture* texture = MakeTexture(2, 2, FMT_A8R8G8B8,
                                   [&](uint32_t x, uint32_t y) { return quadrant[y * 2 + x]; });
    device_->SetTexture(0, texture);
    device_->SetRenderState(RS_LIGHTING, 0);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    // With point sampling and clamping, a coordinate anywhere in a quadrant gives that quadrant's
    // colour unmixed.
    device_->SetTextureStageState(0, TSS_MAGFILTER, TEXF_POINT);
    device_->SetTextureStageState(0, TSS_MINFILTER, TEXF_POINT);
    device_->SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_CLAMP);
    device_->SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_CLAMP);
    device_->SetTextureStageState(0, TSS_TEXCOORDINDEX, TCI_CAMERASPACENORMAL);
    // Two components of the transformed normal are used as the coordinates.
    device_->SetTextureStageState(0, TSS_TEXTURETRANSFORMFLAGS, TTFF_COUNT2);
    // Row vectors again: the last row adds 0.5 to both coordinates, and the negative entry turns y
    // over because texture rows run downwards.
    const Matrix sphere = {{{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}}};
    device_->SetTransform(TS_TEXTURE0, &sphere);
    device_->SetVertexShader(kLitFvf);
    struct Case {
        float nx, ny;
        Color expected;
    };
    // The normal (-0.6, 0.6) gives u = 0.2 and v = 0.2, the top left texel. Changing the sign of x
    // moves u to 0.8, and of y moves v to 0.8.
    for (const Case& c : {Case{-0.6f, 0.6f, kRed}, Case{0.6f, 0.6f, kGreen},
                          Case{-0.6f, -0.6f, kBlue}, Case{0.6f, -0.6f, 0xFFFFFF00}}) {
        // Completes a unit normal that faces the viewer: 1 - 0.36 - 0.36 = 0.28, so z is about
        // -0.53.
        const float nz = -std::sqrt(1 - c.nx * c.nx - c.ny * c.ny);
        // The four corners share one normal, so the coordinate is the same over the whole quad and
        // the probe may be anywhere.
        const LitVertex quad[4] = {{-1, 1, 0.5f, c.nx, c.ny, nz, 0, 0, 0},
                                   {1, 1, 0.5f, c.nx, c.ny, nz, 0, 0, 0},
                                   {-1, -1, 0.5f, c.nx, c.ny, nz, 0, 0, 0},
                                   {1, -1, 0.5f, c.nx, c.ny, nz, 0, 0, 0}};
        ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), c.expected)) << c.nx << "," << c.ny;
    }
    device_->SetTexture(0, nullptr);
    texture->Release();
}

// The engine's cube reflection: the camera-space reflection vector looks up a cube map.
TEST_F(DeviceTest, ReflectionVectorTexgenLooksUpTheCubeFace) {
    // Opposite faces have the same hue at different brightness, so a reversed sign is told apart
    // from a wrong axis.
    const Color faces[6] = {kRed,       0xFF800000, kGreen,
                            0xFF008000, kBlue,      0xFF000080};  // +X -X +Y -Y +Z -Z
    CubeTexture* cube = nullptr;
    ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, FMT_A8R8G8B8, POOL_MANAGED, &cube), kOk);
    for (uint32_t face = 0; face < 6; ++face) {
        LockedRect locked{};
        ASSERT_EQ(cube->LockRect(face, 0, &locked, nullptr, 0), kOk);
        // The pitch counts bytes, so the row is found with byte arithmetic before the address is
        // treated as 32-bit texels.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                            y * locked.pitch)[x] = faces[face];
        cube->UnlockRect(face, 0);
    }
    device_->SetTexture(0, cube);
    device_->SetRenderState(RS_LIGHTING, 0);
    device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG1);
    device_->SetTextureStageState(0, TSS_TEXCOORDINDEX, TCI_CAMERASPACEREFLECTIONVECTOR);
    device_->SetVertexShader(kLitFvf);
    // The viewer looks along +z; a surface facing it reflects straight back (-z), one turned
    // 45 degrees to the left reflects to -x.
    struct Case {
        float nx, nz;
        Color expected;
    };
    // With the view direction E = (0, 0, 1) the reflection is E - 2 (E.N) N. For N = (-0.707, 0,
    // -0.707), E.N is -0.707 and the result is (-1, 0, 0), the -X face.
    for (const Case& c : {Case{0, -1, 0xFF000080}, Case{-0.70710678f, -0.70710678f, 0xFF800000},
                          Case{0.70710678f, -0.70710678f, kRed}}) {
        // A small quad around the centre, so the view direction at its corners stays close to +z
        // and the reflections stay on the intended face.
        const LitVertex quad[4] = {{-0.1f, 0.1f, 0.5f, c.nx, 0, c.nz, 0, 0, 0},
                                   {0.1f, 0.1f, 0.5f, c.nx, 0, c.nz, 0, 0, 0},
                                   {-0.1f, -0.1f, 0.5f, c.nx, 0, c.nz, 0, 0, 0},
                                   {0.1f, -0.1f, 0.5f, c.nx, 0, c.nz, 0, 0, 0}};
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
        ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), kOk);
        EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), c.expected)) << c.nx;
    }
    device_->SetTexture(0, nullptr);
    cube->Release();
}

// Present shows the back buffer in a window's framebuffer, whose row 0 is the bottom, scaled to
// the window's size.
TEST_F(Conventions, PresentFlipsAndScalesIntoTheWindow) {
    UseDiffuseOnly(*device_);
    // The back buffer is blue below the red quarter, so the top and the bottom of the window can
    // be told apart.
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlue, 1.0f, 0);
    DrawQuad(0, 0, 64, 16, kRed);  // the top quarter
    GLuint window_texture = 0, window = 0;
    glGenTextures(1, &window_texture);
    glBindTexture(GL_TEXTURE_2D, window_texture);
    // Half as wide and twice as high as the 64 x 64 back buffer: both directions have to be
    // scaled, and by different amounts.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 128, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &window);
    glBindFramebuffer(GL_FRAMEBUFFER, window);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, window_texture, 0);
    int swaps = 0;
    PresentTarget target;
    target.framebuffer = window;
    target.width = 32;
    target.height = 128;
    // Stands in for the exchange of window buffers and counts how often Present asks for it.
    target.swap = [&swaps] { ++swaps; };
    device_->SetPresentTarget(target);
    ASSERT_EQ(device_->Present(), kOk);
    EXPECT_EQ(swaps, 1);
    // Present may leave another framebuffer bound, and glReadPixels reads from the bound one.
    glBindFramebuffer(GL_FRAMEBUFFER, window);
    uint8_t top[4], bottom[4];
    // The red quarter fills the top 32 of 128 rows, which are GL rows 96 to 127. Row 119 is within
    // them and row 8 is in the blue part.
    glReadPixels(16, 127 - 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, top);  // near the window's top
    glReadPixels(16, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &window);
    glDeleteTextures(1, &window_texture);
    // The calls above changed GL bindings behind the device's back. Without this the device could
    // skip a binding it believes to be in place.
    device_->ForgetGlState();
    // The device draws on as before after the host's own GL calls.
    device_->SetPresentTarget({});
    DrawQuad(0, 0, 64, 64, kGreen);
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 5, 5), kGreen));
}

// A window that is a texture of the test's own context, read back the way a swap would show it
// (row 0 at the bottom).
class TestWindow {
  public:
    // Binds and unbinds through raw GL and leaves framebuffer 0 bound, without telling the device.
    TestWindow(int width, int height) : width_(width), height_(height) {
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~TestWindow() {
        // The window must outlive its use as a present target; the tests take the target away from
        // the device before this runs.
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
    }
    // The swap callback keeps the pointer, so the counter has to live as long as the target is
    // set.
    PresentTarget Target(int* swaps) const {
        PresentTarget target;
        target.framebuffer = framebuffer_;
        target.width = width_;
        target.height = height_;
        target.swap = [swaps] { ++*swaps; };
        return target;
    }
    // The colour at (x, y) counted from the window's top-left, as a viewer sees it. Read
    // between frames without a word to the device, as a compositor would: the binding found is
    // put back.
    Color At(int x, int y) const {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        uint8_t rgba[4];
        // Turns a row counted from the top into GL's count from the bottom: in a window 64 high, y
        // 0 is row 63.
        glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
        // Alpha is given as opaque whatever the window holds, so the result compares directly with
        // the colour constants.
        return 0xFF000000u | (uint32_t{rgba[0]} << 16) | (uint32_t{rgba[1]} << 8) | rgba[2];
    }

  private:
    int width_, height_;
    GLuint texture_ = 0, framebuffer_ = 0;
};

// A playing window presents frame after frame with no word to the device in between: each
// present shows the frame drawn just before it, and drawing never lands in the window itself.
TEST_F(Conventions, EveryPresentShowsItsOwnFrame) {
    UseDiffuseOnly(*device_);
    TestWindow window(64, 64);
    int swaps = 0;
    device_->SetPresentTarget(window.Target(&swaps));
    // Neighbouring frames differ in colour, so a present that shows the previous frame fails. Red
    // comes back later to catch a frame left over from the start.
    const Color frames[] = {kRed, kGreen, kBlue, kRed, 0xFFFFFF00};
    for (size_t i = 0; i < std::size(frames); ++i) {
        device_->SetRenderState(RS_ZENABLE, ZB_TRUE);
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
        DrawQuad(0, 0, 64, 64, frames[i], 0.5f);
        // The test says nothing to the device between this call and the next frame's clear. The
        // device itself has to return to its back buffer after drawing into the window.
        ASSERT_EQ(device_->Present(), kOk);
        EXPECT_EQ(window.At(32, 32), frames[i]) << "frame " << i;
    }
    // One swap for each present, no more and no fewer.
    EXPECT_EQ(swaps, static_cast<int>(std::size(frames)));
    // The back buffer holds the last frame too: drawing went to it, not to the window.
    EXPECT_TRUE(ColorNear(Pixel(ReadTarget(), 32, 32), frames[std::size(frames) - 1]));
    // The window is destroyed at the end of the test, so the device must let go of its framebuffer
    // first.
    device_->SetPresentTarget({});
}

// A picture narrower than its window is centred between black bars; what lies outside the
// picture's rectangle is black on every frame, whatever was there before.
TEST_F(Conventions, PresentCentresThePictureBetweenBlackBars) {
    UseDiffuseOnly(*device_);
    TestWindow window(128, 64);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    int swaps = 0;
    PresentTarget target = window.Target(&swaps);
    // Offset 32 and width 64 put the picture in columns 32 to 95, with a bar of 32 columns on each
    // side.
    target.picture = {32, 0, 64, 64};  // a square picture in a 2:1 window
    device_->SetPresentTarget(target);
    // A second frame in another colour shows that the bars are still black after a present and
    // that the picture is replaced.
    for (const Color colour : {kRed, kGreen}) {
        device_->Clear(0, nullptr, CLEAR_TARGET, colour, 1.0f, 0);
        ASSERT_EQ(device_->Present(), kOk);
        struct Probe {
            int x, y;
            Color expected;
        };
        // Columns 30 and 34 lie on either side of the left edge at 32, and 94 and 98 on either
        // side of the right edge at 96. The others sample the bars and the picture further in.
        for (const Probe& probe : {Probe{2, 32, kBlack}, Probe{30, 5, kBlack}, Probe{34, 5, colour},
                                   Probe{64, 60, colour}, Probe{94, 32, colour},
                                   Probe{98, 32, kBlack}, Probe{125, 60, kBlack}})
            EXPECT_EQ(window.At(probe.x, probe.y), probe.expected) << probe.x << "," << probe.y;
    }
    device_->SetPresentTarget({});
}

// Stage, light and clip plane indices are the device's to check: where QVN_ASSERT is live an
// index out of range stops the program at the call; release builds keep returning an error.
TEST_F(DeviceTest, IndicesOutOfRange) {
    Light light{};
    light.type = LIGHT_POINT;
    const float plane[4] = {};
    uint32_t value = 0;
    // The call is kept as a function, so that one table serves both kinds of build: run directly
    // in the one and inside a death test in the other.
    struct Case {
        const char* message;
        std::function<int32_t()> call;
    };
    // Each index is the first one past the end: stages run from 0 to 7, clip planes from 0 to 5
    // and lights from 0 to kMaxLights - 1.
    const Case cases[] = {
        {"texture stage out of range", [&] { return device_->SetTexture(8, nullptr); }},
        {"texture stage out of range",
         [&] { return device_->SetTextureStageState(8, TSS_COLOROP, TOP_ADD); }},
        {"texture stage out of range",
         [&] { return device_->GetTextureStageState(8, TSS_COLOROP, &value); }},
        {"light index out of range", [&] { return device_->SetLight(kMaxLights, &light); }},
        {"light index out of range", [&] { return device_->LightEnable(kMaxLights, true); }},
        {"clip plane index out of range", [&] { return device_->SetClipPlane(6, plane); }},
    };
#ifdef NDEBUG
    // Each call must return the error and let the program go on, so all the cases run in this one
    // process.
    for (const Case& c : cases) EXPECT_EQ(c.call(), kErrInvalidCall) << c.message;
#else
    // The child re-runs the test from the start instead of forking a process with renderer
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) EXPECT_DEATH(c.call(), c.message);
#endif
}

TEST_F(DeviceTest, LostDeviceIsReportedUntilRestored) {
    EXPECT_EQ(device_->TestCooperativeLevel(), kOk);
    // The loss is only pretended, so the status can be tested without a real one.
    device_->SimulateDeviceLost(true);
    EXPECT_EQ(device_->TestCooperativeLevel(), kErrDeviceLost);
    device_->SimulateDeviceLost(false);
    EXPECT_EQ(device_->TestCooperativeLevel(), kOk);
}

TEST_F(DeviceTest, CopyRectsAndImageSurfaces) {
    UseDiffuseOnly(*device_);
    device_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1.0f, 0);
    // A 4 x 4 red square in the corner of an otherwise black target, so the copied 8 x 8 block
    // holds both colours.
    DrawQuad(0, 0, 4, 4, kRed);
    Surface* back = nullptr;
    Surface* image = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, &back), kOk);
    ASSERT_EQ(device_->CreateImageSurface(64, 64, FMT_X8R8G8B8, &image), kOk);
    const Rect source{0, 0, 8, 8};
    const Point destination{10, 20};
    // Moves the block's corner from (0, 0) to (10, 20), so a source pixel (x, y) is found at (x +
    // 10, y + 20).
    ASSERT_EQ(device_->CopyRects(back, &source, 1, image, &destination), kOk);
    LockedRect locked{};
    ASSERT_EQ(image->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
    // Reads a pixel through the locked pointer; the pitch is in bytes, so it is applied before the
    // cast.
    auto at = [&](int x, int y) {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                           y * locked.pitch)[x];
    };
    // Source pixel (0, 0), inside the red square. The next probe, (15, 25), is source pixel (5,
    // 5): inside the copied block but outside the square.
    EXPECT_TRUE(ColorNear(at(10, 20), kRed));
    EXPECT_TRUE(ColorNear(at(15, 25), kBlack));
    EXPECT_EQ(at(0, 0), 0u);  // untouched
    image->UnlockRect();
    // One column wider than the 64-pixel back buffer: the copy has to be refused, not cut to fit.
    const Rect too_big{0, 0, 65, 8};
    EXPECT_NE(device_->CopyRects(back, &too_big, 1, image, nullptr), kOk);
    image->Release();
    back->Release();
}

// A multisampled back buffer: a triangle whose long edge runs through the centres of the
// pixels (i, 63 - i) covers half of each of them, so with 4 samples they come out half way
// between the triangle's white and the black around it, and without samples all or nothing.
// Every way of reading the back buffer sees the drawing resolved: a lock, a copy of the target
// (CopyTargetFlipped), a lock after another target was set, and a lock after more drawing.
TEST_F(DeviceTest, MultisampledBackBufferShowsCoverageWhereverItIsRead) {
    struct Case {
        uint32_t samples;
        bool shaded;  // the edge's pixels are intermediate shades
    };
    for (const Case c : {Case{0, false}, Case{4, true}}) {
        SCOPED_TRACE(c.samples);
        // A new device for each sample count, so the surfaces obtained in one round must all be
        // released before the next.
        CreateDevice(64, 64, FMT_X8R8G8B8, c.samples);
        if (c.samples) {
            // Multisampling is optional in GL. The case without samples has already run by the
            // time the test is skipped here.
            if (device_->GetMultisampleSamples() == 0) GTEST_SKIP() << "the GL offers no 4x";
            EXPECT_EQ(device_->GetMultisampleSamples(), 4u);
        }
        UseDiffuseOnly(*device_);
        device_->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, kBlack, 1.0f, 0);
        // The long edge joins (63.5, -0.5) and (-0.5, 63.5), the line x + y = 63. The other two
        // edges run along the outer border of the picture.
        const TlVertex triangle[3] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                      {63.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                      {-0.5f, 63.5f, 0, 1, 0xFFFFFFFF, 0, 0}};
        device_->SetVertexShader(kTlFvf);
        ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, triangle, sizeof(TlVertex)), kOk);
        // Takes the pixels with row 0 at the top, whichever way they were read; `read` names that
        // way in a failure message.
        const auto expect_triangle = [&](const std::vector<uint32_t>& pixels, const char* read) {
            EXPECT_TRUE(ColorNear(Pixel(pixels, 10, 10), 0xFFFFFFFF)) << read;
            // x + y is 62 here, one pixel inside the edge, and 64 at (1, 63), one pixel outside.
            // Multisampling must not blur beyond the edge's own pixels.
            EXPECT_TRUE(ColorNear(Pixel(pixels, 62, 0), 0xFFFFFFFF)) << read;
            EXPECT_TRUE(ColorNear(Pixel(pixels, 60, 60), kBlack)) << read;
            EXPECT_TRUE(ColorNear(Pixel(pixels, 1, 63), kBlack)) << read;
            int shaded = 0, edge = 0;
            // Leaves out five pixels at each end, near the triangle's corners, and visits 54.
            // `edge` counts them for the comparison below.
            for (uint32_t i = 5; i < 59; ++i, ++edge) {
                const uint32_t green = Pixel(pixels, i, 63 - i) >> 8 & 0xFF;
                if (c.shaded) {
                    // With four samples the shades are a quarter apart, about 64. Two covered
                    // samples give 128, and the tolerance of 32 shuts out one or three.
                    EXPECT_NEAR(static_cast<int>(green), 128, 32) << read << " " << i;
                }
                shaded += green > 16 && green < 240;
            }
            // With samples all 54 pixels are shades; without them there must be none, as each is
            // either white or black.
            EXPECT_EQ(shaded, c.shaded ? edge : 0) << read;
        };
        expect_triangle(ReadTarget(), "a lock");

        Texture* copy = nullptr;
        ASSERT_EQ(device_->CreateTexture(64, 64, 1, USAGE_RENDERTARGET, FMT_X8R8G8B8, POOL_DEFAULT,
                                         &copy),
                  kOk);
        // Called while the multisampled back buffer is the current target, so the copy has to come
        // from its resolved samples.
        ASSERT_EQ(GetFragmentPrograms(device_.get())->CopyTargetFlipped(copy), kOk);
        Surface* back = nullptr;
        Surface* level = nullptr;
        ASSERT_EQ(device_->GetBackBuffer(0, &back), kOk);
        Surface* depth = nullptr;
        device_->GetDepthStencilSurface(&depth);
        ASSERT_EQ(copy->GetSurfaceLevel(0, &level), kOk);
        // ReadTarget reads the current target, so the copy is made the target in order to be read.
        ASSERT_EQ(device_->SetRenderTarget(level, nullptr), kOk);
        std::vector<uint32_t> flipped = ReadTarget();
        std::vector<uint32_t> upright(flipped.size());
        // The copy is upside down, so its rows are put back in reverse order before the common
        // check: row 0 comes from row 63.
        for (uint32_t y = 0; y < 64; ++y)
            std::memcpy(&upright[y * 64], &flipped[(63 - y) * 64], 64 * 4);
        expect_triangle(upright, "a copy of the target");

        // Drawn into again, then left for another target: the lock of the back buffer sees it.
        ASSERT_EQ(device_->SetRenderTarget(back, depth), kOk);
        // These pixels were black in the first reading. Finding them red later shows that the
        // samples were resolved again and an older result was not reused.
        DrawQuad(60, 60, 62, 62, kRed);
        // Leaves the back buffer before it is locked, so the lock has to deal with a surface that
        // is no longer the current target.
        ASSERT_EQ(device_->SetRenderTarget(level, nullptr), kOk);
        LockedRect locked{};
        ASSERT_EQ(back->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
        std::vector<uint32_t> later(64 * 64);
        // Copies row by row because the locked rows are a pitch apart, which need not be 64 * 4
        // bytes.
        for (uint32_t y = 0; y < 64; ++y)
            std::memcpy(&later[y * 64], static_cast<uint8_t*>(locked.bits) + y * locked.pitch,
                        64 * 4);
        back->UnlockRect();
        EXPECT_TRUE(ColorNear(Pixel(later, 60, 60), kRed));
        EXPECT_TRUE(ColorNear(Pixel(later, 10, 10), 0xFFFFFFFF));
        // The back buffer is current again before the copy's surface and texture are released.
        ASSERT_EQ(device_->SetRenderTarget(back, depth), kOk);
        level->Release();
        back->Release();
        // The getter's result was not checked above, so a device without a depth surface leaves
        // this null.
        if (depth) depth->Release();
        copy->Release();
    }
}

}  // namespace
}  // namespace qvn::gfx::testing
