/*
 * Splits byte strings into fields, pairs and lines by recording positions and copying bytes out on
 * request. A split shares the source array and stores separator positions in ascending order; the
 * getters turn a field index into a range through ItemRange and pass it to the ByteString
 * functions. The descriptor parser keeps its key names in one growable list and writes values into
 * another, whose slots past the count are always empty. The line functions hold no state: the
 * caller carries start and length from ByteStringLineLength into each ByteStringNextLine call.
 */
#include "foundation/ovByteStringLists.h"

#include <algorithm>

#include "foundation/ovException.h"

// --- TCommaList ---

void TCommaList::Reset(const TByteString& bytes) {
  data_ = bytes;
  count_ = 0;  // the array of a former split is kept for reuse
}

void TCommaList::Scan(int32_t from, uint8_t separator) {
  const int32_t n = data_.Length();
  const uint8_t* p = data_.Data();
  for (int32_t i = from; i < n; ++i)
    if (p[i] == separator) AddSeparator(i);
}

void TCommaList::Split(const TByteString& bytes, uint8_t separator) {
  Reset(bytes);
  Scan(0, separator);
}

void TCommaList::SplitFrom(const TByteString& bytes, int32_t start, uint8_t separator) {
  Reset(bytes);
  if (start < 0) {
    Scan(0, separator);
  } else if (start < data_.Length()) {
    // Position start counts as a separator whatever byte it holds: "ab=1,2" split from 2 at a
    // comma gives "ab", "1" and "2".
    AddSeparator(start);
    Scan(start + 1, separator);
  }
}

void TCommaList::SplitText(StringView text, uint8_t separator) {
  Split(ByteStringFromText(text), separator);
}

// Positions must arrive in ascending order, as ItemRange subtracts neighbours. A count of 0 serves
// both forms, so the first position picks one. Packed, positions 3 and 7 are stored as 4 and 8
// shifted by 6, giving 0x80000204.
void TCommaList::AddSeparator(int32_t position) {
  if (count_ == 0 || IsPacked()) {
    const int32_t packed = SeparatorCount();
    if (packed < 5 && position <= 62) {
      count_ |= kPackedFlag | (static_cast<uint32_t>(position + 1) << (6 * packed));
      return;
    }
    // The sixth separator, or one beyond position 62: move to the array.
    int32_t held[5];
    // Read out before count_ is overwritten, because SeparatorAt decodes the positions from it.
    for (int32_t i = 0; i < packed; ++i) held[i] = SeparatorAt(i);
    if (ends_.size() < 8) ends_.resize(8);
    std::copy(held, held + packed, ends_.begin());
    count_ = static_cast<uint32_t>(packed);
  }
  if (count_ == ends_.size()) {
    OV_ASSERT(ends_.size() <= static_cast<size_t>(INT32_MAX / 2), u"Field count cannot grow");
    ends_.resize(ends_.size() * 2);
  }
  ends_[count_++] = position;
}

int32_t TCommaList::SeparatorCount() const noexcept {
  if (!IsPacked()) return static_cast<int32_t>(count_);
  // Storing position + 1 keeps a separator at 0 distinct from the zero group that ends the list.
  // Stopping at five groups keeps the flag bit from being read as a sixth.
  int32_t n = 0;
  while (n < 5 && ((count_ >> (6 * n)) & 63) != 0) ++n;
  return n;
}

int32_t TCommaList::SeparatorAt(int32_t i) const noexcept {
  if (IsPacked()) return static_cast<int32_t>((count_ >> (6 * i)) & 63) - 1;
  return ends_[static_cast<size_t>(i)];
}

int32_t TCommaList::Count() const noexcept {
  return data_.IsEmpty() ? 0 : SeparatorCount() + 1;
}

bool TCommaList::ItemRange(int32_t index, int32_t& start, int32_t& length) const {
  start = 0;
  length = 0;
  const int32_t separators = SeparatorCount();
  if (data_.IsEmpty() || index < 0 || index > separators) return false;
  // In "a,,b" the separators are 1 and 2, so field 1 runs from 2 to 2 and reports false, while
  // field 2 starts at 3 with length 1.
  start = index == 0 ? 0 : SeparatorAt(index - 1) + 1;
  const int32_t end = index == separators ? data_.Length() : SeparatorAt(index);
  length = end - start;
  return length > 0;
}

String TCommaList::GetText(int32_t index) const {
  int32_t start, length;
  if (!ItemRange(index, start, length)) return {};
  return ByteStringToText(data_, start, length);
}

TByteString TCommaList::GetItem(int32_t index) const {
  int32_t start, length;
  if (!ItemRange(index, start, length)) return {};
  return ByteStringCopy(data_, start, length);
}

int32_t TCommaList::GetIntDef(int32_t index, int32_t def) const {
  int32_t start, length;
  if (!ItemRange(index, start, length)) return def;
  return ByteStringToIntDef(data_, def, start, length);
}

double TCommaList::GetFloatDef(int32_t index, double def) const {
  int32_t start, length;
  if (!ItemRange(index, start, length)) return def;
  return ByteStringToFloatDef(data_, def, start, length);
}

// --- TByteStringList ---

void TByteStringList::Grow(int32_t needed) {
  if (needed <= Capacity()) return;
  // Counted in 64 bits so that doubling past 1073741824 reaches the assertion instead of
  // overflowing.
  int64_t capacity = items_.empty() ? 16 : Capacity();
  while (capacity < needed) capacity *= 2;
  OV_ASSERT(capacity <= INT32_MAX, u"List cannot grow");
  items_.resize(static_cast<size_t>(capacity));
}

