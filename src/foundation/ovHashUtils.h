// The ELF (PJW) hash of text and bytes, and TIntHashList, a small table from
// 8-bit strings to 32-bit integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"

// The ELF hash over the low 8 bits of each UTF-16 code unit; below 2^28.
uint32_t ElfHash(StringView s) noexcept;
// The ELF hash over each byte; below 2^28.
uint32_t ElfHash(std::string_view s) noexcept;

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
