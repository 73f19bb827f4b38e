/*
 * Converts between UTF-16 strings and UTF-8 bytes in both directions. Encoding counts first and
 * writes second: SequenceLength gives the size of a unit and EncodeUnit writes that many bytes, so
 * the two must change together. Decoding also takes two passes: UTF8Scan checks the bytes and
 * counts the resulting units, then DecodeValidRun converts them without checking their structure
 * again. UTF8DecodeRange reports bad data by returning false, while UTF8DecodeChars and its two
 * wrappers raise an assertion. Nothing is remembered between calls.
 */
#include "foundation/ovUTF8.h"

#include <algorithm>

#include "foundation/ovException.h"

namespace {

// Surrogates lie above 0x7FF and count 3 each, so a surrogate pair takes 6 bytes, not 4.
int32_t SequenceLength(char16_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : 3; }

// Writes the sequence of one code unit; out must hold SequenceLength(c) bytes.
void EncodeUnit(char16_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
  } else if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    // The 16 bits are split 4 + 6 + 6: 0x20AC gives 0xE2, 0x82, 0xAC.
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
}

// Decodes data[from, to), a run that UTF8Scan found valid, appending to s.
// False (s unchanged in meaning) when a 4-byte value lies above U+10FFFF.
bool DecodeValidRun(const uint8_t* data, int32_t from, int32_t to, String& s) {
  int32_t p = from;
  while (p < to) {
    const uint8_t lead = data[p];
    if (lead < 0x80) {
      s += static_cast<char16_t>(lead);
      ++p;
      continue;
    }
    int32_t n;
    uint32_t value;
    // The scan has already ruled out 0x80-0xBF and 0xF8-0xFF as lead bytes, so two comparisons
    // settle the length. Subtracting the marker leaves the payload bits, such as 0xE2 - 0xE0 = 2.
    if (lead < 0xE0) {
      n = 2;
      value = lead - 0xC0u;
    } else if (lead < 0xF0) {
      n = 3;
      value = lead - 0xE0u;
    } else {
      n = 4;
      value = lead - 0xF0u;
    }
    // Each continuation byte adds six low bits: for E2 82 AC the value goes 2, 0x82, 0x20AC.
    for (int32_t k = 1; k < n; ++k) value = (value << 6) | (data[p + k] & 0x3Fu);
    p += n;
    // The scan accepts leads up to 0xF7, which can encode values up to 0x1FFFFF. They must be
    // caught here because CodePointToUTF16 would assert on them; s still holds the units decoded
    // so far.
    if (value > 0x10FFFF) return false;
    char16_t u1 = 0, u2 = 0;
    if (CodePointToUTF16(value, u1, u2)) {
      s += u1;
      s += u2;
    } else {
      s += u1;
    }
  }
  return true;
}

}  // namespace

int32_t UTF8LengthOfRange(StringView s, int32_t start, int32_t count) {
  ClampRange(s.size(), start, count);
  int32_t length = 0;
  for (int32_t i = start; i < start + count; ++i) length += SequenceLength(s[i]);
  return length;
}

std::string UTF8EncodeRange(StringView s, int32_t start, int32_t count) {
  ClampRange(s.size(), start, count);
  std::string out(static_cast<size_t>(UTF8LengthOfRange(s, start, count)), '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
  for (int32_t i = start; i < start + count; ++i) {
    EncodeUnit(s[i], p);
    p += SequenceLength(s[i]);
  }
  return out;
}

std::string UTF8EncodeW(StringView s) {
  return UTF8EncodeRange(s, 0, static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX)));
}

int32_t UTF8EncodeToBuffer(StringView s, int32_t start, int32_t count, std::span<uint8_t> buffer,
                           int32_t& offset, int32_t limit) {
  if (start < 0 || offset < 0) return 0;
  ClampRange(s.size(), start, count);
  const int64_t stop = std::min<int64_t>(limit, static_cast<int64_t>(buffer.size()));
  int32_t consumed = 0;
  while (consumed < count) {
    const char16_t c = s[start + consumed];
    const int32_t n = SequenceLength(c);
    // The sum is taken in 64 bits so that an offset near INT32_MAX cannot overflow. On a break,
    // offset and consumed describe whole units, so a caller can resume at start + consumed with
    // another buffer.
    if (offset + static_cast<int64_t>(n) > stop) break;
    EncodeUnit(c, buffer.data() + offset);
    offset += n;
    ++consumed;
  }
  return consumed;
}

void UTF8EncodeToBytes(std::vector<uint8_t>& bytes, StringView s, int32_t start, int32_t count) {
  ClampRange(s.size(), start, count);
  const int32_t length = UTF8LengthOfRange(s, start, count);
  bytes.assign(static_cast<size_t>(length), 0);
  int32_t offset = 0;
  const int32_t consumed = UTF8EncodeToBuffer(s, start, count, bytes, offset, length);
  OV_ASSERT(offset == length, u"UTF8 byte count mismatch");
  OV_ASSERT(consumed == count, u"UTF8 char count mismatch");
}

