// Contents: value conversion and the block helper; SCENEINFO, TEXTURE, MATERIAL; common node
// fields; MAXMESH with SKIN and FACES; CAMERA; LIGHT; CONTROLLER; HELPER; the whole file.
#include "scene/scene_text_reader.h"

#include <cmath>
#include <cstdio>

#include "app/diagnostics.h"
#include "app/tag_reader.h"
#include "scene/scene_tags.h"

namespace qvn {

namespace tags = scene_tags;

// Turns the tag tree of a scene text file into the plain records of SceneTextData, checking values
// as they are copied. A path enters through ReadSceneText, and ReadSceneTree then runs the readers
// in a fixed order: scene info goes first because lights take its ambient colour and controllers
// its frame rate. Readers wrap a node in a Block, which finds fields, converts them and, on
// failure, writes one sentence into a `why` string shared with the caller. The first reader to
// return false ends the load with that sentence shown and the data emptied. Scene info and helpers
// are more lenient: unusable scene values keep their defaults and unusable helpers are dropped.
uint32_t MaterialRecord::PackedDiffuseColor() const {
    return ColorChannelByte(diffuse_color.x) * 65536u + ColorChannelByte(diffuse_color.y) * 256u +
           ColorChannelByte(diffuse_color.z);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Values

enum class Conversion { kOk, kWrongKind, kNotFinite, kOutOfRange };

// Accepts an integer, or a real whose value fits, so a field written as "3.0" still serves as an
// integer. `out` is written only when the result is kOk.
Conversion ToInt(const TagNode& value, int32_t& out) {
    if (value.Kind() == TagKind::kInteger) {
        out = value.AsInt();
        return Conversion::kOk;
    }
    if (value.Kind() != TagKind::kReal) return Conversion::kWrongKind;
    const float real = value.AsFloat();
    if (!std::isfinite(real)) return Conversion::kNotFinite;
    // The range is tested before the integer is asked for, because C++ leaves converting a float
    // that does not fit undefined. The upper bound is exclusive: 2147483648 fails, while the next
    // float below it, 2147483520, passes.
    if (real <= -2147483649.0f || real >= 2147483648.0f) return Conversion::kOutOfRange;
    out = value.AsInt();
    return Conversion::kOk;
}

// Integers are accepted too, so a coordinate written without a decimal point is not an error. On
// failure `out` keeps its old value, which lets callers preset a default.
Conversion ToReal(const TagNode& value, float& out) {
    if (value.Kind() != TagKind::kReal && value.Kind() != TagKind::kInteger)
        return Conversion::kWrongKind;
    const float real = value.AsFloat();
    if (!std::isfinite(real)) return Conversion::kNotFinite;
    out = real + 0.0f;  // "-0.000000" reads as +0, so equal positions compare equal bit for bit
    return Conversion::kOk;
}

// Returns the tail of a sentence that BadValue starts with the field name and position, so a new
// Conversion value needs wording that continues that sentence.
const char* Describe(Conversion conversion) {
    switch (conversion) {
        case Conversion::kWrongKind:
            return "is not a number";
        case Conversion::kNotFinite:
            return "is not a finite number";
        case Conversion::kOutOfRange:
            return "is not an integer in range";
        case Conversion::kOk:
            break;
    }
    return "";
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Cuts to at most `limit` bytes without splitting a UTF-8 character.
void CutName(std::string& name, size_t limit) {
    if (name.size() <= limit) return;
    // name[cut] is the first byte to be dropped, so the cut moves back while that byte is a UTF-8
    // continuation byte (10xxxxxx). With a limit of 255 and a two-byte character at bytes 254 and
    // 255, byte 255 is a continuation, the cut moves to 254 and the whole character goes.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
}

// ---------------------------------------------------------------------------------------------
// One block: finds its fields and describes what is wrong with them.

class Block {
  public:
    // Keeps references to `node` and `why`, so both must outlive the Block; `what` is its own copy
    // and becomes the prefix of every message.
    Block(const TagNode& node, std::string what, std::string& why)
        : node_(node), what_(std::move(what)), why_(why) {}

    const std::string& What() const { return what_; }
    // Handed to nested Blocks so that their messages land in the same string as this one's.
    std::string& Why() const { return why_; }
    const TagNode* Element(const char* name) const { return FindElement(&node_, name); }

    // Returning false lets a caller write "return Fail(...)" and report and stop in one step. It
    // can be const because the text goes to the referenced string, not into the Block. Each call
    // replaces the previous message.
    bool Fail(const std::string& text) const {
        why_ = what_ + ": " + text;
        return false;
    }
    bool Missing(const char* name) const { return Fail(std::string(name) + " is missing"); }

    bool Int(const char* name, int32_t& out) const {
        const TagNode* element = Element(name);
        return element ? IntIn(element, name, out) : Missing(name);
    }
    // An absent element counts as success and leaves `out` alone, so the caller must initialise it
    // with the default. An element that is present but malformed still fails.
    bool OptionalInt(const char* name, int32_t& out, bool* present = nullptr) const {
        const TagNode* element = Element(name);
        if (present) *present = element != nullptr;
        return element ? IntIn(element, name, out) : true;
    }
    bool Reals(const char* name, float* out, int count) const {
        const TagNode* element = Element(name);
        return element ? RealsIn(element, name, out, count) : Missing(name);
    }
    // Follows OptionalInt's rule for absence, with `out` needing room for `count` floats.
    // `present` tells a value that was written apart from a default that was kept.
    bool OptionalReals(const char* name, float* out, int count, bool* present = nullptr) const {
        const TagNode* element = Element(name);
        if (present) *present = element != nullptr;
        return element ? RealsIn(element, name, out, count) : true;
    }
    // Reads into a temporary array first, so `out` is untouched on failure; the file's component
    // order is x, y, z, w, and QuaternionFromFileOrder makes the conversion.
    bool Quat(const char* name, Quaternion& out) const {
        float xyzw[4];
        if (!Reals(name, xyzw, 4)) return false;
        out = QuaternionFromFileOrder(xyzw[0], xyzw[1], xyzw[2], xyzw[3]);
        return true;
    }
    bool Vector(const char* name, Float3& out) const {
        float xyz[3];
        if (!Reals(name, xyz, 3)) return false;
        out = Float3{xyz[0], xyz[1], xyz[2]};
        return true;
    }
    bool String(const char* name, std::string& out) const {
        const TagNode* element = Element(name);
        if (!element) return Missing(name);
        const TagNode* value = FirstValue(element);
        if (!value || value->Kind() != TagKind::kString)
            return Fail(std::string(name) + " holds no string");
        out = value->Text();
        return true;
    }

    // Every value of a list element as integers or reals.
    bool IntList(const TagNode* element, const char* name, std::vector<int32_t>& out) const {
        // Clearing here lets callers reuse one vector for several lists. On failure it holds the
        // values read before the bad one.
        out.clear();
        out.reserve(static_cast<size_t>(element->ChildCount()));
        for (const TagNode& value : element->Children()) {
            if (!value.IsValue()) continue;
            int32_t number = 0;
            const Conversion result = ToInt(value, number);
            // out.size() is the zero-based index of the value that failed, since only good values
            // have been added; children that are not values do not count towards it.
            if (result != Conversion::kOk) return BadValue(name, out.size(), result);
            out.push_back(number);
        }
        return true;
    }
    bool RealList(const TagNode* element, const char* name, std::vector<float>& out) const {
        out.clear();
        out.reserve(static_cast<size_t>(element->ChildCount()));
        for (const TagNode& value : element->Children()) {
            if (!value.IsValue()) continue;
            float number = 0.0f;
            const Conversion result = ToReal(value, number);
            if (result != Conversion::kOk) return BadValue(name, out.size(), result);
            out.push_back(number);
        }
        return true;
    }
    bool WholeGroups(const char* name, size_t count, size_t group) const {
        // An empty list passes, because 0 is a multiple of any group size; callers that need at
        // least one entry must check that themselves.
        if (count % group == 0) return true;
        return Fail(std::string(name) + " holds " + std::to_string(count) +
                    " values, not a multiple of " + std::to_string(group));
    }

    // Skips nested elements and returns the first direct value, or null when there is none.
    // `element` itself must not be null.
    static const TagNode* FirstValue(const TagNode* element) {
        for (const TagNode& child : element->Children())
            if (child.IsValue()) return &child;
        return nullptr;
    }

  private:
    bool BadValue(const char* name, size_t index, Conversion result) const {
        // The index is zero-based and the message counts from one: index 2 in a samples list gives
        // "SAMPLES value 3 is not a finite number".
        return Fail(std::string(name) + " value " + std::to_string(index + 1) + " " +
                    Describe(result));
    }
    bool IntIn(const TagNode* element, const char* name, int32_t& out) const {
        const TagNode* value = FirstValue(element);
        if (!value) return Fail(std::string(name) + " holds no value");
        // Only the first value matters; anything after it in the element is ignored.
        const Conversion result = ToInt(*value, out);
        return result == Conversion::kOk ? true : BadValue(name, 0, result);
    }
    bool RealsIn(const TagNode* element, const char* name, float* out, int count) const {
        int read = 0;
        for (const TagNode& value : element->Children()) {
            // Stops once `count` numbers are read, so surplus values are accepted and never
            // converted. With too few, the numbers already found have been written to `out` even
            // though the call fails.
            if (read == count) break;
            if (!value.IsValue()) continue;
            const Conversion result = ToReal(value, out[read]);
            if (result != Conversion::kOk) return BadValue(name, static_cast<size_t>(read), result);
            ++read;
        }
        if (read < count)
            return Fail(std::string(name) + " needs " + std::to_string(count) + " numbers");
        return true;
    }

    // A reference, not a copy: the tree the node belongs to has to stay alive while the Block is
    // used.
    const TagNode& node_;
    std::string what_;
    std::string& why_;
};

// "MESH \"Box\"" when the block has a readable name, else "MESH 3" (its place among its kind).
std::string DescribeBlock(const TagNode& block, int ordinal) {
    // A missing or non-string name is no error here, since this text is needed to report exactly
    // such faults; the ordinal then identifies the block.
    if (const TagNode* name = FindElement(&block, tags::kName)) {
        const TagNode* value = Block::FirstValue(name);
        if (value && value->Kind() == TagKind::kString)
            return std::string(block.Text()) + " " + Quoted(value->Text());
    }
    return std::string(block.Text()) + " " + std::to_string(ordinal);
}

// Visits the direct children of the given kind in file order and stops at the first visitor that
// returns false. The ordinal starts at 1 and advances only on matching blocks, so it is the place
// DescribeBlock reports for unnamed ones.
template <typename Visit>
bool ForEachBlock(const TagNode& scene, const char* kind, Visit visit) {
    int ordinal = 0;
    for (const TagNode& child : scene.Children())
        if (IsNamed(&child, kind) && !visit(child, ++ordinal)) return false;
    return true;
}

// The base name the engine keys textures by: after the last "/" or "\", before the last ".".
std::string TextureBaseName(std::string_view file) {
    // The directory goes before the extension is sought, otherwise a dot in a folder name would be
    // taken for it: "v1.2/wood" must give "wood". Only the last dot counts, so "maps\wood.old.tga"
    // gives "wood.old".
    const size_t separator = file.find_last_of("/\\");
    if (separator != std::string_view::npos) file.remove_prefix(separator + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return std::string(file);
}

// ---------------------------------------------------------------------------------------------
// Common node fields

bool ReadNodeFields(const Block& block, NodeRecord& node, bool name_required) {
    // An optional name may be absent, but one that is present must still be a string.
    if ((name_required || block.Element(tags::kName)) && !block.String(tags::kName, node.name))
        return false;
    // The group mark is carried by the element's presence alone; its contents are not read.
    node.group = block.Element(tags::kGroup) != nullptr;
    // The chain stops at the first bad field, so `why` names that one. The parent and link IDs may
    // be absent and then keep the record's initial values.
    return block.Int(tags::kId, node.id) && block.OptionalInt(tags::kParentId, node.parent_id) &&
           block.OptionalInt(tags::kLinkId, node.link_id) &&
           block.Vector(tags::kPosition, node.position) &&
           block.Quat(tags::kRotation, node.rotation) &&
           block.Vector(tags::kPivotPosition, node.pivot_position) &&
           block.Quat(tags::kPivotRotation, node.pivot_rotation);
}

// ---------------------------------------------------------------------------------------------
// MAXMESH

bool ReadSkin(const Block& block, const TagNode& skin, RawMesh& mesh) {
    // A skinned mesh has no plain position list: each VERTEX holds bone influences, each with a
    // bone ID, a weight and an offset.
    const TagNode* vertices = FindElement(&skin, tags::kVertices);
    if (!vertices) return block.Fail("SKIN has no VERTICES");
    for (const TagNode& vertex : vertices->Children()) {
        if (!IsNamed(&vertex, tags::kVertex)) continue;
        // Built before the new entry is added, so influences.size() is the zero-based index of the
        // vertex being read.
        const Block fields(vertex,
                           block.What() + ": SKIN vertex " + std::to_string(mesh.influences.size()),
                           block.Why());
        // The entry is added even for a vertex without bones, which keeps positions in
        // `influences` equal to the vertex indices the faces use. The reference stays valid
        // because the outer vector does not grow again until the next vertex.
        std::vector<BoneInfluence>& influences = mesh.influences.emplace_back();
        for (const TagNode& bone : vertex.Children()) {
            if (!IsNamed(&bone, tags::kBone)) continue;
            const Block bone_fields(bone, fields.What(), block.Why());
            BoneInfluence influence;
            if (!bone_fields.Int(tags::kMaxId, influence.bone_id) ||
                !bone_fields.Reals(tags::kWeight, &influence.weight, 1) ||
                !bone_fields.Vector(tags::kOffset, influence.offset))
                return false;
            influences.push_back(influence);
        }
    }
    mesh.flags |= RawMesh::kSkinned;
    return true;
}

// The element must exist, but it may be empty; ReadRawMesh relies on that to recognise a mesh
// without texture or colour vertices.
bool ReadFloatGroups(const Block& block, const TagNode* parent, const char* name, size_t group,
                     std::vector<float>& values) {
    const TagNode* element = FindElement(parent, name);
    if (!element) return block.Missing(name);
    return block.RealList(element, name, values) && block.WholeGroups(name, values.size(), group);
}

// Every index must name an entry of the list it indexes.
bool CheckIndices(const Block& block, const std::vector<int32_t>& values, const char* name,
                  size_t per_face, size_t limit, const char* indexed) {
    // Testing for a negative value first keeps the cast to size_t from turning -1 into a huge
    // index. The reported face is zero-based: with three values per face, entry 7 belongs to face
    // 7 / 3 = 2. With a limit of 0 any index fails.
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] >= 0 && static_cast<size_t>(values[i]) < limit) continue;
        return block.Fail("face " + std::to_string(i / per_face) + " uses " + indexed + " " +
                          std::to_string(values[i]) + " of " + std::to_string(limit) + " in " +
                          name);
    }
    return true;
}

// A per-face list: exactly `per_face` values for every face.
bool ReadPerFace(const Block& block, const TagNode* faces, const char* name, size_t face_count,
                 size_t per_face, std::vector<int32_t>& values) {
    const TagNode* element = FindElement(faces, name);
    if (!element) return block.Missing(name);
    if (!block.IntList(element, name, values)) return false;
    // The exact count is what lets callers index `values` by face without further checks: 12 faces
    // with 3 values each need 36, and 35 or 37 are both refused.
    if (values.size() == face_count * per_face) return true;
    return block.Fail(std::string(name) + " holds " + std::to_string(values.size()) +
                      " values for " + std::to_string(face_count) + " faces");
}

}  // namespace

