#include "show/MaskGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovNumeric.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/GeneratedNameFields.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

void ReadInt(const std::vector<String>& f, size_t i, int32_t& v) {
  if (i < f.size()) ReadNameInt32(f[i], v);
}

void ReadFloat(const std::vector<String>& f, size_t i, float& v) {
  if (i < f.size()) ReadNameSingle(f[i], v);
}

// Round to nearest, ties to even, for values known to lie well inside the
// int range (channel arithmetic). Adding and taking away 1.5 x 2^52 leaves
// no fraction bits, so the default rounding mode does the rounding: the
// result of nearbyint without its library call, exact for |v| < 2^51.
inline int32_t RoundSmall(double v) {
  constexpr double kShift = 6755399441055744.0;
  return static_cast<int32_t>((v + kShift) - kShift);
}

// The soft edge: white inside E - S, black beyond E, an eased ramp between.
uint8_t MaskValue(double d, double e, double s) {
  if (d < e - s) return 255;
  if (d > e) return 0;
  // A zero (or negative) softness leaves only d == E here: inside.
  if (!(s > 0)) return 255;
  const double t = (d - e + s) / s;
  const double ease = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
  return static_cast<uint8_t>(255 - std::clamp(RoundSmall(255 * ease), 0, 255));
}

inline void PutGrey(uint8_t* row, int32_t x, uint8_t v) {
  row[3 * x] = v;
  row[3 * x + 1] = v;
  row[3 * x + 2] = v;
}

// Stores a normal made unit length: x in red, y in green, z in blue (the
// bytes of "R8G8B8" are blue, green, red). A zero vector is stored flat.
inline void PutNormal(uint8_t* row, int32_t x, double nx, double ny, double nz) {
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (!(len > 0) || !std::isfinite(len)) {
    nx = 0, ny = 0, nz = 1;
  } else {
    const double inv = 1 / len;
    nx *= inv, ny *= inv, nz *= inv;
  }
  row[3 * x + 2] = static_cast<uint8_t>(128 + RoundSmall(127 * nx));
  row[3 * x + 1] = static_cast<uint8_t>(128 + RoundSmall(127 * ny));
  row[3 * x] = static_cast<uint8_t>(RoundSmall(255 * nz));
}

// One row of wave normals: for each column t := (cy cos X - sy sin X - r)
// x 0.5 and the normal (t ca, t sa, 1) stored as PutNormal stores it. Two
// columns at a time where SSE2 is there: the same operations in the same
// order on each lane, so every byte is the one the scalar code gives; a
// pair with a length that is not finite takes the scalar code.
void PutWaveRow(uint8_t* row, const double* cosX, const double* sinX, int32_t w, double cy, double sy, double r,
                double ca, double sa) {
  int32_t x = 0;
#ifdef __SSE2__
  const __m128d vcy = _mm_set1_pd(cy), vsy = _mm_set1_pd(sy), vr = _mm_set1_pd(r), half = _mm_set1_pd(0.5);
  const __m128d vca = _mm_set1_pd(ca), vsa = _mm_set1_pd(sa), one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
  const __m128d inf = _mm_set1_pd(HUGE_VAL), shift = _mm_set1_pd(6755399441055744.0);
  const __m128d k127 = _mm_set1_pd(127.0), k255 = _mm_set1_pd(255.0);
  auto roundToInt = [&](__m128d v) { return _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(v, shift), shift)); };
  for (; x + 2 <= w; x += 2) {
    const __m128d t = _mm_mul_pd(
        _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(vcy, _mm_loadu_pd(cosX + x)), _mm_mul_pd(vsy, _mm_loadu_pd(sinX + x))), vr),
        half);
    const __m128d nx = _mm_mul_pd(t, vca), ny = _mm_mul_pd(t, vsa);
    const __m128d len = _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(nx, nx), _mm_mul_pd(ny, ny)), one));
    if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(len, zero), _mm_cmplt_pd(len, inf))) != 3) break;
    const __m128d inv = _mm_div_pd(one, len);
    alignas(16) int32_t bx[4], by[4], bz[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bx), roundToInt(_mm_mul_pd(k127, _mm_mul_pd(nx, inv))));
    _mm_store_si128(reinterpret_cast<__m128i*>(by), roundToInt(_mm_mul_pd(k127, _mm_mul_pd(ny, inv))));
    _mm_store_si128(reinterpret_cast<__m128i*>(bz), roundToInt(_mm_mul_pd(k255, inv)));
    for (int i = 0; i < 2; ++i) {
      uint8_t* p = row + 3 * (x + i);
      p[2] = static_cast<uint8_t>(128 + bx[i]);
      p[1] = static_cast<uint8_t>(128 + by[i]);
      p[0] = static_cast<uint8_t>(bz[i]);
    }
  }
