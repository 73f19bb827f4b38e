// Reading and writing the fields of generated-picture names ("PresetedMask:",
// "Shadow: "): ":"-separated fields after a fixed prefix, numbers written in
// fixed point with trailing zeros removed, and field readers that fall back
// to a default for anything that is not a plain number in range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ovString.h"

// Fields longer than this read as "not a number".
inline constexpr size_t kMaxNameFieldLength = 255;

// The fields of name from position start: a ":" is appended and the text is
// cut at each ":". With skipBlanks every field starts at its first character
// above the blank. With restField >= 0 the field of that index runs to the
// end of the name as given (":" included) and is the last one. Missing
// fields are absent from the result.
std::vector<String> SplitNameFields(StringView name, size_t start, bool skipBlanks, int32_t restField = -1);

// value in fixed point with the given decimals, then trailing zeros and a
// bare point removed (16, 1.5, -2, 0.1000000014901161).
std::string FormatTrimmedFixed(double value, int digits);

// Field readers: true and value set for a plain decimal number that fits
// (an exponent is accepted for floats, which must be finite in single
// precision); false and value untouched otherwise, fields of
// kMaxNameFieldLength + 1 characters or more included.
bool ReadNameInt32(const String& field, int32_t& value);
bool ReadNameUInt32(const String& field, uint32_t& value);
bool ReadNameSingle(const String& field, float& value);
