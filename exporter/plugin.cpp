// qvnExporter.flx: writes the host's scene, object by object, as a text scene file.
//
// Contents: settings records; the exporter object (state checks, common node fields, one
// operation per block kind); the plain C exports.
//
// The plug-in holds no scene: every operation writes its block at once. It refuses operations
// outside an open export (before ExportBegin, after ExportEnd) instead of writing to nowhere, and
// once a write has failed every later operation and ExportEnd report false, so a host never
// mistakes a truncated file for a finished one. Numbers are written in the C locale's notation
// without touching the host process's locale. Warnings (names cut or changed, values that are
// not finite, controllers whose records hold fewer values than announced) go to stderr.
#include <cstdio>
#include <cstring>
#include <string>

#include "exporter/host_interface.h"
#include "scene/scene_tags.h"
#include "scene/scene_text_writer.h"

// The host finds these functions with dlsym by their plain names, so C linkage prevents C++ name
// mangling, and default visibility keeps them exported even in a build that hides symbols.
#define QVN_EXPORT extern "C" __attribute__((visibility("default")))

namespace qvn::exporter {
namespace {

namespace tags = scene_tags;

// ---------------------------------------------------------------------------------------------
// Settings records: byte ranges with their value after construction and their default value.

struct SettingsByte {
    int first, last;
    uint8_t constructed, defaulted;
};
// Offsets include both ends. The ranges cover exactly the byte arrays of ExportSettings (8 to 12,
// 24 to 54, 60 to 85, 92 to 95); one that strayed into a word would overwrite it, because
// FillSettings applies the table last.
constexpr SettingsByte kSettingsBytes[] = {
    {8, 8, 1, 1},   {9, 9, 0, 0},   {10, 10, 0, 1}, {11, 12, 0, 0}, {24, 24, 1, 1}, {25, 25, 0, 0},
    {26, 26, 0, 1}, {27, 27, 0, 0}, {28, 28, 0, 1}, {29, 29, 1, 1}, {30, 30, 0, 1}, {31, 33, 1, 1},
    {34, 39, 0, 0}, {40, 40, 0, 1}, {41, 41, 0, 0}, {42, 45, 0, 1}, {46, 52, 0, 0}, {53, 53, 1, 1},
    {54, 54, 0, 0}, {60, 60, 0, 1}, {61, 61, 1, 1}, {62, 65, 0, 1}, {66, 66, 1, 1}, {67, 71, 0, 1},
    {72, 74, 0, 0}, {75, 75, 1, 1}, {76, 76, 0, 1}, {77, 77, 0, 0}, {78, 78, 1, 1}, {79, 83, 0, 0},
    {84, 84, 1, 0}, {85, 85, 1, 1}, {92, 95, 0, 0},
};

// Builds the record as raw bytes over a zeroed buffer, so the padding is defined too. `defaults`
// picks the table column: byte 10 is 0 after construction and 1 by default, while byte 84 goes
// from 1 to 0. The words are the same either way.
void FillSettings(ExportSettings& settings, bool defaults) {
    unsigned char bytes[sizeof(ExportSettings)] = {};
    const auto put32 = [&](int offset, uint32_t value) { std::memcpy(bytes + offset, &value, 4); };
    put32(0, 0);
    put32(4, 8);
    const float one = 1.0f;
    std::memcpy(bytes + 16, &one, 4);
    put32(20, 0);
    put32(56, 256);
    put32(88, 1);
    for (const SettingsByte& range : kSettingsBytes)
        for (int offset = range.first; offset <= range.last; ++offset)
            bytes[offset] = defaults ? range.defaulted : range.constructed;
    std::memcpy(&settings, bytes, sizeof bytes);
}

// Holds the constructed values from library load until GetDefaultSettings first overwrites them
// with the defaults.
struct DefaultSettings {
    DefaultSettings() { FillSettings(record, false); }
    ExportSettings record;
};

DefaultSettings g_default_settings;
EnabledSettings g_enabled_settings;
bool g_enabled_filled = false;

// The constructor registers this with a null context, hence the ignored first parameter. Flushing
// gets a warning out at once even if the process has given stderr a buffer.
void WarnToStderr(void*, const char* text) {
    std::fprintf(stderr, "qvnExporter: warning: %s\n", text);
    std::fflush(stderr);
}

// Describe("X", "Box01") gives X "Box01". A null name becomes empty quotes, since appending a null
// pointer to a std::string is undefined.
std::string Describe(const char* kind, const char* name) {
    return std::string(kind) + " \"" + (name ? name : "") + "\"";
}

// Turns a negative count into zero. WriteSamples converts the result to size_t, where -1 would
// become a huge number.
int Count(int32_t count) {
    return count > 0 ? count : 0;
}

// ---------------------------------------------------------------------------------------------
// The exporter object.

class QvnExporter final : public ExporterBase {
  public:
    // The object starts with the constructed values, not with the defaults that GetDefaultSettings
    // hands out.
    QvnExporter() {
        FillSettings(settings, false);
        writer_.SetWarningSink(WarnToStderr, nullptr);
    }

