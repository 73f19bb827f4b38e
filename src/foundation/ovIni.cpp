/*
 * Reads, edits and writes a tree of sections, key lines, plain text lines and nested objects.
 * Parse takes lines from the parser and appends them to the innermost open object or the current
 * section, while edits go through InsertChild, which moves references and relies on InsertRaw and
 * ExtractRaw. Those two keep child indexes, the name table, the object and section lists and
 * ValueEnd in step. Lookups by name build the table on demand. Saving walks the tree with
 * WriteToIndented, into plain text or into an escaped form without real line breaks.
 */
#include "foundation/ovIni.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <string_view>

#include "foundation/ovByteStringUtils.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovStream.h"
#include "foundation/ovUTF8.h"

namespace {

// The value decoded from UTF-8; false (s empty) when it is not UTF-8.
bool DecodeBytes(const TByteString& bytes, String& s) {
  return UTF8DecodeRange(bytes.Data(), bytes.Length(), 0, bytes.Length(), s);
}

// The decimal digits of number ("-" for negatives) in digits; returns their count.
int32_t NumberDigits(int32_t number, uint8_t (&digits)[16]) {
  return IntToDigits(number, std::span<uint8_t>(digits), 0, 16);
}

// Byte strings made while a document is read: their bytes lie side by side
// in a few shared blocks, and key names and short values, which repeat
// through a document (the same keys in every object), share one array per
// text. Bounded: once full, further texts get arrays of their own.
class TSharedTexts {
 public:
  // Returns the array already kept for these bytes, or makes one and remembers it while there is
  // room. Empty texts bypass the table because an empty slot marks free space.
  TByteString Get(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kLongest) return arena_.Make(bytes);
    const uint32_t h = Hash(bytes);
    if (!slots_.empty()) {
      const uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
      // The probe ends at a free slot at the latest, and there is one because the table is at most
      // half full.
      for (uint32_t i = h & mask; !slots_[i].IsEmpty(); i = (i + 1) & mask)
        if (slots_[i].View() == bytes) return slots_[i];
    }
    TByteString s = arena_.Make(bytes);
    if (used_ < kMostTexts) {
      // 64 slots take 32 texts and the 33rd doubles them to 128. With kMostTexts texts the table
      // ends at 8192 slots.
      if (2 * (used_ + 1) > slots_.size()) Grow();
      Place(s, h);
      ++used_;
    }
    return s;
  }

 private:
  static constexpr size_t kLongest = 32;
  static constexpr size_t kMostTexts = 4096;

  // Keyed: texts chosen to crowd one run of slots would make every later
  // look-up walk that run.
  static uint32_t Hash(std::string_view bytes) { return static_cast<uint32_t>(KeyedHash(bytes)); }
  // Needs a table with a free slot, or the probe would not end; Get and Grow see to that.
  void Place(const TByteString& s, uint32_t h) {
    const uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
    uint32_t i = h & mask;
    while (!slots_[i].IsEmpty()) i = (i + 1) & mask;
    slots_[i] = s;
  }
  // Doubles the table (64 slots at first), at most half full.
  void Grow() {
    std::vector<TByteString> old = std::move(slots_);
    slots_ = std::vector<TByteString>(old.empty() ? 64 : 2 * old.size());
    for (TByteString& s : old)
      if (!s.IsEmpty()) Place(s, Hash(s.View()));
  }

  TByteArena arena_;
  std::vector<TByteString> slots_;  // open addressing, linear probing
  size_t used_ = 0;
};

// InsertChild takes a reference of its own for the list, so the one in item is released as usual
// on return.
template <typename T>
void Append(TIniList* list, TRef<T> item) {
  TIniList::InsertChild(list, list->Count(), item.Get());
}

}  // namespace

// Appends a new item that belongs to nobody yet: the list adopts the
// caller's reference (the reader's fast path; no checks are needed).
template <typename T>
void TIniList::Adopt(TRef<T> item) {
  // This skips the checks of InsertChild, so item must have no parent and a section may be adopted
  // only by a file. InsertRaw counts no reference, hence the Detach.
  InsertRaw(Count(), item.Detach());
}

namespace {

}  // namespace

// ===================== TIniItem =====================

TIniItem::TIniItem(TByteString name, TByteString value)
    : Name(std::move(name)), Value(std::move(value)) {}

// With a parent, the item is placed behind its last object or key, and the returned reference is
// separate from the one the parent holds.
TRef<TIniItem> TIniItem::Create(StringView name, StringView value, TIniList* parent) {
  auto item = MakeRef<TIniItem>(ByteStringFromText(name), ByteStringFromText(value));
  if (parent) {
    const int32_t position = CreatePosition(parent);
    OV_ASSERT(position <= parent->Count(), u"");
    TIniList::InsertChild(parent, position, item.Get());
  }
  return item;
}

// Objects is kept in index order, so its last member is the last object in the list. With objects
// at indexes 2 and 5 the answer is 6; without objects it is ValueEnd, just behind the last key.
int32_t TIniItem::CreatePosition(const TIniList* parent) {
  if (TObjectList::GetCount(parent->Objects.Get()) > 0) return parent->Objects->Items.back()->Index + 1;
  return parent->ValueEnd;
}

// The classes nest: everything is an Item, everything but a plain item is a List, and a File also
// counts as a Section.
bool TIniItem::IsA(TIniClass c) const noexcept {
  switch (c) {
    case TIniClass::Item:
      return true;
    case TIniClass::List:
      return class_ != TIniClass::Item;
    case TIniClass::Object:
      return class_ == TIniClass::Object;
    case TIniClass::Section:
      return class_ == TIniClass::Section || class_ == TIniClass::File;
    case TIniClass::File:
      return class_ == TIniClass::File;
  }
  return false;
}

void TIniItem::WriteTo(TTextSaver* saver) { WriteToIndented(saver, 0); }

