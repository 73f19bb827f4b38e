/*
 * Works out which transition each slide of a document plays, for how long and from which section.
 * An effect node either defines a transition or refers by name to an entry of the library, whose
 * entries are the child objects of the default effect node in "Main". The manager builds the
 * built-in effects, then the library, then the slides, because each stage looks things up in the
 * ones before. Only during that build do most lookups add what they miss to the document. Each
 * effect caches its resolved reference and renews it when the manager's edit count has changed.
 */
#include "player/VekEffManager.h"

#include <algorithm>
#include <string_view>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovLocal.h"
#include "foundation/ovUTF8.h"
#include "foundation/udTypes.h"
#include "show/ovVekUtils.h"

namespace {

// A custom transition with more variants than this is treated as having
// none: each variant may own a section of the document.
constexpr int64_t kMaxEffectVariants = 4096;

// Written only when Build has to create the default effect node; a node that already exists keeps
// its own time.
constexpr int32_t kDefaultEffectTime = 2000;

bool EffSameName(StringView a, StringView b) { return SameTextFolded(a, b); }

String EffItemText(const TIniItem* item) { return TIniItem::GetString(item); }

// The decimal number n when name is prefix followed by n written without
// leading zeros (the form the document's own names take); -1 otherwise.
int64_t EffNumberAfterPrefix(const TByteString& name, std::string_view prefix) {
  const std::string_view text = name.View();
  // At least one and at most ten digits may follow the prefix, so the sum below stays under 10^10
  // and cannot overflow 64 bits. Only the name is lowered, so prefix must be given in lower case:
  // "Slide12" with "slide" gives 12, while "slide012" gives -1.
  if (text.size() <= prefix.size() || text.size() > prefix.size() + 10) return -1;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return -1;
  }
  if (text[prefix.size()] == '0') return -1;
  int64_t n = 0;
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// Whether node's type is typeName (lower-case ASCII) without regard to case,
// as IsNodeOfType compares (ASCII types are compared here at once).
bool EffNodeIsOfType(const TIniItem* node, std::string_view typeName, StringView text) {
  if (!node) return false;
  const std::string_view value = node->Value.View();
  // One byte outside ASCII hands the whole comparison to IsNodeOfType. This must come before the
  // length test, since equal byte lengths are a fair condition only between ASCII texts. typeName
  // and text have to spell the same type.
  for (const char c : value)
    if (static_cast<unsigned char>(c) >= 0x80) return IsNodeOfType(node, text);
  if (value.size() != typeName.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != typeName[i]) return false;
  }
  return true;
}

// CaseFoldCopy, with ASCII text folded here at once.
String EffFolded(String text) {
  for (char16_t& c : text) {
    if (c >= 0x80) return CaseFoldCopy(text);
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// Where one variant index lies along the section fields of a custom effect.
struct TEffectVariantField {
  const TIniItem* Item = nullptr;  // nil: the field names no item
  int32_t Length = 0;              // of the item's value
  int32_t Digit = 0;               // the variant's position in the value
};

}  // namespace

// Searches from the end of the list, so that of several entries with one name the last is found.
// With object set only object nodes count, otherwise only items that have a value. Names match
// without regard to ASCII case, and an item name with bytes outside ASCII goes through
// ByteStringCompareTextI.
TIniItem* FindChildInShortList(const TIniList* list, StringView name, bool object) {
  // Longer lists, and names not plain ASCII, through the name table.
  constexpr size_t kShortList = 12;
  bool ascii = !name.empty();
  for (const char16_t c : name) ascii = ascii && c < 0x80;
  if (!list || !ascii || list->Items.size() > kShortList) {
    return object ? TIniList::FindObject(list, name) : TIniList::FindItem(list, name);
  }
  for (auto it = list->Items.rbegin(); it != list->Items.rend(); ++it) {
    TIniItem* item = *it;
    if (object ? !item->IsA(TIniClass::Object) : !item->HasValue()) continue;
    const std::string_view bytes = item->Name.View();
    if (bytes.size() != name.size()) {
      // A name of other length may still fold to it when it is not ASCII.
      bool plain = true;
      for (const char c : bytes) plain = plain && static_cast<unsigned char>(c) < 0x80;
      if (!plain && ByteStringCompareTextI(item->Name, name) == 0) return item;
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < bytes.size() && same; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x80) {
        // This compares the whole name at once, so the loop ends here; going on byte by byte could
        // overturn the answer.
        same = ByteStringCompareTextI(item->Name, name) == 0;
        break;
      }
      char16_t a = c, b = name[i];
      if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
      if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
      same = a == b;
    }
    if (same) return item;
  }
  return nullptr;
}

// Empty both when there is no such item and when the bytes of its value do not decode as UTF-8, so
// a caller cannot tell the two cases apart.
String ReadShortListText(const TIniList* list, StringView name) {
  const TIniItem* item = FindChildInShortList(list, name, false);
  String s;
  if (!item || !UTF8DecodeRange(item->Value.Data(), item->Value.Length(), 0, item->Value.Length(), s)) return {};
  return s;
}

// One function object for the whole process, returned by reference so that it can be set from
// outside. While it is empty, ApplyUserProps finds no id for a property and copies just the
// numbered entry.
TNamedValueFunc& EffectNamedValueHook() {
  static TNamedValueFunc hook;
  return hook;
}

