// JSON held in memory as a tree of reference-counted items, built from the
// relaxed parser of ovJSONParser and read by name and by dotted path.
// Button themes and the descriptors of per-glyph text animation are read
// this way. Values are kept as UTF-8 text with a kind (jkNull .. jkObject of
// ovJSONParser.h); numbers are converted when asked for. There is no writer.
//
// Number handling of the builder: an integer is kept as a 32-bit value (an
// integer outside the 32-bit range becomes 0) and a number with a fraction
// or exponent as fixed text with at most 8 digits after the point (so
// 1.234567891 reads back as 1.23456789 and 0.000000001 as 0). The texts
// this is made for carry small counts, durations and positions.
//
// Nil-safety: every reading, lookup and changing operation is a static
// function that takes its item or list first and accepts nil (doing
// nothing, or yielding nil, 0, empty text or the given default), so a chain
//   TJSONItem::AsInteger(TJSONItem::FindPath(root, u"in.gl.g1.dir"), -1)
// needs no checks. Readers never fail.
//
// Ownership: a list holds one reference to each item. Lookups return
// borrowed pointers, valid while the item stays in its list. Operations
// that add an item take over the caller's reference (a TRef passed by
// value); ExtractAt hands the list's reference back.
//
// Positions are 0-based; -1 means absent or refused. Names compare byte for
// byte (case matters).
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovHashUtils.h"
#include "foundation/ovJSONParser.h"
#include "foundation/ovMaps.h"
#include "foundation/ovString.h"

class TJSONList;
class TJSONObject;

// A null item, and the base of the others. An item does not hold its own
// name: names live in the parent list.
class TJSONItem : public TRefObject {
 public:
  TJSONList* Parent = nullptr;  // the list holding the item; nil when detached
  int32_t Index = 0;            // position in Parent
  TByteString Value;

  // Takes the item out of a list that still holds it.
  void Dispose() override;
  // The child list; nil for null items and values.
  virtual TJSONList* Children() const;
  // jkNull for a null item.
  virtual uint8_t Kind() const;

  static TRef<TJSONItem> CreateNull();

  // --- Nil-safe readers ---
  static TJSONList* GetChildren(const TJSONItem* item);
  static uint8_t GetKind(const TJSONItem* item);
  // The name in the parent list (empty without a parent or name).
  static String GetName(const TJSONItem* item);
  static TByteString GetNameBytes(const TJSONItem* item);
  static TByteString GetBytes(const TJSONItem* item);
  // The value decoded from UTF-8; empty when it is not UTF-8.
  static String AsString(const TJSONItem* item);
  // The value as a 32-bit integer or a float; def when it is not one.
  static int32_t AsInteger(const TJSONItem* item, int32_t def);
  static double AsFloat(const TJSONItem* item, double def);
  // True for an object, and for an empty container ({} and [] are alike).
  static bool IsObject(const TJSONItem* item);
  // Follows names separated by "." through child lists; empty components
  // are skipped (an empty path gives the item). Nil when a name is missing
  // or an item on the way has no children. Arrays cannot be indexed.
  static TJSONItem* FindPath(TJSONItem* item, StringView path);

  // --- Changing ---
  // For a container: walks the "."-separated names (empty ones skipped)
  // with TJSONList::GetOrAddObject and returns the last container (the item
  // itself for an empty path). Nil for an item that is not a container.
  static TJSONObject* ForceObjectPath(TJSONItem* item, StringView path);
  // Makes the containers of the path before its last "." and adds value
  // under the last name (replacing an item of that name). With no container
  // to add to, or an empty last name, value is released.
  static void SetItem(TJSONItem* item, StringView path, TRef<TJSONItem> value);
};

// A scalar: boolean ("1" or "0"), string, integer or float text.
class TJSONValue : public TJSONItem {
 public:
  uint8_t ValueKind = jkString;  // jkBoolean .. jkFloat

  uint8_t Kind() const override;

  static TRef<TJSONValue> CreateBool(bool value);
  // A value of the given kind holding bytes.
  static TRef<TJSONValue> CreateString(const TByteString& bytes, uint8_t kind = jkString);
  static TRef<TJSONValue> CreateInt(int32_t value);
  // Fixed notation with digits digits after the point, trailing zeros removed.
  static TRef<TJSONValue> CreateFloat(double value, int32_t digits);
};

// An object or an array: one class. Kind jkObject when a child is named,
// else jkArray (so an empty object is an empty array).
class TJSONObject : public TJSONItem {
 public:
  TRef<TJSONList> ChildList;  // made with the object, owned by it

  TJSONObject();
  // Releases the children.
  void Dispose() override;
  TJSONList* Children() const override;
  uint8_t Kind() const override;

