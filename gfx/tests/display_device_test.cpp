/*
 * Takes the display layer through its life on described adapters: SetAdapter installs a list of
 * modes, Init enumerates them, CreateDevice picks one or refuses, and ReleaseDevice ends the
 * device. These are free functions over shared state, so what one test leaves behind would reach
 * the next unless the fixture undoes it. Outcomes are read from return codes, the current mode and
 * caps, captured messages and a counter of issued state calls.
 */
#include "gfx/display_device.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace qvn::gfx {
namespace {

class DisplayDeviceTest : public ::testing::Test {
  protected:
    // GoogleTest runs this even after a failed ASSERT, so a test that stops early with a live
    // device is still shut down before the adapter is reset.
    void TearDown() override {
        display::Shutdown();
        display::ResetAdapter();
    }
    // The adapter has to be set first because Init is what enumerates it. Tests also call this
    // repeatedly without a Shutdown between, so a second Init must replace the earlier mode list.
    void InitWith(const Adapter& adapter) {
        display::SetAdapter(adapter);
        display::Init(0);
    }
    // Leaves bits_per_pixel and mode_filter at their defaults; tests that need them set them
    // afterwards. The description matters because a refusal quotes it in its message.
    static DeviceRequest Request(uint32_t width, uint32_t height, bool full_screen, bool stencil) {
        DeviceRequest r;
        r.width = width;
        r.height = height;
        r.full_screen = full_screen;
        r.want_stencil = stencil;
        r.description = "A8R8G8B8 or A4R4G4B4 Textures, Render to Texture";
        return r;
    }
};

TEST_F(DisplayDeviceTest, ModeChoice) {
    Adapter adapter;
    // The first flag after the format allows full screen and the second allows a window. The
    // braced list at the end holds the depth formats the mode accepts.
    adapter.modes = {
        {640, 480, 60, FMT_X8R8G8B8},
        {640, 480, 75, FMT_X8R8G8B8},               // 1: highest rate
        {640, 480, 75, FMT_X8R8G8B8},               // 2: same rate, later
        {800, 600, 60, FMT_X8R8G8B8, true, false},  // 3: full-screen only
        {1024,
         768,
         60,
         FMT_X8R8G8B8,
         true,
         true,
         false,
         false,
         {FMT_D15S1, FMT_D24X4S4, FMT_D16}},  // 4
        {320, 240, 60, FMT_R5G6B5},           // 5: 16 bits
    };
    struct Case {
        uint32_t width, height, bits;
        bool full_screen, stencil;
        int mode;  // -1: refused
    };
    // For 640x480 the 75 Hz records beat 60 Hz, and the earlier of the two equals wins, giving 1.
    // Mode 4 is refused with stencil although two of its depth formats have stencil bits, and
    // accepted without it through FMT_D16. 320x240 exists only at 16 bits, so asking for 32 fails.
    const Case cases[] = {
        {640, 480, 32, false, true, 1},   {640, 480, 32, true, true, 1},
        {800, 600, 32, false, true, -1},  {800, 600, 32, true, true, 3},
        {1024, 768, 32, true, true, -1},  {1024, 768, 32, true, false, 4},
        {320, 240, 16, true, false, 5},   {320, 240, 32, true, false, -1},
        {1280, 720, 32, false, true, -1},
    };
    for (const Case& c : cases) {
        InitWith(adapter);
        // Made anew for each case, to keep an earlier refusal's text out of this one's check.
        testing::CapturedMessages messages;
        DeviceRequest r = Request(c.width, c.height, c.full_screen, c.stencil);
        r.bits_per_pixel = c.bits;
        const int result = display::CreateDevice(r);
        const std::string context = std::to_string(c.width) + "x" + std::to_string(c.height);
        if (c.mode < 0) {
            EXPECT_EQ(result, -1) << context;
            EXPECT_EQ(display::GetCurrentMode(), nullptr) << context;
            EXPECT_EQ(messages.LastError(),
                      "Requested mode " + context + "x" + std::to_string(c.bits) +
                          " (Fullscreen=" + (c.full_screen ? "TRUE" : "FALSE") +
                          ") (A8R8G8B8 or A4R4G4B4 Textures, Render to Texture) not available");
        } else {
            // Must be an ASSERT: the next check dereferences GetCurrentMode, which is null after a
            // refusal.
            ASSERT_EQ(result, 0) << context << " " << messages.LastError();
            EXPECT_EQ(display::GetCurrentMode()->mode_index, static_cast<uint32_t>(c.mode))
                << context;
            EXPECT_EQ((display::GetCurrentMode()->flags & kModeStencilRequested) != 0, c.stencil)
                << context;
        }
        // Also reached after refused cases, so releasing must work when no device was created.
        display::ReleaseDevice();
    }
}

TEST_F(DisplayDeviceTest, ModeFilterAndDepthFailures) {
    Adapter adapter;
    adapter.modes = {{640, 480, 60, FMT_X8R8G8B8}, {640, 480, 85, FMT_X8R8G8B8}};
    InitWith(adapter);
    DeviceRequest r = Request(640, 480, false, true);
    // Non-zero accepts a mode. Without the filter the 85 Hz mode at index 1 would win on rate, so
    // getting index 0 proves the filter was consulted.
    r.mode_filter = [](uint32_t index) { return index == 0 ? 1 : 0; };
    ASSERT_EQ(display::CreateDevice(r), 0);
    EXPECT_EQ(display::GetCurrentMode()->mode_index, 0u);
    display::ReleaseDevice();
    EXPECT_EQ(display::GetCurrentCaps(), nullptr);

    struct Case {
        bool full_screen, stencil, fail_display_mode;
        uint32_t desktop_format;
        std::vector<uint32_t> depth_formats;
        const char* message;
    };
    // The windowed and full-screen paths word their depth failure differently ("depth stencil" and
    // "depth/stencil"), so the text also shows which path refused.
    const Case cases[] = {
        {false, true, true, FMT_X8R8G8B8, {FMT_D24S8}, "Failed to get adapter display/mode"},
        // Windowed: the depth format is checked against the desktop's format, which no mode has.
        {false, true, false, FMT_R5G6B5, {FMT_D24S8}, "Failed to to find adequate depth stencil"},
        {false,
         false,
         false,
         FMT_X8R8G8B8,
         {FMT_D16_LOCKABLE},
         "Failed to to find adequate depth stencil"},
        // Full screen: only D32, D24X8 and D16 are tried without a stencil request.
        {true,
         false,
         false,
         FMT_X8R8G8B8,
         {FMT_D16_LOCKABLE},
         "Failed to to find adequate depth/stencil"},
    };
    for (const Case& c : cases) {
        Adapter failing;
        // The single mode matches every request in size and allows both window and full screen,
        // which leaves the desktop query or the depth format as the cause of failure.
        failing.modes = {{640, 480, 60, FMT_X8R8G8B8, true, true, false, false, c.depth_formats}};
        failing.desktop_format = c.desktop_format;
        failing.fail_display_mode = c.fail_display_mode;
        InitWith(failing);
        testing::CapturedMessages messages;
        EXPECT_EQ(display::CreateDevice(Request(640, 480, c.full_screen, c.stencil)), -1)
            << c.message;
        EXPECT_EQ(messages.LastError(), c.message);
        EXPECT_EQ(display::GetDevice(), nullptr);
    }
}

TEST_F(DisplayDeviceTest, EnumerationTracesAndStopsAtAFailure) {
    Adapter adapter = display::SyntheticAdapter();
    // Capturing starts before InitWith because the traces are written during enumeration.
    testing::CapturedMessages messages;
    InitWith(adapter);
    // Also guards the read of GetModes()[4] below.
    ASSERT_EQ(display::GetModeCount(), 5u);
    EXPECT_EQ(messages.Traces()[0], "D3D Enumeration...\n");
    EXPECT_EQ(messages.Traces()[1], "Adapter 0 is OpenGL 3.3 core\n");
    EXPECT_EQ(messages.Traces()[2], "640x480x32  60 Hz DEPTH/STENCIL: 0000003b\n");
    EXPECT_EQ(display::GetModes()[4].width, 1920u);

    // Records 0 and 1 succeed before the failure at index 2, hence a count of 2.
    adapter.fail_enumeration_at = 2;
    InitWith(adapter);
    EXPECT_EQ(display::GetModeCount(), 2u);  // only the records actually filled
}

TEST_F(DisplayDeviceTest, CachedSettersSkipUnchangedValues) {
    InitWith(display::SyntheticAdapter());
    ASSERT_EQ(display::CreateDevice(Request(640, 480, false, true)), 0);
    Device* device = display::GetDevice();
    uint32_t value = 0;
    device->GetRenderState(RS_FOGEND, &value);
    // Render states are 32-bit integers, so a float travels as its bit pattern.
    EXPECT_EQ(value, FloatBits(1.0f));
    device->GetTextureStageState(0, TSS_COLOROP, &value);
    EXPECT_EQ(value, static_cast<uint32_t>(TOP_MODULATE));
    device->GetTextureStageState(3, TSS_COLORARG0, &value);
    EXPECT_EQ(value, static_cast<uint32_t>(TA_TEMP));

    // Sampled after CreateDevice so that only the calls below are counted.
    const uint64_t before = display::StateCallsIssued();
    EXPECT_EQ(display::SetRenderState(RS_ZFUNC, CMP_LESSEQUAL), 0);  // the default: no call
    EXPECT_EQ(display::SetRenderState(RS_VERTEXBLEND, 0), 0);
    EXPECT_EQ(display::SetRenderState(1, 0), 0);  // never written, cache 0
    EXPECT_EQ(display::SetTextureStageState(2, TSS_MINFILTER, TEXF_LINEAR), 0);
    EXPECT_EQ(display::StateCallsIssued(), before);
    EXPECT_EQ(display::SetRenderState(RS_ZFUNC, CMP_LESS), 0);
    // The value is already CMP_LESS, so SetRenderState would skip it; the forced call is still
    // issued, which makes the total two rather than one.
    EXPECT_EQ(display::ForceRenderState(RS_ZFUNC, CMP_LESS), 0);
    EXPECT_EQ(display::StateCallsIssued(), before + 2);
    device->GetRenderState(RS_ZFUNC, &value);
    EXPECT_EQ(value, static_cast<uint32_t>(CMP_LESS));
    // The count is the first index past the end and must be rejected.
    EXPECT_EQ(display::SetRenderState(kRenderStateCount, 0), -1);
}

TEST_F(DisplayDeviceTest, LostDevicesSkipFramesAndScreenSizeFollowsTheTarget) {
    InitWith(display::SyntheticAdapter());
    ASSERT_EQ(display::CreateDevice(Request(800, 600, false, true)), 0);
    EXPECT_EQ(display::CheckDevice(), 0);
    display::GetDevice()->SimulateDeviceLost(true);
    EXPECT_EQ(display::CheckDevice(), -1);
    // The same device becomes usable again, with no new CreateDevice.
    display::GetDevice()->SimulateDeviceLost(false);
    EXPECT_EQ(display::CheckDevice(), 0);

    // Needs the device to exist, since the size is taken from its target.
    UpdateScreenSize();
    EXPECT_FLOAT_EQ(GetScreenWidth(), 800.0f);
    EXPECT_FLOAT_EQ(GetScreenHeight(), 600.0f);
    // Scaling is from a 640x480 layout: 320 * 800 / 640 = 400 and 240 * 600 / 480 = 300.
    EXPECT_FLOAT_EQ(ScaleX(320.0f), 400.0f);
    EXPECT_FLOAT_EQ(ScaleY(240.0f), 300.0f);
    ASSERT_NE(display::GetCurrentCaps(), nullptr);
    EXPECT_GE(display::GetCurrentCaps()->max_texture_width, 2048u);
    display::ReleaseDevice();
    // Having no device reports the same -1 as a lost one.
    EXPECT_EQ(display::CheckDevice(), -1);
}

}  // namespace
}  // namespace qvn::gfx
