#include "shaders/geometry_generator.h"

namespace qvn::shaders {

// The generators themselves arrive with the filter effect; until then there is nothing to reset.
void ResetGenerators() {}

}  // namespace qvn::shaders
