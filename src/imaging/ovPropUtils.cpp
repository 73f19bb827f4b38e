/*
 * Turns property text into typed values and shifts the hue, saturation and lightness of bitmap
 * pixels in place. The point and rectangle readers split an item at commas, return the default
 * unless the field count is exact, and otherwise pass the matching default component for each
 * field. AdjustHSL takes each pixel through RGBToHSL, the shifts and HSLToRGB, and asks a
 * process-wide callback after each row whether to go on.
 */
#include "imaging/ovPropUtils.h"

#include <algorithm>
#include <cmath>

#include "foundation/ovByteStringLists.h"
#include "foundation/ovNumeric.h"
#include "foundation/udTypes.h"
#include "imaging/ovPixelFormat.h"

namespace {

bool AlwaysGoOn(TRefObject*) { return true; }

int32_t Round(double x) { return RoundHalfEven32(x); }

// The hue circle has 255 units here, so 42.5 is a sixth of it. The channel climbs from m1 to m2 in
// the first sixth, stays there until 127.5 and is back at m1 by 170. A single wrap is enough for a
// hue of 0..255 moved by 85 either way.
int32_t HueChannel(double x, double m1, double m2) {
  if (x > 255.0)
    x -= 255.0;
  else if (x < 0.0)
    x += 255.0;
  double v;
  if (x < 42.5)
    v = m1 + (m2 - m1) * x / 42.5;
  else if (x < 127.5)
    v = m2;
  else if (x < 170.0)
    v = m1 + (m2 - m1) * (170.0 - x) / 42.5;
  else
    v = m1;
  return Round(v * 255.0);
}

// amount x 256 / per, truncated. Kept within limit: a saturation or
// lightness shift of more than the whole scale clamps the same way.
int32_t ShiftUnits(int32_t amount, int32_t per, int64_t limit) {
  // A hue of 90 degrees gives 64 units, a saturation of -50 percent gives -128. Product and clamp
  // are done in 64 bits, so the cast cannot lose anything.
  return static_cast<int32_t>(std::clamp(DivTrunc64(int64_t{amount} * 256, per), -limit, limit));
}

}  // namespace

TPixelLoopCallback& PixelLoopCallbackHook() {
  // Initialised on first call, so the hook can be read or assigned from any module's start-up.
  static TPixelLoopCallback hook = AlwaysGoOn;
  return hook;
}

// Replaces the three channels by hue, saturation and lightness: 255, 0, 0 becomes 0, 255, 128, the
// lightness of 127.5 being rounded to even.
void RGBToHSL(int32_t& r, int32_t& g, int32_t& b) {
  const int32_t mx = std::max({r, g, b});
  const int32_t mn = std::min({r, g, b});
  const double l = (mx + mn) * 0.5;
  double h = 0.0, s = 0.0;
  // Greys keep hue and saturation 0; they would divide by zero below. For other colours both
  // divisors are positive, the smallest in the upper half being 511 - 255 - 254 = 2.
  if (mx != mn) {
    const double d = mx - mn;
    s = l < 128.0 ? d * 255.0 / (mx + mn) : d * 255.0 / (511 - mx - mn);
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = (b - r) / d + 2.0;
    else
      h = (r - g) / d + 4.0;
    h *= 42.5;
    // Red with more blue than green comes out negative: 255, 0, 128 gives about -21.3, which wraps
    // to 233.7.
    if (h < 0.0)
      h += 255.0;
    else if (h > 255.0)
      h -= 255.0;
  }
  r = Round(h);
  g = Round(s);
  b = Round(l);
}

void HSLToRGB(int32_t& h, int32_t& s, int32_t& l) {
  if (s == 0) {
    h = s = l;
    return;
  }
  const double hh = h, ss = s, ll = l;
  const double m2 = ll >= 128.0 ? (ll + ss - ll * ss / 255.0) / 255.0 : (255.0 + ss) * ll / 65025.0;
  // m2 is the highest and m1 the lowest channel value as a fraction of 255; their mean is the
  // lightness.
  const double m1 = ll * 2.0 / 255.0 - m2;
  h = HueChannel(hh + 85.0, m1, m2);
  s = HueChannel(hh, m1, m2);
  l = HueChannel(hh - 85.0, m1, m2);
}

