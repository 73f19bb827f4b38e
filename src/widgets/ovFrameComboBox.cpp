/*
 * Gives controls a drop-down list of strings. TPopupHelper keeps one registration per control and
 * routes clicks, keys, wheel turns and text changes to it; TComboHelper opens the popup, follows
 * typing and writes the chosen text back through the registration's callbacks. Current is the
 * control whose popup is open: Popup sets it, PopupClosed clears it, and the text control's key
 * and change events are watched only in between. AttachComboHelper wires this to a button, whose
 * tag list then owns the helper.
 */
#include "widgets/ovFrameComboBox.h"

#include <algorithm>

#include "forms/ovCommFrameControls.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

TComboShortcut ComboDropShortcut{ssAlt, 40};
// Replaceable time source in milliseconds; when empty, Now falls back to the system tick.
std::function<int64_t()> ComboClock = &TickCount64;

namespace {

constexpr uint16_t kKeyEscape = 27;
// Popup ignores requests for this many milliseconds after Closed, so a click that dismissed the
// popup does not open it again at once.
constexpr int64_t kReopenDelay = 200;

bool IsShortcut(const TKeyboardData& key) {
  return key.Kind == kkDown && key.KeyCode == ComboDropShortcut.Key &&
         ShiftModifiers(key.Shift) == ComboDropShortcut.Modifiers;
}

int64_t Now() { return ComboClock ? ComboClock() : TickCount64(); }

// Whether a begins with b, case-folded over b's length.
bool StartsWithFolded(StringView a, StringView b) {
  // The length test keeps substr within a. An empty b matches every string, so an empty text finds
  // the first entry.
  return a.size() >= b.size() && CompareTextFolded(a.substr(0, b.size()), b) == 0;
}

}  // namespace

// Returns the first entry at or after start that begins with text, or -1. It does not wrap round
// to the entries before start.
int32_t FindStringFrom(TStringList& strings, StringView text, int32_t start) {
  const int32_t n = strings.GetCount();
  if (start < 0) start = 0;
  for (int32_t i = start; i < n; ++i)
    if (StartsWithFolded(strings.Get(i), text)) return i;
  return -1;
}

// ---- Popup helper

TComboData* TPopupHelper::FindControl(const TRefObject* control) const {
  for (const auto& d : Registrations)
    if (d->Control == control) return d.get();
  return nullptr;
}

TComboData* TPopupHelper::FindTextControl(const TRefObject* textControl) const {
  for (const auto& d : Registrations)
    if (d->TextControl && d->TextControl == textControl) return d.get();
  return nullptr;
}

TComboData* TPopupHelper::AddControl(TFrameControl* control, TFrameControl* textControl,
                                     TComboData::TGetText getText, TComboData::TSetText setText,
                                     TComboData::TSetDown setDown, uint8_t focusOnOpen) {
  // A control can be registered once; a second call gets nil and leaves the first registration as
  // it was.
  if (!control || FindControl(control)) return nullptr;
  auto d = std::make_unique<TComboData>();
  d->Control = control;
  d->TextControl = textControl;
  d->GetText = getText;
  d->SetText = setText;
  d->SetDown = setDown;
  d->FocusOnOpen = focusOnOpen;
  if (textControl) textControl->GetEvents()->AddHandler(ceMouse, this);
  control->GetEvents()->AddHandlers({ceClick, ceUnhandledKey, ceDestroying, ceMouse}, this);
  // The list holds pointers, so the record returned here keeps its address when the list grows. It
  // is valid until RemoveControl.
  Registrations.push_back(std::move(d));
  return Registrations.back().get();
}

void TPopupHelper::RemoveControl(TComboData* d) {
  auto it = std::find_if(Registrations.begin(), Registrations.end(), [d](const auto& r) { return r.get() == d; });
  if (it == Registrations.end()) return;
  // Taken out of the list before the handlers go, so lookups no longer find the record while it is
  // still needed here.
  std::unique_ptr<TComboData> owned = std::move(*it);
  Registrations.erase(it);
  if (owned->TextControl && owned->TextControl->Events) owned->TextControl->Events->RemoveHandlerObject(this);
  if (owned->Control->Events) owned->Control->Events->RemoveHandlerObject(this);
}

