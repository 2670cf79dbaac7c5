// The binary scene cache (scene/scene_cache.h).
//
// Sections of this file:
//   1. Byte order and the writer's appenders
//   2. Quantisation (writer) and its bounds
//   3. WriteSceneCache: meshes, lights, cameras, controllers, automatic materials
//   4. The checksum and WriteSceneCacheFile
//   5. The reader's cursor
//   6. ReadSceneCache: header and checksum, one function per section, the cross-section checks
//   7. Version in use and the cache path
#include "scene/scene_cache.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "app/atomic_file.h"
#include "app/diagnostics.h"
#include "app/file_layer.h"
#include "app/text.h"
#include "scene/cache_folder.h"

namespace qvn {
namespace {

// ---------------------------------------------------------------------------------------------
// 1. Byte order and the writer's appenders

// The stream is little-endian. Both sides copy whole arrays with memcpy, which is only right on
// a little-endian host; every platform we ship on is one.
static_assert(std::endian::native == std::endian::little);

// Appends to a string owned by the caller, which must outlive the writer. Values go out one field
// at a time, so no struct padding reaches the stream and the layout depends only on the order of
// the calls.
class ByteWriter {
  public:
    explicit ByteWriter(std::string& bytes) : bytes_(bytes) {}

    // The size test also covers an empty vector, whose data() may be null.
    void Raw(const void* data, size_t size) {
        if (size > 0) bytes_.append(static_cast<const char*>(data), size);
    }
    void U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void U16(uint16_t value) { Raw(&value, sizeof value); }
    void U32(uint32_t value) { Raw(&value, sizeof value); }
    void I32(int32_t value) { Raw(&value, sizeof value); }
    void F32(float value) { Raw(&value, sizeof value); }
    void Vec3(const Float3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    // w goes first. The reader brace-initialises a Quaternion from four floats in stream order, so
    // this order and the order of Quaternion's members have to agree.
    void Quat(const Quaternion& q) {
        F32(q.w);
        F32(q.x);
        F32(q.y);
        F32(q.z);
    }
    void Color(const gfx::ColorValue& c) {
        F32(c.r);
        F32(c.g);
        F32(c.b);
        F32(c.a);
    }
    // A length-prefixed string of at most `limit` bytes.
    void String(std::string_view text, size_t limit) {
        // The cut counts bytes, not characters. The prefix holds the length after the cut, and no
        // terminator is written.
        const std::string_view kept = text.substr(0, std::min(text.size(), limit));
        U32(static_cast<uint32_t>(kept.size()));
        Raw(kept.data(), kept.size());
    }

  private:
    std::string& bytes_;
};

// ---------------------------------------------------------------------------------------------
// 2. Quantisation (writer) and its bounds

struct Bounds {
    // Lowest float, not -inf, so an element without vertices still writes finite bounds.
    float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};

