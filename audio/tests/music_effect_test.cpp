// MUSIC: loading from data/Music/ with its messages, where Start puts the song, muting, and
// stopping.
#include <gtest/gtest.h>

#include <cmath>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/audio_layer.h"
#include "audio/music_effect.h"
#include "audio/tests/audio_fixtures.h"
#include "runtime/demo_clock.h"
#include "runtime/effect.h"

namespace qvn {
namespace {

using audio::ChannelState;
using testing::AudioTest;
using testing::CapturedMessages;
using testing::DemoTree;

class MusicEffectTest : public AudioTest {
  protected:
    void SetUp() override {
        AudioTest::SetUp();
        tree_ = std::make_unique<DemoTree>();
    }
    void TearDown() override {
        tree_.reset();
        AudioTest::TearDown();
    }
    std::unique_ptr<DemoTree> tree_;
};

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

TEST_F(MusicEffectTest, MissingFilesAreReportedWithTheirPath) {
    CapturedMessages messages;
    for (const char* parameters : {"MP3 NOPE.MP3", "TRACK NOPE.MOD"}) {
        SCOPED_TRACE(parameters);
        MusicEffect music;
        EXPECT_EQ(music.Load("TUNE", parameters), -1);
        const std::string expected = std::string("Error file not found data/Music/") +
                                     (parameters + std::string(parameters).find(' ') + 1);
        EXPECT_EQ(messages.LastError(), expected);
    }
}

TEST_F(MusicEffectTest, LoadsStreamsAndModulesWhateverTheCaseOfTheName) {
    tree_->AddMusic("tune.mp3", music::EncodeMp3(music::Sine(440.0, 0.5, 0.5), 128));
    tree_->AddMusic("song.mod", music::WriteMod(music::SteadyModule(1)));
    MusicEffect stream_music, module_music;
    ASSERT_EQ(stream_music.Load("TUNE", "MP3 TUNE.MP3"), 0);
    ASSERT_EQ(module_music.Load("SONG", "TRACK\tSONG.MOD"), 0);
    EXPECT_STREQ(stream_music.GetInstanceName(), "TUNE");
    EXPECT_NE(stream_music.GetStream(), 0u);
    EXPECT_EQ(stream_music.GetModule(), 0u);
    EXPECT_EQ(stream_music.GetChannel(), stream_music.GetStream());
    EXPECT_EQ(module_music.GetStream(), 0u);
    EXPECT_NE(module_music.GetModule(), 0u);
    EXPECT_EQ(module_music.GetChannel(), module_music.GetModule());

    // Loading again releases the old channel; unloading releases the new one.
    const uint32_t first = stream_music.GetStream();
    ASSERT_EQ(stream_music.Load("TUNE", "MP3 TUNE.MP3"), 0);
    EXPECT_EQ(audio::GetChannelState(first), ChannelState::kUnknown);
    const uint32_t second = stream_music.GetStream();
    stream_music.Unload();
    EXPECT_EQ(stream_music.GetChannel(), 0u);
    EXPECT_EQ(audio::GetChannelState(second), ChannelState::kUnknown);
}

// A file that is there but does not decode is reported once, by name, and plays nothing; the
// demo goes on.
TEST_F(MusicEffectTest, FilesThatDoNotDecodeAreReportedOnceAndGiveASilentInstance) {
    const std::string mp3 = music::EncodeMp3(music::Sine(440.0, 0.5, 0.5), 128);
    tree_->AddMusic("notes.txt", "these are not music");
    tree_->AddMusic("noise.mp3", testing::RandomBytes(100000));
    tree_->AddMusic("cut.mp3", mp3.substr(0, 300));
    tree_->AddMusic("header.flac", testing::FlacHeaderWithoutFrames());
    ASSERT_EQ(audio::InitOutput(), 0);
    for (const char* parameters :
         {"MP3 NOTES.TXT", "TRACK NOTES.TXT", "MP3 NOISE.MP3", "MP3 CUT.MP3", "MP3 HEADER.FLAC"}) {
        SCOPED_TRACE(parameters);
        CapturedMessages messages;
        MusicEffect music;
        EXPECT_EQ(music.Load("QUIET", parameters), 0);
        ASSERT_EQ(messages.Errors().size(), 1u);
        const std::string path =
            std::string("data/Music/") + (parameters + std::string(parameters).find(' ') + 1);
        EXPECT_EQ(messages.LastError().rfind("Error loading " + path + ": ", 0), 0u)
            << messages.LastError();
        EXPECT_NE(messages.LastError().find("QUIET plays no music"), std::string::npos);
        EXPECT_EQ(music.GetChannel(), 0u);
        // Start and Stop with no channel reach the layer with handle 0: harmless and quiet.
        SetDemoTime(3.0f);
        EXPECT_EQ(music.Start(1.0f), 0);
        EXPECT_EQ(music.Stop(), 0);
        EXPECT_EQ(messages.Errors().size(), 1u);
    }
}

TEST_F(MusicEffectTest, UnknownKeywordsGiveASilentInstanceAndATrace) {
    for (const char* parameters : {"OGG NOTES.TXT", ""}) {
        SCOPED_TRACE(parameters);
        CapturedMessages messages;
        MusicEffect music;
        EXPECT_EQ(music.Load("QUIET", parameters), 0);
        EXPECT_TRUE(messages.Errors().empty());
        EXPECT_TRUE(Contains(messages.Traces(),
                             "unknown keyword \"" + std::string(parameters).substr(0, 3) + "\""));
        EXPECT_EQ(music.GetChannel(), 0u);
    }
}

TEST_F(MusicEffectTest, StartPlacesTheStreamAtTheDemoTimeInWholeFrames) {
    // Long enough for the seek example: 61 seconds of stereo at 44100 Hz and of mono at 22050.
    tree_->AddMusic("stereo.wav", music::EncodeWav(music::Sine(440.0, 0.1, 61.0, 44100, 2)));
    tree_->AddMusic("mono.wav", music::EncodeWav(music::Sine(440.0, 0.1, 61.0, 22050, 1)));
    MusicEffect stereo, mono;
    ASSERT_EQ(stereo.Load("STEREO", "MP3 STEREO.WAV"), 0);
    ASSERT_EQ(mono.Load("MONO", "MP3 MONO.WAV"), 0);
    ASSERT_EQ(audio::InitOutput(), 0) << audio::LastError();

    // The offset is clock - start + 0.3 in float32, times the bytes a second, truncated, then
    // aligned down to a frame.
    // Heard, the mixer may already have taken a few buffers of 1024 output frames when we look:
    // 4096 bytes of the stereo stream, 1024 of the mono one at half the rate.
    struct Case {
        MusicEffect* music;
        float clock, start;
        int64_t bytes;
        int64_t buffer_bytes;
    };
    const int64_t stereo_end = 61 * 176400;
    const Case cases[] = {
        {&stereo, 10.0f, 10.0f, 52920, 4096},     // 0.3 s in: 52920.004
        {&stereo, 9.9f, 10.0f, 35276, 4096},      // 0.2 s in: 35279.93, aligned down from 35279
        {&stereo, 9.5f, 10.0f, 0, 4096},          // before the start: from the beginning
        {&stereo, 65.0f, 5.0f, 10636920, 4096},   // a seek: 176400 x 60.3f is 10636920 in float32
        {&mono, 65.0f, 5.0f, 2659230, 1024},      // 44100 x 60.3f, two bytes a frame
        {&stereo, 1000.0f, 0.0f, stereo_end, 1},  // past the end: the end, and nothing to play
    };
    for (bool muted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "muted " << muted << ", clock " << c.clock << ", start " << c.start);
            SetMusicMuted(muted);
            c.music->Reset();
            SetDemoTime(c.clock);
            ASSERT_EQ(c.music->Start(c.start), 0);
            const int64_t position = audio::GetStreamPosition(c.music->GetStream());
            if (muted) {
                EXPECT_EQ(position, c.bytes);
                EXPECT_EQ(audio::GetChannelState(c.music->GetStream()), ChannelState::kSilent);
            } else {
                EXPECT_GE(position, c.bytes);
                EXPECT_LT(position - c.bytes, 20 * c.buffer_bytes);
                EXPECT_EQ((position - c.bytes) % c.buffer_bytes, 0);
                EXPECT_TRUE(c.music->IsPlaying());
            }
        }
    }
}

