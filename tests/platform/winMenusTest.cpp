/*
 * Tests the Win32 menu calls: the item data, the lifetime of menus, and popup menus that are
 * really opened and driven by queued input. TrackPopupMenuEx returns only when the menu closes, so
 * a test first installs a track hook, which runs as a menu window opens and queues the keys,
 * clicks or SDL events that the menu's own loop then takes. Meanwhile OwnerProc records what the
 * owner window is told in a list shared by the tests, which they read through Seen. MenuWindow
 * tests add SDL with its offscreen driver, so that real window events and drawn pixels can be
 * checked too.
 */
#include "platform/win32/winMenus.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace in_winMenusTest {

using namespace win32;

namespace {

// One message as the owner got it, except for WM_MEASUREITEM: there wParam holds the item's id and
// lParam its item data, since the struct that the real lParam points to need not outlive the call.
struct TOwnerSeen {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// A function-local static, because OwnerProc is a plain function and cannot reach the fixture. It
// outlives each test, so SetUp empties it.
std::vector<TOwnerSeen>& OwnerSeen() {
  static std::vector<TOwnerSeen> seen;
  return seen;
}

LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITMENUPOPUP || msg == WM_COMMAND || msg == WM_ENTERMENULOOP || msg == WM_EXITMENULOOP)
    OwnerSeen().push_back({msg, wParam, lParam});
  if (msg == WM_MEASUREITEM) {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    OwnerSeen().push_back({msg, mi->itemID, static_cast<LPARAM>(mi->itemData)});
    // The height of 33 is what the tests later look for in the item's rectangle, as proof that the
    // owner's answer was used.
    mi->itemWidth = 50;
    mi->itemHeight = 33;
    return 1;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const char16_t kOwnerClass[] = u"MenuTestOwner";

// An owner window and a hook that posts a key script to each menu window
// that opens (one script per opening, in order).
class MenuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    OwnerSeen().clear();
    WNDCLASSW wc;
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = kOwnerClass;
    ASSERT_NE(RegisterClassW(wc), 0);
    owner_ = CreateWindowExW(0, kOwnerClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, 0, 0, 0, nullptr);
    ASSERT_NE(owner_, 0);
  }
  void TearDown() override {
    // The hook may refer to the fixture or to locals of a test body that has already ended, so it
    // goes first. The window must then be destroyed before its class can be unregistered.
    SetMenuTrackHook(nullptr);
    DestroyWindow(owner_);
    UnregisterClassW(kOwnerClass, 0);
    MSG m;
    // Drops input that no menu took, which could otherwise steer the menu of the next test.
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    }
  }
  // scripts[k] is posted to the k-th menu window that opens.
  void Script(std::vector<std::vector<WPARAM>> scripts) {
    scripts_ = std::move(scripts);
    opened_ = 0;
    SetMenuTrackHook([this](HWND w, HMENU) {
      // A window that opens after the scripts have run out gets no keys. A script must therefore
      // end with something that closes the menu, or TrackPopupMenuEx would go on waiting.
      if (opened_ < scripts_.size())
        for (WPARAM vk : scripts_[opened_]) PostMessageW(w, WM_KEYDOWN, vk, 0);
      ++opened_;
    });
  }
  std::vector<TOwnerSeen> Seen(UINT msg) {
    std::vector<TOwnerSeen> r;
    for (auto& s : OwnerSeen())
      if (s.msg == msg) r.push_back(s);
    return r;
  }
  HWND owner_ = 0;
  std::vector<std::vector<WPARAM>> scripts_;
  // Starts at 0 in every test, since gtest builds a new fixture object for each. A test that sets
  // its own hook can thus count openings without calling Script.
  size_t opened_ = 0;
};