    // Non-finite values stay out of the bounds: an infinite bound would make the whole cache
    // unreadable, while the value itself is only clamped to an end of the range.
    void Add(int axis, float value) {
        if (!std::isfinite(value)) return;
        // Two separate tests, not an else-if, because the first finite value has to set both ends:
        // after Add(0, 5.0f) on fresh bounds, min and max are both 5.
        if (value > max[axis]) max[axis] = value;
        if (value < min[axis]) min[axis] = value;
    }
};

// Converting a float outside the target's range (or NaN) to an integer is undefined behaviour,
// so the scaled value is clamped first.
template <typename T>
T ClampTruncate(float scaled, float top) {
    if (!(scaled > 0.0f)) return 0;  // NaN too
    // Catches +infinity as well. Below this point the value lies strictly between 0 and top, so
    // the cast is defined and drops the fraction.
    if (scaled >= top) return static_cast<T>(top);
    return static_cast<T>(scaled);
}

// Maps [min, max] onto 0..65535, rounding down. With bounds 0 and 10, the value 2.5 scales to
// 16383.75 and is stored as 16383, which the reader turns back into about 2.4999. An axis on which
// all values are equal would divide by zero, so it stores 0, and the reader's zero range then
// gives back min exactly.
uint16_t Quantise16(float value, float min, float max) {
    if (max == min) return 0;
    return ClampTruncate<uint16_t>((value - min) * 65535.0f / (max - min), 65535.0f);
}

// Maps -1..1 onto 0..255: -1 becomes 0, 0 becomes 127 (127.5 cut), 1 becomes 255. Components
// outside that range clamp to an end and NaN becomes 0.
uint8_t QuantiseNormal(float component) {
    return ClampTruncate<uint8_t>((component + 1.0f) * 127.5f, 255.0f);
}

// ---------------------------------------------------------------------------------------------
// 3. WriteSceneCache

void WriteElement(const MeshElement& element, const std::string& mesh_name, ByteWriter& out) {
    // The order is counts, position bounds, positions, normals, colours, texture bounds, texture
    // coordinates, influences, shader name, indices. Each attribute is its own array rather than
    // part of an interleaved vertex. ReadElement consumes exactly this sequence, so a change here
    // needs the same change there, in the size constants and in the version.
    const uint32_t vertex_count = element.VertexCount();
    const uint32_t index_count = element.IndexCount();
    // The mesh builder splits elements below these limits, so only hand-made data gets here.
    if (vertex_count > kMaxElementVertices)
        ErrorBox("Malla %s tiene demasiados vertices", mesh_name.c_str());
    if (index_count > kMaxElementIndices)
        ErrorBox("Malla %s tiene demasiadas caras (%i)", mesh_name.c_str(),
                 static_cast<int>(index_count / 3));
    out.U32(vertex_count);
    out.U32(index_count);

    // Both bounds need a full pass over the vertices before any position can be quantised, hence
    // the separate loops.
    Bounds position;
    Bounds uv;
    for (const MeshVertex& vertex : element.vertices) {
        position.Add(0, vertex.position.x);
        position.Add(1, vertex.position.y);
        position.Add(2, vertex.position.z);
        uv.Add(0, vertex.u);
        uv.Add(1, vertex.v);
    }
    for (int axis = 0; axis < 3; ++axis) out.F32(position.min[axis]);
    for (int axis = 0; axis < 3; ++axis) out.F32(position.max[axis]);
    // Six bytes per vertex, three 16-bit steps within the bounds just written.
    for (const MeshVertex& vertex : element.vertices) {
        const float p[3] = {vertex.position.x, vertex.position.y, vertex.position.z};
        for (int axis = 0; axis < 3; ++axis)
            out.U16(Quantise16(p[axis], position.min[axis], position.max[axis]));
    }
    for (const MeshVertex& vertex : element.vertices) {
        out.U8(QuantiseNormal(vertex.normal.x));
        out.U8(QuantiseNormal(vertex.normal.y));
        out.U8(QuantiseNormal(vertex.normal.z));
    }
    for (const MeshVertex& vertex : element.vertices) out.U32(vertex.color);
    // Both minima come before both maxima: u min, v min, u max, v max.
    out.F32(uv.min[0]);
    out.F32(uv.min[1]);
    out.F32(uv.max[0]);
    out.F32(uv.max[1]);
    for (const MeshVertex& vertex : element.vertices) {
        out.U16(Quantise16(vertex.u, uv.min[0], uv.max[0]));
        out.U16(Quantise16(vertex.v, uv.min[1], uv.max[1]));
    }

    // One flag for the whole element. If a single vertex has influences, every vertex writes a
    // count, 0 included; if none has, the flag byte is all that is stored.
    const bool has_influences =
        std::any_of(element.vertices.begin(), element.vertices.end(),
                    [](const MeshVertex& vertex) { return !vertex.influences.empty(); });
    out.U8(has_influences ? 1 : 0);
    if (has_influences) {
        for (const MeshVertex& vertex : element.vertices) {
            out.U32(static_cast<uint32_t>(vertex.influences.size()));
            for (const BoneInfluence& influence : vertex.influences) {
                out.I32(influence.bone_id);
                out.Vec3(influence.offset);
                out.F32(influence.weight);
            }
        }
    }

    // The reader refuses longer names; SetShaderName keeps names within the limit anyway.
    out.String(element.shader_name, kMaxShaderName);
    // Fewer than 256 vertices means every valid index is at most 254 and fits one byte. The
    // narrowing relies on indices being below vertex_count. An element of exactly 256 vertices
    // already takes two bytes, and the reader picks the width by the same test, since the width
    // itself is not stored.
    if (vertex_count < 256) {
        for (uint16_t index : element.indices) out.U8(static_cast<uint8_t>(index));
    } else {
        // The indices are uint16_t in memory and little-endian in the stream, so the array goes
        // out as it is.
        out.Raw(element.indices.data(), element.indices.size() * sizeof(uint16_t));
    }
}

// A controller without an owner gets kind 0 whatever its kind field holds, so equal scenes give
// equal bytes.
void WriteOwner(const ControllerOwner& owner, ByteWriter& out) {
    out.U32(owner.index == -1 ? 0u : static_cast<uint32_t>(owner.kind));
    out.I32(owner.index);
}

}  // namespace

// Appends one complete cache to `bytes`. Meshes, lights and cameras must come before the owner
// lists, because the reader checks each owner's index against the number of objects it has already
// read.
void WriteSceneCache(const SceneLoadData& data, std::string& bytes) {
    // Earlier contents of `bytes` stay out of the checksum, which is filled in at the end.
    const size_t start = bytes.size();
    ByteWriter out(bytes);
    out.U32(kSceneCacheVersion);
    // Holds the place of the checksum, which can only be computed once the whole payload has been
    // appended.
    out.U32(0);

    out.U32(static_cast<uint32_t>(data.meshes.size()));
    for (const LoadedMesh& mesh : data.meshes) {
        // UINT32_MAX as the limit leaves only the 32-bit length prefix as a bound. ReadMesh turns
        // a to z into capitals, so a name with small letters does not come back as it was written.
        out.String(mesh.elements.name, UINT32_MAX);
        out.U32(static_cast<uint32_t>(mesh.elements.elements.size()));
        for (const MeshElement& element : mesh.elements.elements)
            WriteElement(element, mesh.elements.name, out);
        out.Vec3(mesh.position);
        out.Quat(mesh.rotation);
        out.Vec3(mesh.pivot_position);
        out.Quat(mesh.pivot_rotation);
        out.I32(mesh.parent);
    }

    out.U32(static_cast<uint32_t>(data.lights.size()));
    for (const gfx::Light& light : data.lights) {
        out.U32(light.type);
        out.Color(light.diffuse);
        out.Color(light.specular);
        out.Color(light.ambient);
        out.Vec3(Float3{light.position.x, light.position.y, light.position.z});
        out.Vec3(Float3{light.direction.x, light.direction.y, light.direction.z});
        // This order is fixed by ReadLights, which picks these seven up as values 18 to 24 of its
        // array.
        for (float value : {light.range, light.falloff, light.attenuation0, light.attenuation1,
                            light.attenuation2, light.theta, light.phi})
            out.F32(value);
    }

    out.U32(static_cast<uint32_t>(data.cameras.size()));
    for (const LoadedCamera& camera : data.cameras) {
        out.Vec3(camera.position);
        out.Quat(camera.rotation);
        out.F32(camera.fov);
        out.F32(camera.near_clip);
        out.F32(camera.far_clip);
        // The name takes a field of fixed size. Zeroing it first and copying at most
        // kMaxCameraName bytes leaves at least one terminator and keeps stray stack bytes out of
        // the file and its checksum.
        char name[kMaxCameraName + 1] = {};
        std::memcpy(name, camera.name.data(), std::min(camera.name.size(), kMaxCameraName));
        out.Raw(name, sizeof name);
    }

    out.U32(static_cast<uint32_t>(data.posrot_controllers.size()));
    for (const PosRotController& controller : data.posrot_controllers) {
        out.U32(controller.Count());
        out.F32(controller.rate);
        for (const PosRotSample& sample : controller.samples) {
            out.Vec3(sample.position);
            out.Quat(sample.rotation);
        }
    }
    // Owners follow all the controllers as a list without a count of its own: the reader expects
    // one per controller. A short owner list is therefore filled up with default owners, and
    // surplus entries are not written.
    for (size_t i = 0; i < data.posrot_controllers.size(); ++i)
        WriteOwner(i < data.posrot_owners.size() ? data.posrot_owners[i] : ControllerOwner{}, out);

    out.U32(static_cast<uint32_t>(data.float_controllers.size()));
    for (const FloatController& controller : data.float_controllers) {
        out.U32(controller.Count());
        // The rate is an integer here but a float in the POSROT section. Both take four bytes, so
        // mixing them up would not shift the stream, only give wrong values.
        out.I32(controller.rate);
        out.Raw(controller.samples.data(), controller.samples.size() * sizeof(float));
    }
    for (size_t i = 0; i < data.float_controllers.size(); ++i)
        WriteOwner(i < data.float_owners.size() ? data.float_owners[i] : ControllerOwner{}, out);

    // Readers that stop after the FLOAT owners never see this section, so a scene without
    // automatic materials keeps the bytes those readers expect.
    if (!data.automatic_materials.empty()) {
        // The tag lets the reader tell this optional section from stray bytes at the end.
        out.Raw("QAMT", 4);
        out.U32(static_cast<uint32_t>(data.automatic_materials.size()));
        for (const AutomaticMaterial& material : data.automatic_materials) {
            // Cut like the element's shader name, so the two still match after a load.
            out.String(material.name, kMaxShaderName);
            out.U32(static_cast<uint32_t>(material.kind));
            out.String(material.texture1, UINT32_MAX);
            out.String(material.texture2, UINT32_MAX);
            out.U32(material.color);
        }
    }
    // Has to follow the last append: the sum covers everything after the header, and the pointer
    // is taken only now because appending may move the string's buffer.
    const uint32_t checksum = SceneCacheChecksum(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + start + kSceneCacheHeaderBytes,
                  bytes.size() - start - kSceneCacheHeaderBytes));
    // The checksum sits right after the four-byte version. memcpy is used because this position in
    // the string need not be aligned for a uint32_t.
    std::memcpy(bytes.data() + start + 4, &checksum, sizeof checksum);
}

