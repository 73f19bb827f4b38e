// Pictures drawn by forms through a 3D device: one texture copy of each
// picture per texture manager (one manager per device), kept with the
// picture in a list attached to its bitmap store, and forgotten when its
// device's manager is gone.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/ovImage.h"
#include "render/Dev3DExt2.h"

class TImageTexStore;

// A picture's full-size texture on one manager.
class TImageTex : public TMultiTexture6 {
 public:
  // Made in the manager and appended to the list (which takes the
  // reference).
  TImageTex(TTextureManager6* manager, TImageTexStore* list);
  TImageTexStore* Owner = nullptr;  // none once detached
  int32_t ListIndex = -1;           // position in Owner
  // Leaves the list by a swap with its last entry, then the multi-texture
  // clean-up. An entry not at its index is an assertion failure.
  void Dispose() override;
};

// The textures of one picture, unordered. Used on the GUI thread only.
class TImageTexStore : public TRefObject {
 public:
  std::vector<TImageTex*> Items;  // each holds a reference

  // The entry of the manager, or nil; entries whose manager is gone are
  // dropped on the way.
  TImageTex* Find(TTextureManager6* manager);
  // A new entry over the picture's upload bitmap.
  TImageTex* CreateTex(TTextureManager6* manager, TImage* image);
  void Dispose() override;
};

// The picture's list (made on first use; the store's tags hold it), nil for
// no image.
TImageTexStore* GetImageTexStore(TImage* image);
// The entry to draw with: found, or made.
TImageTex* GetImageTex(TImageTexStore* list, TTextureManager6* manager, TImage* image);
// Level 0 of the picture as a TSysBitmap: "R8G8B8" when alpha is not wanted
// or the picture has none; else "A8r8g8b8" when premultiplication is forced,
// or wanted and the picture's format is premultiplied; else "A8R8G8B8". The
// bitmap belongs to the picture's level cache.
TSysBitmap* GetUploadBitmap(TImage* image, bool alphaWanted, bool premultipliedWanted, bool premultipliedForced);
