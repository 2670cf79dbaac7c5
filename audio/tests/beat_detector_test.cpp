// The beat detector over real decoded music, and the SOUNDSYNCER commands that drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "audio/audio_layer.h"
#include "audio/beat_detector.h"
#include "audio/music_effect.h"
#include "audio/sound_syncer_effect.h"
#include "audio/tests/audio_fixtures.h"
#include "runtime/demo_clock.h"

namespace qvn {
namespace {

using testing::AudioTest;
using testing::DemoTree;

// Kicks every half second from 0.5 s on; at 44100 Hz.
constexpr double kFirstKick = 0.5;
constexpr double kKickInterval = 0.5;

// SETINPUT finds instances through the script player that owns the syncer; the player is not
// part of these tests, so a table keyed by a stand-in owner plays its part.
int g_owner_tag = 0;
ScriptPlayer* const kOwner = reinterpret_cast<ScriptPlayer*>(&g_owner_tag);
std::map<std::string, Effect*> g_instances;

Effect* FindInstance(ScriptPlayer* owner, const char* name) {
    if (owner != kOwner) return nullptr;
    const auto found = g_instances.find(name);
    return found == g_instances.end() ? nullptr : found->second;
}

class BeatDetectorTest : public AudioTest {
  protected:
    void SetUp() override {
        AudioTest::SetUp();
        tree_ = std::make_unique<DemoTree>();
        previous_finder_ = SetInstanceFinder(FindInstance);
        syncer_.Load("SYNC", "");
        syncer_.SetOwner(kOwner);
    }
    void TearDown() override {
        g_instances.clear();
        SetInstanceFinder(previous_finder_);
        tree_.reset();
        AudioTest::TearDown();
    }

    // A muted MUSIC instance over the kick pattern, started at SYNCTIME 0 with the clock at
    // `clock` (as a seek to `clock` starts it), and made the detector's input.
    void StartKicks(MusicEffect& music, float clock) {
        if (music.GetChannel() == 0) {
            tree_->AddMusic("kicks.wav", music::EncodeWav(music::KickPattern(4.0, kFirstKick,
                                                                             kKickInterval, 0.8)));
            ASSERT_EQ(music.Load("KICKS", "MP3 KICKS.WAV"), 0);
            g_instances["KICKS"] = &music;
            syncer_.Command(0.0f, "SETINPUT KICKS");
        }
        SetMusicMuted(true);
        music.Reset();
        SetDemoTime(clock);
        music.Start(0.0f);
    }

    // The demo time at which the music (started at 0 with its 0.3 s lead) plays `seconds`.
    static float DemoTimeOf(double seconds) { return static_cast<float>(seconds - 0.3); }

