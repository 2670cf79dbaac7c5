// Contents: small double-precision maths; node poses (static and animated); materials and
// textures; mesh merging, baking, smoothing groups and parts; cameras and lights; animation
// sampling; the synthesised camera; ConvertScene.
#include "exporter/scene_convert.h"

#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

namespace qvn::exporter {
namespace {

// ---------------------------------------------------------------------------------------------
// Maths. Column vectors here (v' = M v); the engine's row-vector matrices are the transposes,
// and a quaternion names the same rotation in both.

struct V3 {
    // The zero default matters: Normalized returns this value for input too short to have a
    // direction, and RigidPart and LookRotation test for it to choose a fallback.
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(double s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double Dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(V3 a) {
    return std::sqrt(Dot(a, a));
}
// Too short a vector (1e-12 or less) gives exactly zero instead of a huge or infinite result, so
// callers can compare the result's length with 0 to detect a missing direction.
V3 Normalized(V3 a) {
    const double length = Length(a);
    return length > 1e-12 ? (1.0 / length) * a : V3{};
}
// std::llround (halves away from zero) without the library call, for the weld's millionths.
long long RoundToInteger(double x) {
    // Beyond 2^52 every double is whole already; NaN and huge values keep llround's answer.
    if (!(std::abs(x) < 4503599627370496.0)) return std::llround(x);
    // Truncation goes towards zero, so the remainder carries the sign of x: -2.5 gives -2 with
    // half left over and becomes -3, while 2.4 gives 2 and stays 2.
    const double whole = std::trunc(x);
    // x - whole is exact here, so the half-way test is too.
    if (std::abs(x - whole) >= 0.5) return static_cast<long long>(whole) + (x < 0 ? -1 : 1);
    return static_cast<long long>(whole);
}

// Takes a point or direction of a node's own space into the engine's mirrored space. ToEngine
// mirrors node matrices on both sides, so a world matrix times a Mirrored vector equals the
// mirrored result of the Assimp matrix times the plain vector. Mixing mirrored and plain operands
// breaks that.
V3 Mirrored(const aiVector3D& v) {
    return {v.x, v.y, -static_cast<double>(v.z)};
}

struct M3 {
    // Indexed row first, then column; the default is the identity, which RigidPart returns for
    // degenerate input and Run uses to fill the bakes.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    V3 Column(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
    void SetColumn(int c, V3 v) { m[0][c] = v.x, m[1][c] = v.y, m[2][c] = v.z; }
};
V3 operator*(const M3& a, V3 v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}
M3 operator*(const M3& a, const M3& b) {
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}
M3 Transposed(const M3& a) {
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[j][i];
    return r;
}
// The triple product of the columns. A negative value means the matrix turns a right-handed frame
// into a left-handed one, which ConvertMesh uses to decide whether to reverse the triangles.
double Determinant(const M3& a) {
    return Dot(a.Column(0), Cross(a.Column(1), a.Column(2)));
}

// v' = linear v + translation.
struct Affine {
    M3 linear;
    V3 translation;
};
// The right operand acts first: a(b(v)) = A(Bv + tb) + ta. Poses::World relies on this order when
// it writes parent * local.
Affine operator*(const Affine& a, const Affine& b) {
    return {a.linear * b.linear, a.linear * b.translation + a.translation};
}

// An Assimp matrix, taken into the engine's mirrored space: S M S with S = diag(1, 1, -1).
Affine ToEngine(const aiMatrix4x4& m) {
    const double rows[3][4] = {
        {m.a1, m.a2, m.a3, m.a4}, {m.b1, m.b2, m.b3, m.b4}, {m.c1, m.c2, m.c3, m.c4}};
    // Only entries with exactly one index on the z axis change sign: a3 becomes -a3, while c3 is
    // negated twice and stays. The determinant keeps its sign, so a proper rotation stays proper
    // after the change of space.
    static const double kSign[3] = {1, 1, -1};
    Affine a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a.linear.m[r][c] = kSign[r] * rows[r][c] * kSign[c];
    a.translation = {rows[0][3], rows[1][3], -rows[2][3]};
    return a;
}

// The rotation nearest in spirit to `linear` (Gram-Schmidt on its columns, so that turning the
// input turns the result the same way), always proper. Degenerate input gives the identity.
M3 RigidPart(const M3& linear) {
    // The first column keeps its direction exactly and the others are fitted to it, so under shear
    // the x axis is the one that is preserved.
    V3 x = Normalized(linear.Column(0));
    V3 y = linear.Column(1);
    if (Length(x) == 0) return M3();
    // Taking away the part of y that lies along x leaves the perpendicular remainder, so the two
    // columns end up at right angles even when the input is sheared.
    y = Normalized(y - Dot(y, x) * x);
    // The second column was zero or parallel to x, so some perpendicular has to be made up. The
    // 0.9 test avoids crossing x with an axis almost parallel to it: x = (1, 0, 0) is crossed with
    // the y axis instead.
    if (Length(y) == 0)
        y = Normalized(std::abs(x.x) < 0.9 ? Cross(x, V3{1, 0, 0}) : Cross(x, V3{0, 1, 0}));
    M3 r;
    r.SetColumn(0, x);
    r.SetColumn(1, y);
    // The third column comes from the first two and not from the input, so the determinant is +1
    // even for a mirroring matrix. The mirror is not lost for meshes: it stays in the remainder
    // that ConvertMesh bakes into the vertices.
    r.SetColumn(2, Cross(x, y));
    return r;
}

struct Quat {
    // The scalar comes first here but last in the records; Store does the reordering, so code that
    // fills a Quat from braces must start with w.
    double w = 1, x = 0, y = 0, z = 0;
};

// Expects a proper rotation such as RigidPart or LookRotation returns. Each branch divides by a
// term that is well away from zero for its case. A half turn about x, diag(1, -1, -1), has trace
// -1 and takes the second branch: s = 4 and the result is w = 0, x = 1, y = 0, z = 0.
Quat FromRotation(const M3& r) {
    const auto& m = r.m;
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quat q;
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q = {0.25 * s, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q = {(m[2][1] - m[1][2]) / s, 0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s};
    }
    // The matrix is orthonormal only up to rounding, so the result is brought back to unit length.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    q = {q.w / n, q.x / n, q.y / n, q.z / n};
    // A quaternion and its negative are the same rotation; a non-negative w settles on one of
    // them. Across animation samples this choice can jump, which SampleAnimation evens out.
    if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
    return q;
}

// The rotation whose local -Y looks along `look` with local +Z towards `up`.
M3 LookRotation(V3 look, V3 up) {
    look = Normalized(look);
    // A zero direction has no answer, so the engine's +Z stands in and the result is still a valid
    // rotation.
    if (Length(look) == 0) look = {0, 0, 1};
    up = up - Dot(up, look) * look;
    // Here `up` was zero or parallel to `look`, so a world axis replaces it, with its part along
    // `look` already removed. Looking along (0, 1, 0) fails the 0.9 test and uses z, giving (0, 0,
    // 1).
    if (Length(up) < 1e-9)
        up = std::abs(look.y) < 0.9 ? V3{0, 1, 0} - look.y * look : V3{0, 0, 1} - look.z * look;
    up = Normalized(up);
    M3 r;
    // The x axis must be y cross z to keep the frame right-handed. With y = -look and z = up that
    // is Cross(up, look); the other order would give a mirror, which FromRotation cannot express.
    r.SetColumn(0, Cross(up, look));
    r.SetColumn(1, -1.0 * look);
    r.SetColumn(2, up);
    return r;
}

// A pose as the records hold it: position, quaternion x y z w.
struct Pose {
    V3 position;
    Quat rotation;
};

// Narrows to float and writes x y z w. `position` needs room for 3 values and `rotation` for 4;
// SampleAnimation passes adjoining addresses to get one run of 7.
void Store(const Pose& pose, float* position, float* rotation) {
    position[0] = static_cast<float>(pose.position.x);
    position[1] = static_cast<float>(pose.position.y);
    position[2] = static_cast<float>(pose.position.z);
    rotation[0] = static_cast<float>(pose.rotation.x);
    rotation[1] = static_cast<float>(pose.rotation.y);
    rotation[2] = static_cast<float>(pose.rotation.z);
    rotation[3] = static_cast<float>(pose.rotation.w);
}

// ---------------------------------------------------------------------------------------------
// Node poses at a time of the animation.

template <typename Key>
size_t KeyAfter(const Key* keys, unsigned count, double time) {
    // A binary search that needs the keys in ascending time. A key exactly at `time` counts as not
    // later: with keys at 0, 10 and 20, time 10 returns 2, so the caller blends keys 1 and 2 with
    // weight 0 and gets key 1 unchanged. The result is 0 before the first key and `count` from the
    // last one on.
    size_t low = 0, high = count;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (keys[mid].mTime <= time)
            low = mid + 1;
        else
            high = mid;
    }
    return low;  // first key later than time
}

// Linear between the two keys around `time` and held at the end values outside them. Needs at
// least one key, which Local checks before calling.
aiVector3D Interpolate(const aiVectorKey* keys, unsigned count, double time) {
    const size_t after = KeyAfter(keys, count, time);
    if (after == 0) return keys[0].mValue;
    if (after == count) return keys[count - 1].mValue;
    const aiVectorKey& a = keys[after - 1];
    const aiVectorKey& b = keys[after];
    const double span = b.mTime - a.mTime;
    // The fraction of the way from a to b: with keys at 10 and 20, time 15 gives 0.5.
    const float u = span > 0 ? static_cast<float>((time - a.mTime) / span) : 0.0f;
    return a.mValue + u * (b.mValue - a.mValue);
}

// Same search and same holding at the ends as for vectors, but the blend is spherical so that the
// turn between two keys is even. The result is normalised because both stored keys and the blend
// can drift from unit length.
aiQuaternion Interpolate(const aiQuatKey* keys, unsigned count, double time) {
    const size_t after = KeyAfter(keys, count, time);
    if (after == 0) return keys[0].mValue;
    if (after == count) return keys[count - 1].mValue;
    const aiQuatKey& a = keys[after - 1];
    const aiQuatKey& b = keys[after];
    const double span = b.mTime - a.mTime;
    const float u = span > 0 ? static_cast<float>((time - a.mTime) / span) : 0.0f;
    aiQuaternion result;
    aiQuaternion::Interpolate(result, a.mValue, b.mValue, u);
    return result.Normalize();
}

struct NodeInfo {
    // The node, channel, camera and light pointers are borrowed from the aiScene, which must
    // outlive the conversion.
    const aiNode* node = nullptr;
    // Index into the list of all nodes, smaller than the node's own index; -1 at the root.
    int parent = -1;
    const aiNodeAnim* channel = nullptr;
    std::vector<unsigned> meshes;  // triangle meshes
    const aiCamera* camera = nullptr;
    const aiLight* light = nullptr;
    int mesh_ancestor = -1;  // nearest ancestor with meshes
    // How many mesh records the node is split into. Their ids run from mesh_id upwards without
    // gaps; 0 when the node has no triangle meshes.
    int part_count = 0;
    // 0 means that the node has no such record, which is why numbering starts at 1. A node can
    // hold a mesh, a camera and a light id together, but gets a helper id only when it has none of
    // them.
    int32_t mesh_id = 0, camera_id = 0, light_id = 0, helper_id = 0;
    // The one id that stands for the node when a helper names its parent or a bone names its node.
    // A node with mesh 4 and light 5 answers 4.
    int32_t PrimaryId() const {
        return mesh_id ? mesh_id : camera_id ? camera_id : light_id ? light_id : helper_id;
    }
};

class Poses {
  public:
    // Keeps a reference to the nodes and not a copy, so the list must outlive this object. A null
    // animation gives the static poses.
    Poses(const std::vector<NodeInfo>& nodes, const aiAnimation* animation)
        : nodes_(nodes), animation_(animation) {}

