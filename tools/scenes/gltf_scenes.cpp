// Contents: a minimal glTF document builder; shapes and animation helpers; picture files (TGA,
// BMP, PNG); the scenes.
#include "tools/scenes/gltf_scenes.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

namespace qvn::tools {
namespace {

// Builds small glTF 2.0 scenes in code and writes each as a .gltf text file with a .bin buffer
// beside it. A scene function makes Geometry, Primitive copies its arrays into the Gltf object's
// buffer and returns JSON text, and AddMesh registers that text as a mesh. The lists in Gltf hold
// finished JSON objects that refer to one another by position, so the order of additions fixes the
// indices. Animation gathers sampled channels and enters them in the document when its Add is
// called, which must come before Gltf::Write. The scene functions return false and set `error`
// when a file cannot be written.
constexpr float kPi = 3.14159265358979f;

// std::to_chars gives the shortest text that reads back as the same double, with a point as the
// decimal mark whatever the locale, so the result fits JSON. A float widened to double keeps its
// exact value and may therefore print many digits: 0.1f becomes 0.10000000149011612. The value
// must be finite, because JSON has no way to write infinity or NaN.
std::string Number(double value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    return std::string(digits, result.ptr);
}

// Small whole numbers come out without a decimal point (3.0f gives 3), which is why Gltf::Write
// can pass its float list of root nodes through here and still get the integer indices glTF asks
// for. An empty list gives [].
std::string Numbers(const std::vector<float>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Number(values[i]);
    return text + "]";
}

// Items must be finished JSON values: they are joined as they stand, with no quoting or escaping.
std::string Join(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ",\n" : "\n") + items[i];
    return text + "]";
}

bool WriteBytes(const std::string& path, const void* data, size_t size, std::string& error) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing before the check flushes the last buffered bytes, so a write that fails only at that
    // point still shows in the stream's state and in the return value.
    out.close();
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
}

// ---------------------------------------------------------------------------------------------
// The document: JSON arrays filled as the scene is built, one binary buffer.

class Gltf {
  public:
    // Appends raw data to the buffer (4-byte aligned) as a buffer view; returns its index.
    int View(const void* data, size_t size, int target = 0) {
        while (binary_.size() % 4) binary_.push_back(0);
        // Read after the padding, so that the view starts on a multiple of 4: behind 70 bytes of
        // picture data come two zeros, and the next view starts at 72. The accessors give no
        // offset of their own and start at their view's first byte, so this is what aligns their
        // 32-bit floats and indices.
        const size_t offset = binary_.size();
        binary_.insert(binary_.end(), static_cast<const uint8_t*>(data),
                       static_cast<const uint8_t*>(data) + size);
        std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                           ",\"byteLength\":" + std::to_string(size);
        // A target of 0 leaves the property out. glTF defines it for vertex data (34962) and index
        // data (34963) only, so pictures, animation keys and bind matrices pass 0.
        if (target) view += ",\"target\":" + std::to_string(target);
        views_.push_back(view + "}");
        return static_cast<int>(views_.size()) - 1;
    }

    // Float accessor of `components` per element (1 to 4 for SCALAR to VEC4, 16 for MAT4).
    int Floats(const std::vector<float>& values, int components, bool bounds = false,
               int target = 34962) {
        // `components` indexes this table directly, so apart from 16 it must lie between 1 and 4.
        static const char* kTypes[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        const char* type = components == 16 ? "MAT4" : kTypes[components];
        const int view = View(values.data(), values.size() * sizeof(float), target);
        // The division drops a remainder, so `values` must hold whole elements: 72 floats with 3
        // components make 24 elements.
        const size_t count = values.size() / static_cast<size_t>(components);
        std::string accessor = "{\"bufferView\":" + std::to_string(view) +
                               ",\"componentType\":5126,\"count\":" + std::to_string(count) +
                               ",\"type\":\"" + type + "\"";
        if (bounds) {
            // glTF demands min and max for vertex positions and for animation key times, so
            // callers ask for bounds in those two cases. Both limits start far outside the
            // expected values and close in per component; a 1 x 1 x 1 box ends at [-0.5,-0.5,-0.5]
            // and [0.5,0.5,0.5]. Since Numbers keeps each float's exact value, the text agrees
            // with the bytes in the buffer.
            std::vector<float> low(static_cast<size_t>(components), 1e30f),
                high(static_cast<size_t>(components), -1e30f);
            for (size_t i = 0; i < values.size(); ++i) {
                const size_t c = i % static_cast<size_t>(components);
                low[c] = std::min(low[c], values[i]);
                high[c] = std::max(high[c], values[i]);
            }
            accessor += ",\"min\":" + Numbers(low) + ",\"max\":" + Numbers(high);
        }
        accessors.push_back(accessor + "}");
        return static_cast<int>(accessors.size()) - 1;
    }

    // Stores 32-bit indices (component type 5125) whatever the vertex count, so a large grid needs
    // no other path than a box does.
    int Indices(const std::vector<uint32_t>& values) {
        const int view = View(values.data(), values.size() * sizeof(uint32_t), 34963);
        accessors.push_back("{\"bufferView\":" + std::to_string(view) +
                            ",\"componentType\":5125,\"count\":" + std::to_string(values.size()) +
                            ",\"type\":\"SCALAR\"}");
        return static_cast<int>(accessors.size()) - 1;
    }

    // The returned position is the number by which other glTF objects refer to the item. It stays
    // valid because the lists are only appended to.
    static int Add(std::vector<std::string>& list, std::string item) {
        list.push_back(std::move(item));
        return static_cast<int>(list.size()) - 1;
    }

    // Assembles the document from the lists and writes both files. `name` goes unescaped into the
    // JSON and into both file names, so it must hold no quotes, backslashes or path separators.
    // Whatever is to appear in the file has to be added before this call.
    bool Write(const std::string& directory, const std::string& name, std::string& error) {
        const std::string bin_name = name + ".bin";
        std::string json =
            "{\"asset\":{\"version\":\"2.0\",\"generator\":\"qvnstudio scene generator\"},\n";
        json += "\"scene\":0,\"scenes\":[{\"name\":\"" + name + "\",\"nodes\":" + Numbers(roots) +
                "}],\n";
        // Empty lists are skipped because glTF does not allow empty top-level arrays. Each section
        // ends in a comma, which stays valid JSON because the buffers entry is written last in
        // every case.
        const auto section = [&](const char* key, const std::vector<std::string>& list) {
            if (!list.empty()) json += std::string("\"") + key + "\":" + Join(list) + ",\n";
        };
        section("nodes", nodes);
        section("meshes", meshes);
        section("materials", materials);
        section("textures", textures);
        section("images", images);
        section("samplers", samplers);
        section("cameras", cameras);
        section("animations", animations);
        section("skins", skins);
        section("accessors", accessors);
        section("bufferViews", views_);
        // Lights are not part of core glTF: their list sits inside the extension object, and the
        // extension must also be named in extensionsUsed. A scene without lights mentions neither.
        if (!lights.empty()) {
            json += "\"extensionsUsed\":[\"KHR_lights_punctual\"],\n";
            json += "\"extensions\":{\"KHR_lights_punctual\":{\"lights\":" + Join(lights) + "}},\n";
        }
        json += "\"buffers\":[{\"uri\":\"" + bin_name +
                "\",\"byteLength\":" + std::to_string(binary_.size()) + "}]}\n";
        // The buffer is written first, and && stops at a failure, so a new .gltf is not written
        // when its .bin could not be.
        return WriteBytes(directory + "/" + bin_name, binary_.data(), binary_.size(), error) &&
               WriteBytes(directory + "/" + name + ".gltf", json.data(), json.size(), error);
    }

    // Indices of the nodes listed in the scene itself. Child nodes stay out, since they are
    // reached through their parents. They are floats only so that Numbers can print them; values
    // this small are exact.
    std::vector<float> roots;
    std::vector<std::string> accessors, skins, nodes, meshes, materials, textures, images, samplers,
        cameras, animations, lights;

  private:
    // The bytes of the .bin file. Together with `views_` it grows only through View, which keeps
    // the offsets in the JSON in step with the data.
    std::vector<uint8_t> binary_;
    std::vector<std::string> views_;
};

// Parallel arrays: vertex i owns positions and normals 3i to 3i+2 and uvs 2i and 2i+1. Each three
// indices form one triangle, and their order decides which side is the front.
struct Geometry {
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;
};

// A box of the given size centred on `centre`; every face wound counter-clockwise seen from
// outside (glTF's front faces), with its own four vertices so that the normals are flat.
Geometry Box(float sx, float sy, float sz, float cx = 0.0f, float cy = 0.0f, float cz = 0.0f) {
    // `n` is the outward normal, and `a` and `b` span the face. Because a x b = n, walking the
    // corners below from a towards b runs counter-clockwise for a viewer outside; swapping a and b
    // in a row would turn that face inside out.
    struct Face {
        float n[3], a[3], b[3];  // a x b = n
    };
    static const Face kFaces[6] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    static const float kCorners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float size[3] = {sx, sy, sz}, centre[3] = {cx, cy, cz};
    Geometry g;
    for (const Face& face : kFaces) {
        // The number of vertices stored so far, which shifts this face's local indices 0 to 3: the
        // faces start at 0, 4, 8, 12, 16 and 20. A box comes to 24 vertices and 36 indices.
        const uint32_t first = static_cast<uint32_t>(g.positions.size() / 3);
        for (const auto& corner : kCorners) {
            for (int k = 0; k < 3; ++k) {
                // Starts at the face's middle (n) and steps to a corner along a and b, scaled by
                // half the size. For a unit box at the origin, the first corner (-1,-1) of the +X
                // face gives (0.5, -0.5, -0.5).
                g.positions.push_back(
                    centre[k] +
                    0.5f * size[k] * (face.n[k] + corner[0] * face.a[k] + corner[1] * face.b[k]));
                g.normals.push_back(face.n[k]);
            }
            g.uvs.push_back(0.5f * (corner[0] + 1.0f));
            g.uvs.push_back(0.5f * (corner[1] + 1.0f));
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) g.indices.push_back(first + i);
    }
    return g;
}

// Copies the geometry into the buffer and returns the primitive as JSON text without registering
// it, so that a caller can join several in one mesh or, as the skinned scene does, add attributes
// to the text first. `material` is an index into the document's material list.
std::string Primitive(Gltf& gltf, const Geometry& g, int material) {
    // Bounds are requested here because glTF requires them on POSITION; normals and texture
    // coordinates go without.
    const int position = gltf.Floats(g.positions, 3, true);
    const int normal = gltf.Floats(g.normals, 3);
    const int uv = gltf.Floats(g.uvs, 2);
    const int index = gltf.Indices(g.indices);
    return "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
           ",\"NORMAL\":" + std::to_string(normal) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
           "},\"indices\":" + std::to_string(index) + ",\"material\":" + std::to_string(material) +
           "}";
}

// One mesh can take several primitives, each with its own material. The list should not be empty,
// since glTF wants at least one primitive per mesh.
int AddMesh(Gltf& gltf, const std::string& name, const std::vector<std::string>& primitives) {
    std::string list;
    for (const std::string& p : primitives) list += (list.empty() ? "" : ",") + p;
    return Gltf::Add(gltf.meshes, "{\"name\":\"" + name + "\",\"primitives\":[" + list + "]}");
}

// The metallic factor is written out as 0 because glTF assumes 1, a full metal, when it is
// missing. Alpha is fixed at 1.
std::string ColourMaterial(const std::string& name, float r, float g, float b) {
    return "{\"name\":\"" + name +
           "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":" + Numbers({r, g, b, 1.0f}) +
           ",\"metallicFactor\":0}}";
}

// Quaternion (x, y, z, w) of a rotation by `degrees` about a unit axis.
std::vector<float> Rotation(float ax, float ay, float az, float degrees) {
    // Dividing by 360 instead of 180 converts to radians and halves the angle in one step, as a
    // quaternion needs half the angle. 90 degrees about Y gives a half angle of pi/4 and (0,
    // 0.7071, 0, 0.7071).
    const float half = degrees * kPi / 360.0f;
    return {ax * std::sin(half), ay * std::sin(half), az * std::sin(half), std::cos(half)};
}

// ---------------------------------------------------------------------------------------------
// Picture files: small, made here, so that every referenced file exists.

std::vector<uint8_t> Tga(int width, int height) {
    // Header bytes not set below stay zero, which among other things means no colour map and no
    // identification text.
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;  // uncompressed true colour
    // Only the low byte of each 16-bit size is filled, so width and height must stay below 256.
    bytes[12] = static_cast<uint8_t>(width), bytes[14] = static_cast<uint8_t>(height);
    // 32 bits a pixel, 8 of them alpha. The origin bit stays clear, so the first row stored is the
    // bottom one.
    bytes[16] = 32, bytes[17] = 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Even rows are mortar throughout. Odd rows have a joint every four pixels, shifted by
            // two in every other brick course: at y = 1 the joints are at x = 0 and 4, at y = 3 at
            // x = 2 and 6.
            const bool mortar = y % 2 == 0 || (x + (y / 2) % 2 * 2) % 4 == 0;
            const uint8_t b = mortar ? 200 : 40, g = mortar ? 200 : 60, r = mortar ? 200 : 170;
            // The format stores blue, green, red, alpha in that order.
            bytes.insert(bytes.end(), {b, g, r, 255});
        }
    return bytes;
}

