// The display device: the one graphics device of the process, the adapter's display modes,
// the choice of a mode and depth/stencil format, and the cached state setters through which the
// whole engine changes device state.
//
// What it does: enumerates an adapter (on Linux a synthetic list of the usual modes, answered
// from what the GL device can do; tests may inject their own), chooses the mode a caller asks
// for, creates and releases the device, checks it once per frame, keeps a shadow of every render
// state and texture stage state so that setting an unchanged value costs a compare, and knows
// the size of the current render target and the 640 x 480 virtual screen effects lay out in.
//
// What it does not do: make windows. A host passes a DisplayWindow that owns its GL context;
// without one, the device is created in a headless context that this module owns.
// Single instance, single thread; Init at program start, Shutdown at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/device.h"

namespace qvn::gfx {

// The capabilities the engine asks about (the names follow Direct3D's caps).
struct DeviceCaps {
    uint32_t max_texture_width = 0;
    uint32_t max_texture_height = 0;
    uint32_t max_texture_blend_stages = 8;
    uint32_t max_simultaneous_textures = 8;
    uint32_t max_active_lights = 8;
    uint32_t max_user_clip_planes = 6;
    uint32_t max_primitive_count = 0xFFFFF;
    uint32_t max_vertex_index = 0xFFFFFF;
    bool texture_pow2_only = false;
    bool cube_maps = true;
    bool stencil_wrap = true;
};

struct DisplayMode {
    uint32_t adapter = 0;
    uint32_t mode_index = 0;
    uint32_t width = 0, height = 0;
    uint32_t bits_per_pixel = 0;
    uint32_t format = FMT_UNKNOWN;
    uint32_t refresh_rate = 0;
    uint32_t flags = 0;       // DisplayModeFlags
    uint32_t depth_mask = 0;  // bit k: depth candidate k usable with this mode
    DeviceCaps caps;
};

enum DisplayModeFlags : uint32_t {
    kModeFullScreen = 1,
    kModeWindowed = 2,
    kModeMultisampleWindowed = 4,
    kModeMultisampleFullScreen = 8,
    kModeStencilRequested = 16,
};

// Depth candidates in the order of a mode's depth mask.
inline constexpr uint32_t kDepthCandidates[7] = {FMT_D16_LOCKABLE, FMT_D32,   FMT_D15S1,  FMT_D24S8,
                                                 FMT_D16,          FMT_D24X8, FMT_D24X4S4};

// What the adapter offers for one mode; the adapter answers device checks from it.
struct AdapterMode {
    uint32_t width, height, refresh_rate, format;
    bool full_screen = true, windowed = true, multisample_windowed = false,
         multisample_full_screen = false;
    std::vector<uint32_t> depth_formats = {FMT_D16_LOCKABLE, FMT_D32, FMT_D24S8, FMT_D16,
                                           FMT_D24X8};
};

struct Adapter {
    std::string description = "OpenGL 3.3 core";
    uint32_t desktop_format = FMT_X8R8G8B8;
    std::vector<AdapterMode> modes;
    // Test hooks: queries fail from this mode index on (-1: never), or the identifier query fails.
    int fail_enumeration_at = -1;
    bool fail_identifier = false;
    bool fail_display_mode = false;
};

// The window a device presents to. The host owns it and its GL context.
class DisplayWindow {
  public:
    virtual ~DisplayWindow() = default;
    virtual bool MakeContextCurrent() = 0;
    // Resize the client area to the mode (and take or leave the whole screen).
    virtual void Fit(uint32_t width, uint32_t height, bool full_screen) = 0;
    virtual PresentTarget GetPresentTarget() = 0;
};

using ModeFilter = int (*)(uint32_t mode_index);

struct DeviceRequest {
    DisplayWindow* window = nullptr;  // null: headless
    uint32_t width = 640, height = 480, bits_per_pixel = 32;
    bool want_stencil = true;
    bool full_screen = false;
    ModeFilter mode_filter = nullptr;
    const char* description = "";
    bool want_multisample = false;
    // Samples a pixel of the back buffer: 0 or 1 none, 2, 4 or 8 (as many as the GL offers).
    uint32_t samples = 0;
    bool vsync = false;
    bool fit_window = true;
    bool lockable_back_buffer = true;
    bool default_refresh = true;
};

namespace display {

// The usual modes of a desktop: 640x480 up to 1920x1080, 32 bits, 60 Hz.
Adapter SyntheticAdapter();
// Replaces the adapter that Init enumerates (tests, and players that need other picture
// sizes); the synthetic one until then.
void SetAdapter(const Adapter& adapter);
void ResetAdapter();
// Caps reported for every mode after Init, instead of those read from GL (tests).
void OverrideCapsForTesting(const DeviceCaps* caps);

int Init(uint32_t adapter);
void Shutdown();
int CreateDevice(const DeviceRequest& request);
void ReleaseDevice();
int CheckDevice();  // 0: draw this frame, -1: skip it

Device* GetDevice();
const DisplayMode* GetCurrentMode();
const DeviceCaps* GetCurrentCaps();
const DisplayMode* GetModes();
uint32_t GetModeCount();

int SetRenderState(uint32_t state, uint32_t value);
int SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
int ForceRenderState(uint32_t state, uint32_t value);
int ForceTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
int ApplyDefaultStates();
// Whether a depth format can go with a render target of the current mode (the adapter's
// depth-format and depth-stencil-match checks); false without a device.
bool IsDepthFormatUsable(uint32_t depth_format);
// Device calls the cached setters let through (benchmarks and tests).
uint64_t StateCallsIssued();

}  // namespace display

// Size of the current render target, and the virtual screen effects lay out in: 640 x 480,
// or 853.33 x 480 for a wide demo (its host sets the width before the demo loads). ScaleX and
// ScaleY map virtual coordinates onto the current target.
void UpdateScreenSize();
float GetScreenWidth();
float GetScreenHeight();
float ScaleX(float x);
float ScaleY(float y);
void SetVirtualScreenWidth(float width);  // 640 unless set; a width of 0 or less is 640
float GetVirtualScreenWidth();
// Height over width of the virtual screen: 0.75, or 0.5625 for a wide one. 3D cameras use it.
float GetVirtualScreenAspect();

}  // namespace qvn::gfx
