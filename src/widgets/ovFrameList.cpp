/*
 * Stacks item controls from top to bottom and keeps the selection in step with the focused child.
 * Items enter and leave the table through ItemInserted and ItemRemoved, which renumber it. Mouse
 * and key input ends in SetFocusedChild, whose two notifications move the tab stop and select the
 * focused item. Changes in an item travel up through Changed to the list, which lays out again, or
 * only notes the request while UpdateLock is above zero. Since handlers may free items or the
 * list, input methods hold a frame lock and test Frame before going on.
 */
#include "widgets/ovFrameList.h"

#include <algorithm>

#include "forms/ovStylesStore.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

namespace {

// Enter is matched against character events in TFrameList::KeyEvent, the other codes against
// key-down events.
constexpr uint16_t kKeyEnter = 13;
constexpr uint16_t kKeySpace = 32;
constexpr uint16_t kKeyEnd = 35;
constexpr uint16_t kKeyHome = 36;
constexpr uint16_t kKeyLeft = 37;
constexpr uint16_t kKeyUp = 38;
constexpr uint16_t kKeyRight = 39;
constexpr uint16_t kKeyDown = 40;

}  // namespace

// ---- Item

TDrawFrame* TFrameListItem::NewItemFrame(TFrameList* list, int32_t index) {
  // This runs before the base constructor, as its argument, so it can use only the list. Placing
  // the frame before that of the item now at index keeps frame order equal to item order; with
  // index -1 or the count, GetItem gives nil and the frame goes last.
  OV_ASSERT(list && list->Frame, u"List item without a list");
  if (TFrameListItem* at = list->GetItem(index); at && at->Frame) return list->Frame->InsertChildBefore(at->Frame);
  TDrawFrame* f = list->Frame;
  return f->ChildCount() > 0 ? f->InsertChildAfter(f->Child(f->ChildCount() - 1)) : f->InsertChild(0);
}

TFrameListItem::TFrameListItem(TFrameList* list, int32_t index) : TFrameControl(NewItemFrame(list, index)) {
  OV_ASSERT(Parent == list, u"List item whose parent is not its list");
  // A negative index leaves List nil, so such an item takes no part in layout, theming or
  // selection. An index past the end is cut to the count.
  if (index >= 0) {
    index = std::min(index, list->GetCount());
    List = list;
    list->ItemInserted(this, index);
  }
  SetSelectable(true);
}

void TFrameListItem::Dispose() {
  // The list clears HasItemTable before its own children go, and then there is no entry left to
  // remove. Clearing List afterwards keeps later child notifications from reaching the list.
  if (TFrameList* list = List; list && list->HasItemTable && ItemIndex >= 0) list->ItemRemoved(this);
  List = nullptr;
  ItemIndex = -1;
  Caption = nullptr;
  TFrameControl::Dispose();
}

void TFrameListItem::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TFrameControl::HandleEvent(sender, tag, data);
  // Children report here through the handler added in ChildInserted. The item's own event is left
  // out, as answering it with Changed would raise it again.
  if (tag == ceChanged && sender != this) {
    InvalidateSize();
    Changed(nullptr);
  }
}

uint8_t TFrameListItem::State() const {
  uint8_t s = Selected ? isSelected : 0;
  if (List && List->FocusedChild == this) s |= isFocused;
  return s;
}

void TFrameListItem::Paint(TFrameSurface& surface) {
  if (!InList() || !List->Theme) return;
  TDrawSurface* s = AsDrawSurface(surface);
  if (!s) return;
  // The theme is also given the neighbours' states; at either end of the list the missing
  // neighbour counts as state 0.
  TFrameListItem* above = List->GetItem(ItemIndex - 1);
  TFrameListItem* below = List->GetItem(ItemIndex + 1);
  List->Theme->DrawItem(List->Active, IsEnabled(), State(), above ? above->State() : 0, below ? below->State() : 0,
                        *s, {0, 0, Width, Height});
}