std::vector<uint8_t> Bmp(int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes: 4 pixels take 12 bytes and need no padding, 5
    // pixels take 15 and are padded to 16.
    const int row = (width * 3 + 3) / 4 * 4;
    // The pixels follow 14 bytes of file header and 40 bytes of information header. A 4 x 4
    // picture is 54 + 48 = 102 bytes.
    const uint32_t size = 54 + static_cast<uint32_t>(row * height);
    std::vector<uint8_t> bytes(size, 0);
    // Several fields lie at offsets that are not multiples of 4, hence memcpy and not a cast
    // pointer. The bytes go out in the machine's own order, which has to be little-endian for BMP.
    const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    bytes[0] = 'B', bytes[1] = 'M';
    put32(2, size), put32(10, 54), put32(14, 40), put32(18, static_cast<uint32_t>(width));
    // A positive height means that the rows run from the bottom up.
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1, bytes[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bytes[54 + static_cast<size_t>(y * row + x * 3)];
            // Stored as blue, green, red. Green alternates between 120 and 180, which gives a
            // checker of two orange tones.
            pixel[0] = 40, pixel[1] = static_cast<uint8_t>(120 + 60 * ((x + y) % 2)),
            pixel[2] = 255;
        }
    return bytes;
}

// Appends one chunk: length, type, data, checksum, with both numbers in big-endian order as PNG
// demands. `type` must point to at least four characters. Empty data is fine and is how the IEND
// chunk is written.
void PngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<uint8_t>(length >> shift));
    // Marks the spot behind the length field, because the checksum covers the type and the data
    // but not the length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, &png[start], static_cast<uInt>(png.size() - start)));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
}

// A black-and-white checker board as an RGB PNG.
std::vector<uint8_t> CheckerPng(int size) {
    // The uncompressed picture, in which each row is led by its filter byte. For size 8 that is 8
    // x (1 + 24) = 200 bytes.
    std::vector<uint8_t> raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < size; ++x) {
            // Squares are two pixels wide, so an 8 x 8 picture shows 4 x 4 of them.
            const uint8_t v = ((x / 2 + y / 2) % 2) ? 255 : 0;
            raw.insert(raw.end(), {v, v, v});
        }
    }
    // compressBound gives the worst-case size, so compress has room enough. It then replaces
    // `packed_size` with the length really used, and the resize below cuts off the rest, which
    // must not end up in the IDAT chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header(13, 0);
    // Width and height are 32-bit big-endian fields at bytes 0 and 4. Only their lowest bytes are
    // set, so `size` must stay below 256.
    header[3] = static_cast<uint8_t>(size), header[7] = static_cast<uint8_t>(size);
    header[8] = 8, header[9] = 2;  // 8 bits, RGB
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", {});
    return png;
}

