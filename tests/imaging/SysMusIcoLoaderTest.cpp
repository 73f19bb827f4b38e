// Music-file pictures: one store per extension, rebuilt after release; the
// composition against a model of BlendColor with a test caption in the text
// hook; no caption without text services; the routes through the loader
// registry; the artwork against ImageMagick's reading of it; picture-dump
// end to end; and the shared store under several threads.
#include "imaging/SysMusIcoLoader.h"

#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/StreamFixtures.h"
#include "foundation/ovColors.h"
#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "imaging/PngSuite.h"
#include "imaging/ovPixelFormat.h"

namespace in_SysMusIcoLoaderTest {

using namespace testing_imaging;
using testing_streams::MemoryWith;

namespace {

TRef<TMusIcoStore> Music(const String& name) {
  TRef<TBitmapStore> store = LoadMusicPictureStore(nullptr, name, false, {});
  auto* music = dynamic_cast<TMusIcoStore*>(store.Get());
  return TRef<TMusIcoStore>(music);
}

// The pixels of a 32-bit bitmap as $AARRGGBB, rows top first.
std::vector<uint32_t> Pixels(TBitmap* bitmap) {
  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  EXPECT_NE(direct, nullptr);
  std::vector<uint32_t> out;
  if (!direct) return out;
  for (int32_t y = 0; y < direct->Height(); ++y) {
    const TFColorA* row = direct->Pixels32(y);
    for (int32_t x = 0; x < direct->Width(); ++x) out.push_back(ARGB(row[x].R, row[x].G, row[x].B, row[x].A));
  }
  return out;
}

std::vector<uint32_t> Level0(TBitmapStore* store) {
  return Pixels(store->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
}

// The built-in picture as the PNG loader reads it.
std::vector<uint32_t> BasePixels() {
  TRef<TStream> data = ovStream::ReadFile(u"RES:MUSICICON.png");
  EXPECT_TRUE(data);
  if (!data) return {};
  TRef<TImage> image = LoadImage(data.Get(), u".png", false);
  EXPECT_TRUE(image);
  return image ? Level0(image->Store()) : std::vector<uint32_t>{};
}

// What the text hook was asked, and the caption it renders: w x h pixels
// whose alpha and colours run through every value.
struct TCaptionProbe {
  int32_t Width = 90;
  int32_t Height = 50;
  float ExtentHeight = 25;
  bool CreateNil = false;
  bool RenderNil = false;
  int32_t Renders = 0;
  TFontParams Font;
  std::vector<String> Lines;
  double ExtentScale = -1;
  float ExtentSpacing = -1;
  uint32_t TextColor = 0, BackColor = 0;
  double RenderScale = 0;

  static uint32_t CaptionPixel(int32_t x, int32_t y) {
    const auto a = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    return ARGB(static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(x + y), a);
  }
};

class TVectorTextStub : public TRefObject {
 public:
  explicit TVectorTextStub(String text) : Text(std::move(text)) {}
  String Text;
};

// Installs the probe as the text services for the life of the object.
class TCaptionHook {
 public:
  explicit TCaptionHook(TCaptionProbe& probe) : saved_(VectorTextServicesHook()) {
    TVectorTextServices& s = VectorTextServicesHook();
    s.CreateSimpleVectorText = [&probe](const TFontParams& font, const std::vector<String>& lines) {
      probe.Font = font;
      probe.Lines = lines;
      if (probe.CreateNil) return TRef<TRefObject>();
      return TRef<TRefObject>(MakeRef<TVectorTextStub>(lines.empty() ? String() : lines[0]));
    };
    s.VectorTextExtent = [&probe](TRefObject*, double scale, float spacing) {
      probe.ExtentScale = scale;
      probe.ExtentSpacing = spacing;
      return TFloatPoint{40, probe.ExtentHeight};
    };
    s.RenderVectorText = [&probe](TRef<TRefObject> text, uint32_t textColor, uint32_t backColor, double scale) {
      EXPECT_NE(dynamic_cast<TVectorTextStub*>(text.Get()), nullptr);
      ++probe.Renders;
      probe.TextColor = textColor;
      probe.BackColor = backColor;
      probe.RenderScale = scale;
      if (probe.RenderNil) return TRef<TImage>();
      auto bitmap = MakeRef<TDirectBitmap>(probe.Width, probe.Height, pfA8R8G8B8);
      for (int32_t y = 0; y < probe.Height; ++y)
        for (int32_t x = 0; x < probe.Width; ++x) {
          const uint32_t c = TCaptionProbe::CaptionPixel(x, y);
          bitmap->Pixels32(y)[x] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                    static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)};
        }
      return ImageFromBitmap(bitmap.Get(), false);
    };
  }
  ~TCaptionHook() { VectorTextServicesHook() = saved_; }
  TCaptionHook(const TCaptionHook&) = delete;
  TCaptionHook& operator=(const TCaptionHook&) = delete;