// ---------------------------------------------------------------------------------------------
// 4. The checksum and WriteSceneCacheFile

uint32_t SceneCacheChecksum(std::span<const uint8_t> payload) {
    // zlib's length is 32 bits wide; caches of 4 GiB and more go in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    // This call gives zlib's starting value, 0, which is also the result for an empty payload.
    // Feeding each result into the next call gives the same sum as one pass over everything; 2.5
    // GiB goes in as pieces of 1, 1 and 0.5 GiB.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t at = 0; at < payload.size(); at += kPiece)
        crc = crc32(crc, payload.data() + at,
                    static_cast<uInt>(std::min(kPiece, payload.size() - at)));
    return static_cast<uint32_t>(crc);
}

// Stamps the current version and a fresh checksum over a cache that is already in memory, for
// instance after its payload was changed. Unlike WriteSceneCache it expects the cache to begin at
// byte 0 of the string. Anything shorter than a header is left as it is.
void SealSceneCache(std::string& bytes) {
    if (bytes.size() < kSceneCacheHeaderBytes) return;
    const uint32_t version = kSceneCacheVersion;
    const uint32_t checksum = SceneCacheChecksum(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()) + kSceneCacheHeaderBytes,
                  bytes.size() - kSceneCacheHeaderBytes));
    std::memcpy(bytes.data(), &version, 4);
    std::memcpy(bytes.data() + 4, &checksum, 4);
}