    // World transforms of every node at `ticks` (engine space).
    std::vector<Affine> World(double ticks) const {
        std::vector<Affine> world(nodes_.size());
        // One forward pass is enough because CollectNodes stores a parent before its children:
        // world[parent] is filled by the time a child reads it. Reordering the nodes would break
        // this.
        for (size_t i = 0; i < nodes_.size(); ++i) {
            // Each local matrix is mirrored before multiplying. With S the mirror, (S A S)(S B S)
            // = S A B S, so the product is the mirrored world matrix and needs no further change.
            const Affine local = ToEngine(Local(nodes_[i], ticks));
            world[i] =
                nodes_[i].parent < 0 ? local : world[static_cast<size_t>(nodes_[i].parent)] * local;
        }
        return world;
    }

  private:
    aiMatrix4x4 Local(const NodeInfo& info, double ticks) const {
        const aiNodeAnim* channel = animation_ ? info.channel : nullptr;
        if (!channel) return info.node->mTransformation;
        aiVector3D scaling, position;
        aiQuaternion rotation;
        // The node's own parts are the starting values, so a channel that has, say, only rotation
        // keys keeps the static position and scale.
        info.node->mTransformation.Decompose(scaling, rotation, position);
        if (channel->mNumPositionKeys)
            position = Interpolate(channel->mPositionKeys, channel->mNumPositionKeys, ticks);
        if (channel->mNumRotationKeys)
            rotation = Interpolate(channel->mRotationKeys, channel->mNumRotationKeys, ticks);
        if (channel->mNumScalingKeys)
            scaling = Interpolate(channel->mScalingKeys, channel->mNumScalingKeys, ticks);
        // Rebuilds the local matrix so that scaling acts first, then rotation, then translation.
        // Keys replace the node's static values; they are not added to them.
        return aiMatrix4x4(scaling, rotation, position);
    }

    const std::vector<NodeInfo>& nodes_;
    const aiAnimation* animation_;
};

Pose RigidPose(const Affine& world) {
    return {world.translation, FromRotation(RigidPart(world.linear))};
}

// The pose of `child` relative to `parent`, both rigid parts of world transforms.
Pose RelativePose(const Affine& parent, const Affine& child) {
    // Scale is left out of both sides because meshes carry it in their vertices and the records
    // hold rigid poses. A parent scaled by 2 at the origin with a child at local (1, 0, 0) puts
    // the child at world (2, 0, 0), and the relative position is (2, 0, 0), not (1, 0, 0).
    const M3 rp = RigidPart(parent.linear), rc = RigidPart(child.linear);
    // For a pure rotation the transpose is the inverse, which holds here because RigidPart returns
    // orthonormal columns.
    const M3 inverse = Transposed(rp);
    return {inverse * (child.translation - parent.translation), FromRotation(inverse * rc)};
}

// With `gltf` set the node's origin is the eye and the camera's own position is ignored; otherwise
// that position is taken through the node's matrix.
Pose CameraPose(const Affine& world, const aiCamera& camera, bool gltf) {
    const V3 position =
        gltf ? world.translation : world.linear * Mirrored(camera.mPosition) + world.translation;
    // The look-at value is handled as a direction, so only the linear part applies and the
    // translation is left out. LookRotation normalises it, which removes the node's scale.
    const V3 look = world.linear * Mirrored(camera.mLookAt);
    const V3 up = world.linear * Mirrored(camera.mUp);
    return {position, FromRotation(LookRotation(look, up))};
}

Pose LightPose(const Affine& world, const aiLight& light) {
    const V3 position = world.linear * Mirrored(light.mPosition) + world.translation;
    const V3 direction = world.linear * Mirrored(light.mDirection);
    // A light without a direction, as point lights may be, takes its node's rotation, so its
    // record still holds a valid one.
    if (Length(direction) < 1e-12) return {position, FromRotation(RigidPart(world.linear))};
    return {position, FromRotation(LookRotation(direction, world.linear * Mirrored(light.mUp)))};
}

// ---------------------------------------------------------------------------------------------
// Materials and textures.

std::string Lower(std::string text) {
    // Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 names pass through
    // untouched.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of("/\\");
    // A dot in a folder name is not an extension: "maps.old/wall" gives an empty string, while
    // "maps/Wall.TGA" gives "tga".
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return "";
    return Lower(path.substr(dot + 1));
}

std::vector<unsigned char> EncodeTga(const aiTexture& texture) {
    // The 18-byte TGA header starts as zeros, which leaves the fields for the id text, colour map
    // and origin empty; type 2 is uncompressed true colour.
    std::vector<unsigned char> bytes(18, 0);
    bytes[2] = 2;
    // TGA stores sizes low byte first: a width of 300 (0x12C) becomes 0x2C, 0x01.
    bytes[12] = static_cast<unsigned char>(texture.mWidth & 0xFF),
    bytes[13] = static_cast<unsigned char>(texture.mWidth >> 8);
    bytes[14] = static_cast<unsigned char>(texture.mHeight & 0xFF),
    bytes[15] = static_cast<unsigned char>(texture.mHeight >> 8);
    bytes[16] = 32;
    bytes[17] = 8 | 0x20;  // rows top first, as the texels are stored
    for (size_t i = 0; i < static_cast<size_t>(texture.mWidth) * texture.mHeight; ++i) {
        const aiTexel& t = texture.pcData[i];
        // TGA keeps colours as blue, green, red, alpha, whatever the order of the members of
        // aiTexel.
        bytes.insert(bytes.end(), {t.b, t.g, t.r, t.a});
    }
    return bytes;
}

class Converter {
  public:
    Converter(const aiScene& scene, const ConvertOptions& options, HostScene& host)
        : scene_(scene), options_(options), host_(host) {}

    bool Run(std::string& error);

