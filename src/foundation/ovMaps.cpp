/*
 * Keeps byte strings in growing arrays and finds them through hash chains of array positions,
 * numbered from 1 so that 0 ends a chain. Bucket counts are powers of two, so a mask picks the
 * bucket. TIDList chains its strings only when IndexOf asks, and drops the index when the array
 * grows or indexed positions shift. TObjMap chains each pair as it is added and keeps links,
 * bucket heads and the pair count in the same array. New entries go to the head of their chain, so
 * of equal keys the one at the highest position is found.
 */
#include "foundation/ovMaps.h"

#include <algorithm>
#include <utility>

#include "foundation/ovException.h"

// --- TIDList ---

void TIDList::Clear() {
  count_ = 0;
  strings_.clear();
  DropIndex();
}

const TByteString& TIDList::Item(int32_t index) const {
  OV_ASSERT(index >= 0 && index < count_, u"List index out of bounds");
  return strings_[static_cast<size_t>(index)];
}

void TIDList::DropIndex() {
  index_.clear();
  indexedCount_ = 0;
}

void TIDList::Grow() {
  // 8 slots at first, then twice the count; the index is rebuilt for the
  // new capacity when next asked.
  const size_t capacity = strings_.empty() ? 8 : static_cast<size_t>(count_) * 2;
  // The index is twice as long as this array, so the bound keeps its length within int32_t.
  OV_ASSERT(capacity <= static_cast<size_t>(INT32_MAX) / 2, u"");
  strings_.resize(capacity);
  // The bucket heads start at the capacity and the mask depends on it, so links made for the old
  // capacity are useless.
  DropIndex();
}

int32_t TIDList::Add(const TByteString& s) {
  if (count_ == Capacity()) Grow();
  strings_[static_cast<size_t>(count_)] = s;
  return count_++;
}

bool TIDList::Insert(int32_t position, const TByteString& s) {
  if (position < 0 || position > count_) return false;
  if (count_ == Capacity()) Grow();
  // Links hold positions, so shifting an indexed string makes them wrong; strings at or after
  // indexedCount_ have none yet, and then the index can stay.
  if (position < indexedCount_) DropIndex();
  std::move_backward(strings_.begin() + position, strings_.begin() + count_,
                     strings_.begin() + count_ + 1);
  strings_[static_cast<size_t>(position)] = s;
  ++count_;
  return true;
}

bool TIDList::Delete(int32_t position) {
  if (position < 0 || position >= count_) return false;
  if (position < indexedCount_) DropIndex();
  std::move(strings_.begin() + position + 1, strings_.begin() + count_,
            strings_.begin() + position);
  --count_;
  strings_[static_cast<size_t>(count_)] = {};
  return true;
}

void TIDList::EnterIntoIndex(int32_t position) {
  const int32_t capacity = Capacity();
  const uint32_t bucket = static_cast<uint32_t>(ByteStringKeyedHash(strings_[static_cast<size_t>(position)])) &
                          static_cast<uint32_t>(capacity - 1);
  // With capacity 8, bucket 3 and position 5 the head is index_[11]: its old value goes to
  // index_[5] and it becomes 6.
  int32_t& head = index_[static_cast<size_t>(capacity) + bucket];
  index_[static_cast<size_t>(position)] = head;
  head = position + 1;
}

void TIDList::BuildIndex() {
  const size_t length = strings_.size() * 2;
  if (index_.size() < length) {
    index_.assign(length, 0);
    indexedCount_ = 0;
  }
  for (int32_t i = indexedCount_; i < count_; ++i)
    if (!strings_[static_cast<size_t>(i)].IsEmpty()) EnterIntoIndex(i);
  indexedCount_ = count_;
}

int32_t TIDList::IndexOf(const TByteString& s, bool ignoreCase, bool addIfMissing) {
  if (s.IsEmpty()) return -1;
  // Also keeps a list of capacity 0 out of the code below, where the mask would be taken from -1
  // and the index is empty.
  if (count_ == 0) return addIfMissing ? Add(s) : -1;
  BuildIndex();
  const int32_t capacity = Capacity();
  const uint32_t bucket = static_cast<uint32_t>(ByteStringKeyedHash(s)) & static_cast<uint32_t>(capacity - 1);
  for (int32_t link = index_[static_cast<size_t>(capacity) + bucket]; link != 0;) {
    const int32_t i = link - 1;
    OV_ASSERT(i < count_, u"");
    const TByteString& item = strings_[static_cast<size_t>(i)];
    if (ignoreCase ? ByteStringCompareI(item, s) == 0 : item == s) return i;
    link = index_[static_cast<size_t>(i)];
  }
  if (!addIfMissing) return -1;
  // If Add has to grow the array, the index is emptied and the new string waits for the next
  // BuildIndex.
  const int32_t i = Add(s);
  // Still current (the add did not grow the array): enter the new string now.
  if (!index_.empty() && i == indexedCount_) {
    EnterIntoIndex(i);
    ++indexedCount_;
  }
  return i;
}

