// The window layer's bounds on SDL's waits for the X server: a window
// manager that takes the map requests but does not answer them (as one that
// is starting, slow or stuck) must not hang showing a window or changing its
// border, and a window it takes over late stays visible. The test plays
// that manager on its own X server; carrying out what it is asked, it also
// checks how windows look while they change: black where nothing drew yet,
// never at the old size in a new place, free to grow when maximized.
// gtest first: Xlib defines macros (None, Bool) that gtest's names collide with.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/XServer.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winX11.h"

namespace in_winX11Test {

namespace {

class X11StuckManagerWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = server_.Start(false);
    if (!why.empty()) GTEST_SKIP() << why;
    manager_ = XOpenDisplay(server_.Display().c_str());
    ASSERT_NE(manager_, nullptr);
    // Map requests of top-level windows now come here, and wait. The
    // manager announces itself as managers do, so SDL counts on one.
    const Window root = DefaultRootWindow(manager_);
    XSelectInput(manager_, root, SubstructureRedirectMask);
    const Window check = XCreateSimpleWindow(manager_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(manager_, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {root, check})
      XChangeProperty(manager_, w, supporting, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check), 1);
    XSync(manager_, False);
    // The manager never answers by itself: no need to give it long.
    previousWait_ = win32::X11MapWaitMs();
    win32::SetX11MapWaitMs(200);
    setenv("DISPLAY", server_.Display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL cannot use the X server: " << SDL_GetError();
    sdlUp_ = true;
    window_ = SDL_CreateWindow("stuck", 10, 10, 200, 100, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr);
    // A hang ends the program with a message rather than at ctest's time-out.
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> l(lock_);
      if (!done_.wait_for(l, std::chrono::seconds(60), [this] { return finished_; })) {
        std::fprintf(stderr, "an X11 wait did not end\n");
        std::abort();
      }
    });
  }
  void TearDown() override {
    if (watchdog_.joinable()) {
      {
        std::lock_guard<std::mutex> l(lock_);
        finished_ = true;
      }
      done_.notify_all();
      watchdog_.join();
    }
    if (window_) SDL_DestroyWindow(window_);
    if (sdlUp_) SDL_Quit();
    if (manager_) XCloseDisplay(manager_);
    win32::SetX11MapWaitMs(previousWait_);
  }

  // A plain popup window of a class of its own, shown; 0 when it could not
  // be made. DestroyPopup ends it and its class.
  win32::HWND ShowPopup(const char16_t* className, int x, int y, int w, int h) {
    using namespace win32;
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    };
    wc.lpszClassName = className;
    if (RegisterClassW(wc) == 0) return 0;
    const HWND hwnd = CreateWindowExW(0, className, className, WS_POPUP, x, y, w, h, 0, 0, 0, nullptr);
    if (hwnd) ShowWindow(hwnd, SW_SHOWNORMAL);
    return hwnd;
  }
  // The X window of hwnd once the manager shows it; 0 when it has none or
  // is not shown in time.
  Window ViewableX11Window(win32::HWND hwnd) {
    const Window xw = win32::X11WindowId(win32::GetSDLWindow(hwnd));
    return xw && ServeUntil([&] { return MapState(xw) == IsViewable; }) ? xw : 0;
  }
  void DestroyPopup(win32::HWND hwnd, const char16_t* className) {
    win32::DestroyWindow(hwnd);
    win32::UnregisterClassW(className, 0);
  }
  Window XWindowOf() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window_, &info) ? info.info.x11.window : 0;
  }
  int MapState(Window w = 0) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(manager_, w ? w : XWindowOf(), &a)) return -1;
    return a.map_state;
  }
  // The manager answers the pending map requests.
  void ManagerMaps() {
    XSync(manager_, False);
    while (XPending(manager_) > 0) {
      XEvent e;
      XNextEvent(manager_, &e);
      if (e.type == MapRequest) XMapWindow(manager_, e.xmaprequest.window);
    }
    XSync(manager_, False);
  }
  // Sets the window's _NET_WM_STATE, as a manager does while it takes a
  // window over, before it maps it.
  void ManagerSetsState(Window w) {
    const Atom state = XInternAtom(manager_, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(manager_, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(manager_, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&above),
                    1);
    XSync(manager_, False);
  }
  // The manager carries out the pending map and configure requests as
  // asked, each configure as one step; placed gets the window's placement
  // after each step.
  void ManagerServes(std::vector<XRectangle>* placed = nullptr) {
    XSync(manager_, False);
    while (XPending(manager_) > 0) {
      XEvent e;
      XNextEvent(manager_, &e);
      if (e.type == MapRequest) XMapRaised(manager_, e.xmaprequest.window);
      if (e.type == ConfigureRequest) {
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges c{};
        c.x = r.x;
        c.y = r.y;
        c.width = r.width;
        c.height = r.height;
        XConfigureWindow(manager_, r.window, r.value_mask & (CWX | CWY | CWWidth | CWHeight), &c);
        XWindowAttributes a;
        if (placed && XGetWindowAttributes(manager_, r.window, &a))
          placed->push_back(XRectangle{short(a.x), short(a.y), ushort(a.width), ushort(a.height)});
      }
    }
    XSync(manager_, False);
  }
  // Runs the window layer's messages, with the manager serving, until cond
  // holds (at most 20 s).
  template <typename Cond>
  bool ServeUntil(Cond cond, std::vector<XRectangle>* placed = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    win32::MSG m;
    for (;;) {
      ManagerServes(placed);
      while (win32::PeekMessageW(&m, 0, 0, 0, win32::PM_REMOVE)) win32::DispatchMessageW(&m);
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs SDL's event loop until the window is viewable to the server.
  bool PumpUntilViewable() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MapState() != IsViewable) {
      if (std::chrono::steady_clock::now() > end) return false;
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        if (e.type == SDL_WINDOWEVENT) win32::ApplyDeferredWindowState(SDL_GetWindowFromID(e.window.windowID));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_WINDOWEVENT) win32::ApplyDeferredWindowState(SDL_GetWindowFromID(e.window.windowID));
    }
    return true;
  }

  TTestXServer server_;
  int previousWait_ = 2000;
  Display* manager_ = nullptr;
  bool sdlUp_ = false;
  SDL_Window* window_ = nullptr;
  std::thread watchdog_;
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
};

