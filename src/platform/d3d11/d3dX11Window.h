// The X11 identity of an SDL window, kept apart so that Xlib's macros stay
// out of the layer's own sources.
#pragma once

struct SDL_Window;

namespace d3d11 {

struct TX11Window {
  unsigned long Window = 0;    // the X window id
  unsigned long VisualId = 0;  // its visual (0 when unknown)
};

// False when the window is not on SDL's X11 video driver.
bool GetX11Window(SDL_Window* window, TX11Window& out);

}  // namespace d3d11
