/*
 * Computes two kinds of hash and builds a small string table on the simpler one. The ELF hash
 * folds bytes into 28 bits and places the keys of TIntHashList, whose entries and bucket heads
 * share one array. TKeyedHasher mixes 8-byte words into four state words, holding leftover bytes
 * in pending_ until a word is full. Finish works on copies of the state, so more bytes may be
 * added after it.
 */
#include "foundation/ovHashUtils.h"

#include <bit>
#include <cstring>

#include "foundation/ovException.h"
#include "foundation/udTypes.h"

namespace {

struct TProcessKey {
  uint64_t k0, k1;
};

// Drawn once, from the system's random source (a fresh GUID's 16 bytes).
const TProcessKey& ProcessKey() noexcept {
  // A function's static is initialised once even when threads race for it, so all default hashers
  // of a run agree on the key.
  static const TProcessKey key = [] {
    const TGUID g = NewGUID();
    static_assert(sizeof g == 16);
    TProcessKey k;
    std::memcpy(&k, &g, sizeof k);
    return k;
  }();
  return key;
}

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline uint32_t ElfStep(uint32_t h, uint32_t c) {
  h = (h << 4) + (c & 0xFF);
  const uint32_t g = h & 0xF0000000u;
  // Folds the top four bits back in and clears them. From h = 0x01234567 and c = 0x41 the sum is
  // 0x123456B1, g >> 24 is 0x10, and the result is 0x023456A1.
  if (g != 0) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  return h;
}

}  // namespace

uint32_t ElfHash(StringView s) noexcept {
  uint32_t h = 0;
  for (char16_t c : s) h = ElfStep(h, c);
  return h;
}

uint32_t ElfHash(std::string_view s) noexcept {
  uint32_t h = 0;
  for (char c : s) h = ElfStep(h, static_cast<uint8_t>(c));
  return h;
}

TKeyedHasher::TKeyedHasher() noexcept : TKeyedHasher(ProcessKey().k0, ProcessKey().k1) {}

TKeyedHasher::TKeyedHasher(uint64_t k0, uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void TKeyedHasher::Block() noexcept {
  v3_ ^= pending_;
  SipRound(v0_, v1_, v2_, v3_);
  v0_ ^= pending_;
  pending_ = 0;
}

void TKeyedHasher::AddBytes(std::span<const uint8_t> data) noexcept {
  size_t i = 0;
  while (i < data.size() && (count_ & 7) != 0) AddByte(data[i++]);
  // Whole words are taken only once count_ is a multiple of 8; otherwise bytes waiting in pending_
  // would be overwritten.
  for (; data.size() - i >= 8; i += 8) {
    uint64_t word = 0;
    // Puts the first byte lowest, as AddByte does, so runs and single bytes give the same value on
    // any machine.
    for (int b = 7; b >= 0; --b) word = word << 8 | data[i + static_cast<size_t>(b)];
    pending_ = word;
    count_ += 8;
    Block();
  }
  while (i < data.size()) AddByte(data[i++]);
}

uint64_t TKeyedHasher::Finish() const noexcept {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The top byte carries the length modulo 256. After 10 bytes it is 10, above the two leftover
  // bytes in the lowest places.
  const uint64_t last = pending_ | (count_ << 56);
  v3 ^= last;
  SipRound(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t KeyedHash(std::span<const uint8_t> data) noexcept {
  TKeyedHasher h;
  h.AddBytes(data);
  return h.Finish();
}

uint64_t KeyedHash(std::string_view bytes) noexcept {
  return KeyedHash(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

uint64_t KeyedHash(StringView text) noexcept {
  TKeyedHasher h;
  for (const char16_t c : text) {
    h.AddByte(static_cast<uint8_t>(c));
    h.AddByte(static_cast<uint8_t>(c >> 8));
  }
  return h.Finish();
}

void TIntHashList::Init() { Clear(); }

void TIntHashList::Clear() {
  Entries.clear();
  Entries.shrink_to_fit();
  Capacity = 0;
  Used = 0;
  FreeHead = 0;
}

int32_t TIntHashList::IndexOf(std::string_view key, uint32_t hash) const {
  if (Capacity == 0) return -1;
  // Head counts from 1, so an empty bucket gives -1 here and the loop does not run.
  int32_t i = Entries[hash & static_cast<uint32_t>(Capacity - 1)].Head - 1;
  while (i != -1) {
    if (Entries[i].Key == key) return i;
    i = Entries[i].Next;
  }
  return -1;
}

int32_t TIntHashList::GetValueDef(std::string_view key, int32_t def) const {
  const int32_t i = IndexOf(key, ElfHash(key));
  return i >= 0 ? Entries[i].Value : def;
}

void TIntHashList::Rehash(int32_t capacity) {
  // The bucket is found by masking with capacity - 1, which works only for a power of two.
  OV_ASSERT(capacity > 0 && (capacity & (capacity - 1)) == 0, String());
  Entries.resize(static_cast<size_t>(capacity));
  Capacity = capacity;
  for (TIntHashItem& e : Entries) e.Head = 0;
  // Re-chained in index order, so each bucket lists its newest entry first.
  const uint32_t mask = static_cast<uint32_t>(capacity - 1);
  for (int32_t i = 0; i < Used; ++i) {
    TIntHashItem& head = Entries[Entries[i].Hash & mask];
    Entries[i].Next = head.Head - 1;
    head.Head = i + 1;
  }
}

void TIntHashList::SetValue(std::string_view key, int32_t value) {
  const uint32_t hash = ElfHash(key);
  const int32_t i = IndexOf(key, hash);
  if (i >= 0) {
    Entries[i].Value = value;
    return;
  }
  if (Used >= Capacity) {
    // Capacity is at most 2^29 before doubling, so the new one stays within int32_t.
    OV_ASSERT(Capacity <= 0x40000000 / 2, String());
    Rehash(Capacity == 0 ? 16 : Capacity * 2);
  }
  OV_ASSERT(Used < Capacity, String());
  // References are taken only now, because Rehash may move the array.
  TIntHashItem& e = Entries[Used];
  e.Key.assign(key);
  e.Hash = hash;
  e.Value = value;
  // This can be the same array element as e. Head belongs to the bucket with that index and not to
  // the entry, so filling e leaves it alone.
  TIntHashItem& head = Entries[hash & static_cast<uint32_t>(Capacity - 1)];
  e.Next = head.Head - 1;
  head.Head = Used + 1;
  ++Used;
}
