// Texture tiling of large pictures: the choice of pool, the cover of a
// picture by tiles (a table and a partition model), tile content at seams
// and borders, pooling and reuse, a manager that goes first, a cancelled
// load, racing allocations, and drawing against the picture itself and
// against one whole texture.
#include "render/Dev3DExt2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "app/udLoadCallBack.h"
#include "foundation/ovException.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysPixelFormat.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"

namespace in_Dev3DExt2Test {

using namespace render_test;
using testing_imaging::Picture;

namespace {

// Turns a decoded picture into a bitmap of three or four bytes per pixel. A picture with one
// channel repeats its grey value in all three colours.
TRef<TSysBitmap> BitmapOf(const Picture& p, const char16_t* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(p.Width, p.Height, PixelFormatByName(format));
  const int32_t bpp = b->BytesPerPixel();
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x) {
      uint8_t* d = b->ScanLine(y) + x * bpp;
      const bool grey = p.Channels == 1;
      // The bitmap stores blue first and the picture red first, so channel 2 goes to byte 0 and
      // channel 0 to byte 2.
      d[0] = p.At(x, y, grey ? 0 : 2);
      d[1] = p.At(x, y, grey ? 0 : 1);
      d[2] = p.At(x, y, 0);
      // Only the four-byte format has an alpha byte; with three bytes per pixel d[3] would already
      // belong to the next pixel.
      if (bpp == 4) d[3] = 255;
    }
  return b;
}

// A picture whose pixel (x, y) is unique for x, y < 4096.
TRef<TSysBitmap> Numbered(int32_t w, int32_t h) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatByName(u"A8R8G8B8"));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // x sits in the low 12 bits and y in the 12 above, under a full alpha byte: pixel (5, 3) is
      // 0xFF003005. Wider pictures repeat values, which does no harm where only the tile layout is
      // looked at.
      const uint32_t v = 0xFF000000u | static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x);
      std::memcpy(b->ScanLine(y) + x * 4, &v, 4);
    }
  return b;
}

// The screen is declared first because the manager is built from it; destruction runs in reverse,
// so the manager lets go before the screen.
struct TTiling {
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<TTextureManager6> manager = MakeRef<TTextureManager6>(screen.Get());
};

