/*
 * A push button whose face, margins and default size come from the style item "btn". Input, focus
 * and state changes set flags and call RefreshLook, which picks the state through LookName and
 * drops a view that no longer fits; Paint then fetches the new one. Hits are tested against a
 * separate "hittest" state, so the clickable shape does not change with the look. ConstrainSize
 * holds the size rules, and ApplySizeRules is called whenever caption, font or size modes change.
 */
#include "forms/ovStyledButton.h"

#include <algorithm>
#include <cmath>

#include "forms/ovStyleValues.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovBitmapLimits.h"

namespace {

enum : int32_t { kFocusTag = 1002 };

// Filled during static initialisation, before main runs. The lambda dereferences parent, so a
// button cannot be made without one.
const bool kHookFilled = [] {
  ButtonFactoryHook = [](TFrameControl* parent, StringView name) -> TFrameControl* {
    auto* b = new TStyledButton(parent->CreateChildFrame());
    b->SetName(name);
    return b;
  };
  return true;
}();

// A size key of the sheet: finite, not negative and within a picture side,
// else the default.
bool UsableMeasure(float v) { return std::isfinite(v) && v >= 0 && v <= float(MaxBitmapSide); }

}  // namespace

// ---- Style

TButtonStyle* TButtonStyle::Of(TStyleItem* item) {
  // The parsed style is kept in the item's own object list, so all buttons of that item share one
  // set of values and one measured text height. The pointer returned is not counted.
  std::vector<TRef<TRefObject>>* objects = TStyleItem::GetStyles(item);
  if (!objects) return nullptr;
  for (const TRef<TRefObject>& o : *objects)
    if (auto* s = dynamic_cast<TButtonStyle*>(o.Get())) return s;
  auto style = MakeRef<TButtonStyle>();
  style->Item = item;
  const float w = ReadStyleNumber(item->Section, u"def_w", 85);
  style->DefWidth = UsableMeasure(w) ? RoundHalfEven32(w) : 85;
  const std::array<float, 4> m =
      ReadStyleMargins(TIniList::FindItem(item->Section, u"content_marg"), {5, 5, 5, 5});
  // One unusable margin rejects all four, and Margins keeps its initial value.
  if (std::all_of(m.begin(), m.end(), UsableMeasure)) style->Margins = m;
  objects->push_back(style);
  return style.Get();
}

TPoint TButtonStyle::DefaultSize(const TControlStyles& styles, TDrawFrame* measure) {
  // A negative TextHeight means not measured yet; until a frame with a device is at hand it counts
  // as 0 and the default height is the margins alone. It is stored without the scale: 20 pixels at
  // 1.25 are kept as 16.
  if (TextHeight < 0 && measure && measure->Device) {
    TFontMetrics m;
    if (TStyleState* state = Item->GetState(u"def", float(styles.ScaleX))) measure->GetFontMetrics(m, state->Font);
    TextHeight = m.Height / styles.ScaleX;
  }
  const double text = std::max(TextHeight, 0.0);
  return {RoundHalfEven32(DefWidth * styles.ScaleX),
          RoundHalfEven32(text * styles.ScaleY) + RoundHalfEven32(double(Margins[1] + Margins[3]) * styles.ScaleY)};
}

int32_t TButtonStyle::AddMarginsX(const TControlStyles& styles, int32_t w) const {
  return w + RoundHalfEven32(double(Margins[0] + Margins[2]) * styles.ScaleX);
}

int32_t TButtonStyle::AddMarginsY(const TControlStyles& styles, int32_t h) const {
  return h + RoundHalfEven32(double(Margins[1] + Margins[3]) * styles.ScaleY);
}

TRect TButtonStyle::ContentRect(const TControlStyles& styles, int32_t w, int32_t h) const {
  const int32_t left = RoundHalfEven32(Margins[0] * styles.ScaleX);
  const int32_t top = RoundHalfEven32(Margins[1] * styles.ScaleY);
  // The margins are summed before rounding, as in AddMarginsX, so the two undo each other. With
  // margins of 5 at scale 1.5, content 60 wide gives a button of 75, and here 8 to 68, again 60;
  // rounding each 7.5 to 8 would lose a pixel.
  return {left, top, w - RoundHalfEven32(double(Margins[0] + Margins[2]) * styles.ScaleX) + left,
          h - RoundHalfEven32(double(Margins[1] + Margins[3]) * styles.ScaleY) + top};
}

// ---- Button