void TPopupHelper::Dispose() {
  while (!Registrations.empty()) RemoveControl(Registrations.back().get());
  Current = nullptr;
  if (TRef<TPopupMenu> p = std::move(PopupMenu)) {
    // The callback captures the helper, so it is cut before the form is freed; otherwise closing
    // could call PopupClosed on a helper being disposed of.
    p->OnClose = nullptr;
    p->FreeForm();
  }
  TEventHandler::Dispose();
}

void TPopupHelper::KeyEvent(TFrameControl* control, TKeyboardData& key) {
  if (key.Handled || !IsShortcut(key)) return;
  if (TComboData* d = FindControl(control)) {
    // The key is claimed even when Popup then declines, for example within the reopen delay.
    key.Handled = 1;
    Popup(d);
  }
}

void TPopupHelper::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TEventHandler::HandleEvent(sender, tag, data);
  switch (tag) {
    case ceDestroying:
      if (sender && sender == Current) {
        // Cleared before Close, so PopupClosed finds no registration and does not call back into
        // the control being destroyed.
        Current = nullptr;
        if (PopupMenu) PopupMenu->Close();
      }
      if (TComboData* d = FindControl(sender)) RemoveControl(d);
      break;
    case ceChanged: {
      TComboData* d = Current ? FindControl(Current) : nullptr;
      if (d && d->TextControl == sender) TextChanged(d);
      break;
    }
    case ceMouse:
      // The wheel may turn over the control or over its text control. Only the sign of the delta
      // counts, so one event moves one entry.
      if (auto* m = dynamic_cast<TMouseEx*>(data); m && m->Kind == mkWheel && GetWheelDelta(m->Wheel) != 0) {
        TComboData* d = FindControl(sender);
        if (!d) d = FindTextControl(sender);
        if (d) Step(d->Control, GetWheelDelta(m->Wheel) > 0 ? 1 : -1);
      }
      break;
    case ceClick:
      if (TComboData* d = FindControl(sender)) Popup(d);
      break;
    case ceKey: {
      TComboData* d = Current ? FindControl(Current) : nullptr;
      if (auto* k = dynamic_cast<TKeyboardData*>(data); k && d && d->TextControl == sender) KeyFilter(d, *k);
      break;
    }
    case ceUnhandledKey:
      if (auto* k = dynamic_cast<TKeyboardData*>(data); k && sender)
        if (TComboData* d = FindControl(sender)) KeyEvent(d->Control, *k);
      break;
    default:
      break;
  }
}

// ---- Combo helper

TComboHelper::TComboHelper(TFrameControl* owner) : CloseTime(INT64_MIN / 2) {
  // CloseTime starts at half the lowest value: the first Popup is well past the reopen delay, and
  // Now() minus it cannot overflow as it would with INT64_MIN.
  Owner = owner;
  Strings = MakeRef<TStringList>();
  Strings->SetIgnoreCase(true);
}

void TComboHelper::Dispose() {
  if (Strings) Strings->Clear();
  Strings = nullptr;
  TPopupHelper::Dispose();
}

void TComboHelper::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TPopupHelper::HandleEvent(sender, tag, data);
}

String TComboHelper::ItemText(int32_t index) { return Strings ? Strings->Get(index) : String(); }

TPopupMenu* TComboHelper::GetPopup() {
  if (!PopupMenu) {
    PopupMenu = TPopupMenu::Create(Owner ? GetFormServices(Owner) : nullptr);
    PopupMenu->OnClose = [this](TPopupForm* p) { PopupClosed(p); };
    // Reduced once, when the popup is made, so reopening does not shrink it further. Integer
    // division comes first: 100 gives 66.
    PopupMenu->MaxHeight = (PopupMenu->MaxHeight / 3) * 2;
  }
  return PopupMenu.Get();
}

