// Special objects on the CPU and on Mesa's software renderer at 640 x 480:
//   BM_ParticleSeek600s        ten default-shaped systems of 1000 live particles (3 s of life at
//                              333 a second) seeking from 0 to 600 s: 200 000 due each.
//   BM_ParticleFrame10x1000    one frame of those ten systems drawn through the scene renderer.
//   BM_SphericalVertices       the spherical object's 5776 vertices and normals for one frame.
//   BM_BeatBallVertices        the beat ball's 5929 vertices and normals with a spectrum.
//   BM_TraumaVertices          the trauma tunnel's 3072 vertices: heights, normals, tangents and
//                              the per-vertex light and half vectors, for one frame.
//   BM_SpikeTubeVertices       a spike tube of 30 segments (the most a view asks for): rings,
//                              spikes and normals for one frame.
//   BM_DistortBallVertices     the distort ball's 1600 vertices and grid normals.
//   build/bench/bench_special_objects
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/random.h"
#include "bench/scene_bench_display.h"
#include "gfx/display_device.h"
#include "gfx/image.h"
#include "gfx/resource_manager.h"
#include "scene/objects/distort_ball.h"
#include "scene/objects/geometry_buffer.h"
#include "scene/objects/particle_system.h"
#include "scene/objects/spherical_objects.h"
#include "scene/objects/spike_tube.h"
#include "scene/objects/trauma.h"
#include "scene/scene.h"
#include "scene/scene_load_data.h"
#include "scene/scene_renderer.h"
#include "shaders/shader_manager.h"

namespace {

// The frame benchmark builds its mesh names, its spacing and its item count from this number, so a
// change here moves all three together.
constexpr int kSystems = 10;
constexpr const char* kThousandAlive = "1 3 333.3333 0 10 2 0 -1 0 10";

using Display = qvn::bench::SceneBenchDisplay;

// Only the seek is timed. Each iteration needs newly built systems, because the ones it has just
// taken to 600 s no longer start from 0, and building them happens while the timer is paused.
void BM_ParticleSeek600s(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Resetting before the systems are set up gives every iteration the same random starting
        // point, so the timings compare like with like.
        qvn::ResetRandom();
        std::vector<qvn::ParticleSystem> systems(kSystems);
        for (qvn::ParticleSystem& system : systems) {
            system.Init(qvn::SpecialObjectSource{});
            system.SetParams(kThousandAlive);
        }
        state.ResumeTiming();
        // One call covers the whole span: 333.3333 a second over 600 s is about 200 000 particles
        // a system, or 2 million for the ten in one iteration.
        for (qvn::ParticleSystem& system : systems) system.Emit(600.0f, 600.0f);
        benchmark::DoNotOptimize(systems[0].particles().Count());
    }
}
BENCHMARK(BM_ParticleSeek600s)->Unit(benchmark::kMillisecond);

