/*
 * Picks the picture for a button's style, state, width and colour shift, and sizes the button
 * around its caption. Setters that change the picture set ImageStale, and LoadImage, which each
 * layout runs first, then replaces it; the other setters only set Invalid. LoadImage works out the
 * width before it tests ImageStale, because a new width makes the picture stale. State 1 is hover,
 * 2 is click and anything else normal. After PrepareResources, LoadImage takes the held state
 * pictures instead of asking the file accessor.
 */
#include "show/ovVekButtonObject.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "show/ButtonGenerator2.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlideHost.h"
#include "show/ovVekTextObject.h"

namespace {

constexpr char16_t kThemedPrefix[] = u"CustomBtn:";

// Searching backwards from position 0 can match only at the start, which makes this a
// case-sensitive prefix test.
bool IsThemed(const String& theme) { return theme.rfind(kThemedPrefix, 0) == 0; }

// A width in pixels from a computed value: not a number gives 0, the rest
// is held within the picture limits (the producer refuses what is beyond).
double PixelWidth(double w) { return std::isfinite(w) ? std::clamp(w, -1.0, double{MaxBitmapSide} + 1) : 0; }

}  // namespace

// SetDefaults is called here because a virtual call made in a base constructor would not reach
// this class's override.
TVekButton::TVekButton(TVekObject* parent, TVekObjectProps* props) : TVekImage(parent, props) { SetDefaults(); }

void TVekButton::SetDefaults() {
  TVekImage::SetDefaults();
  SetButtonState(0);
  BtnOpacity = 100;
}

// ---- Settings

void TVekButton::SetTheme(const String& value) {
  if (SameTextFolded(Theme, value)) return;
  Theme = value;
  ApplyTheme();
}

void TVekButton::SetButtonState(uint8_t value) {
  if (ButtonState == value) return;
  ButtonState = value;
  // Without this mark LoadImage would return early and keep showing the old state's picture.
  ImageStale = true;
  TimeInvalid = true;
  LoadImage();
}

void TVekButton::SetVisualState(uint8_t state) {
  SetButtonState(state);
  if (Caption) Caption->SetTextState(state);
}

void TVekButton::SetHue(int32_t value) {
  if (Hue == value) return;
  Hue = value;
  // The colour shift is part of the picture's name, so a change needs another picture, unlike the
  // opacity, which is applied when drawing.
  ImageStale = Invalid = true;
}

void TVekButton::SetSaturation(int32_t value) {
  if (Saturation == value) return;
  Saturation = value;
  ImageStale = Invalid = true;
}

void TVekButton::SetLightness(int32_t value) {
  if (Lightness == value) return;
  Lightness = value;
  ImageStale = Invalid = true;
}

void TVekButton::SetBtnOpacity(float value) {
  if (BtnOpacity == value) return;
  BtnOpacity = value;
  Invalid = true;
}

void TVekButton::SetBtnOffsetX(float value) {
  if (BtnOffsetX == value) return;
  BtnOffsetX = value;
  // ImageStale is left alone: UpdateButtonWidth sets it if the new offset really changes the
  // width.
  Invalid = true;
}

void TVekButton::SetBtnMinWidth(float value) {
  if (BtnMinWidth == value) return;
  BtnMinWidth = value;
  Invalid = true;
}

void TVekButton::SetCaptionMargin(float margin) {
  // A caption that does not hold exactly one key frame keeps its scale: the
  // rest of the style still applies.
  if (!Caption || !Caption->Props || Caption->Props->KeyFrames.Count != 1) return;
  TVekKeyFrame* kf = Caption->Props->KeyFrames.Get(0);
  // A margin of 15 is stored as a scale of 85 on both axes. Only X is compared, since both are
  // written together here.
  if (!kf || kf->ValueOf(kFieldScaleX) == 100 - margin) return;
  kf->SetValue(kFieldScaleX, 100 - margin);
  kf->SetValue(kFieldScaleY, 100 - margin);
}

