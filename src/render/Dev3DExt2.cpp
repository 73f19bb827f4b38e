/*
 * Splits a picture into pooled textures and draws them on a plane in 3D space. TMultiTexture6
 * keeps the source bitmap, takes tiles from the pools of its TTextureManager6, fills them in
 * Prepare or CommitTiles and draws the part that lies in the wanted area; once its tiles hold the
 * pixels, a source that can be remade is dropped. Neighbouring tiles overlap by a one-texel
 * border, which gives texture filtering real pixels at the seams. Where locks nest, the order is
 * tile lock, manager lock, pool lock, and the tile lock must be re-entrant.
 */
#include "render/Dev3DExt2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/udLoadCallBack.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "foundation/udTypes.h"
#include "imaging/TileBitmap.h"

// ---- ExtendEdges

void ExtendEdges(TSysBitmap* bitmap, const TRect& rect) {
  OV_ASSERT(bitmap && bitmap->BytesPerPixel() == 4, u"ExtendEdges: not a 32-bit bitmap");
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  const TRect r{std::clamp(rect.Left, 0, w), std::clamp(rect.Top, 0, h), std::clamp(rect.Right, 0, w),
                std::clamp(rect.Bottom, 0, h)};
  // An empty rectangle has no edge pixel to repeat, so the bitmap stays as it is.
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  // The three loops together visit each row once, so a bitmap of 4 rows reports 0, 0.25, 0.5 and
  // 0.75. A false answer from DoProgress stops the work and leaves the remaining rows unextended.
  const float step = 1.0f / static_cast<float>(h);
  float progress = 0;
  // The rectangle's own rows must be widened first: the loops below copy whole rows and so take
  // their corners from here. In a row of 6 pixels with Left 1 and Right 4, pixel 0 takes pixel 1,
  // and pixels 4 and 5 take pixel 3.
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    if (!bitmap->DoProgress(progress)) return;
    progress += step;
    auto* row = reinterpret_cast<uint32_t*>(bitmap->ScanLine(y));
    std::fill(row, row + r.Left, row[r.Left]);
    std::fill(row + r.Right, row + w, row[r.Right - 1]);
  }
  const size_t bytes = static_cast<size_t>(w) * 4;
  for (int32_t y = 0; y < r.Top; ++y) {
    if (!bitmap->DoProgress(progress)) return;
    progress += step;
    std::memcpy(bitmap->ScanLine(y), bitmap->ScanLine(r.Top), bytes);
  }
  for (int32_t y = r.Bottom; y < h; ++y) {
    if (!bitmap->DoProgress(progress)) return;
    progress += step;
    std::memcpy(bitmap->ScanLine(y), bitmap->ScanLine(r.Bottom - 1), bytes);
  }
}

// ---- TTextureTile

TTextureTile::TTextureTile(TTileManager* pool) : TCustomTexture(pool ? pool->Screen() : nullptr), Manager(pool) {
  // The tile holds its own reference to the pool's lock, because ReturnToPool still locks it after
  // the pool has gone.
  ManagerLock = pool->Lock;
  SetSize(pool->TileWidth, pool->TileHeight);
  Dirty = true;
}

void TTextureTile::Dispose() {
  TCustomTexture::Dispose();
  ManagerLock.Reset();
}

void TTextureTile::FillTexture(TSysBitmap* bitmap) {
  // A refused callback, here or after the copy, returns with Dirty still set, so a later Prepare
  // or Commit tries the tile again.
  if (!CallLoadCallback(this)) return;
  TMultiTexture6* owner = Owner;
  TBitmap* source = owner ? owner->SourceForFill() : nullptr;
  if (source) {
    bitmap->CopyRect({0, 0, UsedSize.X, UsedSize.Y}, source, SourcePos, 0);
    if (!CallLoadCallback(this)) return;
    // SourcePos can lie outside the picture, since the border starts one pixel before it. For
    // SourcePos (-1, -1), a 512 x 512 tile and a larger source, the clipped part is 511 x 511 at
    // (1, 1), and ExtendEdges fills row 0 and column 0 from it.
    int32_t x = 0, y = 0, w = UsedSize.X, h = UsedSize.Y, px = SourcePos.X, py = SourcePos.Y;
    if (ClipBlitRects(x, y, w, h, px, py, bitmap->Size(), source->Size())) ExtendEdges(bitmap, {x, y, x + w, y + h});
  }
  Dirty = false;
  Committed = false;
}

