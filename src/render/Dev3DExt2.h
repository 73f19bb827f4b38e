// Large pictures as sets of texture tiles of nine fixed sizes, taken from
// per-size pools of a screen and reused between pictures. Each tile carries
// one extra pixel on every side (the neighbouring source pixels, or the edge
// repeated at the picture's border) and only its inner part is drawn, so
// bilinear filtering at a seam reads real neighbour colours.
#pragma once

#include <functional>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/ovColors.h"
#include "render/Dev3DApp2.h"

class TTextureManager6;
class TTileManager;
class TMultiTexture6;

// One tile: a texture of its pool's size whose content is a region of its
// owner's source, one pixel up and left of the inner part.
class TTextureTile : public TCustomTexture {
 public:
  // The pool must exist (assertion failure otherwise).
  explicit TTextureTile(TTileManager* pool);

  TTileManager* Manager = nullptr;  // null once the pool is gone
  TRef<TCriticalSection> ManagerLock;
  TMultiTexture6* Owner = nullptr;  // the multi-texture using it; none while pooled
  TPoint SourcePos{0, 0};
  TPoint UsedSize{0, 0};
  bool Dirty = true;
  bool Committed = false;
  uint32_t ReleasedFrame = 0;

  void Dispose() override;
  // Copies the owner's source (asking the load callback first and between
  // the steps; a "no" leaves the tile dirty) and extends the edges of what
  // lies inside the source over the rest of the tile.
  void FillTexture(TSysBitmap* bitmap) override;
  // Uploads a dirty tile; the first commit after a fill sleeps 1 ms when it
  // runs off the GUI thread, so that a prefetch leaves the GPU to the frame.
  void Commit() override;
  // Draws the tile pixels rect as one quad, no antialiasing.
  void DrawTile(const TBasis3D& basis, TFloatPoint pos, const TFloatRect& rect);
  // Back to the pool (dirty, the engine texture kept); without a pool the
  // tile is freed. Gives up the caller's reference either way.
  void ReturnToPool();
};

// The pool of the tiles of one size.
class TTileManager : public TRefObject {
 public:
  // The manager must exist (assertion failure otherwise).
  TTileManager(TTextureManager6* manager, int32_t tileWidth, int32_t tileHeight);

  TRef<TCriticalSection> Lock;
  TTextureManager6* TexMan = nullptr;  // null once the manager is gone
  int32_t TileWidth = 0, TileHeight = 0;
  std::vector<TTextureTile*> FreeTiles;  // each holds a reference
  std::vector<TTextureTile*> AllTiles;   // every tile made here; not owned

  // A free tile (the newest first) or a new one; its UsedSize is the size
  // asked clipped to the tile. The caller gets the reference.
  TTextureTile* AllocTile(int32_t width, int32_t height);
  // With Lock held: takes the tile's reference back into FreeTiles.
  void ReleaseTile(TTextureTile* tile);
  // Tiles in use live on without a pool; free ones are released.
  void Dispose() override;
  // The screen of the tiles.
  T3DScreen* Screen() const { return screen_; }

 private:
  T3DScreen* screen_ = nullptr;
};

// One per screen: the nine pools and every live multi-texture.
class TTextureManager6 : public TRefObject {
 public:
  // The screen must exist (assertion failure otherwise).
  explicit TTextureManager6(T3DScreen* screen);

  TRef<TCriticalSection> Lock;
  TRef<T3DScreen> Screen;
  std::array<TTileManager*, 16> TileManagers{};  // owned
  int32_t TileManagerCount = 0;
  std::vector<TMultiTexture6*> MultiTextures;  // not owned
  std::atomic<int32_t> AllocCounter{0};
  // Unique in the process: tells managers apart where a pointer could be
  // reused by a later manager.
  const uint64_t Serial;

  // The pool that covers most of width x height (the content plus its two
  // border pixels), the least waste among equals, the earlier on a tie.
  TTileManager* ChooseTileManager(int32_t width, int32_t height);
  void Dispose() override;

