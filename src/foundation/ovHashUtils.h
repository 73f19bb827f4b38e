// The ELF (PJW) hash of text and bytes, TIntHashList, a small table from
// 8-bit strings to 32-bit integers, and the keyed hash that tables keyed on
// names from outside (documents, containers, shows) place their keys with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"

// The ELF hash over the low 8 bits of each UTF-16 code unit; below 2^28.
uint32_t ElfHash(StringView s) noexcept;
// The ELF hash over each byte; below 2^28.
uint32_t ElfHash(std::string_view s) noexcept;

// SipHash-1-3 under a 128-bit key drawn at random once per process. Whoever
// writes a document cannot know the key, so cannot choose names that share
// a bucket: a table placed by it costs the same whatever names it holds.
// Its values differ from one run to the next; never store or show them.
// Bytes are added one by one or in runs; the value depends only on the
// whole sequence.
class TKeyedHasher {
 public:
  // Under the process's key.
  TKeyedHasher() noexcept;
  // Under the given key (k0 from the key's first eight bytes, read little
  // endian): SipHash-1-3 as published, for checks of the algorithm.
  TKeyedHasher(uint64_t k0, uint64_t k1) noexcept;
  void AddByte(uint8_t b) noexcept {
    pending_ |= uint64_t{b} << (8 * (count_ & 7));
    if ((++count_ & 7) == 0) Block();
  }
  void AddBytes(std::span<const uint8_t> data) noexcept;
  uint64_t Finish() const noexcept;

 private:
  void Block() noexcept;
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t pending_ = 0;  // the bytes of the unfinished 8-byte word
  uint64_t count_ = 0;    // bytes added
};

uint64_t KeyedHash(std::span<const uint8_t> data) noexcept;
uint64_t KeyedHash(std::string_view bytes) noexcept;
// Over the code units, each as its two bytes (low byte first).
uint64_t KeyedHash(StringView text) noexcept;

// The keyed hash for standard unordered containers whose keys come from
// outside (std::hash of a string can be made to collide whatever its seed).
struct TKeyedStringHash {
  using is_transparent = void;
  size_t operator()(StringView text) const noexcept { return static_cast<size_t>(KeyedHash(text)); }
  size_t operator()(std::string_view bytes) const noexcept { return static_cast<size_t>(KeyedHash(bytes)); }
};

struct TIntHashItem {
  std::string Key;
  uint32_t Hash = 0;
  int32_t Value = 0;
  // 0-based index of the next entry of the same bucket, -1 at the end.
  int32_t Next = -1;
  // 1-based index of the first entry of bucket i, kept in entry i; 0 when
  // the bucket is empty.
  int32_t Head = 0;
};
using TDynHashItemArray = std::vector<TIntHashItem>;

// Entries and bucket heads share one array whose length is the capacity
// (0, then 16, doubling when full). Entries are never removed one by one.
struct TIntHashList {
  TDynHashItemArray Entries;
  int32_t Capacity = 0;
  int32_t Used = 0;
  // 1-based index of a free entry, 0 for none; nothing frees entries.
  int32_t FreeHead = 0;

  void Init();
  void Clear();
  // The value of key (exact byte comparison), or def when absent.
  int32_t GetValueDef(std::string_view key, int32_t def) const;
  // Replaces the value of an existing key, else adds an entry.
  void SetValue(std::string_view key, int32_t value);

 private:
  int32_t IndexOf(std::string_view key, uint32_t hash) const;
  void Rehash(int32_t capacity);
};
