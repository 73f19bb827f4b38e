/*
 * Runs the menu services against a live application on SDL's offscreen video driver and checks
 * what comes out as events, native menu items and menu bars. A test builds a TMenuDesc, attaches
 * recording handlers and queues a popup with PopupAsync; nothing opens until messages are
 * processed. A track hook then feeds each menu window keys or mouse events as it opens, and the
 * handlers hold the result. Other tests skip the popup and call BuildMenu, the factories or
 * MakeMenuTheme directly. The hook is global, so it has to be cleared before whatever it captured
 * goes away.
 */
#include "app/winMenuServices.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/ovForms.h"
#include "app/winApplication.h"

namespace in_winMenuServicesTest {

using namespace win32;

namespace {

class TChoices : public TEventHandler {
 public:
  // Both casts are unchecked, so attach this handler only to events whose sender and data are menu
  // descriptions. The command is read from data and the caption from sender.
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override {
    auto* d = static_cast<TMenuDesc*>(data);
    Seen.push_back({tag, d->SelectedCommand(), static_cast<TMenuDesc*>(sender)->Caption});
  }
  struct TSeen {
    int32_t Tag;
    int32_t Command;
    String Menu;
  };
  // Entries hold their own values, so a test can check them after the event is over.
  std::vector<TSeen> Seen;
};

// Counts event 0 (the description going away).
class TGone : public TEventHandler {
 public:
  // The tag is ignored; only the registration, with kMenuDescDisposed, limits what is counted.
  void HandleEvent(TRefObject*, int32_t, TRefObject*) override { ++Count; }
  int Count = 0;
};

// A Win32 application, menu services without a form, and a key script for
// the menu windows that open.
class MenuServicesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before any video start-up, because SDL reads the variable then. The last
    // argument replaces a value already set in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    app = new TWinApplication();
    app->HandleNeeded();
    services = TRef<TWinMenuServices>::Adopt(new TWinMenuServices(nullptr, nullptr));
  }
  void TearDown() override {
    // The hook made by Keys captures this fixture, so it goes first. The services are released
    // next, while the application still exists, and Done is skipped if the application is already
    // finalised.
    SetMenuTrackHook(nullptr);
    services = nullptr;
    if (!app->Finalised()) app->Done();
    app->Release();
  }
  void Keys(std::vector<std::vector<WPARAM>> scripts) {
    scripts_ = std::move(scripts);
    opened_ = 0;
    // The hook runs once for each menu window, and opened_ picks its script: the first list goes
    // to the popup, the second to a sub-menu opened from it. Keys are posted, not sent, so the
    // menu's own message loop handles them after the hook returns. Windows beyond the last script
    // are counted but get no keys.
    SetMenuTrackHook([this](HWND w, HMENU) {
      if (opened_ < scripts_.size())
        for (WPARAM vk : scripts_[opened_]) PostMessageW(w, WM_KEYDOWN, vk, 0);
      ++opened_;
    });
  }
  // Runs the posted events until none is left.
  void Pump() {
    // Ten passes are a fixed bound; nothing checks that the queue is empty afterwards. A test that
    // needs a longer chain of messages needs more passes.
    for (int i = 0; i < 10; ++i) app->ProcessMessages();
  }
  TRef<TMenuDesc> Menu() {
    auto d = TRef<TMenuDesc>::Adopt(new TMenuDesc(u"Main"));
    d->AddCommand(u"Open", 101, true)->AddSeparator()->AddCommand(u"Gray", 102, false);
    auto sub = new TMenuDesc(u"Recent");
    sub->AddCommand(u"One", 201, true)->AddCommand(u"Two", 202, true);
    d->AddCommand(u"Recent", 0, true);
    // Indexes count the separator: Open is 0, the separator 1, Gray 2, Recent 3 and Close 4. The
    // tests rely on these positions, so add new entries at the end.
    d->Items[3].SubMenu = sub;
    d->AddCommand(u"Close", 103, true);
    d->Items[4].ShortCut = TShortCut{VK_DELETE, ssAlt | ssCtrl, 15};
    return d;
  }
  TWinApplication* app = nullptr;
  TRef<TWinMenuServices> services;
  std::vector<std::vector<WPARAM>> scripts_;
  size_t opened_ = 0;
};

