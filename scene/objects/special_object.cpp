/*
 * Maps "@" mesh names to special object kinds and holds the behaviour the kinds share: Init stores
 * the source, and WorldMatrix builds its matrix from Pose, which reads that stored source, so Init
 * has to come first.
 */
#include "scene/objects/special_object.h"

#include <string>

#include "app/text.h"
#include "scene/scene.h"

namespace qvn {

namespace {

// The index of a name here is cast straight to SpecialKind, so the order has to match the enum.
constexpr const char* kKindNames[kSpecialKindCount] = {
    "PARTICLE", "SPHERICAL", "BOLASYNC", "METABALL", "DISTORTBALL", "SPIKETUBE", "TRAUMA"};

}  // namespace

bool SpecialKindOf(std::string_view name, SpecialKind* kind) {
    if (name.empty() || name[0] != '@') return false;
    std::string upper(name.substr(1));
    ToUpperAsciiInPlace(upper.data());
    for (int k = 0; k < kSpecialKindCount; ++k)
        if (std::string_view(upper).starts_with(kKindNames[k])) {
            // `kind` may be null, and is left untouched when nothing matches.
            if (kind) *kind = static_cast<SpecialKind>(k);
            return true;
        }
    return false;
}

const char* SpecialKindName(SpecialKind kind) {
    const int k = static_cast<int>(kind);
    return k >= 0 && k < kSpecialKindCount ? kKindNames[k] : "";
}

int SpecialObject::Init(const SpecialObjectSource& source) {
    source_ = source;
    return 0;
}

PosRotSample SpecialObject::Pose(float time) const {
    if (!source_.mesh) return PosRotSample{source_.position, source_.rotation};
    return NodePose(source_.mesh->node, source_.position, source_.rotation, time);
}

gfx::Matrix SpecialObject::WorldMatrix(float time) const {
    const PosRotSample pose = Pose(time);
    return PoseMatrix(pose.position, pose.rotation);
}

}  // namespace qvn