// Sums up a string of '0' and '1' flags: 0 when none is set, 2 when all are, 1 when they are
// mixed. An empty string counts as 0. For "010" the state starts at 0 and the second character
// makes it 1, which also ends the loop.
int32_t BitStringState(const TByteString& text) {
  const std::string_view s = text.View();
  if (s.empty()) return 0;
  int32_t state = s[0] == '1' ? 2 : 0;
  for (size_t i = 1; i < s.size() && state != 1; ++i) {
    if (state == 0 && s[i] == '1') state = 1;
    else if (state == 2 && s[i] == '0') state = 1;
  }
  return state;
}

// ---------------------------------------------------------------- TEffectProp

TEffectProp::TEffectProp(TIniList* node, TVEKEffectManager* manager) : Manager(manager), Node(node) {
  Resolve();
  TByteString keys;
  if (IsReference()) {
    // The library entry the reference names was found while resolving.
    TEffectProp* target = !manager ? nullptr
                          : named_ ? named_
                          : manager->IncludeBuiltins ? manager->MakeBuiltinEffect(refName_)
                                                     : nullptr;
    keys = target ? TIniItem::GetBytes(FindChildInShortList(target->Node.Get(), u"key", false))
                  : TByteString(std::string_view("checked"));
  } else {
    keys = TIniItem::GetBytes(FindChildInShortList(node, u"key", false));
  }
  // The keys name the items whose flags GetCheckedState combines. They are split here and again in
  // Assign, but not in Resolve, so resolving again after an edit leaves the list as it is.
  Keys.Split(keys, ',');
}

void TEffectProp::Dispose() {
  Node = nullptr;
  library_ = nullptr;
  named_ = nullptr;
  TRefObject::Dispose();
}

// Compares the manager's edit count with the one Resolve stored. Code that changes effect nodes
// must therefore have the manager note the edit, or the cached name, type, index and library link
// go on describing the old content.
void TEffectProp::EnsureResolved() {
  if (!resolved_ || (Manager && resolvedEdit_ != Manager->EditCount())) Resolve();
}

// Fills the cached values from the node. A definition takes name, type and index from itself. A
// reference looks up its folded "ref" in the library and copies type and index from the entry
// found there. The recursion is one level deep, because an entry that is itself a reference is not
// followed.
void TEffectProp::Resolve() {
  resolved_ = true;
  resolvedEdit_ = Manager ? Manager->EditCount() : 0;
  TIniList* node = Node.Get();
  // The kind is decided once; renaming the node decides it again.
  if (RefKind == 0) RefKind = EffNodeIsOfType(node, "aneffect", u"AnEffect") ? 1 : -1;
  library_ = nullptr;
  named_ = nullptr;
  if (RefKind < 0) {
    refName_ = EffFolded(TIniItem::GetName(node));
    typeName_ = EffItemText(node);
    stdIndex_ = TIniItem::AsInteger(FindChildInShortList(node, u"stdidx", false), -1);
  } else {
    const String ref = ReadShortListText(node, u"ref");
    refName_ = EffFolded(ref);
    if (Manager) {
      const int32_t index = Manager->IndexOfEffect(refName_);
      TEffectProp* library = index >= 0 ? Manager->GetEffect(index) : nullptr;
      // named_ keeps the entry even where the test below refuses it as library_. The constructor
      // takes the keys from named_, whereas values, variants and sections go through library_.
      named_ = library;
      // A library entry that is itself a reference resolves nothing (it
      // could name itself).
      const bool libraryIsReference =
          library && (library->RefKind != 0 ? library->RefKind > 0
                                            : EffNodeIsOfType(library->Node.Get(), "aneffect", u"AnEffect"));
      if (library && library != this && !libraryIsReference) {
        // The entry may have been resolved before the latest edit; its type and index must be
        // current before they are copied below.
        library->EnsureResolved();
        library_ = library;
      }
    }
    if (library_) {
      typeName_ = library_->typeName_;
      stdIndex_ = library_->stdIndex_;
    } else {
      typeName_ = ref;
      // Without a usable library entry the index follows from the name alone: default 0,
      // defowntime 1, quick 3 and any other name 2. refName_ is already folded, so a "ref" of
      // "Quick" gives 3 as well.
      stdIndex_ = refName_ == u"default" ? 0 : refName_ == u"defowntime" ? 1 : refName_ == u"quick" ? 3 : 2;
    }
  }
  // Tested on the resolved type, so a reference to a custom library entry is custom too, and so is
  // a reference that reads "custom" itself and finds no entry.
  isCustom_ = EffSameName(typeName_, u"custom");
}

bool TEffectProp::IsReference() {
  EnsureResolved();
  return RefKind > 0;
}

const String& TEffectProp::GetRefName() {
  EnsureResolved();
  return refName_;
}

TEffectProp* TEffectProp::GetLibraryEffect() {
  EnsureResolved();
  return library_;
}

const String& TEffectProp::GetTypeName() {
  EnsureResolved();
  return typeName_;
}

int32_t TEffectProp::GetStdIndex() {
  EnsureResolved();
  return stdIndex_;
}

// A slide without an effect gets 3, the index that "quick" has.
int32_t TEffectProp::GetStdIndex(TEffectProp* prop) { return prop ? prop->GetStdIndex() : 3; }

TIniItem* TEffectProp::FindValueItem(StringView key, bool create) {
  const bool canMake = create && Manager && Manager->IsBuilding();
  TIniList* owner = Node.Get();
  // A definition does not hold its time itself: it is kept in the parent node, which for a library
  // entry is the default effect node shared by all entries. When there is no parent the result is
  // nil, and GetDuration falls back to the manager's default time.
  if (!IsReference() && EffSameName(key, u"time")) owner = Node ? Node->Parent : nullptr;
  if (!owner) return nullptr;
  return canMake ? TIniList::GetOrAddItem(owner, key) : TIniList::FindItem(owner, key);
}