using X11StuckManagerWindow = X11StuckManagerWindowFixture;

}  // namespace

TEST_F(X11StuckManagerWindow, ShowingReturnsAndTheWindowAppearsWhenTheManagerMapsIt) {
  win32::ShowSDLWindow(window_);  // SDL alone waits here for good
  EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN);
  EXPECT_EQ(MapState(), IsUnmapped);  // the request is still with the manager
  ManagerMaps();
  ASSERT_TRUE(PumpUntilViewable());
  EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN);
}

TEST_F(X11StuckManagerWindow, ABorderChangeWaitsForTheWindowToBeViewable) {
  win32::ShowSDLWindow(window_);
  // Not viewable yet: SDL would wait for it without limit; the change waits.
  win32::SetSDLWindowBordered(window_, false);
  EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS);
  ManagerMaps();
  ASSERT_TRUE(PumpUntilViewable());
  EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS);
  // Viewable: at once.
  win32::SetSDLWindowBordered(window_, true);
  EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS);
}

// The manager answers the map request only after the layer's wait, and
// sets the window's state before it maps it (openbox starting under load
// does so). SDL reads the window then as unmapped and reports it hidden and
// minimized; it stays visible in the layer, as a minimized window does on
// Windows, and is restored when mapped. A modal loop on it goes on.
TEST_F(X11StuckManagerWindow, AWindowTakenOverLateStaysVisible) {
  using namespace win32;
  static std::vector<std::pair<UINT, WPARAM>> seen;
  seen.clear();
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_SHOWWINDOW || msg == WM_SIZE) seen.emplace_back(msg, wParam);
    return DefWindowProcW(h, msg, wParam, lParam);
  };
  wc.lpszClassName = u"LateManagedWindow";
  ASSERT_NE(RegisterClassW(wc), 0);
  const HWND h = CreateWindowExW(0, wc.lpszClassName, u"late", 0, 30, 30, 200, 100, 0, 0, 0, nullptr);
  ASSERT_NE(h, HWND(0));
  ShowWindow(h, SW_SHOWNORMAL);  // returns after the map wait
  SDL_Window* sdl = GetSDLWindow(h);
  ASSERT_NE(sdl, nullptr);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(sdl, &info));
  const Window xw = info.info.x11.window;
  auto pumpUntil = [&](auto cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    MSG m;
    for (;;) {
      while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  ASSERT_EQ(MapState(xw), IsUnmapped);
  ManagerSetsState(xw);
  ASSERT_TRUE(pumpUntil([&] { return (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MINIMIZED) != 0; }));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(IsIconic(h));
  for (const auto& [msg, wParam] : seen) EXPECT_FALSE(msg == WM_SHOWWINDOW && wParam == 0) << "hidden";
  ManagerMaps();
  ASSERT_TRUE(pumpUntil([&] { return MapState(xw) == IsViewable && !IsIconic(h); }));
  EXPECT_TRUE(IsWindowVisible(h));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(WM_SIZE, WPARAM(SIZE_RESTORED)));
  DestroyWindow(h);
  UnregisterClassW(wc.lpszClassName, 0);
}