void TTextureTile::Commit() {
  // The first GetTexture call may already have filled the tile and cleared Dirty. If it is still
  // dirty, dropping Uploaded makes the second call treat the pixels as pending.
  if (GetTexture() && Dirty) {
    Uploaded = false;
    GetTexture();
  }
  // Committed makes repeated calls cheap; FillTexture and ReturnToPool clear it, so new pixels are
  // committed again. Off the main thread each commit is followed by a pause of 1 ms.
  if (!Committed) {
    TCustomTexture::Commit();
    if (!IsMainThread()) SleepMs(1);
    Committed = true;
    CallLoadCallback(this);
  }
}

namespace {

uint32_t TileColour(const TMultiTexture6* owner, uint8_t opacity) {
  // The colour is packed as alpha, red, green, blue from the top byte down. Opacity 128 without a
  // tint gives 0x80FFFFFF, which fades the texture but leaves its colours alone.
  const uint32_t a = static_cast<uint32_t>(opacity) << 24;
  if (!owner->Tinted) return a | 0x00FFFFFFu;
  return a | static_cast<uint32_t>(owner->Tint.R) << 16 | static_cast<uint32_t>(owner->Tint.G) << 8 | owner->Tint.B;
}

}  // namespace

void TTextureTile::DrawTile(const TBasis3D& basis, TFloatPoint pos, const TFloatRect& r) {
  if (Opacity == 0 || !Owner || !Screen) return;
  TVertexBuffer* vb = Screen->QuadBuffer;
  // Kept between calls so that drawing a tile allocates nothing.
  thread_local std::vector<TCustomTexture*> textures(1);
  thread_local std::vector<TFloatPoint> tBL(1), tTL(1), tBR(1), tTR(1);
  textures[0] = this;
  vb->SetTextures(textures, 1);
  vb->Coloured = Owner->Tinted;
  Nearest = Owner->Nearest;
  const uint32_t c = TileColour(Owner, Opacity);
  const T3DPoint &O = basis.Origin, &X = basis.U, &Y = basis.V;
  // Maps a point in tile texels to space: pos is the texel that lands on the basis origin, and U
  // and V are the steps for one texel across and down.
  auto at = [&](double u, double v) {
    const double a = u - pos.X, b = v - pos.Y;
    return T3DPoint{static_cast<float>(O.X + X.X * a + Y.X * b), static_cast<float>(O.Y + X.Y * a + Y.Y * b),
                    static_cast<float>(O.Z + X.Z * a + Y.Z * b)};
  };
  const T3DPoint bl = at(r.Left, r.Bottom), tl = at(r.Left, r.Top), br = at(r.Right, r.Bottom),
                 tr = at(r.Right, r.Top);
  tBL[0] = {r.Left, r.Bottom};
  tTL[0] = {r.Left, r.Top};
  tBR[0] = {r.Right, r.Bottom};
  tTR[0] = {r.Right, r.Top};
  // The two calls share the diagonal from top left to bottom right, with identical corner values,
  // so the halves meet without a gap.
  vb->DrawQuadEx(bl, tl, br, tBL, tTL, tBR, c, c, c, 1);
  vb->DrawQuadEx(br, tl, tr, tBR, tTL, tTR, c, c, c, 1);
  vb->Flush();
  // The quad buffer belongs to the screen and is used for other tiles too, so the tint switch must
  // not stay on.
  vb->Coloured = false;
  Committed = true;
}

