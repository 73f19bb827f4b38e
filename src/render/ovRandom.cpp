/*
 * Supplies pseudo-random numbers from generator objects and from one global seed, both stepping
 * the same linear congruential formula modulo 2^32, so equal seeds repeat equal sequences.
 */
#include "render/ovRandom.h"

#include <bit>
#include <cmath>

#include "foundation/ovNumeric.h"
#include "foundation/ovRandom.h"

namespace {

constexpr uint32_t kLcgMul = 1664525u;
constexpr uint32_t kLcgAdd = 1013904223u;

uint32_t globalSeed = 0;
bool generalSourceSeeded = false;

}  // namespace

float RawToUnitFloat(uint32_t raw) {
  // The low 23 bits become the fraction of a float in 1..2, and subtracting 1 gives 0 up to but
  // excluding 1: raw 0x00400000 yields 0.5.
  return std::bit_cast<float>((raw & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
}

uint32_t TRandomGenerator::Random(int32_t n) {
  if (n <= 0) return 0;
  return NextRaw() % static_cast<uint32_t>(n);
}

// NextRaw and NextFloat are defined through each other here, so a subclass must override at least
// one or the calls never end.
uint32_t TRandomGenerator::NextRaw() {
  // NextFloat < 1, so the product stays below 2^32.
  return static_cast<uint32_t>(RoundHalfEven64(static_cast<double>(NextFloat()) * 4294967296.0));
}

float TRandomGenerator::NextFloat() { return RawToUnitFloat(NextRaw()); }

void TRandomGenerator::Randomize() {
  if (!generalSourceSeeded) {
    ::Randomize();
    // Seeding the shared source once lets later generators continue its sequence.
    generalSourceSeeded = true;
  }
  const uint32_t r1 = ::Random(2147483647u);
  const uint32_t r2 = ::Random(2147483647u);
  SetSeed((r1 << 1) ^ r2);
}

uint32_t TKhnutLewisRandom::NextRaw() {
  GenSeed = GenSeed * kLcgMul + kLcgAdd;
  return GenSeed;
}

TRef<TRandomGenerator> CreateDefaultRandomGenerator(bool randomize) {
  TRef<TRandomGenerator> gen = MakeRef<TKhnutLewisRandom>();
  if (randomize) gen->Randomize();
  return gen;
}

std::function<TRef<TRandomGenerator>(bool)> RandomGeneratorFactory = CreateDefaultRandomGenerator;

void SetGlobalRandSeed(uint32_t seed) { globalSeed = seed; }

uint32_t GlobalRandNext() {
  globalSeed = globalSeed * kLcgMul + kLcgAdd;
  return globalSeed;
}

float GlobalRandFloat() { return RawToUnitFloat(GlobalRandNext()); }