    // Leaves the scene tag open, so that every later block nests inside it until ExportEnd closes
    // it. The writer being open is itself the mark of a running export; there is no separate flag
    // to keep in step.
    bool ExportBegin(const ExportInfo*) override {
        if (writer_.IsOpen()) return false;  // one export at a time
        if (!writer_.Open(output_path)) return false;
        writer_.SetBlock("");
        writer_.OpenTag(tags::kScene);
        return !writer_.Failed();
    }

    bool ExportSceneInfo(const SceneRecord* scene) override {
        if (!Writing() || !scene) return false;
        // Both sides are 24 bytes, which the static_assert on SceneTime guards for the record.
        // Index 3 below is therefore frame_rate, and reordering SceneTime would change what is
        // written.
        std::memcpy(scene_time_, &scene->time, sizeof scene_time_);
        writer_.SetBlock(tags::kSceneInfo);
        writer_.OpenTag(tags::kSceneInfo);
        writer_.Real3Field(tags::kAmbient, scene->ambient);
        writer_.IntField(tags::kFrameRate, scene_time_[3]);
        writer_.CloseTag(tags::kSceneInfo);
        return Done();
    }

    bool ExportCamera(const CameraRecord* camera) override {
        if (!Writing() || !camera) return false;
        writer_.SetBlock(Describe(tags::kCamera, camera->name));
        writer_.OpenTag(tags::kCamera);
        WriteNodeFields(*camera);
        writer_.RealField(tags::kFov, camera->fov);
        writer_.RealField(tags::kNear, camera->near_clip);
        writer_.RealField(tags::kFar, camera->far_clip);
        writer_.CloseTag(tags::kCamera);
        return Done();
    }

    bool ExportController(const ControllerRecord* controller) override {
        if (!Writing() || !controller) return false;
        writer_.SetBlock("CONTROLLER " + std::to_string(controller->id));
        writer_.OpenTag(tags::kController);
        writer_.IntField(tags::kId, controller->id);
        writer_.IntField(tags::kOwnerId, controller->owner_id);
        const char* type = nullptr;
        // An unknown kind keeps this value through the switch: it gets an empty type element, and
        // its samples are still written in rows of ten.
        int values_per_sample = 10;
        switch (controller->kind) {
            case kFloatController:
                type = tags::kFloatType, values_per_sample = 1;
                break;
            case kVecController:
                type = tags::kVecType, values_per_sample = 3;
                break;
            case kQuatController:
                type = tags::kQuatType, values_per_sample = 4;
                break;
            case kPosRotController:
                type = tags::kPosRotType, values_per_sample = 7;
                break;
            case kPosRotScaleController:
                type = tags::kPosRotScaleType, values_per_sample = 10;
                break;
            case kVertexCloudController:
                // This is per vertex, not per sample; WriteSamples multiplies it by the vertex
                // count.
                type = tags::kVertexCloudType, values_per_sample = 3;
                break;
            default:
                break;
        }
        if (type)
            writer_.StringField(tags::kType, type);
        else
            writer_.EmptyElement(tags::kType);
        writer_.OpenTag(tags::kData);
        if (controller->sampled) WriteSamples(*controller, values_per_sample);
        writer_.CloseTag(tags::kData);
        writer_.CloseTag(tags::kController);
        return Done();
    }

    bool ExportHelper(const HelperRecord* helper) override {
        if (!Writing() || !helper) return false;
        writer_.SetBlock(Describe(tags::kHelper, helper->name));
        writer_.OpenTag(tags::kHelper);
        WriteNodeFields(*helper);
        writer_.CloseTag(tags::kHelper);
        return Done();
    }

