/*
 * Draws and runs a speed button whose sizes, margins and faces come from the style sheet. The
 * style object turns sheet keys into scaled pixel measures, and the button uses them to constrain
 * its size, place its child caption and split off the drop-down part. Mouse, enabled and down
 * changes only set flags; RefreshLook then maps the flags to a named state and drops the cached
 * face, which Paint fetches again. Hits are tested against a separate view, so the clickable shape
 * does not depend on the face shown.
 */
#include "forms/ovStyledSpeedButton.h"

#include <algorithm>
#include <cmath>

#include "forms/ovFrameCaption.h"
#include "forms/ovStyleValues.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/ovNumeric.h"

namespace {

enum : int32_t { kCaptionTag = 1008 };

// The initialiser runs for its side effect: it fills the factory hook, so code that knows only the
// hook can create this class.
const bool kHookFilled = [] {
  SpeedButtonFactoryHook = [](TFrameControl* parent, StringView name) -> TFrameControl* {
    auto* b = new TStyledSpeedButton(parent->CreateChildFrame());
    b->SetName(name);
    return b;
  };
  return true;
}();

// Tested before scaling. NaN and infinity fail here, so they never reach the rounding to an
// integer.
bool UsableMeasure(float v) { return std::isfinite(v) && v >= 0 && v <= float(MaxBitmapSide); }

// A size key times the scale, rounded; the default for an unusable value.
int32_t ScaledKey(const TIniList* section, StringView key, float def, float scale) {
  float v = ReadStyleNumber(section, key, def);
  if (!UsableMeasure(v)) v = def;
  // Halves go to the even neighbour: 5 at scale 1.5 is 7.5 and gives 8, while 5 at scale 0.5 is
  // 2.5 and gives 2.
  return RoundHalfEven32(double(v) * scale);
}

}  // namespace

// ---- Style

void TSpeedButtonStyle::Load() {
  const TIniList* section = Item ? Item->Section : nullptr;
  DefWidth = ScaledKey(section, u"def_w", 32, Scale);
  DefHeight = ScaledKey(section, u"def_h", 32, Scale);
  DropWidth = ScaledKey(section, u"drop_w", 16, Scale);
  std::array<float, 4> m = ReadStyleMargins(TIniList::FindItem(section, u"content_marg"), {5, 5, 5, 5});
  // One unusable margin discards all four, so sheet values and defaults are never mixed.
  if (!std::all_of(m.begin(), m.end(), UsableMeasure)) m = {5, 5, 5, 5};
  for (size_t i = 0; i < 4; ++i) Margins[i] = RoundHalfEven32(double(Scale) * m[i]);
}

TPoint TSpeedButtonStyle::MinSize(bool hasDropDown) const {
  return {DefWidth + (hasDropDown ? DropWidth : 0), DefHeight};
}

// The reverse of ContentRect. With margins of 5 and a drop part of 16, content of 40 x 16 needs 66
// x 26, and ContentRect(66, 26, true) gives back 5, 5, 45, 21.
TPoint TSpeedButtonStyle::SizeForContent(int32_t w, int32_t h, bool hasDropDown) const {
  return {w + Margins[0] + Margins[2] + (hasDropDown ? DropWidth : 0), h + Margins[1] + Margins[3]};
}

TRect TSpeedButtonStyle::ContentRect(int32_t w, int32_t h, bool hasDropDown) const {
  return {Margins[0], Margins[1], w - Margins[2] - (hasDropDown ? DropWidth : 0), h - Margins[3]};
}

TImage* TSpeedButtonStyle::GetDropGlyph(int32_t kind) {
  kind = kind == 0 ? 0 : 1;
  if (!made_[kind]) {
    // Set before rendering, so an icon the sheet lacks is looked up once and stays nil afterwards.
    made_[kind] = true;
    if (Store)
      glyphs_[kind] = Store->RenderIcon(kind == 0 ? u"DropDown" : u"DropDownSep", DropWidth, DefHeight,
                                        Store->BlendColor(1.0), 0);
  }
  return glyphs_[kind].Get();
}

// ---- Speed button

