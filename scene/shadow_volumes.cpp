/*
 * Builds a stencil shadow volume from a batch's triangles and draws it. BuildShadowData needs the
 * geometry alone: it gives each triangle three vertices of its own and joins neighbouring faces
 * with quads that have no area yet. LightInMeshSpace brings a light into the mesh's space;
 * ExtrudeShadowVolume then copies the vertices and moves some faces away from that light, which
 * stretches the quads into the volume's sides. DrawShadowVolume combines the indices of the shadow
 * data with the extruded copy, so both must come from the same ShadowData.
 */
#include "scene/shadow_volumes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/matrix_math.h"

namespace qvn {

namespace {

// The negated test also catches a NaN length. A collapsed triangle thus gets a zero normal, whose
// facing value in ExtrudeShadowVolume is 0, so its corners stay put.
Float3 Normalised(const Float3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f)) return Float3{0.0f, 0.0f, 0.0f};
    return Float3{v.x / length, v.y / length, v.z / length};
}

// An edge's key: its two end positions, the smaller first, compared as the bytes of the floats
// (as a memory comparison orders them), so the quads come out in the same order everywhere.
using PositionBytes = std::array<unsigned char, 12>;
using EdgeKey = std::array<unsigned char, 24>;

PositionBytes BytesOf(const Float3& p) {
    PositionBytes bytes;
    std::memcpy(bytes.data(), &p.x, 4);
    std::memcpy(bytes.data() + 4, &p.y, 4);
    std::memcpy(bytes.data() + 8, &p.z, 4);
    return bytes;
}

// The faces that meet on one edge. The second_ fields mean nothing until `shared` is set.
struct EdgeUse {
    uint32_t first_triangle = 0, first_edge = 0;
    bool shared = false;
    uint32_t second_triangle = 0, second_edge = 0;
};

constexpr int kEdgeCorners[3][2] = {{0, 1}, {1, 2}, {2, 0}};

}  // namespace