    bool ExportLight(const LightRecord* light) override {
        if (!Writing() || !light) return false;
        writer_.SetBlock(Describe(tags::kLight, light->name));
        writer_.OpenTag(tags::kLight);
        WriteNodeFields(*light);
        // The kind is a plain integer from the host, so both bounds are checked before it indexes
        // the names; -1 or 5 gives an empty element.
        if (light->kind >= 0 && light->kind < 5)
            writer_.StringField(tags::kType, tags::kLightTypes[light->kind]);
        else
            writer_.EmptyElement(tags::kType);
        writer_.Real3Field(tags::kColor, light->color);
        // The record has one colour, which serves as the specular colour too. The multiplier is a
        // field of its own and is not worked into either.
        writer_.Real3Field(tags::kSpecular, light->color);
        writer_.RealField(tags::kMultiplier, light->multiplier);
        if (light->far_attenuation_used)
            writer_.RealField(tags::kFarAttenuation, light->far_attenuation);
        writer_.CloseTag(tags::kLight);
        return Done();
    }

    bool ExportMaterial(const MaterialRecord* material) override {
        if (!Writing() || !material) return false;
        writer_.SetBlock(Describe(tags::kMaterial, material->name));
        writer_.OpenTag(tags::kMaterial);
        writer_.StringField(tags::kName, material->name ? material->name : "");
        writer_.IntField(tags::kId, material->id);
        // Unused channels get a field as well, with the record's ID, -1 by default. The index
        // pairs names with IDs, so kMaterialTextureIds must keep the order of MapChannel.
        for (int channel = 0; channel < kMapChannelCount; ++channel)
            writer_.IntField(tags::kMaterialTextureIds[channel], material->texture_ids[channel]);
        writer_.Real3Field(tags::kDiffuseColor, material->diffuse);
        writer_.CloseTag(tags::kMaterial);
        return Done();
    }

    bool ExportMesh(const MeshRecord* mesh) override {
        if (!Writing() || !mesh) return false;
        writer_.SetBlock(Describe(tags::kMesh, mesh->name));
        writer_.OpenTag(tags::kMesh);
        WriteNodeFields(*mesh);
        writer_.OpenTag(tags::kMaxMesh);
        writer_.IntField(tags::kNumFaces, mesh->face_count);
        writer_.IntField(tags::kNumVertices, mesh->vertex_count);
        writer_.IntField(tags::kNumUvVertices, mesh->uv_count);
        writer_.IntField(tags::kNumVertexColors, mesh->color_count);
        // A skinned mesh writes no plain vertex list and its `vertices` array is not read; the
        // skin gives each vertex as offsets in the space of its bones.
        if (mesh->skinned)
            WriteSkin(*mesh);
        else
            WriteVectors(tags::kVertices, mesh->vertices, Count(mesh->vertex_count), 3);
        WriteVectors(tags::kUvVertices, mesh->uvs, Count(mesh->uv_count), 2);
        WriteVectors(tags::kColorVertices, mesh->colors, Count(mesh->color_count), 3);

        const int faces = Count(mesh->face_count);
        writer_.OpenTag(tags::kFaces);
        // Each test needs the whole mask, because two of the masks have two bits. kTextureFaces is
        // 2 + 8 = 10, so flags of 3 write the vertex indices but leave the texture list empty,
        // while 11 writes both.
        WriteTriples(tags::kVerticesIndices, (mesh->face_flags & kVertexFaces) == kVertexFaces,
                     mesh->vertex_faces, faces);
        WriteTriples(tags::kTVerticesIndices, (mesh->face_flags & kTextureFaces) == kTextureFaces,
                     mesh->texture_faces, faces);
        WriteTriples(tags::kCVerticesIndices, (mesh->face_flags & kColorFaces) == kColorFaces,
                     mesh->color_faces, faces);
        writer_.WrappedIntList(tags::kMaterialIndices, mesh->material_ids,
                               mesh->material_ids ? faces : 0);
        writer_.WrappedIntList(tags::kSmoothingGroup, mesh->smoothing_groups,
                               mesh->smoothing_groups ? faces : 0);
        writer_.CloseTag(tags::kFaces);
        writer_.CloseTag(tags::kMaxMesh);
        writer_.CloseTag(tags::kMesh);
        return Done();
    }

    bool ExportMotion(const MotionRecord*) override {
        if (!Writing()) return false;
        writer_.EmptyElement(tags::kMotion);
        return Done();
    }

