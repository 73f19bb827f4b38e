// The abstract bases of the tab control: a page and the control that holds
// the pages. The themed tab control of the widgets implements every
// operation; here only the page's mouse rule is settled. GUI thread only.
#pragma once

#include <cstdint>

#include "forms/ovFrameControls.h"

class TFrameTabControl;

// One page of a tab control. A page never takes the mouse itself: the point
// test answers false everywhere, so only the page's children are hit and
// the control behind the page gets what they leave.
class TFramePage : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  bool ContainsPoint(int32_t x, int32_t y) override;

  // The text on the page's tab.
  virtual String GetCaption() = 0;
  virtual void SetCaption(StringView caption) = 0;
  // The control the page belongs to; nil while it belongs to none.
  virtual TFrameTabControl* GetTabControl() = 0;
  // The page's position among the control's pages; -1 when it has none.
  virtual int32_t GetPageIndex() = 0;
};

// A control that shows one of its pages at a time, selected by the tabs,
// and a common page shown under every tab. Pages belong to the control (as
// its child controls); the pointers it hands out are not counted.
class TFrameTabControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;

  // Page access. GetPage answers nil for an index outside 0..count - 1,
  // IndexOfPage -1 for a page of another control, FindPage nil for an
  // unknown name.
  virtual int32_t GetPageCount() = 0;
  virtual TFramePage* GetPage(int32_t index) = 0;
  virtual int32_t IndexOfPage(TFramePage* page) = 0;
  virtual TFramePage* FindPage(StringView name) = 0;

  // The active page (nil or -1 while there are no pages).
  virtual TFramePage* GetActivePage() = 0;
  virtual void SetActivePage(TFramePage* page) = 0;
  virtual int32_t GetActivePageIndex() = 0;
  virtual void SetActivePageIndex(int32_t index) = 0;

  // Adding and removing pages. AddPage appends, InsertPage inserts before
  // index (clamped to 0..count); both answer the new page. RemovePage and
  // DeletePage free the page; ClearPages frees them all. MovePage moves the
  // page at from to the position to.
  virtual TFramePage* AddPage(StringView caption) = 0;
  virtual TFramePage* InsertPage(int32_t index, StringView caption) = 0;
  virtual void RemovePage(TFramePage* page) = 0;
  virtual void DeletePage(int32_t index) = 0;
  virtual void ClearPages() = 0;
  virtual void MovePage(int32_t from, int32_t to) = 0;

  // The common page: shown whichever tab is active, made on first request.
  virtual TFramePage* GetCommonPage() = 0;
  virtual bool HasCommonPage() = 0;
};
