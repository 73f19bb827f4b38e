/*
 * Pins the random generator to known results: RandSeed sets the state that RandomNext32 and Random
 * both draw from.
 */
#include "foundation/ovRandom.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace in_ovRandomTest {

TEST(Random, FollowsTheMersenneTwisterSequence) {
  RandSeed(5489);
  uint32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = RandomNext32();
  EXPECT_EQ(v, 4123659995u);  // the generator's published check value
}

TEST(Random, ScalesTheRawOutputIntoTheRange) {
  RandSeed(5489);
  const uint32_t first = RandomNext32();  // 3499211612
  // Rewinds the sequence, so that Random below draws the same raw value as first.
  RandSeed(5489);
  const uint32_t n = 2147483647u;
  // The 64-bit product keeps the high half: 3499211612 * 2147483647 / 2^32 gives 1749605805,
  // always below n.
  EXPECT_EQ(Random(n), static_cast<uint32_t>((static_cast<uint64_t>(first) * n) >> 32));
  RandSeed(1);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(Random(10), 10u);
    EXPECT_EQ(Random(0), 0u);
    EXPECT_EQ(Random(1), 0u);
  }
}

}  // namespace in_ovRandomTest