 private:
  TVectorTextServices saved_;
};

// Empties the text services for the life of the object.
class TNoTextServices {
 public:
  TNoTextServices() : saved_(VectorTextServicesHook()) { VectorTextServicesHook() = {}; }
  ~TNoTextServices() { VectorTextServicesHook() = saved_; }
  TNoTextServices(const TNoTextServices&) = delete;
  TNoTextServices& operator=(const TNoTextServices&) = delete;

 private:
  TVectorTextServices saved_;
};

// A tag that marks a store, so that a rebuilt one is told apart without
// comparing addresses.
class TMark : public TRefObject {};

}  // namespace

// ---- The store cache

TEST(MusicPictureStore, OneStorePerExtension) {
  TNoTextServices noText;
  TRef<TMusIcoStore> song = Music(u"Song.mp3");
  TRef<TMusIcoStore> other = Music(u"Z:\\music\\other.MP3");
  TRef<TMusIcoStore> flac = Music(u"x.flac");
  TRef<TMusIcoStore> bare = Music(u"Z:\\dir.mp3\\track");  // the folder's dot is no extension
  ASSERT_TRUE(song && other && flac && bare);
  EXPECT_EQ(song.Get(), other.Get());
  EXPECT_NE(song.Get(), flac.Get());
  EXPECT_NE(song.Get(), bare.Get());
  EXPECT_NE(song->CacheIndex, flac->CacheIndex);
  // The store keeps the first name, and with it the first caption.
  EXPECT_EQ(song->Params.Name, u"Song.mp3");
  EXPECT_EQ(MusicCaptionText(song->Params.Name), u"MP3");
  EXPECT_EQ(song->Params.Width, 256);
  EXPECT_EQ(song->Params.Height, 256);
  EXPECT_EQ(song->Params.PixelFormat, pfA8R8G8B8);
  EXPECT_EQ(song->RefCount(), 2);  // the two holders here, none in the cache
}

TEST(MusicPictureStore, CaptionText) {
  struct Case {
    const char16_t* name;
    const char16_t* caption;
  } cases[] = {
      {u"Song.mp3", u"MP3"},
      {u"x.Flac", u"FLAC"},
      {u"Z:\\a\\b.tar.ogg", u"OGG"},
      {u".wav", u"WAV"},
      {u"track", u""},
      {u"track.", u""},
      {u"Z:\\dir.mp3\\track", u""},
      {u"/home/a.d/track", u""},  // a Linux path as the tools pass it
      {u"/home/a.d/t.m4a", u"M4A"},
      {u"b.\u00e9t\u00e9", u"\u00c9T\u00c9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.name));
    EXPECT_EQ(MusicCaptionText(c.name), String(c.caption));
  }
}

// The next request after the last release builds a new store (and a new
// picture) in the same slot.
TEST(MusicPictureStore, ReleasedStoreIsRebuilt) {
  TCaptionProbe probe;
  TCaptionHook hook(probe);
  TRef<TMusIcoStore> first = Music(u"a.wma");
  ASSERT_TRUE(first);
  const int32_t slot = first->CacheIndex;
  first->Add(MakeRef<TMark>());
  first->GetBitmap(0);
  first->GetBitmap(0);
  EXPECT_EQ(probe.Renders, 1);  // made once per store
  first.Reset();

  TRef<TMusIcoStore> second = Music(u"b.WMA");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->CacheIndex, slot);
  EXPECT_EQ(second->FindByClass<TMark>(), nullptr);
  EXPECT_EQ(second->Params.Name, u"b.WMA");
  second->GetBitmap(0);
  EXPECT_EQ(probe.Renders, 2);
}