// Sides are not rounded up separately, because the pools come in fixed pairs: 65 x 64 goes to 256
// x 64, while 66 x 200 goes to 128 x 256. A picture larger than the biggest pool, such as 1002 x
// 702, gets 512 x 512 and needs further tiles for the rest.
TEST(Dev3DTiles, PoolChoice) {
  TTiling t;
  const struct {
    int32_t w, h, tw, th;
  } cases[] = {{102, 52, 256, 64},  {40, 40, 64, 64},    {302, 102, 512, 256}, {64, 64, 64, 64},
               {65, 64, 256, 64},   {1002, 702, 512, 512}, {66, 300, 256, 512}, {66, 200, 128, 256}, {600, 20, 512, 256},
               {20, 600, 256, 512}, {1, 1, 64, 64}};
  for (const auto& c : cases) {
    TTileManager* m = t.manager->ChooseTileManager(c.w, c.h);
    ASSERT_NE(m, nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(m->TileWidth, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(m->TileHeight, c.th) << c.w << "x" << c.h;
  }
  // A size with a zero or negative side has no pool, so callers get null and not the smallest
  // tile.
  EXPECT_EQ(t.manager->ChooseTileManager(0, 10), nullptr);
  EXPECT_EQ(t.manager->ChooseTileManager(10, -3), nullptr);
}

// One tile in plain numbers: tw and th are its full size, sx and sy the picture position of its
// top-left texel, ew and eh the part of it in use. A position of -1 means that the tile begins
// with its border ring outside the picture.
struct TTileRow {
  int32_t tw, th, sx, sy, ew, eh;
};

// Lays a w by h picture out in tiles and returns the layout without drawing. The rows are copies,
// because the tiles are released when mt goes out of scope on return.
std::vector<TTileRow> Cover(TTextureManager6* manager, int32_t w, int32_t h) {
  auto mt = MakeRef<TMultiTexture6>(manager);
  mt->SetBitmap(Numbered(w, h).Get(), false, {0, 0, w, h}, 1, 1, false, false);
  mt->AllocTiles();
  std::vector<TTileRow> rows;
  for (TTextureTile* t : mt->Tiles)
    rows.push_back({t->Width, t->Height, t->SourcePos.X, t->SourcePos.Y, t->UsedSize.X, t->UsedSize.Y});
  return rows;
}

// Tiles carry a one-pixel ring, so 1000 x 700 is laid out as 1002 x 702 starting at -1. The first
// tile spans columns -1 to 510, with 0 to 509 inside its ring. The next starts at 509 so that its
// inner part begins at 510, and 1001 - 509 = 492 columns remain. Below, 701 - 509 = 192 rows
// remain, for which the 512 x 256 pool is enough.
TEST(Dev3DTiles, CoverOfAPicture) {
  TTiling t;
  const struct {
    int32_t w, h;
    std::vector<TTileRow> tiles;
  } cases[] = {
      {1000, 700,
       {{512, 512, -1, -1, 512, 512},
        {512, 512, 509, -1, 492, 512},
        {512, 256, -1, 509, 512, 192},
        {512, 256, 509, 509, 492, 192}}},
      {62, 62, {{64, 64, -1, -1, 64, 64}}},
      {63, 62, {{256, 64, -1, -1, 65, 64}}},
      {1, 1, {{64, 64, -1, -1, 3, 3}}},
      {510, 510, {{512, 512, -1, -1, 512, 512}}},
      {511, 1, {{512, 256, -1, -1, 512, 3}, {64, 64, 509, -1, 3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::vector<TTileRow> got = Cover(t.manager.Get(), c.w, c.h);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.tiles.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const TTileRow &g = got[i], &e = c.tiles[i];
      EXPECT_EQ(g.tw, e.tw) << i;
      EXPECT_EQ(g.th, e.th) << i;
      EXPECT_EQ(g.sx, e.sx) << i;
      EXPECT_EQ(g.sy, e.sy) << i;
      EXPECT_EQ(g.ew, e.ew) << i;
      EXPECT_EQ(g.eh, e.eh) << i;
    }
  }
}

// Checks the layout as a whole: with the ring taken off, the tiles must neither overlap nor leave
// a gap. The sizes include a narrow tall picture, a flat one 6000 wide, and 513 x 257, just past
// the tile sizes 512 and 256.
TEST(Dev3DTiles, InnerPartsPartitionThePicture) {
  TTiling t;
  const std::pair<int32_t, int32_t> sizes[] = {{1100, 600}, {2000, 1500}, {37, 900}, {513, 257}, {6000, 70}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // One counter per picture pixel, raised by each tile whose inner part holds it.
    std::vector<uint8_t> hits(static_cast<size_t>(w) * h, 0);
    for (const TTileRow& r : Cover(t.manager.Get(), w, h)) {
      EXPECT_LE(r.ew, r.tw);
      EXPECT_LE(r.eh, r.th);
      // Leaves out the ring on all four sides: a tile at -1 with 512 used columns counts columns 0
      // to 509.
      for (int32_t y = r.sy + 1; y < r.sy + r.eh - 1; ++y)
        for (int32_t x = r.sx + 1; x < r.sx + r.ew - 1; ++x) {
          // Has to come before the increment, because a position outside the picture would index
          // outside hits.
          ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << "inner part outside the picture";
          ++hits[static_cast<size_t>(y) * w + x];
        }
    }
    // Counting the exact ones catches both errors: a gap leaves a 0 and an overlap a 2, and either
    // makes the count fall short of the picture's size.
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<std::ptrdiff_t>(hits.size()))
        << "every pixel in exactly one inner part";
  }
}

TEST(Dev3DTiles, TileContentAtSeamsAndBorders) {
  TTiling t;
  TRef<TSysBitmap> src = Numbered(1000, 700);
  auto mt = MakeRef<TMultiTexture6>(t.manager.Get());
  mt->SetBitmap(src.Get(), false, {0, 0, 1000, 700}, 1, 1, false, false);
  mt->AllocTiles();
  ASSERT_EQ(mt->Tiles.size(), 4u);
  // The expected pixel for any position, with the ring outside the picture clamped to the nearest
  // edge: column -1 reads column 0, and column 1000, the last one used by the tile at 509, reads
  // 999.
  auto source = [&](int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, src->ScanLine(std::clamp(y, 0, 699)) + std::clamp(x, 0, 999) * 4, 4);
    return v;
  };
  for (TTextureTile* tile : mt->Tiles) {
    SCOPED_TRACE(testing::Message() << "tile at " << tile->SourcePos.X << ", " << tile->SourcePos.Y);
    // The bitmap has the full tile size, which can exceed the used part: the last tile is 512 x
    // 256 with 492 x 192 in use. Only the used part is compared below.
    TRef<TSysBitmap> b = CreateSysBitmap(tile->Width, tile->Height, PixelFormatByName(u"A8R8G8B8"));
    tile->FillTexture(b.Get());
    // A completed fill clears the flag, so the tile counts as holding its part of the picture.
    EXPECT_FALSE(tile->Dirty);
    // Every used pixel: the source pixel at its place, clamped to the
    // picture (real neighbours at seams, the edge repeated at borders).
    for (int32_t y = 0; y < tile->UsedSize.Y; ++y)
      for (int32_t x = 0; x < tile->UsedSize.X; ++x) {
        uint32_t v;
        std::memcpy(&v, b->ScanLine(y) + x * 4, 4);
        ASSERT_EQ(v, source(tile->SourcePos.X + x, tile->SourcePos.Y + y)) << x << ", " << y;
      }
  }
}

TEST(Dev3DTiles, PoolsReuseReleasedTiles) {
  TTiling t;
  auto a = MakeRef<TMultiTexture6>(t.manager.Get());
  a->SetBitmap(Numbered(700, 300).Get(), false, {0, 0, 700, 300}, 1, 1, false, false);
  a->AllocTiles();
  // Plain pointers are enough here: the set holds no references, and the tiles outlive the picture
  // because their pools keep them.
  const std::set<TTextureTile*> first(a->Tiles.begin(), a->Tiles.end());
  // An empty set would let the loops and the comparison below pass without testing anything.
  ASSERT_FALSE(first.empty());
  a.Reset();
  // Pooled tiles (alive in their pools) forget the picture that went.
  for (TTextureTile* tile : first) {
    EXPECT_EQ(tile->Owner, nullptr);
    EXPECT_TRUE(tile->Dirty);
  }
  auto b = MakeRef<TMultiTexture6>(t.manager.Get());
  b->SetBitmap(Numbered(700, 300).Get(), false, {0, 0, 700, 300}, 1, 1, false, false);
  b->AllocTiles();
  // The released tiles (still alive in their pools) serve the second picture.
  EXPECT_EQ(std::set<TTextureTile*>(b->Tiles.begin(), b->Tiles.end()), first);
  for (TTextureTile* tile : b->Tiles) {
    EXPECT_EQ(tile->Owner, b.Get());
    // The tiles last served another picture, so they must be marked for filling even though both
    // pictures have the same size.
    EXPECT_TRUE(tile->Dirty);
  }
  // A new bitmap releases the tiles: the next allocation takes them again.
  b->SetBitmap(Numbered(700, 300).Get(), false, {0, 0, 700, 300}, 1, 1, false, false);
  EXPECT_TRUE(b->Tiles.empty());
  // Opacity 0 draws nothing and does not even take tiles.
  b->Opacity = 0;
  // The SetBitmap call above left no tiles, so a draw would first have to allocate some; finding
  // none afterwards shows that the opacity is looked at before that.
  b->DrawTransformed({0, 0}, {0, 0}, {0, 0, -100}, {1, 0}, {0, 1});
  EXPECT_TRUE(b->Tiles.empty());
}

TEST(Dev3DTiles, TheManagerMayGoFirst) {
  TTiling t;
  auto inUse = MakeRef<TMultiTexture6>(t.manager.Get());
  inUse->SetBitmap(Numbered(300, 300).Get(), false, {0, 0, 300, 300}, 1, 1, false, false);
  inUse->AllocTiles();
  auto empty = MakeRef<TMultiTexture6>(t.manager.Get());
  empty->SetBitmap(Numbered(50, 50).Get(), false, {0, 0, 50, 50}, 1, 1, false, false);
  // Pictures and tiles refer back to the manager without keeping it alive, so on its way out it
  // has to clear those links in the ones still in use, or they would point at freed memory.
  t.manager.Reset();
  EXPECT_EQ(inUse->fTexMan, nullptr);
  for (TTextureTile* tile : inUse->Tiles) EXPECT_EQ(tile->Manager, nullptr);
  // No manager: no tiles any more; tiles in use are freed when let go.
  empty->AllocTiles();
  EXPECT_TRUE(empty->Tiles.empty());
  // Preparing must also work for a picture that still has tiles but no manager. The release that
  // follows has no pool to return them to.
  inUse->Prepare();
  inUse.Reset();
  empty.Reset();
}

TEST(Dev3DTiles, BadBitmapsAndGrids) {
  TTiling t;
  auto mt = MakeRef<TMultiTexture6>(t.manager.Get());
  TRef<TSysBitmap> b = Numbered(40, 20);
  EXPECT_THROW(mt->SetBitmap(nullptr, false, {0, 0, 1, 1}, 1, 1, false, false), EAssertionFailed);
  // Two empty rectangles, then ones that leave the 40 x 20 bitmap by a single pixel on the right,
  // on the left and at the bottom.
  const TRect bad[] = {{0, 0, 0, 20}, {5, 5, 5, 9}, {0, 0, 41, 20}, {-1, 0, 10, 10}, {0, 0, 40, 21}};
  for (const TRect& r : bad)
    EXPECT_THROW(mt->SetBitmap(b.Get(), false, r, 1, 1, false, false), EAssertionFailed) << r.Left << "," << r.Right;
  // A grid the picture cannot hold draws it as it is.
  const std::pair<int32_t, int32_t> grids[] = {{0, 1}, {-2, 1}, {41, 1}, {1, 0}, {2, 21}};
  // Zero and negative counts, or more cells than pixels along a side (41 columns over 40, 21 rows
  // over 20), are not an error: the source keeps its size.
  for (auto [c, r] : grids) {
    mt->SetBitmap(b.Get(), false, {0, 0, 40, 20}, c, r, false, true);
    EXPECT_EQ(mt->Source->Width(), 40) << c << "x" << r;
    EXPECT_EQ(mt->Source->Height(), 20) << c << "x" << r;
  }
  mt->SetBitmap(b.Get(), false, {0, 0, 40, 20}, 4, 2, false, true);
  // Each cell grows by two pixels in both directions: 40 / 4 = 10 becomes 12, times 4 columns is
  // 48, and 20 / 2 = 10 becomes 12, times 2 rows is 24.
  EXPECT_EQ(mt->Source->Width(), 48);
  EXPECT_EQ(mt->Source->Height(), 24);
  // NaN and empty areas draw nothing.
  TBasis3D basis;
  InitBasis3D(basis, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // These draws have no expectation after them; the check is that they return without throwing.
  mt->DrawTiles(basis, {0, 0}, {0, 0, -10}, {std::nanf(""), 0, 10, 10});
  mt->DrawTiles(basis, {0, 0}, {0, 0, -10}, {5, 5, 5, 5});
  // The area of the next draw is valid, so here it is the negative opacity that is put to the
  // test.
  mt->Opacity = -5;
  mt->DrawTiles(basis, {0, 0}, {0, 0, -10}, {0, 0, 10, 10});
}

TEST(Dev3DTiles, ACancelledLoadLeavesTheTileDirty) {
  TTiling t;
  auto mt = MakeRef<TMultiTexture6>(t.manager.Get());
  mt->SetBitmap(Numbered(30, 30).Get(), false, {0, 0, 30, 30}, 1, 1, false, false);
  mt->AllocTiles();
  ASSERT_EQ(mt->Tiles.size(), 1u);
  TTextureTile* tile = mt->Tiles[0];
  TRef<TSysBitmap> b = CreateSysBitmap(tile->Width, tile->Height, PixelFormatByName(u"A8R8G8B8"));
  // At this priority the fill gives up before it is done. The setting lives outside the tile, so
  // it is put back to 0 before the second fill and before other tests run.
  SetLoadPriority(3);
  tile->FillTexture(b.Get());
  SetLoadPriority(0);
  // Staying dirty is what lets a later fill try again; a tile marked as done here would go on
  // showing unfinished content.
  EXPECT_TRUE(tile->Dirty);
  tile->FillTexture(b.Get());
  // The same tile and bitmap succeed once the priority is back at 0.
  EXPECT_FALSE(tile->Dirty);
}

TEST(Dev3DTilesThreads, RacingAllocationsShareNoTile) {
  TTiling t;
  constexpr int kThreads = 4;
  std::vector<TRef<TMultiTexture6>> mts;
  for (int i = 0; i < kThreads; ++i) {
    mts.push_back(MakeRef<TMultiTexture6>(t.manager.Get()));
    // The bitmaps are set on the main thread, so that the allocations alone run against each
    // other.
    mts.back()->SetBitmap(Numbered(700, 300).Get(), false, {0, 0, 700, 300}, 1, 1, false, false);
  }
  // The first round starts with fresh pools; later rounds race for tiles that the threads of the
  // round before have released.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the threads start. Each
    // thread works on its own picture, so the manager and its pools are what they share.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { mts[static_cast<size_t>(i)]->AllocTiles(); });
    // All threads must have ended before Tiles is read, as the main thread takes no lock.
    for (auto& th : threads) th.join();
    std::set<TTextureTile*> seen;
    for (auto& m : mts)
      for (TTextureTile* tile : m->Tiles) {
        // insert reports false for a pointer already in the set, which means that two pictures
        // were handed the same tile.
        EXPECT_TRUE(seen.insert(tile).second) << "a tile in two pictures";
        EXPECT_EQ(tile->Owner, m.Get());
      }
    threads.clear();
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { mts[static_cast<size_t>(i)]->ReleaseTiles(); });
    for (auto& th : threads) th.join();
  }
  // With all threads joined no allocation is under way, so the counter must be back at 0 after the
  // three rounds.
  EXPECT_EQ(t.manager->AllocCounter.load(), 0);
}

// ---- Drawing

// Pictures made once per program: three opaque 8-bit PngSuite files and a
// 1100 x 600 plasma, through ImageMagick.
struct TOracle {
  // Can be partly filled when a step fails, so callers test ok before using it; ok is set only
  // after all the pictures have been decoded.
  std::vector<std::pair<std::string, Picture>> pictures;
  bool ok = false;
};

// The static is built on the first call, and later tests share the result. Any failure returns
// early with ok still false, and the tests then skip instead of failing.
const TOracle& Pictures() {
  static const TOracle oracle = [] {
    TOracle o;
    if (!testing_imaging::HaveProgram("convert")) return o;
    // Must outlive the loop, which reads the converted files back from it.
    testing_imaging::TempDir dir;
    const std::string suite = OV_TESTDATA_DIR "/pngsuite/png/";
    // The plasma stays last because BilinearTilesShowNoSeam takes the back of the list. Its fixed
    // seed keeps the picture the same from run to run.
    const std::vector<std::pair<std::string, std::vector<std::string>>> jobs = {
        {"basn2c08", {"convert", suite + "basn2c08.png", "-depth", "8", "ppm:" + dir.File("a.ppm")}},
        {"basn0g08", {"convert", suite + "basn0g08.png", "-depth", "8", "ppm:" + dir.File("b.ppm")}},
        {"basn3p08", {"convert", suite + "basn3p08.png", "-depth", "8", "ppm:" + dir.File("c.ppm")}},
        {"plasma", {"convert", "-seed", "17", "-size", "1100x600", "plasma:", "-depth", "8", "ppm:" + dir.File("d.ppm")}},
    };
    for (const auto& [name, args] : jobs) {
      if (!testing_imaging::RunProgram(args)) return o;
      Picture p;
      // The last argument is the output name with its format prefix; dropping the four characters
      // of "ppm:" leaves the path to read.
      if (!testing_imaging::DecodePnm(testing_imaging::ReadFileBytes(args.back().substr(4)), p)) return o;
      o.pictures.emplace_back(name, std::move(p));
    }
    o.ok = true;
    return o;
  }();
  return oracle;
}

// One whole picture as one texture.
class TWholeTexture : public TCustomTexture {
 public:
  // Keeps a reference to the bitmap, because FillTexture copies from it at a later time than
  // construction. The size is set here so that it matches the bitmap before the first fill.
  TWholeTexture(T3DScreen* s, TSysBitmap* b) : TCustomTexture(s), bitmap(b) { SetSize(b->Width(), b->Height()); }
  TRef<TSysBitmap> bitmap;
  void FillTexture(TSysBitmap* target) override { target->CopyFrom(bitmap.Get()); }
};

// The third axis is the cross product of the other two, so it stands at right angles to the
// picture; for x = (1, 0, 0) and y = (0, 1, 0) it is (0, 0, 1).
TBasis3D FlatBasis(T3DPoint o, T3DPoint x, T3DPoint y) {
  TBasis3D b;
  InitBasis3D(b, o, x, y, Vector3Cross(x, y));
  return b;
}

// Draws each picture from both bitmap formats, once through tiles and once as a single texture,
// and compares the screen with the decoded picture pixel by pixel. The screen is as large as the
// biggest picture, the 1100 x 600 plasma.
TEST(Dev3DTilesGpu, OneToOnePointDrawsEqualThePicture) {
  const TOracle& o = Pictures();
  if (!o.ok) GTEST_SKIP() << "ImageMagick not available";
  TScreenFixture f(1100, 600);
  T3DScreen* s = f.screen.Get();
  auto manager = MakeRef<TTextureManager6>(s);
  for (const auto& [name, pic] : o.pictures) {
    for (const char16_t* format : {u"A8R8G8B8", u"R8G8B8"}) {
      for (bool tiled : {true, false}) {
        SCOPED_TRACE(testing::Message() << name << (tiled ? " tiled" : " direct") << " "
                                        << PixelFormatByName(format)->BytesPerPixel * 8 << " bit");
        TRef<TSysBitmap> b = BitmapOf(pic, format);
        s->BeginScene();
        // Opaque blue shows where nothing was drawn, and the check beyond the picture's right edge
        // relies on it.
        s->ClearTarget(0xFF0000FFu, false);
        if (tiled) {
          auto mt = MakeRef<TMultiTexture6>(manager.Get());
          mt->SetBitmap(b.Get(), false, {0, 0, pic.Width, pic.Height}, 1, 1, false, false);
          mt->Nearest = true;
          // The camera stands over the middle of the screen, one screen height in front of it, so
          // the plane at z = 0 is shown at its own size.
          mt->DrawTransformed({0, 0}, {0, 0}, {550, 300, -600}, {1, 0}, {0, 1});
        } else {
          auto whole = MakeRef<TWholeTexture>(s, b.Get());
          whole->Nearest = true;
          s->DrawTexturedQuad(whole.Get(), {0, 0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                              {0, 0, static_cast<float>(pic.Width), static_cast<float>(pic.Height)});
        }
        s->EndScene(false);
        auto p = f.Read();
        // Stops after five wrong pixels, since a failed draw of the plasma could otherwise report
        // 660000 of them.
        int wrong = 0;
        for (int32_t y = 0; y < pic.Height && wrong < 5; ++y)
          for (int32_t x = 0; x < pic.Width && wrong < 5; ++x) {
            uint32_t expected = 0xFF000000u;
            const bool grey = pic.Channels == 1;
            expected |= static_cast<uint32_t>(pic.At(x, y, 0)) << 16 |
                        static_cast<uint32_t>(pic.At(x, y, grey ? 0 : 1)) << 8 | pic.At(x, y, grey ? 0 : 2);
            const uint32_t got = Pixel(p.Get(), x, y);
            if (got != expected) {
              ++wrong;
              ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << got << " != " << expected;
            }
          }
        // Nothing beyond the picture.
        if (pic.Width < 1100) {
          // The plasma fills the whole width, so column 1100 would lie outside the screen; the
          // narrower pictures have a column to look at.
          EXPECT_EQ(Pixel(p.Get(), pic.Width, 0), 0xFF0000FFu);
        }
      }
    }
  }
}

// Draws the plasma scaled, turned and in perspective, first as one texture for reference and then
// through tiles. Since filtering mixes neighbouring texels, a wrong ring would show as a
// difference along the seams.
TEST(Dev3DTilesGpu, BilinearTilesShowNoSeam) {
  const TOracle& o = Pictures();
  if (!o.ok) GTEST_SKIP() << "ImageMagick not available";
  const Picture& pic = o.pictures.back().second;  // the plasma
  const int W = 1100, H = 600;
  TScreenFixture f(W, H);
  T3DScreen* s = f.screen.Get();
  auto manager = MakeRef<TTextureManager6>(s);
  TRef<TSysBitmap> b = BitmapOf(pic, u"A8R8G8B8");
  auto mt = MakeRef<TMultiTexture6>(manager.Get());
  mt->SetBitmap(b.Get(), false, {0, 0, pic.Width, pic.Height}, 1, 1, false, false);
  auto whole = MakeRef<TWholeTexture>(s, b.Get());
  const T3DPoint camera{W / 2.0f, H / 2.0f, -static_cast<float>(H)};
  const float k = 0.73f;
  // A turn by 0.35 radians with the scale of 0.73 already multiplied in, so (c, sn) and (-sn, c)
  // serve directly as the two axes.
  const float c = static_cast<float>(std::cos(0.35)) * k, sn = static_cast<float>(std::sin(0.35)) * k;
  const struct {
    const char* name;
    TBasis3D basis;
    bool perspective;
  } cases[] = {
      {"scaled", FlatBasis({150, 80, 0}, {k, 0, 0}, {0, k, 0}), false},
      {"turned", FlatBasis({550, 300, 0}, {c, sn, 0}, {-sn, c, 0}), false},
      {"in perspective", FlatBasis({550, 300, 0}, {c, 0, 0.5f}, {0, k, 0.1f}), true},
  };
  // The picture point that lands on the basis origin. The turned case therefore rotates about the
  // picture's middle, while the scaled case puts that middle at (150, 80) and its top-left corner
  // at (150 - 401.5, 80 - 219), off the screen.
  const TFloatPoint pos{550, 300};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    s->BeginScene();
    s->ClearTarget(0xFF000000u, false);
    // The four corner colours are opaque white, which leaves the texture's own colours unchanged.
    s->DrawColoredQuad({whole.Get()}, 1, cs.basis.Origin, pos, cs.basis.U, cs.basis.V, {{0, 0, 1100, 600}},
                       0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    s->EndScene(false);
    auto ref = f.Read();
    s->BeginScene();
    s->ClearTarget(0xFF000000u, false);
    // mt is reused for all three cases, so the flag has to be set for each of them and not only
    // for the tilted one.
    mt->Perspective = cs.perspective;
    mt->DrawTiles(cs.basis, pos, camera, {0, 0, 1100, 600});
    s->EndScene(false);
    auto got = f.Read();
    // Maps a picture point to the screen by the same basis, position and camera as the draw, which
    // gives the corners of the area to compare.
    auto at = [&](double u, double v) {
      const TBasis3D& bs = cs.basis;
      const double a = u - pos.X, e = v - pos.Y;
      return ProjectD({static_cast<float>(bs.Origin.X + bs.U.X * a + bs.V.X * e),
                       static_cast<float>(bs.Origin.Y + bs.U.Y * a + bs.V.Y * e),
                       static_cast<float>(bs.Origin.Z + bs.U.Z * a + bs.V.Z * e)},
                      camera);
    };
    // The picture's edges differ (one texture reads past them): compare
    // pixels at least 2 px inside.
    const TD2 quad[4] = {at(0, 0), at(1100, 0), at(1100, 600), at(0, 600)};
    int compared = 0, worst = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The half pixel moves from the pixel's corner to its centre, where it is sampled.
        if (InsideDistance({x + 0.5, y + 0.5}, quad) < 2) continue;
        ++compared;
        const uint32_t a = Pixel(ref.Get(), x, y), g = Pixel(got.Get(), x, y);
        // Goes through all four channels, alpha included. The casts to int matter: unsigned values
        // would wrap when the tiled pixel is the brighter one.
        for (int sh = 0; sh < 32; sh += 8)
          worst = std::max(worst, std::abs(static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((g >> sh) & 0xFF)));
      }
    // Guards against a quad that hardly touches the screen, which would pass with nothing
    // compared. The scaled case shows about 551 x 299 pixels of the picture, or roughly 163000
    // once the margin is left out.
    EXPECT_GT(compared, 100000);
    EXPECT_LE(worst, 1);
  }
}

TEST(Dev3DTilesGpu, ASecondPictureOfTheSameSizeMakesNoTexture) {
  TScreenFixture f(64, 64);
  T3DScreen* s = f.screen.Get();
  auto manager = MakeRef<TTextureManager6>(s);
  auto a = MakeRef<TMultiTexture6>(manager.Get());
  a->SetBitmap(Numbered(700, 300).Get(), false, {0, 0, 700, 300}, 1, 1, false, false);
  s->BeginScene();
  // Takes the tiles, creates their engine textures and fills them in one call, which the loop
  // below confirms before recording them.
  a->Prepare();
  std::map<TTextureTile*, T3DTexture*> engine;
  for (TTextureTile* t : a->Tiles) {
    ASSERT_NE(t->EngineTexture.Get(), nullptr);
    EXPECT_FALSE(t->Dirty);
    engine[t] = t->EngineTexture.Get();
  }
  // Returns the tiles to their pools with the engine textures still attached, so that the next
  // picture can find them.
  a.Reset();
  auto b = MakeRef<TMultiTexture6>(manager.Get());
  b->SetBitmap(Numbered(700, 300).Get(), false, {0, 0, 700, 300}, 1, 1, false, false);
  // No AllocTiles call comes first: committing takes the tiles itself and leaves them filled.
  b->CommitTiles();
  ASSERT_EQ(b->Tiles.size(), engine.size());
  for (TTextureTile* t : b->Tiles) {
    // Has to stop the test before the lookup below, because engine[t] would add a null entry for
    // an unknown tile.
    ASSERT_TRUE(engine.count(t));
    EXPECT_EQ(t->EngineTexture.Get(), engine[t]) << "the engine texture survives the release";
    EXPECT_FALSE(t->Dirty);
    EXPECT_TRUE(t->Committed);
  }
  s->EndScene(false);
}

}  // namespace

