/*
 * Converts colours between 32-bit ARGB values, COLORREF values with red in the low byte, and byte
 * records, and also averages, interpolates, blends and parses them. Averaging and interpolation
 * treat each channel separately, so no carry reaches a neighbouring one. ParseColor splits text at
 * commas and picks the layout by the number of fields; BytesToColor and TextToColor go through it
 * with TransparentColor as the fallback.
 */
#include "foundation/ovColors.h"

#include <algorithm>

#include "foundation/ovByteStringLists.h"

namespace {

constexpr uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// a + (w * (b - a)) div 256, truncating toward zero, kept to 8 bits.
uint32_t LerpChannel(uint32_t a, uint32_t b, int32_t w) {
  // A weight of 0 gives a and 256 gives b: from 200 to 100 with w = 128, d is -12800 and the
  // result 150. The product is 64-bit because w may be any int32_t.
  const int64_t d = int64_t{w} * (static_cast<int32_t>(b) - static_cast<int32_t>(a));
  return static_cast<uint32_t>(static_cast<int64_t>(a) + d / 256) & 0xFF;
}

}  // namespace

uint32_t ARGB(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // The bytes are widened first, because a uint8_t promotes to signed int and an alpha of 128 or
  // more would shift into its sign bit.
  return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

TFColor RGBRec(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r}; }

uint32_t ColorFromRGBRec(TFColor rec, uint8_t a) { return ARGB(rec.R, rec.G, rec.B, a); }

uint32_t RGBRecToColor(TFColor rec) { return uint32_t{rec.B} << 16 | uint32_t{rec.G} << 8 | rec.R; }

TFColor RGBRecOfARGB(uint32_t argb) {
  return RGBRec(static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
}

TFColor ColorToRGBRec(uint32_t colorRef) {
  return {static_cast<uint8_t>(Channel(colorRef, 16)), static_cast<uint8_t>(Channel(colorRef, 8)),
          static_cast<uint8_t>(Channel(colorRef, 0))};
}

uint32_t ColorWithoutAlpha(uint32_t c) { return c & 0xFFFFFF; }

uint32_t PremultiplyARGB(uint32_t c) {
  const uint32_t a = c >> 24;
  if (a == 255) return c;
  if (a == 0) return TransparentColor;
  // Each division truncates: 0x80FF8000 has alpha 128, so red 255 becomes 128, green 128 becomes
  // 64, and the result is 0x80804000.
  return a << 24 | (Channel(c, 16) * a / 255) << 16 | (Channel(c, 8) * a / 255) << 8 | Channel(c, 0) * a / 255;
}

uint32_t AverageColor(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) r |= ((Channel(a, shift) + Channel(b, shift)) >> 1) << shift;
  return r;
}

TFColor AverageRGBRec(TFColor a, TFColor b) {
  return {static_cast<uint8_t>((a.B + b.B) >> 1), static_cast<uint8_t>((a.G + b.G) >> 1),
          static_cast<uint8_t>((a.R + b.R) >> 1)};
}

uint32_t LerpColor(uint32_t a, uint32_t b, int32_t w) {
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) r |= LerpChannel(Channel(a, shift), Channel(b, shift), w) << shift;
  return r;
}

TFColor LerpRGBRec(TFColor a, TFColor b, int32_t w) {
  return {static_cast<uint8_t>(LerpChannel(a.B, b.B, w)), static_cast<uint8_t>(LerpChannel(a.G, b.G, w)),
          static_cast<uint8_t>(LerpChannel(a.R, b.R, w))};
}

bool SameColor(uint32_t a, uint32_t b, bool bothTransparentEqual) {
  return a == b || (bothTransparentEqual && (a >> 24) == 0 && (b >> 24) == 0);
}

bool SameRGBRec(TFColor a, TFColor b) { return a.B == b.B && a.G == b.G && a.R == b.R; }

