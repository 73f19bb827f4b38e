// A vertical list of item controls: text items (one caption each) and
// dividers, stacked top to bottom at the list's width. The focused item is
// the selected one; the arrow keys, Home, End, Enter, the mouse and, in
// hover mode, the moving pointer move the focus. Changes made under the
// update lock lay the list out once at the end. The theme of the control
// styles paints the items.
// GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "forms/ovFrameCaption.h"
#include "forms/ovFrameControls.h"
#include "widgets/ovFrameListTheme.h"

class TFrameList;

class TFrameListItem : public TFrameControl {
 public:
  // Inserted at index (-1: outside the item table); an assertion failure
  // without a list.
  TFrameListItem(TFrameList* list, int32_t index);
  void Dispose() override;

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Paint(TFrameSurface& surface) override;
  void MouseEvent(TMouseEx& mouse) override;
  void MouseLeave() override;
  void EnabledChanged() override;
  void ShownChanged() override;
  void Resized() override;
  void ActiveChanged() override;
  void ChildInserted(TFrameControl* child) override;
  void ChildRemoved(TFrameControl* child) override;
  void Changed(TRefObject* data) override;
  void KeyEvent(TKeyboardData& key) override;
  void GetFont(TFontParams& font) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;

  // Union of the children's bounds except the caption's (empty ones left
  // out).
  virtual void GetChildBounds(TRect& rect);
  virtual void SetSelectable(bool value);
  virtual void SetSelected(bool value);
  virtual bool CanSelect();
  virtual void GetMargins(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);

  // Made on first use on a child frame; nil without a parent control.
  TFrameCaption* GetCaption();
  // State bits for painting (isFocused, isSelected).
  uint8_t State() const;

  TFrameList* List = nullptr;
  int32_t ItemIndex = -1;
  bool Selected = false;
  bool Selectable = false;
  bool DeferredSelection = false;
  TFrameCaption* Caption = nullptr;  // a child

 protected:
  // The frame of a new item: before the item now at index, else last.
  static TDrawFrame* NewItemFrame(TFrameList* list, int32_t index);
  bool InList() const { return List != nullptr && ItemIndex >= 0; }

 private:
  void SelectByClick(const TMouseEx& mouse);
  void PlaceCaption();
  void InvalidateSize() { sizeValid_ = false; }

  bool sizeValid_ = true;
  int32_t cachedWidth_ = 0;
  int32_t pairCount_ = 0;
  int32_t pairWidth_[2] = {0, 0};
  int32_t pairHeight_[2] = {0, 0};
};

class TDivItem : public TFrameListItem {
 public:
  // height -1: automatic.
  TDivItem(TFrameList* list, int32_t index, int32_t height);

  void Paint(TFrameSurface& surface) override;
  int32_t GetPreferredHeight(int32_t forWidth) override;
  void SetSelectable(bool value) override;
  void SetSelected(bool value) override;

  int32_t FixedHeight = -1;
};

class TFrameList : public TFrameControl {
 public:
  explicit TFrameList(TDrawFrame* frame);
  void Dispose() override;

  void Paint(TFrameSurface& surface) override;
  void Resized() override;
  void ActiveChanged() override;
  void FocusedChildChanging() override;
  void FocusedChildChanged() override;
  void Changed(TRefObject* data) override;
  bool GetTabStop() override;
  void SetTabStop(bool value) override;
  void KeyEvent(TKeyboardData& key) override;
  bool ContainsPoint(int32_t x, int32_t y) override;
  int32_t GetPreferredWidth() override;
  int32_t GetPreferredHeight(int32_t forWidth) override;

  virtual void SelectAll();
  virtual void SelectNone();

  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  // Nil outside 0..count-1.
  TFrameListItem* GetItem(int32_t index) const;
  TFrameListItem* GetFocusedItem() const;
  // The nearest enabled (and, with focusableOnly, selectable) item before /
  // after from (from nil: the last / first); nil when there is none.
  TFrameListItem* PrevItem(TFrameListItem* from, bool focusableOnly) const;
  TFrameListItem* NextItem(TFrameListItem* from, bool focusableOnly) const;

  // Nil, creating nothing, when index is outside 0..count.
  TFrameListItem* InsertTextItem(int32_t index, StringView text);
  TFrameListItem* AddTextItem(StringView text) { return InsertTextItem(GetCount(), text); }
  TDivItem* InsertDivider(int32_t index, int32_t height);
  void Clear();

  void BeginUpdate();
  // An assertion failure without a matching BeginUpdate.
  void EndUpdate();
  void SetColor(uint32_t color);

  TRef<TListTheme> Theme;
  bool WantsTabStop = false;
  uint32_t Color = 0;
  std::vector<TFrameListItem*> Items;  // the children that are items, in order
  bool HasItemTable = true;            // false once the list is going
  int32_t UpdateLock = 0;
  bool PendingChange = false;
  bool PendingRelayout = false;
  int32_t ContentHeight = 0;
  bool HoverFocus = false;
  bool WrapNavigation = false;

 private:
  friend class TFrameListItem;
  void Layout();
  void ItemInserted(TFrameListItem* item, int32_t index);
  void ItemRemoved(TFrameListItem* item);
  void SyncTabStop();
};

// The update lock of a list for the life of the guard.
class TListUpdateGuard {
 public:
  explicit TListUpdateGuard(TFrameList* list) : list_(list) { list_->BeginUpdate(); }
  ~TListUpdateGuard() { list_->EndUpdate(); }
  TListUpdateGuard(const TListUpdateGuard&) = delete;
  TListUpdateGuard& operator=(const TListUpdateGuard&) = delete;

 private:
  TFrameList* list_;
};
