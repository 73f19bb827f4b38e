#include "player/ovVekTimings2.h"

bool TTiming::SetSharedTime(double time) {
  const double old = SharedTime.exchange(time, std::memory_order_acq_rel);
  // NaN never equals itself: a NaN written over a NaN is no change.
  const bool changed = !(old == time) && !(old != old && time != time);
  if (changed && onChange_) onChange_();
  return changed;
}
