/*
 * Runs a scroll bar made of two arrows, two paging areas and a thumb child, where Position and
 * PageSize are fractions of the track. Pressing an arrow or paging area makes it the active part,
 * which steps at once and then repeats from DoUpdate while it holds a repeat request. Dragging
 * takes the other route: the thumb reports its place to OnThumbDrag, which turns it into a
 * position. Layout does the reverse and places the thumb from Position.
 */
#include "forms/ovStyledScrollBar.h"

#include <algorithm>

#include "forms/ovFrameCaption.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"

namespace {

const bool kHookFilled = [] {
  ScrollBarFactoryHook = [](TFrameControl* parent, uint8_t kind, StringView name) -> TFrameScrollBar* {
    auto* bar = new TStyledScrollBar(parent->CreateChildFrame(), kind);
    bar->SetName(name);
    return bar;
  };
  return true;
}();

bool Inside(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

}  // namespace

// ---- Style

void TScrollStyle::Load() { Size = RoundHalfEven32(16.0 * Scale); }

TImage* TScrollStyle::GetArrow(int32_t direction, int32_t size, uint32_t color) {
  // Direction and size share one 64-bit number and the colour is the second half, so each
  // combination has its own picture.
  const auto key = std::make_pair((uint64_t(uint32_t(direction)) << 32) | uint32_t(size), color);
  auto it = arrows_.find(key);
  if (it != arrows_.end()) return it->second.Get();
  // Direction 0 turns the icon by -180 degrees, 1 by -90, 2 by 0 and 3 by 90. A null result is
  // cached too, so it is not rendered again.
  TRef<TImage> image = Store ? Store->RenderIcon(u"Arrow", size, size, color, direction * 90 - 180) : nullptr;
  TImage* result = image.Get();
  arrows_.emplace(key, std::move(image));
  return result;
}

// ---- Bar

TStyledScrollBar::TStyledScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameScrollBar(frame, kind) {
  Clock = [] { return uint32_t(TickCount64()); };
  Style = GetKindStyle<TScrollStyle>(GetStyles(), u"scroll");
  // The level is lowered just while the thumb is created, and the catch block restores it if
  // creation throws.
  --AcceptWheelLevel;
  try {
    Thumb = new TStyledThumb(CreateChildFrame(), Style.Get());
  } catch (...) {
    ++AcceptWheelLevel;
    throw;
  }
  ++AcceptWheelLevel;
  Thumb->OnDrag = [this](int32_t& x, int32_t& y) { OnThumbDrag(x, y); };
  int32_t w = Width, h = Height;
  ConstrainSize(w, h);
  SetSize(w, h);
  Layout();
}

void TStyledScrollBar::Dispose() {
  ArrowViews[0] = nullptr;
  ArrowViews[1] = nullptr;
  Thumb = nullptr;  // freed with the children
  TFrameScrollBar::Dispose();
}

int32_t TStyledScrollBar::ThumbLength() const {
  const int32_t s = Thickness();
  const int32_t along = IsVertical() ? Height : Width;
  // On a 232-pixel bar with arrows of 16, a PageSize of 0.25 gives a quarter of 200, so 50. The
  // thumb is at least as long as the bar is thick.
  return std::max(s, RoundHalfEven32(double(along - 2 * s) * PageSize));
}

void TStyledScrollBar::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameScrollBar::ConstrainSize(w, h);
  if (IsVertical()) w = Thickness();
  else h = Thickness();
}

void TStyledScrollBar::Resized() {
  Layout();
  TFrameScrollBar::Resized();
}

void TStyledScrollBar::Layout() {
  // During a drag the thumb is moved by its own mouse handling; placing it here as well would work
  // against that.
  if (DragGuard || !Thumb) return;
  const int32_t s = Thickness();
  const int32_t along = IsVertical() ? Height : Width;
  const int32_t len = ThumbLength();
  // A bar too short for its thumb would put the thumb over the arrows.
  if (along - 2 * s < len) {
    Thumb->SetShown(false);
    return;
  }
  // With a length of 232, arrows of 16 and a thumb of 50, 150 pixels are free; Position 0.5 puts
  // the thumb at 16 + 75 = 91.
  const int32_t at = s + RoundHalfEven32(double(along - len - 2 * s) * Position);
  if (IsVertical()) Thumb->SetBounds({0, at, Width, at + len});
  else Thumb->SetBounds({at, 0, at + len, Height});
  Thumb->SetShown(true);
}

