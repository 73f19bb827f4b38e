#include "foundation/ovLargeBlocks.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "foundation/ovStreamUtils.h"

namespace in_ovLargeBlocksTest {

namespace {

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{7});
  return v;
}

}  // namespace

// Small and large blocks (malloc and mapped) hold their bytes; a freed large
// block serves the next one of about its size, which still starts zeroed
// when asked so; growing keeps the bytes.
TEST(LargeBlocks, HoldReuseAndGrow) {
  for (const size_t size : {size_t{1000}, kLargeBlockThreshold + 12345}) {
    SCOPED_TRACE(size);
    void* a = AllocLargeBlock(size, false);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xA5, size);
    FreeLargeBlock(a, size);
    auto* b = static_cast<uint8_t*>(AllocLargeBlock(size, true));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(std::all_of(b, b + size, [](uint8_t v) { return v == 0; }));
    b[0] = 1;
    b[size - 1] = 2;
    auto* grown = static_cast<uint8_t*>(GrowLargeBlock(b, size, 3 * size));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 1);
    EXPECT_EQ(grown[size - 1], 2);
    grown[3 * size - 1] = 3;
    FreeLargeBlock(grown, 3 * size);
  }
  auto block = MakeRef<TLargeBlock>(kLargeBlockThreshold);
  ASSERT_NE(block->Bytes(), nullptr);
  EXPECT_EQ(block->Size(), kLargeBlockThreshold);
  block->Bytes()[kLargeBlockThreshold - 1] = 9;
}

// A large block written all over grows in place or moves its pages: the
// caller never has to hold it twice while it copies (the kernel keeps the
// pages of the block apart from its record's once both were touched under
// different advice, so a grow of the whole mapping fails there).
TEST(LargeBlocks, AWrittenBlockGrowsWithoutACopy) {
  for (const size_t size : {size_t{40} << 20, (size_t{40} << 20) + 12345}) {
    SCOPED_TRACE(size);
    auto* b = static_cast<uint8_t*>(AllocLargeBlock(size, false));
    ASSERT_NE(b, nullptr);
    for (size_t i = 0; i < size; i += 4096) b[i] = static_cast<uint8_t>(i >> 12);
    b[size - 1] = 0x5A;
    const size_t newSize = size + size / 3;
    auto* grown = static_cast<uint8_t*>(GrowLargeBlock(b, size, newSize));
    ASSERT_NE(grown, nullptr);
    size_t wrong = 0;
    for (size_t i = 0; i < size; i += 4096) wrong += grown[i] != static_cast<uint8_t>(i >> 12);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(grown[size - 1], 0x5A);
    EXPECT_EQ(grown[newSize - 1], 0);
    // Grown once more, then freed and taken again from the kept blocks.
    grown[newSize - 1] = 0x33;
    auto* again = static_cast<uint8_t*>(GrowLargeBlock(grown, newSize, newSize + (size_t{8} << 20)));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[newSize - 1], 0x33);
    FreeLargeBlock(again, newSize + (size_t{8} << 20));
    auto* reused = static_cast<uint8_t*>(AllocLargeBlock(newSize + (size_t{8} << 20), true));
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused[newSize - 1], 0);
    FreeLargeBlock(reused, newSize + (size_t{8} << 20));
  }
}

