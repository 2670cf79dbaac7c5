// Sections: poses; nodes; building from cache data; clearing and resetting; the clock; cameras.
#include "scene/scene.h"

#include <span>
#include <utility>

#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "gfx/matrix_math.h"
#include "scene/objects/light_beams.h"
#include "scene/objects/object_factory.h"
#include "scene/objects/spherical_objects.h"
#include "scene/scene_cache.h"
#include "scene/scene_load_data.h"
#include "shaders/shader_manager.h"

namespace qvn {

// ---- Poses ------------------------------------------------------------------------------------

PosRotSample NodePose(const SceneNode& node, const Float3& position, const Quaternion& rotation,
                      float time) {
    // A controller replaces the whole local pose: the position and rotation passed in are used
    // just for a node without one. The node's offset is the time base handed out by
    // PassTimeToNodes, so it must be current before poses are sampled.
    if (const PosRotController* controller = node.controller())
        return SamplePosRot(*controller, time, node.time_offset());
    return PosRotSample{position, rotation};
}

gfx::Matrix MeshWorldMatrix(const SceneMesh& mesh, float time) {
    // The world matrix is the local one times the parent's world matrix. Composed from the root
    // down, so the products happen in the order a recursion would make them (frames depend on
    // the bits), without recursing through deep hierarchies.
    thread_local std::vector<const SceneMesh*> chain;
    // The buffer keeps its capacity between calls, and also the last call's pointers, which may
    // belong to a scene since cleared. They are dropped before anything is read.
    chain.clear();
    // Parent links must form no loop, or this walk would not end.
    for (const SceneMesh* at = &mesh; at; at = at->parent) chain.push_back(at);
    gfx::Matrix world = gfx::Matrix::Identity();
    // The chain runs from the mesh to its root, so it is read backwards. For mesh, parent, root, i
    // takes 2, 1, 0: world becomes root, then parent x root, then mesh x (parent x root). The
    // root's matrix is taken as it is, without a product with the identity.
    for (size_t i = chain.size(); i-- > 0;) {
        const SceneMesh& link = *chain[i];
        const PosRotSample pose = NodePose(link.node, link.position, link.rotation, time);
        const gfx::Matrix local = PoseMatrix(pose.position, pose.rotation);
        world = i + 1 == chain.size() ? local : gfx::Multiply(local, world);
    }
    return world;
}

// The place and the field of view are animated independently: a camera with just a field-of-view
// track keeps its stored position and rotation, and one with just a pose track keeps its stored
// angle. The camera itself is not changed.
CameraPose PoseCamera(const SceneCamera& camera, float time, float time_base) {
    CameraPose pose{camera.position, camera.rotation, camera.fov};
    if (const PosRotController* controller = camera.controller()) {
        const PosRotSample sample = SamplePosRot(*controller, time, time_base);
        pose.position = sample.position;
        pose.rotation = sample.rotation;
    }
    if (camera.fov_controller) pose.fov = SampleFloat(*camera.fov_controller, time, time_base);
    return pose;
}

// Unlike NodePose, this writes the sampled pose into the light, so the light keeps the last moment
// it was updated for. The direction is derived from the rotation for directional lights; other
// types keep the direction they were loaded with.
void LightUpdate(SceneLight& light, float time) {
    const PosRotController* controller = light.controller();
    if (!controller) return;
    const PosRotSample sample = SamplePosRot(*controller, time, light.time_offset());
    light.light.position = gfx::Vector3{sample.position.x, sample.position.y, sample.position.z};
    if (light.light.type == gfx::LIGHT_DIRECTIONAL) {
        const Float3 direction = DirectionalLightDirection(sample.rotation);
        light.light.direction = gfx::Vector3{direction.x, direction.y, direction.z};
    }
}

// ---- Nodes ------------------------------------------------------------------------------------

void SceneCamera::SetTimeOffset(float offset) {
    SceneNode::SetTimeOffset(offset);
    fov_time_offset = offset;
}

SceneMesh::~SceneMesh() {
    // Runs on every path that drops a mesh, including a failed build, where the half-built mesh is
    // still a local unique_ptr and its drawing data may be incomplete.
    ReleaseRenderData(render_data);
}

Scene::Scene() = default;

Scene::~Scene() {
    // Destroying the members alone would not give back the shader references, which are plain
    // integers. A scene that still holds some therefore has to be destroyed before its shader
    // manager.
    ClearScene();
}

// ---- Building from cache data -----------------------------------------------------------------

int Scene::LoadSceneCache(std::string_view path, std::string* refusal) {
    // Cleared before the file is read, so a missing file leaves an empty scene and not the
    // previous one.
    ClearScene();
    if (refusal) refusal->clear();
    const std::string file(path);
    std::string bytes;
    if (ReadWholeFile(path, bytes) != FileReadStatus::kOk) {
        ErrorBox("Error loading %s (doesn't exist?)", file.c_str());
        return -1;
    }
    // The span points into the local string, which lives until the call returns.
    return LoadSceneCacheBytes(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), file, refusal);
}

