// The object-text document: sections and keys extended with nested, named
// object blocks ("object" ... "end"), keeping every line of its source so
// that comments, blank lines and unparsed lines survive a load and a save.
// Show documents, settings, translations, style sheets and many small
// descriptions are held in it.
//
// Names and values are UTF-8 byte strings; the text operations convert to
// and from UTF-16 at the boundary.
//
// Nil-safety: every reading, lookup and writing operation is a static
// function that takes its item or list as the first argument and accepts
// nil (doing nothing, or yielding nil, empty text or the given default), so
// a chain of section lookup, key lookup and typed read needs no checks:
//   TIniItem::AsInteger(TIniList::FindItem(TIniList::FindSection(doc, u"Main"), u"x"), 0)
// Readers never fail: a missing key and a malformed value yield the default.
//
// Ownership: a list holds one reference to each child. Lookups return
// borrowed pointers, valid while the item stays in its list; a caller that
// keeps an item longer holds a TRef to it. Operations that take an item out
// of its list hand the list's reference over as a TRef.
//
// Positions (Index, ListIndex, insertion indices) are 0-based; -1 means
// "refused" or "not found".
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovByteStringLists.h"
#include "foundation/ovException.h"
#include "foundation/ovIniInterfaces.h"
#include "foundation/ovIniParser2.h"
#include "foundation/ovString.h"

class TStream;
class TIniList;
class TIniObject;
class TIniSection;
class TIniFile;

// Placing a section into a list that is not a document.
OV_DECLARE_EXCEPTION(EInvalidCast, TCommonException)

// The classes of the tree, for lookups that ask for a class (the class or a
// descendant matches): Item > List > {Object, Section > File}.
enum class TIniClass : uint8_t { Item, List, Object, Section, File };

// Object blocks may nest at most this deep in a document that is read.
constexpr int32_t kMaxIniDepth = 256;

// One line of a document: a key line (name and value) or an unnamed text
// line (comment, blank line, unparsed line).
class TIniItem : public TTextWriter {
 public:
  TIniList* Parent = nullptr;  // the list holding the item; nil when detached
  int32_t Index = 0;           // position in Parent's Items (0 when detached)
  TIniItem* HashNext = nullptr;  // next member of the parent's hash chain
  TByteString Name;   // empty for text lines
  TByteString Value;  // a key's value, a text line's text, an object's value

  TIniItem() = default;
  TIniItem(TByteString name, TByteString value);

  // Documents hold millions of nodes, made together and freed together.
  static void* operator new(std::size_t size) { return NewFromSlab(size); }
  static void operator delete(void* p) noexcept { DeleteFromSlab(p); }

  // A new item with the given name and value (stored as UTF-8). With a
  // parent it is placed right after the parent's last object, or at the
  // parent's ValueEnd when it has none; the parent holds its own reference.
  static TRef<TIniItem> Create(StringView name, StringView value, TIniList* parent = nullptr);

  TIniClass Class() const noexcept { return class_; }
  // True when the item is of class c or a descendant of it.
  bool IsA(TIniClass c) const noexcept;

  // --- Virtual operations ---
  // WriteToIndented with indent 0.
  void WriteTo(TTextSaver* saver) override;
  // The text form of the item.
  virtual void WriteToIndented(TTextSaver* saver, int32_t indent);
  // For a list: true when item is the list itself or lies below it.
  virtual bool Contains(const TIniItem* item) const;
  // Called with true right after the item was placed in a parent, with false
  // right before it is taken out.
  virtual void Link(bool attached);
  // A detached deep copy.
  virtual TRef<TIniItem> Clone() const;
  // True for a key item: a plain item with a non-empty name.
  virtual bool HasValue() const;

  // --- Nil-safe operations ---
  // Takes the item out of its parent and hands the parent's reference over
  // (nil when it had no parent).
  static TRef<TIniItem> Detach(TIniItem* item);

  static String GetName(const TIniItem* item);
  static void SetName(TIniItem* item, StringView name);
  // Renames; the item keeps its position and its place in the hash chain,
  // NamedCount and ValueEnd of its parent stay right.
  static void SetNameBytes(TIniItem* item, const TByteString& name);