// The block stream reads a copy of its bytes, large or small or none, as
// the other streams in memory do, and refuses to change them.
TEST(BlockStream, ReadsACopyAndRefusesChanges) {
  for (const size_t size : {size_t{0}, size_t{300}, kLargeBlockThreshold + 1}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> source = Counting(size);
    auto stream = MakeRef<TBlockStream>(source);
    std::fill(source.begin(), source.end(), uint8_t{0});  // a copy was taken
    const std::vector<uint8_t> expected = Counting(size);
    EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(size));
    const std::span<const uint8_t> held = HeldStreamBytes(stream.Get());
    ASSERT_EQ(held.size(), size);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), expected.begin()));

    std::vector<uint8_t> buffer(400, 0xEE);
    // Offset and count are clipped to the buffer and to what remains.
    stream->SetPosition(static_cast<int64_t>(size) - 5);
    const int32_t got = stream->ReadData(buffer, 398, 100);
    EXPECT_EQ(got, size >= 5 ? 2 : 0);
    if (size >= 5) {
      EXPECT_EQ(buffer[398], expected[size - 5]);
    }
    stream->SetPosition(-3);
    EXPECT_EQ(stream->GetPosition(), 0);
    stream->SetPosition(static_cast<int64_t>(size) + 10);
    EXPECT_EQ(stream->GetPosition(), static_cast<int64_t>(size));
    EXPECT_EQ(stream->Read(buffer.data(), 10), 0);

    stream->SetPosition(0);
    EXPECT_EQ(stream->WriteData(buffer, 0, 10), 0);
    EXPECT_THROW(stream->WriteByte(1), EStreamWriteError);
    EXPECT_THROW(stream->SetSize(1), EStreamError);
    EXPECT_EQ(stream->GetSize(), static_cast<int64_t>(size));
    if (size > 0) {
      EXPECT_EQ(stream->ReadByte(), expected[0]);
    }
  }
}

// Pooled blocks start zeroed whether fresh or reused, a freed block serves
// the next one of its rounded size, blocks alive together never overlap,
// and sizes beyond the pool's limit are served as large blocks.
TEST(PooledBlocks, ZeroedReusedAndDisjoint) {
  const size_t sizes[] = {1, 352800, 352800, 65536, 700000, kPooledBlockLimit + 1};
  std::vector<TPooledBytes> alive;
  for (const size_t size : sizes) {
    SCOPED_TRACE(size);
    TPooledBytes b(size);
    ASSERT_NE(b.data(), nullptr);
    EXPECT_EQ(b.size(), size);
    EXPECT_TRUE(std::all_of(b.data(), b.data() + size, [](uint8_t v) { return v == 0; }));
    std::memset(b.data(), 0xC3, size);
    alive.push_back(std::move(b));
    EXPECT_EQ(b.data(), nullptr);  // moved from: empty
  }
  for (size_t i = 0; i < alive.size(); ++i)
    for (size_t j = i + 1; j < alive.size(); ++j) {
      const uint8_t* a = alive[i].data();
      const uint8_t* b = alive[j].data();
      EXPECT_TRUE(a + alive[i].size() <= b || b + alive[j].size() <= a) << i << " and " << j << " overlap";
    }
  // Freed, then asked again: the same memory, zeroed again.
  uint8_t* const freed = alive[1].data();
  alive[1] = TPooledBytes();
  TPooledBytes again(352800);
  EXPECT_EQ(again.data(), freed);
  EXPECT_TRUE(std::all_of(again.data(), again.data() + 352800, [](uint8_t v) { return v == 0; }));
  // Moving onto a holder frees what it held.
  again = std::move(alive[2]);
  TPooledBytes third(352800);
  EXPECT_EQ(third.data(), freed);
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer knows a pooled block's end and a kept block as it
// knows malloc's: a write past the bytes asked for, or into a freed block, is
// reported.
TEST(PooledBlocks, TheSanitizerSeesTheEndOfABlockAndAFreedOne) {
  TPooledBytes b(200000);
  EXPECT_FALSE(__asan_address_is_poisoned(b.data()));
  EXPECT_FALSE(__asan_address_is_poisoned(b.data() + 199999));
  EXPECT_TRUE(__asan_address_is_poisoned(b.data() + 200000));
  EXPECT_TRUE(__asan_address_is_poisoned(b.data() + 262143));
  uint8_t* const freed = b.data();
  b = TPooledBytes();
  EXPECT_TRUE(__asan_address_is_poisoned(freed));
  TPooledBytes again(200000);
  ASSERT_EQ(again.data(), freed);
  EXPECT_FALSE(__asan_address_is_poisoned(again.data() + 199999));
  EXPECT_TRUE(__asan_address_is_poisoned(again.data() + 200000));
}
#endif

}  // namespace in_ovLargeBlocksTest
