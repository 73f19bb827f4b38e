// The index sorters: the TSorter quicksort and its middle-first binary
// search, and the method-record sorts (introsort with its selection and heap
// sorts, the counting shaker sort), against std::sort and std::lower_bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "foundation/ovSort.h"

namespace in_ovSortTest {

namespace {

// A sorter over a vector of ints that records its exchanges.
class IntSorter : public TSorter {
 public:
  explicit IntSorter(std::vector<int> v) : values(std::move(v)) {}
  int32_t GetCount() const override { return static_cast<int32_t>(values.size()); }
  int32_t Compare(int32_t i, int32_t j) override { return Sign(At(i), At(j)); }
  int32_t CompareKey(const void* key, int32_t j) override { return Sign(*static_cast<const int*>(key), At(j)); }
  void Exchange(int32_t i, int32_t j) override {
    exchanges.emplace_back(i, j);
    std::swap(values.at(static_cast<size_t>(i)), values.at(static_cast<size_t>(j)));
  }

  static int32_t Sign(int a, int b) { return (a > b) - (a < b); }
  int At(int32_t i) const { return values.at(static_cast<size_t>(i)); }

  std::vector<int> values;
  std::vector<std::pair<int32_t, int32_t>> exchanges;
};

// Data for the method-record sorts: values with a tag that shows stability,
// and a log of every compare and exchange. Indices are checked on each call.
struct Tagged {
  int key;
  int tag;
  bool operator==(const Tagged&) const = default;
};

struct Recorder {
  std::vector<Tagged> data;
  std::vector<std::pair<int32_t, int32_t>> compares, exchanges;
  int32_t lo = 0, hi = -1;  // the range the sort may touch
  bool outOfRange = false;