TStyledSpeedButton::TStyledSpeedButton(TDrawFrame* frame) : TFrameSpeedButton(frame) {
  Style = GetKindStyle<TSpeedButtonStyle>(GetStyles(), u"spdbtn");
  Caption = new TFrameCaption(CreateChildFrame());
  Caption->Alignment = 1;
  Caption->TextFilter = CaptionTextFilterHook;
  Caption->GetEvents()->AddTaggedHandler(ceChanged, kCaptionTag, this);
  SetSize(Width, Height);
  RefreshLook();
  // RefreshLook lays the caption out only when the state changes, and a flat button at rest keeps
  // its nil state, hence the call of its own.
  LayoutCaption();
}

void TStyledSpeedButton::Dispose() {
  View = nullptr;
  HitView = nullptr;
  TFrameSpeedButton::Dispose();
}

void TStyledSpeedButton::HandleEvent(TRefObject*, int32_t tag, TRefObject*) {
  if (tag != kCaptionTag) return;
  Changed(nullptr);
  // The size passed is the current one; the call is there so that ConstrainSize can fit the new
  // caption. The layout follows separately because the size may stay as it was.
  SetSize(Width, Height);
  LayoutCaption();
}

// The order of tests is the priority: disabled beats down, and down beats hot. A press dragged off
// the button has MousePressed without Hot and shows "hot", not "down".
const char16_t* TStyledSpeedButton::LookName() const {
  if (!IsEnabled()) return Flat ? nullptr : u"disabled";
  if (HeldDown || Down || (MousePressed && Hot)) return u"down";
  if (Hot || MousePressed) return u"hot";
  return Flat ? nullptr : u"def";
}

void TStyledSpeedButton::RefreshLook() {
  const char16_t* name = LookName();
  TStyleState* next = name && Style ? Style->GetState(name) : nullptr;
  // States are compared by pointer, so two names that the sheet resolves to one state cause no
  // repaint.
  if (next == State) return;
  State = next;
  View = nullptr;
  Invalidate();
  LayoutCaption();
}

void TStyledSpeedButton::LayoutCaption() {
  if (!Caption || !Style) return;
  const TRect content = Style->ContentRect(Width, Height, HasDropDown);
  Caption->SetBounds(content);
  // The caption counts its baseline from its own top, so the offset is added; a negative one means
  // none and stays -1.
  Baseline = Caption->Baseline >= 0 ? Caption->Baseline + content.Top : -1;
}

// Content decides only the automatic dimensions of a button without a fixed size, but the style's
// minimum applies to all. With default measures and no drop part, a caption of 40 x 16 asks for 50
// x 26 and gets 50 x 32.
void TStyledSpeedButton::ConstrainSize(int32_t& w, int32_t& h) {
  TFrameSpeedButton::ConstrainSize(w, h);
  if (!Style) return;
  if (!FixedSize && Caption) {
    const int32_t cw = Caption->GetPreferredWidth();
    const TPoint fit = Style->SizeForContent(cw, Caption->GetPreferredHeight(cw), HasDropDown);
    if (AutoWidth) w = fit.X;
    if (AutoHeight) h = fit.Y;
  }
  const TPoint least = Style->MinSize(HasDropDown);
  w = std::max(w, least.X);
  h = std::max(h, least.Y);
}

void TStyledSpeedButton::Resized() {
  // The face was made for the old size. HitView can stay, since PartAt compares its size before
  // use.
  View = nullptr;
  LayoutCaption();
  TFrameSpeedButton::Resized();
}

void TStyledSpeedButton::SetHasDropDown(bool value) {
  if (value == HasDropDown) return;
  HasDropDown = value;
  SetSize(Width, Height);
  LayoutCaption();
  Invalidate();
}

void TStyledSpeedButton::SetHeldDown(bool value) {
  if (value == HeldDown) return;
  HeldDown = value;
  RefreshLook();
}

void TStyledSpeedButton::SetFixedSize(bool value) {
  TFrameSpeedButton::SetFixedSize(value);
  SetSize(Width, Height);
}

void TStyledSpeedButton::SetFlat(bool value) {
  TFrameSpeedButton::SetFlat(value);
  RefreshLook();
}

