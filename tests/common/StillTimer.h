// A timer for tests of code that runs on the program's timers.
#pragma once

#include "app/ovTimer2.h"

namespace testing_timer {

// Ticks are driven by the test: the timer never runs by itself.
class TStillTimer : public TCustomTimer {
 public:
  TStillTimer() : TCustomTimer(1000) {}
  void Update() override {}
};

}  // namespace testing_timer
