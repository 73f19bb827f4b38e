// The draw-form services over forms without a window: each kind's look and
// draw mode, popups that close when their owner is touched and take the keys
// meanwhile, the minimum size while dragging, the input-method bracket,
// modal results and close actions, and services that outlive their window.
// Also the root control of a form's tree: the control styles of its colour
// scheme, shared by every root of that scheme, or its own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ovMenuServices.h"
#include "app/ovTimer2.h"
#include "app/winApplication.h"

#include "forms/FormFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovFrame3DPanel.h"
#include "foundation/ovException.h"

namespace in_ovDrawFormServicesTest {

namespace {

// Roots made here hold one reference each, given up in TearDown, so tests must not release them.
// The table of shared styles is global; it is dropped before and after each test so that none sees
// styles left by another.
class RootControl : public ::testing::Test {
 protected:
  void SetUp() override { ResetSharedControlStyles(); }
  void TearDown() override {
    for (TFrameControl* r : roots) r->Release();
    // Releasing a control may only queue it. Taking and dropping the frame lock carries out the
    // queued frees, while the fake device still exists.
    LockFrames();
    UnlockFrames();
    ResetSharedControlStyles();
  }
  TRootControl* MakeRoot(uint8_t scheme) {
    auto* r = new TRootControl(TDrawFrame::CreateRoot(dev.Get()));
    // The scheme has to be chosen before styles are first asked for, since it decides which shared
    // set the root takes.
    r->StylesIndex = scheme;
    roots.push_back(r);
    return r;
  }
  TRef<TFakeDevice> dev = MakeRef<TFakeDevice>();
  std::vector<TFrameControl*> roots;
};

TEST_F(RootControl, StylesAreSharedPerSchemeAndReachEveryControl) {
  TRootControl* light = MakeRoot(0);
  TRootControl* light2 = MakeRoot(0);
  TRootControl* dark = MakeRoot(1);
  TControlStyles* s = light->GetStyles();
  ASSERT_TRUE(s);
  EXPECT_EQ(light2->GetStyles(), s);
  ASSERT_TRUE(dark->GetStyles());
  EXPECT_NE(dark->GetStyles(), s);
  EXPECT_FALSE(s->IsDark());
  EXPECT_TRUE(dark->GetStyles()->IsDark());
  EXPECT_EQ(s->Store, GetStylesStore(0));
  // A child asks its root.
  struct TChild : TFrameControl {
    using TFrameControl::TFrameControl;
  };
  auto* child = new TChild(light->CreateChildFrame());
  EXPECT_EQ(child->GetStyles(), s);
  // The roots hold the shared styles: dropping the table keeps them alive.
  ResetSharedControlStyles();
  EXPECT_EQ(light->GetStyles(), s);
  // One reference each from light and light2. The child has asked for the styles too, but holds no
  // reference of its own.
  EXPECT_EQ(s->RefCount(), 2);
  // Styles of its own win.
  auto own = MakeRef<TControlStyles>(GetStylesStore(1), TDeviceDpi{192, 192});
  light2->Styles = own;
  EXPECT_EQ(light2->GetStyles(), own.Get());
  // The scale is the dpi over 96, so 192 gives 2.
  EXPECT_EQ(own->ScaleX, 2.0);
}

// Scheme 2 has no styles. The root is already listed when GetStyles throws, so TearDown still
// releases it.
TEST_F(RootControl, UnknownSchemeIsAnInternalError) {
  EXPECT_THROW(MakeRoot(2)->GetStyles(), EAssertionFailed);
}

using form_test::Ctl;
using form_test::kFakeController;
using form_test::TFakeFactories;

// Services over forms without a window; every window they made is gone by
// the end of each test.
class DrawServices : public ::testing::Test {
 protected:
  // The forms' timers post to an application (SDL's offscreen driver).
  void SetUp() override {
    // SDL reads the driver name while starting video, so this has to come before SDL_Init.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    app = new TWinApplication();
    app->HandleNeeded();
  }
  // The order matters: services and their windows go first, then the queued frees are carried out
  // and checked, and only then do the styles, the timer, the application and SDL disappear from
  // under them.
  void TearDown() override {
    made.clear();
    LockFrames();
    UnlockFrames();
    EXPECT_EQ(DeferredFreeCount(), 0);
    ResetSharedControlStyles();
    FreeMultiTimer();
    app->Done();
    app->Release();
    SDL_Quit();
  }
  // Adopt takes over the reference that new created, so made is the owner. The returned pointer
  // stays valid until its entry is erased or the list is cleared; growth of the list moves
  // references, not the services.
  TDrawFormServices* Make(uint8_t kind) {
    made.push_back(TRef<TDrawFormServices>::Adopt(new TDrawFormServices(kind, &kFakeController)));
    return made.back().Get();
  }
  // Records "root:code" of the key and mouse events of a root control.
  struct TWatch : TEventHandler {
    std::string name;
    std::vector<std::string>* log;
    // The tag is the event code. The tests see 14 for a key and 11 for a mouse press.
    void HandleEvent(TRefObject*, int32_t tag, TRefObject*) override { log->push_back(name + ":" + std::to_string(tag)); }
  };
  TRef<TWatch> Watch(TDrawFormServices* s, const char* name) {
    auto w = MakeRef<TWatch>();
    w->name = name;
    w->log = &log;
    s->RootControl->GetEvents()->AddHandlers({ceKey, ceMouse}, w.Get());
    return w;
  }
  // Enters at the form, not at the root control, so that the choice between the owner and its open
  // popup is part of what is tested.
  void Key(TDrawFormServices* s, uint16_t code) {
    uint16_t key = code;
    s->Form->KeyEvent(0, key, kaKeyDown);
  }

