// Small reproducible generators for the transitions: a linear congruential
// generator class and one module-wide generator with a single seed, so that
// the same seed always gives the same mosaic.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"

class TRandomGenerator : public TRefObject {
 public:
  // 0 when n <= 0 (without stepping); else NextRaw mod n on unsigned values.
  virtual uint32_t Random(int32_t n);
  // A descendant replaces NextRaw or NextFloat: the base versions call each
  // other.
  virtual uint32_t NextRaw();
  // A value in [0, 1) carrying 23 random bits.
  virtual float NextFloat();
  // Seeds from the process's general-purpose source (seeded from the tick
  // count on first use).
  virtual void Randomize();
  virtual void SetSeed(uint32_t seed) = 0;
};

// The classic 32-bit LCG: seed = seed x 1664525 + 1013904223.
class TKhnutLewisRandom : public TRandomGenerator {
 public:
  uint32_t NextRaw() override;
  void SetSeed(uint32_t seed) override { GenSeed = seed; }

  uint32_t GenSeed = 0;
};

// The float whose mantissa is the low 23 bits of raw, in [0, 1).
float RawToUnitFloat(uint32_t raw);

TRef<TRandomGenerator> CreateDefaultRandomGenerator(bool randomize);

// Creates the generators of the module; starts as CreateDefaultRandomGenerator.
extern std::function<TRef<TRandomGenerator>(bool randomize)> RandomGeneratorFactory;

// The module-wide generator (GUI thread only, no lock).
void SetGlobalRandSeed(uint32_t seed);
uint32_t GlobalRandNext();
float GlobalRandFloat();
