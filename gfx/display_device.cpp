// The display device module.
//
// Sections: adapter emulation · enumeration · mode and depth choice · device lifetime ·
// cached state setters and defaults · screen size.
#include "gfx/display_device.h"

#include <memory>
#include <optional>

#include "app/diagnostics.h"
#include "gfx/gl_context.h"

namespace qvn::gfx {
namespace display {
Adapter SyntheticAdapter();
}

namespace {

// Shared by the whole module. Init fills modes, CreateDevice sets device and current_mode, and
// current_mode is an index into modes, with -1 for none. Members are destroyed in reverse order,
// so device goes before headless_context, and the GL context outlives the device that was created
// in it.
struct DisplayState {
    bool initialised = false;
    uint32_t adapter = 0;
    std::vector<DisplayMode> modes;
    int current_mode = -1;
    std::unique_ptr<HeadlessGlContext> headless_context;
    std::unique_ptr<Device> device;
    DisplayWindow* window = nullptr;
    // Shadow of what was last sent to the device. SetRenderState and SetTextureStageState compare
    // against these arrays, so a state change made directly on the device would leave them stale
    // and let a later needed call be dropped.
    uint32_t render_states[kRenderStateCount] = {};
    uint32_t stage_states[kMaxTextureStages][kTextureStageStateCount] = {};
    uint64_t calls = 0;
};

DisplayState& State() {
    static DisplayState state;
    return state;
}

// Empty means no adapter was injected, and CurrentAdapter then falls back to the synthetic one. A
// function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
std::optional<Adapter>& InjectedAdapter() {
    static std::optional<Adapter> adapter;
    return adapter;
}

std::optional<DeviceCaps>& InjectedCaps() {
    static std::optional<DeviceCaps> caps;
    return caps;
}

float g_screen_width = 640.0f;
float g_virtual_width = 640.0f;
// Reciprocal of g_virtual_width (1 / 640 = 0.0015625), kept so that ScaleX multiplies instead of
// dividing. The two must change together, which SetVirtualScreenWidth takes care of.
float g_virtual_x_scale = 0.0015625f;
float g_screen_height = 480.0f;

// ---- Adapter emulation -----------------------------------------------------------------------

const Adapter& CurrentAdapter() {
    // Evaluated at each call rather than captured by Init. CreateDevice and IsDepthFormatUsable
    // ask it again, so an adapter should be injected before Init; otherwise the enumerated modes
    // and the depth answers come from different adapters.
    static const Adapter synthetic = display::SyntheticAdapter();
    return InjectedAdapter() ? *InjectedAdapter() : synthetic;
}

bool ModeHasDepth(const AdapterMode& mode, uint32_t depth) {
    for (uint32_t f : mode.depth_formats)
        if (f == depth) return true;
    return false;
}

// The device checks: is the depth format usable with the display format?
bool CheckDepthFormat(const Adapter& adapter, uint32_t display_format, uint32_t depth) {
    for (const AdapterMode& mode : adapter.modes)
        if (mode.format == display_format && ModeHasDepth(mode, depth)) return true;
    return false;
}

DeviceCaps CapsFromGl() {
    DeviceCaps caps;
    // An override replaces the whole structure, so the texture size of a live device is not
    // consulted either.
    if (InjectedCaps()) return *InjectedCaps();
    // Texture sizes are read from the device when one exists; before that, a safe minimum.
    caps.max_texture_width = caps.max_texture_height =
        State().device ? State().device->MaxTextureSize() : 4096;
    return caps;
}

// ---- Mode and depth choice -------------------------------------------------------------------

std::optional<uint32_t> ChooseDepthFormat(const Adapter& adapter, uint32_t back_buffer_format,
                                          bool want_stencil) {
    // Tried from first to last, so order is preference. With stencil, D24S8 is the only choice;
    // without it, D32 wins over D24X8, and D24X8 over D16. On the synthetic adapter, whose modes
    // list all of these, a request without stencil therefore gets D32.
    static const uint32_t kWithStencil[] = {FMT_D24S8};
    static const uint32_t kWithout[] = {FMT_D32, FMT_D24X8, FMT_D16};
    const uint32_t* candidates = want_stencil ? kWithStencil : kWithout;
    const size_t count = want_stencil ? 1 : 3;
    for (size_t i = 0; i < count; ++i)
        if (CheckDepthFormat(adapter, back_buffer_format, candidates[i])) return candidates[i];
    return std::nullopt;
}

// Returns an index into the enumerated modes, or -1 if none matches. Size and bit depth must match
// exactly; nothing is rounded to a nearby mode. Before Init the list is empty, so the result is
// -1.
int ChooseMode(const DeviceRequest& r) {
    const DisplayState& s = State();
    int chosen = -1;
    for (size_t i = 0; i < s.modes.size(); ++i) {
        const DisplayMode& m = s.modes[i];
        if (m.width != r.width || m.height != r.height || m.bits_per_pixel != r.bits_per_pixel)
            continue;
        if (!(m.flags & (r.full_screen ? kModeFullScreen : kModeWindowed))) continue;
        // With a stencil request only the 24-bit depth, 8-bit stencil format counts.
        if (r.want_stencil ? !(m.depth_mask & 8) : !(m.depth_mask & 0x7F)) continue;
        // The filter receives the index into the list that GetModes returns, and zero rejects the
        // mode. It runs last, so it sees only modes that already fit the request.
        if (r.mode_filter && !r.mode_filter(static_cast<uint32_t>(i))) continue;
        // The highest refresh rate wins, and the strict comparison keeps the earliest on a tie. If
        // indices 2, 5 and 7 match at 60, 75 and 75 Hz, chosen goes from 2 to 5 and stays there.
        if (chosen < 0 || m.refresh_rate > s.modes[static_cast<size_t>(chosen)].refresh_rate)
            chosen = static_cast<int>(i);
    }
    return chosen;
}

}  // namespace

namespace display {

Adapter SyntheticAdapter() {
    Adapter adapter;
    const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
    // Only the first four fields are given; the rest keep the defaults of AdapterMode, so each
    // mode works both full screen and windowed, without multisampling, and offers the default
    // depth formats.
    for (const auto& size : sizes) adapter.modes.push_back({size[0], size[1], 60, FMT_X8R8G8B8});
    return adapter;
}

void SetAdapter(const Adapter& adapter) {
    InjectedAdapter() = adapter;
}
// Clears the caps override along with the adapter. Modes already enumerated stay as they are until
// the next Init.
void ResetAdapter() {
    InjectedAdapter().reset();
    InjectedCaps().reset();
}
void OverrideCapsForTesting(const DeviceCaps* caps) {
    if (caps)
        InjectedCaps() = *caps;
    else
        InjectedCaps().reset();
}

// ---- Enumeration -----------------------------------------------------------------------------

int Init(uint32_t adapter_index) {
    DisplayState& s = State();
    // Shutdown also sets the virtual screen back to 640, so a host that wants another width must
    // set it after Init.
    Shutdown();
    const Adapter& adapter = CurrentAdapter();
    s.initialised = true;
    s.adapter = adapter_index;
    // Only adapter 0 exists here.
    const size_t count = adapter_index == 0 ? adapter.modes.size() : 0;
    s.modes.reserve(count);
    Trace("D3D Enumeration...\n");
    if (adapter.fail_identifier) return 0;  // enumeration stops; no mode was filled
    Trace("Adapter %u is %s\n", adapter_index, adapter.description.c_str());
    for (size_t i = 0; i < count; ++i) {
        // A failing query ends the enumeration; the count is what was actually filled.
        if (adapter.fail_enumeration_at >= 0 && static_cast<int>(i) >= adapter.fail_enumeration_at)
            break;
        const AdapterMode& source = adapter.modes[i];
        DisplayMode mode;
        mode.adapter = adapter_index;
        mode.mode_index = static_cast<uint32_t>(i);
        mode.width = source.width;
        mode.height = source.height;
        mode.refresh_rate = source.refresh_rate;
        mode.format = source.format;
        mode.bits_per_pixel = FormatBitsPerPixel(source.format);
        // Shutdown has just released the device, so without an override this records the fallback
        // of 4096. CreateDevice reads the caps again for the mode it picks.
        mode.caps = CapsFromGl();
        if (source.full_screen) mode.flags |= kModeFullScreen;
        if (source.windowed) mode.flags |= kModeWindowed;
        if (source.multisample_full_screen) mode.flags |= kModeMultisampleFullScreen;
        if (source.multisample_windowed) mode.flags |= kModeMultisampleWindowed;
        // Bit k stands for kDepthCandidates[k]. D24S8 is entry 3, hence the value 8 that
        // ChooseMode tests for stencil, and 0x7F covers all seven. The default depth formats set
        // bits 0, 1, 3, 4 and 5, giving 0x3b.
        for (uint32_t k = 0; k < 7; ++k)
            if (ModeHasDepth(source, kDepthCandidates[k])) mode.depth_mask |= 1u << k;
        Trace("%ux%ux%u %3u Hz DEPTH/STENCIL: %08x\n", mode.width, mode.height, mode.bits_per_pixel,
              mode.refresh_rate, mode.depth_mask);
        s.modes.push_back(mode);
    }
    return 0;
}

void Shutdown() {
    DisplayState& s = State();
    // The device has to go before the headless context is reset below, since it was created in
    // that context. ReleaseDevice also drops current_mode, which would otherwise index into the
    // cleared list.
    ReleaseDevice();
    s.modes.clear();
    s.initialised = false;
    s.headless_context.reset();
    SetVirtualScreenWidth(640.0f);
}

// ---- Device lifetime -------------------------------------------------------------------------

int CreateDevice(const DeviceRequest& request) {
    DisplayState& s = State();
    const Adapter& adapter = CurrentAdapter();
    s.window = request.window;
    const int chosen = ChooseMode(request);
    if (chosen < 0) {
        ErrorBox("Requested mode %ix%ix%i (Fullscreen=%s) (%s) not available",
                 static_cast<int>(request.width), static_cast<int>(request.height),
                 static_cast<int>(request.bits_per_pixel), request.full_screen ? "TRUE" : "FALSE",
                 request.description ? request.description : "");
        return -1;
    }
    const DisplayMode& mode = s.modes[static_cast<size_t>(chosen)];
    uint32_t back_buffer_format = mode.format;
    std::optional<uint32_t> depth;
    // A windowed device shares the desktop, so its back buffer takes the desktop format rather
    // than the chosen mode's. The depth format is then checked against that format, which means
    // some adapter mode must use the desktop format for a windowed request to succeed.
    if (!request.full_screen) {
        if (adapter.fail_display_mode) {
            ErrorBox("Failed to get adapter display/mode");
            return -1;
        }
        back_buffer_format = adapter.desktop_format;
        depth = ChooseDepthFormat(adapter, back_buffer_format, request.want_stencil);
        if (!depth) {
            ErrorBox("Failed to to find adequate depth stencil");
            return -1;
        }
    } else {
        depth = ChooseDepthFormat(adapter, back_buffer_format, request.want_stencil);
        if (!depth) {
            ErrorBox("Failed to to find adequate depth/stencil");
            return -1;
        }
    }
    // Done only after a mode and a depth format are settled, so a request refused for either
    // reason leaves the window at its old size.
    if (request.fit_window && request.window)
        request.window->Fit(mode.width, mode.height, request.full_screen);

    // The GL context: the window's, or a headless one of our own.
    if (request.window) {
        if (!request.window->MakeContextCurrent()) return -1;
    } else if (!s.headless_context) {
        std::string error;
        s.headless_context = HeadlessGlContext::Create(&error);
        if (!s.headless_context) {
            Trace("DisplayDevice: no headless GL context: %s\n", error.c_str());
            return -1;
        }
    } else {
        // ReleaseDevice keeps the headless context, so a later headless device reuses it. It must
        // be made current again because a window's context may have been made current in between.
        s.headless_context->MakeCurrent();
    }
    DeviceParams params;
    params.back_buffer_width = mode.width;
    params.back_buffer_height = mode.height;
    params.back_buffer_format = back_buffer_format;
    params.auto_depth_stencil = true;
    // Both branches above return when no depth format was found, so the optional holds a value
    // here.
    params.depth_stencil_format = *depth;
    params.multisample_samples = request.samples;
    s.device = CreateGlDevice(params);
    if (!s.device) return -1;  // the caller reports
    if (request.window) s.device->SetPresentTarget(request.window->GetPresentTarget());

    // Recorded only once the device exists, so a failed creation does not make the new mode
    // current.
    s.current_mode = chosen;
    DisplayMode& current = s.modes[static_cast<size_t>(chosen)];
    // Now that a device exists, the real texture limit replaces the one stored during Init. Only
    // this mode's entry is refreshed; the others keep their enumerated caps.
    current.caps = CapsFromGl();
    // The entry outlives the device, so the flag must be cleared as well as set; otherwise a later
    // device without stencil on the same mode would still report the earlier request.
    if (request.want_stencil)
        current.flags |= kModeStencilRequested;
    else
        current.flags &= ~kModeStencilRequested;
    // Needs the device in place, because the setters refuse to work without one. UpdateScreenSize
    // likewise returns early when there is no device.
    ApplyDefaultStates();
    UpdateScreenSize();
    return 0;
}

// Keeps the mode list and the headless context, so CreateDevice can follow without another Init.
void ReleaseDevice() {
    DisplayState& s = State();
    s.device.reset();
    s.current_mode = -1;
    s.window = nullptr;
}

int CheckDevice() {
    DisplayState& s = State();
    if (!s.device) return -1;
    const int32_t level = s.device->TestCooperativeLevel();
    if (level == kErrDeviceLost) return -1;
    // A lost device cannot be reset yet and the frame is skipped; one that reports not reset is
    // ready for it. After the reset the defaults are sent again, which brings device and shadow
    // back into agreement. States a caller had set before are not restored.
    if (level == kErrDeviceNotReset) {
        if (s.device->Reset() != kOk) return -1;
        ApplyDefaultStates();
    }
    return 0;
}

Device* GetDevice() {
    return State().device.get();
}

// Points into the mode list, so the pointer is valid only until the next Init or Shutdown. Null
// when no mode is current.
const DisplayMode* GetCurrentMode() {
    const DisplayState& s = State();
    return s.current_mode >= 0 ? &s.modes[static_cast<size_t>(s.current_mode)] : nullptr;
}

const DeviceCaps* GetCurrentCaps() {
    // Asks for the device as well as the mode, since caps are of use only while a device exists.
    const DisplayMode* mode = State().device ? GetCurrentMode() : nullptr;
    return mode ? &mode->caps : nullptr;
}

const DisplayMode* GetModes() {
    return State().modes.data();
}
uint32_t GetModeCount() {
    return static_cast<uint32_t>(State().modes.size());
}

// ---- Cached state setters and defaults -------------------------------------------------------

int ForceRenderState(uint32_t state, uint32_t value) {
    DisplayState& s = State();
    if (state >= kRenderStateCount || !s.device) return -1;
    s.render_states[state] = value;
    ++s.calls;
    return s.device->SetRenderState(state, value) == kOk ? 0 : -1;
}

int SetRenderState(uint32_t state, uint32_t value) {
    DisplayState& s = State();
    // The range test comes first because it guards the array read. An out-of-range state falls
    // through to ForceRenderState, which answers -1.
    if (state < kRenderStateCount && s.render_states[state] == value) return 0;
    return ForceRenderState(state, value);
}

int ForceTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    DisplayState& s = State();
    if (stage >= kMaxTextureStages || type >= kTextureStageStateCount || !s.device) return -1;
    s.stage_states[stage][type] = value;
    ++s.calls;
    return s.device->SetTextureStageState(stage, type, value) == kOk ? 0 : -1;
}

int SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
    DisplayState& s = State();
    if (stage < kMaxTextureStages && type < kTextureStageStateCount &&
        s.stage_states[stage][type] == value)
        return 0;
    return ForceTextureStageState(stage, type, value);
}

