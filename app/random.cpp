#include "app/random.h"

namespace qvn {
namespace {

constexpr uint32_t kStartSeed = 1;
uint32_t g_state = kStartSeed;

}  // namespace

int Random() {
    g_state = g_state * 214013u + 2531011u;  // wraps modulo 2^32 as unsigned arithmetic does
    return static_cast<int>((g_state >> 16) & 32767u);
}

void SeedRandom(uint32_t seed) {
    g_state = seed;
}

uint32_t RandomState() {
    return g_state;
}

void ResetRandom() {
    g_state = kStartSeed;
}

}  // namespace qvn