int Scene::LoadSceneCacheBytes(std::span<const uint8_t> bytes, std::string_view name,
                               std::string* refusal) {
    ClearScene();
    if (refusal) refusal->clear();
    SceneLoadData data;
    std::string why;
    const CacheReadResult read = ReadSceneCache(bytes, data, why);
    const std::string file(name);
    if (read != CacheReadResult::kOk) {
        const bool old = read == CacheReadResult::kOtherVersion;
        if (refusal) {
            *refusal = old ? "is of another version (" + why + ")" : "is damaged: " + why;
        } else if (old) {
            ErrorBox("%s: %s", file.c_str(), kOldCacheMessage);
        } else {
            // The caller deletes the cache and rebuilds it from the text: a trace, not a box.
            Trace("scene cache %s is damaged: %s", file.c_str(), why.c_str());
        }
        return -1;
    }
    // A build failure also returns -1 but leaves the refusal text empty, so a caller can tell it
    // from a cache the reader refused.
    return BuildFromLoadData(data);
}

// The steps depend on each other: shaders before drawing data, all meshes before parent links,
// nodes before controllers, and poses and batches before special objects. Shader numbers are
// written into the elements of the data passed in. An early return leaves a partial scene whose
// references the next ClearScene releases.
int Scene::BuildFromLoadData(SceneLoadData& data) {
    ClearScene();
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    if (!manager) {
        Trace("scene: no shader manager to load the scene's materials from");
        return -1;
    }
    // Remembered before the first reference is taken, so that ReleaseShaders gives the references
    // back to this manager, even after an early return or a change of the current one.
    shader_manager_ = manager;

    // Materials a shader file does not define get the automatic shader the converting run made,
    // before any element acquires its shader by name. Their creation references go at the end.
    std::vector<int> creations;
    for (const AutomaticMaterial& material : data.automatic_materials) {
        if (manager->FindShader(material.name) >= 0) continue;
        const int shader = manager->AcquireAutomaticShader(
            static_cast<shaders::AutomaticKind>(material.kind), material.name, material.texture1,
            material.texture2, material.color);
        if (shader >= 0) creations.push_back(shader);
    }
    // Releases the creation references on every way out, the failing return in the mesh loop
    // included. By then the elements have acquired references of their own, so a material in use
    // stays held.
    struct ReleaseCreations {
        shaders::ShaderManager& manager;
        std::vector<int>& shaders;
        ~ReleaseCreations() {
            for (int shader : shaders) manager.ReleaseShader(shader);
        }
    } release_creations{*manager, creations};

    all_meshes_.reserve(data.meshes.size());
    bool projects_beams = false;
    for (LoadedMesh& loaded : data.meshes) {
        auto mesh = std::make_unique<SceneMesh>();
        for (MeshElement& element : loaded.elements.elements) {
            element.shader = manager->AcquireShader(
                element.shader_name.empty() ? std::string_view("NULL") : element.shader_name);
            // An element without a shader stays in the mesh with its negative number. It must not
            // enter the held list, since there is no reference to release.
            if (element.shader < 0) continue;
            held_shaders_.push_back(element.shader);
            // One element is enough: a single shader with a mirror pass makes the whole mesh a
            // mirror, and a single beam shader anywhere makes the scene acquire the beam shaders.
            if (const shaders::Shader* shader = manager->GetShader(element.shader)) {
                if (shader->has_mirror) mesh->mirror = true;
                if (shader->project_beams) projects_beams = true;
            }
        }
        // Needs the shader numbers set above, because the batches it builds carry them. A failure
        // ends the load instead of skipping the mesh, which would shift the index of each later
        // one.
        if (BuildRenderData(loaded.elements, mesh->render_data) != 0) {
            Trace("scene: cannot build the drawing data of mesh %s", loaded.elements.name.c_str());
            return -1;
        }
        // Volumes only for batches whose shader casts shadows: nothing else reads the data.
        mesh->shadow_data.resize(mesh->render_data.batches.size());
        // Entry b of the shadow data belongs to batch b, so batches that cast no shadow keep an
        // empty entry.
        for (size_t b = 0; b < mesh->render_data.batches.size(); ++b) {
            const shaders::RenderBatch& batch = mesh->render_data.batches[b];
            const shaders::Shader* shader = manager->GetShader(batch.shader);
            if (shader && shader->project_shadows)
                mesh->shadow_data[b] =
                    BuildShadowData(batch.vertices, batch.indices, batch.triangle_count);
        }
        mesh->position = loaded.position;
        mesh->rotation = loaded.rotation;
        mesh->pivot_position = loaded.pivot_position;
        mesh->pivot_rotation = loaded.pivot_rotation;
        // A mesh goes into exactly one of the two lists, which store its heap address. That
        // address stays valid when the owning pointer is moved into all_meshes_ below.
        if (mesh->mirror) {
            mesh->drawn = false;
            mirrors_.push_back(mesh.get());
        } else {
            meshes_.push_back(mesh.get());
        }
        all_meshes_.push_back(std::move(mesh));
    }
    // Held for the scene's lifetime, not per frame: acquiring loads textures. The flare is
    // only taken when a file defines it; an automatic one would look for a texture of its name.
    if (projects_beams) {
        beam_shader_ = manager->AcquireShader(kBeamOpaqueShader);
        if (beam_shader_ >= 0)
            held_shaders_.push_back(beam_shader_);
        else
            Trace("scene: shader %s cannot be acquired: light beams are not drawn",
                  kBeamOpaqueShader);
        if (manager->FindShader(kBeamFlareShader) >= 0) {
            beam_flare_shader_ = manager->AcquireShader(kBeamFlareShader);
            if (beam_flare_shader_ >= 0) held_shaders_.push_back(beam_flare_shader_);
        }
    }
    // A separate pass, because a parent may come later in the list than its child: mesh 0 can name
    // mesh 3. A negative parent marks a root.
    for (size_t i = 0; i < data.meshes.size(); ++i) {
        const int32_t parent = data.meshes[i].parent;
        if (parent < 0) continue;
        SceneMesh& child = *all_meshes_[i];
        child.parent = all_meshes_[static_cast<size_t>(parent)].get();
        child.parent->children.push_back(&child);
    }
    // "*" meshes animate and parent but are not drawn; "@" meshes stand for special objects,
    // whatever their parent, and are not drawn as geometry either.
    for (const auto& mesh : all_meshes_)
        if (mesh->name().starts_with('*') || mesh->name().starts_with('@')) mesh->drawn = false;

    lights_.resize(data.lights.size());
    for (size_t i = 0; i < data.lights.size(); ++i) lights_[i].light = data.lights[i];
    cameras_.resize(data.cameras.size());
    for (size_t i = 0; i < data.cameras.size(); ++i) {
        const LoadedCamera& loaded = data.cameras[i];
        SceneCamera& camera = cameras_[i];
        camera.name = loaded.name;
        camera.position = loaded.position;
        camera.rotation = loaded.rotation;
        camera.fov = loaded.fov;
        camera.near_clip = loaded.near_clip;
        camera.far_clip = loaded.far_clip;
    }

    // Moved into place before any address is taken. Nodes keep pointers to the elements, so this
    // vector must not grow or be reassigned while they use them; the same holds for the float
    // controllers.
    posrot_controllers_ = std::move(data.posrot_controllers);
    for (size_t i = 0; i < posrot_controllers_.size() && i < data.posrot_owners.size(); ++i) {
        const ControllerOwner owner = data.posrot_owners[i];
        // A controller without an owner, or with an index past the end of its list, stays stored
        // but drives nothing. If two name the same node, the later one wins.
        if (owner.index < 0) continue;
        const auto at = static_cast<size_t>(owner.index);
        const PosRotController* controller = &posrot_controllers_[i];
        if (owner.kind == OwnerKind::kMesh && at < all_meshes_.size())
            all_meshes_[at]->node.SetController(controller);
        else if (owner.kind == OwnerKind::kLight && at < lights_.size())
            lights_[at].SetController(controller);
        else if (owner.kind == OwnerKind::kCamera && at < cameras_.size())
            cameras_[at].SetController(controller);
    }
    float_controllers_ = std::move(data.float_controllers);
    for (size_t i = 0; i < float_controllers_.size() && i < data.float_owners.size(); ++i) {
        const ControllerOwner owner = data.float_owners[i];
        // Float controllers drive the field of view of cameras; one with another kind of owner is
        // kept but not attached.
        if (owner.kind == OwnerKind::kCamera && owner.index >= 0 &&
            static_cast<size_t>(owner.index) < cameras_.size())
            cameras_[static_cast<size_t>(owner.index)].fov_controller = &float_controllers_[i];
    }

    for (const auto& mesh : all_meshes_) {
        SpecialKind kind;
        if (!SpecialKindOf(mesh->name(), &kind)) continue;
        if (kind == SpecialKind::kMetaball) {
            metaballs_.push_back(mesh.get());
            continue;
        }
        // Listed before the object is created, so this list also holds meshes whose object could
        // not be created or started. Its positions therefore need not match those in objects_.
        special_objects_.push_back(mesh.get());
        std::unique_ptr<SpecialObject> object = CreateSpecialObject(kind);
        if (!object) {
            Trace("scene: %s would be a %s object, which this build does not create yet",
                  mesh->name().c_str(), SpecialKindName(kind));
            continue;
        }
        SpecialObjectSource source;
        source.position = mesh->position;
        source.rotation = mesh->rotation;
        // The first batch's shader stands for the whole mesh; a mesh without batches gives -1.
        source.shader =
            mesh->render_data.batches.empty() ? -1 : mesh->render_data.batches[0].shader;
        source.mesh = mesh.get();
        // An object that cannot start (its message is shown) is left out; the scene plays on.
        if (object->Init(source) != 0) continue;
        objects_[static_cast<int>(kind)].push_back(std::move(object));
    }
    // The new nodes start with offset 0, while the time base survives ClearScene. Without this
    // they would be sampled at the wrong time until the clock is next set.
    PassTimeToNodes();
    return 0;
}

