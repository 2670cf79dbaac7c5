// FILTER on the device: frames driven the way the demo host drives the post filter, with
// commands in any order, one or two instances, with and without targets.
#include "postfx/filter_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "postfx/tests/postfx_fixture.h"
#include "shaders/geometry_generator.h"
#include "shaders/shader_manager.h"
#include "tracks/demo_tracks.h"

namespace qvn::postfx {
namespace {

using namespace gfx;

using testing::Channel;

// Sets up a device and then a shader manager, because SHADER commands look shaders up by name.
// Frames are played through Frame() and judged by the back buffer's pixels and by the depth of the
// render-target stack.
class FilterEffectTest : public testing::DeviceFixture {
  protected:
    void SetUp() override {
        // The device comes up before the shader manager and goes down after it, so whatever the
        // manager holds is cleared while the device still exists.
        DeviceFixture::SetUp();
        ASSERT_EQ(shaders_.Init(), 0);
        shaders::PushShaderManager(&shaders_);
    }
    void TearDown() override {
        shaders::PopShaderManager();
        shaders_.Clear();
        // Filters are locals of the test bodies and are already destroyed here. A count above 0
        // means some filter did not give back its share of the pyramid.
        EXPECT_EQ(BlurPyramidUsers(), 0);
        DeviceFixture::TearDown();
    }

    // One frame as the host draws it: clear, the post filter around layers 0 to 7 (layer n
    // paints its band of rows), then its post pass.
    void Frame(float time, uint32_t layer_colour = 0xFFFF0000) {
        Device* device = display::GetDevice();
        UpdateScreenSize();
        // The filter is looked up once per frame and may be null, when no instance is alive. The
        // frame is then drawn straight to the back buffer, cleared to opaque black.
        PostFilter* filter = GetPostFilter();
        device->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL,
                      filter ? filter->ClearColor() : 0xFF000000, 1.0f, 0);
        device->BeginScene();
        if (filter) filter->PreDraw(time);
        for (int layer = 0; layer < 8; ++layer) {
            if (filter) filter->BeginLayer(layer, time);
            // Computed inside the loop, after BeginLayer, because the filter may have changed the
            // current target: a band is 480 / 8 = 60 rows on the back buffer but 512 / 8 = 64 rows
            // in the filter target.
            const auto band = static_cast<int32_t>(GetScreenHeight() / 8);
            const Rect rect{0, layer * band, static_cast<int32_t>(GetScreenWidth()),
                            (layer + 1) * band};
            // The clear of one rectangle stands in for a layer's drawing. It touches colour only,
            // so depth and stencil stay as the frame's first clear left them.
            device->Clear(1, &rect, CLEAR_TARGET, layer_colour, 1.0f, 0);
            if (filter) filter->EndLayer(layer, time);
        }
        if (filter) {
            filter->Update(time);
            filter->PostDraw(time);
        }
        device->EndScene();
    }

    // Colour of one pixel as 0xRRGGBB. The pitch counts bytes, so the row is found on a byte
    // pointer before the cast to 32-bit pixels. The surface is unlocked and its reference released
    // before returning.
    uint32_t BackBufferPixel(uint32_t x, uint32_t y) {
        Surface* back = nullptr;
        display::GetDevice()->GetBackBuffer(0, &back);
        LockedRect locked{};
        back->LockRect(&locked, nullptr, LOCK_READONLY);
        const uint32_t pixel = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(locked.bits) + y * locked.pitch)[x];
        back->UnlockRect();
        back->Release();
        return pixel & 0xFFFFFF;
    }

    // Depth 1 is the base of the stack, the back buffer alone. The size is checked as well, since
    // a filter target left current would report 512 x 512 instead of 640 x 480.
    void ExpectBalanced(const std::string& context) {
        EXPECT_EQ(resources::RenderTargetDepth(), 1) << context;
        EXPECT_FLOAT_EQ(GetScreenWidth(), 640.0f) << context;
        EXPECT_FLOAT_EQ(GetScreenHeight(), 480.0f) << context;
    }

    // Pushed by address in SetUp, so it has to stay in place until TearDown pops it.
    shaders::ShaderManager shaders_;
};

