#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <cstring>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

TBlendRowsProc BlendRowsProc = BlendRows;

int32_t BitsToBytes(int32_t bits) { return (bits - 1) / 8 + 1; }

void GetBitmapParams(TBitmapParams& params, const TSysBitmap* bitmap) {
  params.Width = bitmap->Width();
  params.Height = bitmap->Height();
  params.BitsPerPixel = bitmap->PixelFormat()->BitsPerPixel;
  params.Rows = bitmap->ScanLines();
}

void GetDirectBitmapRectParams(TBitmapParams& params, const TDirectBitmap* bitmap, const TRect& rect) {
  params.BitsPerPixel = bitmap->PixelFormat()->BitsPerPixel;
  const int32_t left = std::max(rect.Left, 0);
  const int32_t top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, bitmap->Width());
  const int32_t bottom = std::min(rect.Bottom, bitmap->Height());
  params.Rows.clear();
  if (right <= left || bottom <= top) {
    params.Width = 0;
    params.Height = 0;
    return;
  }
  params.Width = right - left;
  params.Height = bottom - top;
  // Byte offset of the left column: the same address whichever typed row
  // array one would index, for every pixel width.
  const size_t offset = static_cast<size_t>(left) * static_cast<size_t>(bitmap->BytesPerPixel());
  params.Rows.resize(static_cast<size_t>(params.Height));
  for (int32_t i = 0; i < params.Height; ++i)
    params.Rows[static_cast<size_t>(i)] = bitmap->Pixels8(top + i) + offset;
}

void GetDirectBitmapParams(TBitmapParams& params, const TDirectBitmap* bitmap) {
  GetDirectBitmapRectParams(params, bitmap, TRect{0, 0, bitmap->Width(), bitmap->Height()});
}

bool BitmapToParams(TBitmapParams& params, const TBitmap* bitmap) {
  if (const auto* sys = dynamic_cast<const TSysBitmap*>(bitmap)) {
    GetBitmapParams(params, sys);
    return true;
  }
  if (const auto* direct = dynamic_cast<const TDirectBitmap*>(bitmap)) {
    GetDirectBitmapParams(params, direct);
    return true;
  }
  return false;
}

void AllocBitmapParams(TBitmapParams& params, int32_t width, int32_t height, int32_t bits,
                       std::vector<uint8_t>& buffer) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (bits <= 0) bits = 1;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(BitsToBytes(bits));
  buffer.assign(rowBytes * static_cast<size_t>(height), 0);
  params.Width = width;
  params.Height = height;
  params.BitsPerPixel = bits;
  params.Rows.resize(static_cast<size_t>(height));
  for (int32_t i = 0; i < height; ++i)
    params.Rows[static_cast<size_t>(i)] = buffer.data() + static_cast<size_t>(i) * rowBytes;
}

void BuildBilinearMap(TMap* map, int32_t dstCount, int32_t srcCount) {
  if (dstCount <= 0) return;
  const double step = dstCount > 1 ? static_cast<double>(srcCount - 1) / static_cast<double>(dstCount - 1) : 0.0;
  for (int32_t j = 0; j < dstCount; ++j) {
    const double x = j * step;
    const int64_t index = TruncToInt64(x);
    map[j].Index = static_cast<uint16_t>(index);
    map[j].Weight = static_cast<uint16_t>(RoundHalfEven32((x - static_cast<double>(index)) * 256.0));
  }
  if (srcCount > 1) map[dstCount - 1] = TMap{static_cast<uint16_t>(srcCount - 2), 256};
}

// ---- Row kernels

namespace {

template <int N>
inline void LerpRow(uint8_t* dst, const uint8_t* src, const TMap* map, int32_t count) {
  for (int32_t j = 0; j < count; ++j) {
    const uint8_t* p = src + static_cast<size_t>(map[j].Index) * N;
    const int32_t w = map[j].Weight;
    for (int c = 0; c < N; ++c) {
      // Arithmetic shift: the floor of a negative product, as the kernel requires.
      dst[c] = static_cast<uint8_t>(p[c] + ((w * (p[N + c] - p[c])) >> 8));
    }
    dst += N;
  }
}

template <int N>
inline void FillRow(uint8_t* dst, const uint8_t* src, int32_t count) {
  for (int32_t j = 0; j < count; ++j) {
    std::memcpy(dst, src, N);
    dst += N;
  }
}

}  // namespace

void LerpRow8(uint8_t* d, const uint8_t* s, const TMap* m, int32_t n) { LerpRow<1>(d, s, m, n); }
void LerpRow24(uint8_t* d, const uint8_t* s, const TMap* m, int32_t n) { LerpRow<3>(d, s, m, n); }
void LerpRow32(uint8_t* d, const uint8_t* s, const TMap* m, int32_t n) { LerpRow<4>(d, s, m, n); }
void CopyRow8(uint8_t* d, const uint8_t* s, const TMap*, int32_t n) {
  if (n > 0) std::memmove(d, s, static_cast<size_t>(n));
}
void CopyRow24(uint8_t* d, const uint8_t* s, const TMap*, int32_t n) {
  if (n > 0) std::memmove(d, s, static_cast<size_t>(n) * 3);
}
void CopyRow32(uint8_t* d, const uint8_t* s, const TMap*, int32_t n) {
  if (n > 0) std::memmove(d, s, static_cast<size_t>(n) * 4);
}
void FillRow8(uint8_t* d, const uint8_t* s, const TMap*, int32_t n) {
  if (n > 0) std::memset(d, s[0], static_cast<size_t>(n));
}
void FillRow24(uint8_t* d, const uint8_t* s, const TMap*, int32_t n) { FillRow<3>(d, s, n); }
void FillRow32(uint8_t* d, const uint8_t* s, const TMap*, int32_t n) { FillRow<4>(d, s, n); }