uint64_t StateCallsIssued() {
    return State().calls;
}

// Asks about the current mode's own format, using the same adapter lookup that CreateDevice uses
// to choose a depth format.
bool IsDepthFormatUsable(uint32_t depth_format) {
    const DisplayMode* mode = State().device ? GetCurrentMode() : nullptr;
    return mode && CheckDepthFormat(CurrentAdapter(), mode->format, depth_format);
}

// Uses the Force setters throughout: a new or reset device need not match the shadow, and the
// cached setters would skip values that look unchanged.
int ApplyDefaultStates() {
    struct Default {
        uint32_t state;
        uint32_t value;
    };
    // Render states are 32-bit integers, so float-valued ones such as fog distances and point
    // sizes are passed as the bit pattern of the float, not as a converted number.
    const uint32_t zero = FloatBits(0.0f), one = FloatBits(1.0f);
    const Default render_defaults[] = {
        {RS_ZENABLE, ZB_TRUE},
        {RS_FILLMODE, FILL_SOLID},
        {RS_SHADEMODE, SHADE_GOURAUD},
        {RS_LINEPATTERN, 0},
        {RS_ZWRITEENABLE, 1},
        {RS_ALPHATESTENABLE, 0},
        {RS_LASTPIXEL, 1},
        {RS_SRCBLEND, BLEND_ONE},
        {RS_DESTBLEND, BLEND_ZERO},
        {RS_CULLMODE, CULL_CCW},
        {RS_ZFUNC, CMP_LESSEQUAL},
        {RS_ALPHAREF, 0},
        {RS_ALPHAFUNC, CMP_ALWAYS},
        {RS_DITHERENABLE, 0},
        {RS_ALPHABLENDENABLE, 0},
        {RS_FOGENABLE, 0},
        {RS_SPECULARENABLE, 0},
        {RS_ZVISIBLE, 0},
        {RS_FOGCOLOR, 0},
        {RS_FOGTABLEMODE, 0},
        {RS_FOGSTART, zero},
        {RS_FOGEND, one},
        {RS_FOGDENSITY, zero},
        {RS_EDGEANTIALIAS, 0},
        {RS_ZBIAS, 0},
        {RS_RANGEFOGENABLE, 0},
        {RS_STENCILENABLE, 0},
        {RS_STENCILFAIL, STENCILOP_KEEP},
        {RS_STENCILZFAIL, STENCILOP_KEEP},
        {RS_STENCILPASS, STENCILOP_KEEP},
        {RS_STENCILFUNC, CMP_ALWAYS},
        {RS_STENCILREF, 0},
        {RS_STENCILMASK, 0xFFFFFFFF},
        {RS_STENCILWRITEMASK, 0xFFFFFFFF},
        {RS_TEXTUREFACTOR, 0xFFFFFFFF},
        {RS_WRAP0, 0},
        {RS_WRAP0 + 1, 0},
        {RS_WRAP0 + 2, 0},
        {RS_WRAP0 + 3, 0},
        {RS_WRAP0 + 4, 0},
        {RS_WRAP0 + 5, 0},
        {RS_WRAP0 + 6, 0},
        {RS_WRAP7, 0},
        {RS_CLIPPING, 1},
        {RS_LIGHTING, 0},
        {RS_AMBIENT, 0},
        {RS_FOGVERTEXMODE, 0},
        {RS_COLORVERTEX, 0},
        {RS_LOCALVIEWER, 0},
        {RS_NORMALIZENORMALS, 0},
        {RS_DIFFUSEMATERIALSOURCE, MCS_COLOR1},
        {RS_SPECULARMATERIALSOURCE, MCS_COLOR2},
        {RS_AMBIENTMATERIALSOURCE, MCS_COLOR2},
        {RS_EMISSIVEMATERIALSOURCE, MCS_MATERIAL},
        {RS_VERTEXBLEND, 0},
        {RS_CLIPPLANEENABLE, 0},
        {RS_SOFTWAREVERTEXPROCESSING, 0},
        {RS_POINTSIZE, one},
        {RS_POINTSIZE_MIN, one},
        {RS_POINTSPRITEENABLE, 0},
        {RS_POINTSCALEENABLE, 0},
        {RS_POINTSCALE_A, one},
        {RS_POINTSCALE_B, one},
        {RS_POINTSCALE_C, one},
        {RS_MULTISAMPLEANTIALIAS, 0},
        {RS_MULTISAMPLEMASK, 0xFFFFFFFF},
        {RS_PATCHEDGESTYLE, 0},
        {RS_PATCHSEGMENTS, one},
        {RS_DEBUGMONITORTOKEN, DMT_DISABLE},
        {RS_POINTSIZE_MAX, one},
        {RS_INDEXEDVERTEXBLENDENABLE, 0},
        {RS_COLORWRITEENABLE, 15},
        {RS_TWEENFACTOR, zero},
        {RS_BLENDOP, BLENDOP_ADD},
    };
    for (const Default& d : render_defaults) ForceRenderState(d.state, d.value);
    const Default stage_defaults[] = {
        {TSS_COLOROP, TOP_DISABLE},     {TSS_COLORARG1, TA_TEXTURE},
        {TSS_COLORARG2, TA_TEXTURE},    {TSS_ALPHAOP, TOP_DISABLE},
        {TSS_ALPHAARG1, TA_TEXTURE},    {TSS_ALPHAARG2, TA_CURRENT},
        {TSS_BUMPENVMAT00, zero},       {TSS_BUMPENVMAT01, zero},
        {TSS_BUMPENVMAT10, zero},       {TSS_BUMPENVMAT11, zero},
        {TSS_TEXCOORDINDEX, 0},         {TSS_ADDRESSU, TADDRESS_WRAP},
        {TSS_ADDRESSV, TADDRESS_WRAP},  {TSS_BORDERCOLOR, 0},
        {TSS_MAGFILTER, TEXF_LINEAR},   {TSS_MINFILTER, TEXF_LINEAR},
        {TSS_MIPFILTER, TEXF_NONE},     {TSS_MIPMAPLODBIAS, zero},
        {TSS_MAXMIPLEVEL, 0},           {TSS_MAXANISOTROPY, 1},
        {TSS_BUMPENVLSCALE, zero},      {TSS_BUMPENVLOFFSET, zero},
        {TSS_TEXTURETRANSFORMFLAGS, 0}, {TSS_ADDRESSW, TADDRESS_WRAP},
        {TSS_COLORARG0, TA_TEMP},       {TSS_ALPHAARG0, TA_TEMP},
        {TSS_RESULTARG, TA_CURRENT},
    };
    for (uint32_t stage = 0; stage < kMaxTextureStages; ++stage)
        for (const Default& d : stage_defaults) ForceTextureStageState(stage, d.state, d.value);
    // The loop above has disabled every stage. Stage 0 is switched back on here, so this must come
    // after the loop. Its alpha is taken from argument 1, which the defaults set to the texture.
    ForceTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
    ForceTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1);
    return 0;
}

}  // namespace display