TEST_F(MenuServicesWindow, ChosenPopupItemFiresThirteenWithItsCommand) {
  auto d = Menu();
  auto choices = MakeRef<TChoices>();
  d->SetHandler(choices.Get(), true, 13);
  // Open, (separator skipped), Gray, Recent, Close.
  Keys({{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}});
  // This only queues the request, which is why the handler has seen nothing until Pump runs.
  services->PopupAsync(20, 30, d.Get(), false);
  EXPECT_TRUE(services->IsPopupPending());
  EXPECT_TRUE(choices->Seen.empty());  // nothing before the GUI thread runs it
  Pump();
  ASSERT_EQ(choices->Seen.size(), 1u);
  EXPECT_EQ(choices->Seen[0].Tag, 13);
  EXPECT_EQ(choices->Seen[0].Command, 103);
  EXPECT_FALSE(services->IsPopupPending());
  // The native items carry the shortcut text.
  ASSERT_NE(services->PopupMenu.Get(), nullptr);
  // Item 4 is Close. Its display text joins the caption and the shortcut from Menu with a tab.
  services->PopupMenu->Items(4)->FillInfo();
  EXPECT_EQ(services->PopupMenu->Items(4)->DisplayText, u"Close\tAlt+Ctrl+Del");
}

TEST_F(MenuServicesWindow, ChoiceInASubMenuIsReportedOnTheSubMenu) {
  auto d = Menu();
  auto choices = MakeRef<TChoices>();
  d->SetHandler(choices.Get(), true, 1);
  // Three downs pass Open and Gray and reach Recent, and Right opens it with One already selected.
  // A single down in the second window therefore lands on Two, command 202.
  Keys({{VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT}, {VK_DOWN, VK_RETURN}});
  services->PopupAsync(0, 0, d.Get(), false);
  Pump();
  ASSERT_EQ(choices->Seen.size(), 1u);
  // The handler was set on the main description only, yet the choice in the sub-menu reaches it,
  // with the sub-menu as sender.
  EXPECT_EQ(choices->Seen[0].Command, 202);
  EXPECT_EQ(choices->Seen[0].Menu, u"Recent");
}

TEST_F(MenuServicesWindow, DismissedPopupFiresNothingAndReleasesTheMenuOnce) {
  auto gone = MakeRef<TGone>();
  auto choices = MakeRef<TChoices>();
  {
    auto d = Menu();
    d->AddHandler(kMenuDescDisposed, gone.Get());
    // Setting this handler leaves the disposal handler added above in place, as the final count of
    // 1 shows.
    d->SetHandler(choices.Get(), false, 13);
    Keys({{VK_ESCAPE}});
    services->PopupAsync(0, 0, d.Detach(), true);  // the request takes our reference
  }
  // The local reference was given away by Detach, so a count of 0 here means the queued request
  // keeps the description alive.
  EXPECT_EQ(gone->Count, 0);
  Pump();
  EXPECT_TRUE(choices->Seen.empty());
  // The native menu still names the description until the next popup.
  services->PopupMenu = nullptr;
  EXPECT_EQ(gone->Count, 1);
}

TEST_F(MenuServicesWindow, TheLaterOfTwoRequestsIsPending) {
  auto first = Menu();
  auto second = Menu();
  // There is a script for each request, so a menu window opened for either one would be closed.
  Keys({{VK_ESCAPE}, {VK_ESCAPE}});
  services->PopupAsync(0, 0, first.Get(), false);
  // Kept only to compare addresses. Do not read through it once the second request has replaced
  // the first.
  TPopupData* afterFirst = services->PendingPopup;
  services->PopupAsync(0, 0, second.Get(), false);
  EXPECT_NE(services->PendingPopup, afterFirst);
  EXPECT_EQ(services->PendingPopup->Menu, second.Get());
  Pump();
  EXPECT_EQ(services->PendingPopup, nullptr);
}

TEST_F(MenuServicesWindow, EmptyOrNilDescriptionsDoNothing) {
  auto empty = TRef<TMenuDesc>::Adopt(new TMenuDesc(u"Empty"));
  services->PopupAsync(0, 0, empty.Get(), false);
  services->PopupAsync(0, 0, nullptr, false);
  EXPECT_FALSE(services->IsPopupPending());
  EXPECT_EQ(services->PopupEventId, 0u);
}