bool ReadRawMesh(const TagNode& maxmesh, std::string_view what, RawMesh& mesh, std::string& why) {
    // Starting from a fresh mesh matters because flags are only ever added below and influences
    // are appended. On failure the mesh may be left partly filled.
    mesh = RawMesh();
    const Block block(maxmesh, std::string(what), why);
    std::vector<float> values;

    // SKIN takes the place of the mesh's own vertex list, which is not looked at when SKIN is
    // present. Either branch must run before the faces, whose indices are checked against
    // VertexCount().
    if (const TagNode* skin = FindElement(&maxmesh, tags::kSkin)) {
        if (!ReadSkin(block, *skin, mesh)) return false;
    } else {
        if (!ReadFloatGroups(block, &maxmesh, tags::kVertices, 3, values)) return false;
        mesh.positions.resize(values.size() / 3);
        for (size_t i = 0; i < mesh.positions.size(); ++i)
            mesh.positions[i] = Float3{values[3 * i], values[3 * i + 1], values[3 * i + 2]};
        mesh.flags |= RawMesh::kPositions;
    }

    // `values` is shared by the lists in turn, so each must be copied into the mesh before the
    // next read replaces it.
    if (!ReadFloatGroups(block, &maxmesh, tags::kUvVertices, 2, values)) return false;
    mesh.texture_vertices.resize(values.size() / 2);
    for (size_t i = 0; i < mesh.texture_vertices.size(); ++i)
        mesh.texture_vertices[i] = Float2{values[2 * i], values[2 * i + 1]};
    // The flag is set only for a non-empty list, and it decides below whether the faces must have
    // texture indices at all.
    if (!mesh.texture_vertices.empty()) mesh.flags |= RawMesh::kTextured;

    if (!ReadFloatGroups(block, &maxmesh, tags::kColorVertices, 3, values)) return false;
    mesh.color_vertices.resize(values.size() / 3);
    for (size_t i = 0; i < mesh.color_vertices.size(); ++i)
        mesh.color_vertices[i] = Float3{values[3 * i], values[3 * i + 1], values[3 * i + 2]};
    if (!mesh.color_vertices.empty()) mesh.flags |= RawMesh::kColored;

    const TagNode* faces = FindElement(&maxmesh, tags::kFaces);
    if (!faces) return block.Missing(tags::kFaces);
    const TagNode* vertex_indices = FindElement(faces, tags::kVerticesIndices);
    if (!vertex_indices) return block.Missing(tags::kVerticesIndices);
    std::vector<int32_t> indices;
    if (!block.IntList(vertex_indices, tags::kVerticesIndices, indices) ||
        !block.WholeGroups(tags::kVerticesIndices, indices.size(), 3))
        return false;
    // The vertex index list alone sets the number of faces; the other per-face lists are measured
    // against it. Thirty-six indices make 12 faces.
    const size_t face_count = indices.size() / 3;
    if (!CheckIndices(block, indices, tags::kVerticesIndices, 3, mesh.VertexCount(), "vertex"))
        return false;
    mesh.faces.resize(face_count);
    for (size_t f = 0; f < face_count; ++f)
        for (int c = 0; c < 3; ++c)
            mesh.faces[f].vertex[c] = indices[3 * f + static_cast<size_t>(c)];

    // `indices` is reused from here on, which works because the vertex indices are already in
    // mesh.faces. Without texture vertices this list is not read, so it may be missing from the
    // file.
    if (mesh.flags & RawMesh::kTextured) {
        if (!ReadPerFace(block, faces, tags::kTVerticesIndices, face_count, 3, indices) ||
            !CheckIndices(block, indices, tags::kTVerticesIndices, 3, mesh.texture_vertices.size(),
                          "texture vertex"))
            return false;
        for (size_t f = 0; f < face_count; ++f)
            for (int c = 0; c < 3; ++c)
                mesh.faces[f].texture[c] = indices[3 * f + static_cast<size_t>(c)];
    }
    if (mesh.flags & RawMesh::kColored) {
        if (!ReadPerFace(block, faces, tags::kCVerticesIndices, face_count, 3, indices) ||
            !CheckIndices(block, indices, tags::kCVerticesIndices, 3, mesh.color_vertices.size(),
                          "colour vertex"))
            return false;
        for (size_t f = 0; f < face_count; ++f)
            for (int c = 0; c < 3; ++c)
                mesh.faces[f].color[c] = indices[3 * f + static_cast<size_t>(c)];
    }
    // Required for every mesh, one value per face. The values are stored as read, without
    // comparing them with the material table.
    if (!ReadPerFace(block, faces, tags::kMaterialIndices, face_count, 1, indices)) return false;
    for (size_t f = 0; f < face_count; ++f) mesh.faces[f].material_id = indices[f];
    mesh.flags |= RawMesh::kMaterialIndices;
    // Smoothing groups are optional, but a list that is present must cover every face; the flag
    // tells users of the mesh whether the field was filled.
    if (FindElement(faces, tags::kSmoothingGroup)) {
        if (!ReadPerFace(block, faces, tags::kSmoothingGroup, face_count, 1, indices)) return false;
        for (size_t f = 0; f < face_count; ++f) mesh.faces[f].smoothing_group = indices[f];
        mesh.flags |= RawMesh::kSmoothingGroups;
    }
    return true;
}