// An item with neither name nor value writes an empty line, so blank lines survive a round trip. A
// named item without a value still writes its equals sign, which keeps it a key.
void TIniItem::WriteToIndented(TTextSaver* saver, int32_t indent) {
  if (!Name.IsEmpty() || !Value.IsEmpty()) {
    saver->WriteIndent(indent);
    if (!Name.IsEmpty()) {
      saver->WriteBytes(Name.View());
      saver->WriteBytes("=");
    }
    saver->WriteBytes(Value.View());
  }
  saver->WriteNewLine();
}

// A plain item has no children, so placing it in a list cannot close a cycle.
bool TIniItem::Contains(const TIniItem*) const { return false; }

// Plain items stand in no object or section list, so there is nothing to update; objects and
// sections override this.
void TIniItem::Link(bool) {}

TRef<TIniItem> TIniItem::Clone() const { return MakeRef<TIniItem>(Name, Value); }

// True for key lines only. InsertRaw moves ValueEnd by this answer, and lookups with keysOnly
// filter by it, so objects and nameless text lines are passed over.
bool TIniItem::HasValue() const { return class_ == TIniClass::Item && !Name.IsEmpty(); }

void TIniItem::Dispose() {
  // A list holds a reference to each child, so a child normally has no
  // parent here; if it still has one, it leaves without a second release.
  if (TIniList* parent = Parent) {
    OV_ASSERT(Index >= 0 && Index < parent->Count() && parent->Item(Index) == this,
              u"TIniItem.Index mismatch");
    parent->ExtractRaw(Index);
  }
  TTextWriter::Dispose();
}

// The reference the parent held goes to the caller: ExtractRaw releases nothing and Adopt counts
// nothing. An item without a parent gives nil.
TRef<TIniItem> TIniItem::Detach(TIniItem* item) {
  if (!item || !item->Parent) return nullptr;
  TIniList* parent = item->Parent;
  OV_ASSERT(item->Index >= 0 && item->Index < parent->Count() && parent->Item(item->Index) == item,
            u"TIniItem.Index mismatch");
  return TRef<TIniItem>::Adopt(parent->ExtractRaw(item->Index));
}

String TIniItem::GetName(const TIniItem* item) {
  String s;
  if (item) DecodeBytes(item->Name, s);
  return s;
}

void TIniItem::SetName(TIniItem* item, StringView name) {
  if (item) SetNameBytes(item, ByteStringFromText(name));
}

// A change of case alone is made in place; any other new name for an item in a list takes it out
// and puts it back at the same index.
void TIniItem::SetNameBytes(TIniItem* item, const TByteString& name) {
  if (!item) return;
  if (item->Name.IsEmpty() && name.IsEmpty()) return;
  if (!item->Name.IsEmpty() && !name.IsEmpty() && ByteStringCompareI(item->Name, name) == 0) {
    // Same hash: the item stays where it is.
    item->Name = name;
    return;
  }
  TIniList* parent = item->Parent;
  if (!parent) {
    item->Name = name;
    return;
  }
  const int32_t index = item->Index;
  OV_ASSERT(index >= 0 && index < parent->Count() && parent->Item(index) == item,
            u"TIniItem.Index mismatch");
  // ExtractRaw needs the old name to find the item's hash chain, and InsertRaw files it under the
  // new one. A key at index 2 with ValueEnd 3 that loses its name leaves ValueEnd at 2.
  TIniItem* taken = parent->ExtractRaw(index);
  taken->Name = name;
  parent->InsertRaw(index, taken);
}

// A nil item and a value that is not UTF-8 both give an empty string.
String TIniItem::GetString(const TIniItem* item) {
  String s;
  if (item) DecodeBytes(item->Value, s);
  return s;
}

void TIniItem::SetString(TIniItem* item, StringView text) {
  if (item) item->Value = ByteStringFromText(text);
}

TByteString TIniItem::GetBytes(const TIniItem* item) { return item ? item->Value : TByteString(); }

void TIniItem::SetBytes(TIniItem* item, const TByteString& bytes) {
  if (item) item->Value = bytes;
}

TCommaList TIniItem::GetSeparated(const TIniItem* item, uint8_t separator) {
  TCommaList list;
  if (item) list.Split(item->Value, separator);
  return list;
}

// Answers the 0-based place of the first text that equals the value. A nil item, a value that is
// not UTF-8 and a value not among the texts all give def.
int32_t TIniItem::IndexOfValue(const TIniItem* item, std::span<const String> texts, bool ignoreCase,
                               int32_t def) {
  String value;
  if (!item || !DecodeBytes(item->Value, value)) return def;
  for (size_t i = 0; i < texts.size(); ++i)
    if (ignoreCase ? SameTextFolded(value, texts[i]) : value == texts[i]) return static_cast<int32_t>(i);
  return def;
}

int32_t TIniItem::AsInteger(const TIniItem* item, int32_t def) {
  return item ? ByteStringToIntDef(item->Value, def) : def;
}

int64_t TIniItem::AsInt64(const TIniItem* item, int64_t def) {
  return item ? ByteStringToInt64Def(item->Value, def) : def;
}

double TIniItem::AsFloat(const TIniItem* item, double def) {
  return item ? ByteStringToFloatDef(item->Value, def) : def;
}

// Only the single characters 1 and 0 count; an empty value, 01 or true gives def.
bool TIniItem::AsBoolean(const TIniItem* item, bool def) {
  if (!item || item->Value.Length() != 1) return def;
  const uint8_t b = ByteStringByteAt(item->Value, 0);
  return b == '1' ? true : b == '0' ? false : def;
}

void TIniItem::SetInteger(TIniItem* item, int32_t value) {
  if (item) item->Value = ByteStringFromInt(value);
}

void TIniItem::SetInt64(TIniItem* item, int64_t value) {
  if (!item) return;
  TByteStringBuilder builder;
  builder.AddInt64(-1, value);
  item->Value = TrimArrayToCount(builder);
}

void TIniItem::SetFloat(TIniItem* item, double value) {
  if (item) item->Value = ByteStringFromFloat(value, 16);
}

void TIniItem::SetBoolean(TIniItem* item, bool value) {
  if (item) item->Value = TByteString(value ? "1" : "0");
}