// ---- Clearing and resetting -------------------------------------------------------------------

void Scene::ReleaseShaders() {
    // The list has one entry per reference taken: a shader used by three elements is in it three
    // times and is released three times. With the manager null and the list empty afterwards, a
    // second call does nothing.
    if (shader_manager_)
        for (int shader : held_shaders_) shader_manager_->ReleaseShader(shader);
    held_shaders_.clear();
    beam_shader_ = -1;
    beam_flare_shader_ = -1;
    shader_manager_ = nullptr;
}

void Scene::ClearScene() {
    // Users go before what they use: special objects were given pointers to meshes, the plain
    // lists point into all_meshes_, and nodes point at controllers. Shaders are released last,
    // when no mesh or object is left that refers to them.
    for (auto& list : objects_) list.clear();
    meshes_.clear();
    mirrors_.clear();
    metaballs_.clear();
    special_objects_.clear();
    all_meshes_.clear();
    lights_.clear();
    cameras_.clear();
    posrot_controllers_.clear();
    float_controllers_.clear();
    ReleaseShaders();
}

void Scene::ResetScene() {
    // The fog range and colour, the viewport, the noise values, the camera override and the time
    // base are not reset here.
    vertex_colors = fog = flip_x = flip_y = shadows = false;
    speed_ = 1.0f;
    animation_time_ = 0.0f;
    current_camera_ = 0;
    for (const auto& system : objects_[static_cast<int>(SpecialKind::kParticle)]) system->Reset();
    // The beat ball's rings are the music of the frames drawn so far: after a seek they would
    // be another moment's.
    ResetBeatBallHistory();
}

