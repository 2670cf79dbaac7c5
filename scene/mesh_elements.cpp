// Sections: index checks; face and corner normals; corner records and their order; building.
#include "scene/mesh_elements.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <new>
#include <numeric>
#include <tuple>

#include "app/diagnostics.h"

namespace qvn {

void MeshElement::SetShaderName(std::string_view name) {
    shader_name.assign(name.substr(0, std::min(name.size(), kMaxShaderName)));
}

namespace {

// ---- Index checks ----------------------------------------------------------------------------

bool InRange(const int32_t (&indices)[3], size_t count) {
    for (int32_t index : indices)
        if (index < 0 || static_cast<size_t>(index) >= count) return false;
    return true;
}

// The reader checks every index, but a cache or a plug-in may hand over anything.
bool CheckIndices(const RawMesh& mesh, const std::string& name) {
    const bool textured = (mesh.flags & RawMesh::kTextured) != 0;
    const bool colored = (mesh.flags & RawMesh::kColored) != 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const RawFace& face = mesh.faces[f];
        const char* list = nullptr;
        if (!InRange(face.vertex, mesh.VertexCount()))
            list = "vertex";
        else if (textured && !InRange(face.texture, mesh.texture_vertices.size()))
            list = "texture vertex";
        else if (colored && !InRange(face.color, mesh.color_vertices.size()))
            list = "colour vertex";
        if (list) {
            Trace("Mesh %s: face %zu has a %s index out of range", name.c_str(), f, list);
            return false;
        }
    }
    return true;
}

// ---- Face and corner normals -----------------------------------------------------------------

bool IsFinite(const Float3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Scales v to unit length; false (v untouched) when it has no direction. A vector whose squared
// length overflows or underflows float32 is first brought near 1 by its largest component, so
// only a zero or non-finite vector is refused.
bool Normalize(Float3& v) {
    if (!IsFinite(v)) return false;
    Float3 w = v;
    float length = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    if (length == 0.0f || !std::isfinite(length)) {
        const float largest = std::max({std::fabs(w.x), std::fabs(w.y), std::fabs(w.z)});
        if (largest == 0.0f) return false;
        w = Float3{w.x / largest, w.y / largest, w.z / largest};
        length = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
    }
    v = Float3{w.x / length, w.y / length, w.z / length};
    return true;
}

uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

int32_t SmoothingGroup(const RawMesh& mesh, const RawFace& face) {
    return (mesh.flags & RawMesh::kSmoothingGroups) ? face.smoothing_group : 0;
}

// One normal per face corner (face f, corner c at 3 f + c). Corners share a normal when they
// share a position and a smoothing-group mask, both compared by their bits; a degenerate face
// adds nothing, and a key no face contributed to points along +z.
std::vector<Float3> CornerNormals(const RawMesh& mesh) {
    const size_t corner_count = mesh.faces.size() * 3;
    if (mesh.flags & RawMesh::kSkinned) return std::vector<Float3>(corner_count, Float3{0, 0, 1});

    using Key = std::tuple<uint32_t, uint32_t, uint32_t, int32_t>;
    std::map<Key, Float3> sums;
    std::vector<Float3*> corner_sums(corner_count);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const RawFace& face = mesh.faces[f];
        const Float3& p0 = mesh.positions[static_cast<size_t>(face.vertex[0])];
        const Float3& p1 = mesh.positions[static_cast<size_t>(face.vertex[1])];
        const Float3& p2 = mesh.positions[static_cast<size_t>(face.vertex[2])];
        Float3 normal = Cross(Subtract(p2, p0), Subtract(p1, p0));
        const bool contributes = Normalize(normal);
        for (int c = 0; c < 3; ++c) {
            const Float3& p = mesh.positions[static_cast<size_t>(face.vertex[c])];
            const Key key{Bits(p.x), Bits(p.y), Bits(p.z), SmoothingGroup(mesh, face)};
            Float3& sum = sums[key];
            if (contributes) sum = Float3{sum.x + normal.x, sum.y + normal.y, sum.z + normal.z};
            corner_sums[3 * f + static_cast<size_t>(c)] = &sum;
        }
    }
    for (auto& [key, sum] : sums)
        if (!Normalize(sum)) sum = Float3{0, 0, 1};

    std::vector<Float3> normals(corner_count);
    for (size_t i = 0; i < corner_count; ++i) normals[i] = *corner_sums[i];
    return normals;
}

// ---- Corner records and their order ----------------------------------------------------------

// Everything a vertex is made from, floats as their bits, so records order and compare field by
// field. The influence list stays in the raw mesh, which outlives every record.
struct CornerRecord {
    // position xyz, normal xyz, u, v, colour rgb, smoothing group, material ID
    std::array<uint32_t, 13> words{};
    const std::vector<BoneInfluence>* influences = nullptr;
};

bool InfluenceLess(const BoneInfluence& a, const BoneInfluence& b) {
    const auto fields = [](const BoneInfluence& i) {
        return std::make_tuple(i.bone_id, Bits(i.offset.x), Bits(i.offset.y), Bits(i.offset.z),
                               Bits(i.weight));
    };
    return fields(a) < fields(b);
}

struct CornerRecordLess {
    bool operator()(const CornerRecord& a, const CornerRecord& b) const {
        if (a.words != b.words) return a.words < b.words;
        static const std::vector<BoneInfluence> kNone;
        const auto& ia = a.influences ? *a.influences : kNone;
        const auto& ib = b.influences ? *b.influences : kNone;
        return std::lexicographical_compare(ia.begin(), ia.end(), ib.begin(), ib.end(),
                                            InfluenceLess);
    }
};

struct Corner {
    CornerRecord record;
    Float3 position;
    Float3 normal;
    Float2 uv;
    Float3 color;
};

Corner MakeCorner(const RawMesh& mesh, const RawFace& face, int c, const Float3& normal) {
    const size_t vertex = static_cast<size_t>(face.vertex[c]);
    Corner corner;
    corner.normal = normal;
    corner.color = Float3{1, 1, 1};
    if (mesh.flags & RawMesh::kSkinned)
        corner.record.influences = &mesh.influences[vertex];
    else
        corner.position = mesh.positions[vertex];
    if (mesh.flags & RawMesh::kTextured)
        corner.uv = mesh.texture_vertices[static_cast<size_t>(face.texture[c])];
    if (mesh.flags & RawMesh::kColored)
        corner.color = mesh.color_vertices[static_cast<size_t>(face.color[c])];
    corner.record.words = {
        Bits(corner.position.x),
        Bits(corner.position.y),
        Bits(corner.position.z),
        Bits(corner.normal.x),
        Bits(corner.normal.y),
        Bits(corner.normal.z),
        Bits(corner.uv.u),
        Bits(corner.uv.v),
        Bits(corner.color.x),
        Bits(corner.color.y),
        Bits(corner.color.z),
        static_cast<uint32_t>(SmoothingGroup(mesh, face)),
        static_cast<uint32_t>(face.material_id),
    };
    return corner;
}

MeshVertex MakeVertex(const RawMesh& mesh, const Corner& corner) {
    MeshVertex vertex;
    vertex.position = corner.position;
    if (corner.record.influences) vertex.influences = *corner.record.influences;
    vertex.normal = corner.normal;
    if (mesh.flags & RawMesh::kColored)
        vertex.color = 0xFF000000u + ColorChannelByte(corner.color.x) * 65536u +
                       ColorChannelByte(corner.color.y) * 256u + ColorChannelByte(corner.color.z);
    vertex.u = corner.uv.u;
    vertex.v = corner.uv.v;
    return vertex;
}

// ---- Building --------------------------------------------------------------------------------

// Fills `elements` from faces already ordered by material; an element is closed when the next
// face could take it past either limit, and the next one welds afresh.
void BuildElements(const RawMesh& mesh, const std::vector<size_t>& order,
                   const std::vector<Float3>& normals, std::vector<MeshElement>& elements) {
    std::map<CornerRecord, uint16_t, CornerRecordLess> welded;
    MeshElement* element = nullptr;
    for (size_t f : order) {
        const RawFace& face = mesh.faces[f];
        Corner corners[3];
        int unseen = 0;  // may count a corner twice, which only closes an element a little early
        for (int c = 0; c < 3; ++c) {
            corners[c] = MakeCorner(mesh, face, c, normals[3 * f + static_cast<size_t>(c)]);
            if (element && !welded.contains(corners[c].record)) ++unseen;
        }
        if (!element || element->shader != face.material_id ||
            element->vertices.size() + static_cast<size_t>(unseen) > kMaxElementVertices ||
            element->indices.size() + 3 > kMaxElementIndices) {
            element = &elements.emplace_back();
            element->shader = face.material_id;
            welded.clear();
        }
        for (const Corner& corner : corners) {
            const auto next = static_cast<uint16_t>(element->vertices.size());
            const auto [it, inserted] = welded.try_emplace(corner.record, next);
            if (inserted) element->vertices.push_back(MakeVertex(mesh, corner));
            element->indices.push_back(it->second);
        }
    }
}

}  // namespace

int BuildMeshElements(const RawMesh& mesh, MeshElementList& list) {
    list.elements.clear();
    if (!CheckIndices(mesh, list.name)) return -1;
    try {
        const std::vector<Float3> normals = CornerNormals(mesh);
        // Stable, so faces of one material keep their file order and the output its bits.
        std::vector<size_t> order(mesh.faces.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return mesh.faces[a].material_id < mesh.faces[b].material_id;
        });
        BuildElements(mesh, order, normals, list.elements);
    } catch (const std::bad_alloc&) {
        list.elements.clear();
        list.elements.shrink_to_fit();
        Trace("Mesh %s: out of memory building its elements", list.name.c_str());
        return -1;
    }
    return 0;
}

}  // namespace qvn