  private:
    // A text already in the list is dropped, so general messages raised for many meshes or lights
    // appear once. Messages that hold a node's name stay apart.
    void Warn(std::string text) {
        if (std::find(host_.warnings.begin(), host_.warnings.end(), text) == host_.warnings.end())
            host_.warnings.push_back(std::move(text));
    }
    void CollectNodes(const aiNode* node, int parent);
    void AssignIds();
    int32_t TextureId(const aiString& path);
    void ConvertMaterials();
    void ConvertMesh(size_t index, const std::vector<Affine>& world);
    void ConvertCamera(size_t index, const std::vector<Affine>& world);
    void ConvertLight(size_t index, const std::vector<Affine>& world);
    void ConvertHelper(size_t index, const std::vector<Affine>& world);
    void SampleAnimation();
    void SynthesiseCamera();
    // A mesh hangs from the nearest ancestor that has meshes, skipping plain nodes in between, so
    // its pose is taken relative to that ancestor's rigid pose; without one it is the world pose.
    // ConvertMesh and SampleAnimation both use this, which keeps the static pose and the first
    // sample the same.
    Pose MeshPose(size_t index, const std::vector<Affine>& world) const {
        const NodeInfo& info = nodes_[index];
        if (info.mesh_ancestor < 0) return RigidPose(world[index]);
        return RelativePose(world[static_cast<size_t>(info.mesh_ancestor)], world[index]);
    }

