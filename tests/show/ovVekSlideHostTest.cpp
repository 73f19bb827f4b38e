#include "show/ovVekSlideHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <ios>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "app/udLoadCallBack.h"
#include "foundation/ovBitmapLimits.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "show/MaskGenerator.h"
#include "show/ShadowGenerator.h"
#include "show/ovVekFileAccessor2.h"
#include "text/ovGlyphCache.h"

namespace in_ovVekSlideHostTest {

namespace {

// Show files held in memory.
class TMemSource : public TFileSource {
 public:
  std::map<String, std::string> Files;
  TRef<TStream> OpenStream(const String& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    if (!it->second.empty()) s->Write(it->second.data(), static_cast<int32_t>(it->second.size()));
    s->SetPosition(0);
    return s;
  }
};

TRef<TDirectBitmap> Solid(int32_t w, int32_t h, uint32_t argb) {
  auto b = MakeRef<TDirectBitmap>(w, h, pfA8R8G8B8);
  FillBitmapRect(*b, {0, 0, w, h}, argb);
  return b;
}

TFColorA PixelAt(TImage* image, int32_t x, int32_t y) {
  auto* b = static_cast<TDirectBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
  return b->Pixels32(y)[x];
}

class SlideHostDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    source = MakeRef<TMemSource>();
    accessor = MakeRef<TVekFileAccessor>(source);
    host = MakeRef<TVekSlideHost>([this] { return frame; }, [](StringView) { return nullptr; }, u"", accessor);
    // Pictures the tests name, answered after the host's own provider.
    pictures = TFileSource::AddImageProvider(source.Get(), [this](TFileSource*, const String& name) -> TRef<TImage> {
      asked[name]++;
      auto it = bitmaps.find(name);
      if (it == bitmaps.end()) return nullptr;
      return ImageFromBitmap(it->second.Get(), false, name);
    });
  }
  void TearDown() override {
    for (const char16_t* p : {u"Button: ", u"CustomBtn:"}) GeneratedImageHook(p) = nullptr;
  }

  TSize frame{64, 48};
  TRef<TMemSource> source;
  TRef<TVekFileAccessor> accessor;
  TRef<TVekSlideHost> host;
  TRef<TCallbackHandle> pictures;
  std::map<String, TRef<TDirectBitmap>> bitmaps;
  std::map<String, int> asked;
};

