// The framed single-line edit field: a one-pixel box in the text-field
// colours around an edit text control, its outline fading toward the
// highlight colour while the field is focused or hovered, its text greyed
// while disabled, its height always one text line plus the box. The box
// images come from the edit style of the control styles and are cached by
// name. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "forms/ovStyledControls.h"
#include "widgets/ovStdFrameEdit.h"

// A linear fade between 0 and 1. Times are 64-bit milliseconds, so the fade
// keeps its precision however long the program has run.
struct TToggleFader {
  uint8_t Running = 0;
  uint8_t Target = 0;
  // The time at which the value would have been 0 (fading on) or at which
  // the fade started from 0 (fading off).
  double Start = 0;
  // +1 or -1 over the duration in milliseconds.
  double Rate = 0;

  double GetValue(int64_t now);
  // Fades toward target at the speed of the whole duration, from the
  // current value; true when a fade ran or the target differs.
  bool SetTarget(uint8_t target, int32_t duration, int64_t now);
};

struct TEditLayout {
  TRect Box{};
  int32_t ToNormal = 30;
  int32_t ToHighlight = 50;
  TRect Content{};
};

class TEditStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;

  // The outer size for a content size: the box adds 10 x 8 pixels.
  TPoint SizeForContent(int32_t contentWidth, int32_t contentHeight, int32_t variant);
  void Layout(TEditLayout& layout, int32_t width, int32_t height, int32_t variant);
  // Part 0 is the box. image is replaced when its name changes; true then.
  bool RenderPart(TRef<TImage>& image, int32_t part, int32_t width, int32_t height, int32_t variant,
                  double fade, bool pressed, bool enabled, TControlStyles* styles);
};

// The style of the control styles' "edit" item at their scale, made and
// registered on first use; nil without styles.
TRef<TEditStyle> GetEditStyle(TControlStyles* styles);
// "DefEditTh:W,H,C,PE" with C the fade in 256ths, P and E "T" or "F".
String EditBoxImageName(int32_t width, int32_t height, int32_t fade256, bool pressed, bool enabled);

class TFrameEdit : public TFrameControl {
 public:
  explicit TFrameEdit(TDrawFrame* frame);
  void Dispose() override;

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Paint(TFrameSurface& surface) override;
  int32_t HitTest(TMouseEx& mouse) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void ActiveChanged() override;
  void DoUpdate() override;
  void GetFont(TFontParams& font) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;

  const String& GetText() const { return Inner->GetText(); }
  void SetText(StringView text) { Inner->SetText(text); }
  bool HighlightWanted() const { return Active || PointerOverBox || PointerOverInner; }

  TRef<TEditStyle> Style;
  TEditLayout Layout;
  TRef<TImage> BoxImage;
  TToggleFader BoxFader;
  uint8_t PointerOverBox = 0;
  int32_t PressedPart = -1;
  TFrameEditText* Inner = nullptr;  // a child control
  uint8_t AutoHeight = 1;
  TFontParams Font;
  uint8_t PointerOverInner = 0;
  int32_t HotPart = -1;
  // Milliseconds; replaceable by tests.
  std::function<int64_t()> Clock;

 private:
  void FadeTo(bool highlight);
  void RenderBox(bool invalidate);
  void Relayout();
};

TFrameEdit* CreateFrameEdit(TFrameControl* parent);