  // The value as text; empty for nil and for a value that is not UTF-8.
  static String GetString(const TIniItem* item);
  // Stores the text as UTF-8, unchanged otherwise (no escaping).
  static void SetString(TIniItem* item, StringView text);
  static TByteString GetBytes(const TIniItem* item);
  static void SetBytes(TIniItem* item, const TByteString& bytes);
  // The value split at the separator byte (an empty list for nil).
  static TCommaList GetSeparated(const TIniItem* item, uint8_t separator);
  // Position of the first text that equals the value (case-folded when
  // ignoreCase), else def.
  static int32_t IndexOfValue(const TIniItem* item, std::span<const String> texts, bool ignoreCase,
                              int32_t def);
  static int32_t AsInteger(const TIniItem* item, int32_t def);
  static int64_t AsInt64(const TIniItem* item, int64_t def);
  static double AsFloat(const TIniItem* item, double def);
  // "1" is true, "0" false, anything else def.
  static bool AsBoolean(const TIniItem* item, bool def);
  static void SetInteger(TIniItem* item, int32_t value);
  static void SetInt64(TIniItem* item, int64_t value);
  // Fixed notation with up to 16 digits after the point, trailing zeros and
  // a bare point removed: 0.5 is "0.5", 2 is "2", 1e-20 is "0".
  static void SetFloat(TIniItem* item, double value);
  static void SetBoolean(TIniItem* item, bool value);

  void Dispose() override;

 protected:
  explicit TIniItem(TIniClass c) : class_(c) {}
  // Where Create places a new item in parent.
  static int32_t CreatePosition(const TIniList* parent);

 private:
  TIniClass class_ = TIniClass::Item;
};

// Ordered list of the object children of one list, or of the sections of a
// document. Members are not owned (their parent list owns them).
class TObjectList : public TRefObject {
 public:
  static void* operator new(std::size_t size) { return NewFromSlab(size); }
  static void operator delete(void* p) noexcept { DeleteFromSlab(p); }

  std::vector<TIniList*> Items;  // capacity 8 at first, then doubled
  int32_t Count() const noexcept { return static_cast<int32_t>(Items.size()); }

  // 0 for nil.
  static int32_t GetCount(const TObjectList* list);
  // Nil when the list is nil or the index out of range.
  static TIniList* GetItem(const TObjectList* list, int32_t index);

  // Inserts the member at the place that keeps Items in order of the
  // members' Index; the members' ListIndex fields follow.
  void Insert(TIniList* member);
  // Takes the member out at its ListIndex (it must be there).
  void Remove(TIniList* member, const char16_t* mismatchText);
};

class TSectionList : public TObjectList {
 public:
  static TIniSection* GetItem(const TSectionList* list, int32_t index);
};

// An item with ordered children, a name hash and an object list.
class TIniList : public TIniItem {
 public:
  std::vector<TIniItem*> Items;  // children in document order, one reference each
  std::vector<TIniItem*> Buckets;  // heads of the hash chains; empty until needed
  int32_t NamedCount = 0;
  // Insertion point of new keys: one past the last key placed so far.
  int32_t ValueEnd = 0;
  TRef<TObjectList> Objects;  // object children in document order; made at the first
  // An object's position in its parent's Objects; a section's in Sections.
  int32_t ListIndex = 0;

  // An empty list; with the flag, one unnamed empty item as its first child,
  // which stays the last line because keys and objects go in front of it.
  explicit TIniList(bool withBlankItem = false);

  int32_t Count() const noexcept { return static_cast<int32_t>(Items.size()); }
  TIniItem* Item(int32_t index) const { return Items[static_cast<size_t>(index)]; }

  // --- Virtual operations ---
  bool Contains(const TIniItem* item) const override;
  TRef<TIniItem> Clone() const override;
  bool HasValue() const override;
  // A new, empty, detached list of the same class.
  virtual TRef<TIniList> CreateSame() const;
  // Removes all children.
  virtual void Clear();
  // Replaces the children by a copy of the source's content: clones of a
  // list's children, or the content read from a writer's text form.
  virtual void Assign(TTextWriter* source);

  // --- Nil-safe operations ---
  // Appends; returns the new index, or -1 when refused.
  static int32_t AddChild(TIniList* list, TIniItem* item);
  // Refuses (false) a nil item, an index above Count and an item that is
  // the list itself or one of its ancestors. An item that has a parent is
  // moved; otherwise the list takes a reference of its own. Placing a
  // section into a list that is not a document raises EInvalidCast.
  static bool InsertChild(TIniList* list, int32_t index, TIniItem* item);
  // Takes the child out and hands the list's reference over; nil when the
  // index is out of range.
  static TRef<TIniItem> ExtractAt(TIniList* list, int32_t index);
  static int32_t GetCount(const TIniList* list);

