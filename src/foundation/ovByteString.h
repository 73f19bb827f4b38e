// Byte strings: immutable UTF-8 byte strings over one shared byte array,
// compared, hashed and parsed into numbers straight from the bytes, and the
// builder that makes them.
//
// Ranges of a byte string are a start (0-based byte position; a negative
// start counts as 0) and a count (cut to the bytes present; the default
// kWholeRange covers the rest). Ranges of UTF-16 text arguments are 0-based
// as well, with the same rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ovString.h"
#include "foundation/ovStringUtils.h"

// A count that covers the rest of a range.
constexpr int32_t kWholeRange = 2147483647;

// The shared, reference-counted storage of byte strings: a count, a length
// and the bytes, which follow in the same allocation or lie in an array the
// block took over. One block may hold the bytes of many strings (see
// TByteArena).
struct TByteBlock {
  std::atomic<int32_t> Refs{1};
  int32_t Size = 0;
  uint8_t* Data = nullptr;
  std::vector<uint8_t>* Array = nullptr;  // the array taken over, if any

  uint8_t* Bytes() noexcept { return Data; }
  // A block with room for size bytes and one reference; never fails
  // silently (std::bad_alloc).
  static TByteBlock* Make(size_t size);
  // A block over the array, which it takes over (one reference).
  static TByteBlock* Wrap(std::vector<uint8_t>&& bytes);
  static void AddRef(TByteBlock* b) noexcept {
    if (b) b->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(TByteBlock* b) noexcept {
    if (b && b->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(b);
  }
  static void Destroy(TByteBlock* b) noexcept;
};

// An immutable byte string. Copying shares the array (a range of a shared
// block); the empty string has no array. Safe to share between threads.
class TByteString {
 public:
  TByteString() noexcept = default;
  // Copies the bytes.
  explicit TByteString(std::string_view bytes);
  TByteString(const TByteString& o) noexcept : block_(o.block_), start_(o.start_), length_(o.length_) {
    TByteBlock::AddRef(block_);
  }
  TByteString(TByteString&& o) noexcept
      : block_(std::exchange(o.block_, nullptr)), start_(std::exchange(o.start_, 0)),
        length_(std::exchange(o.length_, 0)) {}
  TByteString& operator=(const TByteString& o) noexcept {
    TByteBlock::AddRef(o.block_);
    TByteBlock::Release(block_);
    block_ = o.block_;
    start_ = o.start_;
    length_ = o.length_;
    return *this;
  }
  TByteString& operator=(TByteString&& o) noexcept {
    if (this != &o) {
      TByteBlock::Release(block_);
      block_ = std::exchange(o.block_, nullptr);
      start_ = std::exchange(o.start_, 0);
      length_ = std::exchange(o.length_, 0);
    }
    return *this;
  }
  ~TByteString() { TByteBlock::Release(block_); }

  const uint8_t* Data() const noexcept { return block_ ? block_->Bytes() + start_ : nullptr; }
  int32_t Length() const noexcept { return length_; }
  bool IsEmpty() const noexcept { return !block_; }
  std::span<const uint8_t> Bytes() const noexcept {
    return block_ ? std::span<const uint8_t>(Data(), static_cast<size_t>(length_)) : std::span<const uint8_t>();
  }
  std::string_view View() const noexcept {
    return block_ ? std::string_view(reinterpret_cast<const char*>(Data()), static_cast<size_t>(length_))
                  : std::string_view();
  }
  // True when both hold the same array (both empty counts too).
  bool SharesArrayWith(const TByteString& other) const noexcept {
    return block_ == other.block_ && start_ == other.start_ && length_ == other.length_;
  }

  // Byte-for-byte equality.
  friend bool operator==(const TByteString& a, const TByteString& b) noexcept {
    return a.SharesArrayWith(b) || a.View() == b.View();
  }

 private:
  friend class TByteArena;
  friend TByteString ByteStringFromBytes(std::vector<uint8_t>&& bytes);
  // Takes over the caller's reference to block.
  TByteString(TByteBlock* block, int32_t start, int32_t length) noexcept
      : block_(block), start_(start), length_(length) {}
  TByteBlock* block_ = nullptr;
  int32_t start_ = 0;
  int32_t length_ = 0;
};

// Makes many byte strings with few allocations: short strings are copied
// side by side into shared blocks, each string holding a reference to its
// block (a block is freed with the last string in it). For readers that
// make a great many strings at once; the strings are ordinary byte strings.
class TByteArena {
 public:
  TByteArena() = default;
  TByteArena(const TByteArena&) = delete;
  TByteArena& operator=(const TByteArena&) = delete;
  ~TByteArena() { TByteBlock::Release(block_); }

  // A byte string with a copy of the bytes (the empty string for none).
  TByteString Make(std::string_view bytes);

 private:
  static constexpr int32_t kFirstBlockSize = 1024 - 64;
  static constexpr int32_t kBlockSize = 16384 - 64;
  // Longer strings get a block of their own.
  static constexpr size_t kLongest = 256;
  TByteBlock* block_ = nullptr;
  int32_t used_ = 0;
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
// Case-insensitive like ByteStringHash, under the process's secret key
// (TKeyedHasher of ovHashUtils): for tables keyed on names from outside.
// Names equal to CompareUTF8 with ignoreCase give equal values; others
// share one only by chance, whatever names were chosen. Values differ from
// run to run.
uint64_t ByteStringKeyedHash(const TByteString& s, int32_t start = 0, int32_t count = kWholeRange);
// For text the value ByteStringKeyedHash gives for its UTF-8 form.
uint64_t TextKeyedHash(StringView text, int32_t start = 0, int32_t count = kWholeRange);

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
