// Stencil shadow volumes on the CPU: the shadow data of a 20 000-triangle caster (a wavy sheet
// of 100 x 100 quads), and its volume extruded for four lights (two directional, two point)
// as a frame with four shadow-casting lights does.
//   build/bench/bench_shadow_volumes
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "scene/shadow_volumes.h"

namespace {

// An indexed triangle list; triangles is a third of the index count, and the 16-bit indices limit
// it to 65 536 vertices.
struct Caster {
    std::vector<qvn::shaders::DrawVertex> vertices;
    std::vector<uint16_t> indices;
    uint32_t triangles = 0;
};

// Makes (side + 1)² shared vertices and 2 · side² triangles: side 100 gives 10 201 vertices and 20
// 000 triangles. The side can be 255 at most, where the last index is 65 535.
Caster WavySheet(int side) {
    Caster caster;
    for (int r = 0; r <= side; ++r)
        for (int c = 0; c <= side; ++c) {
            const float x = static_cast<float>(c) * 0.1f, z = static_cast<float>(r) * 0.1f;
            caster.vertices.push_back(
                {x, 0.3f * std::sin(3.0f * x) * std::cos(2.0f * z), z, 0, 1, 0, 0xFFFFFFFF, 0, 0});
        }
    // Vertices lie row by row, side + 1 to a row: with side 100, row 2, column 3 is 2 * 101 + 3 =
    // 205.
    const auto at = [side](int r, int c) { return static_cast<uint16_t>(r * (side + 1) + c); };
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            // Both triangles use the diagonal from (r, c) to (r + 1, c + 1) but run along it in
            // opposite directions, which gives them the same winding. Quads share their edge
            // vertices, so only the sheet's rim has edges with a single triangle.
            for (uint16_t i : {at(r, c), at(r + 1, c), at(r + 1, c + 1), at(r, c), at(r + 1, c + 1),
                               at(r, c + 1)})
                caster.indices.push_back(i);
            caster.triangles += 2;
        }
    return caster;
}

void BM_BuildShadowData20000Triangles(benchmark::State& state) {
    const Caster caster = WavySheet(100);
    for (auto _ : state) {
        qvn::ShadowData data =
            qvn::BuildShadowData(caster.vertices.data(), caster.indices.data(), caster.triangles);
        benchmark::DoNotOptimize(data.vertices.data());
    }
}
BENCHMARK(BM_BuildShadowData20000Triangles)->Unit(benchmark::kMillisecond);

// The shadow data is built once, outside the loop, so that only the extrusion is timed.
void BM_ExtrudeFourLights20000Triangles(benchmark::State& state) {
    const Caster caster = WavySheet(100);
    const qvn::ShadowData data =
        qvn::BuildShadowData(caster.vertices.data(), caster.indices.data(), caster.triangles);
    if (data.empty()) return state.SkipWithError("no shadow data");
    // For a directional light the vector is a direction, here pointing down; for a point light it
    // is a position. The sheet spans 0 to 10 in x and z, so the first point light hangs over its
    // middle and the second lies beyond its edge.
    const struct {
        qvn::Float3 light;
        bool directional;
    } lights[4] = {{{0.3f, -0.9f, 0.3f}, true},
                   {{-0.5f, -0.7f, 0.5f}, true},
                   {{5.0f, 4.0f, 5.0f}, false},
                   {{-2.0f, 3.0f, 8.0f}, false}};
    // One output vector serves all lights and iterations, so its storage can be reused from one
    // extrusion to the next.
    std::vector<qvn::ShadowVertex> extruded;
    for (auto _ : state) {
        for (const auto& light : lights) {
            qvn::ExtrudeShadowVolume(data, light.light, light.directional, extruded);
            benchmark::DoNotOptimize(extruded.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * 4 * static_cast<int64_t>(data.vertices.size()));
}
BENCHMARK(BM_ExtrudeFourLights20000Triangles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
