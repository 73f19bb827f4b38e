// The multi-textures made from each picture, one per screen and way of
// drawing it (mip level, atlas layout, premultiplication), cached in the
// picture's own bitmap store as one of its tags: they die with the picture
// and need no eviction of their own.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/ovImage.h"
#include "render/Dev3DExt2.h"

struct TTexKey {
  int32_t MipLevel = 0;
  int32_t AtlasColumns = 0;  // compared only with AtlasMode
  int32_t AtlasRows = 0;     // compared only with AtlasMode
  bool AtlasMode = false;
  bool Premultiplied = false;
};

// One cached multi-texture.
class TTexItem : public TRefObject {
 public:
  TTexItem(TTextureManager6* manager, TRef<TMultiTexture6> multiTexture, const TTexKey& key);
  TTextureManager6* TexMan = nullptr;  // identity only, with its serial
  uint64_t TexManSerial = 0;
  TRef<TMultiTexture6> MultiTexture;
  TTexKey Key;
  TTexItem* Next = nullptr;  // owned by the store's chain
  void Dispose() override;
};

// The cache of one picture: eight chains by mip level.
class TTexStore : public TRefObject {
 public:
  TTexStore();
  TRef<TCriticalSection> Lock;
  std::array<TTexItem*, 8> Buckets{};

  // With Lock held: the item of that manager and key, or nil.
  TTexItem* Find(TTextureManager6* manager, const TTexKey& key);
  // With Lock held: at the head of its chain; the store takes the reference.
  void Insert(TTexItem* item);
  void Dispose() override;
};

// The picture's cache, made when asked for and missing; nil without one.
// Borrowed: the store's tags hold it.
TTexStore* GetTexStore(TImage* image, bool create);

// The deepest mip level of a picture: where both sides have shrunk to 1.
int32_t DeepestLevel(int32_t width, int32_t height);

// One per draw manager: its screen's texture manager and the lookups.
class TTextureSource : public TRefObject {
 public:
  explicit TTextureSource(T3DScreen* screen);
  T3DScreen* Screen = nullptr;
  TRef<TTextureManager6> TexMan;

  // The multi-texture of the picture for this screen and key, made (without
  // tiles) on first request; owned by the picture's cache. A level outside
  // the picture's levels is taken as the nearest one. Nil for no image.
  TMultiTexture6* GetMultiTexture(TImage* image, const TTexKey& key);
  void Dispose() override;
};
