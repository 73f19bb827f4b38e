// Window-less forms: state, the update protocol and the order of its
// events, modal children, popups, closing and input clients, with a
// controller that owns no window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ovForms.h"
#include "foundation/ovException.h"

namespace in_ovFormsTest {

using win32::RECT;

namespace {

// A controller without window: every setter declines, so the form applies
// the change itself.
class TPlainController : public TWindowlessFormController {
 public:
  // The rectangle is left, top, right, bottom, so a new form is 100 wide and 200 high. The
  // expected bounds in several tests are worked out from these numbers.
  explicit TPlainController(TOvForm* form) : TWindowlessFormController(form, {10, 20, 110, 220}) {}
  // The client origin is a constant (10, 20), the left and top of the starting bounds. It does not
  // follow the form when a test moves it. ScreenToClient has to stay the exact inverse.
  win32::POINT ClientToScreen(win32::POINT p) override { return {p.x + 10, p.y + 20}; }
  win32::POINT ScreenToClient(win32::POINT p) override { return {p.x - 10, p.y - 20}; }
  // The hook runs before false is returned, so while it runs the form has not yet applied the new
  // value itself. The modal test uses this moment to look at the state in the middle of ShowModal.
  bool SetVisible(bool) override {
    if (OnSetVisible) OnSetVisible();
    return false;
  }
  void Flash() override { Log.push_back("flash"); }
  void Activate() override { Log.push_back("activate"); }
  // Logs first and then acts on the answer of QueryClose: only caHide hides the form, and with
  // another answer it stays as it is. An empty log after a Close on the form therefore means that
  // the call never reached the controller.
  void Close() override {
    Log.push_back("close");
    if (QueryClose() == caHide) form_->SetVisible(false);
  }
  win32::HWND Handle() override { return FakeHandle; }

