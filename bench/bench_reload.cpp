// Live reload latency, headless on Mesa's software renderer at 640 x 480: from a data file
// changed on disk to the new frame at the same demo time, through qvnplay --watch's module
// (player/demo_watch.h) on a copy of the sample demo's data. Each iteration rewrites the file,
// looks twice (a change counts once two looks agree; the looks' waiting is left out: the
// studio waits DataWatcher::kSettleMs after the last event, qvnplay polls every
// DemoWatch::kPollMs), reloads and renders the frame. BM_LookAtDataTree is one look alone.
//   build-ci/bench/bench_reload
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "player/demo_watch.h"
#include "runtime/data_reload.h"
#include "runtime/demo_control.h"

namespace {

using namespace qvn;
namespace fs = std::filesystem;

constexpr const char* kScript =
    "FXINSTANCE STAGE 3DSCENE stage.txt\n"
    "FXINSTANCE WARP GLSL warp.frag\n"
    "FXLAYER STAGE 1\n"
    "SYNCTIME 0\n"
    "FXSTART STAGE\n"
    "FXCOMMAND STAGE CAMERA ORBIT\n"
    "FXSTART WARP\n"
    "SYNCTIME 20\n";

// A copy of the sample's data with the script above, loaded headless.
class ReloadDemo {
  public:
    ReloadDemo() {
        root_ = fs::temp_directory_path() / ("qvn-bench-reload-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::copy(QVN_SOURCE_DIR "/examples/demo/data", root_ / "data", fs::copy_options::recursive);
        std::ofstream(root_ / "data/reload.txt", std::ios::binary) << kScript;
        engine::InitEngine({engine::AudioOutput::kNone});
        gfx::display::Init(0);
        host_ = std::make_unique<DemoControl>();
        const std::string script = (root_ / "data/reload.txt").string();
        ok_ = host_->InitDisplay(gfx::DeviceRequest{}) == 0 && host_->LoadDemo(script) == 0;
        watch_ = std::make_unique<player::DemoWatch>(script);
    }
    ~ReloadDemo() {
        watch_.reset();
        host_.reset();
        gfx::display::Shutdown();
        std::error_code error;
        fs::remove_all(root_, error);
    }
    bool Ok() const { return ok_; }
    fs::path Data() const { return root_ / "data"; }

    // Looks until the change reloads; false when it did not.
    bool Reload() {
        for (int look = 0; look < 4; ++look) {
            now_ += player::DemoWatch::kPollMs;
            if (watch_->Poll(*host_, now_) > 0) return true;
        }
        return false;
    }
    int Frame(Image* frame) { return host_->RunToTime(2.0f, frame); }

  private:
    fs::path root_;
    std::unique_ptr<DemoControl> host_;
    std::unique_ptr<player::DemoWatch> watch_;
    uint64_t now_ = 0;
    bool ok_ = false;
};

std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Rewrites `file` below data/ with what `edit` makes of its text for each version.
void RunReloads(benchmark::State& state, const char* file,
                std::string (*edit)(const std::string& text, int version)) {
    ReloadDemo demo;
    if (!demo.Ok()) {
        state.SkipWithError("the demo does not load");
        return;
    }
    const fs::path path = demo.Data() / file;
    const std::string text = ReadText(path);
    int version = 0;
    Image frame;
    for (auto _ : state) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << edit(text, ++version);
        if (!demo.Reload() || demo.Frame(&frame) != 1) {
            state.SkipWithError("no reload");
            return;
        }
    }
}

std::string WithComment(const std::string& text, int version) {
    return text + "// version " + std::to_string(version) + "\n";
}

// Scene texts have no comments: the frame rate alternates between 25 and 24.
std::string WithFrameRate(const std::string& text, int version) {
    std::string edited = text;
    const size_t rate = edited.find("25", edited.find("<FRAMERATE>"));
    if (rate != std::string::npos && version % 2) edited.replace(rate, 2, "24");
    return edited;
}

void BM_ShaderChangeToFrame(benchmark::State& state) {
    RunReloads(state, "shaders/glsl/warp.frag", WithComment);
}
BENCHMARK(BM_ShaderChangeToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneTextChangeToFrame(benchmark::State& state) {
    RunReloads(state, "scenes/stage.txt", WithFrameRate);
}
BENCHMARK(BM_SceneTextChangeToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shader file: the shader tables and every instance load again.
void BM_ShaderTableChangeToFrame(benchmark::State& state) {
    RunReloads(state, "shaders/showcase.txt", WithComment);
}
BENCHMARK(BM_ShaderTableChangeToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookAtDataTree(benchmark::State& state) {
    const std::string data = QVN_SOURCE_DIR "/examples/demo/data";
    for (auto _ : state) benchmark::DoNotOptimize(SnapshotDataTree(data));
}
BENCHMARK(BM_LookAtDataTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
