// Conversion of a scene read by Assimp into the export host's records, in the order the host
// hands them to the plug-in, following the engine's conventions:
//
//   - Coordinates: Assimp is right-handed with Y up; the engine is left-handed with Y up and row
//     vectors. Positions (x, y, z) become (x, y, -z), rotations (w, x, y, z) become
//     (w, -x, -y, z); face corner order is kept, which keeps outward normals outward.
//   - Cameras and lights look along their local -Y with +Z up in the written rotation, and are
//     written in world space.
//   - A mesh node's transform is split into a rigid pose and the rest (scale, shear, mirroring),
//     which is baked into its vertices; the pose is written relative to the nearest ancestor that
//     is a mesh. Nodes that are neither mesh, camera nor light are written as helpers.
//   - All of a node's triangle meshes become one mesh with per-face material IDs; more than
//     20000 faces are split into parts (children of the first, at its pose), as the engine draws
//     at most that many per mesh element.
//   - Smoothing groups are derived from the normals: faces sharing an edge whose corner normals
//     agree are in one group; groups that touch get different masks.
//   - Material names are made fit for shader names ("." "/" "\" become "_") and unique.
//   - Animation (the first of the file) is sampled at the frame rate into POSROT controllers,
//     with consecutive rotations in one hemisphere; constant ones are dropped.
//   - A scene without a camera gets one that frames it, with a warning.
// Whatever the format cannot carry is reported as a warning, not silently dropped.
//
// The Assimp headers stay in the .cpp: callers see only the records.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "exporter/host_interface.h"

struct aiScene;

namespace qvn::exporter {

struct ConvertOptions {
    int frame_rate = 30;
    bool skin = false;  // write SKIN for skinned meshes instead of their bind pose
    // Assimp's glTF cameras differ from its other formats': the field of view is yfov * aspect
    // rather than half the horizontal angle, and the camera's own position repeats its node's
    // translation (which the node already applies).
    bool gltf_cameras = false;
    std::string texture_prefix;  // base of names for embedded textures written beside the output
};

// A mesh record with the arrays it points into.
struct MeshData {
    MeshRecord record;
    std::string name;
    std::vector<float> vertices, uvs, colors;
    std::vector<int32_t> vertex_faces, texture_faces, color_faces, material_ids, smoothing_groups;
    std::vector<int32_t> bone_counts, bone_ids;
    std::vector<float> bone_weights, bone_offsets;
};

struct ControllerData {
    ControllerRecord record;
    std::vector<float> samples;
};

// A texture that lived inside the input file, to be written beside the output.
struct EmbeddedTexture {
    std::string file_name;
    std::vector<unsigned char> bytes;
};

// Everything the host passes to the plug-in, in calling order. Records point into the owned
// strings and arrays, which stay where they are for the life of the object.
struct HostScene {
    enum class Kind { kMesh, kCamera, kLight, kHelper };
    struct Node {
        Kind kind;
        size_t index;  // into meshes, cameras, lights or helpers
    };

    SceneRecord scene;
    std::deque<std::string> strings;
    std::vector<TextureRecord> textures;
    std::vector<MaterialRecord> materials;
    std::vector<Node> nodes;  // depth first, parents before children
    std::deque<MeshData> meshes;
    std::deque<CameraRecord> cameras;
    std::deque<LightRecord> lights;
    std::deque<HelperRecord> helpers;
    std::deque<ControllerData> controllers;
    std::vector<EmbeddedTexture> embedded_textures;
    std::vector<std::string> warnings;
    size_t face_count = 0;

    const char* Keep(std::string text) { return strings.emplace_back(std::move(text)).c_str(); }
};

// Fills `host` from `scene`; false with `error` when the scene cannot be converted at all.
bool ConvertScene(const aiScene& scene, const ConvertOptions& options, HostScene& host,
                  std::string& error);

// A material name fit for a shader name: "." "/" "\" become "_", empty becomes "material",
// and a name already in `taken` (compared ignoring ASCII case, as shader names are) gets "_2",
// "_3"... The result is added to `taken`.
std::string ShaderSafeName(const std::string& name, std::vector<std::string>& taken);

}  // namespace qvn::exporter
