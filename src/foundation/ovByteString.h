// Byte strings: immutable UTF-8 byte strings over one shared byte array,
// compared, hashed and parsed into numbers straight from the bytes, and the
// builder that makes them.
//
// Ranges of a byte string are a start (0-based byte position; a negative
// start counts as 0) and a count (cut to the bytes present; the default
// kWholeRange covers the rest). Ranges of UTF-16 text arguments are 0-based
// as well, with the same rules.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovString.h"
#include "foundation/ovStringUtils.h"

// A count that covers the rest of a range.
constexpr int32_t kWholeRange = 2147483647;

// An immutable byte string. Copying shares the array; the empty string has
// no array. Safe to share between threads.
class TByteString {
 public:
  TByteString() noexcept = default;
  // Copies the bytes.
  explicit TByteString(std::string_view bytes);

  const uint8_t* Data() const noexcept { return array_ ? array_->data() : nullptr; }
  int32_t Length() const noexcept { return array_ ? static_cast<int32_t>(array_->size()) : 0; }
  bool IsEmpty() const noexcept { return !array_; }
  std::span<const uint8_t> Bytes() const noexcept {
    return array_ ? std::span<const uint8_t>(*array_) : std::span<const uint8_t>();
  }
  std::string_view View() const noexcept {
    return array_ ? std::string_view(reinterpret_cast<const char*>(array_->data()), array_->size())
                  : std::string_view();
  }
  // True when both hold the same array (both empty counts too).
  bool SharesArrayWith(const TByteString& other) const noexcept { return array_ == other.array_; }

  // Byte-for-byte equality.
  friend bool operator==(const TByteString& a, const TByteString& b) noexcept {
    return a.array_ == b.array_ || a.View() == b.View();
  }

 private:
  friend TByteString ByteStringFromBytes(std::vector<uint8_t>&& bytes);
  std::shared_ptr<const std::vector<uint8_t>> array_;
};

// A growable array of byte strings.
using TByteStringArray = std::vector<TByteString>;

// --- Making byte strings ---

// The UTF-8 (the system's encoder: surrogates as 3-byte sequences) of
// text[start, start + count).
TByteString ByteStringFromText(StringView text, int32_t start = 0, int32_t count = kWholeRange);
// The texts of TByteStringBuilder::AddInt, AddFloat and AddGUID.
TByteString ByteStringFromInt(int32_t value);
TByteString ByteStringFromFloat(double value, int32_t digits);
TByteString ByteStringFromGUID(const TGUID& guid);
// Takes the array over without copying. An empty array gives the empty string.
TByteString ByteStringFromBytes(std::vector<uint8_t>&& bytes);

// --- Properties and ranges ---

inline int32_t ByteStringLength(const TByteString& s) { return s.Length(); }
inline bool ByteStringIsEmpty(const TByteString& s) { return s.IsEmpty(); }
// No range check: position must lie in 0..length - 1.
inline uint8_t ByteStringByteAt(const TByteString& s, int32_t position) {
  return s.Data()[position];
}
// The count cut to the bytes left after start (a negative start counts as
// 0), never below 0.
int32_t ByteStringClampCount(const TByteString& s, int32_t start, int32_t count);

