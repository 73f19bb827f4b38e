// The form services of the player's own windows, and the root control at the
// top of every form's control tree, which hands out the control styles of the
// form's colour scheme.
// GUI thread only.
#pragma once

#include <cstdint>

#include "forms/ovControlStyles.h"
#include "forms/ovFormServices.h"
#include "forms/ovFrameControls.h"

// 1: new service forms draw through the 3D device when it is available;
// 0: through GDI (message boxes set it while they make their form).
extern uint8_t FormDrawMode;

class TRootControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void Dispose() override;

  // Styles, else the shared styles of StylesIndex (made on first use over
  // this root's device), which the root then holds.
  TControlStyles* GetStyles() override;

  uint8_t StylesIndex = 0;
  TRef<TControlStyles> Styles;
};

// Drops the shared control styles of both schemes (tests, the end of the
// program).
void ResetSharedControlStyles();