void BlendColor(TFColorA& pixel, uint32_t c) {
  const int32_t sa = static_cast<int32_t>(c >> 24);
  const int32_t da = pixel.A;
  if (sa == 0) return;
  const int32_t cb = static_cast<int32_t>(Channel(c, 0)), cg = static_cast<int32_t>(Channel(c, 8)),
                cr = static_cast<int32_t>(Channel(c, 16));
  // With an opaque source or an empty destination nothing of the old pixel shows, so the source
  // replaces it, alpha included.
  if (sa == 255 || da == 0) {
    pixel = {static_cast<uint8_t>(cb), static_cast<uint8_t>(cg), static_cast<uint8_t>(cr), static_cast<uint8_t>(sa)};
    return;
  }
  if (da == 255) {
    // >> on a negative value floors, as the formula wants.
    auto over = [sa](uint8_t& p, int32_t s) { p = static_cast<uint8_t>(p + ((sa * (s - p)) >> 8)); };
    over(pixel.B, cb);
    over(pixel.G, cg);
    over(pixel.R, cr);
    return;
  }
  // Two alphas of 128 give ra = 192 and f = 341, a 16-bit fixed-point reciprocal. Then p = 100
  // under s = 200 has t = 12800, and (150 * 128 + 12800) * 341 >> 16 is 166. Both alphas are at
  // least 1 here, so ra is never 0.
  const int32_t ra = sa + da - ((sa * da) >> 8);
  const int32_t f = 65536 / ra;
  auto over = [sa, da, f](uint8_t& p, int32_t s) {
    const int32_t t = p * da;
    p = static_cast<uint8_t>((((s - (t >> 8)) * sa + t) * f) >> 16);
  };
  over(pixel.B, cb);
  over(pixel.G, cg);
  over(pixel.R, cr);
  // Two alphas of 254 give ra = 256, which would wrap to 0 without the limit.
  pixel.A = static_cast<uint8_t>(std::min(ra, 255));
}

namespace {

// A field that begins with "#" is hexadecimal, any other decimal; an
// unreadable field counts as 0.
int32_t ColorField(const TCommaList& list, int32_t index) {
  int32_t start = 0, length = 0;
  if (!list.ItemRange(index, start, length)) return 0;
  if (ByteStringByteAt(list.Data(), start) == '#') return ByteStringHexToIntDef(list.Data(), 0, start + 1, length - 1);
  return list.GetIntDef(index, 0);
}

}  // namespace

uint32_t ParseColor(const TByteString& s, uint32_t def) {
  TCommaList list;
  list.Split(s, ',');
  const int32_t n = list.Count();
  if (n == 0 || n > 4) return def;
  if (n <= 2) {
    int32_t start = 0, length = 0;
    uint32_t rgb = 0;
    if (list.ItemRange(0, start, length) && ByteStringByteAt(s, start) == '#') {
      rgb = static_cast<uint32_t>(ColorField(list, 0)) & 0xFFFFFF;
    } else {
      // A decimal COLORREF $00BBGGRR.
      const auto ref = static_cast<uint32_t>(list.GetIntDef(0, 0));
      // Swaps red and blue: the text 255 is pure red and becomes 0xFFFF0000 once the default alpha
      // is added.
      rgb = (ref & 0xFF) << 16 | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
    }
    // This alpha is clamped, so 300 counts as 255, whereas the three- and four-field forms keep
    // the low byte and turn 300 into 44.
    const uint32_t alpha = n == 2 ? static_cast<uint32_t>(std::clamp(ColorField(list, 1), 0, 255)) : 255;
    return alpha << 24 | rgb;
  }
  auto byte = [&](int32_t index) { return static_cast<uint32_t>(list.GetIntDef(index, 0)) & 0xFF; };
  const uint32_t alpha = n == 4 ? byte(3) : 255;
  return alpha << 24 | byte(0) << 16 | byte(1) << 8 | byte(2);
}

// The fallback applies only when the field count is outside 1 to 4; a single unreadable field
// counts as 0 and gives opaque black.
uint32_t BytesToColor(const TByteString& s) { return ParseColor(s, TransparentColor); }

uint32_t TextToColor(StringView text) { return ParseColor(ByteStringFromText(text), TransparentColor); }