void BlendRows(uint8_t* dst, const uint8_t* rowB, const uint8_t* rowA, int32_t byteCount, int32_t weight) {
  for (int32_t i = 0; i < byteCount; ++i) {
    // C++ division truncates towards zero, as the blend requires.
    dst[i] = static_cast<uint8_t>(rowA[i] + (weight * (rowB[i] - rowA[i])) / 256);
  }
}

// ---- Scaling

void BilinearScaleRows(TBilinearParams& ctx, const TBitmapParams& dst, const TBitmapParams& src) {
  if (dst.Width < 1 || dst.Height < 1 || src.Width < 1 || src.Height < 1) return;
  const int32_t rowBytes = BitsToBytes(src.BitsPerPixel) * src.Width;
  // A lerp kernel over a single source pixel reads one pixel beyond it:
  // that read stays inside the buffer.
  const size_t need = static_cast<size_t>(rowBytes) * (src.Width == 1 ? 2 : 1);
  if (ctx.Buffer.size() < need) ctx.Buffer.resize(need, 0);
  if (ctx.Map.empty() || dst.Width != ctx.MapDstWidth || src.Width != ctx.MapSrcWidth) {
    ctx.MapDstWidth = dst.Width;
    ctx.MapSrcWidth = src.Width;
    if (ctx.Map.size() < static_cast<size_t>(dst.Width)) ctx.Map.resize(static_cast<size_t>(dst.Width));
    BuildBilinearMap(ctx.Map.data(), dst.Width, src.Width);
  }
  const double stepY =
      dst.Height > 1 ? static_cast<double>(src.Height - 1) / static_cast<double>(dst.Height - 1) : 0.0;
  uint8_t* buffer = ctx.Buffer.data();
  const TMap* map = ctx.Map.data();
  for (int32_t i = 0; i < dst.Height; ++i) {
    uint8_t* dstRow = dst.Rows[static_cast<size_t>(i)];
    if (i > 0 && src.Height <= 1) {
      ctx.RowProc(dstRow, buffer, map, dst.Width);  // the single source row, blended at row 0
      continue;
    }
    const double y = i * stepY;
    const int32_t k = static_cast<int32_t>(TruncToInt64(y));
    const int32_t w = RoundHalfEven32((y - k) * 256.0);
    if (w <= 0 && src.Height != 1 && src.Width != 1) {
      ctx.RowProc(dstRow, src.Rows[static_cast<size_t>(k)], map, dst.Width);
    } else {
      const int32_t k2 = k < src.Height - 1 ? k + 1 : k;
      BlendRowsProc(buffer, src.Rows[static_cast<size_t>(k2)], src.Rows[static_cast<size_t>(k)], rowBytes, w);
      ctx.RowProc(dstRow, buffer, map, dst.Width);
    }
  }
}

namespace {

void BilinearScaleN(const TBitmapParams& dst, const TBitmapParams& src, int32_t n, TRowProc lerp, TRowProc copy,
                    TRowProc fill) {
  auto fits = [n](int32_t bits) { return bits >= 1 && BitsToBytes(bits) == n; };
  OV_ASSERT(fits(dst.BitsPerPixel) && fits(src.BitsPerPixel), u"");
  TBilinearParams ctx;
  if (src.Height == 1) {
    // Scale the single row once, then copy it into every destination row.
    std::vector<uint8_t> scratch;
    TBitmapParams row;
    AllocBitmapParams(row, dst.Width, 1, 8 * n, scratch);
    ctx.RowProc = lerp;
    BilinearScaleRows(ctx, row, src);
    ctx.RowProc = copy;
    BilinearScaleRows(ctx, dst, row);
    return;
  }
  ctx.RowProc = src.Width == dst.Width ? copy : src.Width == 1 ? fill : lerp;
  BilinearScaleRows(ctx, dst, src);
}

}  // namespace

void BilinearScale8(const TBitmapParams& dst, const TBitmapParams& src) {
  BilinearScaleN(dst, src, 1, LerpRow8, CopyRow8, FillRow8);
}
void BilinearScale24(const TBitmapParams& dst, const TBitmapParams& src) {
  BilinearScaleN(dst, src, 3, LerpRow24, CopyRow24, FillRow24);
}
void BilinearScale32(const TBitmapParams& dst, const TBitmapParams& src) {
  BilinearScaleN(dst, src, 4, LerpRow32, CopyRow32, FillRow32);
}

bool BilinearScaleBitmap(TBitmap* dst, TBitmap* src) {
  if (dst == nullptr || src == nullptr || dst->PixelFormat() != src->PixelFormat()) return false;
  TBitmapParams d, s;
  if (!BitmapToParams(d, dst) || !BitmapToParams(s, src)) return false;
  switch (src->PixelFormat()->BitsPerPixel) {
    case 8:
      BilinearScale8(d, s);
      return true;
    case 24:
      BilinearScale24(d, s);
      return true;
    case 32:
      BilinearScale32(d, s);
      return true;
    default:
      return false;
  }
}
