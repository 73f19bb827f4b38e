#include "foundation/ovHashLists.h"

#include <algorithm>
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
  THashList* owner = Bucket->Owner;
  owner->UnindexEntry(this);
  Bucket = nullptr;
  Older = Newer = nullptr;
  owner->ForgetCached(this);
}

void THashItem::FreeEntries(bool freeValues) {
  while (TKeyItem* entry = Oldest) {
    if (freeValues) entry->FreeAll();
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
  for (size_t i = buckets_.size(); i-- > 0;) buckets_[i].Reset();
  EmptyCache();
  TRefObject::Dispose();
}

uint32_t THashList::HashKey(const String& key) { return ElfHash(key); }

THashItem* THashList::GetBucket(uint32_t hash) {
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
  if (cachedBucket_ && !cachedItem_) EmptyCache();
}

bool THashList::SameKey(const String& a, const String& b) { return a == b; }

uint64_t THashList::KeyIndexHash(const String& key) { return KeyedHash(StringView(key)); }

void THashList::IndexEntry(TKeyItem* item) {
  item->indexHash_ = KeyIndexHash(item->Key);
  if (indexed_ >= index_.size()) {
    std::vector<TKeyItem*> old = std::move(index_);
    index_.assign(old.empty() ? 16 : 2 * old.size(), nullptr);
    for (TKeyItem* chain : old) {
      while (TKeyItem* e = chain) {
        chain = e->indexNext_;
        TKeyItem*& head = index_[IndexSlot(e->indexHash_)];
        e->indexNext_ = head;
        head = e;
      }
    }
  }
  TKeyItem*& head = index_[IndexSlot(item->indexHash_)];
  item->indexNext_ = head;
  head = item;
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
  THashItem* bucket = GetBucket(HashKey(key));
  // The oldest entry of the bucket that SameKey matches: such entries share
  // the key's index chain.
  TKeyItem* found = nullptr;
  if (!index_.empty()) {
    const uint64_t hash = KeyIndexHash(key);
    for (TKeyItem* e = index_[IndexSlot(hash)]; e; e = e->indexNext_)
      if (e->indexHash_ == hash && e->Bucket == bucket && (!found || e->age_ < found->age_) && SameKey(e->Key, key))
        found = e;
  }
  cachedKey_ = key;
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
  item->Unlink();
  item->Release();
  return true;
}

void THashList::Clear(bool freeValues) {
  for (size_t i = buckets_.size(); i-- > 0;) {
    if (buckets_[i]) buckets_[i]->FreeEntries(freeValues);
  }
}
