/*
 * Looks up style states and cached views for the styled controls, runs a small thumb control, and
 * draws two shapes straight into bitmaps. The thumb turns its enabled state and Flags into a state
 * name; RefreshLook stores the matching state and marks the view dirty, and FetchView gets the new
 * view when the client rectangle or a paint needs it. The hit view is separate and follows the
 * size alone, so hit testing does not depend on the current look.
 */
#include "forms/ovStyledControls.h"

#include <algorithm>

#include "forms/ovFrameCaption.h"

// ---- Custom style

TStyleState* TCustomStyle::GetState(StringView stateName) {
  return Item ? Item->GetState(stateName, Scale) : nullptr;
}

TRef<TStageView> TCustomStyle::GetView(StringView stateName, int32_t width, int32_t height) {
  TStyleState* state = GetState(stateName);
  return state ? state->GetView(width, height) : nullptr;
}

bool TCustomStyle::UpdateView(TRef<TStageView>& view, StringView stateName, int32_t width, int32_t height) {
  return TStyleState::UpdateView(GetState(stateName), view, width, height);
}

// ---- Thumb

TStyledThumb::TStyledThumb(TDrawFrame* frame, TCustomStyle* style) : TFrameControl(frame), Style(style) {}

void TStyledThumb::Dispose() {
  View = nullptr;
  HitView = nullptr;
  Glyph = nullptr;
  TFrameControl::Dispose();
}

const char16_t* TStyledThumb::LookName() const {
  if (!IsEnabled()) return u"disabled";
  const bool hot = Flags & tfHot, pressed = Flags & tfPressed;
  // A held thumb has two looks: "down" with the mouse over it and "press" once the mouse has moved
  // off.
  if (pressed) return hot ? u"down" : u"press";
  return hot ? u"hot" : u"def";
}

void TStyledThumb::RefreshLook() {
  TStyleState* next = Style ? Style->GetState(LookName()) : nullptr;
  // Two names may give the same state; then the view stays valid and no repaint is needed.
  if (next == State) return;
  State = next;
  ViewDirty = true;
  Invalidate();
}

void TStyledThumb::FetchView() {
  if (!ViewDirty) return;
  ViewDirty = false;
  if (Width > 0 && Height > 0) TStyleState::UpdateView(State, View, Width, Height);
  else View = nullptr;
}

void TStyledThumb::GetClientRect(TRect& rect) {
  FetchView();
  if (View) RectUnion(rect, View->Bounds);
  if (Glyph) RectUnion(rect, TRect{0, 0, std::min(Width, Glyph->Width()), std::min(Height, Glyph->Height())});
}

void TStyledThumb::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s) return;
  FetchView();
  const TRect clip{0, 0, Width, Height};
  if (View) View->Draw(*s, 0, 0, clip);
  if (Glyph) s->DrawBitmap(Glyph.Get(), clip, 0, 0);
}

void TStyledThumb::MouseEvent(TMouseEx& mouse) {
  const int32_t before = Flags;
  // Hot follows the hit view's shape, not the bounding rectangle, so a corner outside a round box
  // does not count.
  if (HitView && HitView->HitTest(mouse.X, mouse.Y)) Flags |= tfHot;
  else Flags &= ~tfHot;
  if (Flags & (tfHot | tfPressed)) {
    if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) {
      Flags |= tfPressed;
      const TPoint p = GetPosition();
      // The anchor is the screen point minus the thumb's position, so the grabbed spot stays under
      // the mouse: pressed at 500 with the thumb at 40 the anchor is 460, and a move to 510 puts
      // the thumb at 50.
      DragAnchor = OffsetPoint(mouse.ScreenPoint, -int64_t{p.X}, -int64_t{p.Y});
      if (ClickMode == 2) Click();
    } else if ((mouse.Kind == mkMove || mouse.Kind == mkRelease) && (Flags & tfPressed)) {
      // Lost capture or a left button no longer held ends the press, even if the event is a move.
      if (!mouse.Captured || !(mouse.Shift & ssLeft)) {
        Flags &= ~tfPressed;
        if (ClickMode == 1 && (Flags & tfHot)) Click();
      } else if (IsEnabled() && OnDrag) {
        TPoint p = OffsetPoint(mouse.ScreenPoint, -int64_t{DragAnchor.X}, -int64_t{DragAnchor.Y});
        // The handler gets the coordinates by reference and may limit them before the thumb is
        // moved there.
        OnDrag(p.X, p.Y);
        SetPosition(p.X, p.Y);
      }
    }
  }
  if (Flags != before) RefreshLook();
  mouse.Cursor = IsEnabled() ? uint32_t(Cursor) : 0;
  TFrameControl::MouseEvent(mouse);
}