// A definition reads its own node, except for "time", which comes from its parent or, for
// "defowntime", from the manager. A reference asks its own node first, then its library entry, and
// only without such an entry the default effect node. An item present in the reference's node wins
// even when its value is empty.
String TEffectProp::ReadValue(StringView key) {
  if (!IsReference()) {
    if (EffSameName(key, u"time")) {
      if (GetRefName() == u"defowntime") return Manager ? Manager->GetDefaultTimeText() : String();
      return EffItemText(TIniList::FindItem(Node ? Node->Parent : nullptr, u"time"));
    }
    return EffItemText(TIniList::FindItem(Node.Get(), key));
  }
  TEffectProp* library = GetLibraryEffect();
  // The caption comes from the library entry alone; a reference without one gives an empty string,
  // whatever its own node holds.
  if (EffSameName(key, u"caption")) return ReadValue(library, u"caption");
  if (const TIniItem* own = TIniList::FindItem(Node.Get(), key)) return EffItemText(own);
  if (library) return library->ReadValue(key);
  return EffItemText(TIniList::FindItem(Manager ? Manager->GetDefaultEffectNode() : nullptr, key));
}

String TEffectProp::ReadValue(TEffectProp* prop, StringView key) {
  return prop ? prop->ReadValue(key) : String();
}

// For a reference the name decides: "default" uses the manager's default time, "quick" is 0,
// "defowntime" uses its own time or the default, and any other name its own time. The first and
// the third are 0 as long as no effect in the library is checked, so AnyEffectChecked must be
// settled before durations are asked for.
int32_t TEffectProp::GetDuration() {
  int32_t duration = 0;
  if (IsReference()) {
    const String& name = GetRefName();
    const TIniItem* own = FindChildInShortList(Node.Get(), u"time", false);
    if (name == u"default") {
      duration = Manager && Manager->AnyEffectChecked() ? Manager->GetDefaultTime() : 0;
    } else if (name == u"quick") {
      duration = 0;
    } else if (name == u"defowntime") {
      if (!Manager || !Manager->AnyEffectChecked()) return 0;
      if (!own) {
        // The manager writes the default time into such slides while it is
        // built; an edited document reads the default without writing.
        if (!Manager->IsBuilding()) return std::max(0, Manager->GetDefaultTime());
        TIniItem* made = TIniList::GetOrAddItem(Node.Get(), u"time");
        TIniItem::SetString(made, Manager->GetDefaultTimeText());
        own = made;
      }
      duration = TIniItem::AsInteger(own, 0);
    } else {
      duration = TIniItem::AsInteger(own, 0);
    }
  } else {
    const TIniItem* time = FindValueItem(u"time", false);
    duration = time ? TIniItem::AsInteger(time, 0) : (Manager ? Manager->GetDefaultTime() : 0);
  }
  // A transition cannot run backwards: a negative time counts as none.
  return std::max(0, duration);
}

int32_t TEffectProp::GetDuration(TEffectProp* prop) { return prop ? prop->GetDuration() : 0; }

// Combines the flags of all keys: 0 as soon as one key has no flag set, 2 when every key is fully
// set, 1 otherwise. Keys with "11" and "10" give 1, while "11" and "00" give 0. An effect without
// keys has just the yes or no of its "checked" item.
int32_t TEffectProp::GetCheckedState() {
  if (Keys.Count() == 0) {
    return TIniItem::AsBoolean(FindValueItem(u"checked", false), false) ? 2 : 0;
  }
  int32_t state = 2;
  for (int32_t i = 0; i < Keys.Count(); ++i) {
    const TIniItem* item = FindValueItem(Keys.GetText(i), false);
    const int32_t keyState = BitStringState(TIniItem::GetBytes(item));
    if (keyState == 0) return 0;
    if (keyState == 1) state = 1;
  }
  return state;
}

int32_t TEffectProp::GetCheckedState(TEffectProp* prop) { return prop ? prop->GetCheckedState() : 0; }

TCommaList TEffectProp::GetSectionFields() {
  TCommaList fields;
  if (IsReference()) {
    if (TEffectProp* library = GetLibraryEffect()) return library->GetSectionFields();
    return fields;
  }
  EnsureResolved();
  if (!isCustom_) return fields;
  const TIniItem* item = TIniList::FindItem(Node.Get(), u"sectionfield");
  // A "sectionfield" of "checked" means that no field selects a section, the same as having no
  // such item. The effect then has a single variant, whose section is named by "slide_1".
  if (!item || EffItemText(item) == u"checked") return fields;
  fields.Split(TIniItem::GetBytes(item), ',');
  return fields;
}

namespace {

// The section fields of prop's variant owner (the library effect of a
// reference) with variant index's digit along each; false when the index
// is not a variant.
bool LocateEffectVariant(TEffectProp* owner, int32_t index, std::vector<TEffectVariantField>& fields,
                   std::vector<String>& names) {
  fields.clear();
  names.clear();
  if (!owner || index < 0 || index >= owner->GetVariantCount()) return false;
  const TCommaList list = owner->GetSectionFields();
  for (int32_t n = 0; n < list.Count(); ++n) {
    names.push_back(list.GetText(n));
    TEffectVariantField field;
    field.Item = TIniList::FindItem(owner->Node.Get(), names.back());
    field.Length = field.Item ? field.Item->Value.Length() : 0;
    fields.push_back(field);
  }
  int64_t rest = index;
  // The index is read as a number whose digits are positions in the field values, with the last
  // field running fastest. With values of length 2 and 3, index 4 gives digit 4 % 3 = 1 in the
  // last field and 4 / 3 = 1 in the first. IsVariantChecked must keep the same order.
  for (size_t n = fields.size(); n-- > 0;) {
    if (!fields[n].Item || fields[n].Length <= 0) continue;
    fields[n].Digit = static_cast<int32_t>(rest % fields[n].Length);
    rest /= fields[n].Length;
  }
  return true;
}

}  // namespace