// Hamilton product of two (x, y, z, w) quaternions: `a` after `b`.
std::vector<float> Multiply(const std::vector<float>& a, const std::vector<float>& b) {
    // The order of the factors matters: Multiply(yaw, pitch) tilts first and then turns the tilted
    // result, which the camera, light and orb rotations below rely on.
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// The rotation that turns a glTF camera (looking down -Z, +Y up) at `eye` towards `target`:
// a yaw about Y, then a pitch about the turned X, so the horizon stays level.
std::vector<float> LookAt(const float eye[3], const float target[3]) {
    const float dx = target[0] - eye[0], dy = target[1] - eye[1], dz = target[2] - eye[2];
    // A yaw of w turns the view direction -Z to (-sin w, 0, -cos w), so matching that with (dx,
    // dz) calls for both signs to be flipped. From (1.5, 8.5, 7.5) to (0, 0.6, 0) the arguments
    // are 1.5 and 7.5, which gives 11.3 degrees.
    const float yaw = std::atan2(-dx, -dz) * 180.0f / kPi;
    // The pitch is measured against the horizontal distance, so it stays within -90 to 90 degrees.
    // In the same example it is atan2(-7.9, 7.65), about -45.9 degrees, a look downwards.
    const float pitch = std::atan2(dy, std::sqrt(dx * dx + dz * dz)) * 180.0f / kPi;
    return Multiply(Rotation(0, 1, 0, yaw), Rotation(1, 0, 0, pitch));
}

// A sphere of `segments` around and `rings` from pole to pole, smooth normals, the texture
// wrapped once around.
Geometry Sphere(float radius, int segments, int rings) {
    Geometry g;
    for (int r = 0; r <= rings; ++r) {
        const float v = static_cast<float>(r) / static_cast<float>(rings);
        const float polar = v * kPi;
        // Runs one column past the last segment: the seam has two vertices at the same place but
        // with different texture coordinates. With 20 segments and 12 rings that makes 21 x 13 =
        // 273 vertices.
        for (int s = 0; s <= segments; ++s) {
            const float u = static_cast<float>(s) / static_cast<float>(segments);
            const float azimuth = u * 2.0f * kPi;
            const float n[3] = {std::sin(polar) * std::sin(azimuth), std::cos(polar),
                                std::sin(polar) * std::cos(azimuth)};
            g.positions.insert(g.positions.end(), {radius * n[0], radius * n[1], radius * n[2]});
            g.normals.insert(g.normals.end(), {n[0], n[1], n[2]});
            // U runs from 0 to 2 round the sphere, so a repeating texture shows twice round it,
            // while V covers it once from the upper pole to the lower.
            g.uvs.insert(g.uvs.end(), {2.0f * u, v});
        }
    }
    // Vertex number from ring and column. The row stride is segments + 1 because of the extra seam
    // column.
    const auto at = [&](int r, int s) { return static_cast<uint32_t>(r * (segments + 1) + s); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // Counter-clockwise from outside; the degenerate triangles at the poles are skipped.
            if (r > 0) g.indices.insert(g.indices.end(), {at(r, s), at(r + 1, s), at(r, s + 1)});
            // The last ring is left out here and the first in the line above, since one edge of
            // those triangles would shrink to a pole. 20 segments and 12 rings give 220 + 220 =
            // 440 triangles.
            if (r < rings - 1)
                g.indices.insert(g.indices.end(), {at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
        }
    return g;
}

// The same surface seen from the other side: normals and windings reversed.
Geometry Inside(Geometry g) {
    // Works on its own copy, as the parameter is taken by value. Both changes are needed: the
    // swapped windings decide which side counts as the front, and the negated normals make the
    // lighting agree with it.
    for (float& n : g.normals) n = -n;
    for (size_t i = 0; i + 2 < g.indices.size(); i += 3)
        std::swap(g.indices[i + 1], g.indices[i + 2]);
    return g;
}

// `texture` is an index into the document's texture list, not its image list. With no colour
// factor given, glTF uses white, so the picture keeps its own colours.
std::string TextureMaterial(const std::string& name, int texture) {
    return "{\"name\":\"" + name + "\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
           std::to_string(texture) + "},\"metallicFactor\":0}}";
}

// One animation of sampled node channels: the exporter writes a file's first animation only,
// so every moving node of a scene goes into the same one.
class Animation {
  public:
    // Holds a reference, so the Gltf object must outlive the animation. Channel already puts
    // sample data into it, but no animation appears in the document until Add.
    explicit Animation(Gltf& gltf) : gltf_(gltf) {}

    // Samples `value` every `step` seconds over `duration` into the node's `path` channel
    // ("translation": 3 components, "rotation": 4).
    void Channel(int node, const char* path, float duration, float step,
                 const std::function<std::vector<float>(float)>& value) {
        std::vector<float> times, values;
        // Rounds to the nearest count, so a quotient that falls just below a whole number does not
        // lose the last key. The loop includes both ends: 10 seconds at 0.25 give 40 steps and 41
        // keys.
        const int keys = static_cast<int>(std::lround(duration / step));
        for (int k = 0; k <= keys; ++k) {
            // Multiplied afresh for each key, so rounding errors do not add up over a long
            // channel.
            const float t = static_cast<float>(k) * step;
            times.push_back(t);
            for (float v : value(t)) values.push_back(v);
        }
        // Worked out from the data, so `value` has to return the same number of floats each time:
        // 41 keys with 164 floats make 4 components, a rotation.
        const int components = static_cast<int>(values.size() / times.size());
        // Key times need their bounds in glTF. No interpolation mode is written, so players blend
        // linearly between keys and take the short way round for rotations; neighbouring keys must
        // therefore lie less than half a turn apart.
        const int input = gltf_.Floats(times, 1, true, 0);
        const int output = gltf_.Floats(values, components, false, 0);
        // Taken before the push, so it is the index of the sampler about to be added. Every
        // channel gets a sampler of its own.
        const std::string index = std::to_string(samplers_.size());
        samplers_.push_back("{\"input\":" + std::to_string(input) +
                            ",\"output\":" + std::to_string(output) + "}");
        channels_.push_back("{\"sampler\":" + index + ",\"target\":{\"node\":" +
                            std::to_string(node) + ",\"path\":\"" + path + "\"}}");
    }

    // Call once, after the last Channel: it copies the lists gathered so far, and later channels
    // would not reach that animation. At least one channel is needed, as glTF does not allow empty
    // lists here.
    void Add(const std::string& name) {
        Gltf::Add(gltf_.animations, "{\"name\":\"" + name + "\",\"samplers\":" + Join(samplers_) +
                                        ",\"channels\":" + Join(channels_) + "}");
    }

  private:
    Gltf& gltf_;
    std::vector<std::string> samplers_, channels_;
};

}  // namespace

// The smallest complete scene: one material, one unit cube, one root node, with no lights, camera
// or animation. It ends up in cube.gltf and cube.bin.
bool WriteCubeScene(const std::string& directory, std::string& error) {
    Gltf gltf;
    Gltf::Add(gltf.materials, ColourMaterial("white", 1.0f, 1.0f, 1.0f));
    const int mesh = AddMesh(gltf, "Cube", {Primitive(gltf, Box(1, 1, 1), 0)});
    // Add returns the new node's index, which goes straight into the root list.
    gltf.roots.push_back(static_cast<float>(
        Gltf::Add(gltf.nodes, "{\"name\":\"Cube\",\"mesh\":" + std::to_string(mesh) + "}")));
    return gltf.Write(directory, "cube", error);
}

// Covers many features in one document: three ways of supplying a picture, a mesh with two
// materials, nested nodes, a camera, three kinds of light and an animation. Material, texture and
// node numbers are partly written as literals, so the order of the additions must not change.
bool WriteShowcaseScene(const std::string& directory, std::string& error) {
    Gltf gltf;
    // Materials: a flat colour, an external TGA, an external BMP lighting the surface itself,
    // an embedded PNG. The "." in "brick.wall" is not allowed in a shader name.
    Gltf::Add(gltf.samplers, "{\"wrapS\":10497,\"wrapT\":10497}");
    Gltf::Add(gltf.images, "{\"uri\":\"textures/brick.tga\"}");
    Gltf::Add(gltf.images, "{\"uri\":\"textures/glow.bmp\"}");
    const std::vector<uint8_t> png = CheckerPng(8);
    // The PNG lies in the shared binary buffer and its image names a view instead of a file. The
    // view carries no target because it holds neither vertices nor indices.
    const int png_view = gltf.View(png.data(), png.size());
    Gltf::Add(gltf.images, "{\"name\":\"checker\",\"mimeType\":\"image/png\",\"bufferView\":" +
                               std::to_string(png_view) + "}");
    // Texture i shows image i: 0 is the TGA, 1 the BMP, 2 the embedded PNG. The materials below
    // use these numbers.
    for (int i = 0; i < 3; ++i)
        Gltf::Add(gltf.textures, "{\"sampler\":0,\"source\":" + std::to_string(i) + "}");
    // Materials are numbered in the order added: red 0, brick.wall 1, metal 2, checker 3. The
    // Primitive calls further down depend on it.
    Gltf::Add(gltf.materials, ColourMaterial("red", 0.8f, 0.1f, 0.1f));
    Gltf::Add(
        gltf.materials,
        "{\"name\":\"brick.wall\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}");
    Gltf::Add(gltf.materials,
              "{\"name\":\"metal\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.6,0.6,0.65,1]},"
              "\"emissiveTexture\":{\"index\":1},\"emissiveFactor\":[1,1,1]}");
    Gltf::Add(
        gltf.materials,
        "{\"name\":\"checker\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":2}}}");

    const int base_mesh = AddMesh(gltf, "Base", {Primitive(gltf, Box(1, 1, 1), 0)});
    // Two primitives with their own materials: one node, merged into one mesh.
    const int arm_mesh = AddMesh(gltf, "Arm",
                                 {Primitive(gltf, Box(0.4f, 1.0f, 0.4f), 1),
                                  Primitive(gltf, Box(0.6f, 0.2f, 0.6f, 0.0f, 0.6f, 0.0f), 2)});
    const int lamp_mesh = AddMesh(gltf, "Lamp", {Primitive(gltf, Box(0.3f, 0.3f, 0.3f), 2)});
    Geometry floor;
    floor.positions = {-5, 0, 5, 5, 0, 5, 5, 0, -5, -5, 0, -5};
    floor.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    // Coordinates up to 4 repeat the checker four times each way, which needs the repeating wrap
    // mode set in the sampler.
    floor.uvs = {0, 0, 4, 0, 4, 4, 0, 4};
    floor.indices = {0, 1, 2, 0, 2, 3};
    const int floor_mesh = AddMesh(gltf, "Floor", {Primitive(gltf, floor, 3)});

    Gltf::Add(gltf.cameras,
              "{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,\"aspectRatio\":1.3333334,"
              "\"znear\":0.1,\"zfar\":200}}");
    Gltf::Add(gltf.lights,
              "{\"name\":\"Omni\",\"type\":\"point\",\"color\":[1,0.9,0.8],\"intensity\":5}");
    Gltf::Add(gltf.lights,
              "{\"name\":\"Sun\",\"type\":\"directional\",\"color\":[1,1,0.9],\"intensity\":2}");
    Gltf::Add(
        gltf.lights,
        "{\"name\":\"Spot\",\"type\":\"spot\",\"intensity\":8,\"spot\":{\"outerConeAngle\":0.6}}");

    // Node indices are fixed by the order below.
    const auto node = [&](const std::string& body) {
        // Unlike the helpers of the later scenes, this one does not add to the roots, because
        // nodes 1 to 9 all hang below node 0.
        return Gltf::Add(gltf.nodes, "{" + body + "}");
    };
    // The children are literal indices. Inserting or moving a node means renumbering these lists
    // and the animation's targets as well.
    node("\"name\":\"Root\",\"children\":[1,5,6,7,8,9]");  // 0
    // The unit box is scaled to half its height and raised by 0.25, so it stands on the floor from
    // y = 0 to 0.5. Its children inherit the scale: the arm's offset of 1.5 becomes 0.75, which
    // puts the arm's origin at a height of 1.
    node("\"name\":\"Base\",\"mesh\":" + std::to_string(base_mesh) +
         ",\"translation\":[0,0.25,0],\"scale\":[2,0.5,2],\"children\":[2,3]");  // 1
    node("\"name\":\"Arm\",\"mesh\":" + std::to_string(arm_mesh) +
         ",\"translation\":[0,1.5,0]");                                     // 2
    node("\"name\":\"Pivot\",\"translation\":[0.5,0,0],\"children\":[4]");  // 3
    node("\"name\":\"Lamp\",\"mesh\":" + std::to_string(lamp_mesh) +
         ",\"translation\":[0,2,0]");  // 4
    // Aims the camera at a point 1.5 lower and 8 units ahead, so from (0, 2, 8) it looks at (0,
    // 0.5, 0). The pitch is about -10.6 degrees.
    const float pitch = -std::atan2(1.5f, 8.0f) * 180.0f / kPi;
    node("\"name\":\"Camera\",\"camera\":0,\"translation\":[0,2,8],\"rotation\":" +
         Numbers(Rotation(1, 0, 0, pitch)));  // 5
    node(
        "\"name\":\"Omni\",\"translation\":[3,4,2],\"extensions\":{\"KHR_lights_punctual\":{"
        "\"light\":0}}");  // 6
    // A punctual light shines along its node's -Z axis. Turning by -60 degrees about X points it
    // 60 degrees below the horizon; the spot light's -90 degrees point it straight down.
    node("\"name\":\"Sun\",\"rotation\":" + Numbers(Rotation(1, 0, 0, -60)) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":1}}");  // 7
    node("\"name\":\"Spot\",\"translation\":[-3,3,0],\"rotation\":" +
         Numbers(Rotation(1, 0, 0, -90)) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":2}}");    // 8
    node("\"name\":\"Floor\",\"mesh\":" + std::to_string(floor_mesh));  // 9
    // Node 0 is the only root. The others must not be listed too, since they are reached as its
    // children.
    gltf.roots.push_back(0);

    // The arm turns half a revolution about Y and rises over one second.
    const int times3 = gltf.Floats({0.0f, 0.5f, 1.0f}, 1, true, 0);
    std::vector<float> turns;
    // The key at 90 degrees settles the direction: between 0 and 180 degrees alone, both ways
    // round would be equally short.
    for (float degrees : {0.0f, 90.0f, 180.0f})
        for (float v : Rotation(0, 1, 0, degrees)) turns.push_back(v);
    const int rotations = gltf.Floats(turns, 4, false, 0);
    const int times2 = gltf.Floats({0.0f, 1.0f}, 1, true, 0);
    // The first key repeats the arm's own translation, so it does not jump at the start. The rise
    // of 1.5 is scaled by the base, so the arm climbs 0.75 in the scene.
    const int translations = gltf.Floats({0, 1.5f, 0, 0, 3.0f, 0}, 3, false, 0);
    Gltf::Add(gltf.animations,
              "{\"name\":\"ArmTurn\",\"samplers\":["
              "{\"input\":" +
                  std::to_string(times3) + ",\"output\":" + std::to_string(rotations) +
                  "},"
                  "{\"input\":" +
                  std::to_string(times2) + ",\"output\":" + std::to_string(translations) +
                  "}],"
                  "\"channels\":[{\"sampler\":0,\"target\":{\"node\":2,\"path\":\"rotation\"}},"
                  "{\"sampler\":1,\"target\":{\"node\":2,\"path\":\"translation\"}}]}");

    const std::vector<uint8_t> tga = Tga(8, 8), bmp = Bmp(4, 4);
    // The paths match the image URIs above, which are relative to the .gltf file. The first
    // failure ends the chain and leaves its message in `error`.
    return WriteBytes(directory + "/textures/brick.tga", tga.data(), tga.size(), error) &&
           WriteBytes(directory + "/textures/glow.bmp", bmp.data(), bmp.size(), error) &&
           gltf.Write(directory, "showcase", error);
}