// ---- The clock --------------------------------------------------------------------------------

void Scene::PassTimeToNodes() {
    // The offset is the time base that AnimationTimeAt adds at its end. Sampling subtracts it
    // again, so controllers see (now - time base) x speed + animation time.
    for (const auto& mesh : all_meshes_) mesh->node.SetTimeOffset(time_base_);
    for (SceneLight& light : lights_) light.SetTimeOffset(time_base_);
    for (SceneCamera& camera : cameras_) camera.SetTimeOffset(time_base_);
}

void Scene::SetTimeBase(float time_base) {
    time_base_ = time_base;
    PassTimeToNodes();
}

void Scene::SetAnimationTime(float animation_time) {
    animation_time_ = animation_time;
    PassTimeToNodes();
}

void Scene::SetSpeed(float speed, float now) {
    // The time played so far is banked at the old speed, so this line must come before the two
    // that follow. With base 10, speed 1 and animation time 0, a change to speed 2 at 14 banks 4
    // and moves the base to 14; at 15 the nodes are sampled at 1 x 2 + 4 = 6.
    animation_time_ = (now - time_base_) * speed_ + animation_time_;
    time_base_ = now;
    speed_ = speed;
    PassTimeToNodes();
}

float Scene::AnimationTimeAt(float now) const {
    // This value itself jumps when the base moves: in SetSpeed's example it goes from 14 to 18 at
    // time 14. The nodes' offset moves from 10 to 14 with it, so both give 4.
    return (now - time_base_) * speed_ + animation_time_ + time_base_;
}

