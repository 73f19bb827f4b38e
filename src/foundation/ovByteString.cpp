/*
 * Creates, copies, compares, hashes and parses byte strings, which are slices of reference-counted
 * blocks, and builds new ones piece by piece. Functions that take a start and a count first bring
 * them into range with ClampRange, RangeOf or TextRange, and the shared workers then see only a
 * plain span. The number parsers report bad input by returning the caller's default. The builder's
 * Add functions open a gap with InsertSpace and fill it, and TrimArrayToCount finally copies the
 * result out and empties the builder.
 */
#include "foundation/ovByteString.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/ovByteStringUtils.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovUTF8.h"
#include "foundation/udTypes.h"

namespace {

struct TClamped {
  int32_t Start;
  int32_t Count;
};

// Adjusts its own copies of start and count through the global function of the same name. The
// leading :: is needed: inside this namespace the plain name would find this function again and
// recurse without end.
TClamped ClampRange(int32_t length, int32_t start, int32_t count) {
  ::ClampRange(static_cast<size_t>(length), start, count);
  return {start, count};
}

std::span<const uint8_t> RangeOf(const TByteString& s, int32_t start, int32_t count) {
  const TClamped r = ClampRange(s.Length(), start, count);
  return s.Bytes().subspan(static_cast<size_t>(r.Start), static_cast<size_t>(r.Count));
}

StringView TextRange(StringView text, int32_t start, int32_t count) {
  // Positions are 32-bit, so a longer text is cut at INT32_MAX units; a plain cast could turn its
  // size negative.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  const TClamped r = ClampRange(length, start, count);
  return text.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.Count));
}

// --- Number parsing ---

// Skips the leading blanks (32 and 8 only) and one sign.
size_t SkipBlanksAndSign(std::span<const uint8_t> b, bool& negative) {
  size_t i = 0;
  while (i < b.size() && (b[i] == 32 || b[i] == 8)) ++i;
  negative = false;
  // One sign at most is taken. In "+-5" the minus is left for ParseMagnitude, which rejects it, as
  // it does a blank after the sign.
  if (i < b.size() && (b[i] == '+' || b[i] == '-')) {
    negative = b[i] == '-';
    ++i;
  }
  return i;
}

