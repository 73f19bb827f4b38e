// The standard controls without a look: push button, scroll bar, check box,
// radio button and speed button with their state, keyboard and focus rules,
// the default and cancel buttons of a form, and the hooks through which other
// code creates them (the styled modules fill the hooks). GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "forms/ovFrameCaption.h"
#include "forms/ovFrameControls.h"

class TFrameButton;

// The base of the standard controls.
class TStdControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  // Font of a disabled control: the text colour becomes the 3D shadow.
  void ApplyDisabledColor(TFontParams& font);

  uint8_t Mirrored = 0;  // right to left: the box of a check button at the right
};

// One per root: the focused, default and cancel buttons, and Enter and
// Escape on the root's unhandled keys.
class TButtonHelper : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  // The root's helper, made and subscribed on the first request.
  static TButtonHelper* Of(TFrameControl* control);

  void SetFocusedButton(TFrameButton* button);
  void SetDefaultButton(TFrameButton* button);
  // A button that goes leaves every place.
  void Forget(TFrameButton* button);

  TFrameButton* FocusedButton = nullptr;
  TFrameButton* CancelButton = nullptr;
  TFrameButton* DefaultButton = nullptr;
};

// One per root; controls that show focus marks repaint on its event 1.
class TFocusHelper : public TEvents {
 public:
  explicit TFocusHelper(TRefObject* root) : TEvents(root, 16) {}
  virtual bool ShowFocus() { return true; }
};

// Width and height mode bits of a push button.
enum : uint8_t { smAtLeastDefault = 1, smAtMostDefault = 2, smFitCaption = 4 };

class TFrameButton : public TStdControl {
 public:
  explicit TFrameButton(TDrawFrame* frame);
  void Dispose() override;
  void ActiveChanged() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  virtual void CaptionChanged() {}
  virtual void DefaultChanged() { Invalidate(); }
  virtual void DownChanged() { Invalidate(); }
  virtual void SetWidthMode(uint8_t mode);
  virtual void SetHeightMode(uint8_t mode);

  // Made on the first call: centred, with the "&" filter.
  TFrameCaption* GetCaption();
  void SetDefault(bool value);
  void SetCancel(bool value);
  void SetDown(bool value);
  bool IsDefault() const;
  // The focused button, or, with none focused, the default one.
  bool IsDefaultLook() const;

  TFrameCaption* Caption = nullptr;  // a child
  TButtonHelper* ButtonHelper = nullptr;
  uint8_t WidthMode = 3;
  uint8_t HeightMode = 3;
  bool Down = false;
};

class TFrameScrollBar : public TFrameControl {
 public:
  explicit TFrameScrollBar(TDrawFrame* frame, uint8_t kind = 0);

  virtual void Layout() {}
  // Both clamped to 0..1 (NaN counts as 0); a change lays out and, with
  // notify, reports a change.
  virtual void SetPosition(float position, float pageSize, bool notify);
  void SetSmallChange(float value);
  void SetLargeChange(float value);
  bool IsVertical() const { return Kind == 0 || Kind == 2; }

  float Position = 0;
  float PageSize = 0;
  float SmallChange = 0.01f;
  float LargeChange = 0.1f;
  uint8_t Kind = 0;  // 0 and 2 vertical, 1 and 3 horizontal
};

class TFrameCheckBox : public TStdControl {
 public:
  explicit TFrameCheckBox(TDrawFrame* frame);
  void KeyEvent(TKeyboardData& key) override;
  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  void Resized() override;
  void ActiveChanged() override;

  virtual TFrameCaption* GetCaption() = 0;
  virtual void Layout() {}
  virtual void StateChanged() { Changed(nullptr); }

  bool IsChecked() const { return CheckState == 2; }
  void SetChecked(bool checked) { SetState(checked ? 2 : 0); }
  void SetState(uint8_t state);
  // Advances the state (with AutoToggle) and clicks.
  void Toggle();

  uint8_t CheckState = 0;  // 0 unchecked, 1 grayed, 2 checked
  bool AutoToggle = true;
  bool AllowGrayed = false;
  bool GrayedFirst = false;
  bool AutoSize = true;
};

// The next state of a check box.
uint8_t NextCheckState(uint8_t state, bool allowGrayed, bool grayedFirst);

class TFrameRadioButton : public TStdControl {
 public:
  explicit TFrameRadioButton(TDrawFrame* frame);
  void GetFont(TFontParams& font) override;
  void EnabledChanged() override;
  void Resized() override;
  void ActiveChanged() override;
  void FocusChanged(bool focused) override;
  uint8_t GetNavigationKinds() override;

  virtual TFrameCaption* GetCaption() = 0;
  virtual void Layout() {}
  virtual void StateChanged() { Changed(nullptr); }

  // Checking unchecks the other radio buttons of the parent; unchecking the
  // parent's focused child takes the focus from it.
  void SetChecked(bool checked);

  bool Checked = false;
  bool AutoSize = true;
};

class TFrameSpeedButton : public TStdControl {
 public:
  explicit TFrameSpeedButton(TDrawFrame* frame);

  virtual void SetFixedSize(bool value);
  virtual void SetFlat(bool value);
  virtual void DownChanged() { Changed(nullptr); }
  virtual void DropDownClick();
  virtual TFrameCaption* GetCaption() = 0;
  virtual void MainClick();

  void SetDown(bool value);

  bool Down = false;
  bool Flat = true;
  bool HasDropDown = false;
  bool AutoToggle = false;
  bool AutoWidth = true;
  bool AutoHeight = true;
  bool FixedSize = false;
  int32_t ClickedPart = 0;  // 1 main part, 2 drop-down part
};

// The root's focus helper, made and kept in the root's tags on first use.
TFocusHelper* FocusHelperHook(TFrameControl* control);
// The text with every "&" removed; the character after a removed "&" is
// kept even when it is another "&".
void CaptionTextFilterHook(String& out, StringView text);

using TControlFactory = std::function<TFrameControl*(TFrameControl* parent, StringView name)>;
using TScrollBarFactory = std::function<TFrameScrollBar*(TFrameControl* parent, uint8_t kind, StringView name)>;
// Filled by the styled modules at start-up.
extern TControlFactory ButtonFactoryHook;
extern TControlFactory CheckBoxFactoryHook;
extern TControlFactory RadioButtonFactoryHook;
extern TControlFactory SpeedButtonFactoryHook;
extern TScrollBarFactory ScrollBarFactoryHook;