    bool ExportShape(const ShapeRecord*) override {
        if (!Writing()) return false;
        writer_.EmptyElement(tags::kShape);
        return Done();
    }

    bool ExportTexture(const TextureRecord* texture) override {
        if (!Writing() || !texture) return false;
        writer_.SetBlock(Describe(tags::kTexture, texture->file));
        writer_.OpenTag(tags::kTexture);
        writer_.StringField(tags::kFile, texture->file ? texture->file : "");
        writer_.IntField(tags::kId, texture->id);
        writer_.CloseTag(tags::kTexture);
        return Done();
    }

    // Closes the tag that ExportBegin left open, then the file. A second call returns false,
    // because the writer is no longer open.
    bool ExportEnd() override {
        if (!Writing()) return false;
        writer_.CloseTag(tags::kScene);
        return writer_.Close();
    }

  private:
    // Tests only that a file is open. After a failed write the operations still run, and it is
    // Done that reports the failure to the host.
    bool Writing() const { return writer_.IsOpen(); }
    bool Done() const { return !writer_.Failed(); }

    // The caller opens and closes the surrounding tag. A group is marked by the presence of an
    // empty element, not by a value, and the wire colour is always empty because NodeRecord
    // carries none.
    void WriteNodeFields(const NodeRecord& node) {
        writer_.IntField(tags::kId, node.id);
        writer_.StringField(tags::kName, node.name ? node.name : "");
        writer_.IntField(tags::kParentId, node.parent_id);
        writer_.IntField(tags::kLinkId, node.link_id);
        if (node.group) writer_.EmptyElement(tags::kGroup);
        writer_.Wide3Field(tags::kPosition, node.position);
        writer_.Wide4Field(tags::kRotation, node.rotation);
        writer_.Wide3Field(tags::kPivotPosition, node.pivot_position);
        writer_.Wide4Field(tags::kPivotRotation, node.pivot_rotation);
        writer_.EmptyElement(tags::kWireColor);
    }

    // One "%20f" line per group of `group` values; an absent list is an empty element.
    void WriteVectors(const char* name, const float* values, int count, int group) {
        // A non-null `values` must hold count * group floats. Item 2 of a list of triples starts
        // at float 6; the index is widened to size_t first because the product could overflow an
        // int.
        writer_.OpenTag(name);
        if (values)
            for (int i = 0; i < count; ++i)
                writer_.WideLine(values + static_cast<size_t>(i) * group, group);
        writer_.CloseTag(name);
    }

    // A set flag with a null array, or an array whose flag is missing, gives an empty element.
    void WriteTriples(const char* name, bool present, const int32_t* indices, int faces) {
        writer_.OpenTag(name);
        if (present && indices)
            for (int f = 0; f < faces; ++f)
                writer_.IntLine(indices + static_cast<size_t>(f) * 3, 3);
        writer_.CloseTag(name);
    }

    void WriteSkin(const MeshRecord& mesh) {
        static const float kZero[3] = {0.0f, 0.0f, 0.0f};
        writer_.OpenTag(tags::kSkin);
        writer_.OpenTag(tags::kVertices);
        // Runs on across vertices and must not restart for each one, because the bone arrays are
        // packed end to end. Bone counts of 2, 1 and 3 give vertex 0 entries 0 and 1, vertex 1
        // entry 2, and vertex 2 entries 3 to 5.
        size_t bone = 0;
        for (int v = 0; v < Count(mesh.vertex_count); ++v) {
            writer_.OpenTag(tags::kVertex);
            if (!mesh.bone_counts) {
                writer_.OpenTag(tags::kBone);
                writer_.IntField(tags::kMaxId, mesh.bone_ids ? mesh.bone_ids[v] : 0);
                // This weight is passed as fixed text, with the f suffix and the line break part
                // of it, whereas the branch below formats a number through RealField.
                writer_.LiteralField(tags::kWeight, "1.0f\n");
                writer_.Real3Field(
                    tags::kOffset,
                    mesh.bone_offsets ? mesh.bone_offsets + 3 * static_cast<size_t>(v) : kZero);
                writer_.CloseTag(tags::kBone);
            } else {
                // A count of zero or less leaves the vertex element empty and `bone` where it is,
                // so later vertices still find their own entries.
                for (int b = 0; b < Count(mesh.bone_counts[v]); ++b, ++bone) {
                    writer_.OpenTag(tags::kBone);
                    writer_.IntField(tags::kMaxId, mesh.bone_ids ? mesh.bone_ids[bone] : 0);
                    writer_.RealField(tags::kWeight,
                                      mesh.bone_weights ? mesh.bone_weights[bone] : 1.0f);
                    writer_.Real3Field(tags::kOffset,
                                       mesh.bone_offsets ? mesh.bone_offsets + 3 * bone : kZero);
                    writer_.CloseTag(tags::kBone);
                }
            }
            writer_.CloseTag(tags::kVertex);
        }
        writer_.CloseTag(tags::kVertices);
        writer_.EmptyElement(tags::kBoneHierarchy);
        writer_.CloseTag(tags::kSkin);
    }