    std::unique_ptr<DemoTree> tree_;
    SoundSyncerEffect syncer_;
    InstanceFinder previous_finder_ = nullptr;
};

TEST(SpectrumHasBeat, ExaminesTheLowestPeakFractionAgainstAStrictAmplitude) {
    float bins[kBeatSpectrumBins] = {};
    bins[101] = 0.5f;
    bins[1023] = 0.9f;
    struct Case {
        float peak, amplitude;
        bool beat;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.1f, 0.3f, true},                          // 102.4 bins: 0 to 101, bin 101 is above
        {0.0986f, 0.3f, false},                      // 100.97 bins: 0 to 100
        {0.1f, 0.5f, false},                         // strictly greater
        {0.1f, 0.6f, false},    {1.0f, 0.6f, true},  // every bin: 1023 counts
        {1.5f, 0.6f, true},     {1e30f, 0.6f, true},  {-0.5f, 0.0f, false},  // none
        {nan, 0.0f, false},     {0.0f, -1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.peak << " " << c.amplitude);
        EXPECT_EQ(SpectrumHasBeat(bins, c.peak, c.amplitude), c.beat);
    }
}

TEST_F(BeatDetectorTest, WithoutInputThereIsNoBeat) {
    float peak = -1.0f, amplitude = -1.0f;
    GetBeatParameters(&peak, &amplitude);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(amplitude, 1.0f);
    GetBeatParameters(nullptr, nullptr);
    EXPECT_FALSE(IsBeat(1.0f));
    const float* bins = nullptr;
    ASSERT_TRUE(GetSpectrum(1.0f, &bins));
    EXPECT_TRUE(std::all_of(bins, bins + kBeatSpectrumBins, [](float bin) { return bin == 0.0f; }));
    SetBeatParameters(1.0f, 0.0f);  // even the widest setting finds nothing in silence
    EXPECT_FALSE(IsBeat(2.0f));
}

TEST_F(BeatDetectorTest, IsBeatFollowsTheThresholdOverAKickPattern) {
    MusicEffect music;
    StartKicks(music, 0.0f);
    struct Case {
        const char* threshold;
        bool on_kick;  // expected 20 ms into each kick
        bool between;  // expected 300 ms after it
    };
    const Case cases[] = {
        {"BEATTHRESHOLD 0.02 0.3", true, false},   // the lowest 20 bins (below 430 Hz)
        {"BEATTHRESHOLD 0.02 2.0", false, false},  // above anything the kick reaches
        {"BEATTHRESHOLD 0 0.3", false, false},     // no bin examined
        {"BEATTHRESHOLD 1 0.01", true, true},      // so low that the kick's tail counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        syncer_.Command(0.0f, c.threshold);
        for (int kick = 0; kick < 6; ++kick) {
            const double at = kFirstKick + kick * kKickInterval;
            EXPECT_EQ(IsBeat(DemoTimeOf(at + 0.02)), c.on_kick) << "kick " << kick;
            EXPECT_EQ(IsBeat(DemoTimeOf(at + 0.3)), c.between) << "after kick " << kick;
        }
    }
    // Stopping the music (FXSTOP) ends the beats, as it would in live playback.
    syncer_.Command(0.0f, "BEATTHRESHOLD 0.02 0.3");
    music.Stop();
    EXPECT_FALSE(IsBeat(DemoTimeOf(kFirstKick + 0.02 + 2 * kKickInterval)));
}

TEST_F(BeatDetectorTest, MutedSpectrumAndWaveformAreTheDecodedAudioAtTheMusicsPosition) {
    MusicEffect music;
    const float seek = 1.7f;
    StartKicks(music, seek);
    const std::vector<int16_t> samples = testing::StreamSamples(music.GetStream());
    const int64_t frames = static_cast<int64_t>(samples.size()) / 2;
    // Started at SYNCTIME 0 with the clock at the seek target: 176400 x 2.0f bytes in.
    const int64_t start_frame = static_cast<int64_t>(176400.0f * (seek + 0.3f)) / 4;
    for (float time : {seek, 1.75f, 2.2f, 3.01f}) {
        SCOPED_TRACE(time);
        const int64_t frame =
            start_frame +
            static_cast<int64_t>(std::floor((static_cast<double>(time) - seek) * 44100));
        float mono[audio::kSpectrumWindow];
        for (int i = 0; i < audio::kSpectrumWindow; ++i) {
            const int64_t index = frame - audio::kSpectrumWindow / 2 + i;
            mono[i] =
                index < 0 || index >= frames
                    ? 0.0f
                    : (static_cast<float>(samples[2 * index]) + samples[2 * index + 1]) / 65536.0f;
        }
        float expected[audio::kSpectrumBins];
        audio::ComputeSpectrum(mono, expected);
        const float* bins = nullptr;
        ASSERT_TRUE(GetSpectrum(time, &bins));
        EXPECT_TRUE(std::equal(bins, bins + kBeatSpectrumBins, expected));
        // The waveform is the window that analysis read.
        const float* window = nullptr;
        ASSERT_TRUE(GetWaveform(time, &window));
        EXPECT_TRUE(std::equal(window, window + kBeatSpectrumWindow, mono));
    }
}

TEST_F(BeatDetectorTest, TwoRendersOfTheSameTimeGiveTheSameSpectrumAndBeat) {
    MusicEffect music;
    syncer_.Command(0.0f, "BEATTHRESHOLD 0.02 0.3");
    const float kick_time = DemoTimeOf(kFirstKick + 3 * kKickInterval + 0.02);
    std::vector<float> renders[2];
    bool beats[2] = {};
    for (int render = 0; render < 2; ++render) {
        // As a frame export does: seek to the frame's time (reset, then start the music there).
        StartKicks(music, kick_time);
        const float* bins = nullptr;
        ASSERT_TRUE(GetSpectrum(kick_time, &bins));
        renders[render].assign(bins, bins + kBeatSpectrumBins);
        beats[render] = IsBeat(kick_time);
        // Ask about another time in between, so the second render cannot reuse the first.
        IsBeat(kick_time + 0.25f);
    }
    EXPECT_EQ(renders[0], renders[1]);
    EXPECT_TRUE(beats[0]);
    EXPECT_TRUE(beats[1]);
}

TEST_F(BeatDetectorTest, OneAnalysisServesEveryCallerAtTheSameTime) {
    MusicEffect music;
    StartKicks(music, 0.0f);
    syncer_.Command(0.0f, "BEATTHRESHOLD 0.02 0.3");
    const float on_kick = DemoTimeOf(kFirstKick + 0.02);
    ASSERT_TRUE(IsBeat(on_kick));
    // With the music gone, a second question at the same time is still answered from the
    // analysis already made; a new time needs a new one, which fails.
    music.Unload();
    EXPECT_TRUE(IsBeat(on_kick));
    const float* bins = nullptr;
    EXPECT_TRUE(GetSpectrum(on_kick, &bins));
    EXPECT_FALSE(IsBeat(on_kick + 0.04f));
    EXPECT_FALSE(GetSpectrum(on_kick + 0.04f, &bins));
}

TEST_F(BeatDetectorTest, AStaleInputNeverReachesANewerChannel) {
    MusicEffect music;
    StartKicks(music, 0.0f);
    syncer_.Command(0.0f, "BEATTHRESHOLD 1 0.0");
    const uint32_t stale = GetBeatInput();
    music.Unload();
    // A new music playing silently everywhere: were the old handle reused, it would answer.
    tree_->AddMusic("other.wav", music::EncodeWav(music::Sine(100.0, 0.9, 4.0)));
    MusicEffect other;
    ASSERT_EQ(other.Load("OTHER", "MP3 OTHER.WAV"), 0);
    other.Start(0.0f);
    EXPECT_NE(other.GetStream(), stale);
    EXPECT_EQ(GetBeatInput(), stale);
    EXPECT_FALSE(IsBeat(1.0f));
    const float* bins = nullptr;
    EXPECT_FALSE(GetSpectrum(1.0f, &bins));
}

TEST_F(BeatDetectorTest, SetInputAcceptsOnlyAMusicInstanceOfTheSameScript) {
    tree_->AddMusic("tune.wav", music::EncodeWav(music::Sine(440.0, 0.5, 0.5)));
    tree_->AddMusic("song.mod", music::WriteMod(music::SteadyModule(1)));
    MusicEffect tune, song;
    ASSERT_EQ(tune.Load("TUNE", "MP3 TUNE.WAV"), 0);
    ASSERT_EQ(song.Load("SONG", "TRACK SONG.MOD"), 0);
    SoundSyncerEffect other_syncer;
    other_syncer.Load("OTHER", "");
    g_instances = {{"TUNE", &tune}, {"SONG", &song}, {"OTHER", &other_syncer}};

    struct Case {
        const char* command;
        uint32_t input;  // after the command, starting from 0
    };
    const Case cases[] = {
        {"SETINPUT TUNE", tune.GetStream()},
        {"SETINPUT tune", tune.GetStream()},  // names are matched upper-cased
        {"SETINPUT SONG", song.GetModule()},  // a module when there is no stream
        {"SETINPUT OTHER", 0},                // not a music instance
        {"SETINPUT NOBODY", 0},
        {"SETINPUT", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetBeatInput(0);
        EXPECT_EQ(syncer_.Command(0.0f, c.command), 0);
        EXPECT_EQ(GetBeatInput(), c.input);
    }
    // A syncer that no script owns has nothing to look in.
    SoundSyncerEffect orphan;
    orphan.Load("ORPHAN", "");
    SetBeatInput(0);
    EXPECT_EQ(orphan.Command(0.0f, "SETINPUT TUNE"), 0);
    EXPECT_EQ(GetBeatInput(), 0u);
}

TEST_F(BeatDetectorTest, SyncerCommandsDrawAndThreshold) {
    struct DrawCase {
        const char* command;
        bool draw;
    };
    for (const DrawCase& c :
         {DrawCase{"DRAW ON", true}, DrawCase{"DRAW OFF", false}, DrawCase{"DRAW YES", true},
          DrawCase{"DRAW", false}, DrawCase{"DRAW\tON", true}, DrawCase{"DRAW off", false}}) {
        SCOPED_TRACE(c.command);
        syncer_.Command(0.0f, "DRAW ON");
        syncer_.Command(0.0f, "DRAW OFF");
        EXPECT_EQ(syncer_.Command(0.0f, c.command), 0);
        EXPECT_EQ(syncer_.IsDrawing(), c.draw);
    }
    syncer_.Command(0.0f, "DRAW ON");
    syncer_.Reset();
    EXPECT_FALSE(syncer_.IsDrawing());

    struct ThresholdCase {
        const char* command;
        float peak, amplitude;
    };
    const ThresholdCase cases[] = {
        {"BEATTHRESHOLD 0.1 0.3", 0.1f, 0.3f},
        {"BEATTHRESHOLD 0.5", 0.25f, 0.75f},  // both numbers or nothing
        {"BEATTHRESHOLD", 0.25f, 0.75f},
        {"BEATTHRESHOLD X Y", 0.25f, 0.75f},
        {"BEATTHRESHOLD 1.5 -2", 1.5f, -2.0f},
        {"LOUDER 0.9 0.9", 0.25f, 0.75f},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.command);
        SetBeatParameters(0.25f, 0.75f);
        EXPECT_EQ(syncer_.Command(0.0f, c.command), 0);
        float peak = 0.0f, amplitude = 0.0f;
        GetBeatParameters(&peak, &amplitude);
        EXPECT_EQ(peak, c.peak);
        EXPECT_EQ(amplitude, c.amplitude);
    }
    EXPECT_EQ(syncer_.Command(0.0f, "LAYER 9"), 0);
    EXPECT_EQ(syncer_.GetLayer(), 9);
}

TEST_F(BeatDetectorTest, SyncerEffectInterface) {
    EXPECT_STREQ(syncer_.GetName(), "SOUNDSYNCER");
    EXPECT_STREQ(syncer_.GetDescription(), "Allows tuning of beatmatcher");
    EXPECT_STREQ(syncer_.GetInstanceName(), "SYNC");
    const OptionPair* options = nullptr;
    ASSERT_EQ(syncer_.GetLoadOptions(&options), 1);
    EXPECT_STREQ(options[0].text, "");
    ASSERT_EQ(syncer_.GetCommandOptions(&options), 4);
    EXPECT_STREQ(options[0].text, "SETINPUT namemusicfx");
    EXPECT_STREQ(options[3].description, "DONT DRAW GRAPH");
    EXPECT_EQ(syncer_.Start(0.0f), 0);
    EXPECT_EQ(syncer_.Update(0.0f), 1);  // draws nothing (no device), still running
    EXPECT_EQ(syncer_.Stop(), 0);
}

}  // namespace
}  // namespace qvn
