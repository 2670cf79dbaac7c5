// Sections: signals; MP3 and WAV; modules.
#include "tools/music/music_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include <lame/lame.h>

namespace qvn::music {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Scales -1..1 to 16 bits. The upper limit is one step below 1 because 1.0 * 32768 would not fit:
// 0.5 gives 16384, 1.0 gives 32767 and -1.0 gives -32768.
int16_t ToSample(double value) {
    return static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 32767.0 / 32768.0) * 32768.0));
}

// A small deterministic generator (xorshift32) for noise.
struct Noise {
    // Must not be 0: the shifts and xors would keep it 0 and each call would return -1. Any other
    // state gives values from just above -1 to just below 1.
    uint32_t state;
    double Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// The kick's shape, shared by the PCM pattern and the module sample.
double KickAt(double t, double& phase, double dt) {
    // The pitch drops from 150 Hz at t = 0 towards 45 Hz. Because it changes, the phase is summed
    // step by step instead of computed from t, so the caller starts `phase` at 0 and calls once
    // per sample, in order.
    const double frequency = 45.0 + 105.0 * std::exp(-t / 0.03);
    phase += kTwoPi * frequency * dt;
    return std::sin(phase) * std::exp(-t / 0.12);
}

void AddKick(std::vector<double>& mono, int rate, double at, double amplitude) {
    // Mixes into what is already there and cuts a kick that runs past the end of the buffer. Only
    // that end is checked, so `at` must not be negative. After 0.35 s the envelope is down to
    // about 5 %, low enough to stop.
    const int64_t start = std::llround(at * rate);
    const int64_t length = std::llround(0.35 * rate);
    double phase = 0.0;
    for (int64_t i = 0; i < length && start + i < static_cast<int64_t>(mono.size()); ++i)
        mono[start + i] += amplitude * KickAt(static_cast<double>(i) / rate, phase, 1.0 / rate);
}

void Append(std::string& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
}

// Lowest byte first, as WAV wants it: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00. Bits above
// `bytes` are dropped.
void AppendLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Highest byte first, the order of a module's 16-bit fields: 856 (0x0358) becomes 03 58.
void AppendBe16(std::string& out, int value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Writes exactly `size` bytes, cutting long text and filling short text with zeros, so the fields
// after it keep their fixed offsets.
void AppendPadded(std::string& out, const std::string& text, size_t size) {
    std::string field = text.substr(0, size);
    field.resize(size, '\0');
    out += field;
}

void Quiet(const char*, va_list) {}

}  // namespace

// ---- Signals ---------------------------------------------------------------------------------

Pcm Sine(double frequency, double amplitude, double seconds, int rate, int channels) {
    Pcm pcm;
    pcm.channels = channels;
    pcm.rate = rate;
    const int64_t frames = std::llround(seconds * rate);
    pcm.samples.reserve(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        // The time comes from the frame index, not from a running sum, so rounding errors do not
        // build up over a long tone.
        const int16_t value =
            ToSample(amplitude * std::sin(kTwoPi * frequency * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) pcm.samples.push_back(value);
    }
    return pcm;
}

Pcm KickPattern(double seconds, double first, double interval, double amplitude, int rate) {
    std::vector<double> mono(static_cast<size_t>(std::llround(seconds * rate)), 0.0);
    // `interval` must be above 0 or the loop never ends. With first 0.5, interval 0.5 and seconds
    // 2 the kicks fall at 0.5, 1.0 and 1.5; one at exactly 2 is left out.
    for (double at = first; at < seconds; at += interval) AddKick(mono, rate, at, amplitude);
    Pcm pcm;
    pcm.rate = rate;
    for (double value : mono) {
        pcm.samples.push_back(ToSample(value));
        pcm.samples.push_back(ToSample(value));
    }
    return pcm;
}

// Mixes in doubles, where overlapping hits may exceed 1, and converts to 16 bits only at the end.
// The noise seed is fixed and snares and hats draw from the one generator in beat order, so equal
// arguments give equal samples, and one more draw anywhere changes all the noise after it.
Pcm Groove(double seconds, double bpm, int rate) {
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<double> left(frames, 0.0), right(frames, 0.0), kick(frames, 0.0);
    const double beat = 60.0 / bpm;
    Noise noise{0x2545F491u};

    for (int b = 0; b * beat < seconds; ++b) {
        AddKick(kick, rate, b * beat, 0.85);
        const int64_t start = std::llround(b * beat * rate);
        // Snare on two and four: a noise burst over a short 180 Hz body.
        if (b % 2 == 1) {
            for (int64_t i = 0;
                 i < std::llround(0.2 * rate) && start + i < static_cast<int64_t>(frames); ++i) {
                const double t = static_cast<double>(i) / rate;
                const double value = 0.22 * noise.Next() * std::exp(-t / 0.05) +
                                     0.2 * std::sin(kTwoPi * 180.0 * t) * std::exp(-t / 0.04);
                left[start + i] += value;
                right[start + i] += value;
            }
        }
        // Hats on the off-beats, a little to the right: differenced noise keeps them high.
        const int64_t hat = std::llround((b + 0.5) * beat * rate);
        // Starts at 0 for each hat, so no hit depends on the last noise value of the one before.
        double previous = 0.0;
        for (int64_t i = 0; i < std::llround(0.06 * rate) && hat + i < static_cast<int64_t>(frames);
             ++i) {
            const double t = static_cast<double>(i) / rate;
            const double white = noise.Next();
            const double value = 0.1 * (white - previous) * std::exp(-t / 0.015);
            previous = white;
            left[hat + i] += 0.7 * value;
            right[hat + i] += value;
        }
    }

    // Bass in eighths over A, F, C, G (one bar each), and a pad holding the chord.
    const double roots[4] = {110.0, 87.307, 130.813, 97.999};
    // Frequency ratios of the chord's third above its root: three semitones (minor) for A, four
    // (major) for F, C and G.
    const double thirds[4] = {1.189207, 1.259921, 1.259921, 1.259921};
    const double eighth = beat / 2.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // At 120 beats a minute a bar lasts 2 s: t = 5 falls in bar 2, the C, and after 8 s the
        // four bars start again.
        const int bar = static_cast<int>(t / (4 * beat)) % 4;
        const double root = roots[bar];
        // Time since the last eighth began, which restarts the bass envelope on each one: at 120
        // beats a minute an eighth is 0.25 s, so t = 0.6 is 0.1 s into its note.
        const double in_note = std::fmod(t, eighth);
        const double envelope = std::exp(-in_note / 0.12);
        const double bass = 0.16 * envelope *
                            (std::sin(kTwoPi * root * t) + 0.5 * std::sin(kTwoPi * 2 * root * t) +
                             0.25 * std::sin(kTwoPi * 3 * root * t));
        // The pad fades in over the first two seconds.
        const double swell = std::min(1.0, t / 2.0);
        const double pad_left =
            0.035 * swell *
            (std::sin(kTwoPi * 2 * root * t) + std::sin(kTwoPi * 2 * root * thirds[bar] * t) +
             std::sin(kTwoPi * 3 * root * t));
        // The same chord tuned a hair higher than on the left: the root's octave differs by 0.33
        // Hz over A, so the two sides drift slowly against each other and the pad sounds wide.
        const double pad_right = 0.035 * swell *
                                 (std::sin(kTwoPi * 2.003 * root * t) +
                                  std::sin(kTwoPi * 2.003 * root * thirds[bar] * t) +
                                  std::sin(kTwoPi * 3.003 * root * t));
        left[i] += kick[i] + bass + pad_left;
        right[i] += kick[i] + bass + pad_right;
    }

    Pcm pcm;
    pcm.rate = rate;
    pcm.samples.reserve(frames * 2);
    // A gentle saturation keeps coinciding hits from clipping hard.
    for (size_t i = 0; i < frames; ++i) {
        // tanh stays within -1..1, so the result stays within 0.9 of full scale and the clamp in
        // ToSample never has to cut.
        pcm.samples.push_back(ToSample(std::tanh(left[i] * 1.1) * 0.9));
        pcm.samples.push_back(ToSample(std::tanh(right[i] * 1.1) * 0.9));
    }
    return pcm;
}

Pcm AfterSilence(const Pcm& pcm, double seconds) {
    Pcm out;
    out.channels = pcm.channels;
    out.rate = pcm.rate;
    // A negative time gives no lead. 0.3 s at 44100 Hz is 13230 frames, which in stereo makes
    // 26460 zero samples.
    const auto frames = static_cast<size_t>(std::max<int64_t>(0, std::llround(seconds * pcm.rate)));
    out.samples.assign(frames * static_cast<size_t>(std::max(0, pcm.channels)), 0);
    out.samples.insert(out.samples.end(), pcm.samples.begin(), pcm.samples.end());
    return out;
}

// ---- MP3 and WAV -----------------------------------------------------------------------------

std::string EncodeMp3(const Pcm& pcm, int kbps) {
    // Failures in this function are reported as an empty string, which callers must test for.
    if (pcm.channels < 1 || pcm.channels > 2) return {};
    lame_global_flags* flags = lame_init();
    if (!flags) return {};
    lame_set_errorf(flags, Quiet);
    lame_set_debugf(flags, Quiet);
    lame_set_msgf(flags, Quiet);
    lame_set_in_samplerate(flags, pcm.rate);
    // Set explicitly because LAME would otherwise pick an output rate itself, and may resample at
    // low bit rates.
    lame_set_out_samplerate(flags, pcm.rate);
    lame_set_num_channels(flags, pcm.channels);
    lame_set_mode(flags, pcm.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(flags, kbps);
    lame_set_quality(flags, 5);
    lame_set_bWriteVbrTag(flags, 1);
    // Checks and fixes the settings made above, so they all have to come before it. From lame_init
    // on, each way out must close the encoder.
    if (lame_init_params(flags) < 0) {
        lame_close(flags);
        return {};
    }
    const int64_t frames = pcm.Frames();
    std::vector<short> input(pcm.samples.begin(), pcm.samples.end());
    // LAME's worst case for one call: 1.25 bytes a frame plus 7200. One second at 48000 Hz
    // reserves 67200 bytes.
    std::vector<unsigned char> buffer(static_cast<size_t>(frames * 5 / 4 + 7200));
    int written =
        pcm.channels == 2
            ? lame_encode_buffer_interleaved(flags, input.data(), static_cast<int>(frames),
                                             buffer.data(), static_cast<int>(buffer.size()))
            : lame_encode_buffer(flags, input.data(), input.data(), static_cast<int>(frames),
                                 buffer.data(), static_cast<int>(buffer.size()));
    std::string out;
    if (written >= 0) {
        out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written));
        // Fetches the frames the encoder still holds. It reuses the buffer, so the first part has
        // to be in `out` already. A negative result is kept for the check below, which then
        // discards everything.
        written = lame_encode_flush(flags, buffer.data(), static_cast<int>(buffer.size()));
        if (written >= 0)
            out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written));
    }
    // The encoder reserved the first frame for the tag that records its delay and padding; at
    // bit rates whose frames are too small to hold it, there is no tag (and no gapless length).
    unsigned char tag[4096];
    // Asked for after the flush, when the encoder knows the final totals, and before the close,
    // which frees them. The tag overwrites the reserved bytes at the start, so the length of `out`
    // does not change.
    const size_t tag_size = lame_get_lametag_frame(flags, tag, sizeof tag);
    if (written < 0 || tag_size > out.size())
        out.clear();
    else if (tag_size > 0)
        std::memcpy(out.data(), tag, tag_size);
    lame_close(flags);
    return out;
}