// Builds the whole cache in memory before touching the disk. Returns 0 on success and -1 on
// failure; `error` may be null when the folder cannot be created, and is passed on unchanged to
// WriteFileAtomically.
int WriteSceneCacheFile(const SceneLoadData& data, const std::string& path, std::string* error) {
    std::string bytes;
    WriteSceneCache(data, bytes);

    const std::filesystem::path target(path);
    // A bare file name has no parent path, so there is no folder to create. A folder that already
    // exists is not an error for create_directories.
    if (target.has_parent_path()) {
        std::error_code made;
        std::filesystem::create_directories(target.parent_path(), made);
        if (made) {
            if (error)
                *error = "cannot create the folder " + target.parent_path().string() + ": " +
                         made.message();
            return -1;
        }
    }
    return WriteFileAtomically(path, bytes, error) ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------
// 5. The reader's cursor

namespace {

// Reads fixed-size values from the span. Callers check Need() (or Fits()) for a whole record
// or array first, so the per-value reads below do not check again.
class Cursor {
  public:
    // Only at_ moves, and it must never pass end_: Left() converts the difference to unsigned, so
    // a negative one would look like a huge number of bytes and let later checks through.
    explicit Cursor(std::span<const uint8_t> bytes)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    uint64_t Left() const { return static_cast<uint64_t>(end_ - at_); }
    // Shows what is left without consuming it, so the checksum can be computed over bytes that are
    // parsed afterwards.
    std::span<const uint8_t> Rest() const { return {at_, end_}; }
    // Whether `count` items of `size` bytes each are left; 64-bit so no product overflows.
    bool Fits(uint64_t count, uint64_t size) const { return size == 0 || count <= Left() / size; }
    // Returns the start of the block and steps over it. The pointer refers to the caller's input,
    // so it is valid only as long as that span is.
    const uint8_t* Take(size_t size) {
        const uint8_t* start = at_;
        at_ += size;
        return start;
    }
    template <typename T>
    T Get() {
        // Copied rather than read through a cast pointer: strings and one-byte indices have
        // arbitrary lengths, so later values may start at any address.
        T value;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t I32() { return Get<int32_t>(); }
    float F32() { return Get<float>(); }

  private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// memcpy with a null pointer is undefined even for 0 bytes, and an empty vector's data() may be
// null.
void CopyBytes(void* to, const void* from, size_t size) {
    // Also accepts null pointers when the size is 0.
    if (size > 0) std::memcpy(to, from, size);
}

bool AllFinite(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// ---------------------------------------------------------------------------------------------
// 6. ReadSceneCache

// Fixed part of each record, for the check before a count is trusted.
constexpr uint64_t kMinMeshBytes = 4 + 4 + (3 + 4 + 3 + 4) * 4 + 4;
// Two counts, six position bounds, four texture bounds, the influence flag and the length of the
// shader name: 53 bytes for an element with no vertices, no indices and no name.
constexpr uint64_t kMinElementBytes = 4 + 4 + 6 * 4 + 4 * 4 + 1 + 4;
// 17 bytes: three 16-bit positions, three normal bytes, the colour, two 16-bit texture
// coordinates. Influences vary in length and are checked as they are read.
constexpr uint64_t kBytesPerVertex = 6 + 3 + 4 + 4;
// A bone id, three offset floats and the weight.
constexpr uint64_t kInfluenceBytes = 20;
// The type and 25 floats: 4 + 25 * 4.
constexpr uint64_t kLightBytes = 104;
// Ten floats and the fixed name field with its terminator.
constexpr uint64_t kCameraBytes = (3 + 4 + 3) * 4 + (kMaxCameraName + 1);
constexpr uint64_t kPosRotSampleBytes = 28;
constexpr uint64_t kOwnerBytes = 8;
// Three string lengths, the kind and the colour, with all strings empty.
constexpr uint64_t kMinMaterialBytes = 4 + 4 + 4 + 4 + 4;

// Walks the stream once from front to back. The read methods return false on the first problem and
// leave its reason in why_; whatever was filled in by then is incomplete, so the caller has to
// discard it.
class Reader {
  public:
    Reader(std::span<const uint8_t> bytes, std::string& why) : in_(bytes), why_(why) {}

    CacheReadResult Read(SceneLoadData& data);

  private:
    // Returns false so that a check can report and leave in one statement: return Fail(...).
    bool Fail(std::string text) {
        why_ = std::move(text);
        return false;
    }
    // Checks without consuming anything. The test itself divides, so only the number in the
    // message comes from a product.
    bool Need(uint64_t count, uint64_t size, const char* what) {
        if (in_.Fits(count, size)) return true;
        return Fail(FormatText("%s: %llu bytes needed, %llu left", what,
                               static_cast<unsigned long long>(count * size),
                               static_cast<unsigned long long>(in_.Left())));
    }
    bool ReadCount(uint32_t& count, uint64_t min_record_bytes, const char* section);
    bool ReadString(std::string& text, uint64_t limit, const std::string& what);
    bool ReadMesh(uint32_t position, LoadedMesh& mesh);
    bool ReadElement(const std::string& where, MeshElement& element);
    bool ReadLights(std::vector<gfx::Light>& lights);
    bool ReadCameras(std::vector<LoadedCamera>& cameras);
    bool ReadPosRot(std::vector<PosRotController>& controllers);
    bool ReadFloat(std::vector<FloatController>& controllers);
    bool ReadOwners(size_t count, const SceneLoadData& data, bool cameras_only, const char* section,
                    std::vector<ControllerOwner>& owners);
    bool ReadMaterials(std::vector<AutomaticMaterial>& materials);
    bool CheckParents(const std::vector<LoadedMesh>& meshes);

    Cursor in_;
    std::string& why_;
};

// Reads a count and refuses it unless that many records of the smallest possible size could still
// follow. This comes before callers resize their vectors, so a damaged count cannot ask for far
// more memory than the input justifies. With 300 bytes left, a count of 3 lights fails, since 300
// / 104 is 2.
bool Reader::ReadCount(uint32_t& count, uint64_t min_record_bytes, const char* section) {
    if (!Need(1, 4, section)) return false;
    count = in_.U32();
    if (in_.Fits(count, min_record_bytes)) return true;
    return Fail(FormatText("%s: %u records cannot fit in the %llu bytes left", section, count,
                           static_cast<unsigned long long>(in_.Left())));
}

bool Reader::ReadString(std::string& text, uint64_t limit, const std::string& what) {
    if (!Need(1, 4, what.c_str())) return false;
    const uint32_t length = in_.U32();
    // Tested before the length check below, so an over-long name is reported as such even when its
    // bytes are present.
    if (length > limit)
        return Fail(FormatText("%s: %u bytes, at most %llu allowed", what.c_str(), length,
                               static_cast<unsigned long long>(limit)));
    if (!Need(length, 1, what.c_str())) return false;
    // Takes the length from the prefix, so zero bytes inside the text are kept.
    text.assign(reinterpret_cast<const char*>(in_.Take(length)), length);
    return true;
}

// Dequantisation is min + q * (max - min) / 65535 in float. Its ends (q = 0 and q = 65535)
// bound every value in between, so finite ends mean every vertex comes out finite.
bool DequantisesFinite(float min, float max) {
    // 65535 * range must not overflow either, as the decoder forms that product first. Ranges
    // above roughly 5.19e33 therefore fail although both ends are ordinary floats: for -3e33 and
    // 3e33 the range is 6e33, and the product of about 3.9e38 exceeds FLT_MAX.
    const float range = max - min;
    return std::isfinite(range) && std::isfinite(min + 65535.0f * range * (1.0f / 65535.0f));
}

// Mirrors WriteElement step by step. Fixed-size parts are covered by one check for the whole
// block, and parts of variable length check themselves just before they are read. `where` only
// serves the messages.
bool Reader::ReadElement(const std::string& where, MeshElement& element) {
    // Covers the counts and position bounds read next, which come before the vertex count can be
    // put to use.
    if (!Need(1, kMinElementBytes, where.c_str())) return false;
    const uint32_t vertex_count = in_.U32();
    const uint32_t index_count = in_.U32();
    // Three indices make a triangle, so any remainder means the count is wrong.
    if (index_count % 3 != 0)
        return Fail(FormatText("%s: %u indices is not a whole number of triangles", where.c_str(),
                               index_count));
    float pmin[3], pmax[3];
    for (float& value : pmin) value = in_.F32();
    for (float& value : pmax) value = in_.F32();
    // Vertex arrays and the texture bounds that sit between them.
    if (!Need(1, static_cast<uint64_t>(vertex_count) * kBytesPerVertex + 16 + 1 + 4, where.c_str()))
        return false;
    // An element without vertices stores FLT_MAX as its minimum and -FLT_MAX as its maximum. Each
    // is finite but their difference is not, so the range test applies only when there are
    // vertices to decode.
    for (int axis = 0; axis < 3; ++axis) {
        if (!AllFinite({pmin[axis], pmax[axis]}) ||
            (vertex_count > 0 && !DequantisesFinite(pmin[axis], pmax[axis])))
            return Fail(FormatText("%s: position bounds are not finite or lie too far apart",
                                   where.c_str()));
    }

    // The size check above has already shown that the input holds this many vertices.
    element.vertices.resize(vertex_count);
    MeshVertex* vertices = element.vertices.data();
    {
        const uint8_t* bytes = in_.Take(static_cast<size_t>(vertex_count) * 6);
        float scale[3];
        for (int axis = 0; axis < 3; ++axis) scale[axis] = pmax[axis] - pmin[axis];
        for (uint32_t i = 0; i < vertex_count; ++i) {
            uint16_t q[3];
            std::memcpy(q, bytes + i * 6, sizeof q);
            Float3& p = vertices[i].position;
            // The reverse of Quantise16: with pmin 0 and a scale of 10, the stored step 16383
            // gives about 2.4999. The order of the multiplications matches DequantisesFinite, so
            // its verdict holds for the values computed here.
            p.x = pmin[0] + static_cast<float>(q[0]) * scale[0] * (1.0f / 65535.0f);
            p.y = pmin[1] + static_cast<float>(q[1]) * scale[1] * (1.0f / 65535.0f);
            p.z = pmin[2] + static_cast<float>(q[2]) * scale[2] * (1.0f / 65535.0f);
        }
    }
    {
        const uint8_t* bytes = in_.Take(static_cast<size_t>(vertex_count) * 3);
        for (uint32_t i = 0; i < vertex_count; ++i) {
            // No component decodes to 0 (b / 127.5 - 1 misses it), so the length is never 0.
            const float x = static_cast<float>(bytes[i * 3]) * (1.0f / 127.5f) - 1.0f;
            const float y = static_cast<float>(bytes[i * 3 + 1]) * (1.0f / 127.5f) - 1.0f;
            const float z = static_cast<float>(bytes[i * 3 + 2]) * (1.0f / 127.5f) - 1.0f;
            // Each component was rounded on its own, so the decoded vector is slightly off unit
            // length and is scaled back.
            const float inverse = 1.0f / std::sqrt(x * x + y * y + z * z);
            vertices[i].normal = Float3{x * inverse, y * inverse, z * inverse};
        }
    }
    {
        const uint8_t* bytes = in_.Take(static_cast<size_t>(vertex_count) * 4);
        for (uint32_t i = 0; i < vertex_count; ++i)
            std::memcpy(&vertices[i].color, bytes + i * 4, 4);
    }
    // Declarators are evaluated from left to right, which matches the order in the stream. These
    // 16 bytes were part of the size check made before the vertex arrays.
    const float umin = in_.F32(), vmin = in_.F32(), umax = in_.F32(), vmax = in_.F32();
    // Texture bounds get the same exemption as position bounds for an element without vertices.
    if (!AllFinite({umin, vmin, umax, vmax}) ||
        (vertex_count > 0 && (!DequantisesFinite(umin, umax) || !DequantisesFinite(vmin, vmax))))
        return Fail(
            FormatText("%s: texture bounds are not finite or lie too far apart", where.c_str()));
    {
        const uint8_t* bytes = in_.Take(static_cast<size_t>(vertex_count) * 4);
        const float uscale = umax - umin, vscale = vmax - vmin;
        for (uint32_t i = 0; i < vertex_count; ++i) {
            uint16_t q[2];
            std::memcpy(q, bytes + i * 4, sizeof q);
            vertices[i].u = umin + static_cast<float>(q[0]) * uscale * (1.0f / 65535.0f);
            vertices[i].v = vmin + static_cast<float>(q[1]) * vscale * (1.0f / 65535.0f);
        }
    }

    // Still covered by the earlier size check, which allowed one byte for this flag.
    const uint8_t has_influences = in_.Get<uint8_t>();
    if (has_influences > 1)
        return Fail(
            FormatText("%s: influence flag %u is neither 0 nor 1", where.c_str(), has_influences));
    if (has_influences == 1) {
        // The position of each count depends on the influences before it, so space is checked
        // again for every vertex.
        for (uint32_t i = 0; i < vertex_count; ++i) {
            if (!Need(1, 4, where.c_str())) return false;
            const uint32_t count = in_.U32();
            if (!in_.Fits(count, kInfluenceBytes))
                return Fail(FormatText(
                    "%s: vertex %u: %u influences cannot fit in the %llu "
                    "bytes left",
                    where.c_str(), i, count, static_cast<unsigned long long>(in_.Left())));
            std::vector<BoneInfluence>& influences = vertices[i].influences;
            // Safe to size now, since the count has just been compared with the bytes left; the
            // reads in the loop depend on that same comparison.
            influences.resize(count);
            for (BoneInfluence& influence : influences) {
                influence.bone_id = in_.I32();
                influence.offset.x = in_.F32();
                influence.offset.y = in_.F32();
                influence.offset.z = in_.F32();
                influence.weight = in_.F32();
                if (!AllFinite({influence.offset.x, influence.offset.y, influence.offset.z,
                                influence.weight}))
                    return Fail(
                        FormatText("%s: vertex %u: an influence is not finite", where.c_str(), i));
            }
        }
    }

    if (!ReadString(element.shader_name, kMaxShaderName, where + ": shader name")) return false;
    // The stream carries only the shader's name, so the number starts out as -1.
    element.shader = -1;

    // Must use the same limit as WriteElement; a different one would misread the indices and
    // everything after them.
    const uint64_t index_size = vertex_count < 256 ? 1 : 2;
    if (!Need(index_count, index_size, where.c_str())) return false;
    // The index count comes from the start of the element and was not checked against the input
    // until the line above.
    element.indices.resize(index_count);
    const uint8_t* bytes = in_.Take(static_cast<size_t>(index_count * index_size));
    uint16_t* indices = element.indices.data();
    if (index_size == 1) {
        for (uint32_t i = 0; i < index_count; ++i) indices[i] = bytes[i];
    } else {
        CopyBytes(indices, bytes, static_cast<size_t>(index_count) * 2);
    }
    // One pass for the largest index; the slow search for its position only on failure.
    const uint16_t largest =
        index_count == 0 ? 0 : *std::max_element(indices, indices + index_count);
    // The count test matters for an element with neither vertices nor indices: `largest` is then
    // 0, which is >= 0 vertices, and a valid empty element would be refused.
    if (index_count > 0 && largest >= vertex_count) {
        // The search is bound to find something, because the largest index has already failed the
        // same comparison.
        const uint32_t at = static_cast<uint32_t>(
            std::find_if(indices, indices + index_count,
                         [&](uint16_t index) { return index >= vertex_count; }) -
            indices);
        return Fail(FormatText("%s: index %u (at %u) names no vertex (%u vertices)", where.c_str(),
                               indices[at], at, vertex_count));
    }
    return true;
}

// Fills one mesh: name, elements, then the two poses and the parent. `position` is the mesh's
// place in the file and is used only in messages.
bool Reader::ReadMesh(uint32_t position, LoadedMesh& mesh) {
    const std::string where = FormatText("mesh %u", position);
    if (!ReadString(mesh.elements.name, UINT32_MAX, where + ": name")) return false;
    // Only the letters a to z are changed; other bytes, including those of accented characters,
    // stay as they are.
    for (char& c : mesh.elements.name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    uint32_t element_count = 0;
    if (!ReadCount(element_count, kMinElementBytes, where.c_str())) return false;
    mesh.elements.elements.resize(element_count);
    // Elements differ in length, so each one can be found only by reading those before it.
    for (uint32_t e = 0; e < element_count; ++e) {
        if (!ReadElement(FormatText("mesh %u, element %u", position, e), mesh.elements.elements[e]))
            return false;
    }
    // Two poses of seven floats each and the parent: 60 bytes.
    if (!Need(1, (3 + 4 + 3 + 4) * 4 + 4, where.c_str())) return false;
    // The braces matter: they guarantee evaluation from left to right, so the floats land in
    // stream order. With parentheses the order of the calls would be unspecified.
    mesh.position = Float3{in_.F32(), in_.F32(), in_.F32()};
    mesh.rotation = Quaternion{in_.F32(), in_.F32(), in_.F32(), in_.F32()};
    mesh.pivot_position = Float3{in_.F32(), in_.F32(), in_.F32()};
    mesh.pivot_rotation = Quaternion{in_.F32(), in_.F32(), in_.F32(), in_.F32()};
    // Not checked yet, as the parent may be a mesh further on in the file. CheckParents does that
    // once all meshes are read.
    mesh.parent = in_.I32();
    const Float3& p = mesh.position;
    const Quaternion& r = mesh.rotation;
    const Float3& pp = mesh.pivot_position;
    const Quaternion& pr = mesh.pivot_rotation;
    if (!AllFinite({p.x, p.y, p.z, r.w, r.x, r.y, r.z, pp.x, pp.y, pp.z, pr.w, pr.x, pr.y, pr.z}))
        return Fail(where + ": pose is not finite");
    return true;
}

// Needs the complete mesh list. FindParentCycle gets the meshes only after every parent has proved
// to be -1 or a valid position.
bool Reader::CheckParents(const std::vector<LoadedMesh>& meshes) {
    const size_t count = meshes.size();
    for (size_t i = 0; i < count; ++i) {
        const int32_t parent = meshes[i].parent;
        // The sign is tested before the cast, which would otherwise turn a negative parent into a
        // large unsigned number. With 3 meshes, -1 to 2 are accepted.
        if (parent != -1 && (parent < 0 || static_cast<size_t>(parent) >= count))
            return Fail(
                FormatText("mesh %zu: parent %d names no mesh (%zu meshes)", i, parent, count));
    }
    if (const int32_t cycle = FindParentCycle(meshes); cycle >= 0)
        return Fail(FormatText("mesh %d: its parents form a cycle", cycle));
    return true;
}

// A light has a fixed size, so ReadCount's check covers every read in the loop.
bool Reader::ReadLights(std::vector<gfx::Light>& lights) {
    uint32_t count = 0;
    if (!ReadCount(count, kLightBytes, "lights")) return false;
    lights.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        gfx::Light& light = lights[i];
        light.type = in_.U32();
        // Three colours of four floats, position, direction and seven single values: 12 + 3 + 3 +
        // 7. Reading them into one array lets a single pass test them all before they are handed
        // out.
        float values[25];
        for (float& value : values) value = in_.F32();
        if (light.type != gfx::LIGHT_POINT && light.type != gfx::LIGHT_DIRECTIONAL)
            return Fail(
                FormatText("light %u: type %u is neither point nor directional", i, light.type));
        if (!std::all_of(std::begin(values), std::end(values),
                         [](float v) { return std::isfinite(v); }))
            return Fail(FormatText("light %u: a value is not finite", i));
        const float* v = values;
        light.diffuse = gfx::ColorValue{v[0], v[1], v[2], v[3]};
        light.specular = gfx::ColorValue{v[4], v[5], v[6], v[7]};
        light.ambient = gfx::ColorValue{v[8], v[9], v[10], v[11]};
        light.position = gfx::Vector3{v[12], v[13], v[14]};
        light.direction = gfx::Vector3{v[15], v[16], v[17]};
        light.range = v[18];
        light.falloff = v[19];
        light.attenuation0 = v[20];
        light.attenuation1 = v[21];
        light.attenuation2 = v[22];
        light.theta = v[23];
        light.phi = v[24];
    }
    return true;
}

// Fixed-size records again, so the count check stands for all reads below.
bool Reader::ReadCameras(std::vector<LoadedCamera>& cameras) {
    uint32_t count = 0;
    if (!ReadCount(count, kCameraBytes, "cameras")) return false;
    cameras.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        LoadedCamera& camera = cameras[i];
        camera.position = Float3{in_.F32(), in_.F32(), in_.F32()};
        camera.rotation = Quaternion{in_.F32(), in_.F32(), in_.F32(), in_.F32()};
        camera.fov = in_.F32();
        camera.near_clip = in_.F32();
        camera.far_clip = in_.F32();
        char name[kMaxCameraName + 1];
        std::memcpy(name, in_.Take(sizeof name), sizeof name);
        // A file may fill the field without a terminator; setting the last byte keeps the
        // assignment below inside the array. The name ends at the first zero byte.
        name[kMaxCameraName] = '\0';
        camera.name = name;
        const Float3& p = camera.position;
        const Quaternion& r = camera.rotation;
        if (!AllFinite(
                {p.x, p.y, p.z, r.w, r.x, r.y, r.z, camera.fov, camera.near_clip, camera.far_clip}))
            return Fail(FormatText("camera %u: a value is not finite", i));
    }
    return true;
}

// Each controller has an eight-byte head here and an eight-byte owner record later on, so both
// enter into the smallest record size.
bool Reader::ReadPosRot(std::vector<PosRotController>& controllers) {
    uint32_t count = 0;
    if (!ReadCount(count, 8 + kOwnerBytes, "POSROT controllers")) return false;
    controllers.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string where = FormatText("POSROT controller %u", i);
        if (!Need(1, 8, where.c_str())) return false;
        const uint32_t samples = in_.U32();
        PosRotController& controller = controllers[i];
        controller.rate = in_.F32();
        if (!std::isfinite(controller.rate)) return Fail(where + ": rate is not finite");
        // The number of samples is read from the file and must be checked before the vector is
        // sized by it.
        if (!Need(samples, kPosRotSampleBytes, where.c_str())) return false;
        controller.samples.resize(samples);
        for (PosRotSample& sample : controller.samples) {
            // Position x, y, z and then the rotation in the order written by ByteWriter::Quat.
            float v[7];
            std::memcpy(v, in_.Take(sizeof v), sizeof v);
            if (!AllFinite({v[0], v[1], v[2], v[3], v[4], v[5], v[6]}))
                return Fail(where + ": a sample is not finite");
            sample.position = Float3{v[0], v[1], v[2]};
            sample.rotation = Quaternion{v[3], v[4], v[5], v[6]};
        }
    }
    return true;
}

// Same outline as ReadPosRot, but the rate is an integer and needs no finite test, and the samples
// are plain floats that can be copied in one block.
bool Reader::ReadFloat(std::vector<FloatController>& controllers) {
    uint32_t count = 0;
    if (!ReadCount(count, 8 + kOwnerBytes, "FLOAT controllers")) return false;
    controllers.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string where = FormatText("FLOAT controller %u", i);
        if (!Need(1, 8, where.c_str())) return false;
        const uint32_t samples = in_.U32();
        FloatController& controller = controllers[i];
        controller.rate = in_.I32();
        if (!Need(samples, 4, where.c_str())) return false;
        controller.samples.resize(samples);
        // Multiplying by a size_t keeps the product from wrapping at 32 bits where size_t is
        // wider. A controller without samples copies nothing.
        CopyBytes(controller.samples.data(), in_.Take(samples * size_t{4}), samples * size_t{4});
        if (!std::all_of(controller.samples.begin(), controller.samples.end(),
                         [](float v) { return std::isfinite(v); }))
            return Fail(where + ": a sample is not finite");
    }
    return true;
}

// The list has no count in the stream, so `count` must be the number of controllers just read.
// `data` must already hold the meshes, lights and cameras, whose numbers limit the indices.
bool Reader::ReadOwners(size_t count, const SceneLoadData& data, bool cameras_only,
                        const char* section, std::vector<ControllerOwner>& owners) {
    if (!Need(count, kOwnerBytes, section)) return false;
    owners.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t kind = in_.U32();
        const int32_t index = in_.I32();
        // Nothing animated: the kind means nothing, whatever a writer put there.
        if (index == -1) {
            // The kind is set to one fixed value, so ownerless controllers look alike after a
            // load.
            owners[i] = ControllerOwner{OwnerKind::kMesh, -1};
            continue;
        }
        size_t targets = 0;
        // Also guarantees that the cast to OwnerKind further down sees only 0, 1 or 2.
        switch (kind) {
            case 0:
                targets = data.meshes.size();
                break;
            case 1:
                targets = data.lights.size();
                break;
            case 2:
                targets = data.cameras.size();
                break;
            default:
                return Fail(FormatText("%s: owner %zu has kind %u", section, i, kind));
        }
        // Set for FLOAT controllers: a mesh or light as owner is refused even if its index exists.
        if (cameras_only && kind != 2)
            return Fail(
                FormatText("%s: owner %zu is of kind %u, only cameras own them", section, i, kind));
        // With two lights, 0 and 1 pass and 2 fails; with none, every index fails.
        if (index < 0 || static_cast<size_t>(index) >= targets)
            return Fail(FormatText("%s: owner %zu names %d of %zu (kind %u)", section, i, index,
                                   targets, kind));
        owners[i] = ControllerOwner{static_cast<OwnerKind>(kind), index};
    }
    return true;
}

// Called only when bytes remain after the FLOAT owners, so those bytes must form this section and
// nothing else.
bool Reader::ReadMaterials(std::vector<AutomaticMaterial>& materials) {
    if (!Need(1, 4, "automatic materials") || std::memcmp(in_.Take(4), "QAMT", 4) != 0)
        return Fail("bytes after the FLOAT owners are not an automatic-material section");
    uint32_t count = 0;
    if (!ReadCount(count, kMinMaterialBytes, "automatic materials")) return false;
    materials.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string where = FormatText("automatic material %u", i);
        AutomaticMaterial& material = materials[i];
        if (!ReadString(material.name, kMaxShaderName, where + ": name")) return false;
        if (!Need(1, 4, where.c_str())) return false;
        const uint32_t kind = in_.U32();
        // Checked while still unsigned, so large values cannot turn negative and pass as small
        // ones.
        if (kind < 1 || kind > 4) return Fail(FormatText("%s: kind %u", where.c_str(), kind));
        material.kind = static_cast<int32_t>(kind);
        // || evaluates from left to right and stops at the first failure, so the two strings and
        // the colour's space check follow the stream.
        if (!ReadString(material.texture1, UINT32_MAX, where + ": texture 1") ||
            !ReadString(material.texture2, UINT32_MAX, where + ": texture 2") ||
            !Need(1, 4, where.c_str()))
            return false;
        material.color = in_.U32();
    }
    // This is the last section, so leftovers mean that the lengths and the contents disagree.
    if (in_.Left() != 0)
        return Fail(FormatText("%llu bytes after the automatic materials",
                               static_cast<unsigned long long>(in_.Left())));
    return true;
}