// Makes a box that bends with two bones. Primitive knows nothing of skinning, so the joint and
// weight accessors are built here and spliced into its text before the mesh is registered.
bool WriteSkinnedScene(const std::string& directory, std::string& error) {
    Gltf gltf;
    Gltf::Add(gltf.materials, ColourMaterial("skin", 0.9f, 0.7f, 0.6f));
    const Geometry box = Box(0.5f, 2.0f, 0.5f);
    // The upper half follows Bone1 alone; the lower half is shared equally by both bones.
    std::vector<uint8_t> joints;
    std::vector<float> weights;
    for (size_t v = 0; v < box.positions.size() / 3; ++v) {
        // The box's vertices lie at y = -1 or y = 1, so the sign alone separates the 12 upper from
        // the 12 lower ones.
        const bool upper = box.positions[3 * v + 1] > 0;
        joints.insert(joints.end(), {static_cast<uint8_t>(upper ? 1 : 0), 1, 0, 0});
        // The four weights of a vertex must add up to 1: 1 + 0 for the upper half, 0.5 + 0.5 for
        // the lower.
        weights.insert(weights.end(), {upper ? 1.0f : 0.5f, upper ? 0.0f : 0.5f, 0.0f, 0.0f});
    }
    std::string primitive = Primitive(gltf, box, 0);
    const int joint_view = gltf.View(joints.data(), joints.size(), 34962);
    // Built by hand because joint numbers are stored as unsigned bytes (5121) and Floats writes
    // only floats. Four bytes a vertex also keep each element aligned to 4.
    const int joint_accessor =
        Gltf::Add(gltf.accessors, "{\"bufferView\":" + std::to_string(joint_view) +
                                      ",\"componentType\":5121,\"count\":" +
                                      std::to_string(joints.size() / 4) + ",\"type\":\"VEC4\"}");
    const int weight_accessor = gltf.Floats(weights, 4);
    // Replacing zero characters inserts the text in front of POSITION, inside the attributes
    // object. This relies on Primitive writing that key.
    primitive.replace(primitive.find("\"POSITION\""), 0,
                      "\"JOINTS_0\":" + std::to_string(joint_accessor) +
                          ",\"WEIGHTS_0\":" + std::to_string(weight_accessor) + ",");
    const int mesh = AddMesh(gltf, "Figure", {primitive});
    // Inverse bind matrices (column-major) of the bones at (0, -1, 0) and (0, 1, 0).
    const int inverse_bind = gltf.Floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1,  0, 1,  //
                                          1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1},
                                         16, false, 0);
    // These are node indices, whereas the vertex joints count positions in this list: joint 0 is
    // node 1 (Bone0) and joint 1 is node 2 (Bone1). The matrices must follow the same order.
    Gltf::Add(gltf.skins,
              "{\"joints\":[1,2],\"inverseBindMatrices\":" + std::to_string(inverse_bind) + "}");
    // Set before the nodes exist, so the three additions below must keep their order. Node 2 is
    // missing because it is a child of node 1.
    gltf.roots = {0, 1};
    Gltf::Add(gltf.nodes, "{\"name\":\"Figure\",\"mesh\":" + std::to_string(mesh) + ",\"skin\":0}");
    Gltf::Add(gltf.nodes, "{\"name\":\"Bone0\",\"translation\":[0,-1,0],\"children\":[2]}");
    // The offset is relative to Bone0, so Bone1 stands at y = -1 + 2 = 1, the position its inverse
    // bind matrix cancels.
    Gltf::Add(gltf.nodes, "{\"name\":\"Bone1\",\"translation\":[0,2,0]}");
    return gltf.Write(directory, "skinned", error);
}