TEST_F(SlideHostDispatch, PrefixesDecideCaseSensitivelyAndUnknownOnesAnswerNil) {
  String seen;
  GeneratedImageHook(u"Button: ") = [&](TVekSlideHost& h, const String& name) {
    EXPECT_EQ(&h, host.Get());
    seen = name;
    return ImageFromBitmap(Solid(3, 2, 0xFF000000u).Get(), false, name);
  };
  struct Case {
    const char16_t* name;
    bool made;
  } cases[] = {
      {u"Button: 0:10:0:0:0:Blue", true},
      {u"button: 0:10:0:0:0:Blue", false},
      {u"CustomBtn:theme", false},  // no maker registered
      {u"Whatever: 1", false},
      {u"Button:no blank", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    TRef<TImage> image = host->GenerateImage(c.name);
    EXPECT_EQ(image != nullptr, c.made) << ToUTF8(c.name);
  }
  EXPECT_EQ(seen, u"Button: 0:10:0:0:0:Blue");
  // Through the accessor: the cache asks the host first.
  TRef<TImage> viaCache = TVekFileAccessor::GetImage(accessor.Get(), u"Button: 1:20:0:0:0:Blue");
  ASSERT_TRUE(viaCache);
  EXPECT_EQ(viaCache->Width(), 3);
  EXPECT_EQ(seen, u"Button: 1:20:0:0:0:Blue");
}

// An opaque picture asked for as a mask takes its alpha from its brightest
// channel, and its colours move toward white the greyer they are: a grey
// becomes white, a pure primary keeps its colour, a mixed colour is
// lightened by (255 - |R - B|)(255 - |B - G|)(255 - |G - R|) / 255^3 of its
// distance to white. A picture with real transparency keeps its pixels.
TEST_F(SlideHostDispatch, MaskTakesAlphaFromBrightnessOnlyForOpaquePictures) {
  struct Case {
    uint32_t in;   // opaque, $AARRGGBB
    uint32_t out;  // $AARRGGBB
  } cases[] = {
      {0xFF000000u, 0x00FFFFFFu},  // black
      {0xFF808080u, 0x80FFFFFFu},  // grey 128
      {0xFFFF0000u, 0xFFFF0000u},  // pure red
      {0xFF00C800u, 0xC80BCA0Bu},  // pure green 200
      {0xFF402010u, 0x40BFB4AFu},  // B, G, R 16, 32, 64 -> 175, 180, 191
  };
  const int32_t n = static_cast<int32_t>(std::size(cases));
  auto opaque = MakeRef<TDirectBitmap>(n, 1, pfA8R8G8B8);
  for (int32_t i = 0; i < n; ++i) FillBitmapRect(*opaque, {i, 0, i + 1, 1}, cases[i].in);
  bitmaps[u"opaque.pic"] = opaque;
  bitmaps[u"alpha.pic"] = Solid(4, 4, 0x80402010u);
  TRef<TImage> fromColours = host->GenerateImage(u"Mask: opaque.pic");
  ASSERT_TRUE(fromColours);
  EXPECT_EQ(fromColours->Params().Name, u"Mask: opaque.pic");
  for (int32_t i = 0; i < n; ++i) {
    const TFColorA p = PixelAt(fromColours.Get(), i, 0);
    const uint32_t argb = uint32_t{p.A} << 24 | uint32_t{p.R} << 16 | uint32_t{p.G} << 8 | p.B;
    EXPECT_EQ(argb, cases[i].out) << std::hex << cases[i].in;
  }
  TRef<TImage> kept = host->GenerateImage(u"Mask: alpha.pic");
  ASSERT_TRUE(kept);
  const TFColorA k = PixelAt(kept.Get(), 2, 3);
  EXPECT_EQ(k.A, 0x80);
  EXPECT_EQ(k.R, 0x40);
  EXPECT_EQ(k.G, 0x20);
  EXPECT_EQ(k.B, 0x10);
}

// A generator stopped by the load callback hands back what it drew so far;
// the cache gives that to the caller but keeps none of it, so the next
// request draws the picture whole and that one is kept. A maker that asks
// for a stopped picture is unfinished too.
TEST_F(SlideHostDispatch, PicturesOfStoppedGeneratorsAreNotCached) {
  struct TLoadMode {
    ~TLoadMode() { SetLoadPriority(0); }
  } restore;
  bitmaps[u"x.pic"] = Solid(8, 8, 0xFF808080u);
  GeneratedImageHook(u"CustomBtn:") = [](TVekSlideHost& h, const String& name) {
    return h.GetImage(u"Shadow: 0:0:40:30:0:0:255:6:0:8:255:255:0:0:N\\A" + name.substr(10));
  };
  const char16_t* names[] = {u"Shadow: 0:0:200:100:0:0:255:16:0:8:255:255:0:0:N\\A",
                             u"PresetedMask:512:32:1:20:0:0:0:0:0", u"CustomBtn:"};
  for (const char16_t* name : names) {
    SetLoadPriority(3);
    TRef<TImage> stopped = TVekFileAccessor::GetImage(accessor.Get(), name);
    ASSERT_TRUE(stopped) << ToUTF8(name);
    EXPECT_TRUE(stopped->Store()->FindByClass<TPartialPicture>()) << ToUTF8(name);
    SetLoadPriority(0);
    TRef<TImage> whole = TVekFileAccessor::GetImage(accessor.Get(), name);
    ASSERT_TRUE(whole) << ToUTF8(name);
    EXPECT_NE(whole->Store(), stopped->Store()) << ToUTF8(name);
    EXPECT_FALSE(whole->Store()->FindByClass<TPartialPicture>()) << ToUTF8(name);
    // Asked again while stopping: the whole picture is cached by now.
    SetLoadPriority(3);
    TRef<TImage> again = TVekFileAccessor::GetImage(accessor.Get(), name);
    EXPECT_EQ(again->Store(), whole->Store()) << ToUTF8(name);
  }
  // A picture made without a stop is kept from the first request.
  SetLoadPriority(0);
  TRef<TImage> first = TVekFileAccessor::GetImage(accessor.Get(), u"Mask: x.pic");
  TRef<TImage> second = TVekFileAccessor::GetImage(accessor.Get(), u"Mask: x.pic");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Store(), second->Store());
  EXPECT_FALSE(first->Store()->FindByClass<TPartialPicture>());
}

TEST_F(SlideHostDispatch, GeneratedNamesNestAtMostEightDeep) {
  bitmaps[u"x.pic"] = Solid(2, 2, 0xFFFFFFFFu);
  for (int depth : {7, 8, 9}) {
    String name = u"x.pic";
    for (int i = 0; i < depth; ++i) name = u"Mask: " + name;
    asked.clear();
    TRef<TImage> image = host->GenerateImage(name);
    EXPECT_TRUE(image) << depth;
    // Within the limit the innermost picture is read; beyond it the chain
    // stops and the accessor's placeholder stands in.
    EXPECT_EQ(asked[u"x.pic"], depth <= kMaxGeneratedNesting ? 1 : 0) << depth;
  }
}

