// Mesh elements: turns a mesh as the modelling package indexes it (separate position, texture and
// colour lists, a material and a smoothing group per face) into the engine's draw units, one
// indexed triangle list per material whose vertices carry position, normal, colour and uv.
//
// What it does: smoothed corner normals from smoothing groups, one or more elements per material
// (ascending material ID), identical face corners welded into shared vertices. An element never
// holds more than kMaxElementVertices vertices or kMaxElementIndices indices: a material whose
// faces would exceed either is split into several elements of that material, so every 16-bit
// index is in range. The output depends only on the input, bit for bit, since the binary scene
// cache is made from it.
//
// What it does not do: GL buffers, batches or skin data (built from the list when a scene is
// loaded), shader lookup or the cache file itself. Skinned meshes carry their geometry in the
// bone offsets only; their positions are (0, 0, 0) and normals (0, 0, 1).
//
// Ownership: a MeshElementList owns its elements, and each element its vertices, indices and
// shader name. The raw mesh is only read; BuildMeshElements keeps nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene_math.h"
#include "scene/scene_records.h"

namespace qvn {

inline constexpr uint32_t kMaxElementVertices = 65535;
inline constexpr uint32_t kMaxElementIndices = 60000;
// The cache stores the shader name in a fixed field of 128 bytes, terminator included.
inline constexpr size_t kMaxShaderName = 127;

struct MeshVertex {
    Float3 position;
    std::vector<BoneInfluence> influences;  // skinned meshes only
    Float3 normal;
    uint32_t color = 0xFFFFFFFFu;  // A8R8G8B8
    float u = 0.0f, v = 0.0f;
};

// One draw call: one material, an indexed triangle list.
struct MeshElement {
    std::vector<MeshVertex> vertices;  // at most kMaxElementVertices
    std::vector<uint16_t> indices;     // three per triangle, at most kMaxElementIndices
    // While building: the material ID of the element's faces. After a cache load: the shader id.
    int32_t shader = -1;
    std::string shader_name;  // at most kMaxShaderName characters: set it with SetShaderName

    uint32_t VertexCount() const { return static_cast<uint32_t>(vertices.size()); }
    uint32_t IndexCount() const { return static_cast<uint32_t>(indices.size()); }
    // Keeps the first kMaxShaderName characters of `name`.
    void SetShaderName(std::string_view name);
};

struct MeshElementList {
    std::vector<MeshElement> elements;
    std::string name;  // the mesh's name; set by the caller, used to name the mesh in traces
};

// Replaces list.elements with the elements of `mesh` (none for a mesh without faces); list.name
// is left as it is. Returns 0, or -1 with no elements when a face index is out of range for the
// list it indexes (traced with the mesh's name) or memory runs out.
int BuildMeshElements(const RawMesh& mesh, MeshElementList& list);

}  // namespace qvn
