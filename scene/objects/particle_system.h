// Particle systems ("@PARTICLE" meshes): an emitter that follows its mesh's animation and
// sprays camera-facing additive quads which rise, fall and fade over their lifetime.
//
// Emission runs on the demo clock: every frame emits the particles due since the last one, so a
// seek forward creates, in order, every particle that would still be alive (consuming the
// engine's random sequence exactly as playing through would). The emitter's pose is sampled at
// the scene time each particle was due, so a moving emitter leaves a trail.
//
// Position at age a is start + velocity * a + acceleration * a^2 (deliberately without the
// factor 1/2 of free fall: the scenes' acceleration values were tuned against this).
//
// What it does not do: sort particles, collide, or own textures (the mesh's shader supplies
// them). Ownership: the system owns its particles, held in a reusable pool so that steady
// emission allocates nothing; the quad index table is shared by every system. Drawing thread
// only; draws straight to the device through the shared dynamic buffers, after the batch queue
// has been flushed.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/pool_list.h"
#include "scene/objects/special_object.h"

namespace qvn {

namespace shaders {
struct DrawVertex;
}

// What PARTICLEPARAMS sets, in the order its values are written.
struct ParticleSettings {
    float size = 1.0f;
    float lifetime = 3.0f;       // seconds
    float rate = 50.0f;          // particles per second; 0, negative or not finite: none
    float spread_z = 0.0f;       // fraction of the speed across local z
    float spread_x = 10.0f;      // fraction of the speed across local x
    float speed = 0.0f;          // along the emitter's local y
    Float3 acceleration;         // world axes
    float emitter_size = 10.0f;  // side of the square the particles start in
};

struct Particle {
    Float3 start, velocity, acceleration;
    float birth = 0.0f, death = 0.0f;  // demo seconds
};

// Fraction of a particle's life after which it fades out.
inline constexpr float kParticleFadeStart = 0.8f;
// Quads per draw call, and the size of the shared index table.
inline constexpr int kParticlesPerBatch = 1000;

// Where a particle is at demo time `now`.
Float3 ParticlePosition(const Particle& particle, float now);
// Its colour at `now`: opaque white, then every byte falling to 0 over the last part of its life.
uint32_t ParticleColor(const Particle& particle, float now);
// The four corners of its camera-facing quad, given the half-size right and up vectors.
void ParticleQuad(const Particle& particle, float now, const Float3& half_right,
                  const Float3& half_up, shaders::DrawVertex out[4]);
// The quad index table every system draws with: kParticlesPerBatch quads of six indices.
const uint16_t* ParticleQuadIndices();

class ParticleSystem : public SpecialObject {
  public:
    int Init(const SpecialObjectSource& source) override;
    void Reset() override;
    // Ten numbers (or nine, the emitter size then 0) separated by spaces; with fewer, nothing
    // changes.
    void SetParams(std::string_view text) override;
    void Draw(DrawContext& context) override;

    // Creates the particles due between the last emission and `now` (demo time); `time` is the
    // scene's animation time at `now`. Particles already dead at `now` are not kept.
    void Emit(float time, float now);

    const ParticleSettings& settings() const { return settings_; }
    void set_settings(const ParticleSettings& settings) { settings_ = settings; }
    const PoolList<Particle>& particles() const { return particles_; }
    float next_emission() const { return next_emission_; }

  private:
    // Writes and draws the live particles in batches (when `draw`), dropping the dead ones.
    void DrawParticles(const Float3& half_right, const Float3& half_up, float now, bool draw);

    ParticleSettings settings_;
    PoolList<Particle> particles_{1};
    float next_emission_ = 0.0f;
};

}  // namespace qvn
