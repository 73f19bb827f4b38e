/*
 * Makes, counts and frees the clip areas that frames share, and moves points with sums that wrap
 * to 32 bits; a new area starts at 0, so its maker must add a count.
 */
#include "forms/ovDrawFrameUtils.h"

#include "foundation/ovException.h"

namespace {
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
}  // namespace

TPoint OffsetPoint(const TPoint& p, int64_t dx, int64_t dy) {
  return {Wrap(p.X + dx), Wrap(p.Y + dy)};
}

TClipRef* NewClipRef(const TRect& rect) { return new TClipRef{0, rect}; }

void ClipRefAddRef(TClipRef* ref) {
  if (ref) ++ref->RefCount;
}

void ClipRefRelease(TClipRef* ref) {
  if (!ref) return;
  --ref->RefCount;
  OV_ASSERT(ref->RefCount >= 0, u"TClipRef count below 0");
  if (ref->RefCount == 0) delete ref;
}
