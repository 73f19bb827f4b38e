/*
 * Gives the standard controls their behaviour without drawing them: state changes, keyboard and
 * focus rules, and the default and cancel buttons. The push buttons of one root meet in a
 * TButtonHelper kept in that root's tags; a button registers there when it becomes active, and the
 * helper turns the root's unhandled Enter and Escape into clicks. Setters that report a change
 * return early on an equal value and store the new one before calling the virtual or Changed, so a
 * reaction reads the new state and setting it again from there ends at once.
 */
#include "forms/ovCommFrameControls.h"

#include <cmath>

#include "foundation/ovColors.h"

// The styled controls fill these from their own files' static initialisers,
// whose order against this file's is not fixed (it follows the link, and
// unity batches change it): the hooks are constructed first, before any
// initialiser of the default priority may assign them.
#define OV_HOOK_FIRST __attribute__((init_priority(101)))
TControlFactory ButtonFactoryHook OV_HOOK_FIRST;
TControlFactory CheckBoxFactoryHook OV_HOOK_FIRST;
TControlFactory RadioButtonFactoryHook OV_HOOK_FIRST;
TControlFactory SpeedButtonFactoryHook OV_HOOK_FIRST;
TScrollBarFactory ScrollBarFactoryHook OV_HOOK_FIRST;
#undef OV_HOOK_FIRST

namespace {

// Registration tags of a button (the caption's and the focus helper's
// event 1 would otherwise share a tag).
enum : int32_t { kCaptionTag = 1001 };

}  // namespace

// Works on a font that is already filled in: the GetFont overrides call the base first, which
// would otherwise overwrite the colour. Without styles the font keeps the colour it had.
void TStdControl::ApplyDisabledColor(TFontParams& font) {
  if (IsEnabled()) return;
  if (TControlStyles* styles = GetStyles()) font.Color = RGBRecOfARGB(styles->Shadow3D);
}

// ---- Helpers

TFocusHelper* FocusHelperHook(TFrameControl* control) {
  TFrameControl* root = TFrameControl::GetRootControl(control);
  if (!root) return nullptr;
  if (auto* helper = root->FindTag<TFocusHelper>()) return helper;
  auto helper = MakeRef<TFocusHelper>(root);
  root->GetTags().push_back(helper);
  // The raw pointer outlives the local reference because the root's tags hold another one.
  return helper.Get();
}

// Null when the control has no root, which is why the button methods test ButtonHelper before use.
// The key handler is added only when the helper is made, so several buttons under one root do not
// click twice for one Enter.
TButtonHelper* TButtonHelper::Of(TFrameControl* control) {
  TFrameControl* root = TFrameControl::GetRootControl(control);
  if (!root) return nullptr;
  if (auto* helper = root->FindTag<TButtonHelper>()) return helper;
  auto helper = MakeRef<TButtonHelper>();
  root->GetTags().push_back(helper);
  root->GetEvents()->AddHandler(ceUnhandledKey, helper.Get());
  return helper.Get();
}

void TButtonHelper::HandleEvent(TRefObject*, int32_t tag, TRefObject* data) {
  auto* key = dynamic_cast<TKeyboardData*>(data);
  if (tag != ceUnhandledKey || !key || key->Kind != kkDown) return;
  if (key->KeyCode == 13) {
    // The focused button goes before the default one. When it is disabled, Enter does not fall
    // back to the default button and the key stays unhandled.
    TFrameButton* target = FocusedButton ? FocusedButton : DefaultButton;
    if (target && target->IsEnabled()) {
      target->Click();
      key->Handled = 1;
    }
  } else if (key->KeyCode == 27) {
    if (CancelButton && CancelButton->IsEnabled()) CancelButton->Click();
  }
}

void TButtonHelper::SetFocusedButton(TFrameButton* button) {
  if (button == FocusedButton) return;
  TFrameButton* old = FocusedButton;
  FocusedButton = button;
  if (old) old->DefaultChanged();
  if (button) button->DefaultChanged();
  // The default button shows the default look only while no button is focused, so it has to be
  // told too. With A the default and focus going from none to B, B gains the look and A loses it.
  // The two tests keep A from being told twice when it is itself the old or new focused button.
  if (DefaultButton && DefaultButton != old && DefaultButton != button) DefaultButton->DefaultChanged();
}

void TButtonHelper::SetDefaultButton(TFrameButton* button) {
  if (button == DefaultButton) return;
  TFrameButton* old = DefaultButton;
  DefaultButton = button;
  if (old) old->DefaultChanged();
  if (button) button->DefaultChanged();
}

