/*
 * Wraps controls as props with margins and gives them a common text and value interface, in which
 * values travel as strings. GetValueText and SetValueText translate between value texts and
 * indexes, then go through the virtual GetSetValue, which the proxy passes to a function and the
 * combo prop answers from its button's caption. The makers build a prop, its control and the links
 * between them; sizes and radio changes then pass between the control and the line's list.
 */
#include "widgets/ovFrameOptionsProps.h"

#include <algorithm>
#include <cstdint>

#include "forms/ovCommFrameControls.h"
#include "foundation/udTypes.h"
#include "widgets/ovFrameCaptionUtils.h"
#include "widgets/ovFrameComboBox.h"
#include "widgets/ovFrameEdit.h"
#include "widgets/ovFrameOptionsList.h"

namespace {

// The index a text of decimal digits names (INT64_MAX for one too large to
// hold), or -1 when the text is not such a number (signs and blanks too).
int64_t DecimalIndex(StringView text) {
  if (text.empty()) return -1;
  int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    // Stops at INT64_MAX before the multiplication could overflow, and further digits keep it
    // there. Such a value is beyond the end of a list, so callers treat it as out of range.
    v = v > INT64_MAX / 10 - 9 ? INT64_MAX : v * 10 + (c - u'0');
  }
  return v;
}

}  // namespace

TOptionsProp::TOptionsProp(TDrawFrame* frame) : TFrameControl(frame) {
  // Null when the parent is not a line; TOptionsLine::AddProp sets it as well.
  Line = dynamic_cast<TOptionsLine*>(Parent);
  MarginLeft = ScaleX(3);
  MarginTop = ScaleY(4);
  MarginRight = ScaleX(3);
  MarginBottom = ScaleY(4);
}

void TOptionsProp::SetControl(TFrameControl* control) {
  Control = control;
  if (dynamic_cast<TFrameRadioButton*>(control)) control->GetEvents()->AddHandler(ceChanged, this);
}

