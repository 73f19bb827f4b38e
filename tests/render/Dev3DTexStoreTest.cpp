// The per-picture cache of multi-textures: keys that share an entry and
// keys that do not, the format a level is fetched in, bad levels, the
// cache's life with the picture and with its sources, and threads racing
// for one key.
#include "render/Dev3DTexStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"

namespace in_Dev3DTexStoreTest {

namespace {

TRef<TImage> Picture(int32_t w, int32_t h, const char16_t* format) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, PixelFormatByName(format));
  FillSysBitmapRect(*b, {0, 0, w, h}, 0x80FF8040u);
  return ImageFromBitmap(b.Get(), false, u"picture");
}

struct TSources {
  TRef<T3DScreen> screen = MakeRef<T3DScreen>();
  TRef<TTextureSource> source = MakeRef<TTextureSource>(screen.Get());
};

int ChainLength(TTexStore* store, int32_t level) {
  int n = 0;
  for (TTexItem* i = store->Buckets[static_cast<size_t>(level & 7)]; i; i = i->Next) ++n;
  return n;
}

TEST(Dev3DTexStore, KeysThatShareAnEntryAndKeysThatDoNot) {
  TSources s;
  TRef<TImage> img = Picture(300, 300, u"A8R8G8B8");
  auto get = [&](TTexKey k) { return s.source->GetMultiTexture(img.Get(), k); };
  TMultiTexture6* base = get({});
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(get({}), base);
  const struct {
    const char* name;
    TTexKey key;
    bool same;
  } cases[] = {
      {"atlas columns without atlas mode", {0, 4, 2, false, false}, true},
      {"atlas mode", {0, 1, 1, true, false}, false},
      {"premultiplied", {0, 0, 0, false, true}, false},
      {"level 1", {1, 0, 0, false, false}, false},
      {"level 8 shares level 0's chain", {8, 0, 0, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.key) == base, c.same) << c.name;
  // Atlas layouts are told apart in atlas mode.
  EXPECT_NE(get({0, 3, 1, true, false}), get({0, 1, 3, true, false}));
  EXPECT_EQ(get({0, 3, 1, true, false}), get({0, 3, 1, true, false}));
  TTexStore* store = GetTexStore(img.Get(), false);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ChainLength(store, 0), 6);  // level 0 and 8: base, atlas 1x1, 3x1, 1x3, premultiplied, level 8
  EXPECT_EQ(get({8, 0, 0, false, false})->Source->Width(), 2);
  // Another screen's source has entries of its own.
  TSources other;
  EXPECT_NE(other.source->GetMultiTexture(img.Get(), {}), base);
  EXPECT_EQ(s.source->GetMultiTexture(nullptr, {}), nullptr);
}

TEST(Dev3DTexStore, TheFormatOfTheFetchedLevel) {
  TSources s;
  const struct {
    const char16_t* format;
    int32_t level;
    bool premultiplied;
    const char16_t* expected;
  } cases[] = {
      {u"A8R8G8B8", 0, true, u"A8R8G8B8"}, {u"A8R8G8B8", 1, true, u"A8r8g8b8"},
      {u"A8R8G8B8", 1, false, u"A8R8G8B8"}, {u"R8G8B8", 1, true, u"R8G8B8"},
      {u"R8G8B8", 0, false, u"R8G8B8"},
  };
  for (const auto& c : cases) {
    TRef<TImage> img = Picture(64, 48, c.format);
    TMultiTexture6* mt = s.source->GetMultiTexture(img.Get(), {c.level, 0, 0, false, c.premultiplied});
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->Source->PixelFormat(), PixelFormatByName(c.expected)) << c.level << " " << c.premultiplied;
    EXPECT_EQ(mt->Source->Width(), 64 >> c.level);
    EXPECT_EQ(mt->Premultiplied, c.premultiplied);
  }
}

TEST(Dev3DTexStore, LevelsOutsideThePictureAreTheNearest) {
  TSources s;
  TRef<TImage> img = Picture(100, 30, u"A8R8G8B8");  // levels 0 .. 7 (100 halves to 1 in 7 steps)
  TMultiTexture6* deepest = s.source->GetMultiTexture(img.Get(), {7, 0, 0, false, false});
  EXPECT_EQ(deepest->Source->Width(), 1);
  EXPECT_EQ(s.source->GetMultiTexture(img.Get(), {40, 0, 0, false, false}), deepest);
  EXPECT_EQ(s.source->GetMultiTexture(img.Get(), {INT32_MAX, 0, 0, false, false}), deepest);
  EXPECT_EQ(s.source->GetMultiTexture(img.Get(), {-1, 0, 0, false, false}),
            s.source->GetMultiTexture(img.Get(), {}));
  EXPECT_EQ(s.source->GetMultiTexture(img.Get(), {INT32_MIN, 0, 0, false, false}),
            s.source->GetMultiTexture(img.Get(), {}));
  // A bad atlas grid is drawn as the picture.
  TMultiTexture6* bad = s.source->GetMultiTexture(img.Get(), {0, -2, 0, true, false});
  EXPECT_EQ(bad->Source->Width(), 100);
}

TEST(Dev3DTexStore, EntriesLiveWithThePictureAndOutliveTheirSource) {
  TSources s;
  TRef<TImage> img = Picture(40, 40, u"A8R8G8B8");
  s.source->GetMultiTexture(img.Get(), {});
  s.source->GetMultiTexture(img.Get(), {1, 0, 0, false, false});
  EXPECT_EQ(s.source->TexMan->MultiTextures.size(), 2u);
  // The picture goes: its cache and multi-textures go with it.
  img.Reset();
  EXPECT_TRUE(s.source->TexMan->MultiTextures.empty());
  // The source goes first: its entries stay, without a manager; a new
  // source never finds them.
  img = Picture(40, 40, u"A8R8G8B8");
  TMultiTexture6* old = s.source->GetMultiTexture(img.Get(), {});
  s.source.Reset();
  EXPECT_EQ(old->fTexMan, nullptr);
  auto next = MakeRef<TTextureSource>(s.screen.Get());
  TMultiTexture6* fresh = next->GetMultiTexture(img.Get(), {});
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->fTexMan, next->TexMan.Get());
  EXPECT_EQ(ChainLength(GetTexStore(img.Get(), false), 0), 2);
}

TEST(Dev3DTexStoreThreads, RacingForAKeyKeepsOneEntry) {
  TSources s;
  for (int round = 0; round < 5; ++round) {
    TRef<TImage> img = Picture(200, 100, u"A8R8G8B8");
    constexpr int kThreads = 6;
    std::vector<TMultiTexture6*> got(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        got[static_cast<size_t>(i)] = s.source->GetMultiTexture(img.Get(), {1, 0, 0, false, true});
      });
    for (auto& t : threads) t.join();
    for (TMultiTexture6* m : got) EXPECT_EQ(m, got[0]);
    EXPECT_EQ(ChainLength(GetTexStore(img.Get(), false), 1), 1);
    EXPECT_EQ(s.source->TexMan->MultiTextures.size(), 1u) << "the losers' multi-textures are gone";
  }
}

}  // namespace

}  // namespace in_Dev3DTexStoreTest