// Makes a wavy sheet with at least the requested number of triangles. The count is raised to 2 at
// the least and then to the next even number, as each grid cell has two: 5 triangles become 3
// cells and so 6.
bool WriteGridScene(const std::string& directory, int triangles, std::string& error) {
    const int quads = (std::max(triangles, 2) + 1) / 2;
    // Starts at the square root and goes down to the nearest divisor, so that the cells fill the
    // grid exactly and it is as square as possible. 1000 triangles are 500 cells: from 22 it falls
    // to 20, giving 20 columns and 25 rows. It stops at 1 at the latest, which is what a prime
    // count gives.
    int columns = static_cast<int>(std::sqrt(static_cast<double>(quads)));
    while (quads % columns) --columns;
    const int rows = quads / columns;
    Geometry g;
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c <= columns; ++c) {
            // The sheet spans -10 to 10 on both axes whatever the number of cells, so more
            // triangles make it finer, not larger.
            const float x = 20.0f * static_cast<float>(c) / static_cast<float>(columns) - 10.0f;
            const float z = 20.0f * static_cast<float>(r) / static_cast<float>(rows) - 10.0f;
            const float y = 0.5f * std::sin(x) * std::cos(z);
            // The surface's normal: (-dy/dx, 1, -dy/dz), normalised.
            float n[3] = {-0.5f * std::cos(x) * std::cos(z), 1.0f,
                          0.5f * std::sin(x) * std::sin(z)};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            g.positions.insert(g.positions.end(), {x, y, z});
            g.normals.insert(g.normals.end(), {n[0] / length, n[1] / length, n[2] / length});
            // The texture repeats every eight cells, so its size in the scene depends on the
            // triangle count.
            g.uvs.insert(g.uvs.end(), {static_cast<float>(c) / 8.0f, static_cast<float>(r) / 8.0f});
        }
    // A row has one vertex more than it has cells, hence the stride of columns + 1.
    const auto at = [&](int r, int c) { return static_cast<uint32_t>(r * (columns + 1) + c); };
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            // Counter-clockwise seen from above (+Y).
            g.indices.insert(g.indices.end(), {at(r, c), at(r + 1, c), at(r + 1, c + 1)});
            g.indices.insert(g.indices.end(), {at(r, c), at(r + 1, c + 1), at(r, c + 1)});
        }
    Gltf gltf;
    Gltf::Add(gltf.materials, ColourMaterial("sand", 0.9f, 0.8f, 0.5f));
    const int mesh = AddMesh(gltf, "Grid", {Primitive(gltf, g, 0)});
    Gltf::Add(
        gltf.cameras,
        "{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.9,\"znear\":0.1,\"zfar\":100}}");
    // From (0, 8, 14), looking 30 degrees down meets y = 0 about 13.9 units ahead, close to the
    // middle of the sheet.
    const float pitch = -30.0f;
    gltf.roots.push_back(static_cast<float>(
        Gltf::Add(gltf.nodes, "{\"name\":\"Grid\",\"mesh\":" + std::to_string(mesh) + "}")));
    gltf.roots.push_back(static_cast<float>(Gltf::Add(
        gltf.nodes, "{\"name\":\"Camera\",\"camera\":0,\"translation\":[0,8,14],\"rotation\":" +
                        Numbers(Rotation(1, 0, 0, pitch)) + "}")));
    return gltf.Write(directory, "grid", error);
}

