// The special objects' factory: the one place that knows every kind's class. The base
// (scene/objects/special_object.h) knows the kinds only by name, so a new kind joins here and
// in its own files.
#pragma once

#include <memory>

#include "scene/objects/special_object.h"

namespace qvn {

// A new object of `kind`; null for metaballs, which the scene keeps as meshes.
std::unique_ptr<SpecialObject> CreateSpecialObject(SpecialKind kind);

}  // namespace qvn