  void Check(int32_t i) {
    if (i < lo || i > hi) outOfRange = true;
  }
  TSortMethods Methods() {
    return MakeSortMethods(
        [this](int32_t i, int32_t j) {
          Check(i);
          Check(j);
          compares.emplace_back(i, j);
          const int a = data.at(static_cast<size_t>(i)).key, b = data.at(static_cast<size_t>(j)).key;
          return static_cast<int32_t>((a > b) - (a < b));
        },
        [this](int32_t i, int32_t j) {
          Check(i);
          Check(j);
          exchanges.emplace_back(i, j);
          std::swap(data.at(static_cast<size_t>(i)), data.at(static_cast<size_t>(j)));
        });
  }
};

Recorder MakeRecorder(const std::vector<int>& keys) {
  Recorder r;
  for (size_t i = 0; i < keys.size(); ++i) r.data.push_back({keys[i], static_cast<int>(i)});
  r.hi = static_cast<int32_t>(keys.size()) - 1;
  return r;
}

std::vector<int> Keys(const std::vector<Tagged>& v) {
  std::vector<int> out;
  for (const Tagged& t : v) out.push_back(t.key);
  return out;
}

std::vector<int> RandomKeys(std::mt19937& rng, int n, int range) {
  std::uniform_int_distribution<int> d(0, range - 1);
  std::vector<int> v(static_cast<size_t>(n));
  for (int& x : v) x = d(rng);
  return v;
}

int64_t Inversions(const std::vector<int>& v) {
  int64_t n = 0;
  for (size_t i = 0; i < v.size(); ++i)
    for (size_t j = i + 1; j < v.size(); ++j) n += v[i] > v[j];
  return n;
}

}  // namespace

TEST(Sorter, FindGivesTheInsertionIndex) {
  auto empty = MakeRef<IntSorter>(std::vector<int>{});
  int key = 7;
  int32_t index = -1;
  EXPECT_FALSE(empty->Find(&key, index));
  EXPECT_EQ(index, 0);

  auto sorter = MakeRef<IntSorter>(std::vector<int>{10, 20, 30});
  struct Case {
    int key;
    bool found;
    int32_t index;
  } cases[] = {{5, false, 0},  {10, true, 0}, {15, false, 1}, {20, true, 1},
               {25, false, 2}, {30, true, 2}, {35, false, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(sorter->Find(&c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
}

TEST(Sorter, FindProbesTheMiddleFirst) {
  // Equal items: the first the probes meet, not the lowest index.
  auto sorter = MakeRef<IntSorter>(std::vector<int>{1, 2, 2, 2, 2, 2, 3});
  int key = 2;
  int32_t index = -1;
  EXPECT_TRUE(sorter->Find(&key, index));
  EXPECT_EQ(index, 3);
  // A sub-range; an empty or reversed range answers its start.
  key = 3;
  EXPECT_FALSE(sorter->FindRange(&key, 0, 2, index));
  EXPECT_EQ(index, 3);
  EXPECT_FALSE(sorter->FindRange(&key, 4, 3, index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(sorter->FindRange(&key, 4, 1, index));
  EXPECT_EQ(index, 4);
}

TEST(Sorter, FindMatchesLowerBoundOnDistinctKeys) {
  std::mt19937 rng(1234);
  for (int n = 0; n <= 70; ++n) {
    std::vector<int> keys;
    for (int i = 0; i < n; ++i) keys.push_back(3 * i + static_cast<int>(rng() % 3));
    auto sorter = MakeRef<IntSorter>(keys);
    for (int key = -2; key <= 3 * n + 2; ++key) {
      int32_t index = -1;
      const bool found = sorter->Find(&key, index);
      const auto it = std::lower_bound(keys.begin(), keys.end(), key);
      EXPECT_EQ(found, it != keys.end() && *it == key) << n << " " << key;
      EXPECT_EQ(index, it - keys.begin()) << n << " " << key;
    }
  }
}

TEST(Sorter, QuickSortFollowsThePivotThroughExchanges) {
  // [3,1,2]: the pivot 1 is exchanged away from the middle and its index
  // follows it; the right part is then sorted by the loop.
  auto sorter = MakeRef<IntSorter>(std::vector<int>{3, 1, 2});
  sorter->Sort();
  EXPECT_EQ(sorter->values, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(sorter->exchanges, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 2}}));

  auto one = MakeRef<IntSorter>(std::vector<int>{4});
  one->Sort();
  one->SortRange(0, 0);
  EXPECT_TRUE(one->exchanges.empty());
}

TEST(Sorter, QuickSortMatchesStdSort) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    const int n = static_cast<int>(rng() % 200);
    std::vector<int> keys = RandomKeys(rng, n, round % 2 ? 10 : 1000);
    auto sorter = MakeRef<IntSorter>(keys);
    sorter->Sort();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(sorter->values, keys);
  }
  // A sub-range leaves the rest alone.
  auto sorter = MakeRef<IntSorter>(std::vector<int>{9, 8, 7, 6, 5, 4});
  sorter->SortRange(1, 4);
  EXPECT_EQ(sorter->values, (std::vector<int>{9, 5, 6, 7, 8, 4}));
}

TEST(SortMethods, EveryRangeSortMatchesStdSortAndStaysInItsRange) {
  std::mt19937 rng(7);
  using SortFn = void (*)(const TSortMethods&, int32_t, int32_t);
  const std::pair<const char*, SortFn> sorts[] = {
      {"IntroSort", IntroSort},
      {"Quick depth 0", [](const TSortMethods& m, int32_t lo, int32_t hi) { QuickSortRange(m, lo, hi, 0); }},
      {"Quick depth 2", [](const TSortMethods& m, int32_t lo, int32_t hi) { QuickSortRange(m, lo, hi, 2); }},
      {"HeapSortRange", HeapSortRange},
      {"SelectionSortRange", SelectionSortRange},
      {"ShakerSortRange", [](const TSortMethods& m, int32_t lo, int32_t hi) { ShakerSortRange(m, lo, hi); }},
  };
  for (const auto& [name, sort] : sorts) {
    for (int round = 0; round < 120; ++round) {
      const int n = static_cast<int>(rng() % 300) + 2;
      Recorder r = MakeRecorder(RandomKeys(rng, n, round % 3 ? 1000 : 5));
      r.lo = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
      r.hi = r.lo + static_cast<int32_t>(rng() % static_cast<unsigned>(n - r.lo));
      std::vector<int> expected = Keys(r.data);
      std::sort(expected.begin() + r.lo, expected.begin() + r.hi + 1);
      sort(r.Methods(), r.lo, r.hi);
      EXPECT_EQ(Keys(r.data), expected) << name << " round " << round;
      EXPECT_FALSE(r.outOfRange) << name << " round " << round;
    }
  }
}

TEST(SortMethods, IntroSortSelectsUpToSixteenItems) {
  // The selection sort's first compare is (hi, lo), the partition's (lo, middle).
  struct Case {
    int items;
    std::pair<int32_t, int32_t> firstCompare;
  } cases[] = {{15, {14, 0}}, {16, {15, 0}}, {17, {0, 8}}, {40, {0, 19}}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    Recorder r = MakeRecorder(RandomKeys(rng, c.items, 100));
    IntroSort(r.Methods(), 0, c.items - 1);
    ASSERT_FALSE(r.compares.empty());
    EXPECT_EQ(r.compares.front(), c.firstCompare) << c.items << " items";
    EXPECT_TRUE(std::is_sorted(r.data.begin(), r.data.end(),
                               [](const Tagged& a, const Tagged& b) { return a.key < b.key; }));
  }
}

TEST(SortMethods, SelectionSortKeepsTheLastOfEqualLargestItems) {
  // Each pass takes a largest item to the end; an equal largest item already
  // at the end stays, otherwise the lowest index is taken.
  Recorder r = MakeRecorder({2, 2, 1});
  SelectionSortRange(r.Methods(), 0, 2);
  EXPECT_EQ(r.data, (std::vector<Tagged>{{1, 2}, {2, 1}, {2, 0}}));
  EXPECT_EQ(r.exchanges, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));

  Recorder s = MakeRecorder({3, 1, 3});
  SelectionSortRange(s.Methods(), 0, 2);
  EXPECT_EQ(s.data, (std::vector<Tagged>{{1, 1}, {3, 0}, {3, 2}}));
  EXPECT_EQ(s.exchanges, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
}

TEST(SortMethods, HeapSortBuildsAMaxHeapFromTheRangeStart) {
  // lo = 2, hi = 5: the heap's root is item 2 and its children 3 and 4.
  Recorder r = MakeRecorder({100, 100, 1, 2, 3, 4, 100});
  r.lo = 2;
  r.hi = 5;
  HeapSortRange(r.Methods(), 2, 5);
  EXPECT_EQ(Keys(r.data), (std::vector<int>{100, 100, 1, 2, 3, 4, 100}));
  // Building sifts item 3 (children 5) then item 2 (children 3, 4).
  ASSERT_GE(r.exchanges.size(), 2u);
  EXPECT_EQ(r.exchanges[0], (std::pair<int32_t, int32_t>{3, 5}));
  EXPECT_EQ(r.exchanges[1], (std::pair<int32_t, int32_t>{2, 3}));
}

TEST(SortMethods, ShakerSortCountsItsExchangesAndIsStable) {
  Recorder sorted = MakeRecorder({1, 2, 2, 3, 9});
  EXPECT_EQ(ShakerSortRange(sorted.Methods(), 0, 4), 0);
  EXPECT_TRUE(sorted.exchanges.empty());

  Recorder reversed = MakeRecorder({5, 4, 3, 2, 1});
  EXPECT_EQ(ShakerSortRange(reversed.Methods(), 0, 4), 10);
  EXPECT_EQ(Keys(reversed.data), (std::vector<int>{1, 2, 3, 4, 5}));

  Recorder single = MakeRecorder({1});
  EXPECT_EQ(ShakerSortRange(single.Methods(), 0, 0), 0);
  EXPECT_TRUE(single.compares.empty());

  // Neighbour exchanges: the count is the number of inversions, and equal
  // keys keep their order.
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    const std::vector<int> keys = RandomKeys(rng, static_cast<int>(rng() % 60), 8);
    Recorder r = MakeRecorder(keys);
    EXPECT_EQ(ShakerSortRange(r.Methods(), 0, r.hi), Inversions(keys));
    std::vector<Tagged> expected = r.data;
    std::stable_sort(expected.begin(), expected.end(), [](const Tagged& a, const Tagged& b) { return a.key < b.key; });
    EXPECT_EQ(r.data, expected);
  }
}

TEST(SortMethods, AnInconsistentComparisonNeverLeavesTheRange) {
  // A comparison that contradicts itself (as NaN keys would) may leave the
  // data unsorted but must not reach outside the range.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const int32_t n = 20 + static_cast<int32_t>(rng() % 200);
    bool outOfRange = false;
    auto check = [&](int32_t i) { outOfRange |= i < 0 || i >= n; };
    TSortMethods m = MakeSortMethods(
        [&](int32_t i, int32_t j) {
          check(i);
          check(j);
          return static_cast<int32_t>(rng() % 3) - 1;
        },
        [&](int32_t i, int32_t j) {
          check(i);
          check(j);
        });
    IntroSort(m, 0, n - 1);
    QuickSortRange(m, 0, n - 1, 1);
    EXPECT_FALSE(outOfRange) << round;
  }
}

}  // namespace in_ovSortTest
