// Whole frames for tests and benchmarks of the draw manager: a patterned
// picture, a slide of one full-screen picture, and the frame that draws a
// slide alone or the transition between two.
#pragma once

#include <cstdint>
#include <utility>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render/DrawManager3D3.h"
#include "render/ovDrawFilter.h"

namespace frame_scenes {

inline TRef<TImage> Pattern(int32_t w, int32_t h, uint32_t seed) {
  auto b = CreateSysBitmapOfSize({w, h}, DefaultPixelFormat);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(b->ScanLine(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = 0xFF000000u | ((x + seed * 40) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
  }
  return ImageFromBitmap(b.Get(), false, u"pattern");
}

// A slide: its picture over the screen.
class TPictureSlide : public TDrawItem {
 public:
  explicit TPictureSlide(TRef<TImage> picture) : Picture(std::move(picture)) {}
  bool Draw(T3DDrawer* d) override {
    TTextureQuadParams p;
    d->DrawTextureQuad(Picture.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, p);
    return true;
  }
  TRef<TImage> Picture;
};

// The frame: cleared, then the slide alone or the transition between two.
class TFrameItem : public TDrawItem {
 public:
  TDrawItem *Out = nullptr, *In = nullptr;
  TVekFilter* Transition = nullptr;
  double Time = 0;
  TViewParams View;
  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    if (Transition)
      d->DrawTransition(Out, In, Transition, Time, View, View.LogicalSize);
    else
      d->DrawItem(Out);
    return true;
  }
};

}  // namespace frame_scenes
