// Sections: particles; parameters; emission; drawing.
#include "scene/objects/particle_system.h"

#include <array>
#include <cmath>

#include "app/random.h"
#include "app/text.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/geometry_buffers.h"
#include "scene/draw_context.h"
#include "shaders/render_batch.h"
#include "shaders/shader_manager.h"

namespace qvn {

using shaders::DrawVertex;

namespace {

// A particle is a quad of four vertices and two triangles. The index table stores vertex numbers
// in 16 bits, so kParticlesPerBatch must stay at or below 16384.
constexpr int kVerticesPerBatch = kParticlesPerBatch * 4;
constexpr int kIndicesPerBatch = kParticlesPerBatch * 6;

// A random number in -0.5 .. 0.5 from the engine's generator.
float CentredRandom() {
    return static_cast<float>(Random()) / 32767.0f - 0.5f;
}

// The gap between emissions, or 0 when the rate emits nothing: a negative gap would never reach
// the present and an infinite rate would never move the emission time.
float EmissionInterval(float rate) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates. A
    // rate of 50 gives a gap of 0.02.
    if (!(rate > 0.0f) || !std::isfinite(rate)) return 0.0f;
    return 1.0f / rate;
}

}  // namespace

// ---- Particles ---------------------------------------------------------------------------------

Float3 ParticlePosition(const Particle& particle, float now) {
    const float age = now - particle.birth;
    // The square term carries no factor of one half: an acceleration of 3 moves a particle 12
    // units by age 2.
    return Add(Add(particle.start, Scale(particle.velocity, age)),
               Scale(particle.acceleration, age * age));
}

uint32_t ParticleColor(const Particle& particle, float now) {
    const float age = now - particle.birth;
    const float life = particle.death - particle.birth;
    const float fade_from = kParticleFadeStart * life;
    // White until the fade begins; from there `left` falls linearly from 1 to 0 at death.
    if (!(age > fade_from)) return 0xFFFFFFFFu;
    const float left = 1.0f - (age - fade_from) / (life * (1.0f - kParticleFadeStart));
    const float byte = std::round(left * 255.0f);
    // Outside 0..255 only for a particle drawn past its death, which the walk never does.
    const uint32_t v = byte >= 255.0f ? 255u : byte > 0.0f ? static_cast<uint32_t>(byte) : 0u;
    // Colour and alpha fall together, because under the additive blending that Draw sets a lower
    // alpha alone would not dim the particle. With `left` at 0.5, 127.5 rounds to 128 and the
    // result is 0x80808080.
    return v << 24 | v << 16 | v << 8 | v;
}

void ParticleQuad(const Particle& particle, float now, const Float3& half_right,
                  const Float3& half_up, DrawVertex out[4]) {
    const Float3 p = ParticlePosition(particle, now);
    const uint32_t color = ParticleColor(particle, now);
    // The corners go round the quad from the one at minus right, minus up. ParticleQuadIndices
    // relies on this order, and the texture coordinates follow it, u growing along right and v
    // along up.
    const Float3 corners[4] = {
        Subtract(Subtract(p, half_right), half_up), Subtract(Add(p, half_right), half_up),
        Add(Add(p, half_right), half_up), Add(Subtract(p, half_right), half_up)};
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < 4; ++c)
        out[c] = DrawVertex{corners[c].x, corners[c].y, corners[c].z, 0.0f,    0.0f,
                            0.0f,         color,        uv[c][0],     uv[c][1]};
}

const uint16_t* ParticleQuadIndices() {
    // Built on the first call and kept for the life of the program. Both triangles use the
    // diagonal 0-2; quad 2, for example, gets 8, 9, 10, 8, 11, 10.
    static const std::array<uint16_t, kIndicesPerBatch> table = [] {
        std::array<uint16_t, kIndicesPerBatch> indices{};
        for (int quad = 0; quad < kParticlesPerBatch; ++quad) {
            const int corners[6] = {0, 1, 2, 0, 3, 2};
            for (int i = 0; i < 6; ++i)
                indices[static_cast<size_t>(quad * 6 + i)] =
                    static_cast<uint16_t>(quad * 4 + corners[i]);
        }
        return indices;
    }();
    return table.data();
}

// ---- Parameters --------------------------------------------------------------------------------

int ParticleSystem::Init(const SpecialObjectSource& source) {
    SpecialObject::Init(source);
    Reset();
    // Called for its side effect: the table is built now and not during the first drawn frame.
    ParticleQuadIndices();
    return 0;
}

void ParticleSystem::Reset() {
    particles_.Clear();
    settings_ = ParticleSettings{};
    // Emission starts over from time 0, so the next Emit steps through everything due since then
    // at the current rate.
    next_emission_ = 0.0f;
}

