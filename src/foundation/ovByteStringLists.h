// Byte strings taken apart: a byte string split at a separator byte into
// typed fields, a growable list of byte strings, a small key-value parser
// ("name: a; id: 5"), and stepping through the lines of a byte string.
// All positions are 0-based byte positions.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovByteString.h"

// One byte string split at a separator byte. Short lists (at most five
// separators, each at a position up to 62) are packed into the count and
// allocate nothing; longer ones keep the positions in an array.
class TCommaList {
 public:
  // Keeps bytes and records every position of separator.
  void Split(const TByteString& bytes, uint8_t separator);
  // The same, treating position start itself as a separator and looking from
  // start + 1 on. A negative start splits from the beginning; a start at or
  // beyond the end records nothing (one field: the whole data).
  void SplitFrom(const TByteString& bytes, int32_t start, uint8_t separator);
  // The text's UTF-8, then Split.
  void SplitText(StringView text, uint8_t separator);

  const TByteString& Data() const noexcept { return data_; }
  // Number of fields: 0 for empty data, otherwise separators + 1.
  int32_t Count() const noexcept;
  // True while the separator positions are packed into the count.
  bool IsPacked() const noexcept { return (count_ & kPackedFlag) != 0; }

  // Field index runs from just after separator index - 1 (0 for the first)
  // to separator index (the end of the data for the last). False, with
  // length 0, when there is no such field or it is empty.
  bool ItemRange(int32_t index, int32_t& start, int32_t& length) const;
  // The field as text; empty when absent. Invalid UTF-8 fails as
  // ByteStringToText does.
  String GetText(int32_t index) const;
  // The field as a byte string; empty when absent.
  TByteString GetItem(int32_t index) const;
  // The field parsed; def when absent, empty or malformed. Fields are not
  // trimmed: leading blanks are skipped by the parsers, trailing ones refused.
  int32_t GetIntDef(int32_t index, int32_t def) const;
  double GetFloatDef(int32_t index, double def) const;

 private:
  static constexpr uint32_t kPackedFlag = 0x80000000u;
  void Reset(const TByteString& bytes);
  void Scan(int32_t from, uint8_t separator);
  void AddSeparator(int32_t position);
  int32_t SeparatorCount() const noexcept;
  int32_t SeparatorAt(int32_t i) const noexcept;

  TByteString data_;
  // Packed form: the top bit set and up to five 6-bit groups of position + 1
  // (the first in bits 0..5), a zero group ending the list. Array form: the
  // number of separators in ends_.
  uint32_t count_ = 0;
  std::vector<int32_t> ends_;  // its length is the capacity: 8, then doubled
};

// A growable list of byte strings (capacity 16, then doubled).
class TByteStringList {
 public:
  int32_t Count() const noexcept { return count_; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(items_.size()); }
  // Grows and returns the index of the new, empty slot.
  int32_t AddSlot();
  // Appends bytes; returns its index.
  int32_t Add(const TByteString& bytes);
  // index must lie in 0..Count() - 1 (assertion failure otherwise).
  const TByteString& Item(int32_t index) const;
  void SetItem(int32_t index, TByteString bytes);
  // Cuts the list (emptying the slots given up) or grows it with empty slots.
  void SetCount(int32_t count);
  void Clear();

 private:
  void Grow(int32_t needed);
  TByteStringArray items_;  // its length is the capacity
  int32_t count_ = 0;
};

// Parses "key: value; key: value" descriptors against a fixed list of keys
// that must appear in the order in which they were added.
class TPListParser {
 public:
  // Appends a key name (stored as UTF-8) whose value goes to slot; the slot
  // must be above the previous key's slot (assertion failure otherwise). The
  // system gives every key its own position as slot.
  void AddKey(StringView name, int32_t slot);
  // Parses pairs of key, keySeparator and value, the pairs separated by
  // pairSeparator, into values (one slot per key slot, all emptied first).
  // Keys are matched case-insensitively from the last matched key on, so a
  // key may be left out and may repeat only directly. Blanks (bytes up to
  // 32) around keys and values are dropped; an empty value leaves its slot
  // empty. Returns the number of pairs read, or -(position + 1) of the first
  // key that has no separator, is unknown or is out of order.
  int32_t Parse(TByteStringList& values, const TByteString& bytes, uint8_t keySeparator,
                uint8_t pairSeparator) const;

 private:
  TByteStringList keys_;
  std::vector<int32_t> slots_;
};

// The registration and parse of a named-field list under the names the rest
// of the system uses for them.
inline void RegisterFieldName(TPListParser& names, StringView name, int32_t index) { names.AddKey(name, index); }
inline int32_t ParseNamedFields(const TPListParser& names, TByteStringList& fields, const TByteString& text,
                                uint8_t nameSeparator, uint8_t fieldSeparator) {
  return names.Parse(fields, text, nameSeparator, fieldSeparator);
}

// Length of the line that starts at start (up to the next CR or LF or the
// end); false when start is at or beyond the end (or negative).
bool ByteStringLineLength(const TByteString& bytes, int32_t start, int32_t& length);
// Steps from the line at start with length bytes to the next one: one line
// end after it (CR, LF, CR LF or LF CR) is skipped, start moves there and
// length becomes the length of that line. False (start at the end of the
// old line, length 0) when the old line reaches the end of the data. A line
// end at the very end of the data yields one last empty line.
bool ByteStringNextLine(const TByteString& bytes, int32_t& start, int32_t& length);
