// The runtime 3D scene: meshes, lights and cameras with their controllers, built from the binary
// scene cache, animated by the scene's clock. The 3D scene effect owns one and draws it.
//
// What it does: builds the nodes from a cache (acquiring every element's shader from the current
// shader manager and building each mesh's drawing data), links parents and controllers, sorts
// meshes into the lists the draw pass walks (normal meshes, mirrors, metaballs and the meshes
// that stand for special objects), keeps the animation clock (time base, animation time, speed)
// and answers poses: NodePose, MeshWorldMatrix, CameraPose, LightUpdate.
//
// It also creates the special objects the "@" meshes stand for (scene/objects/special_object.h),
// one per mesh, kept per kind; the mesh itself stays in its list, animates and parents as any mesh,
// and is never drawn as geometry. "@METABALL" meshes feed the metaball field instead.
//
// What it does not do: read text scenes (scene/scene_loader.h), parse cache bytes
// (scene/scene_cache.h) or draw (scene/scene_renderer.h).
//
// Ownership: the Scene owns its meshes, lights, cameras, controllers and special objects; nodes
// point at controllers the Scene owns, children and parents point at meshes the Scene owns, and
// the mirror and metaball lists hold meshes it owns. Shader references taken by a load (the
// beam shaders included) are released by ClearScene. Drawing thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/d3d_types.h"
#include "scene/controllers.h"
#include "scene/mesh_render_data.h"
#include "scene/objects/special_object.h"
#include "scene/scene_math.h"
#include "scene/shadow_volumes.h"

namespace qvn {

struct SceneLoadData;

namespace shaders {
class ShaderManager;
}

// Anything the scene animates: a controller (not owned; null for a static node) sampled at the
// scene's animation time minus the node's time offset.
class SceneNode {
  public:
    virtual ~SceneNode() = default;
    virtual void SetController(const PosRotController* controller) { controller_ = controller; }
    virtual void SetTimeOffset(float offset) { time_offset_ = offset; }

    const PosRotController* controller() const { return controller_; }
    float time_offset() const { return time_offset_; }

  private:
    const PosRotController* controller_ = nullptr;
    float time_offset_ = 0.0f;
};

class SceneCamera : public SceneNode {
  public:
    void SetTimeOffset(float offset) override;

    Float3 position;
    Quaternion rotation;
    float fov = 0.0f;  // degrees of the horizontal field of view
    float near_clip = 0.0f;
    float far_clip = 0.0f;
    std::string name;                                 // at most 255 characters
    const FloatController* fov_controller = nullptr;  // not owned
    float fov_time_offset = 0.0f;
};

class SceneLight : public SceneNode {
  public:
    gfx::Light light{};  // as the device takes it; LightUpdate moves and turns it
};

// The common base of meshes and special objects.
class SceneObject {
  public:
    virtual ~SceneObject() = default;
};

class SceneMesh : public SceneObject {
  public:
    ~SceneMesh() override;

    SceneNode node;
    bool mirror = false;  // one of its elements' shaders has a mirror pass
    bool drawn = true;    // drawn by the normal mesh pass
    MeshRenderData render_data;
    // Per batch, the shadow volume's data; empty for batches whose shader casts no shadow.
    std::vector<ShadowData> shadow_data;
    Float3 position;  // local pose
    Quaternion rotation;
    Float3 pivot_position;  // kept, not used in drawing
    Quaternion pivot_rotation;
    std::vector<SceneMesh*> children;
    SceneMesh* parent = nullptr;
    gfx::Matrix world = gfx::Matrix::Identity();  // written when drawn
    // Where the mesh was drawn this frame (the world matrix's translation). Kept apart from the
    // local position, which a static child must keep reading unchanged.
    Float3 world_position;

    const std::string& name() const { return render_data.name; }
};

// The poses of one moment.
PosRotSample NodePose(const SceneNode& node, const Float3& position, const Quaternion& rotation,
                      float time);
// The mesh's local pose at `time` composed with its parents' (no pivots).
gfx::Matrix MeshWorldMatrix(const SceneMesh& mesh, float time);
struct CameraPose {
    Float3 position;
    Quaternion rotation;
    float fov = 0.0f;
};
// Cameras sample their controllers against the scene's time base.
CameraPose PoseCamera(const SceneCamera& camera, float time, float time_base);
// Moves an animated light to its sampled pose; a static light is left as it is.
void LightUpdate(SceneLight& light, float time);

class Scene {
  public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Clears the scene and builds it from the cache file at `path`: 0, or -1 after a message
    // (the scene is then partly built; the caller deletes the cache and rebuilds it). With
    // `refusal`, a cache the reader refuses (damaged, or of another version) is not reported
    // but described there ("is damaged: ...") for a caller that rebuilds it; it is cleared
    // on every other outcome.
    int LoadSceneCache(std::string_view path, std::string* refusal = nullptr);
    // The same from cache bytes already in memory; `name` labels the messages.
    int LoadSceneCacheBytes(std::span<const uint8_t> bytes, std::string_view name,
                            std::string* refusal = nullptr);
    // The same from data already read. Takes the controllers out of `data`.
    int BuildFromLoadData(SceneLoadData& data);
    // Frees every mesh, light, camera and controller; the scalar state stays.
    void ClearScene();
    // Switches and clock back to their start; the current camera becomes the first.
    void ResetScene();

