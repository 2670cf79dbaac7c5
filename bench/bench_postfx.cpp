// Post-processing passes on Mesa's software renderer: each pass from a 512 x 512 filter target
// onto a 640 x 480 back buffer (the radial blur and motion blur work within 512 x 512 targets,
// as the filter runs them), waited for with Finish so that the figure is the renderer's work.
//   build/bench/bench_postfx
// The reference is BM_PlainCopy, the bare copy every composited frame pays; the other figures
// read as ratios to it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "postfx/post_passes.h"

namespace {

using namespace qvn::gfx;
using namespace qvn::postfx;

// Device, targets and test picture for one benchmark run. The constructor sets `ok` last in its
// chain of acquisitions, and Run tests it before using any of the ids.
struct Display {
    Display() {
        display::Init(0);
        // The order matters and && stops at the first failure: resources are set up only on a
        // created device, and the pyramid only after the resources.
        ok = display::CreateDevice(DeviceRequest{}) == 0 && resources::Init() == 0 &&
             AcquireBlurPyramid() == 0;
        if (!ok) return;
        display::ApplyDefaultStates();
        for (ResourceId* id : {&filter, &a, &b, &motion_a, &motion_b})
            *id = resources::CreateRenderTexture(kFilterTargetSize, kFilterTargetSize, FMT_X8R8G8B8,
                                                 1);
        // Same size as the colour targets, because the two are bound together as a pair.
        depth = resources::CreateDepthSurface(kFilterTargetSize, kFilterTargetSize, FMT_X8R8G8B8);
        // Something to look at in the filter target.
        resources::PushRenderTarget(filter, depth);
        display::GetDevice()->Clear(0, nullptr, CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF406080, 1.0f, 0);
        // A bright band across the full 512 pixel width, giving the passes sharp horizontal edges
        // on a flat ground.
        const Rect band{0, 200, 512, 300};
        display::GetDevice()->Clear(1, &band, CLEAR_TARGET, 0xFFFFC020, 1.0f, 0);
        // Makes the back buffer current again, so a pass that pushes no target of its own draws
        // there.
        resources::PopRenderTarget();
        UpdateScreenSize();
    }
    // Releases in the reverse order of the constructor, with the device going last.
    ~Display() {
        ReleaseBlurPyramid();
        resources::Shutdown();
        display::Shutdown();
    }
    ResourceId filter = kNoResource, depth = kNoResource, a = kNoResource, b = kNoResource;
    ResourceId motion_a = kNoResource, motion_b = kNoResource;
    bool ok = false;
};

// Runs one pass per iteration on a fresh Display, whose setup and teardown fall outside the timed
// loop. `pass` is called with the Display and a time that starts at 0 and grows by 0.04 s, so
// animated passes do not repeat one frame.
template <typename Pass>
void Run(benchmark::State& state, Pass pass) {
    Display d;
    if (!d.ok) return state.SkipWithError("no device");
    Device* device = display::GetDevice();
    float time = 0.0f;
    for (auto _ : state) {
        pass(d, time);
        device->Finish();
        time += 0.04f;
    }
}

void BM_PlainCopy(benchmark::State& state) {
    Run(state, [](Display& d, float) { DrawPlainCopy(d.filter); });
}
void BM_BlurPyramidAndBlurredCopy(benchmark::State& state) {
    // The figure covers both halves: the pyramid is rebuilt in every iteration with the filter
    // target bound, and after the pop the blurred copy goes to the back buffer. Drawing before the
    // pop would put the copy into its own source.
    Run(state, [](Display& d, float) {
        resources::PushRenderTarget(d.filter, d.depth);
        BuildBlurPyramid(d.filter);
        resources::PopRenderTarget();
        DrawBlurredCopy(d.filter, 4.5f);
    });
}
void BM_Noise(benchmark::State& state) {
    Run(state, [](Display& d, float) { DrawNoise(d.filter, 0.05f); });
}
void BM_ComponentShift(benchmark::State& state) {
    Run(state, [](Display& d, float t) {
        // The outer entries shift in opposite horizontal directions and the middle one stays put,
        // so the channels really separate.
        const ChannelShift channels[3] = {{10, 7, 0}, {0, 0, 0}, {-10, 5, 1}};
        DrawComponentShift(d.filter, t, 1.0f, channels);
    });
}
void BM_Lens(benchmark::State& state) {
    Run(state, [](Display& d, float) { DrawLens(d.filter, 0.5f); });
}
void BM_Wobble(benchmark::State& state) {
    // Rebuilds the pyramid as BM_BlurPyramidAndBlurredCopy does, so compare with that figure to
    // judge the wobble itself.
    Run(state, [](Display& d, float t) {
        resources::PushRenderTarget(d.filter, d.depth);
        BuildBlurPyramid(d.filter);
        resources::PopRenderTarget();
        DrawWobble(d.filter, t);
    });
}
void BM_Underwater(benchmark::State& state) {
    Run(state, [](Display& d, float t) { DrawUnderwater(d.filter, t * 3.0f, 0.012f); });
}
void BM_RadialBlur5Passes(benchmark::State& state) {
    // The filter target stays bound throughout. Its picture is drawn only in Display's
    // constructor, so each iteration starts from what the last one left there.
    Run(state, [](Display& d, float) {
        resources::PushRenderTarget(d.filter, d.depth);
        DrawRadialBlur(d.filter, d.a, d.b, 0.03f, 5, 0xFF808080, true);
        resources::PopRenderTarget();
    });
}
void BM_MotionBlur(benchmark::State& state) {
    // Lives outside the lambda and is captured by reference, so whatever the pass keeps in it
    // carries over from one iteration to the next. The ids are filled in inside the lambda because
    // the Display that owns them exists only within Run.
    MotionBlurTargets motion;
    Run(state, [&motion](Display& d, float) {
        motion.a = d.motion_a;
        motion.b = d.motion_b;
        motion.depth = d.depth;
        resources::PushRenderTarget(d.filter, d.depth);
        DrawMotionBlur(motion, 0.3f, false, 0xFF000000);
        resources::PopRenderTarget();
    });
}
void BM_Crossfade(benchmark::State& state) {
    // Bound to the filter target, this covers 512 x 512 = 262 144 pixels against the back buffer's
    // 307 200, which matters when reading its ratio to BM_PlainCopy.
    Run(state, [](Display& d, float) {
        resources::PushRenderTarget(d.filter, d.depth);
        DrawCrossfade(d.a, 0.5f);
        resources::PopRenderTarget();
    });
}
void BM_ColourOverlay(benchmark::State& state) {
    // Takes a colour and no source texture, so the Display argument goes unused.
    Run(state, [](Display&, float) { DrawColourOverlay(0x7F000000); });
}

// Wall-clock time is needed here and below: the software renderer may work on threads of its own,
// which the main thread's CPU time would leave out.
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurPyramidAndBlurredCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Noise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComponentShift)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lens)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Wobble)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Underwater)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadialBlur5Passes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MotionBlur)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crossfade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourOverlay)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
