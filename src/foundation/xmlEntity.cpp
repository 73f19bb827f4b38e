#include "foundation/xmlEntity.h"

void TEntityStorage::Dispose() {
  Clear(true);
  THashList::Dispose();
}

bool TEntityStorage::Add(const String& name, const String& text) {
  TKeyItem* entry = GetOrAdd(name);
  if (auto* entity = static_cast<TXMLEntity*>(static_cast<TRefObject*>(entry->First()))) {
    entity->EntityText = text;
  } else {
    // The entry holds the entity as a TRefObject pointer, as the hash
    // list's clean-up expects.
    entry->Add(static_cast<TRefObject*>(new TXMLEntity(name, text)));
  }
  return true;
}

TXMLEntity* TEntityStorage::Find(TEntityStorage* storage, const String& name) {
  TKeyItem* entry = nullptr;
  if (!storage || !static_cast<THashList*>(storage)->Find(name, entry)) return nullptr;
  return static_cast<TXMLEntity*>(static_cast<TRefObject*>(entry->First()));
}

int32_t TEntityStorage::EntityCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < BucketCount(); ++i) {
    if (const THashItem* bucket = Bucket(i)) {
      for (const TKeyItem* e = bucket->Oldest; e; e = e->Newer) ++count;
    }
  }
  return count;
}

void AddPredefinedEntities(TEntityStorage* storage) {
  if (!storage) return;
  storage->Add(u"&lt;", u"<");
  storage->Add(u"&gt;", u">");
  storage->Add(u"&amp;", u"&");
  storage->Add(u"&apos;", u"'");
  storage->Add(u"&quot;", u"\"");
}

namespace {

// Makes and fills the table at program start; empties and releases it at
// program end.
struct TEntityTableLifetime {
  TEntityStorage* Table = nullptr;
  TEntityTableLifetime() {
    Table = new TEntityStorage();
    AddPredefinedEntities(Table);
  }
  ~TEntityTableLifetime() {
    TEntityStorage* table = Table;
    Table = nullptr;
    try {
      TRefObject::Free(table);
    } catch (...) {
      // Nothing can be reported this late.
    }
  }
} entityTable;

}  // namespace

TEntityStorage* XMLEntities() { return entityTable.Table; }