float TVekButton::GetCaptionMargin() const {
  if (!Caption || !Caption->Props || Caption->Props->KeyFrames.Count == 0) return 0;
  const TVekKeyFrame* kf = Caption->Props->KeyFrames.Get(0);
  return kf ? 100 - kf->ValueOf(kFieldScaleX) : 0;
}

void TVekButton::UpdateButtonWidth(double aspect) {
  if (!Caption || ButtonHeight == 0) return;
  const double h = ButtonHeight, m = GetCaptionMargin();
  // With height 100, minimum width 150, offset 100, margin 20 and aspect 3, w1 is 150 and w2 is
  // 100 + 80 * 3 = 340, so the button is 340 wide. Aspect 0.5 gives w2 = 140, and the minimum of
  // 150 wins. The height is a lower bound too, so the button is never narrower than it is high.
  const double w1 = PixelWidth(RoundHalfEven64(PixelWidth(h * BtnMinWidth / 100)));
  const double w2 = PixelWidth(h * BtnOffsetX / 100 + (h - RoundHalfEven64(PixelWidth(h * m / 100))) * aspect);
  ButtonWidth = static_cast<int32_t>(std::max({h, w1, static_cast<double>(RoundHalfEven64(w2))}));
  if (!ImageStale && Image && Image->Width() != ButtonWidth) ImageStale = true;
}

// ---- Style

void TVekButton::ApplyTheme() {
  TVekSlideHost* host = GetHost();
  TButtonProducer* producer = host ? LoadButtonStyle(*host, Theme) : nullptr;
  if (!IsThemed(Theme)) {
    // A missing style falls back to Aqua, and the button keeps that name.
    if (!producer || !SameTextFolded(producer->Name, Theme)) Theme = u"Aqua";
  }
  // Without a producer the size, filtering and caption colours of the previous style stay.
  if (!producer) return;
  ButtonWidth = producer->NaturalWidth;
  ButtonHeight = producer->NaturalHeight;
  SetFiltering(producer->Filtering);
  // The style's own offset, margin and minimum width are taken only while no picture is shown.
  // LoadProps releases the picture before it sets the theme, so a theme change during loading
  // takes them.
  if (!Image) {
    SetBtnOffsetX(100);
    SetCaptionMargin(producer->BtnOffset);
    SetBtnMinWidth(producer->BtnMinWidth);
  }
  if (Caption) {
    Caption->SetColorNormal(TFColor{producer->TextColor.B, producer->TextColor.G, producer->TextColor.R});
    Caption->SetColorHover(Caption->ColorNormal);
    Caption->SetColorClick(Caption->ColorNormal);
  }
  ImageStale = Invalid = true;
  ReleaseShown();
}

bool TVekButton::HoldsPrepared(const TImage* image) const {
  return image && (image == NormalImage.Get() || image == HoverImage.Get() || image == ClickImage.Get());
}

// The prepared pictures keep their own references, so the shown one is
// only let go here.
void TVekButton::ReleaseShown() { Image = nullptr; }

void TVekButton::LoadProps(TVekObjectProps* props, bool reload) {
  ReleaseShown();
  Invalid = true;
  auto item = [&](StringView key) { return props->FindKey(key); };
  SetTheme(props->ReadString(u"Theme", u""));
  SetBtnOpacity(static_cast<float>(TIniItem::AsFloat(item(u"BtnOpacity"), 100)));
  SetHue(TIniItem::AsInteger(item(u"Hue"), 0));
  SetSaturation(TIniItem::AsInteger(item(u"Saturation"), 0));
  SetLightness(TIniItem::AsInteger(item(u"Lightness"), 0));
  TVekImage::LoadProps(props, reload);
  // Read after SetTheme, so that a missing key keeps the minimum width the style has just set.
  SetBtnMinWidth(static_cast<float>(TIniItem::AsFloat(item(u"BtnMinWidth"), BtnMinWidth)));
  SetBtnOffsetX(static_cast<float>(TIniItem::AsFloat(item(u"BtnOffsetX"), 100)));
  MipLodBias = 0;
}

