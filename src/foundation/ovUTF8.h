// The system's own UTF-8 encoder and validating decoder, used for documents.
// The encoder works per UTF-16 code unit, so a character beyond the BMP is
// written as two 3-byte sequences (one per surrogate); the decoder accepts
// that form and the 4-byte form alike, so what the system writes always
// reads back unchanged. For real UTF-8 at the boundary to Linux use
// ToUTF8/FromUTF8 of ovString.h.
// Positions are 0-based: a start below 0 counts as 0; ranges are cut at the
// end of their string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"

// Number of UTF-8 bytes the range needs (1, 2 or 3 per code unit).
int32_t UTF8LengthOfRange(StringView s, int32_t start, int32_t count);
// The range encoded, sized exactly by a counting pass.
std::string UTF8EncodeRange(StringView s, int32_t start, int32_t count);
// The whole string encoded.
std::string UTF8EncodeW(StringView s);
// Encodes code units of the range into buffer from offset while each whole
// sequence fits below min(limit, buffer size); stops at the first that does
// not; advances offset; returns the number of code units consumed (0 when
// start < 0 or offset < 0).
int32_t UTF8EncodeToBuffer(StringView s, int32_t start, int32_t count, std::span<uint8_t> buffer,
                           int32_t& offset, int32_t limit);
// bytes := the encoded range (empty for an empty range).
void UTF8EncodeToBytes(std::vector<uint8_t>& bytes, StringView s, int32_t start, int32_t count);

// Classification of a UTF-8 byte run.
enum TUTF8Scan : int32_t {
  utf8Empty = 0,      // no bytes
  utf8Ascii = 1,      // only ASCII bytes
  utf8Valid = 2,      // valid, with at least one multi-byte sequence
  utf8Invalid = 3,    // an invalid byte
  utf8Truncated = 4,  // a sequence cut off by the end of the run
};

// Scans data[max(pos, 0), min(end, dataLength)). units := the UTF-16 code
// units the bytes decode to; pos moves after the last whole sequence.
// Overlong forms and encoded surrogates are accepted as they are.
TUTF8Scan UTF8Scan(const uint8_t* data, int32_t dataLength, int32_t& pos, int32_t& units,
                   int32_t end);

// Decodes data[pos, pos + count): true with s set for an empty, ASCII or
// valid run; false with s empty for invalid or cut-off data.
bool UTF8DecodeRange(const uint8_t* data, int32_t dataLength, int32_t pos, int32_t count,
                     String& s);
// Decodes a range of a. Invalid data fails with the assertion "Invalid UTF8
// Char", data cut off at the end with "Not Enought UTF8 Data", a 4-byte
// value above U+10FFFF with "Invalud Unicode Range".
String UTF8DecodeChars(std::string_view a, int32_t start, int32_t count);
String UTF8DecodeW(std::string_view a);
// An offset below 0 counts as 0; the range is cut at the end of bytes.
String UTF8DecodeBytes(std::span<const uint8_t> bytes, int32_t offset, int32_t count);

// cp < 0x10000: unit1 := cp, false. Otherwise the surrogate pair, true;
// cp above U+10FFFF fails with the assertion "Invalud Unicode Range".
bool CodePointToUTF16(uint32_t cp, char16_t& unit1, char16_t& unit2);