// The count is the product of the lengths of the field values, as every combination of one
// position per field is a variant: lengths 2 and 3 give 6. Effects that are not custom have none.
int32_t TEffectProp::GetVariantCount() {
  EnsureResolved();
  if (!isCustom_) return 0;
  TEffectProp* owner = IsReference() ? GetLibraryEffect() : this;
  // Reached by a reference that reads "custom" but has no library entry: it counts as one variant,
  // although GetVariantNode finds no node for it.
  if (!owner) return 1;
  const TCommaList fields = owner->GetSectionFields();
  int64_t count = 1;
  for (int32_t n = 0; n < fields.Count(); ++n) {
    const TIniItem* item = TIniList::FindItem(owner->Node.Get(), fields.GetText(n));
    if (!item) continue;
    // An empty value leaves no variant to choose; so do too many variants.
    count *= item->Value.Length();
    // Tested after each factor, so the product stays far within 64 bits: at most 4096 times one
    // 32-bit length.
    if (count == 0 || count > kMaxEffectVariants) return 0;
  }
  return static_cast<int32_t>(count);
}

// A variant is checked when the flag at its position is '1' in the field values. For "10" and
// "011", index 2 lands on the last flag of "011" and the first of "10", both '1', so it is
// checked. Index 4 lands on the second flag of "10", a '0', and is not.
bool TEffectProp::IsVariantChecked(int32_t index) {
  EnsureResolved();
  if (!isCustom_) return false;
  if (index < 0 || index >= GetVariantCount()) return false;
  TEffectProp* owner = IsReference() ? GetLibraryEffect() : this;
  if (!owner || owner->GetSectionFields().Count() == 0) {
    // With no fields there is one variant. For a reference it counts as checked at once; a
    // definition asks its own checked state.
    return IsReference() || GetCheckedState() != 0;
  }
  const TCommaList list = owner->GetSectionFields();
  bool checked = true;
  int64_t rest = index;
  for (int32_t n = list.Count(); n-- > 0;) {
    const String name = list.GetText(n);
    if (name.empty()) continue;
    const TIniItem* item = TIniList::FindItem(owner->Node.Get(), name);
    if (!item) {
      checked = rest == 0;
      continue;
    }
    const int32_t length = item->Value.Length();
    // The length cannot be 0 here: an empty field value makes GetVariantCount return 0, and the
    // range test above has then already refused every index.
    const int64_t digit = rest % length;
    rest /= length;
    checked = checked && item->Value.View()[static_cast<size_t>(digit)] == '1';
  }
  return checked;
}

// Finds the item that names the variant's section. Its own name is "slide_" followed by one group
// per field, each as long as the field's value with a single '1' at the variant's position. With
// lengths 2 and 3, index 4 becomes "slide_01_010". A field without an item leaves the variant
// without a node.
TIniItem* TEffectProp::GetVariantNode(int32_t index) {
  if (IsReference()) {
    TEffectProp* library = GetLibraryEffect();
    return library ? library->GetVariantNode(index) : nullptr;
  }
  if (GetSectionFields().Count() == 0) {
    if (index != 0) return nullptr;
    if (TIniItem* item = TIniList::FindItem(Node.Get(), u"slide_1")) return item;
    if (!Manager || !Manager->IsBuilding()) return nullptr;
    // The new item holds the effect's own name, so the section looked up next is "effect_"
    // followed by that name.
    TIniItem* item = TIniList::GetOrAddItem(Node.Get(), u"slide_1");
    TIniItem::SetString(item, TIniItem::GetName(Node.Get()));
    return item;
  }
  std::vector<TEffectVariantField> fields;
  std::vector<String> names;
  if (!LocateEffectVariant(this, index, fields, names)) return nullptr;
  std::string text = "slide_";
  bool first = true;
  for (size_t n = 0; n < fields.size(); ++n) {
    if (names[n].empty()) continue;
    if (!fields[n].Item) return nullptr;
    if (!first) text += '_';
    first = false;
    std::string oneHot(static_cast<size_t>(fields[n].Length), '0');
    oneHot[static_cast<size_t>(fields[n].Digit)] = '1';
    text += oneHot;
  }
  return TIniList::FindItem(Node.Get(), FromUTF8(text));
}

