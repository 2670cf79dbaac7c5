// Loads text scenes the way a demo does (text -> binary cache -> runtime scene) on a headless
// device, draws one frame of each, and says what each became. For checking what an exporter run
// produced, and for the model sweep of run_assimp_testmodels.sh.
//   qvn_scene_check [-v] SCENE.txt...     (-v: the engine's traces on stderr)
// Exit status: 0 when every scene loaded, 1 when one did not, 2 on a bad command line. Caches
// go to a temporary folder and are removed at exit; textures are looked up under the working
// directory's data/textures as a demo would.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/diagnostics.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/resource_manager.h"
#include "scene/scene.h"
#include "scene/scene_loader.h"
#include "scene/scene_renderer.h"
#include "shaders/shader_manager.h"

namespace {

struct Device {
    Device() {
        qvn::gfx::display::Init(0);
        qvn::gfx::DeviceRequest request;
        ready = qvn::gfx::display::CreateDevice(request) == 0 && qvn::gfx::resources::Init() == 0 &&
                manager.Init() == 0;
        if (ready) qvn::shaders::PushShaderManager(&manager);
    }
    ~Device() {
        if (ready) qvn::shaders::PopShaderManager();
        manager.Clear();
        qvn::gfx::resources::Shutdown();
        qvn::gfx::display::Shutdown();
    }
    qvn::shaders::ShaderManager manager;
    bool ready = false;
};

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 1 && (std::string(argv[1]) == "-v" || std::string(argv[1]) == "--verbose")) {
        // The engine's traces: why a mesh or a cache was refused, what the scene holds that this
        // build does not draw yet, and everything the device says.
        qvn::SetTraceSink(
            [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: qvn_scene_check [-v] SCENE.txt...\n");
        return 2;
    }
    char pattern[] = "/tmp/qvn-scene-check-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("qvn_scene_check: temporary folder");
        return 1;
    }
    const std::filesystem::path caches = pattern;
    int status = 0;
    {
        Device device;
        if (!device.ready) {
            std::fprintf(stderr, "qvn_scene_check: no device\n");
            status = 1;
        }
        for (int i = first; i < argc && device.ready; ++i) {
            const std::string text = argv[i];
            const std::string cache = (caches / ("scene" + std::to_string(i) + ".QVN")).string();
            qvn::Scene scene;
            if (qvn::LoadSceneText(text, cache) != 0 || scene.LoadSceneCache(cache) != 0) {
                std::printf("failed: %s\n", text.c_str());
                status = 1;
                continue;
            }
            size_t triangles = 0;
            for (const auto& mesh : scene.all_meshes())
                for (const auto& batch : mesh->render_data.batches)
                    triangles += batch.triangle_count;
            // One frame from the first camera, as the scene's effect would draw it at its start.
            qvn::gfx::Device* gpu = qvn::gfx::display::GetDevice();
            qvn::shaders::ResetPolygonCount();
            gpu->BeginScene();
            qvn::DrawScene(scene, nullptr, true, 0.0f);
            gpu->EndScene();
            gpu->Finish();
            std::printf(
                "ok: %s: %zu meshes, %zu triangles, %zu lights, %zu cameras, %ju bytes of cache, "
                "%u triangles drawn in the first frame\n",
                text.c_str(), scene.all_meshes().size(), triangles, scene.lights().size(),
                scene.cameras().size(), static_cast<uintmax_t>(std::filesystem::file_size(cache)),
                qvn::shaders::GetPolygonCount());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(caches, ignored);
    return status;
}