void ReadSceneInfo(const TagNode& scene, SceneInfoRecord& info) {
    info = SceneInfoRecord();
    const TagNode* block_node = FindElement(&scene, tags::kSceneInfo);
    if (!block_node) return;
    // The engine has no message for this block: values it cannot use fall back to the defaults.
    std::string ignored;
    const Block block(*block_node, tags::kSceneInfo, ignored);
    Float3 ambient;
    // Asking for the element first makes absence an ordinary case, and the temporary means a
    // half-readable colour cannot overwrite the default.
    if (block.Element(tags::kAmbient) && block.Vector(tags::kAmbient, ambient))
        info.ambient = ambient;
    // Zero and negative rates are refused as well as unreadable ones, since this number becomes
    // the sample rate of the controllers.
    int32_t frame_rate = 0;
    if (block.Element(tags::kFrameRate) && block.Int(tags::kFrameRate, frame_rate) &&
        frame_rate > 0)
        info.frame_rate = frame_rate;
}

bool ReadTextures(const TagNode& scene, TextureTable& table, std::string& why) {
    table = TextureTable();
    return ForEachBlock(scene, tags::kTexture, [&](const TagNode& node, int ordinal) {
        const Block block(node, DescribeBlock(node, ordinal), why);
        std::string file;
        int32_t id = 0;
        if (!block.String(tags::kFile, file) || !block.Int(tags::kId, id)) return false;
        // Maps the file's ID to the place the name is about to take, so this must come before the
        // push_back. The third texture with ID 7 gives positions[7] = 2. If an ID is repeated, the
        // later block wins while both names stay in the list.
        table.positions[id] = static_cast<int32_t>(table.names.size());
        table.names.push_back(TextureBaseName(file));
        return true;
    });
}

