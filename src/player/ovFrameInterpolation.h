// The presentation clock smoother: turns the raw show-clock samples taken
// once per frame (the music clock, which moves in the audio device's steps
// and reaches the frame loop with jitter) into an even time. After a
// warm-up each frame's time is predicted from the mean step of the last 32
// samples and pulled one sixth of the way towards the raw sample, and kept
// within one mean step (at least kMinStray, at most kMaxStray) of the raw
// sample, so that uneven frame periods cannot carry the picture away from
// the sound. While held, samples pass through unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "foundation/SysObj.h"

class TFrameInterpolator : public TRefObject {
 public:
  static constexpr int32_t kRingSize = 32;
  static constexpr int32_t kWarmUpSamples = 16;
  // How far the smoothed time may stray from the raw sample (ms): one mean
  // step, but at least two audio device steps (512 frames at 44.1 kHz,
  // 11.6 ms: a clock that moves in device steps at 60 frames a second stays
  // smoothed) and at most 50 ms (below 20 frames a second the picture
  // keeps to the sound rather than to an even pace).
  static constexpr double kMinStray = 25.0;
  static constexpr double kMaxStray = 50.0;

  // The smoothed time (ms) of the raw time x (ms).
  double Next(double x);
  // On: samples pass through unchanged from now on. Off: the hold ends
  // after the next sample (which still passes through); nothing when not
  // held.
  void Hold(bool on);

  double Output = 0;
  int32_t WarmUp = kWarmUpSamples;
  double Previous = 0;
  std::array<double, kRingSize> Deltas{};
  int32_t Count = 0;
  int32_t RingIndex = 0;
  double DeltaSum = 0;
  bool Held = false;
  bool ReleasePending = false;
};
