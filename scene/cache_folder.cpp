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

// Whether the demo may write at `folder` (a path relative to the working directory or
// absolute): false only when its nearest existing folder cannot be written. A read-only mount
// or an immutable folder counts as not writable, whoever runs. Something else in the folder's
// place (a file) is the demo's own fault: its caches stay where they belong, and a write that
// fails there builds the scene from memory.
bool DemoMayWrite(std::filesystem::path folder) {
    std::error_code error;
    while (!folder.empty() && !std::filesystem::exists(folder, error))
        folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    return !std::filesystem::is_directory(folder, error) || access(folder.c_str(), W_OK) == 0;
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
    if (FileExists(own) || DemoMayWrite(kDemoFolder)) return own;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return UserSceneCacheFolder(error ? std::string("/") : here.string()) + "/" + name;
}

}  // namespace qvn
