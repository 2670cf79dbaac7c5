// Binary scene cache tests.
//
// Sections:
//   1. Byte appenders and scene fixtures
//   2. Golden bytes of a small scene
//   3. Quantisation edge cases, index width
//   4. Round trip, versions
//   5. Damaged caches: truncation sweep and hostile patches
//   6. Writer warnings, cache file writes, the cache path
//   7. Fuzz seeds (written only when QVN_WRITE_SCENE_CACHE_SEEDS names a folder)
#include "scene/scene_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace qvn {
namespace {

// ---------------------------------------------------------------------------------------------
// 1. Byte appenders and scene fixtures

// Builds expected bytes by hand; at() gives the offset the next value lands on.
struct Bytes {
    // Values are appended without padding or alignment, so the length of this string is the offset
    // of the next value in the cache. HostileBase depends on that when it notes where its fields
    // start.
    std::string s;

    size_t at() const { return s.size(); }
    // The value's own memory is copied, so the type T alone decides how many bytes are added and
    // they keep the byte order of the machine. The named helpers below fix the type; a bare Put(1)
    // would add an int, which is why the fixtures go through the helpers.
    template <typename T>
    Bytes& Put(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        s.append(raw, sizeof(T));
        return *this;
    }
    Bytes& U8(uint8_t v) { return Put(v); }
    Bytes& U16(uint16_t v) { return Put(v); }
    Bytes& U32(uint32_t v) { return Put(v); }
    Bytes& I32(int32_t v) { return Put(v); }
    Bytes& F32(float v) { return Put(v); }
    // Whole-number constants in the braces become floats here, so {0, 4, 0} adds twelve bytes of
    // float data and not integers.
    Bytes& F32s(std::initializer_list<float> values) {
        for (float v : values) F32(v);
        return *this;
    }
    // A string is a 32-bit byte count followed by its characters with no terminator: "Box" takes 4
    // + 3 = 7 bytes and an empty string takes 4. The camera name is the exception in this format
    // and is built with Raw.
    Bytes& Str(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        s += text;
        return *this;
    }
    Bytes& Raw(const std::string& text) {
        s += text;
        return *this;
    }
};

// Overwrites in place and never changes the length, so offsets noted earlier stay right. The type
// of `value` sets the width, which is why callers spell out uint32_t{128} or int32_t{-1}.
template <typename T>
void PatchAt(std::string& bytes, size_t offset, T value) {
    // The bound is checked before the copy, because a memcpy past the end would damage memory
    // instead of failing the test. A failed ASSERT returns from this helper alone; the calling
    // test carries on with the bytes unpatched and is marked as failed.
    ASSERT_LE(offset + sizeof(T), bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Bytes made by hand get the header the writer gives its caches: the current version and the
// checksum of what follows.
std::string Sealed(std::string bytes) {
    // Sealing works on the parameter, which is a copy, so the caller's string keeps its old
    // header. The damage tests need this: they read the same prefix once as cut and once resealed.
    SealSceneCache(bytes);
    return bytes;
}

// Encodes in memory, so a test can compare, cut or patch the bytes without touching the disk.
std::string Write(const SceneLoadData& data) {
    std::string bytes;
    WriteSceneCache(data, bytes);
    return bytes;
}

// The span borrows the string's storage, so `bytes` has to stay alive and unchanged during the
// call. `why` receives the reason when the bytes are refused, and the damage tests check its text.
CacheReadResult Read(const std::string& bytes, SceneLoadData& data, std::string& why) {
    return ReadSceneCache(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        data, why);
}

// The influence list stays empty, so an element made of these vertices is unskinned unless a
// fixture fills the list afterwards.
MeshVertex Vertex(Float3 position, Float3 normal, float u, float v, uint32_t color = 0xFFFFFFFF) {
    MeshVertex vertex;
    vertex.position = position;
    vertex.normal = normal;
    vertex.u = u;
    vertex.v = v;
    vertex.color = color;
    return vertex;
}

gfx::Light DirectionalLight() {
    // The braces zero the fields that are not set below. Those zeros are part of the golden bytes
    // (specular, position, falloff and so on), and ExpectSameScene compares whole lights byte by
    // byte, so an uninitialised field would make both checks random.
    gfx::Light light{};
    light.type = gfx::LIGHT_DIRECTIONAL;
    light.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    light.direction = {0.0f, 0.0f, 1.0f};
    light.range = 100.0f;
    light.attenuation0 = 1.0f;
    return light;
}

// One mesh of one triangle, a directional light, a camera, a POSROT controller on the mesh and
// a FLOAT controller on the camera.
SceneLoadData SmallScene() {
    SceneLoadData data;
    LoadedMesh mesh;
    mesh.elements.name = "Box";
    MeshElement element;
    // The corners lie on the ends of the bounds (x 0 to 2, y 0 to 4) and z is flat, so the stored
    // coordinates are exactly 0 or 65535 and the golden bytes need no rounding. The first colour
    // has four different bytes, which exposes a swapped channel order.
    element.vertices = {Vertex({0, 0, 0}, {0, 0, 1}, 0, 0, 0xFF102030),
                        Vertex({2, 0, 0}, {0, 0, 1}, 1, 0), Vertex({0, 4, 0}, {0, 0, 1}, 0, 1)};
    element.indices = {0, 1, 2};
    element.SetShaderName("mat");
    mesh.elements.elements.push_back(element);
    // Three different values, so exchanged axes would show in the golden bytes. Rotation, pivot
    // and parent keep their defaults, which SmallSceneBytes spells out as identity, zero and -1.
    mesh.position = {1, 2, 3};
    data.meshes.push_back(mesh);
    data.lights.push_back(DirectionalLight());
    LoadedCamera camera;
    camera.name = "Cam01";
    camera.position = {0, 1, -5};
    camera.fov = 60;
    camera.near_clip = 1;
    camera.far_clip = 1000;
    data.cameras.push_back(camera);
    PosRotController posrot;
    posrot.samples = {PosRotSample{{0, 0, 0}, {1, 0, 0, 0}}, PosRotSample{{1, 0, 0}, {0, 0, 1, 0}}};
    // Controllers and owners are parallel arrays: owner i belongs to controller i. Whoever adds a
    // controller has to add its owner at the same position; the FLOAT pair below follows the same
    // rule.
    data.posrot_controllers.push_back(posrot);
    data.posrot_owners.push_back({OwnerKind::kMesh, 0});
    FloatController fov;
    fov.samples = {60, 45};
    data.float_controllers.push_back(fov);
    data.float_owners.push_back({OwnerKind::kCamera, 0});
    return data;
}

// Every section present: two meshes (three elements, one skinned, one of 300 vertices with
// 16-bit indices), lights of both types, two cameras, owners of every kind and of nothing, and
// automatic materials of every kind.
SceneLoadData FullScene() {
    SceneLoadData data;
    LoadedMesh mesh;
    mesh.elements.name = "Robot";
    for (int e = 0; e < 3; ++e) {
        MeshElement element;
        // The elements get 4, 5 and 300 vertices. The first two stay below 256 and use one-byte
        // indices, the last one needs two-byte indices, so one scene covers both widths.
        const int count = e == 2 ? 300 : 4 + e;
        for (int i = 0; i < count; ++i) {
            const float t = static_cast<float>(i);
            // The coordinates differ from vertex to vertex and are mostly fractional, so
            // quantisation really loses something. The normal is (cos t, sin t, 0), which has unit
            // length; that matters because ExpectSameScene divides by the length.
            MeshVertex vertex = Vertex({t * 0.37f - 3.0f, std::sin(t) * 5.0f, t * t * 0.01f},
                                       {std::cos(t), std::sin(t), 0.0f}, t * 0.1f, 1.0f - t * 0.05f,
                                       0xFF000000u + static_cast<uint32_t>(i * 7919));
            // The five vertices of element 1 get 0, 1, 2, 0 and 1 influences, so a skinned element
            // holds vertices with no influence among others that have some, and the counts must be
            // read per vertex.
            if (e == 1)
                vertex.influences.assign(static_cast<size_t>(i % 3),
                                         BoneInfluence{i + 10, {t, -t, 0.5f}, 0.25f * t});
            element.vertices.push_back(vertex);
        }
        // Fan triangles sharing the last vertex: four vertices give (0, 1, 3) and (1, 2, 3), and
        // 300 vertices give 298 triangles. Since each one names count - 1, index 299 occurs
        // throughout the large element and would be cut to 43 if it were stored in one byte.
        for (int i = 0; i + 2 < count; ++i) {
            element.indices.push_back(static_cast<uint16_t>(i));
            element.indices.push_back(static_cast<uint16_t>(i + 1));
            element.indices.push_back(static_cast<uint16_t>(count - 1));
        }
        element.SetShaderName("shader" + std::to_string(e));
        mesh.elements.elements.push_back(element);
    }
    mesh.position = {1.5f, -2.0f, 3.25f};
    mesh.rotation = {0.7071f, 0.0f, 0.7071f, 0.0f};
    mesh.pivot_position = {0.1f, 0.2f, 0.3f};
    mesh.pivot_rotation = {0.9f, 0.1f, 0.2f, 0.3f};
    data.meshes.push_back(mesh);
    // A mesh without elements whose parent is mesh 0. Its lower-case name also checks that the
    // reader's upper-casing reaches later meshes.
    LoadedMesh child;
    child.elements.name = "hand";
    child.parent = 0;
    data.meshes.push_back(child);

    gfx::Light point{};
    point.type = gfx::LIGHT_POINT;
    point.diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
    point.specular = {1, 1, 1, 1};
    point.position = {10, 20, 30};
    point.range = 500;
    point.attenuation1 = 0.01f;
    data.lights = {point, DirectionalLight()};

    LoadedCamera camera;
    // A name of the full permitted length must come back whole; the round trip compares camera
    // names exactly, with no upper-casing as for meshes.
    camera.name = std::string(kMaxCameraName, 'c');
    camera.position = {4, 5, 6};
    camera.rotation = {0.5f, 0.5f, 0.5f, 0.5f};
    camera.fov = 45;
    camera.near_clip = 0.5f;
    camera.far_clip = 2000;
    // The second camera keeps its default values, so an empty name and untouched clip distances
    // have to survive the round trip as well.
    data.cameras = {camera, LoadedCamera{}};

    // Controller c has c samples, from none up to three, and a rate of its own (25 to 28). Sample
    // data of different lengths in a row reveals a reader that loses its place between
    // controllers.
    for (int c = 0; c < 4; ++c) {
        PosRotController controller;
        controller.rate = 25.0f + static_cast<float>(c);
        for (int s = 0; s < c; ++s)
            controller.samples.push_back(
                PosRotSample{{static_cast<float>(s), 1, 2}, {1, 0, 0, static_cast<float>(c)}});
        data.posrot_controllers.push_back(controller);
    }
    // One owner for each of the four controllers: a mesh, a light, a camera, and index -1, which
    // means the controller moves nothing. The nothing entry uses kMesh because the reader gives
    // back that kind for index -1, whatever the cache held.
    data.posrot_owners = {{OwnerKind::kMesh, 1},
                          {OwnerKind::kLight, 1},
                          {OwnerKind::kCamera, 0},
                          {OwnerKind::kMesh, -1}};
    for (int c = 0; c < 2; ++c) {
        FloatController controller;
        // The rate of a FLOAT controller is an integer, while that of a POSROT controller is a
        // float; the two are stored differently although both take four bytes.
        controller.rate = 24 + c;
        controller.samples = {30.0f, 40.0f + static_cast<float>(c), 50.0f};
        data.float_controllers.push_back(controller);
    }
    data.float_owners = {{OwnerKind::kCamera, 1}, {OwnerKind::kMesh, -1}};

    // Kinds 1 to 4 are the whole range the reader takes. Kinds 1 and 2 carry one texture here,
    // kind 3 carries two, and kind 4 has empty names and a colour, so empty strings are covered
    // inside the section.
    data.automatic_materials = {AutomaticMaterial{"shader0", 1, "wood.jpg", "", 0},
                                AutomaticMaterial{"shader1", 2, "env.jpg", "", 0},
                                AutomaticMaterial{"shader2", 3, "base.tga", "env.jpg", 0},
                                AutomaticMaterial{"flat", 4, "", "", 0x00336699}};
    return data;
}

// ---------------------------------------------------------------------------------------------
// 2. Golden bytes of a small scene

// The scene of SmallScene() as the format lays it out, value by value, with the checksum left
// 0 (Sealed fills it in).
Bytes SmallSceneBytes() {
    Bytes b;
    // The version word and a zero checksum make up the eight header bytes, and the checksum covers
    // what follows them. Automatic-material bytes can therefore be appended to the result before
    // Sealed is applied.
    b.U32(8).U32(0);
    b.U32(1).Str("Box").U32(1);
    // Both counts come before the data: three vertices, then three indices, not one triangle.
    b.U32(3).U32(3);
    b.F32s({0, 0, 0}).F32s({2, 4, 0});  // position bounds
    // Three 16-bit numbers per vertex, measured across the bounds: (2, 0, 0) becomes 65535, 0, 0
    // and (0, 4, 0) becomes 0, 65535, 0. The flat z axis has no range to divide by and is stored
    // as 0.
    b.U16(0).U16(0).U16(0).U16(65535).U16(0).U16(0).U16(0).U16(65535).U16(0);
    // A component maps from -1..1 to 0..255 and is truncated: 0 gives 127.5 and so 127, while 1
    // gives 255. Zero has no exact byte, so a normal read back is slightly off its axis.
    for (int i = 0; i < 3; ++i) b.U8(127).U8(127).U8(255);  // (0, 0, 1)
    b.U32(0xFF102030).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    // The smallest u and v come first, then the largest u and v, the same order as the position
    // bounds.
    b.F32s({0, 0}).F32s({1, 1});  // texture bounds
    b.U16(0).U16(0).U16(65535).U16(0).U16(0).U16(65535);
    // With this byte 0 nothing else about influences is stored. With 1, a count and that many
    // 20-byte records would follow for each vertex, as in HostileBase.
    b.U8(0);  // no influences
    // Three vertices are fewer than 256, so each index takes one byte.
    b.Str("mat").U8(0).U8(1).U8(2);
    // Position, rotation, pivot position, pivot rotation and parent: fourteen floats and an
    // integer, 60 bytes. The parent -1 marks a mesh without one.
    b.F32s({1, 2, 3}).F32s({1, 0, 0, 0}).F32s({0, 0, 0}).F32s({1, 0, 0, 0}).I32(-1);
    b.U32(1).U32(3);                                        // directional light
    b.F32s({1, 1, 1, 1, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 1});  // diffuse, specular, ambient
    b.F32s({0, 0, 0, 0, 0, 1});                             // position, direction
    b.F32s({100, 0, 1, 0, 0, 0, 0});                        // range .. phi
    b.U32(1).F32s({0, 1, -5}).F32s({1, 0, 0, 0}).F32s({60, 1, 1000});
    // The name field has a fixed 256 bytes, filled up with zeros and without a length in front, so
    // a camera record has the same size whatever its name.
    b.Raw(std::string("Cam01") + std::string(256 - 5, '\0'));
    // One controller with two samples at rate 30, a default that SmallScene never sets. A sample
    // is a position and a rotation, seven floats or 28 bytes.
    b.U32(1).U32(2).F32(30).F32s({0, 0, 0, 1, 0, 0, 0}).F32s({1, 0, 0, 0, 0, 1, 0});
    b.U32(0).I32(0);  // owned by mesh 0
    // The rate is written as an integer here; a float 30 would have the same size but different
    // bytes.
    b.U32(1).U32(2).I32(30).F32s({60, 45});
    b.U32(2).I32(0);  // owned by camera 0
    return b;
}

TEST(SceneCacheGolden, SmallSceneBytesAndReadBack) {
    // The expected bytes come from the appenders and not from the writer, so a mistake made alike
    // by writer and reader still shows. A round trip alone would miss it.
    const std::string expected = Sealed(SmallSceneBytes().s);
    EXPECT_EQ(Write(SmallScene()), expected);
    // The checksum is zlib's CRC-32 of the payload, so other tools can check a cache too.
    const uint32_t crc = SceneCacheChecksum(
        std::span(reinterpret_cast<const uint8_t*>(expected.data()) + 8, expected.size() - 8));
    // Bytes 4 to 7 hold the checksum. The version word in front is not covered by it, which lets
    // the version tests patch that word without resealing.
    EXPECT_EQ(expected.substr(4, 4), Bytes().U32(crc).s);

    SceneLoadData read;
    std::string why;
    ASSERT_EQ(Read(expected, read, why), CacheReadResult::kOk) << why;
    EXPECT_EQ(read.meshes.at(0).elements.name, "BOX");  // mesh names are upper-cased
    // The shader is stored by name. The index beside it is not in the file and comes back as -1.
    EXPECT_EQ(read.meshes[0].elements.elements.at(0).shader_name, "mat");
    EXPECT_EQ(read.meshes[0].elements.elements[0].shader, -1);
    EXPECT_EQ(read.cameras.at(0).name, "Cam01");
    EXPECT_TRUE(read.automatic_materials.empty());
}

TEST(SceneCacheGolden, AutomaticMaterialSectionFollowsTheFloatOwners) {
    SceneLoadData data = SmallScene();
    data.automatic_materials = {AutomaticMaterial{"mat", 3, "a.tga", "env.jpg", 0x123456}};
    Bytes expected = SmallSceneBytes();
    // The section opens with a four-byte tag, then a count, then name, kind, two textures and
    // colour per material. It has to be the last one: SmallSceneBytes ends with the FLOAT owners,
    // so appending to it gives the right place.
    expected.Raw("QAMT").U32(1).Str("mat").U32(3).Str("a.tga").Str("env.jpg").U32(0x123456);
    EXPECT_EQ(Write(data), Sealed(expected.s));
}

// ---------------------------------------------------------------------------------------------
// 3. Quantisation edge cases, index width

// The element record of a scene of one unnamed mesh starts after version, checksum, mesh count,
// name length and element count.
constexpr size_t kElementAt = 20;

// Mesh and shader names stay empty and the other sections have no entries. That keeps the element
// at a fixed offset from the start and its indices at a fixed distance from the end, which both
// tests below count on.
SceneLoadData OneElement(std::vector<MeshVertex> vertices, std::vector<uint16_t> indices) {
    SceneLoadData data;
    LoadedMesh mesh;
    MeshElement element;
    element.vertices = std::move(vertices);
    element.indices = std::move(indices);
    mesh.elements.elements.push_back(element);
    data.meshes.push_back(mesh);
    return data;
}

TEST(SceneCacheQuantisation, EdgeCasesOfTheFirstVertex) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float step = -1.0f / 255.0f;  // 127 / 127.5 - 1
    // The bytes (127, 127, 0) decode to (step, step, -1), which is a little longer than 1. The
    // reader scales the result back to unit length, so the expected z is -down and not -1.
    const float down = 1.0f / std::sqrt(2.0f * step * step + 1.0f);
    struct Case {
        const char* name;
        std::vector<MeshVertex> vertices;  // the first is checked
        uint16_t position[3];
        uint8_t normal[3];
        uint16_t uv[2];
        std::optional<Float3> read_position;  // exact
        std::optional<Float3> read_normal;    // within 1e-6
    };
    // The vertices after the first serve to set the bounds. With u from 0 to 1, u = 0.5 gives
    // 32767.5 and is stored as 32767, and v = 0.25 gives 16383.75 and is stored as 16383. NaN
    // clamps to the low end, and infinities clamp to the end they point to.
    const Case cases[] = {
        {"flat y is stored as 0 and read back exactly",
         {Vertex({0, 2.5f, 0}, {0, 0, 1}, 0, 0), Vertex({1, 2.5f, 1}, {0, 0, 1}, 1, 1)},
         {0, 0, 0},
         {127, 127, 255},
         {0, 0},
         Float3{0, 2.5f, 0},
         std::nullopt},
        {"truncated toward zero, not rounded",
         {Vertex({1, 6, 0}, {0, 0, 1}, 0.5f, 0.25f), Vertex({0, 0, 0}, {0, 0, 1}, 0, 0),
          Vertex({7, 7, 7}, {0, 0, 1}, 1, 1)},
         {9362, 56172, 0},  // 65535 / 7 = 9362.14, 6 * 65535 / 7 = 56172.86
         {127, 127, 255},
         {32767, 16383},
         std::nullopt,
         std::nullopt},
        {"normal (0, 0, -1)",
         {Vertex({0, 0, 0}, {0, 0, -1}, 0, 0)},
         {0, 0, 0},
         {127, 127, 0},
         {0, 0},
         std::nullopt,
         Float3{step * down, step * down, -down}},
        {"normal out of range or NaN is clamped",
         {Vertex({0, 0, 0}, {2.0f, -3.0f, nan}, 0, 0)},
         {0, 0, 0},
         {255, 0, 0},
         {0, 0},
         std::nullopt,
         std::nullopt},
        {"NaN and infinite positions are clamped and kept out of the bounds",
         {Vertex({nan, inf, -inf}, {0, 0, 1}, 0, 0), Vertex({0, 0, 0}, {0, 0, 1}, 0, 0),
          Vertex({2, 2, 2}, {0, 0, 1}, 0, 0)},
         {0, 65535, 0},
         {127, 127, 255},
         {0, 0},
         Float3{0, 2, 0},
         std::nullopt},
        {"NaN and infinite texture coordinates are clamped",
         {Vertex({0, 0, 0}, {0, 0, 1}, nan, inf), Vertex({0, 0, 0}, {0, 0, 1}, 0, 0),
          Vertex({0, 0, 0}, {0, 0, 1}, 1, 1)},
         {0, 0, 0},
         {127, 127, 255},
         {0, 65535},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Write(OneElement(c.vertices, {}));
        const size_t count = c.vertices.size();
        // Past the two counts (8 bytes) and six bounds floats (24 bytes), so the positions start
        // at 20 + 8 + 24 = 52.
        const size_t positions = kElementAt + 8 + 24;
        const size_t normals = positions + 6 * count;
        // Per vertex there are three normal bytes and four colour bytes, then sixteen bytes of
        // texture bounds. With two vertices the normals start at 52 + 12 = 64 and the texture
        // coordinates at 64 + 14 + 16 = 94.
        const size_t uvs = normals + 7 * count + 16;
        uint16_t position[3], uv[2];
        // The offsets are not multiples of two in general (with three vertices the texture
        // coordinates start at 107), so the values are copied out instead of being read through a
        // uint16_t pointer.
        std::memcpy(position, bytes.data() + positions, sizeof position);
        std::memcpy(uv, bytes.data() + uvs, sizeof uv);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(position[i], c.position[i]) << "axis " << i;
            // Where char is signed, a stored 255 would compare as -1 without this cast.
            EXPECT_EQ(static_cast<uint8_t>(bytes[normals + i]), c.normal[i]) << "axis " << i;
        }
        EXPECT_EQ(uv[0], c.uv[0]);
        EXPECT_EQ(uv[1], c.uv[1]);

        SceneLoadData read;
        std::string why;
        ASSERT_EQ(Read(bytes, read, why), CacheReadResult::kOk) << why;
        const MeshVertex& vertex = read.meshes[0].elements.elements[0].vertices[0];
        // Checked in each case, because one NaN taken into the texture bounds would spoil the
        // coordinates of the whole element.
        EXPECT_TRUE(std::isfinite(vertex.u) && std::isfinite(vertex.v));
        // Exact comparison works since the chosen values lie on a bound or on a flat axis, where
        // decoding gives back the stored float itself. A value between the bounds would need a
        // tolerance.
        if (c.read_position) {
            EXPECT_EQ(vertex.position.x, c.read_position->x);
            EXPECT_EQ(vertex.position.y, c.read_position->y);
            EXPECT_EQ(vertex.position.z, c.read_position->z);
        }
        // Decoding a normal takes a division and a square root, so the last bits may differ from
        // the ones computed above.
        if (c.read_normal) {
            EXPECT_NEAR(vertex.normal.x, c.read_normal->x, 1e-6);
            EXPECT_NEAR(vertex.normal.y, c.read_normal->y, 1e-6);
            EXPECT_NEAR(vertex.normal.z, c.read_normal->z, 1e-6);
        }
    }
}

TEST(SceneCacheQuantisation, IndicesAreBytesBelow256VerticesAndShortsFrom256) {
    // The indices sit just before the mesh pose (60 bytes) and the four empty section counts.
    constexpr size_t kAfterIndices = 60 + 16;
    std::string caches[2];
    for (uint16_t vertices : {uint16_t{255}, uint16_t{256}}) {
        SCOPED_TRACE(vertices);
        // The last index names the last vertex: 254 is the byte FE, and 255 becomes FF 00. The
        // value 255 would still fit in one byte, so it is the vertex count that selects the width
        // and not the largest index.
        const std::vector<uint16_t> indices = {0, 1, static_cast<uint16_t>(vertices - 1)};
        const std::string bytes =
            Write(OneElement(std::vector<MeshVertex>(vertices, MeshVertex{}), indices));
        const std::string expected = vertices == 255 ? std::string("\x00\x01\xFE", 3)
                                                     : std::string("\x00\x00\x01\x00\xFF\x00", 6);
        // Without this check a cache that is too short would make the unsigned subtraction below
        // wrap around, and substr would throw instead of reporting a clear failure.
        ASSERT_GE(bytes.size(), kAfterIndices + expected.size());
        EXPECT_EQ(bytes.substr(bytes.size() - kAfterIndices - expected.size(), expected.size()),
                  expected);
        caches[vertices - 255] = bytes;

        SceneLoadData read;
        std::string why;
        ASSERT_EQ(Read(bytes, read, why), CacheReadResult::kOk) << why;
        EXPECT_EQ(read.meshes[0].elements.elements[0].indices, indices);
    }
    // One more vertex (17 bytes) and three bytes more for the wider indices.
    EXPECT_EQ(caches[1].size(), caches[0].size() + 17 + 3);
}

// ---------------------------------------------------------------------------------------------
// 4. Round trip, versions

void ExpectSameScene(const SceneLoadData& in, const SceneLoadData& out) {
    // Sizes are asserted before the elements are indexed. A failure leaves this helper at once, so
    // a missing mesh is reported and not read out of range.
    ASSERT_EQ(out.meshes.size(), in.meshes.size());
    for (size_t m = 0; m < in.meshes.size(); ++m) {
        SCOPED_TRACE(::testing::Message() << "mesh " << m);
        const LoadedMesh &a = in.meshes[m], &b = out.meshes[m];
        std::string upper = a.elements.name;
        // toupper is undefined for negative values, so the character goes through unsigned char
        // first.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(b.elements.name, upper);
        EXPECT_EQ(b.parent, a.parent);
        // Poses are stored as plain floats, so they must match bit for bit; memcmp would even tell
        // -0 from 0. Positions inside elements are quantised and get a tolerance further down.
        EXPECT_EQ(std::memcmp(&b.position, &a.position, sizeof a.position), 0);
        EXPECT_EQ(std::memcmp(&b.rotation, &a.rotation, sizeof a.rotation), 0);
        EXPECT_EQ(std::memcmp(&b.pivot_position, &a.pivot_position, sizeof a.pivot_position), 0);
        EXPECT_EQ(std::memcmp(&b.pivot_rotation, &a.pivot_rotation, sizeof a.pivot_rotation), 0);
        ASSERT_EQ(b.elements.elements.size(), a.elements.elements.size());
        for (size_t e = 0; e < a.elements.elements.size(); ++e) {
            SCOPED_TRACE(::testing::Message() << "element " << e);
            const MeshElement &x = a.elements.elements[e], &y = b.elements.elements[e];
            EXPECT_EQ(y.shader_name, x.shader_name);
            EXPECT_EQ(y.indices, x.indices);
            ASSERT_EQ(y.vertices.size(), x.vertices.size());
            // The bounds are recomputed from the input because the permitted error depends on
            // them: three position axes, then u and v.
            float lo[5], hi[5];
            for (int k = 0; k < 5; ++k) lo[k] = hi[k] = 0;
            for (size_t i = 0; i < x.vertices.size(); ++i) {
                const MeshVertex& v = x.vertices[i];
                const float c[5] = {v.position.x, v.position.y, v.position.z, v.u, v.v};
                for (int k = 0; k < 5; ++k) {
                    // The first vertex sets both ends; starting from 0 would widen the range of an
                    // axis that does not include 0, and so loosen the check.
                    if (i == 0 || c[k] < lo[k]) lo[k] = c[k];
                    if (i == 0 || c[k] > hi[k]) hi[k] = c[k];
                }
            }
            for (size_t i = 0; i < x.vertices.size(); ++i) {
                const MeshVertex &v = x.vertices[i], &w = y.vertices[i];
                const float c[5] = {v.position.x, v.position.y, v.position.z, v.u, v.v};
                const float d[5] = {w.position.x, w.position.y, w.position.z, w.u, w.v};
                // Truncation can lose a whole step, not half a step. For z in the 300-vertex
                // element the range is 0 to 894.01, so a step is about 0.0136 and the tolerance
                // about 0.0141. A flat axis is left with the rounding terms.
                for (int k = 0; k < 5; ++k) {
                    // One quantisation step, plus a few roundings of the largest coordinate.
                    const float tolerance = (hi[k] - lo[k]) / 65535.0f +
                                            (std::fabs(lo[k]) + std::fabs(hi[k])) * 5e-7f + 1e-6f;
                    EXPECT_NEAR(d[k], c[k], tolerance) << "vertex " << i << " component " << k;
                }
                const float length = std::sqrt(v.normal.x * v.normal.x + v.normal.y * v.normal.y +
                                               v.normal.z * v.normal.z);
                // The input is normalised first since the reader returns unit normals; a zero
                // normal in a fixture would divide by zero here. One byte step is 2 / 255, about
                // 0.0078, so 0.01 leaves little room beyond the truncation.
                EXPECT_NEAR(w.normal.x, v.normal.x / length, 0.01f) << "vertex " << i;
                EXPECT_NEAR(w.normal.y, v.normal.y / length, 0.01f) << "vertex " << i;
                EXPECT_NEAR(w.normal.z, v.normal.z / length, 0.01f) << "vertex " << i;
                EXPECT_EQ(w.color, v.color);
                ASSERT_EQ(w.influences.size(), v.influences.size());
                // Influences are not quantised: bone, offset and weight must come back unchanged,
                // and in the same order.
                for (size_t k = 0; k < v.influences.size(); ++k) {
                    EXPECT_EQ(w.influences[k].bone_id, v.influences[k].bone_id);
                    EXPECT_EQ(std::memcmp(&w.influences[k].offset, &v.influences[k].offset,
                                          sizeof(Float3)),
                              0);
                    EXPECT_EQ(w.influences[k].weight, v.influences[k].weight);
                }
            }
        }
    }
    ASSERT_EQ(out.lights.size(), in.lights.size());
    // A single comparison covers every field of a light, those not used by its type included, so
    // the writer may not drop them.
    for (size_t i = 0; i < in.lights.size(); ++i)
        EXPECT_EQ(std::memcmp(&out.lights[i], &in.lights[i], sizeof(gfx::Light)), 0) << i;
    ASSERT_EQ(out.cameras.size(), in.cameras.size());
    for (size_t i = 0; i < in.cameras.size(); ++i) {
        const LoadedCamera &a = in.cameras[i], &b = out.cameras[i];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(std::memcmp(&b.position, &a.position, sizeof a.position), 0);
        EXPECT_EQ(std::memcmp(&b.rotation, &a.rotation, sizeof a.rotation), 0);
        EXPECT_EQ(b.fov, a.fov);
        EXPECT_EQ(b.near_clip, a.near_clip);
        EXPECT_EQ(b.far_clip, a.far_clip);
    }
    ASSERT_EQ(out.posrot_controllers.size(), in.posrot_controllers.size());
    for (size_t i = 0; i < in.posrot_controllers.size(); ++i) {
        const PosRotController &a = in.posrot_controllers[i], &b = out.posrot_controllers[i];
        EXPECT_EQ(b.rate, a.rate);
        ASSERT_EQ(b.samples.size(), a.samples.size());
        // An empty vector may return a null pointer from data(), which memcmp must not be given
        // even for zero bytes. Controller 0 of FullScene has no samples and takes this path.
        if (!a.samples.empty()) {
            EXPECT_EQ(std::memcmp(b.samples.data(), a.samples.data(),
                                  a.samples.size() * sizeof(PosRotSample)),
                      0);
        }
        // Owners are looked up by controller index. For an owner of nothing the kind matches only
        // when the input says kMesh, since the reader resets it to that.
        EXPECT_EQ(out.posrot_owners[i].kind, in.posrot_owners[i].kind);
        EXPECT_EQ(out.posrot_owners[i].index, in.posrot_owners[i].index);
    }
    ASSERT_EQ(out.float_controllers.size(), in.float_controllers.size());
    for (size_t i = 0; i < in.float_controllers.size(); ++i) {
        EXPECT_EQ(out.float_controllers[i].rate, in.float_controllers[i].rate);
        EXPECT_EQ(out.float_controllers[i].samples, in.float_controllers[i].samples);
        EXPECT_EQ(out.float_owners[i].kind, in.float_owners[i].kind);
        EXPECT_EQ(out.float_owners[i].index, in.float_owners[i].index);
    }
    ASSERT_EQ(out.automatic_materials.size(), in.automatic_materials.size());
    for (size_t i = 0; i < in.automatic_materials.size(); ++i) {
        const AutomaticMaterial &a = in.automatic_materials[i], &b = out.automatic_materials[i];
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.texture1, a.texture1);
        EXPECT_EQ(b.texture2, a.texture2);
        EXPECT_EQ(b.color, a.color);
    }
}

TEST(SceneCacheRoundTrip, FullSceneAndSceneWithoutAutomaticMaterials) {
    for (bool materials : {true, false}) {
        SCOPED_TRACE(materials ? "with automatic materials" : "without automatic materials");
        SceneLoadData in = FullScene();
        if (!materials) in.automatic_materials.clear();
        const std::string bytes = Write(in);
        // Without materials the section is left out altogether; there is no tag followed by a
        // count of 0.
        EXPECT_EQ(bytes.find("QAMT") != std::string::npos, materials);
        SceneLoadData out;
        out.meshes.resize(5);  // replaced, not appended to
        std::string why;
        ASSERT_EQ(Read(bytes, out, why), CacheReadResult::kOk) << why;
        ExpectSameScene(in, out);
        // No cache version may stay in use once a read is over; -1 stands for none.
        EXPECT_EQ(SceneCacheVersionInUse(), -1);
    }
}

TEST(SceneCacheVersion, OtherVersionsAreReportedAndTheVersionIsClearedAfterEveryRead) {
    std::string bytes = Write(SmallScene());
    // `keep` is how many bytes of the cache remain. With version 9 and 4 bytes the result is still
    // "other version", so the version decides before length or checksum do. Version 8 cut at 6
    // bytes ends inside the header, and cut at 10 bytes its payload no longer matches the
    // checksum.
    struct Case {
        uint32_t version;
        size_t keep;
        CacheReadResult expected;
    };
    // Version 7 caches had no checksum: they are rebuilt, not read as damaged version 8 ones.
    const Case cases[] = {{8, bytes.size(), CacheReadResult::kOk},
                          {7, bytes.size(), CacheReadResult::kOtherVersion},
                          {6, bytes.size(), CacheReadResult::kOtherVersion},
                          {9, 4, CacheReadResult::kOtherVersion},
                          {8, 6, CacheReadResult::kDamaged},
                          {8, 10, CacheReadResult::kDamaged}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::string patched = bytes.substr(0, c.keep);
        // Cut first, then patch: the version word must lie within what is kept, so `keep` may not
        // go below 4.
        PatchAt(patched, 0, c.version);
        SceneLoadData read;
        std::string why;
        EXPECT_EQ(Read(patched, read, why), c.expected) << why;
        EXPECT_EQ(SceneCacheVersionInUse(), -1);
    }
}

// ---------------------------------------------------------------------------------------------
// 5. Damaged caches: truncation sweep and hostile patches

TEST(SceneCacheDamaged, EveryPrefixOfAFullCacheIsDamaged) {
    SceneLoadData without = FullScene();
    without.automatic_materials.clear();
    // Cut right before the automatic materials, a resealed cache is whole: the section is
    // optional. Without the new checksum that prefix is damaged like every other.
    const size_t whole_without_materials = Write(without).size();
    const std::string bytes = Write(FullScene());
    // From the empty string up to one byte short of the whole cache, so the end falls once inside
    // or between each pair of values in the file.
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const std::string prefix = bytes.substr(0, size);
        SceneLoadData read;
        std::string why;
        // An assertion rather than an expectation, so the sweep stops at the first wrong size
        // instead of reporting thousands of them.
        ASSERT_EQ(Read(prefix, read, why), CacheReadResult::kDamaged);
        EXPECT_FALSE(why.empty());
        // A prefix shorter than the header has no room for a checksum, so there is nothing to
        // seal.
        if (size < kSceneCacheHeaderBytes) continue;
        // Past a matching checksum, the section readers still find the end too soon.
        const CacheReadResult result = Read(Sealed(prefix), read, why);
        if (size == whole_without_materials) {
            EXPECT_EQ(result, CacheReadResult::kOk) << why;
        } else {
            ASSERT_EQ(result, CacheReadResult::kDamaged);
            EXPECT_FALSE(why.empty());
        }
    }
}

