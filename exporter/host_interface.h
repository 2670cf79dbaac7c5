// The export host's side of the exporter plug-in interface: the records in which the host hands
// its scene to the plug-in, the exporter base class whose virtual operations the host calls (the
// slot order is the binary contract between the two and must not change), the settings records,
// the plain C exports every plug-in offers, and IceCore::String, the host library's string.
//
// Who owns what: the host owns every record and every array a record points to for the duration
// of the call it passes them to; the plug-in copies nothing it keeps except the scene-time words.
// The plug-in owns its exporter object (a static instance) and its settings records; the host
// fills the object's output path before ExportBegin.
//
// A plug-in is a shared library (extension ".flx") exporting, with plain C names:
//   const char* ExporterDescription();    "QVN Exporter"
//   const char* FormatExtension();        "txt"
//   ExportSettings* GetDefaultSettings();
//   EnabledSettings* GetEnabledSettings();
//   ExporterBase* GetExporter();
//   int Version();                        kExporterVersion
// The host calls ExportBegin, ExportSceneInfo, then the per-object operations (textures,
// materials, nodes with parents before children, controllers) and last ExportEnd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace IceCore {

// The host library's string: default-constructed empty, readable as a C string.
class String {
  public:
    String() = default;
    ~String() { delete[] text_; }
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    void Set(const char* text) {
        delete[] text_;
        text_ = nullptr;
        if (!text) return;
        const size_t size = std::strlen(text) + 1;
        text_ = new char[size];
        std::memcpy(text_, text, size);
    }
    operator const char*() const { return text_ ? text_ : ""; }

  private:
    char* text_ = nullptr;
};

}  // namespace IceCore

namespace qvn::exporter {

inline constexpr int kExporterVersion = 1051;

// The host's export settings, 96 bytes exchanged as they are. The meaning of each field is the
// host's; the plug-in only supplies values, so the fields are named by their byte offsets.
struct ExportSettings {
    uint32_t word0;
    uint32_t word4;
    uint8_t bytes8[5];  // offsets 8 to 12
    uint8_t padding13[3];
    float real16;
    uint32_t word20;
    uint8_t bytes24[31];  // offsets 24 to 54
    uint8_t padding55;
    uint32_t word56;
    uint8_t bytes60[26];  // offsets 60 to 85
    uint8_t padding86[2];
    uint32_t word88;
    uint8_t bytes92[4];
};
static_assert(sizeof(ExportSettings) == 96);
static_assert(offsetof(ExportSettings, real16) == 16 && offsetof(ExportSettings, word56) == 56 &&
              offsetof(ExportSettings, word88) == 88);

// Which settings the host's dialog lets the user change: one byte per setting.
struct EnabledSettings {
    uint8_t enabled[71];
};
static_assert(sizeof(EnabledSettings) == 71);

// ExportBegin's record; the plug-in does not read it.
struct ExportInfo {
    const char* source_file = nullptr;
};

// Six words of scene time; the plug-in copies them and writes the fourth.
struct SceneTime {
    int32_t start_frame = 0;
    int32_t end_frame = 0;
    int32_t ticks_per_frame = 0;
    int32_t frame_rate = 30;
    int32_t reserved[2] = {0, 0};
};
static_assert(sizeof(SceneTime) == 24);

struct SceneRecord {
    float ambient[3] = {0.0f, 0.0f, 0.0f};
    SceneTime time;
};

// Fields shared by meshes, cameras, lights and helpers. Rotations are quaternions stored
// x, y, z, w, as the file writes them.
struct NodeRecord {
    const char* name = "";
    int32_t id = 0;
    int32_t parent_id = 0;  // 0: no parent
    int32_t link_id = 0;
    bool group = false;
    float position[3] = {0.0f, 0.0f, 0.0f};
    float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float pivot_position[3] = {0.0f, 0.0f, 0.0f};
    float pivot_rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

struct CameraRecord : NodeRecord {
    float fov = 0.0f;  // degrees of the horizontal field of view
    float near_clip = 0.0f;
    float far_clip = 0.0f;
};

struct HelperRecord : NodeRecord {};

enum LightKind : int32_t {
    kOmni = 0,
    kTargetSpot = 1,
    kDirectional = 2,
    kSpot = 3,
    kTargetDirectional = 4
};

struct LightRecord : NodeRecord {
    int32_t kind = kOmni;
    float color[3] = {1.0f, 1.0f, 1.0f};
    float multiplier = 1.0f;
    bool far_attenuation_used = false;
    float far_attenuation = 0.0f;  // distance at which the light ends
};

// The twelve map channels, in the order the material's texture fields are written.
enum MapChannel : int {
    kAmbientMap,
    kDiffuseMap,
    kSpecularMap,
    kShininessMap,
    kShininessStrengthMap,
    kSelfIlluminationMap,
    kOpacityMap,
    kFilterMap,
    kBumpMap,
    kReflectionMap,
    kRefractionMap,
    kDisplacementMap,
    kMapChannelCount
};

struct MaterialRecord {
    const char* name = "";
    int32_t id = 0;
    int32_t texture_ids[kMapChannelCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    float diffuse[3] = {1.0f, 1.0f, 1.0f};
};

struct TextureRecord {
    const char* file = "";
    int32_t id = 0;
};

enum ControllerKind : int32_t {
    kFloatController = 1,
    kVecController = 2,
    kQuatController = 3,
    kPosRotController = 5,  // position x y z, then rotation x y z w
    kPosRotScaleController = 6,
    kVertexCloudController = 7,  // x y z per vertex per sample
};

struct ControllerRecord {
    int32_t id = 0;
    int32_t owner_id = 0;  // ID of the animated node
    int32_t kind = kPosRotController;
    bool sampled = false;
    int32_t sample_count = 0;
    int32_t sampling_rate = 30;
    int32_t vertex_count = 0;  // vertex clouds only
    const float* samples = nullptr;
    size_t value_count = 0;  // floats that `samples` holds
};

// Which per-face lists a mesh record carries.
enum FaceFlags : uint32_t {
    kVertexFaces = 1u << 0,
    kTextureFaces = (1u << 1) | (1u << 3),
    kColorFaces = (1u << 2) | (1u << 5),
};

// A mesh's geometry in its local space. Null arrays are absent lists.
struct MeshRecord : NodeRecord {
    int32_t vertex_count = 0;
    const float* vertices = nullptr;  // 3 per vertex
    int32_t uv_count = 0;
    const float* uvs = nullptr;  // 2 per texture vertex
    int32_t color_count = 0;
    const float* colors = nullptr;  // 3 per colour vertex, 0..1
    int32_t face_count = 0;
    uint32_t face_flags = 0;
    const int32_t* vertex_faces = nullptr;      // 3 per face
    const int32_t* texture_faces = nullptr;     // 3 per face
    const int32_t* color_faces = nullptr;       // 3 per face
    const int32_t* material_ids = nullptr;      // 1 per face: MATERIAL ID
    const int32_t* smoothing_groups = nullptr;  // 1 per face: bit mask