namespace {

void DrawTileAntialiased(TTextureTile* tile, const TBasis3D& basis, TFloatPoint pos, const T3DPoint& camera,
                         const TFloatRect& rect, uint32_t edges) {
  if (tile->Opacity == 0 || !tile->Owner || !tile->Screen) return;
  const uint32_t c = TileColour(tile->Owner, tile->Opacity);
  TQuadGrid grid;
  tile->Screen->DrawTransformedQuad(grid, basis, pos, camera, rect, edges);
  // The ring repeats edge texels; keep every sample inside the inner part.
  const float maxU = static_cast<float>(tile->UsedSize.X - 1), maxV = static_cast<float>(tile->UsedSize.Y - 1);
  // The clamp needs limits of at least 1. CoverWithTiles asks for at least 3 x 3 texels and the
  // smallest pool is 64 x 64, so maxU and maxV are at least 2.
  for (TFloatPoint& p : grid.Coords) {
    p.X = std::clamp(p.X, 1.0f, maxU);
    p.Y = std::clamp(p.Y, 1.0f, maxV);
  }
  tile->Nearest = tile->Owner->Nearest;
  // Reused across calls: every tile of every picture passes here each frame.
  thread_local std::vector<TCustomTexture*> textures(1);
  textures[0] = tile;
  tile->Screen->DrawMultiTexture(textures, 1, grid, c, c, c, c, edges);
  tile->Committed = true;
}

}  // namespace

void TTextureTile::ReturnToPool() {
  // The lock may lose its last other holder when this tile is freed.
  TRef<TCriticalSection> lock = ManagerLock;
  // Manager is read under the same lock under which TTileManager::Dispose clears it. The tile
  // therefore either reaches a live pool's free list or releases itself, never both.
  std::lock_guard g(*lock);
  if (Manager) {
    // A pooled tile forgets its picture, which may go before the tile is
    // taken again.
    Owner = nullptr;
    Committed = false;
    Dirty = true;
    Manager->ReleaseTile(this);
  } else {
    Release();
  }
}

// ---- TTileManager

TTileManager::TTileManager(TTextureManager6* manager, int32_t tileWidth, int32_t tileHeight)
    : Lock(MakeRef<TCriticalSection>()), TexMan(manager), TileWidth(tileWidth), TileHeight(tileHeight) {
  OV_ASSERT(manager != nullptr, u"TTileManager: manager not assigned");
  screen_ = manager->Screen.Get();
}

TTextureTile* TTileManager::AllocTile(int32_t width, int32_t height) {
  TTextureTile* tile = nullptr;
  {
    std::lock_guard g(*Lock);
    // A released tile may be reused at once (an age of 0 frames).
    if (!FreeTiles.empty()) {
      tile = FreeTiles.back();
      FreeTiles.pop_back();
    }
  }
  // The tile is built outside the lock, which is taken again just to register it. A new tile
  // starts dirty and a reused one was marked dirty on its return, so neither shows old pixels as
  // current.
  if (!tile) {
    tile = new TTextureTile(this);
    std::lock_guard g(*Lock);
    AllTiles.push_back(tile);
  }
  tile->UsedSize = {std::min(width, TileWidth), std::min(height, TileHeight)};
  return tile;
}

// The caller must hold the pool's lock, as ReturnToPool does; the free list is changed here
// without locking.
void TTileManager::ReleaseTile(TTextureTile* tile) {
  tile->ReleasedFrame = tile->Screen ? tile->Screen->FrameCount : 0;
  FreeTiles.push_back(tile);
}

void TTileManager::Dispose() {
  std::vector<TTextureTile*> free;
  {
    std::lock_guard g(*Lock);
    // Tiles still in use are cut loose and free themselves in ReturnToPool. The free ones have no
    // other holder and are released below, after the lock is let go.
    for (TTextureTile* t : AllTiles) t->Manager = nullptr;
    AllTiles.clear();
    free.swap(FreeTiles);
  }
  Lock.Reset();
  for (TTextureTile* t : free) t->Release();
  TRefObject::Dispose();
}

