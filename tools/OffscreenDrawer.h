// An off-screen GPU drawer and its last frame written as a PNG, for the
// tools that render through the draw manager.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"
#include "render/DrawManager3D3.h"
#include "PngWrite.h"

// The device, the screen and the drawer of a w x h off-screen view; members
// go in reverse order, the drawer first.
struct TOffscreenDrawer {
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
  TViewParams View;
};

// 0 when the drawer is ready; else 3 (no GPU) with error set.
inline int OpenOffscreenDrawer(int32_t w, int32_t h, TOffscreenDrawer& gpu, std::string& error) {
  T3DEngine* engine = Engine3D();
  if (!engine) {
    error = "no GPU engine";
    return 3;
  }
  gpu.Device = engine->CreateOffscreenDevice(w, h);
  gpu.Screen = MakeRef<T3DScreen>();
  if (gpu.Device) gpu.Screen->SetDevice(gpu.Device.Get());
  if (!gpu.Screen->DeviceReady()) {
    error = "no off-screen GPU device";
    return 3;
  }
  gpu.View.Viewport = {0, 0, w, h};
  gpu.View.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
  gpu.View.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
  gpu.Screen->SetView(gpu.View);
  gpu.Drawer = MakeRef<T3DDrawer>(gpu.Screen.Get());
  gpu.Drawer->InitShaders();
  gpu.Drawer->CurrentView = gpu.View;
  return 0;
}

// 0 when written; else the tools' exit code with error set: 3 the frame
// could not be read back, 5 encoding or writing failed.
inline int WriteRenderTargetPng(T3DDrawer& drawer, int32_t w, int32_t h, const std::string& outName,
                                std::string& error) {
  TRef<TImage> shot = drawer.SaveRenderTarget();
  auto* bitmap = shot ? static_cast<TSysBitmap*>(shot->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()))
                      : nullptr;
  if (!bitmap) {
    error = "the frame could not be read back";
    return 3;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t p;
      std::memcpy(&p, bitmap->ScanLine(y) + 4 * x, 4);
      uint8_t* o = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      o[0] = static_cast<uint8_t>(p >> 16);
      o[1] = static_cast<uint8_t>(p >> 8);
      o[2] = static_cast<uint8_t>(p);
      o[3] = static_cast<uint8_t>(p >> 24);
    }
  return pngwrite::WritePngFile(w, h, rgba, outName, error);
}
