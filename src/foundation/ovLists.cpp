/*
 * Keeps raw pointers in one malloc'd array with a count and a capacity. Add and Insert go through
 * Grow, which raises the count and calls SetCapacity when the array is too short. Slots from the
 * count up to the capacity stay nil, because Grow exposes them as new items without writing them.
 * Releasing items is separate from dropping the array: FreeAll releases them in place, ClearItems
 * detaches the array first, and ReleaseListItems empties the owner's variable meanwhile.
 */
#include "foundation/ovLists.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/ovException.h"
#include "foundation/ovSort.h"

TList::~TList() { std::free(items_); }

void TList::Dispose() {
  Clear();
  TRefObject::Dispose();
}

// A failed realloc leaves the old array valid, and neither field has changed by then, so the list
// survives the bad_alloc. The capacity must be above 0 and not below the count.
void TList::SetCapacity(int32_t capacity) {
  void** grown = static_cast<void**>(std::realloc(items_, sizeof(void*) * static_cast<size_t>(capacity)));
  if (!grown) throw std::bad_alloc();
  if (capacity > capacity_) {
    std::memset(grown + capacity_, 0, sizeof(void*) * static_cast<size_t>(capacity - capacity_));
  }
  items_ = grown;
  capacity_ = capacity;
}

bool TList::Grow(int32_t n) {
  if (n <= 0) return false;
  const int64_t newCount = static_cast<int64_t>(count_) + n;
  if (newCount > MaxCount) return false;
  if (newCount > capacity_) {
    // Small lists grow in small steps, large ones double.
    int64_t c = capacity_;
    while (c < newCount) c = c < 65 ? c + (c < 9 ? 4 : 16) : c * 2;
    // Adding items one at a time to an empty list gives the capacities 4, 8, 12, 28, 44, 60, 76,
    // 152 and so on.
    SetCapacity(static_cast<int32_t>(c));
  }
  count_ = static_cast<int32_t>(newCount);
  return true;
}

void TList::Put(int32_t i, void* p) {
  // A negative index turns into a huge unsigned number, so one comparison covers both ends of the
  // range.
  OV_ASSERT(static_cast<uint32_t>(i) < static_cast<uint32_t>(count_), String());
  items_[i] = p;
}

void TList::PutGrow(int32_t i, void* p) {
  OV_ASSERT(i >= 0, String());
  if (i >= count_) OV_ASSERT(Grow(i - count_ + 1), String());
  items_[i] = p;
}

int32_t TList::Add(void* p) {
  if (!Grow(1)) return -1;
  items_[count_ - 1] = p;
  return count_ - 1;
}

bool TList::Insert(int32_t i, void* p) {
  if (i < 0 || i > count_ || !Grow(1)) return false;
  // Grow has already counted the new slot, so count_ - 1 - i is the length of the old tail:
  // inserting at 2 into 5 items moves 3.
  std::memmove(items_ + i + 1, items_ + i, sizeof(void*) * static_cast<size_t>(count_ - 1 - i));
  items_[i] = p;
  return true;
}

void TList::Delete(int32_t i) {
  if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(count_)) return;
  std::memmove(items_ + i, items_ + i + 1, sizeof(void*) * static_cast<size_t>(count_ - 1 - i));
  --count_;
  // The slot given up still holds the old last item, which a later Grow would show as a new one.
  items_[count_] = nullptr;
}

void* TList::Extract(int32_t i) {
  void* p = Get(i);
  Delete(i);
  return p;
}

int32_t TList::IndexOf(const void* p) const noexcept {
  for (int32_t i = 0; i < count_; ++i) {
    if (items_[i] == p) return i;
  }
  return -1;
}

int32_t TList::Remove(const void* p) {
  const int32_t i = IndexOf(p);
  if (i >= 0) Delete(i);
  return i;
}

void TList::Exchange(int32_t i, int32_t j) {
  // Both indices are checked before either slot is written, so a failure
  // loses no item.
  OV_ASSERT(static_cast<uint32_t>(i) < static_cast<uint32_t>(count_) &&
                static_cast<uint32_t>(j) < static_cast<uint32_t>(count_),
            String());
  std::swap(items_[i], items_[j]);
}

void TList::SetCount(int32_t n) {
  if (n == count_ || n < 0 || n > MaxCount) return;
  if (capacity_ < n) SetCapacity(n);
  if (n < count_) std::memset(items_ + n, 0, sizeof(void*) * static_cast<size_t>(count_ - n));
  count_ = n;
}

void TList::Clear() noexcept {
  std::free(items_);
  items_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

void TList::FreeAll() {
  // The count is read again after each release: a clean-up may change the
  // list. Each slot is cleared before its item goes, so that a clean-up that
  // raises leaves no freed item behind and one that removes its own item from
  // the list shifts nothing past the loop.
  for (int32_t i = 0; i < count_; ++i) {
    if (void* p = std::exchange(items_[i], nullptr)) static_cast<TRefObject*>(p)->Release();
  }
  Clear();
}

void TList::ClearItems() {
  void** detached = std::exchange(items_, nullptr);
  const int32_t count = count_;
  capacity_ = 0;
  count_ = 0;
  // Frees the detached array on the way out, also when a Release raises.
  struct Holder {
    void** p;
    ~Holder() { std::free(p); }
  } holder{detached};
  for (int32_t i = 0; i < count; ++i) {
    if (void* p = detached[i]) static_cast<TRefObject*>(p)->Release();
  }
}

void TList::Sort(TListCompareMethod compare) {
  TRef<TListSorter2> sorter = MakeRef<TListSorter2>(this, std::move(compare));
  sorter->SortRange(0, count_ - 1);
}

TList* ReleaseListItems(TList*& list) {
  TList* held = std::exchange(list, nullptr);
  struct Restore {
    TList*& var;
    TList* value;
    ~Restore() { var = value; }
  } restore{list, held};
  if (held) held->FreeAll();
  return held;
}

TList* ReleaseListItems(TRef<TList>& list) {
  TRef<TList> held = std::move(list);
  // Declared after held and so destroyed before it: the list is back in the owner's variable by
  // the time held goes, and the returned pointer stays valid while that variable keeps the list.
  struct Restore {
    TRef<TList>& var;
    TRef<TList>& value;
    ~Restore() { var = std::move(value); }
  } restore{list, held};
  if (held) held->FreeAll();
  return held.Get();
}
