/*
 * Holds the target, size and dirty rectangle that drawers share: areas added during a frame grow
 * into one bounding rectangle, which TakeDirtyRect hands out once and then clears.
 */
#include "forms/ovDevDrawer.h"

#include <algorithm>

namespace {

// Right - left without overflow for coordinates near the int32 ends; a
// reversed rectangle has size 0.
int32_t Extent(int32_t low, int32_t high) {
  // From -2000000000 to 2000000000 the distance is 4000000000, which is held at INT32_MAX.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{high} - low, 0, INT32_MAX));
}

}  // namespace

void TDevDrawer::SetTarget(win32::HWND target, const TRect& rect) {
  target_ = target;
  origin_ = {rect.Left, rect.Top};
  width_ = Extent(rect.Left, rect.Right);
  height_ = Extent(rect.Top, rect.Bottom);
}

void TDevDrawer::AddDirtyRect(const TRect& rect) {
  if (IsEmptyRect(dirtyRect_))
    dirtyRect_ = IsEmptyRect(rect) ? EmptyRect : rect;
  else if (!IsEmptyRect(rect))
    RectUnion(dirtyRect_, rect);
}

void TDevDrawer::BeginFrame(const TRect&) {}

void TDevDrawer::TakeDirtyRect(TRect& rect) {
  rect = dirtyRect_;
  dirtyRect_ = EmptyRect;
}

bool TDevDrawer::Present(TRefreshParams*) { return false; }