bool ReadMaterials(const TagNode& scene, MaterialTable& table, std::string& why) {
    table = MaterialTable();
    return ForEachBlock(scene, tags::kMaterial, [&](const TagNode& node, int ordinal) {
        const Block block(node, DescribeBlock(node, ordinal), why);
        MaterialRecord material;
        if (!block.String(tags::kName, material.name) || !block.Int(tags::kId, material.id) ||
            !block.Int(tags::kDiffuseTextureId, material.diffuse_texture) ||
            !block.Int(tags::kReflectionTextureId, material.reflection_texture))
            return false;
        // -1 stands for no texture. With neither texture the flat colour is all the material has,
        // so here it is required.
        if (material.diffuse_texture == -1 && material.reflection_texture == -1) {
            if (!block.Vector(tags::kDiffuseColor, material.diffuse_color)) return false;
        } else {
            // Kept for a texture ID that names no TEXTURE: the material then falls back to its
            // flat colour.
            float color[3] = {0.0f, 0.0f, 0.0f};
            if (!block.OptionalReals(tags::kDiffuseColor, color, 3)) return false;
            material.diffuse_color = Float3{color[0], color[1], color[2]};
        }
        // Must precede the move and the push_back: it needs the ID from the record and the list
        // size before it grows.
        table.positions[material.id] = static_cast<int32_t>(table.materials.size());
        table.materials.push_back(std::move(material));
        return true;
    });
}

