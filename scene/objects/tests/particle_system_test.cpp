// Particle systems: emission, parameters and ageing on the CPU, then whole frames on a real
// device.
#include "scene/objects/particle_system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/random.h"
#include "scene/tests/scene_render_fixture.h"
#include "shaders/render_batch.h"

namespace qvn {
namespace {

// A system standing still at `position` with `rotation`, with no mesh to animate it.
ParticleSystem MakeSystem(Float3 position = {}, Quaternion rotation = {}) {
    ParticleSystem system;
    SpecialObjectSource source;
    source.position = position;
    source.rotation = rotation;
    EXPECT_EQ(system.Init(source), 0);
    return system;
}

// Filters by the same rule a viewer would see: a particle is gone at the exact moment of its
// death, because the comparison is strict. Tests that need the live ones use this instead of
// Count(), which counts held slots whatever the time.
std::vector<Particle> Alive(const ParticleSystem& system, float now) {
    std::vector<Particle> alive;
    for (const Particle& particle : system.particles())
        if (now < particle.death) alive.push_back(particle);
    return alive;
}

// Frame by frame from 0 to `until` at 30 frames a second.
void Play(ParticleSystem& system, float until) {
    // Frames start at 1, so an `until` of 0 emits nothing at all. The time is computed from the
    // frame number rather than summed, so rounding errors do not pile up over a long run such as
    // the 60 second one.
    for (int frame = 1; static_cast<float>(frame) / 30.0f <= until; ++frame) {
        const float now = static_cast<float>(frame) / 30.0f;
        system.Emit(now, now);
    }
}

// ---- Emission ----------------------------------------------------------------------------------

TEST(ParticleEmission, DefaultsEmitFiftyASecondForThreeSecondsOfLife) {
    // The count grows by 50 a second until births and deaths balance at 50 * 3 = 150. At 5
    // seconds, 250 have been born and the first 100 have died.
    const struct {
        float now;
        int alive;
    } cases[] = {{0.0f, 0}, {1.0f, 50}, {2.0f, 100}, {3.0f, 150}, {5.0f, 150}, {8.0f, 150}};
    for (const auto& c : cases) {
        // Every case restarts the shared random sequence, so its particles do not depend on how
        // many numbers earlier cases or tests drew.
        ResetRandom();
        ParticleSystem system = MakeSystem();
        Play(system, c.now);
        // The float emission clock may put the last particle on either side of the present.
        EXPECT_NEAR(static_cast<int>(Alive(system, c.now).size()), c.alive, 1) << c.now;
    }
}

TEST(ParticleEmission, StartsLieInTheEmitterSquareTurnedWithTheEmitter) {
    const struct {
        const char* what;
        Float3 position;
        Quaternion rotation;
    } cases[] = {
        {"at the origin", {}, {}},
        {"moved", {3.0f, -4.0f, 50.0f}, {}},
        {"turned about x", {1.0f, 2.0f, 3.0f}, AxisAngle({1.0f, 0.0f, 0.0f}, 1.5707964f)},
        {"turned about y and z",
         {},
         Multiply(AxisAngle({0.0f, 1.0f, 0.0f}, 0.7f), AxisAngle({0.0f, 0.0f, 1.0f}, -1.2f))},
    };
    for (const auto& c : cases) {
        ResetRandom();
        ParticleSystem system = MakeSystem(c.position, c.rotation);
        Play(system, 4.0f);
        const Rotation3 r = Rotation(c.rotation);
        const std::vector<Particle> alive = Alive(system, 4.0f);
        // About 150 are expected. Stopping here on too few keeps the per-particle checks from
        // passing over an empty list and gives the spread check below enough samples.
        ASSERT_GT(alive.size(), 100u) << c.what;
        float widest_x = 0.0f, widest_y = 0.0f;
        for (const Particle& particle : alive) {
            const Float3 d{particle.start.x - c.position.x, particle.start.y - c.position.y,
                           particle.start.z - c.position.z};
            // Undoes the emitter's rotation: each row of the matrix is one of the emitter's own
            // axes in world space, so the dot product with a row is the offset along that axis.
            // The square must then lie flat in the first two axes whatever the rotation.
            float along[3];
            for (int axis = 0; axis < 3; ++axis)
                along[axis] = d.x * r.m[axis][0] + d.y * r.m[axis][1] + d.z * r.m[axis][2];
            // The default emitter size of 10 is the full side of the square, so offsets reach 5
            // either way; the extra 0.0001 allows for rounding in the rotation.
            EXPECT_LE(std::fabs(along[0]), 5.0001f) << c.what;
            EXPECT_LE(std::fabs(along[1]), 5.0001f) << c.what;
            EXPECT_NEAR(along[2], 0.0f, 1e-4f) << c.what;
            widest_x = std::max(widest_x, std::fabs(along[0]));
            widest_y = std::max(widest_y, std::fabs(along[1]));
            // Speed 0: they stay where they started.
            const Float3 p = ParticlePosition(particle, 4.0f);
            EXPECT_EQ(p.x, particle.start.x);
            EXPECT_EQ(p.y, particle.start.y);
            EXPECT_EQ(p.z, particle.start.z);
        }
        // Spread over the square, not bunched at its centre.
        EXPECT_GT(widest_x, 4.0f) << c.what;
        EXPECT_GT(widest_y, 4.0f) << c.what;
    }
}

TEST(ParticleEmission, ASeekCreatesWhatPlayingThroughWouldHaveLeftAlive) {
    ResetRandom();
    ParticleSystem seeking = MakeSystem();
    // One call covers the whole minute, although all but the last three seconds' worth of
    // particles are dead by its end.
    seeking.Emit(60.0f, 60.0f);
    // The next number drawn shows how far the seek moved the random sequence. 60 seconds at 50 a
    // second is 3000 particles, so it must match the number that follows 12000 plain draws.
    const int after_seek = Random();

    ResetRandom();
    for (int i = 0; i < 3000 * 4; ++i) Random();
    // Every one of the 3000 particles due drew its four numbers.
    EXPECT_EQ(after_seek, Random());

    // The same starting point for the random numbers is what makes the two runs comparable
    // particle by particle.
    ResetRandom();
    ParticleSystem playing = MakeSystem();
    Play(playing, 60.0f);
    const std::vector<Particle> kept = Alive(seeking, 60.0f), played = Alive(playing, 60.0f);
    EXPECT_NEAR(static_cast<int>(kept.size()), 150, 1);
    ASSERT_EQ(kept.size(), played.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        // Exact equality holds only if the emission clock takes the same steps in both runs,
        // regardless of how the time is cut into frames, and if skipped particles still use up
        // their random numbers.
        EXPECT_EQ(kept[i].birth, played[i].birth) << i;
        EXPECT_EQ(kept[i].start.x, played[i].start.x) << i;
        EXPECT_EQ(kept[i].start.y, played[i].start.y) << i;
    }
    // Nothing already dead was kept.
    EXPECT_EQ(seeking.particles().Count(), static_cast<int>(kept.size()));
}

// A step of 1 / rate can be negative, zero, infinite, not a number or too small to register. Near
// 3600 neighbouring floats are about 0.00024 apart, so adding 0.000000001 leaves the clock where
// it was, and a loop waiting for it to reach the present would never end.
TEST(ParticleEmission, RatesThatCannotAdvanceTheClockReturnAndEmitSanely) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        float rate;
        float warm_up;  // played with the defaults first (0: a fresh system)
        float now;
        // An upper bound, not an exact count. The 152 is the 150 a warm-up can leave alive plus
        // one particle for each of the two later Emit calls.
        int most_alive;
    } cases[] = {
        {"negative", -5.0f, 0.0f, 10.0f, 0},
        {"zero", 0.0f, 0.0f, 10.0f, 0},
        {"infinite", inf, 0.0f, 10.0f, 0},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f, 10.0f, 0},
        {"infinite after playing", inf, 3600.0f, 3600.5f, 150},
        {"a billion late in a long demo", 1e9f, 3600.0f, 3600.5f, 152},
        // Stalled, a frame still emits the one particle due at the present.
        {"a billion from the start of a long demo", 1e9f, 0.0f, 3600.0f, 1},
    };
    for (const auto& c : cases) {
        ResetRandom();
        ParticleSystem system = MakeSystem();
        if (c.warm_up > 0.0f) system.Emit(c.warm_up, c.warm_up);
        // Only the rate changes in this copy, so the lifetime stays at 3 seconds and the warm-up's
        // particles can still count towards the bound.
        ParticleSettings settings = system.settings();
        settings.rate = c.rate;
        system.set_settings(settings);
        system.Emit(c.now, c.now);
        system.Emit(c.now + 0.25f, c.now + 0.25f);
        EXPECT_LE(static_cast<int>(Alive(system, c.now + 0.25f).size()), c.most_alive) << c.what;
        // However the rate misbehaves, the clock must end exactly at the present, otherwise the
        // next call would inherit a backlog.
        EXPECT_EQ(system.next_emission(), c.now + 0.25f) << c.what;
    }
}