// The finalisation forgets the cache and the built-in picture; a store
// still held keeps working and goes quietly, and the next request starts
// afresh.
TEST(MusicPictureStore, StoresOutliveTheFinalisation) {
  TNoTextServices noText;
  TRef<TMusIcoStore> held = Music(u"kept.wav");
  ASSERT_TRUE(held);
  held->Add(MakeRef<TMark>());
  FreeMusicPictures();
  TRef<TMusIcoStore> next = Music(u"again.wav");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->FindByClass<TMark>(), nullptr);
  EXPECT_EQ(next->Params.Name, u"again.wav");
  EXPECT_EQ(Level0(held.Get()), Level0(next.Get()));
  EXPECT_NO_THROW(held.Reset());
  EXPECT_EQ(next->RefCount(), 1);
}

// ---- The composition

// The caption is asked in the caption font at scale 1, rendered at the
// scale that makes it 50 pixels high, and blended at ((256 - w) div 2,
// 256 - h - 21), clipped at the right and bottom, never left of 0 or above
// 0; every pixel is BlendColor of the caption over the picture.
TEST(MusicPictureComposition, EqualsTheBlendModel) {
  const std::vector<uint32_t> base = BasePixels();
  ASSERT_EQ(base.size(), 256u * 256u);
  struct Case {
    const char16_t* name;
    int32_t width, height;
    float extentHeight;
    int32_t x, y;  // where the caption goes
  } cases[] = {
      {u"Song.mp3", 90, 50, 25, 83, 185},
      {u"x.flac", 121, 49, 98, 67, 186},   // odd width: the division truncates
      {u"wide.wav", 300, 40, 8, 0, 195},   // wider than the picture: from the left edge
      {u"tall.m4a", 60, 250, 5, 98, 0},    // taller: from the top, clipped at the bottom
      {u"Z:\\noext", 30, 20, 1, 113, 215},  // empty caption text, still asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.name));
    TCaptionProbe probe;
    probe.Width = c.width;
    probe.Height = c.height;
    probe.ExtentHeight = c.extentHeight;
    TCaptionHook hook(probe);
    TRef<TMusIcoStore> store = Music(c.name);
    ASSERT_TRUE(store);
    const std::vector<uint32_t> got = Level0(store.Get());
    ASSERT_EQ(got.size(), base.size());

    EXPECT_EQ(probe.Font.Name, u"Arial");
    EXPECT_EQ(probe.Font.Size, 72.0f);
    EXPECT_EQ(probe.Font.Style, fsBold);
    EXPECT_EQ(ColorFromRGBRec(probe.Font.Color, 255), 0xFF626262u);
    ASSERT_EQ(probe.Lines.size(), 1u);
    EXPECT_EQ(probe.Lines[0], MusicCaptionText(c.name));
    EXPECT_EQ(probe.ExtentScale, 1.0);
    EXPECT_EQ(probe.ExtentSpacing, 0.0f);
    EXPECT_EQ(probe.TextColor, 0xFF626262u);
    EXPECT_EQ(probe.BackColor, 0x00626262u);
    EXPECT_EQ(probe.RenderScale, 50.0 / c.extentHeight);

    std::vector<uint32_t> want = base;
    for (int32_t i = 0; i < c.height && c.y + i < 256; ++i)
      for (int32_t j = 0; j < c.width && c.x + j < 256; ++j) {
        uint32_t& p = want[static_cast<size_t>((c.y + i) * 256 + c.x + j)];
        TFColorA px{static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
                    static_cast<uint8_t>(p >> 24)};
        BlendColor(px, TCaptionProbe::CaptionPixel(j, i));
        p = ARGB(px.R, px.G, px.B, px.A);
      }
    size_t differ = 0;
    for (size_t k = 0; k < want.size(); ++k) differ += got[k] != want[k];
    EXPECT_EQ(differ, 0u);
    EXPECT_NE(got, base);
  }
}

