/*
 * Popups live on a form of their own that is hidden on closing and shown again later. Show ties
 * the popup to an owner form and watches the owner's root control, and the form's close query
 * leads to CloseHandler, which undoes that tie and then reports through Closed and OnClose.
 * OwnerServices marks the popup as shown from Show until the report is done. The menu adds a list
 * to this: a click stores the focused item and closes, and Closed turns the stored item into the
 * result.
 */
#include "widgets/ovPopupForm.h"

#include <algorithm>

#include "app/udScreen.h"
#include "forms/ovDrawFormServices.h"

int32_t PopupColorScheme = 0;

namespace {

constexpr uint16_t kKeyEscape = 27;

// When no monitor is found, monitor is left untouched and PopupAt keeps the position it computed.
bool ScreenMonitorFromRect(const TRect& rect, TRect& monitor) {
  const win32::RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  udScreen::TMonitor* m = Screen()->MonitorFromRect(r);
  if (!m) return false;
  win32::RECT b;
  udScreen::TMonitor::GetBoundsRect(m, b);
  monitor = {b.left, b.top, b.right, b.bottom};
  return true;
}

// Narrows by clamping instead of wrapping, so a position far off the screen stays on its own side.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

TMonitorFromRectFunc MonitorFromRectHook = &ScreenMonitorFromRect;

// ---- Popup form

TPopupForm::TSchemeScope::TSchemeScope(uint8_t scheme)
    : savedScheme(CurrentColorScheme), savedDrawMode(FormDrawMode) {
  CurrentColorScheme = scheme == 0 ? PopupColorScheme : scheme == 2 ? 1 : 0;
  FormDrawMode = 0;
}

// Runs also when creating the popup throws, so the two globals get their former values back either
// way.
TPopupForm::TSchemeScope::~TSchemeScope() {
  CurrentColorScheme = savedScheme;
  FormDrawMode = savedDrawMode;
}

void TPopupForm::Adopt(TRef<TFormServices> services) {
  own_ = std::move(services);
  // Closing hides the form: the popup is shown again later.
  own_->FreeOnClose = 0;
  // The lambda holds a bare this, which is why Dispose and FreeForm take it off the services
  // before they let go of them.
  own_->OnCloseQuery = [this] { return CloseHandler(); };
  SetFocus();
}

void TPopupForm::Dispose() {
  LeaveOwner();
  // The handler may be the one running: then it is left to answer.
  if (own_ && !inCloseHandler_) own_->OnCloseQuery = nullptr;
  closeHandlerOn_ = false;
  OnClose = nullptr;
  // The services stay alive in the local until the base Dispose has run, while own_ is already
  // empty for code that tests it.
  TRef<TFormServices> own = std::move(own_);
  TFormComponent::Dispose();
}

void TPopupForm::FreeForm() {
  // The form's root holds this control; dropping the services frees both.
  TRef<TPopupForm> keep(this);
  LeaveOwner();
  closeHandlerOn_ = false;
  if (own_ && !inCloseHandler_) own_->OnCloseQuery = nullptr;
  // Locals end in reverse order: the services go first, then keep, so this object outlives the
  // teardown of its form.
  TRef<TFormServices> own = std::move(own_);
}

void TPopupForm::LeaveOwner() {
  // ownerRoot_ is cleared before the handlers are removed, so a repeated or nested call does
  // nothing.
  if (TFrameControl* root = std::exchange(ownerRoot_, nullptr); root && root->Events)
    root->Events->RemoveHandlerObject(this);
}

bool TPopupForm::CloseHandler() {
  if (!closeHandlerOn_) return true;
  TRef<TPopupForm> keep(this);
  // Cleared before Closed runs, so a second close query raised by OnClose answers true at once and
  // does not report twice.
  closeHandlerOn_ = false;
  inCloseHandler_ = true;
  LeaveOwner();
  try {
    Closed();
  } catch (...) {
    inCloseHandler_ = false;
    OwnerServices = nullptr;
    throw;
  }
  inCloseHandler_ = false;
  // OwnerServices stays set while OnClose runs, so Show refuses to reopen the popup from inside
  // the callback. The exception path clears it as well, or the popup could not be shown again.
  OwnerServices = nullptr;
  return true;
}

void TPopupForm::Closed() {
  if (OnClose) OnClose(this);
}

bool TPopupForm::PopupAt(TFrameControl* control, bool above, bool rightAligned) {
  TFormServices* owner = control ? GetFormServices(control) : nullptr;
  if (!owner || !own_) return false;
  TPoint p = TFrameControl::ClientToScreen(control, rightAligned ? control->Width : 0, above ? 0 : control->Height);
  TRect b;
  own_->GetBoundsRect(b);
  // Sums are made in 64 bits and clamped at the end. A right-aligned popup 200 wide at a control
  // whose right edge is at 500 starts at x 300.
  const int64_t w = int64_t{b.Right} - b.Left, h = int64_t{b.Bottom} - b.Top;
  int64_t x = p.X, y = p.Y;
  if (rightAligned) x -= w;
  if (above) y -= h;
  TRect m;
  if (MonitorFromRectHook && MonitorFromRectHook({Sat(x), Sat(y), Sat(x + w), Sat(y + h)}, m)) {
    x = rightAligned ? std::min<int64_t>(x, int64_t{m.Right} - w) : std::max<int64_t>(x, m.Left);
    // Below the control, a popup 150 tall at y 1000 on a monitor ending at 1080 moves up to 930.
    y = above ? std::max<int64_t>(y, m.Top) : std::min<int64_t>(y, int64_t{m.Bottom} - h);
  }
  return Show(owner, {Sat(x), Sat(y)});
}

bool TPopupForm::Show(TFormServices* owner, TPoint screenPos) {
  if (!owner || !own_ || OwnerServices || own_->IsVisible()) return false;
  own_->MoveTo(screenPos.X, screenPos.Y);
  Opening();
  // The close handler and the owner are set before the form shows, because the popup may be closed
  // again during ShowOwned.
  closeHandlerOn_ = true;
  OwnerServices = owner;
  own_->ShowOwned(owner);
  // If the popup closed during ShowOwned, OwnerServices no longer equals owner and no handlers are
  // added that nobody would remove.
  if (OwnerServices == owner && owner->RootControl) {
    ownerRoot_ = owner->RootControl;
    ownerRoot_->GetEvents()->AddHandlers({ceMoved, ceResized}, this);
  }
  return true;
}

void TPopupForm::Close() {
  if (own_) own_->EndModal(1);
}

void TPopupForm::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  // ownerRoot_ is null while the popup is not shown; the test of sender keeps an event without a
  // sender from matching it.
  if (sender && sender == ownerRoot_ && (tag == ceMoved || tag == ceResized)) Close();
  TFormComponent::HandleEvent(sender, tag, data);
}

