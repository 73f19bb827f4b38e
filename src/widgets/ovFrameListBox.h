// A scroll box whose content holds one list control: it sizes the content
// to the list, scrolls the focused item into view, and turns the wheel and
// Page Up / Page Down into scrolling and focus moves. The body of every
// popup menu. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "widgets/ovFrameList.h"
#include "widgets/ovFrameScrollBox.h"

// Option bits of a list box.
enum : uint32_t { lbWheelByLineStep = 2 };

class TFrameListBox : public TFrameScrollBox {
 public:
  // Makes the list on the frame it is given; nil: a plain TFrameList.
  using TListFactory = std::function<TFrameList*(TDrawFrame* frame)>;

  explicit TFrameListBox(TDrawFrame* frame, const TListFactory& createList = nullptr);
  void Dispose() override;

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Resized() override;
  int32_t GetPreferredWidth() override;

  // Content and list sized to the list's preferred size (at least the
  // view's width); the offset reset when everything fits.
  void FitContent();
  // Scrolls vertically so that rect (content coordinates) shows.
  void ScrollIntoView(const TRect& rect);
  void ScrollFocusedIntoView();

  TFrameList* List = nullptr;  // a child of the content
  uint32_t Options = 0;
  bool StretchList = false;

 private:
  void WheelScroll(TMouseEx& mouse);
  void PageKey(TKeyboardData& key);
};