TUTF8Scan UTF8Scan(const uint8_t* data, int32_t dataLength, int32_t& pos, int32_t& units,
                   int32_t end) {
  units = 0;
  if (pos < 0) pos = 0;
  const int32_t stop = std::min(end, dataLength);
  int32_t ascii = 0;
  while (pos < stop) {
    const uint8_t lead = data[pos];
    if (lead <= 0x7F) {
      ++units;
      ++ascii;
      ++pos;
      continue;
    }
    int32_t n;
    if (lead >= 0xC0 && lead <= 0xDF) {
      n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      n = 4;
    } else {
      return utf8Invalid;  // a continuation byte where a lead byte belongs, or 0xF8-0xFF
    }
    // This test precedes the continuation bytes so that none is read at or beyond stop. A cut-off
    // sequence therefore counts as truncated even if its remaining bytes are wrong, and pos stays
    // on its lead byte.
    if (n > stop - pos) return utf8Truncated;
    for (int32_t k = 1; k < n; ++k) {
      if ((data[pos + k] & 0xC0) != 0x80) return utf8Invalid;
    }
    pos += n;
    units += n == 4 ? 2 : 1;  // a 4-byte sequence becomes a surrogate pair
  }
  // A multi-byte sequence raises units but not ascii, so equal counts mean that the run held ASCII
  // alone or nothing.
  if (units != ascii) return utf8Valid;
  return ascii > 0 ? utf8Ascii : utf8Empty;
}

bool UTF8DecodeRange(const uint8_t* data, int32_t dataLength, int32_t pos, int32_t count,
                     String& s) {
  s.clear();
  if (pos < 0) pos = 0;
  // Adding in 64 bits keeps a large count from overflowing before the cut to dataLength; a
  // negative count becomes an empty range.
  const int32_t end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(pos) + std::max(count, 0), dataLength));
  const int32_t from = pos;
  int32_t units = 0;
  switch (UTF8Scan(data, dataLength, pos, units, end)) {
    case utf8Empty:
      return true;
    case utf8Ascii:
      // ASCII bytes equal their UTF-16 units, so they are widened without decoding. The scan has
      // moved pos to the end of the run.
      s.assign(data + from, data + pos);
      return true;
    case utf8Valid:
      s.reserve(static_cast<size_t>(units));
      if (DecodeValidRun(data, from, pos, s)) return true;
      // Drops the units decoded before the value that was out of range.
      s.clear();
      return false;
    default:
      return false;
  }
}

String UTF8DecodeChars(std::string_view a, int32_t start, int32_t count) {
  ClampRange(a.size(), start, count);
  if (count == 0) return {};
  const uint8_t* data = reinterpret_cast<const uint8_t*>(a.data());
  const int32_t end = start + count;
  int32_t pos = start;
  int32_t units = 0;
  String s;
  switch (UTF8Scan(data, static_cast<int32_t>(std::min<size_t>(a.size(), INT32_MAX)), pos, units, end)) {
    case utf8Empty:
      return s;
    case utf8Ascii:
      OV_ASSERT(units == count, u"UTF8 char count mismatch");
      s.assign(data + start, data + end);
      return s;
    case utf8Valid:
      OV_ASSERT(pos == end, u"UTF8 char count mismatch");
      s.reserve(static_cast<size_t>(units));
      if (!DecodeValidRun(data, start, end, s)) OV_FAIL(u"Invalud Unicode Range");
      return s;
    case utf8Invalid:
      OV_FAIL(u"Invalid UTF8 Char");
    case utf8Truncated:
      OV_FAIL(u"Not Enought UTF8 Data");
  }
  return s;
}

String UTF8DecodeW(std::string_view a) {
  return UTF8DecodeChars(a, 0, static_cast<int32_t>(std::min<size_t>(a.size(), INT32_MAX)));
}

String UTF8DecodeBytes(std::span<const uint8_t> bytes, int32_t offset, int32_t count) {
  ClampRange(bytes.size(), offset, count);
  if (count == 0) return {};
  // The view holds exactly the requested bytes, so a sequence crossing the end of the range is
  // reported as cut off even when bytes contains the rest of it.
  return UTF8DecodeChars(
      std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, static_cast<size_t>(count)), 0,
      count);
}

bool CodePointToUTF16(uint32_t cp, char16_t& unit1, char16_t& unit2) {
  if (cp < 0x10000) {
    unit1 = static_cast<char16_t>(cp);
    return false;
  }
  OV_ASSERT(cp - 0x10000 < 0x100000, u"Invalud Unicode Range");
  // The upper ten bits of cp - 0x10000 go into the first unit, the lower ten into the second.
  // 0x10000 has no low bits set, so cp can be masked directly: 0x1F600 gives 0xD83D, 0xDE00.
  unit1 = static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
  unit2 = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
  return true;
}
