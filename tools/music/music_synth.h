// Music made from nothing: signals, a drum-and-bass groove, an MP3 encoder (libmp3lame), a WAV
// writer and a ProTracker MOD writer. The sample demo's music and the audio tests' fixtures are
// made with it, so no recorded or third-party sound is ever needed.
//
// Everything is deterministic: the same call gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn::music {

// Interleaved 16-bit PCM.
struct Pcm {
    std::vector<int16_t> samples;
    int channels = 2;
    int rate = 44100;
    int64_t Frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

// A sine of `amplitude` (1.0 = full scale) on every channel.
Pcm Sine(double frequency, double amplitude, double seconds, int rate = 44100, int channels = 2);

// A bass drum every `interval` seconds from `first` on, silence in between: the simplest
// music a beat detector must follow. The kick is a falling sine (150 Hz to 45 Hz) that decays
// within about 0.15 s.
Pcm KickPattern(double seconds, double first, double interval, double amplitude, int rate = 44100);

// The sample demo's groove: kick on every beat, snare on two and four, hats on the off-beats, a
// bass line and a pad, at `bpm`, in stereo.
Pcm Groove(double seconds, double bpm, int rate = 44100);

// `pcm` behind `seconds` of silence (whole sample frames, rounded to the nearest).
Pcm AfterSilence(const Pcm& pcm, double seconds);

// MP3 through libmp3lame at a constant bit rate, with the LAME tag that lets a decoder drop the
// encoder's delay and padding (so the decoded length equals the input's) whenever a frame of
// that bit rate can hold it (not at the lowest rates). Empty on failure.
std::string EncodeMp3(const Pcm& pcm, int kbps);

// A canonical 44-byte-header PCM WAV file.
std::string EncodeWav(const Pcm& pcm);

// ---- ProTracker modules (4 channels, "M.K.") --------------------------------------------------

struct ModSample {
    std::string name;
    std::vector<int8_t> data;  // even length, at most 131070 bytes
    int volume = 64;
    int loop_start = 0;   // bytes, even
    int loop_length = 0;  // bytes, even; 0 = no loop
};

struct ModCell {
    int note = -1;   // 0 = C-1 ... 35 = B-3; -1 = none
    int sample = 0;  // 1..31; 0 = none
    int effect = 0;
    int parameter = 0;
};

using ModRow = std::array<ModCell, 4>;
using ModPattern = std::array<ModRow, 64>;

struct ModSong {
    std::string title;
    std::vector<ModSample> samples;  // at most 31
    std::vector<ModPattern> patterns;
    std::vector<int> order;  // 1..128 pattern numbers
};

// The Amiga period of a note (0 = C-1 ... 35 = B-3).
int NotePeriod(int note);
std::string WriteMod(const ModSong& song);

// Sample waveforms for modules, 8-bit signed.
std::vector<int8_t> SquareCycle(int length, int amplitude);  // one cycle, for looping
std::vector<int8_t> KickSample(int rate, double seconds);    // a falling sine, decaying
std::vector<int8_t> NoiseBurst(int length, double decay, uint32_t seed);

// The sample demo's module: a few patterns of drums, bass and a lead, at speed 6, tempo 120
// (0.125 s a row): a kick every four rows, every half second, the MP3's 120 beats a minute.
ModSong DemoModule();

// A test module: one looping square-wave note per row on channel 1, `patterns` patterns in
// order, at speed 6, tempo 125, so row r starts at exactly r x 0.12 s.
ModSong SteadyModule(int patterns);

}  // namespace qvn::music
