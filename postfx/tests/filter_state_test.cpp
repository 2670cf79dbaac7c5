// The filter's command state machine and its per-frame amounts, without a device.
#include "postfx/filter_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qvn::postfx {
namespace {

// Feeds text commands to ApplyFilterCommand on plain FilterState values, then checks the fields
// they set or the per-frame amounts derived from them. Time is passed in explicitly: the command
// gets its start time, and the amount functions get a later time and work from the difference.
// Those functions take the state by reference and switch an effect off once its time is over, so
// the tests read the flags after asking for the amount. Table-driven cases start from a new
// FilterState, while the keyword and shader tests reuse one object, which makes their order
// matter.
TEST(FilterCommands, BackgroundPacksSaturatedChannels) {
    struct Case {
        const char* command;
        uint32_t background;
    };
    // Channels scale by 255 and truncate: 0.5 gives 127.5, stored as 7F, and 0.2 gives 51, stored
    // as 33. Red sits in bits 16 to 23, blue lowest, and the top byte stays 0.
    const Case cases[] = {
        {"BACKGROUND 1 0.5 0", 0x00FF7F00},
        {"BACKGROUND 0 0 0.2", 0x00000033},
        // Out of range saturates instead of spilling into the next channel.
        {"BACKGROUND 2 -1 0.5", 0x00FF007F},
        // Missing numbers read as 1.
        {"BACKGROUND 0", 0x0000FFFF},
    };
    for (const Case& c : cases) {
        FilterState state;
        ApplyFilterCommand(state, 0.0f, c.command, nullptr);
        EXPECT_EQ(state.background, c.background) << c.command;
    }
}

TEST(FilterCommands, EachKeywordSetsItsEffect) {
    FilterState state;
    // The default time of 3 is what fade1.start is compared with below.
    auto run = [&](const char* command, float time = 3.0f) {
        ApplyFilterCommand(state, time, command, nullptr);
    };
    run("FADEIN 2 0.1 0.2 0.3");
    EXPECT_TRUE(state.fade1.fading_in);
    EXPECT_FLOAT_EQ(state.fade1.limit, 1.0f);  // no limit given
    EXPECT_FLOAT_EQ(state.fade1.start, 3.0f);
    // The trailing 2 picks the second fade, so the fade-in on fade1 keeps running and the FADEOUT
    // below has something to replace.
    run("FADEOUT2 4 1 1 1 0.5");
    EXPECT_TRUE(state.fade2.fading_out);
    EXPECT_FALSE(state.fade2.fading_in);
    EXPECT_FLOAT_EQ(state.fade2.limit, 0.5f);
    run("FADEOUT 1 0 0 0");  // while the fade-in runs: one direction at a time
    EXPECT_TRUE(state.fade1.fading_out);
    EXPECT_FALSE(state.fade1.fading_in);
    run("FADEIN 1 0 0 0");
    EXPECT_TRUE(state.fade1.fading_in);
    EXPECT_FALSE(state.fade1.fading_out);

    run("MOTIONBLUR FADEIN 2 0 1 3");
    EXPECT_FALSE(state.motion_blur.active);  // factor 0 does not start it
    run("MOTIONBLUR FADEOUT 2 0.6 1 3");
    EXPECT_TRUE(state.motion_blur.active && state.motion_blur.first_frame);
    EXPECT_FALSE(state.motion_blur.fade_in);
    EXPECT_EQ(state.motion_blur.end_layer, 3);
    run("MOTIONBLUROFF");
    EXPECT_FALSE(state.motion_blur.active);

    // The numbers are the time, the two grades, then the start and end layers. With the last one
    // missing the range is 4 to 1: the parser stores it as it stands, without ordering it.
    run("CROSSFADE 2 0 1 4");
    EXPECT_TRUE(state.crossfade.active);
    EXPECT_EQ(state.crossfade.start_layer, 4);
    EXPECT_EQ(state.crossfade.end_layer, 1);  // a missing integer reads as 1
    run("CROSSFADEOFF");
    EXPECT_FALSE(state.crossfade.active);

    run("LENS FADEIN 2 0.5 3");
    EXPECT_TRUE(state.lens.active && state.lens.fade_in);
    EXPECT_FLOAT_EQ(state.lens.frequency, 3.0f);
    run("LENS OFF");
    EXPECT_FALSE(state.lens.active);

    // Naming a channel only stores its wave, here in channel 2; the pass starts with a COMPONENT
    // command that names none. A missing time then reads as 1, while an explicit 0 is kept as 0.
    run("COMPONENT BLUE 10 2 0.5");
    EXPECT_FLOAT_EQ(state.component.channels[2].amplitude, 10.0f);
    EXPECT_FALSE(state.component.active);
    run("COMPONENT");
    EXPECT_TRUE(state.component.active);
    EXPECT_FLOAT_EQ(state.component.time, 1.0f);
    run("COMPONENT 0");
    EXPECT_FLOAT_EQ(state.component.time, 0.0f);
    run("COMPONENT OFF");
    EXPECT_FALSE(state.component.active);

    run("WOBBLE ON");
    run("WOBBLE");  // no token: unchanged
    EXPECT_TRUE(state.wobble);
    run("WOBBLE OFF");
    EXPECT_FALSE(state.wobble);

    // The flag is the inverse of the keyword: CLEAROFF sets keep_target and CLEARON resets it.
    run("CLEAROFF");
    EXPECT_TRUE(state.keep_target);
    run("CLEARON");
    EXPECT_FALSE(state.keep_target);
    run("BYPASS ON");
    EXPECT_TRUE(state.compositing);

    // Unknown keywords and LAYER change nothing.
    FilterState fresh;
    // The lower-case entry shows that keywords match by exact case, and the empty string that a
    // command without a keyword is accepted.
    for (const char* ignored : {"LAYER 3", "SPARKLE 1 2 3", "", "fadein 1 1 1 1"})
        ApplyFilterCommand(fresh, 1.0f, ignored, nullptr);
    EXPECT_FALSE(fresh.NeedsTarget());
    EXPECT_FALSE(fresh.fade1.fading_in || fresh.fade2.fading_in || fresh.keep_target);
    EXPECT_EQ(fresh.background, 0u);
}

TEST(FilterCommands, ShaderCommandAsksForAModifier) {
    FilterState state;
    // One request serves all four calls, so each later command has to overwrite what the previous
    // one left: kNoise becomes kTwist, then kNone.
    ShaderModifierRequest request;
    ApplyFilterCommand(state, 7.0f, "SHADER ENVIRONMENT NOISE FADEIN 2 1 2 3 4", &request);
    EXPECT_TRUE(request.present);
    EXPECT_STREQ(request.shader_name, "ENVIRONMENT");
    EXPECT_EQ(request.kind, ShaderModifierRequest::Kind::kNoise);
    EXPECT_TRUE(request.fade_in);
    EXPECT_FLOAT_EQ(request.fade_time, 2.0f);
    const float numbers[5] = {1, 2, 3, 4, 1};  // the fifth is missing: 1
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(request.numbers[i], numbers[i]) << i;
    ApplyFilterCommand(state, 7.0f, "SHADER ENVIRONMENT TWIST", &request);
    EXPECT_EQ(request.kind, ShaderModifierRequest::Kind::kTwist);
    // An unknown modifier word still yields a present request, with kind kNone, so present alone
    // doesn't mean there is a modifier to build. Without a shader name, as in the last call,
    // present goes back to false.
    ApplyFilterCommand(state, 7.0f, "SHADER ENVIRONMENT SPIN", &request);
    EXPECT_EQ(request.kind, ShaderModifierRequest::Kind::kNone);
    EXPECT_TRUE(request.present);
    ApplyFilterCommand(state, 7.0f, "SHADER", &request);
    EXPECT_FALSE(request.present);
}

TEST(FilterAmounts, FadeOverlayOverTime) {
    struct Case {
        const char* command;
        float time;
        bool draws;
        uint32_t colour;
    };
    // Each command starts at 10. FADEOUT raises alpha from 0 to the limit and FADEIN lowers it
    // from the limit to 0, so a 2 second fade at 11 has alpha 0.5, or 7F. With limit 3 at 11.5,
    // 0.75 x 3 = 2.25 saturates to FF. The first row draws with colour 0, so the return value, not
    // the colour, tells whether a fade is running.
    const Case cases[] = {
        {"FADEOUT 2 0 0 0", 10.0f, true, 0x00000000},
        {"FADEOUT 2 0 0 0", 11.0f, true, 0x7F000000},
        {"FADEOUT 2 0 0 0", 12.0f, false, 0},
        {"FADEIN 2 1 1 1", 10.0f, true, 0xFFFFFFFF},
        {"FADEIN 2 1 0.5 0", 11.0f, true, 0x7FFF7F00},
        // A limit above 1 saturates the alpha instead of wrapping it.
        {"FADEIN 2 0 0 0 2", 10.0f, true, 0xFF000000},
        {"FADEOUT 2 0 0 0 3", 11.5f, true, 0xFF000000},
        // A zero time ends at once.
        {"FADEOUT 0 0 0 0", 10.0f, false, 0},
    };
    for (const Case& c : cases) {
        FilterState state;
        ApplyFilterCommand(state, 10.0f, c.command, nullptr);
        uint32_t colour = 0;
        // This call also clears the direction flags once the fade is over, so the check of them in
        // the else branch must follow it.
        EXPECT_EQ(FadeOverlayColour(state.fade1, c.time, &colour), c.draws)
            << c.command << " at " << c.time;
        if (c.draws) {
            EXPECT_EQ(colour, c.colour) << c.command << " at " << c.time;
        } else {
            EXPECT_FALSE(state.fade1.fading_in || state.fade1.fading_out);
        }
    }
}

TEST(FilterAmounts, TimedEffectsEaseAndSwitchOff) {
    struct Case {
        const char* command;
        // A plain function pointer gives every row the same signature; the lambdas below convert
        // to it because they capture nothing.
        float (*amount)(FilterState&, float);
        float time;
        float expected;
        bool still_on;
    };
    auto motion = [](FilterState& s, float t) { return MotionBlurWeight(s, t); };
    auto radial = [](FilterState& s, float t) { return RadialBlurAmount(s, t); };
    auto blur = [](FilterState& s, float t) { return BlurLevel(s, t); };
    auto component = [](FilterState& s, float t) { return ComponentFade(s, t); };
    auto lens = [](FilterState& s, float t) { return LensAmount(s, t); };
    auto noise = [](FilterState& s, float t) { return NoiseAmount(s, t); };
    auto water = [](FilterState& s, float t) { return UnderwaterStrength(s, t); };
    // rfind with position 0 is a prefix test, so BLUR doesn't match MOTIONBLUR or RADIALBLUR.
    // Anything unmatched falls through to underwater, so rows for a new effect need a branch here
    // or they read the wrong flag.
    auto is_on = [](const FilterState& s, const std::string& command) {
        if (command.rfind("MOTIONBLUR", 0) == 0) return s.motion_blur.active;
        if (command.rfind("RADIALBLUR", 0) == 0) return s.radial_blur.active;
        if (command.rfind("BLUR", 0) == 0) return s.blur.active;
        if (command.rfind("COMPONENT", 0) == 0) return s.component.active;
        if (command.rfind("LENS", 0) == 0) return s.lens.active;
        if (command.rfind("NOISE", 0) == 0) return s.noise.active;
        return s.underwater.active;
    };
    // The soft curve halfway through, about 0.072. It fits only the rows that last 2 seconds and
    // are sampled at 11: noise gives 0.5 x 0.072 = 0.036, and the underwater fade-in 1 - 0.072 =
    // 0.928.
    const float soft_half = 1.0f - 1.0f / (1.0f + std::exp(-3.0f * (1.0f - 0.15f)));
    // FADEIN and FADEOUT don't mean rising and falling for all effects: the motion blur weight
    // fades in from 1 down to its factor, 1 - 0.5 x 0.5 = 0.75 at 11, and BLUR FADEIN falls from 9
    // x strength to 0. The call that ends an effect still returns its end value, such as 9 for
    // BLUR FADEOUT at 12. A zero time holds BLUR, COMPONENT and UNDERWATER but ends NOISE at once.
    const Case cases[] = {
        {"MOTIONBLUR FADEIN 2 0.5 0 3", motion, 10.0f, 1.0f, true},
        {"MOTIONBLUR FADEIN 2 0.5 0 3", motion, 11.0f, 0.75f, true},
        {"MOTIONBLUR FADEIN 2 0.5 0 3", motion, 13.0f, 0.5f, true},
        {"MOTIONBLUR FADEOUT 2 0.5 0 3", motion, 11.0f, 0.75f, true},
        {"MOTIONBLUR FADEOUT 2 0.5 0 3", motion, 12.0f, 1.0f, false},
        {"RADIALBLUR FADEIN 2 0.1", radial, 11.0f, 0.05f, true},
        {"RADIALBLUR FADEIN 2 0.1", radial, 12.0f, 0.1f, true},
        {"RADIALBLUR FADEOUT 2 0.1", radial, 10.5f, 0.075f, true},
        {"RADIALBLUR FADEOUT 2 0.1", radial, 12.0f, 0.0f, false},
        {"BLUR FADEOUT 2 1", blur, 11.0f, 4.5f, true},
        {"BLUR FADEOUT 2 1", blur, 12.0f, 9.0f, false},
        {"BLUR FADEIN 2 1", blur, 10.0f, 9.0f, true},
        {"BLUR FADEIN 2 1", blur, 12.0f, 0.0f, false},
        {"BLUR FADEIN 0 0.5", blur, 50.0f, 4.5f, true},  // held until turned off
        {"COMPONENT 2", component, 11.0f, 0.5f, true},
        {"COMPONENT 2", component, 12.0f, 0.0f, false},
        {"COMPONENT 0", component, 99.0f, 1.0f, true},
        {"LENS FADEOUT 2 0.5 0", lens, 11.0f, 0.25f, true},  // e x strength x cos(0)
        {"LENS FADEIN 2 0.5 0", lens, 11.0f, 0.0f, true},    // sin(0)
        {"LENS FADEOUT 2 0.5 0", lens, 12.0f, 0.5f, false},
        {"NOISE 2 0.5", noise, 11.0f, 0.5f * soft_half, true},
        {"NOISE 2 0.5", noise, 12.0f, 0.0f, false},
        {"NOISE 0 0.5", noise, 10.0f, 0.0f, false},
        {"UNDERWATER FADEIN 2 1 1", water, 11.0f, 1.0f - soft_half, true},
        {"UNDERWATER FADEOUT 2 1 1", water, 11.0f, soft_half, true},
        {"UNDERWATER FADEIN 2 1 1", water, 12.0f, 1.0f, false},
        {"UNDERWATER FADEOUT 0 1 1", water, 12.0f, 0.0f, true},  // time 0: held off, stays on
    };
    for (const Case& c : cases) {
        FilterState state;
        ApplyFilterCommand(state, 10.0f, c.command, nullptr);
        EXPECT_NEAR(c.amount(state, c.time), c.expected, 1e-5f) << c.command << " at " << c.time;
        EXPECT_EQ(is_on(state, c.command), c.still_on) << c.command << " at " << c.time;
        // A seek's first frame ends the same passes before it draws.
        FilterState settled;
        ApplyFilterCommand(settled, 10.0f, c.command, nullptr);
        // No amount function has touched this second state, so a cleared flag can only come from
        // EndPassesOver. Its rule for what is over must agree with the amount functions, including
        // the effects that are held.
        EndPassesOver(settled, c.time);
        EXPECT_EQ(is_on(settled, c.command), c.still_on)
            << "settled: " << c.command << " at " << c.time;
    }
}

TEST(FilterAmounts, CrossfadeGradeRunsFromStartToEnd) {
    FilterState state;
    // Grade 0.2 to 1 over 2 seconds: at 11 it is 0.2 + 0.8 x 0.5 = 0.6, and past 12 it stays at 1.
    ApplyFilterCommand(state, 10.0f, "CROSSFADE 2 0.2 1 0 3", nullptr);
    EXPECT_NEAR(CrossfadeGrade(state, 10.0f), 0.2f, 1e-6f);
    EXPECT_NEAR(CrossfadeGrade(state, 11.0f), 0.6f, 1e-6f);
    EXPECT_NEAR(CrossfadeGrade(state, 20.0f), 1.0f, 1e-6f);
    EXPECT_TRUE(state.crossfade.active);  // until CROSSFADEOFF
}

TEST(FilterAmounts, BlurMixOfPyramidLevels) {
    struct Case {
        float h;
        int level;
        uint32_t factor;
    };
    // From 1 up, the level is the whole part less one and the factor the fraction x 255: 2.5 gives
    // level 1 and 127. Below 1 the level is 0 and the factor starts at 1, since level 0 with
    // factor 0 already stands for h = 1. Values above 9 clamp to 9; negative values and NaN count
    // as 0, which matters because converting NaN to an integer is undefined.
    const Case cases[] = {
        {0.0f, 0, 1},  {0.5f, 0, 128}, {0.999f, 0, 255}, {1.0f, 0, 0}, {2.5f, 1, 127}, {9.0f, 8, 0},
        {10.0f, 8, 0}, {8.5f, 7, 127}, {-3.0f, 0, 1},    {1e9f, 8, 0}, {NAN, 0, 1},
    };
    for (const Case& c : cases) {
        const BlurMix mix = BlurMixFor(c.h);
        EXPECT_EQ(mix.level, c.level) << c.h;
        EXPECT_EQ(mix.factor, c.factor) << c.h;
    }
}

}  // namespace
}  // namespace qvn::postfx