// Moves the list's focus to the item under the pointer. While the mouse is captured the pointer
// may lie outside this item, so the other items are searched in screen coordinates, with 64-bit
// sums that cannot overflow. A point on no item clears the focus.
void TFrameListItem::SelectByClick(const TMouseEx& mouse) {
  if (!Parent || !List) return;
  TFrameListItem* target = nullptr;
  if (mouse.X >= 0 && mouse.X < Width && mouse.Y >= 0 && mouse.Y < Height) {
    target = this;
  } else {
    for (TFrameListItem* item : List->Items) {
      const TPoint o = ClientToScreen(item, 0, 0);
      const int64_t x = mouse.ScreenPoint.X, y = mouse.ScreenPoint.Y;
      if (x >= o.X && x < int64_t{o.X} + item->Width && y >= o.Y && y < int64_t{o.Y} + item->Height) {
        target = item;
        break;
      }
    }
  }
  if (!target || target != List->FocusedChild) List->SetFocusedChild(target);
}

void TFrameListItem::MouseEvent(TMouseEx& mouse) {
  // The wheel is passed on before the Selectable and enabled tests, so it also works over dividers
  // and disabled items.
  if (mouse.Kind == mkWheel) {
    if (List) List->TFrameControl::MouseEvent(mouse);
    return;
  }
  if (!Selectable || !IsEnabled()) return;
  // A handler may free this item (or the whole list); the memory stays
  // until the lock ends, and a cleared frame tells that it went.
  TFrameLockGuard lock;
  TFrameList* list = List;
  if (list) {
    if (mouse.Kind == mkPress && mouse.Button == mbLeft && !mouse.Captured) {
      list->SetFocus();
      if (!Frame) return;
      // A press on an item that is selected but not active leaves the focus alone until the button
      // is released. The release then selects by its own position, which may be over another item.
      DeferredSelection = Selected && !Active;
      if (!DeferredSelection) SelectByClick(mouse);
    } else if (mouse.Kind == mkMove && list->HoverFocus) {
      SelectByClick(mouse);
    } else if (mouse.Kind == mkRelease && mouse.Button == mbLeft && DeferredSelection) {
      SelectByClick(mouse);
      DeferredSelection = false;
    }
    if (!Frame) return;
  }
  TFrameControl::MouseEvent(mouse);
  // The base call may have run handlers, so the item must still have its frame and belong to the
  // same list before a click is reported.
  if (!Frame || !list || List != list) return;
  if (mouse.Kind == mkRelease && mouse.Button == mbLeft && mouse.Captured && mouse.CaptureButton == mbLeft) {
    Click();
  } else if (mouse.Kind == mkDoubleClick && mouse.Button == mbLeft &&
             (!mouse.Captured || mouse.CaptureButton == mbLeft)) {
    list->Click();
  }
}

void TFrameListItem::MouseLeave() {
  // In hover mode the focus follows the pointer, so leaving the focused item also clears the
  // selection.
  if (List && List->HoverFocus && List->FocusedChild == this) List->SetFocusedChild(nullptr);
  TFrameControl::MouseLeave();
}

void TFrameListItem::EnabledChanged() {
  // GetFont depends on the enabled state, so the font has to be asked for again.
  NotifyFontChanged();
  Invalidate();
  TFrameControl::EnabledChanged();
}

void TFrameListItem::ShownChanged() {
  TFrameControl::ShownChanged();
  // Layout skips hidden items, so those below have to move up or down.
  if (List) List->Changed(nullptr);
}

void TFrameListItem::PlaceCaption() {
  if (!Caption) return;
  int32_t l, t, r, b;
  GetMargins(l, t, r, b);
  // The sizes are clamped at zero: with width 10 and side margins of 8 the caption runs from 8 to
  // 8 and never gets a right edge left of its left one.
  Caption->SetBounds({l, t, l + std::max(0, Width - l - r), t + std::max(0, Height - t - b)});
}

void TFrameListItem::Resized() {
  PlaceCaption();
  TFrameControl::Resized();
}

void TFrameListItem::ActiveChanged() {
  NotifyFontChanged();
  Invalidate();
  TFrameControl::ActiveChanged();
}

void TFrameListItem::ChildInserted(TFrameControl* child) {
  InvalidateSize();
  child->GetEvents()->AddHandler(ceChanged, this);
  TFrameControl::ChildInserted(child);
  if (List) List->Changed(nullptr);
}

