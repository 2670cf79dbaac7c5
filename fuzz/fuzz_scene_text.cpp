// Fuzz target: scene texts through the tag reader, then every block reader of the scene format,
// each pass on its own so that a failing pass does not hide the later ones.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/diagnostics.h"
#include "app/tag_reader.h"
#include "scene/scene_text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = [] {
        qvn::SetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)silenced;
    qvn::TagTree tree;
    if (qvn::ParseTagText(tree, std::string_view(reinterpret_cast<const char*>(data), size)) != 0)
        return 0;
    const qvn::TagNode* root = qvn::GetRoot(tree);
    qvn::SceneTextData scene_data;
    qvn::ReadSceneTree(*root, "fuzz.txt", scene_data);
    const qvn::TagNode* scene = qvn::FindElement(root, "SCENE");
    if (!scene) return 0;
    std::string why;
    qvn::SceneTextData all;
    qvn::ReadSceneInfo(*scene, all.info);
    qvn::ReadTextures(*scene, all.textures, why);
    qvn::ReadMaterials(*scene, all.materials, why);
    qvn::ReadMeshes(*scene, all.meshes, why);
    qvn::ReadCameras(*scene, all.cameras, why);
    qvn::ReadLights(*scene, all.info, all.lights, why);
    qvn::ReadHelpers(*scene, all.helpers);
    qvn::ReadControllers(*scene, all.info.frame_rate, all.posrot_controllers, all.float_controllers,
                         why);
    for (const qvn::MaterialRecord& material : all.materials.materials)
        material.PackedDiffuseColor();
    return 0;
}