TEST_F(FilterEffectTest, TargetsOnlyWithExactlyRenderTarget) {
    const int before = resources::ResourceCount();
    for (const char* parameters : {"", "NORENDERTARGET", "RENDERTARGET ", "rendertarget"}) {
        FilterEffect filter;
        EXPECT_EQ(filter.Load("POST", parameters), 0) << parameters;
        EXPECT_TRUE(filter.IsLoaded());
        EXPECT_FALSE(filter.HasTargets()) << parameters;
        EXPECT_EQ(resources::ResourceCount(), before) << parameters;
    }
    {
        FilterEffect filter;
        ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
        EXPECT_TRUE(filter.HasTargets());
        // Seven targets and the depth surface's ten pyramid levels.
        EXPECT_EQ(resources::ResourceCount(), before + 7 + kPyramidLevels);
        filter.Unload();
        EXPECT_EQ(resources::ResourceCount(), before);
        EXPECT_FALSE(filter.IsLoaded());
    }
    const OptionPair* options = nullptr;
    FilterEffect filter;
    EXPECT_EQ(filter.GetLoadOptions(&options), 2);
    EXPECT_STREQ(options[0].text, "RENDERTARGET");
    EXPECT_EQ(filter.GetCommandOptions(&options), 35);
    EXPECT_STREQ(options[10].text, "LENS FADEIN time strengh frequency");
    EXPECT_NE(std::strstr(options[25].description, "layers\r\nfactor"), nullptr);
}

// Commands that would need targets are given along with a fade, which does not. The first group
// must leave the stack alone while the fade still reaches the screen.
TEST_F(FilterEffectTest, WithoutTargetsLayersGoStraightToTheScreenAndFadesStillDraw) {
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", ""), 0);
    filter.Command(10.0f, "BLUR FADEOUT 2 1");
    filter.Command(10.0f, "MOTIONBLUR FADEIN 2 0.5 0 3");
    filter.Command(10.0f, "CROSSFADE 2 0 1 2 5");
    filter.Command(10.0f, "RADIALBLUR FADEIN 2 0.1");
    filter.Command(10.0f, "FADEOUT 2 0 0 0");
    // Called on its own to look at the state between PreDraw and the layers. No PostDraw has to
    // follow, because without targets nothing was pushed; Frame then calls PreDraw again.
    filter.PreDraw(11.0f);
    EXPECT_EQ(resources::RenderTargetDepth(), 1);
    EXPECT_FALSE(filter.State().compositing);
    Frame(11.0f, 0xFFFFFFFF);
    ExpectBalanced("no targets");
    // Half-way through the fade to black over white layers.
    EXPECT_NEAR(Channel(BackBufferPixel(320, 240), 8), 128, 2);
}

TEST_F(FilterEffectTest, CompositesOnlyWhileAnEffectIsOn) {
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
    // No command has been given yet, so PreDraw must leave the back buffer current; a frame
    // without effects does not pay for the detour through the filter target.
    filter.PreDraw(0.0f);
    EXPECT_EQ(resources::RenderTargetDepth(), 1);
    filter.PostDraw(0.0f);
    filter.Command(0.0f, "BACKGROUND 0 0 1");
    filter.Command(0.0f, "BLUR FADEOUT 2 0");  // a blur of strength 0: the plain picture
    filter.PreDraw(1.0f);
    // The blur lasts from 0 to 2 and is therefore still on at time 1. Even at strength 0 it counts
    // as an effect, so the filter target is pushed and the screen size becomes its 512.
    EXPECT_EQ(resources::RenderTargetDepth(), 2);
    EXPECT_FLOAT_EQ(GetScreenWidth(), 512.0f);
    filter.PostDraw(1.0f);
    ExpectBalanced("one blurred frame");
    Frame(1.0f, 0xFF00FF00);
    ExpectBalanced("a whole frame");
    // The layers came through the filter target onto the screen.
    EXPECT_EQ(Channel(BackBufferPixel(320, 240), 8), 255);
}

