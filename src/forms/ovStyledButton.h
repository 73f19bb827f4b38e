// The push button with its look from the style sheet ("btn", "light_btn" in
// the light scheme): a state chosen from hot, pressed, focus, default and
// enabled, painted as that state's box at the button's size (one shared
// image per size and state), with the caption centred in the content
// rectangle. GUI thread only.
#pragma once

#include <array>
#include <cstdint>

#include "forms/ovCommFrameControls.h"
#include "forms/ovStyledControls.h"

// What a push-button kind reads from its section; one per style item.
class TButtonStyle : public TRefObject {
 public:
  // The item's button style, made and attached on first use.
  static TButtonStyle* Of(TStyleItem* item);

  // measure: where the "def" state's font is measured (the first call only).
  TPoint DefaultSize(const TControlStyles& styles, TDrawFrame* measure);
  int32_t AddMarginsX(const TControlStyles& styles, int32_t w) const;
  int32_t AddMarginsY(const TControlStyles& styles, int32_t h) const;
  TRect ContentRect(const TControlStyles& styles, int32_t w, int32_t h) const;

  TStyleItem* Item = nullptr;  // not owned
  int32_t DefWidth = 85;       // 96-DPI units
  double TextHeight = -1;      // 96-DPI units; below 0 until measured
  std::array<float, 4> Margins{5, 5, 5, 5};
};

class TStyledButton : public TFrameButton {
 public:
  explicit TStyledButton(TDrawFrame* frame);
  void Dispose() override;

  void GetClientRect(TRect& rect) override;
  void Paint(TFrameSurface& surface) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void RefreshFont() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void ActiveChanged() override;
  void KeyEvent(TKeyboardData& key) override;
  void GetFont(TFontParams& font) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void CaptionChanged() override;
  void DefaultChanged() override;
  void DownChanged() override;
  void SetWidthMode(uint8_t mode) override;
  void SetHeightMode(uint8_t mode) override;

  // The state name the flags ask for.
  const char16_t* LookName();
  void RefreshLook();
  void ApplySizeRules();
  TPoint DefaultSize();

  TButtonStyle* Style = nullptr;  // owned by its item
  TStyleState* State = nullptr;
  TRef<TStageView> View;
  TRef<TStageView> HitView;
  bool Hot = false, MousePressed = false, KeyPressed = false;
  TFocusHelper* FocusHelper = nullptr;

 private:
  void LayoutCaption();
  float Scale();
  int32_t WidthRule(int32_t contentWidth);
};
