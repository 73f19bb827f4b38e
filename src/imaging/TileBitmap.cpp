/*
 * Presents a picture with larger dimensions than its source by translating coordinates, while the
 * pixels stay in the source bitmap. The typed readers check the pixel size and share CopyRun,
 * which maps the first pixel through SourceShift and then walks along one source row. GetPixels is
 * the byte-oriented entry: it cuts the run at the right edge, picks the typed reader by bytes per
 * pixel and stores the result as bytes. The column table built by the constructor steers both the
 * walk and the clearing of border alpha.
 */
#include "imaging/TileBitmap.h"

#include <algorithm>
#include <cstring>

TTileBitmap::TTileBitmap(TSysBitmap* source, int32_t columns, int32_t rows, bool ownsSource) {
  // Has to come first, as the next check already reads the source's size.
  OV_ASSERT(source != nullptr, ClassText(u".Create - Bitmap not Assigned"));
  OV_ASSERT(columns >= 1 && rows >= 1 && columns <= source->Width() && rows <= source->Height(),
            ClassText(u".Create - Invalid tile grid"));
  source_ = source;
  ownsSource_ = ownsSource;
  // Balanced by the Release in Dispose. Without ownership the caller has to keep the source alive
  // for as long as this view reads it.
  if (ownsSource_) source_->AddRef();
  // Integer division: a source 100 wide in 3 columns gives frames of 33 and a view of 35 * 3 = 105
  // columns.
  tileWidth_ = source->Width() / columns;
  tileHeight_ = source->Height() / rows;
  // Whole frames only: a remainder of the source is left out.
  const int32_t w = (tileWidth_ + 2) * columns, h = (tileHeight_ + 2) * rows;
  SetBitmapData(w, h, source->PixelFormat());
  borderColumns_.resize(static_cast<size_t>(w));
  // Computed once because CopyRun asks for every pixel. With frames 4 wide the period is 6, so
  // columns 0, 5, 6 and 11 are borders.
  for (int32_t x = 0; x < w; ++x) {
    const int32_t r = x % (tileWidth_ + 2);
    borderColumns_[static_cast<size_t>(x)] = r == 0 || r == tileWidth_ + 1;
  }
}

void TTileBitmap::Dispose() {
  if (ownsSource_ && source_) source_->Release();
  // Cleared so that a repeated call does not release the source again.
  source_ = nullptr;
  TBitmap::Dispose();
}

namespace {

// The step back of one coordinate: 2k at a frame's first border, 2k + 2 at
// its last, else 2k + 1.
int32_t Shift(int32_t v, int32_t tile, bool& border) {
  // With tile 4, coordinate 5 gives k = 0, r = 5 and a step of 2, so source 3; coordinate 6 gives
  // k = 1, r = 0 and also 2, so source 4. These are the edge pixels on either side of the seam.
  const int32_t k = v / (tile + 2), r = v % (tile + 2);
  border = r == 0 || r == tile + 1;
  return r == 0 ? 2 * k : r == tile + 1 ? 2 * k + 2 : 2 * k + 1;
}

}  // namespace

void TTileBitmap::SourceShift(int32_t x, int32_t y, int32_t& shiftX, int32_t& shiftY, bool& borderRow) const {
  // Not reported: it changes along a run, so CopyRun asks IsBorderColumn for each pixel instead.
  bool borderColumn = false;
  shiftX = Shift(x, tileWidth_, borderColumn);
  shiftY = Shift(y, tileHeight_, borderRow);
}

