// Colour values: 32-bit ARGB colours ($AARRGGBB; in memory B, G, R, A), the
// 3-byte colour record, their parsing, premultiplication and blending.
// Plain values; nothing allocates.
#pragma once

#include <cstdint>

#include "foundation/ovByteString.h"
#include "foundation/ovString.h"

// The transparent colour.
inline constexpr uint32_t TransparentColor = 0;

// The 3-byte colour record in the RGBTRIPLE order.
struct TFColor {
  uint8_t B, G, R;
};

// A 4-byte pixel as BlendColor writes it.
struct TFColorA {
  uint8_t B, G, R, A;
};

uint32_t ARGB(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
TFColor RGBRec(uint8_t r, uint8_t g, uint8_t b);
// $AARRGGBB from the record and an alpha.
uint32_t ColorFromRGBRec(TFColor rec, uint8_t a);
// The COLORREF $00BBGGRR.
uint32_t RGBRecToColor(TFColor rec);
// Splits a COLORREF $00BBGGRR into the record.
TFColor ColorToRGBRec(uint32_t colorRef);
// Splits $AARRGGBB into the record (alpha dropped).
TFColor RGBRecOfARGB(uint32_t argb);
uint32_t ColorWithoutAlpha(uint32_t c);

// Alpha 255: c; alpha 0: TransparentColor; else each colour channel
// times alpha div 255, alpha kept.
uint32_t PremultiplyARGB(uint32_t c);
// Per channel (a + b) shr 1, alpha included.
uint32_t AverageColor(uint32_t a, uint32_t b);
TFColor AverageRGBRec(TFColor a, TFColor b);
// Per channel a + (w * (b - a)) div 256 (truncating), w in 0..256; alpha
// included for LerpColor.
uint32_t LerpColor(uint32_t a, uint32_t b, int32_t w);
TFColor LerpRGBRec(TFColor a, TFColor b, int32_t w);
// a = b, or both fully transparent when bothTransparentEqual is set.
bool SameColor(uint32_t a, uint32_t b, bool bothTransparentEqual);
bool SameRGBRec(TFColor a, TFColor b);

// Composites the ARGB colour c over the pixel: unchanged for alpha 0; c
// itself for alpha 255 or over a fully transparent pixel; over an opaque
// pixel p + floor(alpha * (c - p) / 256) per channel; otherwise the general
// integer "over" with the pixel's alpha.
void BlendColor(TFColorA& pixel, uint32_t c);

// A colour from text split at commas:
//   "#RRGGBB" or a decimal COLORREF ($00BBGGRR), then optionally an alpha
//   ("#" and hexadecimal, or decimal; above 255 gives 255, below 0 gives 0;
//   255 when absent);
//   or three or four decimal fields R, G, B and alpha (255 when absent), each
//   taken modulo 256.
// An unreadable field counts as 0; no field or more than four give def.
uint32_t ParseColor(const TByteString& s, uint32_t def);
// ParseColor with TransparentColor as default.
uint32_t BytesToColor(const TByteString& s);
uint32_t TextToColor(StringView text);
