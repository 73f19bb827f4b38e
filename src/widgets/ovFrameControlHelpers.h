// Positions of controls in root coordinates, and the anchor: an event
// handler that keeps chosen edges of one control at fixed distances from the
// same edges of a reference control, so a dialog's content follows the form.
// Moving or resizing the anchored control by other code re-captures the
// distances; the anchor's own placement does not. GUI thread only.
#pragma once

#include <cstdint>

#include "app/ovEvents.h"
#include "forms/ovFrameControls.h"

// Anchor edge flags.
enum : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// Sum of the positions of control and its ancestors; (0, 0) for nil.
TPoint GetAbsolutePosition(const TFrameControl* control);
// (x, y, x + width, y + height) at the absolute position.
TRect GetAbsoluteRect(const TFrameControl* control);
// Places control so that its root-coordinate bounds become rect.
void SetAbsoluteBounds(TFrameControl* control, const TRect& rect);

class TFrameAnchor : public TEventHandler {
 public:
  // Neither control is owned nor counted; the creator keeps the anchor,
  // usually in the anchored control's tag list. Watches both controls'
  // moves, resizes and destruction and captures the current distances.
  TFrameAnchor(TFrameControl* reference, TFrameControl* control, uint8_t flags);
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  // Recomputes the distances from the current rectangles (both controls set).
  void UpdateDistances();
  // Stores the distances and re-places the control.
  TFrameAnchor* SetDistances(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetDistancesRect(const TRect& d) { SetDistances(d.Left, d.Top, d.Right, d.Bottom); }
  TFrameAnchor* ZeroDistances() { return SetDistances(0, 0, 0, 0); }

  TFrameControl* Reference() const { return reference_; }
  TFrameControl* Control() const { return control_ ? control_ : placing_; }
  uint8_t Flags() const { return flags_; }
  // left, top, right, bottom: control.left - reference.left, control.top -
  // reference.top, reference.right - control.right, reference.bottom -
  // control.bottom.
  const TRect& Distances() const { return distances_; }

 private:
  void Place();

  TFrameControl* reference_;
  TFrameControl* control_;
  // The control while the anchor places it (control_ is nil then, so its own
  // move events do not re-capture the distances).
  TFrameControl* placing_ = nullptr;
  uint8_t flags_;
  TRect distances_{};
};

// The anchor made with those arguments; the caller holds the reference.
TFrameAnchor* CreateFrameAnchor(TFrameControl* reference, TFrameControl* control, uint8_t flags);
