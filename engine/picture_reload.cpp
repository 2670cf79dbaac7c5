#include "engine/picture_reload.h"

#include "app/text.h"
#include "gfx/tiled_images.h"
#include "runtime/data_reload.h"

namespace qvn::engine {

int ReloadSharedPicture(const std::string& relative_path, std::string& errors) {
    const std::string path = ToLowerAscii(relative_path);
    if (path.rfind("images/", 0) != 0) return 0;
    // The key the image effect loaded it under: the pair's name for a "@rgb" / "@alpha" half.
    const std::string picture = "data/images/" + MatchName(path);
    if (gfx::ReloadTiledImage(picture) == 0) return 0;
    errors += FormatText("%s: the picture does not load; the previous one stays in use\n",
                         picture.c_str());
    return -1;
}

}  // namespace qvn::engine