    // The clock. The animation time of a frame at demo time `now` is
    // (now - time base) x speed + animation time + time base.
    void SetTimeBase(float time_base);
    void SetAnimationTime(float animation_time);
    // Keeps the animation continuous at `now` while the speed changes.
    void SetSpeed(float speed, float now);
    float AnimationTimeAt(float now) const;

    // Every camera named `name` (ignoring case) becomes current in turn: the last one wins.
    void SelectCamera(std::string_view name);
    const SceneCamera* CurrentCamera() const;
    SceneCamera* CurrentCamera();

    // Sends `parameters` to every particle system made from the mesh named `object`
    // (case-sensitive; mesh names are upper case).
    void SetParticleParams(std::string_view object, std::string_view parameters);

    // Switches and state the effect sets and the draw pass reads.
    bool vertex_colors = false;
    bool fog = false;
    bool flip_x = false;
    bool flip_y = false;
    bool shadows = false;
    float fog_start = 0.0f, fog_end = 1.0f;
    uint32_t fog_color = 0xFFFFFFFFu;
    float viewport_x = 0.0f, viewport_y = 0.0f, viewport_width = 640.0f, viewport_height = 480.0f;
    float noise_amplitude[3] = {0.0f, 0.0f, 0.0f};
    float noise_start = 0.0f, noise_duration = 0.0f;
    // What a 3DSCENE's sync tracks give the frame drawn next in place of the current camera's
    // own field of view (degrees) and place; the camera keeps its roll as far as it can.
    struct CameraOverride {
        bool fov = false, look = false;
        float fov_degrees = 0.0f;
        Float3 eye, target;
    } camera_override;

    float time_base() const { return time_base_; }
    float animation_time() const { return animation_time_; }
    float speed() const { return speed_; }
    int current_camera() const { return current_camera_; }

    std::vector<SceneLight>& lights() { return lights_; }
    std::vector<SceneCamera>& cameras() { return cameras_; }
    const std::vector<SceneLight>& lights() const { return lights_; }
    const std::vector<SceneCamera>& cameras() const { return cameras_; }
    // Every mesh in cache order (what controllers' owner indices count).
    const std::vector<std::unique_ptr<SceneMesh>>& all_meshes() const { return all_meshes_; }
    // Meshes of the normal pass, mirrors, metaballs and special-object meshes, in cache order.
    const std::vector<SceneMesh*>& meshes() const { return meshes_; }
    const std::vector<SceneMesh*>& mirrors() const { return mirrors_; }
    const std::vector<SceneMesh*>& metaballs() const { return metaballs_; }
    const std::vector<SceneMesh*>& special_objects() const { return special_objects_; }
    // The objects of one kind, in cache order (none for metaballs: see metaballs()).
    const std::vector<std::unique_ptr<SpecialObject>>& objects(SpecialKind kind) const {
        return objects_[static_cast<int>(kind)];
    }
    // The shaders of light beams (scene/objects/light_beams.h), held while a loaded mesh projects
    // beams: the off-screen one (-1 when none does or it cannot be acquired) and the flare's
    // (-1 also when no file defines it).
    int beam_shader() const { return beam_shader_; }
    int beam_flare_shader() const { return beam_flare_shader_; }

  private:
    void PassTimeToNodes();
    void ReleaseShaders();

    float time_base_ = 0.0f;
    float animation_time_ = 0.0f;
    float speed_ = 1.0f;
    int current_camera_ = 0;

    std::vector<SceneLight> lights_;
    std::vector<SceneCamera> cameras_;
    std::vector<PosRotController> posrot_controllers_;
    std::vector<FloatController> float_controllers_;
    std::vector<std::unique_ptr<SceneMesh>> all_meshes_;
    std::vector<SceneMesh*> meshes_;
    std::vector<SceneMesh*> mirrors_;
    std::vector<SceneMesh*> metaballs_;
    std::vector<SceneMesh*> special_objects_;
    std::vector<std::unique_ptr<SpecialObject>> objects_[kSpecialKindCount];

    // The manager the loaded elements' shaders came from, and the references held there.
    shaders::ShaderManager* shader_manager_ = nullptr;
    std::vector<int> held_shaders_;
    int beam_shader_ = -1;  // these two are among held_shaders_
    int beam_flare_shader_ = -1;
};

}  // namespace qvn
