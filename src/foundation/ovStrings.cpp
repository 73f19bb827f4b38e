/*
 * Implements a string list over an inner TList whose slots hold counted items or nothing. Reads
 * and writes by index go through GetItem, which fills an empty slot on demand, while comparing and
 * searching look at the raw slots and treat an empty one as a case of its own. Sorting and binary
 * search come from TSorter, which calls back into Compare, CompareKey and Exchange. Bulk changes
 * put all items in place first and sort once at the end. When the list is sorted, an index is
 * therefore valid only until the next change.
 */
#include "foundation/ovStrings.h"

#include <algorithm>
#include <utility>

#include "foundation/ovCaseFolding.h"

namespace {

// Reduces results such as that of String::compare, whose magnitude is unspecified, to -1, 0 or 1.
int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Slots hold items as their TRefObject pointers, which is what the inner
// list's FreeAll releases.
void* ToSlot(TStringItem* item) { return static_cast<TRefObject*>(item); }
TStringItem* FromSlot(void* slot) { return static_cast<TStringItem*>(static_cast<TRefObject*>(slot)); }

// Releases an item that never reached the list.
struct PendingItem {
  TStringItem* item;
  ~PendingItem() {
    if (item) item->Release();
  }
  // Called once the list holds the item; the null left behind keeps the destructor from releasing
  // it.
  TStringItem* Detach() { return std::exchange(item, nullptr); }
};

}  // namespace

TStringList::TStringList() : FItems(MakeRef<TList>()) {}

void TStringList::Dispose() {
  // Clear works through FItems, so it has to run before the reference is dropped.
  Clear();
  FItems.Reset();
  TSorter::Dispose();
}

bool TStringList::SameString(const String& a, const String& b) {
  return ignoreCase_ ? SameTextFolded(a, b) : a == b;
}

int32_t TStringList::CompareStrings(const String& a, const String& b) {
  return ignoreCase_ ? Sign(CompareTextFolded(a, b)) : Sign(a.compare(b));
}

int32_t TStringList::Compare(int32_t i, int32_t j) {
  if (i == j) return 0;
  auto* a = FromSlot(FItems->Get(i));
  auto* b = FromSlot(FItems->Get(j));
  if (a && b) return CompareStrings(a->Text, b->Text);
  return a ? 1 : (b ? -1 : 0);
}

int32_t TStringList::CompareKey(const void* key, int32_t j) {
  const String& s = *static_cast<const String*>(key);
  auto* item = FromSlot(FItems->Get(j));
  if (s.empty()) return item ? -1 : 0;
  return item ? CompareStrings(s, item->Text) : 1;
}

void TStringList::Exchange(int32_t i, int32_t j) { FItems->Exchange(i, j); }

void TStringList::Sort() { TSorter::Sort(); }

void TStringList::SortRange(int32_t lo, int32_t hi) {
  lo = std::max(lo, 0);
  // An empty list gives hi = -1, and a range of fewer than two slots is not sorted.
  hi = std::min(hi, GetCount() - 1);
  if (lo < hi) QuickSort(lo, hi);
}

TStringItem* TStringList::CreateItem() { return new TStringItem; }

void TStringList::SetCount(int32_t n) {
  // A negative count would free every item and then be refused by the inner
  // list, leaving it full of freed items.
  if (n < 0 || n > TList::MaxCount) return;
  for (int32_t i = FItems->GetCount() - 1; i >= n; --i) {
    auto* item = FromSlot(FItems->Get(i));
    if (!item) continue;
    // The slot is emptied before the release, so the list never holds a pointer to an item that
    // may be gone.
    FItems->Put(i, nullptr);
    item->Release();
  }
  FItems->SetCount(n);
}

TStringItem* TStringList::GetItem(int32_t i) {
  if (i < 0 || i >= FItems->GetCount()) return nullptr;
  auto* item = FromSlot(FItems->Get(i));
  if (!item) {
    // Even a plain read through Get or GetObject allocates here, so reading changes the slots.
    item = CreateItem();
    FItems->Put(i, ToSlot(item));
  }
  return item;
}

String TStringList::Get(int32_t i) {
  TStringItem* item = GetItem(i);
  return item ? item->Text : String();
}

void* TStringList::GetObject(int32_t i) {
  TStringItem* item = GetItem(i);
  return item ? item->Data : nullptr;
}

void TStringList::Put(int32_t i, const String& s) {
  TStringItem* item = GetItem(i);
  if (!item) return;
  item->SetString(s);
  // After this the new text may stand at an index other than i.
  if (sorted_) Sort();
}