// ---- TTextureManager6

namespace {
std::atomic<uint64_t> managerSerials{0};
}  // namespace

TTextureManager6::TTextureManager6(T3DScreen* screen)
    : Lock(MakeRef<TCriticalSection>()), Screen(screen), Serial(++managerSerials) {
  OV_ASSERT(screen != nullptr, u"TTextureManager6: screen not assigned");
  const int32_t sizes[9][2] = {{512, 512}, {512, 256}, {256, 512}, {256, 256}, {256, 128},
                               {128, 256}, {256, 64},  {64, 256},  {64, 64}};
  for (const auto& s : sizes) AddTileManager(s[0], s[1]);
}

void TTextureManager6::AddTileManager(int32_t width, int32_t height) {
  OV_ASSERT(TileManagerCount < static_cast<int32_t>(TileManagers.size()), u"TTextureManager6: too many tile pools");
  TileManagers[static_cast<size_t>(TileManagerCount++)] = new TTileManager(this, width, height);
}

// Picks the pool whose tile covers the most of w x h, then the one wasting the least. For 300 x
// 200, the 512 x 512 and 512 x 256 tiles both cover 60000 texels, but waste 202144 and 71072, so
// 512 x 256 wins; 256 x 512 covers just 51200. Null when the size is not positive or the pools
// have been taken away.
TTileManager* TTextureManager6::ChooseTileManager(int32_t w, int32_t h) {
  std::lock_guard g(*Lock);
  TTileManager* best = nullptr;
  int64_t bestCovered = 0, bestWaste = 0;
  for (int32_t i = 0; i < TileManagerCount; ++i) {
    TTileManager* m = TileManagers[static_cast<size_t>(i)];
    if (!m) continue;
    const int64_t covered = int64_t{std::min(w, m->TileWidth)} * std::min(h, m->TileHeight);
    const int64_t waste = int64_t{m->TileWidth} * m->TileHeight - covered;
    if (covered > bestCovered || (covered == bestCovered && best && waste < bestWaste)) {
      best = m;
      bestCovered = covered;
      bestWaste = waste;
    }
  }
  return bestCovered > 0 ? best : nullptr;
}

void TTextureManager6::Dispose() {
  if (AllocCounter.load() > 0) DebugOutput(u"!!!!!!!!!! TTextureManager6 Dispose due AllocTiles");
  std::array<TTileManager*, 16> pools{};
  {
    std::lock_guard g(*Lock);
    // With the back references cut under this lock, AllocTiles can no longer raise AllocCounter,
    // so the wait below can end.
    for (TMultiTexture6* m : MultiTextures) m->fTexMan = nullptr;
    MultiTextures.clear();
    for (int32_t i = 0; i < TileManagerCount; ++i) {
      TTileManager*& p = TileManagers[static_cast<size_t>(i)];
      if (!p) continue;
      {
        std::lock_guard pg(*p->Lock);
        // An allocation in progress that already chose this pool sees the null in CoverWithTiles
        // and stops taking tiles.
        p->TexMan = nullptr;
      }
      pools[static_cast<size_t>(i)] = p;
      p = nullptr;
    }
  }
  // Allocations that began before the back references were cut still use
  // the pools: let them finish first.
  while (AllocCounter.load() > 0) std::this_thread::yield();
  for (TTileManager* p : pools)
    if (p) p->Release();
  Screen.Reset();
  TRefObject::Dispose();
  Lock.Reset();
}

// ---- TMultiTexture6

