// Images, bitmap stores and the loader registry: mip sizes, the level cache,
// levels built by halving, wrapped bitmaps, the choice of loader by
// extension, stream ownership, a table of damaged files through LoadImage,
// and the picture-dump tool end to end.
#include "imaging/ovImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/StreamFixtures.h"
#include <zlib.h>

#include "imaging/BmpSuite.h"
#include "imaging/GifTestFiles.h"
#include "imaging/ImagingTools.h"
#include "imaging/PngSuite.h"
#include "imaging/SysBitmapLoader.h"
#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/SysMusIcoLoader.h"
#include "imaging/SysPngLoader.h"
#include "imaging/ovPixelFormat.h"

namespace in_ovImageTest {

using namespace testing_imaging;
using testing_streams::MemoryWith;

namespace {

// A store that serves a given level-0 bitmap and counts its loads.
class TCountingStore : public TSysBitmapStore {
 public:
  TCountingStore(TSysBitmap* bitmap, bool deliverLevel0 = true)
      : TSysBitmapStore(u"counting", bitmap->Size(), bitmap->PixelFormat(), {}),
        bitmap_(bitmap),
        deliver_(deliverLevel0) {}
  std::atomic<int32_t> Loads{0};
  void LoadBitmap(TLevelBitmap& r, int32_t level) override {
    ++Loads;
    if (level != 0 || !deliver_) return;
    // Slow enough that concurrent requests overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.Bitmap = bitmap_;
    r.Level = 0;
  }
  void Dispose() override {
    bitmap_.Reset();
    TSysBitmapStore::Dispose();
  }

 private:
  TRef<TSysBitmap> bitmap_;
  bool deliver_;
};

TRef<TSysBitmap> Filled(int32_t w, int32_t h, TPixelFormat* format, uint32_t argb) {
  TRef<TSysBitmap> b = CreateSysBitmap(w, h, format);
  FillSysBitmapRect(*b, {0, 0, w, h}, argb);
  return b;
}

// Pixel (x, y) as $AARRGGBB (3-byte pixels opaque).
uint32_t Pixel32(TBitmap* b, int32_t x, int32_t y) {
  if (b->BytesPerPixel() == 3) {
    TFColor c[1] = {};
    b->GetPixels24(c, 0, x, y, 1);
    return ARGB(c[0].R, c[0].G, c[0].B, 255);
  }
  uint32_t v[1] = {0};
  b->GetPixels32(v, 0, x, y, 1);
  return v[0];
}

Bytes FileBytes(const std::string& name) { return ReadFileBytes(name); }

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

// ---- Sizes and extensions

TEST(ImageMipLevels, LevelForSize) {
  struct Case {
    TSize size;
    int32_t tw, th, level;
  } cases[] = {
      {{1000, 800}, 300, 300, 1},   // 500 x 400 is larger, 250 x 200 is not
      {{1000, 800}, 500, 400, 0},   // level 1 equals the target
      {{1000, 800}, 2000, 2000, 0}, // target larger than the picture
      {{1001, 1001}, 250, 250, 2},  // 501 and 251 are both larger
      {{1, 1}, 1, 1, 0},
      {{32768, 8}, 1, 1, 2},        // the short side decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.Width) + "x" + std::to_string(c.size.Height));
    EXPECT_EQ(MipLevelForSize(c.size, c.tw, c.th), c.level);
  }
  EXPECT_THROW(MipLevelForSize({10, 10}, 0, 5), EAssertionFailed);
}

TEST(ImageLoaderRegistry, ExtensionNormalisation) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"jpg", u".jpg"}, {u"*.jpg", u".jpg"}, {u".jpg", u".jpg"}, {u"mp3", u".mp3"},
      {u"  *.png", u".png"}, {u"", u""}, {u".gif|framesatlas", u".gif|framesatlas"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeImageExtension(in), String(out)) << ToUTF8(in);
}

// ---- The level cache