TEST_F(SlideHostDispatch, EffectBufferAndResourceFollowTheFrameSize) {
  TRef<TImage> buffer = host->GenerateImage(u"SlideEffectBuffer:2, 1920, 1080");
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->Width(), 64);
  EXPECT_EQ(buffer->Height(), 48);
  EXPECT_EQ(buffer->Params().Name, u"zaglushka for slide-effect buffer");

  EXPECT_FALSE(host->GenerateImage(u"EffectResource:7, 64, 48, 1920, 1080"));  // no method yet
  int index = -1;
  host->EffectResource = [&](uint8_t i) {
    index = i;
    auto b = Solid(8, 8, 0xFF00FF00u);
    return ImageFromBitmap(b.Get(), false, u"res");
  };
  TRef<TImage> res = host->GenerateImage(u"EffectResource:7, 64, 48, 1920, 1080");
  ASSERT_TRUE(res);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(res->Width(), 64);
  EXPECT_EQ(res->Height(), 48);
  EXPECT_EQ(PixelAt(res.Get(), 63, 47).G, 255);
  EXPECT_FALSE(host->GenerateImage(u"EffectResource:x, 64, 48"));
  EXPECT_FALSE(host->GenerateImage(u"EffectResource:"));

  for (TSize bad : {TSize{0, 48}, TSize{-5, 5}, TSize{1000000, 1000000}}) {
    frame = bad;
    EXPECT_FALSE(host->GenerateImage(u"SlideEffectBuffer:1, 2, 3")) << bad.Width;
    EXPECT_FALSE(host->GenerateImage(u"EffectResource:7, 1, 2")) << bad.Width;
  }
}

TEST_F(SlideHostDispatch, PresetMaskAndShadowComeFromTheirGenerators) {
  TPresetMaskParams p;
  p.MaskKind = kMaskEllipse;
  p.MaskWidth = 40;
  p.MaskHeight = 20;
  TRef<TImage> mask = host->GenerateImage(PresetMaskName(p));
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Width(), 40);
  EXPECT_EQ(mask->Height(), 20);
  EXPECT_EQ(PixelAt(mask.Get(), 20, 10).R, 255);
  p.MaskWidth = 0;
  EXPECT_FALSE(host->GenerateImage(PresetMaskName(p)));

  TShadowParams s;
  s.FileName = String(kShadowNoFile);
  s.Rect = {0, 0, 50, 30};
  s.Size = 4;
  s.AlphaFrom = s.AlphaTo = 255;
  s.GradientKind = 8;
  s.MarginAlpha = 255;
  TRef<TImage> shadow = host->GenerateImage(ShadowName(s));
  ASSERT_TRUE(shadow);
  EXPECT_GT(shadow->Width(), 0);
  EXPECT_GT(shadow->Height(), 0);
}

// Bounds of the pixels that differ from the dark inner colour.
TRect InkBounds(TImage* image, int32_t inset) {
  TRect r{image->Width(), image->Height(), 0, 0};
  for (int32_t y = inset; y < image->Height() - inset; ++y)
    for (int32_t x = inset; x < image->Width() - inset; ++x) {
      const TFColorA p = PixelAt(image, x, y);
      if (p.R == 100 && p.G == 100 && p.B == 100) continue;
      r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
      r.Right = std::max(r.Right, x + 1), r.Bottom = std::max(r.Bottom, y + 1);
    }
  return r;
}

// The load callback of the stop tests: go for the first goCalls calls, then
// stop.
std::atomic<int> loadCalls{0};
int goCalls = 0;
bool CountedLoadCallback(TRefObject*) { return ++loadCalls <= goCalls; }

struct TLoadCallbackSwap {
  explicit TLoadCallbackSwap(int go) : saved(LoadCallback.load()) {
    loadCalls = 0;
    goCalls = go;
    LoadCallback.store(CountedLoadCallback);
  }
  ~TLoadCallbackSwap() { LoadCallback.store(saved); }
  TLoadCallbackFunc saved;
};