// Area of a window that nothing has drawn yet (a window just mapped, or
// grown) is black, as the X server paints it. Without a background of its
// own, an X window there shows whatever lay behind it on the screen (here a
// white window, as a window manager's frame often is) and keeps its old
// pixels in a corner of the larger window until the next frame. The manager
// answers the map and the resize requests.
TEST_F(X11StuckManagerWindow, AreaNothingDrewIsBlack) {
  using namespace win32;
  const Window root = DefaultRootWindow(manager_);
  const int screen = DefaultScreen(manager_);
  XSetWindowAttributes wa{};
  wa.override_redirect = True;
  wa.background_pixel = WhitePixel(manager_, screen);
  const Window white = XCreateWindow(manager_, root, 0, 0, 300, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &wa);
  XMapWindow(manager_, white);
  XSync(manager_, False);
  const HWND h = ShowPopup(u"UndrawnWindow", 20, 20, 60, 40);
  ASSERT_NE(h, HWND(0));
  SDL_Window* sdl = GetSDLWindow(h);
  ASSERT_NE(sdl, nullptr);
  const Window xw = X11WindowId(sdl);
  ASSERT_NE(xw, Window(0));
  auto size = [&] {
    XWindowAttributes a;
    return XGetWindowAttributes(manager_, xw, &a) ? std::make_pair(a.width, a.height) : std::make_pair(0, 0);
  };
  // The pixels of the window that are not black.
  auto lit = [&](int w, int h) {
    XImage* image = XGetImage(manager_, xw, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return n;
  };
  ASSERT_TRUE(ServeUntil([&] { return MapState(xw) == IsViewable; }));
  EXPECT_EQ(lit(60, 40), 0) << "just mapped";
  // A frame drawn at the old size does not stay in the corner.
  GC gc = XCreateGC(manager_, xw, 0, nullptr);
  XSetForeground(manager_, gc, WhitePixel(manager_, screen));
  XFillRectangle(manager_, xw, gc, 0, 0, 60, 40);
  XFreeGC(manager_, gc);
  XSync(manager_, False);
  EXPECT_EQ(lit(60, 40), 60 * 40) << "drawn";
  ASSERT_TRUE(MoveWindow(h, 20, 20, 240, 160, TRUE));
  ASSERT_TRUE(ServeUntil([&] { return size() == std::make_pair(240, 160); }));
  EXPECT_EQ(lit(240, 160), 0) << "grown";
  DestroyPopup(h, u"UndrawnWindow");
  XDestroyWindow(manager_, white);
  XSync(manager_, False);
}

// A window moved and sized at once (as into full screen, to the screen's
// corner) is sized where it is, then moved: the manager carries out each
// request as a step of its own, and a window moved first would show its
// old frame in the new place at the old size.
TEST_F(X11StuckManagerWindow, AMoveAndSizeNeverShowsTheOldSizeInTheNewPlace) {
  using namespace win32;
  const HWND h = ShowPopup(u"MovedAndSizedWindow", 300, 200, 60, 40);
  ASSERT_NE(h, HWND(0));
  const Window xw = ViewableX11Window(h);
  ASSERT_NE(xw, Window(0));
  auto at = [&](int x, int y, int w, int h) {
    XWindowAttributes a;
    return XGetWindowAttributes(manager_, xw, &a) && a.x == x && a.y == y && a.width == w && a.height == h;
  };
  ASSERT_TRUE(ServeUntil([&] { return at(300, 200, 60, 40); }));
  std::vector<XRectangle> placed;
  ASSERT_TRUE(MoveWindow(h, 0, 0, 240, 160, TRUE));
  ASSERT_TRUE(ServeUntil([&] { return at(0, 0, 240, 160); }, &placed));
  ASSERT_FALSE(placed.empty());
  for (const XRectangle& r : placed)
    EXPECT_FALSE(r.x == 0 && r.y == 0 && r.width == 60 && r.height == 40) << "the old size in the new place";
  DestroyPopup(h, u"MovedAndSizedWindow");
}

// A maximized window fills the work area also without a sizing frame (as
// into full screen): it does not hold the window manager to its size, which
// would grow only its frame and leave the window in the corner of it.
TEST_F(X11StuckManagerWindow, AMaximizedFixedSizeWindowMayGrow) {
  using namespace win32;
  const HWND h = ShowPopup(u"MaximizedFixedWindow", 300, 200, 60, 40);
  ASSERT_NE(h, HWND(0));
  const Window xw = ViewableX11Window(h);
  ASSERT_NE(xw, Window(0));
  // Largest size the window lets the manager give it (INT_MAX for no bound).
  auto largest = [&] {
    XSizeHints hints{};
    long supplied = 0;
    XSync(manager_, False);
    if (!XGetWMNormalHints(manager_, xw, &hints, &supplied) || !(hints.flags & PMaxSize))
      return std::make_pair(INT_MAX, INT_MAX);
    return std::make_pair(hints.max_width, hints.max_height);
  };
  EXPECT_EQ(largest(), std::make_pair(60, 40)) << "a fixed size while normal";
  ShowWindow(h, SW_MAXIMIZE);
  ManagerServes();
  const int screen = DefaultScreen(manager_);
  const auto [w, hh] = largest();
  EXPECT_GE(w, DisplayWidth(manager_, screen)) << "maximized";
  EXPECT_GE(hh, DisplayHeight(manager_, screen)) << "maximized";
  DestroyPopup(h, u"MaximizedFixedWindow");
}

// A request on a window that is gone, as SDL makes when an event for a
// window arrives after the window manager closed it, does not end the
// program once the layer watches the connection (Xlib's own handler exits
// on any error); the connection goes on serving.
TEST_F(X11StuckManagerWindow, ARequestOnAWindowThatIsGoneIsNotFatal) {
  win32::WatchX11Connection();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info));
  Display* display = info.info.x11.display;
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(display, gone);
  XSync(display, False);
  Window child = 0;
  int x = 0, y = 0;
  EXPECT_FALSE(XTranslateCoordinates(display, gone, DefaultRootWindow(display), 0, 0, &x, &y, &child));
  XMapWindow(display, gone);
  XSync(display, False);
  XWindowAttributes a;
  EXPECT_TRUE(XGetWindowAttributes(display, XWindowOf(), &a));
}

// SDL puts back the X error handler it found when its video started and
// only then closes its connections to the server, so an error still unread
// on them (SDL's wake-up event sent to a window that closed meanwhile) is
// handled by whatever was there before SDL. Requests on a gone window stay
// harmless after SDL's video has ended; Xlib's own handler would end the
// program.
TEST_F(X11StuckManagerWindow, ARequestOnAWindowThatIsGoneIsNotFatalOnceTheVideoEnded) {
  win32::WatchX11Connection();
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  SDL_Quit();
  sdlUp_ = false;
  EXPECT_EXIT(
      {
        Display* display = XOpenDisplay(server_.Display().c_str());
        if (!display) std::_Exit(2);
        const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(display, gone);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = gone;
        e.xclient.format = 8;
        XSendEvent(display, gone, False, NoEventMask, &e);
        XSync(display, False);
        XWindowAttributes a;
        std::_Exit(XGetWindowAttributes(display, DefaultRootWindow(display), &a) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace in_winX11Test
