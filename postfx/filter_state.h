// The filter effect's state machine: what its commands switch on and off, and what each timed
// effect amounts to at a given demo time. Pure data and arithmetic, no device: the filter
// effect (filter_effect.h) draws from it, and tests drive it without a window.
//
// Timed effects turn themselves off when their time runs out; the evaluators below do that as
// a side effect, exactly once per frame, in the order the filter calls them.
#pragma once

#include <cstdint>

#include "postfx/post_passes.h"

namespace qvn::postfx {

struct ColourFade {
    // At most one is set: each FADEIN or FADEOUT command starts its own direction.
    bool fading_in = false, fading_out = false;
    float start = 0.0f, time = 0.0f;
    float red = 0.0f, green = 0.0f, blue = 0.0f, limit = 0.0f;
};

struct FilterState {
    bool compositing = false;
    bool keep_target = false;  // CLEAROFF: the colour of the targets is not cleared
    uint32_t background = 0;   // 0x00RRGGBB
    bool transition = false;
    bool quality_blur = false;
    bool wobble = false;
    struct {
        bool active = false;
        float start = 0.0f, duration = 0.0f, amount = 0.0f;
    } noise;
    struct {
        bool active = false, fade_in = false;
        float start = 0.0f, time = 0.0f, strength = 0.0f, frequency = 0.0f;
    } lens;
    struct {
        bool active = false, fade_in = false;
        float start = 0.0f, time = 0.0f, strength = 0.0f;
    } blur;
    struct {
        bool active = false, fade_in = false;
        float start = 0.0f, time = 0.0f, scale = 0.0f;
    } radial_blur;
    struct {
        bool active = false, fade_in = false;
        float start = 0.0f, time = 0.0f, frequency = 0.0f, amplitude = 0.0f;
    } underwater;
    struct {
        bool active = false;
        float start = 0.0f, time = 0.0f;
        ChannelShift channels[3];  // red, green, blue
    } component;
    ColourFade fade1, fade2;
    struct {
        bool active = false, first_frame = false, fade_in = false;
        float start = 0.0f, time = 0.0f, factor = 0.0f;
        int start_layer = 0, end_layer = 0;  // the start layer is kept but not used
    } motion_blur;
    struct {
        bool active = false;
        float start = 0.0f, time = 0.0f, start_grade = 0.0f, end_grade = 0.0f;
        int start_layer = 0, end_layer = 0;
    } crossfade;

    // Whether any full-screen effect needs the layers drawn into the filter target.
    bool NeedsTarget() const;
};

// The SHADER command's request, for the effect to carry out with the shader manager.
struct ShaderModifierRequest {
    bool present = false;
    char shader_name[128] = {};
    enum class Kind { kNone, kNoise, kNormalNoise, kTwist } kind = Kind::kNone;
    bool fade_in = false;
    float fade_time = 1.0f;
    float numbers[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // scale x y z, space and time frequency
};

// Applies one command at demo time `time`. Unknown keywords change nothing. A SHADER command
// fills `shader` (when given) and leaves the state alone.
void ApplyFilterCommand(FilterState& state, float time, const char* command,
                        ShaderModifierRequest* shader);

// ---- Per-frame amounts (each may switch its effect off) ------------------------------------

// The overlay colour (0xAARRGGBB) of a colour fade, or false when it draws nothing (and, once
// its time is over or not a number, is switched off).
bool FadeOverlayColour(ColourFade& fade, float time, uint32_t* colour);
// Blend weight of the new picture for motion blur.
float MotionBlurWeight(FilterState& state, float time);
float CrossfadeGrade(const FilterState& state, float time);
// Radial blur zoom amount (fade times scale).
float RadialBlurAmount(FilterState& state, float time);
float NoiseAmount(FilterState& state, float time);
// Amount of the colour-channel shift, 1 down to 0.
float ComponentFade(FilterState& state, float time);
// Underwater amplitude factor.
float UnderwaterStrength(FilterState& state, float time);
float LensAmount(FilterState& state, float time);
// Blur level h, 0..9 for strengths up to 1.
float BlurLevel(FilterState& state, float time);

// Switches off the timed passes whose time is up at `time`, as drawing a frame at that time
// would. A frame drawn right after a seek starts from this: the commands alone leave a pass
// that ended long ago switched on, and it would be drawn at its final amount (through the
// filter target) on every frame a seek lands on, while the demo played through shows it once.
void EndPassesOver(FilterState& state, float time);

}  // namespace qvn::postfx
