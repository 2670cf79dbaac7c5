/*
 * Builds and combines rotations as quaternions and expands them into the row-vector matrices that
 * poses and light directions are read from. PoseMatrix and DirectionalLightDirection both go
 * through Rotation, so a change to its signs or row order moves nodes and lights together. Inputs
 * are used at the length they arrive with.
 */
#include "scene/scene_math.h"

#include <cmath>

namespace qvn {

Quaternion Multiply(const Quaternion& p, const Quaternion& q) {
    return Quaternion{
        p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
        p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
        p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
        p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w,
    };
}

Quaternion Inverse(const Quaternion& q) {
    const float norm2 = Dot(q, q);
    // Dividing by a zero norm would fill the result with NaN, so the default quaternion 1, 0, 0, 0
    // is returned instead.
    if (norm2 == 0.0f) return Quaternion{};
    return Quaternion{q.w / norm2, -q.x / norm2, -q.y / norm2, -q.z / norm2};
}

Quaternion AxisAngle(const Float3& axis, float radians) {
    const float half = radians / 2.0f;
    const float s = std::sin(half);
    return Quaternion{std::cos(half), s * axis.x, s * axis.y, s * axis.z};
}

float Dot(const Quaternion& a, const Quaternion& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

Rotation3 Rotation(const Quaternion& q) {
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    return Rotation3{{
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)},
        {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)},
        {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)},
    }};
}

gfx::Matrix PoseMatrix(const Float3& position, const Quaternion& rotation) {
    const Rotation3 r = Rotation(rotation);
    gfx::Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] = r.m[i][j];
    m.m[3][0] = position.x;
    m.m[3][1] = position.y;
    m.m[3][2] = position.z;
    m.m[3][3] = 1.0f;
    return m;
}

Quaternion QuarterTurnAboutX() {
    return AxisAngle(Float3{1.0f, 0.0f, 0.0f}, kQuarterTurn);
}

Float3 DirectionalLightDirection(const Quaternion& rotation) {
    // The right factor acts first: the quarter turn takes +Z to about -Y, then `rotation` turns
    // that. The identity rotation gives roughly (0, -1, 0).
    const Rotation3 r = Rotation(Multiply(rotation, QuarterTurnAboutX()));
    return Float3{r.m[2][0], r.m[2][1], r.m[2][2]};
}

}  // namespace qvn
