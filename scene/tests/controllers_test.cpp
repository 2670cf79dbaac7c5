/*
 * Checks the samplers that turn a time into a pose or a value: how they loop, what they return for
 * too few samples or unusable times, and when rotation blending leaves the arc for a straight
 * line. Most tests walk a table of cases whose expected results are worked out by hand. Sample
 * values are chosen so that exact comparison is possible nearly everywhere; a tolerance is used
 * only where trigonometry or rounding enters.
 */
#include "scene/controllers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qvn {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sample i sits at (10 i, 20 i, -4 i), turned by 0.5 i radians about z: midpoints are exact.
PosRotController Turning(uint32_t count, float rate) {
    PosRotController controller;
    controller.rate = rate;
    for (uint32_t i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        controller.samples.push_back(
            PosRotSample{Float3{10 * f, 20 * f, -4 * f}, AxisAngle(Float3{0, 0, 1}, 0.5f * f)});
    }
    return controller;
}

// Compares component by component, so q and -q count as different although they describe the same
// rotation.
void ExpectSame(const Quaternion& a, const Quaternion& b) {
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

void ExpectNear(const Quaternion& a, const Quaternion& b) {
    EXPECT_NEAR(a.w, b.w, 1e-6f);
    EXPECT_NEAR(a.x, b.x, 1e-6f);
    EXPECT_NEAR(a.y, b.y, 1e-6f);
    EXPECT_NEAR(a.z, b.z, 1e-6f);
}

// Each case names the pair of samples it should land between and how far along; positions are
// then exact and rotations are the turn about z at the same fraction.
TEST(Controllers, PosRotLoopsOverCountMinusOneIntervals) {
    // The sampler's position is s = (time - offset) * rate. The expected pose lies `fraction` of
    // the way from sample `first` to the next.
    struct Case {
        const char* what;
        uint32_t count;
        float rate, time, offset;
        uint32_t first;
        float fraction;
    };
    // With 4 samples there are 3 intervals, as the last sample only closes the loop. Negative
    // positions go through unsigned 32-bit wrapping, which is not a true modulo: s = -0.5 lands in
    // interval 0, where a signed modulo would give interval 2. Replacing the wrap with a signed
    // modulo would fail these cases.
    const Case cases[] = {
        {"s = 0 is sample 0", 3, 30, 0.0f, 0.0f, 0, 0.0f},
        {"s = 1.5 is halfway from 1 to 2", 3, 30, 0.05f, 0.0f, 1, 0.5f},
        {"s = 2 closes the loop on sample 0", 3, 30, 2.0f / 30.0f, 0.0f, 0, 0.0f},
        {"s = 3 is sample 1 again", 3, 30, 0.1f, 0.0f, 1, 0.0f},
        {"the offset delays the start", 3, 2, 1.0f, 0.25f, 1, 0.5f},
        {"s = -0.5: -1 wraps to 4294967295, 0 modulo 3", 4, 2, -0.25f, 0.0f, 0, 0.5f},
        {"s = -1.5: -2 wraps to 4294967294, 2 modulo 3", 4, 2, -0.75f, 0.0f, 2, 0.5f},
        {"s = 2^30 is 1 modulo 3", 4, 1, 1073741824.0f, 0.0f, 1, 0.0f},
        {"s = -2^31 still fits: 2^31 is 2 modulo 3", 4, 1, -2147483648.0f, 0.0f, 2, 0.0f},
        {"s = 2^31 does not fit 32 bits: sample 0", 4, 1, 2147483648.0f, 0.0f, 0, 0.0f},
        {"a huge time: sample 0", 4, 30, 1e30f, 0.0f, 0, 0.0f},
        {"NaN time: sample 0", 4, 30, kNaN, 0.0f, 0, 0.0f},
        {"infinite time: sample 0", 4, 30, kInf, 0.0f, 0, 0.0f},
        {"minus infinity: sample 0", 4, 30, -kInf, 0.0f, 0, 0.0f},
        {"infinite offset: sample 0", 4, 30, 0.0f, kInf, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PosRotController controller = Turning(c.count, c.rate);
        const PosRotSample pose = SamplePosRot(controller, c.time, c.offset);
        // For first = 2 and fraction = 0.5 this is 2.5, so the pose must be (25, 50, -10) turned
        // by 1.25 radians.
        const float along = static_cast<float>(c.first) + c.fraction;
        EXPECT_EQ(pose.position.x, 10 * along);
        EXPECT_EQ(pose.position.y, 20 * along);
        EXPECT_EQ(pose.position.z, -4 * along);
        // On a sample the stored rotation must come back bit for bit; between samples sines and
        // cosines bring rounding.
        if (c.fraction == 0.0f)
            ExpectSame(pose.rotation, controller.samples[c.first].rotation);
        else
            ExpectNear(pose.rotation, AxisAngle(Float3{0, 0, 1}, 0.5f * along));
    }
}

TEST(Controllers, PosRotWithTooFewSamples) {
    const PosRotController empty = Turning(0, 30);
    EXPECT_FALSE(IsUsable(empty));
    // Without samples the result is the identity pose; the quaternion's w comes first.
    const PosRotSample identity = SamplePosRot(empty, 1.0f, 0.0f);
    EXPECT_EQ(identity.position.x, 0.0f);
    EXPECT_EQ(identity.position.y, 0.0f);
    EXPECT_EQ(identity.position.z, 0.0f);
    ExpectSame(identity.rotation, Quaternion{1, 0, 0, 0});

    PosRotController one;
    one.samples.push_back(PosRotSample{Float3{1, 2, 3}, AxisAngle(Float3{0, 1, 0}, 0.4f)});
    EXPECT_TRUE(IsUsable(one));
    // One sample leaves zero intervals, so a modulo by count - 1 would divide by zero. The sample
    // has to come back unchanged for every time, NaN and infinity included.
    for (float time : {0.0f, 0.51f, -3.0f, 1e9f, kNaN, kInf}) {
        const PosRotSample pose = SamplePosRot(one, time, 0.0f);
        EXPECT_EQ(pose.position.x, 1.0f);
        EXPECT_EQ(pose.position.y, 2.0f);
        EXPECT_EQ(pose.position.z, 3.0f);
        ExpectSame(pose.rotation, one.samples[0].rotation);
    }
}

TEST(Controllers, SlerpTakesTheArcOnlyWhenItIsSafe) {
    const Quaternion q = AxisAngle(Float3{0.6f, 0.0f, 0.8f}, 1.1f);
    const Quaternion minus_q{-q.w, -q.x, -q.y, -q.z};
    const Quaternion twice_q{2 * q.w, 2 * q.x, 2 * q.y, 2 * q.z};
    // The turn of 0.02 radians gives a dot product of cos(0.01), which is within 0.001 of 1. The
    // plain average is about 0.00001 short of unit length, enough for the exact comparison to
    // notice a normalisation.
    const Quaternion near_q = Multiply(q, AxisAngle(Float3{0, 0, 1}, 0.02f));  // dot 0.99995
    struct Case {
        const char* what;
        Quaternion a, b;
        float u;
        Quaternion expected;
        bool exact;
    };
    // No case expects b to be negated to take the shorter way. For opposite inputs at u = 0.25 the
    // weights give 0.75 q - 0.25 q = 0.5 q, where negating b would return q. The last case gives
    // 0.5 * 2q - 0.5 q, again 0.5 q.
    const Case cases[] = {
        {"identical rotations: linear, no division by zero", q, q, 0.5f, q, true},
        {"within 0.001: linear weights, not normalised", q, near_q, 0.5f,
         Quaternion{0.5f * q.w + 0.5f * near_q.w, 0.5f * q.x + 0.5f * near_q.x,
                    0.5f * q.y + 0.5f * near_q.y, 0.5f * q.z + 0.5f * near_q.z},
         true},
        {"apart: along the arc", AxisAngle(Float3{0, 0, 1}, 0.0f), AxisAngle(Float3{0, 0, 1}, 1.0f),
         0.25f, AxisAngle(Float3{0, 0, 1}, 0.25f), false},
        {"opposite: linear rather than dividing by sin(pi)", q, minus_q, 0.25f,
         Quaternion{0.5f * q.w, 0.5f * q.x, 0.5f * q.y, 0.5f * q.z}, false},
        {"non-unit, dot below -1: no NaN from acos", twice_q, minus_q, 0.5f,
         Quaternion{0.5f * q.w, 0.5f * q.x, 0.5f * q.y, 0.5f * q.z}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Quaternion r = SampleSlerp(c.a, c.b, c.u);
        if (c.exact)
            ExpectSame(r, c.expected);
        else
            ExpectNear(r, c.expected);
    }
}

// Values 10, 20, 40 at rate 2, so time = s / 2 exactly.
TEST(Controllers, FloatLoopsOverCountIntervals) {
    // Unlike the pose sampler, three values make three intervals: the last blends back into the
    // first, so the period is 3 and not 2.
    const FloatController controller{{10.0f, 20.0f, 40.0f}, 2};
    struct Case {
        const char* what;
        float s;
        float value;
    };
    // At s = -0.5 the wrapped index is 0, so the result is halfway from 10 to 20; a signed modulo
    // would pick the last interval and give 25.
    const Case cases[] = {
        {"s = 0", 0.0f, 10.0f},
        {"s = 1.5", 1.5f, 30.0f},
        {"s = 2.5: the average of the last and the first", 2.5f, 25.0f},
        {"s = 3: back to the first", 3.0f, 10.0f},
        {"s = -0.5: -1 wraps to 4294967295, 0 modulo 3", -0.5f, 15.0f},
        {"NaN", kNaN, 10.0f},
        {"infinity", kInf, 10.0f},
        {"beyond 32 bits", 1e12f, 10.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SampleFloat(controller, c.s / 2.0f, 0.0f), c.value) << c.what;
    // (1.0 - 0.25) * 2 = 1.5, halfway between 20 and 40.
    EXPECT_EQ(SampleFloat(controller, 1.0f, 0.25f), 30.0f) << "the offset delays the start";

    const FloatController empty{{}, 30};
    EXPECT_FALSE(IsUsable(empty));
    // An empty controller yields 0, whatever the time asked for here.
    EXPECT_EQ(SampleFloat(empty, 1.0f, 0.0f), 0.0f);

    const FloatController one{{7.0f}, 30};
    EXPECT_TRUE(IsUsable(one));
    // One value loops onto itself: (1 - u) v + u v, which is v up to rounding.
    for (float time : {0.0f, 0.01f, -1.0f, kNaN})
        EXPECT_FLOAT_EQ(SampleFloat(one, time, 0.0f), 7.0f) << time;
}

}  // namespace
}  // namespace qvn