ShadowData BuildShadowData(const shaders::DrawVertex* vertices, const uint16_t* indices,
                           uint32_t triangles) {
    ShadowData data;
    // The product is taken in 64 bits so that a huge count cannot wrap past the test. The largest
    // batch accepted has 21845 triangles, whose 65535 copies use indices 0 to 65534.
    if (triangles == 0 || static_cast<uint64_t>(triangles) * 3 > 65535) return data;
    data.vertices.reserve(static_cast<size_t>(triangles) * 3);
    for (uint32_t t = 0; t < triangles; ++t) {
        Float3 p[3];
        for (int c = 0; c < 3; ++c) {
            const shaders::DrawVertex& v = vertices[indices[3 * t + static_cast<uint32_t>(c)]];
            p[c] = Float3{v.x, v.y, v.z};
        }
        const Float3 e1{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
        const Float3 e2{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
        // This is e2 x e1, the normal of the corner order 0, 2, 1 in which the faces are indexed
        // at the end. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1).
        const Float3 n = Normalised(Float3{e1.z * e2.y - e1.y * e2.z, e1.x * e2.z - e1.z * e2.x,
                                           e1.y * e2.x - e1.x * e2.y});
        for (const Float3& corner : p) data.vertices.push_back(ShadowVertex{corner, n});
    }

    std::map<EdgeKey, EdgeUse> edges;
    for (uint32_t t = 0; t < triangles; ++t)
        for (uint32_t e = 0; e < 3; ++e) {
            const PositionBytes a = BytesOf(data.vertices[3 * t + kEdgeCorners[e][0]].position);
            const PositionBytes b = BytesOf(data.vertices[3 * t + kEdgeCorners[e][1]].position);
            EdgeKey key;
            // Sorting the ends lets two faces that run the edge in opposite directions find the
            // same entry.
            const bool a_first = a < b;
            std::memcpy(key.data(), (a_first ? a : b).data(), 12);
            std::memcpy(key.data() + 12, (a_first ? b : a).data(), 12);
            auto [it, inserted] = edges.try_emplace(key);
            if (inserted) {
                it->second.first_triangle = t;
                it->second.first_edge = e;
            } else if (!it->second.shared) {  // a third face on one edge is left out
                it->second.shared = true;
                it->second.second_triangle = t;
                it->second.second_edge = e;
            }
        }

    const auto corner = [](uint32_t triangle, uint32_t edge, int end) {
        return static_cast<uint16_t>(3 * triangle + static_cast<uint32_t>(kEdgeCorners[edge][end]));
    };
    for (const auto& [key, use] : edges) {
        if (!use.shared) {
            // An open edge: two empty triangles keep the counts of a closed mesh's layout.
            const uint16_t only = corner(use.first_triangle, use.first_edge, 0);
            data.indices.insert(data.indices.end(), 6, only);
        } else {
            const uint16_t a1 = corner(use.first_triangle, use.first_edge, 0);
            const uint16_t b1 = corner(use.first_triangle, use.first_edge, 1);
            const uint16_t a2 = corner(use.second_triangle, use.second_edge, 0);
            const uint16_t b2 = corner(use.second_triangle, use.second_edge, 1);
            const bool same_start = std::memcmp(&data.vertices[a1].position,
                                                &data.vertices[a2].position, sizeof(Float3)) == 0;
            // For triangles 0 and 1 with corners A B C and C B D, edge B-C has a1 = 1, b1 = 2, a2
            // = 3, b2 = 4; the starts differ, so the quad is 1 2 4 and 2 3 4. When both faces run
            // the edge the same way, a2 lies on a1 instead, and the other order would cross the
            // quad.
            if (same_start)
                data.indices.insert(data.indices.end(), {a1, b1, a2, b1, b2, a2});
            else
                data.indices.insert(data.indices.end(), {a1, b1, b2, b1, a2, b2});
        }
        // Open edges count too, since they also add six indices. A tetrahedron has 6 edges and 4
        // faces: 12 edge triangles, 16 in all.
        data.edge_triangles += 2;
    }
    for (uint32_t t = 0; t < triangles; ++t)
        data.indices.insert(data.indices.end(),
                            {static_cast<uint16_t>(3 * t), static_cast<uint16_t>(3 * t + 2),
                             static_cast<uint16_t>(3 * t + 1)});
    data.triangle_count = data.edge_triangles + triangles;
    return data;
}

void ExtrudeShadowVolume(const ShadowData& data, const Float3& light, bool directional,
                         std::vector<ShadowVertex>& out) {
    out.resize(data.vertices.size());
    for (size_t i = 0; i < data.vertices.size(); ++i) {
        const ShadowVertex& v = data.vertices[i];
        // A directional light is used at the length it comes in, so that length scales the
        // extrusion.
        const Float3 along = directional
                                 ? light
                                 : Normalised(Float3{v.position.x - light.x, v.position.y - light.y,
                                                     v.position.z - light.z});
        // The normal times the offset from a point light has the same sign at all three corners of
        // a flat face, so apart from rounding a face moves whole or stays whole. An edge-on face
        // gives 0 and stays.
        const float facing = v.normal.x * along.x + v.normal.y * along.y + v.normal.z * along.z;
        out[i] = v;
        if (facing < 0.0f) {
            out[i].position.x += kShadowExtrusion * along.x;
            out[i].position.y += kShadowExtrusion * along.y;
            out[i].position.z += kShadowExtrusion * along.z;
        }
    }
}

Float3 LightInMeshSpace(const gfx::Light& light, const gfx::Matrix& world) {
    const gfx::Matrix inverse = gfx::Inverse(world);
    if (light.type == gfx::LIGHT_DIRECTIONAL) {
        // A direction takes the rotation part only (no translation).
        gfx::Matrix rotation = world;
        // Vectors are rows here, so row 3 holds the translation. Any scale in the matrix remains:
        // a world scale of 2 halves the direction's length, and with it the extrusion.
        rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
        const gfx::Matrix turn = gfx::Inverse(rotation);
        const gfx::Vector3& d = light.direction;
        return Float3{d.x * turn.m[0][0] + d.y * turn.m[1][0] + d.z * turn.m[2][0],
                      d.x * turn.m[0][1] + d.y * turn.m[1][1] + d.z * turn.m[2][1],
                      d.x * turn.m[0][2] + d.y * turn.m[1][2] + d.z * turn.m[2][2]};
    }
    const gfx::Vector3& p = light.position;
    return Float3{
        p.x * inverse.m[0][0] + p.y * inverse.m[1][0] + p.z * inverse.m[2][0] + inverse.m[3][0],
        p.x * inverse.m[0][1] + p.y * inverse.m[1][1] + p.z * inverse.m[2][1] + inverse.m[3][1],
        p.x * inverse.m[0][2] + p.y * inverse.m[1][2] + p.z * inverse.m[2][2] + inverse.m[3][2]};
}

int DrawShadowVolume(const ShadowData& data, const std::vector<ShadowVertex>& extruded) {
    gfx::Device* device = gfx::display::GetDevice();
    if (!device || data.empty()) return -1;
    const auto vertex_count = static_cast<uint32_t>(extruded.size());
    // Only a depth failure may change the count, so the other two outcomes keep the stencil value.
    gfx::display::SetRenderState(gfx::RS_STENCILPASS, gfx::STENCILOP_KEEP);
    gfx::display::SetRenderState(gfx::RS_STENCILFAIL, gfx::STENCILOP_KEEP);
    gfx::display::SetRenderState(gfx::RS_ZBIAS, 0);
    // Back faces count up, front faces count down, where the volume lies behind the picture.
    const uint32_t passes[2][2] = {{gfx::CULL_CW, gfx::STENCILOP_INCR},
                                   {gfx::CULL_CCW, gfx::STENCILOP_DECR}};
    // A refused pass does not stop the other one. The cull mode and the depth-fail operation are
    // left as the second pass set them.
    int result = 0;
    for (const auto& pass : passes) {
        gfx::display::SetRenderState(gfx::RS_CULLMODE, pass[0]);
        gfx::display::SetRenderState(gfx::RS_STENCILZFAIL, pass[1]);
        if (device->DrawIndexedPrimitiveUP(
                gfx::PT_TRIANGLELIST, 0, vertex_count, data.triangle_count, data.indices.data(),
                gfx::FMT_INDEX16, extruded.data(), sizeof(ShadowVertex)) != 0)
            result = -1;
    }
    gfx::display::SetRenderState(gfx::RS_ZBIAS, 0);
    return result;
}

}  // namespace qvn