std::string EncodeWav(const Pcm& pcm) {
    const uint32_t data_bytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    std::string out = "RIFF";
    // The size of what follows this field: 4 bytes of WAVE, 24 of format chunk, 8 of data chunk
    // header, then the samples.
    AppendLe(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    AppendLe(out, 16, 4);
    AppendLe(out, 1, 2);  // PCM
    AppendLe(out, static_cast<uint32_t>(pcm.channels), 2);
    AppendLe(out, static_cast<uint32_t>(pcm.rate), 4);
    // Bytes per second, then bytes per frame: stereo at 44100 Hz gives 176400 and 4.
    AppendLe(out, static_cast<uint32_t>(pcm.rate * pcm.channels * 2), 4);
    AppendLe(out, static_cast<uint32_t>(pcm.channels * 2), 2);
    AppendLe(out, 16, 2);
    out += "data";
    AppendLe(out, data_bytes, 4);
    for (int16_t sample : pcm.samples) AppendLe(out, static_cast<uint16_t>(sample), 2);
    return out;
}

// ---- Modules ---------------------------------------------------------------------------------

int NotePeriod(int note) {
    // Twelve notes to an octave, so index 12 is C-2 with period 428. A smaller period plays faster
    // and higher. Notes outside 0..35 give 0, which in a cell means no note.
    static const int kPeriods[36] = {
        856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1 .. B-1
        428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2 .. B-2
        214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3 .. B-3
    };
    return note >= 0 && note < 36 ? kPeriods[note] : 0;
}

// The format stores no offsets: a player finds each part by adding up the sizes before it, so the
// order of writing is fixed. A song may have at most 31 samples and 128 order entries, and sample
// data must have an even length.
std::string WriteMod(const ModSong& song) {
    std::string out;
    AppendPadded(out, song.title, 20);
    for (size_t i = 0; i < 31; ++i) {
        if (i < song.samples.size()) {
            const ModSample& sample = song.samples[i];
            AppendPadded(out, sample.name, 22);
            // Lengths and loop points count words of two bytes.
            AppendBe16(out, static_cast<int>(sample.data.size() / 2));
            out.push_back(0);  // finetune
            out.push_back(static_cast<char>(std::clamp(sample.volume, 0, 64)));
            AppendBe16(out, sample.loop_length > 0 ? sample.loop_start / 2 : 0);
            // A loop of one word is the format's way of saying that the sample does not loop.
            AppendBe16(out, sample.loop_length > 0 ? sample.loop_length / 2 : 1);
        } else {
            AppendPadded(out, "", 22);
            AppendBe16(out, 0);
            out.push_back(0);
            out.push_back(0);
            AppendBe16(out, 0);
            AppendBe16(out, 1);
        }
    }
    out.push_back(static_cast<char>(song.order.size()));
    out.push_back(127);
    for (size_t i = 0; i < 128; ++i)
        out.push_back(static_cast<char>(i < song.order.size() ? song.order[i] : 0));
    // The mark of a module with 31 samples and four channels.
    out += "M.K.";
    for (const ModPattern& pattern : song.patterns) {
        for (const ModRow& row : pattern) {
            for (const ModCell& cell : row) {
                const int period = cell.note >= 0 ? NotePeriod(cell.note) : 0;
                // The sample number is split over two bytes, around the 12-bit period. Sample 1 on
                // note 12 (period 428, 0x1AC) without an effect becomes 01 AC 10 00.
                const unsigned char bytes[4] = {
                    static_cast<unsigned char>((cell.sample & 0xF0) | ((period >> 8) & 0x0F)),
                    static_cast<unsigned char>(period & 0xFF),
                    static_cast<unsigned char>(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F)),
                    static_cast<unsigned char>(cell.parameter & 0xFF),
                };
                Append(out, bytes, 4);
            }
        }
    }
    // In the order of the headers above, whose lengths alone tell where each sample begins.
    for (const ModSample& sample : song.samples)
        Append(out, sample.data.data(), sample.data.size());
    return out;
}