void TFrameListItem::ChildRemoved(TFrameControl* child) {
  InvalidateSize();
  if (child->Events) child->Events->RemoveHandler(ceChanged, this);
  // Caption is only a plain pointer to the child, so it must be cleared when that child goes.
  if (child == Caption) Caption = nullptr;
  TFrameControl::ChildRemoved(child);
  if (List) List->Changed(nullptr);
}

void TFrameListItem::Changed(TRefObject* data) {
  TFrameControl::Changed(data);
  if (List) List->Changed(nullptr);
}

void TFrameListItem::KeyEvent(TKeyboardData& key) {
  TFrameLockGuard lock;
  TFrameList* list = List;
  TFrameControl::KeyEvent(key);
  // The list gets the key only if the item's own handling left it unhandled. The list pointer was
  // saved first, because a handler may detach the item.
  if (list && list->Frame && !key.Handled) list->KeyEvent(key);
}

void TFrameListItem::GetFont(TFontParams& font) {
  if (!List || !List->Theme) {
    TFrameControl::GetFont(font);
    return;
  }
  List->Theme->ItemFont(List->Active, IsEnabled(), State(), font);
}

void TFrameListItem::GetMargins(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  left = top = right = bottom = 0;
  TListTheme* theme = List ? List->Theme.Get() : nullptr;
  if (!theme) return;
  TControlStyles* styles = GetStyles();
  const double f = styles ? styles->ScaleX : 1.0;
  // Halves round to the even number: at scale 1.5 a padding of 5 gives 7.5 and becomes 8, while 3
  // gives 4.5 and becomes 4.
  left = RoundHalfEven32(theme->PaddingLeft * f);
  top = RoundHalfEven32(theme->PaddingTop * f);
  right = RoundHalfEven32(theme->PaddingRight * f);
  bottom = RoundHalfEven32(theme->PaddingBottom * f);
}

int32_t TFrameListItem::GetPreferredWidth() {
  if (!List) return TFrameControl::GetPreferredWidth();
  if (sizeValid_) return cachedWidth_;
  int32_t l, t, r, b;
  GetMargins(l, t, r, b);
  int32_t w = l + r;
  if (Caption && Caption->IsShown()) w += Caption->GetPreferredWidth();
  cachedWidth_ = w;
  sizeValid_ = true;
  return w;
}

int32_t TFrameListItem::GetPreferredHeight(int32_t forWidth) {
  if (!List) return TFrameControl::GetPreferredHeight(forWidth);
  if (!sizeValid_) pairCount_ = 0;
  for (int32_t i = 0; i < pairCount_; ++i)
    if (pairWidth_[i] == forWidth) return pairHeight_[i];
  // Without a shown caption the item keeps its present height.
  int32_t h = Height;
  if (Caption && Caption->IsShown()) {
    int32_t l, t, r, b;
    GetMargins(l, t, r, b);
    h = t + b + Caption->GetPreferredHeight(std::max(0, forWidth - l - r));
  }
  // Two width and height pairs are remembered. When both places are taken the older pair drops
  // out: after widths 100 and 200, asking for 300 leaves 200 and 300.
  if (pairCount_ == 2) {
    pairWidth_[0] = pairWidth_[1];
    pairHeight_[0] = pairHeight_[1];
    pairCount_ = 1;
  }
  pairWidth_[pairCount_] = forWidth;
  pairHeight_[pairCount_] = h;
  ++pairCount_;
  return h;
}

void TFrameListItem::GetChildBounds(TRect& rect) {
  rect = {0, 0, 0, 0};
  bool any = false;
  for (TFrameControl* c : Children) {
    if (c == Caption) continue;
    const TRect b = c->GetBounds();
    if (b.Right <= b.Left || b.Bottom <= b.Top) continue;
    // The first non-empty child starts the union; starting from the zero rectangle would stretch
    // it to the origin. Children {10, 5, 30, 20} and {20, 10, 50, 15} give {10, 5, 50, 20}.
    if (!any) {
      rect = b;
      any = true;
    } else {
      rect = {std::min(rect.Left, b.Left), std::min(rect.Top, b.Top), std::max(rect.Right, b.Right),
              std::max(rect.Bottom, b.Bottom)};
    }
  }
}

