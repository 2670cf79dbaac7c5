// A headless device for the gl tests, and small helpers to draw and read back pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx/device.h"
#include "gfx/gl_context.h"

namespace qvn::gfx::testing {

// DrawQuad hands these to the device as raw memory with sizeof(TlVertex) as the stride, so the
// members must keep the order and sizes that the format code declares. x and y are already in
// pixels, and no transform is applied to them.
struct TlVertex {  // FVF_XYZRHW | FVF_DIFFUSE | TEX1 (0x144)
    float x, y, z, rhw;
    Color diffuse;
    float u, v;
};
inline constexpr uint32_t kTlFvf = 0x144;

struct LitVertex {  // 0x152: position, normal, diffuse, one texture coordinate set
    float x, y, z;
    float nx, ny, nz;
    Color diffuse;
    float u, v;
};
inline constexpr uint32_t kLitFvf = 0x152;

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { CreateDevice(64, 64); }
    // The device goes first, while the context it was created after still exists.
    void TearDown() override {
        device_.reset();
        context_.reset();
    }

    // A test can call this again for another size, format or sample count: the old device is
    // released first and the context is reused. The ASSERT lines leave only this function, so a
    // caller in a test body carries on after a failure unless it checks for one.
    void CreateDevice(uint32_t width, uint32_t height, uint32_t format = FMT_X8R8G8B8,
                      uint32_t samples = 0) {
        device_.reset();
        if (!context_) {
            std::string error;
            context_ = HeadlessGlContext::Create(&error);
            ASSERT_NE(context_, nullptr) << error;
        }
        DeviceParams params;
        params.back_buffer_width = width;
        params.back_buffer_height = height;
        params.back_buffer_format = format;
        params.multisample_samples = samples;
        device_ = CreateGlDevice(params);
        ASSERT_NE(device_, nullptr);
        width_ = width;
        height_ = height;
        ApplyDefaults();
    }