// One cycle, high for the first half and low for the second, meant to be looped. `amplitude` must
// fit a signed byte, and an even length keeps the two halves equal.
std::vector<int8_t> SquareCycle(int length, int amplitude) {
    std::vector<int8_t> cycle(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        cycle[i] = static_cast<int8_t>(i < length / 2 ? amplitude : -amplitude);
    return cycle;
}

std::vector<int8_t> KickSample(int rate, double seconds) {
    // Rounded down to an even count, since a module measures samples in words: 0.3 s at 8287 Hz
    // gives 2486 bytes.
    std::vector<int8_t> data(static_cast<size_t>(std::llround(seconds * rate)) & ~size_t{1});
    double phase = 0.0;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<int8_t>(
            std::lround(120.0 * KickAt(static_cast<double>(i) / rate, phase, 1.0 / rate)));
    return data;
}

std::vector<int8_t> NoiseBurst(int length, double decay, uint32_t seed) {
    // The generator would stick at a seed of 0, so 1 takes its place.
    Noise noise{seed ? seed : 1u};
    std::vector<int8_t> data(static_cast<size_t>(length) & ~size_t{1});
    // `decay` counts samples, not seconds: with 60, the burst is down to 37 % after 60 samples.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<int8_t>(
            std::lround(110.0 * noise.Next() * std::exp(-static_cast<double>(i) / decay)));
    return data;
}

