// Which code points a font covers, as sparse sets of 256-code-point pages,
// and which font families are installed. The platform's font catalogue
// (fontconfig) plays the part of the system font collection.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovStrings.h"

namespace winDWTextUtils {

// One page: bit k set when code point page * 256 + k is covered.
class TBitSet : public TRefObject {
 public:
  virtual bool Contains(uint8_t bit) const { return (Bits[bit >> 5] >> (bit & 31)) & 1u; }
  uint32_t Bits[8] = {};
};

}  // namespace winDWTextUtils

// A page in which every code point is covered; one shared instance.
class TFullBitSet : public winDWTextUtils::TBitSet {
 public:
  TFullBitSet();
  bool Contains(uint8_t) const override { return true; }
};

// The coverage of one font.
class TFontUnicodeChars : public TRefObject {
 public:
  void Dispose() override;
  // Null for pages without any covered code point.
  std::vector<TRef<winDWTextUtils::TBitSet>> Pages;
  int32_t PageCapacity = 0;
};

// The shared full page.
winDWTextUtils::TBitSet* FullBitSet();

// Inclusive at both ends.
void AddRange(TFontUnicodeChars& set, uint32_t first, uint32_t last);
void AddPageRange(TFontUnicodeChars& set, uint32_t page, uint8_t low, uint8_t high);
bool Contains(const TFontUnicodeChars& set, uint32_t codePoint);

// True when the font catalogue answers (probed once).
bool DirectWriteUsable();
// Fills the set with the code points of the face the font maps to.
bool ReadDWriteCoverage(const TFontParams& font, TFontUnicodeChars& set);
// Installed family names shorter than 32 characters, sorted, each once.
// True when at least one name was taken.
bool GetDWriteFamilyNames(TStringList& list);
