// Element names of the text scene format, shared by the exporter plug-in that writes scene
// files and the engine's readers. Names are matched exactly (case-sensitive).
#pragma once

namespace qvn::scene_tags {

// Document and blocks.
inline constexpr char kScene[] = "SCENE";
// Optional for the text reader: without this block the scene keeps the default ambient colour and
// frame rate.
inline constexpr char kSceneInfo[] = "SCENEINFO";
inline constexpr char kTexture[] = "TEXTURE";
inline constexpr char kMaterial[] = "MATERIAL";
inline constexpr char kMesh[] = "MESH";
inline constexpr char kCamera[] = "CAMERA";
inline constexpr char kLight[] = "LIGHT";
inline constexpr char kHelper[] = "HELPER";
// The text reader takes blocks of this kind whose TYPE is POSROT or FLOAT and passes over the
// other types.
inline constexpr char kController[] = "CONTROLLER";
inline constexpr char kMotion[] = "MOTION";
inline constexpr char kShape[] = "SHAPE";

// SCENEINFO.
inline constexpr char kAmbient[] = "AMBIENT";
// Accepted when it is a positive integer; otherwise the default rate stays.
inline constexpr char kFrameRate[] = "FRAMERATE";

// TEXTURE.
inline constexpr char kFile[] = "FILE";

// Common node fields, in writing order.
inline constexpr char kId[] = "ID";
inline constexpr char kName[] = "NAME";
// Optional for a node, as is LINKID; an absent element leaves the record's default.
inline constexpr char kParentId[] = "PARENTID";
inline constexpr char kLinkId[] = "LINKID";
// A marker: the text reader tests whether the element is present and does not look at its content.
inline constexpr char kGroup[] = "GROUP";
inline constexpr char kPosition[] = "POSITION";
// Four numbers, which the reader hands to QuaternionFromFileOrder in the order they are written.
inline constexpr char kRotation[] = "ROTATION";
inline constexpr char kPivotPosition[] = "PIVOTPOSITION";
inline constexpr char kPivotRotation[] = "PIVOTROTATION";
inline constexpr char kWireColor[] = "WIRECOLOR";

// MATERIAL: the twelve map channels in writing order, then the flat colour.
inline constexpr const char* kMaterialTextureIds[12] = {
    "AMBIENTEXTUREID",     "DIFFUSETEXTUREID",         "SPECULARTEXTUREID",
    "SHININESSTEXTUREID",  "SHININGSTRENGTHTEXTUREID", "SELFILLUMINATIONTEXTUREID",
    "OPACITYTEXTUREID",    "FILTERTEXTUREID",          "BUMPTEXTUREID",
    "REFLECTIONTEXTUREID", "REFRACTIONTEXTUREID",      "DISPLACEMENTTEXTUREID",
};
// Index into kMaterialTextureIds, counted from 0. It has to move with the table: entry 1 is
// DIFFUSETEXTUREID and entry 9 is REFLECTIONTEXTUREID.
inline constexpr int kDiffuseChannel = 1;
inline constexpr int kReflectionChannel = 9;
// Repeats the table's entry at kDiffuseChannel for code that looks up one channel by name, so the
// two spellings must stay equal.
inline constexpr char kDiffuseTextureId[] = "DIFFUSETEXTUREID";
inline constexpr char kReflectionTextureId[] = "REFLECTIONTEXTUREID";
// Required when a material's diffuse and reflection texture IDs are both -1, optional otherwise.
inline constexpr char kDiffuseColor[] = "DIFFUSECOLOR";

// CAMERA.
inline constexpr char kFov[] = "FOV";
inline constexpr char kNear[] = "NEAR";
inline constexpr char kFar[] = "FAR";

// LIGHT.
inline constexpr char kType[] = "TYPE";
inline constexpr char kColor[] = "COLOR";
inline constexpr char kSpecular[] = "SPECULAR";
inline constexpr char kMultiplier[] = "MULTIPLIER";
// When absent or 0 the light does not fade with distance.
inline constexpr char kFarAttenuation[] = "FARATTENUATION";
// The export host's light kinds 0 to 4, in that order.
inline constexpr const char* kLightTypes[5] = {"OMNI", "TSPOT", "DIRECTIONAL", "SPOT",
                                               "TDIRECTIONAL"};

// MESH geometry.
inline constexpr char kMaxMesh[] = "MAXMESH";
inline constexpr char kNumFaces[] = "NUMFACES";
inline constexpr char kNumVertices[] = "NUMVERTICES";
inline constexpr char kNumUvVertices[] = "NUMUVVERTICES";
inline constexpr char kNumVertexColors[] = "NUMVERTEXCOLORS";
// When present, the reader looks for VERTICES inside this element instead of directly in MAXMESH.
inline constexpr char kSkin[] = "SKIN";
inline constexpr char kVertex[] = "VERTEX";
inline constexpr char kBone[] = "BONE";
inline constexpr char kMaxId[] = "MAXID";
inline constexpr char kWeight[] = "WEIGHT";
inline constexpr char kOffset[] = "OFFSET";
inline constexpr char kBoneHierarchy[] = "BONEHIERARCHY";
inline constexpr char kVertices[] = "VERTICES";
// Must be present even for a mesh without texture coordinates, where it is empty; the same holds
// for COLORVERTICES.
inline constexpr char kUvVertices[] = "UVVERTICES";
inline constexpr char kColorVertices[] = "COLORVERTICES";
inline constexpr char kFaces[] = "FACES";
inline constexpr char kVerticesIndices[] = "VERTICESINDICES";
inline constexpr char kTVerticesIndices[] = "TVERTICESINDICES";
inline constexpr char kCVerticesIndices[] = "CVERTICESINDICES";
inline constexpr char kMaterialIndices[] = "MATERIALINDICES";
// Optional, unlike MATERIALINDICES; when present it needs one value per face.
inline constexpr char kSmoothingGroup[] = "SMOOTHINGGROUP";

// CONTROLLER.
inline constexpr char kOwnerId[] = "OWNERID";
inline constexpr char kData[] = "DATA";
inline constexpr char kNumberSamples[] = "NUMBERSAMPLES";
inline constexpr char kSamplingRate[] = "SAMPLINGRATE";
// One flat list of numbers; a POSROT controller uses seven of them per sample.
inline constexpr char kSamples[] = "SAMPLES";
inline constexpr char kFloatType[] = "FLOAT";
inline constexpr char kVecType[] = "VEC";
inline constexpr char kQuatType[] = "QUAT";
inline constexpr char kPosRotType[] = "POSROT";
inline constexpr char kPosRotScaleType[] = "POSROTSCALE";
inline constexpr char kVertexCloudType[] = "VERTEXCLOUD";

}  // namespace qvn::scene_tags
