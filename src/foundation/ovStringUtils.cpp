/*
 * Scans, trims, fills in and parses UTF-16 text. The Skip and Find functions are one scan,
 * ScanRange, called with the wanted membership reversed, and CharInSet decides that membership.
 * Integer parsing narrows the text to ASCII and leaves the rules to TryParseInt32. The hexadecimal
 * functions all end in HexToInt, on which the GUID parser builds by reading fields at fixed
 * positions. No state is kept between calls.
 */
#include "foundation/ovStringUtils.h"

#include <algorithm>

#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udStringUtils.h"

namespace {

int32_t Length(StringView s) { return static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX)); }

// Shared scan of the Skip and Find functions over [max(start, 0),
// min(finish, length - 1)]: the first (last, backwards) position whose
// membership equals inSet; one past the range (one before it) when none.
int32_t ScanRange(StringView s, const TCharSet& set, int32_t start, int32_t finish, bool backwards,
                  bool inSet) {
  const int32_t first = std::max(start, 0);
  // For an empty text last is -1, so a forward scan returns 0. With length 5 and start 9 the loop
  // does not run and the result is 5, not 9.
  const int32_t last = std::min(finish, Length(s) - 1);
  if (!backwards) {
    for (int32_t i = first; i <= last; ++i)
      if (CharInSet(s[i], set) == inSet) return i;
    return last + 1;
  }
  for (int32_t i = last; i >= first; --i)
    if (CharInSet(s[i], set) == inSet) return i;
  return first - 1;
}

int HexDigit(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool CharInSet(char16_t c, const TCharSet& set) {
  uint8_t b = 0;
  if (c < 128) return set.Contains(static_cast<uint8_t>(c));  // every supported code page keeps ASCII
  // The order matters: b holds a usable byte only once UnicodeToAnsiByte has succeeded.
  return c < 256 && UnicodeToAnsiByte(c, b) && set.Contains(b);
}

int32_t SkipCharsInSet(StringView s, const TCharSet& set, int32_t start) {
  return ScanRange(s, set, start, Length(s) - 1, false, false);
}

int32_t SkipCharsInSetRange(StringView s, const TCharSet& set, int32_t start, int32_t finish,
                            bool backwards) {
  return ScanRange(s, set, start, finish, backwards, false);
}

int32_t FindCharInSet(StringView s, const TCharSet& set, int32_t start) {
  return ScanRange(s, set, start, Length(s) - 1, false, true);
}

int32_t FindCharInSetRange(StringView s, const TCharSet& set, int32_t start, int32_t finish,
                           bool backwards) {
  return ScanRange(s, set, start, finish, backwards, true);
}

String TrimSpaces(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == u' ') ++b;
  while (e > b && s[e - 1] == u' ') --e;
  return String(s.substr(b, e - b));
}

String TrimRightSpaces(StringView s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] <= u' ') --e;
  return String(s.substr(0, e));
}

void FormatPercentArgs(String& s, StringView templ, const std::vector<String>& args) {
  s.assign(templ);
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != u'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    uint64_t n = 0;
    while (j < s.size() && s[j] >= u'0' && s[j] <= u'9') {
      n = std::min<uint64_t>(n * 10 + (s[j] - u'0'), UINT32_MAX);  // saturates: large N is invalid
      ++j;
    }
    // Counts the percent sign as well as its digits, so it is at least 1 and the loop makes
    // progress even without digits.
    const size_t deleted = j - i;
    s.erase(i, deleted);
    if (n >= 1 && n <= args.size()) {
      s.insert(i, args[n - 1]);
      // Jumping over the argument keeps a "%2" inside the inserted text literal.
      i += args[n - 1].size();
    } else {
      // May land beyond the shortened text, which the loop condition catches: "100%7x" without
      // arguments becomes "100x" with i at 5, and the loop ends.
      i += deleted;
    }
  }
}

String FormatPercentArgs(StringView templ, const std::vector<String>& args) {
  String s;
  FormatPercentArgs(s, templ, args);
  return s;
}

int32_t StrToIntDefW(StringView s, int32_t def) {
  std::string ascii;
  ascii.reserve(s.size());
  for (char16_t c : s) {
    // Tested before narrowing, because the cast to char would turn a wider character into some
    // unrelated byte.
    if (c >= 128) return def;
    ascii += static_cast<char>(c);
  }
  int32_t value = 0;
  // TryParseInt32 allows a sign and digits only, and rejects values beyond 32 bits.
  return TryParseInt32(ascii, value) ? value : def;
}

int32_t StrToIntW(StringView s) {
  std::string ascii;
  bool ok = true;
  for (char16_t c : s) {
    if (c >= 128) ok = false;
    ascii += static_cast<char>(c);
  }
  int32_t value = 0;
  // When a character was not ASCII, ok is false and the narrowed copy is never parsed; the message
  // quotes the original text.
  if (!ok || !TryParseInt32(ascii, value))
    throw EConvertError(FormatPercentArgs(u"\"%1\" is not a valid integer value", {String(s)}));
  return value;
}

bool HexToInt(StringView s, int32_t pos, int32_t count, uint32_t& value) {
  value = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Added in 64 bits so that a pos near INT32_MAX cannot overflow before the range test.
    const int64_t i = static_cast<int64_t>(pos) + k;
    const int digit = (i >= 0 && i < Length(s)) ? HexDigit(s[static_cast<size_t>(i)]) : -1;
    // value keeps the digits read so far: "1G" with count 2 returns false and leaves 1. A count of
    // 0 or less returns true with 0.
    if (digit < 0) return false;
    // Digits beyond the eighth push the earliest ones out at the top.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

bool HexToWord(StringView s, int32_t pos, int32_t count, uint16_t& value) {
  uint32_t v = 0;
  const bool ok = HexToInt(s, pos, count, v);
  // Stored even on failure, and cut to the low 16 bits when count is above 4.
  value = static_cast<uint16_t>(v);
  return ok;
}

bool HexToByte(StringView s, int32_t pos, int32_t count, uint8_t& value) {
  uint32_t v = 0;
  const bool ok = HexToInt(s, pos, count, v);
  value = static_cast<uint8_t>(v);
  return ok;
}

bool TryStrToGUIDW(StringView s, TGUID& guid) {
  // The length is tested first, which keeps the fixed indices after it within the text.
  if (s.size() != 38 || s[0] != u'{' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
      s[24] != u'-' || s[37] != u'}')
    return false;
  // Filled separately so that guid stays unchanged when a later field is malformed.
  TGUID g{};
  if (!HexToInt(s, 1, 8, g.Data1) || !HexToWord(s, 10, 4, g.Data2) || !HexToWord(s, 15, 4, g.Data3) ||
      !HexToByte(s, 20, 2, g.Data4[0]) || !HexToByte(s, 22, 2, g.Data4[1]))
    return false;
  // The last pair, k = 5, is read at positions 35 and 36, right before the closing brace.
  for (int k = 0; k < 6; ++k)
    if (!HexToByte(s, 25 + 2 * k, 2, g.Data4[2 + k])) return false;
  guid = g;
  return true;
}
