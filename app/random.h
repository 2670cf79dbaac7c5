// The engine's one random generator: every effect, script and scene that wants a random number
// draws it from here, never from std::rand or <random>.
//
// Why our own: the C library's rand differs between C libraries, and a demo must render the same
// frames on every machine. This is the classic linear congruential generator (state * 214013 +
// 2531011, 15 bits of the high half out), which is what the demos' content was tuned against.
// What it does not do: thread safety or per-user streams. Ownership: process-wide state, used
// from the drawing thread only; ResetRandom puts it back to its start so tests and renders do not
// depend on what ran before.
#pragma once

#include <cstdint>

namespace qvn {

// The next number, 0..32767.
int Random();
void SeedRandom(uint32_t seed);
// Where the sequence stands: SeedRandom(RandomState()) later carries on from here, so that
// work which is not a frame (preparing at load) can leave the frames' numbers as they were.
uint32_t RandomState();
// Back to the start-up seed, 1.
void ResetRandom();

}  // namespace qvn