    // The scene, options and output are held by reference, so they must stay alive while the
    // converter runs.
    const aiScene& scene_;
    const ConvertOptions& options_;
    HostScene& host_;
    // Filled once by CollectNodes, parents first. World poses and the bakes use the same indices,
    // so the list must keep its order and size from then on.
    std::vector<NodeInfo> nodes_;
    // The scene's first animation, or null for a static scene. It has to be set before
    // CollectNodes, which looks up each node's channel in it.
    const aiAnimation* animation_ = nullptr;
    // Lets a skinned mesh find its bones' ids by node name. When several nodes share a name, the
    // first in node order keeps the entry.
    std::map<std::string, int32_t> id_by_name_;
    // Keyed by the path as the material spells it, not by the written file name, so the same path
    // used by two materials gives one texture record.
    std::map<std::string, int32_t> texture_ids_;
    // Marked by ConvertMesh for faces it really wrote and read by ConvertMaterials, which is why
    // materials are converted after the meshes.
    std::vector<bool> material_used_;
    std::vector<M3> bakes_;  // per node with meshes: what was baked into the vertices at frame 0
    // World-space box over the mesh vertices. It starts inside out, so low above high means that
    // no vertex was seen; SynthesiseCamera tests for that.
    V3 bounds_low_{1e300, 1e300, 1e300}, bounds_high_{-1e300, -1e300, -1e300};
    // Shared by meshes, cameras, lights and helpers, so an id names one record across all four
    // kinds. Controllers count separately.
    int32_t next_id_ = 1;
};

// Walks the tree depth first and adds each node before its children, the order that Poses::World
// and the ancestor search depend on.
void Converter::CollectNodes(const aiNode* node, int parent) {
    const int index = static_cast<int>(nodes_.size());
    NodeInfo info;
    info.node = node;
    info.parent = parent;
    size_t skipped = 0;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const unsigned mesh = node->mMeshes[i];
        if (mesh >= scene_.mNumMeshes) continue;
        const aiMesh* m = scene_.mMeshes[mesh];
        // A mesh that mixes triangles with points or lines passes this test; ConvertMesh later
        // leaves out its faces that do not have three corners.
        if ((m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) && m->mNumFaces > 0)
            info.meshes.push_back(mesh);
        else
            ++skipped;
    }
    if (skipped)
        Warn("node \"" + std::string(node->mName.C_Str()) + "\": " + std::to_string(skipped) +
             " mesh(es) of points or lines skipped (the format holds triangles)");
    // Assimp ties cameras, lights and animation channels to nodes by name alone. The loops do not
    // stop at the first hit, so among equal names the last one is used.
    for (unsigned i = 0; i < scene_.mNumCameras; ++i)
        if (scene_.mCameras[i]->mName == node->mName) info.camera = scene_.mCameras[i];
    for (unsigned i = 0; i < scene_.mNumLights; ++i)
        if (scene_.mLights[i]->mName == node->mName) info.light = scene_.mLights[i];
    if (animation_)
        for (unsigned i = 0; i < animation_->mNumChannels; ++i)
            if (animation_->mChannels[i]->mNodeName == node->mName)
                info.channel = animation_->mChannels[i];
    // The ancestors are already in the list while this node is not, so the walk starts at the
    // parent and cannot find the node itself.
    for (int a = parent; a >= 0; a = nodes_[static_cast<size_t>(a)].parent)
        if (!nodes_[static_cast<size_t>(a)].meshes.empty()) {
            info.mesh_ancestor = a;
            break;
        }
    // The entry must be stored before the recursion: `index` was taken as the list's size on
    // entry, and the children refer to it as their parent.
    nodes_.push_back(std::move(info));
    for (unsigned i = 0; i < node->mNumChildren; ++i) CollectNodes(node->mChildren[i], index);
}

// Larger meshes are split into parts of this size: 20000 faces make one part, 20001 make two.
constexpr size_t kMaxFacesPerMesh = 20000;

// Runs over all nodes before anything is converted, so that a mesh can refer to a bone whose node
// comes later in the list.
void Converter::AssignIds() {
    for (NodeInfo& info : nodes_) {
        size_t faces = 0;
        for (unsigned mesh : info.meshes) faces += scene_.mMeshes[mesh]->mNumFaces;
        if (faces) {
            // Division rounded up: 45000 faces give (45000 + 19999) / 20000 = 3 parts.
            info.part_count = static_cast<int>((faces + kMaxFacesPerMesh - 1) / kMaxFacesPerMesh);
            info.mesh_id = next_id_;
            // Reserves an id for each part, since ConvertMesh numbers the parts mesh_id + part. A
            // mesh with id 7 and three parts takes 7 to 9, and the next record gets 10.
            next_id_ += info.part_count;
        }
        if (info.camera) info.camera_id = next_id_++;
        // Ambient lights become part of the scene's ambient colour in Run and get no record. A
        // node holding nothing else then falls through to a helper id.
        if (info.light && info.light->mType != aiLightSource_AMBIENT) info.light_id = next_id_++;
        if (!info.PrimaryId()) info.helper_id = next_id_++;
        // emplace leaves an existing entry alone, so the first node of a name stays the one that
        // bones find.
        id_by_name_.emplace(info.node->mName.C_Str(), info.PrimaryId());
    }
}

// Returns the index of the texture's record, adding the record on first use, or -1 for an empty
// path. An embedded picture is also copied out to be written as a file, and the record then names
// that file.
int32_t Converter::TextureId(const aiString& path) {
    const std::string key = path.C_Str();
    if (key.empty()) return -1;
    const auto found = texture_ids_.find(key);
    if (found != texture_ids_.end()) return found->second;

    std::string file = key;
    if (const aiTexture* embedded = scene_.GetEmbeddedTexture(path.C_Str())) {
        // The embedded name is cut down to its bare stem, and characters unfit for a simple file
        // name become underscores: "textures/Wall 1.png" with the hint "png" ends as "wall_1.png".
        std::string name = embedded->mFilename.length ? embedded->mFilename.C_Str() : "";
        const size_t separator = name.find_last_of("/\\");
        if (separator != std::string::npos) name.erase(0, separator + 1);
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
        // A picture without a usable name is called after the prefix and the number of embedded
        // pictures so far, which is different for each new one.
        if (name.empty())
            name = options_.texture_prefix + "_" + std::to_string(host_.embedded_textures.size());
        for (char& c : name)
            if (c == '"' || c == '/' || c == '\\' || c == ' ' || static_cast<unsigned char>(c) < 32)
                c = '_';
        EmbeddedTexture written;
        // Assimp's convention: height 0 means that the data is a whole compressed file and mWidth
        // is its length in bytes. Otherwise the data is width times height texels, which are
        // wrapped as a TGA.
        if (embedded->mHeight == 0) {
            std::string hint = Lower(embedded->achFormatHint);
            if (hint.empty()) hint = "bin";
            written.file_name = Lower(name) + "." + hint;
            const auto* data = reinterpret_cast<const unsigned char*>(embedded->pcData);
            written.bytes.assign(data, data + embedded->mWidth);
        } else {
            written.file_name = Lower(name) + ".tga";
            written.bytes = EncodeTga(*embedded);
        }
        // On a clash the number of pictures stored so far goes in front: with one picture held, a
        // second "wall.png" becomes "1_wall.png".
        for (const EmbeddedTexture& other : host_.embedded_textures)
            if (other.file_name == written.file_name)
                written.file_name =
                    std::to_string(host_.embedded_textures.size()) + "_" + written.file_name;
        file = written.file_name;
        host_.embedded_textures.push_back(std::move(written));
    }
    // An unreadable kind is only reported; the texture still gets its record and id, so materials
    // keep the reference.
    const std::string extension = Extension(file);
    if (extension != "tga" && extension != "bmp" && extension != "jpg" && extension != "jpeg" &&
        extension != "png")
        Warn("texture \"" + file + "\" is not a picture the engine reads (TGA, BMP, JPEG, PNG)");

    // The id equals the record's position in the list, so records must be appended in the order
    // the ids are given.
    const int32_t id = static_cast<int32_t>(host_.textures.size());
    TextureRecord record;
    record.file = host_.Keep(file);
    record.id = id;
    host_.textures.push_back(record);
    texture_ids_.emplace(key, id);
    return id;
}

void Converter::ConvertMaterials() {
    std::vector<std::string> taken;
    // Which of the format's twelve channels each Assimp texture kind goes to, first found first.
    static const std::vector<aiTextureType> kChannels[kMapChannelCount] = {
        {aiTextureType_AMBIENT},
        {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR},
        {aiTextureType_SPECULAR},
        {aiTextureType_SHININESS},
        {},
        {aiTextureType_EMISSIVE, aiTextureType_EMISSION_COLOR},
        {aiTextureType_OPACITY},
        {},
        {aiTextureType_NORMALS, aiTextureType_HEIGHT},
        {aiTextureType_REFLECTION},
        {},
        {aiTextureType_DISPLACEMENT},
    };
    for (unsigned i = 0; i < scene_.mNumMaterials; ++i) {
        // Materials that no written face uses are left out, but the others keep their Assimp index
        // as id. The faces' material ids therefore match without renumbering, and gaps in the ids
        // are normal.
        if (!material_used_[i]) continue;
        const aiMaterial& material = *scene_.mMaterials[i];
        MaterialRecord record;
        record.id = static_cast<int32_t>(i);
        aiString name;
        material.Get(AI_MATKEY_NAME, name);
        const std::string safe = ShaderSafeName(name.C_Str(), taken);
        if (safe != name.C_Str())
            Warn("material \"" + std::string(name.C_Str()) + "\" is written as \"" + safe +
                 "\" (material names become shader names)");
        record.name = host_.Keep(safe);
        for (int channel = 0; channel < kMapChannelCount; ++channel)
            for (aiTextureType type : kChannels[channel]) {
                // The first listed kind that has a texture wins and ends the search: a material
                // with both a diffuse and a base colour texture uses the diffuse one. Only the
                // first texture of a kind is read.
                aiString path;
                if (material.GetTextureCount(type) == 0 ||
                    material.GetTexture(type, 0, &path) != AI_SUCCESS)
                    continue;
                record.texture_ids[channel] = TextureId(path);
                break;
            }
        // White stays in place when the material has no diffuse colour, because a failed Get
        // leaves the value as it was.
        aiColor3D diffuse(1.0f, 1.0f, 1.0f);
        material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        record.diffuse[0] = diffuse.r, record.diffuse[1] = diffuse.g, record.diffuse[2] = diffuse.b;
        host_.materials.push_back(record);
    }
}

// ---------------------------------------------------------------------------------------------
// Meshes.

template <typename Index>
struct UnionFind {
    // Each element starts as its own parent, a set of one; `n` must be representable in Index.
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    // Follows parents to the root and points each visited element at its grandparent on the way.
    // This shortens the chains, so repeated searches stay fast without tracking the sizes of the
    // sets.
    Index Find(Index i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    // Hangs the root of a's set under the root of b's. Joining two members of one set changes
    // nothing, because the root is then given itself as parent.
    void Join(Index a, Index b) { parent[Find(a)] = Find(b); }
    std::vector<Index> parent;
};

// Smoothing-group masks: faces connected through edges whose corner normals agree form a group;
// groups that share a position get different masks (one bit each while 32 suffice, beyond that a
// value of their own, which the engine, comparing masks exactly, keeps apart as well).
// `Index` numbers corners, faces and groups: 32 bits for every mesh that has fewer corners, which
// halves the memory the passes walk through.
template <typename Index>
std::vector<int32_t> SmoothingGroups(const std::vector<uint32_t>& faces,
                                     const std::vector<uint32_t>& welded,
                                     const std::vector<V3>& normals, size_t position_count) {
    const size_t face_count = faces.size() / 3;
    const size_t corner_count = face_count * 3;
    // Steps to the next corner within the same triangle, wrapping at its end: corner 3 goes to 4,
    // and corner 5 goes to 5 - 2 + 0 = 3.
    const auto next_corner = [](size_t corner) { return corner - corner % 3 + (corner + 1) % 3; };
    // The position at each corner and at the next corner of its face, looked up once: the
    // passes below read them several times each.
    std::vector<uint32_t> at(corner_count), next_at(corner_count);
    for (size_t corner = 0; corner < corner_count; corner += 3) {
        const uint32_t p0 = welded[faces[corner]], p1 = welded[faces[corner + 1]],
                       p2 = welded[faces[corner + 2]];
        at[corner] = p0, at[corner + 1] = p1, at[corner + 2] = p2;
        next_at[corner] = p1, next_at[corner + 1] = p2, next_at[corner + 2] = p0;
    }
    const auto position_at = [&](size_t corner) { return at[corner]; };

    // Corners grouped by a key below `keys`, each group in corner order: a counting sort.
    struct Buckets {
        std::vector<Index> start;  // keys + 1 offsets into `items`
        std::vector<Index> items;
    };
    const auto bucket = [corner_count](size_t keys, auto key_of) {
        Buckets b;
        // Counts go one slot further than their key, so that the running sum below turns start[k]
        // into the first item of key k and start[k + 1] into its end. Keys out of range are
        // skipped in both passes, which must agree.
        b.start.assign(keys + 1, 0);
        for (size_t corner = 0; corner < corner_count; ++corner)
            if (const size_t key = key_of(corner); key < keys) ++b.start[key + 1];
        for (size_t k = 0; k < keys; ++k) b.start[k + 1] += b.start[k];
        b.items.resize(b.start[keys]);
        // Write positions per key, kept apart because `start` must still hold the offsets
        // afterwards.
        std::vector<Index> fill(b.start.begin(), b.start.end() - 1);
        for (size_t corner = 0; corner < corner_count; ++corner)
            if (const size_t key = key_of(corner); key < keys)
                b.items[fill[key]++] = static_cast<Index>(corner);
        return b;
    };

    // Faces meet along an edge between two positions. Its first use in face order is what each
    // later use compares with; edges are found in the bucket of their lower position, which
    // holds a handful of corners.
    UnionFind<Index> groups(face_count);
    // Normals agree within about 0.8 degrees (the arc cosine of 0.9999). Zero normals, which
    // ConvertMesh uses for meshes without normals, have dot product 0 and never agree, so each
    // such face becomes a group of its own.
    const auto agree = [&](uint32_t a, uint32_t b) {
        return Dot(normals[a], normals[b]) >= 0.9999;
    };
    // Filing an edge under its lower position makes both directions of travel land in the same
    // bucket. An edge whose ends were welded together gets a key out of range and is left out.
    const Buckets edges = bucket(position_count, [&](size_t corner) -> size_t {
        const uint32_t wa = at[corner], wb = next_at[corner];
        return wa == wb ? SIZE_MAX : std::min(wa, wb);
    });
    // The far end of each edge, in bucket order.
    std::vector<uint32_t> far_ends(edges.items.size());
    for (size_t i = 0; i < edges.items.size(); ++i)
        far_ends[i] = std::max(at[edges.items[i]], next_at[edges.items[i]]);
    for (size_t k = 0; k < position_count; ++k) {
        const size_t first = edges.start[k], last = edges.start[k + 1];
        // Looks for the first entry with the same far end. With far ends 5, 9, 5 the third entry
        // stops at the first and the two faces are compared; the second finds only itself and is a
        // first use.
        for (size_t use = first; use != last; ++use) {
            const uint32_t far_end = far_ends[use];
            size_t earlier = first;
            while (earlier != use && far_ends[earlier] != far_end) ++earlier;
            if (earlier == use) continue;  // the edge's first use
            // A bucket item is the corner where its face starts the edge; the edge runs to that
            // face's next corner, and corner / 3 is the face.
            const size_t corner = edges.items[use], other = edges.items[earlier];
            const uint32_t va = faces[corner], vb = faces[next_corner(corner)];
            const uint32_t wa = at[corner];
            const uint32_t ga = faces[other], gb = faces[next_corner(other)];
            // Match the corners by position: the other face may run along the edge either way.
            const bool same_way = welded[ga] == wa;
            // The normals must agree at both ends; a difference at one end is a crease and keeps
            // the faces apart here. Neighbours wound alike run along their shared edge in opposite
            // directions, so usually va is compared with gb and vb with ga.
            if (agree(va, same_way ? ga : gb) && agree(vb, same_way ? gb : ga))
                groups.Join(static_cast<Index>(corner / 3), static_cast<Index>(other / 3));
        }
    }

    // Groups numbered in the order of their first face.
    constexpr Index kNone = std::numeric_limits<Index>::max();
    std::vector<Index> group_of(face_count);
    std::vector<Index> number_of_root(face_count, kNone);
    Index group_count = 0;
    for (size_t f = 0; f < face_count; ++f) {
        // Held by reference, so the first face of a set writes the number that its later faces
        // read. Faces with roots 4, 4, 2 get the numbers 0, 0, 1.
        Index& number = number_of_root[groups.Find(static_cast<Index>(f))];
        if (number == kNone) number = group_count++;
        group_of[f] = number;
    }

    // A single group meets no other: the first bit, without looking at the positions.
    if (group_count <= 1) return std::vector<int32_t>(face_count, 1);

    // Groups meeting at each position, each once.
    const Buckets corners_at = bucket(position_count, position_at);
    std::vector<size_t> met;  // the groups of one position
    // Where many groups meet (the pole of a faceted sphere) 32 bits cannot keep them apart: such
    // groups get values of their own, which also spares comparing every pair of them.
    constexpr size_t kCrowded = 32;
    std::vector<bool> own_value(group_count, false);
    // The same neighbour can be listed once per shared position. The repeats do no harm, since the
    // colouring only ORs their bits together.
    std::vector<std::vector<size_t>> neighbours(group_count);
    for (size_t k = 0; k < position_count; ++k) {
        met.clear();
        for (size_t i = corners_at.start[k]; i < corners_at.start[k + 1]; ++i) {
            const size_t g = group_of[corners_at.items[i] / 3];
            if (std::find(met.begin(), met.end(), g) == met.end()) met.push_back(g);
        }
        // The `continue` skips recording the pairs of this position. The groups need no neighbours
        // from it, because each will have a value that no other group has.
        if (met.size() > kCrowded) {
            for (size_t g : met) own_value[g] = true;
            continue;
        }
        for (size_t a : met)
            for (size_t b : met)
                if (a != b) neighbours[a].push_back(b);
    }

    // Greedy colouring with the 32 bits; a group that finds them all taken gets a value with the
    // top bit and its own number, which no other group has.
    std::vector<int32_t> mask(group_count, 0);
    // Groups are coloured in order. Neighbours not reached yet still have mask 0 and do not count;
    // they will avoid this group's bit when their turn comes.
    for (size_t g = 0; g < group_count; ++g) {
        uint32_t used = 0;
        for (size_t n : neighbours[g]) {
            const uint32_t m = static_cast<uint32_t>(mask[n]);
            // The power-of-two test lets only single-bit masks block a bit. Values with the top
            // bit and a group number have at least two bits set, because g + 1 is not 0, so they
            // are passed over.
            if (m && (m & (m - 1)) == 0) used |= m;
        }
        // Finds the lowest free bit: neighbours with masks 1 and 4 give used = 5, so bit 1 is
        // chosen and the mask is 2.
        int bit = 0;
        while (bit < 32 && (used >> bit & 1u)) ++bit;
        const bool own = own_value[g] || bit == 32;
        const uint32_t value = own ? 0x80000000u | static_cast<uint32_t>(g + 1) : 1u << bit;
        mask[g] = static_cast<int32_t>(value);
    }
    std::vector<int32_t> result(face_count);
    for (size_t f = 0; f < face_count; ++f) result[f] = mask[group_of[f]];
    return result;
}

// Smoothing groups with the narrowest corner numbers that fit.
std::vector<int32_t> SmoothingGroups(const std::vector<uint32_t>& faces,
                                     const std::vector<uint32_t>& welded,
                                     const std::vector<V3>& normals, size_t position_count) {
    // The strict comparison keeps the largest 32-bit number free, since the template uses it to
    // mean "no group yet".
    if (faces.size() < std::numeric_limits<uint32_t>::max())
        return SmoothingGroups<uint32_t>(faces, welded, normals, position_count);
    return SmoothingGroups<size_t>(faces, welded, normals, position_count);
}

void Converter::ConvertMesh(size_t index, const std::vector<Affine>& world) {
    const NodeInfo& info = nodes_[index];
    const std::string name = info.node->mName.C_Str();

    // Merge the node's meshes.
    std::vector<V3> positions, normals;  // Assimp space
    std::vector<float> uvs, colors;
    std::vector<uint32_t> faces;
    std::vector<int32_t> materials;
    // For each vertex, its bone ids, each with the vertex's position in that bone's space and its
    // weight. Filled only when bones are written.
    std::vector<std::vector<std::pair<int32_t, std::pair<V3, float>>>> influences;
    bool has_uv = false, has_color = false, has_bones = false;
    for (unsigned m : info.meshes) {
        const aiMesh& mesh = *scene_.mMeshes[m];
        // One mesh with the attribute is enough to write it for the whole merged node; meshes
        // without it contribute the defaults, coordinates 0, 0 or white.
        has_uv |= mesh.HasTextureCoords(0);
        has_color |= mesh.HasVertexColors(0);
        has_bones |= mesh.HasBones();
        if (mesh.GetNumUVChannels() > 1)
            Warn("mesh \"" + name + "\": only the first of its texture coordinate sets is written");
    }
    if (has_bones && !options_.skin)
        Warn("skinned meshes are written in their bind pose (use --skin to write their bones)");
    const bool skinned = has_bones && options_.skin;
    size_t vertex_total = 0, face_total = 0;
    for (unsigned m : info.meshes) {
        vertex_total += scene_.mMeshes[m]->mNumVertices;
        face_total += scene_.mMeshes[m]->mNumFaces;
    }
    positions.reserve(vertex_total);
    normals.reserve(vertex_total);
    uvs.reserve(2 * vertex_total);
    colors.reserve(3 * vertex_total);
    faces.reserve(3 * face_total);
    materials.reserve(face_total);
    for (unsigned m : info.meshes) {
        const aiMesh& mesh = *scene_.mMeshes[m];
        // Where this mesh's vertices start in the merged list. Face indices and bone weights are
        // shifted by it: after a mesh of 100 vertices, index 3 of the next becomes 103.
        const uint32_t first = static_cast<uint32_t>(positions.size());
        positions.resize(first + size_t{mesh.mNumVertices});
        normals.resize(positions.size());
        uvs.resize(2 * positions.size());
        colors.resize(3 * positions.size());
        for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
            const size_t at = first + size_t{v};
            const aiVector3D& p = mesh.mVertices[v];
            positions[at] = {p.x, p.y, p.z};
            const aiVector3D n = mesh.HasNormals() ? mesh.mNormals[v] : aiVector3D(0, 0, 0);
            normals[at] = Normalized(V3{n.x, n.y, n.z});
            const aiVector3D uv =
                mesh.HasTextureCoords(0) ? mesh.mTextureCoords[0][v] : aiVector3D(0, 0, 0);
            uvs[2 * at] = uv.x;
            uvs[2 * at + 1] = uv.y;
            const aiColor4D c =
                mesh.HasVertexColors(0) ? mesh.mColors[0][v] : aiColor4D(1, 1, 1, 1);
            colors[3 * at] = c.r;
            colors[3 * at + 1] = c.g;
            colors[3 * at + 2] = c.b;
        }
        if (skinned) {
            influences.resize(positions.size());
            for (unsigned b = 0; b < mesh.mNumBones; ++b) {
                const aiBone& bone = *mesh.mBones[b];
                const auto id = id_by_name_.find(bone.mName.C_Str());
                // A bone with no node of its name is written with id 0, the value that stands for
                // no record.
                const int32_t bone_id = id == id_by_name_.end() ? 0 : id->second;
                for (unsigned w = 0; w < bone.mNumWeights; ++w) {
                    const aiVertexWeight& weight = bone.mWeights[w];
                    if (weight.mVertexId >= mesh.mNumVertices) continue;
                    // The offset matrix takes a vertex from mesh space into the bone's space.
                    // Mirroring the finished point gives the same result as mirroring both matrix
                    // and vertex.
                    const aiVector3D offset = bone.mOffsetMatrix * mesh.mVertices[weight.mVertexId];
                    influences[first + weight.mVertexId].push_back(
                        {bone_id, {Mirrored(offset), weight.mWeight}});
                }
            }
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            // Faces that are not triangles, or that point outside the vertices, are dropped here,
            // before `materials` grows, so that list keeps one entry per written face.
            if (face.mNumIndices != 3) continue;
            bool valid = true;
            for (int c = 0; c < 3; ++c) valid &= face.mIndices[c] < mesh.mNumVertices;
            if (!valid) continue;
            for (int c = 0; c < 3; ++c) faces.push_back(first + face.mIndices[c]);
            materials.push_back(static_cast<int32_t>(mesh.mMaterialIndex));
            if (mesh.mMaterialIndex < material_used_.size())
                material_used_[mesh.mMaterialIndex] = true;
        }
    }

