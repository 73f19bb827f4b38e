// The transition model of a show document: which transition each slide
// uses, with which parameters and duration, which transitions of the
// project's library are enabled for random use, and the content of custom
// transitions.
//
// Effect nodes of the document (names and keys match without regard to
// case):
// - "Main" holds the object "TheEffect" of type "AnEffect": its "time" is
//   the project's default transition time in ms; its child objects are the
//   effect library, one object "name:type" per effect (type one of the
//   transition names or "custom").
// - Each slide section "Slide" + (index + 1) holds an object "TheEffect" of
//   type "AnEffect" whose "ref" names a library effect or one of the
//   built-ins "default", "defowntime", "quick"; its other keys override the
//   referenced effect's values for that slide.
// - A custom transition's content for one variant is the section "effect_"
//   followed by the value of the variant's item (GetVariantNode).
//
// TEffectProp wraps one effect node and resolves values through the chain
// slide effect -> library effect -> project default.
//
// Threads: everything the model would make in the document on demand (the
// "Main" and "Times" sections, the default effect node, each slide's
// "TheEffect", the default "time" of a "defowntime" slide, the variant
// items and sections of custom transitions that can be played) is made by
// the manager's constructor, together with every effect property. After
// that the reading operations change neither the document nor the manager,
// so they may be called from several threads at once. The editing
// operations (Assign, SetNameAndValue, DeleteEffect, ClearCaches) are for a
// single thread with no readers.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovByteStringLists.h"
#include "foundation/ovIni.h"
#include "foundation/ovString.h"

class TVEKEffectManager;

// The value of the field named key among fields of the form name ":" value
// (the lookup of the parameter-list module, which lives above this library;
// the program installs it at start-up). Without a hook no field is found.
using TNamedValueFunc = std::function<TByteString(const TByteStringList& fields, const TByteString& key)>;
TNamedValueFunc& EffectNamedValueHook();

// One effect node of the show document: a slide's reference ("AnEffect") or
// a library effect.
class TEffectProp : public TRefObject {
 public:
  // The effect's variant key names: "key" of the library effect (a slide's
  // reference borrows its library effect's), or the single name "checked"
  // for a reference whose library effect does not exist.
  TCommaList Keys;
  // 0 not yet known, 1 a reference (type "AnEffect"), -1 a library effect.
  int32_t RefKind = 0;
  TVEKEffectManager* Manager = nullptr;  // not owned
  TRef<TIniList> Node;                   // the effect's object node

  // Keeps a reference to node, decides RefKind and reads Keys (a reference
  // asks the manager for its library effect).
  TEffectProp(TIniList* node, TVEKEffectManager* manager);

  // --- Virtual operations ---
  void Dispose() override;  // releases Node
  // The custom-content section of variant index (a reference uses its
  // library effect's); nil without a variant node. With create, a missing
  // section is made and filled while the manager is still being built;
  // afterwards nothing is made and a missing section gives nil.
  virtual TIniList* GetVariantSection(int32_t index, bool create);
  // A reference: its library effect's; otherwise the section "effect_" +
  // name (made with create, see GetVariantSection).
  virtual TIniList* GetEffectSection(StringView name, bool create);
  // The transition's duration in ms; never negative (a negative "time"
  // counts as 0).
  virtual int32_t GetDuration();
  // Editing: copies other's node content into the own node.
  virtual void Assign(TEffectProp* other, bool copyVariants);
  // Kept for the order of the operations; does nothing.
  virtual void Unused() {}
  // Writes the custom background options of the effect into doc.
  virtual void FillCustomBackground(TIniList* doc);
  // Editing: the node's new name and value.
  virtual void SetNameAndValue(StringView name, StringView value);

  // --- Queries (the static forms accept nil) ---
  // Whether the node's type is "AnEffect" (decided once; renaming the node
  // decides it again).
  bool IsReference();
  // Case-folded: a reference's "ref", a library effect's name.
  const String& GetRefName();
  // A reference: its library effect's type name, or the "ref" text when
  // there is none; a library effect: the node's type.
  const String& GetTypeName();
  // Standard index: 0 "default", 1 "defowntime", 2 "dissolve", 3 "quick",
  // 4 "hourhand" ... 13 "swap"; other values (a library effect's "stdidx",
  // default -1) mean a custom effect. Nil gives 3.
  int32_t GetStdIndex();
  static int32_t GetStdIndex(TEffectProp* prop);
  // The item key of the own node (made with create while the manager is
  // being built); a library effect's "time" is its parent's.
  TIniItem* FindValueItem(StringView key, bool create);
  // The value of key through the chain; empty for nil.
  String ReadValue(StringView key);
  static String ReadValue(TEffectProp* prop, StringView key);
  static int32_t GetDuration(TEffectProp* prop);
  // 0 disabled, 1 partly enabled, 2 enabled; 0 for nil.
  int32_t GetCheckedState();
  static int32_t GetCheckedState(TEffectProp* prop);
  // The names of a custom effect's "sectionfield" (a reference: its library
  // effect's); empty for other types.
  TCommaList GetSectionFields();
  // The number of variants of a custom effect (product of the section-field
  // value lengths); 0 for other types and for unusable section fields.
  int32_t GetVariantCount();
  bool IsVariantChecked(int32_t index);
  // The item naming variant index's section; nil when there is none.
  TIniItem* GetVariantNode(int32_t index);
  // A free-standing copy of variant index's section with the effect's user
  // properties and background options applied; nil without the section.
  // The caller owns the result.
  TRef<TIniList> MakeCustomEffectDocument(int32_t index);

