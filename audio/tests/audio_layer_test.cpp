// The audio layer on real decoders and a real SDL output (the dummy driver, or the disk driver
// where what was played must be compared with what was decoded).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <mpg123.h>
#include <sndfile.h>

#include "audio/audio_layer.h"
#include "audio/tests/audio_fixtures.h"

namespace qvn::audio {
namespace {

using music::Pcm;
using testing::AudioTest;

// Checks the audio layer from encoded bytes to finished sound: music is synthesised in memory,
// handed over, and judged by what the layer gives back. A channel is either heard through an
// opened output, where the mixer thread moves it and the tests must wait, or played silently,
// where the caller's clock alone gives its position and no output is needed. Decoded samples and
// RenderModule serve as the reference for the spectrum, the live output and the offline mix. The
// output and the last error belong to the layer as a whole, so the cases rely on the fixture for a
// clean start.
class AudioLayerTest : public AudioTest {};

// Waits (up to `limit`) for a condition the mixer thread makes true.
template <typename Condition>
bool WaitFor(Condition condition,
             std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look after the deadline: the final sleep may have run past it just as the mixer
    // made the condition true.
    return condition();
}

// Callers pass temporary strings and go on using the stream, so CreateStream must be finished with
// the bytes by the time it returns.
Handle StreamOf(const std::string& bytes) {
    return CreateStream(bytes.data(), bytes.size());
}

TEST_F(AudioLayerTest, Mp3OfAKnownSineHasItsLengthRateAndChannels) {
    // The expected length is in bytes of 16-bit samples: half a second of mono at 22050 Hz is
    // 11025 frames of 2 bytes, 22050 in all, while one second of stereo at 44100 Hz is 44100
    // frames of 4 bytes, 176400.
    struct Case {
        int rate, channels;
        double seconds;
    };
    for (const Case& c : {Case{44100, 2, 1.0}, Case{22050, 1, 0.5}, Case{48000, 2, 0.25}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const Pcm pcm = music::Sine(440.0, 0.5, c.seconds, c.rate, c.channels);
        const std::string mp3 = music::EncodeMp3(pcm, 128);
        ASSERT_FALSE(mp3.empty());
        const Handle stream = StreamOf(mp3);
        ASSERT_NE(stream, kNoHandle) << LastError();
        // The encoder's delay and padding are dropped (gapless), so not a sample more or less.
        EXPECT_EQ(GetStreamLength(stream), pcm.Frames() * c.channels * 2);
        EXPECT_EQ(GetChannelRate(stream), c.rate);
        // Starts at a value that is not a valid answer, so a call that returns 0 without writing
        // the flags fails the stereo cases, where 0 is expected.
        uint32_t flags = 99;
        ASSERT_EQ(GetChannelFlags(stream, &flags), 0);
        EXPECT_EQ(flags, c.channels == 1 ? kFlagMono : 0u);
        // Lossy, but the same sine: compare the middle sample with the original.
        const std::vector<int16_t> decoded = testing::StreamSamples(stream);
        // The same index means the same moment in both buffers only because the encoder's leading
        // delay is gone; a leftover delay would compare different points of the sine.
        const size_t middle = decoded.size() / 2;
        EXPECT_NEAR(decoded[middle], pcm.samples[middle], 1200);
    }
}

// libmpg123 reading a file the plain way, a small buffer at a time, with the layer's settings:
// what the layer's decoding into one buffer sized from the stream's length must give.
std::vector<int16_t> DecodeInChunks(const std::string& mp3) {
    testing::TempDir dir;
    const std::string path = (dir.Path() / "music.mp3").string();
    testing::TempDir::WriteFile(path, mp3);
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    // ADD_FLAGS adds to the library's default flags instead of replacing them. MPG123_GAPLESS has
    // to match the layer's decoding, or the two results would differ by the encoder's delay and
    // padding.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // Clears the accepted formats first, then allows signed 16-bit at each supported rate. The
    // order matters, since clearing afterwards would leave nothing to decode to, and the int16_t
    // buffer below relies on no other encoding being delivered.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    std::vector<int16_t> samples;
    if (mpg123_open(mh, path.c_str()) == MPG123_OK) {
        int16_t chunk[1152];
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(mh, chunk, sizeof chunk, &done);
            // Samples are kept before the result is looked at, because the last read can deliver
            // data together with its end-of-stream result. The count `done` is in bytes, hence the
            // halving.
            samples.insert(samples.end(), chunk, chunk + done / 2);
            // MPG123_NEW_FORMAT is a notice, not a failure: it comes before the first samples and
            // again when the format changes, so reading goes on. Any other result besides
            // MPG123_OK, the normal end included, ends the loop.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return samples;
}

TEST_F(AudioLayerTest, Mp3DecodesToTheSamplesLibmpg123ReadsInChunks) {
    const std::string whole = music::EncodeMp3(music::Groove(3.0, 120.0), 128);
    ASSERT_FALSE(whole.empty());
    // The length announced by the first header is wrong in both directions here: the cut file
    // holds less than it says, the doubled one more. A buffer sized from it must therefore be able
    // both to shrink and to grow.
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"whole", whole},
        // The header promises more than there is.
        {"cut short", whole.substr(0, whole.size() / 2)},
        // The first header speaks for a part of the stream only.
        {"two files end to end", whole + whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int16_t> expected = DecodeInChunks(c.bytes);
        ASSERT_FALSE(expected.empty());
        const Handle stream = StreamOf(c.bytes);
        ASSERT_NE(stream, kNoHandle) << LastError();
        // Compared with == inside EXPECT_TRUE so that a mismatch reports two sizes instead of
        // printing both sample vectors.
        EXPECT_TRUE(testing::StreamSamples(stream) == expected)
            << testing::StreamSamples(stream).size() << " samples against " << expected.size();
        FreeStream(stream);
    }
}

TEST_F(AudioLayerTest, OtherStreamFormatsAreRecognisedByTheirContent) {
    const Pcm pcm = music::Sine(1000.0, 0.7, 0.3, 32000, 2);
    // The layer gets bytes and a size but no file name, so the content is all it can tell the
    // formats apart by. `lossless` marks the cases whose samples must come back exactly; Vorbis is
    // held to its length and rate alone.
    struct Case {
        const char* what;
        std::string bytes;
        bool lossless;
    };
    const Case cases[] = {
        {"WAV", music::EncodeWav(pcm), true},
        {"FLAC", testing::EncodeWithSndfile(pcm, SF_FORMAT_FLAC | SF_FORMAT_PCM_16), true},
        {"Ogg Vorbis", testing::EncodeWithSndfile(pcm, SF_FORMAT_OGG | SF_FORMAT_VORBIS), false},
        // Surround comes out as stereo: the same sine on every channel stays that sine.
        {"six-channel WAV", music::EncodeWav(music::Sine(1000.0, 0.7, 0.3, 32000, 6)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.empty());
        const Handle stream = StreamOf(c.bytes);
        ASSERT_NE(stream, kNoHandle) << LastError();
        // Two channels of 16 bits make 4 bytes a frame whatever the source had: 0.3 s at 32000 Hz
        // is 9600 frames, so 38400 bytes, for the six-channel file too.
        EXPECT_EQ(GetStreamLength(stream), pcm.Frames() * 4);
        EXPECT_EQ(GetChannelRate(stream), 32000);
        if (c.lossless) {
            EXPECT_EQ(testing::StreamSamples(stream), pcm.samples);
        }
    }
}

TEST_F(AudioLayerTest, RefusedDataGivesNoHandleAndSaysWhy) {
    const std::string wav = music::EncodeWav(music::Sine(440.0, 0.5, 0.1));
    const std::string mp3 = music::EncodeMp3(music::Sine(440.0, 0.5, 0.5), 128);
    const std::string streams[] = {
        "",
        "just some text, not music at all",
        wav.substr(0, 30),                  // a WAV header cut short
        "fLaC" + std::string(200, '\x7f'),  // a FLAC signature over nonsense
        "OggS" + std::string(200, '\x02'),  // an Ogg signature over nonsense
        std::string(5000, '\0'),
        testing::RandomBytes(100000),
        mp3.substr(0, 300),  // cut inside the first frame
        // The length is unknown: multiplied by the channels it used to overflow.
        testing::FlacHeaderWithoutFrames(),
    };
    for (const std::string& bytes : streams) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(StreamOf(bytes), kNoHandle);
        EXPECT_FALSE(LastError().empty());
    }
    const std::string modules[] = {"", "just some text, not music at all", std::string(100, '\0')};
    for (const std::string& bytes : modules) {
        SCOPED_TRACE(bytes.size());
        EXPECT_EQ(LoadModule(bytes.data(), bytes.size()), kNoHandle);
        EXPECT_FALSE(LastError().empty());
    }
}

// The buffer is sized from the length the stream's header gives; a stream that gives none, or
// one past the cap, is counted before anything is kept, and refused when it is past the cap.
TEST_F(AudioLayerTest, StreamLengthsAreCheckedAgainstTheCapBeforeTheyAreUsed) {
    const Pcm pcm = music::Sine(1000.0, 0.7, 0.3, 32000, 2);
    const std::string flac = testing::EncodeWithSndfile(pcm, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_FALSE(flac.empty());
    // 2^36 - 1 frames, the most the field holds: some 12 days of stereo at 32 kHz.
    for (const uint64_t length : {uint64_t{0}, (uint64_t{1} << 36) - 1}) {
        SCOPED_TRACE(length);
        const Handle stream = StreamOf(testing::WithFlacLength(flac, length));
        ASSERT_NE(stream, kNoHandle) << LastError();
        EXPECT_EQ(testing::StreamSamples(stream), pcm.samples);
    }

    // 70 KB of constant blocks that decode to 1 GB and 256 KB of silence.
    const std::string bomb = testing::SilentFlac(4097);
    ASSERT_LT(bomb.size(), 80000u);
    EXPECT_EQ(StreamOf(bomb), kNoHandle);
    EXPECT_NE(LastError().find("longer than a stream may last"), std::string::npos) << LastError();
    // One block fewer fits, and is what the blocks hold.
    const std::string fits = testing::SilentFlac(2);
    const Handle silence = StreamOf(fits);
    ASSERT_NE(silence, kNoHandle) << LastError();
    EXPECT_EQ(testing::StreamSamples(silence), std::vector<int16_t>(2 * 65535 * 2, 0));
}

TEST_F(AudioLayerTest, NoneStaleAndWrongKindHandlesAreHarmlessFailures) {
    const std::string wav = music::EncodeWav(music::Sine(440.0, 0.5, 0.1));
    const std::string mod = music::WriteMod(music::SteadyModule(1));
    const Handle freed = StreamOf(wav);
    ASSERT_EQ(FreeStream(freed), 0);
    const Handle stream = StreamOf(wav);
    const Handle module = LoadModule(mod.data(), mod.size());
    ASSERT_NE(module, kNoHandle) << LastError();
    // A handle is never given out twice: the freed one stays dead after newer channels.
    EXPECT_NE(stream, freed);
    EXPECT_NE(module, freed);

    // Real buffers of sufficient size are passed below (4 stereo frames fill the 8 floats), so
    // that the handle is the only thing wrong with the calls that take one.
    float bins[kSpectrumBins];
    float stereo[8];
    uint32_t flags = 0;
    int16_t pcm[4];
    // Three ways to be dead: the null handle, one that was valid and has been freed, and one that
    // was never given out.
    for (Handle dead : {kNoHandle, freed, Handle{0xFFFFFFF0u}}) {
        SCOPED_TRACE(dead);
        EXPECT_EQ(FreeStream(dead), -1);
        EXPECT_EQ(FreeModule(dead), -1);
        EXPECT_EQ(GetStreamLength(dead), -1);
        EXPECT_EQ(SetStreamPosition(dead, 0), -1);
        EXPECT_EQ(GetStreamPosition(dead), -1);
        EXPECT_EQ(PlayStream(dead), -1);
        // Silent playing needs no output, so this refusal can come only from the handle.
        EXPECT_EQ(PlayStreamSilently(dead, 0.0f), -1);
        EXPECT_EQ(PlayModule(dead, 0), -1);
        EXPECT_EQ(PlayModuleSilently(dead, 0, 0.0f), -1);
        EXPECT_EQ(RenderModule(dead, 0.0, stereo, 4), -1);
        EXPECT_EQ(ReadStreamData(dead, 0, pcm, sizeof pcm), -1);
        EXPECT_EQ(GetChannelRate(dead), -1);
        EXPECT_EQ(GetChannelFlags(dead, &flags), -1);
        EXPECT_EQ(GetChannelState(dead), ChannelState::kUnknown);
        EXPECT_EQ(GetSpectrum(dead, 0.0f, bins), -1);
    }
    // Stream operations on a module and module operations on a stream are refused too.
    EXPECT_EQ(GetStreamLength(module), -1);
    EXPECT_EQ(SetStreamPosition(module, 0), -1);
    EXPECT_EQ(FreeStream(module), -1);
    EXPECT_EQ(PlayModuleSilently(stream, 0, 0.0f), -1);
    EXPECT_EQ(FreeModule(stream), -1);
    // Both channels still answer after the refused calls: FreeStream did not destroy the module,
    // FreeModule did not destroy the stream, and the stream was not started by PlayModuleSilently.
    EXPECT_EQ(GetChannelState(stream), ChannelState::kStopped);
    EXPECT_EQ(GetChannelState(module), ChannelState::kStopped);
}

TEST_F(AudioLayerTest, StreamPositionsAlignDownToAWholeFrameWithinTheLength) {
    const Handle stereo = StreamOf(music::EncodeWav(music::Sine(440.0, 0.5, 0.01, 44100, 2)));
    const Handle mono = StreamOf(music::EncodeWav(music::Sine(440.0, 0.5, 0.01, 44100, 1)));
    ASSERT_NE(stereo, kNoHandle);
    ASSERT_NE(mono, kNoHandle);
    const int64_t stereo_length = GetStreamLength(stereo);  // 441 frames of 4 bytes
    const int64_t mono_length = GetStreamLength(mono);      // 441 frames of 2 bytes
    struct Case {
        Handle stream;
        int64_t requested, expected;
    };
    // Rounding goes down to a multiple of the frame size: byte 1001 of stereo lies in frame 250,
    // so it becomes 1000. Requests outside the stream are clamped instead of refused, with the
    // length itself (1764 bytes for stereo) a valid position at the very end, and negative ones
    // giving 0.
    const Case cases[] = {
        {stereo, 0, 0},
        {stereo, 1, 0},
        {stereo, 3, 0},
        {stereo, 6, 4},
        {stereo, 1001, 1000},
        {stereo, stereo_length - 1, stereo_length - 4},
        {stereo, 1 << 30, stereo_length},
        {stereo, -7, 0},
        {mono, 3, 2},
        {mono, mono_length + 5, mono_length},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.requested);
        ASSERT_EQ(SetStreamPosition(c.stream, c.requested), 0);
        EXPECT_EQ(GetStreamPosition(c.stream), c.expected);
    }
}

TEST_F(AudioLayerTest, ModulePlaysFromTheWholeSecondHeardOrSilent) {
    // Rows of exactly 0.12 s: second 12 is the start of row 100.
    const std::string mod = music::WriteMod(music::SteadyModule(2));
    const Handle module = LoadModule(mod.data(), mod.size());
    ASSERT_NE(module, kNoHandle) << LastError();
    EXPECT_EQ(GetChannelRate(module), kOutputRate);

    // The last argument ties second 12 of the song to clock 50, so at clock 51.5 the song is at 12
    // + 1.5 = 13.5 s.
    ASSERT_EQ(PlayModuleSilently(module, 12, 50.0f), 0);
    EXPECT_EQ(GetChannelState(module), ChannelState::kSilent);
    EXPECT_NEAR(GetChannelPosition(module, 50.0f), 12.0, 1e-9);
    EXPECT_NEAR(GetChannelPosition(module, 51.5f), 13.5, 1e-9);

    ASSERT_EQ(InitOutput(), 0) << LastError();
    // The output is open but StartOutput has not been called, so the mixer has not moved the
    // module yet and its position can be held to 1e-9.
    ASSERT_EQ(PlayModule(module, 12), 0);
    EXPECT_EQ(GetChannelState(module), ChannelState::kPlaying);
    EXPECT_NEAR(GetChannelPosition(module), 12.0, 1e-9);
}

TEST_F(AudioLayerTest, SpectrumOfA440HzSinePeaksInItsBinNearOne) {
    for (double amplitude : {1.0, 0.5}) {
        SCOPED_TRACE(amplitude);
        const Handle stream = StreamOf(music::EncodeWav(music::Sine(440.0, amplitude, 2.0)));
        ASSERT_NE(stream, kNoHandle);
        ASSERT_EQ(PlayStreamSilently(stream, 0.0f), 0);
        float bins[kSpectrumBins];
        ASSERT_EQ(GetSpectrum(stream, 1.0f, bins), 0);
        // 440 Hz falls at 440 / (44100 / 2048) = 20.4 bins.
        const int peak = static_cast<int>(std::max_element(bins, bins + kSpectrumBins) - bins);
        EXPECT_EQ(peak, 20);
        // 440 Hz lies about 0.43 of a bin above the centre of bin 20, so part of its strength goes
        // to the neighbours and the peak may read somewhat below the amplitude. The 12 percent
        // margin leaves room for that.
        EXPECT_NEAR(bins[peak], amplitude, 0.12 * amplitude);
        // Bin 100 is near 2150 Hz, far from the sine, so what leaks there has to stay under one
        // percent of the amplitude.
        EXPECT_LT(bins[100], 0.01 * amplitude);
    }
}

TEST_F(AudioLayerTest, SpectrumNeedsAPlayingChannelWithinItsAudio) {
    const Handle stream = StreamOf(music::EncodeWav(music::Sine(440.0, 0.5, 1.0)));
    const std::string mod = music::WriteMod(music::SteadyModule(1));  // 7.68 s
    const Handle module = LoadModule(mod.data(), mod.size());
    float bins[kSpectrumBins];
    EXPECT_EQ(GetSpectrum(stream, 0.0f, bins), -1);  // stopped
    EXPECT_EQ(GetSpectrum(module, 0.0f, bins), -1);

    // Both start at clock 10, so clock 10.5 is half a second into each. Clock 11.5 is 1.5 s into a
    // stream of 1 s, and clock 18 is 8 s into a song of 7.68 s.
    ASSERT_EQ(PlayStreamSilently(stream, 10.0f), 0);
    ASSERT_EQ(PlayModuleSilently(module, 0, 10.0f), 0);
    EXPECT_EQ(GetSpectrum(stream, 10.5f, bins), 0);
    EXPECT_EQ(GetSpectrum(module, 10.5f, bins), 0);
    EXPECT_EQ(GetSpectrum(stream, 11.5f, bins), -1);  // past the end of the stream
    EXPECT_EQ(GetSpectrum(module, 18.0f, bins), -1);  // past the end of the song

    // The clock asked about next is the one that succeeded above, so the failure can only come
    // from the channels being stopped.
    StopAll();
    EXPECT_EQ(GetSpectrum(stream, 10.5f, bins), -1);
    EXPECT_EQ(GetSpectrum(module, 10.5f, bins), -1);
}

TEST_F(AudioLayerTest, SilentModuleSpectrumIsTheRenderedAudioAtItsPosition) {
    const std::string mod = music::WriteMod(music::SteadyModule(2));
    const Handle module = LoadModule(mod.data(), mod.size());
    ASSERT_NE(module, kNoHandle);
    ASSERT_EQ(PlayModuleSilently(module, 3, 20.0f), 0);
    // The clock goes forward and then back to 21.37, so the spectrum has to follow from the clock
    // alone and not from what was rendered before.
    for (float clock : {20.0f, 21.37f, 26.0f, 21.37f}) {
        SCOPED_TRACE(clock);
        // The analysis window is centred on the position, so rendering begins half a window, 1024
        // frames or about 23 ms, earlier: clock 20 gives 3 - 0.023 = 2.977 s. The clock is widened
        // to double before the subtraction so that no further rounding creeps into a result
        // compared exactly.
        const double at = 3.0 + (static_cast<double>(clock) - 20.0) - 1024.0 / kOutputRate;
        std::vector<float> stereo(2 * kSpectrumWindow);
        ASSERT_EQ(RenderModule(module, at, stereo.data(), kSpectrumWindow), kSpectrumWindow);
        float mono[kSpectrumWindow], expected[kSpectrumBins], bins[kSpectrumBins];
        for (int i = 0; i < kSpectrumWindow; ++i)
            mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
        ComputeSpectrum(mono, expected);
        ASSERT_EQ(GetSpectrum(module, clock, bins), 0);
        EXPECT_TRUE(std::equal(bins, bins + kSpectrumBins, expected));
        // Two silent spectra would be equal as well; this makes sure there was sound to compare.
        EXPECT_GT(*std::max_element(bins, bins + kSpectrumBins), 0.05f);
    }
}

TEST_F(AudioLayerTest, LiveOutputPlaysUntilStopAllStopsEveryChannel) {
    const std::string wav = music::EncodeWav(music::Sine(440.0, 0.3, 5.0));
    const std::string mod = music::WriteMod(music::SteadyModule(1));
    const Handle first = StreamOf(wav);
    const Handle second = StreamOf(wav);
    const Handle module = LoadModule(mod.data(), mod.size());
    const Handle silent = StreamOf(wav);

    EXPECT_EQ(PlayStream(first), -1);  // no output yet
    ASSERT_EQ(InitOutput(), 0) << LastError();
    ASSERT_TRUE(OutputIsOpen());
    ASSERT_EQ(StartOutput(), 0);
    ASSERT_EQ(PlayStream(first), 0);
    ASSERT_EQ(PlayStream(second), 0);
    ASSERT_EQ(PlayModule(module, 0), 0);
    ASSERT_EQ(PlayStreamSilently(silent, 0.0f), 0);
    // The dummy driver runs the mixer in real time.
    EXPECT_TRUE(WaitFor([&] { return GetStreamPosition(first) > 0; }));
    float bins[kSpectrumBins];
    // The spectrum of a module heard live depends on the mixer having produced some of it, so an
    // early failure or an empty bin means waiting on, not failing.
    EXPECT_TRUE(WaitFor([&] { return GetSpectrum(module, 0.0f, bins) == 0 && bins[20] > 0.0f; }));

    StopAll();
    for (Handle channel : {first, second, module, silent})
        EXPECT_EQ(GetChannelState(channel), ChannelState::kStopped);
    // Read after StopAll and again 60 ms later. A stream still being mixed would have moved by
    // some 2600 frames in that time.
    const int64_t stopped_at = GetStreamPosition(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(GetStreamPosition(first), stopped_at);

    // Freeing a playing channel while the mixer runs is safe.
    ASSERT_EQ(StartOutput(), 0);
    ASSERT_EQ(PlayStream(second), 0);
    // Gives the mixer time to take up the stream, so that the free below meets a channel in use.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(FreeStream(second), 0);
    FreeOutput();
    EXPECT_FALSE(OutputIsOpen());
}

TEST_F(AudioLayerTest, AnOutputThatCannotOpenIsReported) {
    EXPECT_EQ(InitOutput("no-such-driver"), -1);
    EXPECT_FALSE(OutputIsOpen());
    EXPECT_FALSE(LastError().empty());
    EXPECT_EQ(StartOutput(), -1);
    // Channels live without an output.
    const Handle stream = StreamOf(music::EncodeWav(music::Sine(440.0, 0.5, 0.1)));
    ASSERT_NE(stream, kNoHandle);
    // The same stream is refused for live playing and accepted for silent playing: only the former
    // needs an output.
    EXPECT_EQ(PlayStream(stream), -1);
    EXPECT_EQ(PlayStreamSilently(stream, 0.0f), 0);
}

TEST_F(AudioLayerTest, WhatIsPlayedIsWhatWasDecoded) {
    testing::TempDir dir;
    const std::string raw = dir / "out.raw";
    // SDL's disk driver takes its file name from this variable when the device is opened, so it
    // has to be set before InitOutput.
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    const Pcm pcm = music::Sine(440.0, 0.6, 0.4);
    const Handle stream = StreamOf(music::EncodeMp3(pcm, 128));
    ASSERT_NE(stream, kNoHandle) << LastError();
    const std::vector<int16_t> decoded = testing::StreamSamples(stream);
    // Start a few frames in, where the sine is not zero, so the first sound marks the start.
    constexpr int64_t kFirstFrame = 1001;
    // The search below takes the first nonzero value in the file for the left sample of this
    // frame. Were that sample zero, the comparison would start one or more values late and
    // everything after it would mismatch.
    ASSERT_NE(decoded[2 * kFirstFrame], 0);
    ASSERT_EQ(SetStreamPosition(stream, kFirstFrame * 4 + 2), 0);  // mid-frame: aligned down

    ASSERT_EQ(InitOutput("disk"), 0) << LastError();
    ASSERT_EQ(StartOutput(), 0);
    ASSERT_EQ(PlayStream(stream), 0);
    // The stream stops by itself once the mixer has used up its samples, which can be before the
    // last buffer reaches the file; hence the extra sleep, and the closing of the output before
    // the file is read.
    ASSERT_TRUE(WaitFor([&] { return GetChannelState(stream) == ChannelState::kStopped; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FreeOutput();
    unsetenv("SDL_DISKAUDIOFILE");

    const std::string bytes = testing::ReadBytes(raw);
    std::vector<float> played(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
    // The output writes silence between StartOutput and the moment the stream joins the mix. How
    // much depends on timing, so it is skipped rather than counted.
    const auto first =
        std::find_if(played.begin(), played.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(first, played.end());
    const size_t start = static_cast<size_t>(first - played.begin());
    const size_t count = decoded.size() - 2 * kFirstFrame;
    // Must hold before the loop below, which reads `count` values from `start` on without checking
    // the end.
    ASSERT_GE(played.size() - start, count);
    size_t mismatches = 0;
    for (size_t i = 0; i < count; ++i)
        if (played[start + i] != decoded[2 * kFirstFrame + i] / 32768.0f) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
    // Then silence: the stream does not loop.
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(start + count), played.end(),
                            [](float v) { return v == 0.0f; }));
}

// The offline mix in uneven spans, as a video writer asks for it frame by frame.
std::vector<float> MixSpans(int64_t first, int64_t frames, const std::vector<int64_t>& spans) {
    // `first` and `frames` count stereo frames, so the buffer holds two floats for each. `spans`
    // must not be empty and needs positive entries, or the loop could not advance.
    std::vector<float> mixed(static_cast<size_t>(frames) * 2);
    int64_t done = 0;
    for (size_t i = 0; done < frames; ++i) {
        // The spans are used in turn and the last is cut to what remains: 22050 frames in spans of
        // 1764 and 1000 take seven pairs, then 1764, then 938 instead of 1000.
        const int64_t count = std::min(spans[i % spans.size()], frames - done);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(MixSilentChannels(first + done, mixed.data() + done * 2, count), 0);
        done += count;
    }
    return mixed;
}

TEST_F(AudioLayerTest, OfflineMixOfAStreamIsItsOwnPcmFromWhereTheClockStartedIt) {
    const Handle stream = StreamOf(music::EncodeWav(music::Sine(440.0, 0.6, 1.0, 44100, 2)));
    ASSERT_NE(stream, kNoHandle) << LastError();
    const std::vector<int16_t> pcm = testing::StreamSamples(stream);
    // From source frame 1000, started at clock 0.5 s = output frame 22050.
    ASSERT_EQ(SetStreamPosition(stream, 1000 * 4), 0);
    ASSERT_EQ(PlayStreamSilently(stream, 0.5f), 0);
    // Mixing begins 50 frames before the stream does, so the start falls inside the first span and
    // must be placed to the frame, not at the edge of a call. The three spans add up to exactly
    // 4000.
    const std::vector<float> mixed = MixSpans(22000, 4000, {1764, 1323, 913});
    for (int64_t i = 0; i < 4000; ++i) {
        // Output frame 22049 (i = 49) is still silent and 22050 (i = 50) carries source frame
        // 1000; -1 stands for silence.
        const int64_t source = i < 50 ? -1 : 1000 + i - 50;
        for (int c = 0; c < 2; ++c) {
            const float expected = source < 0 ? 0.0f : pcm[source * 2 + c] / 32768.0f;
            ASSERT_EQ(mixed[i * 2 + c], expected) << "frame " << i << " channel " << c;
        }
    }
}

TEST_F(AudioLayerTest, OfflineMixFollowsRestartsStopsAndSeeks) {
    const Handle stream = StreamOf(music::EncodeWav(music::Sine(440.0, 0.6, 2.0, 44100, 2)));
    ASSERT_NE(stream, kNoHandle) << LastError();
    const std::vector<int16_t> pcm = testing::StreamSamples(stream);
    // Checking the left channel is enough here, as the sine is the same on both.
    auto left = [&](int64_t source) { return pcm[source * 2] / 32768.0f; };
    std::vector<float> mixed(2000 * 2);
    // Started at clock 0 from the start; mixed up to output frame 1000.
    ASSERT_EQ(PlayStreamSilently(stream, 0.0f), 0);
    ASSERT_EQ(MixSilentChannels(0, mixed.data(), 1000), 0);
    // A replay restarts it at frame 1000's clock one source frame early: no repeated sample.
    const float clock = 1000.0f / kOutputRate;
    // The mix has reached source frame 1000, so a restart at 999 is too close to be a seek. The
    // mix must carry on with 1000; obeying the restart literally would repeat a sample and shift
    // all that follows.
    ASSERT_EQ(SetStreamPosition(stream, 999 * 4), 0);
    ASSERT_EQ(PlayStreamSilently(stream, clock), 0);
    ASSERT_EQ(MixSilentChannels(1000, mixed.data(), 500), 0);
    for (int64_t i = 0; i < 500; ++i) ASSERT_EQ(mixed[i * 2], left(1000 + i)) << i;
    // The script seeks half a second on: heard at once.
    ASSERT_EQ(SetStreamPosition(stream, (1500 + 22050) * 4), 0);
    ASSERT_EQ(PlayStreamSilently(stream, 1500.0f / kOutputRate), 0);
    ASSERT_EQ(MixSilentChannels(1500, mixed.data(), 500), 0);
    for (int64_t i = 0; i < 500; ++i) ASSERT_EQ(mixed[i * 2], left(1500 + 22050 + i)) << i;
    // Stopped: silence; started again from its start: the start is heard.
    StopAll();
    ASSERT_EQ(MixSilentChannels(2000, mixed.data(), 500), 0);
    EXPECT_TRUE(
        std::all_of(mixed.begin(), mixed.begin() + 1000, [](float v) { return v == 0.0f; }));
    // This also goes back, but after StopAll there is nothing to carry on with, so the start is
    // taken as asked.
    ASSERT_EQ(SetStreamPosition(stream, 0), 0);
    ASSERT_EQ(PlayStreamSilently(stream, 2500.0f / kOutputRate), 0);
    ASSERT_EQ(MixSilentChannels(2500, mixed.data(), 500), 0);
    for (int64_t i = 0; i < 500; ++i) ASSERT_EQ(mixed[i * 2], left(i)) << i;
    // A null buffer is refused with -1.
    EXPECT_EQ(MixSilentChannels(0, nullptr, 10), -1);
}

TEST_F(AudioLayerTest, OfflineMixOfAModuleIsWhatRenderModuleGives) {
    const std::string mod = music::WriteMod(music::SteadyModule(2));
    const Handle module = LoadModule(mod.data(), mod.size());
    ASSERT_NE(module, kNoHandle) << LastError();
    // Half a second from clock 2 s, started at second 12.
    std::vector<float> rendered(22050 * 2);
    ASSERT_EQ(RenderModule(module, 12.0, rendered.data(), 22050), 22050);
    // Clock 2 s is output frame 88200, where the mix below begins, so both buffers start at second
    // 12 of the song.
    ASSERT_EQ(PlayModuleSilently(module, 12, 2.0f), 0);
    const std::vector<float> mixed = MixSpans(88200, 22050, {1764, 1000});
    for (size_t i = 0; i < mixed.size(); ++i)
        ASSERT_EQ(mixed[i], std::clamp(rendered[i], -1.0f, 1.0f)) << "sample " << i;
    EXPECT_TRUE(std::any_of(mixed.begin(), mixed.end(), [](float v) { return v != 0.0f; }));

    // A replay at 2.5 s of the clock restarts the module at its whole second 12, half a second
    // behind the mix: it plays on. A start at second 14 is a seek, to the row the start finds
    // (rows of 0.12 s: 14.04 s).
    std::vector<float> next(4000 * 2);
    ASSERT_EQ(RenderModule(module, 12.5, rendered.data(), 4000), 4000);
    // Output frame 110250 is 22050 frames after the start, so the song stands at 12.5 s. Going
    // back to 12 would play that half second twice, which is why the reference was rendered from
    // 12.5.
    ASSERT_EQ(PlayModuleSilently(module, 12, 2.5f), 0);
    ASSERT_EQ(MixSilentChannels(110250, next.data(), 4000), 0);
    for (size_t i = 0; i < next.size(); ++i)
        ASSERT_EQ(next[i], std::clamp(rendered[i], -1.0f, 1.0f)) << "sample " << i;
    ASSERT_EQ(PlayModuleSilently(module, 14, 114250.0f / kOutputRate), 0);
    // Asked at the very clock of the start, so no time has passed and the answer is the row
    // itself: 14 / 0.12 is 116.7, which leads to row 117 at 14.04 s. Rendering from 14.0 would not
    // match the mix.
    const double row = GetChannelPosition(module, 114250.0f / kOutputRate);
    EXPECT_NEAR(row, 14.04, 1e-6);
    ASSERT_EQ(RenderModule(module, row, rendered.data(), 4000), 4000);
    ASSERT_EQ(MixSilentChannels(114250, next.data(), 4000), 0);
    // `rendered` is longer than `next` and keeps older sound past frame 4000, so the loop is
    // bounded by `next`.
    for (size_t i = 0; i < next.size(); ++i)
        ASSERT_EQ(next[i], std::clamp(rendered[i], -1.0f, 1.0f)) << "sample " << i;
}

}  // namespace
}  // namespace qvn::audio