// Light, mostly opaque pixels (text, never the backgrounds or what a
// stopped background pass leaves) above and below the middle row, away
// from the frame of a sized text (4 pixels at a height of 200).
std::pair<int, int> InkAboveAndBelowMiddle(TImage* image) {
  std::pair<int, int> ink{0, 0};
  const int32_t inset = 5, middle = image->Height() / 2;
  for (int32_t y = inset; y < image->Height() - inset; ++y)
    for (int32_t x = inset; x < image->Width() - inset; ++x) {
      const TFColorA p = PixelAt(image, x, y);
      if (p.A >= 128 && p.R >= 150) ++(y < middle ? ink.first : ink.second);
    }
  return ink;
}

// Text drawn for a load stops when the load callback says stop: the first
// line is drawn, the later ones stay empty. Every maker of text pictures
// asks it: the text store (when first drawn), the sized text and the
// placeholder of a missing file. A sized text drawn so is not kept.
TEST_F(SlideHostDispatch, TextRendersStopWhenTheLoadCallbackSaysStop) {
  struct Case {
    const char* what;
    std::function<TRef<TImage>()> make;
  } cases[] = {
      {"text store", [&] { return host->GenerateImage(u"Text: Arial:1:0:0::1:1:0:0:\"Top\r\nBottom\""); }},
      {"sized text", [&] { return host->GenerateImage(u"TextWithSize:400:200:Top\nBottom"); }},
      {"placeholder", [] { return CreatePlaceholderImage(u"Z:\\show\\missing.png", false, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool stop : {false, true}) {
      TLoadCallbackSwap swap(stop ? 0 : 1 << 30);
      TRef<TImage> image = c.make();
      ASSERT_TRUE(image);
      const auto [above, below] = InkAboveAndBelowMiddle(image.Get());
      EXPECT_GT(loadCalls.load(), 0);
      EXPECT_GT(above, 20) << "stop " << stop;
      if (stop) {
        EXPECT_EQ(below, 0);
      } else {
        EXPECT_GT(below, 20);
      }
      if (std::string(c.what) == "sized text") {
        EXPECT_EQ(image->Store()->FindByClass<TPartialPicture>() != nullptr, stop);
      }
    }
  }
}

TEST_F(SlideHostDispatch, TextWithSizeDrawsAFramedCentredPlaceholder) {
  TRef<TImage> word = host->GenerateImage(u"TextWithSize:400:100:Word");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->Width(), 400);
  EXPECT_EQ(word->Height(), 100);
  EXPECT_EQ(word->Params().Name, u"Sized Text Zaglushka");
  // A 2-pixel light frame (trunc(100 x 0.02)) around the dark inside.
  for (auto [x, y, light] : {std::tuple{0, 0, true}, {1, 50, true}, {2, 2, false}, {399, 99, true}, {397, 97, false}}) {
    const TFColorA p = PixelAt(word.Get(), x, y);
    EXPECT_EQ(p.R, light ? 170 : 100) << x << "," << y;
  }
  const TRect ink = InkBounds(word.Get(), 2);
  ASSERT_LT(ink.Left, ink.Right);
  // A short word is limited by the height (20 %) and sits in the middle.
  EXPECT_LE(ink.Bottom - ink.Top, 21);
  EXPECT_GE(ink.Bottom - ink.Top, 10);
  EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 200, 6);
  EXPECT_NEAR((ink.Top + ink.Bottom) / 2.0, 50, 6);

  TRef<TImage> sentence = host->GenerateImage(u"TextWithSize:400:100:A much longer line of placeholder text here");
  ASSERT_TRUE(sentence);
  const TRect wide = InkBounds(sentence.Get(), 2);
  // A long text is limited by the width (90 %).
  EXPECT_LE(wide.Right - wide.Left, 361);
  EXPECT_GE(wide.Right - wide.Left, 300);
  EXPECT_LT(wide.Bottom - wide.Top, 20);
}

