// Two small hashed containers keyed by byte strings: TIDList, a list of
// names with a hash index built on demand that gives the position of a name,
// and TObjMap, a map from names to reference-counted objects. Both hash
// with the case-folding byte-string hash, so that case-insensitive and exact
// lookups use the same buckets; under the process's secret key
// (ByteStringKeyedHash), so that names chosen by a file's author cannot
// crowd one bucket. Positions are 0-based; "absent" is -1 or nil.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"

// A list of byte strings with a lazily built hash index. A value type.
class TIDList {
 public:
  // Count 0, both arrays dropped.
  void Clear();
  int32_t Count() const noexcept { return count_; }
  // The length of the string array: 0, then 8, then doubled.
  int32_t Capacity() const noexcept { return static_cast<int32_t>(strings_.size()); }
  // index must lie in 0..Count() - 1 (assertion failure otherwise).
  const TByteString& Item(int32_t index) const;

  // Appends s; returns its position.
  int32_t Add(const TByteString& s);
  // Inserts s at position 0..Count(); false outside.
  bool Insert(int32_t position, const TByteString& s);
  // Removes the string at position (later ones move down); false outside.
  bool Delete(int32_t position);
  // The position of s (compared case-insensitively or byte for byte), or -1.
  // With addIfMissing an absent s is appended and its position returned. An
  // empty s gives -1: empty strings are never indexed nor found.
  int32_t IndexOf(const TByteString& s, bool ignoreCase, bool addIfMissing);

 private:
  void Grow();
  void DropIndex();
  void BuildIndex();
  void EnterIntoIndex(int32_t position);

  int32_t count_ = 0;
  std::vector<TByteString> strings_;  // its length is the capacity
  // Twice the capacity: the lower half links each string to the next one of
  // its bucket, the upper half holds the bucket heads; both position + 1,
  // 0 for none.
  std::vector<int32_t> index_;
  int32_t indexedCount_ = 0;  // strings already entered into the index
};

// A map from byte strings to objects. The map holds one reference to each
// object; Clear (and destruction) releases them.
class TObjMap {
 public:
  TObjMap() = default;
  TObjMap(const TObjMap&) = delete;
  TObjMap& operator=(const TObjMap&) = delete;
  TObjMap(TObjMap&&) noexcept = default;
  TObjMap& operator=(TObjMap&& other) noexcept;
  ~TObjMap();

  // Releases every object, then drops the array.
  void Clear();
  // Number of pairs (0 for an empty map).
  int32_t Count() const noexcept { return items_.empty() ? 0 : items_[0].Head; }
  // The array's length: 0, then 33, 65, 129 ... (a header and the pairs).
  int32_t ArrayLength() const noexcept { return static_cast<int32_t>(items_.size()); }
  // The pair at index 0..Count() - 1, in the order of adding.
  const TByteString& KeyAt(int32_t index) const;
  TRefObject* ObjectAt(int32_t index) const;

  // Appends the pair without looking for the key.
  void AddNew(const TByteString& key, TRef<TRefObject> obj);
  // Replaces the object of an existing key and hands the previous one to the
  // caller (it is not released by the map); else adds the pair and returns nil.
  TRef<TRefObject> Put(const TByteString& key, TRef<TRefObject> obj, bool ignoreCase);
  // The object of a key, or nil; the map keeps its reference.
  TRefObject* Find(const TByteString& key, bool ignoreCase) const;
  TRefObject* FindText(StringView key, bool ignoreCase) const;

 private:
  struct TObjMapItem {
    TByteString Key;
    TRef<TRefObject> Obj;
    int32_t Next = 0;  // the next pair of the bucket, 0 at the end
    int32_t Head = 0;  // entry 0: the count; entry b + 1: first pair of bucket b
  };
  int32_t BucketOf(uint64_t hash) const noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(hash) & static_cast<uint32_t>(items_.size() - 2)) + 1;
  }
  int32_t Lookup(const TByteString& key, bool ignoreCase) const;
  void Grow();

  // Entry 0 is the header; entries 1..count hold the pairs.
  std::vector<TObjMapItem> items_;
};