    // Never reads past what the record holds: the samples written are the whole samples that fit
    // in value_count, whatever sample_count announces.
    void WriteSamples(const ControllerRecord& controller, int values_per_sample) {
        const bool cloud = controller.kind == kVertexCloudController;
        const size_t per_sample =
            static_cast<size_t>(values_per_sample) *
            (cloud ? static_cast<size_t>(Count(controller.vertex_count)) : 1u);
        const size_t announced = static_cast<size_t>(Count(controller.sample_count));
        // With 20 values, 7 per sample and 3 samples announced, 20 / 7 = 2 samples are written and
        // the 6 floats left over are dropped. The test of per_sample avoids a division by zero for
        // a cloud without vertices.
        size_t count = announced;
        if (!controller.samples)
            count = 0;
        else if (per_sample > 0 && controller.value_count / per_sample < count)
            count = controller.value_count / per_sample;
        if (count < announced)
            writer_.Warn("the record holds " + std::to_string(count) + " of its " +
                         std::to_string(announced) + " samples; only those were written");
        const int rows_per_sample = cloud ? Count(controller.vertex_count) : 1;
        const int row_values = cloud ? 3 : values_per_sample;
        if (cloud) {
            // The reduced count is written, so it agrees with the rows that follow. The cast
            // cannot overflow, as count never exceeds the announced int32_t.
            writer_.IntField(tags::kSamples, static_cast<int32_t>(count));
            writer_.IntField(tags::kVertices, controller.vertex_count);
            writer_.IntField(tags::kSamplingRate, controller.sampling_rate);
        } else {
            writer_.IntField(tags::kNumberSamples, static_cast<int32_t>(count));
            writer_.IntField(tags::kSamplingRate, controller.sampling_rate);
        }
        writer_.OpenTag(tags::kSamples);
        // Advances through all rows without restarting: a cloud of 4 vertices takes 4 rows of 3
        // floats per sample, other kinds one row. It may be null, but count is then 0 and nothing
        // is read.
        const float* values = controller.samples;
        for (size_t s = 0; s < count; ++s)
            for (int row = 0; row < rows_per_sample; ++row, values += row_values)
                writer_.SampleLine(values, row_values);
        writer_.CloseTag(tags::kSamples);
    }

    SceneTextWriter writer_;
    int32_t scene_time_[6] = {0, 0, 0, 30, 0, 0};
};

// Constructed while the library loads, so it exists before the host can call an export. All
// callers share it and its one writer.
QvnExporter g_exporter;

}  // namespace
}  // namespace qvn::exporter

using namespace qvn::exporter;

QVN_EXPORT const char* ExporterDescription() {
    return "QVN Exporter";
}

QVN_EXPORT const char* FormatExtension() {
    return "txt";
}

// Refills the record on each call, so changes the host made through an earlier pointer are lost.
// The pointer itself stays the same.
QVN_EXPORT ExportSettings* GetDefaultSettings() {
    FillSettings(g_default_settings.record, true);
    return &g_default_settings.record;
}

// Marks all settings as changeable, but only on the first call, so unlike the default settings
// this record keeps the host's later changes.
QVN_EXPORT EnabledSettings* GetEnabledSettings() {
    if (!g_enabled_filled) {
        std::memset(g_enabled_settings.enabled, 1, sizeof g_enabled_settings.enabled);
        g_enabled_filled = true;
    }
    return &g_enabled_settings;
}

// The host must not delete this object, and the pointer goes stale once the library is unloaded.
QVN_EXPORT ExporterBase* GetExporter() {
    return &g_exporter;
}

QVN_EXPORT int Version() {
    return kExporterVersion;
}
