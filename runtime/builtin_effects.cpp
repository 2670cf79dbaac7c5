#include "runtime/builtin_effects.h"

#include "runtime/effect_registry.h"

namespace qvn {

// The order is part of the system: MUSIC, BORDER, VIDEOSTREAM, IMAGE, SOUNDSYNCER, 3DSCENE,
// FILTER, so that enumeration lists FILTER first. A type joins here once its effect exists.
void RegisterBuiltinEffects() {}

}  // namespace qvn
