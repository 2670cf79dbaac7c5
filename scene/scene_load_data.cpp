#include "scene/scene_load_data.h"

namespace qvn {

int32_t FindParentCycle(const std::vector<LoadedMesh>& meshes) {
    // Each chain is walked once: kOnPath marks the chain being walked, kRooted a mesh known to
    // reach a root.
    enum : uint8_t { kUnknown, kOnPath, kRooted };
    std::vector<uint8_t> state(meshes.size(), kUnknown);
    for (size_t start = 0; start < meshes.size(); ++start) {
        int32_t at = static_cast<int32_t>(start);
        while (at >= 0 && state[static_cast<size_t>(at)] == kUnknown) {
            state[static_cast<size_t>(at)] = kOnPath;
            at = meshes[static_cast<size_t>(at)].parent;
        }
        if (at >= 0 && state[static_cast<size_t>(at)] == kOnPath) return at;
        for (int32_t walk = static_cast<int32_t>(start);
             walk >= 0 && state[static_cast<size_t>(walk)] == kOnPath;
             walk = meshes[static_cast<size_t>(walk)].parent)
            state[static_cast<size_t>(walk)] = kRooted;
    }
    return -1;
}

}  // namespace qvn
