// The check box with its look from the style sheet ("checkbox"): the kind's
// vector glyphs drawn in a box of 13 x 13 (96-DPI units) and the caption
// beside it. Hit parts: 2 the box, 3 the caption, 1 the gap between them.
// A focused box gets a one-pixel frame in the "focused" state's colour
// around its caption. GUI thread only.
#pragma once

#include <cstdint>

#include "forms/ovCommFrameControls.h"
#include "forms/ovStyledControls.h"

class TCheckBoxStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override;

  // 0 "CheckBox", 1 "CheckNet", 2 "Check".
  virtual const char16_t* GlyphName(int32_t kind) const;
  // The glyph at the box size in the enabled or the disabled colour, cached.
  TImage* GetGlyph(int32_t kind, bool enabled);
  TRect BoxBounds(int32_t w, int32_t h, bool mirrored) const;
  TRect CaptionBounds(int32_t w, int32_t h, bool mirrored, int32_t captionWidth) const;
  TPoint PreferredSize(int32_t captionWidth) const;

  TRect BoxRect{0, 0, 13, 13};
  int32_t Gap = 6;

 private:
  TRef<TImage> glyphs_[3][2];
  bool made_[3][2] = {};
};

// Parts of a check or radio button.
enum : int32_t { cpNone = 0, cpGap = 1, cpBox = 2, cpCaption = 3 };

class TStyledCheckBox : public TFrameCheckBox {
 public:
  explicit TStyledCheckBox(TDrawFrame* frame);

  void GetClientRect(TRect& rect) override;
  void Paint(TFrameSurface& surface) override;
  int32_t HitTest(TMouseEx& mouse) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  TFrameCaption* GetCaption() override { return Caption; }
  void Layout() override;
  void StateChanged() override;

  int32_t PartAt(int32_t x, int32_t y);

  TRef<TCheckBoxStyle> Style;
  TFrameCaption* Caption = nullptr;  // a child
  TFocusHelper* FocusHelper = nullptr;
  uint8_t Hot = 0;
  bool Pressed = false;
};

// A one-pixel frame along the inside of r.
void DrawFocusFrame(TDrawSurface& surface, const TRect& r, uint32_t color);
