/*
 * Follows a button style name through to a finished picture: a style file is read from the show's
 * file source, the pictures it names come from an image provider, and the host's GetImage delivers
 * a button of the requested width. Each test builds its own Show, loads a style with
 * LoadButtonStyle and then asks the host for names built by ButtonImageName. Since Show counts
 * what the provider is asked for, a test can tell a cached answer from new work. The fixture sets
 * up the global image makers before each test and clears them afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/ovStream.h"
#include "imaging/SysImage.h"
#include "imaging/ovPixelFormat.h"
#include "show/ButtonGenerator2.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekSlideHost.h"

namespace in_ButtonSlideHostTest {

namespace {

// Serves files by exact name with no path normalisation, so a name outside the button folder is
// found only if a test lists it literally. An unlisted name gives a null stream.
class TMemSource : public TFileSource {
 public:
  std::map<String, std::string> Files;
  TRef<TStream> OpenStream(const String& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    auto s = MakeRef<TMemoryStream>();
    s->Write(it->second.data(), static_cast<int32_t>(it->second.size()));
    // Writing leaves the position at the end, so without the rewind a reader would see an empty
    // file.
    s->SetPosition(0);
    return s;
  }
};

// Each entry is a picture name, then left, top, right and bottom, with right and bottom exclusive.
// The slices tile a 10 x 8 picture: columns 3 + 4 + 3, rows 3 + 2 + 3. The hover and click
// sections name no corners.
const char* const kStyle =
    "[NormalState]\nLeftTop=n.png,0,0,3,3\nTop=n.png,3,0,7,3\nRightTop=n.png,7,0,10,3\nRight=n.png,7,3,10,5\n"
    "RightBottom=n.png,7,5,10,8\nBottom=n.png,3,5,7,8\nLeftBottom=n.png,0,5,3,8\nLeft=n.png,0,3,3,5\n"
    "Center=n.png,3,3,7,5\n"
    "[HoverState]\nRight=h.png,7,3,10,5\nBottom=h.png,3,5,7,8\nCenter=h.png,3,3,7,5\nLeft=h.png,0,3,3,5\n"
    "Top=h.png,3,0,7,3\n"
    "[ClickState]\nRight=c.png,7,3,10,5\nBottom=c.png,3,5,7,8\nCenter=c.png,3,3,7,5\nLeft=c.png,0,3,3,5\n"
    "Top=c.png,3,0,7,3\n"
    "[TextParams]\nColor=10,20,30\n";

// One show: files in memory, pictures answered by a counting provider, a
// host with the button makers.
struct Show {
  // Must stay declared before accessor, whose initialiser uses it.
  TRef<TMemSource> source = MakeRef<TMemSource>();
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  TRef<TVekSlideHost> host;
  TRef<TCallbackHandle> provider;
  std::map<String, uint32_t> colours;  // solid 10 x 8 pictures
  std::map<String, int32_t> asked;

  explicit Show(const String& folder) {
    host = MakeRef<TVekSlideHost>([] { return TSize{64, 48}; }, [](StringView) { return nullptr; }, folder,
                                  accessor);
    // The callback captures this, so a Show must not be copied or moved once built.
    provider = TFileSource::AddImageProvider(source.Get(), [this](TFileSource*, const String& name) -> TRef<TImage> {
      // Counted before the lookup, so requests for pictures that don't exist show up as well.
      asked[name]++;
      auto it = colours.find(name);
      if (it == colours.end()) return nullptr;
      TRef<TSysDirectWrapper> b = CreateSysDirectBitmap(10, 8, pfA8R8G8B8);
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x)
          b->Rows32(y)[x] = TFColorA{uint8_t(it->second), uint8_t(it->second >> 8), uint8_t(it->second >> 16),
                                     uint8_t(it->second >> 24)};
      return ImageFromBitmapHook()(b.Get(), false, name);
    });
  }
  int32_t Asked() const {
    int32_t n = 0;
    for (auto& [name, count] : asked) n += count;
    return n;
  }
};

// Returns the pixel as 0xAARRGGBB, the same packing as the values in Show::colours, so the two
// compare directly. The image must be non-null and the point inside it.
uint32_t At(TImage* image, int32_t x, int32_t y) {
  auto* b = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TSysBitmap>()));
  const TFColorA p = b->Rows32(y)[x];
  return (uint32_t{p.A} << 24) | (uint32_t{p.R} << 16) | (uint32_t{p.G} << 8) | p.B;
}

class ButtonSlideHost : public ::testing::Test {
 protected:
  void SetUp() override { InstallButtonImageMakers(); }
  void TearDown() override {
    // The keys must match the registered prefixes exactly, including the space after "Button:".
    for (const char16_t* p : {u"Button: ", u"CustomBtn:"}) GeneratedImageHook(p) = nullptr;
  }
};

TEST_F(ButtonSlideHost, PresetStatesArePreparedOnceAndSwitchedFromTheCache) {
  Show show(u"/buttons/");
  show.source->Files[u"/buttons/Glass/btn.ini"] = kStyle;
  show.colours[u"/buttons/Glass/n.png"] = 0xFF102030;
  show.colours[u"/buttons/Glass/h.png"] = 0xFF405060;
  show.colours[u"/buttons/Glass/c.png"] = 0xFF708090;
  TButtonProducer* producer = LoadButtonStyle(*show.host, u"Glass");
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(producer->TextColor.G, 20);
  // Indexed by state: 0 normal, 1 hover, 2 click. Each source picture is one solid colour, so
  // stretching to width 120 leaves the sampled pixel unchanged.
  const uint32_t expected[3] = {0xFF102030, 0xFF405060, 0xFF708090};
  TRef<TImage> states[3];
  for (int32_t s = 0; s < 3; ++s) {
    states[s] = show.host->GetImage(ButtonImageName(u"Glass", s, 120, 0, 0, 0));
    ASSERT_TRUE(states[s]) << s;
    EXPECT_EQ(states[s]->Width(), 120);
    EXPECT_EQ(states[s]->Height(), 8);
    EXPECT_EQ(At(states[s].Get(), 60, 4), expected[s]);
  }
  // Taken after all three states exist, so any later increase must come from a repeated request.
  const int32_t asked = show.Asked();
  // Switching between the prepared states asks nothing new.
  for (int32_t round = 0; round < 3; ++round)
    for (int32_t s = 0; s < 3; ++s) {
      TRef<TImage> again = show.host->GetImage(ButtonImageName(u"Glass", s, 120, 0, 0, 0));
      ASSERT_TRUE(again);
      EXPECT_EQ(again->Store(), states[s]->Store());
    }
  EXPECT_EQ(show.Asked(), asked);
  // A style of the show that is not loaded gives no button (the cache's
  // placeholder at most).
  TRef<TImage> other = show.host->GetImage(ButtonImageName(u"Other", 0, 120, 0, 0, 0));
  EXPECT_TRUE(!other || other->Width() != 120);
  EXPECT_FALSE(SlideHostButtons(*show.host).Producers->GetProducer(u"Other")->Loaded);
}

TEST_F(ButtonSlideHost, MissingAndForeignStylesFallBackToAqua) {
  Show show(u"/b/");
  show.source->Files[u"/b/Aqua/btn.ini"] = kStyle;
  show.source->Files[u"/etc/btn.ini"] = kStyle;
  show.colours[u"/b/Aqua/n.png"] = 0xFF00FF00;
  // Covers an absent folder, a parent path, absolute and drive paths, an empty name, an overlong
  // name and a lone surrogate. The last literal is split because \xD800b would be read as one hex
  // escape.
  const String cases[] = {u"Missing", u"../etc", u"/etc", u"C:\\x", u"", String(100000, u'a'), u"a\xD800" u"b"};
  for (const String& style : cases) {
    TButtonProducer* producer = LoadButtonStyle(*show.host, style);
    ASSERT_NE(producer, nullptr) << ToUTF8(style.substr(0, 20));
    EXPECT_EQ(ToUTF8(producer->Name), "Aqua");
  }
  // Picture names of a style file may not leave the button folder either.
  show.source->Files[u"/b/Sly/btn.ini"] = "[NormalState]\nCenter=../../x.png,0,0,10,8\nRight=a,0,0,10,0\n"
                                          "Bottom=a,0,0,0,8\n";
  // The style file itself loads, so a producer comes back; it is the picture request below that
  // fails. Its Right slice has no height and its Bottom slice no width.
  TButtonProducer* sly = LoadButtonStyle(*show.host, u"Sly");
  ASSERT_NE(sly, nullptr);
  TRef<TImage> b = show.host->GetImage(ButtonImageName(u"Sly", 0, 50, 0, 0, 0));
  ASSERT_TRUE(b);  // the error picture
  EXPECT_NE(b->Width(), 50);
  EXPECT_EQ(show.asked.count(u"/b/../../x.png"), 0u);
  // Without any style file there is nothing to load.
  Show empty(u"/b/");
  // With no Aqua file either, the fallback has nothing to return and the result is null.
  EXPECT_EQ(LoadButtonStyle(*empty.host, u"Aqua"), nullptr);
}

TEST_F(ButtonSlideHost, TwoShowsKeepTheirOwnAqua) {
  // Both shows use the same folder, style and picture names and differ only in colour, so anything
  // shared by name alone would give one show the other's button.
  Show first(u"/b/"), second(u"/b/");
  for (Show* s : {&first, &second}) s->source->Files[u"/b/Aqua/btn.ini"] = kStyle;
  first.colours[u"/b/Aqua/n.png"] = 0xFF0000FF;
  second.colours[u"/b/Aqua/n.png"] = 0xFFFF0000;
  ASSERT_NE(LoadButtonStyle(*first.host, u"Aqua"), nullptr);
  ASSERT_NE(LoadButtonStyle(*second.host, u"Aqua"), nullptr);
  TRef<TImage> a = first.host->GetImage(ButtonImageName(u"Aqua", 0, 30, 0, 0, 0));
  TRef<TImage> b = second.host->GetImage(ButtonImageName(u"Aqua", 0, 30, 0, 0, 0));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(At(a.Get(), 15, 4), 0xFF0000FFu);
  EXPECT_EQ(At(b.Get(), 15, 4), 0xFFFF0000u);
}

TEST_F(ButtonSlideHost, ThemedButtonsThroughTheHost) {
  Show show(u"/b/");
  const String style = u"CustomBtn:{\"None\": {\"Border\": {\"Radius\": 0.1, \"Width\": 0.05}},"
                       u" \"Hot\": {\"Border\": {\"Radius\": 0.3, \"Width\": 0.05}}}";
  TButtonProducer* producer = LoadButtonStyle(*show.host, style);
  ASSERT_NE(producer, nullptr);
  EXPECT_EQ(producer->NaturalHeight, 402);
  EXPECT_EQ(producer->Slices[1][kSliceCenter].Left, 65);
  TRef<TImage> hover = show.host->GetImage(ButtonImageName(style, 1, 300, 0, 0, 0));
  ASSERT_TRUE(hover);
  EXPECT_EQ(hover->Width(), 300);
  EXPECT_EQ(hover->Height(), 402);
  // The state picture itself is a generated name of the cache too.
  TRef<TImage> picture = show.host->GetImage(u"CustomBtn:1:" + style.substr(10));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Store(), producer->HoverImage->Store());
  // A state above 2 draws the normal style.
  TRef<TImage> nine = show.host->GetImage(u"CustomBtn:9:" + style.substr(10));
  ASSERT_TRUE(nine);
  // Compared with the producer's own normal picture at an inner point and near the left edge,
  // because the two styles differ in border radius.
  EXPECT_EQ(At(nine.Get(), 600, 200), At(producer->NormalImage.Get(), 600, 200));
  EXPECT_EQ(At(nine.Get(), 1, 200), At(producer->NormalImage.Get(), 1, 200));
}

}  // namespace

}  // namespace in_ButtonSlideHostTest
