#include "text/winDWTextUtils.h"

#include <atomic>

#include "platform/win32/winFonts.h"
#include "text/winFontUtils.h"

TFullBitSet::TFullBitSet() {
  for (auto& w : Bits) w = 0xFFFFFFFFu;
}

void TFontUnicodeChars::Dispose() {
  Pages.clear();
  PageCapacity = 0;
  TRefObject::Dispose();
}

winDWTextUtils::TBitSet* FullBitSet() {
  // Lives for the whole process; every full page refers to it.
  static TFullBitSet* full = MakeRef<TFullBitSet>().Detach();
  return full;
}

void AddPageRange(TFontUnicodeChars& set, uint32_t page, uint8_t low, uint8_t high) {
  if (static_cast<int64_t>(page) >= set.PageCapacity) {
    int64_t cap = set.PageCapacity == 0 ? 4 : set.PageCapacity;
    while (cap <= page) cap *= 2;
    set.PageCapacity = static_cast<int32_t>(cap);
    set.Pages.resize(static_cast<size_t>(cap));
  }
  auto& p = set.Pages[page];
  if (!p) {
    if (low == 0 && high == 255) {
      p = TRef<winDWTextUtils::TBitSet>(FullBitSet());
      return;
    }
    p = MakeRef<winDWTextUtils::TBitSet>();
  }
  if (p.Get() == FullBitSet()) return;
  for (uint32_t b = low; b <= high; ++b) p->Bits[b >> 5] |= 1u << (b & 31);
}

void AddRange(TFontUnicodeChars& set, uint32_t first, uint32_t last) {
  if (last < first || last > 0x10FFFF) return;
  for (uint32_t page = first >> 8; page <= (last >> 8); ++page) {
    uint8_t low = page == (first >> 8) ? static_cast<uint8_t>(first & 255) : 0;
    uint8_t high = page == (last >> 8) ? static_cast<uint8_t>(last & 255) : 255;
    AddPageRange(set, page, low, high);
  }
}

bool Contains(const TFontUnicodeChars& set, uint32_t codePoint) {
  uint32_t page = codePoint >> 8;
  if (static_cast<int64_t>(page) >= set.PageCapacity || !set.Pages[page]) return false;
  return set.Pages[page]->Contains(static_cast<uint8_t>(codePoint & 255));
}

bool DirectWriteUsable() {
  // Probed once; a second thread during the probe waits for its answer.
  static const bool usable = !win32::InstalledFontFamilies().empty();
  return usable;
}

bool ReadDWriteCoverage(const TFontParams& font, TFontUnicodeChars& set) {
  win32::HFONT f = CreateFontHandle(font);
  if (!f) return false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  bool ok = win32::GetFontCoverageRanges(f, ranges);
  win32::DeleteObject(f);
  if (!ok) return false;
  for (auto& r : ranges) AddRange(set, r.first, r.second);
  return true;
}

bool GetDWriteFamilyNames(TStringList& list) {
  bool any = false;
  for (const String& name : win32::InstalledFontFamilies()) {
    list.Add(name);
    any = true;
  }
  return any;
}