void TStyledSpeedButton::DownChanged() {
  RefreshLook();
  TFrameSpeedButton::DownChanged();
}

int32_t TStyledSpeedButton::PartAt(int32_t x, int32_t y) {
  if (!Style || Width <= 0 || Height <= 0) return sbNone;
  if (!HitView || HitView->Width != Width || HitView->Height != Height) HitView = Style->GetView(u"hittest", Width, Height);
  if (!HitView || !HitView->HitTest(x, y)) return sbNone;
  // At width 66 with a drop part of 16, x from 50 on is the drop-down and 49 is still the main
  // part.
  return HasDropDown && x >= Width - Style->DropWidth ? sbDropDown : sbMain;
}

bool TStyledSpeedButton::ContainsPoint(int32_t x, int32_t y) { return PartAt(x, y) != sbNone; }

int32_t TStyledSpeedButton::HitTest(TMouseEx& mouse) {
  if (mouse.Kind == mkWheel && !AcceptsWheel) return 0;
  return PartAt(mouse.X, mouse.Y);
}

void TStyledSpeedButton::MouseEvent(TMouseEx& mouse) {
  // Other kinds leave Hot alone: HitTest may report 0 for a wheel turn while the pointer is still
  // over the button.
  if (mouse.Kind == mkMove || mouse.Kind == mkPress || mouse.Kind == mkRelease) Hot = mouse.HitCode != sbNone;
  int32_t call = 0;  // 1 main click, 2 drop-down
  if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) {
    // The drop-down opens at the press and leaves MousePressed unset, so its release does not also
    // count as a main click.
    if (mouse.HitCode == sbDropDown) {
      call = 2;
    } else if (Hot) {
      MousePressed = true;
      if (GetTabStop()) SetFocus();
    }
  } else if (mouse.Kind == mkRelease && mouse.Button == mbLeft && MousePressed) {
    MousePressed = false;
    // Releasing off the button cancels the click. Hot covers both parts, so a press on the main
    // part released over the drop-down still clicks.
    if (Hot) call = 1;
  }
  RefreshLook();
  Invalidate();  // the drop-down separator follows Hot
  // Called after the flags and the look are updated, so a click handler finds the button already
  // in its new state.
  if (call == 1) MainClick();
  else if (call == 2) DropDownClick();
  TFrameSpeedButton::MouseEvent(mouse);
}

void TStyledSpeedButton::MouseLeave() {
  Hot = false;
  RefreshLook();
  Invalidate();
  TFrameSpeedButton::MouseLeave();
}

void TStyledSpeedButton::EnabledChanged() {
  // GetFont depends on the enabled state through ApplyDisabledColor, so the font has to be
  // announced as changed.
  NotifyFontChanged();
  RefreshLook();
  TFrameSpeedButton::EnabledChanged();
}

void TStyledSpeedButton::GetFont(TFontParams& font) {
  TFrameSpeedButton::GetFont(font);
  ApplyDisabledColor(font);
}

void TStyledSpeedButton::GetClientRect(TRect& rect) { rect = {0, 0, Width, Height}; }

void TStyledSpeedButton::Paint(TFrameSurface& surface) {
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s || !Style || Width <= 0 || Height <= 0) return;
  const TRect all{0, 0, Width, Height};
  if (State && !View) View = State->GetView(Width, Height);
  if (State && View) View->Draw(*s, 0, 0, all);
  if (!HasDropDown) return;
  const TRect drop{Width - Style->DropWidth, 0, Width, Height};
  for (int32_t kind : {0, 1}) {
    // The separator, kind 1, appears only while the pointer is over the button; the arrow is drawn
    // regardless.
    if (kind == 1 && !Hot) break;
    TImage* glyph = Style->GetDropGlyph(kind);
    if (!glyph) continue;
    const int32_t x = drop.Left + (drop.Right - drop.Left - glyph->Width()) / 2;
    // The glyph is DefHeight tall, so a taller button centres it: 32 in a height of 48 starts at
    // 8.
    const int32_t y = (Height - glyph->Height()) / 2;
    s->DrawBitmap(glyph, drop, x, y);
  }
}