// Bound to tracks, the blur and the lens are on all along, seeks included, and the fade's level
// is the track's: half of FADEOUT's blue over the red layers.
TEST_F(FilterEffectTest, TrackBindingsKeepTheirPassesOnAndSetTheFadesLevel) {
    tracks::SyncDocument document;
    document.tracks = {{"half", {{0, 0.5f}}},
                       {"blur", {{0, 1.0f, tracks::Interpolation::kLinear}, {160, 0.0f}}}};
    tracks::SetDemoTracks(document, 120.0);
    for (const char* command : {"TRACK BLUR BLUR", "TRACK LENS HALF"}) {
        FilterEffect filter;
        ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
        filter.Command(0.0f, command);
        for (float time : {0.5f, 20.0f, 3.0f}) {
            filter.PrepareAsASeek(time);
            filter.PreDraw(time);
            EXPECT_TRUE(filter.State().compositing) << command << " at " << time;
            filter.PostDraw(time);
            ExpectBalanced(command);
        }
        filter.Reset();
        filter.PreDraw(1.0f);
        EXPECT_FALSE(filter.State().compositing) << "Reset unbinds " << command;
        filter.PostDraw(1.0f);
    }
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
    filter.Command(0.0f, "FADEOUT 0 0 0 1");
    filter.Command(0.0f, "TRACK FADE HALF");
    Frame(1.0f, 0xFFFF0000);
    const uint32_t pixel = BackBufferPixel(320, 240);
    EXPECT_NEAR(Channel(pixel, 16), 128, 1);
    EXPECT_NEAR(Channel(pixel, 8), 0, 1);
    EXPECT_NEAR(Channel(pixel, 0), 128, 1);
    tracks::ClearDemoTracks();
}

// A seek (or frame export) rebuilds the state from the commands: a blur that ended long ago
// must not come back on every frame it lands on, drawn through the filter target.
TEST_F(FilterEffectTest, TheFirstFrameAfterASeekDrawsNoPassThatIsOver) {
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
    filter.Command(10.0f, "BLUR FADEOUT 1 0.8");
    struct Case {
        float time;
        bool composites;
    };
    // The blur covers 10 to 11. The last case goes back to 10.9 after the visit to 20 found it
    // over, so the end reached at 20 must not survive the next seek.
    for (const Case& c : {Case{10.5f, true}, Case{20.0f, false}, Case{10.9f, true}}) {
        filter.PrepareAsASeek(c.time);
        filter.PreDraw(c.time);
        EXPECT_EQ(filter.State().compositing, c.composites) << c.time;
        filter.PostDraw(c.time);
        ExpectBalanced("after a seek");
    }
}

TEST_F(FilterEffectTest, CrossfadeRangesThatNeverEndAreClosedByThePostPass) {
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
    // At grade 1 the range's own picture (its layers over the background) replaces the layers
    // before it; at grade 0 the range fades out.
    struct Case {
        const char* command;
        bool range_shown;   // layers 4..7, the lower half
        bool before_shown;  // layers 0..3, the upper half
    };
    const Case cases[] = {
        {"CROSSFADE 0 1 1 4 7", true, false},
        {"CROSSFADE 0 1 1 4 2", true, false},   // end below start: closed after layer 7
        {"CROSSFADE 0 1 1 4 12", true, false},  // end outside 0..7
        {"CROSSFADE 0 1 1 -1 3", true, true},   // start outside: nothing pushed at all
        {"CROSSFADE 0 0 0 4 7", false, true},
    };
    // One filter serves all cases, so the previous range is switched off first. With time 0 the
    // grade is already at its end value when the frame at time 1 is drawn.
    for (const Case& c : cases) {
        filter.Command(0.0f, "CROSSFADEOFF");
        filter.Command(0.0f, c.command);
        Frame(1.0f, 0xFF00FF00);
        ExpectBalanced(c.command);
        // Row 400 lies in layer 6 (400 / 60) and row 40 in layer 0. Shown layers give a green of
        // 255 and hidden ones the black background, so 200 separates them clearly.
        EXPECT_EQ(Channel(BackBufferPixel(320, 400), 8) > 200, c.range_shown) << c.command;
        EXPECT_EQ(Channel(BackBufferPixel(320, 40), 8) > 200, c.before_shown) << c.command;
    }
}

// Instances register when constructed and leave when destroyed; nothing is loaded here. Removing
// an older one must not disturb the newest, and the last one to go leaves null.
TEST_F(FilterEffectTest, ThePostFilterIsTheNewestLivingInstance) {
    auto first = std::make_unique<FilterEffect>();
    auto second = std::make_unique<FilterEffect>();
    EXPECT_EQ(GetPostFilter(), second.get());
    first.reset();  // the older one goes: the newer one stays the post filter
    EXPECT_EQ(GetPostFilter(), second.get());
    second.reset();
    EXPECT_EQ(GetPostFilter(), nullptr);
}