    // Bake what is not a rigid motion into the vertices, in engine space.
    const M3 rigid = RigidPart(world[index].linear);
    // Splits the linear part into rotation times remainder: rigid * bake gives it back. The
    // rotation goes into the pose and the remainder into the vertices. A node turned by 90 degrees
    // and scaled by 2 has bake = diag(2, 2, 2); one that mirrors x, diag(-1, 1, 1), has rigid =
    // diag(-1, 1, -1) and bake = diag(1, 1, -1).
    const M3 bake = Transposed(rigid) * world[index].linear;
    // Kept so that SampleAnimation can tell when a later frame would need different vertices.
    bakes_[index] = bake;
    const bool mirrored = Determinant(bake) < 0;
    // Baked in place: nothing reads the positions in Assimp space afterwards.
    std::vector<V3>& baked = positions;
    for (size_t v = 0; v < positions.size(); ++v) {
        // Copied out first because `baked` is the same vector as `positions`, and the world
        // position below still needs the unbaked value.
        const V3 engine{positions[v].x, positions[v].y, -positions[v].z};
        baked[v] = bake * engine;
        // The full world position serves only the scene bounds; the vertices stay relative to the
        // node's pose.
        const V3 w = world[index].linear * engine + world[index].translation;
        bounds_low_ = {std::min(bounds_low_.x, w.x), std::min(bounds_low_.y, w.y),
                       std::min(bounds_low_.z, w.z)};
        bounds_high_ = {std::max(bounds_high_.x, w.x), std::max(bounds_high_.y, w.y),
                        std::max(bounds_high_.z, w.z)};
    }
    // A mirroring bake turns triangles inside out; swapping two corners restores their facing.
    // This comes before smoothing and splitting, so both see the final corner order.
    if (mirrored)
        for (size_t f = 0; f < faces.size(); f += 3) std::swap(faces[f + 1], faces[f + 2]);

