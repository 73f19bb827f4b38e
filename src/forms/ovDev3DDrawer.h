// The 3D drawer: a draw surface's drawer that draws through a 3D screen on
// a draw device (the form's window, or any device it is given) and presents
// through the screen's paced present. Unlike the software drawer it honours
// the whole placement (rotation and shear too). An area painted in one
// frame is painted again in the next (the device may keep two buffers).
#pragma once

#include "forms/ovDevDrawer.h"
#include "forms/ovDrawForm.h"
#include "render/Dev3DApp2.h"
#include "render/Dev3DExt2.h"

class TDrawForm;

// The draw device of a form's window.
class TDrawDevice2 : public TDrawDevice {
 public:
  explicit TDrawDevice2(TDrawForm* form);
  TDrawForm* Form = nullptr;  // not owned
};

class TDev3DDrawer : public TDevDrawer {
 public:
  // device must be given (an assertion failure otherwise); a new screen is
  // bound to it.
  explicit TDev3DDrawer(TDrawDevice* device);
  void Dispose() override;

  int32_t GetKind() override { return 1; }
  // Also moves the device (screen position of the target) and asks for the
  // whole target in this frame and the next.
  void SetTarget(win32::HWND target, const TRect& rect) override;
  void AddDirtyRect(const TRect& rect) override;
  void BeginFrame(const TRect& rect) override;
  void FillRect(const TRect& rect, uint32_t color) override;
  // The full placement (rotation and shear included), its opacity, and its
  // mode's sampling and edges (ipm* bits).
  void DrawBitmap(TImage* picture, const TRect& clip, TImagePlacement& placement) override;
  // Ends the scene; what was presented this frame stays dirty for the next.
  void TakeDirtyRect(TRect& rect) override;
  bool Present(TRefreshParams* params) override;
  // The screen's view onto rect (cut to the target); nothing when unchanged.
  void SetViewport(const TRect& rect);

  TDrawDevice* Device() const { return device_.Get(); }
  T3DScreen* Screen() const { return screen_.Get(); }
  TTextureManager6* Textures() const { return textures_.Get(); }
  TRect Viewport{0, 0, 0, 0};
  uint8_t DeviceValid = 0;
  TRect PresentRect{0, 0, 0, 0};
  int32_t PresentFrames = 0;

 private:
  TRef<TDrawDevice> device_;
  TRef<T3DScreen> screen_;
  TRef<TTextureManager6> textures_;
};

// The 3D module's surface factory: mode 1 on a system whose 3D engine is
// available gives the form a 3D drawer (which the window factory below then
// wraps); a mode 0 that nothing below could serve is tried as mode 1.
struct TDev3DSurfaceFactory {
  TSurfaceFactory Previous;
  bool operator()(TDrawForm* form, uint8_t mode) const;
};
// Puts the window factory and then this one at the head of the chain,
// unless this one is there already.
void InstallDev3DSurfaceFactory();