TEST_F(FilterEffectTest, TheSharedPyramidOutlivesAnyOneFilter) {
    auto first = std::make_unique<FilterEffect>();
    auto second = std::make_unique<FilterEffect>();
    ASSERT_EQ(first->Load("A", "RENDERTARGET"), 0);
    ASSERT_EQ(second->Load("B", "RENDERTARGET"), 0);
    EXPECT_EQ(BlurPyramidUsers(), 2);
    first->Unload();
    EXPECT_EQ(BlurPyramidUsers(), 1);
    // The pyramid must still be usable after the first filter gave up its share. The second was
    // created last, so it is the one Frame drives, blurring once with wobble and once without.
    second->Command(0.0f, "BLUR FADEOUT 2 1");
    second->Command(0.0f, "WOBBLE ON");
    Frame(1.0f);
    second->Command(0.0f, "WOBBLE OFF");
    Frame(1.0f);
    ExpectBalanced("blurred by the second filter");
    first.reset();
    second.reset();
    EXPECT_EQ(BlurPyramidUsers(), 0);
}

TEST_F(FilterEffectTest, ShaderCommandAttachesAGenerator) {
    ASSERT_GE(shaders_.AcquireAutomaticShader(shaders::kAutoNull, "ENVIRONMENT"), 0);
    shaders::Shader* shader = shaders_.GetShaderByName("ENVIRONMENT");
    ASSERT_NE(shader, nullptr);
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", ""), 0);
    filter.Command(4.0f, "SHADER ENVIRONMENT NOISE FADEIN 2 1 2 3 0.5 6");
    EXPECT_EQ(shader->generator, shaders::GetNoiseGenerator());
    const shaders::NoiseParameters& noise = shaders::GetNoiseParameters();
    EXPECT_TRUE(noise.fade_in);
    EXPECT_FLOAT_EQ(noise.start_time, 4.0f);
    EXPECT_FLOAT_EQ(noise.fade_time, 2.0f);
    EXPECT_FLOAT_EQ(noise.scale_z, 3.0f);
    EXPECT_FLOAT_EQ(noise.time_frequency, 6.0f);
    filter.Command(4.0f, "SHADER ENVIRONMENT NOISENORMAL");
    EXPECT_EQ(shader->generator, shaders::GetNormalNoiseGenerator());
    filter.Command(4.0f, "SHADER ENVIRONMENT TWIST");
    EXPECT_EQ(shader->generator, shaders::GetTwistGenerator());
    filter.Command(4.0f, "SHADER NOSUCHSHADER TWIST");
    EXPECT_EQ(shader->generator, shaders::GetTwistGenerator());
    filter.Command(4.0f, "SHADER ENVIRONMENT SPIN");
    EXPECT_EQ(shader->generator, nullptr);
    // A seek back to the start takes the generator off: the command attaches it again when
    // the script reaches it.
    filter.Command(4.0f, "SHADER ENVIRONMENT NOISE FADEIN 2 1 2 3 0.5 6");
    filter.Reset();
    EXPECT_EQ(shader->generator, nullptr);
    shaders_.ReleaseShader(shaders_.FindShader("ENVIRONMENT"));
}

TEST_F(FilterEffectTest, ResetPopsToTheBase) {
    FilterEffect filter;
    ASSERT_EQ(filter.Load("POST", "RENDERTARGET"), 0);
    filter.Command(0.0f, "WOBBLE ON");
    filter.PreDraw(0.0f);
    filter.BeginLayer(0, 0.0f);
    EXPECT_EQ(resources::RenderTargetDepth(), 2);
    // Called in the middle of a layer, with the filter target still pushed. Reset has to undo the
    // push as well as the effects, or later drawing would land in the filter's target.
    filter.Reset();
    ExpectBalanced("after Reset");
    EXPECT_FALSE(filter.State().wobble);
    // Unloading in the middle of a frame pops what the filter pushed before freeing it.
    filter.Command(0.0f, "WOBBLE ON");
    filter.PreDraw(0.0f);
    filter.Unload();
    ExpectBalanced("after Unload");
}

