/*
 * Stands between a form's painting code and its drawer, turning local coordinates into device
 * coordinates and dropping what falls outside the paint area. Paint opens that area by setting
 * Clip and marking a dirty rectangle, calls OnPaint, then takes the dirty area back and presents
 * it. The draw calls start from GetPaintRect, so with an empty Clip, as Paint leaves it, they do
 * nothing. They share Origin and Clip, which the painting code moves through the setters while it
 * walks its frames.
 */
#include "forms/ovDevDrawSurface.h"

#include <algorithm>
#include <utility>

#include "app/winFormColor.h"
#include "foundation/ovException.h"
#include "foundation/ovString.h"
#include "text/ovTextServices.h"

namespace {

// Compares the plain mean of the channels: (255,128,0) sums to 383, giving 127 and dark, while a
// grey of 128 is light.
bool IsDark(TFColor c) { return (int32_t{c.R} + c.G + c.B) / 3 < 128; }

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool Inside(const TRect& inner, const TRect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

}  // namespace

TRect OffsetRectClamped(const TRect& r, TPoint p) {
  return {Clamp32(int64_t{r.Left} + p.X), Clamp32(int64_t{r.Top} + p.Y), Clamp32(int64_t{r.Right} + p.X),
          Clamp32(int64_t{r.Bottom} + p.Y)};
}

TDevDrawSurface::TDevDrawSurface(TDevDrawer* drawer) : drawer_(drawer) {
  if (FontUtils)
    FontUtils->GetDefaultFont(Font);
  else
    Font = MakeFontParams(u"Arial", 9.0f, 0, RGBRec(0, 0, 0), RGBRec(255, 255, 255), 1);
  Font.ColorFlag = 1;
  // Default text must stand out from the forms' background.
  TFColor back;
  GetFormBackColor(back);
  // Text and background on the same side of the threshold would be hard to tell apart, so the
  // font's second colour takes over.
  if (IsDark(Font.Color) == IsDark(back)) std::swap(Font.Color, Font.Color2);
}

void TDevDrawSurface::GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  metrics = TFontMetrics{};
  if (FontUtils) FontUtils->GetFontMetrics(metrics, font);
}

TRef<TTextElement> TDevDrawSurface::CreateTextLayout(StringView text, int32_t start, int32_t count,
                                                     const TFontParams& font, int32_t flags) {
  return CreateImageTextElement(text, start, count, font, flags);
}

bool TDevDrawSurface::GetPaintRect(TRect& rect) const {
  rect = Clip;
  // Before the intersection rect already holds Clip, so its content means nothing when the answer
  // is false.
  return drawer_ && IntersectRect(rect, drawer_->DirtyRect());
}

void TDevDrawSurface::AddDirtyRect(const TRect& rect) {
  if (!drawer_) return;
  TRect r = rect;
  // Takes device coordinates: unlike the draw calls, it does not add Origin.
  if (IntersectRect(r, TRect{0, 0, drawer_->Width(), drawer_->Height()})) drawer_->AddDirtyRect(r);
}

// The const view selects the other overload; a plain call would come back here without end.
bool TDevDrawSurface::IntersectsClip(const TRect& rect) { return std::as_const(*this).IntersectsClip(rect); }

bool TDevDrawSurface::IntersectsClip(const TRect& rect) const {
  TRect p;
  return GetPaintRect(p) && IntersectRect(p, OffsetRectClamped(rect, Origin));
}

bool TDevDrawSurface::VisibleTileArea(TRect& rect) {
  TRect p;
  if (!GetPaintRect(p)) return false;
  // The paint area is in device coordinates, so it is moved back by Origin before it meets the
  // local rect.
  return IntersectRect(rect, OffsetRectClamped(p, {-Origin.X, -Origin.Y}));
}

void TDevDrawSurface::FillRect(const TRect& rect, uint32_t color) {
  TRect p;
  if (!GetPaintRect(p) || !IntersectRect(p, OffsetRectClamped(rect, Origin))) return;
  drawer_->FillRect(p, color);
}