TStyledButton::TStyledButton(TDrawFrame* frame) : TFrameButton(frame) {
  if (TControlStyles* styles = GetStyles()) Style = TButtonStyle::Of(styles->GetStyleItem(u"btn"));
  FocusHelper = FocusHelperHook(this);
  if (FocusHelper) FocusHelper->AddTaggedHandler(1, kFocusTag, this);
  // Called for its effect, as the result is dropped; it must come before the size rules and the
  // look, which read Caption.
  GetCaption();
  // Virtual calls made during construction stop at this class, so overrides of a derived class
  // have no part in this first sizing.
  ApplySizeRules();
  RefreshLook();
}

void TStyledButton::Dispose() {
  View = nullptr;
  HitView = nullptr;
  TFrameButton::Dispose();
}

float TStyledButton::Scale() {
  TControlStyles* styles = GetStyles();
  return styles ? float(styles->ScaleX) : 1.0f;
}

TPoint TStyledButton::DefaultSize() {
  TControlStyles* styles = GetStyles();
  if (!styles || !Style) return {Width, Height};
  return Style->DefaultSize(*styles, Frame);
}

const char16_t* TStyledButton::LookName() {
  // The first match wins. A button pressed with the mouse and then left by the pointer shows
  // "hot", as MousePressed stays set while Hot is false; back on the face it shows "down" again.
  if (!IsEnabled()) return u"disabled";
  if (Down || KeyPressed || (MousePressed && Hot)) return u"down";
  if (Hot || MousePressed) return u"hot";
  if ((Active && FocusHelper && FocusHelper->ShowFocus()) || IsDefaultLook()) return u"focused";
  return u"def";
}

void TStyledButton::RefreshLook() {
  if (!Style) return;
  TStyleState* next = Style->Item->GetState(LookName(), Scale());
  // Without a view the test fails, so calls before the first paint still lay out the caption and
  // invalidate.
  if (next == State && View && View->Width == Width && View->Height == Height) return;
  State = next;
  View = nullptr;
  LayoutCaption();
  Invalidate();
}

void TStyledButton::LayoutCaption() {
  TControlStyles* styles = GetStyles();
  if (!Caption || !styles || !Style) return;
  const TRect content = Style->ContentRect(*styles, Width, Height);
  Caption->SetBounds(content);
  // The caption counts its baseline from its own top: 12 in a content box starting at 5 becomes 17
  // in the button. A negative one is passed on as -1.
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + content.Top : -1;
}

void TStyledButton::GetClientRect(TRect& rect) { rect = {0, 0, Width, Height}; }

void TStyledButton::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s || !State || Width <= 0 || Height <= 0) return;
  // Fetched only here, so several changes between two paints cost one view.
  if (!View) View = State->GetView(Width, Height);
  if (View) View->Draw(*s, 0, 0, {0, 0, Width, Height});
}

bool TStyledButton::ContainsPoint(int32_t x, int32_t y) {
  if (!Style || Width <= 0 || Height <= 0) return false;
  // Kept across changes of look and renewed when the size changes. Without a "hittest" state no
  // point is hit.
  if (!HitView || HitView->Width != Width || HitView->Height != Height) {
    TStyleState* hit = Style->Item->GetState(u"hittest", Scale());
    HitView = hit ? hit->GetView(Width, Height) : nullptr;
  }
  return HitView && HitView->HitTest(x, y);
}

void TStyledButton::MouseEvent(TMouseEx& mouse) {
  // Hot is brought up to date before the press and release branches read it, so a release off the
  // face ends the press without a click.
  if (mouse.Kind == mkMove || mouse.Kind == mkPress || mouse.Kind == mkRelease)
    Hot = ContainsPoint(mouse.X, mouse.Y);
  bool click = false;
  if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured && Hot) {
    MousePressed = true;
    if (GetTabStop()) SetFocus();
  } else if (mouse.Kind == mkRelease && mouse.Button == mbLeft && MousePressed) {
    MousePressed = false;
    click = Hot;
  }
  RefreshLook();
  // The click comes after RefreshLook, so handlers find the button already released. They must not
  // free it at once, as the base handler still runs on it.
  if (click) Click();
  TFrameButton::MouseEvent(mouse);
}

void TStyledButton::MouseLeave() {
  // MousePressed stays set, so the press can still be completed if the pointer returns before the
  // release.
  Hot = false;
  RefreshLook();
  TFrameButton::MouseLeave();
}

void TStyledButton::KeyEvent(TKeyboardData& key) {
  // Space arms the button on key down and clicks on key up. Repeated downs of a held key only arm
  // it again, and an up without its down does nothing.
  if (key.KeyCode == 32 && key.Kind == kkDown && !key.Handled && IsEnabled()) {
    key.Handled = 1;
    KeyPressed = true;
    RefreshLook();
  } else if (key.KeyCode == 32 && key.Kind == kkUp && KeyPressed) {
    key.Handled = 1;
    KeyPressed = false;
    RefreshLook();
    Click();
  }
  TFrameButton::KeyEvent(key);
}

