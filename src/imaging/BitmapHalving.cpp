#include "imaging/BitmapHalving.h"

#include <cstring>

#include "imaging/ovPixelFormat.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The mean of rowCount x colCount pixels starting at column first of the
// rows, colours weighted by alpha.
TFColorA WeightedMean(const TFColorA* const* rows, int32_t rowCount, int32_t first, int32_t colCount) {
  int64_t a = 0, r = 0, g = 0, b = 0;
  for (int32_t j = 0; j < rowCount; ++j)
    for (int32_t i = 0; i < colCount; ++i) {
      const TFColorA& p = rows[j][first + i];
      a += p.A;
      r += int64_t{p.R} * p.A;
      g += int64_t{p.G} * p.A;
      b += int64_t{p.B} * p.A;
    }
  const int64_t n = int64_t{rowCount} * colCount;
  TFColorA o;
  o.A = static_cast<uint8_t>((2 * a + n) / (2 * n));
  if (a == 0) {
    o.R = o.G = o.B = 0;
  } else {
    o.R = static_cast<uint8_t>((2 * r + a) / (2 * a));
    o.G = static_cast<uint8_t>((2 * g + a) / (2 * a));
    o.B = static_cast<uint8_t>((2 * b + a) / (2 * a));
  }
  return o;
}

// Output pixel x of a full pair of rows: four opaque pixels have equal
// weights, and the weighted mean comes to (sum + 2) / 4 exactly.
inline TFColorA QuadMean(const TFColorA* const* rows, int32_t x) {
  const TFColorA &p = rows[0][2 * x], &q = rows[0][2 * x + 1], &u = rows[1][2 * x], &v = rows[1][2 * x + 1];
  if ((p.A & q.A & u.A & v.A) != 255) return WeightedMean(rows, 2, 2 * x, 2);
  TFColorA o;
  o.B = static_cast<uint8_t>((p.B + q.B + u.B + v.B + 2) >> 2);
  o.G = static_cast<uint8_t>((p.G + q.G + u.G + v.G + 2) >> 2);
  o.R = static_cast<uint8_t>((p.R + q.R + u.R + v.R + 2) >> 2);
  o.A = 255;
  return o;
}

#if defined(__SSE2__)
// Four output pixels from eight opaque pixels of each row: the channels
// summed in 16 bits, 2 added, shifted down by 2 (alpha comes to 255). False,
// with nothing written, when any of the sixteen is less than opaque.
inline bool QuadMeansOpaque4(const TFColorA* r0, const TFColorA* r1, TFColorA* out) {
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
  const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 4));
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 4));
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i all = _mm_and_si128(_mm_and_si128(a0, a1), _mm_and_si128(b0, b1));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) != 0xFFFF) return false;
  const __m128i zero = _mm_setzero_si128();
  // Column sums of pixel pairs 0-1, 2-3, 4-5, 6-7 (two pixels per vector).
  const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
  const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
  const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
  const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
  const __m128i two = _mm_set1_epi16(2);
  // Each output pixel: its left column plus its right column.
  const __m128i t01 = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1)), two);
  const __m128i t23 = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3)), two);
  const __m128i packed = _mm_packus_epi16(_mm_srli_epi16(t01, 2), _mm_srli_epi16(t23, 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return true;
}
#endif

}  // namespace

bool HalveRowPair32(const TFColorA* r0, const TFColorA* r1, int32_t width, TFColorA* out) {
  const int32_t outWidth = (width + 1) / 2;
  const TFColorA* rows[2] = {r0, r1 ? r1 : r0};
  const int32_t rowCount = r1 ? 2 : 1;
  bool opaque = true;
  int32_t x = 0;
  if (rowCount == 2) {
    const int32_t fullColumns = width / 2;  // output columns with two source columns
#if defined(__SSE2__)
    for (; x + 4 <= fullColumns; x += 4) {
      if (QuadMeansOpaque4(r0 + 2 * x, r1 + 2 * x, out + x)) continue;
      for (int32_t k = x; k < x + 4; ++k) {
        out[k] = QuadMean(rows, k);
        opaque = opaque && out[k].A == 255;
      }
    }
#endif
    for (; x < fullColumns; ++x) {
      out[x] = QuadMean(rows, x);
      opaque = opaque && out[x].A == 255;
    }
  }
  for (; x < outWidth; ++x) {
    out[x] = WeightedMean(rows, rowCount, 2 * x, 2 * x + 1 < width ? 2 : 1);
    opaque = opaque && out[x].A == 255;
  }
  return opaque;
}

TRef<TDirectBitmap> HalvedBitmap32(const TDirectBitmap& source, bool* opaque) {
  const int32_t w = source.Width(), h = source.Height();
  // Every row is written below.
  auto half = MakeRef<TDirectBitmap>((w + 1) / 2, (h + 1) / 2, pfA8R8G8B8, TDirectBitmap::TUncleared{});
  bool all = true;
  for (int32_t y = 0; y < half->Height(); ++y) {
    const TFColorA* r1 = 2 * y + 1 < h ? source.Pixels32(2 * y + 1) : nullptr;
    all = HalveRowPair32(source.Pixels32(2 * y), r1, w, half->Pixels32(y)) && all;
  }
  if (opaque) *opaque = all;
  return half;
}
