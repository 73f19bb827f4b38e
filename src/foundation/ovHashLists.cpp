/*
 * Keeps keyed entries in two structures at once: a doubly linked chain per bucket, which owns the
 * entries in order of age, and a hash index over all entries, which lookups search. A new entry
 * joins the index first and its chain second, and Unlink takes it out of both. A cache of the last
 * lookup, which may also say that a key is absent, is corrected by the owner whenever an entry
 * comes or goes.
 */
#include "foundation/ovHashLists.h"

#include <algorithm>
#include <span>
#include <utility>

#include "foundation/ovException.h"
#include "foundation/ovHashUtils.h"

TKeyItem::TKeyItem(THashItem* bucket, String key) : Bucket(bucket), Key(std::move(key)) {
  OV_ASSERT(bucket != nullptr, String());
  // Indexed first: what may fail (the owner's hash, a larger index) fails
  // before the entry is linked anywhere.
  bucket->Owner->IndexEntry(this);
  Older = bucket->Newest;
  if (Older) {
    Older->Newer = this;
  } else {
    bucket->Oldest = this;
  }
  bucket->Newest = this;
  bucket->Owner->EntryLinked();
}

TKeyItem::~TKeyItem() {
  // Reached with a link only when a descendant's constructor raised.
  if (Bucket) {
    // An exception that left a destructor would end the program, so whatever Unlink raises stops
    // here.
    try {
      Unlink();
    } catch (...) {
    }
  }
}

void TKeyItem::Dispose() {
  if (Bucket) Unlink();
  TList::Dispose();
}

void TKeyItem::Unlink() {
  OV_ASSERT(Bucket != nullptr, String());
  if (Older) {
    Older->Newer = Newer;
  } else {
    OV_ASSERT(Bucket->Oldest == this, String());
    Bucket->Oldest = Newer;
  }
  if (Newer) {
    Newer->Older = Older;
  } else {
    OV_ASSERT(Bucket->Newest == this, String());
    Bucket->Newest = Older;
  }
  // Taken before Bucket is cleared, because the owner must still update its index and its cache.
  THashList* owner = Bucket->Owner;
  owner->UnindexEntry(this);
  Bucket = nullptr;
  Older = Newer = nullptr;
  owner->ForgetCached(this);
}

void THashItem::FreeEntries(bool freeValues) {
  while (TKeyItem* entry = Oldest) {
    if (freeValues) entry->FreeAll();
    // Unlinking moves Oldest on to the next entry, which is what ends the loop. It also clears
    // Bucket, so the entry's own Dispose does not unlink a second time.
    entry->Unlink();
    entry->Release();
  }
}

void THashItem::Dispose() {
  FreeEntries(false);
  TRefObject::Dispose();
}

THashList::THashList(int32_t bucketCount) : buckets_(static_cast<size_t>(std::max(1, bucketCount))) {}

void THashList::Dispose() {
  // Entries disposed of with their bucket still call UnindexEntry and ForgetCached on this list,
  // so the buckets go while the list is whole.
  for (size_t i = buckets_.size(); i-- > 0;) buckets_[i].Reset();
  EmptyCache();
  TRefObject::Dispose();
}

uint32_t THashList::HashKey(const String& key) { return ElfHash(key); }

THashItem* THashList::GetBucket(uint32_t hash) {
  // With 10 buckets, hash 97 goes to bucket 7.
  TRef<THashItem>& bucket = buckets_[hash % static_cast<uint32_t>(buckets_.size())];
  if (!bucket) bucket = MakeRef<THashItem>(this);
  return bucket.Get();
}

TKeyItem* THashList::CreateKeyItem(THashItem* bucket, const String& key) { return new TKeyItem(bucket, key); }

void THashList::EmptyCache() noexcept {
  cachedKey_.clear();
  cachedBucket_ = nullptr;
  cachedItem_ = nullptr;
}

void THashList::ForgetCached(TKeyItem* item) {
  if (cachedBucket_ && cachedItem_ == item) EmptyCache();
}

void THashList::EntryLinked() noexcept {
  // A filled cache without an item means absent, and the new entry may be that very key. A cached
  // entry stays valid, because the newcomer is younger and the oldest match wins.
  if (cachedBucket_ && !cachedItem_) EmptyCache();
}

bool THashList::SameKey(const String& a, const String& b) { return a == b; }

uint64_t THashList::IndexHash(const String& key, uint32_t hash) const noexcept {
  if (!ownHash_) return KeyedHash(StringView(key));
  // Only the hash value enters here, so keys that SameKey treats as equal share an index chain
  // even when their text differs.
  const uint8_t bytes[4] = {static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
                            static_cast<uint8_t>(hash >> 16), static_cast<uint8_t>(hash >> 24)};
  return KeyedHash(std::span<const uint8_t>(bytes));
}

