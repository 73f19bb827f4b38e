#include "foundation/ovUnicodeCharInfo.h"

#include <cstddef>

namespace {

// count consecutive 16-bit values from First have class Class.
struct TClassRange {
  uint16_t First;
  uint16_t Count;
  uint8_t Class;
};

#define OV_UNICODE_CLASS_TABLES
#include "foundation/ovUnicodeData.inc"
#undef OV_UNICODE_CLASS_TABLES

struct TCharTable {
  TWideCharInfo Entries[0x10000] = {};
};

// Built at compile time: ready before any static initialiser runs and
// read-only, so any thread may read it.
constexpr TCharTable BuildCharTable() {
  TCharTable table;
  for (const TClassRange& range : kClassRanges)
    for (uint32_t i = 0; i < range.Count; ++i) table.Entries[range.First + i].CharClass = range.Class;
  return table;
}

constexpr TCharTable kCharTable = BuildCharTable();

}  // namespace

const TWideCharInfo* UnicodeCharTable() { return kCharTable.Entries; }

uint8_t CharClass(char16_t ch) { return kCharTable.Entries[ch].CharClass; }
