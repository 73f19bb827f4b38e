// The process-wide pseudo-random generator: a Mersenne twister (MT19937)
// shared by every thread, so that a seeded run repeats its whole sequence.
#pragma once

#include <cstdint>

// (next 32-bit output x n) shifted right by 32 bits: a value in 0..n-1 for
// n >= 1, 0 for n = 0.
uint32_t Random(uint32_t n);
// The next raw 32-bit output.
uint32_t RandomNext32();
// Seeds the generator from the tick count.
void Randomize();
// Seeds the generator with a fixed value (5489 is the generator's default).
void RandSeed(uint32_t seed);
