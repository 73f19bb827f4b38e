// The scroll bar of lists, scroll boxes and edits: two arrow buttons, two
// page areas and a draggable thumb, painted from the "scroll" section of the
// style sheet. Holding an arrow or a page area repeats through the frame
// device's update calls (first repeat after 450 ms, then at least 50 ms
// apart). GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "forms/ovCommFrameControls.h"
#include "forms/ovStyledControls.h"

class TScrollStyle : public TCustomStyle {
 public:
  using TCustomStyle::TCustomStyle;
  void Load() override;
  // The "Arrow" icon at size x size pointing in direction (0 left, 1 up,
  // 2 right, 3 down), cached per direction and colour; nil when the sheet
  // has no such icon.
  TImage* GetArrow(int32_t direction, int32_t size, uint32_t color);

  int32_t Size = 16;  // thickness and arrow side, pixels

 private:
  std::map<std::pair<uint64_t, uint32_t>, TRef<TImage>> arrows_;
};

// Parts of a bar.
enum : int32_t { spNone = 0, spFirstArrow = 1, spLastArrow = 2, spPageBefore = 3, spPageAfter = 4 };

class TStyledScrollBar : public TFrameScrollBar {
 public:
  using TClock = std::function<uint32_t()>;

  TStyledScrollBar(TDrawFrame* frame, uint8_t kind);
  void Dispose() override;

  void Paint(TFrameSurface& surface) override;
  int32_t HitTest(TMouseEx& mouse) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& w, int32_t& h) override;
  void Resized() override;
  void DoUpdate() override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  void Layout() override;

  // The part under a point (0 outside, and on the thumb's visible box).
  int32_t PartAt(int32_t x, int32_t y);
  TRect PartRect(int32_t part) const;
  int32_t Thickness() const { return Style ? Style->Size : 16; }

  TRef<TScrollStyle> Style;
  TRef<TStageView> ArrowViews[2];
  TStyledThumb* Thumb = nullptr;  // a child
  int32_t DragGuard = 0;
  bool ArrowHot = false;
  int32_t ActivePart = spNone;
  TPoint PressPoint{0, 0};
  uint32_t NextRepeat = 0;
  int32_t RepeatRequests = 0;
  int32_t PaintedPart = -1;
  bool PaintedHot = false, PaintedEnabled = false;
  // Millisecond tick; the process clock unless a test sets another.
  TClock Clock;

 private:
  void Step();
  void StopPart();
  void SetActivePart(int32_t part);
  void OnThumbDrag(int32_t& x, int32_t& y);
  int32_t ThumbLength() const;
};