TMultiTexture6::TMultiTexture6(TTextureManager6* manager)
    : fTexMan(manager), TileLock(MakeRef<TCriticalSection>()) {
  OV_ASSERT(manager != nullptr, u"TMultiTexture6: manager not assigned");
  ManagerLock = manager->Lock;
  std::lock_guard g(*ManagerLock);
  // The position in the list is remembered so that Dispose can remove the texture without
  // searching.
  Index = static_cast<int32_t>(manager->MultiTextures.size());
  manager->MultiTextures.push_back(this);
}

void TMultiTexture6::SetBitmap(TSysBitmap* bitmap, bool ownsBitmap, const TRect& rect, int32_t columns,
                               int32_t rows, bool premultiplied, bool atlas) {
  OV_ASSERT(bitmap != nullptr, u"TMultiTexture6.SetBitmap: bitmap not assigned");
  OV_ASSERT(rect.Right > rect.Left && rect.Bottom > rect.Top, u"TMultiTexture6.SetBitmap: empty rectangle");
  OV_ASSERT(rect.Left >= 0 && rect.Top >= 0 && rect.Right <= bitmap->Width() && rect.Bottom <= bitmap->Height(),
            u"TMultiTexture6.SetBitmap: rectangle outside the bitmap");
  // The view keeps its own reference; an owned bitmap's passes over.
  TRef<TSysBitmap> keep = ownsBitmap ? TRef<TSysBitmap>::Adopt(bitmap) : TRef<TSysBitmap>(bitmap);
  std::lock_guard g(*TileLock);
  Source.Reset();
  ReleaseTiles();
  // The hooks belong to the former picture. A caller that wants the new source to be droppable
  // must set them after this call.
  RemakeBitmap = nullptr;
  OnSourceReleased = nullptr;
  OwnsBitmap = ownsBitmap;
  SourceRect = rect;
  Premultiplied = premultiplied;
  columns_ = columns;
  rows_ = rows;
  atlas_ = atlas;
  // SourceOf reads the rectangle, the grid and the atlas flag, so this must follow their
  // assignment.
  Source = SourceOf(bitmap);
}

TRef<TBitmap> TMultiTexture6::SourceOf(TSysBitmap* bitmap) const {
  // A grid the picture cannot hold (none, negative, finer than a pixel)
  // draws the picture as it is.
  const bool gridFits = columns_ >= 1 && rows_ >= 1 && columns_ <= bitmap->Width() && rows_ <= bitmap->Height();
  if (atlas_ && gridFits) return MakeRef<TTileBitmap>(bitmap, columns_, rows_, true);
  return MakeRef<TCropBitmap>(SourceRect, bitmap, true);
}

TBitmap* TMultiTexture6::SourceForFill() {
  std::lock_guard g(*TileLock);
  // The source may have been dropped by ReleaseFilledSource. A remade bitmap too small to contain
  // SourceRect is refused, and the answer is then null.
  if (!Source && RemakeBitmap) {
    TRef<TSysBitmap> remade = RemakeBitmap();
    if (remade && remade->Width() >= SourceRect.Right && remade->Height() >= SourceRect.Bottom)
      Source = SourceOf(remade.Get());
  }
  return Source.Get();
}

void TMultiTexture6::AllocTiles() {
  // The running count keeps the manager's pools alive (its Dispose waits
  // for it); it is only raised while the manager is still there.
  TTextureManager6* manager;
  {
    std::lock_guard g(*ManagerLock);
    if (!fTexMan) return;
    manager = fTexMan;
    ++manager->AllocCounter;
  }
  {
    std::lock_guard g(*TileLock);
    // Another thread may have made the tiles before this lock was gained; the check keeps the
    // picture from being covered twice.
    TBitmap* source = Tiles.empty() ? SourceForFill() : nullptr;
    if (source) {
      CoverWithTiles(manager, 0, 0, source->Width(), source->Height());
      for (TTextureTile* t : Tiles) {
        // With Uploaded set, GetTexture has no pending pixels to deal with; clearing it afterwards
        // leaves the filling to Prepare or Commit, which look at Dirty.
        t->Uploaded = true;
        t->GetTexture();
        t->Uploaded = false;
      }
    }
  }
  bool gone;
  {
    std::lock_guard g(*ManagerLock);
    gone = fTexMan == nullptr;
  }
  if (gone) DebugOutput(u"!!!!!!!!!! fTexMan removed due AllocTiles");
  // This must be the last use of manager: once the count reaches 0, its Dispose may go on to
  // release the pools.
  --manager->AllocCounter;
}

