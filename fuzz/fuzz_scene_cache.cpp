// Fuzz target: binary scene caches through the bounded reader. Whatever the reader accepts must
// survive a write and a second read, since the loader rewrites caches it has read.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "app/diagnostics.h"
#include "scene/scene_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool silenced = [] {
        qvn::SetErrorSink([](const std::string&) {});
        return true;
    }();
    (void)silenced;
    qvn::SceneLoadData scene;
    std::string why;
    // The bytes as they are, for the header checks; then with the header made to match, so
    // that mutations reach the section readers past the checksum.
    (void)qvn::ReadSceneCache(std::span<const uint8_t>(data, size), scene, why);
    std::string sealed(reinterpret_cast<const char*>(data), size);
    qvn::SealSceneCache(sealed);
    if (qvn::ReadSceneCache(std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size()),
                            scene, why) != qvn::CacheReadResult::kOk)
        return 0;
    std::string bytes;
    qvn::WriteSceneCache(scene, bytes);
    qvn::SceneLoadData again;
    if (qvn::ReadSceneCache(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            again, why) != qvn::CacheReadResult::kOk)
        std::abort();
    return 0;
}
