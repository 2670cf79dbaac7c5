// Sections: option tables; life cycle (construction, Load, Unload, Reset); commands; the frame
// (PreDraw, BeginLayer, EndLayer, PostDraw).
#include "postfx/filter_effect.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "app/diagnostics.h"
#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "shaders/geometry_generator.h"
#include "shaders/shader_manager.h"

namespace qvn::postfx {

using namespace gfx;

namespace {

// ---- Option tables --------------------------------------------------------------------------

const OptionPair kLoadOptions[] = {
    {"RENDERTARGET", "enables post fx"},
    {"NORENDERTARGET", "disables post fx"},
};

const OptionPair kCommandOptions[] = {
    {"FADEIN time r g b", "Fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT time r g b",
     "Fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEIN2 time r g b",
     "Secondary fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT2 time r g b",
     "Secondary fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEIN time r g b limit",
     "Fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT time r g b limit",
     "Fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEIN2 time r g b limit",
     "Secondary fade in to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"FADEOUT2 time r g b limit",
     "Secondary fade out to specified color. r,g,b go from 0.0 to 1.0. Time in seconds"},
    {"BACKGROUND r g b", "Background color. r,g,b go from 0.0 to 1.0"},
    {"NOISE time", "noise postfx for time duration (seconds). requires BYPASS ON"},
    {"LENS FADEIN time strengh frequency", "lens effect, fades in time seconds"},
    {"LENS OFF", "turns off lens effect strengh frequency"},
    {"BLUR FADEIN time strength", "fade in blur all frame with strength (0.0 to 1.0)."},
    {"BLUR FADEOUT time strength", "fade out blur all frame with strength (0.0 to 1.0)."},
    {"RADIALBLUR FADEIN time scale x y", ""},
    {"RADIALBLUR FADEOUT time scale x y", ""},
    {"COMPONENT time", "fade de componentes en tiempo time. 0.0 para que se kede al maximo"},
    {"COMPONENT OFF", "quita el desplazamiento"},
    {"COMPONENT RED amplitude frequency offset", ""},
    {"COMPONENT GREEN amplitude frequency offset", ""},
    {"COMPONENT BLUE amplitude frequency offset", ""},
    {"UNDERWATER FADEIN time frequency amplitude", "underwater effect. Requires BYPASS ON"},
    {"UNDERWATER FADEOUT time frequency amplitude", "underwater effect. Requires BYPASS ON"},
    {"WOBBLE ON", "Vortalune"},
    {"WOBBLE OFF", "Vortalune"},
    {"MOTIONBLUR FADEIN time factor iStartLayer iEndLayer",
     "Does motion blur fade in on selected layers\r\nfactor: [0..1] \r\niStartLayer-iEndLayer: "
     "range of layers affected by blur.\r\nRequires FXFILTER COMMAND BYPYASS ON"},
    {"MOTIONBLUROFF", "turns off motion blur"},
    {"CROSSFADE time startgrade endgrade startlayer endlayer",
     "crossfade between previous render and the layer range selected in selected time\r\n"
     "Requires FXFILTER COMMAND BYPYASS ON"},
    {"CROSSFADEOFF", "turns off crossfade"},
    {"CLEARON", "turns on clearing"},
    {"CLEAROFF", "turns off clearing"},
    {"SHADER ENVIROMENT NOISE FADEIN FADETIME SCALEX SCALEY SCALEZ SPACEFREQUENCY TIMEFREQUENCY",
     "noise shader"},
    {"TRACK BLUR track", "the blur's strength (0.0 to 1.0) follows a sync track"},
    {"TRACK LENS track", "the lens's amount follows a sync track"},
    {"TRACK FADE track",
     "a fade to the colour of the last FADEIN or FADEOUT, its level (0.0 to 1.0) from a sync "
     "track"},
};

// The rest of a TRACK command, or nothing when `command` is another.
std::optional<std::string_view> TrackArguments(const char* command, WordReader& words) {
    std::string_view keyword;
    if (!command || !words.Next(&keyword) || keyword != "TRACK") return std::nullopt;
    return words.Rest();
}

constexpr uint32_t kRadialBlurPasses = 5;
constexpr uint32_t kRadialBlurColour = 0xFF808080;

// The colour the post filter clears its own targets with; without one, `fallback`.
uint32_t PostFilterBackground(uint32_t fallback) {
    // The colour comes from whichever filter is the current post filter, which need not be the
    // instance that is drawing.
    PostFilter* filter = GetPostFilter();
    return filter ? filter->ClearColor() : fallback;
}

// The frame the demo draws: the back buffer, whose size the targets follow.
SurfaceDesc BackBufferDesc() {
    SurfaceDesc desc{};
    Device* device = display::GetDevice();
    Surface* back = nullptr;
    if (device && device->GetBackBuffer(0, &back) == kOk && back) {
        back->GetDesc(&desc);
        back->Release();
    }
    return desc;
}

// In Direct3D 9 a Clear that names stencil fails when the depth surface has none, so the flag is
// added only if the display mode asked for stencil. With no current mode it stays out.
uint32_t StencilClearFlag() {
    const DisplayMode* mode = display::GetCurrentMode();
    return mode && (mode->flags & kModeStencilRequested) ? uint32_t{CLEAR_STENCIL} : 0u;
}

}  // namespace

// ---- Life cycle -----------------------------------------------------------------------------

FilterEffect::FilterEffect() {
    SetPostFilter(this);
}

// Targets are released before the post filter pointer is dropped. Virtual calls in a destructor
// stop at this class anyway; the qualified name makes that plain.
FilterEffect::~FilterEffect() {
    FilterEffect::Unload();
    // A newer filter may have taken over since; it stays the post filter.
    if (GetPostFilter() == this) SetPostFilter(nullptr);
}

// state_ and commanded_ have to start out equal, because Command applies the same lines to both
// and PrepareAsASeek copies one over the other. The push flags are left alone, as they describe
// the render-target stack and not the script.
void FilterEffect::ResetState() {
    state_ = FilterState{};
    commanded_ = FilterState{};
    settle_ = true;
    prepared_ = FilterState{};
    prepared_kinds_.clear();
}

int FilterEffect::Load(const char* instance_name, const char* parameters) {
    SetInstanceName(instance_name);
    Unload();
    ResetState();
    if (!parameters || std::strcmp(parameters, "RENDERTARGET") != 0) {
        loaded_ = true;
        return 0;
    }
    const SurfaceDesc frame = BackBufferDesc();
    const TargetShape shape = FilterTargetShapeFor(frame.width, frame.height);
    const uint32_t w = shape.width, h = shape.height;
    bool ok = (filter_target_ = resources::CreateRenderTexture(w, h, FMT_X8R8G8B8, 1)) >= 0;
    ok = ok && (filter_depth_ = resources::CreateDepthSurface(w, h, FMT_X8R8G8B8)) >= 0;
    ok = ok && (motion_.a = resources::CreateRenderTexture(w, h, FMT_X8R8G8B8, 1)) >= 0;
    ok = ok && (motion_.b = resources::CreateRenderTexture(w, h, FMT_X8R8G8B8, 1)) >= 0;
    ok = ok && (radial_a_ = resources::CreateRenderTexture(w, h, FMT_X8R8G8B8, 1)) >= 0;
    ok = ok && (radial_b_ = resources::CreateRenderTexture(w, h, FMT_X8R8G8B8, 1)) >= 0;
    ok = ok && (crossfade_target_ = resources::CreateRenderTexture(w, h, FMT_X8R8G8B8, 1)) >= 0;
    ok = ok && (holds_pyramid_ = AcquireBlurPyramid(shape) == 0);
    if (!ok) {
        ReleaseTargets();
        ErrorBox(
            "Failed to initialize render to texture infrastructure. If your card supports this "
            "consider updating your drivers");
        return -1;
    }
    motion_.depth = filter_depth_;
    loaded_ = true;
    return 0;
}

void FilterEffect::ReleaseTargets() {
    // Targets still pushed (a frame cut short) go first, so the stack holds nothing freed.
    ReleaseTargetsPushedLastFrame();
    // Setting each id back after its release makes a second call harmless, which matters because
    // Load, Unload and the destructor can all lead here in turn.
    for (ResourceId* id : {&filter_target_, &filter_depth_, &motion_.a, &motion_.b, &radial_a_,
                           &radial_b_, &crossfade_target_}) {
        if (*id >= 0) resources::ReleaseResource(*id);
        *id = kNoResource;
    }
    motion_ = MotionBlurTargets{};
    if (holds_pyramid_) ReleaseBlurPyramid();
    holds_pyramid_ = false;
}

int FilterEffect::Unload() {
    ReleaseTargets();
    ResetState();
    // The shaders may be gone with the tables a reload rebuilds: they are forgotten, not touched.
    modified_shaders_.clear();
    loaded_ = false;
    return 0;
}

int FilterEffect::Start(float) {
    return 0;
}

int FilterEffect::Stop() {
    return 0;
}

int FilterEffect::Reset() {
    ResetState();
    tracks_.Clear();
    DetachShaderModifiers();
    while (resources::RenderTargetDepth() > 1) {
        if (resources::PopRenderTarget() != 0) break;
        UpdateScreenSize();
    }
    filter_pushed_ = crossfade_pushed_ = false;
    return 0;
}

int FilterEffect::GetLoadOptions(const OptionPair** options) {
    *options = kLoadOptions;
    return static_cast<int>(std::size(kLoadOptions));
}

int FilterEffect::GetCommandOptions(const OptionPair** options) {
    *options = kCommandOptions;
    return static_cast<int>(std::size(kCommandOptions));
}

// ---- Commands -------------------------------------------------------------------------------

int FilterEffect::Command(float time, const char* command) {
    WordReader words(command ? command : "");
    if (const auto arguments = TrackArguments(command, words)) {
        std::string error;
        if (!tracks_.Bind(*arguments, &error)) ErrorBox("%s: %s", GetInstanceName(), error.c_str());
        return 0;
    }
    // LAYER means nothing to a filter: the host drives it around layers 0 to 7 wherever it is.
    ShaderModifierRequest shader;
    ApplyFilterCommand(state_, time, command, &shader);
    ApplyFilterCommand(commanded_, time, command, nullptr);
    if (shader.present) ApplyShaderModifier(shader, time);
    return 0;
}

namespace {

// Which passes and overlays a frame in `state` draws: what decides the programs it needs.
uint32_t PassKinds(const FilterState& state) {
    // The position in this list is the bit number: wobble and a running first fade contribute bits
    // 3 and 13, or 0x2008. The values are compared only with each other, so the order is free, but
    // there must be no more than 32 entries.
    const bool kinds[] = {
        state.keep_target,
        state.transition,
        state.quality_blur,
        state.wobble,
        state.noise.active,
        state.lens.active,
        state.blur.active,
        state.radial_blur.active,
        state.underwater.active,
        state.component.active,
        state.motion_blur.active,
        state.motion_blur.first_frame,
        state.crossfade.active,
        state.fade1.fading_in || state.fade1.fading_out,
        state.fade2.fading_in || state.fade2.fading_out,
    };
    uint32_t bits = 0;
    for (size_t i = 0; i < std::size(kinds); ++i) bits |= uint32_t{kinds[i]} << i;
    return bits;
}

}  // namespace

// One frame of the filter over nothing, with the script's commands up to this one applied (a
// pass often takes several to set up), so that its passes build their programs at load. When a
// pass's time runs out mid-demo the picture still goes through the target and is copied as it
// is: that frame is prepared too. The shader modifiers are left out: they change the shaders,
// not the filter's own drawing.
// A frame is drawn only for a set of passes not prepared before: the amounts are uniforms, so
// a script's many fades of the same passes need one frame between them.
void FilterEffect::PrecacheCommand(const char* command) {
    ApplyFilterCommand(prepared_, 0.0f, command, nullptr);
    // A pass a track drives is drawn from its first frame on.
    WordReader words(command ? command : "");
    if (const auto arguments = TrackArguments(command, words)) {
        tracks::TrackParameters parameters = tracks_;
        std::string error;
        if (parameters.Bind(*arguments, &error)) {
            prepared_.blur.active = prepared_.blur.active || parameters.Bound(kTrackBlur);
            prepared_.lens.active = prepared_.lens.active || parameters.Bound(kTrackLens);
        }
    }
    const FilterState saved = state_;
    const bool settle = settle_;
    settle_ = false;  // the prepared state is drawn as it is
    auto prepare = [this](const FilterState& state) {
        const uint32_t kinds = PassKinds(state);
        if (std::find(prepared_kinds_.begin(), prepared_kinds_.end(), kinds) !=
            prepared_kinds_.end())
            return;
        prepared_kinds_.push_back(kinds);
        PrepareFrame(state);
    };
    prepare(prepared_);
    if (prepared_.NeedsTarget()) {
        FilterState plain;
        plain.transition = true;
        prepare(plain);
    }
    state_ = saved;
    settle_ = settle;
}

// The calls follow the order a real frame needs: PreDraw, layers 0 to 7 with begin and end, then
// PostDraw. PostDraw pops what is still pushed, so the last call normally finds both flags down
// and serves as a backstop.
void FilterEffect::PrepareFrame(const FilterState& state) {
    state_ = state;
    PreDraw(0.0f);
    for (int layer = 0; layer < 8; ++layer) {
        BeginLayer(layer, 0.0f);
        EndLayer(layer, 0.0f);
    }
    PostDraw(0.0f);
    ReleaseTargetsPushedLastFrame();
}

void FilterEffect::ApplyShaderModifier(const ShaderModifierRequest& request, float time) {
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    shaders::Shader* shader = manager ? manager->GetShaderByName(request.shader_name) : nullptr;
    if (!shader) return;
    if (std::find(modified_shaders_.begin(), modified_shaders_.end(), request.shader_name) ==
        modified_shaders_.end())
        modified_shaders_.emplace_back(request.shader_name);
    using Kind = ShaderModifierRequest::Kind;
    switch (request.kind) {
        case Kind::kNoise: {
            shader->generator = shaders::GetNoiseGenerator();
            shaders::NoiseParameters& noise = shaders::GetNoiseParameters();
            noise.fade_in = request.fade_in;
            noise.fade_time = request.fade_time;
            noise.start_time = time;
            noise.scale_x = request.numbers[0];
            noise.scale_y = request.numbers[1];
            noise.scale_z = request.numbers[2];
            noise.space_frequency = request.numbers[3];
            noise.time_frequency = request.numbers[4];
            break;
        }
        case Kind::kNormalNoise:
            shader->generator = shaders::GetNormalNoiseGenerator();
            break;
        case Kind::kTwist:
            shader->generator = shaders::GetTwistGenerator();
            break;
        case Kind::kNone:
            shader->generator = nullptr;
            break;
    }
}

// Without this a loop's second pass would draw its first seconds with the generator of a
// command from the end of the first: another picture, and the slow path for the batches.
void FilterEffect::DetachShaderModifiers() {
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    if (manager)
        for (const std::string& name : modified_shaders_)
            if (shaders::Shader* shader = manager->GetShaderByName(name))
                shader->generator = nullptr;
    modified_shaders_.clear();
}

// ---- The frame ------------------------------------------------------------------------------

void FilterEffect::PreDraw(float time) {
    // Whatever a cut-short frame left pushed is ours to pop before pushing again.
    ReleaseTargetsPushedLastFrame();
    if (settle_) {
        EndPassesOver(state_, time);
        settle_ = false;
    }
    if (tracks_.Bound(kTrackBlur)) state_.blur.active = true;
    if (tracks_.Bound(kTrackLens)) state_.lens.active = true;
    state_.compositing = false;
    if (state_.NeedsTarget() && filter_target_ >= 0 &&
        resources::PushRenderTarget(filter_target_, filter_depth_) == 0) {
        filter_pushed_ = true;
        state_.compositing = true;
        const uint32_t flags =
            CLEAR_ZBUFFER | StencilClearFlag() | (state_.keep_target ? 0u : uint32_t{CLEAR_TARGET});
        display::GetDevice()->Clear(0, nullptr, flags, PostFilterBackground(0xFFFFFFFF), 1.0f, 0);
    }
    UpdateScreenSize();
}

// The flags alone decide how many pops are made: two if both are up, none after a frame that ended
// normally.
void FilterEffect::ReleaseTargetsPushedLastFrame() {
    if (crossfade_pushed_) resources::PopRenderTarget();
    if (filter_pushed_) resources::PopRenderTarget();
    crossfade_pushed_ = filter_pushed_ = false;
}

void FilterEffect::BeginLayer(int layer, float) {
    // A start layer of 3 and an end layer of 5 send layers 3, 4 and 5 into the crossfade target.
    // It needs the filter target underneath to be blended over, and must not be pushed twice,
    // since there is one flag to pop it by.
    if (!state_.crossfade.active || layer != state_.crossfade.start_layer || !filter_pushed_ ||
        crossfade_pushed_ || crossfade_target_ < 0)
        return;
    if (resources::PushRenderTarget(crossfade_target_, filter_depth_) != 0) return;
    crossfade_pushed_ = true;
    // The depth surface is the one the filter target uses, so this clear also forgets the depths
    // of earlier layers, and they no longer hide anything drawn later in the frame.
    display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER | StencilClearFlag(),
                                PostFilterBackground(0xFF000000), 1.0f, 0);
    UpdateScreenSize();
}

