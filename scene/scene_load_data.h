// A scene as the binary cache holds it: every identifier resolved into a table position, every
// mesh already cut into mesh elements, every material already a shader name. The text loader
// fills one from a scene file and writes it (scene/scene_cache.h); the cache reader fills one
// from the bytes and the runtime scene is built from it (scene/scene.h). Nothing here touches
// GL or the shader manager.
//
// Invariants a SceneLoadData read from a cache keeps (the reader checks every one, so the
// builder of the runtime scene may rely on them): element index counts are multiples of three
// and every index names a vertex of its element; parents are -1 or an earlier-or-later mesh
// position and never form a cycle; owners name an existing mesh, light or camera (or -1); light
// types are point or directional; every float is finite.
//
// Ownership: plain values; the struct owns everything it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/d3d_types.h"
#include "scene/controllers.h"
#include "scene/mesh_elements.h"
#include "scene/scene_math.h"

namespace qvn {

// One mesh: its elements (the list carries the mesh name) and its local pose.
struct LoadedMesh {
    MeshElementList elements;
    Float3 position;
    Quaternion rotation;
    Float3 pivot_position;
    Quaternion pivot_rotation;
    int32_t parent = -1;  // position in SceneLoadData::meshes, -1 for a root mesh
};

struct LoadedCamera {
    std::string name;  // at most kMaxCameraName bytes
    Float3 position;
    Quaternion rotation;
    float fov = 0.0f;  // degrees of the horizontal field of view
    float near_clip = 0.0f;
    float far_clip = 0.0f;
};
inline constexpr size_t kMaxCameraName = 255;

// What a controller animates: a mesh, a light or a camera by position, or nothing (index -1).
enum class OwnerKind : uint32_t { kMesh = 0, kLight = 1, kCamera = 2 };
struct ControllerOwner {
    OwnerKind kind = OwnerKind::kMesh;
    int32_t index = -1;
};

// The shader the loader made for a material no shader file defines. The cache keeps these so a
// later run, which never saw the text, makes the same shader (same textures, same flat colour).
struct AutomaticMaterial {
    std::string name;      // the material (and shader) name
    int32_t kind = 1;      // shaders::AutomaticKind, 1..4
    std::string texture1;  // diffuse, or the reflection texture of kind 2
    std::string texture2;  // reflection texture of kind 3
    uint32_t color = 0;    // kind 4: 0x00RRGGBB
};

struct SceneLoadData {
    std::vector<LoadedMesh> meshes;
    std::vector<gfx::Light> lights;  // as the device takes them; unused fields zero
    std::vector<LoadedCamera> cameras;
    std::vector<PosRotController> posrot_controllers;
    std::vector<ControllerOwner> posrot_owners;  // parallel to posrot_controllers
    std::vector<FloatController> float_controllers;
    std::vector<ControllerOwner> float_owners;  // parallel; only cameras own FLOAT controllers
    std::vector<AutomaticMaterial> automatic_materials;
};

// A mesh whose parents lead back to itself, or -1 when the hierarchy is a forest. Every parent
// must be -1 or a position in `meshes`. Linear in the mesh count, however deep the chains.
int32_t FindParentCycle(const std::vector<LoadedMesh>& meshes);

}  // namespace qvn