// Without a caption image the picture is the built-in one alone.
TEST(MusicPictureComposition, NoCaptionGivesTheBasePicture) {
  const std::vector<uint32_t> base = BasePixels();
  ASSERT_EQ(base.size(), 256u * 256u);
  {
    TNoTextServices none;
    TRef<TMusIcoStore> store = Music(u"n.ogg");
    EXPECT_EQ(Level0(store.Get()), base);
  }
  struct Case {
    const char* what;
    bool createNil;
    float extentHeight;
    bool renderNil;
  } cases[] = {
      {"no vector text", true, 25, false},
      {"height 0", false, 0, false},
      {"height NaN", false, std::numeric_limits<float>::quiet_NaN(), false},
      {"nothing rendered", false, 25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCaptionProbe probe;
    probe.CreateNil = c.createNil;
    probe.ExtentHeight = c.extentHeight;
    probe.RenderNil = c.renderNil;
    TCaptionHook hook(probe);
    TRef<TMusIcoStore> store = Music(u"n.ogg");
    EXPECT_EQ(Level0(store.Get()), base);
  }
}

TEST(MusicPictureComposition, BlendBitmapAtClips) {
  struct Case {
    int32_t x, y;
    int32_t firstX, firstY;  // target pixel that gets source (0, 0), -1: none
  } cases[] = {
      {0, 0, 0, 0}, {3, 2, 3, 2}, {-5, -7, 0, 0}, {4, 4, -1, -1}, {100, 0, -1, -1}, {0, 1 << 30, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    auto target = MakeRef<TDirectBitmap>(4, 4, pfA8R8G8B8);
    auto source = MakeRef<TDirectBitmap>(3, 3, pfA8R8G8B8);
    FillBitmapRect(*target, {0, 0, 4, 4}, 0xFF000000);
    FillBitmapRect(*source, {0, 0, 3, 3}, 0xFFFFFFFF);
    BlendBitmapAt(*target, *source, c.x, c.y);
    int32_t white = 0;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) white += target->Pixels32(y)[x].R == 255;
    if (c.firstX < 0) {
      EXPECT_EQ(white, 0);
    } else {
      EXPECT_EQ(target->Pixels32(c.firstY)[c.firstX].R, 255);
      EXPECT_EQ(white, std::min(3, 4 - c.firstX) * std::min(3, 4 - c.firstY));
    }
  }
}

// ---- The artwork and the registry

// The packed artwork is a 256 x 256 RGBA PNG (colour type 6), and the base
// picture has ImageMagick's pixels of the file in assets/.
TEST(MusicPictureOracle, ArtworkAsImageMagickReadsIt) {
  const std::string file = std::string(OV_SOURCE_DIR) + "/assets/rcdata/MUSICICON.png";
  const Bytes bytes = ReadFileBytes(file);
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19], 256);  // IHDR width
  EXPECT_EQ(bytes[20] << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23], 256);  // height
  EXPECT_EQ(bytes[24], 8);                                                          // bit depth
  EXPECT_EQ(bytes[25], 6);                                                          // colour type
  TRef<TStream> packed = ovStream::ReadFile(u"RES:MUSICICON.png");
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->GetSize(), static_cast<int64_t>(bytes.size()));

  if (!HaveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string raw = dir.File("base.rgba");
  ASSERT_TRUE(RunProgram({"convert", file, "-depth", "8", "rgba:" + raw}));
  const Bytes rgba = ReadFileBytes(raw);
  ASSERT_EQ(rgba.size(), 256u * 256u * 4u);
  std::vector<uint32_t> want;
  for (size_t i = 0; i < rgba.size(); i += 4) want.push_back(ARGB(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
  TNoTextServices none;
  TRef<TMusIcoStore> store = Music(u"oracle.mp3");
  EXPECT_EQ(Level0(store.Get()), want);
}

// The music extensions go to the music picture whatever the data (the
// stream is not read); a name without an extension reaches it only after
// every decoder declined.
TEST(MusicPictureLoader, RoutesThroughTheRegistry) {
  const Bytes png = ReadFileBytes(testing_pngsuite::SuitePath("basn6a08"));  // 32 x 32
  const Bytes rubbish(300, 0x5A);
  struct Case {
    const Bytes* data;
    const char16_t* name;
    int32_t width;  // 0: no picture
  } cases[] = {
      {&rubbish, u"a.mp3", 256}, {&rubbish, u"A.WMA", 256}, {&rubbish, u"b.ogg", 256},
      {&rubbish, u"c.wav", 256}, {&rubbish, u"d.m4a", 256}, {&rubbish, u"e.flac", 256},
      {&png, u"song.mp3", 256},  {&rubbish, u"noext", 256}, {&rubbish, u"", 256},
      {&png, u"noext", 32},      {&png, u"", 32},           {&rubbish, u"a.aac", 0},
  };
  TNoTextServices none;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.name));
    auto s = MemoryWith(*c.data);
    s->AddRef();  // the reference handed over
    TRef<TImage> image = LoadImage(s.Get(), c.name, true);
    EXPECT_EQ(image ? image->Width() : 0, c.width);
    EXPECT_EQ(s->RefCount(), 1);
    if (image && c.width == 256) {
      EXPECT_EQ(s->GetPosition(), 0);
      EXPECT_NE(dynamic_cast<TMusIcoStore*>(image->Store()), nullptr);
      EXPECT_EQ(image->Store()->GetBitmap(1)->Width(), 128);  // smaller levels are halved
    }
  }
}