// ---- Cameras ----------------------------------------------------------------------------------

void Scene::SelectCamera(std::string_view name) {
    // There is no early exit, so a later match replaces an earlier one. A name that matches no
    // camera leaves the selection as it was.
    for (size_t i = 0; i < cameras_.size(); ++i)
        if (EqualsIgnoreCaseAscii(cameras_[i].name, name)) current_camera_ = static_cast<int>(i);
}

SceneCamera* Scene::CurrentCamera() {
    // Shares the range check of the const version. Casting the const away is allowed because this
    // overload is called on a non-const scene.
    return const_cast<SceneCamera*>(std::as_const(*this).CurrentCamera());
}

void Scene::SetParticleParams(std::string_view object, std::string_view parameters) {
    for (const auto& system : objects_[static_cast<int>(SpecialKind::kParticle)])
        if (system->source().mesh && system->source().mesh->name() == object)
            system->SetParams(parameters);
}

const SceneCamera* Scene::CurrentCamera() const {
    // The index survives ClearScene, so it may point past the cameras of a smaller scene loaded
    // later. That case, and a scene without cameras, gives null, which callers must check.
    if (current_camera_ < 0 || static_cast<size_t>(current_camera_) >= cameras_.size())
        return nullptr;
    return &cameras_[static_cast<size_t>(current_camera_)];
}

}  // namespace qvn