TEST_F(MenuServicesWindow, BuildReusesItemsAndFollowsTheRecords) {
  auto d = Menu();
  d->DefaultIndex = 0;
  // The default mark comes from DefaultIndex and the other two from the record's flags; the native
  // item must combine all three.
  d->Items[0].Flags = midRadio | midChecked;
  // A sub-menu without items is a plain command (no arrow).
  auto emptySub = new TMenuDesc(u"Nothing");
  d->Items[4].SubMenu = emptySub;
  auto m = MakeRef<TOvMenu>();
  services->BuildMenu(d.Get(), m.Get());
  ASSERT_EQ(m->Count(), 5);
  EXPECT_EQ(m->Items(0)->Flags, mifDefault | mifRadio | mifChecked);
  EXPECT_EQ(m->Items(1)->Caption, u"-");
  EXPECT_EQ(m->Items(2)->Flags, mifDisabled);
  ASSERT_NE(m->Items(3)->SubMenu, nullptr);
  EXPECT_EQ(m->Items(3)->SubMenu->Count(), 2);
  EXPECT_EQ(m->Items(4)->SubMenu, nullptr);
  EXPECT_EQ(m->Items(4)->ShortCut.Key, VK_DELETE);
  // Remembered to show that the second build rewrites the first item in place and does not create
  // a new one.
  const uint32_t keptId = m->Items(0)->Id;
  // A shorter description drops the native items from the end.
  auto shorter = TRef<TMenuDesc>::Adopt(new TMenuDesc(u"Short"));
  shorter->AddCommand(u"Only", 1, true);
  // Going from five records to one removes items 1 to 4. Item 0 keeps its id but loses its old
  // caption and its default, radio and checked flags.
  services->BuildMenu(shorter.Get(), m.Get());
  ASSERT_EQ(m->Count(), 1);
  EXPECT_EQ(m->Items(0)->Id, keptId);
  EXPECT_EQ(m->Items(0)->Caption, u"Only");
  EXPECT_EQ(m->Items(0)->Flags, 0);
}

TEST_F(MenuServicesWindow, FactoriesAnswerNilWhereThereIsNothing) {
  ASSERT_TRUE(MenuServicesFactory);
  TMenuStyleInfo styles;
  EXPECT_EQ(MenuServicesFactory(0x7FFFFFF0, styles).Get(), nullptr);  // no form has this window
  // The file manager's context menu does not exist here.
  EXPECT_EQ(MakeShellMenuDesc(u"Z:\\tmp", {u"", u"a.txt"}, 2).Get(), nullptr);
  EXPECT_EQ(MakeShellMenuDesc(u"Z:\\tmp", {u"", u""}, 2).Get(), nullptr);
}

TEST_F(MenuServicesWindow, FormsGetServicesWithAMenuBar) {
  auto form = TRef<TOvForm>::Adopt(new TOvForm());
  const HWND window = form->Controller()->Handle();
  ASSERT_NE(window, 0);
  TMenuStyleInfo styles;
  TRef<TMenuServices> base = MenuServicesFactory(window, styles);
  auto* win = dynamic_cast<TWinMenuServices*>(base.Get());
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->Theme.Get(), nullptr);  // a light sheet: the system draws the bar
  const HMENU bar = GetMenu(window);
  ASSERT_NE(bar, 0);
  EXPECT_EQ(bar, win->MainMenu->Handle);
  EXPECT_FALSE(win->MainMenu->OwnerDraw);

  TRef<TMainMenuItem> file = TRef<TMainMenuItem>::Adopt(win->CreateMainMenuItem(u"&File"));
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  char16_t text[32];
  MENUITEMINFOW info;
  // The id is requested along with the text because the WM_COMMAND below has to carry it.
  info.fMask = MIIM_STRING | MIIM_ID;
  info.dwTypeData = text;
  // The buffer size in characters goes in here; the call overwrites it with the text length, so
  // set it again before reusing the record for text.
  info.cch = 32;
  ASSERT_TRUE(GetMenuItemInfoW(bar, 0, TRUE, &info));
  EXPECT_EQ(String(text), u"&File");
  // A command from the bar reaches the main item's OnClick through the
  // form's message hook.
  int clicks = 0;
  file->OnClick = [&clicks](TRefObject*) { ++clicks; };
  // SendMessageW returns after the message is handled, so the click can be checked without
  // pumping.
  SendMessageW(window, WM_COMMAND, info.wID, 0);
  EXPECT_EQ(clicks, 1);
  // Disabling changes the live bar.
  file->Disabled = 1;
  // The new Disabled value is pushed to the native bar by this call.
  file->Update();
  info.fMask = MIIM_STATE;
  ASSERT_TRUE(GetMenuItemInfoW(bar, 0, TRUE, &info));
  EXPECT_EQ(info.fState & MFS_GRAYED, MFS_GRAYED);
  // A drop-down appears once the sub-menu has items.
  file->SubMenu = TRef<TMenuDesc>::Adopt(new TMenuDesc(u"File"));
  file->SubMenu->AddCommand(u"Open", 1, true);
  file->UpdateSubMenu();
  auto* item = static_cast<TWinMainMenuItem*>(file.Get());
  ASSERT_NE(item->BarItem->SubMenu, nullptr);
  EXPECT_EQ(item->BarItem->SubMenu->Count(), 1);
  // Dropping the last reference takes the entry off the bar. The raw item pointer is stale from
  // here on.
  file = nullptr;
  EXPECT_EQ(GetMenuItemCount(bar), 0);
  // Releasing the services detaches the bar from the window and destroys it. The raw win pointer
  // is stale until it is assigned again below.
  base = nullptr;
  EXPECT_EQ(GetMenu(window), 0);
  EXPECT_FALSE(IsMenu(bar));
  // Dark sheets get the themed, owner-drawn bar.
  styles.Dark = true;
  base = MenuServicesFactory(window, styles);
  win = dynamic_cast<TWinMenuServices*>(base.Get());
  ASSERT_NE(win, nullptr);
  EXPECT_NE(win->Theme.Get(), nullptr);
  EXPECT_TRUE(win->MainMenu->OwnerDraw);
}

