/*
 * Measures one text element by taking a code unit or a surrogate pair and then extending it over
 * the combining marks that follow, up to an inclusive last position.
 */
#include "foundation/ovGrapheme.h"

#include "foundation/ovUnicodeCharInfo.h"

int32_t StepGrapheme(StringView text, int32_t pos, int32_t last) {
  int32_t n = last < 0 ? last + 1 : 1;
  if (int64_t{pos} + n > last) return n;
  // Reads stop at the end of the text even when last lies beyond it.
  const int64_t size = static_cast<int64_t>(text.size());
  auto unitAt = [&](int64_t i) -> int32_t { return i >= 0 && i < size ? text[static_cast<size_t>(i)] : -1; };
  const int32_t first = unitAt(pos), second = unitAt(int64_t{pos} + 1);
  if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) n = 2;
  while (int64_t{pos} + n <= last) {
    const int32_t unit = unitAt(int64_t{pos} + n);
    // unitAt answers -1 past the text, which ends the run before the cast could make a code unit
    // of it.
    if (unit < 0 || CharClass(static_cast<char16_t>(unit)) != ccMark) break;
    ++n;
  }
  return n;
}
