// An X server of the test's own (Xvfb) with a window manager (openbox) that
// manages the screen before the test maps a window. Both die with the test.
#pragma once

#include <string>

#include "common/ChildProcess.h"

class TTestXServer {
 public:
  // Starts the server and, when installed and asked for, the window
  // manager, and waits (bounded) until the manager manages the screen. Empty
  // on success, else why not, for the caller to skip with.
  std::string Start(bool withWindowManager = true);

  // ":n", for DISPLAY.
  const std::string& Display() const { return display_; }

 private:
  TChildProcess xvfb_;
  TChildProcess wm_;
  std::string display_;
};

// Waits until a window manager announces on the display's root window that
// it manages the screen (_NET_SUPPORTING_WM_CHECK naming a live window that
// names itself) and maps a window asked of it, or timeoutMs pass.
bool WaitForWindowManager(const std::string& display, int timeoutMs);
