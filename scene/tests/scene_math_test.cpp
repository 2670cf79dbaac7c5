/*
 * Checks the quaternion and pose arithmetic of the scene against hand-worked values and algebraic
 * rules. The tests build on one another's conventions: the product is pinned on the unit axes,
 * then tied to matrices through row vectors, where the right-hand factor acts first. A shared set
 * of rotations feeds the tests of general rules, while single fixed inputs pin cases such as a
 * zero or non-unit quaternion. Exact comparison is used where the result must match to the bit,
 * and a tolerance elsewhere.
 */
#include "scene/scene_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "gfx/matrix_math.h"

namespace qvn {
namespace {

constexpr float kTolerance = 1e-5f;

// A handful of rotations that do not commute with one another, and one off unit length.
std::vector<Quaternion> SomeRotations() {
    // The two slanted axes have unit length, for example 0.6² + 0.8² = 1, so their quaternions do
    // as well.
    return {
        Quaternion{},
        AxisAngle(Float3{1, 0, 0}, 0.3f),
        AxisAngle(Float3{0, 1, 0}, -1.2f),
        AxisAngle(Float3{0, 0, 1}, 2.9f),
        AxisAngle(Float3{0.6f, 0.0f, 0.8f}, 0.7f),
        AxisAngle(Float3{0.48f, 0.6f, 0.64f}, 4.0f),
        QuarterTurnAboutX(),
    };
}

void ExpectNear(const gfx::Matrix& a, const gfx::Matrix& b, const char* what) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], kTolerance) << what;
}

// The zero position leaves only the turn in the 4 x 4 matrix, so products of these matrices
// compare rotations alone.
gfx::Matrix RotationMatrix(const Quaternion& q) {
    return PoseMatrix(Float3{}, q);
}

TEST(SceneMath, HamiltonProductOfTheUnitAxes) {
    const Quaternion one{1, 0, 0, 0}, i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
    struct Case {
        Quaternion p, q;
        float w, x, y, z;
    };
    // i j = k but j i = -k, which fixes the order of the factors. In the last row, w = 1*5 - 2*6 -
    // 3*7 - 4*8 = -60. Small whole numbers are exact in a float, so no tolerance is needed.
    const Case cases[] = {
        {i, j, 0, 0, 0, 1},
        {j, i, 0, 0, 0, -1},
        {j, k, 0, 1, 0, 0},
        {k, i, 0, 0, 1, 0},
        {i, i, -1, 0, 0, 0},
        {one, k, 0, 0, 0, 1},
        {Quaternion{1, 2, 3, 4}, Quaternion{5, 6, 7, 8}, -60, 12, 30, 24},
    };
    for (const Case& c : cases) {
        const Quaternion r = Multiply(c.p, c.q);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.z, c.z);
    }
}

TEST(SceneMath, FileOrderPutsWLast) {
    const Quaternion q = QuaternionFromFileOrder(1, 2, 3, 4);
    EXPECT_EQ(q.w, 4);
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 2);
    EXPECT_EQ(q.z, 3);
}

TEST(SceneMath, InverseUndoesARotationAndScale) {
    std::vector<Quaternion> quaternions = SomeRotations();
    // Its squared length is 4 + 1 + 0.25 + 9 = 14.25, so an inverse that only flipped the signs of
    // x, y and z would give w = 14.25 instead of 1.
    quaternions.push_back(Quaternion{2, -1, 0.5f, 3});  // far off unit length
    for (const Quaternion& q : quaternions) {
        for (const Quaternion& r : {Multiply(Inverse(q), q), Multiply(q, Inverse(q))}) {
            EXPECT_NEAR(r.w, 1, kTolerance);
            EXPECT_NEAR(r.x, 0, kTolerance);
            EXPECT_NEAR(r.y, 0, kTolerance);
            EXPECT_NEAR(r.z, 0, kTolerance);
        }
    }
    // Zero has no inverse; the identity comes back instead of a division by zero.
    const Quaternion zero = Inverse(Quaternion{0, 0, 0, 0});
    EXPECT_EQ(zero.w, 1);
    EXPECT_EQ(zero.x, 0);
    EXPECT_EQ(zero.y, 0);
    EXPECT_EQ(zero.z, 0);
}