namespace {

// A new picture that the running transition replaces by its slide buffer k.
void AddEffectBufferImage(TIniList* root, int32_t k) {
  const String name = TranslateDef(u"Objects", u"M_Obj_EffectBufferName", u"") + IntToStrW(k);
  TIniObject* image = TIniObject::Create(name, u"Image", root).Get();
  TIniList::WriteItemString(image, u"ReplaceWithEffectBuffer", IntToStrW(k));
  TIniList::WriteItemString(image, u"Antialiased", u"0");
  TIniList::WriteItemString(image, u"FitMode", u"PlaceInto");
  TIniList::WriteItemString(image, u"GUID", GUIDToStr(NewGUID()));
  TIniObject::Create(u"KeyPoint1", u"KeyPoint", image);
  TIniObject* end = TIniObject::Create(u"KeyPoint2", u"KeyPoint", image).Get();
  TIniList::WriteItemString(end, u"Origin", u"SlideEnd");
  if (k == 1) TIniList::WriteItemString(end, u"Position", u"0,200");
}

// The content a new custom-transition section starts with: both slide
// buffers as pictures.
void InitCustomEffectSection(TIniList* section) {
  TIniList::WriteItemString(section, u"CoverMode", u"1");
  TIniList* root = GetRootContainerNode(section);
  AddEffectBufferImage(root, 2);
  AddEffectBufferImage(root, 1);
  TIniList::WriteItemString(section, u"ScaleMode", u"1");
}

// Copies the effect's user properties into the root container of doc.
void ApplyUserProps(TEffectProp* prop, TIniList* doc) {
  TIniList* root = TIniList::FindObjectWithValue(doc, u"Container", u"Root");
  if (!root) root = TIniObject::Create(u"Container", u"Root", doc).Get();
  const TCommaList fieldList = prop->GetSectionFields();
  std::vector<String> fields;
  for (int32_t n = 0; n < fieldList.Count(); ++n) fields.push_back(fieldList.GetText(n));
  // "userprops" is only the highest number that counts, not a promise that every number exists.
  // Text that is no number gives 0, and nothing is copied.
  const int32_t count = ByteStringToIntDef(ByteStringFromText(prop->ReadValue(u"userprops")), 0);
  if (count <= 0) return;
  // The numbered items present, in order: a large count costs nothing.
  std::vector<int32_t> numbers;
  TEffectProp* library = prop->GetLibraryEffect();
  for (const TIniList* node : {prop->Node.Get(), library ? library->Node.Get() : nullptr}) {
    if (!node) continue;
    for (const TIniItem* item : node->Items) {
      if (!item->HasValue()) continue;
      const int64_t n = EffNumberAfterPrefix(item->Name, "prop");
      if (n >= 1 && n <= count) numbers.push_back(static_cast<int32_t>(n));
    }
  }
  // The same number can occur in the reference and in its library entry, and more than once in
  // either. Each is kept once, in ascending order; which value it gets is left to ReadValue, which
  // prefers the reference's own.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (const int32_t n : numbers) {
    const String key = u"prop" + IntToStrW(n);
    const String value = prop->ReadValue(key);
    if (value.empty()) continue;
    TByteStringList parts;
    TCommaList split;
    split.SplitText(value, ';');
    for (int32_t i = 0; i < split.Count(); ++i) parts.Add(split.GetItem(i));
    String id;
    if (const TNamedValueFunc& hook = EffectNamedValueHook()) {
      id = ByteStringToText(hook(parts, TByteString(std::string_view("id"))));
    }
    const bool isField = std::any_of(fields.begin(), fields.end(),
                                     [&](const String& f) { return SameTextFolded(f, id); });
    // Properties whose id is a section field are left out: the flags of those fields belong to the
    // choice of the variant, which was made when its section was copied into doc.
    if (isField) continue;
    TIniList::WriteItemString(root, key, value);
    // The value stored under the id is written beside the numbered entry, read the same way, with
    // the reference's own value before the library's.
    if (!id.empty()) TIniList::WriteItemString(root, id, prop->ReadValue(id));
  }
}

}  // namespace

// Returns the document's own section, not a copy, so changes to it change the document. An
// existing section is returned as it is; a new one is made, with its starting content, only when
// create is set and the manager is still building.
TIniList* TEffectProp::GetEffectSection(StringView name, bool create) {
  if (IsReference()) {
    TEffectProp* library = GetLibraryEffect();
    return library ? library->GetEffectSection(name, create) : nullptr;
  }
  if (!Manager) return nullptr;
  TIniFile* document = Manager->GetDocument();
  const String sectionName = u"effect_" + String(name);
  if (TIniList* section = TIniList::FindSection(document, sectionName)) return section;
  if (!create || !Manager->IsBuilding()) return nullptr;
  TIniList* section = TIniList::GetOrAddSection(document, sectionName);
  InitCustomEffectSection(section);
  return section;
}

// Goes from the index to the variant's item, and from the item's text to the section called
// "effect_" plus that text. Nil when either step finds nothing.
TIniList* TEffectProp::GetVariantSection(int32_t index, bool create) {
  if (IsReference()) {
    TEffectProp* library = GetLibraryEffect();
    return library ? library->GetVariantSection(index, create) : nullptr;
  }
  const TIniItem* node = GetVariantNode(index);
  if (!node) return nullptr;
  return GetEffectSection(EffItemText(node), create);
}

// Works on a copy, so the section in the document stays untouched. For a reference, the section
// and the background come from the library entry, but the user properties are applied for this
// effect, so that values set on the slide override the library's. Passing the library effect there
// would lose them.
TRef<TIniList> TEffectProp::MakeCustomEffectDocument(int32_t index) {
  TIniList* source = GetVariantSection(index, true);
  if (!source) return {};
  TRef<TIniList> doc = MakeRef<TIniSection>();
  doc->Assign(source);
  doc->Name = source->Name;
  ApplyUserProps(this, doc.Get());
  FillCustomBackground(doc.Get());
  return doc;
}

