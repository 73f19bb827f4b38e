#include "text/ovRectUtils.h"

int32_t TRectList::Add(const TRect& rect) {
  if (rect.Right <= rect.Left || rect.Bottom <= rect.Top) return -1;
  if (Count >= static_cast<int32_t>(Items.size())) Items.resize(Items.empty() ? 4 : Items.size() * 2);
  Items[static_cast<size_t>(Count)] = rect;
  return Count++;
}

void TRectList::Clear() {
  Items.clear();
  Count = 0;
}

bool RectListContainsPoint(const TRectList& list, int32_t x, int32_t y) {
  for (int32_t i = 0; i < list.Count; ++i) {
    const TRect& r = list.Items[static_cast<size_t>(i)];
    if (r.Left <= x && x < r.Right && r.Top <= y && y < r.Bottom) return true;
  }
  return false;
}
