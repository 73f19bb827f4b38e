/*
 * Draws a text box around an inner text control, with an outline that fades between a normal and a
 * highlighted colour. Pointer, activation and enable changes lead to FadeTo or RenderBox; the
 * fader turns the clock into a value from 0 to 1, the style renders a bitmap for that value, and
 * Paint draws the bitmap it finds. During a fade DoUpdate keeps requesting paints, and each paint
 * renders the next step. Relayout supplies the rectangles that rendering and the inner control
 * depend on.
 */
#include "widgets/ovFrameEdit.h"

#include <algorithm>

#include "forms/ovFrameCaption.h"
#include "foundation/ovColors.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

// ---- Fader

double TToggleFader::GetValue(int64_t now) {
  if (Running) {
    const double t = (double(now) - Start) * Rate;
    // The value is a straight line in time, rising for target 1 and falling for target 0. The
    // first read at or past its end clears Running, so this getter is also what finishes a fade.
    if ((Target == 1 && t < 1) || (Target == 0 && t > 0)) return t;
    Running = 0;
  }
  return Target == 1 ? 1.0 : 0.0;
}

bool TToggleFader::SetTarget(uint8_t target, int32_t duration, int64_t now) {
  const bool changed = Running || target != Target;
  if (changed && duration > 0) {
    // Read before Target is overwritten, because GetValue depends on the old direction. A reversal
    // thus continues from the current value without a jump.
    const double v = GetValue(now);
    const int32_t r = RoundHalfEven32(double(duration) * (target == 1 ? 1 - v : v));
    // The time left is the share of the duration still to travel; if it rounds to 0 the fade ends
    // at once.
    if (r <= 0) {
      Running = 0;
    } else {
      const double s = target == 1 ? 1.0 : -1.0;
      // Start is placed so that the line passes through v now. At v = 0.4, fading up over 50 gives
      // Start = now - 20 with 30 left; fading down over 30 gives Start = now + 12, the moment the
      // value reaches 0.
      Start = double(now) - double(duration) * (s * v);
      Rate = s / double(duration);
      Running = 1;
    }
  } else {
    Running = 0;
  }
  Target = target;
  return changed;
}

// ---- Style

TPoint TEditStyle::SizeForContent(int32_t contentWidth, int32_t contentHeight, int32_t variant) {
  // Finds the insets by laying out a box of the content's size and adding what is lost. Content of
  // 100 by 20 leaves 90 by 12, so the box becomes 110 by 28. This needs insets that do not vary
  // with the size, which the assertion checks for the width.
  TEditLayout first;
  Layout(first, contentWidth, contentHeight, variant);
  const int32_t w = contentWidth + (contentWidth - (first.Content.Right - first.Content.Left));
  const int32_t h = contentHeight + (contentHeight - (first.Content.Bottom - first.Content.Top));
  TEditLayout second;
  Layout(second, w, h, variant);
  OV_ASSERT(second.Content.Right - second.Content.Left == contentWidth, u"TEditStyle: content width");
  return {w, h};
}

void TEditStyle::Layout(TEditLayout& layout, int32_t width, int32_t height, int32_t) {
  // The box insets are pixels at every DPI.
  layout.Box = {0, 0, width, height};
  layout.ToNormal = 30;
  layout.ToHighlight = 50;
  layout.Content = {5, 4, width - 5, height - 4};
}

String EditBoxImageName(int32_t width, int32_t height, int32_t fade256, bool pressed, bool enabled) {
  // The name doubles as the cache key in RenderPart: 120 by 24, half faded, not pressed and
  // enabled gives "DefEditTh:120,24,128,FT".
  std::string s = "DefEditTh:" + std::to_string(width) + "," + std::to_string(height) + "," +
                  std::to_string(fade256) + "," + (pressed ? "T" : "F") + (enabled ? "T" : "F");
  return FromASCII(s);
}