    // Skinning. Without bone counts every vertex has one bone, bone_ids[vertex], of weight 1;
    // with them, the vertices' bones follow each other in bone_ids, bone_weights and
    // bone_offsets (3 per bone: the vertex in the bone's space; null writes zeros).
    bool skinned = false;
    const int32_t* bone_counts = nullptr;
    const int32_t* bone_ids = nullptr;
    const float* bone_weights = nullptr;
    const float* bone_offsets = nullptr;
};

struct MotionRecord {};
struct ShapeRecord {};

// The exporter object. Slots 1 to 12 are the host's own callbacks with their base behaviour;
// slots 13 to 24 write the file. Every writing operation returns whether it succeeded.
class ExporterBase {
  public:
    ExporterBase() = default;
    virtual ~ExporterBase() = default;  // slot 0

    virtual void HostCallback1(uintptr_t, uintptr_t, uintptr_t) {}
    virtual void HostCallback2(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {}
    virtual void HostCallback3(uintptr_t) {}
    virtual bool HostCallback4() { return true; }
    virtual bool HostCallback5(uintptr_t) { return true; }
    virtual bool HostCallback6(uintptr_t) { return true; }
    virtual bool HostCallback7(uintptr_t) { return true; }
    virtual bool HostCallback8(uintptr_t) { return true; }
    virtual bool HostCallback9() { return true; }
    virtual void HostCallback10() {}
    virtual bool HostCallback11() { return false; }
    virtual bool HostCallback12(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
        return false;
    }

    virtual bool ExportBegin(const ExportInfo* info) = 0;                   // 13
    virtual bool ExportSceneInfo(const SceneRecord* scene) = 0;             // 14
    virtual bool ExportCamera(const CameraRecord* camera) = 0;              // 15
    virtual bool ExportController(const ControllerRecord* controller) = 0;  // 16
    virtual bool ExportHelper(const HelperRecord* helper) = 0;              // 17
    virtual bool ExportLight(const LightRecord* light) = 0;                 // 18
    virtual bool ExportMaterial(const MaterialRecord* material) = 0;        // 19
    virtual bool ExportMesh(const MeshRecord* mesh) = 0;                    // 20
    virtual bool ExportMotion(const MotionRecord* motion) = 0;              // 21
    virtual bool ExportShape(const ShapeRecord* shape) = 0;                 // 22
    virtual bool ExportTexture(const TextureRecord* texture) = 0;           // 23
    virtual bool ExportEnd() = 0;                                           // 24

    uint32_t host_words[2] = {0, 0};
    ExportSettings settings{};
    IceCore::String output_path;  // filled by the host before ExportBegin
    IceCore::String unused_path;
};

extern "C" {
using ExporterDescriptionFunction = const char* (*)();
using FormatExtensionFunction = const char* (*)();
using GetDefaultSettingsFunction = ExportSettings* (*)();
using GetEnabledSettingsFunction = EnabledSettings* (*)();
using GetExporterFunction = ExporterBase* (*)();
using VersionFunction = int (*)();
}

}  // namespace qvn::exporter
