// Plain records that the text scene readers produce: what each block of a scene file means to
// the engine, with the reader's defaults applied and every cross-check done. The scene loader
// turns them into shaders, mesh elements and the binary cache; nothing here knows about either.
//
// Conventions: vectors are three float32; quaternions are held w, x, y, z (files write them
// x, y, z, w); identifiers are the file's own int32 IDs, not table positions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scene/scene_math.h"

namespace qvn {

struct Float2 {
    float u = 0.0f, v = 0.0f;
};

struct SceneInfoRecord {
    Float3 ambient;           // AMBIENT, 0 0 0 when absent
    int32_t frame_rate = 30;  // FRAMERATE; 30 when the block or the field is absent
};

// Textures in file order; materials refer to them by ID.
struct TextureTable {
    std::vector<std::string> names;        // base name of FILE: no directory, no extension
    std::map<int32_t, int32_t> positions;  // ID -> position in names (a repeated ID: the last)
};

// One colour channel (nominally 0..1) as a byte: the product with 255 truncated toward zero, as
// the engine always did, then clamped so a value above 1 cannot spill into the neighbouring
// channel of a packed colour (NaN gives 0).
inline uint32_t ColorChannelByte(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint32_t>(scaled);
}

struct MaterialRecord {
    std::string name;
    int32_t id = 0;
    int32_t diffuse_texture = -1;     // TEXTURE ID, -1 for none
    int32_t reflection_texture = -1;  // TEXTURE ID, -1 for none
    Float3 diffuse_color;             // required when both textures are -1, else optional
    // DIFFUSECOLOR as 0x00RRGGBB, each channel clamped to 0..255 after truncation.
    uint32_t PackedDiffuseColor() const;
};

struct MaterialTable {
    std::vector<MaterialRecord> materials;  // file order
    std::map<int32_t, int32_t> positions;   // ID -> position in materials
};

// The fields every MESH, CAMERA, LIGHT and HELPER block begins with.
struct NodeRecord {
    int32_t id = 0;
    std::string name;
    int32_t parent_id = 0;  // 0: no parent
    int32_t link_id = 0;
    bool group = false;
    Float3 position;
    Quaternion rotation;
    Float3 pivot_position;
    Quaternion pivot_rotation;
};

struct BoneInfluence {
    int32_t bone_id = 0;  // MAXID of the bone node
    Float3 offset;        // the vertex in the bone's space
    float weight = 0.0f;
};

struct RawFace {
    int32_t vertex[3] = {0, 0, 0};
    int32_t texture[3] = {0, 0, 0};
    int32_t color[3] = {0, 0, 0};
    int32_t normal[3] = {0, 0, 0};  // filled by the mesh builder
    int32_t smoothing_group = 0;
    int32_t material_id = 0;
};

// MAXMESH as read: every index of every face is checked against the list it indexes.
struct RawMesh {
    enum Flags : uint32_t {
        kTextured = 1u << 0,
        kColored = 1u << 1,
        kSmoothingGroups = 1u << 2,
        kMaterialIndices = 1u << 3,
        kPositions = 1u << 4,
        kSkinned = 1u << 5,
    };
    uint32_t flags = 0;
    std::vector<Float3> positions;                       // unskinned meshes
    std::vector<std::vector<BoneInfluence>> influences;  // skinned meshes, one list per vertex
    std::vector<Float2> texture_vertices;
    std::vector<Float3> color_vertices;
    std::vector<RawFace> faces;
    std::vector<Float3> corner_normals;  // filled by the mesh builder

    size_t VertexCount() const { return (flags & kSkinned) ? influences.size() : positions.size(); }
};

struct MeshRecord {
    NodeRecord node;
    RawMesh mesh;
};

struct CameraRecord {
    int32_t id = 0;
    std::string name;  // at most 255 bytes, empty when absent
    Float3 position;
    Quaternion rotation;
    float fov = 0.0f;  // degrees of the horizontal field of view
    float near_clip = 0.0f;
    float far_clip = 0.0f;
};

struct ColorValue {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// The device light as the engine sets it (Direct3D 8 light values).
struct LightRecord {
    static constexpr uint32_t kPoint = 1;
    static constexpr uint32_t kDirectional = 3;

    int32_t id = 0;
    uint32_t type = kPoint;
    ColorValue diffuse;
    ColorValue specular;
    ColorValue ambient;
    Float3 position;
    Float3 direction;  // directional lights: local -Y of ROTATION
    Quaternion rotation;
    float range = 1000000.0f;
    float falloff = 0.0f;
    float attenuation0 = 1.0f;
    float attenuation1 = 0.0f;
    float attenuation2 = 0.0f;
    float theta = 0.0f;
    float phi = 0.0f;
};

// Consecutive rotations lie in one hemisphere (non-negative dot product), so interpolation takes
// the short way. At least two samples: a one-sample controller is held by repeating it.
struct PosRotControllerRecord {
    int32_t owner_id = 0;
    std::vector<PosRotSample> samples;
    float rate = 30.0f;
};

// At least one sample.
struct FloatControllerRecord {
    int32_t owner_id = 0;
    std::vector<float> samples;
    int32_t rate = 30;
};

// Everything the readers take from one scene file.
struct SceneTextData {
    SceneInfoRecord info;
    TextureTable textures;
    MaterialTable materials;
    std::vector<MeshRecord> meshes;  // every MESH block, face-less ones included, file order
    std::vector<CameraRecord> cameras;
    std::vector<LightRecord> lights;
    std::vector<NodeRecord> helpers;
    std::vector<PosRotControllerRecord> posrot_controllers;
    std::vector<FloatControllerRecord> float_controllers;
};

}  // namespace qvn
