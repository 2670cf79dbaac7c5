// The waveform under the time ruler: what the demo's music sounds like along the demo clock,
// as a min/max envelope, and where the beat detector hears beats.
//
// What it does: mixes the MUSIC instances' audio (decoded stream PCM, or a module rendered on
// its own) to mono at the output rate where the script plays it, keeps the envelope at several
// resolutions (min/max per 256 samples, then per 4 x as many at each coarser level) so that
// every zoom redraws from memory, and runs the beat test of the sound syncer over the mix,
// once per tick, keeping the ticks where a beat begins.
//
// What it does not do: touch the audio layer or the engine. The caller gathers the input on
// the engine's thread (WaveformInput copies everything it needs); ComputeWaveform then runs
// anywhere, and WaveformJob runs it on a thread of its own.
//
// Ownership: the input owns its copies; the result owns the envelope. A job owns its thread
// and joins it when destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvn::studio {

// One piece of music as the script holds it: decoded PCM (a stream) or a module's file data.
struct SongAudio {
    std::vector<int16_t> pcm;  // interleaved
    int channels = 0;
    int rate = 0;
    std::string module_data;  // set for a module, which is rendered instead
};

// Where a song sounds: from `start_tick` up to `stop_tick` of the demo clock, beginning at
// `song_seconds` into the song.
struct SongPlacement {
    std::shared_ptr<const SongAudio> song;
    int start_tick = 0;
    int stop_tick = 0;
    double song_seconds = 0.0;
};

struct WaveformInput {
    std::vector<SongPlacement> placements;
    int length_ticks = 0;
    // The beat detector's settings (see audio/beat_detector.h).
    float beat_peak = 0.0f;
    float beat_amplitude = 0.0f;
};

// The envelope at several resolutions: level 0 holds min and max per kBaseSamples samples at
// the output rate, each next level per 4 x as many.
class WaveformEnvelope {
  public:
    static constexpr int kBaseSamples = 256;
    static constexpr int kLevelFactor = 4;

    void Build(const std::vector<float>& mono);
    bool Empty() const { return levels_.empty(); }
    int64_t Samples() const { return samples_; }
    // The lowest and highest sample in [first, last) samples, read from the coarsest level
    // whose blocks are no longer than the span (its edges from the finest, so that sound
    // outside the span shows by less than kBaseSamples); 0, 0 for an empty span.
    void MinMax(int64_t first, int64_t last, float& low, float& high) const;
    size_t Levels() const { return levels_.size(); }

  private:
    struct Level {
        int64_t block = 0;  // samples per entry
        std::vector<float> low, high;
    };
    std::vector<Level> levels_;
    int64_t samples_ = 0;
};

struct WaveformResult {
    WaveformEnvelope envelope;
    std::vector<int> beat_ticks;  // ticks where a beat begins, ascending
};

// Samples of the output rate per tick (1/100 s).
inline constexpr int kSamplesPerTick = 441;

// Each step below stops early, its result incomplete, once `cancel` (optional) turns true.
// The mono mix of the placements over the demo clock, [0, length_ticks) (sums clamped to -1..1).
std::vector<float> MixPlacements(const WaveformInput& input,
                                 const std::atomic<bool>* cancel = nullptr);
// The ticks where the beat test turns true over `mono` (one test per tick, on the window
// centred on it).
std::vector<int> DetectBeatTicks(const std::vector<float>& mono, float peak, float amplitude,
                                 const std::atomic<bool>* cancel = nullptr);
WaveformResult ComputeWaveform(const WaveformInput& input,
                               const std::atomic<bool>* cancel = nullptr);

// One computation on a worker thread. Ready() turns true once; Take() then hands the result
// over (once). Destroying a job that has not finished cancels it: the project it was for is
// gone, and the studio should not wait for a song it will never show.
class WaveformJob {
  public:
    explicit WaveformJob(WaveformInput input);
    ~WaveformJob();
    WaveformJob(const WaveformJob&) = delete;
    WaveformJob& operator=(const WaveformJob&) = delete;

    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    std::unique_ptr<WaveformResult> Take();

  private:
    std::unique_ptr<WaveformResult> result_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

}  // namespace qvn::studio
