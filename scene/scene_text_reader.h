// Readers of the text scene format: each block kind of a SCENE element into its plain records
// (scene/scene_records.h), with the format's defaults and the engine's loading messages.
//
// What they check, beyond the required fields: reals must be finite, integers must be integer
// values in range (a real given for an integer is accepted when it is finite and fits, and is
// truncated toward zero), lists must hold whole groups (three per vertex, two per texture
// vertex, seven per POSROT sample...), every face index must name an entry of the list it
// indexes, and per-face lists must hold one entry (or triple) per face. "-0.000000" reads as
// +0 so that positions weld. A failing block fails its whole pass, as the loader requires.
//
// What they do not do: resolve IDs into table positions, create shaders, build mesh elements
// or write the binary cache; the scene loader does that with these records. HELPER blocks,
// which the engine ignores, are read leniently (a malformed helper is skipped).
//
// Messages: the per-pass readers only describe the fault in `why` ("MESH \"Box\": face 3 uses
// vertex 9, the mesh has 8"). ReadSceneText reports through ErrorBox: the description with the
// file's name, then the loader's message for the pass ("Error loading meshes in %s ").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scene/scene_records.h"

namespace qvn {

class TagNode;

// Each pass scans every child of the SCENE element in file order for its block kind.
// The engine has no message for SCENEINFO: a missing or unusable AMBIENT or FRAMERATE (not a
// positive integer) keeps its default.
void ReadSceneInfo(const TagNode& scene, SceneInfoRecord& info);
bool ReadTextures(const TagNode& scene, TextureTable& table, std::string& why);
bool ReadMaterials(const TagNode& scene, MaterialTable& table, std::string& why);
bool ReadMeshes(const TagNode& scene, std::vector<MeshRecord>& meshes, std::string& why);
bool ReadCameras(const TagNode& scene, std::vector<CameraRecord>& cameras, std::string& why);
// The scene's ambient colour goes into every light.
bool ReadLights(const TagNode& scene, const SceneInfoRecord& info, std::vector<LightRecord>& lights,
                std::string& why);
void ReadHelpers(const TagNode& scene, std::vector<NodeRecord>& helpers);
// POSROT and FLOAT controllers sampled at the scene's frame rate; other kinds are skipped, and
// so are controllers without samples.
bool ReadControllers(const TagNode& scene, int32_t frame_rate,
                     std::vector<PosRotControllerRecord>& posrot,
                     std::vector<FloatControllerRecord>& floats, std::string& why);

// One MAXMESH element; `what` names the mesh in `why`.
bool ReadRawMesh(const TagNode& maxmesh, std::string_view what, RawMesh& mesh, std::string& why);

// Whole file, in the loader's order (scene info, textures, materials, meshes, cameras, lights,
// controllers, then helpers): 0, or -1 after reporting through ErrorBox.
int ReadSceneText(std::string_view path, SceneTextData& data);
// The same on a tree already read; `path` only names the file in messages.
int ReadSceneTree(const TagNode& root, std::string_view path, SceneTextData& data);

}  // namespace qvn