    // Positions as the file will hold them (six decimals) decide which corners share a vertex.
    std::vector<uint32_t> welded(positions.size());
    std::vector<uint32_t> welded_first;  // a vertex per welded position
    {
        // An open-addressing table of the rounded positions: a mesh's vertices are looked up
        // once each, and a node per entry (as std::unordered_map makes) cost more than the rest
        // of the weld. Numbered in the order first seen, as the file lists them. The table holds
        // only numbers into `keys` (the positions in that order), so that it stays small enough
        // for the cache: its probes go anywhere, while `keys` grows in order.
        using Key = std::array<long long, 3>;
        constexpr uint32_t kEmpty = UINT32_MAX;
        // A power of two lets `mask` replace a division. With at least twice as many slots as
        // vertices the table is never more than half full, so each probe ends at a match or an
        // empty slot.
        size_t capacity = 16;
        while (capacity < baked.size() * 2) capacity *= 2;
        std::vector<uint32_t> table(capacity, kEmpty);
        std::vector<Key> keys;
        keys.reserve(baked.size());
        welded_first.reserve(baked.size());
        const size_t mask = capacity - 1;
        const auto hash = [](const Key& k) {
            uint64_t h = static_cast<uint64_t>(k[0]) * 0x9E3779B97F4A7C15ULL;
            h ^= static_cast<uint64_t>(k[1]) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
            h ^= static_cast<uint64_t>(k[2]) + 0x8CB92BA72F3D8DD7ULL + (h << 6) + (h >> 2);
            h ^= h >> 31;
            h *= 0xBF58476D1CE4E5B9ULL;
            return static_cast<size_t>(h ^ (h >> 29));
        };
        for (size_t v = 0; v < baked.size(); ++v) {
            // Millionths of a unit as whole numbers: 0.1234567 becomes 123457. Comparing integers
            // makes equality exact and lets 0 and -0 share a key.
            const Key key = {RoundToInteger(baked[v].x * 1e6), RoundToInteger(baked[v].y * 1e6),
                             RoundToInteger(baked[v].z * 1e6)};
            // Starts at the hashed slot and steps forward past other positions, wrapping at the
            // end of the table.
            size_t at = hash(key) & mask;
            while (table[at] != kEmpty && keys[table[at]] != key) at = (at + 1) & mask;
            if (table[at] == kEmpty) {
                table[at] = static_cast<uint32_t>(keys.size());
                keys.push_back(key);
                // The first vertex seen at a position supplies the coordinates that are written
                // for all vertices welded to it.
                welded_first.push_back(static_cast<uint32_t>(v));
            }
            welded[v] = table[at];
        }
    }
    // The normals are still in Assimp space and unbaked. That is enough here, since they are only
    // compared with one another and are not written.
    const std::vector<int32_t> groups =
        SmoothingGroups(faces, welded, normals, welded_first.size());

    const size_t face_count = faces.size() / 3;
    host_.face_count += face_count;
    if (info.part_count > 1)
        Warn("mesh \"" + name + "\" has " + std::to_string(face_count) + " faces: written as " +
             std::to_string(info.part_count) +
             " meshes of at most 20000 (the engine draws at most that many at once)");