void FilterEffect::EndLayer(int layer, float time) {
    auto& motion = state_.motion_blur;
    // Motion blur comes before the crossfade is popped, so if both ranges end on the same layer it
    // is drawn while the crossfade target is still current.
    if (motion.active && layer == motion.end_layer && filter_pushed_ && motion_.a >= 0) {
        // This call may also end the pass. The frame in which that happens is still blurred, with
        // the final weight of 1.
        const float weight = MotionBlurWeight(state_, time);
        DrawMotionBlur(motion_, weight, motion.first_frame, PostFilterBackground(0xFF000000));
        motion.first_frame = false;
        UpdateScreenSize();
    }
    if (state_.crossfade.active && layer == state_.crossfade.end_layer && crossfade_pushed_)
        PopCrossfadeTarget(time);
}

// The layers drawn since the crossfade's start layer go over the picture at the current grade.
void FilterEffect::PopCrossfadeTarget(float time) {
    // The pop comes first because Direct3D 9 does not allow a texture to be sampled while it is
    // the render target.
    resources::PopRenderTarget();
    crossfade_pushed_ = false;
    UpdateScreenSize();
    DrawCrossfade(crossfade_target_, CrossfadeGrade(state_, time));
}

int FilterEffect::Update(float) {
    return 0;
}