// ===================== TObjectList =====================

int32_t TObjectList::GetCount(const TObjectList* list) { return list ? list->Count() : 0; }

// An index out of range gives nil, which lets NextObject ask for the place behind the last object.
TIniList* TObjectList::GetItem(const TObjectList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  return list->Items[static_cast<size_t>(index)];
}

// Relies on InsertRaw having renumbered the children before it calls Link. With members at indexes
// 1, 4 and 7, one at 5 moves the last a place back and gets ListIndex 2.
void TObjectList::Insert(TIniList* member) {
  if (Items.capacity() == 0) Items.reserve(8);
  // From the end backwards while the member before has a larger index: a
  // document being read only ever appends.
  size_t i = Items.size();
  Items.push_back(nullptr);
  while (i > 0 && Items[i - 1]->Index > member->Index) {
    Items[i] = Items[i - 1];
    Items[i]->ListIndex = static_cast<int32_t>(i);
    --i;
  }
  Items[i] = member;
  member->ListIndex = static_cast<int32_t>(i);
}

// ListIndex gives the place without a search, so the members behind the gap must be renumbered at
// once.
void TObjectList::Remove(TIniList* member, const char16_t* mismatchText) {
  const int32_t i = member->ListIndex;
  OV_ASSERT(i >= 0 && i < Count() && Items[static_cast<size_t>(i)] == member, mismatchText);
  Items.erase(Items.begin() + i);
  for (size_t k = static_cast<size_t>(i); k < Items.size(); ++k) Items[k]->ListIndex = static_cast<int32_t>(k);
  member->ListIndex = 0;
}

TIniSection* TSectionList::GetItem(const TSectionList* list, int32_t index) {
  return static_cast<TIniSection*>(TObjectList::GetItem(list, index));
}

// ===================== TIniList =====================

TIniList::TIniList(bool withBlankItem) : TIniList(TIniClass::List, withBlankItem) {}

TIniList::TIniList(TIniClass c, bool withBlankItem) : TIniItem(c) {
  // The blank line leaves ValueEnd at 0, so keys added later go in front of it and it stays behind
  // them as a separator.
  if (withBlankItem) Append(this, MakeRef<TIniItem>());
}

// Climbs from item through its parents, so the cost is the depth of item and not the size of this
// list.
bool TIniList::Contains(const TIniItem* item) const {
  // The list itself counts too, so that a list is never placed inside itself.
  for (const TIniItem* p = item; p; p = p->Parent)
    if (p == this) return true;
  return false;
}

// Copies the whole subtree, each child through its own Clone; the copy has no parent.
TRef<TIniItem> TIniList::Clone() const {
  TRef<TIniList> copy = CreateSame();
  copy->Name = Name;
  copy->Value = Value;
  copy->AppendClonesOf(this);
  // Set last, because the insertions move it and may end elsewhere. Key, text line, key with the
  // last key deleted has ValueEnd 2, while adding the two remaining lines anew gives 1.
  copy->ValueEnd = ValueEnd;
  return copy;
}

void TIniList::AppendClonesOf(const TIniList* source) {
  if (Items.capacity() < source->Items.size()) Items.reserve(source->Items.size());
  for (const TIniItem* child : source->Items) Append(this, child->Clone());
}

bool TIniList::HasValue() const { return false; }

// Gives Clone an empty list of the same class. It has no blank line of its own, since the cloned
// children bring theirs.
TRef<TIniList> TIniList::CreateSame() const { return MakeRef<TIniList>(false); }

// Empties the list and cuts the children's links before the first release. A child that still had
// its Parent set would try, when disposed of, to leave a list that no longer holds it.
void TIniList::Clear() {
  Objects.Reset();
  std::vector<TIniItem*> items = std::move(Items);
  Items = {};
  DropBuckets();
  ValueEnd = 0;
  NamedCount = 0;
  for (TIniItem* child : items) {
    child->Parent = nullptr;
    child->Index = 0;
    child->HashNext = nullptr;
  }
  for (TIniItem* child : items) child->Release();
}

// Replaces the children and leaves the list's own name and value alone. A list is cloned child by
// child, any other writer is saved as text and parsed, and nil just clears.
void TIniList::Assign(TTextWriter* source) {
  if (source == this) return;
  if (auto* list = dynamic_cast<TIniList*>(source)) {
    // Clone first: the source may lie inside this list.
    std::vector<TRef<TIniItem>> clones;
    clones.reserve(list->Items.size());
    for (const TIniItem* child : list->Items) clones.push_back(child->Clone());
    Clear();
    // AddChild makes its checks for each clone, so a section raises EInvalidCast unless this list
    // is a file.
    for (auto& clone : clones) AddChild(this, clone.Get());
    return;
  }
  Clear();
  if (!source) return;
  std::string text;
  TIniParserParams params;
  InitParserFromWriter(params, source, text);
  // Text lines at the start are skipped; a key line starts the content, a
  // header opens it, an end line closes it at once.
  for (;;) {
    if (params.AtEnd()) return;
    const int32_t lineStart = params.Text.Position;
    const TIniLineKind kind = TIniParser::NextLine(params);
    if (kind == iniText) continue;
    if (kind == iniEnd) return;
    // A key line is content itself, so Parse must read it again; a header has done its work and is
    // left behind.
    if (kind == iniKey) params.Text.Position = lineStart;
    break;
  }
  // Without a section parent, Parse stops at the next header or at an end line that closes no open
  // object, so a single body is read.
  TIniFile::Parse(this, params, nullptr);
}

void TIniList::Dispose() {
  Clear();
  TIniItem::Dispose();
}

int32_t TIniList::AddChild(TIniList* list, TIniItem* item) {
  if (!list) return -1;
  const int32_t index = list->Count();
  if (!InsertChild(list, index, item)) return -1;
  // Not the count taken above: an item that was already in this list leaves a gap. Moving item 0
  // of three to the end gives 2, not 3.
  return item->Index;
}