TEST(ImageStore, LevelsAreMadeOnceAndConvertedCopiesCached) {
  TRef<TCountingStore> store = MakeRef<TCountingStore>(Filled(4, 4, pfR8G8B8, 0xFF102030).Get());
  TBitmap* a = store->GetBitmap(0, nullptr, nullptr);
  TBitmap* b = store->GetBitmap(0, pfR8G8B8, nullptr);
  EXPECT_EQ(a, b);
  TBitmap* c = store->GetBitmap(0, pfA8R8G8B8, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(c->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(Pixel32(c, 3, 3), 0xFF102030u);
  EXPECT_EQ(store->GetBitmap(0, pfA8R8G8B8, nullptr), c);
  EXPECT_EQ(store->Loads.load(), 1);
}

TEST(ImageStore, MissingLevelZeroIsAnAssertionNamingTheStore) {
  TRef<TCountingStore> store = MakeRef<TCountingStore>(Filled(2, 2, pfR8G8B8, 0).Get(), false);
  try {
    store->GetBitmap(3, nullptr, nullptr);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u".GetMipLevel(0)\" Not Assigned"), String::npos) << ToUTF8(e.Message());
  }
  EXPECT_THROW(store->GetBitmap(-1), EAssertionFailed);
}

TEST(ImageStoreThreads, ConcurrentRequestsProduceTheLevelOnce) {
  TRef<TCountingStore> store = MakeRef<TCountingStore>(Filled(64, 64, pfR8G8B8, 0xFF808080).Get());
  std::vector<std::thread> threads;
  std::vector<TBitmap*> got(6, nullptr);
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = store->GetBitmap(static_cast<int32_t>(i % 3), pfR8G8B8, nullptr); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got[0], got[3]);
  EXPECT_EQ(got[1], got[4]);
  EXPECT_EQ(got[2]->Width(), 16);
  // Level 0 once, plus one LoadBitmap for each of levels 1 and 2.
  EXPECT_EQ(store->Loads.load(), 3);
}

TEST(ImageStore, TagsAreFoundByClass) {
  TRef<TCountingStore> store = MakeRef<TCountingStore>(Filled(1, 1, pfR8G8B8, 0).Get());
  EXPECT_EQ(store->Lock(false), nullptr);
  store->Unlock();
  store->Add(Filled(1, 1, pfA8, 0));
  EXPECT_NE(store->FindByClass<TSysBitmap>(), nullptr);
  EXPECT_EQ(store->FindByClass<TImage>(), nullptr);
}

// ---- Levels built by halving

TEST(SysImageStore, OddSizesRoundUpDownToOnePixel) {
  TRef<TImage> image = ImageFromBitmap(Filled(5, 3, pfA8R8G8B8, 0x80FF0000).Get(), false);
  const TSize expected[] = {{5, 3}, {3, 2}, {2, 1}, {1, 1}, {1, 1}};
  for (int32_t level = 0; level < 5; ++level) {
    TBitmap* b = image->Store()->GetBitmap(level);
    EXPECT_EQ(b->Width(), expected[level].Width) << level;
    EXPECT_EQ(b->Height(), expected[level].Height) << level;
  }
  // A uniform picture stays uniform through the filter (up to the rounding
  // of premultiplying and back).
  const uint32_t px = Pixel32(image->Store()->GetBitmap(2), 1, 0);
  EXPECT_EQ(px >> 24, 0x80u);
  EXPECT_GE((px >> 16) & 0xFF, 0xF8u);
  EXPECT_EQ(px & 0xFFFF, 0u);
}

// A transparent neighbour must not bleed its colour into the level below:
// the filter runs on premultiplied pixels.
TEST(SysImageStore, AlphaLevelsAreFilteredPremultiplied) {
  TRef<TSysBitmap> b = CreateSysBitmap(2, 1, pfA8R8G8B8);
  b->Rows32(0)[0] = {0, 0, 255, 255};  // opaque red (B, G, R, A)
  b->Rows32(0)[1] = {0, 255, 0, 0};    // transparent green
  // Weights 3 : 1 over 16: premultiplied red 255 x 12 / 16 = 191, alpha
  // the same, no green.
  TRef<TImage> premultiplied = ImageFromBitmap(b.Get(), false);
  EXPECT_EQ(Pixel32(premultiplied->Store()->GetBitmap(1, pfA8r8g8b8), 0, 0), 0xBFBF0000u);
  TRef<TImage> straight = ImageFromBitmap(b.Get(), false);
  const uint32_t px = Pixel32(straight->Store()->GetBitmap(1, pfA8R8G8B8), 0, 0);
  EXPECT_EQ(px >> 24, 0xBFu);
  EXPECT_GE((px >> 16) & 0xFF, 0xFEu);
  EXPECT_EQ(px & 0xFFFF, 0u);
}

