// The software drawer: a 24-bit back buffer in memory ("R8G8B8" or
// "B8G8R8"), integer blending straight on its rows. It honours translation,
// axis-aligned scaling (a negative axis only moves the origin) and opacity;
// callers only scale, so rotation and shear are ignored here.
#pragma once

#include "forms/ovDevDrawer.h"
#include "imaging/SysBitmap.h"

// The scaled copy of a picture kept in a placement's Cache.
class TSysImageTag : public TRefObject {
 public:
  TImage* Source = nullptr;  // not owned; compared by identity only
  TRef<TSysBitmap> Scaled;
};

class TSysDevDrawer : public TDevDrawer {
 public:
  // Unchanged origin and size only store the target; otherwise the buffer
  // is made again (none while either size is below 1). A buffer in another
  // format than the two 24-bit ones is an assertion failure.
  void SetTarget(win32::HWND target, const TRect& rect) override;
  // Opaque: plain fill; alpha 0: nothing; otherwise every byte moves toward
  // the colour by alpha x (s - c) div 256 (only on an "R8G8B8" buffer).
  void FillRect(const TRect& rect, uint32_t color) override;
  void DrawBitmap(TImage* picture, const TRect& clip, TImagePlacement& placement) override;

  TSysBitmap* Buffer() const { return buffer_.Get(); }

  void Dispose() override;

 protected:
  virtual TRef<TSysBitmap> CreateBuffer(int32_t width, int32_t height) = 0;

 private:
  void FillOpaque(const TRect& rect, uint32_t color);

  TRef<TSysBitmap> buffer_;
};

// c + a x (s - c) div 256 (truncating) for every byte value c of each of
// the three channels, toward one colour (memory order); a in 0..256.
struct TBlendTables {
  TBlendTables(const uint8_t color[3], int32_t a);
  uint8_t Table[3][256];
};
// The tables applied to count 3-byte pixels.
void BlendRow24(uint8_t* row, int32_t count, const TBlendTables& tables);