void TPopupForm::KeyEventUnhandled(TKeyboardData& key) {
  if (key.Kind == kkDown && key.KeyCode == kKeyEscape) {
    key.Handled = 1;
    Close();
    return;
  }
  TFormComponent::KeyEventUnhandled(key);
}

void TPopupForm::Resized() {
  // The form follows the size of the control; before Adopt and after Dispose there is no form to
  // resize.
  if (own_ && own_->RootControl) own_->SetClientSize(Width, Height);
  TFormComponent::Resized();
}

// ---- Popup menu

TPopupMenu::TPopupMenu(TFrameControl* owner, TFormServices* creator) : TPopupForm(owner) {
  CreatorServices = creator;
  const TRect area = PrimaryWorkArea();
  // The 2 is the one-pixel edge above and below the list box: a work area 1040 high gives 1038.
  MaxHeight = int32_t(std::clamp<int64_t>(int64_t{area.Bottom} - area.Top - 2, 0, INT32_MAX));
}

void TPopupMenu::Dispose() {
  // The handler is taken off the chosen item before the base Dispose runs, while the item can
  // still be reached.
  Remember(nullptr);
  ListBox = nullptr;
  TPopupForm::Dispose();
}

void TPopupMenu::CreateContent() {
  ListBox = new TFrameListBox(CreateChildFrame());
  ListBox->SetName(u"MenuListBox");
  // Leaves a one-pixel edge around the list box, which FitToWidth counts as 2 on each axis.
  ListBox->SetPosition(1, 1);
  ListBox->Options |= lbWheelByLineStep;
  ListBox->SetAutoScrollBars(true);
  ListBox->View->SetColor(0);
  ListBox->StretchList = true;
  TFrameList* list = ListBox->List;
  list->SetName(u"MenuList");
  list->SetFocus();
  list->HoverFocus = true;
  list->WrapNavigation = false;
  list->SetColor(0);
}