TEST(SysImageStore, OpaqueLevelsStayInThreeBytes) {
  TRef<TImage> image = ImageFromBitmap(Filled(8, 8, pfR8G8B8, 0xFF00FF00).Get(), false);
  TBitmap* l2 = image->Store()->GetBitmap(2);
  EXPECT_EQ(l2->PixelFormat(), pfR8G8B8);
  EXPECT_EQ(l2->Width(), 2);
  EXPECT_EQ(Pixel32(l2, 1, 1), 0xFF00FF00u);
}

TEST(SysImageStore, WrappedDirectBitmapIsHandedOutItself) {
  TRef<TDirectBitmap> direct = MakeRef<TDirectBitmap>(3, 3, pfA8R8G8B8);
  TRef<TImage> image = ImageFromBitmap(direct.Get(), false, u"direct");
  EXPECT_EQ(image->Params().Name, u"direct");
  EXPECT_EQ(image->Store()->GetBitmap(0, nullptr, BitmapClassOf<TDirectBitmap>()), direct.Get());
  EXPECT_EQ(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()), direct.Get());
  // The image keeps the bitmap alive after the caller lets go.
  TDirectBitmap* raw = direct.Get();
  direct.Reset();
  EXPECT_EQ(image->Store()->GetBitmap(0, nullptr, BitmapClassOf<TDirectBitmap>()), raw);
  TRef<TImage> clone = image->Clone();
  image.Reset();
  EXPECT_EQ(clone->Store()->GetBitmap(0, nullptr, BitmapClassOf<TDirectBitmap>()), raw);
}

// A store that can make its picture again lets go of every level on
// ReleaseLevels and makes level 0 again on the next request, once; a store
// that cannot keeps its levels.
TEST(SysImageStore, ARemakeStoreDropsItsLevelsAndMakesThemAgainOnDemand) {
  TRef<TSysBitmap> first = Filled(8, 6, pfA8R8G8B8, 0xFF336699);
  int32_t made = 0;
  auto store = MakeRef<TRemakeBitmapStore>(u"remade", first.Get(), [&made]() -> TRef<TSysBitmap> {
    ++made;
    return Filled(8, 6, pfA8R8G8B8, 0xFF336699);
  });
  EXPECT_TRUE(store->CanRemakeLevels());
  EXPECT_EQ(store->Params.Width, 8);
  EXPECT_EQ(store->Params.PixelFormat, pfA8R8G8B8);
  EXPECT_EQ(store->GetBitmap(0), first.Get());
  TBitmap* l1 = store->GetBitmap(1);
  EXPECT_EQ(Pixel32(l1, 1, 1), 0xFF336699u);
  EXPECT_EQ(store->Remakes(), 0);
  // Released: the store holds the first bitmap no more.
  store->ReleaseLevels();
  EXPECT_EQ(first->RefCount(), 1);
  // Level 1 is built from a level 0 made again; one remake serves both.
  TRef<TBitmap> again1(store->GetBitmap(1));
  EXPECT_EQ(Pixel32(again1.Get(), 3, 2), 0xFF336699u);
  TBitmap* again0 = store->GetBitmap(0);
  EXPECT_NE(again0, first.Get());
  EXPECT_EQ(Pixel32(again0, 7, 5), 0xFF336699u);
  EXPECT_EQ(store->Remakes(), 1);
  EXPECT_EQ(made, 1);
  // Released twice in a row: the next request makes it once more.
  store->ReleaseLevels();
  store->ReleaseLevels();
  EXPECT_EQ(Pixel32(store->GetBitmap(0), 0, 0), 0xFF336699u);
  EXPECT_EQ(made, 2);
  // A wrapper store cannot make its bitmap again: it keeps it.
  TRef<TImage> wrapped = ImageFromBitmap(first.Get(), false);
  TBitmap* kept = wrapped->Store()->GetBitmap(0);
  EXPECT_FALSE(wrapped->Store()->CanRemakeLevels());
  wrapped->Store()->ReleaseLevels();
  EXPECT_EQ(wrapped->Store()->GetBitmap(0), kept);
}