// The three pointers own nothing; one left behind would let a later Enter or Escape click a button
// that is gone.
void TButtonHelper::Forget(TFrameButton* button) {
  if (FocusedButton == button) FocusedButton = nullptr;
  if (CancelButton == button) CancelButton = nullptr;
  if (DefaultButton == button) DefaultButton = nullptr;
}

// The text must not be a view into out, which is emptied before the text is read.
void CaptionTextFilterHook(String& out, StringView text) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      // Steps over the "&" and lets the next character through unexamined: "A&&B&C" gives "A&BC".
      // A lone "&" at the end is dropped, and the break keeps the index inside the text.
      if (++i >= text.size()) break;
    }
    out.push_back(text[i]);
  }
}

// ---- Push button

TFrameButton::TFrameButton(TDrawFrame* frame) : TStdControl(frame) {
  TabStop = 1;
  ButtonHelper = TButtonHelper::Of(this);
}

void TFrameButton::Dispose() {
  if (ButtonHelper) ButtonHelper->Forget(this);
  // Cleared before the base disposes, so that an ActiveChanged arriving from there cannot register
  // the button again.
  ButtonHelper = nullptr;
  TStdControl::Dispose();
}

void TFrameButton::ActiveChanged() {
  if (ButtonHelper) {
    if (Active) ButtonHelper->SetFocusedButton(this);
    else if (ButtonHelper->FocusedButton == this) ButtonHelper->SetFocusedButton(nullptr);
  }
  TStdControl::ActiveChanged();
}

void TFrameButton::HandleEvent(TRefObject* sender, int32_t tag, TRefObject*) {
  if (tag == kCaptionTag && sender == Caption) CaptionChanged();
}

TFrameCaption* TFrameButton::GetCaption() {
  if (!Caption) {
    Caption = new TFrameCaption(CreateChildFrame());
    Caption->Alignment = 1;
    Caption->TextFilter = CaptionTextFilterHook;
    Caption->GetEvents()->AddTaggedHandler(ceChanged, kCaptionTag, this);
  }
  return Caption;
}

void TFrameButton::SetWidthMode(uint8_t mode) {
  if (mode == WidthMode) return;
  WidthMode = mode;
  Changed(nullptr);
}

void TFrameButton::SetHeightMode(uint8_t mode) {
  if (mode == HeightMode) return;
  HeightMode = mode;
  Changed(nullptr);
}

void TFrameButton::SetDefault(bool value) {
  if (!ButtonHelper) return;
  if (value) ButtonHelper->SetDefaultButton(this);
  else if (ButtonHelper->DefaultButton == this) ButtonHelper->SetDefaultButton(nullptr);
}

void TFrameButton::SetCancel(bool value) {
  if (!ButtonHelper) return;
  // Nobody is told, unlike with the default button: IsDefaultLook does not depend on the cancel
  // button.
  if (value) ButtonHelper->CancelButton = this;
  else if (ButtonHelper->CancelButton == this) ButtonHelper->CancelButton = nullptr;
}

void TFrameButton::SetDown(bool value) {
  if (value == Down) return;
  Down = value;
  DownChanged();
}

bool TFrameButton::IsDefault() const { return ButtonHelper && ButtonHelper->DefaultButton == this; }

bool TFrameButton::IsDefaultLook() const {
  if (!ButtonHelper) return false;
  return ButtonHelper->FocusedButton == this || (!ButtonHelper->FocusedButton && IsDefault());
}

// ---- Scroll bar

TFrameScrollBar::TFrameScrollBar(TDrawFrame* frame, uint8_t kind) : TFrameControl(frame), Kind(kind) {
  AcceptsWheel = 0;
}