// The popup as a real SDL window, chosen by injected mouse input.
TEST(MenuServicesSDLWindow, InjectedClickFiresThirteen) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  auto* app = new TWinApplication();
  app->HandleNeeded();
  {
    auto services = TRef<TWinMenuServices>::Adopt(new TWinMenuServices(nullptr, nullptr));
    auto d = TRef<TMenuDesc>::Adopt(new TMenuDesc(u"Main"));
    d->AddCommand(u"Play", 7, true)->AddCommand(u"Pause", 8, true);
    auto choices = MakeRef<TChoices>();
    d->SetHandler(choices.Get(), false, 13);
    bool sdlWindow = false;
    // The lambda captures locals by reference, so it is cleared before this block ends.
    SetMenuTrackHook([&](HWND w, HMENU) {
      SDL_Window* sdl = GetSDLWindow(w);
      sdlWindow = sdl != nullptr;
      if (!sdl) {
        // Without an SDL window no click can be injected. Escape closes the menu, and the
        // sdlWindow check then reports the failure.
        PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
      }
      RECT r{};
      // Index 1 is Pause, so the click has to produce command 8.
      GetMenuWindowItemRect(w, 1, &r);
      SDL_Event e{};
      e.type = SDL_MOUSEBUTTONDOWN;
      e.button.windowID = SDL_GetWindowID(sdl);
      e.button.button = SDL_BUTTON_LEFT;
      e.button.clicks = 1;
      // SDL button events carry positions relative to their window; the middle of the item stays
      // clear of its edges.
      e.button.x = (r.left + r.right) / 2;
      e.button.y = (r.top + r.bottom) / 2;
      SDL_PushEvent(&e);
      // The same record is sent again, so the release has the window, button and position of the
      // press.
      e.type = SDL_MOUSEBUTTONUP;
      SDL_PushEvent(&e);
    });
    services->PopupAsync(50, 60, d.Get(), false);
    for (int i = 0; i < 10; ++i) app->ProcessMessages();
    SetMenuTrackHook(nullptr);
    EXPECT_TRUE(sdlWindow);
    ASSERT_EQ(choices->Seen.size(), 1u);
    EXPECT_EQ(choices->Seen[0].Command, 8);
  }
  // The block above has already released the services and the menu. The application goes next, and
  // SDL last.
  app->Done();
  app->Release();
  SDL_Quit();
}

TEST(MenuTheme, OnlyDarkSheetsGetATheme) {
  TMenuStyleInfo light;
  EXPECT_EQ(MakeMenuTheme(light).Get(), nullptr);
  TMenuStyleInfo dark;
  dark.Dark = true;
  // Three different numbers make a swapped channel visible: the background's red must be 3, the
  // last of them.
  dark.Font.Color2 = TFColor{1, 2, 3};
  dark.DisabledText = TFColor{9, 9, 9};
  auto theme = MakeMenuTheme(dark);
  ASSERT_NE(theme.Get(), nullptr);
  EXPECT_EQ(theme->Background.R, 3);
  EXPECT_EQ(theme->DisabledText.G, 9);
}

}  // namespace

}  // namespace in_winMenuServicesTest
