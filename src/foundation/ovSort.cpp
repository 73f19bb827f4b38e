/*
 * Sorts and searches data that is reached by index alone, through compare and exchange calls.
 * TSorter and QuickSortRange share one Partition; the first recurses without limit, while the
 * second hands short left parts to the selection sort and deep ones to the heap sort. The compare
 * calls take positions, not values, so each algorithm has to keep track of where an item goes when
 * it is exchanged.
 */
#include "foundation/ovSort.h"

#include <utility>

namespace {

// Hoare partition of lo..hi around the item at pivot, whose index is
// followed when it is exchanged. On return the items at lo..j are not above
// the pivot item and those at i..hi not below it.
//
// The scans stop at the range ends: with a consistent comparison they never
// reach beyond them anyway (the pivot item stops them), but a comparison that
// contradicts itself (a NaN key, say) must not walk off the data.
template <typename CompareFn, typename ExchangeFn>
void Partition(CompareFn&& compare, ExchangeFn&& exchange, int32_t lo, int32_t hi, int32_t pivot,
               int32_t& i, int32_t& j) {
  i = lo;
  j = hi;
  do {
    while (i < hi && compare(i, pivot) < 0) ++i;
    while (j > lo && compare(j, pivot) > 0) --j;
    // Also true for i == j, where the exchange changes nothing but both indexes still have to move
    // on for the loop to end. Example: 3, 1, 2 with pivot index 1 stops at i = 0, j = 1, becomes
    // 1, 3, 2 with the pivot now at 0, and ends with i = 1, j = 0.
    if (i <= j) {
      exchange(i, j);
      if (pivot == i) {
        pivot = j;
      } else if (pivot == j) {
        pivot = i;
      }
      ++i;
      --j;
    }
  } while (i <= j);
}

int32_t Middle(int32_t lo, int32_t hi) {
  // Summing in 64 bits keeps two large indexes from overflowing.
  return static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
}

}  // namespace

void TSorter::QuickSort(int32_t lo, int32_t hi) {
  auto compare = [this](int32_t a, int32_t b) { return Compare(a, b); };
  auto exchange = [this](int32_t a, int32_t b) { Exchange(a, b); };
  int32_t i, j;
  do {
    Partition(compare, exchange, lo, hi, Middle(lo, hi), i, j);
    // The left part is sorted by recursion and the right part by the next turn of the loop, which
    // starts at i.
    if (lo < j) QuickSort(lo, j);
    lo = i;
  } while (i < hi);
}

