/*
 * Converts between UTF-16 and UTF-8 one code point at a time. ToUTF8 draws code points through
 * NextCodePoint and encodes them with AppendUTF8, while FromUTF8 decodes the bytes itself and
 * writes units through AppendCodePoint. Malformed input turns into U+FFFD, so neither direction
 * reports failure. ClampRange is separate arithmetic on a position and a count.
 */
#include "foundation/ovString.h"

#include <algorithm>
#include <climits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

uint32_t NextCodePoint(StringView s, size_t& pos) {
  // Requires pos below s.size() on entry.
  uint32_t c = s[pos++];
  if (IsHighSurrogate(c) && pos < s.size() && IsLowSurrogate(s[pos])) {
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the second s[pos++] steps past the low
    // surrogate.
    c = 0x10000 + ((c - 0xD800) << 10) + (s[pos++] - 0xDC00);
  }
  return c;
}

void AppendCodePoint(String& s, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    s += static_cast<char16_t>(0xD800 | (cp >> 10));
    s += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  } else {
    s += static_cast<char16_t>(cp);
  }
}

std::string ToUTF8(StringView s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    uint32_t cp = NextCodePoint(s, pos);
    // Proper pairs are already combined, so a value in this range is a lone surrogate.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
    AppendUTF8(out, cp);
  }
  return out;
}

String FromUTF8(std::string_view s) {
  String out;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int len;
    uint32_t cp;
    uint32_t min;
    // C0 and C1 could begin only overlong forms, and F5 upwards only values above U+10FFFF, so
    // they go to the last branch along with stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2; cp = b & 0x1F; min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3; cp = b & 0x0F; min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4; cp = b & 0x07; min = 0x10000;
    } else {
      AppendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    int k = 1;
    for (; k < len && i + k < n; ++k) {
      const uint8_t c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the maximal invalid prefix, as the Unicode
      // recommendation for decoders says.
      AppendCodePoint(out, kReplacement);
      // k counts the accepted bytes, at least the lead byte, so the loop moves on and the byte
      // that broke the sequence is decoded afresh: E2 41 gives U+FFFD, then 'A'.
      i += k;
      continue;
    }
    AppendCodePoint(out, cp);
    i += len;
  }
  return out;
}

void ClampRange(size_t length, int32_t& start, int32_t& count) {
  const int64_t len = static_cast<int64_t>(std::min<size_t>(length, INT32_MAX));
  if (start < 0) start = 0;
  if (start > len) start = static_cast<int32_t>(len);
  // Length 10, start 7, count 5 leaves a count of 3; start 12 becomes 10 with a count of 0.
  const int64_t available = len - start;
  if (count <= 0) count = 0;
  else if (count > available) count = static_cast<int32_t>(available);
}

String FromASCII(std::string_view s) { return String(s.begin(), s.end()); }
