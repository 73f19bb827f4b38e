// The hash list: buckets by ELF hash, the last-lookup cache, duplicate keys
// oldest first, and the clean-ups with and without the values.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovHashLists.h"
#include "foundation/ovHashUtils.h"

namespace in_ovHashListsTest {

namespace {

// Counts the hashing, so that cache hits show.
class CountingHashList : public THashList {
 public:
  using THashList::THashList;
  uint32_t HashKey(const String& key) override {
    ++hashes;
    return THashList::HashKey(key);
  }
  int hashes = 0;
};

// Keys compared without regard to case (hashed by their folded copy).
class FoldedHashList : public CountingHashList {
 public:
  using CountingHashList::CountingHashList;
  uint32_t HashKey(const String& key) override { return CountingHashList::HashKey(CaseFoldCopy(key)); }
  bool SameKey(const String& a, const String& b) override { return SameTextFolded(a, b); }
};

struct Counted : TRefObject {
  explicit Counted(int* disposed) : disposed_(disposed) {}
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }
  int* disposed_;
};

int32_t BucketIndexOf(const THashList& list, const TKeyItem* item) {
  for (int32_t i = 0; i < list.BucketCount(); ++i) {
    if (list.Bucket(i) == item->Bucket) return i;
  }
  return -1;
}

}  // namespace

TEST(HashList, BucketIsTheHashModuloTheBucketCount) {
  auto list = MakeRef<THashList>(251);
  EXPECT_EQ(list->BucketCount(), 251);
  struct Case {
    String key;
    uint32_t hash;
    int32_t bucket;
  } cases[] = {
      {u"\u00FB", 251, 0},       // a hash equal to the bucket count
      {u"\x0F\x0B", 251, 0},     // 15 * 16 + 11
      {u"\x1F\x06", 502, 0},     // twice the bucket count
      {u"\x0F\x0C", 252, 1},
      {u"\u01FB", 251, 0},       // only the low 8 bits of a code unit count
      {u"a", 97, 97},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list->HashKey(c.key), c.hash);
    TKeyItem* item = list->GetOrAdd(c.key);
    EXPECT_EQ(item->Key, c.key);
    EXPECT_EQ(BucketIndexOf(*list, item), c.bucket);
  }
  // Buckets are made on first use only.
  EXPECT_EQ(list->Bucket(2), nullptr);
  EXPECT_EQ(MakeRef<THashList>(0)->BucketCount(), 1);
  EXPECT_EQ(MakeRef<THashList>(-5)->BucketCount(), 1);
}

