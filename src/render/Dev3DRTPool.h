// Pools of render targets of one size and kind: off-screen passes take a
// target for a pass and hand it back after it, so that no GPU memory is
// allocated while frames are drawn. Used on the drawing thread only.
//
// The pool holds a reference to every target it has handed out, so a target
// whose user drops it without handing it back stays alive (nothing is
// revived in Dispose); the next Acquire takes such abandoned targets back
// into the free list.
#pragma once

#include <cstdint>
#include <vector>

#include "render/Dev3DApp2.h"

class TRenderTargetManager;

class TRenderTargetTexture : public TCustomTexture {
 public:
  // Size, format by the flags (wide: 16 bits per channel; otherwise a
  // 32-bit target, premultiplied or not, the third flag choosing the
  // alternative premultiplied format) and the premultiplied flag.
  TRenderTargetTexture(T3DScreen* screen, TPoint size, bool premultiplied, bool wide, bool thirdFlag);
  // The pool it was taken from while it is in use; null in a free list.
  TRenderTargetManager* Pool = nullptr;
  // Moves at every Acquire and whenever the engine texture is freed: what
  // a user left in the target is still there while it has not moved.
  uint32_t Generation = 0;
  // What the last user that knew its contents left, for the next one: while
  // Generation is Stamp + 1 (one Acquire later), the pixels of Known that
  // lie outside Dirty hold Colour.
  struct TKnownContents {
    uint32_t Stamp = 0;
    uint32_t Colour = 0;
    TRect Known{0, 0, 0, 0}, Dirty{0, 0, 0, 0};
  } Contents;
  // Render targets are drawn into, never filled by upload.
  void FillTexture(TSysBitmap*) override {}
  void ReleaseDeviceObjects() override;
};

// The engine format of a pool's targets.
uint8_t RenderTargetFormat(bool premultiplied, bool wide, bool thirdFlag);

class TRenderTargetManager : public TRefObject {
 public:
  TRenderTargetManager(bool premultiplied, bool wide, bool thirdFlag);

  std::vector<TRenderTargetTexture*> FreeTargets;  // one reference each
  std::vector<TRenderTargetTexture*> InUse;        // one reference each
  TPoint Size{0, 0};
  bool Premultiplied = false, Wide = false, ThirdFlag = false;

  // Each side becomes the next power of two (negative sides count as 0,
  // sides beyond 16384 as 16384); a new size drops the free targets.
  void SetSize(int32_t width, int32_t height);
  // The target released last (or a new one) with its engine texture made;
  // its engine texture is null without a device.
  TRef<TRenderTargetTexture> Acquire(T3DScreen* screen);
  // Back into the free list; nothing for null. A target of another size or
  // premultiplication is an assertion failure; a target already free is
  // left as it is.
  void Release(TRenderTargetTexture* texture);
  // Frees the free targets; targets still in use leave the pool.
  void Dispose() override;

 private:
  void Reclaim();
};