// While the rate is 0 the clock must still follow the present. Had it stayed at 0, the restart
// would have 21 seconds of births due and leave 150 alive, a full lifetime's worth, instead of the
// 50 from the last second.
TEST(ParticleEmission, AnEmitterStoppedForAWhileDoesNotCatchUpWhenItRestarts) {
    ResetRandom();
    ParticleSystem system = MakeSystem();
    system.SetParams("1 3 0 0 10 0 0 0 0 10");
    system.Emit(20.0f, 20.0f);
    system.SetParams("1 3 50 0 10 0 0 0 0 10");
    system.Emit(21.0f, 21.0f);
    EXPECT_NEAR(static_cast<int>(Alive(system, 21.0f).size()), 50, 1);
}

// ---- Parameters and ageing ---------------------------------------------------------------------

TEST(ParticleParams, TenOrNineNumbersSetEverythingFewerChangeNothing) {
    const ParticleSettings defaults;
    // The numbers are size, lifetime, rate, two spreads, speed, acceleration x, y and z, then
    // emitter size. Without a readable tenth number the emitter size becomes 0, not its default of
    // 10, and anything after the tenth is ignored. A bad number among the first nine rejects the
    // whole text, including values already read. The word inf is refused, but 1e39 exceeds the
    // float range and is accepted as infinity, so emission has to cope with an infinite rate.
    const struct {
        const char* text;
        bool changes;
        float size, rate, emitter_size;
    } cases[] = {
        {"2 1 100 0 0 5 0 -9.8 0 7", true, 2.0f, 100.0f, 7.0f},
        {"2 1 100 0 0 5 0 -9.8 0", true, 2.0f, 100.0f, 0.0f},
        {"  2\t1 100 0 0 5 0 -9.8 0 7 99", true, 2.0f, 100.0f, 7.0f},
        {"2 1 100 0 0 5 0 -9.8 0 x", true, 2.0f, 100.0f, 0.0f},
        {"2 1 100 0 0 5 0 -9.8", false, 0, 0, 0},
        {"2 1 x 0 0 5 0 -9.8 0 7", false, 0, 0, 0},
        {"2 1 inf 0 0 5 0 -9.8 0 7", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"2 1 1e39 0 0 5 0 -9.8 0 7", true, 2.0f, std::numeric_limits<float>::infinity(), 7.0f},
    };
    for (const auto& c : cases) {
        ParticleSystem system = MakeSystem();
        system.SetParams(c.text);
        const ParticleSettings& s = system.settings();
        // For rejected texts the expected numbers in the table are only fillers; the settings are
        // compared with a fresh set of defaults instead.
        if (!c.changes) {
            EXPECT_EQ(s.size, defaults.size) << c.text;
            EXPECT_EQ(s.lifetime, defaults.lifetime) << c.text;
            EXPECT_EQ(s.rate, defaults.rate) << c.text;
            EXPECT_EQ(s.spread_x, defaults.spread_x) << c.text;
            EXPECT_EQ(s.emitter_size, defaults.emitter_size) << c.text;
            continue;
        }
        EXPECT_EQ(s.size, c.size) << c.text;
        EXPECT_EQ(s.lifetime, 1.0f) << c.text;
        EXPECT_EQ(s.rate, c.rate) << c.text;
        EXPECT_EQ(s.spread_z, 0.0f) << c.text;
        EXPECT_EQ(s.spread_x, 0.0f) << c.text;
        EXPECT_EQ(s.speed, 5.0f) << c.text;
        EXPECT_EQ(s.acceleration.x, 0.0f) << c.text;
        EXPECT_EQ(s.acceleration.y, -9.8f) << c.text;
        EXPECT_EQ(s.acceleration.z, 0.0f) << c.text;
        EXPECT_EQ(s.emitter_size, c.emitter_size) << c.text;
    }
}

