/*
 * The code looks names up without regard to case, either in a table of named integers or in a list
 * of colon-separated fields. Table lookups go through IndexOf, which scans small tables in order
 * and builds a chained hash index at the first lookup that finds six or more entries. The index is
 * then trusted as it stands, so it has to be emptied when entries change.
 */
#include "widgets/ovParamList.h"

#include "foundation/ovException.h"

void TParamInfoList::BuildIndex() {
  const int32_t capacity = static_cast<int32_t>(Items.size());
  // The bucket is the hash masked with capacity - 1, which reaches all slots just when the
  // capacity is a power of two.
  OV_ASSERT(capacity >= 2 && (capacity & (capacity - 1)) == 0, u"TParamInfoList capacity");
  const uint32_t mask = static_cast<uint32_t>(capacity - 1);
  HashIndex.assign(Items.size(), TLink{});
  const int32_t count = Count < capacity ? Count : capacity;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t b = ByteStringHash(Items[size_t(i)].Name) & mask;
    // The old head becomes this item's link before the head is overwritten, so the latest item
    // comes first. With items 0 and 3 in bucket 2, Head of slot 2 ends as 4, Next of slot 3 as 1
    // and Next of slot 0 as 0.
    HashIndex[size_t(i)].Next = HashIndex[b].Head;
    HashIndex[b].Head = i + 1;
  }
}

int32_t TParamInfoList::IndexOf(StringView text, int32_t start, int32_t length) {
  const int32_t count = GetCount() < int32_t(Items.size()) ? GetCount() : int32_t(Items.size());
  if (HashIndex.empty() && count >= 6) BuildIndex();
  if (HashIndex.empty()) {
    for (int32_t i = 0; i < count; ++i)
      if (ByteStringCompareTextI(Items[size_t(i)].Name, text, start, length) == 0) return i;
    return -1;
  }
  const uint32_t mask = static_cast<uint32_t>(HashIndex.size() - 1);
  // This bucket matches the one from BuildIndex as long as TextHash and ByteStringHash agree for
  // names that compare equal.
  const uint32_t b = TextHash(text, start, length) & mask;
  // The chain is bounded by the table; a foreign index never loops forever.
  int32_t steps = int32_t(HashIndex.size());
  for (int32_t link = HashIndex[b].Head; link > 0 && link <= count && steps-- > 0;
       link = HashIndex[size_t(link - 1)].Next) {
    if (ByteStringCompareTextI(Items[size_t(link - 1)].Name, text, start, length) == 0) return link - 1;
  }
  return -1;
}

int32_t TParamInfoList::GetValue(StringView text) {
  const int32_t i = IndexOf(text, 0, kWholeRange);
  return i < 0 ? -1 : Items[size_t(i)].Value;
}

TByteString FindNamedValue(const TByteStringList& fields, const TByteString& key) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TCommaList parts;
    parts.Split(fields.Item(i), ':');
    const TByteString name = parts.GetItem(0);
    // With key "size", the field "Size:12:x" gives "12"; later fields of the same name are not
    // reached.
    if (ByteStringCompareI(name, key) == 0) return parts.GetItem(1);
  }
  return {};
}
