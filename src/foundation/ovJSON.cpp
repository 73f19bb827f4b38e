/*
 * Builds, searches and edits a tree of reference-counted JSON items. ParseJSON runs the parser
 * with a TJSONBuilder, whose callbacks create items and place them in the list now open, then
 * moves the finished root out. In a container's TJSONList the item pointers, the names by
 * position, the hash index and each item's Parent and Index have to change together. Add, AddItem,
 * InsertItem, RemoveAt and Clear keep them in step, and the path functions change the tree through
 * these. Text names become bytes before a lookup.
 */
#include "foundation/ovJSON.h"

#include <cstdint>
#include <utility>

#include "foundation/ovException.h"
#include "foundation/ovUTF8.h"

namespace {

// Calls fn with each non-empty component of a "."-separated path; stops
// (false) when fn returns false.
template <typename Fn>
bool ForEachComponent(std::string_view path, Fn fn) {
  size_t start = 0;
  // For "a..b", "a" is passed on, the empty part at 2 is skipped because dot equals start, and "b"
  // ends at size 4, which sets start to 5 and ends the loop.
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    if (dot > start && !fn(TByteString(path.substr(start, dot - start)))) return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

// --- TJSONItem ---

void TJSONItem::Dispose() {
  // Reached with a parent only when someone released the list's reference.
  if (Parent) Parent->RemoveAt(Index);
  TRefObject::Dispose();
}

TJSONList* TJSONItem::Children() const { return nullptr; }

uint8_t TJSONItem::Kind() const { return jkNull; }

TRef<TJSONItem> TJSONItem::CreateNull() { return MakeRef<TJSONItem>(); }

TJSONList* TJSONItem::GetChildren(const TJSONItem* item) { return item ? item->Children() : nullptr; }

uint8_t TJSONItem::GetKind(const TJSONItem* item) { return item ? item->Kind() : jkNull; }

String TJSONItem::GetName(const TJSONItem* item) {
  return item ? TJSONList::GetName(item->Parent, item->Index) : String();
}

TByteString TJSONItem::GetNameBytes(const TJSONItem* item) {
  return item ? TJSONList::GetNameBytes(item->Parent, item->Index) : TByteString();
}

TByteString TJSONItem::GetBytes(const TJSONItem* item) { return item ? item->Value : TByteString(); }

String TJSONItem::AsString(const TJSONItem* item) {
  String s;
  if (item) UTF8DecodeRange(item->Value.Data(), item->Value.Length(), 0, item->Value.Length(), s);
  return s;
}

int32_t TJSONItem::AsInteger(const TJSONItem* item, int32_t def) {
  return item ? ByteStringToIntDef(item->Value, def) : def;
}

double TJSONItem::AsFloat(const TJSONItem* item, double def) {
  return item ? ByteStringToFloatDef(item->Value, def) : def;
}

bool TJSONItem::IsObject(const TJSONItem* item) {
  const uint8_t kind = GetKind(item);
  return kind == jkObject || (kind == jkArray && TJSONList::GetCount(item->Children()) == 0);
}

TJSONItem* TJSONItem::FindPath(TJSONItem* item, StringView path) {
  const TByteString bytes = ByteStringFromText(path);
  TJSONItem* current = item;
  ForEachComponent(bytes.View(), [&](const TByteString& name) {
    current = TJSONList::FindByName(GetChildren(current), name);
    return current != nullptr;
  });
  return current;
}

TJSONObject* TJSONItem::ForceObjectPath(TJSONItem* item, StringView path) {
  if (!GetChildren(item)) return nullptr;
  // Of the item classes only TJSONObject returns a child list, so the check above makes this cast
  // valid.
  auto* current = static_cast<TJSONObject*>(item);
  const TByteString bytes = ByteStringFromText(path);
  ForEachComponent(bytes.View(), [&](const TByteString& name) {
    current = TJSONList::GetOrAddObject(current->Children(), name);
    return true;
  });
  return current;
}

void TJSONItem::SetItem(TJSONItem* item, StringView path, TRef<TJSONItem> value) {
  const size_t dot = path.rfind(u'.');
  const StringView head = dot == StringView::npos ? StringView() : path.substr(0, dot);
  const StringView last = dot == StringView::npos ? path : path.substr(dot + 1);
  // For "a.b.c" head is "a.b" and last is "c"; without a dot head is empty and the item itself is
  // the container. Head is walked before last is checked, so "a." makes the container "a" and adds
  // nothing to it.
  TJSONObject* container = ForceObjectPath(item, head);
  if (!container || last.empty()) return;  // value is released on return
  TJSONList::Add(container->Children(), last, std::move(value));
}

// --- TJSONValue ---

uint8_t TJSONValue::Kind() const { return ValueKind; }

TRef<TJSONValue> TJSONValue::CreateBool(bool value) {
  return CreateString(TByteString(value ? "1" : "0"), jkBoolean);
}

TRef<TJSONValue> TJSONValue::CreateString(const TByteString& bytes, uint8_t kind) {
  auto v = MakeRef<TJSONValue>();
  v->Value = bytes;
  v->ValueKind = kind;
  return v;
}

TRef<TJSONValue> TJSONValue::CreateInt(int32_t value) {
  return CreateString(ByteStringFromInt(value), jkInteger);
}

TRef<TJSONValue> TJSONValue::CreateFloat(double value, int32_t digits) {
  return CreateString(ByteStringFromFloat(value, digits), jkFloat);
}

// --- TJSONObject ---

TJSONObject::TJSONObject() : ChildList(MakeRef<TJSONList>()) { ChildList->Owner = this; }

// Owner is a plain pointer, so it is cleared in case another reference keeps the list alive longer
// than this object. The base call comes last and leaves a parent that still holds the object.
void TJSONObject::Dispose() {
  if (ChildList) {
    TJSONList::Clear(ChildList.Get());
    ChildList->Owner = nullptr;
    ChildList.Reset();
  }
  TJSONItem::Dispose();
}

TJSONList* TJSONObject::Children() const { return ChildList.Get(); }

uint8_t TJSONObject::Kind() const {
  // Worked out on each call: the first named child turns an array into an object, and removing the
  // last named one turns it back. ChildList is tested because Dispose resets it.
  return ChildList && ChildList->Names.Count() > 0 ? jkObject : jkArray;
}

TRef<TJSONObject> TJSONObject::Create() { return MakeRef<TJSONObject>(); }

// --- TJSONList ---

void TJSONList::Dispose() {
  Clear(this);
  TRefObject::Dispose();
}

int32_t TJSONList::GetCount(const TJSONList* list) { return list ? list->Count() : 0; }

TJSONItem* TJSONList::GetItem(const TJSONList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  return list->Items[static_cast<size_t>(index)];
}

TByteString TJSONList::GetNameBytes(const TJSONList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Names.Count()) return TByteString();
  return list->Names.Item(index);
}

String TJSONList::GetName(const TJSONList* list, int32_t index) {
  const TByteString name = GetNameBytes(list, index);
  String s;
  UTF8DecodeRange(name.Data(), name.Length(), 0, name.Length(), s);
  return s;
}

int32_t TJSONList::IndexOfName(const TJSONList* list, const TByteString& name) {
  if (!list || name.IsEmpty()) return -1;
  const auto it = list->byName_.find(name);
  // The hash index leads to the item, not to a position, so when items shift only their Index
  // fields need renumbering.
  return it == list->byName_.end() ? -1 : it->second->Index;
}

int32_t TJSONList::IndexOfName(const TJSONList* list, StringView name) {
  return list ? IndexOfName(list, ByteStringFromText(name)) : -1;
}

TJSONItem* TJSONList::FindByName(const TJSONList* list, const TByteString& name) {
  return GetItem(list, IndexOfName(list, name));
}

TJSONItem* TJSONList::FindByName(const TJSONList* list, StringView name) {
  return GetItem(list, IndexOfName(list, name));
}

// The caller must have checked index. The list's reference is not dropped here but passes on with
// the returned pointer, which ExtractAt adopts.
TJSONItem* TJSONList::RemoveAt(int32_t index) {
  TJSONItem* item = Items[static_cast<size_t>(index)];
  Items.erase(Items.begin() + index);
  for (size_t i = static_cast<size_t>(index); i < Items.size(); ++i) Items[i]->Index = static_cast<int32_t>(i);
  if (index < Names.Count()) {
    if (!Names.Item(index).IsEmpty()) byName_.erase(Names.Item(index));
    // The hash entry went first because its key is read from Names. Removing index 2 from "a", "",
    // "b" leaves "a", "", which the loop trims to "a".
    Names.Delete(index);
    // Trailing empty names would make an unnamed list look like an object.
    while (Names.Count() > 0 && Names.Item(Names.Count() - 1).IsEmpty()) Names.Delete(Names.Count() - 1);
  }
  item->Parent = nullptr;
  item->Index = 0;
  return item;
}

int32_t TJSONList::Append(TJSONItem* item) {
  if (Items.size() == Items.capacity()) Items.reserve(Items.empty() ? 8 : Items.size() * 2);
  Items.push_back(item);
  return Count() - 1;
}

void TJSONList::TakeOutOfParent(TJSONItem* item) {
  if (!item->Parent) return;
  TRef<TJSONItem> taken = ExtractAt(item->Parent, item->Index);
  OV_ASSERT(taken.Get() == item, u"TJSONList.Extract: Item not in its Parent");
}

int32_t TJSONList::Add(TJSONList* list, const TByteString& name, TRef<TJSONItem> item) {
  if (!list) return -1;
  OV_ASSERT(item, u"TJSONList.Add{ID}: Item not Assigned");
  // Must come before the name lookup: if the item sits in this same list, removing it shifts
  // positions and may erase the entry the lookup would return.
  TakeOutOfParent(item.Get());
  const auto named = name.IsEmpty() ? list->byName_.end() : list->byName_.find(name);
  int32_t position;
  if (named != list->byName_.end()) {
    TJSONItem* old = named->second;
    position = old->Index;
    named->second = item.Detach();
    list->Items[static_cast<size_t>(position)] = named->second;
    // With Parent still set, the Dispose of old would call RemoveAt with its Index and take out
    // the item just placed in that slot.
    old->Parent = nullptr;
    old->Index = 0;
    old->Release();
  } else {
    TJSONItem* p = item.Detach();
    position = list->Append(p);
    // Names is padded up to the new position: after two unnamed items, adding "k" gives position 2
    // and Names "", "", "k". An unnamed item leaves Names as it is.
    if (!name.IsEmpty()) {
      while (list->Names.Count() < position) list->Names.Add(TByteString());
      list->Names.Add(name);
      list->byName_.emplace(name, p);
    }
  }
  TJSONItem* placed = list->Items[static_cast<size_t>(position)];
  placed->Parent = list;
  placed->Index = position;
  return position;
}

int32_t TJSONList::Add(TJSONList* list, StringView name, TRef<TJSONItem> item) {
  return Add(list, ByteStringFromText(name), std::move(item));
}

int32_t TJSONList::AddItem(TJSONList* list, TRef<TJSONItem> item) {
  if (!list) return -1;
  OV_ASSERT(item, u"TJSONList.AddItem: Item not Assigned");
  TakeOutOfParent(item.Get());
  TJSONItem* p = item.Detach();
  const int32_t position = list->Append(p);
  p->Parent = list;
  p->Index = position;
  return position;
}

bool TJSONList::InsertItem(TJSONList* list, int32_t index, TRef<TJSONItem> item) {
  if (!list) return false;
  OV_ASSERT(item, u"TJSONList.InsertItem: Item not Assigned");
  if (index < 0 || index > list->Count()) return false;
  // If the item comes from this same list, index counts positions after its removal: moving a in
  // a, b, c to index 2 gives b, c, a. Index 3 is lowered to 2, with the same result.
  TakeOutOfParent(item.Get());
  if (index > list->Count()) index = list->Count();  // it was taken out of this list
  TJSONItem* p = item.Detach();
  if (list->Items.size() == list->Items.capacity())
    list->Items.reserve(list->Items.empty() ? 8 : list->Items.size() * 2);
  list->Items.insert(list->Items.begin() + index, p);
  for (size_t i = static_cast<size_t>(index); i < list->Items.size(); ++i)
    list->Items[i]->Index = static_cast<int32_t>(i);
  // Names from index on shift with their items. Past the last name nothing shifts, and an empty
  // name added there would break the rule that Names never ends with one.
  if (index < list->Names.Count()) list->Names.Insert(index, TByteString());
  p->Parent = list;
  return true;
}

TRef<TJSONItem> TJSONList::ExtractAt(TJSONList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  return TRef<TJSONItem>::Adopt(list->RemoveAt(index));
}

void TJSONList::Clear(TJSONList* list) {
  if (!list) return;
  // The list is emptied and its items detached before the first Release, so an item's Dispose
  // finds no Parent and does not call back into a half-cleared list.
  std::vector<TJSONItem*> items = std::exchange(list->Items, {});
  list->Names.Clear();
  list->byName_.clear();
  for (TJSONItem* item : items) {
    item->Parent = nullptr;
    item->Index = 0;
  }
  for (TJSONItem* item : items) item->Release();
}

TJSONObject* TJSONList::GetOrAddObject(TJSONList* list, const TByteString& name) {
  if (!list) return nullptr;
  const int32_t position = IndexOfName(list, name);
  if (position >= 0) {
    TJSONItem* found = list->Items[static_cast<size_t>(position)];
    if (found->Kind() >= jkArray) return static_cast<TJSONObject*>(found);
    // The returned TRef is a temporary, so the old item is released at once. The new container is
    // appended and does not keep the old position: forcing "a" in {a:1,b:2} leaves the order b, a.
    ExtractAt(list, position);  // released here
  }
  TRef<TJSONObject> obj = TJSONObject::Create();
  TJSONObject* p = obj.Get();
  Add(list, name, std::move(obj));
  return p;
}

TJSONObject* TJSONList::GetOrAddObject(TJSONList* list, StringView name) {
  return GetOrAddObject(list, ByteStringFromText(name));
}

// --- TJSONBuilder ---

void TJSONBuilder::Place(const TByteString& name, TRef<TJSONItem> item) {
  // Copies the reference, so Root and the tree do not depend on each other. A scalar at the top
  // level has no list and is held by Root alone.
  if (!Root) Root = item;
  if (Current) TJSONList::Add(Current, name, std::move(item));
}

void TJSONBuilder::BeginContainer(const TByteString& name, bool isObject) {
  (void)isObject;  // objects and arrays are one class
  OV_ASSERT(Current || !Root, u"TJSONBuilder.BeginContainer: Root already Assigned");
  TRef<TJSONObject> obj = TJSONObject::Create();
  // Read before obj is moved away. Current switches only after Place, which still has to add the
  // container to the enclosing list.
  TJSONList* children = obj->Children();
  Place(name, std::move(obj));
  Current = children;
  ++Depth;
}

void TJSONBuilder::EndContainer() {
  OV_ASSERT(Depth >= 1 && Current, u"TJSONBuilder.EndContainer: No open Container");
  // Steps from the list to its container and on to the list holding that container. The root has
  // no Parent, so closing it makes Current nil.
  Current = Current->Owner ? Current->Owner->Parent : nullptr;
  --Depth;
}

void TJSONBuilder::AddValue(const TByteString& name, const TByteString& text, uint8_t valueType) {
  TRef<TJSONItem> item;
  switch (valueType) {
    case jkNull: item = TJSONItem::CreateNull(); break;
    case jkBoolean: item = TJSONValue::CreateBool(ByteStringToBool(text)); break;
    case jkString: item = TJSONValue::CreateString(text, jkString); break;
    case jkInteger: item = TJSONValue::CreateInt(ByteStringToInt(text)); break;
    case jkFloat: item = TJSONValue::CreateFloat(ByteStringToFloat(text), 8); break;
    default: OV_FAIL(u"TJSONBuilder.AddValue: Invalid Value Type");
  }
  Place(name, std::move(item));
}

void TJSONBuilder::Reset() {
  // Current points into the tree without holding a reference, so it is cleared before Root can
  // free that tree.
  Current = nullptr;
  Depth = 0;
  Root.Reset();
}

void TJSONBuilder::Dispose() {
  Reset();
  TCustomJSONBuilder::Dispose();
}

// --- Entry point ---

TRef<TJSONItem> ParseJSON(std::string_view bytes) {
  // The parser keeps its positions as int32_t, so a longer text would not fit its end offset.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return nullptr;
  TJSONParser parser;
  parser.Init(bytes);
  auto builder = MakeRef<TJSONBuilder>();
  if (!parser.Parse(builder.Get())) {
    builder->Reset();
    return nullptr;
  }
  // With Root moved out, the Reset below clears only the builder's borrowed pointer and depth, and
  // the tree lives on.
  TRef<TJSONItem> root = std::move(builder->Root);
  builder->Reset();
  return root;
}

TRef<TJSONItem> ParseJSON(const TByteString& bytes) { return ParseJSON(bytes.View()); }
