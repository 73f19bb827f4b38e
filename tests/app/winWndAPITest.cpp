/*
 * Drives the window API layer through real windows on SDL's offscreen video driver and checks what
 * reaches their window procedures. The fixture registers one window class per test, and BaseProc,
 * its procedure, writes selected messages to a shared log that tests compare with the expected
 * order. Tests of input push SDL events and pump the queue, while the subclassing tests send
 * messages directly through a chain of hook, upper subclass and base procedure. The last test
 * needs no window, so it runs without the fixture.
 */
#include "app/winWndAPI.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/winWndUtils.h"
#include "foundation/ovException.h"

namespace in_winWndAPITest {

using namespace win32;

namespace {

std::vector<UINT>& BaseLog() {
  static std::vector<UINT> log;
  return log;
}

LRESULT BaseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only these messages are logged, so that the sizing, painting and activation traffic of a
  // window cannot disturb the exact sequences the tests compare.
  if (msg >= WM_USER || msg == WM_DESTROY || msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_LBUTTONDOWN)
    BaseLog().push_back(msg);
  // 99 marks an answer from this procedure: the hook handler in the unhook test would give 7
  // instead.
  if (msg == WM_USER + 9) return 99;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A second subclass installed above the hook.
WNDPROC gUpperPrev = nullptr;
int gUpperCalls = 0;
LRESULT UpperProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ++gUpperCalls;
  return CallWindowProcW(gUpperPrev, hwnd, msg, wParam, lParam);
}

const char16_t kClass[] = u"TestWndAPIWindow";

class WndAPIWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede SDL_Init, which picks the video driver; the 1 overrides a value already in the
    // environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    BaseLog().clear();
    WNDCLASSW wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &BaseProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(WndAPIClass->RegisterClass(wc), 0);
  }
  void TearDown() override {
    // Windows go before their class, since a class with live windows cannot be unregistered. Tests
    // may have destroyed some already, hence the IsWindow check.
    for (HWND h : made_)
      if (IsWindow(h)) WndAPIClass->DestroyWindow(h);
    EXPECT_TRUE(WndAPIClass->UnregisterClass(kClass, kProgramModule));
    SDL_Quit();
  }
  // The bounds tests rely on this rectangle: left 30 and width 300 give right 330, top 40 and
  // height 200 give bottom 240. A failed creation returns 0 and is not recorded for TearDown.
  HWND Make(uint32_t style) {
    TWndCreateParams p;
    p.ClassName = kClass;
    p.Caption = u"Window";
    p.Style = style;
    p.X = 30;
    p.Y = 40;
    p.Width = 300;
    p.Height = 200;
    HWND h = WndAPIClass->CreateWindow(p, nullptr);
    if (h) made_.push_back(h);
    return h;
  }
  // Runs until the queue is empty, so a character message that TranslateMessage posts for a key is
  // dispatched in the same call.
  void Pump() {
    MSG m;
    while (WndAPIClass->PeekMessage(m, 0, 0, 0, PM_REMOVE)) {
      WndAPIClass->TranslateMessage(m);
      WndAPIClass->DispatchMessage(m);
    }
  }
  std::vector<HWND> made_;
};

TEST_F(WndAPIWindow, WindowReceivesTranslatedSDLInput) {
  HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_NE(GetSDLWindow(h), nullptr);
  String text;
  WndAPIClass->GetWindowText(text, h);
  EXPECT_EQ(text, u"Window");
  // Creation and showing leave messages behind; they are drained and the log cleared so that only
  // the input pushed below is compared.
  Pump();
  BaseLog().clear();
  uint32_t id = SDL_GetWindowID(GetSDLWindow(h));
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = 1;
  SDL_PushEvent(&e);
  // SDL_PushEvent copies the event, so the variable can be reused; zeroing it also terminates the
  // text set further down.
  e = {};
  e.type = SDL_KEYDOWN;
  e.key.windowID = id;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  e.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = id;
  e.text.text[0] = 'z';
  SDL_PushEvent(&e);
  Pump();
  // Escape's character comes from translation, right behind its key.
  EXPECT_EQ(BaseLog(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR, WM_CHAR}));
}

TEST_F(WndAPIWindow, HookHandlerSeesMessagesAndWMDestroyOnce) {
  HWND h = Make(0);
  std::vector<UINT> seen;
  WNDPROC prev = TWndAPI::HookWindow(h, [&](TWndHookMsg& m) -> int32_t {
    seen.push_back(m.Msg);
    return m.Msg == WM_USER + 1 ? -1 : 0;
  });
  EXPECT_EQ(prev, &BaseProc);
  // A 32-bit -1 is a 64-bit -1.
  EXPECT_EQ(WndAPIClass->SendMessage(h, WM_USER + 1, 0, 0), -1);
  EXPECT_TRUE(WndAPIClass->DestroyWindow(h));
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_DESTROY}));
  // The handler took WM_DESTROY instead of the base procedure.
  EXPECT_TRUE(BaseLog().empty());
  // The entry is gone: unhooking now does nothing.
  TWndAPI::UnhookWindow(h, prev);
}