// Each tile covers its used size less 2 in each direction. The recursion fills the strip to its
// right at the same height, and the loop goes on below. A 1000 x 600 picture gets a 512 x 512 tile
// showing 510 x 510, one beside it for the remaining 490 columns, then two 512 x 256 tiles for the
// last 90 rows. Running out of pools leaves the rest uncovered.
void TMultiTexture6::CoverWithTiles(TTextureManager6* manager, int32_t x, int32_t y, int32_t w, int32_t h) {
  while (h > 0 && w > 0) {
    TTileManager* pool = manager->ChooseTileManager(w + 2, h + 2);
    if (!pool || !pool->TexMan) return;
    TTextureTile* tile = pool->AllocTile(w + 2, h + 2);
    const int32_t e = tile->UsedSize.X, f = tile->UsedSize.Y;
    tile->SetMipmaps(Mipmaps);
    tile->SetPremultiplied(Premultiplied);
    tile->Owner = this;
    tile->SourcePos = {x - 1, y - 1};
    Tiles.push_back(tile);
    if (e - 2 < w) CoverWithTiles(manager, x + e - 2, y, w - (e - 2), f - 2);
    y += f - 2;
    h -= f - 2;
  }
}

void TMultiTexture6::Prepare() {
  std::lock_guard g(*TileLock);
  if (Tiles.empty()) AllocTiles();
  for (TTextureTile* t : Tiles) {
    t->SetMipmaps(Mipmaps);
    t->LodBias = LodBias;
    t->SetPremultiplied(Premultiplied);
    if (t->Dirty) {
      t->Uploaded = false;
      t->GetTexture();
    }
  }
}

// Drops the source when it can be remade and answers the hook to call, or an empty function. The
// hook is returned, not called, so that the caller can run it without holding the tile lock.
std::function<void()> TMultiTexture6::ReleaseFilledSource() {
  std::lock_guard g(*TileLock);
  if (!RemakeBitmap || !Source || Tiles.empty()) return nullptr;
  // Every tile holds its part: the pixels live on in the textures (and in
  // the uploads queued for them) and can be made again.
  for (const TTextureTile* t : Tiles)
    if (t->Dirty || !t->Uploaded || !t->EngineTexture) return nullptr;
  Source.Reset();
  return OnSourceReleased;
}

void TMultiTexture6::CommitTiles() {
  {
    std::lock_guard g(*TileLock);
    if (Tiles.empty()) AllocTiles();
    for (TTextureTile* t : Tiles) {
      t->SetMipmaps(Mipmaps);
      t->SetPremultiplied(Premultiplied);
      t->Commit();
    }
  }
  // Outside the tile lock: the store takes its level lock, which is held
  // before a tile lock elsewhere.
  if (std::function<void()> released = ReleaseFilledSource()) released();
}

