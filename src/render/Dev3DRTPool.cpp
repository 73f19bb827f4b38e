/*
 * Lends out render targets and takes them back, using reference counts to tell which are still
 * held by a user. Acquire first runs Reclaim, then reuses a free target or makes one and lists it
 * in InUse; Release moves it to FreeTargets, and the pool's own reference moves with it. SetSize
 * drops the free targets only, so one lent out at the old size goes when Reclaim finds it
 * abandoned.
 */
#include "render/Dev3DRTPool.h"

#include <algorithm>

#include "foundation/ovBitUtils.h"
#include "foundation/ovException.h"

// Wide wins over the other two flags, and thirdFlag matters only for a premultiplied target that
// is not wide.
uint8_t RenderTargetFormat(bool premultiplied, bool wide, bool thirdFlag) {
  if (wide) return tfTargetWide;
  if (!premultiplied) return tfTarget;
  return thirdFlag ? tfTargetPremulAlt : tfTargetPremul;
}

TRenderTargetTexture::TRenderTargetTexture(T3DScreen* screen, TPoint size, bool premultiplied, bool wide,
                                           bool thirdFlag)
    : TCustomTexture(screen) {
  SetSize(size.X, size.Y);
  SetFormat(RenderTargetFormat(premultiplied, wide, thirdFlag));
  SetPremultiplied(premultiplied);
}

void TRenderTargetTexture::ReleaseDeviceObjects() {
  // This makes remembered contents fail their check: with Stamp 5, a release and then an Acquire
  // give 7, not the expected 6.
  ++Generation;
  TCustomTexture::ReleaseDeviceObjects();
}

TRenderTargetManager::TRenderTargetManager(bool premultiplied, bool wide, bool thirdFlag)
    : Premultiplied(premultiplied), Wide(wide), ThirdFlag(thirdFlag) {}

void TRenderTargetManager::SetSize(int32_t width, int32_t height) {
  // The clamp comes before the cast, since a negative side would turn into a huge unsigned number.
  // A side of 300 becomes 512.
  auto side = [](int32_t v) { return static_cast<int32_t>(NextPowerOfTwo(static_cast<uint32_t>(std::clamp(v, 0, 16384)))); };
  const TPoint size{side(width), side(height)};
  if (size.X == Size.X && size.Y == Size.Y) return;
  for (TRenderTargetTexture* t : FreeTargets) t->Release();
  FreeTargets.clear();
  Size = size;
}

void TRenderTargetManager::Reclaim() {
  // The index stays put after an erase, because the next target has moved into that place.
  for (size_t i = 0; i < InUse.size();) {
    TRenderTargetTexture* t = InUse[i];
    if (t->RefCount() > 1) {
      ++i;
      continue;
    }
    // Only the pool holds it: its user let it go without handing it back.
    InUse.erase(InUse.begin() + static_cast<std::ptrdiff_t>(i));
    t->Pool = nullptr;
    if (t->Width == Size.X && t->Height == Size.Y)
      FreeTargets.push_back(t);
    else
      t->Release();
  }
}

TRef<TRenderTargetTexture> TRenderTargetManager::Acquire(T3DScreen* screen) {
  Reclaim();
  TRenderTargetTexture* t = nullptr;
  if (!FreeTargets.empty()) {
    t = FreeTargets.back();
    FreeTargets.pop_back();
  } else {
    t = new TRenderTargetTexture(screen, Size, Premultiplied, Wide, ThirdFlag);
  }
  InUse.push_back(t);
  t->Pool = this;
  ++t->Generation;
  t->GetTexture();
  return TRef<TRenderTargetTexture>(t);
}

void TRenderTargetManager::Release(TRenderTargetTexture* texture) {
  if (!texture) return;
  OV_ASSERT(texture->Width == Size.X && texture->Height == Size.Y, u"Dev3DRTPool: target of another size");
  OV_ASSERT(texture->Premultiplied == Premultiplied, u"Dev3DRTPool: target of another premultiplication");
  // Listed twice, a target could be lent to two users at once.
  if (std::find(FreeTargets.begin(), FreeTargets.end(), texture) != FreeTargets.end()) return;
  auto it = std::find(InUse.begin(), InUse.end(), texture);
  if (it != InUse.end())
    InUse.erase(it);  // the pool's reference moves to the free list
  else
    texture->AddRef();
  texture->Pool = nullptr;
  FreeTargets.push_back(texture);
}

void TRenderTargetManager::Dispose() {
  for (TRenderTargetTexture* t : FreeTargets) t->Release();
  FreeTargets.clear();
  for (TRenderTargetTexture* t : InUse) {
    // A user may still hold the target, and its Pool must not point to a pool that is gone.
    t->Pool = nullptr;
    t->Release();
  }
  InUse.clear();
  TRefObject::Dispose();
}
