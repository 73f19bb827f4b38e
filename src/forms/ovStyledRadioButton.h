// The radio button with its look from the style sheet ("radiobtn"): a round
// thumb whose states follow the mouse, the "CheckOpt" dot on it while
// checked, and the caption beside it. A press on the box or on the caption
// focuses (and so checks) the button and clicks it. GUI thread only.
#pragma once

#include "forms/ovStyledCheckBox.h"

class TRadioButtonStyle : public TCheckBoxStyle {
 public:
  using TCheckBoxStyle::TCheckBoxStyle;
  const char16_t* GlyphName(int32_t) const override { return u"CheckOpt"; }
};

class TStyledRadioButton : public TFrameRadioButton {
 public:
  explicit TStyledRadioButton(TDrawFrame* frame);

  void MouseEvent(TMouseEx& mouse) override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void EnabledChanged() override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  TFrameCaption* GetCaption() override { return Caption; }
  void Layout() override;
  void StateChanged() override;

  TRef<TRadioButtonStyle> Style;
  TFocusHelper* FocusHelper = nullptr;
  TFrameCaption* Caption = nullptr;  // a child
  TStyledThumb* Box = nullptr;       // a child

 private:
  void Select();
  void UpdateDot();
};
