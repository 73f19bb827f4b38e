// The pixels a window presents, for the tools that write what a form shows
// as PNG.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "platform/win32/winMessages.h"

// The window's presented pixels as opaque RGBA rows: the frame a swap chain
// last presented to it (the 3D drawer), else its SDL surface (GDI); false
// when neither holds w x h pixels.
inline bool ReadWindow(win32::HWND hwnd, int32_t w, int32_t h, std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> bgra;
  d3d11::UINT fw = 0, fh = 0;
  if (d3d11::ReadPresentedFrame(hwnd, fw, fh, bgra)) {
    if (fw < d3d11::UINT(w) || fh < d3d11::UINT(h)) return false;
    rgba.assign(size_t(w) * size_t(h) * 4, 255);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) rgba[(size_t(y) * w + x) * 4 + c] = bgra[(size_t(y) * fw + x) * 4 + 2 - c];
    return true;
  }
  SDL_Window* window = win32::GetSDLWindow(hwnd);
  SDL_Surface* s = window ? SDL_GetWindowSurface(window) : nullptr;
  if (s == nullptr || s->w < w || s->h < h) return false;
  rgba.assign(size_t(w) * size_t(h) * 4, 0);
  SDL_ConvertPixels(w, h, s->format->format, s->pixels, s->pitch, SDL_PIXELFORMAT_ABGR8888, rgba.data(), w * 4);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return true;
}
