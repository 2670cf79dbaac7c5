// The binary scene cache: a SceneLoadData as a flat little-endian stream (format version 7), so
// a scene's text is parsed and cut into mesh elements once and every later load reads bytes.
//
// Layout, in order, with no padding and no section lengths: version, meshes (name, elements with
// quantised positions, normals and texture coordinates, pose, parent), lights (104-byte device
// lights), cameras, POSROT controllers and their owners, FLOAT controllers and their owners, and
// an optional trailing section of automatic materials (tag "QAMT", count, records). Readers that
// stop after the FLOAT owners still read our caches.
//
// The reader trusts nothing: it works over the bytes it was given, checks every count and length
// against the bytes left before it allocates, and checks every invariant SceneLoadData promises.
// Any violation is a failure (the caller deletes the cache and rebuilds it from the text).
//
// What it does not do: resolve text identifiers, touch the shader manager or GL, or show
// messages other than the writer's mesh warnings; the scene loader reports failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "scene/scene_load_data.h"

namespace qvn {

inline constexpr uint32_t kSceneCacheVersion = 7;
// Shown when a cache of another version is read.
inline constexpr const char* kOldCacheMessage =
    "El .qvn es de una version antigua. Borra todos los .qvn y reexportalos por favor\n";

// Appends the cache bytes of `data` to `bytes`.
void WriteSceneCache(const SceneLoadData& data, std::string& bytes);
// Writes the cache to `path` through a temporary file renamed on success, so an interrupted or
// failed write never leaves a partial cache behind. 0, or -1 (nothing at `path` changed).
int WriteSceneCacheFile(const SceneLoadData& data, const std::string& path);

enum class CacheReadResult { kOk, kOtherVersion, kDamaged };
// Replaces `data` with the scene in `bytes`. On kDamaged `why` says what is wrong ("mesh 2,
// element 0: index 40 names no vertex (12 vertices)"); `data` is then unspecified.
CacheReadResult ReadSceneCache(std::span<const uint8_t> bytes, SceneLoadData& data,
                               std::string& why);

// Whether the cache can hold `element`: it stores positions and texture coordinates relative to
// their bounds, so each axis must span less than the float range. The loader refuses a mesh
// whose elements do not fit rather than write a cache no reader takes; `why` says which axis.
bool ElementFitsCache(const MeshElement& element, std::string& why);

// The version of the cache being read, -1 outside a read.
int32_t SceneCacheVersionInUse();
void ResetSceneCacheVersion();

// The cache file of a scene text: "data/scenesbin/" + lower-case base name + ".QVN". Scenes of
// one base name in different folders share it (the name is what other tools expect).
std::string SceneCachePath(std::string_view scene_path);

}  // namespace qvn