TFrameListItem* TPopupMenu::AddItem(StringView text) {
  TFrameList* list = GetList();
  if (!list) return nullptr;
  TFrameListItem* item = list->AddTextItem(text);
  if (item) item->GetEvents()->AddHandler(ceClick, this);
  return item;
}

TDivItem* TPopupMenu::AddDivider() {
  TFrameList* list = GetList();
  return list ? list->InsertDivider(list->GetCount(), -1) : nullptr;
}

int32_t TPopupMenu::GetSelectedIndex() const {
  TFrameList* list = GetList();
  TFrameListItem* item = list ? list->GetFocusedItem() : nullptr;
  return item && item->Selectable ? item->ItemIndex : -1;
}

void TPopupMenu::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) {
  TPopupForm::HandleEvent(sender, tag, data);
  // Forgets an item that is destroyed while it is the choice, so Selected never dangles.
  if (tag == ceDestroying && sender && sender == Selected) {
    Selected = nullptr;
  } else if (tag == ceClick) {
    auto* item = dynamic_cast<TFrameListItem*>(sender);
    TFrameList* list = GetList();
    // Choose takes the list's focused item, not sender, so the clicked item must already have the
    // focus.
    if (item && list && item->List == list) Choose();
  }
}

void TPopupMenu::Remember(TFrameListItem* item) {
  // The old item is released before the new one is watched, so choosing the same item again leaves
  // one handler.
  if (Selected && Selected->Events) Selected->Events->RemoveHandler(ceDestroying, this);
  Selected = item;
  if (Selected) Selected->GetEvents()->AddHandler(ceDestroying, this);
}

void TPopupMenu::Choose() {
  TFrameList* list = GetList();
  Remember(list ? list->GetFocusedItem() : nullptr);
  Close();
}

void TPopupMenu::Opening() {
  Remember(nullptr);
  Cancelled = false;
}

void TPopupMenu::Closed() {
  if (TFrameList* list = GetList(); list && Selected) list->SetFocusedChild(Selected);
  // Settled before the base Closed calls OnClose, so the callback can read both Selected and
  // Cancelled.
  Cancelled = Selected == nullptr;
  TPopupForm::Closed();
}

void TPopupMenu::FitToWidth(int32_t width) {
  TFrameList* list = GetList();
  if (!list || !ListBox) return;
  TRect b{};
  if (FormServices()) FormServices()->GetBoundsRect(b);
  const int64_t border = int64_t{b.Right} - b.Left - Width;
  int64_t w = std::max<int64_t>(int64_t{width} - border - 2, ListBox->GetPreferredWidth());
  // The bar correction below can nearly double w and the edge adds 2; this limit keeps both within
  // 32 bits.
  w = std::clamp<int64_t>(w, 0, INT32_MAX / 2 - 2);
  int32_t h = list->GetPreferredHeight(int32_t(w));
  if (h > MaxHeight) {
    ListBox->SetSize(int32_t(w), MaxHeight);
    // Setting the size first lets the scroll bar appear, so the view shows how much width it
    // takes. With w 196 and a view of 180, the bar takes 16, w becomes 212 and the menu 214 wide.
    w += w - ListBox->View->Width;
    h = MaxHeight;
  }
  ListBox->SetSize(int32_t(w), h);
  SetSize(int32_t(w) + 2, h + 2);
}