// The version of the cache being read, or -1 when no read is under way. There is one value for the
// whole process.
int32_t g_version_in_use = -1;

// Checks run from cheap and general to detailed: version, checksum, then the sections, each
// relying on the ones before it.
CacheReadResult Reader::Read(SceneLoadData& data) {
    constexpr CacheReadResult kDamaged = CacheReadResult::kDamaged;
    if (!Need(1, 4, "version")) return kDamaged;
    const uint32_t version = in_.U32();
    // Set before the comparison, so a version that is about to be refused is recorded too.
    g_version_in_use = static_cast<int32_t>(version);
    if (version != kSceneCacheVersion) {
        why_ = FormatText("version %u, not %u", version, kSceneCacheVersion);
        // Reported separately from damage, and before the checksum: nothing beyond the version is
        // interpreted when the layout may be different.
        return CacheReadResult::kOtherVersion;
    }
    if (!Need(1, 4, "checksum")) return kDamaged;
    const uint32_t stored = in_.U32();
    // The cursor stands just behind the header here, so this is the same range that
    // WriteSceneCache summed. A match shows only that the bytes are unchanged since then; the
    // sections are still checked one by one.
    const uint32_t computed = SceneCacheChecksum(in_.Rest());
    if (stored != computed) {
        why_ = FormatText("the checksum %08x does not match the contents (%08x)", stored, computed);
        return kDamaged;
    }

    uint32_t mesh_count = 0;
    if (!ReadCount(mesh_count, kMinMeshBytes, "meshes")) return kDamaged;
    data.meshes.resize(mesh_count);
    for (uint32_t m = 0; m < mesh_count; ++m)
        if (!ReadMesh(m, data.meshes[m])) return kDamaged;
    // Runs after the loop because parents may point forwards.
    if (!CheckParents(data.meshes)) return kDamaged;

    if (!ReadLights(data.lights) || !ReadCameras(data.cameras)) return kDamaged;
    // The owners are read straight after their controllers, whose number they depend on.
    if (!ReadPosRot(data.posrot_controllers) ||
        !ReadOwners(data.posrot_controllers.size(), data, false, "POSROT owners",
                    data.posrot_owners))
        return kDamaged;
    if (!ReadFloat(data.float_controllers) ||
        !ReadOwners(data.float_controllers.size(), data, true, "FLOAT owners", data.float_owners))
        return kDamaged;
    // Ending right after the FLOAT owners is valid and leaves the list of automatic materials
    // empty.
    if (in_.Left() != 0 && !ReadMaterials(data.automatic_materials)) return kDamaged;
    return CacheReadResult::kOk;
}

}  // namespace

