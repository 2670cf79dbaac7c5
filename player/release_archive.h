// Mounting a release's data archive, so that its files are found as if they lay on disk.
#pragma once

#include <string>

namespace qvn::player {

// Mounts the zip archive at `path` in the file layer (after InitFileSystem); 0, or -1 when it
// cannot be opened or read as a zip.
int MountReleaseArchive(const std::string& path);

}  // namespace qvn::player
