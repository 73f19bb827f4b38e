#include "platform/win32/winX11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace win32 {

namespace {

std::atomic<int> mapWaitMs{2000};

struct TX11Window {
  Display* display = nullptr;
  Window window = 0;
};

// The X window behind an SDL window; false off the X11 driver.
bool X11Of(SDL_Window* sdl, TX11Window& x) {
  if (!sdl) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  x.display = info.info.x11.display;
  x.window = info.info.x11.window;
  return x.display && x.window;
}

int MapState(const TX11Window& x) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x.display, x.window, &a)) return IsUnmapped;
  return a.map_state;
}

// Polls until the window's map state passes test or the map wait is over.
template <typename Test>
bool AwaitMapState(const TX11Window& x, Test test) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(mapWaitMs.load());
  while (!test(MapState(x))) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// SDL maps a window and then blocks until a MapNotify for it arrives, which
// with a window manager comes only when the manager maps it. So the map is
// asked for here and awaited with a bound; when the window is mapped, SDL
// sees that and does not wait. When the bound passes, a MapNotify sent to
// the window itself (the server hands it to SDL, which listens for the
// window's structure events) ends SDL's wait; the real one follows when
// the window manager maps the window.
void MapBounded(SDL_Window* sdl) {
  TX11Window x;
  if (!X11Of(sdl, x) || MapState(x) != IsUnmapped) return;
  XMapRaised(x.display, x.window);
  XSync(x.display, False);
  if (AwaitMapState(x, [](int state) { return state != IsUnmapped; })) return;
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xmap.type = MapNotify;
  e.xmap.display = x.display;
  e.xmap.event = x.window;
  e.xmap.window = x.window;
  XSendEvent(x.display, x.window, False, StructureNotifyMask, &e);
  XFlush(x.display);
}

// Border changes waiting for their window to be viewable, by SDL window id.
std::mutex deferredLock;
std::map<uint32_t, bool> deferredBorders;

std::atomic<void (*)()> connectionLostHandler{nullptr};

// Xlib calls this when the connection fails; it must not return (Xlib
// would exit through the normal exit path).
int ConnectionLost(Display* display) {
  const char* name = display ? DisplayString(display) : nullptr;
  std::fprintf(stderr, "%s: lost the connection to the X server %s\n", program_invocation_short_name,
               name ? name : "");
  std::fflush(nullptr);
  if (void (*handler)() = connectionLostHandler.load()) handler();
  std::quick_exit(1);
}

// Xlib's own handler, found when the program was loaded: it reports the
// error and ends the process.
std::atomic<XErrorHandler> previousErrorHandler{nullptr};

// A request on a window or drawable that is gone fails as a call on a
// destroyed window does on Windows, and the program goes on: such requests
// come from events on their way while a window closes (SDL answers a
// ConfigureNotify with a TranslateCoordinates on the window it names, which
// the window manager's close may have destroyed; it sends its wake-up event
// to a window that another thread is closing). Every other error goes to
// Xlib's handler.
int RequestFailed(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
  const XErrorHandler previous = previousErrorHandler.load();
  return previous ? previous(display, error) : 0;
}

// Ours from the start, before any SDL video: SDL keeps the handler it finds
// when its video starts and puts it back when its video ends, before it
// closes its connections, and closing a connection handles the errors still
// unread on it. With Xlib's handler put back there, a wake-up event SDL had
// sent to a window closed meanwhile ended the process as SDL quit.
[[maybe_unused]] const bool kErrorHandlerInstalled = [] {
  previousErrorHandler.store(XSetErrorHandler(RequestFailed));
  return true;
}();

}  // namespace

void WatchX11Connection() {
  static std::once_flag once;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  std::call_once(once, [] { XSetIOErrorHandler(ConnectionLost); });
  // Again on every call, over the handler SDL sets while its video runs
  // (which would hand every error on to the one it found, ours).
  XSetErrorHandler(RequestFailed);
}

void SetX11ConnectionLostHandler(void (*handler)()) { connectionLostHandler.store(handler); }

int X11MapWaitMs() { return mapWaitMs.load(); }
void SetX11MapWaitMs(int ms) { mapWaitMs.store(ms); }

void SetX11BlackBackground(SDL_Window* window) {
  TX11Window x;
  if (!X11Of(window, x)) return;
  XSetWindowAttributes a;
  a.background_pixel = BlackPixel(x.display, DefaultScreen(x.display));
  XChangeWindowAttributes(x.display, x.window, CWBackPixel, &a);
  XFlush(x.display);
}

