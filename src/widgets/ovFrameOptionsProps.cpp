#include "widgets/ovFrameOptionsProps.h"

#include <algorithm>

#include "forms/ovCommFrameControls.h"
#include "foundation/udTypes.h"
#include "widgets/ovFrameCaptionUtils.h"
#include "widgets/ovFrameOptionsList.h"

namespace {

// The index a text of decimal digits names, or -1 (signs, blanks and
// overflowing numbers name none).
int64_t DecimalIndex(StringView text) {
  if (text.empty() || text.size() > 10) return -1;
  int64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    v = v * 10 + (c - u'0');
  }
  return v;
}

}  // namespace

TOptionsProp::TOptionsProp(TDrawFrame* frame) : TFrameControl(frame) {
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

int32_t TOptionsProp::GetPreferredWidth() { return Control ? Control->GetPreferredWidth() : Width; }

int32_t TOptionsProp::GetPreferredHeight(int32_t forWidth) {
  return Control ? Control->GetPreferredHeight(forWidth) : Height;
}

void TOptionsProp::GetSetValue(String& current, StringView, bool) { current.clear(); }

String TOptionsProp::GetText() { return Caption ? Caption->Text : String(); }

void TOptionsProp::SetText(StringView text) {
  if (!Caption) return;
  String shown;
  shown.reserve(text.size());
  for (char16_t c : text)
    if (c != u'&') shown.push_back(c);
  Caption->SetText(shown);
}

void TOptionsProp::SetNamedValue(StringView name, bool flag) { SetIntValue(NamedValues.GetValue(name), flag); }

void TOptionsProp::SetIntValue(int32_t, bool) {}

String TOptionsProp::GetValueText() {
  String current;
  GetSetValue(current, u"", false);
  const int64_t i = DecimalIndex(current);
  if (!ValueList.empty() && i >= 0 && i < static_cast<int64_t>(ValueList.size())) return ValueList[size_t(i)];
  return current;
}

void TOptionsProp::SetValueText(StringView text) {
  String current;
  const auto found = std::find(ValueList.begin(), ValueList.end(), text);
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
  p->Caption = caption;
  p->SetControl(caption);
  return p;
}