// Inserts item before the child now at index, moving it out of its present parent if it has one.
// False, with nothing changed, means a nil argument, an index out of range or a list that is item
// itself or lies inside it.
bool TIniList::InsertChild(TIniList* list, int32_t index, TIniItem* item) {
  if (!list || !item || index < 0 || index > list->Count()) return false;
  if (item->Contains(list)) return false;
  // TIniSection::Link casts its parent to TIniFile, so another parent is refused here, before
  // anything has moved.
  if (item->IsA(TIniClass::Section) && !list->IsA(TIniClass::File))
    throw EInvalidCast(u"Invalid type cast");
  if (TIniList* parent = item->Parent) {
    // The index counts the item itself while it is still in place. For the item at 1, targets 1
    // and 2 mean no move, and target 4 becomes 3 once the item is out.
    if (parent == list && index >= item->Index) {
      if (index <= item->Index + 1) return true;
      --index;  // allow for the removal
    }
    OV_ASSERT(item->Index >= 0 && item->Index < parent->Count() && parent->Item(item->Index) == item,
              u"TIniItem.Index mismatch");
    parent->ExtractRaw(item->Index);  // the parent's reference moves along
  } else {
    // A list holds one reference per child. A moved item brings its old parent's along; one
    // without a parent gets it here.
    item->AddRef();
  }
  list->InsertRaw(index, item);
  return true;
}

// Takes over one reference without counting it. Indexes and Parent are set before LinkHash and
// Link run, since hash chains and object lists are ordered by Index and Link reads Parent.
void TIniList::InsertRaw(int32_t index, TIniItem* item) {
  OV_ASSERT(index >= 0 && index <= Count(), u"");
  if (Items.capacity() == 0) Items.reserve(16);
  Items.insert(Items.begin() + index, item);
  for (size_t i = static_cast<size_t>(index); i < Items.size(); ++i) Items[i]->Index = static_cast<int32_t>(i);
  item->Parent = this;
  item->HashNext = nullptr;
  if (!item->Name.IsEmpty()) {
    if (!Buckets.empty()) {
      // The table holds at most as many names as buckets; with 16 buckets the 17th named child
      // drops it.
      if (NamedCount < static_cast<int32_t>(Buckets.size()))
        LinkHash(item);
      else
        DropBuckets();  // full: the next lookup builds a larger table
    }
    ++NamedCount;
  }
  item->Link(true);
  // ValueEnd lies just behind the last key. Inserting in front of it shifts it by one, and a key
  // at or behind it draws it along: with ValueEnd 2, a key at index 5 makes it 6.
  if (index < ValueEnd)
    ++ValueEnd;
  else if (item->HasValue())
    ValueEnd = index + 1;
}

// Undoes InsertRaw and hands the list's reference to the caller. Link and UnlinkHash come first,
// while Parent, the indexes and the hash link are still in place.
TIniItem* TIniList::ExtractRaw(int32_t index) {
  OV_ASSERT(index >= 0 && index < Count(), u"");
  TIniItem* item = Items[static_cast<size_t>(index)];
  item->Link(false);
  if (!item->Name.IsEmpty()) {
    if (!Buckets.empty()) UnlinkHash(item);
    --NamedCount;
  }
  Items.erase(Items.begin() + index);
  for (size_t i = static_cast<size_t>(index); i < Items.size(); ++i) Items[i]->Index = static_cast<int32_t>(i);
  item->Parent = nullptr;
  item->Index = 0;
  item->HashNext = nullptr;
  // The insertion point follows the lines before it, so that new keys stay
  // right after the last key also after deletions.
  if (index < ValueEnd) --ValueEnd;
  return item;
}

TRef<TIniItem> TIniList::ExtractAt(TIniList* list, int32_t index) {
  if (!list || index < 0 || index >= list->Count()) return nullptr;
  return TRef<TIniItem>::Adopt(list->ExtractRaw(index));
}

int32_t TIniList::GetCount(const TIniList* list) { return list ? list->Count() : 0; }

// Both overloads must give equal values for equal names whatever their case, because children are
// filed by their bytes and mostly looked up by text.
uint64_t TIniList::NameHash(const TByteString& name, int32_t start, int32_t length) {
  return ByteStringKeyedHash(name, start, length);
}

uint64_t TIniList::NameHash(StringView name, int32_t start, int32_t length) {
  return TextKeyedHash(name, start, length);
}

// Uses the top bits of the hash: with 16 buckets the shift is 60, leaving a number from 0 to 15.
// The count must be a power of two above 1, since a shift by 64 is undefined.
size_t TIniList::BucketOf(uint64_t hash, size_t bucketCount) {
  const int shift = 64 - std::countr_zero(bucketCount);
  return static_cast<size_t>(hash >> shift);
}

// The descending order makes Lookup meet the last of several children with the same name first,
// the same one it finds after a rebuild.
void TIniList::LinkHash(TIniItem* item) {
  TIniItem** link = &Buckets[BucketOf(NameHash(item->Name), Buckets.size())];
  // Chains run in descending index order.
  while (*link && (*link)->Index >= item->Index) link = &(*link)->HashNext;
  item->HashNext = *link;
  *link = item;
}

// Searches the bucket of the present Name, so a name must not change while the item is linked.
void TIniList::UnlinkHash(TIniItem* item) {
  TIniItem** link = &Buckets[BucketOf(NameHash(item->Name), Buckets.size())];
  while (*link && *link != item) link = &(*link)->HashNext;
  OV_ASSERT(*link == item, u"");
  *link = item->HashNext;
  item->HashNext = nullptr;
}

// Makes at least as many buckets as there are names, and at least 16: 17 names get 32.
void TIniList::BuildBuckets() {
  size_t n = 16;
  while (static_cast<int64_t>(n) < NamedCount) n *= 2;
  Buckets.assign(n, nullptr);
  // Pushing in document order leaves every chain in descending index order.
  for (TIniItem* child : Items) {
    if (child->Name.IsEmpty()) continue;
    TIniItem*& head = Buckets[BucketOf(NameHash(child->Name), n)];
    child->HashNext = head;
    head = child;
  }
}