TEST(HashList, RepeatedLookupsAnswerFromTheCache) {
  auto list = MakeRef<CountingHashList>(251);
  EXPECT_FALSE(list->Exists(u"k"));
  EXPECT_FALSE(list->Exists(u"k"));  // the absent answer is reused
  EXPECT_EQ(list->hashes, 1);
  bool added = false;
  TKeyItem* item = list->GetOrAddEx(u"k", added);
  EXPECT_TRUE(added);
  EXPECT_EQ(list->hashes, 1);
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->Find(u"k", found));
  EXPECT_EQ(found, item);
  EXPECT_EQ(list->GetOrAddEx(u"k", added), item);
  EXPECT_FALSE(added);
  EXPECT_EQ(list->hashes, 1);

  EXPECT_FALSE(list->Find(u"other", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(list->hashes, 2);
  EXPECT_TRUE(list->Exists(u"k"));
  EXPECT_EQ(list->hashes, 3);

  // Deleting the cached entry empties the cache.
  EXPECT_TRUE(list->DeleteKey(u"k"));
  EXPECT_FALSE(list->Exists(u"k"));
  EXPECT_EQ(list->hashes, 4);
  EXPECT_FALSE(list->DeleteKey(u"k"));
}

TEST(HashList, TheCacheMatchesKeysExactlyWhateverSameKeyDoes) {
  auto list = MakeRef<FoldedHashList>(16);
  TKeyItem* item = list->GetOrAdd(u"Key");
  EXPECT_EQ(list->GetOrAdd(u"KEY"), item);  // found through SameKey, hashed again
  EXPECT_EQ(list->hashes, 2);
  EXPECT_EQ(list->GetOrAdd(u"KEY"), item);  // now an exact cache hit
  EXPECT_EQ(list->hashes, 2);
  EXPECT_EQ(item->Key, u"Key");
}

// A descendant that overrides the hash and the comparison, and nothing
// else, finds its keys in any letter case: also when the keys so far all
// hashed as the base hashes them (lower case) and the first other one comes
// only when thousands are stored, and with duplicates oldest first.
TEST(HashList, ADescendantThatComparesLooselyFindsItsKeys) {
  struct Case {
    const char* name;
    std::vector<String> stored;  // added in order (GetOrAdd)
    String asked;
    String found;  // the key of the entry found; empty: none
  } cases[] = {
      {"lower, asked upper", {u"key"}, u"KEY", u"key"},
      {"upper, asked lower", {u"KEY"}, u"key", u"KEY"},
      {"mixed", {u"other", u"MiXeD"}, u"mIxEd", u"MiXeD"},
      {"non-ASCII", {u"stra\u00dfe", u"\u00e9t\u00e9"}, u"\u00c9T\u00c9", u"\u00e9t\u00e9"},
      {"absent", {u"key"}, u"KEYS", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MakeRef<FoldedHashList>(251);
    for (const String& key : c.stored) list->GetOrAdd(key);
    TKeyItem* item = nullptr;
    EXPECT_EQ(list->Find(c.asked, item), !c.found.empty());
    EXPECT_EQ(item ? item->Key : String(), c.found);
    bool added = true;
    TKeyItem* again = list->GetOrAddEx(c.asked, added);
    EXPECT_EQ(added, c.found.empty());
    EXPECT_EQ(again->Key, c.found.empty() ? c.asked : c.found);
  }

  auto list = MakeRef<FoldedHashList>(251);
  std::vector<String> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(u"name" + FromASCII(std::to_string(i)));
  for (const String& key : keys) list->GetOrAdd(key);
  for (const String& key : keys) {
    TKeyItem* item = nullptr;
    ASSERT_TRUE(list->Find(CaseFoldCopy(key) == key ? u"NAME" + key.substr(4) : key, item)) << ToUTF8(key);
    EXPECT_EQ(item->Key, key);
  }
  // Duplicates in other letter case: the oldest first, then the newer.
  TKeyItem* older = list->GetOrAdd(u"name7");
  TKeyItem* newer = list->CreateKeyItem(older->Bucket, u"NAME7");
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->Find(u"Name7", found));
  EXPECT_EQ(found, older);
  EXPECT_TRUE(list->DeleteKey(u"nAmE7"));
  EXPECT_TRUE(list->Find(u"name7", found));
  EXPECT_EQ(found, newer);
  EXPECT_FALSE(list->Exists(u"name5000"));
}

TEST(HashList, DuplicateKeysAreFoundOldestFirst) {
  auto list = MakeRef<THashList>(251);
  TKeyItem* older = list->GetOrAdd(u"dup");
  THashItem* bucket = older->Bucket;
  TKeyItem* newer = list->CreateKeyItem(bucket, u"dup");
  EXPECT_EQ(bucket->Oldest, older);
  EXPECT_EQ(bucket->Newest, newer);
  EXPECT_EQ(older->Newer, newer);
  EXPECT_EQ(newer->Older, older);
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->Find(u"dup", found));
  EXPECT_EQ(found, older);
  EXPECT_TRUE(list->DeleteKey(u"dup"));
  EXPECT_TRUE(list->Find(u"dup", found));
  EXPECT_EQ(found, newer);
  EXPECT_EQ(bucket->Oldest, newer);
  EXPECT_EQ(newer->Older, nullptr);
}

TEST(HashList, AnEntryMadeDirectlyEndsAnAbsentAnswerInTheCache) {
  auto list = MakeRef<THashList>(7);
  EXPECT_FALSE(list->Exists(u"late"));
  TKeyItem* item = list->CreateKeyItem(list->GetBucket(list->HashKey(u"late")), u"late");
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->Find(u"late", found));
  EXPECT_EQ(found, item);
}

TEST(HashList, ABrokenChainIsAnAssertionFailure) {
  auto list = MakeRef<THashList>(1);
  TKeyItem* a = list->GetOrAdd(u"a");
  TKeyItem* b = list->GetOrAdd(u"b");
  b->Older = nullptr;  // b claims to be the oldest, which it is not
  try {
    b->Unlink();
    ADD_FAILURE() << "no assertion failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "ovHashLists");
  }
  b->Older = a;
}

