#include "player/ovFrameInterpolation.h"

#include <algorithm>
#include <cmath>

double TFrameInterpolator::Next(double x) {
  if (Held || WarmUp > 0) {
    if (!Held) --WarmUp;
    Output = x;
  } else {
    // Past 32 only "more than 32" matters: the counter stops at its
    // largest value instead of overflowing.
    if (Count < INT32_MAX) ++Count;
    if (Count > kRingSize) DeltaSum -= Deltas[static_cast<size_t>(RingIndex)];
    const double d = x - Previous;
    DeltaSum += d;
    Deltas[static_cast<size_t>(RingIndex)] = d;
    RingIndex = (RingIndex + 1) % kRingSize;
    if (Count <= kRingSize) {
      Output = x;
    } else {
      const double mean = DeltaSum * 0.03125;
      Output = Output + mean;
      Output = Output + (x - Output) * (1.0 / 6.0);
      // Frames that come at uneven periods (a loaded machine, a window
      // system without vsync, a frame rate that changes) make the mean step
      // a poor prediction: the error grows by every period's difference from
      // the mean and only a sixth of it is taken back each frame. The
      // smoothed time never strays further from the raw clock than one mean
      // step, within [kMinStray, kMaxStray].
      const double stray = std::clamp(std::fabs(mean), kMinStray, kMaxStray);
      Output = std::clamp(Output, x - stray, x + stray);
    }
  }
  Previous = x;
  if (ReleasePending) {
    ReleasePending = false;
    Held = false;
  }
  return Output;
}

void TFrameInterpolator::Hold(bool on) {
  if (on) {
    Held = true;
    ReleasePending = false;
  } else if (Held) {
    ReleasePending = true;
  }
}
