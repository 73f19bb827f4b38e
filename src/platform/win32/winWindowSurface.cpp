#include "platform/win32/winWindowSurface.h"

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win32/winGdi.h"
#include "platform/win32/winMessages.h"

namespace win32 {
namespace {

// The SDL surface of a window, on the video thread only (SDL's rule);
// nullptr elsewhere or in a pixel layout a 32-bit DIB cannot describe.
SDL_Surface* WindowSurface(HWND hwnd) {
  if (GetVideoThreadId() != GetCurrentThreadId()) return nullptr;
  SDL_Window* window = GetSDLWindow(hwnd);
  if (window == nullptr) return nullptr;
  // The window's own framebuffer, not a GL renderer of SDL's behind it.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  SDL_Surface* s = SDL_GetWindowSurface(window);
  if (s == nullptr || s->pixels == nullptr || s->w < 1 || s->h < 1) return nullptr;
  const uint32_t f = s->format->format;
  if (f != SDL_PIXELFORMAT_RGB888 && f != SDL_PIXELFORMAT_ARGB8888) return nullptr;
  return s;
}

// One bitmap object per window, pointed at the current surface's pixels
// at every request (SDL may have made a new surface since).
struct TSurfaceCache {
  std::mutex Lock;
  std::unordered_map<HWND, HGDIOBJ> Bitmaps;
};
TSurfaceCache& Cache() {
  static TSurfaceCache* cache = new TSurfaceCache;
  return *cache;
}

HBITMAP ProvideSurface(HWND hwnd) {
  SDL_Surface* s = WindowSurface(hwnd);
  TSurfaceCache& c = Cache();
  std::lock_guard lock(c.Lock);
  auto it = c.Bitmaps.find(hwnd);
  if (s == nullptr) {
    if (it != c.Bitmaps.end() && GetSDLWindow(hwnd) == nullptr) {
      DeleteObject(it->second);
      c.Bitmaps.erase(it);
    }
    return nullptr;
  }
  if (it == c.Bitmaps.end()) {
    auto b = std::make_unique<TGdiBitmap>();
    b->BitCount = 32;
    b->TopDown = true;
    b->Compression = BI_RGB;
    b->RMask = 0xFF0000;
    b->GMask = 0x00FF00;
    b->BMask = 0x0000FF;
    it = c.Bitmaps.emplace(hwnd, AddGdiObject(std::move(b))).first;
  }
  TGdiBitmap* b = GdiBitmapFromHandle(it->second);
  if (b == nullptr) return nullptr;
  b->Width = s->w;
  b->Height = s->h;
  b->Stride = s->pitch;
  b->Bits = static_cast<uint8_t*>(s->pixels);
  return static_cast<HBITMAP>(it->second);
}

void PresentSurface(HWND hwnd, const RECT& r) {
  if (WindowSurface(hwnd) == nullptr) return;
  SDL_Rect rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  SDL_UpdateWindowSurfaceRects(GetSDLWindow(hwnd), &rect, 1);
}

}  // namespace

void UseSDLWindowSurfaces() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetWindowSurfaceProvider(ProvideSurface);
    SetWindowSurfacePresenter(PresentSurface);
  });
}

}  // namespace win32