// The children's HashNext links are left as they are; BuildBuckets sets them anew for every named
// child.
void TIniList::DropBuckets() {
  Buckets = {};
  bucketsReady_.store(false, std::memory_order_relaxed);
}

// Lets several threads look up names in a list that none of them changes. The release store
// publishes the finished table to threads whose acquire load sees true, and the second test under
// the lock keeps a waiting thread from building it again. One lock serves all lists.
void TIniList::EnsureBuckets() const {
  if (bucketsReady_.load(std::memory_order_acquire)) return;
  static std::mutex buildLock;
  std::lock_guard guard(buildLock);
  if (bucketsReady_.load(std::memory_order_relaxed)) return;
  const_cast<TIniList*>(this)->BuildBuckets();
  bucketsReady_.store(true, std::memory_order_release);
}

// Walks one hash chain and returns the first item that passes, which is the one with the highest
// index. Different names can share a bucket, so match must compare the name itself. With keysOnly
// the class c is ignored and only key lines count.
template <typename Match>
TIniItem* TIniList::Lookup(uint64_t hash, TIniClass c, bool keysOnly, Match&& match) const {
  if (NamedCount == 0) return nullptr;
  // The table is a cache built at the first lookup that needs it.
  EnsureBuckets();
  for (TIniItem* item = Buckets[BucketOf(hash, Buckets.size())]; item; item = item->HashNext)
    if ((keysOnly ? item->HasValue() : item->IsA(c)) && match(item)) return item;
  return nullptr;
}

// An empty name finds nothing, as nameless children are not in the table.
TIniItem* TIniList::FindChild(const TIniList* list, StringView name, TIniClass c) {
  if (!list || name.empty()) return nullptr;
  return list->Lookup(NameHash(name), c, false, [&](const TIniItem* item) {
    return ByteStringCompareTextI(item->Name, name) == 0;
  });
}

TIniItem* TIniList::FindChildRange(const TIniList* list, StringView text, int32_t start,
                                   int32_t length, TIniClass c) {
  if (!list) return nullptr;
  // Clamped once here so that the hash and the comparison cover the same units. For a text of 5
  // units, start 3 and length 9 become 3 and 2.
  start = std::clamp<int32_t>(start, 0, static_cast<int32_t>(text.size()));
  length = std::clamp<int32_t>(length, 0, static_cast<int32_t>(text.size()) - start);
  if (length == 0) return nullptr;
  return list->Lookup(NameHash(text, start, length), c, false, [&](const TIniItem* item) {
    return ByteStringCompareTextRangeI(item->Name, 0, kWholeRange, text, start, length) == 0;
  });
}

TIniItem* TIniList::FindItem(const TIniList* list, StringView name) {
  if (!list || name.empty()) return nullptr;
  return list->Lookup(NameHash(name), TIniClass::Item, true, [&](const TIniItem* item) {
    return ByteStringCompareTextI(item->Name, name) == 0;
  });
}

TIniItem* TIniList::FindItemRange(const TIniList* list, const TByteString& bytes, int32_t start,
                                  int32_t length) {
  if (!list || ByteStringClampCount(bytes, start, length) == 0) return nullptr;
  return list->Lookup(NameHash(bytes, start, length), TIniClass::Item, true,
                      [&](const TIniItem* item) {
                        return ByteStringCompareI(item->Name, bytes, start, length) == 0;
                      });
}

// Finds the key made of name and number without joining them. For Item and 12 the hash is that of
// Item12, and the match compares the last two bytes with the digits and the rest with Item,
// ignoring case.
TIniItem* TIniList::FindItemIndexed(const TIniList* list, StringView name, int32_t number) {
  if (!list || name.empty()) return nullptr;
  uint8_t digits[16];
  const int32_t n = NumberDigits(number, digits);
  TKeyedHasher hasher;
  AddTextFolded(hasher, name);
  for (int32_t i = 0; i < n; ++i) hasher.AddByte(digits[i]);  // digits fold to themselves
  return list->Lookup(hasher.Finish(), TIniClass::Item, true, [&](const TIniItem* item) {
    const int32_t length = item->Name.Length();
    // The length is tested first because memcmp would otherwise start before the name.
    if (length <= n || std::memcmp(item->Name.Data() + (length - n), digits, static_cast<size_t>(n)) != 0)
      return false;
    return ByteStringCompareTextRangeI(item->Name, 0, length - n, name, 0, kWholeRange) == 0;
  });
}

TIniItem* TIniList::GetOrAddItem(TIniList* list, StringView name) {
  if (!list || name.empty()) return nullptr;
  if (TIniItem* item = FindItem(list, name)) return item;
  auto item = MakeRef<TIniItem>(ByteStringFromText(name), TByteString());
  OV_ASSERT(list->ValueEnd <= list->Count(), u"");
  // A new key goes right behind the last one, in front of trailing blank lines and objects. The
  // list keeps it alive after the local reference ends.
  InsertChild(list, list->ValueEnd, item.Get());
  return item.Get();
}

TIniItem* TIniList::GetOrAddItemIndexed(TIniList* list, StringView name, int32_t number) {
  if (!list || name.empty()) return nullptr;
  if (TIniItem* item = FindItemIndexed(list, name, number)) return item;
  uint8_t digits[16];
  const int32_t n = NumberDigits(number, digits);
  String full(name);
  full += FromASCII(std::string_view(reinterpret_cast<const char*>(digits), static_cast<size_t>(n)));
  return GetOrAddItem(list, full);
}

// An empty name means the list itself, so callers reach keys outside the sections in the same way
// as those inside.
TIniList* TIniList::FindSection(TIniList* list, StringView name) {
  if (!list) return nullptr;
  if (name.empty()) return list;
  return static_cast<TIniList*>(FindChild(list, name, TIniClass::Section));
}

TIniList* TIniList::GetOrAddSection(TIniList* list, StringView name) {
  if (!list) return nullptr;
  if (name.empty()) return list;
  if (TIniList* section = FindSection(list, name)) return section;
  // Starts with a blank line, which stays behind the keys added later and so separates the section
  // from the next header when saved.
  auto section = MakeRef<TIniSection>(true);
  section->Name = ByteStringFromText(name);
  AddChild(list, section.Get());
  return section.Get();
}