bool TEditStyle::RenderPart(TRef<TImage>& image, int32_t part, int32_t width, int32_t height, int32_t,
                            double fade, bool pressed, bool enabled, TControlStyles* styles) {
  if (part != 0) return false;
  // Rounding to 256 steps lets neighbouring fade values share one image.
  const int32_t c = std::clamp(RoundHalfEven32(fade * 256), 0, 256);
  const String name = EditBoxImageName(width, height, c, pressed, enabled);
  if (image && image->Params().Name == name) return false;
  image = nullptr;
  // True with a nil image tells the caller that the look changed; Paint then draws nothing.
  if (width <= 0 || height <= 0 || !styles) return true;
  uint32_t outline = styles->Shadow3D;
  if (enabled) {
    outline = styles->TextFrame;
    if (c > 0) outline = LerpColor(outline, styles->Store->ParseColor(u"selfone", outline), c);
  }
  const uint32_t fill = styles->TextFone;
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(width, height, pfR8G8B8);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      const uint32_t col = edge ? outline : fill;
      row[x * 3] = uint8_t(col);
      row[x * 3 + 1] = uint8_t(col >> 8);
      row[x * 3 + 2] = uint8_t(col >> 16);
    }
  }
  image = ImageFromBitmap(b.Get(), false, name);
  return true;
}

TRef<TEditStyle> GetEditStyle(TControlStyles* styles) { return GetKindStyle<TEditStyle>(styles, u"edit"); }

// ---- Frame edit

TFrameEdit::TFrameEdit(TDrawFrame* frame) : TFrameControl(frame) {
  Clock = [] { return TickCount64(); };
  Style = GetEditStyle(GetStyles());
  if (Style) {
    if (TStyleState* def = Style->GetState(u"def")) Font = def->Font;
  } else {
    TFrameControl::GetFont(Font);
  }
  Inner = new TFrameEditText(CreateChildFrame());
  for (int32_t code : {ceChanged, ceMouse, ceMouseLeave}) Inner->GetEvents()->AddHandler(code, this);
}

void TFrameEdit::Dispose() {
  // Cleared before the base class disposes, so a late event from Inner is no longer matched in
  // HandleEvent and Relayout returns early.
  BoxImage = nullptr;
  Inner = nullptr;  // freed with the children
  TFrameControl::Dispose();
}

TFrameEdit* CreateFrameEdit(TFrameControl* parent) { return new TFrameEdit(parent->CreateChildFrame()); }

void TFrameEdit::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (Inner && sender == Inner) {
    switch (tag) {
      case ceChanged: Changed(data); break;
      case ceMouse:
        // The pointer is tracked by two flags, this one for the inner control and PointerOverBox
        // for the box itself.
        PointerOverInner = 1;
        HotPart = 0;
        FadeTo(HighlightWanted());
        break;
      case ceMouseLeave:
        PointerOverInner = 0;
        HotPart = -1;
        FadeTo(HighlightWanted());
        break;
      default: break;
    }
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

void TFrameEdit::FadeTo(bool highlight) {
  const int32_t duration = highlight ? Layout.ToHighlight : Layout.ToNormal;
  if (!BoxFader.SetTarget(highlight ? 1 : 0, duration, Clock())) return;
  // A running fade is rendered by the coming paints; a change without a fade has no such paints to
  // rely on and is rendered here.
  if (BoxFader.Running) {
    QueueUpdate();
    Invalidate();
  } else {
    RenderBox(true);
  }
}

void TFrameEdit::RenderBox(bool invalidate) {
  if (!Style) return;
  const double v = BoxFader.GetValue(Clock());
  const bool pressed = PressedPart == 0 && HotPart == 0;
  const TRect& b = Layout.Box;
  const bool changed = Style->RenderPart(BoxImage, 0, b.Right - b.Left, b.Bottom - b.Top, 0, v, pressed, IsEnabled(),
                                         GetStyles());
  if (changed && invalidate) Invalidate();
}

void TFrameEdit::DoUpdate() {
  // Repeats until a GetValue call finds the fade finished and clears Running.
  if (BoxFader.Running) {
    QueueUpdate();
    Invalidate();
  }
  TFrameControl::DoUpdate();
}

void TFrameEdit::Paint(TFrameSurface& surface) {
  // Passes false because the new image is drawn just below; invalidating here would request
  // another paint.
  if (BoxFader.Running) RenderBox(false);
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s || !BoxImage) return;
  s->DrawBitmap(BoxImage.Get(), Layout.Box, Layout.Box.Left, Layout.Box.Top);
}

