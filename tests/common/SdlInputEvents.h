// SDL input events as the window tests push them into SDL's queue.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace sdl_test {

// A key of the window going down (pressed) or up (released) with the
// modifiers mod held.
inline SDL_Event KeyEvent(uint32_t windowId, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = windowId;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

// A mouse button of the window going down or up at (x, y), its clicks-th
// click in a row.
inline SDL_Event ButtonEvent(uint32_t windowId, uint8_t button, bool down, uint8_t clicks, int32_t x, int32_t y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = windowId;
  e.button.button = button;
  e.button.clicks = clicks;
  e.button.x = x;
  e.button.y = y;
  return e;
}

}  // namespace sdl_test
