/*
 * Turns script commands into a FilterState and works out from that state how strong a pass or fade
 * is at a given time. A command stores its numbers and its own time as the start; the functions at
 * the end measure a frame's time against that start. Several of them also write to the state: when
 * the duration is up they clear the pass's active flag, yet still return an amount for the frame
 * being drawn. The state belongs to the caller, so the same command can be applied to several
 * copies, as FilterEffect does for drawing, seeking and preparing.
 */
#include "postfx/filter_state.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/text.h"

namespace qvn::postfx {

namespace {

// A colour channel of 0..1 as a byte; out-of-range values saturate instead of spilling into
// the neighbouring channel.
uint32_t ChannelByte(float value) {
    const float scaled = value * 255.0f;
    // Written as a negation so that NaN also gives 0, because converting NaN to an integer is
    // undefined. The conversion below truncates: 0.5 becomes 127.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

// Each call consumes the next word, so the order of calls is the order of the command's
// parameters. A null command reads as an empty one.
class CommandWords {
  public:
    explicit CommandWords(const char* text) : reader_(text ? text : "") {}
    std::string_view Word() {
        std::string_view word;
        return reader_.Next(&word) ? word : std::string_view();
    }
    float Number() { return reader_.Number(1.0f); }
    int Integer() {
        std::string_view word;
        // A missing word counts as 1, so a layer range left out becomes layer 1 to layer 1.
        return reader_.Next(&word) ? ParseDecimalInt(word) : 1;
    }

  private:
    WordReader reader_;
};

// 1 / (1 + e^(-3 (x - 0.15))): the soft step noise and underwater ease with.
float SoftStep(float since_start) {
    // The argument is elapsed time, not a fraction of the duration. The curve starts at about
    // 0.39, passes 0.5 at 0.15 and reaches about 0.93 at 1.
    return 1.0f / (1.0f + std::exp(-3.0f * (since_start - 0.15f)));
}

}  // namespace

bool FilterState::NeedsTarget() const {
    // The colour fades are left out because PostDraw lays them over the finished picture, with or
    // without a target. PreDraw redirects the frame only when this is true.
    return motion_blur.active || crossfade.active || noise.active || lens.active || wobble ||
           blur.active || underwater.active || transition || quality_blur || component.active ||
           radial_blur.active;
}

void ApplyFilterCommand(FilterState& state, float time, const char* command,
                        ShaderModifierRequest* shader) {
    CommandWords words(command);
    const std::string_view keyword = words.Word();
    if (keyword == "BACKGROUND") {
        // Declarators are evaluated left to right, which keeps r, g, b in step with the words. As
        // arguments of one call their order would be unspecified.
        const float r = words.Number(), g = words.Number(), b = words.Number();
        // The top byte stays 0: "BACKGROUND 1 0.5 0" gives 0x00FF7F00.
        state.background = ChannelByte(r) << 16 | ChannelByte(g) << 8 | ChannelByte(b);
    } else if (keyword == "FADEIN" || keyword == "FADEOUT" || keyword == "FADEIN2" ||
               keyword == "FADEOUT2") {
        ColourFade& fade = keyword.back() == '2' ? state.fade2 : state.fade1;
        fade.time = words.Number();
        fade.red = words.Number();
        fade.green = words.Number();
        fade.blue = words.Number();
        fade.limit = words.Number();
        fade.start = time;
        // A fade runs one way: a fade-in still under way, or one the commands alone left on
        // (a seek replays them without drawing), must not turn a fade-out round.
        fade.fading_in = keyword.substr(0, 6) == "FADEIN";
        fade.fading_out = !fade.fading_in;
    } else if (keyword == "BYPASS") {
        state.compositing = words.Word() == "ON";
    } else if (keyword == "NOISE") {
        state.noise.duration = words.Number();
        state.noise.amount = words.Number();
        state.noise.start = time;
        state.noise.active = true;
    } else if (keyword == "LENS") {
        const std::string_view mode = words.Word();
        if (mode == "OFF") {
            state.lens.active = false;
        } else {
            // Any mode other than OFF and FADEIN, a missing one included, is a fade-out.
            state.lens.fade_in = mode == "FADEIN";
            state.lens.time = words.Number();
            state.lens.strength = words.Number();
            state.lens.frequency = words.Number();
            state.lens.start = time;
            state.lens.active = true;
        }
    } else if (keyword == "QUALITYBLUR") {
        state.quality_blur = words.Word() == "ON";
    } else if (keyword == "COMPONENT") {
        const std::string_view word = words.Word();
        const int channel = word == "RED" ? 0 : word == "GREEN" ? 1 : word == "BLUE" ? 2 : -1;
        // A channel command only stores that channel's shift; the pass is switched on by the form
        // that gives a time.
        if (channel >= 0) {
            ChannelShift& shift = state.component.channels[channel];
            shift.amplitude = words.Number();
            shift.frequency = words.Number();
            shift.offset = words.Number();
        } else if (word == "OFF") {
            state.component.active = false;
        } else {
            // The time was already taken as `word`, so it is parsed from there; reading another
            // number would skip it. "COMPONENT 0" gives time 0, which ComponentFade holds at full
            // strength.
            state.component.time =
                word.empty() ? 1.0f : static_cast<float>(ParseDecimalDouble(word));
            state.component.start = time;
            state.component.active = true;
        }
    } else if (keyword == "BLUR") {
        state.blur.fade_in = words.Word() == "FADEIN";
        state.blur.time = words.Number();
        state.blur.strength = words.Number();
        state.blur.start = time;
        state.blur.active = true;
    } else if (keyword == "RADIALBLUR") {
        state.radial_blur.fade_in = words.Word() == "FADEIN";
        state.radial_blur.time = words.Number();
        state.radial_blur.scale = words.Number();
        state.radial_blur.start = time;
        state.radial_blur.active = true;
    } else if (keyword == "WOBBLE") {
        const std::string_view word = words.Word();
        // A bare WOBBLE changes nothing; a word other than ON turns it off.
        if (!word.empty()) state.wobble = word == "ON";
    } else if (keyword == "TRANSITION") {
        state.transition = true;
    } else if (keyword == "UNDERWATER") {
        state.underwater.fade_in = words.Word() == "FADEIN";
        state.underwater.time = words.Number();
        state.underwater.frequency = words.Number();
        state.underwater.amplitude = words.Number();
        state.underwater.start = time;
        state.underwater.active = true;
    } else if (keyword == "SHADER") {
        // SHADER leaves the state alone. Callers that only track state pass null, so Command
        // attaches a generator once although it applies each command to two states.
        if (!shader) return;
        *shader = ShaderModifierRequest{};
        const std::string_view name = words.Word();
        // Without a name `present` stays false, and Command then leaves the shaders untouched.
        if (name.empty()) return;
        shader->present = true;
        // A longer name is cut to leave room for the terminator, which string_view::copy does not
        // write.
        const size_t length = std::min(name.size(), sizeof shader->shader_name - 1);
        name.copy(shader->shader_name, length);
        shader->shader_name[length] = '\0';
        const std::string_view kind = words.Word();
        using Kind = ShaderModifierRequest::Kind;
        // An unknown or missing kind becomes kNone, for which ApplyShaderModifier takes the
        // generator off the shader.
        shader->kind = kind == "NOISE"         ? Kind::kNoise
                       : kind == "NOISENORMAL" ? Kind::kNormalNoise
                       : kind == "TWIST"       ? Kind::kTwist
                                               : Kind::kNone;
        if (shader->kind == Kind::kNoise) {
            shader->fade_in = words.Word() == "FADEIN";
            shader->fade_time = words.Number();
            // The order matters: ApplyShaderModifier takes them as the x, y and z scales, then the
            // space and time frequencies.
            for (float& number : shader->numbers) number = words.Number();
        }
    } else if (keyword == "MOTIONBLUR") {
        auto& motion = state.motion_blur;
        // Stays set until EndLayer has drawn the blur once, so that DrawMotionBlur can tell the
        // first frame of a new command.
        motion.first_frame = true;
        motion.fade_in = words.Word() == "FADEIN";
        motion.time = words.Number();
        motion.factor = words.Number();
        motion.start_layer = words.Integer();
        motion.end_layer = words.Integer();
        motion.start = time;
        // A factor of 0 leaves the pass off, even if an earlier command had turned it on.
        motion.active = motion.factor != 0.0f;
    } else if (keyword == "MOTIONBLUROFF") {
        state.motion_blur.active = false;
    } else if (keyword == "CROSSFADE") {
        auto& crossfade = state.crossfade;
        crossfade.time = words.Number();
        crossfade.start_grade = words.Number();
        crossfade.end_grade = words.Number();
        crossfade.start_layer = words.Integer();
        crossfade.end_layer = words.Integer();
        crossfade.start = time;
        crossfade.active = true;
    } else if (keyword == "CROSSFADEOFF") {
        state.crossfade.active = false;
    } else if (keyword == "CLEAROFF") {
        // PreDraw then leaves the colour of the filter target uncleared, but still clears depth.
        state.keep_target = true;
    } else if (keyword == "CLEARON") {
        state.keep_target = false;
    }
}

// Returns false, with `colour` untouched, when there is nothing to overlay. For a red fade-out of
// 2 seconds with limit 0.5, one second in gives e = 0.5, alpha 0.25 * 255 truncated to 63, and
// colour 0x3FFF0000.
bool FadeOverlayColour(ColourFade& fade, float time, uint32_t* colour) {
    if (!fade.fading_in && !fade.fading_out) return false;
    const float e = (time - fade.start) / fade.time;
    // The negation also catches a fade of time 0 at its own start, where 0 / 0 is NaN. A finished
    // fade draws no overlay, whichever way it ran.
    if (!(e < 1.0f)) {
        fade.fading_in = fade.fading_out = false;
        return false;
    }
    // A limit above 1 (or a time before the start) saturates instead of wrapping the byte.
    const uint32_t alpha = ChannelByte(fade.limit * (fade.fading_in ? 1.0f - e : e));
    *colour = alpha << 24 | ChannelByte(fade.red) << 16 | ChannelByte(fade.green) << 8 |
              ChannelByte(fade.blue);
    return true;
}

// A fade-in moves from 1 to the factor and then holds there; a fade-out moves back to 1 and ends
// the pass. With factor 0.2 and time 4, a fade-in one second old gives 1 + 0.25 * (0.2 - 1) = 0.8.
float MotionBlurWeight(FilterState& state, float time) {
    auto& motion = state.motion_blur;
    // From the start onwards this holds only for a positive duration, which keeps the division
    // away from zero.
    if (time < motion.start + motion.time) {
        const float e = (time - motion.start) / motion.time;
        return motion.fade_in ? 1.0f + e * (motion.factor - 1.0f)
                              : motion.factor + e * (1.0f - motion.factor);
    }
    if (motion.fade_in) return motion.factor;
    motion.active = false;
    return 1.0f;
}

// Holds the end grade once the time is up and leaves the pass active; CROSSFADEOFF ends it. From
// 0.2 to 1 over 2 seconds, half a second in gives 0.4.
float CrossfadeGrade(const FilterState& state, float time) {
    const auto& crossfade = state.crossfade;
    const float e =
        time < crossfade.start + crossfade.time ? (time - crossfade.start) / crossfade.time : 1.0f;
    return crossfade.start_grade + e * (crossfade.end_grade - crossfade.start_grade);
}

// A fade-in rises to the scale and stays on. A fade-out falls to 0 and ends the pass.
float RadialBlurAmount(FilterState& state, float time) {
    auto& radial = state.radial_blur;
    float f = 1.0f;
    if (time < radial.start + radial.time)
        f = (time - radial.start) / radial.time;
    else if (!radial.fade_in)
        radial.active = false;
    if (!radial.fade_in) f = 1.0f - f;
    return f * radial.scale;
}

float NoiseAmount(FilterState& state, float time) {
    auto& noise = state.noise;
    float s = 1.0f;
    if (time < noise.start + noise.duration && noise.duration != 0.0f)
        s = SoftStep(time - noise.start);
    else
        noise.active = false;
    return (1.0f - s) * noise.amount;
}

float ComponentFade(FilterState& state, float time) {
    auto& component = state.component;
    // Time 0 means no fade: the shift stays at full strength until COMPONENT OFF or a new time.
    if (component.time == 0.0f) return 1.0f;
    if (time >= component.start + component.time) {
        component.active = false;
        return 0.0f;
    }
    return 1.0f - (time - component.start) / component.time;
}

float UnderwaterStrength(FilterState& state, float time) {
    auto& water = state.underwater;
    if (time < water.start + water.time && water.time != 0.0f) {
        const float s = SoftStep(time - water.start);
        return water.fade_in ? s : 1.0f - s;
    }
    // With time 0 the pass stays active, a fade-in holding at strength 1. Otherwise it ends here,
    // and a fade-in returns 1 for this last frame.
    if (water.time != 0.0f) water.active = false;
    return water.fade_in ? 1.0f : 0.0f;
}

float LensAmount(FilterState& state, float time) {
    auto& lens = state.lens;
    float e = 1.0f;
    if (time < lens.start + lens.time)
        e = (time - lens.start) / lens.time;
    else
        lens.active = false;
    // The wave's angle is the frequency times the elapsed fraction, in radians, so it does not
    // depend on the duration. A fade-in with strength 0.5 and frequency 3 gives 0.5 * 0.5 *
    // sin(1.5), about 0.25, at half time.
    const float wave = lens.fade_in ? std::sin(e * lens.frequency) : std::cos(e * lens.frequency);
    return (lens.fade_in ? 1.0f - e : e) * lens.strength * wave;
}

// Returns a pyramid level, not a strength. Unlike the radial blur, a fade-in here goes from
// blurred to sharp: with strength 0.8, a quarter of the way in, a fade-in gives 0.6 of the top
// level and a fade-out 0.2.
float BlurLevel(FilterState& state, float time) {
    auto& blur = state.blur;
    constexpr auto kTopLevel = static_cast<float>(kPyramidLevels - 1);
    // Without this case a fade-in of time 0 would give level 0 and end at once; here it holds its
    // full strength.
    if (blur.fade_in && blur.time == 0.0f) return kTopLevel * blur.strength;
    float e = 1.0f;
    if (time < blur.start + blur.time)
        e = (time - blur.start) / blur.time;
    else
        blur.active = false;
    float h = e * blur.strength;
    if (blur.fade_in) h = blur.strength - h;
    return h * kTopLevel;
}

// PreDraw calls this after a reset or seek, when the state comes from commands alone and may hold
// passes long over; each would otherwise draw one stray last frame. Crossfade has no end of its
// own, and an expired colour fade draws nothing, so neither is needed here.
void EndPassesOver(FilterState& state, float time) {
    // Only for their side effect: each of these ends its pass once its time is up.
    if (state.motion_blur.active) MotionBlurWeight(state, time);
    if (state.radial_blur.active) RadialBlurAmount(state, time);
    if (state.noise.active) NoiseAmount(state, time);
    if (state.component.active) ComponentFade(state, time);
    if (state.underwater.active) UnderwaterStrength(state, time);
    if (state.lens.active) LensAmount(state, time);
    if (state.blur.active) BlurLevel(state, time);
}

}  // namespace qvn::postfx
