/*
 * Finds or makes the texture of a picture for one texture manager. GetImageTexStore attaches a
 * list to the tags of the bitmap store, Find searches it, and CreateTex adds an entry filled from
 * GetUploadBitmap. ListIndex must match an entry's place in Items, so removals renumber the
 * entries they move. The list clears Owner before it releases an entry, which keeps the entry's
 * Dispose away from Items.
 */
#include "render/ovDev3DImageUtils.h"

#include "imaging/SysPixelFormat.h"

TImageTex::TImageTex(TTextureManager6* manager, TImageTexStore* list) : TMultiTexture6(manager), Owner(list) {
  ListIndex = static_cast<int32_t>(list->Items.size());
  list->Items.push_back(this);
}

void TImageTex::Dispose() {
  if (Owner) {
    auto& items = Owner->Items;
    OV_ASSERT(ListIndex >= 0 && static_cast<size_t>(ListIndex) < items.size() &&
                  items[static_cast<size_t>(ListIndex)] == this,
              u"TImageTex Index in TImageTexStore mismatch");
    // With four entries, removing index 1 moves entry 3 there. For the last entry the two
    // assignments change nothing and pop_back does the removal.
    TImageTex* last = items.back();
    items[static_cast<size_t>(ListIndex)] = last;
    last->ListIndex = ListIndex;
    items.pop_back();
    Owner = nullptr;
  }
  TMultiTexture6::Dispose();
}

namespace {

bool ManagerGone(TMultiTexture6* m) {
  std::lock_guard g(*m->ManagerLock);
  return m->fTexMan == nullptr;
}

}  // namespace

TImageTex* TImageTexStore::Find(TTextureManager6* manager) {
  for (size_t i = 0; i < Items.size();) {
    TImageTex* t = Items[i];
    if (ManagerGone(t)) {
      t->Owner = nullptr;
      Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
      // The erase shifted the later entries down by one. The next candidate now sits at i, hence
      // the continue without an increment.
      for (size_t j = i; j < Items.size(); ++j) Items[j]->ListIndex = static_cast<int32_t>(j);
      t->Release();
      continue;
    }
    if (t->fTexMan == manager) return t;
    ++i;
  }
  return nullptr;
}

TImageTex* TImageTexStore::CreateTex(TTextureManager6* manager, TImage* image) {
  auto* tex = new TImageTex(manager, this);  // the list holds the reference
  TSysBitmap* bitmap = GetUploadBitmap(image, true, true, true);
  if (bitmap)
    tex->SetBitmap(bitmap, false, {0, 0, bitmap->Width(), bitmap->Height()}, 1, 1,
                   bitmap->PixelFormat()->Premultiplied, false);
  return tex;
}

void TImageTexStore::Dispose() {
  std::vector<TImageTex*> items;
  // Emptied before the releases, so nothing reached from them finds a half-released list.
  items.swap(Items);
  for (TImageTex* t : items) t->Owner = nullptr;
  for (TImageTex* t : items) t->Release();
  TRefObject::Dispose();
}

TImageTexStore* GetImageTexStore(TImage* image) {
  if (!image || !image->Store()) return nullptr;
  TBitmapStore* store = image->Store();
  TImageTexStore* result = nullptr;
  // Search and insertion share one lock, so two callers cannot both add a list. The raw result
  // stays valid through the reference in the tags.
  std::vector<TRef<TRefObject>>* tags = store->Lock(true);
  for (const TRef<TRefObject>& t : *tags)
    if (auto* s = dynamic_cast<TImageTexStore*>(t.Get())) {
      result = s;
      break;
    }
  if (!result) {
    auto made = MakeRef<TImageTexStore>();
    result = made.Get();
    tags->push_back(std::move(made));
  }
  store->Unlock();
  return result;
}

TImageTex* GetImageTex(TImageTexStore* list, TTextureManager6* manager, TImage* image) {
  if (!list || !manager) return nullptr;
  if (TImageTex* t = list->Find(manager)) return t;
  return list->CreateTex(manager, image);
}

TSysBitmap* GetUploadBitmap(TImage* image, bool alphaWanted, bool premultipliedWanted, bool premultipliedForced) {
  if (!image || !image->Store()) return nullptr;
  TPixelFormat* own = image->PixelFormat();
  // The two alpha names differ only in letter case, so keep the case exactly.
  const char16_t* name = u"A8R8G8B8";
  if (!alphaWanted || !own || !own->HasAlpha)
    name = u"R8G8B8";
  else if (premultipliedForced || (premultipliedWanted && own->Premultiplied))
    name = u"A8r8g8b8";
  return static_cast<TSysBitmap*>(image->Store()->GetBitmap(0, PixelFormatByName(name), BitmapClassOf<TSysBitmap>()));
}
