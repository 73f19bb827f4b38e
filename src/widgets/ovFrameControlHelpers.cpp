/*
 * Each placement works on absolute rectangles: positions are summed up the parent chain, the
 * flagged edges are adjusted, and the result is converted back relative to the control's own
 * parent, so the two controls need not share one. A move or resize of the reference leads to
 * Place, one of the anchored control to UpdateDistances.
 */
#include "widgets/ovFrameControlHelpers.h"

#include <utility>

TPoint GetAbsolutePosition(const TFrameControl* control) {
  TPoint p{0, 0};
  for (const TFrameControl* c = control; c; c = c->Parent) {
    const TPoint q = c->GetPosition();
    p.X += q.X;
    p.Y += q.Y;
  }
  return p;
}

TRect GetAbsoluteRect(const TFrameControl* control) {
  const TPoint p = GetAbsolutePosition(control);
  if (!control) return {p.X, p.Y, p.X, p.Y};
  return {p.X, p.Y, p.X + control->Width, p.Y + control->Height};
}

void SetAbsoluteBounds(TFrameControl* control, const TRect& rect) {
  if (!control) return;
  // A control without a parent gets rect unchanged, since the position of nil is (0, 0).
  const TPoint p = GetAbsolutePosition(control->Parent);
  control->SetBounds({rect.Left - p.X, rect.Top - p.Y, rect.Right - p.X, rect.Bottom - p.Y});
}

TFrameAnchor::TFrameAnchor(TFrameControl* reference, TFrameControl* control, uint8_t flags)
    : reference_(reference), control_(control), flags_(flags) {
  if (reference_) reference_->GetEvents()->AddHandlers({ceMoved, ceResized, ceDestroying}, this);
  // When both pointers name the same control it is registered once, not twice.
  if (control_ && control_ != reference_)
    control_->GetEvents()->AddHandlers({ceMoved, ceResized, ceDestroying}, this);
  UpdateDistances();
}

void TFrameAnchor::UpdateDistances() {
  if (!reference_ || !control_) return;
  const TRect c = GetAbsoluteRect(control_), r = GetAbsoluteRect(reference_);
  distances_ = {c.Left - r.Left, c.Top - r.Top, r.Right - c.Right, r.Bottom - c.Bottom};
}

TFrameAnchor* TFrameAnchor::SetDistances(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  distances_ = {left, top, right, bottom};
  Place();
  return this;
}

void TFrameAnchor::Place() {
  if (flags_ == 0 || !reference_ || !control_) return;
  TRef<TFrameAnchor> keep(this);  // the placement's handlers may drop the anchor
  TRect c = GetAbsoluteRect(control_);
  const TRect r = GetAbsoluteRect(reference_);
  const TRect& d = distances_;
  if (flags_ & akLeft) c.Left = r.Left + d.Left;
  if (flags_ & akTop) c.Top = r.Top + d.Top;
  if (flags_ & akRight) {
    // Without akLeft the control slides and keeps its width: with the reference's right edge at
    // 200, a distance of 10 and a width of 50, it ends up from 140 to 190. With both flags it
    // stretches instead.
    const int32_t w = c.Right - c.Left;
    c.Right = r.Right - d.Right;
    if (!(flags_ & akLeft)) c.Left = c.Right - w;
  }
  if (flags_ & akBottom) {
    const int32_t h = c.Bottom - c.Top;
    c.Bottom = r.Bottom - d.Bottom;
    if (!(flags_ & akTop)) c.Top = c.Bottom - h;
  }
  placing_ = control_;
  control_ = nullptr;
  // Declared after keep, so it is destroyed first and writes control_ while the anchor is still
  // alive.
  struct TRestore {
    TFrameAnchor* a;
    // A control destroyed during its placement stays forgotten.
    ~TRestore() { a->control_ = std::exchange(a->placing_, nullptr); }
  } restore{this};
  SetAbsoluteBounds(placing_, c);
}

void TFrameAnchor::HandleEvent(TRefObject* sender, int32_t tag, TRefObject*) {
  if (!sender) return;
  switch (tag) {
    case ceDestroying:
      if (sender == placing_) placing_ = nullptr;
      else if (sender == control_) control_ = nullptr;
      else if (sender == reference_) reference_ = nullptr;
      break;
    case ceMoved:
    case ceResized:
      // The placing_ test below stops a reference moved by the placement itself from starting a
      // nested Place.
      if (sender == control_) UpdateDistances();
      else if (sender == reference_ && !placing_) Place();
      break;
    default:
      break;
  }
}

TFrameAnchor* CreateFrameAnchor(TFrameControl* reference, TFrameControl* control, uint8_t flags) {
  return new TFrameAnchor(reference, control, flags);
}
