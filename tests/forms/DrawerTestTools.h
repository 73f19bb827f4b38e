// Test helpers for drawers and surfaces: a software drawer over a memory
// bitmap, pixel reads and small pictures.
#pragma once

#include <cstdint>

#include "forms/SysDevDrawer.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"

namespace drawer_test {

// A software drawer over a plain memory bitmap of a chosen format.
class TMemDrawer : public TSysDevDrawer {
 public:
  explicit TMemDrawer(TPixelFormat* format = pfR8G8B8) : format_(format) {}
  int32_t BuffersMade = 0;

 protected:
  TRef<TSysBitmap> CreateBuffer(int32_t width, int32_t height) override {
    ++BuffersMade;
    return TRef<TSysBitmap>(CreateSysDirectBitmap(width, height, format_).Get());
  }

 private:
  TPixelFormat* format_;
};

struct Px {
  uint8_t B, G, R;
  bool operator==(const Px&) const = default;
};

inline Px At(TSysBitmap* b, int32_t x, int32_t y) {
  const uint8_t* p = b->ScanLine(y) + x * 3;
  return {p[0], p[1], p[2]};
}

// A drawer of w x h filled opaque with colour, everything dirty.
inline TRef<TMemDrawer> MakeDrawer(int32_t w, int32_t h, uint32_t color = 0xFFFFFFFF) {
  auto d = MakeRef<TMemDrawer>();
  d->SetTarget(1, {0, 0, w, h});
  d->FillRect({0, 0, w, h}, color);
  d->AddDirtyRect({0, 0, w, h});
  return d;
}

// A picture of w x h whose pixel (x, y) is pixel(x, y) in "A8R8G8B8" or,
// without alpha, "R8G8B8".
inline TRef<TImage> MakePicture(int32_t w, int32_t h, bool alpha, uint32_t (*pixel)(int32_t, int32_t)) {
  TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(w, h, alpha ? pfA8R8G8B8 : pfR8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = pixel(x, y);
      uint8_t* p = b->ScanLine(y) + x * (alpha ? 4 : 3);
      p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
      if (alpha) p[3] = uint8_t(c >> 24);
    }
  return ImageFromBitmap(b.Get(), false);
}

}  // namespace drawer_test
