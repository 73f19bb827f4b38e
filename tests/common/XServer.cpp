#include "common/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace {

// The window a _NET_SUPPORTING_WM_CHECK property of w names, or 0.
Window CheckWindowOf(::Display* d, Window w, Atom check) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window result = 0;
  if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == XA_WINDOW && format == 32 && count == 1)
    result = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return result;
}

// A property of a window that is gone raises BadWindow; the check just fails.
int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

}  // namespace

bool WaitForWindowManager(const std::string& display, int timeoutMs) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  auto* previous = XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(d);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  // Property changes on the root wake the wait; no polling on a clock.
  XSelectInput(d, root, PropertyChangeMask);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool managed = false;
  for (;;) {
    const Window w = CheckWindowOf(d, root, check);
    XSync(d, False);
    managed = w && CheckWindowOf(d, w, check) == w;
    XSync(d, False);
    if (managed) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left));
    }
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  // Managers announce themselves before they have read their settings and
  // theme (openbox takes seconds for it on a loaded machine), and a map
  // request that comes meanwhile may wait that long or never be answered.
  // A window of the test's own, asked again until it is seen mapped, shows
  // that the manager now serves such requests.
  if (managed) {
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, probe, StructureNotifyMask);
    bool mapped = false;
    while (!mapped) {
      XMapWindow(d, probe);
      XFlush(d);
      const auto again = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      for (;;) {
        while (!mapped && XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          mapped = e.type == MapNotify && e.xmap.window == probe;
        }
        const auto now = std::chrono::steady_clock::now();
        if (mapped || now >= again || now >= end) break;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::min(again, end) - now).count()) + 1);
      }
      if (std::chrono::steady_clock::now() >= end) break;
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    managed = mapped;
  }
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return managed;
}

std::string TTestXServer::Start(bool withWindowManager) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return "Xvfb is not installed";
  // SIGTERM lets the server remove its lock file and socket.
  xvfb_.SetStopSignal(SIGTERM);
  if (!xvfb_.Start("/usr/bin/Xvfb",
                   {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}))
    return "Xvfb cannot be started";
  std::string line;
  if (!xvfb_.ReadLine(line, 15000) || line.empty()) return "Xvfb did not report a display";
  display_ = ":" + line;
  if (!withWindowManager || access("/usr/bin/openbox", X_OK) != 0) return std::string();
  wm_.SetStopSignal(SIGTERM);
  if (!wm_.Start("/usr/bin/openbox", {"openbox"}, {"DISPLAY=" + display_})) return "openbox cannot be started";
  if (!WaitForWindowManager(display_, 20000)) return "openbox did not manage the screen";
  return std::string();
}