ModSong DemoModule() {
    // Played at C-2, a sample runs at about 8287 Hz on a PAL Amiga.
    constexpr int kSampleRate = 8287;
    ModSong song;
    song.title = "qvnstudio groove";
    song.samples.push_back({"kick", KickSample(kSampleRate, 0.3), 64, 0, 0});
    song.samples.push_back({"snare", NoiseBurst(2400, 500.0, 7), 48, 0, 0});
    song.samples.push_back({"hat", NoiseBurst(400, 60.0, 11), 28, 0, 0});
    // Bass and lead loop their whole single cycle, so a note holds until the next one on its
    // channel. The drums above have no loop and play once.
    song.samples.push_back({"bass", SquareCycle(64, 70), 24, 0, 64});
    song.samples.push_back({"lead", SquareCycle(32, 50), 30, 0, 32});

    // Sample numbers count from 1 in the order of the pushes above, so the two lists must change
    // together.
    constexpr int kKick = 1, kSnare = 2, kHat = 3, kBass = 4, kLead = 5;
    // Effect F with a parameter of 32 or more sets the tempo; a module starts at 125.
    constexpr int kSetTempo = 0xF, kTempo = 120;
    constexpr int kC2 = 12;
    // A minor: A, F, C, G, one per sixteen rows (a bar of four beats).
    const int bass_roots[4] = {9, 5, 0, 7};
    // One entry for every four rows, 16 for the pattern's 64. A -1 writes no note and the one
    // before sounds on.
    const int lead_line[16] = {21, -1, 24, -1, 28, -1, 26, 24, 21, -1, 19, -1, 16, -1, 19, 21};

    auto groove = [&](bool with_lead) {
        ModPattern pattern{};
        for (int row = 0; row < 64; ++row) {
            ModRow& cells = pattern[static_cast<size_t>(row)];
            if (row % 4 == 0) cells[0] = {kC2, kKick, 0, 0};
            if (row % 2 == 0) cells[1] = {kC2 + 12, kHat, 0, 0};
            // Later lines replace earlier ones in this channel. Row 0 gets its hat again, now
            // carrying the tempo, and in rows 4, 12, 20 and so on the snare below takes the hat's
            // place.
            if (row == 0) cells[1] = {kC2 + 12, kHat, kSetTempo, kTempo};
            if (row % 8 == 4) cells[1] = {kC2, kSnare, 0, 0};
            // Row 20 is in the second bar: root 5 above C-2 is note 17, an F.
            if (row % 2 == 0) cells[2] = {kC2 + bass_roots[row / 16], kBass, 0, 0};
            if (with_lead && row % 4 == 0 && lead_line[row / 4] >= 0)
                cells[3] = {lead_line[row / 4], kLead, 0, 0};
        }
        return pattern;
    };
    song.patterns = {groove(false), groove(true)};
    // Four patterns of 64 rows make 64 beats, 32 s at 120 beats a minute, with the lead in every
    // second pattern.
    song.order = {0, 1, 0, 1};
    return song;
}

ModSong SteadyModule(int patterns) {
    ModSong song;
    song.title = "steady";
    song.samples.push_back({"square", SquareCycle(32, 100), 64, 0, 32});
    ModPattern pattern{};
    // A note on every row of the first channel, climbing from C-2 to B-2 and starting over after
    // twelve rows.
    for (int row = 0; row < 64; ++row)
        pattern[static_cast<size_t>(row)][0] = {12 + row % 12, 1, 0, 0};
    song.patterns = {pattern};
    // The one stored pattern is played `patterns` times, and counts below 1 still give one pass.
    // The order table holds 128 entries, so `patterns` must not exceed that.
    song.order.assign(static_cast<size_t>(std::max(1, patterns)), 0);
    return song;
}

}  // namespace qvn::music
