// Three plain controls the standard controls and widgets build on: a caption
// (one line of text with optional child controls in the same row, an
// ellipsis when it does not fit, right-to-left detection and baseline
// alignment), a panel (colour or drawable background, optional centred text,
// optional clipping of its children) and an image (a picture with an offset,
// an optional affine placement and opacity, half-transparent when disabled,
// hit-tested by alpha). GUI thread only.
#pragma once

#include <cstdint>

#include "forms/ovDrawSurface.h"
#include "foundation/ovColors.h"
#include "forms/ovFrameControls.h"
#include "forms/ovImagePlacement.h"
#include "imaging/ovImage.h"

// The surface a control paints on, or nil when the frame surface is not a
// draw surface (then there is nothing to draw with).
TDrawSurface* AsDrawSurface(TFrameSurface& surface);

// True when the first character of class L, R or AL is R or AL.
bool IsRightToLeftText(StringView text);

class TFrameCaption : public TFrameControl {
 public:
  using TTextFilter = void (*)(String& out, StringView text);

  explicit TFrameCaption(TDrawFrame* frame);
  void Dispose() override;

  void GetClientRect(TRect& rect) override;
  void Paint(TFrameSurface& surface) override;
  void MouseEvent(TMouseEx& mouse) override;
  void Resized() override;
  void ChildInserted(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void RefreshFont() override;
  void GetFont(TFontParams& font) override;
  void ParentFontChanged(bool& cont) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  void SetText(StringView text);
  void SetFont(const TFontParams& font, uint8_t inheritMask);
  void SetAlignment(uint8_t alignment);
  void Layout();

  bool Destroying = false;
  TFontParams Font;
  uint8_t InheritMask = 15;
  String Text;
  bool RightToLeft = false;
  TRef<TTextElement> TextLayout;
  TRef<TTextElement> PartLayout;
  TRef<TTextElement> EllipsisLayout;
  int32_t TextX = 0, TextY = 0;
  int32_t LayoutMode = 0;  // 0 nothing, 1 whole text, 2 beginning plus ellipsis
  uint8_t Alignment = 0;   // 0 automatic, 1 centre, 2 left, 3 right
  uint8_t ChildPlacement = 0;
  int32_t ChildSpacing = 0;
  bool UseEllipsis = true;
  bool MouseTransparent = true;
  TTextFilter TextFilter = nullptr;

 private:
  void TakeParentFont();
  void Rebuild(bool fontChanged, bool report);
  int32_t TextHeight();
  // Width of what is drawn in the current mode.
  int32_t DrawnWidth() const { return drawnWidth_; }

  int32_t drawnWidth_ = 0;
  int32_t partCount_ = -1;
};

// Something drawn over a whole panel.
class TFrameDrawable : public TRefObject {
 public:
  virtual void Draw(TDrawSurface& surface, const TRect& rect) = 0;
};

class TFramePanel : public TFrameControl {
 public:
  explicit TFramePanel(TDrawFrame* frame);
  void Dispose() override;

  void Paint(TFrameSurface& surface) override;
  void MouseEvent(TMouseEx& mouse) override;
  void EnabledChanged() override;
  void Resized() override;
  void GetFont(TFontParams& font) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;

  void SetColor(uint32_t color);
  // Adds a reference unless takeOver.
  void SetBackground(TFrameDrawable* background, bool takeOver);
  void SetClipChildren(bool clip);
  void SetText(StringView text);
  void SetTextAlign(uint8_t align);

  TRef<TFrameDrawable> Background;
  uint32_t Color = 0;
  String Text;
  bool OwnFont = false;
  TFontParams Font;
  TRef<TTextElement> TextLayout;
  int32_t TextX = 0, TextY = 0;
  bool ClipChildren = false;
  uint8_t TextAlign = 0;  // 0 centre, 1 left, 2 right
  uint8_t MouseMode = 1;  // 0 transparent, 1 normal, 2 clicks on a left press

 private:
  void RebuildText();
  void PlaceText();
};

class TFrameImage : public TFrameControl {
 public:
  explicit TFrameImage(TDrawFrame* frame);
  void Dispose() override;

  void Paint(TFrameSurface& surface) override;
  void EnabledChanged() override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  virtual void SetBackColor(uint32_t color);

  // sizeMode 0: reset the placement and size the control to the picture;
  // 1: reset the placement only; 2 and above keep both.
  void SetImage(TImage* image, bool owned, int32_t sizeMode);
  void SetDrawParams(TFloatPoint origin, TFloatPoint offset, TFloatPoint axisX, TFloatPoint axisY);
  // The half-transparent copy, made on demand.
  TImage* GetDisabledImage();

  TRef<TImage> Image;
  TRef<TImage> DisabledImage;
  bool OwnsImage = false;
  // Maps picture space to control space.
  TBasis2D Basis{{0, 0}, {1, 0}, {0, 1}, 1};
  TFloatPoint Offset{0, 0};
  bool Transformed = false;
  bool BasisValid = false;
  TImagePlacement Placement;
  uint32_t BackColor = 0;
  int32_t HitThreshold = 256;
  int32_t DisabledMode = 0;

 private:
  void UpdateOrigin();
};

TFrameCaption* CreateFrameCaption(TFrameControl* parent, StringView text);
TFramePanel* CreateFramePanel(TFrameControl* parent, StringView text);
TFrameImage* CreateFrameImage(TFrameControl* parent);