TRect TStyledScrollBar::PartRect(int32_t part) const {
  const int32_t s = Thickness(), h = s / 2, W = Width, H = Height;
  const TRect t = Thumb ? Thumb->GetBounds() : TRect{0, 0, 0, 0};
  const bool v = IsVertical();
  switch (part) {
    case spFirstArrow:
      return {0, 0, s, s};
    case spLastArrow:
      return v ? TRect{0, H - s, s, H} : TRect{W - s, 0, W, s};
    case spPageBefore:
      // Paging areas reach half a thickness under the arrow and the thumb, so no background shows
      // beside rounded ends. The overlap means callers must test or paint in the right order.
      return v ? TRect{0, s - h, s, t.Top + h} : TRect{s - h, 0, t.Left + h, s};
    case spPageAfter:
      return v ? TRect{0, t.Bottom - h, s, H - s + h} : TRect{t.Right - h, 0, W - s + h, s};
    default:
      return {0, 0, 0, 0};
  }
}

int32_t TStyledScrollBar::PartAt(int32_t x, int32_t y) {
  if (!TFrameControl::ContainsPoint(x, y)) return spNone;
  if (Thumb && Thumb->IsShown()) {
    const TPoint p = Thumb->GetPosition();
    // A point on the thumb's shape belongs to the child, so the bar reports no part there.
    if (Inside(Thumb->GetBounds(), {x, y}) && Thumb->ContainsPoint(x - p.X, y - p.Y)) return spNone;
  }
  // Where part rectangles overlap, the lowest part number wins.
  for (int32_t part = spFirstArrow; part <= spPageAfter; ++part)
    if (Inside(PartRect(part), {x, y})) return part;
  return spNone;
}

bool TStyledScrollBar::ContainsPoint(int32_t x, int32_t y) { return PartAt(x, y) != spNone; }

int32_t TStyledScrollBar::HitTest(TMouseEx& mouse) {
  if (mouse.Kind == mkWheel && !AcceptsWheel) return 0;
  return PartAt(mouse.X, mouse.Y);
}

void TStyledScrollBar::SetActivePart(int32_t part) {
  if (part == ActivePart) return;
  if (ActivePart != spNone) {
    // An active part holds exactly one repeat request; switching parts gives back the old one
    // before taking the new, and StopPart gives it back too.
    --RepeatRequests;
    Invalidate();
  }
  ActivePart = part;
  if (part != spNone) {
    ++RepeatRequests;
    QueueUpdate();
    Invalidate();
  }
}

void TStyledScrollBar::StopPart() {
  if (ActivePart == spNone) return;
  --RepeatRequests;
  Invalidate();
  ActivePart = spNone;
}

void TStyledScrollBar::MouseEvent(TMouseEx& mouse) {
  if (IsEnabled() && mouse.Kind != mkWheel) {
    int32_t candidate = ActivePart;
    const TPoint point{mouse.X, mouse.Y};
    if (mouse.Kind == mkMove) {
      const bool hot = mouse.HitCode == spFirstArrow || mouse.HitCode == spLastArrow;
      if (hot != ArrowHot) {
        ArrowHot = hot;
        Invalidate();
      }
      if (mouse.Captured && mouse.CaptureButton == mbLeft) {
        PressPoint = point;
        // While the button is held, only the part first pressed can be active: moving off it
        // pauses the scrolling and moving back resumes it.
        candidate = mouse.HitCode == mouse.CaptureHitCode ? int32_t(mouse.HitCode) : spNone;
      }
    } else if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) {
      PressPoint = point;
      candidate = int32_t(mouse.HitCode);
      // DoUpdate waits until more than 50 ticks past this value, so the first repeat comes after
      // more than 450 ticks and later ones after more than 50.
      NextRepeat = Clock() + 400;
    } else if (mouse.Kind == mkRelease && mouse.Button == mbLeft) {
      candidate = spNone;
    }
    // The part must be set before Step, which acts on ActivePart.
    SetActivePart(candidate);
    Step();
  }
  TFrameScrollBar::MouseEvent(mouse);
}

void TStyledScrollBar::MouseLeave() {
  if (ArrowHot) {
    ArrowHot = false;
    Invalidate();
  }
  TFrameScrollBar::MouseLeave();
}

void TStyledScrollBar::EnabledChanged() {
  Invalidate();
  TFrameScrollBar::EnabledChanged();
}

