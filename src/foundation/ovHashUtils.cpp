#include "foundation/ovHashUtils.h"

#include "foundation/ovException.h"

namespace {

inline uint32_t ElfStep(uint32_t h, uint32_t c) {
  h = (h << 4) + (c & 0xFF);
  const uint32_t g = h & 0xF0000000u;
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
    OV_ASSERT(Capacity <= 0x40000000 / 2, String());
    Rehash(Capacity == 0 ? 16 : Capacity * 2);
  }
  OV_ASSERT(Used < Capacity, String());
  TIntHashItem& e = Entries[Used];
  e.Key.assign(key);
  e.Hash = hash;
  e.Value = value;
  TIntHashItem& head = Entries[hash & static_cast<uint32_t>(Capacity - 1)];
  e.Next = head.Head - 1;
  head.Head = Used + 1;
  ++Used;
}