// An id of 0 makes a separator, so real items need another id. The caller has to destroy the menu.
HMENU MakeMenu(std::initializer_list<std::pair<UINT, const char16_t*>> items) {
  HMENU m = CreatePopupMenu();
  for (auto& [id, text] : items)
    AppendMenuW(m, id == 0 ? MF_SEPARATOR : MF_STRING, id, text);
  return m;
}

using NativeMenus = MenuFixture;

TEST_F(NativeMenus, ItemInfoByPositionAndByCommand) {
  HMENU m = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(sub, MF_STRING, 77, u"deep"));
  String text = u"First\tCtrl+A";
  MENUITEMINFOW info;
  info.fMask = 0x3F;
  info.fState = MFS_CHECKED;
  info.wID = 5;
  info.dwItemData = 1234;
  info.dwTypeData = text.data();
  ASSERT_TRUE(InsertMenuItemW(m, 0, TRUE, &info));
  // With MF_POPUP the id argument carries the handle of the sub-menu, which is why it is cast.
  ASSERT_TRUE(AppendMenuW(m, MF_POPUP, static_cast<uint64_t>(sub), u"Sub"));
  // Inserting at position 0 puts the item in front.
  ASSERT_TRUE(AppendMenuW(m, MF_SEPARATOR, 0, u""));
  EXPECT_EQ(GetMenuItemCount(m), 3);
  EXPECT_EQ(GetMenuItemID(m, 0), 5u);
  EXPECT_EQ(GetMenuItemID(m, 1), UINT(-1));  // a sub-menu item
  EXPECT_EQ(GetSubMenu(m, 1), sub);

  MENUITEMINFOW out;
  char16_t buffer[64];
  out.fMask = MIIM_STATE | MIIM_DATA | MIIM_STRING | MIIM_FTYPE;
  out.dwTypeData = buffer;
  out.cch = 64;
  ASSERT_TRUE(GetMenuItemInfoW(m, 5, FALSE, &out));
  EXPECT_EQ(out.fState, MFS_CHECKED);
  EXPECT_EQ(out.dwItemData, 1234u);
  EXPECT_EQ(String(buffer), u"First\tCtrl+A");
  // 5 characters for "First", 1 for the tab and 6 for "Ctrl+A". The zero is not counted, although
  // the 64 passed in had to leave room for it.
  EXPECT_EQ(out.cch, 12u);
  // By command the search goes into sub-menus.
  out = MENUITEMINFOW{};
  out.fMask = MIIM_ID;
  ASSERT_TRUE(GetMenuItemInfoW(m, 77, FALSE, &out));
  EXPECT_EQ(out.wID, 77u);
  MENUITEMINFOW type;
  type.fMask = MIIM_FTYPE;
  type.fType = MFT_OWNERDRAW;
  // Changed by command through the parent and read back by position from sub, which shows that
  // both ways reach the same item.
  ASSERT_TRUE(SetMenuItemInfoW(m, 77, FALSE, &type));
  out.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(sub, 0, TRUE, &out));
  EXPECT_EQ(out.fType, MFT_OWNERDRAW);
  // Unknown items and menus fail.
  EXPECT_FALSE(GetMenuItemInfoW(m, 9999, FALSE, &out));
  // Three items occupy positions 0 to 2, so 3 is the first one past the end.
  EXPECT_FALSE(GetMenuItemInfoW(m, 3, TRUE, &out));
  EXPECT_FALSE(GetMenuItemInfoW(0x7FFFFFFF, 0, TRUE, &out));
  EXPECT_EQ(GetMenuItemCount(0x7FFFFFFF), -1);
  // RemoveMenu keeps the sub-menu, DestroyMenu takes it along.
  ASSERT_TRUE(RemoveMenu(m, 1, MF_BYPOSITION));
  EXPECT_TRUE(IsMenu(sub));
  // Attached again so that destroying m takes it along; a removed sub-menu would otherwise need
  // its own DestroyMenu.
  ASSERT_TRUE(AppendMenuW(m, MF_POPUP, static_cast<uint64_t>(sub), u"Sub"));
  ASSERT_TRUE(DestroyMenu(m));
  EXPECT_FALSE(IsMenu(m));
  EXPECT_FALSE(IsMenu(sub));
}