// A remake that gives nothing is the store's failure to deliver the level.
TEST(SysImageStore, ARemakeThatGivesNothingFailsTheRequest) {
  auto store = MakeRef<TRemakeBitmapStore>(u"gone", Filled(4, 4, pfA8R8G8B8, 0xFF000000).Get(),
                                           []() -> TRef<TSysBitmap> { return nullptr; });
  store->GetBitmap(0);
  store->ReleaseLevels();
  EXPECT_THROW(store->GetBitmap(0), EAssertionFailed);
  EXPECT_EQ(store->Remakes(), 1);
}

TEST(SysImageStore, LoadCallbackMayChangeParamsAndTransformLevelZero) {
  TImageLoadCallback callback = [](TImageParams& p) -> TPostLoadTransform {
    std::swap(p.Width, p.Height);
    return [](TBitmapStore&, TLevelBitmap& r) {
      TRef<TSysBitmap> turned = CreateSysBitmap(r.Bitmap->Height(), r.Bitmap->Width(), r.Bitmap->PixelFormat());
      r.Bitmap = turned;
      r.Owned = true;
    };
  };
  TRef<TWrapperBitmapStore> store =
      MakeRef<TWrapperBitmapStore>(u"w", Filled(4, 2, pfR8G8B8, 0).Get(), false, callback);
  EXPECT_EQ(store->Params.Width, 2);
  EXPECT_EQ(store->Params.Height, 4);
  EXPECT_EQ(store->GetBitmap(0)->Width(), 2);
  EXPECT_EQ(store->GetBitmap(1)->Height(), 2);
  EXPECT_THROW(MakeRef<TWrapperBitmapStore>(u"none", nullptr, false, TImageLoadCallback()), EAssertionFailed);
}