void AdjustHSL(TSysBitmap& bitmap, const TRect& rect, TRefObject* sender, int32_t hue, int32_t saturation,
               int32_t lightness) {
  // This exit keeps pixels exact when nothing is to change. The round trip through rounded
  // integers is lossy: 255, 0, 0 would come back as 255, 1, 1.
  if (hue == 0 && saturation == 0 && lightness == 0) return;
  // Other formats are left unchanged without an error, because the loop takes bytes 0, 1 and 2 as
  // blue, green and red.
  if (bitmap.PixelFormat() != pfA8R8G8B8 || BitmapBytesPerPixel(bitmap) != 4) return;
  // The hue shift of any int32 angle fits in 32 bits with room for h.
  const int32_t dh = ShiftUnits(hue, 360, INT32_MAX - 512);
  const int32_t ds = ShiftUnits(saturation, 100, 256), dl = ShiftUnits(lightness, 100, 256);
  const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, bitmap.Width()), bottom = std::min(rect.Bottom, bitmap.Height());
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = left; x < right; ++x) {
      uint8_t* p = row + 4 * static_cast<size_t>(x);
      int32_t h = p[2], s = p[1], l = p[0];
      RGBToHSL(h, s, l);
      h += dh;
      // Hue wraps while the other two stop at the ends of their scale: 240 shifted by 64 gives 304
      // and goes on at 48.
      if (h < 0)
        h += 256;
      else if (h > 255)
        h -= 256;
      s = std::clamp(s + ds, 0, 255);
      l = std::clamp(l + dl, 0, 255);
      HSLToRGB(h, s, l);
      p[2] = static_cast<uint8_t>(std::clamp(h, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(s, 0, 255));
      p[0] = static_cast<uint8_t>(std::clamp(l, 0, 255));
    }
    // Stopping leaves the rows done so far changed; nothing is rolled back.
    if (!PixelLoopCallbackHook()(sender)) return;
  }
}

bool IsOneString(StringView text) { return text == u"1"; }

String FloatToPropStr(double value) { return FloatToStrTrim(value, 6); }

TPoint StrToPointDef(const TIniItem* item, TPoint def) {
  const TCommaList f = TIniItem::GetSeparated(item, ',');
  if (f.Count() != 2) return def;
  return TPoint{f.GetIntDef(0, def.X), f.GetIntDef(1, def.Y)};
}

TFColor StrToColor(const TIniItem* item, TFColor def) {
  // The default gets alpha 255 to suit the parser, and the alpha of the result is dropped.
  const uint32_t c = ParseColor(TIniItem::GetBytes(item), ColorFromRGBRec(def, 255));
  return RGBRec(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
}

uint32_t StrToIntColor(const TIniItem* item, uint32_t def) { return ParseColor(TIniItem::GetBytes(item), def); }

TFloatRect StrToRectF(const TIniItem* item, TFloatRect def) {
  const TCommaList f = TIniItem::GetSeparated(item, ',');
  if (f.Count() != 4) return def;
  return TFloatRect{ToSingle(f.GetFloatDef(0, def.Left)), ToSingle(f.GetFloatDef(1, def.Top)),
                    ToSingle(f.GetFloatDef(2, def.Right)), ToSingle(f.GetFloatDef(3, def.Bottom))};
}

T3DPoint StrToPoint3F(const TIniItem* item, T3DPoint def) {
  const TCommaList f = TIniItem::GetSeparated(item, ',');
  if (f.Count() != 3) return def;
  return T3DPoint{ToSingle(f.GetFloatDef(0, def.X)), ToSingle(f.GetFloatDef(1, def.Y)),
                  ToSingle(f.GetFloatDef(2, def.Z))};
}

uint8_t StrToFontStyles(const TIniItem* item) {
  static const struct {
    const char* Name;
    uint8_t Bit;
  } kStyles[] = {{"Bold", FontStyleBold},
                 {"Italic", FontStyleItalic},
                 {"Underline", FontStyleUnderline},
                 {"StrikeOut", FontStyleStrikeOut}};
  const TCommaList f = TIniItem::GetSeparated(item, ',');
  uint8_t bits = 0;
  for (int32_t i = 0; i < f.Count(); ++i) {
    const TByteString field = f.GetItem(i);
    // Names that match no style are ignored, and repeated ones change nothing because the bits are
    // ORed.
    for (const auto& s : kStyles)
      if (field.View() == s.Name) bits |= s.Bit;
  }
  return bits;
}

TRGBBytes ColorToRGBBytes(uint32_t value) {
  return TRGBBytes{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

void ParseTextWithSizeDescriptor(StringView name, String& text, int32_t& width, int32_t& height) {
  String s(name);
  // The added colon ends the last field like the others, so the scan needs no special case at the
  // end of the text.
  s += u':';
  const size_t len = s.size();
  size_t p = 13;  // the blank after "TextWithSize:"
  int32_t n = 0;
  // "TextWithSize:100:50:Hi:you" gives width 100, height 50 and text "Hi:you". An unreadable
  // number becomes 0; a field that is absent leaves its output as the caller set it.
  while (p < len) {
    size_t start = p;
    while (start < len && s[start] == u' ') ++start;
    p = start;
    while (p < len && s[p] != u':') ++p;
    ++n;
    if (n <= 2) {
      int32_t v = 0;
      if (!TryParseInt32(ToUTF8(StringView(s).substr(start, p - start)), v)) v = 0;
      (n == 1 ? width : height) = v;
    } else if (n == 3) {
      // Cut from name, which lacks the added colon, and up to its end, so colons inside the text
      // survive. Later rounds of the loop assign nothing.
      text = String(name.substr(std::min(start, name.size())));
    }
    ++p;
  }
}