// Lays out a mirror floor with an orb, circling moons and pillars, seen by one moving and two
// fixed cameras. The pictures are referred to by name only and are not written here, so they must
// lie where those names resolve.
bool WriteStageScene(const std::string& directory, std::string& error) {
    Gltf gltf;
    // The textures are the sample demo's own (data/textures/), named by file alone.
    Gltf::Add(gltf.samplers, "{\"wrapS\":10497,\"wrapT\":10497}");
    for (const char* file : {"rock.tga", "gradient.tga", "checker.tga"}) {
        Gltf::Add(gltf.images, std::string("{\"uri\":\"") + file + "\"}");
        // The size is read before Add appends, so it is the index of the new texture and also of
        // the image added just above.
        Gltf::Add(gltf.textures,
                  "{\"sampler\":0,\"source\":" + std::to_string(gltf.textures.size()) + "}");
    }
    // Material names become shader names: "MIRROR" is the demo's mirror shader.
    const int mirror = Gltf::Add(gltf.materials, ColourMaterial("MIRROR", 1.0f, 1.0f, 1.0f));
    const int rock = Gltf::Add(gltf.materials, TextureMaterial("stage_rock", 0));
    const int glass = Gltf::Add(gltf.materials, TextureMaterial("stage_glass", 1));
    const int tiles = Gltf::Add(gltf.materials, TextureMaterial("stage_tiles", 2));
    const int sky = Gltf::Add(gltf.materials, ColourMaterial("stage_sky", 0.1f, 0.06f, 0.2f));

    // The mirror: the renderer takes its first triangle's first vertex as the corner between
    // the other two, so the quad is split along the diagonal that leaves that corner whole.
    Geometry mirror_quad;
    mirror_quad.positions = {-6.5f, 0, 6.5f, 6.5f, 0, 6.5f, 6.5f, 0, -6.5f, -6.5f, 0, -6.5f};
    mirror_quad.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    mirror_quad.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    mirror_quad.indices = {0, 1, 3, 1, 2, 3};
    const int mirror_mesh = AddMesh(gltf, "Mirror", {Primitive(gltf, mirror_quad, mirror)});
    // A checkered floor framing the mirror, far enough out for the fog to swallow its edge.
    Geometry floor;
    // Each row is min x, min z, max x, max z. The four strips surround the 13 x 13 mirror without
    // overlapping it, and together they fill a square of 40 units.
    const float kFrame[4][4] = {{-20, -20, 20, -6.5f},
                                {-20, 6.5f, 20, 20},
                                {-20, -6.5f, -6.5f, 6.5f},
                                {6.5f, -6.5f, 20, 6.5f}};
    for (const auto& r : kFrame) {
        const uint32_t first = static_cast<uint32_t>(floor.positions.size() / 3);
        // Starts at the corner with the least x and greatest z, then goes round counter-clockwise
        // as seen from above, so the floor's front faces up.
        for (const auto& corner : {std::pair{r[0], r[3]}, std::pair{r[2], r[3]},
                                   std::pair{r[2], r[1]}, std::pair{r[0], r[1]}}) {
            floor.positions.insert(floor.positions.end(), {corner.first, 0, corner.second});
            floor.normals.insert(floor.normals.end(), {0, 1, 0});
            // One checker square a unit wide.
            floor.uvs.insert(floor.uvs.end(), {corner.first / 8.0f, corner.second / 8.0f});
        }
        for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) floor.indices.push_back(first + i);
    }
    const int floor_mesh = AddMesh(gltf, "Floor", {Primitive(gltf, floor, tiles)});
    const int orb_mesh = AddMesh(gltf, "Orb", {Primitive(gltf, Sphere(1.0f, 20, 12), rock)});
    // The box is centred at half its height, so the pillar's origin is at its foot and its node
    // can be placed at y = 0.
    const int pillar_mesh =
        AddMesh(gltf, "Pillar", {Primitive(gltf, Box(0.6f, 3.0f, 0.6f, 0.0f, 1.5f, 0.0f), glass)});
    const int moon_mesh = AddMesh(gltf, "Moon", {Primitive(gltf, Box(0.4f, 0.4f, 0.4f), glass)});
    // A room far beyond the fog's end: behind everything the fog colour alone is seen.
    const int sky_mesh = AddMesh(gltf, "Sky", {Primitive(gltf, Inside(Box(80, 40, 80)), sky)});

    // One camera object per camera node: nodes sharing one are exported as one camera.
    for (int i = 0; i < 3; ++i)
        Gltf::Add(gltf.cameras,
                  "{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.75,\"aspectRatio\":"
                  "1.3333334,\"znear\":0.5,\"zfar\":200}}");
    Gltf::Add(
        gltf.lights,
        "{\"name\":\"Sun\",\"type\":\"directional\",\"color\":[0.75,0.8,1],\"intensity\":1.2}");
    Gltf::Add(gltf.lights,
              "{\"name\":\"Glow\",\"type\":\"point\",\"color\":[1,0.55,0.25],\"intensity\":6}");

    const auto node = [&](const std::string& body) {
        // The size before the addition is the index the new node will get. Nodes made through this
        // helper are therefore roots, and children must be added without it.
        gltf.roots.push_back(static_cast<float>(gltf.nodes.size()));
        return Gltf::Add(gltf.nodes, "{" + body + "}");
    };
    const auto at = [](float x, float y, float z) { return Numbers({x, y, z}); };
    node("\"name\":\"Mirror\",\"mesh\":" + std::to_string(mirror_mesh));
    node("\"name\":\"Floor\",\"mesh\":" + std::to_string(floor_mesh));
    // Raised by 10, the 40 units high room reaches from y = -10 to 30 and so encloses the floor.
    node("\"name\":\"Sky\",\"mesh\":" + std::to_string(sky_mesh) +
         ",\"translation\":" + at(0, 10, 0));
    const int orb = node("\"name\":\"Orb\",\"mesh\":" + std::to_string(orb_mesh) +
                         ",\"translation\":" + at(0, 1.8f, 0));
    for (int i = 0; i < 6; ++i) {
        // The half step puts the pillars at 30, 90, 150 degrees and so on. At radius 9 they stand
        // outside the mirror, the first at about x = 4.5, z = 7.8.
        const float angle = 2.0f * kPi * (static_cast<float>(i) + 0.5f) / 6.0f;
        node("\"name\":\"Pillar" + std::to_string(i) +
             "\",\"mesh\":" + std::to_string(pillar_mesh) +
             ",\"translation\":" + at(9.0f * std::sin(angle), 0, 9.0f * std::cos(angle)) +
             ",\"rotation\":" + Numbers(Rotation(0, 1, 0, angle * 180.0f / kPi)));
    }
    // Three moons on a turning hub circle the orb.
    const int hub = static_cast<int>(gltf.nodes.size());
    // Names its children before they exist, so the three moons must be the very next nodes added.
    node("\"name\":\"Hub\",\"translation\":" + at(0, 1.8f, 0) + ",\"children\":[" +
         std::to_string(hub + 1) + "," + std::to_string(hub + 2) + "," + std::to_string(hub + 3) +
         "]");
    for (int i = 0; i < 3; ++i) {
        const float angle = 2.0f * kPi * static_cast<float>(i) / 3.0f;
        // Added directly and not through `node`, since a child of the hub must not be a root as
        // well. At angles of 0, 120 and 240 degrees, cos(3 * angle) is 1, so all three moons float
        // 0.3 above the hub's centre.
        Gltf::Add(gltf.nodes, "{\"name\":\"Moon" + std::to_string(i) +
                                  "\",\"mesh\":" + std::to_string(moon_mesh) + ",\"translation\":" +
                                  at(2.0f * std::sin(angle), 0.3f * std::cos(3 * angle),
                                     2.0f * std::cos(angle)) +
                                  ",\"rotation\":" + Numbers(Rotation(0.6f, 0.8f, 0, 35)) + "}");
    }
    node("\"name\":\"Sun\",\"rotation\":" +
         Numbers(Multiply(Rotation(0, 1, 0, -35), Rotation(1, 0, 0, -50))) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}");
    node("\"name\":\"Glow\",\"translation\":" + at(4.0f, 3.0f, -1.0f) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":1}}");

    // Cameras: Orbit sweeps round and down over ten seconds; Low and High stand still for cuts.
    const float target[3] = {0, 1.5f, 0};
    const auto orbit_eye = [](float t, float eye[3]) {
        // From t = 0 to 10 the angle goes from 20 to 140 degrees, the radius from 7.5 to 5.5 and
        // the height from 3.6 to 1.6. The camera thus stays inside the ring of pillars.
        const float angle = (20.0f + 12.0f * t) * kPi / 180.0f;
        const float radius = 7.5f - 0.2f * t;
        eye[0] = radius * std::sin(angle), eye[1] = 3.6f - 0.2f * t,
        eye[2] = radius * std::cos(angle);
    };
    // Has no pose of its own: the two channels below supply its position and direction.
    const int orbit = node("\"name\":\"Orbit\",\"camera\":0");
    const float low_eye[3] = {-3.6f, 0.5f, 7.7f}, high_eye[3] = {1.5f, 8.5f, 7.5f};
    const float high_target[3] = {0, 0.6f, 0};
    // Low looks at the floor between the orb and its reflection.
    const float low_target[3] = {0, 0.3f, 0};
    node("\"name\":\"Low\",\"camera\":1,\"translation\":" + at(low_eye[0], low_eye[1], low_eye[2]) +
         ",\"rotation\":" + Numbers(LookAt(low_eye, low_target)));
    node("\"name\":\"High\",\"camera\":2,\"translation\":" +
         at(high_eye[0], high_eye[1], high_eye[2]) +
         ",\"rotation\":" + Numbers(LookAt(high_eye, high_target)));

    Animation animation(gltf);
    const auto orbit_at = [&](float t) {
        float eye[3];
        orbit_eye(t, eye);
        return std::vector<float>{eye[0], eye[1], eye[2]};
    };
    animation.Channel(orbit, "translation", 10.0f, 0.25f, orbit_at);
    // Computes the eye again at the same key times as the translation, so each direction belongs
    // to the position it was worked out for.
    animation.Channel(orbit, "rotation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        orbit_eye(t, eye);
        return LookAt(eye, target);
    });
    // The orb turns once every four seconds and bobs once a second, every other beat.
    animation.Channel(orb, "translation", 12.0f, 0.125f, [](float t) {
        // Eight keys for each bob of one second, between heights 1.6 and 2. A step of half a
        // second would hit only the zeros of the sine and show no movement.
        return std::vector<float>{0, 1.8f + 0.2f * std::sin(2.0f * kPi * t), 0};
    });
    // The tilt of 20 degrees comes first and the spin about the upright axis after it, so the
    // tilted pole travels round. Twelve seconds are three full turns, and the bobbing also ends
    // where it began.
    animation.Channel(orb, "rotation", 12.0f, 0.125f, [](float t) {
        return Multiply(Rotation(0, 1, 0, 90.0f * t), Rotation(0, 0, 1, 20));
    });
    // At -60 degrees a second the moons circle against the orb's spin, once in six seconds.
    // Half-second keys lie 30 degrees apart, near enough for the blend between them to keep that
    // direction.
    animation.Channel(hub, "rotation", 12.0f, 0.5f,
                      [](float t) { return Rotation(0, 1, 0, -60.0f * t); });
    animation.Add("Stage");
    return gltf.Write(directory, "stage", error);
}