void FilterEffect::PostDraw(float time) {
    display::SetRenderState(RS_FILLMODE, FILL_SOLID);
    // An end layer below the start layer, or outside 0..7, never came: close the range here.
    if (crossfade_pushed_) PopCrossfadeTarget(time);

    if (filter_pushed_) {
        if (state_.radial_blur.active) {
            const float amount = RadialBlurAmount(state_, time);
            DrawRadialBlur(filter_target_, radial_a_, radial_b_, amount, kRadialBlurPasses,
                           kRadialBlurColour, true);
        }
        const bool blurring = state_.blur.active;
        auto pop = [this] {
            resources::PopRenderTarget();
            filter_pushed_ = false;
        };
        if (state_.noise.active) {
            pop();
            DrawNoise(filter_target_, NoiseAmount(state_, time));
        } else if (state_.wobble) {
            BuildBlurPyramid(filter_target_);
            pop();
            DrawWobble(filter_target_, time);
        } else if (state_.transition) {
            // A transition has no picture of its own; show the frame rather than lose it.
            pop();
            DrawPlainCopy(filter_target_);
        } else if (state_.component.active) {
            pop();
            DrawComponentShift(filter_target_, time, ComponentFade(state_, time),
                               state_.component.channels);
        } else if (state_.underwater.active) {
            pop();
            const float strength = UnderwaterStrength(state_, time);
            DrawUnderwater(filter_target_, time * state_.underwater.frequency,
                           state_.underwater.amplitude * strength);
        } else if (state_.lens.active) {
            pop();
            DrawLens(filter_target_, tracks_.Bound(kTrackLens)
                                         ? tracks_.Value(kTrackLens, time, 0.0f)
                                         : LensAmount(state_, time));
        } else if (blurring) {
            const float h = tracks_.Bound(kTrackBlur)
                                ? std::clamp(tracks_.Value(kTrackBlur, time, 0.0f), 0.0f, 1.0f) *
                                      static_cast<float>(kPyramidLevels - 1)
                                : BlurLevel(state_, time);
            BuildBlurPyramid(filter_target_);
            pop();
            DrawBlurredCopy(filter_target_, h);
        } else {
            pop();
            DrawPlainCopy(filter_target_);
        }
        UpdateScreenSize();
    }

    for (ColourFade* fade : {&state_.fade1, &state_.fade2}) {
        uint32_t colour = 0;
        if (FadeOverlayColour(*fade, time, &colour)) DrawColourOverlay(colour);
    }
    if (tracks_.Bound(kTrackFade)) {
        const auto byte = [](float value) {
            return static_cast<uint32_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
        };
        const uint32_t level = byte(tracks_.Value(kTrackFade, time, 0.0f));
        const ColourFade& fade = state_.fade1;
        if (level > 0)
            DrawColourOverlay(level << 24 | byte(fade.red) << 16 | byte(fade.green) << 8 |
                              byte(fade.blue));
    }
}

}  // namespace qvn::postfx
