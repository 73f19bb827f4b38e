// The drawer-backed surface of a draw form: every operation is moved by
// Origin and cut to the paint rectangle (Clip and the drawer's dirty area)
// before the drawer sees it, and Paint runs the form's paint cycle.
#pragma once

#include <functional>

#include "forms/ovDevDrawer.h"
#include "forms/ovDrawFrames.h"
#include "forms/ovDrawSurface.h"
#include "forms/ovImageTextElement.h"
#include "foundation/ovFontParams.h"

// The frame tree's paint pass moves its origin and clip through TFrameSurface.
class TDevDrawSurface : public TDrawSurfaceEx, public TFrameSurface {
 public:
  using TPaintEvent = std::function<void(TDevDrawSurface* surface)>;

  explicit TDevDrawSurface(TDevDrawer* drawer);

  TDevDrawer* Drawer() const { return drawer_.Get(); }
  // The surface's own placement, used by DrawBitmap (its axes and opacity
  // apply; its cache keeps the scaled copy between passes).
  TImagePlacement Placement;
  TPaintEvent OnPaint;
  // Default font: the font services' default drawn transparently (colour
  // flag 1), Arial 9 black on white without services; its two colours
  // swapped when the text colour is as dark (or as light) as the forms'
  // background.
  TFontParams Font;

  bool IntersectsClip(const TRect& rect) override;
  bool IntersectsClip(const TRect& rect) const override;
  TPoint GetOrigin() const override { return Origin; }
  void SetOrigin(const TPoint& origin) override { Origin = origin; }
  TRect GetClip() const override { return Clip; }
  void SetClip(const TRect& clip) override { Clip = clip; }
  void FillRect(const TRect& rect, uint32_t color) override;
  // Layout must come from CreateTextLayout; its picture is drawn with its
  // top-left at point plus the picture's offset, cut to clip (local) when
  // it does not lie inside it.
  void DrawText(TTextElement* layout, TPoint point, const TRect& clip) override;
  void DrawBitmap(TImage* bitmap, const TRect& rect, int32_t x, int32_t y) override;
  void DrawBitmapEx(TImage* bitmap, const TRect& rect, TImagePlacement& placement) override;

  // Presents rect (device coordinates) through the drawer.
  virtual void Refresh(const TRect& rect);
  virtual void SetTarget(win32::HWND target, const TRect& rect);
  // The font services' metrics of font; zeros without services.
  virtual void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);
  // A layout this surface can draw for count characters of text from start
  // (0-based); nil without font services.
  virtual TRef<TTextElement> CreateTextLayout(StringView text, int32_t start, int32_t count, const TFontParams& font,
                                              int32_t flags);
  // The paint cycle: reset origin and clip, begin the drawer's frame, mark
  // rect dirty, let OnPaint draw, take the dirty area (also after an
  // exception) and present it.
  virtual void Paint(const TRect& rect);

  // Rect cut to the drawer's size; a non-empty result becomes dirty.
  void AddDirtyRect(const TRect& rect);
  // Clip cut to the drawer's dirty area; false when empty.
  bool GetPaintRect(TRect& rect) const;

  void Dispose() override;

 protected:
  bool VisibleTileArea(TRect& rect) override;

 private:
  TRef<TDevDrawer> drawer_;
};

// r moved by p, each edge held in the int32 range.
TRect OffsetRectClamped(const TRect& r, TPoint p);