// On any result other than kOk, `data` keeps its earlier contents and `why` holds the reason;
// after success `why` is empty.
CacheReadResult ReadSceneCache(std::span<const uint8_t> bytes, SceneLoadData& data,
                               std::string& why) {
    // The version is visible to code called while reading; -1 again on every way out.
    struct VersionScope {
        // A destructor covers exceptions as well, such as a failed allocation while the vectors
        // grow.
        ~VersionScope() { g_version_in_use = -1; }
    } scope;

    why.clear();
    // Everything is read into a local object and moved out only at the end, so the caller never
    // sees a half-filled scene.
    SceneLoadData loaded;
    const CacheReadResult result = Reader(bytes, why).Read(loaded);
    if (result == CacheReadResult::kOk) data = std::move(loaded);
    return result;
}

// ---------------------------------------------------------------------------------------------
// 7. What fits, the version in use and the cache path

bool ElementFitsCache(const MeshElement& element, std::string& why) {
    // Bounds without vertices would fail the range test below, yet the reader accepts such
    // elements because it skips that test for them.
    if (element.vertices.empty()) return true;
    // Same bounds as in WriteElement and same test as in ReadElement, so an element whose range
    // the reader would refuse can be found before it is written.
    Bounds position;
    Bounds uv;
    for (const MeshVertex& vertex : element.vertices) {
        position.Add(0, vertex.position.x);
        position.Add(1, vertex.position.y);
        position.Add(2, vertex.position.z);
        uv.Add(0, vertex.u);
        uv.Add(1, vertex.v);
    }
    static const char* const kAxes[] = {"x", "y", "z"};
    // An axis without a single finite value keeps its starting bounds, whose range overflows, and
    // is refused as well.
    for (int axis = 0; axis < 3; ++axis)
        if (!DequantisesFinite(position.min[axis], position.max[axis])) {
            why = FormatText("positions span too far along %s (%g to %g)", kAxes[axis],
                             static_cast<double>(position.min[axis]),
                             static_cast<double>(position.max[axis]));
            return false;
        }
    // Only axes 0 (u) and 1 (v) are filled for texture coordinates; the third still holds its
    // starting values and must stay out of the test.
    for (int axis = 0; axis < 2; ++axis)
        if (!DequantisesFinite(uv.min[axis], uv.max[axis])) {
            why = FormatText("texture coordinates span too far along %s (%g to %g)",
                             axis == 0 ? "u" : "v", static_cast<double>(uv.min[axis]),
                             static_cast<double>(uv.max[axis]));
            return false;
        }
    return true;
}

// Gives a real version only to code that runs during ReadSceneCache; afterwards the value is -1
// again.
int32_t SceneCacheVersionInUse() {
    return g_version_in_use;
}

void ResetSceneCacheVersion() {
    g_version_in_use = -1;
}

// Lower-casing makes scene names that differ only in ASCII case share one cache file name. The
// extension is added afterwards and stays in capitals.
std::string SceneCachePath(std::string_view scene_path) {
    return ChooseSceneCacheFile(ToLowerAscii(BaseName(scene_path)) + ".QVN");
}

}  // namespace qvn