void TComboHelper::BuildPopup() {
  TFrameList* list = PopupMenu ? PopupMenu->GetList() : nullptr;
  if (!list || !Strings) return;
  TListUpdateGuard guard(list);
  // Filled afresh at each opening, so changes to Strings show. Popup, TextChanged and PopupClosed
  // use the same index for both lists, so the entries must stay one for one and in order.
  list->Clear();
  const int32_t n = Strings->GetCount();
  for (int32_t i = 0; i < n; ++i) {
    const String s = Strings->Get(i);
    if (s == u"-") PopupMenu->AddDivider();
    else PopupMenu->AddItem(s);
  }
  if (list->Events) list->Events->RemoveHandlerObject(this);
}

void TComboHelper::Popup(TComboData* d) {
  if (!d || !d->Control) return;
  if (Now() - CloseTime < kReopenDelay) return;
  // A request while a popup is open closes it instead, which makes the button a toggle.
  if (Current || (PopupMenu && PopupMenu->IsShown())) {
    if (PopupMenu) PopupMenu->Close();
    return;
  }
  TFrameControl* control = d->Control;
  Current = control;
  TPopupMenu* popup = GetPopup();
  BuildPopup();
  popup->FitToWidth(control->Width);
  TFrameList* list = popup->GetList();
  if (d->GetText) {
    String text;
    d->GetText(text, d->TextControl);
    const int32_t i = FindStringFrom(*Strings, text, 0);
    if (TFrameListItem* item = list ? list->GetItem(i) : nullptr) list->SetFocusedChild(item);
    // Kept so that PopupClosed can put the text back when the popup is cancelled.
    d->SavedText = text;
  } else {
    d->SavedText.clear();
  }
  if (d->TextControl) d->TextControl->GetEvents()->AddHandlers({ceKey, ceChanged}, this);
  if (d->FocusOnOpen && d->TextControl) d->TextControl->SetFocus();
  if (d->SetDown) d->SetDown(control, true);
  // Below the control unless that passes the monitor's bottom and there is
  // room above; right-aligned when it passes the monitor's right edge.
  TRect b;
  popup->FormServices()->GetBoundsRect(b);
  const int64_t w = int64_t{b.Right} - b.Left, h = int64_t{b.Bottom} - b.Top;
  const TPoint top = TFrameControl::ClientToScreen(control, 0, 0);
  const TPoint p = TFrameControl::ClientToScreen(control, 0, control->Height);
  bool above = false, right = false;
  TRect m;
  const auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // Without a monitor rectangle the popup opens below and left-aligned. Example: monitor 0 to
  // 1080, control top 1000 and height 30, popup height 200. Below would end at 1230, and the 1000
  // pixels above suffice, so it opens above. With the control's top at 150 on a monitor 300 high
  // there is no room above, and it stays below.
  if (MonitorFromRectHook && MonitorFromRectHook({p.X, p.Y, sat(p.X + w), sat(p.Y + h)}, m)) {
    right = p.X + w > m.Right;
    above = p.Y + h > m.Bottom && int64_t{top.Y} - m.Top >= h;
  }
  popup->PopupAt(control, above, right);
  if (d->FocusOnOpen) control->SetFocus();
  // Showing the popup or moving the focus can close it again; PopupClosed has then cleared Current
  // and there is nothing left to set up.
  if (!list || Current != control) return;
  list->SetFocus();
  if (TFrameListItem* first = list->GetItem(0)) {
    const int32_t line = first->Height;
    // A box 200 high with lines of 20 gets a page step of 180, one line less than the box. A box
    // of 30 would give 10, less than a line, so two lines, 40, are used.
    int32_t page = popup->ListBox->Height - line;
    if (page < line) page = 2 * line;
    popup->ListBox->SetVerticalSteps(line, page);
  }
}

