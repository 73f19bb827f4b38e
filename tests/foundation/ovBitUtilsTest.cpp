// Byte tables, bit counting and the bit set.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "foundation/ovBitUtils.h"

namespace in_ovBitUtilsTest {

// Checks the byte tables, the 32-bit helpers built around them and the bit set. The tables are
// compared with the standard bit functions over all 256 byte values, and reversing a byte twice
// must give it back. The bit set is first driven through fixed cases for its size, its storage and
// its searches. After that, random sets are searched both by the set and by a plain scan over a
// vector<bool> holding the same bits, and the two answers must agree.
TEST(BitTables, EveryByte) {
  for (uint32_t v = 0; v < 256; ++v) {
    const auto b = static_cast<uint8_t>(v);
    EXPECT_EQ(BitCountTable[v], std::popcount(b));
    EXPECT_EQ(LeadingZeroTable[v], std::countl_zero(b));
    EXPECT_EQ(TrailingZeroTable[v], std::countr_zero(b));
    EXPECT_EQ(BitReverseTable[BitReverseTable[v]], v);
  }
  EXPECT_EQ(BitReverseTable[0x01], 0x80);
  EXPECT_EQ(BitReverseTable[0x0F], 0xF0);
  EXPECT_EQ(BitReverseTable[0x35], 0xAC);
}

TEST(BitTables, PopCountAndNextPowerOfTwo) {
  // The fixed seed gives the same 1000 values on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t x = gen();
    EXPECT_EQ(PopCount(x), std::popcount(x));
  }
  // A power of two is its own answer, so 8 stays 8 while 9 goes to 16. Zero stays 0, and (1u <<
  // 30) + 1 reaches 1u << 31, the highest power that 32 bits can hold.
  struct Case {
    uint32_t x, next;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {9, 16}, {1u << 30, 1u << 30}, {(1u << 30) + 1, 1u << 31}};
  for (const auto& c : cases) EXPECT_EQ(NextPowerOfTwo(c.x), c.next) << c.x;
}

namespace {

using ovBitUtils::TBitSet;

// The plain meaning of IndexOf, for comparison.
int32_t IndexOfModel(const std::vector<bool>& bits, bool value, int32_t start, int32_t count) {
  // Widened to 64 bits so that start + count cannot overflow.
  int64_t s = start, n = count;
  // The part of the range before bit 0 is lost: start -5 with count 9 becomes start 0 with count
  // 4.
  if (s < 0) {
    n += s;
    s = 0;
  }
  const int64_t size = static_cast<int64_t>(bits.size());
  // A start beyond the end makes n negative: size 40, start 50 and count 5 give n = -10, so the
  // loop does not run and 50 comes back.
  if (s + n > size) n = size - s;
  for (int64_t i = s; i < s + n; ++i)
    if (bits[static_cast<size_t>(i)] == value) return static_cast<int32_t>(i);
  // Without a match the answer is the end of the cut range, or the start itself if nothing is left
  // of it.
  return static_cast<int32_t>(n > 0 ? s + n : s);
}

}  // namespace

TEST(BitSet, EmptySet) {
  auto set = MakeRef<TBitSet>(0);
  EXPECT_EQ(set->GetSize(), 0);
  EXPECT_TRUE(set->Bytes().empty());
  EXPECT_EQ(set->IndexOf(true, 0, 10), 0);  // the range is cut to Size 0
  EXPECT_EQ(set->IndexOf(false, 0, 10), 0);
  EXPECT_EQ(set->LastIndexOf(true), 0);
  EXPECT_FALSE(set->GetBit(0));
  set->SetBit(0, true);  // ignored
  EXPECT_FALSE(set->GetBit(0));
}

TEST(BitSet, SizeChangesKeepTheLayout) {
  auto set = MakeRef<TBitSet>(10);
  EXPECT_EQ(set->Bytes().size(), 2u);
  set->SetBit(0, true);
  set->SetBit(9, true);
  set->SetBit(10, true);  // outside: ignored
  set->SetBit(-1, true);
  // Bit i lies in byte i / 8 with the lowest bit first, so bit 9 is mask 0x02 of byte 1.
  EXPECT_EQ(set->Bytes()[0], 0x01);
  EXPECT_EQ(set->Bytes()[1], 0x02);
  EXPECT_FALSE(set->GetBit(10));

  set->SetSize(5);  // shrinking clears bits 5..9 and keeps the storage
  EXPECT_EQ(set->Bytes().size(), 2u);
  EXPECT_EQ(set->Bytes()[1], 0x00);
  set->SetSize(40);  // growing: the cleared bits come back as 0
  EXPECT_EQ(set->Bytes().size(), 5u);
  EXPECT_TRUE(set->GetBit(0));
  EXPECT_FALSE(set->GetBit(9));
  // A negative size counts as 0 and gives the storage up, unlike the shrink to 5 above.
  set->SetSize(-3);
  EXPECT_EQ(set->GetSize(), 0);
  EXPECT_TRUE(set->Bytes().empty());
}

TEST(BitSet, IndexOfRanges) {
  auto set = MakeRef<TBitSet>(40);
  set->SetBit(3, true);
  set->SetBit(25, true);
  struct Case {
    bool value;
    int32_t start, count, result;
  } cases[] = {
      {true, 0, 40, 3},    {true, 4, 40, 25},   {true, 4, 10, 14},  // none: the end of the range
      {true, -5, 9, 3},    {true, -5, 8, 3},    {true, -5, 3, 0},   // negative start shortens the count
      {true, 26, 100, 40}, {false, 3, 1, 4},    {false, 0, 1, 0},   {true, 30, 0, 30},
      {true, 50, 5, 50},   {true, 8, 32, 25},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set->IndexOf(c.value, c.start, c.count), c.result) << c.value << " " << c.start << " " << c.count;
  EXPECT_EQ(set->LastIndexOf(true), 25);
  EXPECT_EQ(set->LastIndexOf(false), 39);
}

TEST(BitSet, IndexOfMatchesPlainScanOverRandomSets) {
  std::mt19937 gen(12345);
  for (int round = 0; round < 200; ++round) {
    const int32_t size = static_cast<int32_t>(gen() % 100);
    auto set = MakeRef<TBitSet>(size);
    std::vector<bool> model(static_cast<size_t>(size));
    // Long runs of equal bits so that whole bytes get skipped.
    const unsigned density = gen() % 4;
    for (int32_t i = 0; i < size; ++i) {
      // Densities 1 and 2 set about one or two bits in sixteen; 0 and 3 give sets of equal bits
      // throughout.
      const bool v = density == 0 ? false : density == 3 ? true : (gen() % 16) < density;
      set->SetBit(i, v);
      model[static_cast<size_t>(i)] = v;
    }
    for (int q = 0; q < 20; ++q) {
      const bool value = gen() & 1;
      // Starts run from -10 to 109 and counts from -5 to 114, so ranges hang over both ends or are
      // empty.
      const int32_t start = static_cast<int32_t>(gen() % 120) - 10;
      const int32_t count = static_cast<int32_t>(gen() % 120) - 5;
      ASSERT_EQ(set->IndexOf(value, start, count), IndexOfModel(model, value, start, count))
          << size << " " << value << " " << start << " " << count;
    }
    for (bool value : {false, true}) {
      // The size stands for "not found", as LastIndexOf reports it.
      int32_t last = size;
      for (int32_t i = size - 1; i >= 0; --i)
        if (model[static_cast<size_t>(i)] == value) {
          last = i;
          break;
        }
      ASSERT_EQ(set->LastIndexOf(value), last);
    }
  }
}

}  // namespace in_ovBitUtilsTest