    const Pose pose = MeshPose(index, world);
    // Where each position and vertex went in the current part's compact lists, -1 when not yet
    // there; reset after each part for the entries it touched only. A part's lists hold at most
    // three entries per face.
    std::vector<int32_t> position_index(skinned ? positions.size() : welded_first.size(), -1);
    std::vector<int32_t> vertex_index(positions.size(), -1);
    for (int part = 0; part < info.part_count; ++part) {
        const size_t begin = static_cast<size_t>(part) * kMaxFacesPerMesh;
        const size_t end = std::min(face_count, begin + kMaxFacesPerMesh);
        MeshData& data = host_.meshes.emplace_back();
        // The first part keeps the node's name and the others count from 2: "Hull", "Hull_part2",
        // "Hull_part3".
        data.name = part == 0 ? name : name + "_part" + std::to_string(part + 1);
        MeshRecord& record = data.record;
        record.id = info.mesh_id + part;
        if (part == 0) {
            // Points at the first part of the ancestor's mesh, or is 0 at the top, matching the
            // frame that MeshPose measured the pose in.
            record.parent_id = info.mesh_ancestor < 0
                                   ? 0
                                   : nodes_[static_cast<size_t>(info.mesh_ancestor)].mesh_id;
            Store(pose, record.position, record.rotation);
        } else {
            record.parent_id = info.mesh_id;  // at the first part's pose
        }

        // Compact lists for this part: positions (welded, or per vertex when skinned) and the
        // per-vertex texture and colour lists.
        data.vertex_faces.reserve(3 * (end - begin));
        data.texture_faces.reserve(3 * (end - begin));
        data.material_ids.reserve(end - begin);
        data.smoothing_groups.reserve(end - begin);
        for (size_t f = begin; f < end; ++f) {
            int32_t corner[3], corner_vertex[3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = faces[3 * f + static_cast<size_t>(c)];
                // A skinned vertex keeps an entry of its own even where positions coincide,
                // because its bones and weights may differ from its neighbour's.
                const uint32_t p = skinned ? v : welded[v];
                if (position_index[p] < 0) {
                    // The new entry's number is the length of the list before it is added.
                    // `vertices` holds three floats per position, so 6 floats mean that the next
                    // index is 2.
                    position_index[p] = static_cast<int32_t>(skinned ? data.bone_counts.size()
                                                                     : data.vertices.size() / 3);
                    if (skinned) {
                        // One count per vertex, while ids, weights and offsets are joined into
                        // flat lists. A reader finds a vertex's share by adding up the counts
                        // before it, so all four must grow together.
                        data.bone_counts.push_back(static_cast<int32_t>(influences[v].size()));
                        for (const auto& [bone, offset_weight] : influences[v]) {
                            data.bone_ids.push_back(bone);
                            data.bone_weights.push_back(offset_weight.second);
                            const V3& o = offset_weight.first;
                            data.bone_offsets.insert(
                                data.bone_offsets.end(),
                                {static_cast<float>(o.x), static_cast<float>(o.y),
                                 static_cast<float>(o.z)});
                        }
                    } else {
                        const V3& b = baked[welded_first[p]];
                        data.vertices.push_back(static_cast<float>(b.x));
                        data.vertices.push_back(static_cast<float>(b.y));
                        data.vertices.push_back(static_cast<float>(b.z));
                    }
                }
                // Texture coordinates and colours are stored per unwelded vertex, so a texture
                // seam can give two entries at one shared position.
                if (vertex_index[v] < 0) {
                    // The length of `uvs` serves as the counter, which is why coordinates are
                    // added even for meshes without any and cleared only after the loop.
                    vertex_index[v] = static_cast<int32_t>(data.uvs.size() / 2);
                    data.uvs.push_back(uvs[2 * v]);
                    data.uvs.push_back(uvs[2 * v + 1]);
                    data.colors.push_back(colors[3 * v]);
                    data.colors.push_back(colors[3 * v + 1]);
                    data.colors.push_back(colors[3 * v + 2]);
                }
                corner[c] = static_cast<int32_t>(position_index[p]);
                corner_vertex[c] = static_cast<int32_t>(vertex_index[v]);
            }
            for (int c = 0; c < 3; ++c) {
                data.vertex_faces.push_back(corner[c]);
                data.texture_faces.push_back(corner_vertex[c]);
            }
            data.material_ids.push_back(materials[f]);
            data.smoothing_groups.push_back(groups[f]);
        }
        for (size_t corner = 3 * begin; corner < 3 * end; ++corner) {
            const uint32_t v = faces[corner];
            position_index[skinned ? v : welded[v]] = -1;
            vertex_index[v] = -1;
        }
        // Cleared only now because the indices above were counted from this list.
        if (!has_uv) data.uvs.clear();
        if (!has_color) data.colors.clear();
        // Colours were added in step with texture coordinates, so the same corner indices fit
        // both.
        data.color_faces = data.texture_faces;

        record.vertex_count =
            static_cast<int32_t>(skinned ? data.bone_counts.size() : data.vertices.size() / 3);
        // The record points into the part's own lists, so pointers are taken after the last change
        // to them; growing a list later could move its storage.
        record.vertices = skinned ? nullptr : data.vertices.data();
        record.uv_count = static_cast<int32_t>(data.uvs.size() / 2);
        record.uvs = has_uv ? data.uvs.data() : nullptr;
        record.color_count = static_cast<int32_t>(data.colors.size() / 3);
        record.colors = has_color ? data.colors.data() : nullptr;
        record.face_count = static_cast<int32_t>(end - begin);
        // The texture and colour flags are set exactly when their lists are present, so they agree
        // with the null pointers above.
        record.face_flags =
            kVertexFaces | (has_uv ? kTextureFaces : 0u) | (has_color ? kColorFaces : 0u);
        record.vertex_faces = data.vertex_faces.data();
        record.texture_faces = data.texture_faces.data();
        record.color_faces = data.color_faces.data();
        record.material_ids = data.material_ids.data();
        record.smoothing_groups = data.smoothing_groups.data();
        if (skinned) {
            record.skinned = true;
            record.bone_counts = data.bone_counts.data();
            record.bone_ids = data.bone_ids.data();
            record.bone_weights = data.bone_weights.data();
            record.bone_offsets = data.bone_offsets.data();
        }
        record.name = data.name.c_str();
        host_.nodes.push_back({HostScene::Kind::kMesh, host_.meshes.size() - 1});
    }
}

void Converter::ConvertCamera(size_t index, const std::vector<Affine>& world) {
    const NodeInfo& info = nodes_[index];
    const aiCamera& camera = *info.camera;
    CameraRecord& record = host_.cameras.emplace_back();
    record.name = host_.Keep(info.node->mName.C_Str());
    record.id = info.camera_id;
    Store(CameraPose(world[index], camera, options_.gltf_cameras), record.position,
          record.rotation);
    double fov = 0;
    if (camera.mHorizontalFOV > 0 && options_.gltf_cameras) {
        // Keep the picture's height: the engine's picture is 4:3.
        const double vertical =
            camera.mHorizontalFOV / (camera.mAspect > 0 ? camera.mAspect : 1.0f);
        // Turns the vertical angle into the horizontal one of a 4:3 picture: tan(h / 2) = tan(v /
        // 2) / 0.75. A vertical 45 degrees gives 0.414 / 0.75 = 0.552 and so about 57.8 degrees.
        fov = 2.0 * std::atan(std::tan(vertical / 2.0) / 0.75);
    } else if (camera.mHorizontalFOV > 0) {
        // For other sources the value is read as half of the horizontal angle, hence the doubling.
        fov = 2.0 * camera.mHorizontalFOV;
    }
    // Angles here are in radians, so 3.14 rejects a view of nearly 180 degrees or more. An angle
    // still at 0, as for cameras without perspective, ends here too.
    if (fov <= 0 || fov >= 3.14) {
        Warn("camera \"" + std::string(record.name) +
             "\" has no usable perspective field of view: written with 60 degrees");
        fov = 60.0 * 3.14159265358979 / 180.0;
    }
    record.fov = static_cast<float>(fov * 180.0 / 3.14159265358979);
    record.near_clip = camera.mClipPlaneNear > 0 ? camera.mClipPlaneNear : 0.1f;
    // The far distance must lie beyond the near one; otherwise it is set to 10000 times the near
    // distance, so the fallback near of 0.1 gives 1000.
    record.far_clip = camera.mClipPlaneFar > record.near_clip ? camera.mClipPlaneFar
                                                              : record.near_clip * 10000.0f;
    host_.nodes.push_back({HostScene::Kind::kCamera, host_.cameras.size() - 1});
}

void Converter::ConvertLight(size_t index, const std::vector<Affine>& world) {
    const NodeInfo& info = nodes_[index];
    const aiLight& light = *info.light;
    LightRecord& record = host_.lights.emplace_back();
    record.name = host_.Keep(info.node->mName.C_Str());
    record.id = info.light_id;
    Store(LightPose(world[index], light), record.position, record.rotation);
    switch (light.mType) {
        case aiLightSource_DIRECTIONAL:
            record.kind = kDirectional;
            break;
        case aiLightSource_SPOT:
            record.kind = kSpot;
            Warn("spot lights are written as spot lights, which the engine lights as point lights");
            break;
        case aiLightSource_POINT:
            record.kind = kOmni;
            break;
        default:
            record.kind = kOmni;
            Warn("light \"" + std::string(record.name) +
                 "\" is of a kind the format lacks: written as a point light");
            break;
    }
    // The colour at most 1 per channel, the multiplier carrying the intensity.
    const float peak =
        std::max({light.mColorDiffuse.r, light.mColorDiffuse.g, light.mColorDiffuse.b});
    if (peak > 0) {
        // The strongest channel becomes 1 and the ratios are kept: (2, 1, 0.5) is written as (1,
        // 0.5, 0.25) with multiplier 2.
        record.color[0] = light.mColorDiffuse.r / peak,
        record.color[1] = light.mColorDiffuse.g / peak;
        record.color[2] = light.mColorDiffuse.b / peak;
        record.multiplier = peak;
    } else {
        // A black light has no peak to divide by, so it stays black with a neutral multiplier.
        record.color[0] = record.color[1] = record.color[2] = 0.0f;
        record.multiplier = 1.0f;
    }
    float range = 0;
    double wide_range = 0;
    // The metadata getter fails when the stored type differs from the requested one, so the range
    // is tried as float and then as double. With neither present it stays 0, meaning no limit.
    if (info.node->mMetaData && !info.node->mMetaData->Get("PBR_LightRange", range) &&
        info.node->mMetaData->Get("PBR_LightRange", wide_range))
        range = static_cast<float>(wide_range);
    if (range > 0) {
        record.far_attenuation_used = true;
        record.far_attenuation = range;
    } else if (record.kind != kDirectional &&
               (light.mAttenuationLinear > 0 || light.mAttenuationQuadratic > 0)) {
        Warn(
            "lights fading with distance are written without fading (the format knows only a far "
            "distance)");
    }
    host_.nodes.push_back({HostScene::Kind::kLight, host_.lights.size() - 1});
}

void Converter::ConvertHelper(size_t index, const std::vector<Affine>& world) {
    const NodeInfo& info = nodes_[index];
    HelperRecord& record = host_.helpers.emplace_back();
    record.name = host_.Keep(info.node->mName.C_Str());
    record.id = info.helper_id;
    Pose pose = RigidPose(world[index]);
    if (info.parent >= 0) {
        // Unlike a mesh, a helper hangs from its direct parent, whatever that was written as, and
        // its pose is relative to the same node.
        record.parent_id = nodes_[static_cast<size_t>(info.parent)].PrimaryId();
        pose = RelativePose(world[static_cast<size_t>(info.parent)], world[index]);
    }
    Store(pose, record.position, record.rotation);
    host_.nodes.push_back({HostScene::Kind::kHelper, host_.helpers.size() - 1});
}

// ---------------------------------------------------------------------------------------------
// Animation: every mesh, camera and light sampled at the frame rate over the first animation.

void Converter::SampleAnimation() {
    if (!animation_ || animation_->mDuration <= 0) return;
    // Files that leave the tick rate unset are read at 25 ticks per second.
    const double ticks_per_second =
        animation_->mTicksPerSecond > 0 ? animation_->mTicksPerSecond : 25.0;
    const double seconds = animation_->mDuration / ticks_per_second;
    const int rate = options_.frame_rate;
    // An hour of samples at most: a file with a nonsensical duration must not exhaust memory.
    constexpr double kLongest = 3600.0;
    if (seconds > kLongest)
        Warn("the animation lasts " + std::to_string(static_cast<long long>(seconds)) +
             " seconds: only its first hour is written");
    // Both ends are sampled, hence the extra one: 2 seconds at 30 frames give 60 + 1 = 61 samples.
    const size_t count = static_cast<size_t>(std::llround(std::min(seconds, kLongest) * rate)) + 1;
    if (count < 2) return;

    struct Track {
        // The id of the record that the samples move. A node with a mesh and a light has two
        // tracks, since their poses are computed differently.
        int32_t owner;
        size_t node;
        HostScene::Kind kind;
        std::vector<float> samples;
    };
    std::vector<Track> tracks;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const NodeInfo& info = nodes_[i];
        // Helpers get no track, yet their motion is not lost: poses come from world matrices, so
        // whatever a plain node between a mesh and its parent does is already in the mesh's
        // samples.
        if (info.mesh_id) tracks.push_back({info.mesh_id, i, HostScene::Kind::kMesh, {}});
        if (info.camera_id) tracks.push_back({info.camera_id, i, HostScene::Kind::kCamera, {}});
        if (info.light_id) tracks.push_back({info.light_id, i, HostScene::Kind::kLight, {}});
    }
    const Poses poses(nodes_, animation_);
    std::vector<bool> scale_changes(nodes_.size(), false);
    for (size_t k = 0; k < count; ++k) {
        // Rounding the frame count can put the last sample past the end: 0.99 seconds at 30 frames
        // gives sample 30 at 1.0 second, which is held at the duration.
        const double ticks =
            std::min(animation_->mDuration, static_cast<double>(k) / rate * ticks_per_second);
        const std::vector<Affine> world = poses.World(ticks);
        for (Track& track : tracks) {
            Pose pose;
            if (track.kind == HostScene::Kind::kMesh) {
                pose = MeshPose(track.node, world);
                const M3 bake =
                    Transposed(RigidPart(world[track.node].linear)) * world[track.node].linear;
                // The vertices were baked once at frame 0, so a remainder that differs by more
                // than 1e-4 in some entry means that this frame's shape cannot be reproduced. It
                // is noted per node and reported once after the loop.
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(bake.m[r][c] - bakes_[track.node].m[r][c]) > 1e-4)
                            scale_changes[track.node] = true;
            } else if (track.kind == HostScene::Kind::kCamera) {
                pose = CameraPose(world[track.node], *nodes_[track.node].camera,
                                  options_.gltf_cameras);
            } else {
                pose = LightPose(world[track.node], *nodes_[track.node].light);
            }
            float sample[7];
            Store(pose, sample, sample + 3);
            if (!track.samples.empty()) {
                // The last four floats stored are the previous sample's quaternion. A negative dot
                // product means that the new one was written with the opposite sign, so it is
                // negated; the rotation is the same, but a blend between the two would otherwise
                // take the long way round.
                const float* previous = &track.samples[track.samples.size() - 4];
                if (previous[0] * sample[3] + previous[1] * sample[4] + previous[2] * sample[5] +
                        previous[3] * sample[6] <
                    0)
                    for (int i = 3; i < 7; ++i) sample[i] = -sample[i];
            }
            track.samples.insert(track.samples.end(), sample, sample + 7);
        }
    }
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (scale_changes[i])
            Warn("node \"" + std::string(nodes_[i].node->mName.C_Str()) +
                 "\": its scale changes over the animation, which the format cannot carry (the "
                 "first frame's is kept)");