void TFrameListItem::SetSelectable(bool value) { Selectable = value; }

void TFrameListItem::SetSelected(bool value) {
  // Setting the same state again must cost nothing, since FocusedChildChanged calls this for the
  // items in the table on each focus change.
  if (Selected == value) return;
  Selected = value;
  NotifyFontChanged();
  Invalidate();
  Changed(nullptr);
}

bool TFrameListItem::CanSelect() { return Selectable && IsEnabled(); }

TFrameCaption* TFrameListItem::GetCaption() {
  if (!Caption && Parent) {
    auto* c = new TFrameCaption(CreateChildFrame());
    Caption = c;
    // Measuring counts only the child that Caption points to, so sizes taken before the assignment
    // no longer hold.
    InvalidateSize();
    PlaceCaption();
  }
  return Caption;
}

// ---- Divider

TDivItem::TDivItem(TFrameList* list, int32_t index, int32_t height) : TFrameListItem(list, index) {
  FixedHeight = height;
  // The base constructor has just made the item selectable, and SetSelectable does nothing here,
  // so the field is written directly.
  Selectable = false;
}

void TDivItem::SetSelectable(bool) {}
// Focus changes call this for dividers too; ignoring it keeps them unselected.
void TDivItem::SetSelected(bool) {}

int32_t TDivItem::GetPreferredHeight(int32_t) {
  // Zero counts as a fixed height; only a negative value means automatic, which is the margins
  // plus two pixel rows: margins of 3 and 3 give 8.
  if (FixedHeight >= 0) return FixedHeight;
  if (!List) return 2;
  int32_t l, t, r, b;
  GetMargins(l, t, r, b);
  return t + b + 2;
}

void TDivItem::Paint(TFrameSurface& surface) {
  // A divider of fixed height is blank space; only the automatic kind draws its two lines.
  if (FixedHeight >= 0 || !InList()) return;
  TDrawSurface* s = AsDrawSurface(surface);
  TControlStyles* styles = GetStyles();
  if (!s || !styles) return;
  int32_t l, t, r, b;
  GetMargins(l, t, r, b);
  const bool dark = styles->IsDark();
  const uint32_t a = styles->Store->BlendColor(dark ? -0.2 : 0.4);
  const uint32_t c = styles->Store->BlendColor(dark ? 0.5 : -0.1);
  s->FillRect({l, t, Width - r, t + 1}, a);
  s->FillRect({l, t + 1, Width - r, t + 2}, c);
}

// ---- List

TFrameList::TFrameList(TDrawFrame* frame) : TFrameControl(frame) {
  TControlStyles* styles = GetStyles();
  Theme = TRef<TListTheme>(GetListTheme(styles));
  if (styles) Color = styles->TextFone;
  SetTabStop(true);
}

void TFrameList::Dispose() {
  // The focus is dropped while the table is still whole. The table and its flag go before the base
  // call, so items disposed after this do not look themselves up in it.
  SetFocusedChild(nullptr);
  Items.clear();
  HasItemTable = false;
  Theme = nullptr;
  TFrameControl::Dispose();
}

TFrameListItem* TFrameList::GetItem(int32_t index) const {
  return index >= 0 && index < GetCount() ? Items[size_t(index)] : nullptr;
}

TFrameListItem* TFrameList::GetFocusedItem() const { return dynamic_cast<TFrameListItem*>(FocusedChild); }

TFrameListItem* TFrameList::PrevItem(TFrameListItem* from, bool focusableOnly) const {
  // The search starts beside from, or at the end of the table when from is nil or belongs to
  // another list; from itself is not returned.
  int32_t i = from && from->List == this ? from->ItemIndex - 1 : GetCount() - 1;
  for (; i >= 0; --i) {
    TFrameListItem* it = Items[size_t(i)];
    if (it->IsEnabled() && (!focusableOnly || it->Selectable)) return it;
  }
  return nullptr;
}

TFrameListItem* TFrameList::NextItem(TFrameListItem* from, bool focusableOnly) const {
  int32_t i = from && from->List == this ? from->ItemIndex + 1 : 0;
  for (; i < GetCount(); ++i) {
    TFrameListItem* it = Items[size_t(i)];
    if (it->IsEnabled() && (!focusableOnly || it->Selectable)) return it;
  }
  return nullptr;
}

