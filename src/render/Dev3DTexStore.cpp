/*
 * Caches the textures made from an image, so that drawing it again with the same key and texture
 * manager finds the earlier one. GetTexStore keeps a TTexStore among the tags of the image's
 * bitmap store, and the entries hang in chains chosen by mip level. GetMultiTexture looks up under
 * the store's lock, builds without it, and looks up again before it inserts. The chains own one
 * reference to each entry until TTexStore::Dispose.
 */
#include "render/Dev3DTexStore.h"

#include <mutex>

#include "imaging/SysPixelFormat.h"

// ---- TTexItem

TTexItem::TTexItem(TTextureManager6* manager, TRef<TMultiTexture6> multiTexture, const TTexKey& key)
    : TexMan(manager), TexManSerial(manager ? manager->Serial : 0), MultiTexture(std::move(multiTexture)),
      Key(key) {}

void TTexItem::Dispose() {
  MultiTexture.Reset();
  TexMan = nullptr;
  Next = nullptr;
  TRefObject::Dispose();
}

// ---- TTexStore

TTexStore::TTexStore() : Lock(MakeRef<TCriticalSection>()) {}

namespace {

// Levels 1 and 9 share a chain, which is why SameKey still compares the full level.
size_t Chain(int32_t level) { return static_cast<size_t>(level & 7); }

// Columns and rows count only in atlas mode; without it, keys that differ just there are the same
// entry.
bool SameKey(const TTexKey& a, const TTexKey& b) {
  if (a.MipLevel != b.MipLevel || a.AtlasMode != b.AtlasMode || a.Premultiplied != b.Premultiplied) return false;
  return !a.AtlasMode || (a.AtlasColumns == b.AtlasColumns && a.AtlasRows == b.AtlasRows);
}

}  // namespace

TTexItem* TTexStore::Find(TTextureManager6* manager, const TTexKey& key) {
  if (!manager) return nullptr;
  for (TTexItem* i = Buckets[Chain(key.MipLevel)]; i; i = i->Next)
    if (i->TexMan == manager && i->TexManSerial == manager->Serial && SameKey(i->Key, key)) return i;
  return nullptr;
}

// Takes over the caller's reference and does not look for duplicates, so the caller must hold the
// lock and have called Find.
void TTexStore::Insert(TTexItem* item) {
  TTexItem*& head = Buckets[Chain(item->Key.MipLevel)];
  item->Next = head;
  head = item;
}

void TTexStore::Dispose() {
  for (TTexItem*& head : Buckets) {
    while (head) {
      // Next is read before the release, because disposing of an item clears it.
      TTexItem* next = head->Next;
      head->Release();
      head = next;
    }
  }
  Lock.Reset();
  TRefObject::Dispose();
}

// The result is borrowed: the tags hold the reference. Without create, an image that has no store
// yet gives null.
TTexStore* GetTexStore(TImage* image, bool create) {
  if (!image || !image->Store()) return nullptr;
  TBitmapStore* store = image->Store();
  TTexStore* result = nullptr;
  std::vector<TRef<TRefObject>>* tags = store->Lock(create);
  if (tags) {
    for (const TRef<TRefObject>& t : *tags)
      if (auto* s = dynamic_cast<TTexStore*>(t.Get())) {
        result = s;
        break;
      }
    if (!result && create) {
      auto made = MakeRef<TTexStore>();
      result = made.Get();
      tags->push_back(std::move(made));
    }
  }
  store->Unlock();
  return result;
}

// ---- TTextureSource

TTextureSource::TTextureSource(T3DScreen* screen) : Screen(screen), TexMan(MakeRef<TTextureManager6>(screen)) {}

void TTextureSource::Dispose() {
  TexMan.Reset();
  TRefObject::Dispose();
}

int32_t DeepestLevel(int32_t width, int32_t height) {
  int32_t level = 0;
  // Halves the longer side, rounding up: 5 goes to 3, 2 and 1, so the level is 3. The 64-bit side
  // keeps side + 1 from overflowing.
  for (int64_t side = std::max(width, height); side > 1; side = (side + 1) / 2) ++level;
  return level;
}

TMultiTexture6* TTextureSource::GetMultiTexture(TImage* image, const TTexKey& asked) {
  TTexStore* store = GetTexStore(image, true);
  if (!store) return nullptr;
  TTexKey key = asked;
  // Requests beyond the deepest level share its entry instead of making copies.
  key.MipLevel = std::clamp(key.MipLevel, 0, DeepestLevel(image->Width(), image->Height()));
  {
    std::lock_guard g(*store->Lock);
    if (TTexItem* item = store->Find(TexMan.Get(), key)) return item->MultiTexture.Get();
  }
  // Made outside the locks: two threads may build the same entry, and the
  // second look-up keeps one.
  TPixelFormat* format = nullptr;
  if (key.MipLevel >= 1 && key.Premultiplied && image->PixelFormat() && image->PixelFormat()->HasAlpha)
    format = PixelFormatByName(u"A8r8g8b8");
  TBitmapStore* pictureStore = image->Store();
  auto mt = MakeRef<TMultiTexture6>(TexMan.Get());
  {
    // A store that can make its levels again may drop them on another
    // thread: the bitmap is held by the view before the lock is left.
    std::lock_guard levels(pictureStore->LevelLock());
    auto* bitmap = static_cast<TSysBitmap*>(pictureStore->GetBitmap(key.MipLevel, format, BitmapClassOf<TSysBitmap>()));
    mt->SetBitmap(bitmap, false, {0, 0, bitmap->Width(), bitmap->Height()}, key.AtlasColumns, key.AtlasRows,
                  key.Premultiplied, key.AtlasMode);
  }
  if (pictureStore->CanRemakeLevels()) {
    // The view lives in the store's tags, so the store outlives it.
    const int32_t level = key.MipLevel;
    mt->RemakeBitmap = [pictureStore, level, format]() -> TRef<TSysBitmap> {
      // The reference is taken while the lock is held, so the bitmap cannot be dropped before the
      // caller has it.
      std::lock_guard levels(pictureStore->LevelLock());
      return TRef<TSysBitmap>(
          dynamic_cast<TSysBitmap*>(pictureStore->GetBitmap(level, format, BitmapClassOf<TSysBitmap>())));
    };
    mt->OnSourceReleased = [pictureStore] { pictureStore->ReleaseLevels(); };
  }
  auto made = MakeRef<TTexItem>(TexMan.Get(), std::move(mt), key);
  // If another thread inserted the entry meanwhile, that one is returned and made is discarded.
  // The guard is declared after made, so the lock is left before the discarded entry is freed.
  std::lock_guard g(*store->Lock);
  if (TTexItem* item = store->Find(TexMan.Get(), key)) return item->MultiTexture.Get();
  TTexItem* item = made.Detach();
  store->Insert(item);
  return item->MultiTexture.Get();
}