#endif
  for (; x < w; ++x) {
    const double t = (cy * cosX[x] - sy * sinX[x] - r) * 0.5;
    PutNormal(row, x, t * ca, t * sa, 1);
  }
}

inline void PutFlat(uint8_t* row, int32_t x) {
  row[3 * x] = 255;
  row[3 * x + 1] = 128;
  row[3 * x + 2] = 128;
}

// Normal maps whose normal (x, y, z) at centre - p turns into (-x, y, z)
// at the column mirrored about the centre and into (x, -y, z) at the row
// mirrored likewise. With the centre at half the size, the mirror of
// column x is w - x, and centre - p is negated exactly; rounding to even is
// odd-symmetric, so the stored byte of a negated component is 256 minus
// the byte (128 stays 128).
//
// Columns right of the middle copy the mirrored column, red flipped.
void MirrorColumns(uint8_t* row, int32_t w) {
  for (int32_t x = w / 2 + 1; x < w; ++x) {
    const uint8_t* src = row + 3 * (w - x);
    row[3 * x] = src[0];
    row[3 * x + 1] = src[1];
    row[3 * x + 2] = static_cast<uint8_t>(256 - src[2]);
  }
}

// A row below the middle copies the mirrored row, green flipped.
void MirrorRow(uint8_t* row, const uint8_t* src, int32_t w) {
  for (int32_t i = 0; i < 3 * w; i += 3) {
    row[i] = src[i];
    row[i + 1] = static_cast<uint8_t>(256 - src[i + 1]);
    row[i + 2] = src[i + 2];
  }
}

// The (1 2 1)(1 2 1) / 16 smoothing of the rows between the first and the
// last, per byte, edge bytes kept. The kernel is separable and the sums are
// exact integers, so the vertical sum of three rows, then the horizontal sum
// of three of those, equals the full 3 x 3 sum. Only the two rows above the
// one being written are kept as they were.
void SmoothInPlace(TSysBitmap& b) {
  const int32_t w = b.Width(), h = b.Height();
  if (w < 3 || h < 3) return;
  const size_t n = static_cast<size_t>(w) * 3;
  std::vector<uint8_t> above(b.ScanLine(0), b.ScanLine(0) + n), here(n);
  std::vector<uint16_t> column(n);
  for (int32_t y = 1; y < h - 1; ++y) {
    uint8_t* out = b.ScanLine(y);
    const uint8_t* below = b.ScanLine(y + 1);
    std::memcpy(here.data(), out, n);
    for (size_t i = 0; i < n; ++i)
      column[i] = static_cast<uint16_t>(above[i] + 2 * here[i] + below[i]);
    for (size_t i = 3; i < n - 3; ++i)
      out[i] = static_cast<uint8_t>((column[i - 3] + 2 * column[i] + column[i + 3]) >> 4);
    above.swap(here);
  }
}

}  // namespace

