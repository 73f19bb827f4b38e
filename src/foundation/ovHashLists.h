// A hash table of keyed entries in a fixed number of buckets, with a cache of
// the last lookup. Each entry (TKeyItem) is itself a TList of the key's
// values; what the values are is the business of the descendant that fills
// them. Descendants override the hash and the key comparison and make richer
// entries.
//
// The buckets are the ELF hash of the key modulo their count, which anyone
// can make collide: a lookup does not walk its bucket but finds the bucket's
// entries of the key through an index of all entries, which grows with the
// entries. While every key hashes as the base list hashes it, the index
// places entries by a keyed hash of their exact text (SameKey is then taken
// to be exact, as the base's is), so its cost does not depend on the keys
// chosen. A descendant with a hash of its own (one that compares keys more
// loosely hashes them to match, as it must for its buckets) is recognised by
// the first key its hash gives another value than the base's; from then on
// the index places entries by a keyed hash of that hash's value, which
// equal keys share, and the list is as safe as the descendant's hash.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovLists.h"
#include "foundation/ovString.h"

class THashList;
class THashItem;

// One keyed entry: links itself as the newest entry of its bucket when made
// and unlinks itself when freed.
class TKeyItem : public TList {
 public:
  TKeyItem(THashItem* bucket, String key);
  ~TKeyItem() override;

  // Unlinks the entry (when still linked); its values are untouched.
  void Dispose() override;

  // Leaves the bucket's chain; the owner's cache forgets the entry. A chain
  // that contradicts the entry's links is an assertion failure.
  void Unlink();

  THashItem* Bucket = nullptr;
  TKeyItem* Older = nullptr;
  TKeyItem* Newer = nullptr;
  const String Key;

 private:
  friend class THashList;
  uint32_t keyHash_ = 0;            // the owner's HashKey of Key
  uint64_t indexHash_ = 0;          // where the index places the entry
  TKeyItem* indexNext_ = nullptr;   // the next entry of the index chain
  uint64_t age_ = 0;                // order of linking within the owner
};

// One bucket: the chain of its entries, oldest to newest.
class THashItem : public TRefObject {
 public:
  explicit THashItem(THashList* owner) : Owner(owner) {}

  // Frees the entries (oldest first) without touching their values.
  void Dispose() override;
  // Frees the entries from the oldest on; with freeValues their values are
  // released first (TList::FreeAll).
  void FreeEntries(bool freeValues);

  THashList* Owner;  // not owned
  TKeyItem* Oldest = nullptr;
  TKeyItem* Newest = nullptr;
};

class THashList : public TRefObject {
 public:
  // max(1, bucketCount) buckets, all empty.
  explicit THashList(int32_t bucketCount);

  // Frees every bucket, the last first; the entries' values are untouched.
  void Dispose() override;

  // The ELF hash of the key (low 8 bits of each code unit).
  virtual uint32_t HashKey(const String& key);
  // The bucket at hash modulo the bucket count, made on first use.
  virtual THashItem* GetBucket(uint32_t hash);
  // A new entry, linked as the bucket's newest.
  virtual TKeyItem* CreateKeyItem(THashItem* bucket, const String& key);
  // Empties the cache when it holds item.
  virtual void ForgetCached(TKeyItem* item);
  // Exact equality of the code units.
  virtual bool SameKey(const String& a, const String& b);
  virtual bool Exists(const String& key);
  // The entry of key, made (through CreateKeyItem) when absent.
  virtual TKeyItem* GetOrAdd(const String& key);
  virtual TKeyItem* GetOrAddEx(const String& key, bool& added);
  // With duplicate keys in a bucket, the oldest entry is found.
  virtual bool Find(const String& key, TKeyItem*& item);

  // Frees the entry of key; true when there was one.
  bool DeleteKey(const String& key);
  // Frees every entry (buckets from the last to the first, each from its
  // oldest entry); with freeValues each entry's values are released first.
  // The buckets stay.
  void Clear(bool freeValues);

  int32_t BucketCount() const noexcept { return static_cast<int32_t>(buckets_.size()); }
  // The bucket at index i (0..BucketCount-1), or nil when it was never used.
  THashItem* Bucket(int32_t i) const noexcept { return buckets_[static_cast<size_t>(i)].Get(); }

 private:
  friend class TKeyItem;
  // The shared lookup: a repeated key (exactly equal, whatever SameKey
  // does) answers from the cache, which may hold "absent".
  TKeyItem* Lookup(const String& key);
  // Where the index places a key of that HashKey value.
  uint64_t IndexHash(const String& key, uint32_t hash) const noexcept;
  // Notes the HashKey value of a key: the first that differs from the base
  // hash places every entry anew by the descendant's hash.
  void NoteHash(const String& key, uint32_t hash);
  // Chains every indexed entry anew into an index of size slots (a power of
  // two or 0), placed by the base's text hash or, with ownHash, by the
  // descendant's hash.
  void Reindex(size_t size, bool ownHash);
  // Enters a new entry into the index (before it joins its bucket).
  void IndexEntry(TKeyItem* item);
  // Takes an entry that leaves its bucket out of the index.
  void UnindexEntry(TKeyItem* item) noexcept;
  size_t IndexSlot(uint64_t hash) const noexcept { return static_cast<size_t>(hash) & (index_.size() - 1); }
  // A new entry joined bucket: an "absent" answer in the cache may be wrong now.
  void EntryLinked() noexcept;
  void EmptyCache() noexcept;

  std::vector<TRef<THashItem>> buckets_;  // nil until first used
  // Chains of every linked entry by indexHash_; a power of two long (empty
  // before the first entry), doubled when it holds more entries than slots.
  std::vector<TKeyItem*> index_;
  size_t indexed_ = 0;
  uint64_t nextAge_ = 0;
  // The descendant's hash differed from the base's for some key.
  bool ownHash_ = false;
  String cachedKey_;
  uint32_t cachedHash_ = 0;  // HashKey of cachedKey_ while the cache is filled
  THashItem* cachedBucket_ = nullptr;  // nil: the cache is empty
  TKeyItem* cachedItem_ = nullptr;
};