template <typename T>
void TTileBitmap::CopyRun(std::span<T> buffer, int32_t pos, int32_t x, int32_t y, int32_t count,
                          bool clearBorderAlpha) {
  if (count <= 0) return;
  // Summed in 64 bits, so that a large pos plus count cannot wrap around and pass the check.
  OV_ASSERT(pos >= 0 && static_cast<int64_t>(buffer.size()) >= int64_t{pos} + count,
            ClassText(u".GetPixels - Not Enought Pixel Buffer Space"));
  OV_ASSERT(x >= 0 && y >= 0 && y < Height() && int64_t{x} + count <= Width(),
            ClassText(u".GetPixels (X,Y) out of Bitmap.Size"));
  int32_t sx = 0, sy = 0;
  bool borderRow = false;
  SourceShift(x, y, sx, sy, borderRow);
  // A run stays in one view row, so one source row serves it; for a border row the shift lands on
  // the frame's first or last row.
  const T* src = reinterpret_cast<const T*>(source_->ScanLine(y - sy)) + (x - sx);
  T* out = buffer.data() + pos;
  // With frames 4 wide, view columns 4, 5, 6, 7, 8 read source columns 3, 3, 4, 4, 5: the pointer
  // stays when entering or leaving a border and moves between two borders.
  for (int32_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, src, sizeof(T));
    // Only the top byte, the alpha, is cleared; the repeated edge colour stays in the border
    // pixel.
    if constexpr (sizeof(T) == 4)
      if (clearBorderAlpha && (borderRow || IsBorderColumn(x + i))) v &= 0x00FFFFFFu;
    out[i] = v;
    // Stay put across a frame's last border and the next frame's first one,
    // so that each border repeats its neighbour.
    if (i + 1 < count && IsBorderColumn(x + i + 1) == IsBorderColumn(x + i)) ++src;
  }
}

void TTileBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 1, ClassText(u".GetPixels8 - wrong pixel size"));
  CopyRun(buffer, pos, x, y, count, false);
}

void TTileBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 2, ClassText(u".GetPixels16 - wrong pixel size"));
  CopyRun(buffer, pos, x, y, count, false);
}

void TTileBitmap::GetPixels24(std::span<TFColor> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 3, ClassText(u".GetPixels24 - wrong pixel size"));
  CopyRun(buffer, pos, x, y, count, false);
}

void TTileBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(BytesPerPixel() == 4, ClassText(u".GetPixels32 - wrong pixel size"));
  CopyRun(buffer, pos, x, y, count, true);
}

// Returns the number of bytes written, not pixels. A count past the right edge is cut here,
// whereas the typed readers assert on it.
int32_t TTileBitmap::GetPixels(std::span<uint8_t> buffer, int32_t pos, int32_t x, int32_t y, int32_t count) {
  OV_ASSERT(x >= 0 && x < Width() && y >= 0 && y < Height(), ClassText(u".GetPixels (X,Y) out of Bitmap.Size"));
  OV_ASSERT(pos >= 0, ClassText(u".GetPixels - Offset out of Bounds"));
  count = std::min(count, Width() - x);
  if (count < 1) return 0;
  const int32_t bpp = BytesPerPixel();
  const int64_t bytes = int64_t{count} * bpp;
  // Needed here because the 16-, 24- and 32-bit cases write through `out` themselves; the typed
  // readers then check only the temporary vector.
  OV_ASSERT(static_cast<int64_t>(buffer.size()) - pos >= bytes,
            ClassText(u".GetPixels - Not Enought Pixel Buffer Space"));
  uint8_t* out = buffer.data() + pos;
  switch (bpp) {
    case 1:
      GetPixels8(buffer, pos, x, y, count);
      break;
    case 2: {
      std::vector<uint16_t> t(static_cast<size_t>(count));
      GetPixels16(t, 0, x, y, count);
      // Low byte first whatever the platform's byte order: 0x1234 leaves as 34 12.
      for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(t[static_cast<size_t>(i)]);
        out[2 * i + 1] = static_cast<uint8_t>(t[static_cast<size_t>(i)] >> 8);
      }
      break;
    }
    case 3: {
      std::vector<TFColor> t(static_cast<size_t>(count));
      GetPixels24(t, 0, x, y, count);
      // Relies on TFColor being three bytes without padding.
      std::memcpy(out, t.data(), static_cast<size_t>(bytes));
      break;
    }
    case 4: {
      std::vector<uint32_t> t(static_cast<size_t>(count));
      GetPixels32(t, 0, x, y, count);
      for (int32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(t[static_cast<size_t>(i)] >> (8 * b));
      break;
    }
    default:
      OV_FAIL(ClassText(u".GetPixels - unsupported pixel size"));
  }
  return static_cast<int32_t>(bytes);
}
