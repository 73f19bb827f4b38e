/*
 * Draws a check box and its caption from a style object that holds the scaled geometry and a cache
 * of rendered glyphs. The control keeps no layout rules of its own: sizing, caption placement, hit
 * testing and painting all ask the style for the box and caption rectangles, so they agree with
 * one another. HitTest yields a part number, which comes back as the mouse event's HitCode and
 * decides whether a release toggles. A caption change arrives through HandleEvent, which sizes the
 * control again before laying it out.
 */
#include "forms/ovStyledCheckBox.h"

#include <algorithm>

#include "forms/ovFrameCaption.h"
#include "foundation/ovNumeric.h"

namespace {

enum : int32_t { kFocusTag = 1003, kCaptionTag = 1004 };

// The lambda runs during this unit's static initialisation; the constant exists to make that
// happen, and the hook is empty before it.
const bool kHookFilled = [] {
  CheckBoxFactoryHook = [](TFrameControl* parent, StringView name) -> TFrameControl* {
    auto* c = new TStyledCheckBox(parent->CreateChildFrame());
    c->SetName(name);
    return c;
  };
  return true;
}();

bool Inside(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

}  // namespace

// ---- Style

void TCheckBoxStyle::Load() {
  // Both lengths are rounded separately to whole pixels: at scale 1.25 the side is 16.25, so 16,
  // and the gap is 7.5, so 8.
  const int32_t side = RoundHalfEven32(13.0 * Scale);
  BoxRect = {0, 0, side, side};
  Gap = RoundHalfEven32(6.0 * Scale);
}

const char16_t* TCheckBoxStyle::GlyphName(int32_t kind) const {
  switch (kind) {
    case 1:
      return u"CheckNet";
    case 2:
      return u"Check";
    default:
      return u"CheckBox";
  }
}

TImage* TCheckBoxStyle::GetGlyph(int32_t kind, bool enabled) {
  kind = std::clamp(kind, 0, 2);
  const int32_t e = enabled ? 1 : 0;
  if (!made_[kind][e]) {
    // Marked before rendering, so a glyph that could not be made stays null and is not tried again
    // at each paint.
    made_[kind][e] = true;
    if (Store)
      glyphs_[kind][e] = Store->RenderIcon(GlyphName(kind), BoxRect.Right - BoxRect.Left,
                                           BoxRect.Bottom - BoxRect.Top, Store->BlendColor(enabled ? 1.0 : 0.5), 0);
  }
  return glyphs_[kind][e].Get();
}

TRect TCheckBoxStyle::BoxBounds(int32_t w, int32_t, bool mirrored) const {
  if (!mirrored) return BoxRect;
  const int32_t bw = BoxRect.Right - BoxRect.Left;
  return {w - bw, BoxRect.Top, w, BoxRect.Bottom};
}

// With a 13-pixel box, a gap of 6, w = 100 and a caption of 50, this gives 19 to 69, or 31 to 81
// when mirrored. A control too narrow for the caption cuts it, down to an empty rectangle but not
// an inverted one.
TRect TCheckBoxStyle::CaptionBounds(int32_t w, int32_t h, bool mirrored, int32_t captionWidth) const {
  const int32_t bw = BoxRect.Right - BoxRect.Left;
  captionWidth = std::max(captionWidth, 0);
  if (!mirrored) {
    const int32_t left = bw + Gap;
    return {left, 0, std::max(left, std::min(w, left + captionWidth)), h};
  }
  const int32_t right = w - bw - Gap;
  return {std::max(0, right - captionWidth), 0, std::max(0, right), h};
}

TPoint TCheckBoxStyle::PreferredSize(int32_t captionWidth) const {
  return {captionWidth + Gap + (BoxRect.Right - BoxRect.Left), BoxRect.Bottom - BoxRect.Top};
}

void DrawFocusFrame(TDrawSurface& surface, const TRect& r, uint32_t color) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  surface.FillRect({r.Left, r.Top, r.Right, r.Top + 1}, color);
  surface.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, color);
  // The side strips leave out the first and last rows, which the horizontal strips have already
  // painted.
  surface.FillRect({r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1}, color);
  surface.FillRect({r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1}, color);
}

// ---- Check box

TStyledCheckBox::TStyledCheckBox(TDrawFrame* frame) : TFrameCheckBox(frame) {
  Style = GetKindStyle<TCheckBoxStyle>(GetStyles(), u"checkbox");
  FocusHelper = FocusHelperHook(this);
  if (FocusHelper) FocusHelper->AddTaggedHandler(1, kFocusTag, this);
  Caption = new TFrameCaption(CreateChildFrame());
  Caption->GetEvents()->AddTaggedHandler(ceChanged, kCaptionTag, this);
  // Set again now that Style and Caption exist, because ConstrainSize measures with both.
  SetSize(Width, Height);
  Layout();
}

