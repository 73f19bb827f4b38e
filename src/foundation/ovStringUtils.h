// Scanning with 256-bit character sets, trimming, integer, hexadecimal and
// GUID parsing, and "%N" placeholder substitution for UTF-16 text.
// Positions are 0-based; "not found" past the end is the length.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"

// A set of bytes (32 bytes, one bit each).
struct TCharSet {
  uint8_t Bits[32] = {};

  constexpr TCharSet() = default;
  // The set of the given bytes.
  constexpr explicit TCharSet(std::string_view chars) {
    for (char c : chars) Include(static_cast<uint8_t>(c));
  }
  constexpr void Include(uint8_t b) { Bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); }
  constexpr void IncludeRange(uint8_t first, uint8_t last) {
    for (unsigned b = first; b <= last; ++b) Include(static_cast<uint8_t>(b));
  }
  constexpr void Exclude(uint8_t b) { Bits[b >> 3] &= static_cast<uint8_t>(~(1u << (b & 7))); }
  constexpr bool Contains(uint8_t b) const { return (Bits[b >> 3] >> (b & 7)) & 1; }
};

// A UTF-16 character at or above 256 is never in a set; one below 256 is
// tested through its byte in the ANSI code page (not in the set when that
// code page has no byte for it).
bool CharInSet(char16_t c, const TCharSet& set);

// From max(start, 0): the position of the first character not in the set;
// the length when all are.
int32_t SkipCharsInSet(StringView s, const TCharSet& set, int32_t start);
// finish is inclusive. Forwards over max(start, 0)..min(finish, length - 1):
// the first position not in the set, else min(finish, length - 1) + 1.
// Backwards from min(finish, length - 1) down to max(start, 0): the last
// position not in the set, else max(start, 0) - 1.
int32_t SkipCharsInSetRange(StringView s, const TCharSet& set, int32_t start, int32_t finish,
                            bool backwards);
// From max(start, 0): the first position whose character is in the set; the
// length when none is.
int32_t FindCharInSet(StringView s, const TCharSet& set, int32_t start);
// As SkipCharsInSetRange with the test reversed.
int32_t FindCharInSetRange(StringView s, const TCharSet& set, int32_t start, int32_t finish,
                           bool backwards);

// Removes U+0020 (and only it) at both ends.
String TrimSpaces(StringView s);
// Removes every character at or below U+0020 at the end.
String TrimRightSpaces(StringView s);

// s := templ with "%N" replaced by args[N-1] (N from 1; no digits is 0).
// Each "%" and its digits are deleted; an inserted argument is not scanned
// again. For an invalid N the scan steps over as many characters as were
// deleted, so "%%" gives "%" and "%9%1" gives "%1".
void FormatPercentArgs(String& s, StringView templ, const std::vector<String>& args);
String FormatPercentArgs(StringView templ, const std::vector<String>& args);

// The 32-bit value of an optional sign and decimal digits (nothing else:
// no blanks, no hexadecimal); raises
// EConvertError ("\"s\" is not a valid integer value") otherwise.
int32_t StrToIntW(StringView s);
// The same value, or def when s is malformed.
int32_t StrToIntDefW(StringView s, int32_t def);

// Parses exactly count hexadecimal digits from position pos (0-based);
// false at the first other character or when the digits run past the end.
bool HexToInt(StringView s, int32_t pos, int32_t count, uint32_t& value);
bool HexToWord(StringView s, int32_t pos, int32_t count, uint16_t& value);
bool HexToByte(StringView s, int32_t pos, int32_t count, uint8_t& value);

struct TGUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};

inline bool operator==(const TGUID& a, const TGUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// True only for exactly 38 characters "{8-4-4-4-12}" of hexadecimal digits.
bool TryStrToGUIDW(StringView s, TGUID& guid);