// The range decoded from UTF-8 to UTF-16 by the system's decoder; invalid or
// cut-off UTF-8 fails with its assertion errors ("Invalid UTF8 Char", "Not
// Enought UTF8 Data").
String ByteStringToText(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// A sub-string: an empty range gives the empty string; the whole string is
// shared unless forceCopy is set; a part is always copied.
TByteString ByteStringCopy(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange,
                           bool forceCopy = false);
// Copies the range into buffer from bufferPos, cut to the room left; returns
// the bytes copied (0 when bufferPos lies outside the buffer).
int32_t ByteStringCopyToBuffer(const TByteString& s, int32_t start, int32_t count,
                               std::span<uint8_t> buffer, int32_t bufferPos);
// True when s equals other[start, start + count) byte for byte.
bool ByteStringMatchAt(const TByteString& s, const TByteString& other, int32_t start = 0,
                       int32_t count = kWholeRange);
// From max(start, 0): the first position whose byte is in set, else the length.
int32_t ByteStringFindInSet(const TByteString& s, int32_t start, const TCharSet& set);
// From max(start, 0): the first position whose byte is not in set, else the length.
int32_t ByteStringSkipSet(const TByteString& s, int32_t start, const TCharSet& set);

// --- Comparisons (negative, 0 or positive; see CompareUTF8) ---

// The whole of s against other[start, start + count), case-insensitive.
int32_t ByteStringCompareI(const TByteString& s, const TByteString& other, int32_t start = 0,
                           int32_t count = kWholeRange);
// The whole of s against text[start, start + count), exact or case-insensitive.
int32_t ByteStringCompareText(const TByteString& s, StringView text, int32_t start = 0,
                              int32_t count = kWholeRange);
int32_t ByteStringCompareTextI(const TByteString& s, StringView text, int32_t start = 0,
                               int32_t count = kWholeRange);
// s[start, start + count) against text[textStart, textStart + textCount).
int32_t ByteStringCompareTextRange(const TByteString& s, int32_t start, int32_t count,
                                   StringView text, int32_t textStart, int32_t textCount);
int32_t ByteStringCompareTextRangeI(const TByteString& s, int32_t start, int32_t count,
                                    StringView text, int32_t textStart, int32_t textCount);

// --- Hashes (ByteHashStep of ovByteStringUtils) ---

// Case-insensitive, by folded code point.
uint32_t ByteStringHash(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// Exact, over the bytes.
uint32_t ByteStringHashRange(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// For text the value ByteStringHash gives for its UTF-8 form.
uint32_t TextHash(StringView text, int32_t start = 0, int32_t count = kWholeRange);

// --- Numbers ---
// Shared rules: leading bytes 32 (space) and 8 (backspace) are skipped, then
// one "+" or "-" may follow; nothing else is skipped (no tab, no blank after
// the sign, no trailing blank). Malformed input gives the default.

// Decimal digits only, in the signed 32-bit range.
int32_t ByteStringToIntDef(const TByteString& s, int32_t def, int32_t start = 0,
                           int32_t count = kWholeRange);
int32_t ByteStringToInt(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// Decimal digits only, magnitude up to 9223372036854775807 (so INT64_MIN
// gives the default).
int64_t ByteStringToInt64Def(const TByteString& s, int64_t def, int32_t start = 0,
                             int32_t count = kWholeRange);
// Digits with at most one ".", then optionally "E" or "e" and an integer
// exponent (with the integer rules). A lone point gives 0; a decimal comma,
// "1e" or an exponent of exactly 2147483647 give the default.
double ByteStringToFloatDef(const TByteString& s, double def, int32_t start = 0,
                            int32_t count = kWholeRange);
double ByteStringToFloat(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// True only when the range is exactly the one byte "1".
bool ByteStringToBool(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// Hexadecimal digits only (no prefix, no blanks, no sign), accumulated in 32
// bits with wrap-around; an empty range gives 0.
int32_t ByteStringHexToIntDef(const TByteString& s, int32_t def, int32_t start = 0,
                              int32_t count = kWholeRange);
int32_t ByteStringHexToInt(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);

// Builds a byte string. Positions are 0-based; a position beyond the used
// count, or -1, appends.
class TByteStringBuilder {
 public:
  // Bytes used (0 without a buffer).
  int32_t Count() const noexcept { return count_; }
  // The buffer's length (0 without a buffer).
  int32_t Capacity() const noexcept { return static_cast<int32_t>(buffer_.size()); }
  // The bytes used so far.
  std::span<const uint8_t> Bytes() const noexcept {
    return std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(count_));
  }

  // Makes room for count bytes at position, moving the bytes after it; fills
  // the room with fill when it is 0..255 (appended room is zero already),
  // leaves it as it is for -1. Returns the position used. The first buffer
  // holds max(16, count) bytes; later the capacity doubles until it fits.
  int32_t InsertSpace(int32_t position, int32_t count, int32_t fill);
  void AddByte(uint8_t value);
  // Inserts a copy of data[start, start + count).
  void AddBytes(int32_t position, std::span<const uint8_t> data, int32_t start = 0,
                int32_t count = kWholeRange);
  void AddByteString(int32_t position, const TByteString& bytes, int32_t start = 0,
                     int32_t count = kWholeRange);
  // Inserts the UTF-8 of text[start, start + count), measured first and
  // inserted in one step.
  void AddText(int32_t position, StringView text, int32_t start = 0, int32_t count = kWholeRange);
  // Decimal digits, with a leading "-" for negative values.
  void AddInt(int32_t position, int32_t value);
  void AddInt64(int32_t position, int64_t value);
  // Fixed notation with digits digits after the point, "." as separator,
  // trailing zeros after the point removed, and the point too when nothing
  // remains after it: 0.5 gives "0.5", 3 gives "3", 1e-20 gives "0".
  void AddFloat(int32_t position, double value, int32_t digits);
  // The GUID text, 38 characters in braces.
  void AddGUID(int32_t position, const TGUID& guid);

 private:
  friend TByteString TrimArrayToCount(TByteStringBuilder& builder);
  std::vector<uint8_t> buffer_;  // its length is the capacity
  int32_t count_ = 0;
};

// Hands the used bytes out as a byte string and leaves the builder empty.
TByteString TrimArrayToCount(TByteStringBuilder& builder);
