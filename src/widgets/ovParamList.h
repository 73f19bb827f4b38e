// Two small lookups of values by name, both blind to letter case (Unicode
// case folding per code point): a table of named integers with a hash index
// built lazily once it holds six entries, and the value of a key in a list
// of "name:value" fields.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovByteString.h"
#include "foundation/ovByteStringLists.h"

struct TParamInfo {
  TByteString Name;  // UTF-8
  int32_t Value = 0;
};

// Held by value in its owner, which fills Items and Count itself. Whoever
// adds entries clears HashIndex (and keeps the capacity, the length of
// Items, a power of two once Count reaches 6) so that it is rebuilt.
struct TParamInfoList {
  // Its length is the capacity; only the first Count entries are used.
  std::vector<TParamInfo> Items;
  int32_t Count = 0;
  // Empty until built; then one pair per capacity slot: First is the head
  // of bucket b, Second the link after item b; both item + 1, 0 ends.
  struct TLink {
    int32_t Head = 0;
    int32_t Next = 0;
  };
  std::vector<TLink> HashIndex;

  int32_t GetCount() const noexcept { return Items.empty() ? 0 : Count; }
  // The first entry (linear search) or the latest in its chain (indexed
  // search) whose name equals text[start, start + length); -1 when none.
  // Builds the index first when it is due; a capacity that is not a power
  // of two at that moment is an assertion failure.
  int32_t IndexOf(StringView text, int32_t start, int32_t length);
  // The value named text, or -1.
  int32_t GetValue(StringView text);

 private:
  void BuildIndex();
};

// The part after the first colon (up to the next colon) of the first field
// whose part before it equals key; empty when none matches. Nothing is
// trimmed.
TByteString FindNamedValue(const TByteStringList& fields, const TByteString& key);