  std::vector<std::string> Log;
  std::function<void()> OnSetVisible;
  win32::HWND FakeHandle = 0;
};

// The factory returns nothing and drops its own reference at once. The controller has to attach
// itself to the form while it is constructed, and the form has to keep it alive from then on.
const TControllerFactory kPlain = [](TOvForm* f) { MakeRef<TPlainController>(f); };

// The returned reference is the only one a test holds, so a single Reset destroys the form and
// starts its disposal.
TRef<TOvForm> MakeForm() { return TRef<TOvForm>::Adopt(new TOvForm(&kPlain)); }

// The unchecked cast holds only for forms from MakeForm, whose factory makes a TPlainController.
TPlainController& Ctl(TOvForm* f) { return *static_cast<TPlainController*>(f->Controller()); }

// Records each event code with the form's bounds at that moment.
class TRecorder : public TEventHandler {
 public:
  // The bounds are copied when the event arrives. This lets a test tell whether a new rectangle
  // was stored before or after the event fired.
  struct TSeen {
    int32_t Code;
    RECT Bounds;
  };
  // The event is recorded before OnEvent runs, so events caused by the hook itself come later in
  // Seen than the one that triggered them. The sender is cast without a check, which limits this
  // recorder to the events of forms.
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override {
    auto* form = static_cast<TOvForm*>(sender);
    Seen.push_back({tag, form->GetBoundsRect()});
    if (OnEvent) OnEvent(tag, data);
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> r;
    for (auto& s : Seen) r.push_back(s.Code);
    return r;
  }
  std::vector<TSeen> Seen;
  std::function<void(int32_t, TRefObject*)> OnEvent;
};

// One recorder takes all codes from 0 to 23. Comparing Codes() with a complete list thus also
// proves that no other event in this range fired.
TRef<TRecorder> Listen(TOvForm* form) {
  auto r = MakeRef<TRecorder>();
  for (int32_t code = 0; code <= 23; ++code) form->Events()->AddHandler(code, r.Get());
  return r;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(ovForms, DefaultsFormListAndDisposal) {
  // The form list is shared by the whole process, so the counts are compared with the number found
  // at the start and not with fixed values.
  int32_t before = FormCount();
  auto a = MakeForm();
  auto b = MakeForm();
  EXPECT_EQ(FormCount(), before + 2);
  // New forms go to the front of the list: b was made last and comes first, and a follows it.
  EXPECT_EQ(FirstForm(), b.Get());
  EXPECT_EQ(TOvForm::NextForm(b.Get()), a.Get());
  EXPECT_EQ(TOvForm::NextForm(nullptr), nullptr);
  EXPECT_TRUE(SameRect(a->GetBoundsRect(), RECT{10, 20, 110, 220}));
  EXPECT_EQ(a->GetBorderStyle(), 1);
  EXPECT_EQ(a->GetBorderIcons(), 7);
  EXPECT_FALSE(a->GetVisible());
  EXPECT_FALSE(a->GetShowInTaskbar());
  EXPECT_EQ(a->GetCursor(), 0);
  EXPECT_EQ(a->FormColor(), 0xFFFFFFFFu);
  EXPECT_EQ(FindFormByHandle(12345), nullptr);
  Ctl(a.Get()).FakeHandle = 77;
  EXPECT_EQ(FindFormByHandle(77), a.Get());

  // Disposal fires event 0 while the controller is still there, frees the
  // owned objects and leaves the list.
  auto rec = Listen(a.Get());
  // The plain pointer adds no reference that would keep the form alive. It is dereferenced only
  // inside the disposal event; after the Reset it serves just as an address to compare with.
  TOvForm* raw = a.Get();
  bool hadController = false;
  rec->OnEvent = [&](int32_t code, TRefObject*) {
    if (code == feDisposing) hadController = raw->Controller() != nullptr;
  };
  auto owned = MakeRef<TRecorder>();
  // The copy adds a reference and Detach hands that one to the list, hence the count of 2: one for
  // the local variable and one for the list. When the form goes, the list releases its share and 1
  // remains.
  a->OwnedObjects()->Add(static_cast<TRefObject*>(TRef<TRecorder>(owned).Detach()));
  EXPECT_EQ(owned->RefCount(), 2);
  a.Reset();
  EXPECT_EQ(rec->Codes(), std::vector<int32_t>{feDisposing});
  EXPECT_TRUE(hadController);
  EXPECT_EQ(owned->RefCount(), 1);
  EXPECT_EQ(FormCount(), before + 1);
  for (TOvForm* f = FirstForm(); f; f = TOvForm::NextForm(f)) EXPECT_NE(f, raw);
}

TEST(ovForms, FactoryErrors) {
  const TControllerFactory none = [](TOvForm*) {};
  // A factory that attaches no controller makes the form's constructor throw, so a constructed
  // form can be relied on to have one.
  EXPECT_THROW(TOvForm form(&none), EAssertionFailed);
  EXPECT_THROW(TPlainController c(nullptr), EAssertionFailed);
  EXPECT_THROW(SetControllerFactory(kPlain), EAssertionFailed);  // the window layer installed one
}

TEST(ovForms, BoundsWithoutWindowFireSizeThenPositionWithBothStored) {
  auto form = MakeForm();
  auto rec = Listen(form.Get());
  // A handler of the adjust event may change the rectangle.
  rec->OnEvent = [](int32_t code, TRefObject* data) {
    if (code == feAdjustBounds) static_cast<TAdjustBoundsData*>(data)->Rect.right += 5;
  };
  form->SetBoundsRect({50, 60, 250, 160});
  // An update kind is announced by the event with the number of the kind plus one, which is why
  // the constants are written as fuSize + 1 and fuPosition + 1. The adjust event comes first
  // because its handlers may still change the rectangle.
  ASSERT_EQ(rec->Codes(), (std::vector<int32_t>{feAdjustBounds, fuSize + 1, fuPosition + 1}));
  RECT expected{50, 60, 255, 160};
  EXPECT_TRUE(SameRect(rec->Seen[1].Bounds, expected));  // both stored before the size event
  EXPECT_TRUE(SameRect(form->GetBoundsRect(), expected));
  // The width is 255 - 50 = 205, including the 5 added by the handler. Without a window no frame
  // is taken off the bounds.
  EXPECT_EQ(form->GetClientSize().Width, 205);
}

// The cases run in order on one form and build on each other: "same caption" needs the caption set
// just before it, and the size case starts from the moved position. Adding or reordering cases
// changes what the later ones expect.
TEST(ovForms, ApplyUpdatesTable) {
  auto form = MakeForm();
  auto rec = Listen(form.Get());
  struct TCase {
    const char* name;
    TFormUpdate update;
    std::vector<int32_t> events;
    std::function<bool(TOvForm&)> check;
  };
  // Builds an update of one kind; a null fill leaves the other fields at their defaults, for kinds
  // that carry no value.
  auto upd = [](uint8_t kind, std::function<void(TFormUpdate&)> fill) {
    TFormUpdate u;
    u.Kind = kind;
    if (fill) fill(u);
    return u;
  };
  // The events are kind plus one, and an empty list means that an unchanged value fires nothing.
  // In the move case the 100 by 200 form goes to (0, 5), which gives {0, 5, 100, 205}. The size
  // case then makes it 30 by 40 at the same corner, which gives {0, 5, 30, 45}.
  std::vector<TCase> cases = {
      {"same position", upd(fuPosition, [](TFormUpdate& u) { u.X = 10, u.Y = 20; }), {}, nullptr},
      {"move keeps size", upd(fuPosition, [](TFormUpdate& u) { u.X = 0, u.Y = 5; }), {7},
       [](TOvForm& f) { return SameRect(f.GetBoundsRect(), RECT{0, 5, 100, 205}); }},
      {"size keeps left and top", upd(fuSize, [](TFormUpdate& u) { u.Width = 30, u.Height = 40; }), {8},
       [](TOvForm& f) { return SameRect(f.GetBoundsRect(), RECT{0, 5, 30, 45}); }},
      {"caption", upd(fuCaption, [](TFormUpdate& u) { u.Caption = u"Show"; }), {3},
       [](TOvForm& f) { return f.GetCaption() == u"Show"; }},
      {"same caption", upd(fuCaption, [](TFormUpdate& u) { u.Caption = u"Show"; }), {}, nullptr},
      {"cursor", upd(fuCursor, [](TFormUpdate& u) { u.CursorId = 4; }), {5},
       [](TOvForm& f) { return f.GetCursor() == 4; }},
      {"visible", upd(fuVisible, [](TFormUpdate& u) { u.Visible = true; }), {6},
       [](TOvForm& f) { return f.GetVisible(); }},
      {"taskbar", upd(fuShowInTaskbar, [](TFormUpdate& u) { u.ShowInTaskbar = true; }), {9}, nullptr},
      {"z-order", upd(fuZOrder, [](TFormUpdate& u) { u.ZOrder = 1; }), {10}, nullptr},
      {"window state", upd(fuWindowState, [](TFormUpdate& u) { u.WindowState = 3; }), {11},
       [](TOvForm& f) { return f.GetWindowState() == 3; }},
      {"border style", upd(fuBorderStyle, [](TFormUpdate& u) { u.BorderStyle = 4; }), {12}, nullptr},
      {"border icons", upd(fuBorderIcons, [](TFormUpdate& u) { u.BorderIcons = 1; }), {13}, nullptr},
      {"activated", upd(fuActivated, nullptr), {1}, [](TOvForm& f) { return f.GetActiveFlag(); }},
      {"activated again", upd(fuActivated, nullptr), {}, nullptr},
      {"deactivated", upd(fuDeactivated, nullptr), {2}, [](TOvForm& f) { return !f.GetActiveFlag(); }},
      {"deactivated again", upd(fuDeactivated, nullptr), {}, nullptr},
  };
  for (const TCase& c : cases) {
    rec->Seen.clear();
    form->ApplyUpdate(c.update);
    EXPECT_EQ(rec->Codes(), c.events) << c.name;
    if (c.check) {
      EXPECT_TRUE(c.check(*form)) << c.name;
    }
  }
  // Size (resize) comes before position when one call carries both.
  rec->Seen.clear();
  // Position (3, 4) and size 1 by 2 give {3, 4, 4, 6}. The size event comes first and already sees
  // this whole rectangle, so both updates are stored before either event is fired.
  TFormUpdate two[2] = {upd(fuSize, [](TFormUpdate& u) { u.Width = 1, u.Height = 2; }),
                        upd(fuPosition, [](TFormUpdate& u) { u.X = 3, u.Y = 4; })};
  form->ApplyUpdates(two, 2);
  EXPECT_EQ(rec->Codes(), (std::vector<int32_t>{8, 7}));
  EXPECT_TRUE(SameRect(rec->Seen[0].Bounds, RECT{3, 4, 4, 6}));
  // Kinds that are only announced, unknown kinds and empty calls are errors.
  EXPECT_THROW(form->ApplyUpdate(upd(fuCaptureChanged, nullptr)), EAssertionFailed);
  // The 14 here is an update kind, not the event code 14 that is expected further down.
  EXPECT_THROW(form->ApplyUpdate(upd(14, nullptr)), EAssertionFailed);
  EXPECT_THROW(form->ApplyUpdates(two, 0), EAssertionFailed);
  // Changed of an announced kind fires its event.
  rec->Seen.clear();
  form->Changed(fuFrameMouseDown);
  EXPECT_EQ(rec->Codes(), std::vector<int32_t>{14});
}

// Each value differs from the form's current one, because setting an equal value may fire nothing,
// as the caption case in the table above shows. The codes come in the order of the calls, so each
// setter finishes its change before it returns.
TEST(ovForms, SettersWithoutWindowApplyTheValueAtOnce) {
  auto form = MakeForm();
  auto rec = Listen(form.Get());
  form->SetCaption(u"A");
  form->SetCursor(2);
  form->SetVisible(true);
  form->SetShowInTaskbar(true);
  form->SetZOrder(1);
  form->SetWindowState(wsMaximized);
  form->SetBorderStyle(3);
  form->SetBorderIcons(0);
  EXPECT_EQ(rec->Codes(), (std::vector<int32_t>{3, 5, 6, 9, 10, 11, 12, 13}));
  EXPECT_EQ(form->GetCaption(), u"A");
  EXPECT_EQ(form->GetBorderStyle(), 3);
}

TEST(ovForms, ActivationWithModalChildGoesToTheChild) {
  auto owner = MakeForm();
  auto child = MakeForm();
  auto rec = Listen(owner.Get());
  bool checked = false;
  // The checks run inside the child's SetVisible, since without a message loop this is the point
  // where a test can act while the modal state is set up. The owner already knows its modal child
  // by then.
  Ctl(child.Get()).OnSetVisible = [&] {
    // The hook runs at every SetVisible of the child, so the flag limits the checks to the first
    // one.
    if (checked || !child->Controller()) return;
    checked = true;
    EXPECT_EQ(owner->Controller()->ModalChild(), child->Controller());
    TFormUpdate u;
    u.Kind = fuActivated;
    // Activating the owner is redirected: it stays inactive and fires no event, while the child's
    // controller is activated and then flashed.
    owner->ApplyUpdate(u);
    EXPECT_FALSE(owner->GetActiveFlag());
    EXPECT_EQ(Ctl(child.Get()).Log, (std::vector<std::string>{"activate", "flash"}));
    // Close is ignored while the modal child is open.
    owner->Close();
    EXPECT_TRUE(Ctl(owner.Get()).Log.empty());
    // A second modal child for the same owner is refused.
    auto other = MakeForm();
    other->ShowModal(owner.Get());
    EXPECT_FALSE(other->GetVisible());
  };
  child->ShowModal(owner.Get());  // no application: the loop ends at once
  EXPECT_TRUE(checked);
  EXPECT_EQ(rec->Codes(), std::vector<int32_t>{});
  EXPECT_EQ(owner->Controller()->ModalChild(), nullptr);
  EXPECT_EQ(Ctl(owner.Get()).Log, std::vector<std::string>{"activate"});  // the owner is activated again
  // A visible form's ShowModal returns at once.
  Ctl(owner.Get()).Log.clear();
  // A complete run would end with the owner being activated, as it did above, so the empty log
  // shows that this call stopped early.
  child->ShowModal(owner.Get());
  EXPECT_TRUE(Ctl(owner.Get()).Log.empty());
}

TEST(ovForms, PopupFlagAndClose) {
  auto form = MakeForm();
  form->Show(nullptr);
  EXPECT_TRUE(form->GetVisible());
  EXPECT_TRUE(form->IsPopup());
  // The form is already visible, yet the explicit call still counts: it clears the popup flag that
  // Show had set.
  form->SetVisible(true);
  EXPECT_FALSE(form->IsPopup());
  form->Close();  // hide by default
  EXPECT_FALSE(form->GetVisible());
  EXPECT_EQ(form->Controller()->QueryClose(), caHide);
}

TEST(ovForms, InputEventsCarryTheirData) {
  auto form = MakeForm();
  auto rec = Listen(form.Get());
  // Only the address matters, as the identity of whoever claims the wheel; the value is not read.
  int claimant = 0;
  rec->OnEvent = [&](int32_t code, TRefObject* data) {
    if (code == feKey) {
      // The handler changes the event data, and KeyEvent copies the key back into the caller's
      // variable. So 'X' comes back as 0, and 'Y' comes back unchanged.
      auto* k = static_cast<TKeybordData*>(data);
      if (k->Key == 'X') k->Key = 0;  // consumed
    } else if (code == feWheel) {
      auto* w = static_cast<TMouseWheelData*>(data);
      EXPECT_EQ(w->Wheel.VerticalSteps, -2);
      EXPECT_EQ(w->X, 4);
      ClaimInputOwner(w->Wheel, &claimant);
    } else if (code == feMouse) {
      auto* m = static_cast<ovForms::TMouseData*>(data);
      EXPECT_EQ(m->Button, mbRight);
      EXPECT_EQ(m->Action, maDoubleClick);
      EXPECT_EQ(m->Shift, ssShift);
    }
  };
  uint16_t key = 'X';
  form->KeyEvent(ssCtrl, key, kaKeyDown);
  EXPECT_EQ(key, 0);
  key = 'Y';
  form->KeyEvent(ssCtrl, key, kaKeyDown);
  EXPECT_EQ(key, 'Y');
  form->MouseEvent(ssShift, 1, 2, mbRight, maDoubleClick);
  TWheelInput wheel = MakeWheelInput(-2, 0, nullptr);
  EXPECT_TRUE(form->MouseWheel(0, 4, 5, wheel));
  EXPECT_EQ(wheel.Owner, &claimant);
  // Without a claiming handler the wheel stays free.
  rec->OnEvent = nullptr;
  TWheelInput free = MakeWheelInput(1, 0, nullptr);
  // The left side runs first, and Owner is looked at only if it returned true. The check fails
  // only when the wheel is reported as handled and also has an owner.
  EXPECT_FALSE(form->MouseWheel(0, 0, 0, free) && free.Owner != nullptr);
  // Left and top belong to the form, right does not: with bounds from 10 to 110, x = 10 is inside,
  // while 9 and 110 are outside.
  EXPECT_TRUE(form->IsPointOnForm(10, 20));
  EXPECT_FALSE(form->IsPointOnForm(9, 20));
  EXPECT_FALSE(form->IsPointOnForm(110, 20));
}

namespace {
// The text methods are stubs, because the test below only needs the notification handler.
class TTextClient : public TTextInputClient {
 public:
  bool ReplaceText(StringView, int32_t, int32_t) override { return true; }
  String GetText(int32_t, int32_t) override { return {}; }
  int32_t TextLength() override { return 0; }
};
}  // namespace

TEST(ovForms, InputClientHandlerIsChainedAndRestored) {
  auto form = MakeForm();
  auto client = MakeRef<TTextClient>();
  std::vector<int32_t> seen;
  // The handler has to be in place before the client is attached, as the controller chains to the
  // one it finds at that moment.
  client->OnNotify = [&](TTextInputClient*, int32_t kind, int32_t) { seen.push_back(kind); };
  TFormController* c = form->Controller();
  c->SetInputClient(client.Get());
  EXPECT_EQ(c->InputClient(), client.Get());
  TTextInputClient::Notify(client.Get(), tinBeginKey);
  EXPECT_EQ(seen, std::vector<int32_t>{tinBeginKey});  // passed on to the previous handler
  c->SetInputClient(nullptr);
  seen.clear();
  TTextInputClient::Notify(client.Get(), tinEndKey);
  EXPECT_EQ(seen, std::vector<int32_t>{tinEndKey});  // the original handler is back
  // Someone replaced the controller's handler: detaching is an error.
  c->SetInputClient(client.Get());
  // The controller can put the old handler back only while its own is still the installed one.
  // Restoring over a foreign handler would silently drop that handler, so this case throws.
  TTextInputClient::SwapHandler(client.Get(), [](TTextInputClient*, int32_t, int32_t) {});
  EXPECT_THROW(c->SetInputClient(nullptr), EAssertionFailed);
}

}  // namespace in_ovFormsTest