TIniObject* TIniList::FindObject(const TIniList* list, StringView name) {
  return static_cast<TIniObject*>(FindChild(list, name, TIniClass::Object));
}

// Tells objects of the same name apart by their value, ignoring case in both; among equal ones the
// last is found.
TIniObject* TIniList::FindObjectWithValue(const TIniList* list, StringView name, StringView value) {
  if (!list || name.empty()) return nullptr;
  return static_cast<TIniObject*>(list->Lookup(NameHash(name), TIniClass::Object, false, [&](const TIniItem* item) {
    return ByteStringCompareTextI(item->Name, name) == 0 && ByteStringCompareTextI(item->Value, value) == 0;
  }));
}

TIniObject* TIniList::FirstObject(const TIniList* list) {
  if (!list) return nullptr;
  return static_cast<TIniObject*>(TObjectList::GetItem(list->Objects.Get(), 0));
}

// Each part in front of a separator names a container and the rest names a child in it. From a
// top-level file, Main:Shape:Width leads to section Main, its object Shape and the key Width. With
// create, whatever is absent on the way is made.
TIniItem* TIniList::GetPath(TIniList* list, StringView path, char16_t separator, bool create) {
  TIniList* current = list;
  size_t start = 0;
  for (;;) {
    if (!current) return nullptr;
    const size_t cut = path.find(separator, start);
    if (cut == StringView::npos) break;
    const StringView part = path.substr(start, cut - start);
    start = cut + 1;
    TIniList* next = nullptr;
    // Only a file without a parent is searched for sections; at any other level a part names an
    // object.
    if (current->IsA(TIniClass::File) && !current->Parent) {
      next = static_cast<TIniList*>(FindChild(current, part, TIniClass::Section));
      if (!next && create) next = GetOrAddSection(current, part);
    } else {
      // An empty part stands for the first object, or with create for a new nameless one when
      // there is none.
      next = part.empty() ? FirstObject(current)
                          : static_cast<TIniList*>(FindChild(current, part, TIniClass::Object));
      if (!next && create) {
        TRef<TIniObject> object = TIniObject::Create(u"", u"", current);
        if (!part.empty()) TIniItem::SetName(object.Get(), part);
        next = object.Get();
      }
    }
    current = next;
  }
  const int32_t lastStart = static_cast<int32_t>(start);
  const int32_t lastLength = static_cast<int32_t>(path.size() - start);
  // An empty path, or one that ends in a separator, answers the container reached so far.
  if (lastLength == 0) return current;
  // Any named child will do here, so the last part may also name an object or a section.
  if (TIniItem* item = FindChildRange(current, path, lastStart, lastLength, TIniClass::Item)) return item;
  if (!create) return nullptr;
  const StringView last = path.substr(start);
  if (TIniItem* item = FindItem(current, last)) return item;
  return GetOrAddItem(current, last);
}

TIniItem* TIniList::GetOrAddPath(TIniList* list, StringView path) { return GetPath(list, path, u':', true); }

// A value that is not UTF-8 gives def, as an absent key does.
String TIniList::ReadItemString(const TIniList* list, StringView name, StringView def) {
  const TIniItem* item = FindItem(list, name);
  String s;
  if (!item || !DecodeBytes(item->Value, s)) return String(def);
  return s;
}

bool TIniList::ReadItemBool(const TIniList* list, StringView name, bool def) {
  return TIniItem::AsBoolean(FindItem(list, name), def);
}

void TIniList::WriteItemString(TIniList* list, StringView name, StringView text) {
  TIniItem::SetString(GetOrAddItem(list, name), text);
}

// The helpers accept nil, so a missing section or key falls through to def without tests here. The
// other readers rely on the same chain.
String TIniList::ReadString(TIniList* list, StringView section, StringView key, StringView def) {
  return ReadItemString(FindSection(list, section), key, def);
}

int32_t TIniList::ReadInteger(TIniList* list, StringView section, StringView key, int32_t def) {
  return TIniItem::AsInteger(FindItem(FindSection(list, section), key), def);
}

double TIniList::ReadFloat(TIniList* list, StringView section, StringView key, double def) {
  return TIniItem::AsFloat(FindItem(FindSection(list, section), key), def);
}

bool TIniList::ReadBool(TIniList* list, StringView section, StringView key, bool def) {
  return TIniItem::AsBoolean(FindItem(FindSection(list, section), key), def);
}

// Section and key are made as needed. With an empty key GetOrAddItem gives nil and no value is
// written, but the section has been made by then.
void TIniList::WriteString(TIniList* list, StringView section, StringView key, StringView value) {
  TIniItem::SetString(GetOrAddItem(GetOrAddSection(list, section), key), value);
}

void TIniList::WriteInteger(TIniList* list, StringView section, StringView key, int32_t value) {
  TIniItem::SetInteger(GetOrAddItem(GetOrAddSection(list, section), key), value);
}

// ===================== TIniObject =====================

TRef<TIniObject> TIniObject::Create(StringView name, StringView value, TIniList* parent) {
  auto object = MakeRef<TIniObject>();
  object->Name = ByteStringFromText(name);
  object->Value = ByteStringFromText(value);
  if (parent) {
    const int32_t position = CreatePosition(parent);
    OV_ASSERT(position <= parent->Count(), u"");
    InsertChild(parent, position, object.Get());
  }
  return object;
}

// Objects is made with the first object and holds plain pointers; the counted reference is the one
// in Items.
void TIniObject::Link(bool attached) {
  if (attached) {
    if (!Parent->Objects) Parent->Objects = MakeRef<TObjectList>();
    Parent->Objects->Insert(this);
  } else {
    OV_ASSERT(Parent->Objects, u"TIniObject.ObjectIndex mismatch");
    Parent->Objects->Remove(this, u"TIniObject.ObjectIndex mismatch");
  }
}