void TStyledButton::ActiveChanged() {
  // Losing activation cancels a half-done press, so a later key up or mouse release does not
  // click.
  if (!Active) MousePressed = KeyPressed = false;
  TFrameButton::ActiveChanged();
  RefreshLook();
}

void TStyledButton::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  if (tag == kFocusTag) RefreshLook();
  else TFrameButton::HandleEvent(sender, tag, data);
}

void TStyledButton::CaptionChanged() {
  Changed(nullptr);
  // The size comes first, as the layout works from it; the explicit layout also serves a new text
  // that leaves the size unchanged.
  ApplySizeRules();
  LayoutCaption();
}

void TStyledButton::DefaultChanged() { RefreshLook(); }
void TStyledButton::DownChanged() { RefreshLook(); }

void TStyledButton::SetWidthMode(uint8_t mode) {
  TFrameButton::SetWidthMode(mode);
  ApplySizeRules();
}

void TStyledButton::SetHeightMode(uint8_t mode) {
  TFrameButton::SetHeightMode(mode);
  ApplySizeRules();
}

void TStyledButton::RefreshFont() {
  ApplySizeRules();
  RefreshLook();
}

void TStyledButton::EnabledChanged() {
  // GetFont applies the disabled colour, so a change of the enabled state is also a change of
  // font.
  NotifyFontChanged();
  RefreshLook();
  TFrameButton::EnabledChanged();
}

void TStyledButton::GetFont(TFontParams& font) {
  TFrameButton::GetFont(font);
  ApplyDisabledColor(font);
}

void TStyledButton::ApplySizeRules() { SetSize(Width, Height); }

int32_t TStyledButton::WidthRule(int32_t contentWidth) {
  TControlStyles* styles = GetStyles();
  if (!styles || !Style) return contentWidth;
  const int32_t def = DefaultSize().X;
  int32_t w = Style->AddMarginsX(*styles, contentWidth);
  // Both limits use the same default, so with both bits set the width is the default for any
  // content: with def 85, 20 is raised and 200 is cut to 85.
  if (WidthMode & smAtLeastDefault) w = std::max(w, def);
  if (WidthMode & smAtMostDefault) w = std::min(w, def);
  return w;
}

void TStyledButton::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameButton::ConstrainSize(w, h);
  TControlStyles* styles = GetStyles();
  if (!styles || !Style) return;
  const TPoint def = DefaultSize();
  if (WidthMode & smFitCaption) w = Style->AddMarginsX(*styles, Caption ? Caption->GetPreferredWidth() : 0);
  if (WidthMode & smAtLeastDefault) w = std::max(w, def.X);
  if (WidthMode & smAtMostDefault) w = std::min(w, def.X);
  if (HeightMode & smFitCaption) {
    // The width must be final here, since the caption's height is asked for the content width.
    // Only the horizontal edges are used, so the height passed is 0.
    const TRect content = Style->ContentRect(*styles, w, 0);
    h = Style->AddMarginsY(*styles, Caption ? Caption->GetPreferredHeight(content.Right - content.Left) : 0);
  }
  if (HeightMode & smAtLeastDefault) h = std::max(h, def.Y);
  if (HeightMode & smAtMostDefault) h = std::min(h, def.Y);
}

void TStyledButton::Resized() {
  RefreshLook();
  LayoutCaption();
  TFrameButton::Resized();
}

int32_t TStyledButton::GetPreferredWidth() { return WidthRule(Caption ? Caption->GetPreferredWidth() : 0); }

int32_t TStyledButton::GetPreferredHeight(int32_t forWidth) {
  TControlStyles* styles = GetStyles();
  if (!styles || !Style) return Height;
  const TPoint def = DefaultSize();
  // With both low bits set the answer is the default height whatever the caption needs, so
  // measuring it is skipped.
  if ((HeightMode & 3) == 3) return def.Y;
  // Works from forWidth, not Width, so a parent can ask about a width the button does not have
  // yet.
  const TRect content = Style->ContentRect(*styles, forWidth, 0);
  int32_t h = Style->AddMarginsY(*styles, Caption ? Caption->GetPreferredHeight(content.Right - content.Left) : 0);
  if (HeightMode & smAtLeastDefault) h = std::max(h, def.Y);
  if (HeightMode & smAtMostDefault) h = std::min(h, def.Y);
  return h;
}