void TStyledThumb::MouseLeave() {
  if (Flags) {
    Flags = 0;
    RefreshLook();
  }
  TFrameControl::MouseLeave();
}

void TStyledThumb::EnabledChanged() {
  RefreshLook();
  TFrameControl::EnabledChanged();
}

void TStyledThumb::Resized() {
  ViewDirty = true;
  // Fetched here rather than at paint, since ContainsPoint needs it before anything is drawn. An
  // empty thumb has no hit view and contains no point.
  if (Style && Width > 0 && Height > 0) Style->UpdateView(HitView, u"hittest", Width, Height);
  else HitView = nullptr;
  if (!State) RefreshLook();
  TFrameControl::Resized();
}

bool TStyledThumb::ContainsPoint(int32_t x, int32_t y) { return HitView && HitView->HitTest(x, y); }

void TStyledThumb::SetGlyph(TImage* glyph) {
  if (!glyph && !Glyph) return;
  Glyph = TRef<TImage>(glyph);
  Invalidate();
}

// ---- Bitmap routines

namespace {

// A run of pixels [x0, x1) on row y; coordinates far outside the bitmap
// are held just outside it so that no sum overflows.
void Run(TDirectBitmap& b, int64_t x0, int64_t x1, int64_t y, uint32_t color) {
  // For a width of 10, a run from -5 to 40 is held to -1 to 11, which still covers the same
  // visible pixels.
  auto hold = [](int64_t v, int32_t limit) { return int32_t(std::clamp<int64_t>(v, -1, int64_t{limit} + 1)); };
  const int32_t row = hold(y, b.Height());
  FillBitmapRect(b, TRect{hold(x0, b.Width()), row, hold(x1, b.Width()), row + 1}, color);
}

}  // namespace

void DrawArrowGlyph(TDirectBitmap& bitmap, int32_t x, int32_t y, int32_t size, uint32_t color, bool pointsRight) {
  if (size <= 0) return;
  // For size 7, n is 3 and the rows are 1, 2, 3, 3, 3, 2 and 1 pixels wide. Rows pointing right
  // start at x; the others end at x + n.
  const int64_t n = size / 2;
  // Row by row of the bitmap (k: row within the glyph), in the drawing
  // order of the triangle's halves, then the middle row; no sum can
  // overflow and rows outside the bitmap cost nothing.
  auto run = [&](int64_t i, int64_t row) {
    const int64_t x0 = pointsRight ? int64_t{x} : int64_t{x} + n - (i + 1);
    Run(bitmap, x0, x0 + i + 1, row, color);
  };
  for (int32_t row = 0; row < bitmap.Height(); ++row) {
    const int64_t k = int64_t{row} - y;
    if (k < 0 || k >= size) continue;
    if (k < n) run(k, row);
    if (size - 1 - k < n) run(size - 1 - k, row);
    if (k == n) Run(bitmap, x, int64_t{x} + n, row, color);
  }
}

void DrawBevelFrame(TDirectBitmap& bitmap, uint32_t outerLight, uint32_t innerLight, uint32_t outerDark,
                    uint32_t innerDark, uint32_t fill) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  auto rect = [&](int32_t l, int32_t t, int32_t r, int32_t b, uint32_t c) { FillBitmapRect(bitmap, {l, t, r, b}, c); };
  rect(0, 0, w, 1, outerLight);
  rect(0, 1, 1, h, outerLight);
  rect(1, 1, w - 1, 2, innerLight);
  rect(1, 2, 2, h - 1, innerLight);
  // The dark edges come after the light ones and overwrite the shared corners, so top right and
  // bottom left end up dark. The inner pair follows the same order.
  rect(0, h - 1, w, h, outerDark);
  rect(w - 1, 0, w, h, outerDark);
  rect(w - 2, 1, w - 1, h - 2, innerDark);
  rect(1, h - 2, w - 1, h - 1, innerDark);
  rect(2, 2, w - 2, h - 2, fill);
}