void ParticleSystem::SetParams(std::string_view text) {
    // Numbers as a C-locale scan reads them: the first word that is not one ends the list.
    float values[10] = {};
    int count = 0;
    WordReader words(text);
    std::string_view word;
    while (count < 10 && words.Next(&word)) {
        bool digits = false;
        const double value = ParseDecimalDouble(word, &digits);
        if (!digits) break;
        values[count++] = static_cast<float>(value);
    }
    // Fewer than nine numbers change nothing, so "1 2 3 x 5" stops at three and keeps the old
    // settings. The tenth, the emitter size, is optional. Particles already alive keep the motion
    // and lifetime they were born with, but a new size applies to them too, as Draw reads it every
    // frame.
    if (count < 9) return;
    if (count == 9) values[9] = 0.0f;
    settings_.size = values[0];
    settings_.lifetime = values[1];
    settings_.rate = values[2];
    settings_.spread_z = values[3];
    settings_.spread_x = values[4];
    settings_.speed = values[5];
    settings_.acceleration = Float3{values[6], values[7], values[8]};
    settings_.emitter_size = values[9];
}

// ---- Emission ----------------------------------------------------------------------------------

void ParticleSystem::Emit(float time, float now) {
    const float interval = EmissionInterval(settings_.rate);
    if (interval == 0.0f) {
        // Nothing is due while the rate emits nothing; a later rate starts from here rather
        // than catching up on the silent stretch.
        next_emission_ = now;
        return;
    }
    const ParticleSettings& s = settings_;
    // Two clocks run side by side: births and deaths are on `now`, while the emitter's pose is
    // looked up on `time`. This carries the next emission over to the pose clock: with time 5, now
    // 100 and an emission due at 99.5, the pose is taken at 4.5.
    float due_time = time - (now - next_emission_);
    // A particle due exactly at `now` waits for a later call. If `now` steps back, nothing is
    // emitted until it passes next_emission_ again.
    while (next_emission_ < now) {
        const float death = next_emission_ + s.lifetime;
        // The random numbers are drawn for every particle due, kept or not, so that a seek
        // leaves the sequence where playing through would.
        const float r1 = CentredRandom();
        const float r2 = CentredRandom();
        const float e3 = CentredRandom() * s.emitter_size;
        const float e4 = CentredRandom() * s.emitter_size;
        // Particles whose whole life fell between two calls are not stored: with lifetime 2 and
        // now 10, one due at 7.9 is skipped and one due at 8.5 is kept.
        if (death >= now) {
            const PosRotSample pose = Pose(due_time);
            const Rotation3 r = Rotation(pose.rotation);
            const Float3 x_axis{r.m[0][0], r.m[0][1], r.m[0][2]};
            const Float3 y_axis{r.m[1][0], r.m[1][1], r.m[1][2]};
            const Float3 z_axis{r.m[2][0], r.m[2][1], r.m[2][2]};
            Particle particle;
            // Particles fly along the emitter's own y axis. The spreads are fractions of the
            // speed: at speed 10 a spread of 1 adds between -5 and 5 sideways.
            particle.velocity =
                Add(Add(Scale(x_axis, r2 * s.spread_x * s.speed), Scale(y_axis, s.speed)),
                    Scale(z_axis, r1 * s.spread_z * s.speed));
            particle.start = Add(Add(pose.position, Scale(x_axis, e3)), Scale(y_axis, e4));
            particle.acceleration = s.acceleration;
            // Birth is the moment the particle was due, not the present, so those emitted in one
            // frame are already strung out along their paths instead of starting in a clump.
            particle.birth = next_emission_;
            particle.death = death;
            particles_.Append(particle);
        }
        const float next = next_emission_ + interval;
        // Late in a long demo a small interval no longer moves a float time: stop at the present
        // rather than spin.
        if (next == next_emission_) {
            next_emission_ = now;
            break;
        }
        next_emission_ = next;
        due_time += interval;
    }
}

// ---- Drawing -----------------------------------------------------------------------------------

