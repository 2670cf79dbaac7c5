// The shader renderer's hot paths:
//   - FlushBatches with 10 000 small batches over 50 shaders (sorting, state per run, drawing);
//   - wave evaluation.
// Run: build/bench/bench_shaders
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/tag_reader.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "shaders/batch_queue.h"
#include "shaders/shader_manager.h"

namespace qvn::shaders {
namespace {

// Times a whole frame of the batch queue: 50 shaders are parsed from generated tag text, 10 000
// quads are spread over them, and each iteration submits all the batches, flushes them and
// finishes the device. Everything before the loop is setup and is not timed.
void BM_FlushBatches(benchmark::State& state) {
    gfx::display::Init(0);
    gfx::DeviceRequest request;
    if (gfx::display::CreateDevice(request) != 0 || gfx::resources::Init() != 0)
        return state.SkipWithError("no device");
    {
        // The inner block ends the manager's life before the resources and the display are shut
        // down below it.
        ShaderManager manager;
        manager.Init();
        PushShaderManager(&manager);
        const char* priorities[] = {"PR_OPAQUE", "PR_ADDITIVE", "PR_TRANSPARENT"};
        const char* blends[] = {"BL_ONE", "BL_SRCALPHA", "BL_DESTCOLOR"};
        std::vector<int> shaders;
        // One index, i % 3, picks both the priority and the source blend, so they come in fixed
        // pairs: shader 4 takes entry 1 of both lists, PR_ADDITIVE with BL_SRCALPHA.
        for (int i = 0; i < 50; ++i) {
            std::string text =
                "<SHADER>\n<NAME>\n\"S" + std::to_string(i) + "\"\n</NAME>\n<PRIORITY>\n\"" +
                priorities[i % 3] + "\"\n</PRIORITY>\n<PASS>\n<BLEND>\n<SRC>\n\"" + blends[i % 3] +
                "\"\n</SRC>\n</BLEND>\n<COLOR>\n<OP>\n\"PO_SELECTARG1\"\n</"
                "OP>\n<ARG1>\n\"PA_DIFFUSE\"\n</ARG1>\n</COLOR>\n</PASS>\n</SHADER>\n";
            TagTree tree;
            ParseTagText(tree, text);
            shaders.push_back(ParseShader(manager, *FindElement(GetRoot(tree), "SHADER")));
            manager.AcquireShader("S" + std::to_string(i));
        }
        // Small meshes: a quad each, scattered in clip space.
        std::vector<DrawVertex> vertices;
        // Corner c has its x in bit 0 and its y in bit 1, so the two triangles share the diagonal
        // from corner 1 to corner 2.
        const uint16_t indices[6] = {0, 2, 1, 2, 3, 1};
        for (int i = 0; i < 10000; ++i) {
            // A grid of 100 x 100 quads with a step equal to their side, 0.02, so neighbours touch
            // without covering each other. Quad 250 starts at x = 50 / 50 - 1 = 0 and y = 2 / 50 -
            // 1 = -0.96.
            const float x = static_cast<float>(i % 100) / 50.0f - 1.0f,
                        y = static_cast<float>(i / 100) / 50.0f - 1.0f;
            for (int c = 0; c < 4; ++c)
                vertices.push_back({x + static_cast<float>(c & 1) * 0.02f,
                                    y + static_cast<float>(c >> 1) * 0.02f, 0.5f, 0, 0, -1,
                                    0xFFFFFFFFu - static_cast<uint32_t>(i), 0, 0});
        }
        std::vector<RenderBatch> batches(10000);
        for (int i = 0; i < 10000; ++i) {
            // Batches point into the vertex vector, so it must be full before this loop: a later
            // push_back could move its storage and leave the pointers dangling.
            batches[static_cast<size_t>(i)].vertices = &vertices[static_cast<size_t>(i) * 4];
            batches[static_cast<size_t>(i)].indices = indices;
            batches[static_cast<size_t>(i)].vertex_count = 4;
            batches[static_cast<size_t>(i)].triangle_count = 2;
            // Neighbouring batches never share a shader, so runs of one shader only come from
            // sorting; each shader gets 200 batches.
            batches[static_cast<size_t>(i)].shader = shaders[static_cast<size_t>(i % 50)];
            // Since 7919 has no factor in common with 1000, any 1000 batches in a row get each
            // distance from 0 to 999 once, in scattered order: 0, 919, 838 and so on. The largest
            // product, about 79 million, still fits an int.
            batches[static_cast<size_t>(i)].sort_distance = static_cast<float>((i * 7919) % 1000);
        }
        gfx::Device* device = gfx::display::GetDevice();
        for (auto _ : state) {
            for (RenderBatch& batch : batches) SubmitBatch(&batch);
            FlushBatches(0.0f);
            device->Finish();
        }
        // items_per_second is batches per second; its inverse is the cost of one batch.
        state.SetItemsProcessed(state.iterations() * 10000);
        PopShaderManager();
    }
    gfx::resources::Shutdown();
    gfx::display::Shutdown();
}
BENCHMARK(BM_FlushBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration evaluates the four wave forms at one time, then moves on by 1 ms so that the
// argument keeps changing.
void BM_EvaluateWave(benchmark::State& state) {
    const Wave waves[] = {{WF_SIN, 1, 0.5f, 2, 0.25f},
                          {WF_TRIANGLE, 0, 1, 3, 0},
                          {WF_SQUARE, 0.5f, 0.5f, 1, 0},
                          {WF_SAWTOOTH, 0, 1, 0.5f, 0.1f}};
    float time = 0.0f, sum = 0.0f;
    for (auto _ : state) {
        for (const Wave& wave : waves) sum += EvaluateWave(wave, time);
        time += 0.001f;
    }
    // The sum must count as used, or the optimiser could drop the calls that feed it.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_EvaluateWave);

}  // namespace
}  // namespace qvn::shaders

BENCHMARK_MAIN();
