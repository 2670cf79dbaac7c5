// Special objects: the procedural things an "@" mesh of a scene stands for (particle emitters,
// morphing spheres, the beat ball, the trauma tunnel, distort balls and spike tubes). The
// artist places an ordinary mesh named "@KIND..."; the scene creates the object from it, and
// the renderer draws each kind at its own slot of the frame.
//
// Every object starts from the same head (SpecialObjectSource): the mesh's pose, the shader of
// its first element and the mesh itself, whose node's controller animates the object. What an
// object draws, and how, is its kind's own business (one header each).
//
// Ownership: the scene owns its objects; an object never owns its source mesh. Drawing thread
// only; objects draw through the current shader manager and the batch queue.
#pragma once

#include <cstdint>
#include <string_view>

#include "gfx/d3d_types.h"
#include "scene/scene_math.h"

namespace qvn {

class SceneMesh;
struct DrawContext;

// What every special object takes from the mesh it stands for.
struct SpecialObjectSource {
    Float3 position;
    Quaternion rotation;
    int32_t shader = -1;              // the shader of the mesh's first element; -1 for none
    const SceneMesh* mesh = nullptr;  // not owned; its node animates the object
};

// The kinds, in the order an "@" name is tested against them.
enum class SpecialKind : int {
    kParticle,
    kSpherical,
    kBeatBall,
    kMetaball,
    kDistortBall,
    kSpikeTube,
    kTrauma,
};
inline constexpr int kSpecialKindCount = 7;

// The kind an "@" name stands for: the characters after "@" begin with the kind's type name
// ("PARTICLE", "SPHERICAL", "BOLASYNC", "METABALL", "DISTORTBALL", "SPIKETUBE", "TRAUMA"),
// ignoring case. False for other names.
bool SpecialKindOf(std::string_view name, SpecialKind* kind);
const char* SpecialKindName(SpecialKind kind);

class SpecialObject {
  public:
    virtual ~SpecialObject() = default;
    // 0, or -1 after a message (the scene then leaves the object out).
    virtual int Init(const SpecialObjectSource& source);
    // Back to the start state (the scene's reset).
    virtual void Reset() {}
    // A PARTICLEPARAMS line for this object; only particle systems take it.
    virtual void SetParams(std::string_view text) { (void)text; }
    // One frame. `context.time` is the scene's animation time, `context.demo_time` the clock.
    virtual void Draw(DrawContext& context) = 0;

    const SpecialObjectSource& source() const { return source_; }

  protected:
    // The pose at animation time `time`: the source node's controller when it has one, else
    // the fixed pose (parents are not composed in).
    PosRotSample Pose(float time) const;
    gfx::Matrix WorldMatrix(float time) const;

    SpecialObjectSource source_;
};

}  // namespace qvn
