// The GLSL effect in frames the demo host renders on a headless device, as frame export renders
// them (every frame a seek to its time): probed pixels of small shaders, the channels, and the
// errors a user meets.
#include "glsl/glsl_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/music_effect.h"
#include "audio/sound_syncer_effect.h"
#include "audio/tests/audio_fixtures.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/pixel_format.h"
#include "postfx/filter_effect.h"
#include "runtime/demo_control.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

class GlslEffectTest : public testing::AudioTest {
  protected:
    void SetUp() override {
        AudioTest::SetUp();
        ResetEffectRegistry();
        static EffectFactoryOf<MusicEffect> music;
        static EffectFactoryOf<SoundSyncerEffect> sound_syncer;
        static EffectFactoryOf<GlslEffect> glsl;
        static EffectFactoryOf<postfx::FilterEffect> filter;
        RegisterEffectFactory(&music);
        RegisterEffectFactory(&filter);
        RegisterEffectFactory(&sound_syncer);
        RegisterEffectFactory(&glsl);
        SetInstanceFinder(
            [](ScriptPlayer* player, const char* name) { return player->FindInstance(name); });
        fs::create_directories(dir_.Path() / "data/music");
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/shaders",
                 dir_.Path() / "data/shaders", fs::copy_options::recursive);
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/textures",
                 dir_.Path() / "data/textures", fs::copy_options::recursive);
        fs::create_directories(dir_.Path() / "data/shaders/glsl");
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        gfx::display::Init(0);
    }
    void TearDown() override {
        host_.reset();
        gfx::display::Shutdown();
        cwd_.reset();
        ResetEffectRegistry();
        AudioTest::TearDown();
    }

    void Shader(const std::string& name, const std::string& text) {
        dir_.Write("data/shaders/glsl/" + name, text);
    }
    // Loads a script; 0 when the host loaded it.
    int Load(const std::string& script) {
        dir_.Write("data/demo.txt", script + "SYNCTIME 20\n");
        host_ = std::make_unique<DemoControl>();
        if (host_->InitDisplay(gfx::DeviceRequest{}) != 0) return -1;
        return host_->LoadDemo((dir_.Path() / "data/demo.txt").string());
    }
    Image Frame(float time) {
        Image frame;
        EXPECT_EQ(host_->RunToTime(time, &frame), 1);
        EXPECT_TRUE(frame.valid);
        return frame;
    }
    static uint32_t Rgb(const Image& image, uint32_t x, uint32_t y) {
        return UnpackPixel(image.format,
                           ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel)) &
               0xFFFFFF;
    }
    static int Red(uint32_t rgb) { return static_cast<int>(rgb >> 16 & 0xFF); }
    static int Green(uint32_t rgb) { return static_cast<int>(rgb >> 8 & 0xFF); }
    static int Blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    std::unique_ptr<DemoControl> host_;
};

constexpr const char* kRedIsTimeOverTen =
    "void mainImage(out vec4 c, in vec2 p) { c = vec4(iTime / 10.0, 0.0, 0.0, 1.0); }\n";

