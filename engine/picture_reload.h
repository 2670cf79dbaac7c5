// Pictures changed on disk, for live reload: loads them again into the caches that share
// pictures between instances by name, so the instances that reload afterwards do not get the
// old picture back. Today that is the tiled images (gfx/tiled_images.h) of data/images/, which
// the IMAGE effects share; the other effects load their pictures themselves.
//
// Drawing thread only, with the demo's device up.
#pragma once

#include <string>

namespace qvn::engine {

// `relative_path` below data/. 0 (also for a picture no cache holds), or -1 with the reason in
// `errors`: the cache then keeps the picture it had.
int ReloadSharedPicture(const std::string& relative_path, std::string& errors);

}  // namespace qvn::engine
