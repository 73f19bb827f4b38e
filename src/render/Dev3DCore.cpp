#include "render/Dev3DCore.h"

#include <SDL.h>

#include <algorithm>

bool IsEmptyBounds(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

bool SameBounds(const TRect& a, const TRect& b) {
  if (a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom) return true;
  return IsEmptyBounds(a) && IsEmptyBounds(b);
}

// ---- TDrawDevice

TDrawDevice::TDrawDevice(int64_t windowHandle) : WindowHandle(windowHandle) {}

void TDrawDevice::Dispose() {
  std::vector<TRefObject*> owned;
  owned.swap(OwnedObjects);
  for (TRefObject* o : owned) o->Release();
  for (T3DRenderer* r : Renderers) r->Device = nullptr;
  Renderers.clear();
  TRefObject::Dispose();
}

void TDrawDevice::SetBounds(const TRect& bounds, TPoint origin, bool flag) {
  if (SameBounds(bounds, Bounds) && origin.X == Origin.X && origin.Y == Origin.Y && flag == BoundsFlag) return;
  Bounds = bounds;
  Origin = origin;
  BoundsFlag = flag;
  // A copy: a renderer may detach while resizing.
  const std::vector<T3DRenderer*> renderers = Renderers;
  for (T3DRenderer* r : renderers) r->Resize();
}

bool TDrawDevice::IsValid() { return true; }

void TDrawDevice::GetScreenRect(TRect& rect) const {
  rect = {Origin.X, Origin.Y, Origin.X + (Bounds.Right - Bounds.Left), Origin.Y + (Bounds.Bottom - Bounds.Top)};
}

void TDrawDevice::AddOwnedObject(TRefObject* obj) {
  obj->AddRef();
  OwnedObjects.push_back(obj);
}

bool TDrawDevice::RemoveOwnedObject(TRefObject* obj) {
  auto it = std::find(OwnedObjects.begin(), OwnedObjects.end(), obj);
  if (it == OwnedObjects.end()) return false;
  OwnedObjects.erase(it);
  return true;
}

// ---- TDrawOperator, T3DRenderer

TDrawOperator::TDrawOperator(uint8_t blendMode, TByteString code, int32_t constantCount)
    : BlendMode(blendMode), Code(std::move(code)), ConstantCount(constantCount) {}

T3DRenderer::T3DRenderer(TDrawDevice* device) : Device(device) {
  if (Device) Device->Renderers.push_back(this);
}

void T3DRenderer::Dispose() {
  if (Device) {
    auto& list = Device->Renderers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    Device = nullptr;
  }
  TRefObject::Dispose();
}

// ---- Hooks

TEngineFactory& EngineFactory() {
  static TEngineFactory f;
  return f;
}

std::function<bool()>& Engine3DAvailable() {
  static std::function<bool()> f = [] { return false; };
  return f;
}

TScreenInfo DefaultScreenInfo() {
  TScreenInfo info;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0) info.Monitors.push_back({r.x, r.y, r.x + r.w, r.y + r.h});
    }
    SDL_DisplayMode mode;
    if (n > 0 && SDL_GetCurrentDisplayMode(0, &mode) == 0) {
      info.RefreshRate = mode.refresh_rate;
      info.ColorDepth = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
      if (info.ColorDepth == 24) info.ColorDepth = 32;  // X servers report the depth without padding
    }
  }
  if (info.Monitors.empty()) info.Monitors.push_back({0, 0, 1920, 1080});
  return info;
}

TScreenInfoFunc& ScreenInfoHook() {
  static TScreenInfoFunc f = DefaultScreenInfo;
  return f;
}