void TIniObject::WriteToIndented(TTextSaver* saver, int32_t indent) {
  saver->WriteIndent(indent);
  if (Name.IsEmpty() && Value.IsEmpty()) {
    saver->WriteBytes("object");
  } else {
    saver->WriteBytes("object ");
    saver->WriteBytes(Name.View());
    // The colon appears only with a value; an object with a value but no name is written as object
    // :value.
    if (!Value.IsEmpty()) {
      saver->WriteBytes(":");
      saver->WriteBytes(Value.View());
    }
  }
  saver->WriteNewLine();
  for (TIniItem* child : Items) child->WriteToIndented(saver, indent + 2);
  saver->WriteIndent(indent);
  saver->WriteBytes("end");
  saver->WriteNewLine();
}

TRef<TIniList> TIniObject::CreateSame() const { return MakeRef<TIniObject>(); }

// Steps by the place in Objects, so the lines between two objects cost nothing. After the last
// object the answer is nil.
TIniObject* TIniObject::NextObject(const TIniObject* object, const TIniList* list) {
  if (!object) return nullptr;
  OV_ASSERT(list && object->Parent == list, u"");
  return static_cast<TIniObject*>(TObjectList::GetItem(list->Objects.Get(), object->ListIndex + 1));
}

// ===================== TIniSection =====================

void TIniSection::Link(bool attached) {
  auto* document = static_cast<TIniFile*>(Parent);  // checked when the section was placed
  if (attached)
    document->Sections->Insert(this);
  else
    document->Sections->Remove(this, u"TIniSection.SectionIndex mismatch");
}

// Writes no closing line, since the next header ends a section; its children are not indented
// further.
void TIniSection::WriteToIndented(TTextSaver* saver, int32_t indent) {
  saver->WriteBytes("[");
  saver->WriteBytes(Name.View());
  saver->WriteBytes("]");
  saver->WriteNewLine();
  for (TIniItem* child : Items) child->WriteToIndented(saver, indent);
}

TRef<TIniList> TIniSection::CreateSame() const { return MakeRef<TIniSection>(false); }

// ===================== TIniFile =====================

TIniFile::TIniFile() : TIniSection(TIniClass::File, false), Sections(MakeRef<TSectionList>()) {}

void TIniFile::WriteToIndented(TTextSaver* saver, int32_t indent) {
  for (TIniItem* child : Items) child->WriteToIndented(saver, indent);
}

TRef<TIniList> TIniFile::CreateSame() const { return MakeRef<TIniFile>(); }

void TIniFile::Clear() {
  // Cleared by hand because TIniList::Clear lets the children go without calling Link, and the
  // plain pointers here would outlive their sections. Sections may be nil after Dispose has reset
  // it.
  if (Sections) Sections->Items.clear();
  TIniSection::Clear();
}

// Lists are cloned by the base. Any other writer is parsed with this file as section parent, so
// its sections are kept, and a text nested too deeply leaves the file empty.
void TIniFile::Assign(TTextWriter* source) {
  if (source == this) return;
  if (!source || dynamic_cast<TIniList*>(source)) {
    TIniSection::Assign(source);
    return;
  }
  Clear();
  std::string text;
  TIniParserParams params;
  InitParserFromWriter(params, source, text);
  if (!Parse(this, params, this)) Clear();
}

void TIniFile::Dispose() {
  Clear();
  Sections.Reset();
  TIniSection::Dispose();
}

// Appends lines to list until the text ends. A header changes the section when there is a
// sectionParent and otherwise ends the reading. False means that objects nest deeper than
// kMaxIniDepth; what was read by then stays, so callers that want all or nothing clear it.
bool TIniFile::Parse(TIniList* list, TIniParserParams& params, TIniFile* sectionParent) {
  TIniList* top = list;        // the list that takes lines outside objects
  std::vector<TIniList*> open;  // the objects being read, innermost last
  TSharedTexts texts;
  while (!params.AtEnd()) {
    const TIniLineKind kind = TIniParser::NextLine(params);
    TIniList* current = open.empty() ? top : open.back();
    switch (kind) {
      case iniText:
        current->Adopt(MakeRef<TIniItem>(TByteString(), texts.Get(params.Value())));
        break;
      case iniKey:
        current->Adopt(MakeRef<TIniItem>(texts.Get(params.Name()), texts.Get(params.Value())));
        break;
      case iniSection: {
        // A header ends every object left open, and opens its section.
        open.clear();
        if (!sectionParent) return true;
        TByteString name(params.Name());
        TIniList* section = nullptr;
        // A repeated header continues the section already there, so both bodies end up in one.
        // Nameless headers make a new section each time.
        if (!name.IsEmpty())
          section = static_cast<TIniList*>(sectionParent->Lookup(
              NameHash(name), TIniClass::Section, false,
              [&](const TIniItem* item) { return ByteStringCompareI(item->Name, name) == 0; }));
        if (!section) {
          auto fresh = MakeRef<TIniSection>(false);
          fresh->Name = name;
          section = fresh.Get();
          sectionParent->Adopt(std::move(fresh));
        }
        top = section;
        break;
      }
      case iniObject: {
        // Tested before the object is made. The limit also bounds the recursion of methods such as
        // WriteToIndented and Clone on what was read.
        if (static_cast<int32_t>(open.size()) >= kMaxIniDepth) return false;
        auto object = MakeRef<TIniObject>();
        object->Name = texts.Get(params.Name());
        object->Value = texts.Get(params.Value());
        open.push_back(object.Get());
        // current was chosen before the push, so the object goes into the list around it, which
        // owns it from here on; open keeps plain pointers.
        current->Adopt(std::move(object));
        break;
      }
      case iniEnd:
        // Closes the innermost object. With none open, a document keeps the line as text so that
        // saving writes it back, while a single body ends here.
        if (!open.empty())
          open.pop_back();
        else if (sectionParent)
          current->Adopt(MakeRef<TIniItem>(TByteString(), TByteString("end")));
        else
          return true;
        break;
    }
  }
  return true;
}

