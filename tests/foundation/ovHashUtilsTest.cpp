// The ELF hash and the string-to-integer table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovHashUtils.h"

namespace in_ovHashUtilsTest {

TEST(ElfHash, KnownValues) {
  // Computed with an independent implementation of the System V ABI hash
  // function, and checked against the .hash section of a shared object
  // linked with --hash-style=sysv (each of these names sat in bucket
  // hash mod nbucket there).
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0x61},
      {"ab", 0x672},
      {"exit", 0x0006cf04},
      {"printf", 0x077905a6},
      {"syscall", 0x0b09985c},
      {"__cxa_finalize", 0x0bea6495},
      {"_ITM_deregisterTMCloneTable", 0x012f7225},
      {"abcdefghijklmnopqrstuvwxyz", 0x08d1e00a},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElfHash(std::string_view(c.text)), c.hash) << c.text;
    EXPECT_EQ(ElfHash(StringView(FromASCII(c.text))), c.hash) << c.text;
  }
}

// SipHash-1-3: values of an independent implementation (checked against
// the published SipHash-2-4 vectors) for the key 00 01 ... 0F and the
// messages 00 01 ... of each length; the bytes added one by one, in one run
// or in uneven runs give the same value.
TEST(KeyedHash, IsSipHash13WhateverTheRunsOfBytes) {
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0F0E0D0C0B0A0908ull;
  struct Case {
    size_t length;
    uint64_t hash;
  } cases[] = {{0, 0xabac0158050fc4dcull},  {1, 0xc9f49bf37d57ca93ull},  {7, 0xd3927d989bb11140ull},
               {8, 0x369095118d299a8eull},  {9, 0x25a48eb36c063de4ull},  {15, 0xd320d86d2a519956ull},
               {16, 0xcc4fdd1a7d908b66ull}, {63, 0x9d199062b7bbb3a8ull}};
  for (const Case& c : cases) {
    std::vector<uint8_t> message(c.length);
    for (size_t i = 0; i < c.length; ++i) message[i] = static_cast<uint8_t>(i);
    TKeyedHasher whole(k0, k1), single(k0, k1), uneven(k0, k1);
    whole.AddBytes(message);
    for (uint8_t b : message) single.AddByte(b);
    for (size_t i = 0, run = 1; i < c.length; i += run, run = run % 11 + 2)
      uneven.AddBytes(std::span<const uint8_t>(message).subspan(i, std::min(run, c.length - i)));
    EXPECT_EQ(whole.Finish(), c.hash) << c.length;
    EXPECT_EQ(single.Finish(), c.hash) << c.length;
    EXPECT_EQ(uneven.Finish(), c.hash) << c.length;
  }
}

// The process's key is drawn at random: it is not a fixed key that a
// file's author could know (the chance that a random key gives either value
// is 2^-63), and it stays the same for the whole run.
TEST(KeyedHash, UsesTheProcesssOwnKey) {
  const std::string_view name = "Project.vek";
  TKeyedHasher zero(0, 0), counting(0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull);
  zero.AddBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  counting.AddBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  EXPECT_NE(KeyedHash(name), zero.Finish());
  EXPECT_NE(KeyedHash(name), counting.Finish());
  EXPECT_EQ(KeyedHash(name), KeyedHash(name));
  // Text hashes its code units, low byte first.
  EXPECT_EQ(KeyedHash(StringView(u"A\u0142")), KeyedHash(std::string_view("A\0B\x01", 4)));
  EXPECT_EQ(TKeyedStringHash{}(StringView(u"x")), static_cast<size_t>(KeyedHash(StringView(u"x"))));
}

