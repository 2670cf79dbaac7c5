// The per-frame cost of sync tracks:
//   - BM_TrackBindings/100: 100 bindings, as effects hold them, each read once a frame on a
//     track of 64 keys (all four interpolations), the demo time moving on 1/60 s a frame;
//     BM_TrackValues/100 evaluates the same tracks directly, without the bindings' lookup;
//   - BM_GlslFrameUniforms: one 640 x 480 frame of a GLSL effect whose shader reads 100 float
//     uniforms, set once by UNIFORM commands (0) or bound to the 100 tracks (1); the ratio of
//     the two is what the tracks add to such a frame on Mesa's software renderer.
//   build/bench/bench_tracks
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "glsl/glsl_effect.h"
#include "tracks/demo_tracks.h"

namespace {

using namespace qvn;

constexpr int kTracks = 100;

tracks::SyncDocument HundredTracks() {
    tracks::SyncDocument document;
    for (int t = 0; t < kTracks; ++t) {
        tracks::Track track{"t" + std::to_string(t), {}};
        for (int k = 0; k < 64; ++k)
            track.keys.push_back({k * 16 + t % 7, static_cast<float>((k * 37 + t) % 11) * 0.1f,
                                  static_cast<tracks::Interpolation>((k + t) % 4)});
        document.tracks.push_back(std::move(track));
    }
    return document;
}

void BM_TrackBindings(benchmark::State& state) {
    tracks::SetDemoTracks(HundredTracks(), 120.0);
    std::vector<tracks::TrackBinding> bindings;
    for (int t = 0; t < state.range(0); ++t) bindings.emplace_back("T" + std::to_string(t));
    double time = 0.0, sum = 0.0;
    for (auto _ : state) {
        for (const tracks::TrackBinding& binding : bindings) sum += binding.Value(time);
        time = time > 60.0 ? 0.0 : time + 1.0 / 60.0;
    }
    benchmark::DoNotOptimize(sum);
    tracks::ClearDemoTracks();
}
BENCHMARK(BM_TrackBindings)->Arg(kTracks);

void BM_TrackValues(benchmark::State& state) {
    const tracks::SyncDocument document = HundredTracks();
    const tracks::RowRate rate;
    double time = 0.0, sum = 0.0;
    for (auto _ : state) {
        for (int t = 0; t < state.range(0); ++t)
            sum += document.tracks[static_cast<size_t>(t)].Value(rate.RowAt(time));
        time = time > 60.0 ? 0.0 : time + 1.0 / 60.0;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_TrackValues)->Arg(kTracks);

void BM_GlslFrameUniforms(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_tracks_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "data/shaders/glsl");
    std::string shader;
    std::string sum = "0.0";
    for (int t = 0; t < kTracks; ++t) {
        shader += "uniform float u" + std::to_string(t) + ";\n";
        sum += " + u" + std::to_string(t);
    }
    shader += "void mainImage(out vec4 c, in vec2 p) { c = vec4(fract(" + sum + "), 0, 0, 1); }\n";
    std::ofstream(dir / "data/shaders/glsl/many.frag") << shader;
    std::filesystem::current_path(dir);
    gfx::display::Init(0);
    GlslEffect effect;
    if (gfx::display::CreateDevice(gfx::DeviceRequest{}) != 0 || gfx::resources::Init() != 0 ||
        effect.Load("MANY", "many.frag") != 0 || !effect.HasProgram()) {
        state.SkipWithError("no device or the shader does not build");
    } else {
        tracks::SetDemoTracks(HundredTracks(), 120.0);
        effect.Start(0.0f);
        for (int t = 0; t < kTracks; ++t) {
            const std::string n = std::to_string(t);
            const std::string command =
                state.range(0) ? "TRACK U" + n + " T" + n : "UNIFORM U" + n + " 0.5";
            effect.Command(0.0f, command.c_str());
        }
        gfx::Device* device = gfx::display::GetDevice();
        float time = 0.0f;
        for (auto _ : state) {
            effect.Update(time);
            device->Finish();
            time += 1.0f / 60.0f;
        }
        effect.Unload();
        tracks::ClearDemoTracks();
    }
    gfx::resources::Shutdown();
    gfx::display::Shutdown();
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GlslFrameUniforms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
