// The screen-saver object of the player: it records that this process has
// declared a screen saver running, and counts a screen saver as running
// when this process declared one or another instance of the program runs.
// Installed as the process-wide screen-saver object at start.
//
// Linux has no system-wide "screen saver running" setting to change: the
// declaration is the process-wide flag alone, which is what the callers
// test.
#pragma once

#include "foundation/udScreenSaverUtils.h"

class TWinScreenSaverUtils : public TScreenSaverUtils {
 public:
  // Declares the screen saver running unless this process did already;
  // true (the flag).
  bool SetRunning() override;
  // Whether it was declared; if so, the declaration is withdrawn.
  bool ClearRunning() override;
  // Declared by this process, or another instance of the program runs.
  bool IsRunning() override;
};

// Withdraws this process's declaration when there is one. Called when the
// message loop has ended, and at exit.
void ResetScreenSaverRunning();
// Whether this process has declared a screen saver running.
bool ScreenSaverDeclared();
