/*
 * Builds a radio button from a styled thumb for the round box and a caption child, both placed by
 * the geometry inherited from the check-box style. A press reaches Select by two routes: the
 * thumb's click event for the box, and MouseEvent for the caption. The dot is the thumb's glyph,
 * renewed whenever the checked or enabled state changes.
 */
#include "forms/ovStyledRadioButton.h"

namespace {

enum : int32_t { kFocusTag = 1005, kCaptionTag = 1006, kBoxTag = 1007 };

const bool kHookFilled = [] {
  RadioButtonFactoryHook = [](TFrameControl* parent, StringView name) -> TFrameControl* {
    auto* r = new TStyledRadioButton(parent->CreateChildFrame());
    r->SetName(name);
    return r;
  };
  return true;
}();

}  // namespace

TStyledRadioButton::TStyledRadioButton(TDrawFrame* frame) : TFrameRadioButton(frame) {
  Style = GetKindStyle<TRadioButtonStyle>(GetStyles(), u"radiobtn");
  FocusHelper = FocusHelperHook(this);
  if (FocusHelper) FocusHelper->AddTaggedHandler(1, kFocusTag, this);
  Box = new TStyledThumb(CreateChildFrame(), Style.Get());
  // Mode 2 makes the thumb click on the press, matching the caption, which also selects on the
  // press.
  Box->ClickMode = 2;
  Box->GetEvents()->AddTaggedHandler(ceClick, kBoxTag, this);
  Caption = new TFrameCaption(CreateChildFrame());
  Caption->GetEvents()->AddTaggedHandler(ceChanged, kCaptionTag, this);
  SetSize(Width, Height);
  Layout();
}

void TStyledRadioButton::HandleEvent(TRefObject*, int32_t tag, TRefObject*) {
  switch (tag) {
    case kFocusTag:
      Invalidate();
      break;
    case kCaptionTag:
      Changed(nullptr);
      SetSize(Width, Height);
      Layout();
      break;
    case kBoxTag:
      Select();
      break;
    default:
      break;
  }
}

void TStyledRadioButton::Select() {
  // Focus comes first, so that Click runs with the focus already requested.
  SetFocus();
  Click();
}

void TStyledRadioButton::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameRadioButton::ConstrainSize(w, h);
  if (!Style) return;
  const TPoint p = Style->PreferredSize(Caption ? Caption->GetPreferredWidth() : 0);
  if (AutoSize) w = p.X;
  h = p.Y;
}

void TStyledRadioButton::Layout() {
  if (!Style) return;
  if (Box) Box->SetBounds(Style->BoxBounds(Width, Height, Mirrored));
  if (Caption) Caption->SetBounds(Style->CaptionBounds(Width, Height, Mirrored, Caption->GetPreferredWidth()));
}

// The caption alone counts here; the box is a child with its own hit test.
bool TStyledRadioButton::ContainsPoint(int32_t x, int32_t y) {
  if (!Caption) return false;
  const TRect r = Caption->GetBounds();
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

void TStyledRadioButton::MouseEvent(TMouseEx& mouse) {
  const bool select = mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured;
  if (select) Select();
  TFrameRadioButton::MouseEvent(mouse);
}

void TStyledRadioButton::UpdateDot() {
  if (!Box || !Style) return;
  // The glyph kind is 0 because this style's GlyphName ignores it. A null glyph removes the dot.
  Box->SetGlyph(Checked ? Style->GetGlyph(0, IsEnabled()) : nullptr);
}

void TStyledRadioButton::StateChanged() {
  UpdateDot();
  TFrameRadioButton::StateChanged();
}

void TStyledRadioButton::EnabledChanged() {
  // The base handles the change first; the dot is then fetched in the colour for the new enabled
  // state.
  TFrameRadioButton::EnabledChanged();
  UpdateDot();
}