// Each case: one GLSL instance G started at 0 with the commands given, probed at one pixel of
// the 640 x 480 frame at one time. Expected bytes come from the formula in the comment.
TEST_F(GlslEffectTest, ProbedPixelsFollowTheShadersInputs) {
    struct Case {
        const char* name;
        std::string shader;
        std::string commands;
        std::vector<float> times;  // rendered in this order; the last is probed
        uint32_t x, y;
        int red, green, blue;
    };
    const std::string gradient =
        "void mainImage(out vec4 c, in vec2 p) { c = vec4(p / iResolution.xy, 0.0, 1.0); }\n";
    const Case cases[] = {
        // Row 0 is the top and fragCoord.y counts up from the bottom: top-left (0.5, 479.5).
        {"gradient, top left", gradient, "", {1.0f}, 0, 0, 0, 255, 0},
        {"gradient, bottom right", gradient, "", {1.0f}, 639, 479, 255, 0, 0},
        // (320.5 / 640, 359.5 / 480) x 255
        {"gradient, inside", gradient, "", {1.0f}, 320, 120, 128, 191, 0},
        {"plain main sees the same coordinates",
         "out vec4 c;\nvoid main() { c = vec4(gl_FragCoord.xy / iResolution.xy, 0.0, 1.0); }\n",
         "",
         {1.0f},
         320,
         120,
         128,
         191,
         0},
        // 2.0 / 10 x 255, also after a later frame was shown (seeking back).
        {"iTime", kRedIsTimeOverTen, "", {5.0f, 2.0f}, 10, 10, 51, 0, 0},
        {"TIMEOFFSET", kRedIsTimeOverTen, "FXCOMMAND G TIMEOFFSET 1\n", {2.0f}, 10, 10, 77, 0, 0},
        // SPEED 2 from the sync point at 1 s: iTime(3) = 1 + 2 x 2 = 5.
        {"SPEED",
         kRedIsTimeOverTen,
         "SYNCTIME 1\nFXCOMMAND G SPEED 2\n",
         {3.0f},
         10,
         10,
         128,
         0,
         0},
        // iFrame = 60 per second of iTime: 2.5 s is frame 150.
        {"iFrame",
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(float(iFrame) / 255.0, 0, 0, 1); }\n",
         "",
         {2.5f},
         10,
         10,
         150,
         0,
         0},
        {"UNIFORM names the shader's own uniform in any case",
         "uniform vec3 tint;\nvoid mainImage(out vec4 c, in vec2 p) { c = vec4(tint, 1.0); }\n",
         "FXCOMMAND G UNIFORM TINT 0.5 0.25 1\n",
         {1.0f},
         10,
         10,
         128,
         64,
         255},
        // Halfway through a 2-second fade from 0 to 1 the eased value is 0.5.
        {"FADE",
         "uniform float level;\nvoid mainImage(out vec4 c, in vec2 p) { c = vec4(level); }\n",
         "FXCOMMAND G UNIFORM LEVEL 0\nFXCOMMAND G FADE LEVEL 1 2\n",
         {1.0f},
         10,
         10,
         128,
         128,
         128},
        // Additive over the layer below: 0.25 + 0.5.
        {"BLEND ADDITIVE",
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.5, 0.0, 0.0, 1.0); }\n",
         "FXCOMMAND G BLEND ADDITIVE\nFXINSTANCE BELOW GLSL below.frag\nFXSTART BELOW\n",
         {1.0f},
         10,
         10,
         191,
         0,
         0},
    };
    Shader("below.frag", "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.25, 0, 0, 1); }\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shader("probe.frag", c.shader);
        testing::CapturedMessages messages;
        ASSERT_EQ(Load("FXINSTANCE G GLSL probe.frag\nFXLAYER G 1\nFXSTART G\n" + c.commands), 0);
        Image frame;
        for (float t : c.times) frame = Frame(t);
        const uint32_t rgb = Rgb(frame, c.x, c.y);
        EXPECT_NEAR(Red(rgb), c.red, 1);
        EXPECT_NEAR(Green(rgb), c.green, 1);
        EXPECT_NEAR(Blue(rgb), c.blue, 1);
        EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
        host_.reset();
    }
}

// Seeking frame by frame (stepping a paused preview) replays the script to each frame; the
// feedback must still carry over from one frame to the next, upright (the top half stays where
// it was drawn).
TEST_F(GlslEffectTest, FeedbackAccumulatesOverFramesAndStaysUpright) {
    Shader("grow.frag", R"(
void mainImage(out vec4 c, in vec2 p) {
    vec2 uv = p / iResolution.xy;
    vec4 previous = texture(iChannel0, uv);
    c = previous + (uv.y > 0.5 ? vec4(0.0625, 0.0, 0.0, 0.0) : vec4(0.0));
    c.a = 1.0;
}
)");
    ASSERT_EQ(Load("FXINSTANCE G GLSL grow.frag FEEDBACK\nFXSTART G\n"), 0);
    Image frame;
    for (int k = 0; k < 4; ++k) frame = Frame(0.04f * static_cast<float>(k));
    EXPECT_NEAR(Red(Rgb(frame, 100, 10)), 64, 2);  // four frames of 16
    EXPECT_EQ(Red(Rgb(frame, 100, 470)), 0);
    // The same time again (a paused preview) shows the same frame.
    frame = Frame(0.12f);
    EXPECT_NEAR(Red(Rgb(frame, 100, 10)), 64, 2);
    // A jump back in time starts again from black.
    frame = Frame(0.04f);
    EXPECT_NEAR(Red(Rgb(frame, 100, 10)), 16, 1);
}