bool ReadMeshes(const TagNode& scene, std::vector<MeshRecord>& meshes, std::string& why) {
    meshes.clear();
    return ForEachBlock(scene, tags::kMesh, [&](const TagNode& node, int ordinal) {
        const Block block(node, DescribeBlock(node, ordinal), why);
        MeshRecord record;
        if (!ReadNodeFields(block, record.node, true)) return false;
        const TagNode* maxmesh = block.Element(tags::kMaxMesh);
        if (!maxmesh) return block.Missing(tags::kMaxMesh);
        // Passing block.What() makes errors inside the geometry start with the mesh's own name.
        if (!ReadRawMesh(*maxmesh, block.What(), record.mesh, why)) return false;
        meshes.push_back(std::move(record));
        return true;
    });
}

bool ReadCameras(const TagNode& scene, std::vector<CameraRecord>& cameras, std::string& why) {
    cameras.clear();
    return ForEachBlock(scene, tags::kCamera, [&](const TagNode& node, int ordinal) {
        const Block block(node, DescribeBlock(node, ordinal), why);
        CameraRecord camera;
        if (block.Element(tags::kName) && !block.String(tags::kName, camera.name)) return false;
        // Cut only after the name has been read in full; a camera without a name passes through
        // with its initial one.
        CutName(camera.name, 255);
        if (!block.Int(tags::kId, camera.id) || !block.Vector(tags::kPosition, camera.position) ||
            !block.Quat(tags::kRotation, camera.rotation) ||
            !block.Reals(tags::kFov, &camera.fov, 1) ||
            !block.Reals(tags::kNear, &camera.near_clip, 1) ||
            !block.Reals(tags::kFar, &camera.far_clip, 1))
            return false;
        cameras.push_back(std::move(camera));
        return true;
    });
}