TEST(HashList, ClearAndDisposeLeaveTheValuesAloneUnlessAsked) {
  int disposed = 0;
  auto list = MakeRef<THashList>(251);
  auto* kept = new Counted(&disposed);
  kept->AddRef();  // also held here
  for (const char16_t* key : {u"a", u"b", u"c"}) list->GetOrAdd(key)->Add(static_cast<TRefObject*>(new Counted(&disposed)));
  list->GetOrAdd(u"a")->Add(static_cast<TRefObject*>(kept));
  const int64_t live = LiveObjectCount();

  list->Clear(true);
  EXPECT_EQ(disposed, 3);
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_FALSE(list->Exists(u"a"));
  EXPECT_NE(list->Bucket(97), nullptr);  // the buckets stay
  EXPECT_LT(LiveObjectCount(), live);

  list->GetOrAdd(u"x")->Add(static_cast<TRefObject*>(kept));
  list->Clear(false);
  EXPECT_EQ(kept->RefCount(), 1);
  list->GetOrAdd(u"y")->Add(static_cast<TRefObject*>(kept));
  list.Reset();  // disposing frees buckets and entries, not values
  EXPECT_EQ(kept->RefCount(), 1);
  EXPECT_EQ(kept->Release(), 0);
  EXPECT_EQ(disposed, 4);
}

TEST(HashList, AnEntryHeldElsewhereLeavesItsBucketWhenDeleted) {
  auto list = MakeRef<THashList>(3);
  TRef<TKeyItem> held(list->GetOrAdd(u"held"));
  EXPECT_TRUE(list->DeleteKey(u"held"));
  EXPECT_EQ(held->Bucket, nullptr);
  EXPECT_FALSE(list->Exists(u"held"));
  list.Reset();
  EXPECT_EQ(held->Key, u"held");  // still alive for its holder
}

TEST(HashList, BehavesLikeAnUnorderedMap) {
  std::mt19937 rng(8);
  auto list = MakeRef<THashList>(13);
  std::unordered_map<String, int> model;
  for (int step = 0; step < 20000; ++step) {
    String key = u"k" + FromASCII(std::to_string(rng() % 300));
    switch (rng() % 4) {
      case 0:
      case 1: {
        bool added = false;
        TKeyItem* item = list->GetOrAddEx(key, added);
        EXPECT_EQ(added, model.count(key) == 0);
        item->Add(nullptr);  // the entry's count carries the value
        EXPECT_EQ(item->GetCount(), ++model[key]);
        break;
      }
      case 2:
        EXPECT_EQ(list->DeleteKey(key), model.erase(key) == 1);
        break;
      default: {
        TKeyItem* item = nullptr;
        const auto it = model.find(key);
        ASSERT_EQ(list->Find(key, item), it != model.end());
        if (item) {
          EXPECT_EQ(item->GetCount(), it->second);
        }
      }
    }
  }
}

// Keys that share one ELF hash all land in one bucket, as the buckets are
// defined (from any state the blocks "ba" and "aq" lead the hash to the
// same next state, so 16 blocks of either give 65,536 such keys); a lookup
// still compares the key only with entries of that key, not with the whole
// bucket, and duplicates are still found oldest first.
TEST(HashList, KeysThatShareOneBucketAreFoundWithoutWalkingIt) {
  class ComparingHashList : public THashList {
   public:
    using THashList::THashList;
    bool SameKey(const String& a, const String& b) override {
      ++compared;
      return THashList::SameKey(a, b);
    }
    int64_t compared = 0;
  };
  auto list = MakeRef<ComparingHashList>(251);
  std::vector<String> keys(65536);
  for (size_t i = 0; i < keys.size(); ++i)
    for (int k = 0; k < 16; ++k) keys[i] += (i >> k) & 1 ? u"aq" : u"ba";
  for (const String& key : keys) ASSERT_EQ(list->HashKey(key), list->HashKey(keys[0]));
  for (const String& key : keys) {
    bool added = false;
    EXPECT_EQ(list->GetOrAddEx(key, added)->Key, key);
    EXPECT_TRUE(added);
  }
  TKeyItem* newer = list->CreateKeyItem(list->GetBucket(list->HashKey(keys[7])), keys[7]);
  int64_t lookups = 0;
  for (const String& key : keys) {
    TKeyItem* item = nullptr;
    ASSERT_TRUE(list->Find(key, item));
    EXPECT_EQ(item->Key, key);
    EXPECT_NE(item, newer);
    EXPECT_EQ(item->Bucket, newer->Bucket);
    ++lookups;
  }
  EXPECT_FALSE(list->Exists(u"ba"));
  ++lookups;
  EXPECT_LE(list->compared, 2 * lookups);
  EXPECT_TRUE(list->DeleteKey(keys[7]));
  TKeyItem* found = nullptr;
  EXPECT_TRUE(list->Find(keys[7], found));
  EXPECT_EQ(found, newer);
}

}  // namespace in_ovHashListsTest