void TVekButton::SetTime(double time, bool recurse) {
  Time = time;
  TVekImage::SetTime(time, recurse);
}

// The two percentages multiply: 50 and 50 give 25.
float TVekButton::GetDrawOpacity() { return GetOpacity() * BtnOpacity / 100; }

// ---- Pictures

void TVekButton::LoadImage() {
  if (Caption) {
    const TFloatPoint size = Caption->Image ? Caption->TextSize : Caption->MeasureText();
    // A caption without height is skipped, which also avoids dividing by zero.
    if (size.Y > 0) UpdateButtonWidth(static_cast<double>(size.X) / size.Y);
  }
  if (Image && !ImageStale) return;
  const TRef<TImage>& prepared = ButtonState == 1 ? HoverImage : ButtonState == 2 ? ClickImage : NormalImage;
  if (prepared) {
    Image = prepared;
  } else {
    TVekSlideHost* host = GetHost();
    RequestedName = ButtonImageName(Theme, ButtonState, ButtonWidth, Hue, Saturation, Lightness);
    Image = host && host->Accessor ? TVekFileAccessor::GetImage(host->Accessor.Get(), RequestedName) : nullptr;
    Loaded = true;
  }
  Invalid = true;
  if (Image) {
    SetNaturalSize(static_cast<float>(Image->Width()), static_cast<float>(Image->Height()));
    FrameOuterSize = NaturalSize;
    ContentRect = {0, 0, NaturalSize.X, NaturalSize.Y};
  }
  // Cleared even when no picture came; the next call still tries again, because the early return
  // above needs an Image.
  ImageStale = false;
}

void TVekButton::PrepareResources(T3DDrawer* drawer) {
  // Goes through hover and click and ends in the normal state, whatever the state was before.
  // SetButtonState loads only on a change, so the explicit LoadImage covers a button already in
  // that state.
  SetButtonState(1);
  LoadImage();
  HoverImage = Image;
  PrefetchImage(drawer);
  Image = nullptr;
  SetButtonState(2);
  LoadImage();
  ClickImage = Image;
  PrefetchImage(drawer);
  Image = nullptr;
  SetButtonState(0);
  TVekImage::PrepareResources(drawer);
  NormalImage = Image;
}

// ---- Layout

float TVekButton::LayoutFit(TFloatPoint parentSize) {
  // Fits by height alone: a parent 300 high and a button 100 high give 3, however wide the button
  // is.
  return NaturalSize.Y > 0 ? parentSize.Y / NaturalSize.Y : 0;
}

void TVekButton::UpdateLayout(bool recurse) {
  // Has to come before the base layout, since it may change NaturalSize, from which LayoutFit
  // works.
  LoadImage();
  // The children are held back here and laid out at the end, after the button's own layout is
  // done.
  TVekObject::UpdateLayout(false);
  if (Image && DisplaySize.X > 0 && DisplaySize.Y > 0) {
    TVekSlideHost* host = GetHost();
    const double k = host ? host->OversamplingFactor : 1.3333;
    const double w = std::max(1.0, std::round(DisplaySize.X * k)), h = std::max(1.0, std::round(DisplaySize.Y * k));
    // Sizes that would not fit a 32-bit integer get level 0, so the casts below cannot overflow.
    MipLevel = w >= 2147483647.0 || h >= 2147483647.0
                   ? 0
                   : MipLevelForSize({Image->Width(), Image->Height()}, static_cast<int32_t>(w), static_cast<int32_t>(h));
  }
  if (recurse)
    for (const TRef<TVekObject>& c : Children) c->UpdateLayout(true);
}

void TVekButton::Dispose() {
  NormalImage = nullptr;
  HoverImage = nullptr;
  ClickImage = nullptr;
  // The caption is a child and not owned here, so the pointer is just cleared.
  Caption = nullptr;
  TVekImage::Dispose();
}
