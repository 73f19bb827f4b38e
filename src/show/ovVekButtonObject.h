// The button object: a show object that shows a button drawn from a button
// style (a preset style folder or a themed "CustomBtn:" style) through a
// "Button: " name of its state, width and colour shift. Its first child,
// a text, is the caption: the button widens itself to fit it and hands its
// hover and click state on. Once its resources are prepared it holds the
// three state pictures and only switches among them.
#pragma once

#include <cstdint>

#include "show/ovVekImageObject.h"

class TVekText;

class TVekButton : public TVekImage {
 public:
  bool ImageStale = false;
  String Theme;
  int32_t ButtonWidth = 0;
  int32_t ButtonHeight = 0;
  double Time = 0;
  TRef<TImage> NormalImage, HoverImage, ClickImage;
  uint8_t ButtonState = 0;
  float BtnOpacity = 100;
  float BtnOffsetX = 100;
  float BtnMinWidth = 0;
  int32_t Hue = 0, Saturation = 0, Lightness = 0;
  TVekText* Caption = nullptr;  // not owned: it is a child

  TVekButton(TVekObject* parent, TVekObjectProps* props);

  // ---- Settings
  void SetTheme(const String& value);
  void SetButtonState(uint8_t value);
  void SetHue(int32_t value);
  void SetSaturation(int32_t value);
  void SetLightness(int32_t value);
  void SetBtnOpacity(float value);
  void SetBtnOffsetX(float value);
  void SetBtnMinWidth(float value);
  // The caption's margin in percent of the button's height, kept as the
  // Scale of its one key frame.
  void SetCaptionMargin(float margin);
  float GetCaptionMargin() const;
  // Width for a caption of that width-to-height ratio.
  void UpdateButtonWidth(double aspect);

  // ---- Object overrides
  bool IsButton() const override { return true; }
  void SetVisualState(uint8_t state) override;
  void UpdateLayout(bool recurse) override;
  float LayoutFit(TFloatPoint parentSize) override;
  void LoadProps(TVekObjectProps* props, bool reload) override;
  void SetTime(double time, bool recurse) override;
  void SetDefaults() override;
  void PrepareResources(T3DDrawer* drawer) override;
  void LoadImage() override;
  float GetDrawOpacity() override;
  void Dispose() override;

 private:
  void ApplyTheme();
  bool HoldsPrepared(const TImage* image) const;
  void ReleaseShown();
};
