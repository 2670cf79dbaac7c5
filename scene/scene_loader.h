// The scene loader: a text scene file into the binary scene cache. It reads the file's blocks
// (scene/scene_text_reader.h), turns materials into shaders, meshes into mesh elements, file IDs
// into table positions and lights into device lights, then writes the cache. The runtime scene
// is always built from the cache (scene/scene.h), on the first load too.
//
// Unresolved references are settled, not guessed: a parent that names no mesh gives no parent,
// an element whose material names no MATERIAL uses the "NULL" shader, a texture ID that names no
// TEXTURE counts as no texture, a controller whose owner is no mesh, light or camera (a HELPER)
// animates nothing. A mesh hierarchy with a cycle fails the mesh pass.
//
// Shaders: materials are acquired from the current shader manager while converting and released
// when the conversion ends; a material no shader file defines gets an automatic shader, which is
// recorded in the cache so that a later run makes the same one.
//
// Process-wide state: the scene frame rate of the last text read, and which text each cache file
// was made from (to warn when two texts share one cache); both have resets for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene_load_data.h"
#include "scene/scene_records.h"

namespace qvn {

namespace shaders {
class ShaderManager;
}

// The shader references a conversion holds; released when it goes.
class MaterialReferences {
  public:
    explicit MaterialReferences(shaders::ShaderManager& manager) : manager_(manager) {}
    ~MaterialReferences();
    MaterialReferences(const MaterialReferences&) = delete;
    MaterialReferences& operator=(const MaterialReferences&) = delete;

    void Hold(int shader) { held_.push_back(shader); }
    shaders::ShaderManager& manager() { return manager_; }

  private:
    shaders::ShaderManager& manager_;
    std::vector<int> held_;
};

// `text` (read from `path`) into `data`. Failures are reported through ErrorBox with the
// loader's message for the failing pass; -1 then, else 0.
int ConvertSceneText(const SceneTextData& text, std::string_view path,
                     MaterialReferences& materials, SceneLoadData& data);

// Reads the text scene at `text_path`, converts it with the current shader manager and writes the
// cache to `cache_path`. 0 when the cache was written, -1 otherwise (reported through ErrorBox).
int LoadSceneText(std::string_view text_path, const std::string& cache_path);

enum class SceneTextLoad {
    kCached,    // the cache file was written
    kInMemory,  // converted, but the cache file could not be written: the bytes are in memory
    kFailed,    // reported through ErrorBox
};
// LoadSceneText for a caller that can go on without the file: when the cache cannot be written
// (no message then), `bytes` receives what the file would have held.
SceneTextLoad LoadSceneTextOrBytes(std::string_view text_path, const std::string& cache_path,
                                   std::string& bytes);

// The FRAMERATE of the last text scene read (30 before any).
int32_t SceneFrameRate();
void ResetSceneFrameRate();
// Forgets which texts the cache files were made from.
void ResetSceneCacheOwners();

}  // namespace qvn