TEST(SceneMath, RotationOfAUnitQuaternionIsOrthonormal) {
    for (const Quaternion& q : SomeRotations()) {
        const Rotation3 r = Rotation(q);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                // The dot product of rows a and b: 1 for a row with itself, 0 for two different
                // rows.
                const float dot =
                    r.m[a][0] * r.m[b][0] + r.m[a][1] * r.m[b][1] + r.m[a][2] * r.m[b][2];
                EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, kTolerance) << a << b;
            }
        }
    }
}

// With row vectors and the Hamilton product, the right-hand factor acts first.
TEST(SceneMath, RotationOfAProductAppliesTheRightFactorFirst) {
    const std::vector<Quaternion> rotations = SomeRotations();
    for (const Quaternion& p : rotations) {
        for (const Quaternion& q : rotations) {
            ExpectNear(RotationMatrix(Multiply(p, q)),
                       gfx::Multiply(RotationMatrix(q), RotationMatrix(p)), "R(p q) = R(q) R(p)");
        }
    }
    // The other order is not the same rotation, so the test above pins the order.
    const Quaternion p = AxisAngle(Float3{1, 0, 0}, 1.0f), q = AxisAngle(Float3{0, 1, 0}, 1.0f);
    const gfx::Matrix wrong = gfx::Multiply(RotationMatrix(p), RotationMatrix(q));
    // This entry is the y that the x axis gains. With q first it is sin²(1), about 0.71; with p
    // first the x axis does not move under p, and it stays 0.
    EXPECT_GT(std::fabs(RotationMatrix(Multiply(p, q)).m[0][1] - wrong.m[0][1]), 0.1f);
}

TEST(SceneMath, RotationIsNotNormalisedFirst) {
    const Rotation3 r = Rotation(Quaternion{0, 2, 0, 0});  // twice a half turn about x
    // The diagonal follows 1 - 2(x² + z²) = 1 - 2 * 4 = -7. Normalising first would give -1.
    const float expected[3][3] = {{1, 0, 0}, {0, -7, 0}, {0, 0, -7}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r.m[i][j], expected[i][j]) << i << j;
}

TEST(SceneMath, PoseMatrixTurnsThenMoves) {
    const gfx::Matrix m = PoseMatrix(Float3{1, 2, 3}, QuarterTurnAboutX());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.m[i][3], 0.0f);
    EXPECT_EQ(m.m[3][0], 1.0f);
    EXPECT_EQ(m.m[3][1], 2.0f);
    EXPECT_EQ(m.m[3][2], 3.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
    // The point (0, 1, 0) as a row vector: a quarter turn about x takes +y to +z.
    const float point[4] = {0, 1, 0, 1};
    float out[4] = {};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[j] += point[i] * m.m[i][j];
    // The turn gives (0, 0, 1) and the move then adds (1, 2, 3), which makes (1, 2, 4). Moving
    // first would end at (1, -3, 3).
    EXPECT_NEAR(out[0], 1.0f, kTolerance);
    EXPECT_NEAR(out[1], 2.0f, kTolerance);
    EXPECT_NEAR(out[2], 4.0f, kTolerance);
}

TEST(SceneMath, QuarterTurnIsTheLightsFloatNotPiOverTwo) {
    // Three float steps below the nearest float to pi/2, which is 0x3FC90FDB. The gap is far under
    // kTolerance, so only a comparison of bits can tell them apart.
    EXPECT_EQ(gfx::FloatBits(kQuarterTurn), 0x3FC90FD8u);
    EXPECT_NE(gfx::FloatBits(kQuarterTurn), gfx::FloatBits(std::numbers::pi_v<float> / 2.0f));
    const Quaternion x90 = QuarterTurnAboutX();
    EXPECT_EQ(x90.w, std::cos(kQuarterTurn / 2.0f));
    EXPECT_EQ(x90.x, std::sin(kQuarterTurn / 2.0f));
    EXPECT_EQ(x90.y, 0.0f);
    EXPECT_EQ(x90.z, 0.0f);
}

}  // namespace
}  // namespace qvn