// At 1:1 and whole-pixel positions a bilinear draw samples texel centres, so
// each pixel is its own source pixel with nothing of its neighbours: through
// tiles (inner parts with their one-pixel ring) and through one texture.
TEST(Dev3DTilesGpu, OneToOneBilinearDrawsEqualThePicture) {
  // Neighbours differ strongly in every channel, so any mixing shows.
  auto checker = [](int32_t w, int32_t h) {
    TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatByName(u"A8R8G8B8"));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // The parity of x + y switches between a light and a dark colour, and the low four bits
        // vary on top: (0, 0) is 0xFF102030 and (1, 0) is 0xFFF0E0D0 ^ 7 = 0xFFF0E0D7. Alpha stays
        // full in both.
        const uint32_t v = ((x + y) % 2 ? 0xFFF0E0D0u : 0xFF102030u) ^ static_cast<uint32_t>((x * 7 + y * 3) % 16);
        std::memcpy(b->ScanLine(y) + x * 4, &v, 4);
      }
    return b;
  };
  const struct {
    int32_t sw, sh, w, h;  // screen and picture sizes
    float x, y;            // where the picture's top-left goes
  } cases[] = {
      {160, 100, 100, 60, 0, 0},
      {160, 100, 100, 60, 13, 7},
      {640, 360, 600, 300, 3, 40},  // several tiles
      {96, 80, 60, 70, 20, 5},      // a tall picture in a small screen
  };
  // The manager and its tiles belong to one screen, so both are made anew for each case.
  for (const auto& c : cases) {
    TScreenFixture f(c.sw, c.sh);
    T3DScreen* s = f.screen.Get();
    auto manager = MakeRef<TTextureManager6>(s);
    TRef<TSysBitmap> b = checker(c.w, c.h);
    for (bool tiled : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y << " on " << c.sw << "x"
                                      << c.sh << (tiled ? " tiled" : " one texture"));
      s->BeginScene();
      s->ClearTarget(0xFF0000FFu, false);
      if (tiled) {
        auto mt = MakeRef<TMultiTexture6>(manager.Get());
        mt->SetBitmap(b.Get(), false, {0, 0, c.w, c.h}, 1, 1, false, false);
        // The camera follows the screen size to keep the scale at 1:1: for 160 x 100 it stands at
        // (80, 50, -100).
        mt->DrawTransformed({c.x, c.y}, {0, 0}, {c.sw / 2.0f, c.sh / 2.0f, -static_cast<float>(c.sh)}, {1, 0},
                            {0, 1});
      } else {
        auto whole = MakeRef<TWholeTexture>(s, b.Get());
        s->DrawTexturedQuad(whole.Get(), {c.x, c.y, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0},
                            {0, 0, static_cast<float>(c.w), static_cast<float>(c.h)});
      }
      s->EndScene(false);
      auto p = f.Read();
      int wrong = 0;
      for (int32_t y = 0; y < c.h && wrong < 5; ++y)
        for (int32_t x = 0; x < c.w && wrong < 5; ++x) {
          uint32_t want;
          std::memcpy(&want, b->ScanLine(y) + x * 4, 4);
          // The screen position is the picture pixel plus the offset. The casts lose nothing
          // because the offsets are whole numbers, which the exact comparison needs anyway: a
          // fraction would blend neighbours.
          const uint32_t got = Pixel(p.Get(), x + static_cast<int32_t>(c.x), y + static_cast<int32_t>(c.y));
          if (got != want) {
            ++wrong;
            ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << got << " != " << want;
          }
        }
    }
  }
}

}  // namespace in_Dev3DExt2Test