TEST_F(MusicEffectTest, ModuleStartsAtTheWholeSecond) {
    tree_->AddMusic("song.mod", music::WriteMod(music::SteadyModule(2)));  // rows of 0.12 s
    MusicEffect music;
    ASSERT_EQ(music.Load("SONG", "TRACK SONG.MOD"), 0);
    ASSERT_EQ(audio::InitOutput(), 0) << audio::LastError();
    SetDemoTime(17.6f);  // 17.6 - 5.0 + 0.3 = 12.9 s in
    ASSERT_EQ(music.Start(5.0f), 0);
    EXPECT_EQ(audio::GetChannelState(music.GetModule()), ChannelState::kPlaying);
    // Heard, the mixer may already have played a few buffers of 1024 frames when we look: the
    // start is 12.0 s and anything beyond it whole buffers.
    const double buffers = (audio::GetChannelPosition(music.GetModule()) - 12.0) * 44100.0 / 1024.0;
    EXPECT_GE(buffers, -1e-6);
    EXPECT_LT(buffers, 20.0);
    EXPECT_NEAR(buffers, std::round(buffers), 1e-6);

    music.Reset();
    SetMusicMuted(true);
    ASSERT_EQ(music.Start(5.0f), 0);
    EXPECT_EQ(audio::GetChannelState(music.GetModule()), ChannelState::kSilent);
    EXPECT_NEAR(audio::GetChannelPosition(music.GetModule(), 17.6f), 12.0, 1e-9);
}

