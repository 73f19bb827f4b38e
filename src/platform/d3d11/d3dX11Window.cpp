#include "platform/d3d11/d3dX11Window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace d3d11 {

bool GetX11Window(SDL_Window* window, TX11Window& out) {
  out = {};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  out.Window = info.info.x11.window;
  XWindowAttributes a{};
  if (info.info.x11.display != nullptr && XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) &&
      a.visual != nullptr)
    out.VisualId = XVisualIDFromVisual(a.visual);
  return true;
}

}  // namespace d3d11
