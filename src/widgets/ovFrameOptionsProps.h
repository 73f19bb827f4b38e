// The props of an options list line: a wrapped control (label, edit field,
// combo button, radio button or any other) with margins, an optional second
// label at its right, named integer values and an optional list of value
// texts for props whose value is an index. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "forms/ovCommFrameControls.h"
#include "forms/ovFrameCaption.h"
#include "forms/ovFrameControls.h"
#include "widgets/ovParamList.h"

class TOptionsLine;

class TOptionsProp : public TFrameControl {
 public:
  explicit TOptionsProp(TDrawFrame* frame);

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Resized() override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;

  // Reads the value into current and, with set, writes newText first.
  virtual void GetSetValue(String& current, StringView newText, bool set);
  virtual String GetText();
  virtual void SetText(StringView text);
  void SetNamedValue(StringView name, bool flag);
  virtual void SetIntValue(int32_t value, bool flag);
  virtual bool GetFlag() { return false; }
  virtual bool HasValue() { return false; }

  // The value, translated through the value list when it has items.
  String GetValueText();
  void SetValueText(StringView text);

  // Wraps control (a child of this prop); a radio button makes the prop
  // watch its changes for the radio group.
  void SetControl(TFrameControl* control);

  TOptionsLine* Line = nullptr;  // the owner
  TFrameControl* Control = nullptr;
  TFrameCaption* Caption = nullptr;
  TFrameControl* SecondLabel = nullptr;
  TParamInfoList NamedValues;
  int32_t MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  int32_t RadioGroup = 0;
  std::vector<String> ValueList;
};

// A prop whose value goes through a function of the wrapped control.
class TOptionsPropProxy : public TOptionsProp {
 public:
  using TValueFunction = std::function<void(String& current, TFrameControl* control, StringView newText, bool set)>;
  using TOptionsProp::TOptionsProp;

  void GetSetValue(String& current, StringView newText, bool set) override;
  bool HasValue() override { return bool(ValueFunction); }

  TValueFunction ValueFunction;
};

class TComboHelper;

// A push button showing one of a list of items, chosen from a popup menu.
class TComboProp : public TOptionsProp {
 public:
  using TOptionsProp::TOptionsProp;

  void GetSetValue(String& current, StringView newText, bool set) override;
  // The items joined with "|".
  String GetText() override;
  // Splits at "|", refills the menu and shows the first item.
  void SetText(StringView text) override;
  bool HasValue() override { return true; }

  // The caption the button shows.
  String ShownText();
  void Show(StringView text);

  TFrameButton* Button = nullptr;
  std::vector<String> Items;
  TComboHelper* Helper = nullptr;  // held by the button's tags
};

// Makes a prop on a new child frame of a line.
using TPropMaker = TOptionsProp* (*)(TDrawFrame* frame);

// A prop of height 8 and width 0.
TOptionsProp* MakeSpacerProp(TDrawFrame* frame);
// A caption whose link look greys it while disabled; it lets the mouse through.
TOptionsProp* MakeLabelProp(TDrawFrame* frame);
// A one-line edit field; the value is its text.
TOptionsProp* MakeEditProp(TDrawFrame* frame);
// A push button with a combo helper and its arrow; the text is the
// "|"-separated items and the value the index of the item shown.
TOptionsProp* MakeComboProp(TDrawFrame* frame);
