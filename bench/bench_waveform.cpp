// The studio's waveform lane: computing the envelope and the beats of five minutes of music
// (an MP3 decoded by the audio layer, and a tracker module rendered on its own, as the worker
// thread does), and repainting the lane at full width from the cached envelope.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_waveform
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "audio/audio_layer.h"
#include "studio/timeline.h"
#include "studio/waveform.h"
#include "tools/music/music_synth.h"

namespace {

using qvn::studio::SongAudio;
using qvn::studio::WaveformInput;

constexpr double kSeconds = 300.0;
constexpr int kLengthTicks = static_cast<int>(kSeconds * 100);

// Five minutes of the groove as a 128 kbit/s MP3, decoded by the layer as MUSIC loads it, and
// copied out as the studio does.
std::shared_ptr<const SongAudio> Mp3Song() {
    static const std::shared_ptr<const SongAudio> song = [] {
        const std::string mp3 =
            qvn::music::EncodeMp3(qvn::music::Groove(kSeconds + 1.0, 120.0), 128);
        const qvn::audio::Handle stream = qvn::audio::CreateStream(mp3.data(), mp3.size());
        auto pcm = std::make_shared<SongAudio>();
        uint32_t flags = 0;
        qvn::audio::GetChannelFlags(stream, &flags);
        pcm->channels = (flags & qvn::audio::kFlagMono) ? 1 : 2;
        pcm->rate = qvn::audio::GetChannelRate(stream);
        const int64_t bytes = qvn::audio::GetStreamLength(stream);
        pcm->pcm.resize(static_cast<size_t>(bytes / 2));
        qvn::audio::ReadStreamData(stream, 0, pcm->pcm.data(), bytes);
        qvn::audio::FreeStream(stream);
        return pcm;
    }();
    return song;
}

// The sample demo's module played over and over for five minutes (40 patterns of 7.68 s).
std::shared_ptr<const SongAudio> ModuleSong() {
    static const std::shared_ptr<const SongAudio> song = [] {
        qvn::music::ModSong mod = qvn::music::DemoModule();
        const std::vector<int> once = mod.order;
        while (mod.order.size() < 40)
            for (const int pattern : once)
                if (mod.order.size() < 40) mod.order.push_back(pattern);
        auto module = std::make_shared<SongAudio>();
        module->module_data = qvn::music::WriteMod(mod);
        return module;
    }();
    return song;
}

WaveformInput InputFor(std::shared_ptr<const SongAudio> song) {
    WaveformInput input;
    input.placements.push_back({std::move(song), 0, kLengthTicks, 0.0});
    input.length_ticks = kLengthTicks;
    input.beat_peak = 0.02f;
    input.beat_amplitude = 0.3f;
    return input;
}

void BM_WaveformMp3(benchmark::State& state) {
    const WaveformInput input = InputFor(Mp3Song());
    for (auto _ : state) benchmark::DoNotOptimize(qvn::studio::ComputeWaveform(input));
}
BENCHMARK(BM_WaveformMp3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WaveformModule(benchmark::State& state) {
    const WaveformInput input = InputFor(ModuleSong());
    for (auto _ : state) benchmark::DoNotOptimize(qvn::studio::ComputeWaveform(input));
}
BENCHMARK(BM_WaveformModule)->Unit(benchmark::kMillisecond)->Iterations(3);

// The envelope alone (the mix and the levels, without the beat pass).
void BM_WaveformMp3EnvelopeOnly(benchmark::State& state) {
    const WaveformInput input = InputFor(Mp3Song());
    for (auto _ : state) {
        qvn::studio::WaveformEnvelope envelope;
        envelope.Build(qvn::studio::MixPlacements(input));
        benchmark::DoNotOptimize(envelope);
    }
}
BENCHMARK(BM_WaveformMp3EnvelopeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The lane repainted at 1920 - 139 pixels: the whole five minutes (scale 135) and 10 s.
void BM_LaneRedraw(benchmark::State& state) {
    auto result = std::make_shared<qvn::studio::WaveformResult>(
        qvn::studio::ComputeWaveform(InputFor(Mp3Song())));
    qvn::studio::TimelineWindow timeline;
    timeline.Open(nullptr);
    timeline.Resize(1920 - 139, qvn::studio::TimelineWindow::kHeight);
    timeline.SetLength(kLengthTicks);
    timeline.SetScale(static_cast<int>(state.range(0)));
    timeline.SetWaveform(result);
    QWidget* widget = timeline.GetHandle();
    for (auto _ : state) benchmark::DoNotOptimize(widget->grab());
}
BENCHMARK(BM_LaneRedraw)->Arg(135)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