// The special objects' hall: each "@" mesh is a small placeholder whose name, pose and material
// the scene turns into the object itself. Objects are big (a spherical object fits a sphere of
// radius 30), so the hall is too.
bool WriteHallScene(const std::string& directory, std::string& error) {
    // As on the stage, the pictures are only named, and the texture numbers 0 to 3 follow the
    // order of the file list.
    Gltf gltf;
    Gltf::Add(gltf.samplers, "{\"wrapS\":10497,\"wrapT\":10497}");
    for (const char* file : {"rock.tga", "gradient.tga", "checker.tga", "spark.tga"}) {
        Gltf::Add(gltf.images, std::string("{\"uri\":\"") + file + "\"}");
        Gltf::Add(gltf.textures,
                  "{\"sampler\":0,\"source\":" + std::to_string(gltf.textures.size()) + "}");
    }
    const int rock = Gltf::Add(gltf.materials, TextureMaterial("hall_rock", 0));
    const int glass = Gltf::Add(gltf.materials, TextureMaterial("hall_glass", 1));
    const int tiles = Gltf::Add(gltf.materials, TextureMaterial("hall_tiles", 2));
    const int sparks = Gltf::Add(gltf.materials, TextureMaterial("hall_sparks", 3));
    const int walls = Gltf::Add(gltf.materials, ColourMaterial("hall_walls", 0.05f, 0.04f, 0.1f));

    Geometry floor;
    floor.positions = {-200, 0, 200, 200, 0, 200, 200, 0, -200, -200, 0, -200};
    floor.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    // From -3 to 3 the picture repeats six times over 400 units.
    floor.uvs = {-3, 3, 3, 3, 3, -3, -3, -3};
    floor.indices = {0, 1, 2, 0, 2, 3};
    const int floor_mesh = AddMesh(gltf, "Floor", {Primitive(gltf, floor, tiles)});
    // Centred at a height of 100, the room spans y = -50 to 250 and 300 units to each side, which
    // leaves the camera's circle of radius 150 well inside.
    const int walls_mesh =
        AddMesh(gltf, "Walls", {Primitive(gltf, Inside(Box(600, 300, 600, 0, 100, 0)), walls)});
    // A placeholder contributes its name and material, while its position comes from the node. The
    // nodes below repeat the mesh's name.
    const auto placeholder = [&](const std::string& name, int material) {
        return AddMesh(gltf, name, {Primitive(gltf, Box(1, 1, 1), material)});
    };
    const int spherical = placeholder("@SPHERICAL01", glass);
    const int beat_ball = placeholder("@BOLASYNC01", rock);
    const int distort = placeholder("@DISTORTBALL01", glass);
    const int particles = placeholder("@PARTICLE01", sparks);

    Gltf::Add(gltf.cameras,
              "{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,\"aspectRatio\":"
              "1.3333334,\"znear\":2,\"zfar\":2000}}");
    Gltf::Add(
        gltf.lights,
        "{\"name\":\"Key\",\"type\":\"directional\",\"color\":[1,0.9,0.8],\"intensity\":1.3}");
    Gltf::Add(gltf.lights,
              "{\"name\":\"Fill\",\"type\":\"directional\",\"color\":[0.3,0.4,0.9],"
              "\"intensity\":0.8}");

    const auto node = [&](const std::string& body) {
        gltf.roots.push_back(static_cast<float>(gltf.nodes.size()));
        return Gltf::Add(gltf.nodes, "{" + body + "}");
    };
    const auto at = [](float x, float y, float z) { return Numbers({x, y, z}); };
    node("\"name\":\"Floor\",\"mesh\":" + std::to_string(floor_mesh));
    node("\"name\":\"Walls\",\"mesh\":" + std::to_string(walls_mesh));
    // The index is kept because the node is animated later, as with the distort ball; the other
    // two placeholders stand still.
    const int spherical_node =
        node("\"name\":\"@SPHERICAL01\",\"mesh\":" + std::to_string(spherical) +
             ",\"translation\":" + at(-52, 35, -10));
    node("\"name\":\"@BOLASYNC01\",\"mesh\":" + std::to_string(beat_ball) +
         ",\"translation\":" + at(0, 26, -25));
    const int distort_node =
        node("\"name\":\"@DISTORTBALL01\",\"mesh\":" + std::to_string(distort) +
             ",\"translation\":" + at(42, 18, 12));
    // The emitter lies flat in front of the beat ball: particles rise along its y axis.
    node("\"name\":\"@PARTICLE01\",\"mesh\":" + std::to_string(particles) +
         ",\"translation\":" + at(12, 2, 35));
    node("\"name\":\"Key\",\"rotation\":" +
         Numbers(Multiply(Rotation(0, 1, 0, -30), Rotation(1, 0, 0, -45))) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}");
    node("\"name\":\"Fill\",\"rotation\":" +
         Numbers(Multiply(Rotation(0, 1, 0, 150), Rotation(1, 0, 0, -20))) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":1}}");

    // The camera sweeps along the row of objects and back over ten seconds.
    const float target_height = 28.0f;
    const auto eye_at = [](float t, float eye[3]) {
        // The angle goes from -35 to 35 degrees while the eye sinks from 48 to 28. That is the
        // height of the target, so the last view is level.
        const float angle = (-35.0f + 7.0f * t) * kPi / 180.0f;
        eye[0] = 150.0f * std::sin(angle), eye[1] = 48.0f - 2.0f * t,
        eye[2] = 150.0f * std::cos(angle);
    };
    const int sweep = node("\"name\":\"Sweep\",\"camera\":0");
    Animation animation(gltf);
    animation.Channel(sweep, "translation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        eye_at(t, eye);
        return std::vector<float>{eye[0], eye[1], eye[2]};
    });
    animation.Channel(sweep, "rotation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        eye_at(t, eye);
        const float target[3] = {0, target_height, 0};
        return LookAt(eye, target);
    });
    // The spherical object and the distort ball turn slowly.
    animation.Channel(spherical_node, "rotation", 10.0f, 0.25f,
                      [](float t) { return Rotation(0, 1, 0, 18.0f * t); });
    // The axis is of unit length (0.09 + 0.91 = 1), which Rotation relies on.
    animation.Channel(distort_node, "rotation", 10.0f, 0.25f,
                      [](float t) { return Rotation(0.3f, 0.9539392f, 0, -25.0f * t); });
    animation.Add("Hall");
    return gltf.Write(directory, "hall", error);
}

// The trauma tunnel and the spike tube: both are built in scene coordinates round the origin
// (the tunnel along y, the tube along x), so each has a scene of its own.
bool WriteTunnelScene(const std::string& directory, std::string& error) {
    // No lights are added, so the file does without the light extension altogether.
    Gltf gltf;
    const int material = Gltf::Add(gltf.materials, ColourMaterial("trauma", 1, 1, 1));
    const int mesh = AddMesh(gltf, "@TRAUMA01", {Primitive(gltf, Box(1, 1, 1), material)});
    Gltf::Add(gltf.cameras,
              "{\"type\":\"perspective\",\"perspective\":{\"yfov\":1.1,\"aspectRatio\":"
              "1.3333334,\"znear\":0.5,\"zfar\":500}}");
    const auto node = [&](const std::string& body) {
        gltf.roots.push_back(static_cast<float>(gltf.nodes.size()));
        return Gltf::Add(gltf.nodes, "{" + body + "}");
    };
    node("\"name\":\"@TRAUMA01\",\"mesh\":" + std::to_string(mesh));
    // Inside the tunnel, looking up its axis while rolling slowly.
    const int camera = node("\"name\":\"Inside\",\"camera\":0");
    Animation animation(gltf);
    animation.Channel(camera, "translation", 10.0f, 0.25f, [](float t) {
        // Climbs slowly from y = -20 to -15 in ten seconds.
        return std::vector<float>{0, -20.0f + 0.5f * t, 0};
    });
    animation.Channel(camera, "rotation", 10.0f, 0.25f, [](float t) {
        // The pitch of 90 degrees points the camera up the Y axis. The yaw applied after it turns
        // about that same axis, so it appears as a roll, 200 degrees in all.
        return Multiply(Rotation(0, 1, 0, 20.0f * t), Rotation(1, 0, 0, 90));
    });
    animation.Add("Tunnel");
    return gltf.Write(directory, "tunnel", error);
}

// Places the tube's placeholder at the origin and sends the camera along the x axis, with a point
// light travelling ahead of it. The light's node is animated just as the camera's is.
bool WriteSpikesScene(const std::string& directory, std::string& error) {
    Gltf gltf;
    const int material =
        Gltf::Add(gltf.materials, ColourMaterial("spikes_metal", 0.9f, 0.42f, 0.16f));
    const int mesh = AddMesh(gltf, "@SPIKETUBE01", {Primitive(gltf, Box(1, 1, 1), material)});
    Gltf::Add(gltf.cameras,
              "{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.9,\"aspectRatio\":"
              "1.3333334,\"znear\":1,\"zfar\":1000}}");
    Gltf::Add(
        gltf.lights,
        "{\"name\":\"Key\",\"type\":\"directional\",\"color\":[1,0.8,0.6],\"intensity\":1.2}");
    Gltf::Add(gltf.lights,
              "{\"name\":\"Rim\",\"type\":\"point\",\"color\":[0.4,0.6,1],\"intensity\":8}");
    const auto node = [&](const std::string& body) {
        gltf.roots.push_back(static_cast<float>(gltf.nodes.size()));
        return Gltf::Add(gltf.nodes, "{" + body + "}");
    };
    const auto at = [](float x, float y, float z) { return Numbers({x, y, z}); };
    node("\"name\":\"@SPIKETUBE01\",\"mesh\":" + std::to_string(mesh));
    node("\"name\":\"Key\",\"rotation\":" +
         Numbers(Multiply(Rotation(0, 1, 0, -60), Rotation(1, 0, 0, -40))) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}");
    const int rim = node("\"name\":\"Rim\",\"translation\":" + at(0, -30, -20) +
                         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":1}}");
    // The camera flies along the tube, above and beside it, looking ahead.
    const auto eye_at = [](float t, float eye[3]) {
        // Moves 25 units a second along x, while the height sways between 18 and 26 and the
        // distance in z between 32 and 44. At t = 0 the eye is at (0, 22, 44).
        eye[0] = 25.0f * t, eye[1] = 22.0f + 4.0f * std::sin(0.6f * t),
        eye[2] = 38.0f + 6.0f * std::cos(0.4f * t);
    };
    const int camera = node("\"name\":\"Fly\",\"camera\":0");
    Animation animation(gltf);
    animation.Channel(camera, "translation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        eye_at(t, eye);
        return std::vector<float>{eye[0], eye[1], eye[2]};
    });
    animation.Channel(camera, "rotation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        eye_at(t, eye);
        // Aims at a point on the x axis 45 units further on, so the view leans forward along the
        // tube and the aim moves with the eye.
        const float target[3] = {eye[0] + 45.0f, 0, 0};
        return LookAt(eye, target);
    });
    animation.Channel(rim, "translation", 10.0f, 0.25f, [](float t) {
        // Keeps 30 units ahead of the camera in x, at a fixed place below the axis and on the side
        // away from the camera.
        return std::vector<float>{25.0f * t + 30.0f, -30, -20};
    });
    animation.Add("Spikes");
    return gltf.Write(directory, "spikes", error);
}

