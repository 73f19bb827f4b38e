// The font-parameter record and the base of the font-substitution entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/SysObj.h"
#include "foundation/ovColors.h"
#include "foundation/ovString.h"

// Style bits.
enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFontParams {
  String Name;
  float Size = 0;
  uint8_t Style = 0;
  TFColor Color{};
  TFColor Color2{};
  // Non-zero: Color2 takes no part in comparisons.
  uint8_t ColorFlag = 0;
};

TFontParams MakeFontParams(const String& name, float size, uint8_t style, TFColor color, TFColor color2,
                           uint8_t colorFlag);

// Mask bits of AssignFontParams.
enum : uint32_t { fpName = 1, fpSize = 2, fpStyle = 4, fpColors = 8 };

// Copies the parts of src that mask selects and that differ from dest: the
// name, the size (also when unordered), the style, and the colours
// (Color, Color2 and ColorFlag together, when SameColorPair says they
// differ). True when anything was copied.
bool AssignFontParams(TFontParams& dest, const TFontParams& src, uint32_t mask);
// Same name (exact), equal size (ordered) and same style; colours are not
// compared.
bool SameFontParams(const TFontParams& a, const TFontParams& b);
// Equal ColorFlag and Color, and equal Color2 when ColorFlag is 0.
bool SameColorPair(const TFontParams& a, const TFontParams& b);
// The bold/italic combination 0..3.
int32_t FontStyleIndex(uint8_t style);

// For records of four 32-bit fields: true when the first three are equal
// bit for bit (the fourth is ignored).
template <typename T>
bool SameSizeKey(const T& a, const T& b) {
  static_assert(sizeof(T) == 16 && std::is_trivially_copyable_v<T>, "a record of four 32-bit fields");
  return std::memcmp(&a, &b, 12) == 0;
}

// One font of the font-substitution service; the text subsystem measures
// its character coverage on first use.
class TFontItem : public TRefObject {
 public:
  TFontItem(const TFontParams& font, uint8_t pitchBit);

  TFontParams Font;
  // The low bit of the font's pitch and family: set for proportional fonts.
  uint8_t PitchBit;
  bool CoverageLoaded = false;
};