// Heard from where Start put it, the song stands for exactly the demo time it was started at,
// never a moment before (before 0 a player takes it for no music). It is looked at before the
// output takes its first block: the channel's position is read on either side of the look, and
// a start where the output moved it in between (it takes a block every 23 ms, the looks are
// microseconds apart) is started again.
TEST_F(MusicEffectTest, TheSongHeardFromItsStartStandsForItsStart) {
    tree_->AddMusic("tune.wav", music::EncodeWav(music::Sine(440.0, 0.1, 8.0)));
    tree_->AddMusic("song.mod", music::WriteMod(music::SteadyModule(2)));
    MusicEffect stream, module;
    ASSERT_EQ(stream.Load("TUNE", "MP3 TUNE.WAV"), 0);
    ASSERT_EQ(module.Load("SONG", "TRACK SONG.MOD"), 0);
    ASSERT_EQ(audio::InitOutput(), 0) << audio::LastError();
    struct Case {
        const char* name;
        MusicEffect* music;
        float start;      // the demo time too
        double position;  // where Start puts the channel, in seconds of its audio
    };
    const Case cases[] = {
        // 0.3 s in, 13230 frames: 0 + 13230 / 44100 - (double)0.3f is -1.2e-8 unclamped.
        {"stream at 0", &stream, 0.0f, 13230.0 / 44100.0},
        {"stream at 5", &stream, 5.0f, 13230.0 / 44100.0},
        // From the whole second 0.3 s in, the beginning: 0 + 0 - 0.3 unclamped.
        {"module at 0", &module, 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool looked = false;
        for (int attempt = 0; attempt < 100 && !looked; ++attempt) {
            c.music->Reset();
            SetDemoTime(c.start);
            ASSERT_EQ(c.music->Start(c.start), 0);
            const uint32_t channel = c.music->GetChannel();
            const double before = audio::GetChannelPosition(channel);
            const double heard = c.music->AudibleDemoTime();
            const double after = audio::GetChannelPosition(channel);
            if (before != c.position || after != c.position) continue;
            looked = true;
            EXPECT_EQ(heard, static_cast<double>(c.start));
        }
        EXPECT_TRUE(looked) << "the output took a block between the looks every time";
    }
}

TEST_F(MusicEffectTest, MutedMusicMakesNoSoundAndItsStopLeavesPlayingClear) {
    tree_->AddMusic("tune.wav", music::EncodeWav(music::Sine(440.0, 0.5, 2.0)));
    MusicEffect music;
    ASSERT_EQ(music.Load("TUNE", "MP3 TUNE.WAV"), 0);
    // The disk driver writes what the output plays into a file: it must stay silent.
    const std::string played = tree_->Dir() / "played.raw";
    setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    ASSERT_EQ(audio::InitOutput("disk"), 0) << audio::LastError();
    ASSERT_EQ(audio::StartOutput(), 0);
    SetMusicMuted(true);
    SetDemoTime(0.0f);
    ASSERT_EQ(music.Start(0.0f), 0);
    EXPECT_FALSE(music.IsPlaying());
    // Played silently: never mixed, so the heard position stays where Start put it.
    EXPECT_EQ(audio::GetChannelState(music.GetStream()), ChannelState::kSilent);
    const int64_t position = audio::GetStreamPosition(music.GetStream());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(audio::GetStreamPosition(music.GetStream()), position);
    audio::FreeOutput();
    unsetenv("SDL_DISKAUDIOFILE");
    const std::string bytes = testing::ReadBytes(played);
    EXPECT_GE(bytes.size(), 4096u);  // at least one buffer went out
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);

    EXPECT_EQ(music.Stop(), 0);
    EXPECT_FALSE(music.IsPlaying());
    EXPECT_EQ(audio::GetChannelState(music.GetStream()), ChannelState::kStopped);
}