  // The last child of class c (or a descendant) whose name equals name,
  // case-insensitively; nil for an empty name.
  static TIniItem* FindChild(const TIniList* list, StringView name, TIniClass c);
  static TIniItem* FindChildRange(const TIniList* list, StringView text, int32_t start,
                                  int32_t length, TIniClass c);
  // The last key item of that name (case-insensitive); nil for an empty name.
  static TIniItem* FindItem(const TIniList* list, StringView name);
  static TIniItem* FindItemRange(const TIniList* list, const TByteString& bytes, int32_t start,
                                 int32_t length);
  // The key named name followed by the decimal digits of number ("-" for
  // negatives), without building that text.
  static TIniItem* FindItemIndexed(const TIniList* list, StringView name, int32_t number);
  // The last key of that name, or a new one with an empty value at ValueEnd.
  static TIniItem* GetOrAddItem(TIniList* list, StringView name);
  static TIniItem* GetOrAddItemIndexed(TIniList* list, StringView name, int32_t number);

  // The section of that name; an empty name yields the list itself.
  static TIniList* FindSection(TIniList* list, StringView name);
  // The section of that name, or a new one (with its blank item) appended
  // at the end of the document. An empty name yields the list itself.
  static TIniList* GetOrAddSection(TIniList* list, StringView name);

  static TIniObject* FindObject(const TIniList* list, StringView name);
  static TIniObject* FindObjectWithValue(const TIniList* list, StringView name, StringView value);
  static TIniObject* FirstObject(const TIniList* list);

  // Resolves names joined by the separator: in a top-level document the
  // first names sections, then objects (an empty name stands for the first
  // object); the last names any child, and an empty last name yields the
  // list reached. With create, missing sections, objects and keys are made.
  static TIniItem* GetPath(TIniList* list, StringView path, char16_t separator, bool create);
  // GetPath with ":" and creation.
  static TIniItem* GetOrAddPath(TIniList* list, StringView path);

  // Key readers and writer on this list.
  static String ReadItemString(const TIniList* list, StringView name, StringView def);
  static bool ReadItemBool(const TIniList* list, StringView name, bool def);
  static void WriteItemString(TIniList* list, StringView name, StringView text);

  // Section and key: a missing section or key, or a malformed value, yields def.
  static String ReadString(TIniList* list, StringView section, StringView key, StringView def);
  // The hash that places a name in the chains: case-insensitive, under the
  // process's secret key (ByteStringKeyedHash), so that names chosen by a
  // document's author cannot crowd one chain. Its values differ from run to
  // run; they are never stored.
  static uint64_t NameHash(const TByteString& name, int32_t start = 0, int32_t length = kWholeRange);
  static uint64_t NameHash(StringView name, int32_t start = 0, int32_t length = kWholeRange);
  // The hash chain of a name hash in a table of bucketCount (2^k, k >= 1)
  // chains.
  static size_t BucketOf(uint64_t hash, size_t bucketCount);

  static int32_t ReadInteger(TIniList* list, StringView section, StringView key, int32_t def);
  static double ReadFloat(TIniList* list, StringView section, StringView key, double def);
  static bool ReadBool(TIniList* list, StringView section, StringView key, bool def);
  static void WriteString(TIniList* list, StringView section, StringView key, StringView value);
  static void WriteInteger(TIniList* list, StringView section, StringView key, int32_t value);

  void Dispose() override;

 protected:
  TIniList(TIniClass c, bool withBlankItem);
  // Appends clones of the source's children.
  void AppendClonesOf(const TIniList* source);

 private:
  friend class TIniItem;
  friend class TIniFile;
  // Buckets hold the whole list. Several threads may read one document
  // (the player's options on the GUI thread while a worker produces
  // slides): the first lookup builds the table under a lock and publishes
  // it through this flag. Changing a list stays a single thread's work.
  mutable std::atomic<bool> bucketsReady_{false};
  void BuildBuckets();
  void DropBuckets();
  void EnsureBuckets() const;
  // Looks the hash chain up: the last child passing test whose name matches.
  template <typename Match>
  TIniItem* Lookup(uint64_t hash, TIniClass c, bool keysOnly, Match&& match) const;
  template <typename T>
  void Adopt(TRef<T> item);
  // Places item (whose reference the list takes over) at index.
  void InsertRaw(int32_t index, TIniItem* item);
  // Takes the child at index out; its reference goes to the caller.
  TIniItem* ExtractRaw(int32_t index);
  void LinkHash(TIniItem* item);
  void UnlinkHash(TIniItem* item);
};

