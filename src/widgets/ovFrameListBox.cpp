/*
 * Wires a list into a scroll box. Events raised by the list arrive in HandleEvent, which refits
 * the content, scrolls by wheel, moves the focus by page, or brings the focused item into view.
 * Scrolling is done by setting Content's position, whose Y is zero at the top and negative once
 * scrolled down.
 */
#include "widgets/ovFrameListBox.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovNumeric.h"

namespace {

constexpr uint16_t kKeyPageUp = 33;
constexpr uint16_t kKeyPageDown = 34;

}  // namespace

TFrameListBox::TFrameListBox(TDrawFrame* frame, const TListFactory& createList) : TFrameScrollBox(frame) {
  if (TControlStyles* styles = GetStyles()) View->SetColor(styles->TextFone);
  TDrawFrame* f = Content->CreateChildFrame();
  List = createList ? createList(f) : new TFrameList(f);
  List->SetName(u"list");
  List->SetColor(0);
  List->GetEvents()->AddHandlers({ceChanged, ceMouse, ceUnhandledKey, ceFocusedChildChanged}, this);
}

void TFrameListBox::Dispose() {
  // Cleared before the base disposal, so an event arriving during it stops at the null tests.
  List = nullptr;
  TFrameScrollBox::Dispose();
}

int32_t TFrameListBox::GetPreferredWidth() {
  if (!List || !View) return TFrameScrollBox::GetPreferredWidth();
  // Adds what the box needs around its view: a list preferring 200 in a box 120 wide with a view
  // of 100 gives 220.
  return int32_t(std::clamp<int64_t>(int64_t{List->GetPreferredWidth()} + Width - View->Width, 0, INT32_MAX));
}

void TFrameListBox::Resized() {
  TFrameScrollBox::Resized();
  FitContent();
}

void TFrameListBox::FitContent() {
  if (!List || !Content || !View) return;
  const int32_t w = List->GetPreferredWidth();
  const int32_t h = List->GetPreferredHeight(w);
  Content->SetSize(w, h);
  // Tested again because resizing can run handlers that clear these fields.
  if (!Content || !View) return;
  if (Content->Width < View->Width) {
    Content->SetSize(View->Width, h);
    Content->SetPosition(0, Content->GetPosition().Y);
  }
  if (Content->Height <= View->Height) Content->SetPosition(Content->GetPosition().X, 0);
  if (!List) return;
  if (StretchList) List->SetSize(Content->Width, Content->Height);
  else List->SetSize(w, h);
}

void TFrameListBox::ScrollIntoView(const TRect& rect) {
  if (!Content || !View) return;
  const TPoint p = Content->GetPosition();
  // Adding the offset turns content coordinates into view coordinates. With offset 0 and a view
  // 100 high, a rect from 130 to 150 moves the content to -50, which puts its bottom on the view's
  // edge.
  if (int64_t{rect.Top} + p.Y < 0) Content->SetPosition(p.X, -rect.Top);
  else if (int64_t{rect.Bottom} + p.Y >= View->Height)
    Content->SetPosition(p.X, int32_t(std::clamp<int64_t>(int64_t{View->Height} - rect.Bottom, INT32_MIN, 0)));
}

void TFrameListBox::ScrollFocusedIntoView() {
  if (!List) return;
  if (TFrameListItem* item = List->GetFocusedItem()) ScrollIntoView(item->GetBounds());
}

void TFrameListBox::WheelScroll(TMouseEx& mouse) {
  if (Content->Height <= View->Height) return;
  // In doubles: neither a 32-bit step count times the step nor a huge pixel
  // amount can wrap.
  double amount;
  if (mouse.Wheel.Flag != 0) {
    TControlStyles* styles = GetStyles();
    amount = std::nearbyint(double(GetWheelPixelDeltaY(mouse.Wheel, this)) * (styles ? styles->ScaleY : 1.0));
  } else {
    const int32_t step = (Options & lbWheelByLineStep) || !List->Theme ? VSteps.Line
                                                                         : List->Theme->GetItemHeight(List->Frame);
    amount = double(GetWheelDelta(mouse.Wheel)) * step;
  }
  // Clamping lets a NaN through, and converting that to an integer is undefined.
  if (std::isnan(amount)) return;
  // The move event keeps the offset in range; clamped here first so that
  // the position fits in 32 bits.
  const TPoint p = Content->GetPosition();
  // A view of 100 over content of 250 allows -150 to 0; the height test above keeps the lower
  // bound below the upper one, as clamp requires.
  const double y = std::clamp(double(p.Y) + amount, double(View->Height) - double(Content->Height), 0.0);
  Content->SetPosition(p.X, int32_t(y));
}

void TFrameListBox::PageKey(TKeyboardData& key) {
  const bool up = key.KeyCode == kKeyPageUp;
  TFrameListItem* focused = List->GetFocusedItem();
  TFrameListItem* target = nullptr;
  if (!focused) {
    target = List->NextItem(nullptr, true);
  } else {
    // The page is measured from the view's offset, so the focused item must be showing first.
    ScrollFocusedIntoView();
    if (!List || !Content) return;
    const int64_t viewTop = -int64_t{Content->GetPosition().Y};
    const int64_t viewH = View->Height;
    // Steps away from the focused item while the leading edge stays within lo and hi, and returns
    // the last item that fits, or the focused one.
    auto walk = [&](int64_t lo, int64_t hi) {
      TFrameListItem* best = focused;
      for (TFrameListItem* it = up ? List->PrevItem(focused, true) : List->NextItem(focused, true); it;
           it = up ? List->PrevItem(it, true) : List->NextItem(it, true)) {
        const TRect b = it->GetBounds();
        const int64_t edge = up ? b.Top : b.Bottom;
        if (edge < lo || edge > hi) break;
        best = it;
      }
      return best;
    };
    target = walk(viewTop, viewTop + viewH);
    // Already at the view's edge, so a page is measured from the item itself. With 20-high items
    // and a view of 0 to 100, Page Down from the first reaches 80 to 100; the next press reaches
    // 160 to 180.
    if (target == focused) {
      const TRect fb = focused->GetBounds();
      target = up ? walk(int64_t{fb.Bottom} - viewH, fb.Bottom) : walk(fb.Top, int64_t{fb.Top} + viewH);
    }
  }
  if (target) List->SetFocusedChild(target);
  key.Handled = 1;
}

void TFrameListBox::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TFrameScrollBox::HandleEvent(sender, tag, data);
  if (!List || sender != List || !Content || !View) return;
  switch (tag) {
    case ceChanged:
      FitContent();
      break;
    case ceMouse:
      if (auto* m = dynamic_cast<TMouseEx*>(data); m && m->Kind == mkWheel) WheelScroll(*m);
      break;
    case ceUnhandledKey:
      if (auto* k = dynamic_cast<TKeyboardData*>(data);
          k && k->Kind == kkDown && (k->KeyCode == kKeyPageUp || k->KeyCode == kKeyPageDown) &&
          !(ShiftModifiers(k->Shift) & ssCtrl))
        PageKey(*k);
      break;
    case ceFocusedChildChanged:
      ScrollFocusedIntoView();
      break;
    default:
      break;
  }
}