int32_t TFrameEdit::HitTest(TMouseEx& mouse) {
  // An inactive edit reports no hit for the wheel, even under the pointer.
  if (mouse.Kind == mkWheel) return Active && ContainsPoint(mouse.X, mouse.Y) ? 1 : 0;
  return ContainsPoint(mouse.X, mouse.Y) ? 1 : 0;
}

void TFrameEdit::MouseEvent(TMouseEx& mouse) {
  // Click and the handlers it reaches may release the last other reference to this edit.
  TRef<TFrameEdit> keep(this);
  HotPart = 0;
  if (!IsEnabled()) {
    if (PressedPart >= 0) {
      PressedPart = -1;
      RenderBox(true);
    }
    return;
  }
  const TRect& b = Layout.Box;
  PointerOverBox = mouse.X >= b.Left && mouse.X < b.Right && mouse.Y >= b.Top && mouse.Y < b.Bottom;
  FadeTo(HighlightWanted());
  // Catches a button released where this control did not hear of it, which would otherwise leave
  // the box pressed.
  if (PressedPart >= 0 && !(mouse.Shift & ssLeft)) {
    PressedPart = -1;
    RenderBox(true);
  }
  if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) {
    PressedPart = HotPart;
    RenderBox(true);
    Click();
  } else if (mouse.Kind == mkRelease && mouse.Button == mbLeft && PressedPart >= 0) {
    PressedPart = -1;
    RenderBox(true);
  } else if (mouse.Kind == mkMove && PressedPart >= 0) {
    // The pointer may have come back after MouseLeave set HotPart to -1, so the pressed look can
    // differ from the one last rendered.
    RenderBox(true);
  }
  TFrameControl::MouseEvent(mouse);
}

void TFrameEdit::MouseLeave() {
  HotPart = -1;
  PointerOverBox = 0;
  FadeTo(HighlightWanted());
  TFrameControl::MouseLeave();
}

void TFrameEdit::ActiveChanged() {
  FadeTo(HighlightWanted());
  TFrameControl::ActiveChanged();
}

void TFrameEdit::Relayout() {
  if (!Style || !Inner) return;
  Style->Layout(Layout, Width, Height, 0);
  Inner->SetBounds(Layout.Content);
  // Computed after SetBounds, since it needs Inner's new position: an ascent of 12 and a content
  // top of 4 give 16.
  Baseline = Inner->Ascent + Inner->GetPosition().Y;
  RenderBox(true);
}

void TFrameEdit::Resized() {
  Relayout();
  TFrameControl::Resized();
}

void TFrameEdit::EnabledChanged() {
  TFrameControl::EnabledChanged();
  if (Inner) Inner->SetReadOnly(!IsEnabled());
  // The text colour from GetFont depends on the enabled state, so the font counts as changed.
  NotifyFontChanged();
  Relayout();
}

void TFrameEdit::GetFont(TFontParams& font) {
  // Only the caller's copy is recoloured; Font keeps its own colour for when the edit is enabled
  // again.
  font = Font;
  if (!IsEnabled())
    if (TControlStyles* styles = GetStyles()) font.Color = RGBRecOfARGB(styles->Shadow3D);
}

int32_t TFrameEdit::GetPreferredWidth() {
  if (!Style || !Inner) return Width;
  return Style->SizeForContent(Inner->GetPreferredWidth(), Inner->Height, 0).X;
}

int32_t TFrameEdit::GetPreferredHeight(int32_t forWidth) {
  if (!Style || !Inner) return Height;
  // Only the height is used here: an inner height of 16 gives 24 with the insets of 4 above and
  // below.
  return Style->SizeForContent(forWidth, Inner->GetPreferredHeight(forWidth), 0).Y;
}

void TFrameEdit::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameControl::ConstrainSize(w, h);
  // Comes after the base class has settled w, because the height is derived from it; a height
  // asked for by the caller is replaced.
  if (AutoHeight) h = GetPreferredHeight(w);
}
