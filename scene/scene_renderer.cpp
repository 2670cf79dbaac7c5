// Sections: pure parts (projection, frustum, mirrors); camera; meshes; the frame.
#include "scene/scene_renderer.h"

#include <algorithm>
#include <cmath>

#include "gfx/matrix_math.h"
#include "scene/scene.h"

namespace qvn {

// ---- Pure parts --------------------------------------------------------------------------------

gfx::Matrix SceneProjection(float fov_degrees, float near_clip, bool flip_x, bool flip_y) {
    const float k = 1.0f / std::tan(fov_degrees * 3.14159265358979f / 360.0f);
    const float q = kSceneFarPlane / (kSceneFarPlane - near_clip);
    gfx::Matrix projection{};
    projection.m[0][0] = flip_x ? -k : k;
    projection.m[1][1] = flip_y ? -(k / kSceneAspect) : k / kSceneAspect;
    projection.m[2][2] = q;
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -near_clip * q;
    return projection;
}

void FrustumPlanes(const gfx::Matrix& m, Plane planes[6]) {
    // Row vectors: clip = p x M, so the clip coordinates are dot products with M's columns.
    const auto column = [&](int c) { return Plane{m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]}; };
    const Plane x = column(0), y = column(1), z = column(2), w = column(3);
    const auto add = [](const Plane& a, const Plane& b, float sign) {
        return Plane{a.a + sign * b.a, a.b + sign * b.b, a.c + sign * b.c, a.d + sign * b.d};
    };
    planes[0] = add(w, x, 1.0f);   // left
    planes[1] = add(w, x, -1.0f);  // right
    planes[2] = add(w, y, 1.0f);   // bottom
    planes[3] = add(w, y, -1.0f);  // top
    planes[4] = z;                 // near: Direct3D depth starts at 0
    planes[5] = add(w, z, -1.0f);  // far
    for (int i = 0; i < 6; ++i) {
        Plane& p = planes[i];
        const float length = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
        if (length > 0.0f) p = Plane{p.a / length, p.b / length, p.c / length, p.d / length};
    }
}

bool SphereOutside(const Plane planes[6], const Float3& centre, float radius) {
    for (int i = 0; i < 6; ++i) {
        const Plane& p = planes[i];
        if (p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d < -radius) return true;
    }
    return false;
}

bool MirrorPlane(const Float3& p0, const Float3& p1, const Float3& p2, Float3& normal, float& d) {
    const Float3 a{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const Float3 b{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const Float3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // Repeated or collinear corners span no plane; a tiny cross product is as good as none.
    const float scale = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(b.x),
                                  std::fabs(b.y), std::fabs(b.z)});
    if (!(length > 1e-6f * scale * scale) || !std::isfinite(length)) return false;
    normal = Float3{n.x / length, n.y / length, n.z / length};
    d = -(normal.x * p0.x + normal.y * p0.y + normal.z * p0.z);
    return true;
}

gfx::Matrix ReflectionMatrix(const Float3& n, float d) {
    return gfx::Matrix{{{1.0f - 2.0f * n.x * n.x, -2.0f * n.x * n.y, -2.0f * n.x * n.z, 0.0f},
                        {-2.0f * n.y * n.x, 1.0f - 2.0f * n.y * n.y, -2.0f * n.y * n.z, 0.0f},
                        {-2.0f * n.z * n.x, -2.0f * n.z * n.y, 1.0f - 2.0f * n.z * n.z, 0.0f},
                        {-2.0f * d * n.x, -2.0f * d * n.y, -2.0f * d * n.z, 1.0f}}};
}

std::vector<SceneMesh*> MirrorOrder(const std::vector<SceneMesh*>& mirrors, const Float3& eye,
                                    float time) {
    std::vector<std::pair<float, SceneMesh*>> sorted;
    sorted.reserve(mirrors.size());
    for (SceneMesh* mirror : mirrors) {
        const gfx::Matrix world = MeshWorldMatrix(*mirror, time);
        const float dx = world.m[3][0] - eye.x, dy = world.m[3][1] - eye.y,
                    dz = world.m[3][2] - eye.z;
        sorted.emplace_back(std::sqrt(dx * dx + dy * dy + dz * dz), mirror);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SceneMesh*> order;
    order.reserve(sorted.size());
    for (const auto& entry : sorted) order.push_back(entry.second);
    return order;
}

// ---- Drawing -----------------------------------------------------------------------------------

void SetupCamera(Scene&, SceneView&, float, float) {}

void DrawScene(Scene&, SceneView*, bool, float) {}

void DrawMesh(SceneMesh&, DrawContext&) {}

}  // namespace qvn