TEST(ParticleParams, AFountainRisesAndFallsFromOnePointForOneSecond) {
    ResetRandom();
    const Float3 emitter{1.0f, 2.0f, 3.0f};
    ParticleSystem system = MakeSystem(emitter);
    system.SetParams("2 1 100 0 0 5 0 -9.8 0 0");
    Play(system, 0.5f);
    // The jump goes past the death of everything played so far, which is gone by 1.5 seconds, so
    // the survivors all come from this single call.
    system.Emit(2.0f, 2.0f);
    const std::vector<Particle> alive = Alive(system, 2.0f);
    // One second of life at 100 a second.
    EXPECT_NEAR(static_cast<int>(alive.size()), 100, 1);
    for (const Particle& particle : alive) {
        // An emitter size of 0 shrinks the square to a point, so the starts match it exactly with
        // no tolerance.
        EXPECT_EQ(particle.start.x, emitter.x);
        EXPECT_EQ(particle.start.y, emitter.y);
        EXPECT_EQ(particle.start.z, emitter.z);
        EXPECT_FLOAT_EQ(particle.death - particle.birth, 1.0f);
    }
    const Particle& first = alive.front();
    for (float age : {0.0f, 0.25f, 0.5f, 0.9f}) {
        const Float3 p = ParticlePosition(first, first.birth + age);
        EXPECT_NEAR(p.x, emitter.x, 1e-5f) << age;
        // Acceleration is multiplied by the full square of the age, without the usual half. At age
        // 0.5 the rise is 2.5 - 2.45 = 0.05; with the half it would be 1.275.
        EXPECT_NEAR(p.y, emitter.y + 5.0f * age - 9.8f * age * age, 1e-4f) << age;
        EXPECT_NEAR(p.z, emitter.z, 1e-5f) << age;
    }
}