// A nested block: an "object" header with a name and an optional value, its
// lines, and an "end" line.
class TIniObject : public TIniList {
 public:
  TIniObject() : TIniList(TIniClass::Object, false) {}
  static TRef<TIniObject> Create(StringView name, StringView value, TIniList* parent = nullptr);

  void Link(bool attached) override;
  void WriteToIndented(TTextSaver* saver, int32_t indent) override;
  TRef<TIniList> CreateSame() const override;

  // The object after this one in list's Objects; this object's parent must
  // be list. Nil after the last and for a nil object.
  static TIniObject* NextObject(const TIniObject* object, const TIniList* list);
};

// A section: a header line with its name in square brackets, then its lines.
// Only a document holds sections.
class TIniSection : public TIniList {
 public:
  explicit TIniSection(bool withBlankItem = false) : TIniList(TIniClass::Section, withBlankItem) {}

  void Link(bool attached) override;
  void WriteToIndented(TTextSaver* saver, int32_t indent) override;
  TRef<TIniList> CreateSame() const override;

 protected:
  TIniSection(TIniClass c, bool withBlankItem) : TIniList(c, withBlankItem) {}
};

// The document: the lines before the first section header are its own
// children, and its sections are children too.
class TIniFile : public TIniSection {
 public:
  TRef<TSectionList> Sections;

  TIniFile();

  void WriteToIndented(TTextSaver* saver, int32_t indent) override;
  TRef<TIniList> CreateSame() const override;
  void Clear() override;
  void Assign(TTextWriter* source) override;
  void Dispose() override;

  // Builds lines into list until the text ends or, inside an object, until
  // its end line. sectionParent is the document when list is the document
  // being read (section headers then open sections); with nil, a section
  // header or an "end" line at the top ends the block. False when objects
  // nest deeper than kMaxIniDepth.
  static bool Parse(TIniList* list, TIniParserParams& params, TIniFile* sectionParent);

  // Clears the document, then reads it from text bytes (UTF-8), with
  // sections. False, leaving it empty, when objects nest too deeply.
  bool LoadFromText(std::string_view utf8);
  // Clears the document, then reads the whole stream as text (byte-order
  // mark or the ANSI code page) and parses it. False, leaving it empty, for
  // a nil stream, a stream of 128 MiB or more, a short read or nesting
  // deeper than kMaxIniDepth. Never raises for these.
  bool LoadFromStream(TStream* stream);
  // Opens the name through the stream hook; false (document empty) when it
  // cannot be opened.
  bool LoadFromFile(const String& fileName);
  // Clears the document, unescapes the one-line form and parses it; false,
  // leaving it empty, for invalid escapes.
  bool LoadFromBytes(const TByteString& bytes);
  // The escaped one-line form of an item (a document or any item).
  static TByteString SaveToBytes(TIniItem* item);
  // The plain text form: names and values unchanged, CR LF line ends, two
  // spaces of indentation per object level.
  static std::string SaveToText(TIniItem* item);
};

// Writes the escaped single-line form: backslashes doubled, every line end
// written as backslash and "n".
class TValueTextSaver : public TBytesTextSaver {
 public:
  void WriteText(StringView text, int32_t start, int32_t count) override;
  void WriteBytes(std::string_view bytes, int32_t start, int32_t count) override;
  void WriteNewLine() override;
};

// The UTF-8 of a value escaped for one line: a backslash doubled, CR, LF,
// CR LF and LF CR each as backslash and "n", other control characters
// (tab included) dropped.
TByteString EscapeIniValue(StringView text);
// The text of an escaped value (backslash-n gives CR LF); empty text when
// the escapes are invalid.
String UnescapeIniValue(const TByteString& bytes);
// Unescapes the one-line form into bytes; false for a backslash followed by
// anything but a backslash or "n", or a backslash at the end.
bool UnescapeIniBytes(std::string_view bytes, std::string& out);

// Writes the writer's text form into text (kept alive by the caller) and
// points the tokenizer at it.
void InitParserFromWriter(TIniParserParams& params, TTextWriter* writer, std::string& text);
