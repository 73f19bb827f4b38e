// A control that shows a larger content panel through a clipping view and
// adds a vertical and a horizontal scroll bar when the content does not fit.
// The content's position inside the view is the scroll offset (0 or
// negative on each axis); controls made on the scroll box become content.
// GUI thread only.
#pragma once

#include <cstdint>

#include "forms/ovCommFrameControls.h"
#include "forms/ovFrameCaption.h"
#include "forms/ovFrameControls.h"

// Bits of the bar set.
enum : uint32_t { sbHorizontal = 1, sbVertical = 2 };

struct TScrollSteps {
  int32_t Line = 8, Page = 64;
};

class TFrameScrollBox : public TFrameControl {
 public:
  explicit TFrameScrollBox(TDrawFrame* frame);
  void Dispose() override;

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Resized() override;
  // The content's frame, except while a bar is being made.
  TDrawFrame* CreateChildFrame() override;
  bool ContainsPoint(int32_t x, int32_t y) override;

  // Decides the bars (in auto mode), sizes and places them and the view,
  // and keeps the content offset within the scrollable range.
  virtual void Arrange();

  void SetAutoScrollBars(bool value);
  // Only without auto scroll bars.
  void SetScrollBars(uint32_t flags);
  void SetVerticalSteps(int32_t line, int32_t page);

  TFrameScrollBar* HBar = nullptr;  // children of the scroll box
  TFrameScrollBar* VBar = nullptr;
  bool AutoScrollBars = true;
  uint32_t BarSet = 0;
  TFramePanel* View = nullptr;
  TFramePanel* Content = nullptr;
  TScrollSteps HSteps, VSteps;
  TScrollBarFactory BarFactory;

 private:
  TFrameScrollBar* MakeBar(uint8_t kind);
  void FreeBar(TFrameScrollBar*& bar);
  static void ApplySteps(TFrameScrollBar* bar, int64_t range, TScrollSteps steps);
  // One axis of the arrangement: enables the bar, keeps the offset in range
  // and moves the thumb.
  void ArrangeAxis(TFrameScrollBar* bar, bool vertical, int32_t viewSize);

  bool makingBar_ = false;
};