int32_t TByteStringList::AddSlot() {
  OV_ASSERT(count_ < INT32_MAX, u"List cannot grow");
  Grow(count_ + 1);
  return count_++;
}

int32_t TByteStringList::Add(const TByteString& bytes) {
  const int32_t i = AddSlot();
  items_[static_cast<size_t>(i)] = bytes;
  return i;
}

const TByteString& TByteStringList::Item(int32_t index) const {
  OV_ASSERT(index >= 0 && index < count_, u"List index out of bounds");
  return items_[static_cast<size_t>(index)];
}

void TByteStringList::SetItem(int32_t index, TByteString bytes) {
  OV_ASSERT(index >= 0 && index < count_, u"List index out of bounds");
  items_[static_cast<size_t>(index)] = std::move(bytes);
}

void TByteStringList::SetCount(int32_t count) {
  count = std::max(count, 0);
  Grow(count);
  // Emptying the slots releases their byte blocks and lets AddSlot hand them out again without
  // clearing.
  for (int32_t i = count; i < count_; ++i) items_[static_cast<size_t>(i)] = {};
  count_ = count;
}

void TByteStringList::Clear() {
  items_.clear();
  count_ = 0;
}

// --- TPListParser ---

void TPListParser::AddKey(StringView name, int32_t slot) {
  OV_ASSERT(slot > (slots_.empty() ? -1 : slots_.back()), u"Key slot out of order");
  keys_.Add(ByteStringFromText(name));
  slots_.push_back(slot);
}

int32_t TPListParser::Parse(TByteStringList& values, const TByteString& bytes,
                            uint8_t keySeparator, uint8_t pairSeparator) const {
  // Cutting to 0 first drops values of an earlier parse. Slots ascend, so the last one sets the
  // size.
  values.SetCount(0);
  values.SetCount(slots_.empty() ? 0 : slots_.back() + 1);
  const uint8_t* p = bytes.Data();
  const int32_t n = bytes.Length();
  int32_t pos = 0;
  int32_t key = 0;  // keys are searched from the last matched one on
  int32_t pairs = 0;
  while (pos < n) {
    while (pos < n && p[pos] <= 32) ++pos;
    // Blanks after the last pair end the list.
    if (pos >= n) break;
    const int32_t keyStart = pos;
    int32_t sep = keyStart;
    while (sep < n && p[sep] != keySeparator) ++sep;
    // The + 1 keeps an error at position 0 apart from a result of 0 pairs.
    if (sep >= n) return -(keyStart + 1);
    int32_t keyEnd = sep;
    while (keyEnd > keyStart && p[keyEnd - 1] <= 32) --keyEnd;
    // With keys "name" then "id", the input "id: 5; name: a" fails at position 7 and returns -8,
    // because the search no longer goes back to "name". Values stored before the failure stay in
    // the list.
    int32_t k = key;
    while (k < keys_.Count() && ByteStringCompareI(keys_.Item(k), bytes, keyStart, keyEnd - keyStart) != 0)
      ++k;
    if (k >= keys_.Count()) return -(keyStart + 1);
    key = k;
    int32_t valueStart = sep + 1;
    while (valueStart < n && p[valueStart] <= 32) ++valueStart;
    int32_t next = valueStart;
    while (next < n && p[next] != pairSeparator) ++next;
    int32_t valueEnd = next;
    while (valueEnd > valueStart && p[valueEnd - 1] <= 32) --valueEnd;
    if (valueEnd > valueStart)
      values.SetItem(slots_[static_cast<size_t>(k)],
                     ByteStringCopy(bytes, valueStart, valueEnd - valueStart));
    ++pairs;
    pos = next + 1;
  }
  return pairs;
}

// --- Lines ---

bool ByteStringLineLength(const TByteString& bytes, int32_t start, int32_t& length) {
  const int32_t n = bytes.Length();
  length = 0;
  // Also returns here for empty data, before its null pointer is read.
  if (start < 0 || start >= n) return false;
  const uint8_t* p = bytes.Data();
  int32_t e = start;
  while (e < n && p[e] != 13 && p[e] != 10) ++e;
  length = e - start;
  return true;
}

bool ByteStringNextLine(const TByteString& bytes, int32_t& start, int32_t& length) {
  const int32_t n = bytes.Length();
  const uint8_t* p = bytes.Data();
  // Summed in 64 bits, since start + length may exceed the 32-bit range before it is cut to the
  // data.
  int64_t end = static_cast<int64_t>(std::max(start, 0)) + std::max(length, 0);
  int32_t e = static_cast<int32_t>(std::min<int64_t>(end, n));
  if (e >= n) {
    start = e;
    length = 0;
    return false;
  }
  if (p[e] == 13) {
    // Only a mixed pair counts as one line end, so two LF in a row leave an empty line between
    // them.
    ++e;
    if (e < n && p[e] == 10) ++e;
  } else if (p[e] == 10) {
    ++e;
    if (e < n && p[e] == 13) ++e;
  }
  start = e;
  // The result is ignored on purpose: for "a" and LF, start becomes 2 with length 0, and the call
  // after that returns false.
  ByteStringLineLength(bytes, e, length);
  return true;
}