// A quarter turn reads the turned size from creation on; the half turn
// never changes a bitmap that belongs to somebody else.
TEST(SysImageStore, OrientationTransforms) {
  TRef<TSysBitmap> b = Filled(40, 30, pfR8G8B8, 0xFF000000);
  b->Rows24(0)[0] = {0, 0, 255};  // red at the top-left corner
  struct Case {
    const char* name;
    TPostLoadTransform transform;
    bool swaps;
    int32_t x, y;  // where the red corner goes
  } cases[] = {
      {"clockwise", RotateClockwiseHook(), true, 29, 0},
      {"counter-clockwise", RotateCounterClockwiseHook(), true, 0, 39},
      {"half turn", Rotate180Hook(), false, 39, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageLoadCallback callback = [&](TImageParams& p) {
      if (c.swaps) std::swap(p.Width, p.Height);
      return c.transform;
    };
    TRef<TWrapperBitmapStore> store = MakeRef<TWrapperBitmapStore>(u"o", b.Get(), false, callback);
    const int32_t w = c.swaps ? 30 : 40, h = c.swaps ? 40 : 30;
    EXPECT_EQ(store->Params.Width, w);
    TBitmap* level0 = store->GetBitmap(0);
    ASSERT_EQ(level0->Width(), w);
    ASSERT_EQ(level0->Height(), h);
    EXPECT_NE(level0, b.Get());
    EXPECT_EQ(Pixel32(level0, c.x, c.y), 0xFFFF0000u);
    EXPECT_EQ(store->GetBitmap(1)->Width(), w / 2);
  }
  EXPECT_EQ(Pixel32(b.Get(), 0, 0), 0xFFFF0000u);
}

// ---- The registry

namespace {

// Which kind of store took a picture: "png", "jpeg", "music", "wrapper"
// (the BMP and GIF readers), or "none".
std::string StoreKind(TImage* image) {
  if (!image) return "none";
  TBitmapStore* store = image->Store();
  if (dynamic_cast<TPngBitmapStore*>(store)) return "png";
  if (dynamic_cast<TJpegBitmapStore*>(store)) return "jpeg";
  if (dynamic_cast<TMusIcoStore*>(store)) return "music";
  if (dynamic_cast<TWrapperBitmapStore*>(store)) return "wrapper";
  return "other";
}

}  // namespace

// The name's extension chooses the loaders, and only a PNG under the exact
// lower-case ".bmp" is looked behind; without an extension every loader is
// asked in its fixed order, so the music picture (asked before the GIF
// reader) takes a GIF that has no name.
TEST(ImageLoaderRegistry, ExtensionChoosesTheLoaders) {
  const Bytes png = FileBytes(testing_pngsuite::SuitePath("basn2c08"));
  const Bytes bmp = FileBytes(testing_bmpsuite::kSuite + "g/rgb24.bmp");
  const Bytes jpeg = FileBytes(OV_TESTDATA_DIR "/exif-samples/Fujifilm_FinePix_E500.jpg");
  testing_gif::GifFile gifFile;
  gifFile.Header(2, 1, {0xFF0000, 0x0000FF}).Image(0, 0, 2, 1, {0, 1}, {}, false, 2).Trailer();
  const Bytes gif = gifFile.Data;
  const Bytes garbage(64, 0x5A);
  // The JPEG and the GIF are read under their own names.
  ASSERT_EQ(StoreKind(LoadImageFromBytes(std::string(jpeg.begin(), jpeg.end()), u"x.jpg").Get()), "jpeg");
  ASSERT_EQ(StoreKind(LoadImageFromBytes(std::string(gif.begin(), gif.end()), u"g.gif").Get()), "wrapper");
  struct Case {
    const Bytes* data;
    const char16_t* name;
    const char* kind;
  } cases[] = {
      {&png, u"a.png", "png"},
      {&png, u"a.PNG", "png"},  // extensions compare without case
      {&png, u"a.bmp", "png"},  // a PNG saved as ".bmp"
      {&png, u"a.BMP", "none"},  // not redirected: the BMP readers refuse it
      {&png, u"a.Bmp", "none"},
      {&png, u"a.jpg", "none"},
      {&png, u"a.tif", "none"},
      {&png, u"", "png"},
      {&png, u"Z:\\dir.x\\noext", "png"},
      {&jpeg, u"x.png", "none"},  // only the PNG readers are asked
      {&jpeg, u"x.bmp", "none"},
      {&bmp, u"b.dib", "wrapper"},
      {&bmp, u"b.png", "none"},
      {&gif, u"", "music"},
      {&garbage, u"c.png", "none"},
  };
  for (const Case& c : cases) {
    const char* held = c.data == &png    ? "PNG"
                       : c.data == &jpeg ? "JPEG"
                       : c.data == &bmp  ? "BMP"
                       : c.data == &gif  ? "GIF"
                                         : "rubbish";
    SCOPED_TRACE(ToUTF8(c.name) + " holding " + held);
    auto s = MemoryWith(*c.data);
    TRef<TImage> image = LoadImage(s.Get(), c.name, false);
    EXPECT_EQ(StoreKind(image.Get()), c.kind);
    if (!image) {
      EXPECT_EQ(s->GetPosition(), 0);
    }
  }
}

TEST(ImageLoaderRegistry, OwnedStreamIsReleasedOnceWhetherTakenOrNot) {
  for (const bool picture : {true, false}) {
    for (const bool owns : {true, false}) {
      SCOPED_TRACE(std::string(picture ? "picture" : "rubbish") + (owns ? " owned" : " kept"));
      auto s = MemoryWith(picture ? FileBytes(testing_pngsuite::SuitePath("basn0g08")) : Bytes(100, 7));
      if (owns) s->AddRef();  // the reference handed over
      // A name without an extension would end at the music picture, which
      // takes anything; an extension nobody registered reaches no loader.
      TRef<TImage> image = LoadImage(s.Get(), picture ? u"" : u"r.nopicture", owns);
      EXPECT_EQ(static_cast<bool>(image), picture);
      EXPECT_EQ(s->RefCount(), 1);
    }
  }
}

// Loaders are asked by rank, whatever the order of their registration;
// those of one rank in the order they were registered.
TEST(ImageLoaderRegistry, LoadersAreAskedByRank) {
  // The loaders stay registered after the test (names without an extension
  // reach them too), so what they note lives as long as they do.
  static std::vector<std::string> asked;
  auto loader = [](const char* id) {
    return [id](TStream*, const String& name, bool, const TImageLoadCallback&) {
      if (name == u"x.OVORDER") asked.push_back(id);
      return TRef<TBitmapStore>();
    };
  };
  RegisterImageLoader(loader("gif's rank"), {u".ovorder"}, ilrGif);
  RegisterImageLoader(loader("music's rank"), {u".ovorder"}, ilrMusicPicture);
  RegisterImageLoader(loader("gif's rank, later"), {u"ovorder"}, ilrGif);
  RegisterImageLoader(loader("first"), {u"*.ovorder"}, 1);
  auto s = MemoryWith(Bytes(10, 1));
  EXPECT_FALSE(LoadImage(s.Get(), u"x.OVORDER", false));
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "music's rank", "gif's rank", "gif's rank, later"}));
}