TEST(ElfHash, TextHashUsesTheLowByteOfEachCodeUnit) {
  EXPECT_EQ(ElfHash(StringView(u"\u0170\u0172\u0169")), ElfHash(std::string_view("pri")));
  EXPECT_EQ(ElfHash(StringView(u"\U0001F600")), ElfHash(std::string_view("\x3D\x00", 2)));  // D83D DE00
  EXPECT_EQ(ElfHash(std::string_view("\xFF\xFF")), 0x10EFu);
  // Long texts stay below 2^28.
  std::mt19937 rng(2);
  for (int i = 0; i < 1000; ++i) {
    std::string s(static_cast<size_t>(rng() % 64), '\0');
    for (char& ch : s) ch = static_cast<char>(rng());
    EXPECT_LT(ElfHash(std::string_view(s)), 1u << 28);
  }
}

TEST(IntHashList, LooksUpAndReplaces) {
  TIntHashList table;
  table.Init();
  EXPECT_EQ(table.GetValueDef("x", -7), -7);
  table.SetValue("x", 1);
  table.SetValue("X", 2);  // bytes compared exactly
  table.SetValue("", 3);
  EXPECT_EQ(table.GetValueDef("x", -7), 1);
  EXPECT_EQ(table.GetValueDef("X", -7), 2);
  EXPECT_EQ(table.GetValueDef("", -7), 3);
  table.SetValue("x", 10);
  EXPECT_EQ(table.GetValueDef("x", -7), 10);
  EXPECT_EQ(table.Used, 3);
  EXPECT_EQ(table.Capacity, 16);
  table.Clear();
  EXPECT_EQ(table.Capacity, 0);
  EXPECT_EQ(table.Used, 0);
  EXPECT_EQ(table.GetValueDef("x", -7), -7);
}

TEST(IntHashList, GrowsFromSixteenToThirtyTwoOnTheSeventeenthKey) {
  TIntHashList table;
  for (int i = 0; i < 17; ++i) {
    table.SetValue("key" + std::to_string(i), i);
    EXPECT_EQ(table.Capacity, i < 16 ? 16 : 32) << i;
    EXPECT_EQ(static_cast<int32_t>(table.Entries.size()), table.Capacity);
  }
  EXPECT_EQ(table.Used, 17);
  EXPECT_EQ(table.FreeHead, 0);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(table.GetValueDef("key" + std::to_string(i), -1), i);

  // After re-chaining every bucket lists its entries newest first, and every
  // used entry is in exactly the bucket of its hash.
  std::set<int32_t> seen;
  for (int32_t b = 0; b < table.Capacity; ++b) {
    int32_t previous = INT32_MAX;
    for (int32_t i = table.Entries[static_cast<size_t>(b)].Head - 1; i != -1; i = table.Entries[static_cast<size_t>(i)].Next) {
      EXPECT_LT(i, previous);
      EXPECT_EQ(table.Entries[static_cast<size_t>(i)].Hash & 31u, static_cast<uint32_t>(b));
      EXPECT_TRUE(seen.insert(i).second);
      previous = i;
    }
  }
  EXPECT_EQ(seen.size(), 17u);
}

TEST(IntHashList, BehavesLikeAnUnorderedMap) {
  std::mt19937 rng(17);
  TIntHashList table;
  std::unordered_map<std::string, int32_t> model;
  for (int step = 0; step < 30000; ++step) {
    // Two-byte keys collide often in the low hash bits.
    std::string key(1 + rng() % 2, '\0');
    for (char& c : key) c = static_cast<char>(rng() % 64);
    if (rng() % 2) {
      const auto value = static_cast<int32_t>(rng());
      table.SetValue(key, value);
      model[key] = value;
    } else {
      const auto it = model.find(key);
      EXPECT_EQ(table.GetValueDef(key, -1), it == model.end() ? -1 : it->second);
    }
  }
  EXPECT_EQ(table.Used, static_cast<int32_t>(model.size()));
  int32_t capacity = 16;
  while (capacity < table.Used) capacity *= 2;
  EXPECT_EQ(table.Capacity, capacity);
}

}  // namespace in_ovHashUtilsTest