TEST_F(MusicEffectTest, StopStopsEveryChannelNotOnlyItsOwn) {
    tree_->AddMusic("a.wav", music::EncodeWav(music::Sine(440.0, 0.5, 2.0)));
    tree_->AddMusic("b.mod", music::WriteMod(music::SteadyModule(1)));
    MusicEffect a, b;
    ASSERT_EQ(a.Load("A", "MP3 A.WAV"), 0);
    ASSERT_EQ(b.Load("B", "TRACK B.MOD"), 0);
    ASSERT_EQ(audio::InitOutput(), 0);
    ASSERT_EQ(a.Start(0.0f), 0);
    ASSERT_EQ(b.Start(0.0f), 0);
    EXPECT_TRUE(a.IsPlaying());
    EXPECT_EQ(audio::GetChannelState(b.GetModule()), ChannelState::kPlaying);
    EXPECT_EQ(a.Stop(), 0);
    EXPECT_FALSE(a.IsPlaying());
    EXPECT_EQ(audio::GetChannelState(a.GetStream()), ChannelState::kStopped);
    EXPECT_EQ(audio::GetChannelState(b.GetModule()), ChannelState::kStopped);
}

TEST_F(MusicEffectTest, EffectInterface) {
    MusicEffect music;
    EXPECT_STREQ(music.GetName(), "MUSIC");
    EXPECT_STREQ(music.GetDescription(), "Reproduces an MP3 or IT");
    EXPECT_FALSE(music.NeedsPrecache());
    EXPECT_EQ(music.Update(1.0f), 1);
    const OptionPair* options = nullptr;
    ASSERT_EQ(music.GetLoadOptions(&options), 2);
    EXPECT_STREQ(options[0].text, "MP3 filename");
    EXPECT_STREQ(
        options[1].description,
        "loads it,mod,etc from data/music. Note that studio wont be able to set pos on it");
    ASSERT_EQ(music.GetCommandOptions(&options), 1);
    EXPECT_STREQ(options[0].text, "No commands available");
    EXPECT_EQ(music.Command(0.0f, "LAYER 12"), 0);
    EXPECT_EQ(music.GetLayer(), 12);
    EXPECT_EQ(music.Command(0.0f, "VOLUME 50"), 0);
}

TEST_F(MusicEffectTest, MusicSystemStartFailureIsReportable) {
    CapturedMessages messages;
    EXPECT_EQ(StartMusicSystem("no-such-driver"), -1);
    EXPECT_TRUE(Contains(messages.Traces(), "StartMusicSystem()"));
    EXPECT_STREQ(kMusicSystemFailure, "Couldn't start music sys. Quitting");
    EXPECT_EQ(StartMusicSystem("dummy"), 0);
    EXPECT_TRUE(audio::OutputIsOpen());
    StopMusicSystem();
    EXPECT_FALSE(audio::OutputIsOpen());
}

}  // namespace
}  // namespace qvn