void THashList::Reindex(size_t size, bool ownHash) {
  // Made before anything changes: a failed allocation leaves the index whole.
  std::vector<TKeyItem*> fresh(size, nullptr);
  // Stored index hashes remain right when the table only grows; they are computed again only when
  // the placement rule changes.
  const bool replace = ownHash != ownHash_;
  ownHash_ = ownHash;
  for (TKeyItem* chain : index_) {
    while (TKeyItem* e = chain) {
      chain = e->indexNext_;
      if (replace) e->indexHash_ = IndexHash(e->Key, e->keyHash_);
      // Hash 53 lies in slot 5 of 16 and moves to slot 21 of 32.
      TKeyItem*& head = fresh[static_cast<size_t>(e->indexHash_) & (size - 1)];
      e->indexNext_ = head;
      head = e;
    }
  }
  index_ = std::move(fresh);
}

void THashList::NoteHash(const String& key, uint32_t hash) {
  // Keys the descendant's hash finds equal may differ in their text: every
  // entry is placed anew by its hash value.
  if (!ownHash_ && hash != ElfHash(StringView(key))) Reindex(index_.size(), true);
}

void THashList::IndexEntry(TKeyItem* item) {
  // The lookup that found the key absent hashed it already.
  const bool known = cachedBucket_ == item->Bucket && cachedItem_ == nullptr && cachedKey_ == item->Key;
  const uint32_t hash = known ? cachedHash_ : HashKey(item->Key);
  NoteHash(item->Key, hash);
  // Must come before the slot is computed, which depends on the size. The first entry makes 16
  // slots and the 17th doubles them to 32.
  if (indexed_ >= index_.size()) Reindex(index_.empty() ? 16 : 2 * index_.size(), ownHash_);
  item->keyHash_ = hash;
  item->indexHash_ = IndexHash(item->Key, hash);
  TKeyItem*& head = index_[IndexSlot(item->indexHash_)];
  item->indexNext_ = head;
  head = item;
  // Index chains are not in order of age, since Reindex reverses and mixes them, so Lookup
  // compares these numbers to find the oldest match.
  item->age_ = nextAge_++;
  ++indexed_;
}

void THashList::UnindexEntry(TKeyItem* item) noexcept {
  if (index_.empty()) return;
  TKeyItem** link = &index_[IndexSlot(item->indexHash_)];
  while (*link && *link != item) link = &(*link)->indexNext_;
  if (!*link) return;
  *link = item->indexNext_;
  item->indexNext_ = nullptr;
  --indexed_;
}

TKeyItem* THashList::Lookup(const String& key) {
  if (cachedBucket_ && key == cachedKey_) return cachedItem_;
  // The cache is filled only once the walk is done, so a failing hook
  // leaves it empty rather than wrong.
  EmptyCache();
  const uint32_t keyHash = HashKey(key);
  NoteHash(key, keyHash);
  THashItem* bucket = GetBucket(keyHash);
  // The oldest entry of the bucket that SameKey matches: such entries share
  // the key's index chain.
  TKeyItem* found = nullptr;
  if (!index_.empty()) {
    const uint64_t hash = IndexHash(key, keyHash);
    for (TKeyItem* e = index_[IndexSlot(hash)]; e; e = e->indexNext_)
      if (e->indexHash_ == hash && e->Bucket == bucket && (!found || e->age_ < found->age_) && SameKey(e->Key, key))
        found = e;
  }
  cachedKey_ = key;
  cachedHash_ = keyHash;
  cachedBucket_ = bucket;
  cachedItem_ = found;
  return found;
}

bool THashList::Exists(const String& key) { return Lookup(key) != nullptr; }

bool THashList::Find(const String& key, TKeyItem*& item) {
  item = Lookup(key);
  return item != nullptr;
}

TKeyItem* THashList::GetOrAdd(const String& key) {
  bool added;
  return GetOrAddEx(key, added);
}

TKeyItem* THashList::GetOrAddEx(const String& key, bool& added) {
  TKeyItem* item = Lookup(key);
  added = item == nullptr;
  if (item) return item;
  // Lookup has left the key's bucket in the cache. It is saved because linking the new entry
  // empties the cache, which is then filled again below.
  THashItem* bucket = cachedBucket_;
  item = CreateKeyItem(bucket, key);
  cachedKey_ = key;
  cachedBucket_ = bucket;
  cachedItem_ = item;
  return item;
}

bool THashList::DeleteKey(const String& key) {
  TKeyItem* item = Lookup(key);
  if (!item) return false;
  // Unlink also drops the entry from the cache, so no pointer to it is left there when it is
  // released.
  item->Unlink();
  item->Release();
  return true;
}

void THashList::Clear(bool freeValues) {
  for (size_t i = buckets_.size(); i-- > 0;) {
    if (buckets_[i]) buckets_[i]->FreeEntries(freeValues);
  }
}