TEST(ImageLoaderRegistry, LoadImageFromBytesAndDef) {
  const Bytes png = FileBytes(testing_pngsuite::SuitePath("basn6a08"));
  TRef<TImage> image = LoadImageFromBytes(Str(png), u"x.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 32);
  EXPECT_EQ(image->PixelFormat(), pfA8R8G8B8);
  EXPECT_EQ(image->Params().Name, u"x.png");
  EXPECT_EQ(GetImageBitmap(image.Get())->Width(), 32);
  EXPECT_FALSE(LoadImageFromBytes("GIF89a", u"x.png"));
}

// Files are opened through the stream hook, by their Windows names.
TEST(ImageLoaderRegistry, LoadImageFromFile) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string file = dir.File("Pic.PNG");
  ASSERT_TRUE(WriteFileBytes(file, FileBytes(testing_pngsuite::SuitePath("basn0g08"))));
  String name = u"Z:" + FromUTF8(file);
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  TRef<TImage> image = LoadImageFromFile(name);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 32);
  EXPECT_EQ(image->PixelFormat(), pfR8G8B8);
  EXPECT_FALSE(LoadImageFromFile(name + u".missing"));
}

// Damaged and hostile files: the loader's answer (nil, or an image whose
// level 0 is the picture or a blank of the announced size), fast, and never
// a crash or an unbounded allocation.
TEST(ImageLoaderRegistry, MalformedInputTable) {
  const Bytes png = FileBytes(testing_pngsuite::SuitePath("basn2c08"));
  const Bytes bmp = FileBytes(testing_bmpsuite::kSuite + "g/rgb24.bmp");
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  Bytes jpeg;
  if (HaveProgram("cjpeg")) {
    Picture p{40, 30, 3, Bytes(40 * 30 * 3, 90)};
    for (size_t i = 0; i < p.Pixels.size(); ++i) p.Pixels[i] = static_cast<uint8_t>(i * 7);
    WriteFileBytes(dir.File("in.ppm"), EncodePnm(p));
    if (RunProgram({"cjpeg", "-outfile", dir.File("a.jpg"), dir.File("in.ppm")})) jpeg = FileBytes(dir.File("a.jpg"));
  }
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size()))); };
  auto patched = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) {
      if (at < b.size()) b[at] = x;
      ++at;
    }
    return b;
  };
  // PNG IHDR: width at 16, height at 20 (big-endian), CRC at 29.
  Bytes pngHuge = patched(png, 16, {0, 1, 0, 0, 0, 1, 0, 0});
  {
    uint32_t crc = static_cast<uint32_t>(crc32(0, pngHuge.data() + 12, 17));
    pngHuge = patched(pngHuge, 29, {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  }
  enum Outcome { kNil, kImage };
  struct Case {
    const char* name;
    Bytes data;
    const char16_t* file;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"empty", {}, u"a.png", kNil},
      {"png signature only", cut(png, 8), u"a.png", kNil},
      {"png cut in the header", cut(png, 20), u"a.png", kNil},
      {"png cut in the image data", cut(png, png.size() / 2), u"a.png", kNil},
      {"png 65536 x 65536", pngHuge, u"a.png", kNil},
      {"png wrong magic", patched(png, 1, {'X'}), u"a.png", kNil},
      {"bmp cut in the header", cut(bmp, 20), u"a.bmp", kNil},
      {"bmp cut in the pixels", cut(bmp, bmp.size() / 2), u"a.bmp", kNil},  // shorter than it says
      {"bmp 2^30 wide", patched(bmp, 18, {0, 0, 0, 0x40}), u"a.bmp", kNil},
      {"bmp wrong magic", patched(bmp, 0, {'X'}), u"a.bmp", kNil},
      {"one byte as jpeg", {0xFF}, u"a.jpg", kNil},
      {"end of image as jpeg", {0xFF, 0xD9, 0, 0}, u"a.jpg", kNil},
      // The decoders asked before it refuse it; the music picture takes it.
      {"rubbish without a name", Bytes(5000, 0xAB), u"", kImage},
      {"rubbish of an unknown kind", Bytes(5000, 0xAB), u"a.nopicture", kNil},
  };
  if (!jpeg.empty()) {
    const size_t sof = [&] {
      for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
      return size_t{0};
    }();
    cases.push_back({"jpeg cut in the header", cut(jpeg, sof + 4), u"a.jpg", kNil});
    // libjpeg fills the rest of a cut scan: the picture keeps its size.
    cases.push_back({"jpeg cut in the scan", cut(jpeg, jpeg.size() - 40), u"a.jpg", kImage});
    cases.push_back({"jpeg 65000 x 65000", patched(jpeg, sof + 5, {0xFD, 0xE8, 0xFD, 0xE8}), u"a.jpg", kNil});
    cases.push_back({"jpeg of size 0", patched(jpeg, sof + 5, {0, 0, 0, 0}), u"a.jpg", kNil});
    cases.push_back({"jpeg wrong magic", patched(jpeg, 1, {0xD9}), u"a.jpg", kNil});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto s = MemoryWith(c.data);
    TRef<TImage> image;
    ASSERT_NO_THROW(image = LoadImage(s.Get(), c.file, false));
    EXPECT_EQ(image ? kImage : kNil, c.outcome);
    if (!image) {
      EXPECT_EQ(s->GetPosition(), 0);
    }
    if (image) {
      TBitmap* b = nullptr;
      ASSERT_NO_THROW(b = GetImageBitmap(image.Get()));
      EXPECT_EQ(b->Width(), image->Width());
      EXPECT_EQ(b->Height(), image->Height());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

// ---- picture-dump

namespace {

// Runs the tool; its exit status, or -1 when it did not run.
int RunDump(const std::vector<std::string>& args) {
  std::vector<std::string> all{OV_PICTURE_DUMP};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// The tool's PNG, read back through the loader, has the pixels of the level
// it was asked for.
TEST(PictureDumpTool, WritesTheLevelAsPng) {
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string in = testing_pngsuite::SuitePath("basn6a08");
  TRef<TImage> source = LoadImageFromBytes(Str(FileBytes(in)), u"s.png");
  ASSERT_TRUE(source);
  for (const int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    const std::string out = dir.File("out" + std::to_string(level) + ".png");
    std::vector<std::string> args{in, out};
    if (level) args.insert(args.end(), {"--level", std::to_string(level)});
    ASSERT_EQ(RunDump(args), 0);
    TRef<TImage> back = LoadImageFromBytes(Str(FileBytes(out)), u"o.png");
    ASSERT_TRUE(back);
    TBitmap* want = source->Store()->GetBitmap(level, pfA8R8G8B8);
    TBitmap* got = back->Store()->GetBitmap(0, pfA8R8G8B8);
    ASSERT_EQ(got->Width(), want->Width());
    ASSERT_EQ(got->Height(), want->Height());
    for (int32_t y = 0; y < got->Height(); ++y)
      for (int32_t x = 0; x < got->Width(); ++x) ASSERT_EQ(Pixel32(got, x, y), Pixel32(want, x, y)) << x << "," << y;
  }
  const std::string rubbish = dir.File("r.png");
  WriteFileBytes(rubbish, Bytes(64, 1));
  EXPECT_EQ(RunDump({rubbish, dir.File("r-out.png")}), 3);
  EXPECT_EQ(RunDump({dir.File("missing.png"), dir.File("m-out.png")}), 2);
  EXPECT_EQ(RunDump({in}), 1);
}

}  // namespace in_ovImageTest