void TOptionsProp::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (tag == ceChanged && sender == Control) {
    auto* radio = dynamic_cast<TFrameRadioButton*>(Control);
    // Reacts to checking only. Unchecking the other buttons may send ceChanged to their props, and
    // the Checked test keeps those from starting another round.
    if (radio && radio->Checked && Line && Line->List) Line->List->UncheckRadioGroup(RadioGroup, this);
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

void TOptionsProp::Resized() {
  if (Control) {
    if (SecondLabel) {
      const int32_t cw = Control->GetPreferredWidth();
      Control->SetBounds(TRect{0, 0, cw, Height});
      const int32_t x = cw + MarginLeft + MarginRight;
      // The label gets what the control and one pair of margins leave: with a width of 300, a
      // control of 100 and margins of 3 and 3, it starts at 106 and is 194 wide. A narrow prop
      // gives it 0, not a negative width.
      const int32_t lw = std::max(0, Width - x);
      const int32_t lh = SecondLabel->GetPreferredHeight(lw);
      const int32_t y = (Height - lh) / 2 + 1;
      SecondLabel->SetBounds(TRect{x, y, x + lw, y + lh});
    } else {
      Control->SetBounds(TRect{0, 0, Width, Height});
    }
  }
  TFrameControl::Resized();
}

bool TOptionsProp::ContainsPoint(int32_t, int32_t) { return false; }

// Without a control the prop reports its own size, which is what gives a spacer its height.
int32_t TOptionsProp::GetPreferredWidth() { return Control ? Control->GetPreferredWidth() : Width; }

int32_t TOptionsProp::GetPreferredHeight(int32_t forWidth) {
  return Control ? Control->GetPreferredHeight(forWidth) : Height;
}

void TOptionsProp::GetSetValue(String& current, StringView, bool) { current.clear(); }

String TOptionsProp::GetText() { return Caption ? Caption->Text : String(); }

// Has an effect only on a prop with a caption. Each ampersand is dropped, doubled ones too, so
// "&Save" shows as "Save".
void TOptionsProp::SetText(StringView text) {
  if (!Caption) return;
  String shown;
  shown.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&') shown.push_back(c);
  Caption->SetText(shown);
}

// Looks the name up in NamedValues and hands the number to SetIntValue, which does nothing unless
// a derived prop overrides it.
void TOptionsProp::SetNamedValue(StringView name, bool flag) { SetIntValue(NamedValues.GetValue(name), flag); }

void TOptionsProp::SetIntValue(int32_t, bool) {}

String TOptionsProp::GetValueText() {
  String current;
  GetSetValue(current, u"", false);
  const int64_t i = DecimalIndex(current);
  // With the list Low, High a value of "1" reads as High; "5" or a text that is not a number comes
  // back unchanged.
  if (!ValueList.empty() && i >= 0 && i < static_cast<int64_t>(ValueList.size())) return ValueList[size_t(i)];
  return current;
}

void TOptionsProp::SetValueText(StringView text) {
  String current;
  const auto found = std::find(ValueList.begin(), ValueList.end(), text);
  // The reverse of GetValueText: High is stored as "1", and a text missing from the list is stored
  // as it stands. Of equal entries the first one counts.
  if (found != ValueList.end()) GetSetValue(current, IntToStrW(static_cast<int32_t>(found - ValueList.begin())), true);
  else GetSetValue(current, text, true);
}

void TOptionsPropProxy::GetSetValue(String& current, StringView newText, bool set) {
  current.clear();
  if (ValueFunction) ValueFunction(current, Control, newText, set);
}

// ---- Makers

TOptionsProp* MakeSpacerProp(TDrawFrame* frame) {
  auto* p = new TOptionsProp(frame);
  p->SetSize(0, 8);
  return p;
}

TOptionsProp* MakeLabelProp(TDrawFrame* frame) {
  auto* p = new TOptionsProp(frame);
  auto* caption = new TFrameCaption(p->CreateChildFrame());
  THyperlinkHelper* link = GetHyperlinkHelper(caption);
  link->SetNoHover(true);
  link->SetPassThrough(true);
  // Caption and Control are the same object here: SetText works through the first, sizing through
  // the second.
  p->Caption = caption;
  p->SetControl(caption);
  return p;
}

TOptionsProp* MakeEditProp(TDrawFrame* frame) {
  auto* p = new TOptionsPropProxy(frame);
  p->SetControl(CreateFrameEdit(p));
  p->ValueFunction = [](String& current, TFrameControl* control, StringView newText, bool set) {
    auto* edit = dynamic_cast<TFrameEdit*>(control);
    if (!edit) return;
    // Leaves the field alone when it already holds the text. The value is read back afterwards, so
    // the caller gets what the field really holds.
    if (set && edit->GetText() != newText) edit->SetText(newText);
    current = edit->GetText();
  };
  return p;
}

TOptionsProp* MakeComboProp(TDrawFrame* frame) {
  auto* p = new TComboProp(frame);
  auto* button = dynamic_cast<TFrameButton*>(ButtonFactoryHook ? ButtonFactoryHook(p, u"") : nullptr);
  // Without a button the prop is still returned, with no control; Show and ShownText allow for
  // that.
  if (!button) return p;
  button->SetWidthMode(0);
  button->GetCaption()->SetAlignment(2);
  p->Button = button;
  p->Helper = AttachComboHelper(nullptr, button, true);
  p->SetControl(button);
  return p;
}

// ---- Combo prop

String TComboProp::ShownText() { return Button ? Button->GetCaption()->Text : String(); }

void TComboProp::Show(StringView text) {
  if (Button) Button->GetCaption()->SetText(text);
}

// The button's caption is the only record of the choice. Setting an index shows that item, an
// index past the end shows an empty caption, and a text that is not an index changes nothing.
// Reading searches the items for the caption from the end, so the last of equal items gives the
// index, and no match gives an empty value.
void TComboProp::GetSetValue(String& current, StringView newText, bool set) {
  if (set) {
    const int64_t i = DecimalIndex(newText);
    if (i >= 0) Show(i < static_cast<int64_t>(Items.size()) ? StringView(Items[size_t(i)]) : StringView());
  }
  current.clear();
  const String shown = ShownText();
  for (size_t i = Items.size(); i-- > 0;)
    if (Items[i] == shown) {
      current = IntToStrW(static_cast<int32_t>(i));
      break;
    }
}

String TComboProp::GetText() {
  String joined;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i) joined.push_back(u'|');
    joined += Items[i];
  }
  return joined;
}

void TComboProp::SetText(StringView text) {
  Items.clear();
  size_t start = 0;
  // Empty parts are kept: "a||b" gives three items and "a|" gives two. An empty text skips the
  // loop and leaves no items.
  while (!text.empty()) {
    const size_t bar = text.find(u'|', start);
    Items.emplace_back(text.substr(start, bar == StringView::npos ? StringView::npos : bar - start));
    if (bar == StringView::npos) break;
    start = bar + 1;
  }
  if (Helper && Helper->Strings) {
    Helper->Strings->Clear();
    for (const String& item : Items) Helper->Strings->Add(item);
    Helper->BuildPopup();
  }
  // This resets the choice, so a value has to be set after the text.
  Show(Items.empty() ? StringView() : StringView(Items[0]));
}