// Clears first, so after any failure the file is empty and holds neither old nor partial content.
bool TIniFile::LoadFromText(std::string_view utf8) {
  Clear();
  if (static_cast<int64_t>(utf8.size()) >= kMaxIniTextSize) return false;
  TIniParserParams params;
  params.Init(utf8);
  if (!Parse(this, params, this)) {
    Clear();
    return false;
  }
  return true;
}

bool TIniFile::LoadFromStream(TStream* stream) {
  Clear();
  std::string_view inPlace;
  // Bytes the stream can show in place are parsed without a copy; otherwise text holds them until
  // LoadFromText returns.
  if (ViewStreamUTF8(stream, inPlace)) return LoadFromText(inPlace);
  std::string text;
  if (!ReadStreamText(stream, false, text)) return false;
  return LoadFromText(text);
}

bool TIniFile::LoadFromFile(const String& fileName) {
  Clear();
  TRef<TStream> stream;
  try {
    stream = ovStream::ReadFile(fileName);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
    return false;  // a file that cannot be opened
  }
  if (!stream) return false;
  return LoadFromStream(stream.Get());
}

// Reads what SaveToBytes wrote: the escapes are undone first and the result is parsed as a
// document. A malformed escape gives false and an empty file.
bool TIniFile::LoadFromBytes(const TByteString& bytes) {
  Clear();
  std::string text;
  if (!UnescapeIniBytes(bytes.View(), text)) return false;
  return LoadFromText(text);
}

// Line ends are written as escapes and backslashes doubled, so a whole tree fits into the value of
// one key. A nil item gives an empty string.
TByteString TIniFile::SaveToBytes(TIniItem* item) {
  auto saver = MakeRef<TValueTextSaver>();
  if (item) item->WriteToIndented(saver.Get(), 0);
  return TByteString(saver->TakeBytes());
}

std::string TIniFile::SaveToText(TIniItem* item) {
  auto saver = MakeRef<TBytesTextSaver>();
  if (item) item->WriteToIndented(saver.Get(), 0);
  return saver->TakeBytes();
}

// ===================== Escaping =====================

void TValueTextSaver::WriteText(StringView text, int32_t start, int32_t count) {
  start = std::max(start, 0);
  const int32_t length = static_cast<int32_t>(text.size());
  if (start >= length || count <= 0) return;
  count = std::min(count, length - start);
  // Encoded first, so that the escaping is done in one place, by WriteBytes.
  const std::string bytes = UTF8EncodeRange(text, start, count);
  WriteBytes(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TValueTextSaver::WriteBytes(std::string_view bytes, int32_t start, int32_t count) {
  start = std::max(start, 0);
  if (static_cast<size_t>(start) >= bytes.size() || count <= 0) return;
  bytes = bytes.substr(static_cast<size_t>(start), static_cast<size_t>(count));
  while (!bytes.empty()) {
    // Searching single bytes is sound in UTF-8, where the bytes of a multi-byte character are all
    // 0x80 or above. For a\b the first run is a with its backslash, then a second backslash is
    // added, and b follows.
    const size_t slash = bytes.find('\\');
    const size_t run = slash == std::string_view::npos ? bytes.size() : slash + 1;
    Put(bytes.data(), static_cast<int32_t>(run));
    if (slash != std::string_view::npos) PutByte('\\');
    bytes.remove_prefix(run);
  }
}

// Goes through Put because WriteBytes would double the backslash.
void TValueTextSaver::WriteNewLine() { Put("\\n", 2); }

// Makes a value that fits on one line: backslashes are doubled and line breaks become an escape.
TByteString EscapeIniValue(StringView text) {
  TByteStringBuilder builder;
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // Collects the longest run that needs no escape. Both halves of a surrogate pair qualify, so a
    // pair is not split between two AddText calls.
    int32_t run = i;
    while (run < length && text[static_cast<size_t>(run)] >= 32 && text[static_cast<size_t>(run)] != u'\\') ++run;
    if (run > i) {
      builder.AddText(-1, text, i, run - i);
      i = run;
      continue;
    }
    const char16_t c = text[static_cast<size_t>(i++)];
    if (c == u'\\') {
      builder.AddByte('\\');
      builder.AddByte('\\');
    } else if (c == u'\r' || c == u'\n') {
      builder.AddByte('\\');
      builder.AddByte('n');
      // CR LF and LF CR count as one break. In CR LF CR the pair gives one escape and the last CR
      // another.
      const char16_t other = c == u'\r' ? u'\n' : u'\r';
      if (i < length && text[static_cast<size_t>(i)] == other) ++i;
    }
    // Other control characters (tab included) are dropped.
  }
  return TrimArrayToCount(builder);
}

// Undoes the two escapes in one pass, turning each escaped line break into CR LF. Any other letter
// after a backslash, or none, gives false with out empty.
bool UnescapeIniBytes(std::string_view bytes, std::string& out) {
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 16);
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t slash = bytes.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(bytes.substr(i));
      break;
    }
    out.append(bytes.substr(i, slash - i));
    if (slash + 1 >= bytes.size()) return out.clear(), false;
    const char next = bytes[slash + 1];
    if (next == '\\')
      out.push_back('\\');
    else if (next == 'n')
      out.append("\r\n");
    else
      return out.clear(), false;
    i = slash + 2;
  }
  return true;
}

// Line breaks come back as CR LF, whichever form EscapeIniValue was given. A malformed escape or
// bytes that are not UTF-8 give an empty string.
String UnescapeIniValue(const TByteString& bytes) {
  std::string text;
  String s;
  if (!UnescapeIniBytes(bytes.View(), text)) return s;
  if (!UTF8DecodeRange(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), 0,
                       static_cast<int32_t>(text.size()), s))
    s.clear();
  return s;
}

// The caller owns text so that the bytes handed to params last as long as the parsing; it must not
// be changed or freed before that.
void InitParserFromWriter(TIniParserParams& params, TTextWriter* writer, std::string& text) {
  auto saver = MakeRef<TBytesTextSaver>();
  saver->WriteItem(writer);
  text = saver->TakeBytes();
  params.Init(text);
}