void ParsePresetMaskName(TPresetMaskParams& p, StringView name) {
  p = TPresetMaskParams{};
  const size_t prefix = std::char_traits<char16_t>::length(kPresetMaskPrefix);
  const std::vector<String> f = SplitNameFields(name, prefix, true);
  ReadInt(f, 0, p.MaskWidth);
  ReadInt(f, 1, p.MaskHeight);
  int32_t kind = 0;
  ReadInt(f, 2, kind);
  p.MaskKind = kind >= 1 && kind <= 4 ? static_cast<uint8_t>(kind) : kMaskRoundRect;
  ReadFloat(f, 3, p.MaskSoft);
  ReadFloat(f, 4, p.MaskAmount);
  ReadFloat(f, 5, p.MaskPhase);
  ReadFloat(f, 6, p.MaskAngle);
  p.MaskZeroPhase = f.size() > 7 && f[7] == u"1";
  ReadInt(f, 8, p.MaskOrientation);
}

std::string PresetMaskNumber(float value) { return FormatTrimmedFixed(value, 16); }

String PresetMaskName(const TPresetMaskParams& p) {
  std::string s = FormatInt(p.MaskWidth) + ":" + FormatInt(p.MaskHeight) + ":" + FormatInt(p.MaskKind) + ":" +
                  PresetMaskNumber(p.MaskSoft) + ":" + PresetMaskNumber(p.MaskAmount) + ":" +
                  PresetMaskNumber(p.MaskPhase) + ":" + PresetMaskNumber(p.MaskAngle) + ":" +
                  (p.MaskZeroPhase ? "1" : "0") + ":" + FormatInt(p.MaskOrientation);
  return String(kPresetMaskPrefix) + FromUTF8(s);
}

bool PresetMaskSizeAllowed(const TPresetMaskParams& p) { return BitmapSizeAllowed(p.MaskWidth, p.MaskHeight); }

bool TMaskGenerator::Stopped() {
  bool stop = false;
  if (OnProgress) OnProgress(this, stop);
  return stop;
}

TRef<TSysBitmap> TMaskGenerator::RenderBitmap(const TPresetMaskParams& p) {
  if (!PresetMaskSizeAllowed(p) || p.MaskKind > kMaskRipple) return nullptr;
  // A direct bitmap starts black: rows a stop leaves undrawn stay so.
  TRef<TSysBitmap> b = CreateSysDirectBitmap(p.MaskWidth, p.MaskHeight, pfR8G8B8);
  switch (p.MaskKind) {
    case kMaskRoundRect: DrawRoundRect(*b, p); break;
    case kMaskEllipse: DrawEllipse(*b, p); break;
    case kMaskLens: DrawLens(*b, p); break;
    case kMaskWaves: DrawWaves(*b, p); break;
    default: DrawRipple(*b, p); break;
  }
  return b;
}

TRef<TImage> TMaskGenerator::Render(const TPresetMaskParams& p) {
  TRef<TSysBitmap> b = RenderBitmap(p);
  if (!b) return nullptr;
  return ImageFromBitmapHook()(b.Get(), false, PresetMaskName(p));
}