namespace {

float Clamp01(float v) {
  if (!(v > 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

}  // namespace

void TFrameScrollBar::SetPosition(float position, float pageSize, bool notify) {
  position = Clamp01(position);
  pageSize = Clamp01(pageSize);
  // Compared after clamping: a request for 1.2 on a bar already at 1 with the same page size does
  // nothing. A stored NaN would never compare equal, and each call would lay out again.
  if (position == Position && pageSize == PageSize) return;
  Position = position;
  PageSize = pageSize;
  Layout();
  if (notify) Changed(nullptr);
}

void TFrameScrollBar::SetSmallChange(float value) {
  if (value == SmallChange) return;
  SmallChange = value;
  Changed(nullptr);
}

void TFrameScrollBar::SetLargeChange(float value) {
  if (value == LargeChange) return;
  LargeChange = value;
  Changed(nullptr);
}

// ---- Check box

uint8_t NextCheckState(uint8_t state, bool allowGrayed, bool grayedFirst) {
  // Without grayed the cycle is 0, 2, 0; with it 0, 2, 1, 0, or 0, 1, 2, 0 when grayed comes
  // first. A box that is grayed while grayed is not allowed still leaves that state, to 2 or 0 by
  // grayedFirst.
  switch (state) {
    case 0:
      return allowGrayed && grayedFirst ? 1 : 2;
    case 1:
      return grayedFirst ? 2 : 0;
    default:
      return allowGrayed && !grayedFirst ? 1 : 0;
  }
}

TFrameCheckBox::TFrameCheckBox(TDrawFrame* frame) : TStdControl(frame) { TabStop = 1; }

void TFrameCheckBox::KeyEvent(TKeyboardData& key) {
  if (key.Kind == kkDown && key.KeyCode == 32 && !key.Handled && IsEnabled()) {
    // Marked before the base sees the key, so that Space is not taken for an unhandled one there.
    key.Handled = 1;
    Toggle();
  }
  TStdControl::KeyEvent(key);
}

void TFrameCheckBox::Toggle() {
  // The state moves before the click, so a click handler reads the new one. Without AutoToggle
  // there is only the click, and the handler may set the state itself.
  if (AutoToggle) SetState(NextCheckState(CheckState, AllowGrayed, GrayedFirst));
  Click();
}

void TFrameCheckBox::SetState(uint8_t state) {
  if (state == CheckState) return;
  CheckState = state;
  StateChanged();
}

void TFrameCheckBox::GetFont(TFontParams& font) {
  TStdControl::GetFont(font);
  ApplyDisabledColor(font);
}

void TFrameCheckBox::EnabledChanged() {
  // GetFont answers another colour once the enabled state changes, so users of the font must ask
  // again; a repaint alone would not tell them.
  NotifyFontChanged();
  Invalidate();
  TStdControl::EnabledChanged();
}

void TFrameCheckBox::Resized() {
  Layout();
  TStdControl::Resized();
}

void TFrameCheckBox::ActiveChanged() {
  Invalidate();
  TStdControl::ActiveChanged();
}

// ---- Radio button

TFrameRadioButton::TFrameRadioButton(TDrawFrame* frame) : TStdControl(frame) { TabStop = 1; }

void TFrameRadioButton::SetChecked(bool checked) {
  if (checked == Checked) return;
  Checked = checked;
  if (Parent) {
    if (checked) {
      // Checked is already set here, so while a sibling reports its unchecking this button counts
      // as checked. The nested calls pass false and take the other branch, so they do not walk the
      // siblings again.
      for (size_t i = 0; i < Parent->Children.size(); ++i) {
        auto* other = dynamic_cast<TFrameRadioButton*>(Parent->Children[i]);
        if (other && other != this) other->SetChecked(false);
      }
    } else if (Parent->FocusedChild == this) {
      // Gaining focus checks a radio button, so an unchecked one does not keep it. When B is
      // checked while A has the focus, A gives it up here.
      Parent->SetFocusedChild(nullptr);
    }
  }
  StateChanged();
}

void TFrameRadioButton::FocusChanged(bool focused) {
  TStdControl::FocusChanged(focused);
  if (focused) SetChecked(true);
}

uint8_t TFrameRadioButton::GetNavigationKinds() { return Checked ? 3 : 2; }

void TFrameRadioButton::GetFont(TFontParams& font) {
  TStdControl::GetFont(font);
  ApplyDisabledColor(font);
}

void TFrameRadioButton::EnabledChanged() {
  NotifyFontChanged();
  Invalidate();
  TStdControl::EnabledChanged();
}

void TFrameRadioButton::Resized() {
  Layout();
  TStdControl::Resized();
}

void TFrameRadioButton::ActiveChanged() {
  Invalidate();
  TStdControl::ActiveChanged();
}

// ---- Speed button

TFrameSpeedButton::TFrameSpeedButton(TDrawFrame* frame) : TStdControl(frame) {}

void TFrameSpeedButton::SetFixedSize(bool value) {
  if (value == FixedSize) return;
  FixedSize = value;
  Changed(nullptr);
}

void TFrameSpeedButton::SetFlat(bool value) {
  if (value == Flat) return;
  Flat = value;
  // Only the look depends on this, so it repaints and reports no change.
  Invalidate();
}

void TFrameSpeedButton::SetDown(bool value) {
  if (value == Down) return;
  Down = value;
  DownChanged();
}

void TFrameSpeedButton::MainClick() {
  // With a drop-down part the main click leaves Down alone. Otherwise Down changes first, so the
  // click handler sees the new value.
  if (!HasDropDown && AutoToggle) SetDown(!Down);
  ClickedPart = 1;
  Click();
  ClickedPart = 0;
}

void TFrameSpeedButton::DropDownClick() {
  // ClickedPart holds only during the click; a handler has to read it then, since it is 0 again
  // afterwards.
  ClickedPart = 2;
  Click();
  ClickedPart = 0;
}