TEST_F(NativeMenus, DeleteMenuDestroysTheSubMenu) {
  HMENU m = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(m, MF_POPUP, static_cast<uint64_t>(sub), u"Sub");
  ASSERT_TRUE(DeleteMenu(m, 0, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_EQ(GetMenuItemCount(m), 0);
  DestroyMenu(m);
}

TEST_F(NativeMenus, MenuBarBelongsToItsWindow) {
  HMENU bar = CreateMenu();
  ASSERT_TRUE(SetMenu(owner_, bar));
  EXPECT_EQ(GetMenu(owner_), bar);
  EXPECT_TRUE(DrawMenuBar(owner_));
  ASSERT_TRUE(DestroyMenu(bar));
  // The window forgets a destroyed bar by itself, so GetMenu does not hand out a dead handle.
  EXPECT_EQ(GetMenu(owner_), 0);
  EXPECT_FALSE(SetMenu(0x7FFFFFF0, 0));
}

TEST_F(NativeMenus, KeysChooseAndSkipSeparators) {
  struct TCase {
    std::vector<WPARAM> keys;
    UINT expected;
  } cases[] = {
      {{VK_DOWN, VK_RETURN}, 10},
      {{VK_DOWN, VK_DOWN, VK_RETURN}, 30},         // the separator is skipped
      {{VK_UP, VK_RETURN}, 40},                    // wraps to the last item
      {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 0}, // 40 is disabled: no choice ...
      {{VK_ESCAPE}, 0},
      {{VK_RETURN, VK_ESCAPE}, 0},                 // nothing selected
  };
  for (const TCase& c : cases) {
    // Nothing is selected at first, so the first Down lands on Ten at position 0. The second
    // passes the separator at 1 and lands on Thirty at 2.
    HMENU m = MakeMenu({{10, u"Ten"}, {0, u""}, {30, u"Thirty\tPgUp"}, {40, u"Forty"}});
    {
      MENUITEMINFOW st;
      st.fMask = MIIM_STATE;
      // Only the case with four keys greys item 40. The case that wraps up to it needs it enabled,
      // and the other cases that expect 0 have one or two keys.
      st.fState = c.expected == 0 && c.keys.size() == 4 ? MFS_GRAYED : 0;
      SetMenuItemInfoW(m, 40, FALSE, &st);
    }
    std::vector<WPARAM> keys = c.keys;
    if (c.keys.size() == 4) keys.push_back(VK_ESCAPE);  // ... so the menu is closed by Escape
    Script({keys});
    // The counts below are for a single opening, so what earlier cases recorded has to go.
    OwnerSeen().clear();
    EXPECT_EQ(static_cast<UINT>(TrackPopupMenuEx(m, TPM_RETURNCMD, 10, 10, owner_, nullptr)), c.expected);
    // The owner heard of the opening, and no command was posted.
    ASSERT_EQ(Seen(WM_INITMENUPOPUP).size(), 1u);
    EXPECT_EQ(static_cast<HMENU>(Seen(WM_INITMENUPOPUP)[0].wParam), m);
    EXPECT_EQ(Seen(WM_ENTERMENULOOP).size(), 1u);
    EXPECT_EQ(Seen(WM_EXITMENULOOP).size(), 1u);
    DestroyMenu(m);
  }
}

TEST_F(NativeMenus, WithoutReturnCmdTheChoiceIsPostedAsCommand) {
  HMENU m = MakeMenu({{0x12345, u"Big id"}});
  Script({{VK_DOWN, VK_RETURN}});
  EXPECT_EQ(TrackPopupMenuEx(m, 0, 0, 0, owner_, nullptr), TRUE);
  MSG msg;
  // The command is posted, not sent, so it waits in the queue until taken here. Cut to 16 bits,
  // the id would arrive as 0x2345.
  ASSERT_TRUE(PeekMessageW(&msg, owner_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  // The whole id arrives, even above 16 bits.
  EXPECT_EQ(msg.wParam, 0x12345u);
  EXPECT_EQ(msg.lParam, 0);
  DestroyMenu(m);
}

TEST_F(NativeMenus, SubMenusOpenWithRightAndCloseWithLeft) {
  HMENU sub = MakeMenu({{21, u"Inner A"}, {22, u"Inner B"}});
  HMENU m = MakeMenu({{11, u"Outer"}});
  AppendMenuW(m, MF_POPUP, static_cast<uint64_t>(sub), u"More");
  // Open the sub-menu, close it again, reopen and take its second item.
  SetMenuTrackHook([this, sub](HWND w, HMENU menu) {
    if (opened_ == 0) {
      EXPECT_NE(menu, sub);
      for (WPARAM vk : {VK_DOWN, VK_DOWN, VK_RIGHT}) PostMessageW(w, WM_KEYDOWN, vk, 0);
    } else if (opened_ == 1) {
      EXPECT_EQ(GetMenuWindowSelection(w), 0);  // Right selects the first item
      PostMessageW(w, WM_KEYDOWN, VK_LEFT, 0);
      // This window is gone after Left; keys sent anywhere reach the menu.
      PostMessageW(owner_, WM_KEYDOWN, VK_RIGHT, 0);
    } else {
      EXPECT_EQ(menu, sub);
      PostMessageW(w, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageW(w, WM_KEYDOWN, VK_RETURN, 0);
    }
    ++opened_;
  });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 22);
  auto inits = Seen(WM_INITMENUPOPUP);
  // One message for the outer menu and one for each of the two openings of sub.
  ASSERT_EQ(inits.size(), 3u);
  EXPECT_EQ(static_cast<HMENU>(inits[1].wParam), sub);
  EXPECT_EQ(LOWORD(inits[1].lParam), 1);  // its position in the parent
  DestroyMenu(m);
}

TEST_F(NativeMenus, OwnerDrawnItemsAreMeasuredByTheOwner) {
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_OWNERDRAW, 8, u"");
  MENUITEMINFOW data;
  data.fMask = MIIM_DATA;
  data.dwItemData = 0xABCD;
  SetMenuItemInfoW(m, 8, FALSE, &data);
  RECT r{};
  SetMenuTrackHook([&r](HWND w, HMENU) {
    // Read inside the hook because the menu window exists only while the menu is tracked. The
    // owner has been asked for the size by then, so the rectangle already has its final height.
    GetMenuWindowItemRect(w, 0, &r);
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 0);
  auto measured = Seen(WM_MEASUREITEM);
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].wParam, 8u);
  EXPECT_EQ(measured[0].lParam, 0xABCD);
  EXPECT_EQ(r.bottom - r.top, 33);
  DestroyMenu(m);
}

TEST_F(NativeMenus, ClickElsewhereDismissesAndBadArgumentsFail) {
  HMENU m = MakeMenu({{1, u"One"}});
  // The click goes to the owner and not to the menu window, so it counts as a click outside and
  // closes the menu without a choice.
  SetMenuTrackHook([this](HWND, HMENU) { PostMessageW(owner_, WM_LBUTTONDOWN, MK_LBUTTON, 0); });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 0);
  SetMenuTrackHook(nullptr);
  EXPECT_FALSE(TrackPopupMenuEx(0x7FFFFFFF, TPM_RETURNCMD, 0, 0, owner_, nullptr));
  EXPECT_FALSE(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, 0x7FFFFFF0, nullptr));
  DestroyMenu(m);
}