bool ReadLights(const TagNode& scene, const SceneInfoRecord& info, std::vector<LightRecord>& lights,
                std::string& why) {
    lights.clear();
    return ForEachBlock(scene, tags::kLight, [&](const TagNode& node, int ordinal) {
        const Block block(node, DescribeBlock(node, ordinal), why);
        LightRecord light;
        std::string type;
        if (!block.String(tags::kType, type) || !block.Int(tags::kId, light.id) ||
            !block.Vector(tags::kPosition, light.position))
            return false;
        // Any type other than the two directional ones, even an unknown string, becomes a point
        // light rather than an error.
        light.type = (type == "DIRECTIONAL" || type == "TDIRECTIONAL") ? LightRecord::kDirectional
                                                                       : LightRecord::kPoint;
        if (light.type == LightRecord::kDirectional) {
            // Rotation is required only for directional lights, whose direction is derived from
            // it; for point lights it is not read.
            if (!block.Quat(tags::kRotation, light.rotation)) return false;
            light.direction = DirectionalLightDirection(light.rotation);
        }
        // These presets are the defaults for the optional fields: white, multiplier 1 and no far
        // distance.
        float color[3] = {1.0f, 1.0f, 1.0f};
        float multiplier = 1.0f;
        float far = 0.0f;
        bool has_far = false;
        if (!block.OptionalReals(tags::kColor, color, 3) ||
            !block.OptionalReals(tags::kMultiplier, &multiplier, 1) ||
            !block.OptionalReals(tags::kFarAttenuation, &far, 1, &has_far))
            return false;
        light.diffuse = light.specular = ColorValue{color[0], color[1], color[2], 0.0f};
        // The scene's ambient colour is copied into every light, so the scene info must have been
        // read before this runs.
        light.ambient = ColorValue{info.ambient.x, info.ambient.y, info.ambient.z, 0.0f};
        // A far distance that is absent or 0 means no falloff, and the multiplier goes into the
        // constant term: 2 gives 0.5. Otherwise the linear term carries both: far 200 and
        // multiplier 2 give 1 / 2 / 30, about 0.0167, so the attenuation sum reaches 1 at distance
        // 60.
        if (has_far && far != 0.0f) {
            light.attenuation0 = 0.0f;
            light.attenuation1 = 1.0f / multiplier / (far * 0.15f);
        } else {
            light.attenuation0 = 1.0f / multiplier;
            light.attenuation1 = 0.0f;
        }
        // A multiplier of 0 (or a vanishing far distance) divides by zero: such a light gives no
        // light, which black colours say without infinities reaching the device.
        if (!std::isfinite(light.attenuation0) || !std::isfinite(light.attenuation1)) {
            light.diffuse = light.specular = ColorValue{};
            light.attenuation0 = 1.0f;
            light.attenuation1 = 0.0f;
        }
        light.attenuation2 = 0.0f;
        lights.push_back(light);
        return true;
    });
}

