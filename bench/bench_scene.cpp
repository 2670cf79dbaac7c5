// Scene loading speed on a generated 200 000-triangle glTF scene: reading its text, converting it
// into the binary cache (the first load of a scene), reading the cache back (every later load),
// and qvnexport's conversion time against Assimp's own import. Then animation: the world
// matrices of 1000 animated meshes in chains five deep, per frame.
//   build/bench/bench_scene
// Reading reports MB/s (bytes of scene text or cache) and items/s (triangles). Reference ratios:
// BM_TextToCache over BM_AssimpImport (first load against Assimp importing the glTF the text came
// from), BM_ReadCache over BM_PlainFileRead (a cache load against reading its bytes), and
// BM_Qvnexport over BM_AssimpImport (the same file, the same post-processing).
#include <benchmark/benchmark.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stdlib.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "exporter/export_run.h"
#include "scene/scene.h"
#include "scene/scene_cache.h"
#include "scene/scene_load_data.h"
#include "scene/scene_loader.h"
#include "scene/scene_text_reader.h"
#include "shaders/shader_manager.h"
#include "tools/scenes/gltf_scenes.h"

namespace {

constexpr int kTriangles = 200000;

// The generated glTF and its text scene, made once and removed at exit.
struct Inputs {
    Inputs() {
        char pattern[] = "/tmp/qvn-bench-scene-XXXXXX";
        if (!mkdtemp(pattern)) return;
        directory = pattern;
        std::string error;
        if (!qvn::tools::WriteGridScene(directory, kTriangles, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        gltf = directory + "/grid.gltf";
        text = directory + "/grid.txt";
        options.input = gltf;
        options.output = text;
        options.plugin = QVN_EXPORTER_PLUGIN;
        options.quiet = true;
        qvn::exporter::ExportSummary summary;
        if (qvn::exporter::RunExport(options, summary, error) != 0) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        // Materials need a shader manager; without a device only flat colours get shaders,
        // which changes nothing in the geometry the cache holds.
        manager.Init();
        qvn::shaders::PushShaderManager(&manager);
        cache = directory + "/grid.QVN";
        ready = qvn::LoadSceneText(text, cache) == 0;
    }
    ~Inputs() {
        if (!cache.empty()) qvn::shaders::PopShaderManager();
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }
    std::string directory, gltf, text, cache;
    qvn::exporter::ExportOptions options;
    qvn::shaders::ShaderManager manager;
    bool ready = false;
};

const Inputs& GetInputs() {
    static const Inputs inputs;
    return inputs;
}

void BM_ReadSceneText(benchmark::State& state) {
    const Inputs& inputs = GetInputs();
    if (!inputs.ready) return state.SkipWithError("no scene");
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(inputs.text));
    int64_t triangles = 0;
    for (auto _ : state) {
        qvn::SceneTextData data;
        if (qvn::ReadSceneText(inputs.text, data) != 0) return state.SkipWithError("read failed");
        triangles = 0;
        for (const qvn::MeshRecord& mesh : data.meshes)
            triangles += static_cast<int64_t>(mesh.mesh.faces.size());
        benchmark::DoNotOptimize(data.meshes.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * triangles);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ReadSceneText)->Unit(benchmark::kMillisecond);

// The first load of a scene: text read, materials, mesh elements, cache written.
void BM_TextToCache(benchmark::State& state) {
    const Inputs& inputs = GetInputs();
    if (!inputs.ready) return state.SkipWithError("no scene");
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(inputs.text));
    const std::string cache = inputs.directory + "/bench.QVN";
    for (auto _ : state)
        if (qvn::LoadSceneText(inputs.text, cache) != 0) return state.SkipWithError("load failed");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * kTriangles);
    state.counters["cache_MB"] = static_cast<double>(std::filesystem::file_size(cache)) / 1e6;
}
BENCHMARK(BM_TextToCache)->Unit(benchmark::kMillisecond);

// Every later load: the cache's bytes read, checked and dequantised into mesh elements.
void BM_ReadCache(benchmark::State& state) {
    const Inputs& inputs = GetInputs();
    if (!inputs.ready) return state.SkipWithError("no scene");
    int64_t bytes = 0;
    for (auto _ : state) {
        std::string contents;
        if (qvn::ReadWholeFile(inputs.cache, contents) != qvn::FileReadStatus::kOk)
            return state.SkipWithError("cannot read the cache");
        qvn::SceneLoadData data;
        std::string why;
        if (qvn::ReadSceneCache(
                std::span(reinterpret_cast<const uint8_t*>(contents.data()), contents.size()), data,
                why) != qvn::CacheReadResult::kOk)
            return state.SkipWithError(why.c_str());
        bytes = static_cast<int64_t>(contents.size());
        benchmark::DoNotOptimize(data.meshes.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_ReadCache)->Unit(benchmark::kMillisecond);

// The floor for BM_ReadCache: the same file's bytes, read and nothing else.
void BM_PlainFileRead(benchmark::State& state) {
    const Inputs& inputs = GetInputs();
    if (!inputs.ready) return state.SkipWithError("no scene");
    int64_t bytes = 0;
    for (auto _ : state) {
        std::string contents;
        if (qvn::ReadWholeFile(inputs.cache, contents) != qvn::FileReadStatus::kOk)
            return state.SkipWithError("cannot read the cache");
        bytes = static_cast<int64_t>(contents.size());
        benchmark::DoNotOptimize(contents.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);

// 1000 one-triangle meshes in 200 chains of five, each with its own 60-sample POSROT controller:
// one frame's world matrices and light updates. Items are meshes.
void BM_AnimateMeshes(benchmark::State& state) {
    constexpr int kChains = 200, kDepth = 5, kSamples = 60;
    qvn::shaders::ShaderManager manager;
    manager.Init();
    qvn::shaders::PushShaderManager(&manager);
    qvn::SceneLoadData data;
    for (int chain = 0; chain < kChains; ++chain)
        for (int depth = 0; depth < kDepth; ++depth) {
            qvn::LoadedMesh& mesh = data.meshes.emplace_back();
            mesh.elements.name = "M" + std::to_string(chain) + "_" + std::to_string(depth);
            qvn::MeshElement& element = mesh.elements.elements.emplace_back();
            element.vertices.resize(3);
            element.vertices[1].position = {1, 0, 0};
            element.vertices[2].position = {0, 1, 0};
            element.indices = {0, 1, 2};
            mesh.parent = depth == 0 ? -1 : static_cast<int32_t>(data.meshes.size()) - 2;
            qvn::PosRotController& controller = data.posrot_controllers.emplace_back();
            for (int i = 0; i < kSamples; ++i) {
                const float angle = 0.1f * static_cast<float>(i);
                controller.samples.push_back(
                    {{1.0f, 0.0f, 0.0f},
                     qvn::AxisAngle({0.0f, 0.6f, 0.8f},
                                    angle + 0.01f * static_cast<float>(depth))});
            }
            data.posrot_owners.push_back(
                {qvn::OwnerKind::kMesh, static_cast<int32_t>(data.meshes.size()) - 1});
        }
    data.cameras.emplace_back();
    qvn::Scene scene;
    if (scene.BuildFromLoadData(data) != 0) {
        qvn::shaders::PopShaderManager();
        return state.SkipWithError("scene build failed");
    }
    float time = 0.0f;
    for (auto _ : state) {
        time += 1.0f / 60.0f;
        for (const auto& mesh : scene.all_meshes()) {
            const qvn::gfx::Matrix world = qvn::MeshWorldMatrix(*mesh, time);
            benchmark::DoNotOptimize(world);
        }
    }
    state.SetItemsProcessed(state.iterations() * kChains * kDepth);
    scene.ClearScene();
    qvn::shaders::PopShaderManager();
}
BENCHMARK(BM_AnimateMeshes)->Unit(benchmark::kMillisecond);

void BM_Qvnexport(benchmark::State& state) {
    const Inputs& inputs = GetInputs();
    if (!inputs.ready) return state.SkipWithError("no scene");
    for (auto _ : state) {
        qvn::exporter::ExportSummary summary;
        std::string error;
        if (qvn::exporter::RunExport(inputs.options, summary, error) != 0)
            return state.SkipWithError(error.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_Qvnexport)->Unit(benchmark::kMillisecond);

void AssimpImport(benchmark::State& state, unsigned flags) {
    const Inputs& inputs = GetInputs();
    if (!inputs.ready) return state.SkipWithError("no scene");
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(inputs.gltf, flags);
        if (!scene) return state.SkipWithError("import failed");
        benchmark::DoNotOptimize(scene);
    }
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

// With the post-processing qvnexport asks for, and with none.
void BM_AssimpImport(benchmark::State& state) {
    AssimpImport(state, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                            aiProcess_SortByPType | aiProcess_GenNormals |
                            aiProcess_ValidateDataStructure | aiProcess_FindInvalidData);
}
BENCHMARK(BM_AssimpImport)->Unit(benchmark::kMillisecond);

void BM_AssimpImportPlain(benchmark::State& state) {
    AssimpImport(state, 0);
}
BENCHMARK(BM_AssimpImportPlain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
