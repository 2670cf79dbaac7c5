// Sections: process-wide state; materials; meshes; cameras and lights; controllers; the whole
// conversion; text file to cache file.
#include "scene/scene_loader.h"

#include <map>
#include <utility>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "scene/mesh_elements.h"
#include "scene/scene_cache.h"
#include "scene/scene_text_reader.h"
#include "shaders/shader_manager.h"

namespace qvn {

// ---- Process-wide state -----------------------------------------------------------------------

namespace {

// Holds until a scene text is read, and again after ResetSceneFrameRate.
constexpr int32_t kDefaultFrameRate = 30;
int32_t g_frame_rate = kDefaultFrameRate;
// Cache file -> the text it was last made from, both normalised.
std::map<std::string, std::string>& CacheOwners() {
    // Built on first use, so it does not depend on the order in which static objects of different
    // source files are initialised.
    static std::map<std::string, std::string> owners;
    return owners;
}

}  // namespace

// The rate of the scene text read last, for the whole process. Only LoadSceneTextOrBytes stores
// one, so a scene built from an existing cache leaves the value as it was.
int32_t SceneFrameRate() {
    return g_frame_rate;
}

void ResetSceneFrameRate() {
    g_frame_rate = kDefaultFrameRate;
}

// After this the next conversion of each cache file counts as its first, and no clash with an
// earlier text is reported.
void ResetSceneCacheOwners() {
    CacheOwners().clear();
}

// Gives back the shaders held for one conversion. Shader ids from AcquireMaterials should be used
// only while this object lives; the converted data keeps names instead, so it can outlast it. The
// manager is held by reference and must live longer.
MaterialReferences::~MaterialReferences() {
    for (int shader : held_) manager_.ReleaseShader(shader);
}

namespace {

// Looks an ID up without inserting it: -1 when the file has no such block.
int32_t Find(const std::map<int32_t, int32_t>& positions, int32_t id) {
    // Indexing the map with [] would add the missing ID with position 0, which is a valid position
    // and would tie the caller to the wrong object.
    const auto it = positions.find(id);
    return it == positions.end() ? -1 : it->second;
}

// ---- Materials --------------------------------------------------------------------------------

// The automatic shader a material with these textures gets, and the texture names it uses.
AutomaticMaterial AutomaticFor(const MaterialRecord& material, const TextureTable& textures) {
    // Null stands both for "no texture" (-1) and for an ID the file does not define, so a dangling
    // reference is treated like an absent texture. The pointer leads into the texture table and is
    // copied from before this function returns.
    const auto texture_name = [&](int32_t id) -> const std::string* {
        const int32_t position = id == -1 ? -1 : Find(textures.positions, id);
        return position < 0 ? nullptr : &textures.names[static_cast<size_t>(position)];
    };
    const std::string* diffuse = texture_name(material.diffuse_texture);
    const std::string* reflection = texture_name(material.reflection_texture);
    AutomaticMaterial automatic;
    automatic.name = material.name;
    // The pair of textures found picks the kind. A material whose diffuse ID is undefined but
    // whose reflection ID resolves becomes kAutoReflection, with the reflection in texture1;
    // texture2 is filled only when both exist. The flat colour is the fallback when neither does.
    if (diffuse && reflection) {
        automatic.kind = shaders::kAutoDiffuseAndReflection;
        automatic.texture1 = *diffuse;
        automatic.texture2 = *reflection;
    } else if (diffuse) {
        automatic.kind = shaders::kAutoTextured;
        automatic.texture1 = *diffuse;
    } else if (reflection) {
        automatic.kind = shaders::kAutoReflection;
        automatic.texture1 = *reflection;
    } else {
        automatic.kind = shaders::kAutoFlatColor;
        automatic.color = material.PackedDiffuseColor();
    }
    return automatic;
}

// One shader id per material, in file order (-1 where the shader's textures cannot be loaded).
std::vector<int> AcquireMaterials(const SceneTextData& text, MaterialReferences& references,
                                  SceneLoadData& data) {
    shaders::ShaderManager& manager = references.manager();
    std::vector<int> shader_ids;
    shader_ids.reserve(text.materials.materials.size());
    for (const MaterialRecord& material : text.materials.materials) {
        int shader = -1;
        // A shader the manager already knows by this name takes precedence, and the material's own
        // textures and colour are then not used. Only shaders made in the other branch are
        // recorded in the data, since a later run has to make those again.
        if (manager.FindShader(material.name) >= 0) {
            shader = manager.AcquireShader(material.name);
        } else {
            AutomaticMaterial automatic = AutomaticFor(material, text.textures);
            shader = manager.AcquireAutomaticShader(
                static_cast<shaders::AutomaticKind>(automatic.kind), automatic.name,
                automatic.texture1, automatic.texture2, automatic.color);
            if (shader >= 0) {
                // The name is read back from the manager's shader because ConvertMeshes writes
                // that same name into the elements; the record and the elements must agree for the
                // cache to connect them.
                automatic.name = manager.GetShader(shader)->name;
                data.automatic_materials.push_back(std::move(automatic));
            }
        }
        if (shader >= 0) references.Hold(shader);
        // A failed material still gets its -1 entry. ConvertMeshes indexes this list by material
        // position, so leaving one out would shift every material after it.
        shader_ids.push_back(shader);
    }
    return shader_ids;
}

// ---- Meshes -----------------------------------------------------------------------------------

// Fills `mesh_positions` with the ID -> position map of the meshes kept.
bool ConvertMeshes(const SceneTextData& text, const std::vector<int>& material_shaders,
                   shaders::ShaderManager& manager, SceneLoadData& data,
                   std::map<int32_t, int32_t>& mesh_positions) {
    std::vector<int32_t> parent_ids;
    for (const MeshRecord& record : text.meshes) {
        // Nodes without faces are dropped and get no position. Their children find no parent below
        // and become roots, and controllers they own end up animating nothing.
        if (record.mesh.faces.empty()) continue;
        LoadedMesh mesh;
        mesh.elements.name = record.node.name;
        if (BuildMeshElements(record.mesh, mesh.elements) != 0) return false;
        for (MeshElement& element : mesh.elements.elements) {
            // Checked before anything is written, so an element the cache cannot hold fails the
            // conversion with a reason in the trace.
            if (std::string why; !ElementFitsCache(element, why)) {
                Trace("scene: mesh %s: %s", record.node.name.c_str(), why.c_str());
                return false;
            }
            // Up to here element.shader holds a material ID from the text. It goes from ID to
            // position, from position to shader id, and from there to a name: ID 12 at position 3
            // takes the shader in material_shaders[3]. A miss at any step ends in an empty name.
            const int32_t material =
                element.shader == -1 ? -1 : Find(text.materials.positions, element.shader);
            const int shader = material < 0 ? -1 : material_shaders[static_cast<size_t>(material)];
            const shaders::Shader* named = shader < 0 ? nullptr : manager.GetShader(shader);
            // An empty name draws with the "NULL" shader.
            element.SetShaderName(named ? std::string_view(named->name) : std::string_view());
            // The number has no meaning outside this conversion, so the name is left as the only
            // link to the shader.
            element.shader = -1;
        }
        mesh.position = record.node.position;
        mesh.rotation = record.node.rotation;
        mesh.pivot_position = record.node.pivot_position;
        mesh.pivot_rotation = record.node.pivot_rotation;
        // The size before push_back is the position this mesh is about to take: 0 for the first
        // one kept. Skipped nodes make it differ from the position in the text, which is why the
        // map is needed.
        mesh_positions[record.node.id] = static_cast<int32_t>(data.meshes.size());
        parent_ids.push_back(record.node.parent_id);
        data.meshes.push_back(std::move(mesh));
    }
    // Parents are resolved in a second pass because a child may come before its parent in the
    // file. Parent ID 0 means a root, and an ID that was not kept also gives -1. parent_ids has
    // one entry per kept mesh, in the same order.
    for (size_t i = 0; i < data.meshes.size(); ++i)
        data.meshes[i].parent = parent_ids[i] == 0 ? -1 : Find(mesh_positions, parent_ids[i]);
    // Two meshes that name each other as parent would make a walk up the hierarchy endless.
    // FindParentCycle needs every parent to be -1 or a valid position, which the loop above has
    // just ensured.
    if (FindParentCycle(data.meshes) >= 0) {
        Trace("scene: the mesh hierarchy has a cycle (a mesh is its own ancestor)");
        return false;
    }
    return true;
}

// ---- Cameras and lights -----------------------------------------------------------------------

gfx::ColorValue Color(const ColorValue& c) {
    return gfx::ColorValue{c.r, c.g, c.b, c.a};
}

gfx::Light DeviceLight(const LightRecord& record) {
    // Starting from zero matters for fields not set below: the direction of a light that is not
    // directional stays zero instead of holding leftover memory.
    gfx::Light light{};
    light.type = record.type;
    light.diffuse = Color(record.diffuse);
    light.specular = Color(record.specular);
    light.ambient = Color(record.ambient);
    light.position = gfx::Vector3{record.position.x, record.position.y, record.position.z};
    if (record.type == LightRecord::kDirectional) {
        const Float3 direction = DirectionalLightDirection(record.rotation);
        light.direction = gfx::Vector3{direction.x, direction.y, direction.z};
    }
    light.range = record.range;
    light.falloff = record.falloff;
    light.attenuation0 = record.attenuation0;
    light.attenuation1 = record.attenuation1;
    light.attenuation2 = record.attenuation2;
    light.theta = record.theta;
    light.phi = record.phi;
    return light;
}

// ---- Controllers ------------------------------------------------------------------------------

struct OwnerMaps {
    std::map<int32_t, int32_t> meshes, lights, cameras;
};

ControllerOwner PosRotOwner(const OwnerMaps& maps, int32_t owner_id) {
    const std::pair<OwnerKind, const std::map<int32_t, int32_t>*> kinds[] = {
        {OwnerKind::kMesh, &maps.meshes},
        {OwnerKind::kLight, &maps.lights},
        {OwnerKind::kCamera, &maps.cameras}};
    // The kinds are tried in the order mesh, light, camera, so an ID found in more than one map
    // goes to the first of them.
    for (const auto& [kind, positions] : kinds)
        if (const int32_t index = Find(*positions, owner_id); index >= 0) return {kind, index};
    return {};  // a helper or nothing: animates nothing
}

// The index in the text serves as the position in the data because ConvertSceneText copies all
// lights and cameras in file order. If it ever skipped one, as it does with meshes, these maps
// would point at the wrong objects. With duplicate IDs the last one wins.
void MapLightsAndCameras(const SceneTextData& text, OwnerMaps& maps) {
    for (size_t i = 0; i < text.lights.size(); ++i)
        maps.lights[text.lights[i].id] = static_cast<int32_t>(i);
    for (size_t i = 0; i < text.cameras.size(); ++i)
        maps.cameras[text.cameras[i].id] = static_cast<int32_t>(i);
}

}  // namespace

// ---- The whole conversion ---------------------------------------------------------------------

int ConvertSceneText(const SceneTextData& text, std::string_view path,
                     MaterialReferences& materials, SceneLoadData& data) {
    // Old contents are discarded first. On failure the data may be partly filled, so callers must
    // check the result before using it.
    data = SceneLoadData();
    const std::string file(path);
    // Materials come before meshes, since each mesh element needs its shader's name, and the owner
    // maps must be complete before the controllers further down are resolved.
    const std::vector<int> material_shaders = AcquireMaterials(text, materials, data);
    OwnerMaps owners;
    if (!ConvertMeshes(text, material_shaders, materials.manager(), data, owners.meshes)) {
        ErrorBox("Error loading meshes in %s ", file.c_str());
        return -1;
    }
    for (const CameraRecord& record : text.cameras) {
        LoadedCamera& camera = data.cameras.emplace_back();
        // Cuts the name to the limit stated for LoadedCamera: a name of 300 bytes keeps its first
        // 255.
        camera.name = record.name.substr(0, kMaxCameraName);
        camera.position = record.position;
        camera.rotation = record.rotation;
        camera.fov = record.fov;
        camera.near_clip = record.near_clip;
        camera.far_clip = record.far_clip;
    }
    for (const LightRecord& record : text.lights) data.lights.push_back(DeviceLight(record));

    MapLightsAndCameras(text, owners);
    // Each controller is pushed together with its owner, even when that owner is "nothing",
    // because the two lists are matched by position.
    for (const PosRotControllerRecord& record : text.posrot_controllers) {
        data.posrot_controllers.push_back(PosRotController{record.samples, record.rate});
        data.posrot_owners.push_back(PosRotOwner(owners, record.owner_id));
    }
    for (const FloatControllerRecord& record : text.float_controllers) {
        data.float_controllers.push_back(FloatController{record.samples, record.rate});
        ControllerOwner owner;
        // Only cameras are looked up here. A FLOAT controller of a mesh or light keeps the default
        // index of -1, and its samples are stored all the same.
        if (const int32_t camera = Find(owners.cameras, record.owner_id); camera >= 0)
            owner = {OwnerKind::kCamera, camera};
        data.float_owners.push_back(owner);
    }
    if (data.cameras.empty()) {
        ErrorBox("Scene doesnt have a camera!!!");
        return -1;
    }
    return 0;
}

// ---- Text file to cache file ------------------------------------------------------------------

namespace {

// Two texts of one base name in different folders write the same cache file; the second load
// overwrites the first's cache. Say so, since the naming itself must stay.
void NoteCacheOwner(std::string_view text_path, const std::string& cache_path) {
    // Paths are normalised so that two spellings of one file do not count as two texts.
    const std::string text = NormalizePath(text_path);
    const std::string cache = NormalizePath(cache_path);
    // emplace leaves an existing entry alone, so the iterator then shows the earlier text. For
    // intro.txt converted from folder a, then b, then a again, the second and the third conversion
    // each report a clash, because the owner is updated at the end.
    auto [it, inserted] = CacheOwners().emplace(cache, text);
    if (inserted || it->second == text) return;
    ErrorBox("Scenes %s and %s share the cache file %s: the later load replaces the other's cache",
             it->second.c_str(), text.c_str(), cache.c_str());
    it->second = text;
}

}  // namespace

SceneTextLoad LoadSceneTextOrBytes(std::string_view text_path, const std::string& cache_path,
                                   std::string& bytes) {
    SceneTextData text;
    if (ReadSceneText(text_path, text) != 0) return SceneTextLoad::kFailed;
    // Stored as soon as the text has been read, so it stays in force even if the conversion below
    // fails.
    g_frame_rate = text.info.frame_rate;
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    if (!manager) {
        ErrorBox("Error loading materials in %s ", std::string(text_path).c_str());
        return SceneTextLoad::kFailed;
    }
    // Declared here so that the shaders stay held through the conversion and the write, and are
    // released on each return below.
    MaterialReferences materials(*manager);
    SceneLoadData data;
    if (ConvertSceneText(text, text_path, materials, data) != 0) return SceneTextLoad::kFailed;
    // Noted only after a successful conversion, so a text that fails does not become the owner of
    // the cache file. It is noted even if the write then fails.
    NoteCacheOwner(text_path, cache_path);
    if (WriteSceneCacheFile(data, cache_path) == 0) return SceneTextLoad::kCached;
    // Serialised again only on this rare path, so the usual one keeps a single copy in memory.
    bytes.clear();
    // The caller's string is filled only for kInMemory; with the other results it keeps what it
    // held before.
    WriteSceneCache(data, bytes);
    return SceneTextLoad::kInMemory;
}

// For callers that need the cache file itself. A scene that exists only in memory counts as a
// failure here, and its bytes are dropped on return.
int LoadSceneText(std::string_view text_path, const std::string& cache_path) {
    std::string bytes;
    switch (LoadSceneTextOrBytes(text_path, cache_path, bytes)) {
        case SceneTextLoad::kCached:
            return 0;
        case SceneTextLoad::kInMemory:
            ErrorBox("Error writing the scene cache %s for %s", cache_path.c_str(),
                     std::string(text_path).c_str());
            return -1;
        case SceneTextLoad::kFailed:
            break;
    }
    return -1;
}

}  // namespace qvn
