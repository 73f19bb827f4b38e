// Small routines the show objects, actions and widgets share: a hue,
// saturation and lightness shift of a bitmap rectangle with its two colour
// conversions (integer channels, everything on a 0..255 scale, the hue circle
// 255 units round in the conversions and 256 for the shift); typed readers of
// document item values with defaults; and the parser of the "TextWithSize: "
// generated-picture name.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovColors.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"
#include "imaging/SysBitmap.h"

// ---- Hue, saturation and lightness

// The process-wide load callback as this library sees it: asked between rows
// of long pixel loops with the caller's object; false stops the loop. The
// application installs its own at start-up; until then every call goes on.
using TPixelLoopCallback = bool (*)(TRefObject* sender);
TPixelLoopCallback& PixelLoopCallbackHook();

// Shifts the pixels of rect (right and bottom exclusive; clipped to the
// bitmap) in place: hue by trunc(hue x 256 / 360) units, wrapping;
// saturation and lightness by trunc(amount x 256 / 100), clamped. Alpha is
// kept. Nothing when all three are 0 or the bitmap is not "A8R8G8B8". The
// load callback is asked after each row with sender; false stops.
void AdjustHSL(TSysBitmap& bitmap, const TRect& rect, TRefObject* sender, int32_t hue, int32_t saturation,
               int32_t lightness);

// In place on three channels 0..255. The pair is not an exact inverse:
// (255, 0, 0) gives (0, 255, 128), which gives back (255, 1, 1).
void RGBToHSL(int32_t& r, int32_t& g, int32_t& b);
void HSLToRGB(int32_t& h, int32_t& s, int32_t& l);

// ---- Texts

// True only for exactly "1".
bool IsOneString(StringView text);
// Fixed notation with 6 decimals, trailing zeros and a bare point removed.
String FloatToPropStr(double value);

// ---- Item values

// Exactly two comma-separated fields, each an integer (the default's
// coordinate where a field is not one); otherwise the default.
TPoint StrToPointDef(const TIniItem* item, TPoint def);
// The value as a colour (see ParseColor) with def at alpha 255 as fallback;
// the alpha is dropped.
TFColor StrToColor(const TIniItem* item, TFColor def);
uint32_t StrToIntColor(const TIniItem* item, uint32_t def);
// Exactly four (three) fields as floats with per-field defaults; otherwise
// the default.
TFloatRect StrToRectF(const TIniItem* item, TFloatRect def);
T3DPoint StrToPoint3F(const TIniItem* item, T3DPoint def);

// Font-style bits.
inline constexpr uint8_t FontStyleBold = 1;
inline constexpr uint8_t FontStyleItalic = 2;
inline constexpr uint8_t FontStyleUnderline = 4;
inline constexpr uint8_t FontStyleStrikeOut = 8;
// Comma-separated "Bold", "Italic", "Underline", "StrikeOut" (exact, blanks
// included) to their bits; other fields are ignored.
uint8_t StrToFontStyles(const TIniItem* item);

// Red, green, blue bytes in that order.
struct TRGBBytes {
  uint8_t R, G, B;
};
TRGBBytes ColorToRGBBytes(uint32_t value);

// ---- "TextWithSize: W:H:TEXT"

// Reads the fields after the 13-character prefix "TextWithSize:", blanks in
// front of each skipped: width and height as integers (0 when not one), the
// text as the rest of the name (it may hold ":"). Fields that are missing
// leave their outputs unchanged.
void ParseTextWithSizeDescriptor(StringView name, String& text, int32_t& width, int32_t& height);
