// Combo boxes: a push button whose caption shows the current choice, with a
// small arrow at its right end and a helper that opens a popup menu of the
// choices under the button. TPopupHelper keeps the registrations of the
// controls it serves and turns their clicks, keys and wheel turns into popup
// actions; TComboHelper adds the choice strings, fills the menu from them
// and writes the chosen string into the caption when the menu closes;
// TIconAnchorHelper keeps the arrow at the button's right end.
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "forms/ovFrameCaption.h"
#include "foundation/ovStrings.h"
#include "widgets/ovPopupForm.h"

struct TComboData {
  using TGetText = void (*)(String& text, TFrameControl* textControl);
  using TSetText = void (*)(TFrameControl* control, TFrameControl* textControl, StringView text, bool flag);
  using TSetDown = void (*)(TFrameControl* control, bool down);

  TFrameControl* Control = nullptr;      // the registered control (the button)
  TFrameControl* TextControl = nullptr;  // the control showing the text
  TGetText GetText = nullptr;
  TSetText SetText = nullptr;
  uint8_t FocusOnOpen = 0;
  TSetDown SetDown = nullptr;
  String SavedText;  // the text when the popup last opened
};

// The key that opens a popup from the keyboard: Alt+Down.
struct TComboShortcut {
  uint8_t Modifiers;
  uint16_t Key;
};
extern TComboShortcut ComboDropShortcut;

// Milliseconds of the combo helpers' clock; replaceable by tests.
extern std::function<int64_t()> ComboClock;

class TPopupHelper : public TEventHandler {
 public:
  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  virtual void TextChanged(TComboData* /*d*/) {}
  virtual void KeyFilter(TComboData* /*d*/, TKeyboardData& /*key*/) {}
  virtual void Step(TFrameControl* /*control*/, int32_t /*delta*/) {}
  // ComboDropShortcut on a registered control opens its popup.
  virtual void KeyEvent(TFrameControl* control, TKeyboardData& key);
  virtual void Popup(TComboData* d) = 0;
  // Nil when control is registered already.
  virtual TComboData* AddControl(TFrameControl* control, TFrameControl* textControl, TComboData::TGetText getText,
                                 TComboData::TSetText setText, TComboData::TSetDown setDown, uint8_t focusOnOpen);
  void RemoveControl(TComboData* d);
  TComboData* FindControl(const TRefObject* control) const;
  TComboData* FindTextControl(const TRefObject* textControl) const;

  TFrameControl* Current = nullptr;  // whose popup is open
  std::vector<std::unique_ptr<TComboData>> Registrations;
  TRef<TPopupMenu> PopupMenu;  // made on first use
  TFrameControl* Owner = nullptr;  // finds the form services; not owned
};

class TComboHelper : public TPopupHelper {
 public:
  explicit TComboHelper(TFrameControl* owner);
  void Dispose() override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void TextChanged(TComboData* d) override;
  void KeyFilter(TComboData* d, TKeyboardData& key) override;
  void Step(TFrameControl* control, int32_t delta) override;
  void KeyEvent(TFrameControl* control, TKeyboardData& key) override;
  void Popup(TComboData* d) override;
  virtual void Closed();
  // Strings' text at index; empty out of range.
  virtual String ItemText(int32_t index);

  TPopupMenu* GetPopup();
  void BuildPopup();
  void PopupClosed(TPopupForm* popup);

  TRef<TStringList> Strings;  // case-insensitive; "-" is a divider
  int64_t CloseTime;
  String CurrentText;
  TFrameImage* Icon = nullptr;  // a child of the button, or nil
};

// Keeps an icon at the right end of a control, centred vertically.
class TIconAnchorHelper : public TEventHandler {
 public:
  TIconAnchorHelper(TFrameControl* control, TFrameControl* icon);
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  TFrameControl* Control;  // not owned
  TFrameControl* Icon;     // holds this helper in its tags
};

// The first index from start whose string begins with text, case-folded;
// -1 when none or when start is beyond the last index.
int32_t FindStringFrom(TStringList& strings, StringView text, int32_t start);

// The helper of button (made and kept in its tags on the first call);
// owner nil: the button's root. The caller fills Strings.
TComboHelper* AttachComboHelper(TFrameControl* owner, TFrameControl* button, bool withArrow);
void ComboGetCaptionText(String& text, TFrameControl* caption);
void ComboSetCaptionText(TFrameControl* control, TFrameControl* caption, StringView text, bool flag);
void ComboSetButtonDown(TFrameControl* control, bool down);
// The down-pointing arrow image at the button's right end.
TFrameImage* CreateComboArrow(TFrameControl* button);
