// Where a demo's scene caches go. A demo's own data/scenesbin/ is the place (a release packs it,
// and other tools look there), but an installed demo is read-only: rendering it must neither
// fail nor leave its caches behind. When the demo's folder cannot be written, the caches go to
// the user's cache folder, one folder per demo:
//
//   $XDG_CACHE_HOME/qvnstudio/scenesbin/<demo folder name>-<CRC-32 of its absolute path>/
//
// ($XDG_CACHE_HOME is ~/.cache when unset). A cache already in data/scenesbin/ (on disk or in a
// mounted archive) is always the one used, so a release's own caches keep being read.
//
// Paths are relative to the working directory, the demo's root while a demo loads; the user
// folder's paths are absolute. Nothing here creates a folder: the cache writer does.
#pragma once

#include <string>

namespace qvn {

// The path of the cache file NAME ("stage.QVN") for the demo in the working directory.
std::string ChooseSceneCacheFile(const std::string& name);

// The user's cache folder for the demo whose root is the absolute, canonical `demo_root` (the
// second place above), whether or not it is in use. A release packer maps the caches it finds
// there back to data/scenesbin/.
std::string UserSceneCacheFolder(const std::string& demo_root);

}  // namespace qvn
