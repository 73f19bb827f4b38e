/*
 * Keeps a frame animation's durations as a short list and compares settings through it.
 * ParsePercentList drops trailing repeats, and ImageAnimationInterval supplies them again by
 * clamping the index to the last entry, so the two must keep the same rule.
 * ImageAnimationParamsEqual reads both lists that way. FrameCellRect uses no list: it is plain
 * grid arithmetic.
 */
#include "imaging/ImageAnimation.h"

#include <algorithm>

#include "foundation/ovByteStringLists.h"
#include "foundation/ovNumeric.h"

void ParsePercentList(const TByteString& text, TImageAnimationParams& params) {
  const int32_t count = std::max(params.Count, 0);
  params.Intervals.clear();
  if (count == 0) return;
  TCommaList fields;
  fields.Split(text, ',');
  const int32_t n = fields.Count();
  if (n == 0) {
    params.Intervals.push_back(100);
    return;
  }
  // Fields beyond Count are dropped before repeats are trimmed: "100,50,50,70" with Count 3 gives
  // 100, 50, 50 and is kept as {100, 50}.
  const int32_t given = std::min(n, count);
  params.Intervals.reserve(static_cast<size_t>(given));
  for (int32_t i = 0; i < given; ++i) params.Intervals.push_back(fields.GetIntDef(i, 0));
  // Trailing repeats are what the reader derives anyway.
  while (params.Intervals.size() > 1 && params.Intervals.back() == params.Intervals[params.Intervals.size() - 2])
    params.Intervals.pop_back();
}

int32_t ImageAnimationInterval(const TImageAnimationParams& params, int32_t index) {
  if (params.Intervals.empty()) return 100;
  const size_t last = params.Intervals.size() - 1;
  return params.Intervals[index < 0 ? 0 : std::min(static_cast<size_t>(index), last)];
}

bool ImageAnimationParamsEqual(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  if (a.Enabled != b.Enabled || a.Columns != b.Columns || a.Rows != b.Rows || a.Count != b.Count ||
      !(a.Offset == b.Offset) || a.RepeatCount != b.RepeatCount)
    return false;
  // An empty list reads as 100 for each frame, but counts as different from {100}; the loop alone
  // would call them equal.
  if (a.Intervals.empty() != b.Intervals.empty()) return false;
  for (int32_t i = 0; i < a.Count; ++i) {
    if (ImageAnimationInterval(a, i) != ImageAnimationInterval(b, i)) return false;
    // Past both lists every frame repeats the same last entries.
    if (static_cast<size_t>(i) >= a.Intervals.size() && static_cast<size_t>(i) >= b.Intervals.size()) break;
  }
  return true;
}

// Both edges come from the same product, so neighbouring cells meet exactly: width 100 in 3
// columns puts column 1 at 33.33 to 66.67. Columns and rows must not be 0.
TFloatRect FrameCellRect(int32_t width, int32_t height, int32_t columns, int32_t rows, int32_t column, int32_t row) {
  const double cw = static_cast<double>(width) / columns;
  const double ch = static_cast<double>(height) / rows;
  return TFloatRect{ToSingle(column * cw), ToSingle(row * ch), ToSingle((column + 1) * cw),
                    ToSingle((row + 1) * ch)};
}