// --- TObjMap ---

TObjMap& TObjMap::operator=(TObjMap&& other) noexcept {
  if (this != &other) {
    // The old pairs stay in a local until both maps are in order, so a Dispose that reaches either
    // map finds it consistent.
    std::vector<TObjMapItem> old = std::exchange(items_, std::move(other.items_));
    other.items_.clear();
  }
  return *this;
}

TObjMap::~TObjMap() = default;

void TObjMap::Clear() {
  // Emptied before the objects go, so that a Dispose that reaches the map
  // finds it empty.
  std::vector<TObjMapItem> old;
  old.swap(items_);
}

const TByteString& TObjMap::KeyAt(int32_t index) const {
  OV_ASSERT(index >= 0 && index < Count(), u"List index out of bounds");
  return items_[static_cast<size_t>(index) + 1].Key;
}

TRefObject* TObjMap::ObjectAt(int32_t index) const {
  OV_ASSERT(index >= 0 && index < Count(), u"List index out of bounds");
  return items_[static_cast<size_t>(index) + 1].Obj.Get();
}

void TObjMap::Grow() {
  if (items_.empty()) {
    items_.resize(33);
    return;
  }
  // Lengths are a power of two plus 1 for the header: 33 gives 32 buckets and mask 31, then 65
  // gives 64 buckets and mask 63.
  const size_t length = items_.size() * 2 - 1;
  OV_ASSERT(length <= static_cast<size_t>(INT32_MAX), u"");
  items_.resize(length);
  // Re-chain every pair in index order, each becoming the head of its bucket.
  for (size_t b = 1; b < length; ++b) items_[b].Head = 0;
  const int32_t count = Count();
  for (int32_t i = 1; i <= count; ++i) {
    TObjMapItem& item = items_[static_cast<size_t>(i)];
    int32_t& head = items_[static_cast<size_t>(BucketOf(ByteStringKeyedHash(item.Key)))].Head;
    item.Next = head;
    head = i;
  }
}

void TObjMap::AddNew(const TByteString& key, TRef<TRefObject> obj) {
  if (items_.empty() || Count() == ArrayLength() - 1) Grow();
  const int32_t i = Count() + 1;
  TObjMapItem& item = items_[static_cast<size_t>(i)];
  item.Key = key;
  item.Obj = std::move(obj);
  int32_t& head = items_[static_cast<size_t>(BucketOf(ByteStringKeyedHash(key)))].Head;
  item.Next = head;
  head = i;
  items_[0].Head = i;
}

int32_t TObjMap::Lookup(const TByteString& key, bool ignoreCase) const {
  // BucketOf needs a filled array: with length 0 its mask would wrap and select entries that do
  // not exist.
  if (items_.empty()) return 0;
  int32_t i = items_[static_cast<size_t>(BucketOf(ByteStringKeyedHash(key)))].Head;
  while (i != 0) {
    const TObjMapItem& item = items_[static_cast<size_t>(i)];
    if (ignoreCase ? ByteStringCompareI(item.Key, key) == 0 : item.Key == key) break;
    i = item.Next;
  }
  return i;
}

TRef<TRefObject> TObjMap::Put(const TByteString& key, TRef<TRefObject> obj, bool ignoreCase) {
  const int32_t i = Lookup(key, ignoreCase);
  if (i != 0) {
    TRef<TRefObject> previous = std::move(items_[static_cast<size_t>(i)].Obj);
    // Only the object is replaced: after a Put of "abc" over "ABC" ignoring case, the key stays
    // "ABC".
    items_[static_cast<size_t>(i)].Obj = std::move(obj);
    return previous;
  }
  AddNew(key, std::move(obj));
  return nullptr;
}

TRefObject* TObjMap::Find(const TByteString& key, bool ignoreCase) const {
  const int32_t i = Lookup(key, ignoreCase);
  return i != 0 ? items_[static_cast<size_t>(i)].Obj.Get() : nullptr;
}

TRefObject* TObjMap::FindText(StringView key, bool ignoreCase) const {
  if (items_.empty()) return nullptr;
  // Finds the bucket without building a byte string; this works only while TextKeyedHash gives a
  // text the same hash as ByteStringKeyedHash gives the equal key.
  int32_t i = items_[static_cast<size_t>(BucketOf(TextKeyedHash(key)))].Head;
  while (i != 0) {
    const TObjMapItem& item = items_[static_cast<size_t>(i)];
    const int32_t c =
        ignoreCase ? ByteStringCompareTextI(item.Key, key) : ByteStringCompareText(item.Key, key);
    if (c == 0) return item.Obj.Get();
    i = item.Next;
  }
  return nullptr;
}