// The forge: a floor inside the metaball field's grid (which spans 0 to 64 on every axis), a
// turning blade that casts its shadow on the floor, three glowing lamps on posts and four
// metaballs circling at the centre. Material names are the demo's shaders (the floor receives
// shadows, the blade casts them, the lamps cast beams, the metaballs are sphere-mapped chrome). The
// engine's z runs the other way from glTF's, so the forge stands at glTF z -64..0 to land at 0..64.
bool WriteForgeScene(const std::string& directory, std::string& error) {
    // The texture numbers used below follow the file list: checker 0, rock 1, gradient 2.
    Gltf gltf;
    Gltf::Add(gltf.samplers, "{\"wrapS\":10497,\"wrapT\":10497}");
    for (const char* file : {"checker.tga", "rock.tga", "gradient.tga"}) {
        Gltf::Add(gltf.images, std::string("{\"uri\":\"") + file + "\"}");
        Gltf::Add(gltf.textures,
                  "{\"sampler\":0,\"source\":" + std::to_string(gltf.textures.size()) + "}");
    }
    const int floor_material = Gltf::Add(gltf.materials, TextureMaterial("forge_floor", 0));
    const int blade_material = Gltf::Add(gltf.materials, TextureMaterial("forge_blade", 1));
    const int lamp_material = Gltf::Add(gltf.materials, TextureMaterial("forge_lamp", 2));
    const int post_material =
        Gltf::Add(gltf.materials, ColourMaterial("forge_post", 0.3f, 0.3f, 0.35f));
    const int chrome = Gltf::Add(gltf.materials, ColourMaterial("forge_chrome", 1, 1, 1));
    const int walls = Gltf::Add(gltf.materials, ColourMaterial("forge_walls", 0.06f, 0.05f, 0.08f));

    Geometry floor;
    // Modelled round the origin and moved by its node to (32, 0, -32), so it covers x from 0 to 64
    // and z from -64 to 0.
    floor.positions = {-32, 0, 32, 32, 0, 32, 32, 0, -32, -32, 0, -32};
    floor.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    floor.uvs = {0, 4, 4, 4, 4, 0, 0, 0};
    floor.indices = {0, 1, 2, 0, 2, 3};
    const int floor_mesh = AddMesh(gltf, "Floor", {Primitive(gltf, floor, floor_material)});
    const int walls_mesh =
        AddMesh(gltf, "Walls", {Primitive(gltf, Inside(Box(300, 150, 300)), walls)});
    // Two crossed bars: a closed caster whose shadow sweeps the floor as it turns.
    Geometry blade = Box(24, 1.2f, 3, 0, 0, 0);
    const Geometry cross = Box(3, 1.2f, 24, 0, 0, 0);
    // Must be taken before the second bar's vertices are appended. The first bar has 24, so the
    // second bar's indices are shifted by 24 and point at its own vertices.
    const uint32_t base = static_cast<uint32_t>(blade.positions.size() / 3);
    blade.positions.insert(blade.positions.end(), cross.positions.begin(), cross.positions.end());
    blade.normals.insert(blade.normals.end(), cross.normals.begin(), cross.normals.end());
    blade.uvs.insert(blade.uvs.end(), cross.uvs.begin(), cross.uvs.end());
    for (uint32_t index : cross.indices) blade.indices.push_back(base + index);
    const int blade_mesh = AddMesh(gltf, "Blade", {Primitive(gltf, blade, blade_material)});
    const int lamp_mesh =
        AddMesh(gltf, "Lamp", {Primitive(gltf, Sphere(1.6f, 16, 10), lamp_material)});
    // 14 units high with its foot at the origin. A lamp of radius 1.6 placed at 15.6 therefore
    // just touches the top.
    const int post_mesh =
        AddMesh(gltf, "Post", {Primitive(gltf, Box(0.8f, 14, 0.8f, 0, 7, 0), post_material)});
    const int ball_mesh =
        AddMesh(gltf, "@METABALL", {Primitive(gltf, Box(0.5f, 0.5f, 0.5f), chrome)});

    Gltf::Add(gltf.cameras,
              "{\"type\":\"perspective\",\"perspective\":{\"yfov\":0.8,\"aspectRatio\":"
              "1.3333334,\"znear\":1,\"zfar\":1000}}");
    Gltf::Add(
        gltf.lights,
        "{\"name\":\"Sun\",\"type\":\"directional\",\"color\":[1,0.9,0.75],\"intensity\":1.4}");
    Gltf::Add(gltf.lights,
              "{\"name\":\"Fill\",\"type\":\"directional\",\"color\":[0.35,0.4,0.7],"
              "\"intensity\":1}");

    const auto node = [&](const std::string& body) {
        gltf.roots.push_back(static_cast<float>(gltf.nodes.size()));
        return Gltf::Add(gltf.nodes, "{" + body + "}");
    };
    const auto at = [](float x, float y, float z) { return Numbers({x, y, z}); };
    node("\"name\":\"Floor\",\"mesh\":" + std::to_string(floor_mesh) +
         ",\"translation\":" + at(32, 0, -32));
    node("\"name\":\"Walls\",\"mesh\":" + std::to_string(walls_mesh) +
         ",\"translation\":" + at(32, 60, -32));
    const int blade_node = node("\"name\":\"Blade\",\"mesh\":" + std::to_string(blade_mesh) +
                                ",\"translation\":" + at(32, 16, -32));
    for (int i = 0; i < 3; ++i) {
        // Places the posts at 30, 150 and 270 degrees round the centre. At a distance of 22 they
        // stand clear of the blade, which reaches about 12.
        const float angle = 2.0f * kPi * (static_cast<float>(i) + 0.25f) / 3.0f;
        const float x = 32.0f + 22.0f * std::sin(angle), z = -32.0f - 22.0f * std::cos(angle);
        node("\"name\":\"Post" + std::to_string(i) + "\",\"mesh\":" + std::to_string(post_mesh) +
             ",\"translation\":" + at(x, 0, z));
        node("\"name\":\"Lamp" + std::to_string(i) + "\",\"mesh\":" + std::to_string(lamp_mesh) +
             ",\"translation\":" + at(x, 15.6f, z));
    }
    // Keeps the node numbers for the animation loop below. The balls get no translation here, as
    // their channels supply it.
    std::vector<int> balls;
    for (int i = 0; i < 4; ++i)
        balls.push_back(node("\"name\":\"@METABALL" + std::to_string(i) +
                             "\",\"mesh\":" + std::to_string(ball_mesh)));
    node("\"name\":\"Sun\",\"rotation\":" +
         Numbers(Multiply(Rotation(0, 1, 0, 30), Rotation(1, 0, 0, -60))) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}");
    node("\"name\":\"Fill\",\"rotation\":" +
         Numbers(Multiply(Rotation(0, 1, 0, 200), Rotation(1, 0, 0, -25))) +
         ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":1}}");

    // The camera circles the forge at a third of a turn in ten seconds.
    const float target[3] = {32, 7, -32};
    const auto eye_at = [](float t, float eye[3]) {
        // Starts at 200 degrees and ends at 320, at a constant 62 units from the centre, while the
        // eye sinks from 30 to 22. Z is subtracted to match the placing of the posts and the
        // balls.
        const float angle = (200.0f + 12.0f * t) * kPi / 180.0f;
        eye[0] = 32.0f + 62.0f * std::sin(angle), eye[1] = 30.0f - 0.8f * t,
        eye[2] = -32.0f - 62.0f * std::cos(angle);
    };
    const int orbit = node("\"name\":\"Orbit\",\"camera\":0");
    Animation animation(gltf);
    animation.Channel(orbit, "translation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        eye_at(t, eye);
        return std::vector<float>{eye[0], eye[1], eye[2]};
    });
    animation.Channel(orbit, "rotation", 10.0f, 0.25f, [&](float t) {
        float eye[3];
        eye_at(t, eye);
        return LookAt(eye, target);
    });
    // The blade turns a quarter a second, on the beat's half; the balls circle, meet and part:
    // all four fly out together to 15 units from the centre, where each stands alone, and melt
    // into one at 2 units, a whole cycle every two seconds, so the forge's four seconds show
    // both twice.
    animation.Channel(blade_node, "rotation", 10.0f, 0.125f,
                      [](float t) { return Rotation(0, 1, 0, 45.0f * t); });
    for (int i = 0; i < 4; ++i) {
        // The balls start a quarter turn apart, at 0, 90, 180 and 270 degrees.
        const float phase = static_cast<float>(i) * kPi / 2.0f;
        animation.Channel(
            balls[static_cast<size_t>(i)], "translation", 10.0f, 0.125f, [phase, i](float t) {
                // Even balls circle one way and odd ones the other, at 1.5 radians a second.
                const float a = phase + 1.5f * t * (i % 2 ? -1.0f : 1.0f);
                // At t = 0 the cosine is 1 and r = 2; at t = 1 it is -1 and r = 15; at t = 2 it is
                // 2 again. The same r for all four makes them part and meet together. Even at 15
                // units x stays between 17 and 47, inside the field's 0 to 64.
                const float r = 8.5f - 6.5f * std::cos(kPi * t);
                return std::vector<float>{32.0f + r * std::sin(a), 7.0f + 1.5f * std::sin(2.0f * a),
                                          -32.0f - r * std::cos(a)};
            });
    }
    // Comes after the loop, so that camera, blade and all four balls are in the same animation.
    animation.Add("Forge");
    return gltf.Write(directory, "forge", error);
}

}  // namespace qvn::tools