void BM_ParticleFrame10x1000(benchmark::State& state) {
    // Declared first so that it is destroyed last: the scene below goes away while the display
    // still exists.
    Display display;
    if (!display.ok) return state.SkipWithError("no device");
    qvn::SceneLoadData data;
    for (int i = 0; i < kSystems; ++i) {
        // The reference holds only until the next emplace_back, which may move the vector's
        // elements, so it is used within this pass alone.
        qvn::LoadedMesh& mesh = data.meshes.emplace_back();
        mesh.elements.name = "@PARTICLE" + std::to_string(i);
        // Two units apart and centred on x = 0: system 0 stands at -9, system 9 at +9.
        mesh.position = qvn::Float3{-9.0f + 2.0f * static_cast<float>(i), 0.0f, 0.0f};
    }
    data.cameras.push_back(qvn::bench::CameraAlongZ(20.0f, 1.0f));
    qvn::Scene scene;
    if (scene.BuildFromLoadData(data) != 0) return state.SkipWithError("scene build failed");
    // The names must match those given to the meshes above, and the scene has to be built before
    // it can take parameters for them.
    for (int i = 0; i < kSystems; ++i)
        scene.SetParticleParams("@PARTICLE" + std::to_string(i), kThousandAlive);
    qvn::gfx::Device* device = qvn::gfx::display::GetDevice();
    // Well past the 3 s life, so the population is already steady in the first frame measured.
    float now = 10.0f;
    for (auto _ : state) {
        device->BeginScene();
        qvn::DrawScene(scene, nullptr, true, now);
        device->EndScene();
        // Waits for the drawing to complete inside the timed loop; without it an iteration could
        // end with work still queued.
        device->Finish();
        now += 1.0f / 60.0f;
    }
    state.SetItemsProcessed(state.iterations() * kSystems * 1000);
    scene.ClearScene();
}
// Real time, because the software renderer may draw on threads of its own, which the main thread's
// CPU time would miss.
BENCHMARK(BM_ParticleFrame10x1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SphericalVertices(benchmark::State& state) {
    // The builder receives a bare pointer and no size, so the vector must already hold the full
    // count.
    std::vector<qvn::shaders::DrawVertex> vertices(qvn::kSphericalVertices);
    float now = 1.25f;
    for (auto _ : state) {
        qvn::BuildSphericalVertices(now, vertices.data());
        benchmark::DoNotOptimize(vertices.data());
        now += 1.0f / 60.0f;
    }
    state.SetItemsProcessed(state.iterations() * qvn::kSphericalVertices);
}
BENCHMARK(BM_SphericalVertices)->Unit(benchmark::kMicrosecond);

void BM_BeatBallVertices(benchmark::State& state) {
    std::vector<qvn::shaders::DrawVertex> vertices(qvn::kBeatBallVertices);
    std::vector<float> bins(1024);
    // A repeating ramp from 0 to 0.6: bin 6 gets 0.6, bin 7 falls back to 0 and bin 8 gets 0.1.
    for (size_t i = 0; i < bins.size(); ++i) bins[i] = static_cast<float>(i % 7) * 0.1f;
    // The history outlives a call, and the library may run this function several times while it
    // settles the iteration count. It is reset once per run, not per frame, so it still carries
    // over from frame to frame.
    qvn::ResetBeatBallHistory();
    for (auto _ : state) {
        qvn::BuildBeatBallVertices(bins.data(), vertices.data());
        benchmark::DoNotOptimize(vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * qvn::kBeatBallVertices);
}
BENCHMARK(BM_BeatBallVertices)->Unit(benchmark::kMicrosecond);

void BM_TraumaVertices(benchmark::State& state) {
    qvn::Image height;
    if (height.Create({32, 64, 0, qvn::FormatARGB32}) != 0) return state.SkipWithError("image");
    // An opaque pattern that varies only in the low byte and wraps at 256: at x = 31, y = 63 the
    // sum is 217 + 189 = 406, stored as 150.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            qvn::WritePixelValue(height.PixelAddress(x, y), 32,
                                 0xFF000000u | ((x * 7 + y * 3) & 0xFF));
    qvn::SceneView view;
    // The eye sits 15 units back on y and looks along +y. The three axes are unit length and
    // perpendicular, with right equal to forward cross up, and must stay so if the view is turned.
    view.eye = qvn::Float3{0.0f, -15.0f, 0.0f};
    view.forward = qvn::Float3{0.0f, 1.0f, 0.0f};
    view.up = qvn::Float3{0.0f, 0.0f, 1.0f};
    view.right = qvn::Float3{1.0f, 0.0f, 0.0f};
    std::vector<qvn::TraumaVertex> vertices(qvn::kTraumaVertices);
    float time = 0.0f;
    for (auto _ : state) {
        qvn::BuildTraumaVertices(height, time, view, vertices.data());
        benchmark::DoNotOptimize(vertices.data());
        time += 1.0f / 60.0f;
    }
    state.SetItemsProcessed(state.iterations() * qvn::kTraumaVertices);
}
BENCHMARK(BM_TraumaVertices)->Unit(benchmark::kMicrosecond);

void BM_SpikeTubeVertices(benchmark::State& state) {
    const qvn::SpikeTubeShape shape;
    qvn::GeometryBuffer buffer;
    buffer.Setup(24, 0x012);
    // Built once outside the loop, since the indices depend on the segment count and not on tau.
    // The vertices below must use the same count to match them.
    qvn::BuildSpikeTubeIndices(shape.max_segments, buffer);
    float tau = 0.0f;
    for (auto _ : state) {
        qvn::BuildSpikeTubeVertices(shape, 0.0f, shape.max_segments, tau, buffer);
        benchmark::DoNotOptimize(buffer.vertex(0));
        // Tau moves 0.025 a frame, so 40 iterations advance it by 1.
        tau += 1.5f / 60.0f;
    }
    state.SetItemsProcessed(state.iterations() * qvn::SpikeTubeVertexCount(shape.max_segments));
}
BENCHMARK(BM_SpikeTubeVertices)->Unit(benchmark::kMicrosecond);

void BM_DistortBallVertices(benchmark::State& state) {
    qvn::GeometryBuffer buffer;
    buffer.Setup(32, 0x112);
    float time = 0.0f;
    for (auto _ : state) {
        // The controls are worked out anew for each time, so their cost is part of the figure.
        qvn::BuildDistortBallVertices(qvn::DistortControlsAt(time), buffer);
        benchmark::DoNotOptimize(buffer.vertex(0));
        time += 1.0f / 60.0f;
    }
}
BENCHMARK(BM_DistortBallVertices)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which reads the library's flags, such as --benchmark_filter, and runs the
// benchmarks registered above.
BENCHMARK_MAIN();