void TEffectProp::FillCustomBackground(TIniList* doc) {
  if (IsReference()) {
    if (TEffectProp* library = GetLibraryEffect()) library->FillCustomBackground(doc);
    return;
  }
  if (!doc) return;
  auto copy = [&](StringView key, StringView def) {
    const TIniItem* own = TIniList::FindItem(Node.Get(), key);
    TIniList::WriteItemString(doc, key, own ? EffItemText(own) : String(def));
  };
  // Must be written before the switch: background style 4 replaces this "0" with the effect's own
  // value or "3".
  TIniList::WriteItemString(doc, u"CustomEffBg", u"0");
  switch (TIniItem::AsInteger(TIniList::FindItem(Node.Get(), u"bstyle"), 0)) {
    case 1:
      TIniList::WriteItemString(doc, u"bstyle", u"1");
      copy(u"bcolor", u"0");
      break;
    case 2:
      TIniList::WriteItemString(doc, u"bstyle", u"2");
      copy(u"bfn", u"");
      copy(u"bsize", u"100");
      break;
    case 3:
      TIniList::WriteItemString(doc, u"bstyle", u"3");
      copy(u"bcolor1", u"16711680");
      copy(u"bcolor2", u"0");
      copy(u"bcolorStyle", u"1");
      break;
    case 4:
      TIniList::WriteItemString(doc, u"bstyle", u"4");
      copy(u"CustomEffBg", u"3");
      break;
    default:
      break;
  }
  copy(u"TransparentBg", u"0");
  TIniList::WriteItemString(doc, u"CoverMode", u"1");
  TIniList::WriteItemString(doc, u"opt_scr_width", IntToStrW(Manager ? Manager->GetDesignWidth() : 0));
  TIniList::WriteItemString(doc, u"opt_scr_height", IntToStrW(Manager ? Manager->GetDesignHeight() : 0));
}

void TEffectProp::Assign(TEffectProp* other, bool copyVariants) {
  if (!other || other == this || !Manager || Manager->ReadOnly) return;
  Node->Assign(other->Node.Get());
  // Has to come before the calls below, which must resolve again from the copied node instead of
  // answering from the cache. RefKind is not reset, so the effect remains a reference or a
  // definition as it was before.
  Manager->NoteEdited();
  const bool reference = IsReference();
  if (reference && other->IsReference()) {
    TEffectProp* library = Manager->FindEffect(GetRefName());
    OV_ASSERT(library != nullptr, u"The referenced effect does not exist");
    Keys.Split(TIniItem::GetBytes(TIniList::FindItem(library->Node.Get(), u"key")), ',');
  } else if (!reference && !other->IsReference()) {
    if (copyVariants) {
      const int32_t count = other->GetVariantCount();
      // Variants are paired by index. The first index without a node here ends the copying, while
      // one whose source section does not exist is only passed over.
      for (int32_t i = 0; i < count; ++i) {
        const TIniItem* own = GetVariantNode(i);
        if (!own) break;
        const TIniItem* theirs = other->GetVariantNode(i);
        TIniList* source = theirs ? TIniList::FindSection(Manager->GetDocument(), u"effect_" + EffItemText(theirs))
                                  : nullptr;
        if (!source) continue;
        // Unlike GetEffectSection, this adds a missing section after the build as well.
        TIniList* target = TIniList::GetOrAddSection(Manager->GetDocument(), u"effect_" + EffItemText(own));
        target->Assign(source);
      }
    }
    Keys.Split(TIniItem::GetBytes(TIniList::FindItem(Node.Get(), u"key")), ',');
  }
  if (!reference) Manager->Changed();
}

void TEffectProp::SetNameAndValue(StringView name, StringView value) {
  if (!Manager || Manager->ReadOnly) return;
  if (IsReference()) {
    if (TEffectProp* library = GetLibraryEffect()) library->SetNameAndValue(name, value);
  }
  TIniItem::SetName(Node.Get(), name);
  TIniItem::SetString(Node.Get(), value);
  // Read before RefKind is cleared in the next step. The 0 makes the following Resolve decide from
  // the new value whether the node is a reference or a definition.
  const bool wasLibrary = RefKind < 0;
  RefKind = 0;
  Manager->NoteEdited();
  if (wasLibrary) Manager->Changed();
}

// ------------------------------------------------------------ TVEKEffectManager

TVEKEffectManager::TVEKEffectManager(TIniFile* document, int32_t width, int32_t height)
    : Document(document) {
  OV_ASSERT(document != nullptr, u"There is no IniFile for EffectRuller");
  TIniList* main = TIniList::GetOrAddSection(document, u"Main");
  // A width or height below 1 asks for the document's own. Should either still be below 1 after
  // that, both are replaced together, so the sides of two different sizes are not mixed.
  if (width < 1) width = TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_width"), 1920);
  if (height < 1) height = TIniItem::AsInteger(TIniList::FindItem(main, u"opt_scr_height"), 1080);
  // A design side below one pixel is no size at all: the standard screen.
  if (width < 1 || height < 1) {
    width = 1920;
    height = 1080;
  }
  DesignWidth = width;
  DesignHeight = height;
  Build();
  // From here on a missing variant node, section, slide effect or built-in is reported as nil
  // instead of being created, and "defowntime" slides read the default time without writing it.
  building_ = false;
}

