// The vector and quaternion arithmetic every 3D scene module shares: the Hamilton product, the
// inverse, axis-angle rotations, the 3x3 rotation of a quaternion and the 4x4 matrix of a pose.
//
// Conventions: a vector is three float32; a quaternion is held w, x, y, z (scene files write
// x, y, z, w: use QuaternionFromFileOrder). Matrices are gfx::Matrix, row-major for row vectors
// (p x M), so applying A and then B is A x B, and every 4x4 product goes through gfx::Multiply.
// Rotation(q) turns a row vector by q, so Rotation(p x q) = Rotation(q) x Rotation(p): q acts
// first. Everything is float32 in a fixed order of operations, since frames depend on the bits.
//
// What it does not do: normalise. Rotation, the pose matrix and the controllers' slerp take
// quaternions as stored: exported data sits a little off unit length, and normalising it would
// change the bits of every animated frame. No projections, cameras or look-at helpers here.
// Ownership: values in, values out; no state.
#pragma once

#include <bit>
#include <cstdint>

#include "gfx/d3d_types.h"

namespace qvn {

struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
// Component-wise vector arithmetic, written once so every user rounds the same way.
inline Float3 Add(const Float3& a, const Float3& b) {
    return Float3{a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Float3 Subtract(const Float3& a, const Float3& b) {
    return Float3{a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Float3 Scale(const Float3& v, float s) {
    return Float3{v.x * s, v.y * s, v.z * s};
}
inline float Dot(const Float3& a, const Float3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Float3 Cross(const Float3& a, const Float3& b) {
    return Float3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct Quaternion {
    float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
};

// A position and a rotation: a node's pose, one controller sample.
struct PosRotSample {
    Float3 position;
    Quaternion rotation;
};

// The 3x3 rotation, stored row by row.
struct Rotation3 {
    float m[3][3];
};

// Scene files write quaternions x, y, z, w.
inline Quaternion QuaternionFromFileOrder(float x, float y, float z, float w) {
    return Quaternion{w, x, y, z};
}

// Hamilton product p x q.
Quaternion Multiply(const Quaternion& p, const Quaternion& q);
// The conjugate over the squared norm; the identity for the zero quaternion.
Quaternion Inverse(const Quaternion& q);
// Rotation by `radians` about the unit vector `axis`.
Quaternion AxisAngle(const Float3& axis, float radians);
float Dot(const Quaternion& a, const Quaternion& b);

Rotation3 Rotation(const Quaternion& q);
// Rotation(rotation) in the upper-left 3x3, (position, 1) as row 3.
gfx::Matrix PoseMatrix(const Float3& position, const Quaternion& rotation);

// A quarter turn as scene lights use it: 1.570796 written as a float literal, whose bits
// (0x3FC90FD8) are not those of float(pi / 2) (0x3FC90FDB). Lights must turn by exactly this.
inline constexpr float kQuarterTurn = 1.570796f;
static_assert(std::bit_cast<uint32_t>(kQuarterTurn) == 0x3FC90FD8u);

// The quaternion of kQuarterTurn about the x axis, which turns a light's sampled rotation into
// its direction.
Quaternion QuarterTurnAboutX();

// Where a directional light with this rotation shines: row 2 of Rotation(rotation x the quarter
// turn about x), which is the node's local -Y. Static and animated lights both use it, so a light
// points the same way before and after it gets a controller.
Float3 DirectionalLightDirection(const Quaternion& rotation);

}  // namespace qvn