TEST(ParticleAgeing, WhiteUntilTheFadeThenFallingToBlack) {
    // Birth is not at 0, so a colour worked out from the absolute time instead of the age would
    // fail.
    Particle particle;
    particle.birth = 10.0f;
    particle.death = 13.0f;
    // The values fit a linear fade over the last 0.6 seconds of this 3 second life, rounded to the
    // nearest step: 0.3 seconds left gives 0.5 * 255 = 127.5, or 0x80, and 0.002 left gives 0.85,
    // or 1. All four channels fall together, the top byte included.
    const struct {
        float age;
        uint32_t color;
    } cases[] = {
        {0.0f, 0xFFFFFFFFu}, {1.5f, 0xFFFFFFFFu},  {2.3f, 0xFFFFFFFFu},
        {2.7f, 0x80808080u}, {2.85f, 0x40404040u}, {2.998f, 0x01010101u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParticleColor(particle, particle.birth + c.age), c.color) << c.age;
}

TEST(ParticleAgeing, QuadsFaceTheCameraAndShareOneIndexTable) {
    Particle particle;
    particle.start = {1.0f, 2.0f, 3.0f};
    particle.birth = 0.0f;
    particle.death = 3.0f;
    shaders::DrawVertex quad[4];
    ParticleQuad(particle, 1.0f, {0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}, quad);
    // Corners go round the quad from minus both half-side vectors: x is 1 - 0.5 or 1 + 0.5, z is 3
    // - 0.5 or 3 + 0.5. u grows along the first vector and v along the second. All the values are
    // exact in binary, so they can be compared for equality.
    const float expected[4][5] = {{0.5f, 2.0f, 2.5f, 0, 0},
                                  {1.5f, 2.0f, 2.5f, 1, 0},
                                  {1.5f, 2.0f, 3.5f, 1, 1},
                                  {0.5f, 2.0f, 3.5f, 0, 1}};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(quad[c].x, expected[c][0]) << c;
        EXPECT_EQ(quad[c].y, expected[c][1]) << c;
        EXPECT_EQ(quad[c].z, expected[c][2]) << c;
        EXPECT_EQ(quad[c].u, expected[c][3]) << c;
        EXPECT_EQ(quad[c].v, expected[c][4]) << c;
        EXPECT_EQ(quad[c].color, 0xFFFFFFFFu) << c;
    }
    const uint16_t* indices = ParticleQuadIndices();
    // Both triangles share the diagonal from corner 0 to corner 2 but wind in opposite directions,
    // so drawing with either face culled would lose half of each quad.
    const uint16_t first[6] = {0, 1, 2, 0, 3, 2};
    // The last quad of a batch starts at vertex 999 * 4 = 3996, which ties this table to a batch
    // of 1000 particles. The indices are 16 bits wide, which limits how far a batch can grow.
    const uint16_t last[6] = {3996, 3997, 3998, 3996, 3999, 3998};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(indices[i], first[i]);
        EXPECT_EQ(indices[(kParticlesPerBatch - 1) * 6 + i], last[i]);
    }
}