void TVEKEffectManager::Build() {
  TIniFile* document = Document.Get();
  TIniList* main = TIniList::GetOrAddSection(document, u"Main");
  TIniList* times = TIniList::GetOrAddSection(document, u"Times");
  slideCount_ = TIniItem::AsInteger(TIniList::FindItem(times, u"opt_slidescount"), 0);

  defaultNode_ = TRef<TIniList>(TIniList::FindObject(main, u"TheEffect"));
  if (!defaultNode_) {
    defaultNode_ = TIniObject::Create(u"TheEffect", u"AnEffect", main);
    TIniList::WriteItemString(defaultNode_.Get(), u"time", IntToStrW(kDefaultEffectTime));
  }

  // All three are made now, while the manager may still create them; the loop over the built-ins
  // below uses each slot without testing it.
  for (StringView name : {u"default", u"defowntime", u"quick"}) MakeBuiltinEffect(name);

  const int32_t children = TObjectList::GetCount(defaultNode_->Objects.Get());
  EffectCache.reserve(static_cast<size_t>(children));
  // Every child object gets an entry, in order, so that the position in EffectCache equals the
  // node's place in the list. IndexOfEffect depends on this when it uses ListIndex as the cache
  // index.
  for (int32_t i = 0; i < children; ++i) {
    EffectCache.push_back(CreateEffectProp(TObjectList::GetItem(defaultNode_->Objects.Get(), i)));
  }
  // An entry naming another entry found only the part of the library made
  // before it.
  for (auto& prop : EffectCache) prop->Resolve();
  missingBuiltins_.clear();
  // Collects the built-ins that the library does not define itself. GetEffect offers them after
  // the library's entries, so a library entry of the same name takes the place of the built-in.
  for (TEffectProp* builtin : {BuiltinDefault.Get(), BuiltinDefOwnTime.Get(), BuiltinQuick.Get()}) {
    if (IndexOfEffect(TIniItem::GetName(builtin->Node.Get())) < 0) missingBuiltins_.push_back(builtin);
  }
  // Must be settled before the slides' durations are taken further down: until it is true,
  // "default" and "defowntime" slides have duration 0.
  anyChecked_ = false;
  for (int32_t i = 0, n = GetEffectCount(); i < n && !anyChecked_; ++i) {
    anyChecked_ = TEffectProp::GetCheckedState(GetEffect(i)) != 0;
  }

  // The slides whose sections exist; "opt_slidescount" alone may be any size.
  // Of sections with one name the last is the one lookups find.
  std::vector<std::pair<int32_t, TIniList*>> slides;
  for (int32_t i = 0, n = TObjectList::GetCount(document->Sections.Get()); i < n; ++i) {
    TIniList* section = TSectionList::GetItem(document->Sections.Get(), i);
    const int64_t number = EffNumberAfterPrefix(section->Name, "slide");
    // Section numbers start at 1 and slide indexes at 0: "Slide3" becomes index 2. Numbers above
    // the slide count are left out.
    if (number >= 1 && number <= slideCount_) slides.emplace_back(static_cast<int32_t>(number - 1), section);
  }
  // A stable sort keeps sections of one number in document order, so the loop below, which skips
  // all but the last of a run, keeps the last one. The lookups by slide need this order and one
  // entry per slide for their binary search.
  std::stable_sort(slides.begin(), slides.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  SlideCache.clear();
  SlideCache.reserve(slides.size());
  for (size_t i = 0; i < slides.size(); ++i) {
    if (i + 1 < slides.size() && slides[i + 1].first == slides[i].first) continue;
    if (TRef<TEffectProp> prop = CreateSlideEffect(slides[i].second)) SlideCache.emplace_back(slides[i].first, std::move(prop));
  }

  // What reading would make on demand: the default time of "defowntime"
  // slides and the sections of the custom variants that can play.
  slideDurations_.clear();
  // Runs parallel to SlideCache: GetEffectDuration uses the position found in one as the index
  // into the other, so both must be filled and cleared together.
  slideDurations_.reserve(SlideCache.size());
  for (auto& [n, prop] : SlideCache) {
    slideDurations_.push_back(prop->GetDuration());
    for (int32_t j = 0, count = prop->GetVariantCount(); j < count; ++j) {
      if (prop->IsVariantChecked(j)) {
        prop->GetVariantSection(j, true);
        // For a slide, making the section of the first checked variant is enough; the library
        // entries below get one for each checked variant.
        break;
      }
    }
  }
  for (auto& prop : EffectCache) {
    for (int32_t j = 0, count = prop->GetVariantCount(); j < count; ++j) {
      if (prop->IsVariantChecked(j)) prop->GetVariantSection(j, true);
    }
  }
}

void TVEKEffectManager::Dispose() {
  BuiltinDefault = nullptr;
  BuiltinDefOwnTime = nullptr;
  BuiltinQuick = nullptr;
  // The list holds plain pointers to the built-ins released above, so it has to be emptied along
  // with them.
  missingBuiltins_.clear();
  EffectCache.clear();
  SlideCache.clear();
  slideDurations_.clear();
  defaultNode_ = nullptr;
  TRefObject::Dispose();
}

int32_t TVEKEffectManager::GetSlideCount() { return slideCount_; }
int32_t TVEKEffectManager::GetDesignWidth() { return DesignWidth; }
int32_t TVEKEffectManager::GetDesignHeight() { return DesignHeight; }
String TVEKEffectManager::GetText() { return Text; }
TIniFile* TVEKEffectManager::GetDocument() { return Document.Get(); }

TRef<TEffectProp> TVEKEffectManager::CreateSlideEffect(int32_t n) {
  // Slide n has the section numbered n + 1; the largest int32 is refused because adding 1 to it
  // would overflow.
  if (n < 0 || n == INT32_MAX) return {};
  return CreateSlideEffect(TIniList::FindSection(Document.Get(), u"Slide" + IntToStrW(n + 1)));
}

TRef<TEffectProp> TVEKEffectManager::CreateSlideEffect(TIniList* section) {
  if (!section) return {};
  // The cast to an object is valid because the search, with its last argument true, returns object
  // nodes only.
  TIniList* node = static_cast<TIniObject*>(FindChildInShortList(section, u"TheEffect", true));
  if (!node) {
    // A slide without an effect node gets one referring to "default" during the build; later it
    // simply has no effect.
    if (!building_) return {};
    node = TIniObject::Create(u"TheEffect", u"AnEffect", section).Get();
    TIniList::WriteItemString(node, u"ref", u"default");
  }
  return CreateEffectProp(node);
}

TRef<TEffectProp> TVEKEffectManager::CreateEffectProp(TIniList* node) {
  return MakeRef<TEffectProp>(node, this);
}

// Nothing is refilled here: afterwards slides have no effect and duration 0, and of the library
// only the missing built-ins can still be reached by index. Noting the edit makes effects still
// held elsewhere look up their library entry again instead of using one dropped here.
void TVEKEffectManager::ClearCaches() {
  NoteEdited();
  EffectCache.clear();
  SlideCache.clear();
  slideDurations_.clear();
}

bool TVEKEffectManager::DeleteEffect(TEffectProp* prop) {
  if (ReadOnly || !prop) return false;
  // Only library entries have an index, so a built-in that the library lacks cannot be deleted.
  const int32_t index = IndexOfEffect(prop->GetRefName());
  if (index < 0 || index >= static_cast<int32_t>(EffectCache.size())) return false;
  TRef<TEffectProp> effect = EffectCache[static_cast<size_t>(index)];
  effect->Node = nullptr;
  EffectCache.erase(EffectCache.begin() + index);
  NoteEdited();
  return true;
}

TIniList* TVEKEffectManager::GetDefaultEffectNode() { return defaultNode_.Get(); }

String TVEKEffectManager::GetDefaultTimeText() {
  return EffItemText(TIniList::FindItem(defaultNode_.Get(), u"time"));
}

int32_t TVEKEffectManager::GetDefaultTime() {
  return TIniItem::AsInteger(TIniList::FindItem(defaultNode_.Get(), u"time"), 0);
}

int32_t TVEKEffectManager::GetEffectCount(bool withBuiltins) {
  const int32_t count = static_cast<int32_t>(EffectCache.size());
  return withBuiltins ? count + static_cast<int32_t>(missingBuiltins_.size()) : count;
}

int32_t TVEKEffectManager::GetEffectCount() { return GetEffectCount(IncludeBuiltins); }

TEffectProp* TVEKEffectManager::GetEffect(int32_t i) {
  const int32_t count = static_cast<int32_t>(EffectCache.size());
  if (i >= 0 && i < count) return EffectCache[static_cast<size_t>(i)].Get();
  if (!IncludeBuiltins || i < count) return nullptr;
  // Indexes past the cache continue into the missing built-ins: with five library entries and two
  // missing built-ins, 5 and 6 are the built-ins and 7 gives nil.
  const size_t extra = static_cast<size_t>(i - count);
  return extra < missingBuiltins_.size() ? missingBuiltins_[extra] : nullptr;
}

int32_t TVEKEffectManager::IndexOfEffect(StringView name) {
  const TIniObject* object = TIniList::FindObject(defaultNode_.Get(), name);
  // ListIndex is the place within the object's own parent, so it means something here only for a
  // direct child of the default effect node.
  if (!object || object->Parent != defaultNode_.Get()) return -1;
  const int32_t index = object->ListIndex;
  // During the build the cache is shorter than the list of children. An entry not made yet,
  // including the one being constructed, counts as not found; Build resolves all entries once more
  // afterwards.
  return index < static_cast<int32_t>(EffectCache.size()) ? index : -1;
}

// The library comes first, so its own "default" or "quick" hides the built-in one.
TEffectProp* TVEKEffectManager::FindEffect(StringView name) {
  const int32_t index = IndexOfEffect(name);
  if (index >= 0) return GetEffect(index);
  return IncludeBuiltins ? MakeBuiltinEffect(name) : nullptr;
}

TEffectProp* TVEKEffectManager::MakeBuiltinEffect(StringView name) {
  TRef<TEffectProp>* slot = nullptr;
  if (SameTextFolded(name, u"default")) slot = &BuiltinDefault;
  else if (SameTextFolded(name, u"defowntime")) slot = &BuiltinDefOwnTime;
  else if (SameTextFolded(name, u"quick")) slot = &BuiltinQuick;
  if (!slot) return nullptr;
  if (!*slot && building_) {
    const String text = CaseFoldCopy(name);
    // The node is made without a parent and so does not become part of the document. Its type is
    // its own name, not "AnEffect", which makes the built-in a definition rather than a reference.
    TRef<TIniObject> node = TIniObject::Create(text, text);
    TIniList::WriteItemString(node.Get(), u"caption", text);
    TIniList::WriteItemString(node.Get(), u"group",
                              text == u"quick" ? u"GroupBasic" : u"GroupFromProjectOptions");
    TIniList::WriteItemString(node.Get(), u"islocal", u"1");
    *slot = CreateEffectProp(node.Get());
  }
  return slot->Get();
}

TEffectProp* TVEKEffectManager::GetSlideEffect(int32_t n) {
  if (n < 0 || n >= slideCount_) return nullptr;
  auto it = std::lower_bound(SlideCache.begin(), SlideCache.end(), n,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  return it != SlideCache.end() && it->first == n ? it->second.Get() : nullptr;
}

// A negative index asks for the default time. Past the last slide, and for a slide without a
// section, the duration is 0.
int32_t TVEKEffectManager::GetEffectDuration(int32_t n) {
  if (n < 0) return GetDefaultTime();
  if (n >= slideCount_) return 0;
  auto it = std::lower_bound(SlideCache.begin(), SlideCache.end(), n,
                             [](const auto& entry, int32_t key) { return entry.first < key; });
  if (it == SlideCache.end() || it->first != n) return 0;
  const size_t index = static_cast<size_t>(it - SlideCache.begin());
  // After the build the answer is the duration stored by Build; while building it is worked out
  // from the effect itself.
  if (!building_ && index < slideDurations_.size()) return slideDurations_[index];
  return TEffectProp::GetDuration(it->second.Get());
}

bool TVEKEffectManager::AnyEffectChecked() { return anyChecked_; }
