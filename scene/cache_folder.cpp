#include "scene/cache_folder.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/file_layer.h"

namespace qvn {

namespace {

constexpr const char* kDemoFolder = "data/scenesbin";

// Whether a file could be made at `folder` (a path relative to the working directory or
// absolute): true when its nearest existing folder may be written. A read-only mount counts as
// not writable, whoever runs.
bool CanCreateBelow(std::filesystem::path folder) {
    std::error_code error;
    while (!folder.empty() && !std::filesystem::exists(folder, error))
        folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    return std::filesystem::is_directory(folder, error) && access(folder.c_str(), W_OK) == 0;
}

}  // namespace

std::string UserSceneCacheFolder(const std::string& demo_root) {
    const std::filesystem::path demo(demo_root);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(demo_root.data()),
                            static_cast<uInt>(demo_root.size()));
    std::string folder_name = demo.filename().string();
    if (folder_name.empty()) folder_name = "root";
    char tag[16];
    std::snprintf(tag, sizeof tag, "-%08lx", crc);
    return UserCacheDirectory() + "/qvnstudio/scenesbin/" + folder_name + tag;
}

std::string ChooseSceneCacheFile(const std::string& name) {
    const std::string own = std::string(kDemoFolder) + "/" + name;
    if (FileExists(own) || CanCreateBelow(kDemoFolder)) return own;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return UserSceneCacheFolder(error ? std::string("/") : here.string()) + "/" + name;
}

}  // namespace qvn