    // The states every frame of the engine starts from.
    void ApplyDefaults() {
        Device& d = *device_;
        d.SetRenderState(RS_ZENABLE, ZB_TRUE);
        d.SetRenderState(RS_FILLMODE, FILL_SOLID);
        d.SetRenderState(RS_SHADEMODE, SHADE_GOURAUD);
        d.SetRenderState(RS_ZWRITEENABLE, 1);
        d.SetRenderState(RS_SRCBLEND, BLEND_ONE);
        d.SetRenderState(RS_DESTBLEND, BLEND_ZERO);
        d.SetRenderState(RS_CULLMODE, CULL_NONE);
        // With LESSEQUAL a second quad at the same z still passes, so a later DrawQuad at the
        // default depth covers an earlier one.
        d.SetRenderState(RS_ZFUNC, CMP_LESSEQUAL);
        d.SetRenderState(RS_ALPHAFUNC, CMP_ALWAYS);
        d.SetRenderState(RS_STENCILFAIL, STENCILOP_KEEP);
        d.SetRenderState(RS_STENCILZFAIL, STENCILOP_KEEP);
        d.SetRenderState(RS_STENCILPASS, STENCILOP_KEEP);
        d.SetRenderState(RS_STENCILFUNC, CMP_ALWAYS);
        d.SetRenderState(RS_STENCILMASK, 0xFFFFFFFF);
        d.SetRenderState(RS_STENCILWRITEMASK, 0xFFFFFFFF);
        d.SetRenderState(RS_TEXTUREFACTOR, 0xFFFFFFFF);
        d.SetRenderState(RS_COLORWRITEENABLE, 15);
        d.SetRenderState(RS_BLENDOP, BLENDOP_ADD);
        // Render states carry 32-bit integers, so a float travels as its bit pattern: 1.0f is
        // 0x3F800000.
        d.SetRenderState(RS_FOGEND, FloatBits(1.0f));
        d.SetRenderState(RS_POINTSIZE, FloatBits(1.0f));
        d.SetRenderState(RS_DIFFUSEMATERIALSOURCE, MCS_COLOR1);
        d.SetRenderState(RS_SPECULARMATERIALSOURCE, MCS_COLOR2);
        d.SetRenderState(RS_AMBIENTMATERIALSOURCE, MCS_COLOR2);
        for (uint32_t s = 0; s < 8; ++s) {
            d.SetTextureStageState(s, TSS_COLOROP, TOP_DISABLE);
            d.SetTextureStageState(s, TSS_COLORARG1, TA_TEXTURE);
            d.SetTextureStageState(s, TSS_COLORARG2, TA_CURRENT);
            d.SetTextureStageState(s, TSS_ALPHAOP, TOP_DISABLE);
            d.SetTextureStageState(s, TSS_ALPHAARG1, TA_TEXTURE);
            d.SetTextureStageState(s, TSS_ALPHAARG2, TA_CURRENT);
            d.SetTextureStageState(s, TSS_ADDRESSU, TADDRESS_WRAP);
            d.SetTextureStageState(s, TSS_ADDRESSV, TADDRESS_WRAP);
            d.SetTextureStageState(s, TSS_ADDRESSW, TADDRESS_WRAP);
            d.SetTextureStageState(s, TSS_MAGFILTER, TEXF_LINEAR);
            d.SetTextureStageState(s, TSS_MINFILTER, TEXF_LINEAR);
            d.SetTextureStageState(s, TSS_MIPFILTER, TEXF_NONE);
            d.SetTextureStageState(s, TSS_TEXCOORDINDEX, s);
            d.SetTextureStageState(s, TSS_RESULTARG, TA_CURRENT);
        }
        // Stage 0 is set after the loop, which would otherwise disable it again. Colour is texture
        // times current, while alpha comes from the first argument, the texture, alone.
        d.SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
        d.SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1);
    }

    // Rows top first, one 0xAARRGGBB word per pixel, of the current render target.
    std::vector<uint32_t> ReadTarget() {
        // Rows are copied one at a time because the pitch can be larger than the width in bytes.
        // Each pixel takes 4 bytes, so the target must have a 32-bit format. The reference from
        // GetRenderTarget is given back by Release after the unlock.
        Surface* target = nullptr;
        EXPECT_EQ(device_->GetRenderTarget(&target), kOk);
        SurfaceDesc desc{};
        target->GetDesc(&desc);
        LockedRect locked{};
        EXPECT_EQ(target->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
        std::vector<uint32_t> pixels(static_cast<size_t>(desc.width) * desc.height);
        for (uint32_t y = 0; y < desc.height; ++y)
            std::memcpy(&pixels[y * desc.width],
                        static_cast<uint8_t*>(locked.bits) + y * locked.pitch, desc.width * 4);
        target->UnlockRect();
        target->Release();
        return pixels;
    }
    uint32_t Pixel(const std::vector<uint32_t>& pixels, uint32_t x, uint32_t y) const {
        // Valid only for pixels read from a target as wide as the current back buffer. At width
        // 64, (3, 2) is word 2 * 64 + 3 = 131.
        return pixels[y * width_ + x];
    }

    // A pre-transformed quad covering pixels [x0, x1) x [y0, y1).
    void DrawQuad(float x0, float y0, float x1, float y1, Color color, float z = 0.0f, float u0 = 0,
                  float v0 = 0, float u1 = 1, float v1 = 1) {
        // The half-pixel shift puts the edges between pixel centres, which lie at whole numbers in
        // this coordinate system. From x0 = 0 to x1 = 2 the quad spans -0.5 to 1.5 and covers only
        // the centres 0 and 1.
        const TlVertex quad[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color, u0, v0},
                                  {x1 - 0.5f, y0 - 0.5f, z, 1, color, u1, v0},
                                  {x0 - 0.5f, y1 - 0.5f, z, 1, color, u0, v1},
                                  {x1 - 0.5f, y1 - 0.5f, z, 1, color, u1, v1}};
        device_->SetVertexShader(kTlFvf);
        ASSERT_EQ(device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof(TlVertex)), kOk);
    }

    // A texture filled by a function of (x, y) returning 0xAARRGGBB.
    template <typename Fill>
    Texture* MakeTexture(uint32_t width, uint32_t height, uint32_t format, Fill fill,
                         uint32_t levels = 1) {
        // Only level 0 is filled, with 4 bytes a pixel, so `format` must be a 32-bit one and
        // further levels are left to the caller. The reference passes to the caller; nothing here
        // releases it.
        Texture* texture = nullptr;
        EXPECT_EQ(device_->CreateTexture(width, height, levels, 0, format, POOL_MANAGED, &texture),
                  kOk);
        LockedRect locked{};
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), kOk);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                            y * locked.pitch)[x] = fill(x, y);
        texture->UnlockRect(0);
        return texture;
    }

    std::unique_ptr<HeadlessGlContext> context_;
    std::unique_ptr<Device> device_;
    uint32_t width_ = 0, height_ = 0;
};

// Shifts 0, 8, 16 and 24 pick blue, green, red and alpha. The result is signed so that two
// channels can be subtracted.
inline int Channel(uint32_t color, int shift) {
    return static_cast<int>((color >> shift) & 0xFF);
}

// Per-channel comparison with a tolerance, printing both colours on failure.
inline ::testing::AssertionResult ColorNear(uint32_t actual, uint32_t expected, int tolerance = 1) {
    // Alpha is compared as well. With tolerance 1, 0x80 against 0x81 passes and 0x80 against 0x82
    // fails; the first channel out of range ends the search.
    for (int shift : {0, 8, 16, 24})
        if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%08X is not 0x%08X", actual, expected);
            return ::testing::AssertionFailure() << text;
        }
    return ::testing::AssertionSuccess();
}

}  // namespace qvn::gfx::testing