// Sizes a show asks for are made no larger than its frame or design shows
// them: twice the longest side of the frame, the design and the default
// design width, scaled down with their proportions. 16384 squared once cost
// gigabytes for a 26-byte name.
TEST_F(SlideHostDispatch, GeneratedSizesStayWithinTheFrameAndDesign) {
  struct Case {
    const char* what;
    TSize frame, design;
    const char16_t* name;
    int32_t width, height;
  };
  const Case cases[] = {
      {"small sizes as asked", {64, 48}, {0, 0}, u"TextWithSize:400:100:Word", 400, 100},
      {"default design bound", {64, 48}, {0, 0}, u"TextWithSize:16384:16384:x", 3840, 3840},
      {"proportions kept", {64, 48}, {0, 0}, u"TextWithSize:16384:4096:x", 3840, 960},
      {"design larger than the default", {64, 48}, {3000, 2000}, u"TextWithSize:12000:3000:x", 6000, 1500},
      {"frame larger than the design", {2500, 1400}, {1920, 1080}, u"TextWithSize:3:20000:x", 1, 5000},
      {"at the bound", {64, 48}, {0, 0}, u"TextWithSize:3840:10:x", 3840, 10},
      {"mask", {64, 48}, {0, 0}, u"PresetedMask:16384:8192:1:20:0:0:0:0:0", 3840, 1920},
      {"small mask", {64, 48}, {0, 0}, u"PresetedMask:64:32:1:20:0:0:0:0:0", 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame = c.frame;
    host->DesignSize = c.design;
    const auto start = std::chrono::steady_clock::now();
    TRef<TImage> image = host->GenerateImage(c.name);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Width(), c.width);
    EXPECT_EQ(image->Height(), c.height);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // A mask made smaller keeps the name it was asked by.
  frame = {64, 48};
  host->DesignSize = {0, 0};
  TRef<TImage> mask = host->GenerateImage(u"PresetedMask:16384:8192:1:20:0:0:0:0:0");
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->Params().Name, u"PresetedMask:16384:8192:1:20:0:0:0:0:0");
}

TEST_F(SlideHostDispatch, BadGeneratedSizesAnswerNil) {
  const char16_t* names[] = {
      u"TextWithSize:0:100:x",        u"TextWithSize:100:0:x",         u"TextWithSize:-4:100:x",
      u"TextWithSize:1000000:1000000:x", u"TextWithSize:nan:100:x",     u"TextWithSize:",
      u"PresetedMask:0:0:0:0:0:0:-3:5:0", u"PresetedMask:1:0:0:0:0:0:1000000:1000000:0",
      u"PresetedMask:1:0:0:0:0:0:nan:5:0",
  };
  for (const char16_t* n : names) EXPECT_FALSE(host->GenerateImage(n)) << ToUTF8(n);
  // Shadows of broken shapes: nil, or a picture within the limits.
  for (float w : {0.0f, -5.0f, 1e6f, std::numeric_limits<float>::quiet_NaN()}) {
    TShadowParams s;
    s.FileName = String(kShadowNoFile);
    s.Rect = {0, 0, w, 30};
    s.Size = 8;
    s.AlphaFrom = s.AlphaTo = 255;
    s.GradientKind = 8;
    TRef<TImage> shadow = host->GenerateImage(ShadowName(s));
    if (shadow) {
      EXPECT_TRUE(BitmapSizeAllowed(shadow->Width(), shadow->Height())) << w;
    }
  }
}

TEST(SlideHostExeGuid, TheShowsGuidTextGoesToTheGlyphCacheBoundedByItsBytes) {
  auto utf16 = [](uint32_t count, const std::u16string& text) {
    std::string b(reinterpret_cast<const char*>(&count), 4);
    b.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return b;
  };
  struct Case {
    bool present;
    std::string bytes;
    String key;
  } cases[] = {
      {true, utf16(4, u"{AB}"), u"{AB}"},
      {true, utf16(0, u""), u""},
      {true, utf16(1000000, u"{AB}"), u""},  // count beyond the bytes
      {true, std::string("\x02\x00", 2), u""},  // cut in the count
      {false, "", u""},
  };
  for (const Case& c : cases) {
    FontCache().SetOwnerKey(u"before");
    auto source = MakeRef<TMemSource>();
    if (c.present) source->Files[u"ExeGUID"] = c.bytes;
    auto host = MakeRef<TVekSlideHost>([] { return TSize{1, 1}; }, [](StringView) { return nullptr; }, u"",
                                       MakeRef<TVekFileAccessor>(source));
    EXPECT_EQ(FontCache().OwnerKey(), c.key) << c.bytes.size();
  }
}

TEST(SlideHostExeGuid, ReleasingTheHostRemovesItsProvider) {
  auto source = MakeRef<TMemSource>();
  auto accessor = MakeRef<TVekFileAccessor>(source);
  {
    auto host = MakeRef<TVekSlideHost>([] { return TSize{8, 8}; }, [](StringView) { return nullptr; }, u"", accessor);
    EXPECT_EQ(TFileSource::ProviderCount(source.Get()), 1u);
  }
  EXPECT_EQ(TFileSource::ProviderCount(source.Get()), 0u);
  EXPECT_FALSE(TFileSource::AskImageProviders(source.Get(), u"SlideEffectBuffer:1, 8, 8"));
}

}  // namespace

}  // namespace in_ovVekSlideHostTest
