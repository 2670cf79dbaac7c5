// The binary scene cache: a SceneLoadData as a flat little-endian stream (format version 8), so
// a scene's text is parsed and cut into mesh elements once and every later load reads bytes.
//
// Layout, in order, with no padding and no section lengths: a header of the version and the
// CRC-32 (zlib's) of every byte after the header, then the payload: meshes (name, elements
// with quantised positions, normals and texture coordinates, pose, parent), lights (104-byte
// device lights), cameras, POSROT controllers and their owners, FLOAT controllers and their
// owners, and an optional trailing section of automatic materials (tag "QAMT", count, records).
// Version 7 was the same payload without the checksum; its caches are refused as of another
// version, and the loader rebuilds them from their texts.
//
// The reader trusts nothing: a cache whose checksum does not match is damaged (a few flipped
// bytes in vertex data would otherwise pass every other check and draw a different picture),
// and past the checksum it still works over the bytes it was given, checks every count and
// length against the bytes left before it allocates, and checks every invariant SceneLoadData
// promises. Any violation is a failure (the caller deletes the cache and rebuilds it from the
// text).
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

inline constexpr uint32_t kSceneCacheVersion = 8;
// Version and checksum, before the payload the checksum covers.
inline constexpr size_t kSceneCacheHeaderBytes = 8;
// Shown when a cache of another version is read.
inline constexpr const char* kOldCacheMessage =
    "El .qvn es de una version antigua. Borra todos los .qvn y reexportalos por favor\n";

// Appends the cache bytes of `data` to `bytes`.
void WriteSceneCache(const SceneLoadData& data, std::string& bytes);
// Writes the cache to `path` through app/atomic_file (flushed to the disk, renamed into place,
// 0666 less the umask), creating its folders, so an interrupted or failed write never leaves a
// partial cache behind. 0, or -1 with the reason in `error` (if given; nothing at `path`
// changed, unless only the folder flush failed).
int WriteSceneCacheFile(const SceneLoadData& data, const std::string& path,
                        std::string* error = nullptr);

// The CRC-32 the header holds for `payload`.
uint32_t SceneCacheChecksum(std::span<const uint8_t> payload);
// Rewrites the header of the cache in `bytes` (at least kSceneCacheHeaderBytes long) with the
// current version and the checksum of what follows, for tools that make caches by hand.
void SealSceneCache(std::string& bytes);

enum class CacheReadResult { kOk, kOtherVersion, kDamaged };
// Replaces `data` with the scene in `bytes`. On kDamaged `why` says what is wrong ("the
// checksum ... does not match", "mesh 2, element 0: index 40 names no vertex (12 vertices)"),
// on kOtherVersion which version it is; `data` is then unchanged.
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
// one base name in different folders share it (the name is what other tools expect). A demo
// whose folder cannot be written keeps it in the user's cache folder instead (see
// scene/cache_folder.h).
std::string SceneCachePath(std::string_view scene_path);

}  // namespace qvn
