/*
 * Hands the path to the file layer and folds every nonzero result into -1.
 */
#include "player/release_archive.h"

#include "app/file_layer.h"

namespace qvn::player {

int MountReleaseArchive(const std::string& path) {
    constexpr int kZipArchive = 1;
    return MountArchive(kZipArchive, path) == 0 ? 0 : -1;
}

}  // namespace qvn::player
