/*
 * Checks the module's random sequence against a linear congruential generator computed in 64-bit
 * arithmetic, both through generator objects and through the global functions. Each seed fixes the
 * whole sequence, and the float and bounded draws are derived from the same raw 32-bit steps.
 */
#include "render/ovRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace in_ovRandomTest {

namespace {

// A reference LCG written independently of the module.
struct RefLcg {
  // The product of two 32-bit values fits in 64 bits, so the explicit modulo replaces unsigned
  // wraparound.
  uint64_t s;
  uint32_t Next() {
    s = (s * 1664525ull + 1013904223ull) % 4294967296ull;
    return static_cast<uint32_t>(s);
  }
};

TEST(ovRandom, FirstValuesFromSeedZero) {
  TKhnutLewisRandom gen;
  EXPECT_EQ(gen.NextRaw(), 1013904223u);
  gen.SetSeed(0);
  // From seed 0 the first raw value is 0x3C6EF35F, whose low 23 bits are 0x6EF35F; dividing by
  // 2^23 gives the float.
  EXPECT_NEAR(gen.NextFloat(), 0x6EF35F / 8388608.0, 1e-7);
  SetGlobalRandSeed(0);
  EXPECT_EQ(GlobalRandNext(), 0x3C6EF35Fu);
  SetGlobalRandSeed(0);
  EXPECT_FLOAT_EQ(GlobalRandFloat(), static_cast<float>(0x6EF35F / 8388608.0));
}

TEST(ovRandom, MillionStepsMatchAnIndependentLcg) {
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 123456789u}) {
    TRef<TRandomGenerator> gen = CreateDefaultRandomGenerator(false);
    gen->SetSeed(seed);
    SetGlobalRandSeed(seed);
    RefLcg ref{seed};
    for (int i = 0; i < 1000000; ++i) {
      const uint32_t want = ref.Next();
      const uint32_t got = gen->NextRaw();
      if (got != want || GlobalRandNext() != want) {
        FAIL() << "seed " << seed << " step " << i;
      }
    }
  }
}

TEST(ovRandom, NextFloatStaysBelowOne) {
  // Only the low 23 bits count: all ones give the largest result, 1 - 2^-23, while 0x00800000 has
  // them clear and gives 0.
  EXPECT_EQ(RawToUnitFloat(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -23));
  EXPECT_EQ(RawToUnitFloat(0x00800000u), 0.0f);
  TKhnutLewisRandom gen;
  for (int i = 0; i < 100000; ++i) {
    const float f = gen.NextFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
}

TEST(ovRandom, RandomOfNonPositiveDoesNotStep) {
  TKhnutLewisRandom gen;
  for (int32_t n : {0, -5, INT32_MIN}) {
    EXPECT_EQ(gen.Random(n), 0u);
    EXPECT_EQ(gen.GenSeed, 0u) << n;
  }
  // Otherwise the raw value mod n.
  EXPECT_EQ(gen.Random(1000), 1013904223u % 1000u);
  // This is the second step from seed 0, which also proves that the refused calls above left the
  // state alone.
  EXPECT_EQ(gen.Random(INT32_MAX), (1013904223u * 1664525u + 1013904223u) % 2147483647u);
}

TEST(ovRandom, SameSeedSameSequence) {
  TKhnutLewisRandom a, b;
  a.SetSeed(42);
  b.SetSeed(42);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.NextRaw(), b.NextRaw());
  SetGlobalRandSeed(7);
  const uint32_t first = GlobalRandNext();
  const uint32_t second = GlobalRandNext();
  SetGlobalRandSeed(7);
  EXPECT_EQ(GlobalRandNext(), first);
  EXPECT_EQ(GlobalRandNext(), second);
}

// A generator that only supplies floats: the base NextRaw scales it.
class FloatOnly : public TRandomGenerator {
 public:
  float NextFloat() override { return 0.5f; }
  void SetSeed(uint32_t) override {}
};

TEST(ovRandom, BaseNextRawScalesTheFloat) {
  FloatOnly gen;
  // 0.5 * 2^32 = 2147483648.
  EXPECT_EQ(gen.NextRaw(), 2147483648u);
  EXPECT_EQ(gen.Random(3), 2147483648u % 3u);
}

TEST(ovRandom, FactoryAndRandomize) {
  TRef<TRandomGenerator> gen = RandomGeneratorFactory(true);
  ASSERT_TRUE(gen);
  // Randomized generators still draw values in range.
  for (int i = 0; i < 10; ++i) EXPECT_LT(gen->Random(10), 10u);
}

}  // namespace

}  // namespace in_ovRandomTest