  static TRef<TJSONObject> Create();
  static TRef<TJSONObject> CreateRoot() { return Create(); }
  static TRef<TJSONObject> CreateNew() { return Create(); }
};

// The children of a container, each with an optional name.
class TJSONList : public TRefObject {
 public:
  TJSONObject* Owner = nullptr;  // not owned
  std::vector<TJSONItem*> Items;  // one reference each; capacity 8, then twice the count
  // The name of the item at each position. Positions at or beyond its count
  // and unnamed items have the empty name; it never ends with an empty
  // name, so it is empty exactly when no item is named. Lookups by name go
  // through the list's own index, not through this list's.
  TIDList Names;

  int32_t Count() const noexcept { return static_cast<int32_t>(Items.size()); }

  void Dispose() override;

  // --- Nil-safe readers ---
  static int32_t GetCount(const TJSONList* list);
  // Nil when index is out of range.
  static TJSONItem* GetItem(const TJSONList* list, int32_t index);
  static String GetName(const TJSONList* list, int32_t index);
  static TByteString GetNameBytes(const TJSONList* list, int32_t index);
  // The position of the item named name, or -1 (also for an empty name).
  static int32_t IndexOfName(const TJSONList* list, const TByteString& name);
  static int32_t IndexOfName(const TJSONList* list, StringView name);
  static TJSONItem* FindByName(const TJSONList* list, const TByteString& name);
  static TJSONItem* FindByName(const TJSONList* list, StringView name);

  // --- Changing ---
  // Takes item out of any list that holds it, then: an empty name appends;
  // a name already present has its item released and replaced in place;
  // another name appends with the name. Returns the position, or -1 for a
  // nil list. A nil item is an assertion failure.
  static int32_t Add(TJSONList* list, const TByteString& name, TRef<TJSONItem> item);
  static int32_t Add(TJSONList* list, StringView name, TRef<TJSONItem> item);
  // Appends without a name; the position, or -1 for a nil list. A nil item
  // is an assertion failure.
  static int32_t AddItem(TJSONList* list, TRef<TJSONItem> item);
  // Inserts without a name at index (0..Count); later items and names move
  // up. False (item released) for a nil list or an index out of range. A nil
  // item is an assertion failure.
  static bool InsertItem(TJSONList* list, int32_t index, TRef<TJSONItem> item);
  // Takes the item at index out (its name too) and hands over the list's
  // reference; nil out of range.
  static TRef<TJSONItem> ExtractAt(TJSONList* list, int32_t index);
  // Releases every item (their Parent cleared first) and forgets the names.
  static void Clear(TJSONList* list);
  // The child container named name. A child of that name that is not a
  // container is taken out and released, and a new empty container is added
  // under the name. Nil for a nil list.
  static TJSONObject* GetOrAddObject(TJSONList* list, const TByteString& name);
  static TJSONObject* GetOrAddObject(TJSONList* list, StringView name);

 private:
  friend class TJSONItem;
  // The exact-case index of the named items under the keyed hash: names
  // differing only in letter case are different members, and a shared
  // case-insensitive chain would make an object of such names cost the
  // square of its size. A name is held by at most one item (adding a
  // present name replaces its item); positions come from the items' Index.
  struct TNameHash {
    size_t operator()(const TByteString& name) const noexcept { return TKeyedStringHash{}(name.View()); }
  };
  std::unordered_map<TByteString, TJSONItem*, TNameHash> byName_;

  // Removes the slot at index without touching the item's reference.
  TJSONItem* RemoveAt(int32_t index);
  // Appends item (whose reference the list takes); returns its position.
  int32_t Append(TJSONItem* item);
  // Takes item out of the list that holds it, dropping that list's reference.
  static void TakeOutOfParent(TJSONItem* item);
};

// The tree builder the parser reports to.
class TJSONBuilder : public TCustomJSONBuilder {
 public:
  TJSONList* Current = nullptr;  // the list being filled; nil at the top
  TRef<TJSONItem> Root;          // the first item made
  int32_t Depth = 0;             // open containers

  // A second top-level container is an assertion failure.
  void BeginContainer(const TByteString& name, bool isObject) override;
  // Without an open container an assertion failure.
  void EndContainer() override;
  // The item of the value type: null; boolean (true only for "1"); string;
  // integer (32-bit, anything else 0); float (8 digits after the point).
  // Another type is an assertion failure.
  void AddValue(const TByteString& name, const TByteString& text, uint8_t valueType) override;

  // Releases the root and clears the fields (after a failed parse).
  void Reset();
  void Dispose() override;

 private:
  void Place(const TByteString& name, TRef<TJSONItem> item);
};

// The tree of the JSON text: an object, array or single value; nil for
// empty bytes and for malformed text (what was built is released).
TRef<TJSONItem> ParseJSON(const TByteString& bytes);
TRef<TJSONItem> ParseJSON(std::string_view bytes);