void TDevDrawSurface::DrawText(TTextElement* layout, TPoint point, const TRect& clip) {
  TRect p;
  if (!GetPaintRect(p) || layout == nullptr) return;
  auto* element = dynamic_cast<TImageTextElement*>(layout);
  // Only layouts rendered to pictures can be drawn here.
  if (element == nullptr) OV_FAIL(u"Wrong TextElement type: " + FromASCII(layout->ClassName()));
  if (!element->HasText()) return;
  TPoint offset{0, 0};
  TImage* bitmap = element->GetBitmap(offset);
  if (bitmap == nullptr) return;
  const TPoint at{Clamp32(int64_t{point.X} + offset.X), Clamp32(int64_t{point.Y} + offset.Y)};
  TRect r = OffsetRectClamped(TRect{0, 0, bitmap->Width(), bitmap->Height()}, at);
  // A picture wholly inside clip skips the cut. Otherwise p shrinks to the part of the paint area
  // within clip, and nothing is drawn if they do not meet.
  if (!Inside(r, clip) && !IntersectRect(p, OffsetRectClamped(clip, Origin))) return;
  r = OffsetRectClamped(r, Origin);
  if (!IntersectRect(p, r)) return;
  // A copy, so the surface's own placement keeps its origin; the picture
  // lands on whole device pixels.
  TImagePlacement placement = Placement;
  // With point (10,5), picture offset (-2,1) and Origin (100,50), at is (8,6) and the picture
  // starts at (108,56).
  placement.Origin = {float(int64_t{Origin.X} + at.X), float(int64_t{Origin.Y} + at.Y)};
  drawer_->DrawBitmap(bitmap, p, placement);
}

void TDevDrawSurface::DrawBitmap(TImage* bitmap, const TRect& rect, int32_t x, int32_t y) {
  if (bitmap == nullptr) return;
  Placement.Origin = {float(x), float(y)};
  DrawBitmapEx(bitmap, rect, Placement);
}

void TDevDrawSurface::DrawBitmapEx(TImage* bitmap, const TRect& rect, TImagePlacement& placement) {
  if (bitmap == nullptr) return;
  // Measured before Translate, while the placement is still local, because it is compared with the
  // local rect and moved by Origin separately below.
  const TRect bounds = placement.GetBounds(bitmap->Width(), bitmap->Height());
  TRect c;
  if (!GetPaintRect(c)) return;
  if (!Inside(bounds, rect) && !IntersectRect(c, OffsetRectClamped(rect, Origin))) return;
  const float dx = float(Origin.X), dy = float(Origin.Y);
  placement.Translate(dx, dy);
  struct TRestore {
    // The placement belongs to the caller, so the move by Origin is undone on leaving, also when
    // the drawer throws.
    TImagePlacement& P;
    float Dx, Dy;
    ~TRestore() { P.Translate(-Dx, -Dy); }
  } restore{placement, dx, dy};
  TRect meet = OffsetRectClamped(bounds, Origin);
  // The intersection is just a test for something to draw; the drawer receives the paint area c as
  // its clip.
  if (IntersectRect(meet, c)) drawer_->DrawBitmap(bitmap, c, placement);
}

void TDevDrawSurface::Refresh(const TRect& rect) {
  if (!drawer_) return;
  auto params = MakeRef<TRefreshParams>();
  params->Target = drawer_->Target();
  params->Rect = rect;
  drawer_->Present(params.Get());
}

void TDevDrawSurface::SetTarget(win32::HWND target, const TRect& rect) {
  if (drawer_) drawer_->SetTarget(target, rect);
}

void TDevDrawSurface::Paint(const TRect& rect) {
  if (!drawer_) return;
  Origin = {0, 0};
  Clip = {0, 0, drawer_->Width(), drawer_->Height()};
  drawer_->BeginFrame(rect);
  TRect dirty{0, 0, 0, 0};
  try {
    // Comes after BeginFrame because the 3D drawer records an added area for the next frame only
    // once BeginFrame has found its device valid.
    if (!IsEmptyRect(rect)) AddDirtyRect(rect);
    if (OnPaint) OnPaint(this);
  } catch (...) {
    // The dirty area and the clip never outlive the cycle.
    drawer_->TakeDirtyRect(dirty);
    Clip = EmptyRect;
    throw;
  }
  drawer_->TakeDirtyRect(dirty);
  Clip = EmptyRect;
  Refresh(dirty);
}

void TDevDrawSurface::Dispose() {
  // Methods that need the drawer test for it, so calls after this point do nothing.
  drawer_.Reset();
  Placement.Cache.Reset();
  TDrawSurfaceEx::Dispose();
}