void TSorter::Sort() {
  const int32_t count = GetCount();
  if (count >= 2) QuickSort(0, count - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) {
  if (lo < hi) QuickSort(lo, hi);
}

bool TSorter::Find(const void* key, int32_t& index) { return FindRange(key, 0, GetCount() - 1, index); }

bool TSorter::FindRange(const void* key, int32_t lo, int32_t hi, int32_t& index) {
  for (;;) {
    // An empty range, such as 0..-1 for an empty sorter, makes lo the insertion index without any
    // comparison.
    if (hi < lo) {
      index = lo;
      return false;
    }
    if (hi == lo) {
      const int32_t c = CompareKey(key, lo);
      index = c > 0 ? lo + 1 : lo;
      return c == 0;
    }
    if (hi == lo + 1) {
      int32_t c = CompareKey(key, lo);
      if (c > 0) {
        c = CompareKey(key, hi);
        index = c > 0 ? hi + 1 : hi;
      } else {
        index = lo;
      }
      return c == 0;
    }
    // At least three items remain here, so mid lies strictly inside and neither half becomes
    // empty. Key 25 in 10, 20, 30, 40 probes index 1, goes on with 2..3, and ends with index 2 and
    // false.
    const int32_t mid = lo + (hi - lo) / 2;
    index = mid;
    const int32_t c = CompareKey(key, mid);
    if (c == 0) return true;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
}

void TListSorter2::Exchange(int32_t i, int32_t j) {
  std::swap(List->items_[i], List->items_[j]);
}

TSortMethods MakeSortMethods(TSortCompareMethod compare, TSortExchangeMethod exchange) {
  return TSortMethods{std::move(compare), std::move(exchange)};
}

void IntroSort(const TSortMethods& m, int32_t lo, int32_t hi) {
  // The difference is taken in 64 bits because hi - lo can exceed the int32_t range.
  if (static_cast<int64_t>(hi) - lo < 16) {
    SelectionSortRange(m, lo, hi);
  } else {
    QuickSortRange(m, lo, hi, 32);
  }
}

void QuickSortRange(const TSortMethods& m, int32_t lo, int32_t hi, int32_t depth) {
  while (lo < hi) {
    int32_t i, j;
    Partition(m.Compare, m.Exchange, lo, hi, lo + (hi - lo) / 2, i, j);
    if (static_cast<int64_t>(j) - lo < 16) {
      SelectionSortRange(m, lo, j);
    } else if (depth != 0) {
      // Depth falls with each nested call on a left part and stays the same while the loop works
      // on right parts.
      QuickSortRange(m, lo, j, depth - 1);
    } else {
      HeapSortRange(m, lo, j);
    }
    lo = i;
  }
}

namespace {

void SiftDown(const TSortMethods& m, int32_t lo, int32_t hi, int32_t root) {
  for (;;) {
    // Children of root, counted from lo, are at 2 * (root - lo) + 1 and the slot after it: lo =
    // 10, root = 12 gives 15 and 16. The 64-bit type holds a child index beyond int32_t.
    int64_t child = 2 * static_cast<int64_t>(root) - lo + 1;
    if (child > hi) return;
    if (child < hi && m.Compare(static_cast<int32_t>(child), static_cast<int32_t>(child + 1)) < 0) ++child;
    if (m.Compare(root, static_cast<int32_t>(child)) >= 0) return;
    m.Exchange(root, static_cast<int32_t>(child));
    root = static_cast<int32_t>(child);
  }
}

}  // namespace

void HeapSortRange(const TSortMethods& m, int32_t lo, int32_t hi) {
  if (hi <= lo) return;
  // Starts at the last item that has a child and works back, since SiftDown expects the subtrees
  // below its root to be heaps already.
  for (int32_t root = lo + (hi - lo - 1) / 2; root >= lo; --root) SiftDown(m, lo, hi, root);
  while (hi > lo) {
    m.Exchange(lo, hi);
    --hi;
    SiftDown(m, lo, hi, lo);
  }
}

void SelectionSortRange(const TSortMethods& m, int32_t lo, int32_t hi) {
  while (hi > lo) {
    int32_t b = hi;
    for (int32_t i = lo; i < hi; ++i) {
      // The strict test leaves b at hi when the largest items are equal, which saves an exchange.
      if (m.Compare(b, i) < 0) b = i;
    }
    if (b != hi) m.Exchange(b, hi);
    --hi;
  }
}

int32_t ShakerSortRange(const TSortMethods& m, int32_t lo, int32_t hi) {
  int32_t count = 0;
  int32_t last = hi;
  // From here lo..hi are the right-hand positions of the pairs still to be compared, so lo starts
  // one higher.
  ++lo;
  while (hi >= lo) {
    for (int32_t c = hi; c >= lo; --c) {
      if (m.Compare(c - 1, c) > 0) {
        m.Exchange(c - 1, c);
        ++count;
        last = c;
      }
    }
    // Nothing moved below the last exchange, so that part is in order and the next passes skip it;
    // the upward pass trims hi likewise. For 3, 1, 2 the downward pass gives 1, 3, 2, the upward
    // one 1, 2, 3, and the count is 2.
    lo = last + 1;
    for (int32_t k = last; k <= hi - 1; ++k) {
      if (m.Compare(k, k + 1) > 0) {
        m.Exchange(k, k + 1);
        ++count;
        last = k + 1;
      }
    }
    hi = last - 1;
  }
  return count;
}