void ShowSDLWindow(SDL_Window* window) {
  if (!window) return;
  // SDL maps (and waits) only when it does not count the window as shown.
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) MapBounded(window);
  SDL_ShowWindow(window);
}

void RestoreSDLWindow(SDL_Window* window) {
  if (!window) return;
  // SDL maps again (and waits) only for a minimized or maximized window.
  if (SDL_GetWindowFlags(window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) MapBounded(window);
  SDL_RestoreWindow(window);
}

void SetSDLWindowBordered(SDL_Window* window, bool bordered) {
  if (!window) return;
  TX11Window x;
  const uint32_t flags = SDL_GetWindowFlags(window);
  // SDL waits, without limit, for a window it counts as shown to be
  // viewable. A window being mapped gets a bounded moment; a minimized one
  // (unmapped by the window manager) gets the change when it is back.
  if (X11Of(window, x) && !(flags & SDL_WINDOW_HIDDEN) && MapState(x) != IsViewable) {
    const bool soon = !(flags & SDL_WINDOW_MINIMIZED) &&
                      AwaitMapState(x, [](int state) { return state == IsViewable; });
    if (!soon) {
      std::lock_guard<std::mutex> g(deferredLock);
      deferredBorders[SDL_GetWindowID(window)] = bordered;
      return;
    }
  }
  {
    std::lock_guard<std::mutex> g(deferredLock);
    deferredBorders.erase(SDL_GetWindowID(window));
  }
  SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
}

void ApplyDeferredWindowState(SDL_Window* window) {
  if (!window) return;
  bool bordered;
  {
    std::lock_guard<std::mutex> g(deferredLock);
    auto it = deferredBorders.find(SDL_GetWindowID(window));
    if (it == deferredBorders.end()) return;
    bordered = it->second;
  }
  TX11Window x;
  if (X11Of(window, x) && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) && MapState(x) != IsViewable) return;
  {
    std::lock_guard<std::mutex> g(deferredLock);
    deferredBorders.erase(SDL_GetWindowID(window));
  }
  SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
}

bool X11PointerPosition(SDL_Window* window, int& x, int& y) {
  TX11Window w;
  if (!X11Of(window, w)) return false;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  return XQueryPointer(w.display, DefaultRootWindow(w.display), &root, &child, &x, &y, &wx, &wy, &mask) != 0;
}

unsigned long X11WindowId(SDL_Window* window) {
  TX11Window w;
  return X11Of(window, w) ? w.window : 0;
}

bool X11FrameExtents(SDL_Window* window, bool expectFrame, int waitMs, int& left, int& top, int& right,
                     int& bottom) {
  left = top = right = bottom = 0;
  TX11Window x;
  if (!X11Of(window, x)) return false;
  const Atom extents = XInternAtom(x.display, "_NET_FRAME_EXTENTS", False);
  // True when the property holds four sides.
  auto read = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool ok = XGetWindowProperty(x.display, x.window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                 &after, &data) == Success &&
              type == XA_CARDINAL && format == 32 && count == 4 && data;
    if (ok) {
      // Format 32 comes as longs.
      const long* v = reinterpret_cast<const long*>(data);
      left = int(v[0]);
      right = int(v[1]);
      top = int(v[2]);
      bottom = int(v[3]);
    }
    if (data) XFree(data);
    return ok;
  };
  auto done = [&] { return read() && (!expectFrame || left || top || right || bottom); };
  if (done()) return true;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x.window;
  e.xclient.message_type = XInternAtom(x.display, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(x.display, DefaultRootWindow(x.display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x.display);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void SetX11TransientFor(SDL_Window* window, SDL_Window* owner) {
  TX11Window x;
  if (!X11Of(window, x)) return;
  TX11Window o;
  if (owner && X11Of(owner, o) && o.display == x.display && o.window != x.window)
    XSetTransientForHint(x.display, x.window, o.window);
  else
    XDeleteProperty(x.display, x.window, XA_WM_TRANSIENT_FOR);
  XFlush(x.display);
}

int X11DisplayDepth() {
  static const int depth = [] {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    const int d = DefaultDepth(display, DefaultScreen(display));
    XCloseDisplay(display);
    return d;
  }();
  return depth;
}

}  // namespace win32
