// The sound syncer's graph in frames rendered by the demo host on a headless device, with the
// music muted as frame export and headless rendering mute it: the beats must still show.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "audio/music_effect.h"
#include "audio/sound_syncer_effect.h"
#include "audio/tests/audio_fixtures.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/pixel_format.h"
#include "runtime/demo_control.h"
#include "runtime/effect_registry.h"
#include "runtime/script_player.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// The two types the demo below uses, wired as the engine wires them: SETINPUT finds its music
// among the instances of the syncer's own script.
void RegisterAudioEffects() {
    static EffectFactoryOf<MusicEffect> music;
    static EffectFactoryOf<SoundSyncerEffect> sound_syncer;
    RegisterEffectFactory(&music);
    RegisterEffectFactory(&sound_syncer);
    SetInstanceFinder(
        [](ScriptPlayer* player, const char* name) { return player->FindInstance(name); });
}

constexpr double kFirstKick = 0.5;
constexpr double kKickInterval = 0.5;

// The music starts at SYNCTIME 0 with its 0.3 s lead: the demo time at which it plays `seconds`.
float DemoTimeOf(double seconds) {
    return static_cast<float>(seconds - 0.3);
}

class SoundSyncerRenderTest : public testing::AudioTest {
  protected:
    void SetUp() override {
        AudioTest::SetUp();
        ResetEffectRegistry();
        RegisterAudioEffects();
        fs::create_directories(dir_.Path() / "data/music");
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/shaders",
                 dir_.Path() / "data/shaders", fs::copy_options::recursive);
        fs::copy(std::string(QVN_SOURCE_DIR) + "/examples/demo/data/textures",
                 dir_.Path() / "data/textures", fs::copy_options::recursive);
        dir_.Write("data/music/kicks.wav",
                   music::EncodeWav(music::KickPattern(4.0, kFirstKick, kKickInterval, 0.8)));
        dir_.Write("data/demo.txt",
                   "FXINSTANCE KICKS MUSIC MP3 KICKS.WAV\n"
                   "FXINSTANCE SYNC SOUNDSYNCER\n"
                   "FXSTART KICKS\nFXSTART SYNC\n"
                   "FXCOMMAND SYNC SETINPUT KICKS\n"
                   "FXCOMMAND SYNC BEATTHRESHOLD 0.02 0.3\n"
                   "FXCOMMAND SYNC DRAW ON\n"
                   "SYNCTIME 10\n");
        cwd_ = std::make_unique<testing::ScopedWorkingDirectory>(dir_.Path());
        gfx::display::Init(0);
        host_ = std::make_unique<DemoControl>();
        ASSERT_EQ(host_->InitDisplay(gfx::DeviceRequest{}), 0);
        ASSERT_EQ(host_->LoadDemo((dir_.Path() / "data/demo.txt").string()), 0);
    }
    void TearDown() override {
        host_.reset();
        gfx::display::Shutdown();
        cwd_.reset();
        ResetEffectRegistry();
        AudioTest::TearDown();
    }

    static uint32_t Rgb(const Image& image, uint32_t x, uint32_t y) {
        return UnpackPixel(image.format,
                           ReadPixelValue(image.PixelAddress(x, y), image.format.bitsPerPixel)) &
               0xFFFFFF;
    }

    // The amplitude limit's line: y = 480 - 480 x 0.3 x 0.5 = 408, from x 0 to 0.02 x 640.
    struct LimitColours {
        int green = 0, red = 0;
    };
    static LimitColours LimitLine(const Image& image) {
        LimitColours colours;
        for (uint32_t x = 0; x < 12; ++x) {
            const uint32_t rgb = Rgb(image, x, 408);
            colours.green += rgb == 0x00FF00;
            colours.red += rgb == 0xFF0000;
        }
        return colours;
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedWorkingDirectory> cwd_;
    std::unique_ptr<DemoControl> host_;
};

TEST_F(SoundSyncerRenderTest, ExportedFramesShowTheBeatsOfMutedMusic) {
    SetMusicMuted(true);
    for (int kick = 0; kick < 3; ++kick) {
        SCOPED_TRACE(kick);
        const double at = kFirstKick + kick * kKickInterval;
        Image on_kick, between, again;
        ASSERT_EQ(host_->RunToTime(DemoTimeOf(at + 0.02), &on_kick), 1);
        ASSERT_EQ(host_->RunToTime(DemoTimeOf(at + 0.3), &between), 1);
        ASSERT_EQ(host_->RunToTime(DemoTimeOf(at + 0.02), &again), 1);
        ASSERT_TRUE(on_kick.valid && between.valid && again.valid);

        const LimitColours beat = LimitLine(on_kick);
        EXPECT_GT(beat.green, 6);
        EXPECT_EQ(beat.red, 0);
        const LimitColours quiet = LimitLine(between);
        EXPECT_GT(quiet.red, 6);
        EXPECT_EQ(quiet.green, 0);
        // The kick's spectrum rises well above the limit line at the left: white.
        int white = 0;
        for (uint32_t y = 200; y < 400; ++y)
            for (uint32_t x = 0; x < 20; ++x) white += Rgb(on_kick, x, y) == 0xFFFFFF;
        EXPECT_GT(white, 0);
        // The same time renders the same frame.
        ASSERT_EQ(on_kick.pitch * on_kick.height, again.pitch * again.height);
        EXPECT_EQ(0, std::memcmp(on_kick.pixels, again.pixels, on_kick.pitch * on_kick.height));
    }
}

TEST_F(SoundSyncerRenderTest, DrawOffHidesTheGraph) {
    SetMusicMuted(true);
    Image shown, hidden;
    ASSERT_EQ(host_->RunToTime(DemoTimeOf(kFirstKick + 0.02), &shown), 1);
    ASSERT_GT(LimitLine(shown).green, 6);
    Effect* syncer = host_->GetPlayer().FindInstance("SYNC");
    ASSERT_NE(syncer, nullptr);
    syncer->Command(0.0f, "DRAW OFF");
    ASSERT_EQ(host_->RenderFrame(DemoTimeOf(kFirstKick + 0.02), &hidden), 1);
    const LimitColours colours = LimitLine(hidden);
    EXPECT_EQ(colours.green + colours.red, 0);
}

}  // namespace
}  // namespace qvn