TEST_F(GlslEffectTest, PicturesAndLayersBelowAreUpright) {
    // Tall enough that linear filtering near the frame's edges stays within one half.
    Image picture;
    ASSERT_EQ(picture.Create({4, 64, 0, FormatARGB32}), 0);
    for (uint32_t y = 0; y < 64; ++y) {
        const uint32_t colour = y < 32 ? 0xFFFF0000 : 0xFF0000FF;  // top red, bottom blue
        for (uint32_t x = 0; x < 4; ++x) std::memcpy(picture.PixelAddress(x, y), &colour, 4);
    }
    fs::create_directories(dir_.Path() / "data/images");
    ASSERT_EQ(picture.SaveTga((dir_.Path() / "data/images/updown.tga").string()), 0);
    Shader("show.frag",
           "void mainImage(out vec4 c, in vec2 p) { c = texture(iChannel0, p / "
           "iResolution.xy); }\n");
    Shader("top.frag",
           "void mainImage(out vec4 c, in vec2 p) { c = p.y > iResolution.y * 0.5 ? "
           "vec4(0, 1, 0, 1) : vec4(0, 0, 0, 1); }\n");
    struct Case {
        const char* name;
        std::string script;
        uint32_t top, bottom;
    };
    const Case cases[] = {
        {"picture", "FXINSTANCE G GLSL show.frag UPDOWN\nFXSTART G\n", 0xFF0000, 0x0000FF},
        {"picture by command",
         "FXINSTANCE G GLSL show.frag\nFXSTART G\nFXCOMMAND G CHANNEL 0 updown.tga\n", 0xFF0000,
         0x0000FF},
        {"layers below",
         "FXINSTANCE T GLSL top.frag\nFXLAYER T 0\nFXSTART T\n"
         "FXINSTANCE G GLSL show.frag LAYERS\nFXLAYER G 3\nFXSTART G\n",
         0x00FF00, 0x000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CapturedMessages messages;
        ASSERT_EQ(Load(c.script), 0);
        const Image frame = Frame(1.0f);
        EXPECT_EQ(Rgb(frame, 320, 5), c.top);
        EXPECT_EQ(Rgb(frame, 320, 475), c.bottom);
        EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
        host_.reset();
    }
}

// A sine on bin 100 of the 2048-sample analysis: 100 x 44100 / 2048 Hz. The shader spreads row
// 0 of the music channel over the first 512 columns of the frame.
TEST_F(GlslEffectTest, SpectrumOfASineShowsItsPeakInItsColumn) {
    SetMusicMuted(true);
    const double frequency = 100.0 * 44100.0 / 2048.0;
    dir_.Write("data/music/tone.wav", music::EncodeWav(music::Sine(frequency, 0.8, 6.0)));
    Shader("spectrum.frag", R"(
void mainImage(out vec4 c, in vec2 p) {
    float bin = texture(iChannel0, vec2((floor(p.x) + 0.5) / 512.0, 0.25)).x;
    float wave = texture(iChannel0, vec2(0.5, 0.75)).x;
    c = vec4(bin, wave, 0.0, 1.0);
}
)");
    ASSERT_EQ(Load("FXINSTANCE TONE MUSIC MP3 TONE.WAV\nFXINSTANCE SYNC SOUNDSYNCER\n"
                   "FXINSTANCE G GLSL spectrum.frag MUSIC\n"
                   "FXSTART TONE\nFXSTART SYNC\nFXSTART G\nFXCOMMAND SYNC SETINPUT TONE\n"),
              0);
    const Image frame = Frame(2.0f);
    uint32_t loudest = 0;
    int peak = -1;
    for (uint32_t x = 0; x < 512; ++x)
        if (Red(Rgb(frame, x, 240)) > peak) {
            peak = Red(Rgb(frame, x, 240));
            loudest = x;
        }
    EXPECT_EQ(loudest, 100u);
    EXPECT_GT(peak, 150);  // 0.8 of full scale
    EXPECT_LT(Red(Rgb(frame, 50, 240)), 10);
    // The waveform row holds 0.5 + 0.5 x sample; a sine of 0.8 stays within 0.1 .. 0.9.
    EXPECT_GE(Green(Rgb(frame, 10, 240)), 24);
    EXPECT_LE(Green(Rgb(frame, 10, 240)), 231);
}

// Kicks every half second from 0.5 s of music time; the music starts at demo time 0 with its
// 0.3 s lead, as in the sound syncer's test.
TEST_F(GlslEffectTest, IBeatIsOneOnAKickAndGoneBeforeTheNext) {
    SetMusicMuted(true);
    dir_.Write("data/music/kicks.wav", music::EncodeWav(music::KickPattern(4.0, 0.5, 0.5, 0.8)));
    Shader("beat.frag", "void mainImage(out vec4 c, in vec2 p) { c = vec4(iBeat); }\n");
    ASSERT_EQ(Load("FXINSTANCE KICKS MUSIC MP3 KICKS.WAV\nFXINSTANCE SYNC SOUNDSYNCER\n"
                   "FXINSTANCE G GLSL beat.frag\n"
                   "FXSTART KICKS\nFXSTART SYNC\nFXSTART G\nFXCOMMAND SYNC SETINPUT KICKS\n"
                   "FXCOMMAND SYNC BEATTHRESHOLD 0.02 0.3\n"),
              0);
    const float kick = 1.5f - 0.3f;
    EXPECT_EQ(Red(Rgb(Frame(kick + 0.02f), 10, 10)), 255);
    EXPECT_EQ(Red(Rgb(Frame(kick + 0.3f), 10, 10)), 0);
}

// Under a post-processing blur the layer draws into the filter's square target, which is then
// stretched onto the 640 x 480 screen: the shader must still see the screen's size, or its
// circles come out as ellipses. The lower half shows the sizes the shader sees in flat colours,
// which the blur leaves as they are; the upper half is dark left of the middle and bright right
// of it, an edge the blur softens: the proof that the frame went through the filter's target.
// The blur is the lightest of the command's kind that never ends (a fade in of no time).
TEST_F(GlslEffectTest, UnderAFilterTargetTheShaderSeesTheScreensSize) {
    Shader("size.frag",
           "void mainImage(out vec4 c, in vec2 p) {\n"
           "    if (p.y < iResolution.y * 0.5)\n"
           "        c = vec4(iResolution.xy / 1000.0, p.x < iResolution.x ? 1.0 : 0.0, 1.0);\n"
           "    else\n"
           "        c = vec4(vec3(p.x < iResolution.x * 0.5 ? 0.0 : 1.0), 1.0);\n"
           "}\n");
    ASSERT_EQ(Load("FXINSTANCE POST FILTER RENDERTARGET\nFXINSTANCE G GLSL size.frag\n"
                   "FXLAYER G 0\nFXSTART POST\nFXSTART G\nFXCOMMAND POST BLUR FADEIN 0 0.1\n"),
              0);
    const Image frame = Frame(2.0f);
    const uint32_t sizes = Rgb(frame, 320, 360);
    EXPECT_NEAR(Red(sizes), 163, 2);    // 640 / 1000
    EXPECT_NEAR(Green(sizes), 122, 2);  // 480 / 1000
    EXPECT_EQ(Blue(sizes), 255);        // fragCoord spans the screen too
    EXPECT_EQ(Green(Rgb(frame, 160, 120)), 0);
    EXPECT_EQ(Green(Rgb(frame, 480, 120)), 255);
    const int edge = Green(Rgb(frame, 320, 120));
    EXPECT_GT(edge, 0) << "no blur: the frame did not go through the filter's target";
    EXPECT_LT(edge, 255) << "no blur: the frame did not go through the filter's target";
}

TEST_F(GlslEffectTest, ErrorsNameTheFileAndLeaveTheEffectHarmless) {
    Shader("bad.frag",
           "void mainImage(out vec4 c, in vec2 p) {\n    c = vec4(1.0);\n"
           "    c.x = undefined_name;\n}\n");
    Shader("ok.frag", kRedIsTimeOverTen);
    Shader("nothing.frag", "float f(float x) { return x; }\n");
    struct Case {
        const char* name;
        std::string script;
        bool loads;
        std::string message;
    };
    const Case cases[] = {
        {"compile error at the file's own line 3", "FXINSTANCE G GLSL bad.frag\nFXSTART G\n", true,
         "data/shaders/glsl/bad.frag:3:"},
        {"no entry point", "FXINSTANCE G GLSL nothing.frag\nFXSTART G\n", true,
         "neither mainImage"},
        {"missing file", "FXINSTANCE G GLSL missing.frag\nFXSTART G\n", false,
         "data/shaders/glsl/missing.frag: no such shader file"},
        {"missing channel picture", "FXINSTANCE G GLSL ok.frag _ nowhere\nFXSTART G\n", true,
         "channel 1: cannot load the picture data/images/nowhere"},
        {"unknown command", "FXINSTANCE G GLSL ok.frag\nFXSTART G\nFXCOMMAND G WOBBLE 3\n", true,
         "unknown command \"WOBBLE 3\""},
        {"uniform the shader lacks",
         "FXINSTANCE G GLSL ok.frag\nFXSTART G\nFXCOMMAND G UNIFORM X 1\n", true,
         "uses no float uniform X"},
        {"uniform the engine sets",
         "FXINSTANCE G GLSL ok.frag\nFXSTART G\nFXCOMMAND G UNIFORM ITIME 1\n", true,
         "ITIME is set by the engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CapturedMessages messages;
        const int loaded = Load(c.script);
        EXPECT_EQ(loaded == 0, c.loads);
        if (loaded == 0) {
            const Image frame = Frame(1.0f);  // still draws, whatever the effect could not do
            (void)frame;
        }
        bool found = false;
        for (const std::string& error : messages.Errors())
            found |= error.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << (messages.Errors().empty() ? "no error" : messages.LastError());
        host_.reset();
    }
}

// A float uniform bound to a sync track follows it frame by frame, in seeks and in frames played
// on; the expected values are Rocket's interpolation worked out by hand (120 bpm, 8 rows a beat:
// 16 rows a second).
TEST_F(GlslEffectTest, AUniformBoundToATrackFollowsItsValues) {
    Shader("level.frag",
           "uniform float level;\n"
           "void mainImage(out vec4 c, in vec2 p) { c = vec4(level, 0.0, 0.0, 1.0); }\n");
    dir_.Write("data/tracks/sync.rocket",
               "<sync rows=\"2000\" rpb=\"8\"><tracks><track name=\"glow:level\">"
               "<key row=\"0\" value=\"0.1\" interpolation=\"1\"/>"
               "<key row=\"16\" value=\"0.9\" interpolation=\"2\"/>"
               "<key row=\"32\" value=\"0.3\" interpolation=\"3\"/>"
               "<key row=\"48\" value=\"0.7\" interpolation=\"0\"/>"
               "<key row=\"64\" value=\"0.5\" interpolation=\"1\"/>"
               "</track></tracks></sync>");
    struct Probe {
        float time;
        double value;
    } probes[] = {
        {0.03125f, 0.125},  // row 0.5, linear t = 1/32: 0.1 + 0.8 / 32
        {0.5f, 0.5},        // row 8, linear t = 0.5
        {1.25f, 0.80625},   // row 20, smooth t = 0.25: 0.15625; 0.9 - 0.6 x 0.15625
        {2.5f, 0.4},        // row 40, ramp t = 0.5: 0.25; 0.3 + 0.4 x 0.25
        {3.5f, 0.7},        // row 56, step
        {5.0f, 0.5},        // row 80, past the last key
    };
    testing::CapturedMessages messages;
    ASSERT_EQ(Load("FXINSTANCE G GLSL level.frag\nFXLAYER G 1\nFXSTART G\n"
                   "FXCOMMAND G TRACK level glow:level\n"),
              0);
    for (const Probe& probe : probes)
        EXPECT_NEAR(Red(Rgb(Frame(probe.time), 10, 10)), probe.value * 255.0, 1.0)
            << "seek to " << probe.time;
    ASSERT_EQ(host_->RunToTime(0.0f, nullptr), 1);
    for (const Probe& probe : probes) {
        Image frame;
        ASSERT_EQ(host_->PlayOnToTime(probe.time, &frame), 1);
        EXPECT_NEAR(Red(Rgb(frame, 10, 10)), probe.value * 255.0, 1.0)
            << "played on to " << probe.time;
    }
    EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
    host_.reset();

    // A later UNIFORM takes the uniform back from the track; a name no track has reads 0 and
    // is traced once.
    messages.Clear();
    ASSERT_EQ(Load("FXINSTANCE G GLSL level.frag\nFXLAYER G 1\nFXSTART G\n"
                   "FXCOMMAND G TRACK level glow:level\nSYNCTIME 4\nFXCOMMAND G UNIFORM level 1\n"
                   "SYNCTIME 6\nFXCOMMAND G TRACK level nowhere\n"),
              0);
    EXPECT_NEAR(Red(Rgb(Frame(3.5f), 10, 10)), 0.7 * 255.0, 1.0);
    EXPECT_EQ(Red(Rgb(Frame(4.5f), 10, 10)), 255);
    for (float t : {6.5f, 7.0f, 7.5f}) EXPECT_EQ(Red(Rgb(Frame(t), 10, 10)), 0);
    int traced = 0;
    for (const std::string& trace : messages.Traces())
        traced += trace.find("no track \"NOWHERE\"") != std::string::npos;
    EXPECT_EQ(traced, 1);
    EXPECT_TRUE(messages.Errors().empty()) << messages.LastError();
}

}  // namespace
}  // namespace qvn