void ReadHelpers(const TagNode& scene, std::vector<NodeRecord>& helpers) {
    helpers.clear();
    ForEachBlock(scene, tags::kHelper, [&](const TagNode& node, int ordinal) {
        std::string ignored;
        const Block block(node, DescribeBlock(node, ordinal), ignored);
        NodeRecord helper;
        // A helper that cannot be read is left out and the visitor still returns true, so the
        // remaining ones are read; its message is discarded.
        if (ReadNodeFields(block, helper, false)) helpers.push_back(std::move(helper));
        return true;
    });
}

bool ReadControllers(const TagNode& scene, int32_t frame_rate,
                     std::vector<PosRotControllerRecord>& posrot,
                     std::vector<FloatControllerRecord>& floats, std::string& why) {
    posrot.clear();
    floats.clear();
    return ForEachBlock(scene, tags::kController, [&](const TagNode& node, int ordinal) {
        const Block block(node, DescribeBlock(node, ordinal), why);
        const TagNode* type_node = block.Element(tags::kType);
        if (!type_node) return block.Missing(tags::kType);
        // A TYPE element must exist, but one without a string, or with a type other than the two
        // handled here, only skips the controller.
        const TagNode* type = Block::FirstValue(type_node);
        const bool is_posrot =
            type && type->Kind() == TagKind::kString && type->Text() == tags::kPosRotType;
        const bool is_float =
            type && type->Kind() == TagKind::kString && type->Text() == tags::kFloatType;
        if (!is_posrot && !is_float) return true;

        int32_t owner = 0;
        if (!block.Int(tags::kOwnerId, owner)) return false;
        const TagNode* data = block.Element(tags::kData);
        if (!data) return block.Missing(tags::kData);
        const TagNode* samples = FindElement(data, tags::kSamples);
        std::vector<float> values;
        // A missing samples element leaves `values` empty and is treated like an empty list just
        // below; a malformed one is an error.
        if (samples && !block.RealList(samples, "SAMPLES", values)) return false;
        if (values.empty()) return true;  // written for a controller the host did not sample

        if (is_float) {
            floats.push_back(FloatControllerRecord{owner, std::move(values), frame_rate});
            return true;
        }
        // One sample is seven numbers: three for the position, then four for the rotation in file
        // order.
        if (!block.WholeGroups(tags::kSamples, values.size(), 7)) return false;
        PosRotControllerRecord controller{owner, {}, static_cast<float>(frame_rate)};
        // Sized up front so that the references to the current and previous samples taken in the
        // loop stay valid.
        controller.samples.resize(values.size() / 7);
        for (size_t i = 0; i < controller.samples.size(); ++i) {
            const float* v = &values[7 * i];
            PosRotSample& sample = controller.samples[i];
            sample.position = Float3{v[0], v[1], v[2]};
            sample.rotation = QuaternionFromFileOrder(v[3], v[4], v[5], v[6]);
            if (i == 0) continue;
            const Quaternion& previous = controller.samples[i - 1].rotation;
            Quaternion& q = sample.rotation;
            // q and -q are the same rotation, but a negative dot product would send interpolation
            // the long way round. After w = 1 a sample with w = -0.9 is negated to 0.9. The
            // comparison uses the previous sample after its own correction, so signs stay
            // consistent along the whole track.
            if (previous.w * q.w + previous.x * q.x + previous.y * q.y + previous.z * q.z < 0.0f)
                q = Quaternion{-q.w, -q.x, -q.y, -q.z};
        }
        // Sampling interpolates between neighbours and loops over count - 1 intervals, which
        // needs two samples; a single pose is held by repeating it.
        if (controller.samples.size() == 1) controller.samples.push_back(controller.samples[0]);
        posrot.push_back(std::move(controller));
        return true;
    });
}