    int32_t id = 1;
    for (Track& track : tracks) {
        bool constant = true;
        // Compares each value with the same component of the first sample, seven floats back per
        // step, so slow drift is caught as well as sudden change. The tolerance is 1e-6 up to size
        // 1 and grows beyond it: around 500 it is 0.0005.
        for (size_t i = 7; i < track.samples.size() && constant; ++i) {
            const float a = track.samples[i % 7], b = track.samples[i];
            constant = std::abs(a - b) <= 1e-6f * std::max(1.0f, std::abs(a));
        }
        // An object that stays at its static pose needs no controller. Controller ids stay
        // consecutive because one is taken only after this test.
        if (constant) continue;
        ControllerData& data = host_.controllers.emplace_back();
        data.samples = std::move(track.samples);
        ControllerRecord& record = data.record;
        record.id = id++;
        record.owner_id = track.owner;
        record.kind = kPosRotController;
        record.sampled = true;
        record.sample_count = static_cast<int32_t>(count);
        record.sampling_rate = rate;
        // Taken after the samples were moved into `data`, whose vector now owns them.
        record.samples = data.samples.data();
        // Counts single floats, seven per sample, so it is 7 times sample_count.
        record.value_count = data.samples.size();
    }
    // Frames count from 0, so 61 samples end at frame 60. This is set even when all tracks turned
    // out constant.
    host_.scene.time.end_frame = static_cast<int32_t>(count - 1);
}

void Converter::SynthesiseCamera() {
    V3 centre{0, 0, 0};
    double radius = 1.0;
    // Without vertices the box is still inside out, and a sphere of radius 1 at the origin is
    // framed instead. The lower limit on the radius keeps a single-point scene from putting the
    // eye on its target.
    if (bounds_low_.x <= bounds_high_.x) {
        centre = 0.5 * (bounds_low_ + bounds_high_);
        radius = std::max(0.5 * Length(bounds_high_ - bounds_low_), 1e-3);
    }
    // From the front (the engine's -Z) and somewhat above, far enough for the bounding sphere
    // to fit the narrower, vertical field of a 60 degree 4:3 view.
    const double fov = 60.0 * 3.14159265358979 / 180.0;
    // The half height of a 4:3 view with 60 degrees across: atan(0.75 * 0.577) is about 23.4
    // degrees.
    const double vertical_half = std::atan(0.75 * std::tan(fov / 2));
    // A sphere touches the edge of a cone of that half angle at radius / sin(angle), so this is
    // about 2.52 radii, or 2.64 with the 5 percent margin.
    const double distance = radius / std::sin(vertical_half) * 1.05;
    const V3 towards_eye = Normalized(V3{0, 0.5, -1});
    CameraRecord& record = host_.cameras.emplace_back();
    record.name = host_.Keep("Camera");
    // Taken after all node ids were handed out. The camera has no entry in the node list, so
    // SampleAnimation gives it no track and it stays still.
    record.id = next_id_++;
    Store({centre + distance * towards_eye,
           FromRotation(LookRotation(-1.0 * towards_eye, V3{0, 1, 0}))},
          record.position, record.rotation);
    record.fov = 60.0f;
    // Two radii in front of the centre leaves one radius of room before the sphere, about 0.64
    // radii from the eye; the hundredth of the distance is a floor that keeps the plane in front
    // of the eye.
    record.near_clip = static_cast<float>(std::max(distance - 2 * radius, distance * 0.01));
    record.far_clip = static_cast<float>(distance + 4 * radius);
    host_.nodes.push_back({HostScene::Kind::kCamera, host_.cameras.size() - 1});
    Warn("the scene has no camera, which the engine needs: one framing the whole scene was added");
}

bool Converter::Run(std::string& error) {
    if (!scene_.mRootNode) {
        error = "the file holds no scene";
        return false;
    }
    if (options_.frame_rate < 1) {
        error = "the frame rate must be at least 1";
        return false;
    }
    // Comes before CollectNodes, which matches nodes to this animation's channels.
    if (scene_.mNumAnimations > 0) {
        animation_ = scene_.mAnimations[0];
        if (scene_.mNumAnimations > 1)
            Warn(std::to_string(scene_.mNumAnimations) + " animations: only the first, \"" +
                 std::string(animation_->mName.C_Str()) + "\", is written");
        if (animation_->mNumMeshChannels || animation_->mNumMorphMeshChannels)
            Warn("mesh deformation animation (morph targets, vertex animation) is not written");
    }
    CollectNodes(scene_.mRootNode, -1);
    AssignIds();
    // Sized before the loop below because ConvertMesh writes both lists by index.
    material_used_.assign(scene_.mNumMaterials, false);
    bakes_.assign(nodes_.size(), M3());

    host_.scene.time.frame_rate = options_.frame_rate;
    for (unsigned i = 0; i < scene_.mNumLights; ++i) {
        const aiLight& light = *scene_.mLights[i];
        if (light.mType != aiLightSource_AMBIENT) continue;
        const bool has_ambient =
            light.mColorAmbient.r > 0 || light.mColorAmbient.g > 0 || light.mColorAmbient.b > 0;
        // An ambient light may carry its colour in either field; the diffuse one is used when the
        // ambient one is black.
        const aiColor3D& colour = has_ambient ? light.mColorAmbient : light.mColorDiffuse;
        host_.scene.ambient[0] += colour.r;
        host_.scene.ambient[1] += colour.g;
        host_.scene.ambient[2] += colour.b;
    }
    // Several ambient lights add up, so the sum is limited once at the end and not per light.
    for (float& channel : host_.scene.ambient) channel = std::min(channel, 1.0f);

    // The poses at time 0 of the animation, not the nodes' static matrices, so the records start
    // where the first sample does.
    const std::vector<Affine> world = Poses(nodes_, animation_).World(0.0);
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const NodeInfo& info = nodes_[i];
        // A node can pass several of these tests and then gives several records. Nodes come
        // parents first, so a parent's mesh is listed before its child's.
        if (info.mesh_id) ConvertMesh(i, world);
        if (info.camera_id) ConvertCamera(i, world);
        if (info.light_id) ConvertLight(i, world);
        if (info.helper_id) ConvertHelper(i, world);
    }
    // Must follow the meshes, which mark the materials in use.
    ConvertMaterials();
    // Needs the bounds gathered while the meshes were converted.
    if (host_.cameras.empty()) SynthesiseCamera();
    // Needs the bakes of frame 0, which ConvertMesh stores.
    SampleAnimation();
    return true;
}

}  // namespace

std::string ShaderSafeName(const std::string& name, std::vector<std::string>& taken) {
    // An empty name becomes "material", so the result is not empty and further unnamed materials
    // are numbered from it.
    std::string base = name.empty() ? "material" : name;
    for (char& c : base)
        if (c == '.' || c == '/' || c == '\\') c = '_';
    // Compares without regard to ASCII case, so names that differ only in case count as the same.
    const auto is_taken = [&](const std::string& candidate) {
        const std::string lower = Lower(candidate);
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return Lower(t) == lower; });
    };
    std::string result = base;
    // Tries suffixes from 2 until one is free: after "Wall.001" has become "Wall_001", "wall_001"
    // is returned as "wall_001_2".
    for (int n = 2; is_taken(result); ++n) result = base + "_" + std::to_string(n);
    // The final name is recorded, so calls that share `taken` give distinct names; the result
    // depends on the order of the calls.
    taken.push_back(result);
    return result;
}

bool ConvertScene(const aiScene& scene, const ConvertOptions& options, HostScene& host,
                  std::string& error) {
    // Clears what an earlier conversion left. Both failure returns in Run come before it adds
    // anything, so on false the host stays empty and `error` holds the reason.
    host = HostScene();
    return Converter(scene, options, host).Run(error);
}

}  // namespace qvn::exporter