// ---- Screen size -----------------------------------------------------------------------------

void UpdateScreenSize() {
    Device* device = display::GetDevice();
    if (!device) return;
    Surface* target = nullptr;
    if (device->GetRenderTarget(&target) != kOk || !target) return;
    SurfaceDesc desc{};
    target->GetDesc(&desc);
    // GetRenderTarget hands out a counted reference, which is given back once the description has
    // been copied; without this the surface would be kept alive.
    target->Release();
    g_screen_width = static_cast<float>(desc.width);
    g_screen_height = static_cast<float>(desc.height);
}

float GetScreenWidth() {
    return g_screen_width;
}
float GetScreenHeight() {
    return g_screen_height;
}
// Virtual x times the target width over the virtual width. On a 1920-wide target, x = 320 gives
// 320 * 1920 / 640 = 960.
float ScaleX(float x) {
    return x * g_screen_width * g_virtual_x_scale;
}
float ScaleY(float y) {
    // The factor is 1 / 480, fixed because the virtual height does not change. On a 1080-high
    // target, y = 240 gives 540.
    return y * g_screen_height * 0.0020833333333333333f;
}

void SetVirtualScreenWidth(float width) {
    // Written as a negated comparison so that NaN also ends up at 640, as do zero and negative
    // widths; a plain width <= 0 test would let NaN through to the division.
    if (!(width > 0.0f) || width == 640.0f) {
        // The constant every 640-wide demo has always been drawn with, to the last bit.
        g_virtual_width = 640.0f;
        g_virtual_x_scale = 0.0015625f;
        return;
    }
    g_virtual_width = width;
    g_virtual_x_scale = 1.0f / width;
}

float GetVirtualScreenWidth() {
    return g_virtual_width;
}

float GetVirtualScreenAspect() {
    return 480.0f / g_virtual_width;
}

}  // namespace qvn::gfx