void TComboHelper::PopupClosed(TPopupForm* /*popup*/) {
  TComboData* d = Current ? FindControl(Current) : nullptr;
  // Current is cleared and the change handler removed before SetText runs, so writing the result
  // is not taken for typing.
  Current = nullptr;
  if (d) {
    if (d->SetDown) d->SetDown(d->Control, false);
    if (d->TextControl && d->TextControl->Events) {
      d->TextControl->Events->RemoveHandler(ceKey, this);
      d->TextControl->Events->RemoveHandler(ceChanged, this);
    }
  }
  if (!PopupMenu) return;
  // Cancelling restores the text saved at opening, as typing or stepping may have changed it. A
  // close with neither a cancel nor a selection leaves the text and the reopen delay alone.
  if (PopupMenu->Cancelled) {
    CurrentText = d ? d->SavedText : CurrentText;
    if (d && d->SetText) d->SetText(d->Control, d->TextControl, CurrentText, true);
    Closed();
  } else if (const int32_t i = PopupMenu->GetSelectedIndex(); i >= 0) {
    CurrentText = ItemText(i);
    if (d && d->SetText) d->SetText(d->Control, d->TextControl, CurrentText, true);
    Closed();
  }
}

void TComboHelper::Closed() { CloseTime = Now(); }

void TComboHelper::TextChanged(TComboData* d) {
  TFrameList* list = PopupMenu ? PopupMenu->GetList() : nullptr;
  if (!d || !d->GetText || !list) return;
  String text;
  d->GetText(text, d->TextControl);
  const int32_t sel = PopupMenu->GetSelectedIndex();
  // Stays on an entry that already equals the text apart from case. With "Redwood" and "Red" and
  // the second selected, the text "Red" would otherwise jump to "Redwood", the first entry that
  // begins with it.
  if (sel >= 0 && StartsWithFolded(ItemText(sel), text) && ItemText(sel).size() == text.size()) return;
  if (TFrameListItem* item = list->GetItem(FindStringFrom(*Strings, text, 0))) list->SetFocusedChild(item);
}

void TComboHelper::KeyFilter(TComboData* /*d*/, TKeyboardData& key) {
  if (key.KeyCode == kKeyEscape) {
    // Each kind of Escape event is claimed, but only the key going down closes the popup.
    key.Handled = 1;
    if (key.Kind == kkDown && PopupMenu) PopupMenu->Close();
  } else if (IsShortcut(key) && PopupMenu) {
    key.Handled = 1;
    PopupMenu->Choose();
  }
}

void TComboHelper::KeyEvent(TFrameControl* control, TKeyboardData& key) {
  // The base goes first: it takes the drop shortcut and marks it handled, so only unmodified keys
  // are left for stepping.
  TPopupHelper::KeyEvent(control, key);
  if (key.Handled || key.Kind != kkDown || ShiftModifiers(key.Shift) != 0 || !FindControl(control)) return;
  const int32_t n = Strings ? Strings->GetCount() : 0;
  int32_t delta;
  switch (key.KeyCode) {
    case 38: delta = -1; break;
    case 40: delta = 1; break;
    case 33: delta = -4; break;
    // Codes 33 and 34 move four entries. 36 and 35 move by the whole count, which Step limits to
    // the ends: from index 3 of 10, -7 becomes 0 and 13 becomes 9.
    case 34: delta = 4; break;
    case 36: delta = -n; break;
    case 35: delta = n; break;
    default: return;
  }
  key.Handled = 1;
  Step(control, delta);
}

void TComboHelper::Step(TFrameControl* control, int32_t delta) {
  TComboData* d = FindControl(control);
  if (!d || !control->Active || !Strings) return;
  String text;
  if (d->GetText) d->GetText(text, d->TextControl);
  const int32_t i = FindStringFrom(*Strings, text, 0);
  // A text that matches no entry gives -1, so a step of 1 lands on the first entry, and so does
  // any step back.
  int64_t j = int64_t{i} + delta;
  j = j >= 0 ? std::min<int64_t>(Strings->GetCount() - 1, j) : 0;
  // Taken off while SetText runs, so the step does not come back as TextChanged. It is put back
  // only if this control's popup is open.
  if (d->TextControl && d->TextControl->Events) d->TextControl->Events->RemoveHandler(ceChanged, this);
  if (d->SetText) d->SetText(control, d->TextControl, ItemText(int32_t(j)), true);
  if (Current == control && d->TextControl) d->TextControl->GetEvents()->AddHandler(ceChanged, this);
}

// ---- Icon anchor

