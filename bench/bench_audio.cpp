// Audio layer speed: MP3 decoding against the mpg123 program on the same file, module
// rendering, and the cost of one spectrum (the work behind every IsBeat of a new demo time).
//
// The music is the sample demo's kind, synthesised here: a 60-second groove at 128 kbit/s and
// the demo module.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_layer.h"
#include "tools/music/music_synth.h"

extern char** environ;

namespace {

using namespace qvn;

constexpr double kMp3Seconds = 60.0;

const std::string& Mp3() {
    static const std::string mp3 = music::EncodeMp3(music::Groove(kMp3Seconds, 120.0), 128);
    return mp3;
}

// The same MP3 on disk for the program, removed again at exit.
struct Mp3File {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("qvn-bench-groove-" + std::to_string(getpid()) + ".mp3"))
                           .string();
    Mp3File() { std::ofstream(path, std::ios::binary) << Mp3(); }
    ~Mp3File() { std::remove(path.c_str()); }
};

const std::string& Mp3Path() {
    static const Mp3File file;
    return file.path;
}

const std::string& Module() {
    static const std::string mod = music::WriteMod(music::DemoModule());
    return mod;
}

// Runs "mpg123 -q -s FILE" with its output thrown away; the wall time in seconds, or -1.
double RunMpg123Program(const std::string& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* arguments[] = {"mpg123", "-q", "-s", file.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, "mpg123", &actions, nullptr, const_cast<char**>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double DecodeWithLayer() {
    const auto start = std::chrono::steady_clock::now();
    const audio::Handle stream = audio::CreateStream(Mp3().data(), Mp3().size());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stream == audio::kNoHandle) return -1.0;
    audio::FreeStream(stream);
    return seconds;
}

// Our decode (into memory, ready to play) and the program's (to /dev/null) on the same file, in
// turns. The time shown is ours; "program_over_layer" above 1 means we decode faster.
void BM_Mp3DecodeAgainstMpg123Program(benchmark::State& state) {
    const std::string& file = Mp3Path();
    double layer_total = 0.0, program_total = 0.0;
    for (auto _ : state) {
        const double layer = DecodeWithLayer();
        const double program = RunMpg123Program(file);
        if (layer < 0.0 || program < 0.0) {
            state.SkipWithError(layer < 0.0 ? "the layer refused the MP3"
                                            : "the mpg123 program is missing or failed");
            return;
        }
        layer_total += layer;
        program_total += program;
        state.SetIterationTime(layer);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["layer_x_realtime"] = kMp3Seconds * runs / layer_total;
    state.counters["program_x_realtime"] = kMp3Seconds * runs / program_total;
    state.counters["program_over_layer"] = program_total / layer_total;
}
BENCHMARK(BM_Mp3DecodeAgainstMpg123Program)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

void BM_ModuleRender(benchmark::State& state) {
    const audio::Handle module = audio::LoadModule(Module().data(), Module().size());
    if (module == audio::kNoHandle) {
        state.SkipWithError("libopenmpt refused the module");
        return;
    }
    // One second of output a step, through the whole song and round again.
    std::vector<float> stereo(2 * audio::kOutputRate);
    int second = 0;
    for (auto _ : state) {
        if (audio::RenderModule(module, second, stereo.data(), audio::kOutputRate) <
            audio::kOutputRate)
            second = -1;
        ++second;
        benchmark::DoNotOptimize(stereo.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    audio::FreeModule(module);
}
BENCHMARK(BM_ModuleRender)->Unit(benchmark::kMillisecond);

// The FFT alone: window, transform, magnitudes.
void BM_ComputeSpectrum(benchmark::State& state) {
    std::vector<float> mono(audio::kSpectrumWindow);
    for (int i = 0; i < audio::kSpectrumWindow; ++i)
        mono[i] = static_cast<float>((i * 7919) % 2001 - 1000) / 1000.0f;
    float bins[audio::kSpectrumBins];
    for (auto _ : state) {
        audio::ComputeSpectrum(mono.data(), bins);
        benchmark::DoNotOptimize(bins);
    }
}
BENCHMARK(BM_ComputeSpectrum);

// One spectrum of a playing stream: finding the window, copying it to mono, the FFT.
void BM_StreamSpectrum(benchmark::State& state) {
    const audio::Handle stream = audio::CreateStream(Mp3().data(), Mp3().size());
    audio::PlayStreamSilently(stream, 0.0f);
    float bins[audio::kSpectrumBins];
    float clock = 0.0f;
    for (auto _ : state) {
        if (audio::GetSpectrum(stream, clock, bins) != 0) {
            state.SkipWithError("no spectrum");
            break;
        }
        clock = clock > 50.0f ? 0.0f : clock + 0.04f;
        benchmark::DoNotOptimize(bins);
    }
    audio::FreeStream(stream);
}
BENCHMARK(BM_StreamSpectrum);

// One spectrum of a muted module: it is rendered at the position (seek, render, FFT).
void BM_SilentModuleSpectrum(benchmark::State& state) {
    const audio::Handle module = audio::LoadModule(Module().data(), Module().size());
    audio::PlayModuleSilently(module, 0, 0.0f);
    float bins[audio::kSpectrumBins];
    float clock = 0.0f;
    for (auto _ : state) {
        if (audio::GetSpectrum(module, clock, bins) != 0) {
            state.SkipWithError("no spectrum");
            break;
        }
        clock = clock > 25.0f ? 0.0f : clock + 0.04f;
        benchmark::DoNotOptimize(bins);
    }
    audio::FreeModule(module);
}
BENCHMARK(BM_SilentModuleSpectrum)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