// The magnitude of the decimal digits of b[i..]; false when there are none,
// when another byte occurs or when the value exceeds limit.
bool ParseMagnitude(std::span<const uint8_t> b, size_t i, uint64_t limit, uint64_t& value) {
  if (i >= b.size()) return false;
  uint64_t v = 0;
  for (; i < b.size(); ++i) {
    if (b[i] < '0' || b[i] > '9') return false;
    const uint64_t digit = b[i] - '0';
    // Tests for overflow before multiplying. With limit 2147483647 and v = 214748364, digit 7
    // gives (limit - 7) / 10 = 214748364 and passes, while digit 8 gives 214748363 and fails. The
    // limit must be at least 9, or the subtraction would wrap.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Written only on success, so callers must not read value after a false result.
  value = v;
  return true;
}

int32_t ParseInt32(std::span<const uint8_t> b, int32_t def) {
  bool negative;
  const size_t i = SkipBlanksAndSign(b, negative);
  uint64_t m;
  // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" gives
  // def.
  if (!ParseMagnitude(b, i, negative ? 2147483648u : 2147483647u, m)) return def;
  // Negating in unsigned 64-bit arithmetic and then narrowing yields INT32_MIN for a magnitude of
  // 2^31, which an int32_t could not hold before the negation.
  return negative ? static_cast<int32_t>(0 - m) : static_cast<int32_t>(m);
}

int64_t ParseInt64(std::span<const uint8_t> b, int64_t def) {
  bool negative;
  const size_t i = SkipBlanksAndSign(b, negative);
  uint64_t m;
  // Both signs share one limit, so the negation below cannot overflow; the text of INT64_MIN
  // itself gives def.
  if (!ParseMagnitude(b, i, INT64_MAX, m)) return def;
  return negative ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
}

// 10 to the power n (n >= 0) by repeated squaring.
double PowerOfTen(uint64_t n) {
  double result = 1.0;
  double base = 10.0;
  // Each set bit of n multiplies in the matching square: n = 13 (binary 1101) gives 10 * 10^4 *
  // 10^8. A power too large for a double becomes infinity.
  while (n != 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// Collects all digits into one mantissa and counts the decimals as a negative exponent, so that
// the scaling happens once at the end. "12.5e1" gives mantissa 125 and exponent -1 + 1 = 0, hence
// 125. A second point or any stray byte gives def.
double ParseFloat(std::span<const uint8_t> b, double def) {
  bool negative;
  size_t i = SkipBlanksAndSign(b, negative);
  if (i >= b.size()) return def;
  double mantissa = 0.0;
  bool point = false;
  // 64 bits wide, so adding a 32-bit written exponent to the count of decimals cannot overflow.
  int64_t exponent = 0;
  for (; i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == '.'); ++i) {
    if (b[i] == '.') {
      if (point) return def;
      point = true;
    } else {
      mantissa = mantissa * 10.0 + (b[i] - '0');
      if (point) --exponent;
    }
  }
  if (i < b.size()) {
    if (b[i] != 'E' && b[i] != 'e') return def;
    ++i;
    if (i >= b.size()) return def;
    // INT32_MAX doubles as the failure mark, so an exponent of exactly that value is refused too.
    // ParseInt32 also handles the exponent's sign.
    const int32_t e = ParseInt32(b.subspan(i), INT32_MAX);
    if (e == INT32_MAX) return def;
    exponent += e;
  }
  // A zero mantissa stays zero: 10 to a huge power is infinite, and 0 times
  // infinity would be NaN.
  if (exponent != 0 && mantissa != 0.0) {
    // Dividing by the power, rather than multiplying by its reciprocal,
    // keeps short decimals such as 0.3 at their nearest double.
    if (exponent > 0)
      mantissa *= PowerOfTen(static_cast<uint64_t>(exponent));
    else
      mantissa /= PowerOfTen(static_cast<uint64_t>(-exponent));
  }
  return negative ? -mantissa : mantissa;
}

// Reads hex digits of either case, with no sign, blank or prefix allowed. "FFFFFFFF" gives -1,
// "123456789" loses its top digit and gives 0x23456789, and an empty range gives 0 rather than
// def.
int32_t ParseHex(std::span<const uint8_t> b, int32_t def) {
  uint32_t v = 0;
  for (uint8_t c : b) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return def;
    v = (v << 4) + digit;  // wraps in 32 bits
  }
  return static_cast<int32_t>(v);
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// --- TByteString ---

TByteBlock* TByteBlock::Make(size_t size) {
  // Sizes and offsets in a block are int32_t, so a larger size must be stopped before the cast
  // below.
  OV_ASSERT(size <= static_cast<size_t>(INT32_MAX), u"Byte string too long");
  // Header and bytes share one allocation, with the bytes directly behind the header. They are not
  // initialised, so the caller has to fill them. Because the memory comes from malloc, the block
  // must end in Destroy and not in delete.
  void* p = std::malloc(sizeof(TByteBlock) + size);
  if (!p) throw std::bad_alloc();
  auto* b = new (p) TByteBlock;
  b->Size = static_cast<int32_t>(size);
  b->Data = reinterpret_cast<uint8_t*>(b + 1);
  return b;
}

TByteBlock* TByteBlock::Wrap(std::vector<uint8_t>&& bytes) {
  OV_ASSERT(bytes.size() <= static_cast<size_t>(INT32_MAX), u"Byte string too long");
  // Moving the vector keeps its storage, so no bytes are copied. The unique_ptr owns it until the
  // block exists, since Make may throw; only then is ownership released to the block.
  auto array = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
  TByteBlock* b = Make(0);
  b->Array = array.release();
  // Redirects Data from the empty room behind the header to the vector's storage, which must not
  // be resized from here on or Data would dangle.
  b->Data = b->Array->data();
  b->Size = static_cast<int32_t>(b->Array->size());
  return b;
}

void TByteBlock::Destroy(TByteBlock* b) noexcept {
  // Frees the vector of a block made by Wrap. The destructor is then called by hand and the memory
  // returned with free, mirroring the malloc and placement new in Make.
  delete b->Array;
  b->~TByteBlock();
  std::free(b);
}

TByteString::TByteString(std::string_view bytes) {
  // An empty string holds no block, so it costs no allocation.
  if (bytes.empty()) return;
  TByteBlock* b = TByteBlock::Make(bytes.size());
  std::memcpy(b->Bytes(), bytes.data(), bytes.size());
  *this = TByteString(b, 0, b->Size);
}

TByteString ByteStringFromBytes(std::vector<uint8_t>&& bytes) {
  if (bytes.empty()) return {};
  TByteBlock* b = TByteBlock::Wrap(std::move(bytes));
  return TByteString(b, 0, b->Size);
}

// Packs short strings one after another into a shared block, which saves an allocation per string.
// Each string holds a reference to the block, so a single survivor keeps the whole block in
// memory.
TByteString TByteArena::Make(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Long strings get a block of their own. The limit must not exceed kFirstBlockSize, because a
  // fresh block is assumed to hold any string that gets past this line.
  if (bytes.size() > kLongest) return TByteString(bytes);
  const auto n = static_cast<int32_t>(bytes.size());
  if (!block_ || block_->Size - used_ < n) {
    // Small at first, so that a small document does not hold much.
    const int32_t size = block_ ? std::min(2 * block_->Size, kBlockSize) : kFirstBlockSize;
    // Gives up only the arena's own reference; strings already cut from the old block keep it
    // alive.
    TByteBlock::Release(block_);
    // Make may throw, and without this the arena would keep a pointer to a block it has already
    // released.
    block_ = nullptr;
    block_ = TByteBlock::Make(static_cast<size_t>(size));
    used_ = 0;
  }
  std::memcpy(block_->Bytes() + used_, bytes.data(), bytes.size());
  // This reference is for the new string, whose constructor takes it over; the arena keeps its
  // own.
  TByteBlock::AddRef(block_);
  TByteString s(block_, used_, n);
  used_ += n;
  return s;
}

TByteString ByteStringFromText(StringView text, int32_t start, int32_t count) {
  const StringView range = TextRange(text, start, count);
  std::vector<uint8_t> bytes;
  UTF8EncodeToBytes(bytes, range, 0, static_cast<int32_t>(range.size()));
  return TByteString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TByteString ByteStringFromInt(int32_t value) {
  TByteStringBuilder b;
  // Position -1 means append, here and in the other builder calls.
  b.AddInt(-1, value);
  return TrimArrayToCount(b);
}

TByteString ByteStringFromFloat(double value, int32_t digits) {
  TByteStringBuilder b;
  b.AddFloat(-1, value, digits);
  return TrimArrayToCount(b);
}

TByteString ByteStringFromGUID(const TGUID& guid) {
  TByteStringBuilder b;
  b.AddGUID(-1, guid);
  return TrimArrayToCount(b);
}

int32_t ByteStringClampCount(const TByteString& s, int32_t start, int32_t count) {
  return ClampRange(s.Length(), start, count).Count;
}

String ByteStringToText(const TByteString& s, int32_t start, int32_t count) {
  const TClamped r = ClampRange(s.Length(), start, count);
  if (r.Count == 0) return {};
  return UTF8DecodeBytes(s.Bytes(), r.Start, r.Count);
}

TByteString ByteStringCopy(const TByteString& s, int32_t start, int32_t count, bool forceCopy) {
  const TClamped r = ClampRange(s.Length(), start, count);
  if (r.Count == 0) return {};
  // A copy of the whole string shares its block unless forceCopy asks for separate bytes. A
  // partial range is copied, so a small piece does not keep a large block alive.
  if (r.Count == s.Length() && !forceCopy) return s;
  const auto range = s.Bytes().subspan(static_cast<size_t>(r.Start), static_cast<size_t>(r.Count));
  return TByteString(std::string_view(reinterpret_cast<const char*>(range.data()), range.size()));
}

int32_t ByteStringCopyToBuffer(const TByteString& s, int32_t start, int32_t count,
                               std::span<uint8_t> buffer, int32_t bufferPos) {
  // A position outside the buffer copies nothing, and this also keeps the subtraction below from
  // wrapping.
  if (bufferPos < 0 || static_cast<size_t>(bufferPos) >= buffer.size()) return 0;
  auto range = RangeOf(s, start, count);
  // Cut to the room left: 10 bytes into a buffer of 8 at position 3 copies 5. The caller learns of
  // the cut only from the returned count.
  const size_t n = std::min(range.size(), buffer.size() - static_cast<size_t>(bufferPos));
  if (n != 0) std::memcpy(buffer.data() + bufferPos, range.data(), n);
  return static_cast<int32_t>(n);
}

bool ByteStringMatchAt(const TByteString& s, const TByteString& other, int32_t start,
                       int32_t count) {
  const TClamped r = ClampRange(other.Length(), start, count);
  // The clamped range must be exactly as long as s, so this tests equality with the range and not
  // a prefix: "abc" does not match the four bytes of "abcd".
  if (r.Count != s.Length()) return false;
  if (s.SharesArrayWith(other)) return r.Start == 0;
  // Two empty ranges match without calling memcmp, whose pointers must be valid even for a length
  // of 0.
  return r.Count == 0 ||
         std::memcmp(s.Data(), other.Data() + r.Start, static_cast<size_t>(r.Count)) == 0;
}

// Returns the index of the first byte in the set, or the length when there is none. Paired with
// ByteStringSkipSet it walks tokens: skip the separators, then find the next one.
int32_t ByteStringFindInSet(const TByteString& s, int32_t start, const TCharSet& set) {
  const int32_t n = s.Length();
  int32_t i = std::max(start, 0);
  while (i < n && !set.Contains(s.Data()[i])) ++i;
  // Matters when start lies past the end: the loop does not run, and the answer is still the
  // length.
  return std::min(i, n);
}

int32_t ByteStringSkipSet(const TByteString& s, int32_t start, const TCharSet& set) {
  const int32_t n = s.Length();
  int32_t i = std::max(start, 0);
  while (i < n && set.Contains(s.Data()[i])) ++i;
  return std::min(i, n);
}

// --- Comparisons ---

int32_t ByteStringCompareI(const TByteString& s, const TByteString& other, int32_t start,
                           int32_t count) {
  // The whole of s is compared with a range of other; only the second operand is cut.
  return CompareUTF8(s.Bytes(), RangeOf(other, start, count), true);
}

int32_t ByteStringCompareText(const TByteString& s, StringView text, int32_t start, int32_t count) {
  return CompareUTF8Text(s.Bytes(), TextRange(text, start, count), false);
}

// Differs from ByteStringCompareText only in the final flag passed on.
int32_t ByteStringCompareTextI(const TByteString& s, StringView text, int32_t start,
                               int32_t count) {
  return CompareUTF8Text(s.Bytes(), TextRange(text, start, count), true);
}

int32_t ByteStringCompareTextRange(const TByteString& s, int32_t start, int32_t count,
                                   StringView text, int32_t textStart, int32_t textCount) {
  return CompareUTF8Text(RangeOf(s, start, count), TextRange(text, textStart, textCount), false);
}

int32_t ByteStringCompareTextRangeI(const TByteString& s, int32_t start, int32_t count,
                                    StringView text, int32_t textStart, int32_t textCount) {
  return CompareUTF8Text(RangeOf(s, start, count), TextRange(text, textStart, textCount), true);
}

// --- Hashes ---

uint32_t ByteStringHash(const TByteString& s, int32_t start, int32_t count) {
  return HashUTF8Folded(RangeOf(s, start, count));
}

// Hashes the raw bytes, whereas ByteStringHash goes through the folding hash, so a table must stay
// with one of the two for both storing and lookup.
uint32_t ByteStringHashRange(const TByteString& s, int32_t start, int32_t count) {
  return HashBytes(RangeOf(s, start, count));
}

uint32_t TextHash(StringView text, int32_t start, int32_t count) {
  return HashTextFolded(TextRange(text, start, count));
}

// Uses a fresh hasher for each call, so nothing carries over from one string to the next.
uint64_t ByteStringKeyedHash(const TByteString& s, int32_t start, int32_t count) {
  TKeyedHasher hasher;
  AddUTF8Folded(hasher, RangeOf(s, start, count));
  return hasher.Finish();
}

uint64_t TextKeyedHash(StringView text, int32_t start, int32_t count) {
  TKeyedHasher hasher;
  AddTextFolded(hasher, TextRange(text, start, count));
  return hasher.Finish();
}

// --- Numbers ---

int32_t ByteStringToIntDef(const TByteString& s, int32_t def, int32_t start, int32_t count) {
  return ParseInt32(RangeOf(s, start, count), def);
}

int32_t ByteStringToInt(const TByteString& s, int32_t start, int32_t count) {
  // Text that is not a number also gives 0; callers that must tell it from "0" need the Def form
  // with a default of their own.
  return ByteStringToIntDef(s, 0, start, count);
}

int64_t ByteStringToInt64Def(const TByteString& s, int64_t def, int32_t start, int32_t count) {
  return ParseInt64(RangeOf(s, start, count), def);
}

double ByteStringToFloatDef(const TByteString& s, double def, int32_t start, int32_t count) {
  return ParseFloat(RangeOf(s, start, count), def);
}

double ByteStringToFloat(const TByteString& s, int32_t start, int32_t count) {
  return ByteStringToFloatDef(s, 0.0, start, count);
}

bool ByteStringToBool(const TByteString& s, int32_t start, int32_t count) {
  const auto range = RangeOf(s, start, count);
  // Only the single byte '1' is true; "true", "01" and " 1" are all false.
  return range.size() == 1 && range[0] == '1';
}

int32_t ByteStringHexToIntDef(const TByteString& s, int32_t def, int32_t start, int32_t count) {
  return ParseHex(RangeOf(s, start, count), def);
}

int32_t ByteStringHexToInt(const TByteString& s, int32_t start, int32_t count) {
  return ByteStringHexToIntDef(s, 0, start, count);
}

// --- TByteStringBuilder ---

int32_t TByteStringBuilder::InsertSpace(int32_t position, int32_t count, int32_t fill) {
  // Any position outside 0..count_, such as -1, means the end.
  if (position < 0 || position > count_) position = count_;
  if (count <= 0) return position;
  // Added in 64 bits, so the sum cannot overflow before it is checked.
  const int64_t needed = static_cast<int64_t>(count_) + count;
  OV_ASSERT(needed <= INT32_MAX, u"Byte string too long");
  if (needed > Capacity()) {
    // Capacity starts at 16 or count, whichever is larger, and doubles until it suffices: 16 bytes
    // in use plus 5 more need 21 and get 32. Doubling keeps many small appends from copying the
    // buffer each time.
    int64_t capacity = buffer_.empty() ? std::max(16, count) : Capacity();
    while (capacity < needed) capacity *= 2;
    // Fresh room is zero.
    buffer_.resize(static_cast<size_t>(std::min<int64_t>(capacity, INT32_MAX)));
  }
  uint8_t* data = buffer_.data();
  const bool appended = position == count_;
  // Source and target may overlap, which memmove allows and memcpy does not.
  if (!appended) std::memmove(data + position + count, data + position, size_t(count_ - position));
  count_ += count;
  // A fill outside 0..255 leaves the gap as it is, and after an insert in the middle it still
  // shows old bytes, so the caller must overwrite all of it. An appended gap with fill 0 needs no
  // work, which relies on the bytes past count_ being zero.
  if (fill >= 0 && fill <= 255 && (!appended || fill != 0))
    std::memset(data + position, fill, static_cast<size_t>(count));
  return position;
}

void TByteStringBuilder::AddByte(uint8_t value) {
  const int32_t p = InsertSpace(-1, 1, -1);
  buffer_[static_cast<size_t>(p)] = value;
}

void TByteStringBuilder::AddBytes(int32_t position, std::span<const uint8_t> data, int32_t start,
                                  int32_t count) {
  const int32_t length = static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX));
  const TClamped r = ClampRange(length, start, count);
  if (r.Count == 0) return;
  // This may reallocate the buffer, so data must not point into this builder, and the target
  // address is taken only afterwards.
  const int32_t p = InsertSpace(position, r.Count, -1);
  std::memcpy(buffer_.data() + p, data.data() + r.Start, static_cast<size_t>(r.Count));
}

void TByteStringBuilder::AddByteString(int32_t position, const TByteString& bytes, int32_t start,
                                       int32_t count) {
  AddBytes(position, bytes.Bytes(), start, count);
}

void TByteStringBuilder::AddText(int32_t position, StringView text, int32_t start, int32_t count) {
  const StringView range = TextRange(text, start, count);
  const int32_t units = static_cast<int32_t>(range.size());
  // The encoded length is measured first, so that the gap is opened once at its exact size. The
  // check at the end confirms that measuring and encoding agreed; otherwise the gap would hold
  // stray bytes.
  const int32_t length = UTF8LengthOfRange(range, 0, units);
  if (length == 0) return;
  const int32_t p = InsertSpace(position, length, -1);
  int32_t offset = p;
  const int32_t consumed = UTF8EncodeToBuffer(range, 0, units, buffer_, offset, p + length);
  OV_ASSERT(consumed == units && offset == p + length, u"UTF-8 length mismatch");
}

void TByteStringBuilder::AddInt(int32_t position, int32_t value) { AddInt64(position, value); }

void TByteStringBuilder::AddInt64(int32_t position, int64_t value) {
  // The count has to cover the minus sign as well, since the digits must fill the gap exactly.
  const int32_t n = DigitCount(value);
  const int32_t p = InsertSpace(position, n, -1);
  const int32_t written = IntToDigits(value, buffer_, p, n);
  OV_ASSERT(written == n, u"Digits do not fit");
}

void TByteStringBuilder::AddFloat(int32_t position, double value, int32_t digits) {
  const std::string text = FormatFixed(value, digits);
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // Trailing zeros go only when there is a point and no exponent: "1.500" becomes "1.5" and
  // "2.000" becomes "2", while "100" and "1.5E+10" keep theirs. The point stops the loop, so the
  // text cannot run empty.
  if (t.find('.') != std::string_view::npos && t.find_first_of("Ee") == std::string_view::npos) {
    while (t.back() == '0') t.remove_suffix(1);
    if (t.back() == '.') t.remove_suffix(1);
  }
  AddBytes(position, AsBytes(t));
}

void TByteStringBuilder::AddGUID(int32_t position, const TGUID& guid) {
  AddText(position, GUIDToStr(guid));
}

TByteString TrimArrayToCount(TByteStringBuilder& builder) {
  // The bytes are copied before the builder is reset, so the string does not depend on it and the
  // builder can be used again.
  TByteString s(std::string_view(reinterpret_cast<const char*>(builder.buffer_.data()),
                                 static_cast<size_t>(builder.count_)));
  // The buffer is emptied along with the count because the next resize then fills the room with
  // zeros again, as InsertSpace expects.
  builder.buffer_ = {};
  builder.count_ = 0;
  return s;
}