void TStyledCheckBox::HandleEvent(TRefObject*, int32_t tag, TRefObject*) {
  if (tag == kFocusTag) {
    Invalidate();
  } else if (tag == kCaptionTag) {
    Changed(nullptr);
    SetSize(Width, Height);
    Layout();
  }
}

void TStyledCheckBox::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameCheckBox::ConstrainSize(w, h);
  if (!Style) return;
  const TPoint p = Style->PreferredSize(Caption ? Caption->GetPreferredWidth() : 0);
  // The width follows the caption only with AutoSize; the height is the box height in either case.
  if (AutoSize) w = p.X;
  h = p.Y;
}

void TStyledCheckBox::Layout() {
  if (!Caption || !Style) return;
  Caption->SetBounds(Style->CaptionBounds(Width, Height, Mirrored, Caption->GetPreferredWidth()));
}

int32_t TStyledCheckBox::PartAt(int32_t x, int32_t y) {
  if (!Style) return cpNone;
  const TRect box = Style->BoxBounds(Width, Height, Mirrored);
  if (Inside(box, x, y)) return cpBox;
  const TRect cap = Caption ? Caption->GetBounds() : TRect{0, 0, 0, 0};
  if (Inside(cap, x, y)) return cpCaption;
  // The gap spans the taller extent of box and caption. Mirrored, the caption lies left of the
  // box, so the gap's edges swap roles.
  const int32_t top = std::min(box.Top, cap.Top), bottom = std::max(box.Bottom, cap.Bottom);
  const int32_t left = Mirrored ? cap.Right : box.Right, right = Mirrored ? box.Left : cap.Left;
  if (x >= left && x < right && y >= top && y < bottom) return cpGap;
  return cpNone;
}

bool TStyledCheckBox::ContainsPoint(int32_t x, int32_t y) { return PartAt(x, y) != cpNone; }

int32_t TStyledCheckBox::HitTest(TMouseEx& mouse) {
  if (mouse.Kind == mkWheel && !AcceptsWheel) return 0;
  return PartAt(mouse.X, mouse.Y);
}

void TStyledCheckBox::MouseEvent(TMouseEx& mouse) {
  if (mouse.Kind == mkMove || mouse.Kind == mkPress || mouse.Kind == mkRelease) Hot = uint8_t(mouse.HitCode);
  bool toggle = false;
  if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) {
    Pressed = true;
    if (GetTabStop()) SetFocus();
  } else if (mouse.Kind == mkRelease && mouse.Button == mbLeft && Pressed) {
    // Pressed is cleared wherever the release lands, but the box toggles only if it lands on some
    // part, not necessarily the one pressed.
    Pressed = false;
    toggle = Hot != 0;
  }
  if (toggle) Toggle();
  TFrameCheckBox::MouseEvent(mouse);
}

void TStyledCheckBox::MouseLeave() {
  Hot = 0;
  TFrameCheckBox::MouseLeave();
}

void TStyledCheckBox::GetClientRect(TRect& rect) { rect = {0, 0, Width, Height}; }

void TStyledCheckBox::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s || !Style) return;
  const TRect box = Style->BoxBounds(Width, Height, Mirrored);
  const bool enabled = IsEnabled();
  if (TImage* outline = Style->GetGlyph(0, enabled)) s->DrawBitmap(outline, box, box.Left, box.Top);
  if (TImage* mark = Style->GetGlyph(CheckState == 1 ? 1 : CheckState == 2 ? 2 : 0, enabled))
    s->DrawBitmap(mark, box, box.Left, box.Top);
  if (Active && FocusHelper && FocusHelper->ShowFocus() && Caption) {
    // The caption's line, centred, framed just outside in the focus colour.
    const TRect cap = Caption->GetBounds();
    // The line height is capped at the control's height. With Height 13 and a line of 11, top is 1
    // and the frame covers rows 0 to 12.
    const int32_t lineHeight = std::min(Caption->GetPreferredHeight(cap.Right - cap.Left), Height);
    const int32_t top = (Height - lineHeight) / 2;
    if (TStyleState* focused = Style->GetState(u"focused"))
      DrawFocusFrame(*s, {cap.Left - 1, top - 1, cap.Right + 1, top + lineHeight + 1}, focused->FrameColor);
  }
}

void TStyledCheckBox::StateChanged() {
  Invalidate();
  TFrameCheckBox::StateChanged();
}
