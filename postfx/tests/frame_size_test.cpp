// The filter at frame sizes other than 640 x 480: its targets, pyramid and copies follow the
// frame, so that an edge the layers draw comes through a pass that moves nothing as sharp as
// it went in, and a blur covers the same share of the picture at every size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "postfx/filter_effect.h"
#include "postfx/post_passes.h"
#include "postfx/tests/postfx_fixture.h"
#include "shaders/shader_manager.h"

namespace qvn::postfx {
namespace {

using namespace gfx;

using testing::Channel;

TEST(FilterTargetShape, FollowsTheFrameExceptAt640By480) {
    struct Case {
        uint32_t width, height;
        TargetShape shape;
    };
    const Case cases[] = {
        // The frame every demo was made at keeps its 512 x 512 targets.
        {640, 480, {512, 512, false, 10, 0.0f, 64}},
        // sqrt(1920 x 1440) / 512 = 3.2476: 1.699 levels up; 1920 halves ten times to 1;
        // (1920 + 5) / 10 + 1 vertices a side.
        {1920, 1440, {1920, 1440, true, 11, 1.6993f, 193}},
        // sqrt(3840 x 2160) / 512 = 5.625; 3840 halves eleven times to 1; a 385-vertex grid
        // would pass 16-bit indices.
        {3840, 2160, {3840, 2160, true, 12, 2.4918f, 255}},
        // sqrt(1280 x 720) / 512 = 1.875: 0.907 levels up.
        {1280, 720, {1280, 720, true, 11, 0.9069f, 129}},
        // Smaller than the 512 targets: the blur moves down; the grid stays 64.
        {16, 16, {16, 16, true, 5, -5.0f, 64}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        const TargetShape shape = FilterTargetShapeFor(c.width, c.height);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(shape.width, c.shape.width) << size;
        EXPECT_EQ(shape.height, c.shape.height) << size;
        EXPECT_EQ(shape.frame_sized, c.shape.frame_sized) << size;
        EXPECT_EQ(shape.pyramid_levels, c.shape.pyramid_levels) << size;
        EXPECT_NEAR(shape.blur_offset, c.shape.blur_offset, 1e-3f) << size;
        EXPECT_EQ(shape.grid_side, c.shape.grid_side) << size;
    }
}

TEST(FilterTargetShape, BlurLevelsMoveUpByTheOffsetFromLevelOne) {
    const TargetShape legacy;
    const TargetShape wide = FilterTargetShapeFor(1920, 1440);
    struct Case {
        const TargetShape* shape;
        float h, level;
    };
    const Case cases[] = {
        {&legacy, 0.0f, 0.0f},  {&legacy, 4.5f, 4.5f},   {&legacy, 9.0f, 9.0f},
        {&wide, 0.0f, 0.0f},    {&wide, -1.0f, -1.0f},   {&wide, 0.5f, 0.5f + 0.5f * 1.6993f},
        {&wide, 1.0f, 2.6993f}, {&wide, 9.0f, 10.6993f},
    };
    for (const Case& c : cases) EXPECT_NEAR(BlurLevelFor(*c.shape, c.h), c.level, 1e-3f) << c.h;
    // The deepest mix of an eleven-level pyramid ends on its last two levels.
    EXPECT_EQ(BlurMixFor(BlurLevelFor(wide, 9.0f), wide.pyramid_levels).level, 9);
    EXPECT_EQ(BlurMixFor(1e9f, wide.pyramid_levels).level, 9);
    EXPECT_EQ(BlurMixFor(1e9f, wide.pyramid_levels).factor, 0u);
    EXPECT_EQ(BlurMixFor(1e9f, 2).level, 0);
}

// A headless device with a back buffer of the size under test.
class FrameSizeTest : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {
  protected:
    void SetUp() override {
        const auto [width, height] = GetParam();
        Open(width, height);
    }
    void TearDown() override { Close(); }

    void Open(uint32_t width, uint32_t height) {
        width_ = width;
        height_ = height;
        Adapter adapter = display::SyntheticAdapter();
        adapter.modes.push_back({width, height, 60, FMT_X8R8G8B8});
        display::SetAdapter(adapter);
        display::Init(0);
        DeviceRequest request;
        request.width = width;
        request.height = height;
        ASSERT_EQ(display::CreateDevice(request), 0);
        ASSERT_EQ(resources::Init(), 0);
        display::ApplyDefaultStates();
        ASSERT_EQ(shaders_.Init(), 0);
        shaders::PushShaderManager(&shaders_);
        UpdateScreenSize();
    }
    void Close() {
        shaders::PopShaderManager();
        shaders_.Clear();
        EXPECT_EQ(BlurPyramidUsers(), 0);
        resources::Shutdown();
        display::Shutdown();
        display::ResetAdapter();
    }

    // What layer 0 draws over dark blue in light green: a rectangle whose edges fall on no
    // round number, or a band across the whole frame, moved `shift` 64ths of the frame.
    enum class Shape { kRectangle, kUprightBand, kLevelBand };

    // One frame: layer 0 draws the shape, the other layers nothing.
    void Frame(PostFilter* filter, float time, Shape shape = Shape::kRectangle, int shift = 0) {
        Device* device = display::GetDevice();
        UpdateScreenSize();
        device->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, 0xFF000000, 1.0f,
                      0);
        device->BeginScene();
        if (filter) filter->PreDraw(time);
        for (int layer = 0; layer < 8; ++layer) {
            if (filter) filter->BeginLayer(layer, time);
            if (layer == 0) {
                const auto w = static_cast<int32_t>(GetScreenWidth());
                const auto h = static_cast<int32_t>(GetScreenHeight());
                device->Clear(0, nullptr, CLEAR_TARGET, kDark, 1.0f, 0);
                const int32_t x = w / 3 + 1 + shift * w / 64, y = h / 3 + 1 + shift * h / 64;
                const Rect rect = shape == Shape::kUprightBand ? Rect{x, 0, x + w / 3, h}
                                  : shape == Shape::kLevelBand ? Rect{0, y, w, y + h / 3}
                                                               : Rect{x, y, x + w / 3, y + h / 3};
                device->Clear(1, &rect, CLEAR_TARGET, kLight, 1.0f, 0);
            }
            if (filter) filter->EndLayer(layer, time);
        }
        if (filter) {
            filter->Update(time);
            filter->PostDraw(time);
        }
        device->EndScene();
    }

    std::vector<uint32_t> BackBuffer() {
        Surface* back = nullptr;
        display::GetDevice()->GetBackBuffer(0, &back);
        SurfaceDesc desc{};
        back->GetDesc(&desc);
        LockedRect locked{};
        EXPECT_EQ(back->LockRect(&locked, nullptr, LOCK_READONLY), kOk);
        std::vector<uint32_t> pixels(static_cast<size_t>(desc.width) * desc.height);
        for (uint32_t y = 0; y < desc.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
            for (uint32_t x = 0; x < desc.width; ++x)
                pixels[y * desc.width + x] = row[x] & 0xFFFFFF;
        }
        back->UnlockRect();
        back->Release();
        return pixels;
    }

    // The middle row's green channel, where the rectangle's two upright edges cross it (or
    // the middle column's).
    std::vector<int> MiddleLine(const std::vector<uint32_t>& pixels, bool column = false) {
        std::vector<int> line(column ? height_ : width_);
        for (uint32_t i = 0; i < line.size(); ++i) {
            const size_t at = column ? size_t{i} * width_ + width_ / 2
                                     : static_cast<size_t>(height_ / 2) * width_ + i;
            line[i] = Channel(pixels[at], 8);
        }
        return line;
    }

    // The middle row (column) through the filter after `command`.
    std::vector<int> FilteredLine(const char* command, Shape shape = Shape::kRectangle,
                                  int shift = 0) {
        FilterEffect filter;
        EXPECT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
        filter.Command(0.0f, command);
        Frame(&filter, 1.0f, shape, shift);
        return MiddleLine(BackBuffer(), shape == Shape::kLevelBand);
    }

    // How many pixels of the row lie between the two sides' greens by more than a tenth of the
    // step: 0 for an edge as sharp as the frame.
    static int EdgePixels(const std::vector<int>& row) {
        const int dark = Channel(kDark, 8), light = Channel(kLight, 8);
        const int margin = (light - dark) / 10;
        int count = 0;
        for (int green : row)
            if (green > dark + margin && green < light - margin) ++count;
        return count;
    }

    static constexpr uint32_t kDark = 0xFF102040, kLight = 0xFFE0F0A0;
    shaders::ShaderManager shaders_;
    uint32_t width_ = 0, height_ = 0;
};

// Each command leaves the picture where it is: what comes through the targets is the frame.
TEST_P(FrameSizeTest, PassesThatMoveNothingKeepEdgesAsSharpAsTheFrame) {
    Frame(nullptr, 0.0f);
    const std::vector<uint32_t> plain = BackBuffer();
    ASSERT_EQ(EdgePixels(MiddleLine(plain)), 0);
    const char* commands[] = {
        "TRANSITION",                // the plain copy
        "BLUR FADEIN 0 0",           // the blurred copy at strength 0
        "CROSSFADE 0 1 1 0 7",       // the crossfade target over the filter target
        "LENS FADEIN 10 0 1",        // the lens grid without a bulge
        "UNDERWATER FADEIN 10 1 0",  // the underwater grid without ripples
        "MOTIONBLUR FADEIN 0 1 0 7",
        "COMPONENT 0",  // the three channels unshifted
    };
    for (const char* command : commands) {
        FilterEffect filter;
        ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
        filter.Command(0.0f, command);
        Frame(&filter, 1.0f);
        EXPECT_EQ(resources::RenderTargetDepth(), 1) << command;
        const std::vector<uint32_t> filtered = BackBuffer();
        EXPECT_EQ(EdgePixels(MiddleLine(filtered)), 0) << command;
        size_t differing = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            if (!testing::Near(filtered[i], plain[i], 2)) ++differing;
        EXPECT_EQ(differing, 0u) << command;
    }
}

// A blur spreads edges over the same area of the picture as in a 640 x 480 frame: the share of
// the width an upright edge spreads over times the share of the height a level one does. The
// spread of an edge is the area between the blurred line and the sharp one, in pixels of the
// step's height (a ramp w pixels wide spreads w / 4); it grows linearly with the mix of two
// levels, so levels of different pyramids compare. Where an edge falls within a coarse texel
// changes its spread by up to twice, so each is the mean of four bands a quarter of a coarse
// 640 x 480 texel apart. The pyramids halve different sizes, so the areas agree to within a
// quarter.
TEST_P(FrameSizeTest, ABlurCoversTheSameAreaOfThePictureAsAt640By480) {
    auto share = [this](const char* command, Shape shape) {
        double area = 0.0;
        for (int shift = 0; shift < 8; shift += 2) {
            Frame(nullptr, 0.0f, shape, shift);
            const std::vector<int> sharp = MiddleLine(BackBuffer(), shape == Shape::kLevelBand);
            const std::vector<int> blurred = FilteredLine(command, shape, shift);
            for (size_t i = 0; i < sharp.size(); ++i) area += std::abs(blurred[i] - sharp[i]);
        }
        return area / 4.0 / (Channel(kLight, 8) - Channel(kDark, 8)) /
               static_cast<double>(shape == Shape::kLevelBand ? height_ : width_);
    };
    for (const char* command : {"BLUR FADEIN 0 0.3", "BLUR FADEIN 0 0.7"}) {
        const double here = share(command, Shape::kUprightBand) * share(command, Shape::kLevelBand);
        Close();
        Open(640, 480);
        const double reference =
            share(command, Shape::kUprightBand) * share(command, Shape::kLevelBand);
        Close();
        Open(GetParam().first, GetParam().second);
        EXPECT_GT(reference, 0.0) << command;
        EXPECT_NEAR(here / reference, 1.0, 0.25) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(LargeFrames, FrameSizeTest,
                         ::testing::Values(std::pair{1920u, 1440u}, std::pair{3840u, 2160u}),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param.first) + "x" +
                                    std::to_string(param_info.param.second);
                         });

}  // namespace
}  // namespace qvn::postfx
