#include "foundation/ovCaseFolding.h"

#include <algorithm>
#include <cstddef>

#include "foundation/ovException.h"

namespace {

// start + i * step maps to itself + delta, for i in [0, count).
struct TCaseRun {
  uint32_t Start;
  uint16_t Count;
  uint8_t Step;
  int32_t Delta;
};

#define OV_UNICODE_CASE_TABLES
#include "foundation/ovUnicodeData.inc"
#undef OV_UNICODE_CASE_TABLES

// A mapping of code points as pages of 256 code points, one per 256-block
// that has at least one mapping, found through a directory indexed by
// c >> 8; a block without a page maps to itself. A page holds the low 16 bits
// of each target; the plane of the source is added back (no mapping leaves
// its plane, which the generator checks).
template <size_t NPages>
struct TPagedMap {
  uint8_t Directory[0x1100] = {};  // page number + 1, 0 for none
  uint16_t Pages[NPages][256] = {};

  constexpr uint32_t Map(uint32_t c) const {
    if (c > 0x10FFFF) return c;
    const uint8_t page = Directory[c >> 8];
    if (page == 0) return c;
    return (c & 0xFF0000) | Pages[page - 1][c & 0xFF];
  }
};

template <size_t NPages, size_t NRuns>
constexpr TPagedMap<NPages> BuildPagedMap(const uint16_t (&blocks)[NPages],
                                          const TCaseRun (&runs)[NRuns]) {
  static_assert(NPages < 256, "page numbers are bytes");
  TPagedMap<NPages> map;
  for (size_t p = 0; p < NPages; ++p) {
    map.Directory[blocks[p]] = static_cast<uint8_t>(p + 1);
    for (uint32_t i = 0; i < 256; ++i) map.Pages[p][i] = static_cast<uint16_t>(((blocks[p] << 8) | i) & 0xFFFF);
  }
  for (const TCaseRun& run : runs) {
    for (uint32_t i = 0; i < run.Count; ++i) {
      const uint32_t c = run.Start + i * run.Step;
      const uint32_t target = static_cast<uint32_t>(static_cast<int32_t>(c) + run.Delta);
      map.Pages[map.Directory[c >> 8] - 1][c & 0xFF] = static_cast<uint16_t>(target & 0xFFFF);
    }
  }
  return map;
}

constexpr auto kFold = BuildPagedMap(kFoldRunsBlocks, kFoldRuns);
constexpr auto kUpper = BuildPagedMap(kUpperRunsBlocks, kUpperRuns);
constexpr auto kLower = BuildPagedMap(kLowerRunsBlocks, kLowerRuns);

static_assert(kFold.Map('A') == 'a' && kFold.Map(0x1E9E) == 0xDF && kFold.Map(0x10400) == 0x10428);

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at s[i] within [.., end): a high surrogate followed within
// the range by a low one forms one code point; advances i.
uint32_t TakeCodePoint(StringView s, size_t& i, size_t end) {
  const char16_t c = s[i++];
  if (IsHigh(c) && i < end && IsLow(s[i])) {
    return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (s[i++] - 0xDC00);
  }
  return c;
}

// Compares n code units of a from ia with n of b from ib by folded code points.
int32_t CompareFoldedEqualRanges(StringView a, StringView b, size_t ia, size_t ib, size_t n) {
  // Identical leading units need no folding.
  size_t k = 0;
  while (k < n && a[ia + k] == b[ib + k]) ++k;
  if (k == n) return 0;
  // A pair whose high half matched is compared whole.
  if (k > 0 && IsHigh(a[ia + k - 1])) --k;
  const size_t endA = ia + n, endB = ib + n;
  ia += k;
  ib += k;
  while (ia < endA && ib < endB) {
    const uint32_t ca = Fold(TakeCodePoint(a, ia, endA));
    const uint32_t cb = Fold(TakeCodePoint(b, ib, endB));
    if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
  }
  return 0;
}

}  // namespace

uint32_t Fold(uint32_t cp) { return kFold.Map(cp); }

char16_t SimpleUpperCase(char16_t c) { return static_cast<char16_t>(kUpper.Map(c)); }
char16_t SimpleLowerCase(char16_t c) { return static_cast<char16_t>(kLower.Map(c)); }

String CaseFoldCopy(StringView s, int32_t start, int32_t count) {
  ClampRange(s.size(), start, count);
  String result;
  result.reserve(static_cast<size_t>(count));
  size_t i = static_cast<size_t>(start);
  const size_t end = i + static_cast<size_t>(count);
  while (i < end) {
    const uint32_t folded = Fold(TakeCodePoint(s, i, end));
    if (folded < 0x10000) {
      result += static_cast<char16_t>(folded);
    } else {
      OV_ASSERT(folded <= 0x10FFFF, u"Illegal char range for surrogates");
      AppendCodePoint(result, folded);
    }
  }
  return result;
}

String CaseFoldCopy(StringView s) { return CaseFoldCopy(s, 0, static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX))); }

bool SameTextFolded(StringView a, StringView b) {
  return a.size() == b.size() && CompareFoldedEqualRanges(a, b, 0, 0, a.size()) == 0;
}

int32_t CompareTextFolded(StringView a, StringView b, int32_t startA, int32_t startB,
                          int32_t countA, int32_t countB) {
  ClampRange(a.size(), startA, countA);
  ClampRange(b.size(), startB, countB);
  const int32_t n = std::min(countA, countB);
  const int32_t r = CompareFoldedEqualRanges(a, b, static_cast<size_t>(startA),
                                             static_cast<size_t>(startB), static_cast<size_t>(n));
  return r != 0 ? r : countA - countB;
}

int32_t CompareTextFolded(StringView a, StringView b) {
  return CompareTextFolded(a, b, 0, 0, static_cast<int32_t>(std::min<size_t>(a.size(), INT32_MAX)),
                           static_cast<int32_t>(std::min<size_t>(b.size(), INT32_MAX)));
}