TEST(ParticleReset, ForgetsParticlesParametersAndTheEmissionClock) {
    ResetRandom();
    ParticleSystem system = MakeSystem();
    system.SetParams("2 1 100 0 0 5 0 -9.8 0 0");
    system.Emit(5.0f, 5.0f);
    ASSERT_GT(system.particles().Count(), 0);
    system.Reset();
    EXPECT_EQ(system.particles().Count(), 0);
    // With the clock back at 0, a system reused after a reset emits from the start of time again,
    // like a new one.
    EXPECT_EQ(system.next_emission(), 0.0f);
    EXPECT_EQ(system.settings().size, 1.0f);
    EXPECT_EQ(system.settings().rate, 50.0f);
    EXPECT_EQ(system.settings().emitter_size, 10.0f);
}

// ---- Whole frames ------------------------------------------------------------------------------

using testing_support::FrontCamera;
using testing_support::SquareMesh;

class ParticleRenderTest : public testing_support::SceneRenderFixture {
  protected:
    // Returns null if the scene built no particle object or the first one has another type. The
    // scene keeps ownership, so the pointer is good only while that object lives.
    ParticleSystem* System() {
        const auto& systems = scene_.objects(SpecialKind::kParticle);
        return systems.empty() ? nullptr : dynamic_cast<ParticleSystem*>(systems[0].get());
    }
};

TEST_F(ParticleRenderTest, ParticlesShowWhereTheEmitterIsAndTheDeadFreeTheirSlots) {
    SceneLoadData data;
    data.meshes.push_back(SquareMesh("@PARTICLE fountain", {-2.0f, 0.0f, 0.0f}, 1.0f, ""));
    data.cameras.push_back(FrontCamera());
    Build(std::move(data));
    ParticleSystem* system = System();
    ASSERT_NE(system, nullptr);
    // Small quads from a small square left of centre: the left half lights, the right stays dark.
    scene_.SetParticleParams("@PARTICLE fountain", "0.3 1 200 0 0 0 0 0 0 1");
    float now = 0.0f;
    Render(now);
    // Two seconds is twice the lifetime, so by now births and deaths balance and the storage has
    // reached the size it needs. The capacity is read only after this; earlier it would still be
    // growing.
    for (int frame = 0; frame < 60; ++frame) Render(now += 1.0f / 30.0f);
    const int capacity = system->particles().Capacity();
    Picture picture;
    for (int frame = 0; frame < 60; ++frame) picture = Render(now += 1.0f / 30.0f);
    EXPECT_GT(picture.Lit(0.25f, 0.35f, 0.5f, 0.65f), 100);
    EXPECT_EQ(picture.Lit(0.6f, 0.0f, 1.0f, 1.0f), 0);
    // Steady emission reuses the freed slots.
    EXPECT_EQ(system->particles().Capacity(), capacity);
    // 200 a second living one second. The tolerance covers about one frame of births, 200 / 30 or
    // nearly 7, as this counts held slots without checking deaths.
    EXPECT_NEAR(system->particles().Count(), 200, 8);
}

TEST_F(ParticleRenderTest, MoreParticlesThanOneBatchAreAllDrawn) {
    SceneLoadData data;
    data.meshes.push_back(SquareMesh("@PARTICLE", {0.0f, 0.0f, 0.0f}, 1.0f, ""));
    data.cameras.push_back(FrontCamera());
    Build(std::move(data));
    // 2500 particles a second living two seconds: after one second, three batches' worth.
    scene_.SetParticleParams("@PARTICLE", "1 2 2500 0 0 0 0 0 0 0");
    const Picture picture = Render(1.0f);
    ASSERT_NE(System(), nullptr);
    // Nothing has died after one second of a two second life, so the held count is also the live
    // count.
    const int alive = System()->particles().Count();
    EXPECT_NEAR(alive, 2500, 1);
    // With no emitter size, speed or acceleration, all the quads lie on top of each other at the
    // centre.
    EXPECT_EQ(picture.At(picture.width / 2, picture.height / 2), 0xFFFFFFu);
    // Nothing else in the scene draws: every particle's two triangles reached the device.
    shaders::ResetPolygonCount();
    // Drawing the same moment again makes no new particles due, so the count taken above still
    // applies. 2500 particles should give 5000 triangles; losing the last, half-full batch would
    // give 4000, which the picture alone could not show because the quads overlap.
    Render(1.0f);
    EXPECT_EQ(shaders::GetPolygonCount(), 2u * static_cast<uint32_t>(alive));
}

}  // namespace
}  // namespace qvn