  // The library effect a reference names; nil for a library effect, for a
  // reference to anything else and for a library entry that is a reference.
  TEffectProp* GetLibraryEffect();

 private:
  friend class TVEKEffectManager;
  // What the node and the manager's library say about the effect (its kind,
  // names, library effect and standard index), read once: the document does
  // not change while it is read. An editing operation of the manager makes
  // every property read it again on its next question.
  void Resolve();
  void EnsureResolved();
  bool resolved_ = false;
  uint64_t resolvedEdit_ = 0;
  String refName_;
  String typeName_;
  TEffectProp* library_ = nullptr;  // not owned: an entry of the manager's library
  TEffectProp* named_ = nullptr;    // the library entry a reference names, of any kind
  int32_t stdIndex_ = -1;
  bool isCustom_ = false;
};

// The item with a value (object: the object) of list named name, without
// regard to case, as TIniList::FindItem (FindObject) finds it: of several
// the last. A short list is searched in place, without building its name
// table, which costs more than the search when only a few names are asked
// for once (the slide sections of a show being opened).
TIniItem* FindChildInShortList(const TIniList* list, StringView name, bool object);
// TIniList::ReadItemString(list, name, u"") through FindChildInShortList.
String ReadShortListText(const TIniList* list, StringView name);

// 0 for an empty text or one without "1", 2 for a text that starts with "1"
// and has no "0" after it, 1 otherwise (mixed).
int32_t BitStringState(const TByteString& text);

// The transition model over a show document.
class TVEKEffectManager : public TRefObject {
 public:
  // Library effects in child order.
  std::vector<TRef<TEffectProp>> EffectCache;
  // Slide effects by slide index, sorted, for the slide sections present.
  std::vector<std::pair<int32_t, TRef<TEffectProp>>> SlideCache;
  TRef<TIniFile> Document;  // never nil
  int32_t DesignWidth = 0;
  int32_t DesignHeight = 0;
  TRef<TEffectProp> BuiltinDefault;
  TRef<TEffectProp> BuiltinDefOwnTime;
  TRef<TEffectProp> BuiltinQuick;
  String Text;             // returned by GetText
  bool ReadOnly = false;   // when true the editing operations do nothing
  bool IncludeBuiltins = true;  // the effect list ends with missing built-ins

  // The document is required (assertion). A width or height below 1 is
  // taken from "opt_scr_width" / "opt_scr_height" of "Main" (1920 / 1080;
  // again those when the values are below 1). Builds everything the model
  // makes in the document and every effect property.
  TVEKEffectManager(TIniFile* document, int32_t width, int32_t height);

  // --- Virtual operations ---
  void Dispose() override;
  virtual int32_t GetSlideCount();
  virtual int32_t GetDesignWidth();
  virtual int32_t GetDesignHeight();
  virtual String GetText();
  virtual TIniFile* GetDocument();
  // A new effect property over slide n's "TheEffect" (made with "ref" =
  // "default" while the manager is being built); nil without the section,
  // and after construction also without the object.
  virtual TRef<TEffectProp> CreateSlideEffect(int32_t n);
  virtual TRef<TEffectProp> CreateEffectProp(TIniList* node);
  virtual void Changed() {}
  // Editing: forgets both caches.
  virtual void ClearCaches();
  // Editing: removes the library effect prop refers to from the cache.
  virtual bool DeleteEffect(TEffectProp* prop);

  // --- Queries ---
  // "TheEffect" of "Main".
  TIniList* GetDefaultEffectNode();
  String GetDefaultTimeText();
  int32_t GetDefaultTime();
  int32_t GetEffectCount(bool withBuiltins);
  int32_t GetEffectCount();
  // Library effect i, then the missing built-ins when IncludeBuiltins.
  TEffectProp* GetEffect(int32_t i);
  int32_t IndexOfEffect(StringView name);
  TEffectProp* FindEffect(StringView name);
  // The built-in "default", "defowntime" or "quick"; nil for other names.
  TEffectProp* MakeBuiltinEffect(StringView name);
  // Slide n's effect; nil unless 0 <= n < GetSlideCount() and its section
  // exists.
  TEffectProp* GetSlideEffect(int32_t n);
  // n < 0: the default time; otherwise slide n's duration (0 without one).
  int32_t GetEffectDuration(int32_t n);
  bool AnyEffectChecked();

  // False once construction has finished: nothing is made in the document
  // after that.
  bool IsBuilding() const noexcept { return building_; }
  // How many editing operations have changed the model; effect properties
  // read their node and the library again when it moved.
  uint64_t EditCount() const noexcept { return edits_; }

 private:
  friend class TEffectProp;
  void NoteEdited() noexcept { ++edits_; }
  uint64_t edits_ = 0;
  void Build();
  // The slide effect of a section already found.
  TRef<TEffectProp> CreateSlideEffect(TIniList* section);
  bool building_ = true;
  int32_t slideCount_ = 0;
  bool anyChecked_ = false;
  TRef<TIniList> defaultNode_;
  // The built-ins the library lacks, in list order.
  std::vector<TEffectProp*> missingBuiltins_;
  // The durations of SlideCache's effects, fixed once the document is only
  // read (the time line asks for each twice).
  std::vector<int32_t> slideDurations_;
};
