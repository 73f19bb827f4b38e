// The list of untyped pointers: a growable array and a count. Reads outside
// the range quietly yield nil; the list never owns its items unless an owner
// empties it with FreeAll or ClearItems.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"

// Sign of a against b (negative, 0, positive); sorts and searches lists.
using TListCompareMethod = std::function<int32_t(const void* a, const void* b)>;

class TListSorter2;

class TList : public TRefObject {
 public:
  // The most items a list holds.
  static constexpr int32_t MaxCount = 0x7FFFFFE;

  TList() = default;
  ~TList() override;

  // Drops the array; the items are not released.
  void Dispose() override;

  int32_t GetCount() const noexcept { return count_; }
  int32_t GetCapacity() const noexcept { return capacity_; }
  // The array itself (GetCount() items), for fast reading.
  void* const* Data() const noexcept { return items_; }

  // The item, or nil when i is outside 0..count-1 (never an error).
  void* Get(int32_t i) const noexcept {
    return static_cast<uint32_t>(i) < static_cast<uint32_t>(count_) ? items_[i] : nullptr;
  }
  void* First() const noexcept { return Get(0); }
  void* Last() const noexcept { return Get(count_ - 1); }

  // Replaces an item; i outside 0..count-1 is an assertion failure.
  void Put(int32_t i, void* p);
  // Stores p at i, first growing the list with nil slots when i is at or
  // beyond the count. A negative i, or one the list cannot grow to, is an
  // assertion failure (nothing is stored).
  virtual void PutGrow(int32_t i, void* p);

  // Appends p; its index, or -1 when the list is full.
  int32_t Add(void* p);
  // Inserts p at i (0..count), shifting the tail up; false when i is outside
  // 0..count or the list is full.
  bool Insert(int32_t i, void* p);
  // Removes slot i, shifting the tail down; out of range is ignored.
  void Delete(int32_t i);
  // Removes and returns the item at i (nil when out of range).
  void* Extract(int32_t i);
  // The first index holding exactly p, or -1.
  int32_t IndexOf(const void* p) const noexcept;
  // Deletes the first occurrence of p; its former index, or -1.
  int32_t Remove(const void* p);
  // Swaps two items; an index out of range is the Put assertion failure
  // (raised before anything is written).
  void Exchange(int32_t i, int32_t j);

  // Sets the count: a capacity below n becomes exactly n, shrinking clears
  // the given-up slots. n equal to the count, below 0 or above MaxCount is
  // ignored.
  void SetCount(int32_t n);
  // Grows the count by n nil slots; false (list unchanged) when n <= 0 or
  // the new count would exceed MaxCount.
  bool Grow(int32_t n);

  // Drops the array (capacity 0); the items are not touched.
  void Clear() noexcept;

  // The owning clean-ups. Every non-nil item is taken to be a TRefObject,
  // stored as its TRefObject pointer (the only kind of item the program
  // empties this way), and is released.
  //
  // Releases each item from index 0 while below the count (its slot is
  // cleared first), then Clear.
  void FreeAll();
  // Detaches the array first (the list is then empty), then releases the
  // detached items in index order; items that the clean-up adds to the list
  // stay in it.
  void ClearItems();

  // The first index whose item (a TRefObject) is a T or a descendant of T;
  // index = count and false when there is none.
  template <typename T>
  bool FindItem(int32_t& index) const {
    for (int32_t i = 0; i < count_; ++i) {
      if (items_[i] && dynamic_cast<T*>(static_cast<TRefObject*>(items_[i]))) {
        index = i;
        return true;
      }
    }
    index = count_;
    return false;
  }

  // Sorts the whole list with the sorter's quicksort over compare.
  void Sort(TListCompareMethod compare);

 private:
  friend class TListSorter2;
  void SetCapacity(int32_t capacity);

  void** items_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

// Empties an owner's list without leaving the owner pointing at a list in
// mid clean-up: the variable is nil while FreeAll runs and holds the list
// again afterwards (also when the clean-up raises). Returns the list, which
// the owner frees in its own Dispose.
TList* ReleaseListItems(TList*& list);
TList* ReleaseListItems(TRef<TList>& list);
