#include "app/random.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Worked by hand from state = state * 214013 + 2531011 (mod 2^32), out = (state >> 16) & 32767:
//   seed 1 -> state 2745024,    2745024 >> 16 = 41
//          -> state 3357800067, >> 16 = 51235, & 32767 = 18467 (the mask drops the top bit)
//          -> state 415139642,  >> 16 = 6334
// The rest are the well-known continuation of that sequence.
TEST(Random, FollowsTheClassicSequenceFromSeedOne) {
    ResetRandom();
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected) EXPECT_EQ(Random(), value);
}

TEST(Random, SeedingAndResetRestartTheSequence) {
    SeedRandom(12345);  // state 2644521496, >> 16 = 40352, & 32767 = 7584
    EXPECT_EQ(Random(), 7584);
    EXPECT_EQ(Random(), 19164);

    ResetRandom();
    EXPECT_EQ(Random(), 41);
    EXPECT_EQ(Random(), 18467);
    SeedRandom(1);
    EXPECT_EQ(Random(), 41);
}

}  // namespace
}  // namespace qvn