void TMultiTexture6::DrawTiles(const TBasis3D& basis, TFloatPoint pos, const T3DPoint& camera,
                               const TFloatRect& area) {
  // Out-of-range opacities are clamped, as everywhere a percentage becomes
  // alpha, rather than wrapped.
  const uint8_t opacity = static_cast<uint8_t>(std::clamp(Opacity, 0, 255));
  if (opacity == 0) return;
  Prepare();
  if (std::function<void()> released = ReleaseFilledSource()) released();
  std::lock_guard g(*TileLock);
  for (TTextureTile* t : Tiles) {
    t->Opacity = opacity;
    const float sx = static_cast<float>(t->SourcePos.X), sy = static_cast<float>(t->SourcePos.Y);
    const float e = static_cast<float>(t->UsedSize.X), f = static_cast<float>(t->UsedSize.Y);
    // The area in the tile's own texels, then cut to the part inside the border. In the 1000 pixel
    // wide example the second tile has SourcePos.X 509 and a used width of 492: its right end is
    // 1000 - 509 = 491, exactly e - 1, while its left end of -509 is cut to 1.
    const TFloatRect local{area.Left - sx, area.Top - sy, area.Right - sx, area.Bottom - sy};
    const TFloatRect visible{std::max(local.Left, 1.0f), std::max(local.Top, 1.0f), std::min(local.Right, e - 1),
                             std::min(local.Bottom, f - 1)};
    // Also skips NaN areas: every comparison with NaN is false.
    if (!(visible.Right > visible.Left) || !(visible.Bottom > visible.Top)) continue;
    uint32_t edges = 0;
    // A side counts as an edge when the area ends within this tile, as 491 <= 491 does above.
    // Seams between tiles are left out, since softening them would show as lines through the
    // picture.
    if (Perspective && !Nearest) {
      if (local.Left >= 1) edges |= qeLeft;
      if (local.Top >= 1) edges |= qeTop;
      if (local.Right <= e - 1) edges |= qeRight;
      if (local.Bottom <= f - 1) edges |= qeBottom;
    }
    // Moving pos by the tile's source position puts each tile at its place in the picture while
    // sharing one basis.
    const TFloatPoint tilePos{pos.X - sx, pos.Y - sy};
    if (edges)
      DrawTileAntialiased(t, basis, tilePos, camera, visible, edges);
    else
      t->DrawTile(basis, tilePos, visible);
  }
}

void TMultiTexture6::DrawTransformed(TFloatPoint p, TFloatPoint planePos, const T3DPoint& camera,
                                     TFloatPoint axisX, TFloatPoint axisY) {
  // The third axis is the cross product of the two flat ones, so it points along Z; axes (1, 0)
  // and (0, 1) give (0, 0, 1).
  TBasis3D basis;
  InitBasis3D(basis, {p.X, p.Y, 0}, {axisX.X, axisX.Y, 0}, {axisY.X, axisY.Y, 0},
              {0, 0, axisX.X * axisY.Y - axisX.Y * axisY.X});
  DrawTiles(basis, planePos, camera,
            {static_cast<float>(SourceRect.Left), static_cast<float>(SourceRect.Top),
             static_cast<float>(SourceRect.Right), static_cast<float>(SourceRect.Bottom)});
}

void TMultiTexture6::ReleaseTiles() {
  std::lock_guard g(*TileLock);
  // Emptying Tiles first is also what makes the next Prepare or CommitTiles allocate afresh.
  std::vector<TTextureTile*> tiles;
  tiles.swap(Tiles);
  for (TTextureTile* t : tiles) t->ReturnToPool();
}

void TMultiTexture6::Dispose() {
  // The tiles go back while TileLock still exists, as ReleaseTiles locks it.
  ReleaseTiles();
  Source.Reset();
  {
    std::lock_guard g(*ManagerLock);
    if (fTexMan) {
      auto& list = fTexMan->MultiTextures;
      OV_ASSERT(Index >= 0 && static_cast<size_t>(Index) < list.size() && list[static_cast<size_t>(Index)] == this,
                u"TMultiTexture6 Index in TTextureManager6.MultiTextures mismatch");
      // The last entry moves into the freed place and takes over its index, which keeps the rest
      // of the list in position. If this texture is itself the last, the assignments change
      // nothing and it is simply popped.
      TMultiTexture6* last = list.back();
      list[static_cast<size_t>(Index)] = last;
      last->Index = Index;
      list.pop_back();
      fTexMan = nullptr;
    }
  }
  ManagerLock.Reset();
  TileLock.Reset();
  TRefObject::Dispose();
}
