// Whole frames for tests and benchmarks of the draw manager: a patterned
// picture, a slide of one full-screen picture, the frame that draws a
// slide alone or the transition between two, and a richer slide of most
// kinds of drawing the draw manager does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "render/DrawManager3D3.h"
#include "render/YUVImage.h"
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
  // A picture that stands still (its transition may keep it from frame to
  // frame), unless Moving says it may change at every frame.
  double PictureTime() override { return Moving ? std::numeric_limits<double>::quiet_NaN() : 0; }
  double NextChange(double) override { return std::numeric_limits<double>::infinity(); }
  TRef<TImage> Picture;
  bool Moving = false;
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

// An item that runs a function, with the blur (radius and mode), opacity
// and nesting asked of it.
class TBodyItem : public TDrawItem {
 public:
  std::function<void(T3DDrawer*)> Body;
  float Blur = 0, Opacity = 100;
  int32_t BlurMode = 1;
  bool Nested = false;
  float GetBlur() override { return Blur; }
  int32_t GetBlurMode() override { return BlurMode; }
  float GetOpacity() override { return Opacity; }
  bool HasNestedOpacity() override { return Nested; }
  bool Draw(T3DDrawer* d) override {
    if (Body) Body(d);
    return true;
  }
};

// A frame of yuv420p planes, rows top first.
struct TFrameBytes {
  int32_t w, h;
  std::vector<uint8_t> bytes;
  TFrameBytes(int32_t width, int32_t height) : w(width), h(height), bytes(static_cast<size_t>(width * height * 3 / 2)) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 1931);
  }
  void WriteInto(T3DYUV* image) const {
    const uint8_t* src = bytes.data();
    for (int32_t p = 0; p < 3; ++p) {
      const int32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h;
      TRef<TBitmap> b = image->LockPlane(p);
      if (!b) return;
      auto* sb = static_cast<TSysBitmap*>(b.Get());
      for (int32_t r = 0; r < ph; ++r) std::memcpy(sb->ScanLine(r), src + r * pw, static_cast<size_t>(pw));
      image->UnlockPlane(p, b);
      src += pw * ph;
    }
    image->CommitPlanes();
  }
};

// A slide of a screen of w x h: cleared black, a 6000 x 4000 picture in
// tiles fitted to the screen at the mip level that suits it, 30 filled
// quads, a blurred group, a group at nested opacity, a stencil mask and a
// 1080p video frame (written once) graded through a BT.601 lookup.
class TRichSlide : public TDrawItem {
 public:
  TRichSlide(T3DDrawer* drawer, int32_t w, int32_t h) : W(w), H(h) {
    photo = Pattern(6000, 4000, 1);
    volume = MakeRef<TBT601Volume>(drawer->Screen);
    volume->GetTexture();
    video = drawer->CreateVideoImage(1920, 1080, false);
    TFrameBytes(1920, 1080).WriteInto(video.Get());
    const float sx = static_cast<float>(w) / 1920, sy = static_cast<float>(h) / 1080;
    quads->Body = [sx, sy](T3DDrawer* d) {
      for (int i = 0; i < 30; ++i) {
        TFilledQuadParams p;
        p.Width = 120 * sx;
        p.Height = 60 * sy;
        p.FillKind = static_cast<uint8_t>(i % 9);
        p.Color1 = 0xC0FF8040u;
        p.Color2 = 0xC04080FFu;
        p.EdgeLeft = p.EdgeRight = p.EdgeTop = p.EdgeBottom = i % 2;
        d->DrawFilledQuad({(40 + (i % 10) * 180) * sx, (700 + (i / 10) * 100) * sy, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                          p);
      }
    };
    blurred->Blur = 8000;
    blurred->Body = [sx, sy](T3DDrawer* d) {
      d->DrawSolidQuad({100 * sx, 100 * sy, 0}, {500 * sx, 100 * sy}, {100 * sx, 400 * sy}, 0xFFFFFFFFu);
    };
    inner->Body = [sx, sy](T3DDrawer* d) {
      d->DrawSolidQuad({600 * sx, 100 * sy, 0}, {900 * sx, 100 * sy}, {600 * sx, 400 * sy}, 0xFFFF0000u);
      d->DrawSolidQuad({700 * sx, 200 * sy, 0}, {1000 * sx, 200 * sy}, {700 * sx, 500 * sy}, 0xFF00FF00u);
    };
    nested->Nested = true;
    nested->Opacity = 60;
    nested->Body = [this](T3DDrawer* d) { d->DrawItem(inner.Get()); };
    maskShape->Body = [sx, sy](T3DDrawer* d) {
      d->DrawSolidQuad({1100 * sx, 100 * sy, 0}, {1400 * sx, 100 * sy}, {1100 * sx, 400 * sy}, 0xFFFFFFFFu);
    };
    maskContent->Body = [sx, sy](T3DDrawer* d) {
      d->DrawSolidQuad({1050 * sx, 50 * sy, 0}, {1450 * sx, 50 * sy}, {1050 * sx, 450 * sy}, 0xFF2080FFu);
    };
  }

  bool Draw(T3DDrawer* d) override {
    d->Screen->ClearTarget(0xFF000000u, true);
    TTextureQuadParams p;
    const double scale = std::min(static_cast<double>(W) / 6000, static_cast<double>(H) / 4000);
    p.MipLevel = 0;
    while (scale * (1 << (p.MipLevel + 1)) <= 1.0) ++p.MipLevel;
    d->DrawTextureQuad(photo.Get(), {0, 0, 0}, {0, 0}, {static_cast<float>(scale), 0, 0},
                       {0, static_cast<float>(scale), 0}, p);
    d->DrawItem(quads.Get());
    d->DrawItem(blurred.Get());
    d->DrawItem(nested.Get());
    d->DrawMasked(maskShape.Get(), maskContent.Get(), nullptr, 100, 0, {0, 0});
    const float sx = static_cast<float>(W) / 1920, sy = static_cast<float>(H) / 1080;
    TVideoFrameParams v;
    v.Crop = {0, 0, 1920, 1080};
    v.Grading.Lookup1 = v.Grading.Lookup2 = volume.Get();
    d->DrawVideoFrame(video.Get(), {1300 * sx, 600 * sy, 0}, {0, 0}, {0.3f * sx, 0, 0}, {0, 0.3f * sy, 0}, v);
    return true;
  }

 private:
  int32_t W, H;
  TRef<TImage> photo;
  TRef<TBT601Volume> volume;
  TRef<T3DYUV> video;
  TRef<TBodyItem> quads = MakeRef<TBodyItem>(), blurred = MakeRef<TBodyItem>(), inner = MakeRef<TBodyItem>(),
                  nested = MakeRef<TBodyItem>(), maskShape = MakeRef<TBodyItem>(), maskContent = MakeRef<TBodyItem>();
};

}  // namespace frame_scenes
