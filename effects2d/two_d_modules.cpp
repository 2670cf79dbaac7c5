/*
 * Stores small functions in the host's module slots, so nothing here starts or stops until the
 * host calls a slot.
 */
#include "effects2d/two_d_modules.h"

#include "gfx/tiled_images.h"
#include "gfx/video_stream.h"
#include "runtime/demo_control.h"

namespace qvn {

void RegisterTwoDModules() {
    HostModules& modules = GetHostModules();
    modules.start_tiled_images = [] { return gfx::InitTiledImages(); };
    modules.stop_tiled_images = [] { gfx::ShutdownTiledImages(); };
    modules.start_video = [] { return InitVideoStreams(); };
}

}  // namespace qvn