TEST_F(WndAPIWindow, UnhookUnderAnotherSubclassForwardsThenRestores) {
  HWND h = Make(0);
  int handlerCalls = 0;
  WNDPROC prev = TWndAPI::HookWindow(h, [&](TWndHookMsg&) -> int32_t {
    ++handlerCalls;
    return 7;
  });
  gUpperCalls = 0;
  // UpperProc now sits above the hook and keeps the hook's address as its next procedure, so
  // unhooking cannot simply write prev back without cutting UpperProc out of the chain.
  gUpperPrev = reinterpret_cast<WNDPROC>(
      WndAPIClass->SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UpperProc)));
  EXPECT_EQ(gUpperPrev, &TWndAPI::HookWndProc);
  TWndAPI::UnhookWindow(h, prev);
  // The hook forwards to the procedure it replaced.
  EXPECT_EQ(WndAPIClass->SendMessage(h, WM_USER + 9, 0, 0), 99);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_EQ(gUpperCalls, 1);
  // The upper subclass goes; the next message puts the base procedure back.
  WndAPIClass->SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gUpperPrev));
  EXPECT_EQ(WndAPIClass->SendMessage(h, WM_USER + 9, 0, 0), 99);
  EXPECT_EQ(WndAPIClass->GetWindowLongPtr(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&BaseProc));
  // A hook from another thread fails its check.
  std::thread([h] {
    EXPECT_THROW(TWndAPI::HookWindow(h, [](TWndHookMsg&) { return 0; }), EAssertionFailed);
  }).join();
  EXPECT_THROW(TWndAPI::HookWindow(0x7FFFFFFF, [](TWndHookMsg&) { return 0; }), EAssertionFailed);
}

TEST_F(WndAPIWindow, ShowWindowLaterOnlySetsThePlacementAndBoundsOfMinimised) {
  HWND h = Make(WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(MainThreadID, GetCurrentThreadId());
  // With false as the last argument the new state is read back from the placement at once, without
  // pumping. The normal rectangle must stay the one given at creation.
  EXPECT_TRUE(WndAPIClass->ShowWindow(h, TWndShowState::ShowMaximized, false));
  WINDOWPLACEMENT wp;
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  EXPECT_EQ(wp.rcNormalPosition.left, 30);
  EXPECT_EQ(wp.rcNormalPosition.bottom, 240);
  WndAPIClass->ShowWindow(h, TWndShowState::Minimize, true);
  EXPECT_TRUE(IsIconic(h));
  // While minimised, the bounds reported are those of the restored window, not of an icon.
  RECT r = WndAPIClass->GetWindowBounds(h);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right, 330);
  EXPECT_EQ(r.bottom, 240);
  // A restore goes back to the maximised state it came from.
  WndAPIClass->ShowWindow(h, TWndShowState::Restore, true);
  EXPECT_TRUE(IsZoomed(h));
}

TEST_F(WndAPIWindow, ChildBoundsAreInTheParentsClientCoordinates) {
  HWND parent = Make(WS_OVERLAPPEDWINDOW);
  TWndCreateParams p;
  p.ClassName = kClass;
  p.Style = WS_CHILD;
  p.X = 5;
  p.Y = 6;
  p.Width = 50;
  p.Height = 60;
  p.Parent = parent;
  // Not recorded in made_, because destroying the parent ends the child too.
  HWND child = WndAPIClass->CreateWindow(p, nullptr);
  ASSERT_NE(child, 0);
  RECT screen;
  GetWindowRect(child, &screen);
  // The parent's left 30 plus the child's 5.
  EXPECT_EQ(screen.left, 35);
  RECT r = WndAPIClass->GetWindowBounds(child);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 55);
  EXPECT_EQ(r.bottom, 66);
  WndAPIClass->DestroyWindow(parent);  // takes the child along
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(WndAPIWindow, StoredHooksAnswerForTheirWindow) {
  HWND h = Make(0);
  WNDPROC proc = StoreHook(h, [](TWndHookMsg& m) -> LRESULT { return static_cast<LRESULT>(m.WParam) + 1; });
  EXPECT_EQ(proc(h, WM_USER, 41, 0), 42);
  // The stored procedure is bound to one handle: any other gets 0 rather than 41 + 1.
  EXPECT_EQ(proc(h + 1, WM_USER, 41, 0), 0);
  EXPECT_TRUE(RemoveStoredHook(h));
  EXPECT_FALSE(RemoveStoredHook(h));
  // The procedure stays callable after its hook is removed and then answers 0.
  EXPECT_EQ(proc(h, WM_USER, 41, 0), 0);
}

TEST(WndAPI, TextBuffersAndReplacement) {
  char16_t* b = WndAPIClass->TextToBuffer(u"abc");
  ASSERT_NE(b, nullptr);
  String s;
  // A length of -1 reads up to the terminator; 2 takes just the first two characters.
  WndAPIClass->BufferToText(s, b, -1);
  EXPECT_EQ(s, u"abc");
  WndAPIClass->BufferToText(s, b, 2);
  EXPECT_EQ(s, u"ab");
  WndAPIClass->FreeText(b);
  EXPECT_EQ(WndAPIClass->TextToBuffer(u""), nullptr);
  // A replacement class answers for every caller.
  struct TFake : TWndAPI {
    uint32_t RegisterWindowMessage(const String&) override { return 77; }
  };
  // Exchange hands back the previous object. It is held here and put back below, since the other
  // tests use the same global.
  TRef<TWndAPI> old = WndAPIClass.Exchange(MakeRef<TFake>());
  EXPECT_EQ(WndAPIClass->RegisterWindowMessage(u"x"), 77u);
  WndAPIClass.Exchange(old);
  EXPECT_NE(WndAPIClass->RegisterWindowMessage(u"x"), 77u);
  EXPECT_EQ(ShowStateCode(TWndShowState::ShowNormal), SW_SHOWNORMAL);
  EXPECT_EQ(ShowStateCode(TWndShowState::ShowMinNoActive), SW_SHOWMINNOACTIVE);
}

}  // namespace

}  // namespace in_winWndAPITest