// A valid cache built with the appenders, with the offsets the hostile cases patch.
struct Layout {
    // Already sealed. A test that patches it has to seal it again, or the checksum would refuse
    // the bytes before the check under test is reached.
    std::string bytes;
    // Offsets of the first byte of each value, counted from the start of `bytes`. They hold as
    // long as nothing in front of them is inserted or erased.
    size_t mesh_count, mesh_name_length, element_count, vertex_count, index_count, position_min;
    size_t influence_flag, influence_count, shader_name_length, first_index, end_of_shader_name;
    size_t pose0, parent0;
    size_t light_count, light_type, light_range, camera_count, camera_fov;
    size_t posrot_count, posrot_samples, posrot_sample, posrot_owner;
    size_t float_count, float_samples, float_sample, float_owner;
    size_t material_tag, material_count, material_kind;
};

// Three meshes (0 <- 1 <- 2), the first with a skinned triangle; a light, a camera, one
// controller of each kind and one automatic material.
Layout HostileBase() {
    // The offsets start out uninitialised and are filled one by one as the bytes grow. A new field
    // in Layout needs its own at() call just before the value is appended.
    Layout l;
    Bytes b;
    b.U32(8).U32(0);
    l.mesh_count = b.at();
    b.U32(3);
    for (int m = 0; m < 3; ++m) {
        if (m == 0) l.mesh_name_length = b.at();
        b.Str(std::string(1, static_cast<char>('a' + m)));
        if (m == 0) l.element_count = b.at();
        // Meshes 1 and 2 have no elements; they exist to give the parent and owner cases more
        // meshes to point at.
        b.U32(m == 0 ? 1 : 0);
        if (m == 0) {
            l.vertex_count = b.at();
            b.U32(3);
            l.index_count = b.at();
            b.U32(3);
            l.position_min = b.at();
            b.F32s({0, 0, 0, 1, 1, 1});
            for (int i = 0; i < 3; ++i) b.U16(0).U16(65535).U16(0);
            for (int i = 0; i < 3; ++i) b.U8(127).U8(127).U8(255);
            for (int i = 0; i < 3; ++i) b.U32(0xFFFFFFFF);
            b.F32s({0, 0, 1, 1});
            for (int i = 0; i < 3; ++i) b.U16(0).U16(0);
            l.influence_flag = b.at();
            b.U8(1);
            l.influence_count = b.at();
            for (int i = 0; i < 3; ++i) b.U32(1).I32(5).F32s({1, 2, 3, 1});
            l.shader_name_length = b.at();
            b.Str("s");
            // Equal to first_index, as the indices follow the name directly. It has its own name
            // because the long-name case inserts characters here, at the end of "s".
            l.end_of_shader_name = b.at();
            l.first_index = b.at();
            b.U8(0).U8(1).U8(2);
        }
        if (m == 0) l.pose0 = b.at();
        b.F32s({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
        if (m == 0) l.parent0 = b.at();
        // The parents are -1, 0 and 1, a chain ending at mesh 0. Changing that one root parent to
        // 0, 1 or 2 therefore closes a loop of one, two or three meshes.
        b.I32(m - 1);
    }
    l.light_count = b.at();
    b.U32(1);
    l.light_type = b.at();
    b.U32(3).F32s({1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    l.light_range = b.at();
    b.F32s({100, 0, 1, 0, 0, 0, 0});
    l.camera_count = b.at();
    b.U32(1).F32s({0, 0, 0, 1, 0, 0, 0});
    l.camera_fov = b.at();
    b.F32s({60, 1, 100}).Raw(std::string(256, '\0'));
    l.posrot_count = b.at();
    b.U32(1);
    l.posrot_samples = b.at();
    b.U32(2).F32(30);
    l.posrot_sample = b.at();
    b.F32s({0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0});
    l.posrot_owner = b.at();
    // Mesh 2 is the highest valid index with three meshes, so the out-of-range case with 3 tests
    // the exact limit.
    b.U32(0).I32(2);
    l.float_count = b.at();
    b.U32(1);
    l.float_samples = b.at();
    b.U32(2).I32(30);
    l.float_sample = b.at();
    b.F32s({60, 70});
    l.float_owner = b.at();
    b.U32(2).I32(0);
    l.material_tag = b.at();
    b.Raw("QAMT");
    l.material_count = b.at();
    b.U32(1).Str("s");
    l.material_kind = b.at();
    b.U32(4).Str("").Str("").U32(0xFF00FF);
    // Last step, because the checksum depends on all bytes after the header. Sealing fills in a
    // word that is already there, so the offsets noted above still hold.
    l.bytes = Sealed(b.s);
    return l;
}

TEST(SceneCacheDamaged, HostilePatchesAreRefused) {
    {
        // The unpatched cache has to be readable. Otherwise the cases below could be refused for
        // some fault of the base and would prove nothing about their patches.
        const Layout base = HostileBase();
        SceneLoadData read;
        std::string why;
        ASSERT_EQ(Read(base.bytes, read, why), CacheReadResult::kOk) << why;
    }
    using Patch = std::function<void(std::string&, const Layout&)>;
    // Builds a patch from a pointer to one of Layout's offsets. `plus` reaches a neighbour without
    // an offset of its own, such as the rate 4 bytes after a sample count. The inner lambda
    // captures by value because it outlives this call.
    auto u32 = [](size_t Layout::*field, uint32_t value, size_t plus = 0) -> Patch {
        return [=](std::string& s, const Layout& l) { PatchAt(s, l.*field + plus, value); };
    };
    auto f32 = [](size_t Layout::*field, float value, size_t plus = 0) -> Patch {
        return [=](std::string& s, const Layout& l) { PatchAt(s, l.*field + plus, value); };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        Patch patch;
        const char* why;  // part of the reason given
    };
    // The wrapping counts target size checks done in 32 bits: 0x0F0F0F10 vertices of 17 bytes make
    // 2^32 + 16, which would look like 16 bytes and fit. Counts of 0xFFFFFFFF are refused before
    // memory for them is reserved or data is read past the end.
    const Case cases[] = {
        {"mesh count 0xFFFFFFFF", u32(&Layout::mesh_count, 0xFFFFFFFF), "meshes"},
        {"mesh count whose byte size wraps 32 bits", u32(&Layout::mesh_count, 0x04000000),
         "meshes"},
        {"mesh name length", u32(&Layout::mesh_name_length, 0xFFFFFFFF), "mesh 0: name"},
        {"element count", u32(&Layout::element_count, 0xFFFFFFFF), "mesh 0"},
        {"vertex count 0xFFFFFFFF", u32(&Layout::vertex_count, 0xFFFFFFFF), "mesh 0, element 0"},
        {"vertex count whose 17-byte records wrap to 16 bytes",
         u32(&Layout::vertex_count, 0x0F0F0F10), "mesh 0, element 0"},
        {"index count 0xFFFFFFFF", u32(&Layout::index_count, 0xFFFFFFFF), "mesh 0, element 0"},
        {"index count not a multiple of 3", u32(&Layout::index_count, 4), "triangles"},
        {"influence flag 2", [](std::string& s, const Layout& l) { s[l.influence_flag] = 2; },
         "influence"},
        {"influence count 0xFFFFFFFF", u32(&Layout::influence_count, 0xFFFFFFFF), "vertex 0"},
        {"influence count whose 20-byte records wrap to 4 bytes",
         u32(&Layout::influence_count, 0x0CCCCCCD), "vertex 0"},
        {"influence weight NaN", f32(&Layout::influence_count, nan, 16), "influence"},
        {"shader name length 0xFFFFFFFF", u32(&Layout::shader_name_length, 0xFFFFFFFF),
         "shader name"},
        {"shader name of 128 bytes",
         [](std::string& s, const Layout& l) {
             // The length and the characters grow together (1 + 127 = 128), so the cache is
             // consistent and can be refused for the length alone. With just the length changed,
             // the name would swallow the bytes behind it.
             PatchAt(s, l.shader_name_length, uint32_t{128});
             s.insert(l.end_of_shader_name, std::string(127, 'x'));
         },
         "shader name"},
        {"index names no vertex", [](std::string& s, const Layout& l) { s[l.first_index + 2] = 3; },
         "index 3 (at 2) names no vertex (3 vertices)"},
        {"NaN position bound", f32(&Layout::position_min, nan, 4), "position bounds"},
        {"bounds whose range overflows", f32(&Layout::position_min, -3e38f), "position bounds"},
        {"infinite mesh pose", f32(&Layout::pose0, inf, 52), "mesh 0: pose"},
        {"parent out of range", u32(&Layout::parent0, 3), "mesh 0: parent 3"},
        {"parent -2", u32(&Layout::parent0, static_cast<uint32_t>(-2)), "parent -2"},
        {"self-parent", u32(&Layout::parent0, 0), "cycle"},
        {"two meshes naming each other", u32(&Layout::parent0, 1), "cycle"},
        {"three meshes in a loop", u32(&Layout::parent0, 2), "cycle"},
        {"light count", u32(&Layout::light_count, 0xFFFFFFFF), "lights"},
        {"light type 2 (spot)", u32(&Layout::light_type, 2), "light 0: type 2"},
        {"infinite light range", f32(&Layout::light_range, inf), "light 0"},
        {"camera count", u32(&Layout::camera_count, 0xFFFFFFFF), "cameras"},
        {"NaN camera fov", f32(&Layout::camera_fov, nan), "camera 0"},
        {"POSROT count", u32(&Layout::posrot_count, 0xFFFFFFFF), "POSROT"},
        {"POSROT samples 0xFFFFFFFF", u32(&Layout::posrot_samples, 0xFFFFFFFF),
         "POSROT controller 0"},
        {"POSROT samples whose 28-byte records wrap to 24 bytes",
         u32(&Layout::posrot_samples, 0x0924924A), "POSROT controller 0"},
        {"POSROT rate infinite", f32(&Layout::posrot_samples, inf, 4), "POSROT controller 0"},
        {"NaN POSROT sample", f32(&Layout::posrot_sample, nan, 12), "POSROT controller 0"},
        {"owner kind 3", u32(&Layout::posrot_owner, 3), "kind 3"},
        {"owner mesh index out of range", u32(&Layout::posrot_owner, 3, 4), "POSROT owners"},
        {"owner light index out of range",
         [](std::string& s, const Layout& l) {
             // There is one light, so index 1 is just past the end, while it would be valid for
             // the three meshes. The limit has to come from the owner's kind.
             PatchAt(s, l.posrot_owner, uint32_t{1});
             PatchAt(s, l.posrot_owner + 4, int32_t{1});
         },
         "POSROT owners"},
        {"owner index -2", u32(&Layout::posrot_owner, static_cast<uint32_t>(-2), 4),
         "POSROT owners"},
        {"FLOAT count", u32(&Layout::float_count, 0xFFFFFFFF), "FLOAT"},
        {"FLOAT samples whose 4-byte records wrap to 4 bytes",
         u32(&Layout::float_samples, 0x40000001), "FLOAT controller 0"},
        {"NaN FLOAT sample", f32(&Layout::float_sample, nan, 4), "FLOAT controller 0"},
        {"FLOAT owner of kind 0 with index 0", u32(&Layout::float_owner, 0), "only cameras"},
        {"trailing garbage after the materials",
         [](std::string& s, const Layout&) { s.push_back('\0'); }, "after the automatic"},
        {"unknown trailing section", u32(&Layout::material_tag, 0x54414D51),  // "QMAT"
         "automatic-material section"},
        {"material count", u32(&Layout::material_count, 0xFFFFFFFF), "automatic materials"},
        {"material kind 0", u32(&Layout::material_kind, 0), "automatic material 0: kind 0"},
        {"material kind 5", u32(&Layout::material_kind, 5), "automatic material 0: kind 5"},
        {"material name of 128 bytes",
         [](std::string& s, const Layout& l) {
             // The name before the kind is "s", four length bytes and one character, so its length
             // word lies 5 bytes before material_kind. Inserting at material_kind extends the name
             // to 128 characters.
             PatchAt(s, l.material_kind - 5, uint32_t{128});
             s.insert(l.material_kind, std::string(127, 'x'));
         },
         "automatic material 0: name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout base = HostileBase();
        std::string bytes = base.bytes;
        c.patch(bytes, base);
        SceneLoadData read;
        std::string why;
        // Resealed: these are the bytes a faulty writer would make, which the checksum passes.
        EXPECT_EQ(Read(Sealed(bytes), read, why), CacheReadResult::kDamaged);
        // The reason must name the right part. A patch refused by some other check would otherwise
        // pass, and the check it was written for could disappear unnoticed.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(SceneCacheVersionInUse(), -1);
    }
}

TEST(SceneCacheDamaged, DegenerateButSafeDataIsAccepted) {
    // The lambdas below hold a reference to this object for its offsets, while each case patches a
    // fresh copy of its bytes.
    const Layout base = HostileBase();
    struct Case {
        const char* name;
        std::function<void(std::string&)> patch;
        std::function<void(const SceneLoadData&)> check;
    };
    const Case cases[] = {
        {"owner of nothing with any kind",
         [&](std::string& s) {
             // Kind 77 does not exist, yet it does no harm: with index -1 the kind is not used,
             // and the reader returns kMesh instead. HostilePatchesAreRefused shows that a bad
             // kind with a real index is refused.
             PatchAt(s, base.posrot_owner, uint32_t{77});
             PatchAt(s, base.posrot_owner + 4, int32_t{-1});
         },
         [](const SceneLoadData& d) {
             EXPECT_EQ(d.posrot_owners[0].index, -1);
             EXPECT_EQ(d.posrot_owners[0].kind, OwnerKind::kMesh);
         }},
        {"controllers without samples are kept",
         [&](std::string& s) {
             // The FLOAT samples go first because they lie further back: removing 8 bytes there
             // leaves the POSROT offsets right. In the other order, the 56 bytes of two 28-byte
             // samples would shift the FLOAT offsets.
             PatchAt(s, base.float_samples, uint32_t{0});
             s.erase(base.float_sample, 8);
             PatchAt(s, base.posrot_samples, uint32_t{0});
             s.erase(base.posrot_sample, 56);
         },
         [](const SceneLoadData& d) {
             ASSERT_EQ(d.posrot_controllers.size(), 1u);
             EXPECT_EQ(d.posrot_controllers[0].Count(), 0u);
             ASSERT_EQ(d.float_controllers.size(), 1u);
             EXPECT_EQ(d.float_controllers[0].Count(), 0u);
         }},
        {"camera name of 256 bytes without a terminator",
         [&](std::string& s) { s.replace(base.camera_fov + 12, 256, std::string(256, 'n')); },
         [](const SceneLoadData& d) { EXPECT_EQ(d.cameras[0].name, std::string(255, 'n')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base.bytes;
        c.patch(bytes);
        SceneLoadData read;
        std::string why;
        // An assertion, because check() indexes into the vectors that a successful read fills.
        ASSERT_EQ(Read(Sealed(bytes), read, why), CacheReadResult::kOk) << why;
        c.check(read);
    }
}

// ---------------------------------------------------------------------------------------------
// 6. Writer warnings, cache file writes, the cache path

TEST(SceneCacheWriter, OversizedElementsAreReportedAndStillWritten) {
    struct Case {
        uint32_t vertices, indices;
        const char* message;
    };
    // Each case passes one limit while the other number stays small: 65536 vertices with a single
    // triangle, then 60003 / 3 = 20001 triangles on 300 vertices. The indices are all 1, which is
    // a valid vertex in both.
    const Case cases[] = {{65536, 3, "Malla Big tiene demasiados vertices"},
                          {300, 60003, "Malla Big tiene demasiadas caras (20001)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SceneLoadData data = OneElement(std::vector<MeshVertex>(c.vertices, MeshVertex{}),
                                        std::vector<uint16_t>(c.indices, 1));
        data.meshes[0].elements.name = "Big";
        // Has to exist before Write runs, as the writer's complaint comes through the message
        // channel and not through a return value.
        testing::CapturedMessages messages;
        const std::string bytes = Write(data);
        ASSERT_EQ(messages.Errors().size(), 1u);
        EXPECT_NE(messages.LastError().find(c.message), std::string::npos) << messages.LastError();
        SceneLoadData read;
        std::string why;
        ASSERT_EQ(Read(bytes, read, why), CacheReadResult::kOk) << why;
        // The vertex count is stored in 32 bits, so 65536 comes back whole; in 16 bits it would
        // become 0.
        EXPECT_EQ(read.meshes[0].elements.elements[0].VertexCount(), c.vertices);
    }
}

// Lists direct entries, folders among them, so a temporary left beside a cache would appear as an
// extra name. The order of directory_iterator is unspecified, hence the sort.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SceneCacheFile, FailedWritesLeaveNothingAndSuccessReplacesTheFile) {
    testing::TempDir dir;
    const SceneLoadData data = SmallScene();

    // The parent folder cannot be made: a file stands where it should be.
    dir.Write("blocker", "keep");
    // The failure is reported as -1, and the file in the way must keep its content instead of
    // being replaced by a folder.
    EXPECT_EQ(WriteSceneCacheFile(data, dir / "blocker/scene.QVN"), -1);
    EXPECT_EQ(testing::ReadBytes(dir / "blocker"), "keep");

    // The target is a folder: the rename fails and the temporary goes.
    std::filesystem::create_directories(dir.Path() / "cache/taken.QVN/inside");
    // The folder holds another one, so it is not empty and no rename can put a file in its place.
    EXPECT_EQ(WriteSceneCacheFile(data, dir / "cache/taken.QVN"), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "cache/taken.QVN/inside"));
    EXPECT_EQ(FilesIn(dir.Path() / "cache"), std::vector<std::string>{"taken.QVN"});

    // Success: missing folders are made and an existing cache is replaced whole.
    const std::string target = dir / "data/scenesbin/intro.QVN";
    // The old content is longer than the new cache. Writing over it in place without truncating
    // would leave a tail of 'o', which the comparison below would catch.
    dir.Write("data/scenesbin/intro.QVN", std::string(10000, 'o'));
    ASSERT_EQ(WriteSceneCacheFile(data, target), 0);
    EXPECT_EQ(testing::ReadBytes(target), Write(data));
    EXPECT_EQ(FilesIn(dir.Path() / "data/scenesbin"), std::vector<std::string>{"intro.QVN"});
    // A new cache is readable by the other users a demo folder is shared with, as any file.
    const testing::ScopedUmask mask(022);
    ASSERT_EQ(WriteSceneCacheFile(data, dir / "new/folders/x.QVN"), 0);
    EXPECT_EQ(testing::ReadBytes(dir / "new/folders/x.QVN"), Write(data));
    // With mask 022 an ordinary file gets 0666 less 022, that is 0644. A temporary made with
    // private permissions (0600) and renamed as it is would fail here.
    EXPECT_EQ(testing::PermissionsOf(dir / "new/folders/x.QVN"), 0644);
}

TEST(SceneCacheFile, PathIsTheLowerCaseBaseNameInTheCacheFolder) {
    // The source folder is dropped and just the last extension goes, so "Intro.Scene.TXT" keeps
    // its inner dot. The new extension stays in capitals, which matters on case-sensitive file
    // systems.
    EXPECT_EQ(SceneCachePath("Scenes/Intro.Scene.TXT"), "data/scenesbin/intro.scene.QVN");
    EXPECT_EQ(SceneCachePath("ROBOT.txt"), "data/scenesbin/robot.QVN");
}

// ---------------------------------------------------------------------------------------------
// 7. Fuzz seeds

// Rewrites fuzz/corpus/scene_cache when the variable names that folder; otherwise does nothing.
TEST(SceneCacheSeeds, WriteWhenAsked) {
    const char* folder = std::getenv("QVN_WRITE_SCENE_CACHE_SEEDS");
    // GTEST_SKIP returns from the test, so `folder` is not null below.
    if (!folder) GTEST_SKIP() << "QVN_WRITE_SCENE_CACHE_SEEDS not set";
    SceneLoadData full = FullScene();
    full.meshes[0].elements.elements.pop_back();  // the 300-vertex element: seeds stay small
    const std::pair<const char*, std::string> seeds[] = {
        {"empty.qvn", Write(SceneLoadData{})},
        {"small.qvn", Write(SmallScene())},
        {"full.qvn", Write(full)},
        {"hostile_base.qvn", HostileBase().bytes},
    };
    for (const auto& [name, bytes] : seeds) {
        // Checked before the file is written, so a fixture that has grown too large stops the loop
        // and does not enter the corpus.
        ASSERT_LT(bytes.size(), 4096u) << name;
        testing::TempDir::WriteFile(std::filesystem::path(folder) / name, bytes);
    }
}

}  // namespace
}  // namespace qvn