TIconAnchorHelper::TIconAnchorHelper(TFrameControl* control, TFrameControl* icon) : Control(control), Icon(icon) {
  control->GetEvents()->AddHandler(ceResized, this);
  // Called directly to place the icon at once, without waiting for the first resize.
  HandleEvent(control, ceResized, nullptr);
}

void TIconAnchorHelper::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TEventHandler::HandleEvent(sender, tag, data);
  if (tag != ceResized || sender != Control || !Icon) return;
  TControlStyles* styles = Control->GetStyles();
  const double f = styles ? styles->ScaleX : 1.0;
  // The icon sits 8 scaled pixels from the right edge: width 100, icon 7 and scale 1 give 85. The
  // 64-bit result is clamped before it is narrowed.
  const int64_t x = int64_t{Control->Width} - Icon->Width - TruncToInt32(8 * f);
  const int64_t y = (int64_t{Control->Height} - Icon->Height) / 2;
  Icon->SetPosition(int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int32_t(y));
}

// ---- Combo buttons

void ComboGetCaptionText(String& text, TFrameControl* caption) {
  auto* c = dynamic_cast<TFrameCaption*>(caption);
  // Anything that is not a TFrameCaption, nil included, reads as an empty text.
  text = c ? c->Text : String();
}

void ComboSetCaptionText(TFrameControl*, TFrameControl* caption, StringView text, bool) {
  if (auto* c = dynamic_cast<TFrameCaption*>(caption)) c->SetText(text);
}

void ComboSetButtonDown(TFrameControl* control, bool down) {
  if (auto* b = dynamic_cast<TFrameButton*>(control)) b->SetDown(down);
  else if (auto* s = dynamic_cast<TFrameSpeedButton*>(control)) s->SetDown(down);
}

TFrameImage* CreateComboArrow(TFrameControl* button) {
  TControlStyles* styles = button->GetStyles();
  const double f = styles ? styles->ScaleX : 1.0;
  const int32_t w = std::max(1, TruncToInt32(7 * f)), h = std::max(1, TruncToInt32(4 * f));
  TRef<TSysDirectWrapper> bitmap = CreateSysDirectBitmap(w, h, pfA8R8G8B8);
  const uint32_t color = styles ? (styles->TextFrame | 0xFF000000u) : 0xFF000000u;
  for (int32_t r = 0; r < h; ++r) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLine(r));
    // Each row loses one pixel at both ends, so at scale 1 the rows are 7, 5, 3 and 1 wide and
    // form a triangle pointing down. The other pixels are fully transparent.
    for (int32_t x = 0; x < w; ++x) row[x] = x >= r && x <= w - 1 - r ? color : 0;
  }
  auto* image = new TFrameImage(button->CreateChildFrame());
  TRef<TImage> picture = ImageFromBitmap(bitmap.Get(), false);
  image->SetImage(picture.Get(), false, 0);
  // The image's tag list holds the anchor helper, which keeps the arrow in place when the button
  // is resized.
  image->GetTags().push_back(MakeRef<TIconAnchorHelper>(button, image));
  return image;
}

TComboHelper* AttachComboHelper(TFrameControl* owner, TFrameControl* button, bool withArrow) {
  if (!button) return nullptr;
  // A button has one helper: a later call returns it and ignores its own owner and withArrow.
  if (auto* existing = button->FindTag<TComboHelper>()) return existing;
  auto helper = MakeRef<TComboHelper>(owner ? owner : TFrameControl::GetRootControl(button));
  if (withArrow) helper->Icon = CreateComboArrow(button);
  TFrameControl* caption = nullptr;
  if (auto* b = dynamic_cast<TFrameButton*>(button)) caption = b->GetCaption();
  else if (auto* s = dynamic_cast<TFrameSpeedButton*>(button)) caption = s->GetCaption();
  helper->AddControl(button, caption, &ComboGetCaptionText, &ComboSetCaptionText, &ComboSetButtonDown, 0);
  // This entry keeps the helper alive once the local reference goes; the returned pointer is not
  // counted for the caller.
  button->GetTags().push_back(helper);
  return helper.Get();
}
