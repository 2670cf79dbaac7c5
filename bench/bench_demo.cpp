// The demo host's seek: RunToTime near the end of a generated script of 10 000 commands, which
// resets the player and executes every command up to that time in one pass, then renders.
// Run: build/bench/bench_demo
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/text.h"
#include "engine/engine.h"
#include "gfx/display_device.h"
#include "runtime/demo_control.h"

namespace qvn {
namespace {

// Each pass of the second loop adds four commands and the count is tested only between passes, so
// the total rounds up: for 10 000, 50 instances plus 2488 steps of four make 10 002.
std::string MakeScript(int commands) {
    std::string text;
    int written = 0;
    for (int i = 0; i < 50; ++i, ++written) text += FormatText("FXINSTANCE BARS%d BORDER\n", i);
    for (int step = 0; written < commands; ++step) {
        // Steps are 0.01 s apart. The padding matters: step 5 must read 0.05, as 0.5 would put it
        // after step 49.
        text += FormatText("SYNCTIME %d.%02d\n", step / 100, step % 100);
        text += FormatText("FXSTART BARS%d\n", step % 50);
        text += FormatText("FXCOMMAND BARS%d LAYER 3\n", step % 50);
        // From step 25 on this stops the instance started 25 steps earlier (step 25 stops BARS0),
        // so about half of the fifty stay running at the end.
        text += FormatText("FXSTOP BARS%d\n", (step + 25) % 50);
        written += 4;
    }
    return text;
}

void BM_RunToTimeAtTheEnd(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "qvn-bench-demo";
    fs::create_directories(root / "data/shaders");
    fs::create_directories(root / "data/textures");
    const fs::path sample = fs::path(QVN_SOURCE_DIR) / "examples/demo/data";
    fs::copy(sample / "shaders", root / "data/shaders",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(sample / "textures", root / "data/textures",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before LoadDemo opens it.
    std::ofstream(root / "data/seek.txt") << MakeScript(10000);

    engine::InitEngine({});
    gfx::display::Init(0);
    {
        // The inner scope destroys the host before the display is shut down.
        DemoControl host;
        gfx::DeviceRequest request;
        if (host.InitDisplay(request) != 0 || host.LoadDemo((root / "data/seek.txt").string()) != 0)
            return state.SkipWithError("the demo does not load");
        const float end = host.GetPlayer().LoopLength() - 0.005f;
        for (auto _ : state) benchmark::DoNotOptimize(host.RunToTime(end, nullptr));
        state.counters["commands"] = 10000;
    }
    gfx::display::Shutdown();
    fs::remove_all(root);
}
BENCHMARK(BM_RunToTimeAtTheEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