int ReadSceneTree(const TagNode& root, std::string_view path, SceneTextData& data) {
    data = SceneTextData();
    // A string_view need not end in a zero byte, and the "%s" in the messages needs one.
    const std::string file(path);
    const TagNode* scene = FindElement(&root, tags::kScene);
    if (!scene) {
        ErrorBox("No <SCENE> node in %s ", file.c_str());
        return -1;
    }
    std::string why;
    ReadSceneInfo(*scene, data.info);
    // The reader runs as the argument, before this body, so `why` already holds its message. The
    // user sees the detail first, then the kind of block that failed.
    const auto pass = [&](bool ok, const char* what) {
        if (ok) return true;
        ErrorBox("%s: %s", file.c_str(), why.c_str());
        ErrorBox("Error loading %s in %s ", what, file.c_str());
        return false;
    };
    // The || chain stops at the first failure, so later readers do not run and cannot overwrite
    // `why`.
    if (!pass(ReadTextures(*scene, data.textures, why), "textures") ||
        !pass(ReadMaterials(*scene, data.materials, why), "materials") ||
        !pass(ReadMeshes(*scene, data.meshes, why), "meshes") ||
        !pass(ReadCameras(*scene, data.cameras, why), "cameras") ||
        !pass(ReadLights(*scene, data.info, data.lights, why), "lights") ||
        !pass(ReadControllers(*scene, data.info.frame_rate, data.posrot_controllers,
                              data.float_controllers, why),
              "controlers")) {
        // Drops what the earlier readers had filled in, so a caller never sees half a scene beside
        // a -1.
        data = SceneTextData();
        return -1;
    }
    // Comes after the checked readers and reports nothing, so helpers cannot make a scene fail.
    ReadHelpers(*scene, data.helpers);
    return 0;
}

int ReadSceneText(std::string_view path, SceneTextData& data) {
    data = SceneTextData();
    // The tree must live until ReadSceneTree returns, because the readers work on references to
    // its nodes.
    TagTree tree;
    TagError why = TagError::kNone;
    if (ReadTagFile(tree, path, &why) != 0) {
        // The loader's own words for everything else; a file nested too deep exists, and a
        // user looking for a missing one would be misled.
        if (why == TagError::kTooDeep)
            ErrorBox("Error loading %s: its elements nest deeper than %d levels",
                     std::string(path).c_str(), kMaxTagDepth);
        else
            ErrorBox("Error loading %s (doesn't exist?)", std::string(path).c_str());
        return -1;
    }
    // The root is dereferenced only after ReadTagFile has reported success with 0.
    return ReadSceneTree(*GetRoot(tree), path, data);
}

}  // namespace qvn
