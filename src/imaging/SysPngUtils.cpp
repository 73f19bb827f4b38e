#include "imaging/SysPngUtils.h"

#include <array>
#include <cstring>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"

bool PngHasAlphaFormat(const TPNGObject& png, bool preferAlpha) {
  if (preferAlpha) return true;
  if (!png.HasHeader()) return false;
  // Grey and colour pictures with a tRNS chunk keep their transparent colour.
  return png.Header().ColorType == 3 || png.TransparencyMode() != 0;
}

TPixelFormat* PngPixelFormat(const TPNGObject& png, bool preferAlpha) {
  return PngHasAlphaFormat(png, preferAlpha) ? pfA8R8G8B8 : pfR8G8B8;
}

void PngConvertRows(const TPNGObject& png, bool to32, const TPngRowSink& sink) {
  const TChunkIHDR& h = png.Header();
  const int32_t w = h.Width;
  const int32_t bpp = to32 ? 4 : 3;
  std::vector<uint8_t> out(size_t(w) * size_t(bpp));
  const uint8_t depth = h.BitDepth;

  // Palette pictures: every entry with its alpha, and how many are valid.
  std::array<uint8_t, 256 * 4> palette{};
  int32_t paletteCount = 0;
  if (h.ColorType == 3) {
    const TChunkPLTE* plte = png.FindChunk<TChunkPLTE>();
    const TChunktRNS* trns = png.FindChunk<TChunktRNS>();
    paletteCount = plte ? plte->Count : 0;
    for (int32_t i = 0; i < 256; ++i) {
      std::memcpy(&palette[size_t(i) * 4], &h.ColorTable[size_t(i) * 4], 3);
      palette[size_t(i) * 4 + 3] = trns ? trns->Values[size_t(i)] : 255;
    }
  }
  // Grey levels of depths below 8.
  std::array<uint8_t, 16> levels{};
  if (depth < 8) {
    const int maxLevel = (1 << depth) - 1;
    for (int i = 0; i <= maxLevel; ++i) levels[size_t(i)] = uint8_t(i * 255 / maxLevel);
  }

  for (int32_t r = 0; r < h.Height; ++r) {
    const uint8_t* src = h.Scanline(r);
    const uint8_t* alpha = h.AlphaScanline(r);
    uint8_t* d = out.data();
    switch (h.ColorType) {
      case 0:
      case 4:
        for (int32_t x = 0; x < w; ++x, d += bpp) {
          uint8_t v;
          if (depth < 8) {
            const int64_t bit = int64_t(x) * depth;
            v = levels[size_t((src[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1))];
          } else {
            v = src[x];
          }
          d[0] = d[1] = d[2] = v;
          if (to32) d[3] = alpha ? alpha[x] : 255;
        }
        break;
      case 2:
      case 6:
        for (int32_t x = 0; x < w; ++x, d += bpp) {
          std::memcpy(d, src + 3 * int64_t(x), 3);
          if (to32) d[3] = alpha ? alpha[x] : 255;
        }
        break;
      case 3:
        for (int32_t x = 0; x < w; ++x, d += bpp) {
          int index;
          if (depth == 8) {
            index = src[x];
          } else {
            const int64_t bit = int64_t(x) * depth;
            index = (src[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
          }
          if (index >= paletteCount) throw EPngError();
          std::memcpy(d, &palette[size_t(index) * 4], size_t(bpp));
        }
        break;
      default:
        OV_FAIL(u"Unsupported PNG Image format ");
    }
    sink(r, out.data());
  }
}

bool PngToBitmap(const TPNGObject& png, TSysBitmap* bitmap) {
  if (bitmap == nullptr || !png.HasHeader()) return false;
  if (bitmap->Width() != png.Width() || bitmap->Height() != png.Height()) return false;
  const bool is32 = bitmap->PixelFormat() != nullptr && bitmap->PixelFormat()->BitsPerPixel == 32;
  if (bitmap->PixelFormat() != PngPixelFormat(png, is32)) return false;
  const size_t rowBytes = size_t(bitmap->RowBytes());
  PngConvertRows(png, is32, [&](int32_t row, const uint8_t* pixels) {
    std::memcpy(bitmap->ScanLine(row), pixels, rowBytes);
  });
  return true;
}
