// The process-wide table of named XML entities and the text each stands for,
// made at program start with the five entities XML predefines and released
// at program end.
#pragma once

#include <cstdint>
#include <utility>

#include "foundation/SysObj.h"
#include "foundation/ovHashLists.h"
#include "foundation/ovString.h"

// One entity: the reference as written (ampersand and semicolon included)
// and its text.
class TXMLEntity : public TRefObject {
 public:
  TXMLEntity(String name, String text) : EntityName(std::move(name)), EntityText(std::move(text)) {}

  const String EntityName;
  String EntityText;
};

// Entities by exact, case-sensitive name; each key entry holds its
// TXMLEntity as its first value (one reference).
class TEntityStorage : public THashList {
 public:
  TEntityStorage() : THashList(251) {}

  // Releases the entities, then the buckets.
  void Dispose() override;

  // A new name gets a new entity; a known one has its text replaced.
  // Always true.
  bool Add(const String& name, const String& text);
  // The entity of name, or nil (nil-safe on the storage).
  static TXMLEntity* Find(TEntityStorage* storage, const String& name);
  // Number of names held.
  int32_t EntityCount() const;
};

// Adds "&lt;", "&gt;", "&amp;", "&apos;" and "&quot;".
void AddPredefinedEntities(TEntityStorage* storage);

// The process-wide table; nil before program start and after program end.
TEntityStorage* XMLEntities();