 private:
  void AddTileManager(int32_t width, int32_t height);
};

// A picture (a rectangle of a bitmap, or a frame atlas) cut into tiles.
class TMultiTexture6 : public TRefObject {
 public:
  // The manager must exist (assertion failure otherwise).
  explicit TMultiTexture6(TTextureManager6* manager);

  TTextureManager6* fTexMan = nullptr;  // null once the manager is gone
  TRef<TCriticalSection> ManagerLock;
  int32_t Index = -1;
  std::vector<TTextureTile*> Tiles;  // each holds a reference
  bool Premultiplied = false;
  bool OwnsBitmap = false;
  TRect SourceRect{0, 0, 0, 0};
  TRef<TBitmap> Source;
  TRef<TCriticalSection> TileLock;
  int32_t Opacity = 255;
  bool Nearest = false;
  // Set by the drawing and by the loaders that fetch the picture ahead (a
  // picture shared by slides, such as one text on several, is fetched on a
  // loader's thread while it is drawn).
  std::atomic<bool> Mipmaps{false};
  float LodBias = 0;
  bool Perspective = false;
  bool Tinted = false;
  TFColor Tint{0, 0, 0};

  // The source is a crop of rect, or with atlas the frame atlas of the
  // bitmap (a grid that the bitmap cannot hold falls back to the crop). The
  // view keeps a reference of its own; with ownsBitmap the caller's is
  // given up here. No bitmap, an empty rectangle or one outside the bitmap:
  // assertion failures.
  void SetBitmap(TSysBitmap* bitmap, bool ownsBitmap, const TRect& rect, int32_t columns, int32_t rows,
                 bool premultiplied, bool atlas);
  // For a bitmap that can be made again (set after SetBitmap): once every
  // tile is filled the source is given up and OnSourceReleased is called
  // (the picture's store drops its pixels); a tile filled after that (its
  // texture was lost with the device) makes the source again through
  // RemakeBitmap, which answers the bitmap SetBitmap was given, or nil.
  std::function<TRef<TSysBitmap>()> RemakeBitmap;
  std::function<void()> OnSourceReleased;
  // The source for a fill: made again when it was given up. Under TileLock.
  TBitmap* SourceForFill();
  // Takes the tiles for the source and their engine textures, unfilled.
  void AllocTiles();
  // Tiles with the current settings; dirty ones uploaded at once.
  void Prepare();
  // Loads the picture ahead of drawing; with RemakeBitmap, gives the
  // source up once every tile is filled.
  void CommitTiles();
  // Draws area (source pixels) placed by the basis and pos; with
  // Perspective (and not Nearest) the area's own edges are antialiased
  // through the camera, never the seams between tiles.
  void DrawTiles(const TBasis3D& basis, TFloatPoint pos, const T3DPoint& camera, const TFloatRect& area);
  // The whole source rectangle at p with the two flat axes.
  void DrawTransformed(TFloatPoint p, TFloatPoint planePos, const T3DPoint& camera, TFloatPoint axisX,
                       TFloatPoint axisY);
  void ReleaseTiles();
  void Dispose() override;

 private:
  void CoverWithTiles(TTextureManager6* manager, int32_t x, int32_t y, int32_t w, int32_t h);
  // With RemakeBitmap, once every tile is filled: gives the source up and
  // answers OnSourceReleased, for the caller to call outside the tile lock;
  // else nil.
  std::function<void()> ReleaseFilledSource();
  // The source view of a bitmap, as SetBitmap was asked for it.
  TRef<TBitmap> SourceOf(TSysBitmap* bitmap) const;
  // SetBitmap's grid.
  int32_t columns_ = 0, rows_ = 0;
  bool atlas_ = false;
};

// For 32-bit bitmaps (assertion failure otherwise): repeats the pixels on
// rect's border over the rest of the bitmap; stops when the bitmap's
// progress handler cancels.
void ExtendEdges(TSysBitmap* bitmap, const TRect& rect);