// Random commands over many frames, one or two filters loaded and unloaded in any order: the
// stack is back at its base and the screen at the back buffer's size after every frame.
TEST_F(FilterEffectTest, NoCommandSequenceUnbalancesTheFrame) {
    // Besides ordinary use, the list holds zero times, layer ranges that end before they start or
    // lie outside 0 to 7, and repeated on and off switches, so that pushes and pops are tried in
    // awkward combinations.
    const char* const commands[] = {
        "FADEIN 0.5 1 1 1",
        "FADEOUT 0.3 0 0 0 2",
        "FADEIN2 0.2 1 0 0",
        "FADEOUT2 0 0 0 0",
        "BACKGROUND 0.2 0.1 0",
        "NOISE 0.4 0.2",
        "NOISE 0 1",
        "LENS FADEIN 0.3 0.5 3",
        "LENS FADEOUT 0.3 -0.5 2",
        "LENS OFF",
        "BLUR FADEIN 0.3 1",
        "BLUR FADEOUT 0.3 0.5",
        "BLUR FADEIN 0 2",
        "RADIALBLUR FADEIN 0.3 0.1",
        "RADIALBLUR FADEOUT 0.2 0.05",
        "COMPONENT 0.3",
        "COMPONENT 0",
        "COMPONENT OFF",
        "COMPONENT RED 10 2 0",
        "UNDERWATER FADEIN 0.3 2 0.01",
        "UNDERWATER FADEOUT 0 1 1",
        "WOBBLE ON",
        "WOBBLE OFF",
        "TRANSITION",
        "MOTIONBLUR FADEIN 0.3 0.5 0 3",
        "MOTIONBLUR FADEOUT 0.2 0.7 2 9",
        "MOTIONBLUR FADEIN 0.1 0.5 5 -1",
        "MOTIONBLUROFF",
        "CROSSFADE 0.3 0 1 2 5",
        "CROSSFADE 0.2 1 0 6 1",
        "CROSSFADE 0.1 0.5 0.5 -3 40",
        "CROSSFADE 0 1 0 7 7",
        "CROSSFADEOFF",
        "CLEAROFF",
        "CLEARON",
        "QUALITYBLUR ON",
        "QUALITYBLUR OFF",
        "BYPASS ON",
        "BYPASS OFF",
        "LAYER 3",
        "SHADER NULL TWIST",
        "SHADER NULL OFF",
    };
    // A fixed seed with plain remainders, not a library distribution, gives the same sequence on
    // each run and standard library, so a failing frame number can be reproduced.
    std::mt19937 random(20261215);
    std::unique_ptr<FilterEffect> filters[2];
    float time = 0.0f;
    for (int frame = 0; frame < 400; ++frame) {
        const int which = static_cast<int>(random() % 2);
        // Four of the sixteen outcomes create, destroy, unload, load or reset a filter; the other
        // twelve send 0 to 2 commands to the chosen slot, if it is filled.
        switch (random() % 16) {
            case 0:  // a filter comes or goes
                if (filters[which]) {
                    filters[which].reset();
                } else {
                    filters[which] = std::make_unique<FilterEffect>();
                    // Two loads in three ask for targets. The rest leave a filter without them,
                    // which still has to accept every command in the list.
                    filters[which]->Load("POST", random() % 3 ? "RENDERTARGET" : "");
                }
                break;
            case 1:
                // The instance stays alive after unloading, so it can still be the post filter and
                // receive frames and commands.
                if (filters[which]) filters[which]->Unload();
                break;
            case 2:
                // Load may hit a filter that is already loaded, so loading twice in a row is
                // covered too.
                if (filters[which]) filters[which]->Load("POST", "RENDERTARGET");
                break;
            case 3:
                if (filters[which]) filters[which]->Reset();
                break;
            default:
                for (int n = static_cast<int>(random() % 3); n > 0; --n)
                    if (filters[which])
                        filters[which]->Command(time, commands[random() % std::size(commands)]);
        }
        Frame(time);
        ExpectBalanced("frame " + std::to_string(frame));
        // An unbalanced stack would probably make the following frames fail as well, so the run
        // stops at the first bad one.
        if (HasFailure()) break;
        // Steps of 0.04 s make effects of 0.1 to 0.5 s last several frames, so commands also
        // arrive while others are half-way.
        time += 0.04f;
    }
    filters[0].reset();
    filters[1].reset();
}

}  // namespace
}  // namespace qvn::postfx
