// Sorting and binary search by index. TSorter is the abstract sorter that
// string lists and list sorters build on (quicksort with a middle pivot and a
// middle-first binary search that also gives the insertion index). The
// method-record family sorts any indexable data through a compare and an
// exchange function: an introspective sort and a counting shaker sort.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "foundation/SysObj.h"
#include "foundation/ovLists.h"

class TSorter : public TRefObject {
 public:
  virtual int32_t GetCount() const = 0;
  // Sign of item i against item j.
  virtual int32_t Compare(int32_t i, int32_t j) = 0;
  // Sign of a key against item j; only the descendant interprets the key.
  virtual int32_t CompareKey(const void* key, int32_t j) = 0;
  virtual void Exchange(int32_t i, int32_t j) = 0;

  // Sorts 0..count-1 when there are at least two items.
  virtual void Sort();
  // Sorts lo..hi (inclusive) when lo < hi.
  virtual void SortRange(int32_t lo, int32_t hi);
  // FindRange over the whole sorter.
  virtual bool Find(const void* key, int32_t& index);
  // Binary search of lo..hi (inclusive), probing the middle first. True when
  // an item compares equal; index is then the first equal item the probes
  // met (not necessarily the lowest). Otherwise index is where the key would
  // be inserted to keep the order.
  virtual bool FindRange(const void* key, int32_t lo, int32_t hi, int32_t& index);

 protected:
  // The quicksort itself: Hoare partition around the middle item, whose
  // index is followed through exchanges; recursion on the left part, a loop
  // on the right part; no cut-off and no depth limit.
  void QuickSort(int32_t lo, int32_t hi);
};

// Sorts a TList through a compare method of two items.
class TListSorter2 : public TSorter {
 public:
  TListSorter2(TList* list, TListCompareMethod compareProc)
      : List(list), CompareProc(std::move(compareProc)) {}

  int32_t GetCount() const override { return List->GetCount(); }
  int32_t Compare(int32_t i, int32_t j) override { return CompareProc(List->Get(i), List->Get(j)); }
  int32_t CompareKey(const void* key, int32_t j) override { return CompareProc(key, List->Get(j)); }
  // Swaps the two array slots directly.
  void Exchange(int32_t i, int32_t j) override;

  TList* List;  // not owned
  TListCompareMethod CompareProc;
};

// Sign of item i against item j.
using TSortCompareMethod = std::function<int32_t(int32_t i, int32_t j)>;
using TSortExchangeMethod = std::function<void(int32_t i, int32_t j)>;

struct TSortMethods {
  TSortCompareMethod Compare;
  TSortExchangeMethod Exchange;
};

TSortMethods MakeSortMethods(TSortCompareMethod compare, TSortExchangeMethod exchange);

// Every range below is inclusive (lo..hi).

// Selection sort when hi - lo is below 16 (up to 16 items), else
// QuickSortRange(lo, hi, 32).
void IntroSort(const TSortMethods& m, int32_t lo, int32_t hi);
// Partitions as the TSorter quicksort (pivot lo + (hi - lo) / 2); a left part
// with j - lo below 16 goes to the selection sort, else to QuickSortRange
// with depth - 1, or to the heap sort once depth is 0; loops on the right part.
void QuickSortRange(const TSortMethods& m, int32_t lo, int32_t hi, int32_t depth);
void HeapSortRange(const TSortMethods& m, int32_t lo, int32_t hi);
// Each pass moves a largest item to the end of the range.
void SelectionSortRange(const TSortMethods& m, int32_t lo, int32_t hi);
// Bidirectional bubble sort exchanging neighbours only when the first is
// greater (equal items keep their order); returns the number of exchanges.
int32_t ShakerSortRange(const TSortMethods& m, int32_t lo, int32_t hi);
