// Fuzz target: scene texts converted into the binary cache the way a first load does (tag reader,
// scene readers, materials, mesh elements, identifier resolution), and the cache bytes read
// back. Whatever the converter accepts must make a cache the reader accepts, with the same
// meshes, lights, cameras and controllers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "app/diagnostics.h"
#include "app/tag_reader.h"
#include "scene/scene_cache.h"
#include "scene/scene_load_data.h"
#include "scene/scene_loader.h"
#include "scene/scene_text_reader.h"
#include "shaders/shader_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvn::shaders::ShaderManager manager;
    static const bool ready = [] {
        qvn::SetErrorSink([](const std::string&) {});
        return manager.Init() == 0;
    }();
    if (!ready) std::abort();
    qvn::TagTree tree;
    if (qvn::ParseTagText(tree, std::string_view(reinterpret_cast<const char*>(data), size)) != 0)
        return 0;
    qvn::SceneTextData text;
    if (qvn::ReadSceneTree(*qvn::GetRoot(tree), "fuzz.txt", text) != 0) return 0;
    qvn::SceneLoadData converted;
    {
        qvn::MaterialReferences materials(manager);
        if (qvn::ConvertSceneText(text, "fuzz.txt", materials, converted) != 0) return 0;
    }
    std::string bytes;
    qvn::WriteSceneCache(converted, bytes);
    qvn::SceneLoadData read;
    std::string why;
    const auto result = qvn::ReadSceneCache(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), read, why);
    if (result != qvn::CacheReadResult::kOk || read.meshes.size() != converted.meshes.size() ||
        read.lights.size() != converted.lights.size() ||
        read.cameras.size() != converted.cameras.size() ||
        read.posrot_controllers.size() != converted.posrot_controllers.size() ||
        read.float_controllers.size() != converted.float_controllers.size()) {
        std::fprintf(stderr, "the converted scene does not read back: %s\n", why.c_str());
        std::abort();
    }
    for (size_t i = 0; i < read.meshes.size(); ++i)
        if (read.meshes[i].elements.elements.size() != converted.meshes[i].elements.elements.size())
            std::abort();
    return 0;
}
