// The waveform. Sections: mixing · the envelope · beats · the worker.
#include "studio/waveform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "audio/audio_layer.h"
#include "audio/beat_detector.h"
#include "audio/module_render.h"

namespace qvn::studio {

namespace {

// Turns placed songs into one mono signal, then reduces that signal to a drawable envelope and a
// list of beat ticks. ComputeWaveform runs the steps in order: MixPlacements fills the demo's
// length, WaveformEnvelope::Build stores minima and maxima at several resolutions, and
// DetectBeatTicks tests a spectrum per tick. WaveformJob does this on its own thread and shares
// just a result pointer and two atomic flags with its owner. The cancel flag is polled inside the
// longer loops, so a cancelled run ends early with partial data.
constexpr int64_t kRenderBlock = 4096;

void AddStream(const SongAudio& song, double song_seconds, float* out, int64_t count) {
    if (song.channels < 1 || song.rate < 1) return;
    const int64_t frames = static_cast<int64_t>(song.pcm.size()) / song.channels;
    // Decoded frames per output sample: the output rate is 44100 (441 samples per 1/100 s tick),
    // so a 22050 Hz song gives 0.5 and each decoded frame serves two output samples.
    const double step = static_cast<double>(song.rate) / audio::kOutputRate;
    const double first = song_seconds * song.rate;
    // Averages the channels and maps 16-bit samples to -1..1 at once: a stereo frame of -32768 and
    // -32768 sums to -65536 and becomes -1.0.
    const float scale = 1.0f / (32768.0f * static_cast<float>(song.channels));
    for (int64_t n = 0; n < count; ++n) {
        // The nearest decoded frame at or before the moment: the envelope needs no filter.
        const int64_t frame = static_cast<int64_t>(first + static_cast<double>(n) * step);
        // The frame number grows with n, so once the song has ended the rest of the placement
        // stays silent.
        if (frame >= frames) break;
        const int16_t* at = song.pcm.data() + frame * song.channels;
        int sum = 0;
        for (int c = 0; c < song.channels; ++c) sum += at[c];
        out[n] += static_cast<float>(sum) * scale;
    }
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

void AddModule(const SongAudio& song, double song_seconds, float* out, int64_t count,
               const std::atomic<bool>* cancel) {
    audio::ModuleRender module;
    if (!module.Open(song.module_data.data(), song.module_data.size())) return;
    module.Seek(song_seconds);
    std::vector<float> stereo(static_cast<size_t>(kRenderBlock) * 2);
    // Cancellation is looked at between blocks, so a long module stops within 4096 samples of
    // rendering.
    for (int64_t done = 0; done < count && !Cancelled(cancel);) {
        const int64_t rendered = module.Read(stereo.data(), std::min(kRenderBlock, count - done));
        if (rendered <= 0) break;
        for (int64_t i = 0; i < rendered; ++i)
            out[done + i] += 0.5f * (stereo[static_cast<size_t>(2 * i)] +
                                     stereo[static_cast<size_t>(2 * i + 1)]);
        done += rendered;
    }
}

}  // namespace

// ---- Mixing ----------------------------------------------------------------------------------

std::vector<float> MixPlacements(const WaveformInput& input, const std::atomic<bool>* cancel) {
    const int64_t total = int64_t{std::max(0, input.length_ticks)} * kSamplesPerTick;
    std::vector<float> mono(static_cast<size_t>(total), 0.0f);
    for (const SongPlacement& placement : input.placements) {
        if (!placement.song || Cancelled(cancel)) continue;
        // Both ends are clamped to the buffer, and the stop to no less than the start, so a
        // placement that is reversed or outside the demo becomes empty and is skipped.
        const int64_t start =
            std::clamp<int64_t>(int64_t{placement.start_tick} * kSamplesPerTick, 0, total);
        const int64_t stop =
            std::clamp<int64_t>(int64_t{placement.stop_tick} * kSamplesPerTick, start, total);
        if (stop == start) continue;
        const SongAudio& song = *placement.song;
        if (!song.module_data.empty())
            AddModule(song, placement.song_seconds, mono.data() + start, stop - start, cancel);
        else
            AddStream(song, placement.song_seconds, mono.data() + start, stop - start);
    }
    // Clamped once, after the songs are summed: 0.75 + 0.5 - 0.5 gives 0.75, where clamping after
    // each song would give 0.5 and depend on their order.
    for (float& sample : mono) sample = std::clamp(sample, -1.0f, 1.0f);
    return mono;
}

// ---- The envelope ----------------------------------------------------------------------------

void WaveformEnvelope::Build(const std::vector<float>& mono) {
    levels_.clear();
    samples_ = static_cast<int64_t>(mono.size());
    if (mono.empty()) return;
    Level base;
    base.block = kBaseSamples;
    // The last block may be short: 600 samples give three entries, over 256, 256 and 88 samples.
    for (size_t i = 0; i < mono.size(); i += kBaseSamples) {
        const auto begin = mono.begin() + static_cast<std::ptrdiff_t>(i);
        const auto end =
            mono.begin() + static_cast<std::ptrdiff_t>(std::min(mono.size(), i + kBaseSamples));
        const auto [low, high] = std::minmax_element(begin, end);
        base.low.push_back(*low);
        base.high.push_back(*high);
    }
    levels_.push_back(std::move(base));
    // Each round has about a quarter of the entries until one remains. 600 samples end after two
    // levels: three entries of 256, then one of 1024.
    while (levels_.back().low.size() > 1) {
        const Level& finer = levels_.back();
        Level coarser;
        coarser.block = finer.block * kLevelFactor;
        for (size_t i = 0; i < finer.low.size(); i += kLevelFactor) {
            const size_t end = std::min(finer.low.size(), i + kLevelFactor);
            coarser.low.push_back(
                *std::min_element(finer.low.begin() + static_cast<std::ptrdiff_t>(i),
                                  finer.low.begin() + static_cast<std::ptrdiff_t>(end)));
            coarser.high.push_back(
                *std::max_element(finer.high.begin() + static_cast<std::ptrdiff_t>(i),
                                  finer.high.begin() + static_cast<std::ptrdiff_t>(end)));
        }
        // This can reallocate levels_ and leave `finer` dangling, so it must stay the last step of
        // the round.
        levels_.push_back(std::move(coarser));
    }
}

void WaveformEnvelope::MinMax(int64_t first, int64_t last, float& low, float& high) const {
    low = high = 0.0f;
    first = std::max<int64_t>(0, first);
    last = std::min(last, samples_);
    if (levels_.empty() || last <= first) return;
    size_t chosen = 0;
    while (chosen + 1 < levels_.size() && levels_[chosen + 1].block <= last - first) ++chosen;
    low = std::numeric_limits<float>::max();
    high = std::numeric_limits<float>::lowest();
    const auto take = [&](const Level& level, int64_t from, int64_t to) {
        // The blocks that overlap [from, to): a column never shows less than sounds in it.
        const size_t begin = static_cast<size_t>(from / level.block);
        // `to` is exclusive, hence the - 1: [256, 512) reads entry 1 alone, where dividing 512
        // itself would pull in entry 2.
        const size_t end =
            std::min(level.low.size(), static_cast<size_t>((to - 1) / level.block) + 1);
        for (size_t i = begin; i < end; ++i) {
            low = std::min(low, level.low[i]);
            high = std::max(high, level.high[i]);
        }
    };
    // The chosen level's whole blocks inside the span, the finest level at its two edges, so
    // that what lies beyond the span shows by less than kBaseSamples.
    const Level& level = levels_[chosen];
    // Rounds the start up and the end down to whole blocks. [100, 9000) picks blocks of 4096 and
    // gives 4096..8192 as the inner part, with [100, 4096) and [8192, 9000) left to the finest
    // level.
    const int64_t inner_first = (first + level.block - 1) / level.block * level.block;
    const int64_t inner_last = last / level.block * level.block;
    if (inner_first >= inner_last) {
        take(levels_[0], first, last);
        return;
    }
    take(level, inner_first, inner_last);
    if (first < inner_first) take(levels_[0], first, inner_first);
    if (inner_last < last) take(levels_[0], inner_last, last);
}

// ---- Beats -----------------------------------------------------------------------------------

std::vector<int> DetectBeatTicks(const std::vector<float>& mono, float peak, float amplitude,
                                 const std::atomic<bool>* cancel) {
    std::vector<int> beats;
    const int64_t ticks = static_cast<int64_t>(mono.size()) / kSamplesPerTick;
    std::array<float, audio::kSpectrumWindow> window{};
    std::array<float, audio::kSpectrumBins> bins{};
    bool was_beat = false;
    for (int64_t tick = 0; tick < ticks && !Cancelled(cancel); ++tick) {
        const int64_t first = tick * kSamplesPerTick - audio::kSpectrumWindow / 2;
        for (int64_t i = 0; i < audio::kSpectrumWindow; ++i) {
            const int64_t at = first + i;
            window[static_cast<size_t>(i)] = at >= 0 && at < static_cast<int64_t>(mono.size())
                                                 ? mono[static_cast<size_t>(at)]
                                                 : 0.0f;
        }
        audio::ComputeSpectrum(window.data(), bins.data());
        const bool beat = SpectrumHasBeat(bins.data(), peak, amplitude);
        // A beat that holds over ticks 10, 11 and 12 is recorded once, at 10; the test must turn
        // false before another counts.
        if (beat && !was_beat) beats.push_back(static_cast<int>(tick));
        was_beat = beat;
    }
    return beats;
}

WaveformResult ComputeWaveform(const WaveformInput& input, const std::atomic<bool>* cancel) {
    WaveformResult result;
    const std::vector<float> mono = MixPlacements(input, cancel);
    if (Cancelled(cancel)) return result;
    result.envelope.Build(mono);
    result.beat_ticks = DetectBeatTicks(mono, input.beat_peak, input.beat_amplitude, cancel);
    return result;
}

// ---- The worker ------------------------------------------------------------------------------

WaveformJob::WaveformJob(WaveformInput input)
    : thread_([this, input = std::move(input)] {
          // The thread starts inside the constructor and uses result_, ready_ and cancel_. They
          // are declared before thread_ and so exist by then; moving thread_ above them would
          // break this.
          auto result = std::make_unique<WaveformResult>(ComputeWaveform(input, &cancel_));
          result_ = std::move(result);
          // Set after result_ is written; the release pairs with the acquire in Ready(), so
          // whoever sees true also sees the finished result.
          ready_.store(true, std::memory_order_release);
      }) {}

WaveformJob::~WaveformJob() {
    // Must come before the join, which would otherwise wait for the whole computation.
    cancel_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<WaveformResult> WaveformJob::Take() {
    if (!Ready()) return nullptr;
    if (thread_.joinable()) thread_.join();
    return std::move(result_);
}

}  // namespace qvn::studio
