/*
 * Turns a kind into a newly constructed object that the caller owns through the base pointer.
 * Construction is all that happens here: Init is left to the caller. The metaball kind leaves the
 * switch and ends at the null return, so a caller must test the result before using it.
 */
#include "scene/objects/object_factory.h"

#include "scene/objects/distort_ball.h"
#include "scene/objects/particle_system.h"
#include "scene/objects/spherical_objects.h"
#include "scene/objects/spike_tube.h"
#include "scene/objects/trauma.h"

namespace qvn {

// Each kind joins here as it is built.
std::unique_ptr<SpecialObject> CreateSpecialObject(SpecialKind kind) {
    switch (kind) {
        case SpecialKind::kParticle:
            return std::make_unique<ParticleSystem>();
        case SpecialKind::kSpherical:
            return std::make_unique<SphericalObject>();
        case SpecialKind::kBeatBall:
            return std::make_unique<BeatBall>();
        case SpecialKind::kMetaball:
            break;
        case SpecialKind::kDistortBall:
            return std::make_unique<DistortBall>();
        case SpecialKind::kSpikeTube:
            return std::make_unique<SpikeTube>();
        case SpecialKind::kTrauma:
            return std::make_unique<Trauma>();
    }
    return nullptr;
}

}  // namespace qvn