void TStyledScrollBar::Step() {
  // The switch works on a copy; ActivePart is read again afterwards in case SetPosition changed
  // it.
  const int32_t part = ActivePart;
  if (part == spPageBefore || part == spPageAfter) Invalidate();
  switch (part) {
    case spFirstArrow:
      SetPosition(Position - SmallChange, PageSize, true);
      break;
    case spLastArrow:
      SetPosition(Position + SmallChange, PageSize, true);
      break;
    case spPageBefore:
      SetPosition(Position - LargeChange, PageSize, true);
      break;
    case spPageAfter:
      SetPosition(Position + LargeChange, PageSize, true);
      break;
    default:
      return;
  }
  // Paging stops when the thumb reaches the mouse.
  if (ActivePart != spNone && (!Inside(PartRect(ActivePart), PressPoint) ||
                               (Thumb && Thumb->IsShown() && Inside(Thumb->GetBounds(), PressPoint))))
    StopPart();
}

void TStyledScrollBar::DoUpdate() {
  if (ActivePart != spNone) {
    const uint32_t now = Clock();
    // The signed difference stays right when the 32-bit clock wraps, and is negative during the
    // initial delay.
    if (int32_t(now - NextRepeat) > 50) {
      NextRepeat = now;
      Step();
    }
  }
  // Queued again for as long as a request is held, which keeps the repeat running without mouse
  // events.
  if (RepeatRequests > 0) QueueUpdate();
  TFrameScrollBar::DoUpdate();
}

void TStyledScrollBar::OnThumbDrag(int32_t& x, int32_t& y) {
  const int32_t s = Thickness(), len = ThumbLength();
  const int32_t along = IsVertical() ? Height : Width;
  int32_t& v = IsVertical() ? y : x;
  (IsVertical() ? x : y) = 0;
  if (v < s) v = s;
  if (v > along - s - len) v = along - s - len;
  const int32_t track = along - len - 2 * s;
  // This inverts Layout: with s = 16 and a track of 150, v = 91 gives 75 / 150 = 0.5. A track of
  // zero length gives position 0 instead of dividing by it.
  const float position = track > 0 ? float(double(v - s) / track) : 0.0f;
  // A drag arriving from within SetPosition has its coordinates limited but does not set the
  // position again.
  if (DragGuard) return;
  ++DragGuard;
  try {
    SetPosition(position, PageSize, true);
  } catch (...) {
    --DragGuard;
    throw;
  }
  --DragGuard;
}

void TStyledScrollBar::Paint(TFrameSurface& surface) {
  TDrawSurface* out = AsDrawSurface(surface);
  if (!out || !Style) return;
  TControlStyles* styles = GetStyles();
  if (styles) {
    // Painted first, because the arrow boxes drawn later must cover the ends that reach under
    // them.
    for (int32_t part : {spPageBefore, spPageAfter}) {
      TRect r = PartRect(part);
      if (r.Right > r.Left && r.Bottom > r.Top) out->FillRect(r, styles->DefFone);
    }
  }
  const int32_t s = Thickness();
  const bool enabled = IsEnabled();
  const double scale = Style->Scale;
  int32_t g = RoundHalfEven32(s * 0.5);
  // Arrow and box must both be odd or both even to centre exactly: for s = 18 the half is 9, which
  // becomes 10 and leaves 4 pixels on either side.
  if ((g & 1) != (s & 1)) ++g;
  const uint32_t color = Style->Store ? Style->Store->BlendColor(enabled && ArrowHot ? 1.0 : 0.5) : 0xFF000000;
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t part = i == 0 ? spFirstArrow : spLastArrow;
    const TRect r = PartRect(part);
    if (PaintedPart != ActivePart || PaintedHot != ArrowHot || PaintedEnabled != enabled || !ArrowViews[i] ||
        ArrowViews[i]->Width != s)
      ArrowViews[i] = Style->GetView(u"disabled", s, s);
    if (ArrowViews[i]) ArrowViews[i]->Draw(*out, r.Left, r.Top, r);
    // Directions: 0 left, 1 up, 2 right, 3 down.
    const int32_t dir = IsVertical() ? (i == 0 ? 1 : 3) : (i == 0 ? 0 : 2);
    TImage* arrow = Style->GetArrow(dir, g, color);
    if (!arrow) continue;
    int32_t x = r.Left + (s - arrow->Width()) / 2, y = r.Top + (s - arrow->Height()) / 2;
    // The arrow is nudged one scaled pixel the way it points; a pressed one also moves a pixel
    // right and down.
    const int32_t shift = RoundHalfEven32(scale);
    switch (dir) {
      case 0: x -= shift; break;
      case 1: y -= shift; break;
      case 2: x += shift; break;
      default: y += shift; break;
    }
    if (ActivePart == part) ++x, ++y;
    out->DrawBitmap(arrow, r, x, y);
  }
  // Remembered for the next paint, which fetches the arrow views again if any of these three has
  // changed.
  PaintedPart = ActivePart;
  PaintedHot = ArrowHot;
  PaintedEnabled = enabled;
}
