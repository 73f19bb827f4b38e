// The list of UTF-16 strings, each with an optional attached object,
// optionally kept sorted and optionally compared without regard to case
// (Unicode simple case folding). Items are made lazily: a slot may hold no
// item until it is read or written. Sorting and searching are those of
// TSorter, so equal strings keep no particular order.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovLists.h"
#include "foundation/ovSort.h"
#include "foundation/ovString.h"

class TStringItem : public TRefObject {
 public:
  virtual void SetString(const String& s) { Text = s; }
  virtual void SetObject(void* p) { Data = p; }
  // Copies the text and the object pointer.
  virtual void Assign(const TStringItem& other) {
    SetString(other.Text);
    SetObject(other.Data);
  }

  String Text;
  // The attached object; the item neither counts nor frees it.
  void* Data = nullptr;
};

// The operations a list of strings offers to whoever fills or reads it
// without knowing its class. Not an owner: the implementing object's
// lifetime is its own.
class IStringsIntf {
 public:
  virtual int32_t GetCount() const = 0;
  virtual void SetCount(int32_t n) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(const String& s) = 0;
  virtual bool Insert(int32_t i, const String& s) = 0;
  virtual void Delete(int32_t i) = 0;
  virtual void AssignIntf(IStringsIntf& source) = 0;
  virtual String Get(int32_t i) = 0;
  virtual void Put(int32_t i, const String& s) = 0;

 protected:
  ~IStringsIntf() = default;
};

class TStringList : public TSorter, public IStringsIntf {
 public:
  TStringList();

  // Clear, then frees the inner list.
  void Dispose() override;

  // TSorter over the slots; an empty slot sorts before every item.
  int32_t GetCount() const override { return FItems->GetCount(); }
  int32_t Compare(int32_t i, int32_t j) override;
  // The key is a const String*. An empty key equals an empty slot and is
  // below every item (even one with an empty text); a non-empty key is above
  // an empty slot.
  int32_t CompareKey(const void* key, int32_t j) override;
  // Swaps two slots; an index out of range is an assertion failure.
  void Exchange(int32_t i, int32_t j) override;
  void Sort() override;
  // Clamps lo to 0 and hi to count-1, then sorts.
  void SortRange(int32_t lo, int32_t hi) override;

  // A new empty item; descendants make richer ones.
  virtual TStringItem* CreateItem();
  // Equality: case-folded with IgnoreCase, else exact code units.
  virtual bool SameString(const String& a, const String& b);
  // -1, 0 or 1: case-folded with IgnoreCase, else ordinal by code unit (a
  // proper prefix is smaller).
  virtual int32_t CompareStrings(const String& a, const String& b);
  // Frees the items beyond n (last first); new slots stay empty. n below 0
  // or above TList::MaxCount is ignored.
  void SetCount(int32_t n) override;
  // The item at i, made when the slot is empty; nil when out of range.
  virtual TStringItem* GetItem(int32_t i);
  // Text of the item at i; empty when out of range.
  String Get(int32_t i) override;
  // Attached object of the item at i; nil when out of range.
  void* GetObject(int32_t i);
  // Sets the text of the item at i, then sorts the whole list when Sorted.
  // Out of range is ignored.
  void Put(int32_t i, const String& s) override;
  // Releases every item; attached objects are untouched.
  void Clear() override;
  // With freeObjects, first detaches and releases every attached object
  // (each a TRefObject); then Clear.
  virtual void ClearFreeObjects(bool freeObjects);
  // Copies count, texts and object pointers of source; sorts when Sorted.
  virtual void Assign(TStringList& source);
  // Copies count and texts of source; sorts when Sorted.
  void AssignIntf(IStringsIntf& source) override;
  // Appends copies (text and object pointer); sorts once when Sorted.
  virtual void AddStrings(TStringList& source);
  // Appends the texts; sorts once when Sorted.
  virtual void AddStringsIntf(IStringsIntf& source);
  int32_t Add(const String& s) override { return AddObject(s, nullptr); }
  // When Sorted, inserted where FindText puts it (duplicates are kept);
  // otherwise appended. Returns the index, or -1 when the list is full.
  virtual int32_t AddObject(const String& s, void* p);
  // Inserts an item with text s at i (0..count); sorts when Sorted. False
  // when i is out of range.
  bool Insert(int32_t i, const String& s) override;
  void Delete(int32_t i) override { DeleteItem(i); }
  // Removes slot i and frees its item; returns the item's attached object
  // (not freed), nil for an empty slot or an index out of range.
  virtual void* DeleteItem(int32_t i);
  // When Sorted, the binary search (-1 when absent); otherwise the first
  // slot from 0 whose text is the same (an empty slot matches ""), or -1.
  virtual int32_t IndexOf(const String& s);
  // Binary search of the whole list (see TSorter::FindRange).
  virtual bool FindText(const String& s, int32_t& index);
  // lo is raised to 0 and hi lowered to count-1, then the binary search.
  virtual bool FindTextRange(const String& s, int32_t lo, int32_t hi, int32_t& index);

  bool GetSorted() const noexcept { return sorted_; }
  // Becoming sorted sorts the list.
  void SetSorted(bool b);
  bool GetIgnoreCase() const noexcept { return ignoreCase_; }
  // Re-sorts a sorted list.
  void SetIgnoreCase(bool b);

  // The inner list: each slot nil or a TStringItem held as its TRefObject
  // pointer.
  TList* Items() const noexcept { return FItems.Get(); }

 private:
  TRef<TList> FItems;
  bool ignoreCase_ = false;
  bool sorted_ = false;
};

// A holder through which the picture-metadata readers fill a list.
struct TStringsIntf {
  TRef<TStringList> List;
  void Clear() { List->Clear(); }
  void Add(const String& s) { List->Add(s); }
};
