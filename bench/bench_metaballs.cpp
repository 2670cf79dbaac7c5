// The metaball field's marching cubes on the CPU (sampling, walk and polygonising; the pieces go
// to a sink that keeps nothing, so no drawing is timed): four balls orbiting near the centre and
// sixty-four balls in a lattice filling the grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "scene/objects/metaball_field.h"
#include "scene/scene_renderer.h"

namespace {

using qvn::Float3;

uint64_t g_vertices = 0;

void Setup() {
    qvn::InitMetaballs();
    qvn::SetMetaballSink(
        [](const qvn::shaders::RenderBatch& batch, float) { g_vertices += batch.vertex_count; });
}

void Teardown() {
    qvn::SetMetaballSink(nullptr);
    qvn::ShutdownMetaballs();
}

void BM_FourOrbitingBalls(benchmark::State& state) {
    Setup();
    qvn::DrawContext context;
    float t = 0.0f;
    g_vertices = 0;
    for (auto _ : state) {
        qvn::ClearBalls();
        for (int i = 0; i < 4; ++i) {
            const float a = t + 1.5707963f * static_cast<float>(i);
            qvn::AddBall(Float3{32.0f + 6.0f * std::cos(a), 32.0f + 6.0f * std::sin(a * 1.3f),
                                32.0f + 5.0f * std::sin(a)});
        }
        qvn::DrawMetaballs(context);
        t += 0.05f;
    }
    state.counters["vertices/frame"] =
        static_cast<double>(g_vertices) / static_cast<double>(state.iterations());
    Teardown();
}
BENCHMARK(BM_FourOrbitingBalls)->Unit(benchmark::kMillisecond);

void BM_LatticeOf64Balls(benchmark::State& state) {
    Setup();
    qvn::DrawContext context;
    qvn::ClearBalls();
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                qvn::AddBall(Float3{8.3f + 15.0f * static_cast<float>(i),
                                    8.6f + 15.0f * static_cast<float>(j),
                                    8.45f + 15.0f * static_cast<float>(k)});
    g_vertices = 0;
    for (auto _ : state) qvn::DrawMetaballs(context);
    state.counters["vertices/frame"] =
        static_cast<double>(g_vertices) / static_cast<double>(state.iterations());
    Teardown();
}
BENCHMARK(BM_LatticeOf64Balls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