void ParticleSystem::DrawParticles(const Float3& half_right, const Float3& half_up, float now,
                                   bool draw) {
    gfx::Device* device = gfx::display::GetDevice();
    const int vb = gfx::buffers::DynamicVertexBufferId();
    const int ib = gfx::buffers::DynamicIndexBufferId();
    const uint16_t* quad_indices = ParticleQuadIndices();
    int index = particles_.Head();
    while (index != PoolList<Particle>::kNone) {
        // Null pointers mean this batch is walked without being drawn. The dead are still removed,
        // and the next batch tries the buffers again.
        DrawVertex* vertices = nullptr;
        uint16_t* indices = nullptr;
        int32_t vertex_offset = -1, index_offset = -1;
        if (draw && device) {
            uint8_t* data = nullptr;
            vertex_offset =
                gfx::buffers::AppendVertices(vb, kVerticesPerBatch * sizeof(DrawVertex), &data);
            if (vertex_offset >= 0) {
                vertices = reinterpret_cast<DrawVertex*>(data);
                index_offset =
                    gfx::buffers::AppendIndices(ib, kIndicesPerBatch * sizeof(uint16_t), &data);
                if (index_offset >= 0) {
                    indices = reinterpret_cast<uint16_t*>(data);
                } else {
                    // Both buffers are needed, so the vertex lock already held is released before
                    // giving up on the batch.
                    gfx::buffers::UnlockVertices(vb);
                    vertices = nullptr;
                }
            }
        }
        int quads = 0;
        // Dead particles count towards the batch as well, so `quads` never exceeds the space
        // reserved.
        for (int visited = 0; visited < kParticlesPerBatch && index != PoolList<Particle>::kNone;
             ++visited) {
            // Read before Remove can take this entry off the list.
            const int next = particles_.Next(index);
            const Particle& particle = *particles_.Get(index);
            if (now >= particle.death) {
                particles_.Remove(index);
            } else if (vertices) {
                ParticleQuad(particle, now, half_right, half_up, vertices + quads * 4);
                ++quads;
            }
            index = next;
        }
        if (!vertices) continue;
        for (int i = 0; i < quads * 6; ++i) indices[i] = quad_indices[i];
        // Both locks are released before the empty check, or a batch of only dead particles would
        // leave the buffers locked.
        gfx::buffers::UnlockVertices(vb);
        gfx::buffers::UnlockIndices(ib);
        if (quads == 0) continue;
        device->SetStreamSource(0, gfx::buffers::GetVertexBuffer(vb), sizeof(DrawVertex));
        // The copied indices count from 0 in every batch; the base vertex shifts them to where
        // this batch's vertices landed. Offsets arrive in bytes: an index offset of 600 becomes
        // start index 300.
        device->SetIndices(gfx::buffers::GetIndexBuffer(ib),
                           static_cast<uint32_t>(vertex_offset) / sizeof(DrawVertex));
        device->DrawIndexedPrimitive(gfx::PT_TRIANGLELIST, 0, static_cast<uint32_t>(quads) * 4,
                                     static_cast<uint32_t>(index_offset) / 2,
                                     static_cast<uint32_t>(quads) * 2);
        shaders::AddPolygons(static_cast<uint32_t>(quads) * 2);
    }
}

void ParticleSystem::Draw(DrawContext& context) {
    const float now = context.demo_time;
    gfx::Device* device = gfx::display::GetDevice();
    if (device) {
        using namespace gfx;
        display::SetRenderState(RS_LIGHTING, 0);
        device->SetVertexShader(shaders::kDrawVertexFvf);
        display::SetTextureStageState(0, TSS_ADDRESSU, TADDRESS_CLAMP);
        display::SetTextureStageState(0, TSS_ADDRESSV, TADDRESS_CLAMP);
        display::SetTextureStageState(0, TSS_MAGFILTER, TEXF_LINEAR);
        display::SetTextureStageState(0, TSS_MINFILTER, TEXF_LINEAR);
        display::SetTextureStageState(0, TSS_MIPFILTER, TEXF_POINT);
        display::SetRenderState(RS_ALPHABLENDENABLE, 1);
        // Adding to the target gives the same sum in any order, so the particles need no sorting
        // by depth.
        display::SetRenderState(RS_SRCBLEND, BLEND_ONE);
        display::SetRenderState(RS_DESTBLEND, BLEND_ONE);
        display::SetRenderState(RS_ZWRITEENABLE, 0);
        display::SetRenderState(RS_ZFUNC, CMP_ALWAYS);
        display::SetRenderState(RS_CULLMODE, CULL_NONE);
        // Positions are already in world space. The emitter's pose was applied at birth, so moving
        // it later does not drag along particles in flight.
        const Matrix identity = Matrix::Identity();
        device->SetTransform(TS_WORLD, &identity);
    }

    // Runs before the device and shader checks, so emission and the random sequence advance even
    // in a frame that cannot draw.
    Emit(context.time, now);

    Float3 half_right, half_up;
    if (context.view) {
        half_right = Scale(context.view->right, settings_.size * 0.5f);
        half_up = Scale(context.view->up, settings_.size * 0.5f);
    }
    shaders::ShaderManager* manager = shaders::CurrentShaderManager();
    const shaders::Shader* shader = nullptr;
    if (manager)
        shader = source_.shader >= 0 ? manager->GetShader(source_.shader)
                                     : manager->GetShaderByName("NULL");
    if (!device || !shader || shader->passes.empty()) {
        // Nothing to draw with; the dead still leave, so the pool does not fill up.
        DrawParticles(half_right, half_up, now, false);
        return;
    }
    // A shader found here implies a manager, so the manager needs no test of its own. The first
    // pass removes the dead, and with `now` unchanged the later passes draw the same particles.
    for (int pass = 0; pass < static_cast<int>(shader->passes.size()); ++pass) {
        manager->ApplyPass(*shader, pass, now);
        // A billboard's two triangles wind opposite ways: a pass that culls would halve it.
        gfx::display::SetRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE);
        DrawParticles(half_right, half_up, now, true);
    }
}

}  // namespace qvn