TFrameListItem* TFrameList::InsertTextItem(int32_t index, StringView text) {
  if (index < 0 || index > GetCount()) return nullptr;
  // The lock holds back layout until the caption has its text, so the new item is measured once
  // and complete.
  TListUpdateGuard guard(this);
  auto* item = new TFrameListItem(this, index);
  if (TFrameCaption* c = item->GetCaption()) c->SetText(text);
  return item;
}

TDivItem* TFrameList::InsertDivider(int32_t index, int32_t height) {
  if (index < 0 || index > GetCount()) return nullptr;
  // The base constructor already reports the insertion, before FixedHeight is set. The lock delays
  // layout until the divider is fully built.
  TListUpdateGuard guard(this);
  return new TDivItem(this, index, height);
}

void TFrameList::Clear() {
  TListUpdateGuard guard(this);
  DestroyChildren();
}

void TFrameList::ItemInserted(TFrameListItem* item, int32_t index) {
  Items.insert(Items.begin() + index, item);
  // Keeps the rule that Items[i] has ItemIndex i: inserting at 1 among three items turns the old 1
  // and 2 into 2 and 3.
  for (int32_t i = index; i < GetCount(); ++i) Items[size_t(i)]->ItemIndex = i;
  Changed(nullptr);
}

void TFrameList::ItemRemoved(TFrameListItem* item) {
  const int32_t index = item->ItemIndex;
  OV_ASSERT(index >= 0 && index < GetCount() && Items[size_t(index)] == item, u"List item not in its list");
  // The focus moves on before the erase, because both searches start from the item's index. The
  // next selectable item is preferred, then the previous one.
  if (FocusedChild == item) {
    TFrameListItem* next = NextItem(item, true);
    if (!next) next = PrevItem(item, true);
    if (next) SetFocusedChild(next);
  }
  Items.erase(Items.begin() + index);
  for (int32_t i = index; i < GetCount(); ++i) Items[size_t(i)]->ItemIndex = i;
  item->ItemIndex = -1;
  Changed(nullptr);
}

void TFrameList::BeginUpdate() { ++UpdateLock; }

void TFrameList::EndUpdate() {
  OV_ASSERT(UpdateLock >= 1, u"EndUpdate without BeginUpdate");
  // Only the outermost call acts, and not after the list has lost its frame. A pending change
  // includes the layout, so it clears both flags; after a mere resize, Changed is reported only if
  // the content height differs.
  if (--UpdateLock != 0 || !Frame) return;
  if (PendingChange) {
    PendingChange = PendingRelayout = false;
    Changed(nullptr);
  } else if (PendingRelayout) {
    PendingRelayout = false;
    const int32_t before = ContentHeight;
    Layout();
    if (ContentHeight != before) Changed(nullptr);
  }
}

void TFrameList::Layout() {
  int32_t y = 0;
  for (TFrameListItem* item : Items) {
    if (!item->IsShown()) continue;
    item->SetPosition(0, y);
    item->SetWidthAuto(Width);
    // Hidden items take no room: heights 20, hidden and 30 place the shown ones at 0 and 20 and
    // give a content height of 50. The sum is made in 64 bits and stops at INT32_MAX.
    y = int32_t(std::min<int64_t>(INT32_MAX, int64_t{y} + item->Height));
  }
  ContentHeight = y;
}

void TFrameList::Changed(TRefObject* data) {
  if (UpdateLock > 0) {
    PendingChange = true;
    return;
  }
  Layout();
  TFrameControl::Changed(data);
}

void TFrameList::Resized() {
  if (UpdateLock > 0) PendingRelayout = true;
  else Layout();
  TFrameControl::Resized();
}

void TFrameList::ActiveChanged() {
  Invalidate();
  for (TFrameListItem* item : Items) item->Invalidate();
  TFrameControl::ActiveChanged();
}

void TFrameList::FocusedChildChanging() {
  TFrameControl::FocusedChildChanging();
  // This lock is released by the EndUpdate in FocusedChildChanged, so the two notifications must
  // come in pairs. Selection changes in between lead to a single layout.
  BeginUpdate();
  if (FocusedChild) FocusedChild->SetTabStop(false);
}

