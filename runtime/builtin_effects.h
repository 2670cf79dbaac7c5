// Registers every effect type the engine has, in the system's fixed order. Called once at
// start-up by each program (registration is explicit: self-registering static objects would
// be dropped by the linker from static libraries). Calling it again changes nothing.
#pragma once

namespace qvn {
void RegisterBuiltinEffects();
}
