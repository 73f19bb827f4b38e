// The pixels a window presents, read back from its SDL window surface, for
// the tools that write what a form shows as PNG.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/win32/winMessages.h"

// The window's presented pixels as opaque RGBA rows; false when the window
// has no surface of at least w x h.
inline bool ReadWindow(win32::HWND hwnd, int32_t w, int32_t h, std::vector<uint8_t>& rgba) {
  SDL_Window* window = win32::GetSDLWindow(hwnd);
  SDL_Surface* s = window ? SDL_GetWindowSurface(window) : nullptr;
  if (s == nullptr || s->w < w || s->h < h) return false;
  rgba.assign(size_t(w) * size_t(h) * 4, 0);
  SDL_ConvertPixels(w, h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_ABGR8888, rgba.data(), w * 4);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return true;
}