TEST_F(NativeMenus, QuitEndsTheMenuAndStaysQueued) {
  HMENU m = MakeMenu({{1, u"One"}});
  SetMenuTrackHook([](HWND, HMENU) { PostQuitMessage(3); });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 0);
  MSG msg;
  // GetMessageW returns 0 only for WM_QUIT, with the exit code in wParam. This shows that the
  // menu's loop ended on the message but left it for the caller's loop.
  EXPECT_EQ(GetMessageW(&msg, 0, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
  DestroyMenu(m);
}

// ---- Real SDL windows (offscreen driver) ---------------------------------------

class MenuWindowFixture : public MenuFixture {
 protected:
  void SetUp() override {
    // Must come before SDL_Init, which picks the video driver. SDL is also started before the
    // owner window is created and, in TearDown, shut down after it is destroyed.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    MenuFixture::SetUp();
  }
  void TearDown() override {
    MenuFixture::TearDown();
    SDL_Quit();
  }
};

using MenuWindow = MenuWindowFixture;

TEST_F(MenuWindow, InjectedMouseInputChoosesAnItem) {
  HMENU m = MakeMenu({{101, u"Open"}, {0, u""}, {103, u"Close\tAlt+Ctrl+Del"}});
  bool wasSDLWindow = false;
  SetMenuTrackHook([&](HWND w, HMENU) {
    SDL_Window* sdl = GetSDLWindow(w);
    wasSDLWindow = sdl != nullptr;
    if (!sdl) {
      // Closes the menu when there is no SDL window to aim at, so the test fails on its checks
      // instead of waiting for input.
      PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
    RECT r{};
    // Index 2 is "Close", as the separator counts as item 1. The rectangle is relative to the menu
    // window, as SDL's mouse positions are, so opening the menu at 30, 40 needs no correction.
    GetMenuWindowItemRect(w, 2, &r);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(sdl);
    e.motion.x = (r.left + r.right) / 2;
    e.motion.y = (r.top + r.bottom) / 2;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(sdl);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.clicks = 1;
    e.button.x = (r.left + r.right) / 2;
    e.button.y = (r.top + r.bottom) / 2;
    SDL_PushEvent(&e);
    // The release reuses the press event, keeping its window, button and position.
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
  });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 30, 40, owner_, nullptr), 103);
  EXPECT_TRUE(wasSDLWindow);
  DestroyMenu(m);
}

