// Helpers of the tests and benchmarks over video: clips whose frames carry
// their own number, and frame images in memory.
//
// A coded clip shows its frame number n as twelve blocks in a 4 x 3 grid
// (block k white when bit k of n is set), so a frame tells its number at any
// scale and through any decoder.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/SysBitmap.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "render/YUVImage.h"

namespace testing_video {

// The ffmpeg filter chain (to append to a source, starting with ',') that
// writes the frame number as blocks on a w x h picture.
inline std::string CodeFilter(int32_t w, int32_t h) {
  std::string f;
  for (int32_t k = 0; k < 12; ++k) {
    f += ",drawbox=x=" + std::to_string((k % 4) * w / 4) + ":y=" + std::to_string((k / 4) * h / 3) +
         ":w=" + std::to_string(w / 4) + ":h=" + std::to_string(h / 3) +
         ":color=white:t=fill:enable='bitand(n\\," + std::to_string(1 << k) + ")'";
  }
  return f;
}

// The number a coded picture shows, read from the channel at byte offset
// channel of pixels bytesPerPixel wide (BGRA: 4 and 1; a luma plane: 1
// and 0).
inline int32_t ReadCode(const uint8_t* pixels, int32_t w, int32_t h, int32_t stride, int32_t bytesPerPixel = 4,
                        int32_t channel = 1) {
  int32_t n = 0;
  for (int32_t k = 0; k < 12; ++k) {
    const int32_t x = (k % 4) * w / 4 + w / 8, y = (k / 4) * h / 3 + h / 6;
    if (pixels[size_t(y) * size_t(stride) + size_t(x) * size_t(bytesPerPixel) + size_t(channel)] > 128) n |= 1 << k;
  }
  return n;
}

inline int32_t ReadCode(const TDirectBitmap& b) { return ReadCode(b.Pixels8(0), b.Width(), b.Height(), b.RowBytes()); }

// A frame image with three planes in memory (luma, then chroma at half
// size), as a GPU image offers them.
class TMemoryYUV : public TYUVImage {
 public:
  TMemoryYUV(int32_t w, int32_t h) : TYUVImage(w, h) {
    Planes[0] = MakeRef<TDirectBitmap>(w, h, pfA8);
    Planes[1] = MakeRef<TDirectBitmap>(w / 2, h / 2, pfA8);
    Planes[2] = MakeRef<TDirectBitmap>(w / 2, h / 2, pfA8);
  }
  TRef<TBitmap> LockPlane(int32_t p) override {
    return p <= 2 ? TRef<TBitmap>(MakeRef<TSysDirectWrapper>(Planes[p].Get(), false)) : nullptr;
  }
  bool UnlockPlane(int32_t, TRef<TBitmap>& b) override {
    b.Reset();
    return true;
  }
  void CommitPlanes() override {}
  // The number a coded picture in the planes shows.
  int32_t Code() const { return ReadCode(Planes[0]->Pixels8(0), Width, Height, Planes[0]->RowBytes(), 1, 0); }

  TRef<TDirectBitmap> Planes[3];
};

}  // namespace testing_video
