#include "player/ovFrameInterpolation.h"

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
      Output = Output + DeltaSum * 0.03125;
      Output = Output + (x - Output) * (1.0 / 6.0);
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
