/*
 * Chooses the pixel format of a decoded PNG and delivers its pixels, either by copying rows into a
 * given bitmap or by handing over the decoded image itself. Both routes take the format from
 * PngPixelFormat and refuse a picture with a palette index out of range.
 */
#include "imaging/SysPngUtils.h"

#include <cstring>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"

bool PngHasAlphaFormat(const TPNGObject& png, bool preferAlpha) {
  return preferAlpha || png.DecodesWithAlpha();
}

TPixelFormat* PngPixelFormat(const TPNGObject& png, bool preferAlpha) {
  return PngHasAlphaFormat(png, preferAlpha) ? pfA8R8G8B8 : pfR8G8B8;
}

// Calls sink once per row, top first. Rows pass through untouched when the depth matches;
// otherwise they are rebuilt in out, which the next row overwrites, so sink must not keep the
// pointer.
void PngConvertRows(const TPNGObject& png, bool to32, const TPngRowSink& sink) {
  const TChunkIHDR& h = png.Header();
  if (h.PaletteIndexBeyondCount) throw EPngError();
  const TDirectBitmap* image = h.Image.Get();
  const int32_t w = h.Width;
  const int32_t bpp = to32 ? 4 : 3;
  // 0 without an image, which matches neither depth: out is then never written and every row is
  // delivered as zeros.
  const int32_t have = image ? image->BytesPerPixel() : 0;
  std::vector<uint8_t> out(size_t(w) * size_t(bpp), 0);
  for (int32_t r = 0; r < h.Height; ++r) {
    if (have == bpp) {
      sink(r, image->Pixels8(r));
      continue;
    }
    if (image) {
      // A picture decoded without alpha asked for with it, or the other way.
      const uint8_t* s = image->Pixels8(r);
      uint8_t* d = out.data();
      for (int32_t x = 0; x < w; ++x, s += have, d += bpp) {
        std::memcpy(d, s, 3);
        if (to32) d[3] = 255;
      }
    }
    sink(r, out.data());
  }
}

bool PngToBitmap(const TPNGObject& png, TSysBitmap* bitmap) {
  if (bitmap == nullptr || !png.HasHeader()) return false;
  if (bitmap->Width() != png.Width() || bitmap->Height() != png.Height()) return false;
  const bool is32 = bitmap->PixelFormat() != nullptr && bitmap->PixelFormat()->BitsPerPixel == 32;
  // A 32-bit target passes is32 as the preference and so suits any picture; a 24-bit one is
  // refused when the picture decodes with alpha.
  if (bitmap->PixelFormat() != PngPixelFormat(png, is32)) return false;
  const size_t rowBytes = size_t(bitmap->RowBytes());
  PngConvertRows(png, is32, [&](int32_t row, const uint8_t* pixels) {
    std::memcpy(bitmap->ScanLine(row), pixels, rowBytes);
  });
  return true;
}

TRef<TSysBitmap> PngTakeBitmap(TPNGObject& png) {
  TChunkIHDR& h = png.Header();
  if (h.PaletteIndexBeyondCount) throw EPngError();
  TPixelFormat* format = PngPixelFormat(png, false);
  if (h.Image && h.Image->PixelFormat() == format) {
    // Moves the image out without copying pixels, leaving h.Image null; a second call would take
    // the path below and give zeros.
    const TRef<TDirectBitmap> image = std::move(h.Image);
    return MakeRef<TSysDirectWrapper>(image.Get(), true);
  }
  // Only a tRNS chunk placed after the image data (which the decoder could
  // not know of yet) or a picture without image data get here.
  TRef<TSysBitmap> bitmap = CreateSysDirectBitmap(h.Width, h.Height, format);
  PngToBitmap(png, bitmap.Get());
  return bitmap;
}
