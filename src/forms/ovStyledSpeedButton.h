// The speed button with its look from the style sheet ("spdbtn",
// "light_spdbtn" in the light scheme): a flat button shows no face until
// hovered; an optional drop-down part at the right opens at the press.
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "forms/ovCommFrameControls.h"
#include "forms/ovStyledControls.h"

class TSpeedButtonStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override;

  TPoint MinSize(bool hasDropDown) const;
  TPoint SizeForContent(int32_t w, int32_t h, bool hasDropDown) const;
  TRect ContentRect(int32_t w, int32_t h, bool hasDropDown) const;
  // 0 "DropDown", 1 "DropDownSep", at DropWidth x DefHeight, cached.
  TImage* GetDropGlyph(int32_t kind);

  int32_t DefWidth = 32, DefHeight = 32, DropWidth = 16;
  std::array<int32_t, 4> Margins{5, 5, 5, 5};  // pixels

 private:
  TRef<TImage> glyphs_[2];
  bool made_[2] = {};
};

// Parts of a speed button.
enum : int32_t { sbNone = 0, sbMain = 1, sbDropDown = 2 };

class TStyledSpeedButton : public TFrameSpeedButton {
 public:
  explicit TStyledSpeedButton(TDrawFrame* frame);
  void Dispose() override;

  void GetClientRect(TRect& rect) override;
  void Paint(TFrameSurface& surface) override;
  int32_t HitTest(TMouseEx& mouse) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void GetFont(TFontParams& font) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void SetFixedSize(bool value) override;
  void SetFlat(bool value) override;
  void DownChanged() override;
  TFrameCaption* GetCaption() override { return Caption; }

  void SetHasDropDown(bool value);
  void SetHeldDown(bool value);
  // Nil: no face (a flat button at rest or disabled).
  const char16_t* LookName() const;
  void RefreshLook();
  int32_t PartAt(int32_t x, int32_t y);

  TRef<TSpeedButtonStyle> Style;
  TFrameCaption* Caption = nullptr;  // a child
  TStyleState* State = nullptr;
  TRef<TStageView> View;
  TRef<TStageView> HitView;
  bool Hot = false, HeldDown = false, MousePressed = false;

 private:
  void LayoutCaption();
};