void TMaskGenerator::DrawRoundRect(TSysBitmap& b, const TPresetMaskParams& p) {
  const int32_t w = b.Width(), h = b.Height();
  const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
  const int32_t half = std::min(w / 2, h / 2);
  // A negative radius draws as 0 (all white); a huge one is held where the
  // coordinates stay exact, which still covers the whole picture.
  const double rr = half * static_cast<double>(p.MaskAmount) / 100;
  const int32_t r = std::isfinite(rr) ? TruncToInt32(std::clamp(rr, 0.0, double{1 << 24})) : 0;
  const double s = r * static_cast<double>(p.MaskSoft) / 100 + 1;
  const int32_t x2 = w - r - 1, y2 = h - r - 1;
  auto cornerRun = [&](uint8_t* row, int32_t y, int32_t from, int32_t to, double ccx, double ccy) {
    for (int32_t x = std::max(from, 0); x <= std::min(to, w - 1); ++x)
      PutGrey(row, x, MaskValue(std::hypot(x - ccx, y - ccy), r, s));
  };
  // The corner bands: top rows then bottom rows, each row corner, edge,
  // corner (a later run wins where runs overlap on small pictures).
  auto band = [&](int32_t first, int32_t last, double ccy) {
    for (int32_t y = std::max(first, 0); y <= std::min(last, h - 1); ++y) {
      uint8_t* row = b.ScanLine(y);
      cornerRun(row, y, 0, r - 1, r, ccy);
      const uint8_t edge = MaskValue(std::fabs(y - cy), cy, s);
      for (int32_t x = std::max(r, 0); x <= std::min(x2, w - 1); ++x) PutGrey(row, x, edge);
      cornerRun(row, y, x2 + 1, w - 1, x2, ccy);
      if (Stopped()) return;
    }
  };
  band(0, r - 1, r);
  band(y2 + 1, h - 1, y2);
  // The middle rows are all alike: one is drawn and copied.
  std::vector<uint8_t> middle(static_cast<size_t>(w) * 3);
  for (int32_t x = 0; x < w; ++x) {
    const bool side = x < r || x > x2;
    PutGrey(middle.data(), x, side ? MaskValue(std::fabs(x - cx), cx, s) : 255);
  }
  for (int32_t y = std::max(r, 0); y <= std::min(y2, h - 1); ++y) {
    std::memcpy(b.ScanLine(y), middle.data(), middle.size());
    if (Stopped()) return;
  }
}

void TMaskGenerator::DrawEllipse(TSysBitmap& b, const TPresetMaskParams& p) {
  const int32_t w = b.Width(), h = b.Height();
  const double cx = (w - 1) * 0.5, cy = (h - 1) * 0.5;
  const double aspect = static_cast<double>(w) / h;
  const int32_t half = std::min(w / 2, h / 2);
  const double s = half * static_cast<double>(p.MaskSoft) / 100;
  const double inner = cx - s;
  // Squared comparisons keep a relative margin so that pixels near the
  // thresholds still take the exact test.
  constexpr double kInsideMargin = 1 - 1e-9, kOutsideMargin = 1 + 1e-9;
  const double inside2 = inner >= 0 ? inner * inner * kInsideMargin : -1;
  const double outside2 = cx * cx * kOutsideMargin;
  // The picture is symmetric about both middle lines: x - cx and y - cy are
  // negated exactly at the mirrored column and row. The left half of the
  // upper rows is computed; the right half and the lower rows are copies.
  const int32_t leftColumns = (w + 1) / 2;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    const int32_t mirror = h - 1 - y;
    if (mirror < y) {
      std::memcpy(row, b.ScanLine(mirror), rowBytes);
    } else {
      const double dy = (y - cy) * aspect;
      const double dy2 = dy * dy;
      // Outside pixels keep the new bitmap's black.
      for (int32_t x = 0; x < leftColumns; ++x) {
        const double dx = x - cx;
        const double d2 = dy2 + dx * dx;
        // Most pixels are plainly inside or outside: no square root for them.
        if (d2 < inside2)
          PutGrey(row, x, 255);
        else if (!(d2 > outside2))
          PutGrey(row, x, MaskValue(std::sqrt(d2), cx, s));
      }
      for (int32_t x = leftColumns; x < w; ++x) std::memcpy(row + 3 * x, row + 3 * (w - 1 - x), 3);
    }
    if (Stopped()) return;
  }
}