  TWinApplication* app = nullptr;
  TFakeFactories factories;
  std::vector<TRef<TDrawFormServices>> made;
  std::vector<std::string> log;
};

TEST_F(DrawServices, KindsLookAndDrawMode) {
  // The draw mode is global, so it is saved here and restored after the loop.
  const uint8_t savedMode = FormDrawMode;
  struct Case {
    uint8_t Kind;
    uint8_t DrawMode;
    uint8_t Border, Icons;
    bool Taskbar, Hardware;
  };
  constexpr uint8_t kAll = biSystemMenu | biMinimize | biMaximize;
  const Case cases[] = {
      {0, 1, 1, kAll, true, true},
      {3, 0, 6, biSystemMenu, false, false},  // a message box: GDI, no buttons, no taskbar
      {4, 1, 1, biSystemMenu | biMaximize, false, true},
      {5, 1, 4, kAll, true, true},
  };
  for (const Case& c : cases) {
    // Set before the services are made, because the new form takes its drawing flag from the mode:
    // 0 gives no hardware drawing, 1 gives it.
    FormDrawMode = c.DrawMode;
    TDrawFormServices* s = Make(c.Kind);
    EXPECT_EQ(s->Form->GetBorderStyle(), c.Border) << int(c.Kind);
    EXPECT_EQ(s->Form->GetBorderIcons(), c.Icons) << int(c.Kind);
    EXPECT_EQ(s->Form->GetShowInTaskbar(), c.Taskbar) << int(c.Kind);
    EXPECT_EQ(s->GetFlag(ffHardwareDrawing), c.Hardware) << int(c.Kind);
    // The way back from a root control to the services that own it.
    EXPECT_EQ(GetFormServices(s->RootControl), s);
  }
  FormDrawMode = savedMode;
  TDrawFormServices* s = Make(0);
  // The flag can also be switched in both directions after the form exists.
  s->SetFlag(ffHardwareDrawing, false);
  EXPECT_FALSE(s->GetFlag(ffHardwareDrawing));
  s->SetFlag(ffHardwareDrawing, true);
  EXPECT_TRUE(s->GetFlag(ffHardwareDrawing));
}

// Each case makes a fresh owner and popup, then touches only the owner. Closing has to undo both
// sides of the link: the entry in OwnedForms and the popup's Owner. If one side stayed, it could
// point at services that are already gone.
TEST_F(DrawServices, PopupsCloseWhenTheirOwnerIsTouched) {
  struct Case {
    const char* What;
    std::function<void(TDrawFormServices*)> Touch;
  };
  const Case cases[] = {
      {"client press", [](TDrawFormServices* m) { m->Form->MouseEvent(ssLeft, 5, 5, mbLeft, maPress); }},
      {"frame press", [](TDrawFormServices* m) { m->Form->Changed(fuFrameMouseDown); }},
      {"activated", [](TDrawFormServices* m) { m->Form->Changed(fuActivated); }},
      {"deactivated", [](TDrawFormServices* m) { m->Form->Changed(fuDeactivated); }},
      {"hidden", [](TDrawFormServices* m) { m->Form->SetVisible(false); }},
  };
  for (const Case& c : cases) {
    TDrawFormServices* main = Make(0);
    main->Show();
    TDrawFormServices* popup = Make(5);
    popup->ShowOwned(main);
    ASSERT_TRUE(popup->IsVisible()) << c.What;
    ASSERT_EQ(main->OwnedForms, (std::vector<TDrawFormServices*>{popup})) << c.What;
    EXPECT_EQ(popup->Owner, main);
    c.Touch(main);
    EXPECT_FALSE(popup->IsVisible()) << c.What;
    EXPECT_TRUE(main->OwnedForms.empty()) << c.What;
    EXPECT_EQ(popup->Owner, nullptr) << c.What;
  }
  // A popup hidden by itself leaves its owner's list; shown again it is back.
  TDrawFormServices* main = Make(0);
  main->Show();
  TDrawFormServices* popup = Make(5);
  popup->ShowOwned(main);
  // Hiding through the flag must unlink the popup just as closing by the owner does.
  popup->SetFlag(ffShown, false);
  EXPECT_TRUE(main->OwnedForms.empty());
  popup->ShowOwned(main);
  popup->ShowOwned(main);  // already visible: nothing
  EXPECT_EQ(main->OwnedForms.size(), 1u);
  // The owner going first leaves no dangling owner behind.
  made.erase(made.begin() + ptrdiff_t(made.size() - 2));
  // The last two entries of made are main and then popup, so erasing at size - 2 releases main
  // while the popup is still open. The popup's own pointer stays usable.
  EXPECT_EQ(popup->Owner, nullptr);
}

TEST_F(DrawServices, KeysGoToTheOpenPopup) {
  TDrawFormServices* main = Make(0);
  main->Show();
  auto wm = Watch(main, "main");
  Key(main, 'A');
  TDrawFormServices* popup = Make(5);
  auto wp = Watch(popup, "popup");
  popup->ShowOwned(main);
  Key(main, 'B');
  // Disabling the popup does not pass keys back to the owner: while it is open it still takes
  // them, and drops them.
  popup->SetEnabled(false);
  Key(main, 'C');  // a disabled popup swallows it
  popup->SetEnabled(true);
  popup->Form->Close();
  Key(main, 'D');
  main->SetEnabled(false);
  Key(main, 'E');
  // A reaches main, B the popup and D main again after the popup closes. C and E leave no entry,
  // because the form due to receive them was disabled.
  EXPECT_EQ(log, (std::vector<std::string>{"main:14", "popup:14", "main:14"}));
  EXPECT_TRUE(main->Form->InputDisabled);
}

// The form is 300 x 200 and may not go below 200 x 150. AdjustBounds gets only the proposed
// rectangle, so the dragged edge shows by its difference from the current bounds, and that edge
// gives way while the opposite one stays. Left dragged to 290 leaves a width of 110, so left
// becomes 400 - 200 = 200; right dragged to 150 becomes 100 + 200 = 300.
TEST_F(DrawServices, MinimumSizeWhileDraggingEitherEdge) {
  TDrawFormServices* s = Make(0);
  s->SetBoundsRect({100, 100, 400, 300});
  s->SetMinSize({200, 150});
  struct Case {
    win32::RECT Proposed, Expected;
  };
  const Case cases[] = {
      {{290, 100, 400, 300}, {200, 100, 400, 300}},
      {{100, 100, 150, 300}, {100, 100, 300, 300}},
      {{100, 280, 400, 300}, {100, 150, 400, 300}},
      {{100, 100, 400, 110}, {100, 100, 400, 250}},
  };
  for (const Case& c : cases) {
    win32::RECT r = c.Proposed;
    s->Form->AdjustBounds(r);
    EXPECT_TRUE(r.left == c.Expected.left && r.top == c.Expected.top && r.right == c.Expected.right &&
                r.bottom == c.Expected.bottom)
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

// An empty text: these tests need only the identity of the client, since notifications count just
// for the current one.
class TTextClient : public TTextInputClient {
 public:
  bool ReplaceText(StringView, int32_t, int32_t) override { return true; }
  String GetText(int32_t, int32_t) override { return String(); }
  int32_t TextLength() override { return 0; }
};

// Each begin adds a lock and each end removes one, with CompositionLocks holding the number still
// open. The count must never fall below zero, and it has to be paid back when the client changes,
// or the form would stay locked and stop painting.
TEST_F(DrawServices, CompositionHoldsPaintingUntilItEnds) {
  TDrawFormServices* s = Make(0);
  auto a = MakeRef<TTextClient>();
  auto b = MakeRef<TTextClient>();
  s->SetTextInputClient(a.Get());
  EXPECT_EQ(s->GetTextInputClient(), a.Get());
  TTextInputClient::Notify(a.Get(), tinBeginKey);
  EXPECT_EQ(s->Form->UpdateLock, 1);
  TTextInputClient::Notify(a.Get(), tinEndKey);
  EXPECT_EQ(s->Form->UpdateLock, 0);
  TTextInputClient::Notify(a.Get(), tinEndKey);  // unmatched: ignored
  EXPECT_EQ(s->Form->UpdateLock, 0);
  TTextInputClient::Notify(a.Get(), tinBeginKey);
  TTextInputClient::Notify(a.Get(), tinBeginKey);
  // Begins nest, so two ends would normally be needed to let painting go on.
  EXPECT_EQ(s->CompositionLocks, 2);
  // Another client: every pending lock goes at once.
  s->SetTextInputClient(b.Get());
  EXPECT_EQ(s->Form->UpdateLock, 0);
  EXPECT_EQ(s->CompositionLocks, 0);
  TTextInputClient::Notify(a.Get(), tinBeginKey);  // no longer current
  EXPECT_EQ(s->Form->UpdateLock, 0);
  // The clients are locals and end with the test, while the services live until TearDown, so the
  // current client is taken away first.
  s->SetTextInputClient(nullptr);
  EXPECT_EQ(s->GetTextInputClient(), nullptr);
}

TEST_F(DrawServices, ModalResultAndCloseActions) {
  TDrawFormServices* main = Make(0);
  TDrawFormServices* dialog = Make(3);
  // Closing then only hides the dialog, so the same services can run a second modal loop below.
  dialog->FreeOnClose = 0;
  // The hook runs while RunModal is waiting, which is where the owner's ModalCount must be 1.
  // EndModal(1) makes RunModal return true; closing the form instead makes it return false, and
  // the count is back to 0 after both.
  Ctl(dialog->Form).OnModal = [&] {
    EXPECT_EQ(main->ModalCount, 1);
    dialog->EndModal(1);
  };
  EXPECT_TRUE(dialog->RunModal(main));
  Ctl(dialog->Form).OnModal = [&] { dialog->Form->Close(); };
  EXPECT_FALSE(dialog->RunModal(main));
  EXPECT_EQ(main->ModalCount, 0);

  struct Case {
    int Query;  // -1 none, else its answer
    uint8_t FreeOnClose;
    uint8_t Action;
  };
  // A refusing query wins over FreeOnClose: answer 0 with 1 gives caNone. An agreeing or absent
  // query leaves the choice to FreeOnClose, where 0 hides and 1 frees.
  for (const Case& c : {Case{0, 1, caNone}, Case{1, 1, caFree}, Case{-1, 0, caHide}, Case{-1, 1, caFree}}) {
    dialog->OnCloseQuery = c.Query < 0 ? std::function<bool()>() : [q = c.Query] { return q != 0; };
    dialog->FreeOnClose = c.FreeOnClose;
    // A start value that no case expects, so an action left unwritten fails the check.
    uint8_t action = 99;
    dialog->Form->CloseQuery(action);
    EXPECT_EQ(action, c.Action) << c.Query << "/" << int(c.FreeOnClose);
  }
  dialog->OnCloseQuery = nullptr;
  dialog->FreeOnClose = 2;
  uint8_t action = 99;
  EXPECT_THROW(dialog->Form->CloseQuery(action), EAssertionFailed);
  // For an unknown FreeOnClose the action is already set to hide when the assertion is raised, so
  // a caller that catches it does not free the form.
  EXPECT_EQ(action, caHide);
  // Back to a known value, so that TearDown does not meet the bad one.
  dialog->FreeOnClose = 0;
}

TEST_F(DrawServices, ServicesOutliveTheirWindowInert) {
  // Counted before anything is made. The later counts must match it exactly, so one leaked form,
  // frame or service object is noticed.
  const int64_t live = LiveObjectCount();
  {
    TDrawFormServices* s = Make(0);
    s->SetCaption(u"x");
    TServiceForm* form = s->Form;
    // Frees the window while the services are still held in made. They must clear their Form
    // pointer, and every call after this has to cope with having no window.
    form->Release();  // the window is freed (closed with "free")
    EXPECT_EQ(s->Form, nullptr);
    EXPECT_FALSE(s->GetFlag(ffShown));
    // Filled with other numbers first, so the zero shows that the rectangle is written and not
    // just left alone.
    TRect r{1, 2, 3, 4};
    s->GetBoundsRect(r);
    EXPECT_EQ(r.Right, 0);
    s->SetCaption(u"y");
    EXPECT_TRUE(s->GetCaption().empty());
    s->UpdateNow();
    s->EndModal(1);
    EXPECT_FALSE(s->ModalLoop(nullptr));
    EXPECT_EQ(s->GetMenuServices(), nullptr);
    made.clear();
  }
  // Queued frees still count as live objects, so they are carried out before counting.
  LockFrames();
  UnlockFrames();
  EXPECT_EQ(LiveObjectCount(), live);
  // Releasing the services frees their window.
  Make(0);
  made.clear();
  LockFrames();
  UnlockFrames();
  EXPECT_EQ(LiveObjectCount(), live);
}

TEST_F(DrawServices, ClientPressReachesTheOwnersControlsAndClosesThePopup) {
  TDrawFormServices* main = Make(0);
  main->Show();
  struct TChild : TFrameControl {
    using TFrameControl::TFrameControl;
  };
  auto* child = new TChild(main->RootControl->CreateChildFrame());
  // Large enough to contain the press at (5, 5) further down.
  child->SetSize(20, 20);
  auto w = MakeRef<TWatch>();
  w->name = "child";
  w->log = &log;
  child->GetEvents()->AddHandler(ceMouse, w.Get());
  main->UpdateNow();
  TDrawFormServices* popup = Make(5);
  popup->ShowOwned(main);
  main->Form->MouseEvent(ssLeft, 5, 5, mbLeft, maPress);
  EXPECT_FALSE(popup->IsVisible());
  // The press that closes the popup is not used up by it: the child under the pointer receives it
  // exactly once.
  EXPECT_EQ(log, (std::vector<std::string>{"child:11"}));
  // Ends the press, so no button is still held when the form is torn down.
  main->Form->MouseEvent(0, 5, 5, mbLeft, maRelease);
}

TEST_F(DrawServices, WindowStateFlagsAndRestoredBounds) {
  TDrawFormServices* s = Make(0);
  // These are the bounds to come back to. Size and position changes made while maximised must not
  // replace them, so the normal left edge stays 30 after the move to 1920.
  s->SetBoundsRect({30, 40, 330, 240});
  s->SetFlag(ffMaximized, true);
  EXPECT_TRUE(s->GetFlag(ffMaximized));
  EXPECT_FALSE(s->GetFlag(ffMinimized));
  s->SetBoundsRect({0, 0, 1920, 1080});
  s->MoveTo(1920, 0);  // moved to another monitor while maximised
  TRect normal;
  s->GetNormalBounds(normal);
  EXPECT_EQ(normal.Left, 30);
  s->SetFlag(ffMaximized, false);
  TRect r;
  s->GetBoundsRect(r);
  EXPECT_TRUE(r.Left == 30 && r.Top == 40 && r.Right == 330 && r.Bottom == 240)
      << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
  s->SetFlag(ffMinimized, true);
  EXPECT_TRUE(s->GetFlag(ffMinimized));
  s->SetFlag(ffMinimized, false);
  EXPECT_EQ(s->Form->GetWindowState(), 0);
  // The root follows the client; a desktop switch repaints without harm.
  s->SetClientSize(200, 100);
  EXPECT_EQ(s->RootControl->Width, 200);
  EXPECT_EQ(s->RootControl->Height, 100);
  // Calls the hook's handler directly, standing in for a real desktop switch.
  s->DesktopHook->OnChange(nullptr);
  s->SetDefaultCursor(3);
  EXPECT_EQ(s->Form->DefaultCursor, 3);
}

TEST_F(DrawServices, MenuServicesMadeOnceFromTheFactoryWithTheFormsLook) {
  // The factory is global. It is put back right after the call under test and before the ASSERT,
  // which would leave the function early on failure.
  const TMenuServicesFactory saved = MenuServicesFactory;
  MenuServicesFactory = nullptr;
  TDrawFormServices* s = Make(0);
  // A missing factory is not remembered: the same services get their menus below, once a factory
  // is installed.
  EXPECT_EQ(s->GetMenuServices(), nullptr);  // no factory installed
  struct TMenus : TMenuServices {
    TMainMenuItem* CreateMainMenuItem(const String&) override { return nullptr; }
    void Popup(int32_t, int32_t, TMenuDesc*) override {}
  };
  // Hides the fixture's list of the same name within this test; here it counts the factory calls.
  int made = 0;
  TMenuStyleInfo seen;
  MenuServicesFactory = [&](win32::HWND, const TMenuStyleInfo& info) {
    ++made;
    seen = info;
    return TRef<TMenuServices>(MakeRef<TMenus>());
  };
  s->RootControl->GetStyles();
  TMenuServices* m = s->GetMenuServices();
  MenuServicesFactory = saved;
  ASSERT_TRUE(m);
  EXPECT_EQ(s->GetMenuServices(), m);
  // Two calls for the menu services, one call of the factory: the first result is kept.
  EXPECT_EQ(made, 1);
  TControlStyles* styles = s->RootControl->GetStyles();
  EXPECT_EQ(seen.Dark, styles->IsDark());
  // Red sits in bits 16 to 23 of the blended colour: 0x804020 shifted right by 16 gives 0x80, or
  // 128.
  EXPECT_EQ(seen.DisabledText.R, (styles->Store->BlendColor(0.5) >> 16) & 255);
  EXPECT_FALSE(s->IsModal());
}

// Adds nothing to the fixture, but gives the test a suite name of its own, by which a filter can
// select it or leave it out.
class DrawServicesGpu : public DrawServices {};

TEST_F(DrawServicesGpu, APanelFindsTheScreenOfItsForm) {
  // The surface factory has to be replaced before the form is made, so that its surface comes with
  // a 3D drawer. The cast below fails with any other kind.
  SurfaceFactory() = nullptr;
  InstallDev3DSurfaceFactory();
  TDrawFormServices* s = Make(0);
  auto* panel = TFormComponent::Create<TFrame3DPanel>(s->RootControl, true, false, false);
  ASSERT_TRUE(s->GetFlag(ffHardwareDrawing));
  auto* drawer = dynamic_cast<TDev3DDrawer*>(s->Form->Surface()->Drawer());
  ASSERT_TRUE(drawer);
  // The same pointer, not an equal screen: the panel, the form services and the form's drawer all
  // share one.
  EXPECT_EQ(panel->GetScreen(), drawer->Screen());
  EXPECT_EQ(s->Get3DScreen(), drawer->Screen());
  EXPECT_EQ(panel->Width, s->RootControl->Width);
}

}  // namespace

}  // namespace in_ovDrawFormServicesTest
