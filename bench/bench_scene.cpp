// Text scene reading speed and qvnexport's conversion time against Assimp's own import, on a
// generated 200 000-triangle glTF scene.
//   build/bench/bench_scene
// Reading reports MB/s (bytes of scene text) and items/s (triangles). The export/import ratio is
// BM_Qvnexport's time over BM_AssimpImport's (the same file, the same post-processing).
#include <benchmark/benchmark.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <stdlib.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/diagnostics.h"
#include "exporter/export_run.h"
#include "scene/scene_text_reader.h"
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
        if (qvn::exporter::RunExport(options, summary, error) != 0)
            std::fprintf(stderr, "%s\n", error.c_str());
        else
            ready = true;
    }
    ~Inputs() {
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }
    std::string directory, gltf, text;
    qvn::exporter::ExportOptions options;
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