void TFrameList::SyncTabStop() {
  TFrameListItem* focused = GetFocusedItem();
  // Tab stops at one place at most: the focused item if there is one, else the list itself. The
  // base method is called by name because the override stores the wish and would return here.
  TFrameControl::SetTabStop(WantsTabStop && !focused);
  if (focused) focused->SetTabStop(WantsTabStop);
}

void TFrameList::FocusedChildChanged() {
  SyncTabStop();
  TFrameListItem* focused = GetFocusedItem();
  // An item freed by a selection handler leaves the table at once.
  for (size_t i = 0; i < Items.size(); ++i) Items[i]->SetSelected(Items[i] == focused);
  EndUpdate();
  TFrameControl::FocusedChildChanged();
}

// Answers with the wish, since the list's own tab stop is off while an item holds it.
bool TFrameList::GetTabStop() { return WantsTabStop; }

void TFrameList::SetTabStop(bool value) {
  if (WantsTabStop == value) return;
  WantsTabStop = value;
  SyncTabStop();
}

void TFrameList::SelectAll() {
  TListUpdateGuard guard(this);
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i]->Selectable) Items[i]->SetSelected(true);
}

void TFrameList::SelectNone() {
  TListUpdateGuard guard(this);
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i]->Selectable) Items[i]->SetSelected(false);
}

void TFrameList::KeyEvent(TKeyboardData& key) {
  TFrameLockGuard lock;
  BeginUpdate();
  TFrameControl::KeyEvent(key);
  TFrameListItem* focused = GetFocusedItem();
  // Frame is tested after the base call, whose handlers may have disposed of the list.
  if (key.Kind == kkDown && Frame) {
    switch (key.KeyCode) {
      case kKeySpace:
        if (ShiftModifiers(key.Shift) == ssCtrl && focused && focused->Selectable)
          focused->SetSelected(!focused->Selected);
        break;
      case kKeyEnd:
      case kKeyHome:
        if (GetCount() > 0) {
          TFrameListItem* to = key.KeyCode == kKeyEnd ? PrevItem(nullptr, true) : NextItem(nullptr, true);
          if (to) SetFocusedChild(to);
          key.Handled = 1;
        }
        break;
      case kKeyUp:
      case kKeyDown: {
        const bool up = key.KeyCode == kKeyUp;
        // Without a focused item, Up starts at the last selectable item and Down at the first. At
        // an end the focus stays put unless WrapNavigation sends it to the other end.
        TFrameListItem* to = up ? PrevItem(focused, true) : NextItem(focused, true);
        if (!to && WrapNavigation) to = up ? PrevItem(nullptr, true) : NextItem(nullptr, true);
        if (to) SetFocusedChild(to);
        key.Handled = 1;
        break;
      }
      case kKeyLeft:
      case kKeyRight:
        // Left and Right move nothing but are still marked as handled.
        key.Handled = 1;
        break;
      default:
        break;
    }
  } else if (key.Kind == kkChar && key.KeyCode == kKeyEnter && Frame) {
    if (focused) focused->Click();
    key.Handled = 1;
  }
  EndUpdate();
}

bool TFrameList::ContainsPoint(int32_t, int32_t) { return false; }

int32_t TFrameList::GetPreferredWidth() {
  int32_t w = 0;
  for (TFrameListItem* item : Items) w = std::max(w, item->GetPreferredWidth());
  return w;
}

int32_t TFrameList::GetPreferredHeight(int32_t forWidth) {
  int64_t h = 0;
  for (TFrameListItem* item : Items)
    if (item->IsShown()) h += item->GetPreferredHeight(forWidth);
  return int32_t(std::min<int64_t>(INT32_MAX, h));
}

void TFrameList::Paint(TFrameSurface& surface) {
  // The top byte is the colour's alpha; at zero there is no background to fill.
  if (!(Color >> 24)) return;
  if (TDrawSurface* s = AsDrawSurface(surface)) s->FillRect({0, 0, Width, Height}, Color);
}

void TFrameList::SetColor(uint32_t color) {
  if (Color == color) return;
  Color = color;
  Invalidate();
}