void TMaskGenerator::DrawLens(TSysBitmap& b, const TPresetMaskParams& p) {
  const int32_t w = b.Width(), h = b.Height();
  const double k = RoundHalfEven64(p.MaskSoft) <= 0 ? 1.0 : 100.0 / p.MaskSoft;
  const double cx = w * 0.5, cy = h * 0.5;
  const double m = std::min(cx, cy) - 2;
  const double r2 = m * m;
  const double d = (cx - 2) * (cx - 2) + (cy - 2) * (cy - 2);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    if (2 * y > h) {
      MirrorRow(row, b.ScanLine(h - y), w);
    } else {
      const double gy = cy - y;
      for (int32_t x = 0; 2 * x <= w; ++x) {
        const double gx = cx - x;
        const double hh = gx * gx + gy * gy;
        if (hh < r2)
          PutNormal(row, x, gx, gy, k * std::sqrt(d - hh));
        else
          PutFlat(row, x);
      }
      MirrorColumns(row, w);
    }
    if (Stopped()) return;
  }
  SmoothInPlace(b);
}

void TMaskGenerator::DrawWaves(TSysBitmap& b, const TPresetMaskParams& p) {
  const int32_t w = b.Width(), h = b.Height();
  // The quarter turns are single-precision constants, so cos(pi / 2) is a
  // tiny non-zero number, as the stored angles have always given.
  float f = 0;
  switch (p.MaskOrientation) {
    case 1: f = static_cast<float>(kTwoPi / 4); break;
    case 2: f = static_cast<float>(kTwoPi / 2); break;
    case 3: f = static_cast<float>(kTwoPi * 3 / 4); break;
    default: break;
  }
  const bool vertical = p.MaskOrientation == 1 || p.MaskOrientation == 3;
  const double freq = p.MaskAmount * kTwoPi / (vertical ? h : w);
  const double o = (static_cast<double>(p.MaskPhase) + 25) * kTwoPi * 0.01;
  const double r = p.MaskZeroPhase ? std::cos(o) : 0.0;
  const double a = p.MaskAngle * kTwoPi / 360;
  const double sf = std::sin(static_cast<double>(f)), cf = std::cos(static_cast<double>(f));
  const double ca = std::cos(a), sa = std::sin(a);
  // cos(Y + X) = cos Y cos X - sin Y sin X with X from the column and Y
  // from the row: two tables instead of a cosine per pixel.
  std::vector<double> cosX(static_cast<size_t>(w)), sinX(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) {
    cosX[x] = std::cos(x * cf * freq);
    sinX[x] = std::sin(x * cf * freq);
  }
  // Waves running along the rows (angle 0: sin f is exactly 0) give every
  // row the phase o alone: rows after the first are copies.
  const bool rowsAlike = sf == 0 && std::isfinite(freq);
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    if (rowsAlike && y > 0) {
      std::memcpy(row, b.ScanLine(0), rowBytes);
    } else {
      const double cy = std::cos(y * sf * freq + o), sy = std::sin(y * sf * freq + o);
      PutWaveRow(row, cosX.data(), sinX.data(), w, cy, sy, r, ca, sa);
    }
    if (Stopped()) return;
  }
}

void TMaskGenerator::DrawRipple(TSysBitmap& b, const TPresetMaskParams& p) {
  const int32_t w = b.Width(), h = b.Height();
  const double cx = w * 0.5, cy = h * 0.5;
  const double amax = std::min(w / 2, h / 2);
  const double freq = p.MaskAmount * kTwoPi / amax;
  const double o = (static_cast<double>(p.MaskPhase) + 25) * kTwoPi * 0.01;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    if (2 * y > h) {
      MirrorRow(row, b.ScanLine(h - y), w);
      if (Stopped()) return;
      continue;
    }
    const double dy = cy - y;
    for (int32_t x = 0; 2 * x <= w; ++x) {
      const double dx = cx - x;
      const double e = std::sqrt(dx * dx + dy * dy);
      // The exact centre has no direction: flat.
      if (e > amax || e == 0) {
        PutFlat(row, x);
        continue;
      }
      const double g = std::cos(e * freq + o);
      const double q = (e / amax) * (e / amax);
      const double k = -g * (1 - q * q) / e;
      PutNormal(row, x, k * dx, k * dy, 1);
    }
    MirrorColumns(row, w);
    if (Stopped()) return;
  }
}