// picture-dump writes the composed picture of a music file (the tool links
// no text library, so it is the built-in picture).
TEST(MusicPictureDump, WritesTheComposedPicture) {
#ifndef OV_PICTURE_DUMP
  GTEST_SKIP() << "picture-dump is not built";
#else
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string in = dir.File("a.flac");
  ASSERT_TRUE(WriteFileBytes(in, Bytes{'f', 'L', 'a', 'C'}));
  const std::string out = dir.File("out.png");
  ASSERT_TRUE(RunProgram({OV_PICTURE_DUMP, in, out}));
  TRef<TImage> written = LoadImageFromBytes([&] {
    const Bytes b = ReadFileBytes(out);
    return std::string(b.begin(), b.end());
  }(), u"out.png");
  ASSERT_TRUE(written);
  // picture-dump links the text library, so the caption is drawn: the dump
  // is the built-in picture everywhere but in the caption's band above the
  // bottom margin, and differs there.
  const std::vector<uint32_t> dumped = Level0(written->Store());
  const std::vector<uint32_t> base = BasePixels();
  ASSERT_EQ(dumped.size(), base.size());
  ASSERT_EQ(base.size(), 256u * 256u);
  const int32_t bandBottom = 256 - kMusicCaptionMargin;
  const int32_t bandTop = bandBottom - static_cast<int32_t>(kMusicCaptionHeight) - 2;
  int32_t inBand = 0, outside = 0;
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      const size_t i = static_cast<size_t>(y) * 256 + static_cast<size_t>(x);
      if (dumped[i] == base[i]) continue;
      (y >= bandTop && y < bandBottom ? inBand : outside)++;
    }
  }
  EXPECT_GT(inBand, 500);
  EXPECT_EQ(outside, 0);
#endif
}

// ---- Threads

// Two threads asking for one extension at once get one store; many threads
// taking and dropping stores never get one that is being released.
TEST(MusicPictureThreads, ConcurrentRequestsShareOneStore) {
  TNoTextServices none;
  for (int round = 0; round < 20; ++round) {
    std::latch start(2);
    TRef<TMusIcoStore> a, b;
    std::thread ta([&] {
      start.arrive_and_wait();
      a = Music(u"t.mp3");
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = Music(u"T.Mp3");
    });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a->RefCount(), 2);
  }

  std::latch start(4);
  std::vector<std::thread> threads;
  std::atomic<int32_t> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 150; ++i) {
        TRef<TMusIcoStore> s = Music(i % 2 ? u"churn.ogg" : u"CHURN.OGG");
        if (!s || s->RefCount() < 1) ++bad;
        if (i % 25 == 0 && s->GetBitmap(0)->Width() != 256) ++bad;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace in_SysMusIcoLoaderTest