void TStringList::Clear() { FItems->FreeAll(); }

void TStringList::ClearFreeObjects(bool freeObjects) {
  if (freeObjects) {
    for (int32_t i = 0; i < FItems->GetCount(); ++i) {
      auto* item = FromSlot(FItems->Get(i));
      if (!item || !item->Data) continue;
      void* obj = item->Data;
      // Detached before its release, so the item does not keep a pointer to an object that may be
      // freed.
      item->SetObject(nullptr);
      static_cast<TRefObject*>(obj)->Release();
    }
  }
  Clear();
}

void TStringList::Assign(TStringList& source) {
  const int32_t n = source.GetCount();
  SetCount(n);
  // The second bound covers a SetCount that was ignored or refused, where GetItem could return
  // null. Empty slots of the source are filled by this loop.
  for (int32_t i = 0; i < n && i < GetCount(); ++i) GetItem(i)->Assign(*source.GetItem(i));
  if (sorted_) Sort();
}

void TStringList::AssignIntf(IStringsIntf& source) {
  const int32_t n = source.GetCount();
  SetCount(n);
  for (int32_t i = 0; i < n && i < GetCount(); ++i) GetItem(i)->SetString(source.Get(i));
  if (sorted_) Sort();
}

void TStringList::AddStrings(TStringList& source) {
  const int32_t n = source.GetCount();  // the source may be this list
  for (int32_t i = 0; i < n; ++i) {
    PendingItem item{CreateItem()};
    item.item->Assign(*source.GetItem(i));
    // On refusal the loop ends and PendingItem releases the copy; items added earlier stay and are
    // still sorted below.
    if (FItems->Add(ToSlot(item.item)) < 0) break;
    item.Detach();
  }
  if (sorted_) Sort();
}

void TStringList::AddStringsIntf(IStringsIntf& source) {
  const int32_t n = source.GetCount();
  for (int32_t i = 0; i < n; ++i) {
    PendingItem item{CreateItem()};
    item.item->SetString(source.Get(i));
    if (FItems->Add(ToSlot(item.item)) < 0) break;
    item.Detach();
  }
  if (sorted_) Sort();
}

int32_t TStringList::AddObject(const String& s, void* p) {
  PendingItem item{CreateItem()};
  item.item->SetString(s);
  item.item->SetObject(p);
  int32_t index;
  if (sorted_) {
    // The return value is ignored: index is the place to insert whether or not an equal text
    // exists.
    FindText(s, index);
    if (!FItems->Insert(index, ToSlot(item.item))) return -1;
  } else {
    index = FItems->Add(ToSlot(item.item));
    if (index < 0) return -1;
  }
  item.Detach();
  return index;
}

bool TStringList::Insert(int32_t i, const String& s) {
  // An empty slot is inserted first, so a refused index costs no item to create and release.
  if (!FItems->Insert(i, nullptr)) return false;
  TStringItem* item = CreateItem();
  FItems->Put(i, ToSlot(item));
  item->SetString(s);
  if (sorted_) Sort();
  return true;
}

void* TStringList::DeleteItem(int32_t i) {
  if (i < 0 || i >= FItems->GetCount()) return nullptr;
  auto* item = FromSlot(FItems->Extract(i));
  if (!item) return nullptr;
  // Read before the release, which may destroy the item.
  void* data = item->Data;
  item->Release();
  return data;
}

int32_t TStringList::IndexOf(const String& s) {
  if (sorted_) {
    int32_t index;
    return FindText(s, index) ? index : -1;
  }
  for (int32_t i = 0; i < FItems->GetCount(); ++i) {
    auto* item = FromSlot(FItems->Get(i));
    // An empty slot counts as "" here without being filled, unlike in GetItem.
    if (item ? SameString(item->Text, s) : s.empty()) return i;
  }
  return -1;
}

// Passes the address of s as the untyped key, which CompareKey casts back to a const String*.
bool TStringList::FindText(const String& s, int32_t& index) { return Find(&s, index); }

bool TStringList::FindTextRange(const String& s, int32_t lo, int32_t hi, int32_t& index) {
  lo = std::max(lo, 0);
  hi = std::min(hi, GetCount() - 1);
  return FindRange(&s, lo, hi, index);
}

void TStringList::SetSorted(bool b) {
  if (b == sorted_) return;
  sorted_ = b;
  if (b) Sort();
}

void TStringList::SetIgnoreCase(bool b) {
  if (b == ignoreCase_) return;
  ignoreCase_ = b;
  // The flag is already changed, so this sorts under the new comparison; a list left in the old
  // order would mislead the binary search.
  if (sorted_) Sort();
}