TEST_F(MenuWindow, InjectedKeysChooseAnItem) {
  HMENU m = MakeMenu({{201, u"One"}, {202, u"Two"}});
  SetMenuTrackHook([&](HWND w, HMENU) {
    SDL_Window* sdl = GetSDLWindow(w);
    ASSERT_NE(sdl, nullptr);
    // The first Down selects One and the second Two, so Return gives 202. These keys arrive as SDL
    // events, so their translation into menu keys is tested as well.
    for (SDL_Keycode sym : {SDLK_DOWN, SDLK_DOWN, SDLK_RETURN}) {
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = SDL_GetWindowID(sdl);
      e.key.state = SDL_PRESSED;
      e.key.keysym.sym = sym;
      e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
      SDL_PushEvent(&e);
    }
  });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 202);
  DestroyMenu(m);
}

// The colour of a window's pixel as SDL shows it ($RRGGBB).
uint32_t ShownPixel(SDL_Window* sdl, int x, int y) {
  SDL_Surface* s = SDL_GetWindowSurface(sdl);
  // 0xDEADBEEF marks a pixel that cannot be read. It cannot be mistaken for a colour, since real
  // results keep the top byte at 0.
  if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h || s->format->BytesPerPixel != 4) return 0xDEADBEEF;
  uint32_t raw = 0;
  // The pitch is in bytes and may be larger than the width times 4, so rows are stepped by it and
  // only x is scaled.
  std::memcpy(&raw, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
  uint8_t r = 0, g = 0, b = 0;
  SDL_GetRGB(raw, s->format, &r, &g, &b);
  return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

TEST_F(MenuWindow, ItemBitmapsWidenTheCheckColumnAndBlend) {
  // 12 x 30, top-down, premultiplied: columns 0-3 opaque red, 4-7 half red,
  // 8-11 transparent.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 12;
  bi.bmiHeader.biHeight = -30;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, 0, 0);
  ASSERT_NE(bmp, nullptr);
  auto* px = static_cast<uint32_t*>(bits);
  // Premultiplied means that red is already scaled by alpha: half red is 0x80800000, not
  // 0x80FF0000. A row of 12 pixels is 48 bytes and needs no padding, so y * 12 + x finds the
  // pixel.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 12; ++x) px[y * 12 + x] = x < 4 ? 0xFFFF0000u : x < 8 ? 0x80800000u : 0u;
  HMENU m = MakeMenu({{1, u"Plain"}, {2, u"Pictured"}});
  MENUITEMINFOW b;
  b.fMask = MIIM_BITMAP;
  b.hbmpItem = bmp;
  ASSERT_TRUE(SetMenuItemInfoW(m, 2, FALSE, &b));
  RECT plain{}, pictured{};
  uint32_t opaque = 0, half = 0, clear = 0;
  SetMenuTrackHook([&](HWND w, HMENU) {
    GetMenuWindowItemRect(w, 0, &plain);
    GetMenuWindowItemRect(w, 1, &pictured);
    // Sent, not posted, so the painting is finished before the pixels are read below.
    SendMessageW(w, WM_PAINT, 0, 0);
    SDL_Window* sdl = GetSDLWindow(w);
    const int mid = (pictured.top + pictured.bottom) / 2;
    // The bitmap begins 2 pixels inside the item's left edge. Offsets 1, 5 and 9 then fall within
    // its opaque, half red and transparent columns.
    opaque = ShownPixel(sdl, pictured.left + 2 + 1, mid);
    half = ShownPixel(sdl, pictured.left + 2 + 5, mid);
    clear = ShownPixel(sdl, pictured.left + 2 + 9, mid);
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 0);
  EXPECT_EQ(plain.bottom - plain.top, 20);
  EXPECT_EQ(pictured.bottom - pictured.top, 30);  // as high as its bitmap
  EXPECT_EQ(opaque, 0xFF0000u);
  // Half red over the menu's grey 0xF0: 0x80 + 0xF0 x 127 / 255.
  EXPECT_EQ(half, 0xF77777u);
  EXPECT_EQ(clear, 0xF0F0F0u);
  DestroyMenu(m);
  // The test made the bitmap and deletes it itself, once the menu that refers to it is gone.
  DeleteObject(bmp);
}

TEST_F(NativeMenus, CallbackBitmapsAreMeasuredByTheOwner) {
  HMENU m = MakeMenu({{5, u"Called back"}});
  MENUITEMINFOW b;
  b.fMask = MIIM_BITMAP | MIIM_DATA;
  // A special value and not a real bitmap: the owner is asked for the size through WM_MEASUREITEM,
  // although the item is not owner-drawn. There is nothing to delete afterwards.
  b.hbmpItem = HBMMENU_CALLBACK;
  b.dwItemData = 0x5150;
  ASSERT_TRUE(SetMenuItemInfoW(m, 5, FALSE, &b));
  RECT r{};
  SetMenuTrackHook([&r](HWND w, HMENU) {
    GetMenuWindowItemRect(w, 0, &r);
    PostMessageW(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_EQ(TrackPopupMenuEx(m, TPM_RETURNCMD, 0, 0, owner_, nullptr), 0);
  auto measured = Seen(WM_MEASUREITEM);
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].wParam, 5u);
  EXPECT_EQ(measured[0].lParam, 0x5150);
  EXPECT_EQ(r.bottom - r.top, 33);  // the owner's answer
  DestroyMenu(m);
}

}  // namespace

}  // namespace in_winMenusTest
