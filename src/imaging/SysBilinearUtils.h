// Bilinear scaling on bare row tables: a bitmap is seen as a list of row
// addresses (TBitmapParams), and one such view is scaled into another in
// 8-bit fixed point for pixels of 1, 3 and 4 bytes. Every byte of a pixel is
// interpolated on its own (alpha included); nothing here knows channels or
// premultiplication. Icon sizing and mip-level making use it directly.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovFloatTypes.h"
#include "imaging/ovBitmap.h"
#include "imaging/SysBitmap.h"

// A view of a bitmap: row i starts at Rows[i] (row 0 is the top row). It
// never owns pixels and is valid only while the bitmap (or scratch buffer)
// lives and keeps its size.
struct TBitmapParams {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  std::vector<uint8_t*> Rows;
};

// One destination column: the left one of the two source pixels and the
// weight of the right one in 1/256 (0..256). Index is 16-bit, so source rows
// hold at most 65,536 pixels.
struct TMap {
  uint16_t Index;
  uint16_t Weight;
};

// Horizontal row kernel: writes count pixels of dstRow from srcRow.
using TRowProc = void (*)(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);

// Working state of one scaling call. Buffer and Map grow and never shrink;
// a Map built for one pair of widths is reused by later calls with the same
// widths.
struct TBilinearParams {
  TRowProc RowProc = nullptr;
  std::vector<uint8_t> Buffer;
  std::vector<TMap> Map;
  int32_t MapSrcWidth = 0;
  int32_t MapDstWidth = 0;
};

// Vertical blend of two rows: dst[i] := rowA[i] + w x (rowB[i] - rowA[i]) / 256
// (truncating), w in 0..256.
using TBlendRowsProc = void (*)(uint8_t* dst, const uint8_t* rowB, const uint8_t* rowA, int32_t byteCount,
                                int32_t weight);
// The blend routine in use; BlendRows from start-up on.
extern TBlendRowsProc BlendRowsProc;

// (bits - 1) div 8 + 1.
int32_t BitsToBytes(int32_t bits);

// The bitmap's own row table (no pixel copied).
void GetBitmapParams(TBitmapParams& params, const TSysBitmap* bitmap);
// The whole direct bitmap.
void GetDirectBitmapParams(TBitmapParams& params, const TDirectBitmap* bitmap);
// The part of the direct bitmap inside rect (clipped to the bitmap); an
// empty intersection gives a 0 x 0 view without rows.
void GetDirectBitmapRectParams(TBitmapParams& params, const TDirectBitmap* bitmap, const TRect& rect);
// A TSysBitmap (asked first) or a TDirectBitmap; false and params untouched
// for any other object.
bool BitmapToParams(TBitmapParams& params, const TBitmap* bitmap);
// A view over buffer, resized to width x height x BitsToBytes(bits) bytes;
// widths and heights below 0 count as 0, bits of 0 or below as 1. The caller
// keeps buffer alive while the view is used.
void AllocBitmapParams(TBitmapParams& params, int32_t width, int32_t height, int32_t bits,
                       std::vector<uint8_t>& buffer);

// Fills map[0 .. dstCount - 1]. The last entry always points at the
// source's last pixel (Index srcCount - 2, Weight 256) when srcCount > 1.
void BuildBilinearMap(TMap* map, int32_t dstCount, int32_t srcCount);
// The scaling loop with ctx.RowProc as the horizontal kernel; writes every
// row of dst. Nothing happens when either view is empty.
void BilinearScaleRows(TBilinearParams& ctx, const TBitmapParams& dst, const TBitmapParams& src);
// Src into the whole of dst for pixels of 1, 3 and 4 bytes. Both views must
// have bits per pixel in 1..8, 17..24 or 25..32 respectively (assertion
// failure otherwise).
void BilinearScale8(const TBitmapParams& dst, const TBitmapParams& src);
void BilinearScale24(const TBitmapParams& dst, const TBitmapParams& src);
void BilinearScale32(const TBitmapParams& dst, const TBitmapParams& src);
// Src scaled into the whole of dst: both of the same format object, each a
// TSysBitmap or TDirectBitmap, with 8, 24 or 32 bits per pixel; false (and
// nothing written) otherwise.
bool BilinearScaleBitmap(TBitmap* dst, TBitmap* src);

// Row kernels (n = 1, 3, 4 bytes per pixel). Lerp: each byte c of the pixel
// at map.Index := P[c] + floor(Weight x (P[n + c] - P[c]) / 256); it always
// reads the pixel after P. Copy: count pixels as they are. Fill: the first
// source pixel count times.
void LerpRow8(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void LerpRow24(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void LerpRow32(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void CopyRow8(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void CopyRow24(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void CopyRow32(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void FillRow8(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void FillRow24(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);
void FillRow32(uint8_t* dstRow, const uint8_t* srcRow, const TMap* map, int32_t count);

// The single-byte formula for every byte (results are exact to it).
void BlendRows(uint8_t* dst, const uint8_t* rowB, const uint8_t* rowA, int32_t byteCount, int32_t weight);
