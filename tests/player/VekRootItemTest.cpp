// The root draw item: which prepared slides are visible at a show time and
// the time each is given, the items and transition of a frame, the
// changed-since-last-frame answer, and frames drawn off-screen and read
// back: a slide alone in its frame, a transition from the outgoing to the
// incoming slide, a cut, the margins in the show's margin colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/ImagingTools.h"
#include "player/VekRootItem.h"
#include "player/ovVekTimings2.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"
#include "show/ShowSlideFixture.h"

namespace in_VekRootItemTest {

namespace {

using namespace render_test;
using show_slide_testing::TSlideFixture;

TRef<TVekFilter> Fade(double duration) {
  auto f = MakeRef<TVekFilter>();
  f->Effect = MakeRef<TVekEffect>(1);  // a cross-fade
  f->Effect->Flags.assign(12, false);
  f->Time = duration;
  f->SmoothLine = 0.05f;
  return f;
}

TRef<TVekFilter> Cut(double duration) {
  auto f = MakeRef<TVekFilter>();
  f->Time = duration;
  return f;
}

// Prepared slides A (0..5000, outgoing 1000), B (5000..9000, incoming
// 1000, outgoing 500), C (9000..12000, incoming 500) over one show clock,
// each a 32 x 18 slide of one colour (red, blue, green); B's incoming
// transition is given per case, C's is a fade.
struct TShow {
  TSlideFixture fixture;
  TRef<TTiming> clock = MakeRef<TTiming>();
  TRef<TDrawContainer> A, B, C;
  explicit TShow(TRef<TVekFilter> bIn) {
    A = Container("FF0000", {0, 5000, 0, 1000, u""}, Cut(0));
    B = Container("0000FF", {5000, 9000, 1000, 500, u""}, std::move(bIn));
    C = Container("00FF00", {9000, 12000, 500, 0, u""}, Fade(500));
  }
  TRef<TDrawContainer> Container(const std::string& rgb, TSlideInfo info, TRef<TVekFilter> filter) {
    auto c = MakeRef<TDrawContainer>();
    c->Timing = clock;
    c->Info = info;
    c->Filter = std::move(filter);
    c->Slide = fixture.Load("[Main]\nopt_bstyle=1\nopt_bcolor=$" + rgb +
                                "\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\n",
                            {32, 18});
    c->NaturalSize = {32, 18};
    return c;
  }
  void SetClock(double t) { clock->SetSharedTime(t); }
  // What a drawn frame leaves: the slides' change flags cleared.
  void Drawn() {
    for (TDrawContainer* c : {A.Get(), B.Get(), C.Get()}) c->Slide->UpdateState(true);
  }
  TDrawContainer* Get(char name) { return name == 'A' ? A.Get() : name == 'B' ? B.Get() : C.Get(); }
  std::string Name(TDrawItem* item) const {
    return item == A->Slide.Get() ? "A" : item == B->Slide.Get() ? "B" : item == C->Slide.Get() ? "C" : item ? "?" : "-";
  }
};

enum class TKind { Fade, Cut, None };

TRef<TVekFilter> Incoming(TKind k) {
  return k == TKind::Fade ? Fade(1000) : k == TKind::Cut ? Cut(1000) : TRef<TVekFilter>();
}

}  // namespace

TEST(RootItem, PicksAndTimesTheVisibleSlides) {
  struct Case {
    const char* name;
    TKind bIn;
    std::string slides;  // the prepared slides, ascending
    double clock, offset;
    bool visible;
    std::string items;      // the frame's slide items in order, "-" for the overlay
    bool transition;
    double effectTime;
    std::vector<double> times;  // given to the slides, in slide order
  };
  const std::vector<Case> cases = {
      {"no slides", TKind::Fade, "", 100, 0, false, "", false, 0, {}},
      {"none started", TKind::Fade, "BC", 4999, 0, false, "", false, 0, {}},
      {"a slide alone", TKind::Fade, "AB", 2000, 0, true, "A-", false, 0, {2000}},
      {"the incoming slide's start: both, transition at 0", TKind::Fade, "AB", 5000, 0, true, "AB-", true, 0,
       {5000, 5000}},
      {"inside the fade", TKind::Fade, "AB", 5400, 0, true, "AB-", true, 400, {5400, 5400}},
      {"the outgoing slide's visible end: still both", TKind::Fade, "AB", 6000, 0, true, "AB-", true, 1000,
       {6000, 6000}},
      {"after the outgoing slide's visible end", TKind::Fade, "AB", 6000.5, 0, true, "B-", false, 0, {6000.5}},
      {"a cut keeps the outgoing slide through the overlap", TKind::Cut, "AB", 5400, 0, true, "A-", false, 0,
       {5400, 5400}},
      {"a cut after the overlap", TKind::Cut, "AB", 6001, 0, true, "B-", false, 0, {6001}},
      {"no transition record: the incoming slide alone", TKind::None, "AB", 5400, 0, true, "B-", false, 0,
       {5400}},
      {"the highest started slide wins", TKind::Fade, "ABC", 9200, 0, true, "BC-", true, 200, {9200, 9200}},
      {"a negative offset shows an earlier time", TKind::Fade, "ABC", 9200, -4000, true, "AB-", true, 200,
       {5200, 5200}},
      {"an offset before every start", TKind::Fade, "BC", 5200, -300, false, "", false, 0, {}},
      {"the last slide's time stops at its visible end", TKind::Fade, "BC", 20000, 0, true, "C-", false, 0,
       {12000}},
      {"the outgoing slide's time is not capped", TKind::Fade, "AB", 5200, 0, true, "AB-", true, 200,
       {5200, 5200}},
  };
  for (const Case& c : cases) {
    TShow show(Incoming(c.bIn));
    show.SetClock(c.clock);
    std::vector<TDrawContainer*> slides;
    for (char n : c.slides) slides.push_back(show.Get(n));
    auto root = MakeRef<TRootItem>(true);
    root->TimeOffset = c.offset;
    EXPECT_EQ(root->Prepare(slides.data(), static_cast<int32_t>(slides.size()), nullptr), c.visible) << c.name;
    std::string items;
    for (TDrawItem* i : root->Items) items += show.Name(i);
    EXPECT_EQ(items, c.items) << c.name;
    EXPECT_EQ(root->InTransition, c.transition) << c.name;
    EXPECT_EQ(root->Effect != nullptr, c.transition) << c.name;
    if (c.transition) {
      EXPECT_EQ(root->Effect, show.Get(c.items[1])->Filter.Get()) << c.name;
      EXPECT_EQ(root->Effect->CurrentTime, c.effectTime) << c.name;
    }
    EXPECT_EQ(root->EffectTime, c.effectTime) << c.name;
    std::vector<double> times;
    for (char n : std::string("ABC"))
      if (const double t = show.Get(n)->Slide->LastTime; !std::isnan(t)) times.push_back(t);
    EXPECT_EQ(times, c.times) << c.name;
    if (!c.times.empty()) {
      EXPECT_EQ(root->LastTime, c.times.back()) << c.name;
    }
  }
}

TEST(RootItem, TheChangedFlag) {
  struct Case {
    const char* name;
    double first, second;  // the clock of two frames
    bool changed;          // after the second Prepare
  };
  const std::vector<Case> cases = {
      {"the same slide at another time", 1000, 2000, false},
      {"the same slide at the same time", 1000, 1000, false},
      {"the same transition at the same time", 5300, 5300, false},
      {"the transition time moves", 5300, 5301, true},
      {"a transition begins", 4999, 5000, true},
      {"a transition ends", 5999, 6001, true},
      {"another slide alone", 2000, 7000, true},
  };
  for (const Case& c : cases) {
    TShow show(Fade(1000));
    TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
    auto root = MakeRef<TRootItem>(true);
    show.SetClock(c.first);
    root->Prepare(slides, 2, nullptr);
    show.Drawn();
    show.SetClock(c.second);
    root->Prepare(slides, 2, nullptr);
    EXPECT_EQ(root->Invalid, c.changed) << c.name;
    EXPECT_EQ(root->IsInvalid(), c.changed) << c.name;
  }
  // A first frame is a change; an item that changed makes the root changed.
  TShow show(Fade(1000));
  TDrawContainer* slides[] = {show.A.Get()};
  auto root = MakeRef<TRootItem>(true);
  show.SetClock(100);
  root->Prepare(slides, 1, nullptr);
  EXPECT_TRUE(root->IsInvalid());
  show.Drawn();
  root->Prepare(slides, 1, nullptr);
  EXPECT_FALSE(root->IsInvalid());
  show.A->Slide->TimeInvalid = true;
  EXPECT_TRUE(root->IsInvalid());
  EXPECT_FALSE(root->Invalid);
}

TEST(RootItem, ReleasingResourcesReachesTheItemsOfTheFrame) {
  struct TCounting : TDrawItem {
    int Releases = 0;
    bool Draw(T3DDrawer*) override { return true; }
    void ReleaseResources() override { ++Releases; }
  };
  TShow show(Fade(1000));
  TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
  auto overlay = MakeRef<TCounting>();
  auto root = MakeRef<TRootItem>(true);
  show.SetClock(5500);
  ASSERT_TRUE(root->Prepare(slides, 2, overlay.Get()));
  ASSERT_EQ(root->Items.size(), 3u);
  root->ReleaseResources();
  EXPECT_EQ(overlay->Releases, 1);
}

TEST(RootItem, PreparesFromTheLoadersSet) {
  TShow show(Fade(1000));
  TDrawContainer* items[] = {show.A.Get(), show.B.Get(), show.C.Get()};
  auto set = MakeRef<TSlidesCache>();
  set->Assign(items, 2, 3, true);
  auto root = MakeRef<TRootItem>(true);
  show.SetClock(9100);
  ASSERT_TRUE(root->Prepare(set.Get(), nullptr));
  ASSERT_EQ(root->Items.size(), 3u);
  EXPECT_EQ(root->Items[0], show.B->Slide.Get());
  EXPECT_EQ(root->Items[1], show.C->Slide.Get());
  EXPECT_FALSE(root->Prepare(static_cast<const TSlidesCache*>(nullptr), nullptr));
  EXPECT_TRUE(root->Items.empty());
}

// ---- Frames drawn off-screen: a 64 x 48 view with a 16:9 slide frame of
// 64 x 36 at (0, 6); the slides' natural size is 32 x 18.

namespace {

constexpr int32_t kW = 64, kH = 48;
const TRect kFrame{0, 6, 64, 42};
constexpr uint32_t kMargin = 0xFF204060u;

struct TRootFixture : TScreenFixture {
  TRef<T3DDrawer> drawer;
  TRef<TRootItem> root = MakeRef<TRootItem>(true);
  TRootFixture() : TScreenFixture(kW, kH) {
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->OffscreenMode = true;
    root->View.Viewport = {0, 0, kW, kH};
    root->View.LogicalRect = {static_cast<float>(kFrame.Left), static_cast<float>(kFrame.Top),
                              static_cast<float>(kFrame.Right), static_cast<float>(kFrame.Bottom)};
    root->MarginColor = {0x20, 0x40, 0x60};
  }
  ~TRootFixture() {
    root.Reset();
    drawer.Reset();
  }
  // Prepares and draws one frame over opaque black (as the engine draws the
  // root: through the draw manager in the root's view).
  TRef<TSysBitmap> Frame(TDrawContainer* const* slides, int32_t count, TDrawItem* overlay = nullptr) {
    struct TScene : TDrawItem {
      TRootFixture* f;
      bool Draw(T3DDrawer* d) override {
        f->screen->ClearTarget(0xFF000000u, false);
        return d->DrawRoot(f->root.Get(), f->root->View);
      }
    };
    if (!root->Prepare(slides, count, overlay)) return nullptr;
    auto scene = MakeRef<TScene>();
    scene->f = this;
    drawer->DrawInScene(scene.Get());
    return Read();
  }
};

bool InFrame(int32_t x, int32_t y) {
  return x >= kFrame.Left && x < kFrame.Right && y >= kFrame.Top && y < kFrame.Bottom;
}

// Every pixel: the margin colour outside the frame, inside it the colour
// the slide gives (exactly, or within tolerance per channel).
void ExpectPicture(TSysBitmap* p, const std::function<uint32_t(int32_t, int32_t)>& inside, int tolerance,
                   const std::string& what, int32_t inset = 0) {
  int bad = 0;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t got = Pixel(p, x, y);
      if (!InFrame(x, y)) {
        if (got != kMargin && bad++ < 5) ADD_FAILURE() << what << ": margin at " << x << "," << y << " is " << std::hex << got;
        continue;
      }
      if (x < kFrame.Left + inset || x >= kFrame.Right - inset || y < kFrame.Top + inset || y >= kFrame.Bottom - inset)
        continue;
      const uint32_t want = inside(x, y);
      for (int s = 0; s < 32; s += 8) {
        const int d = std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF));
        if (d > tolerance) {
          if (bad++ < 5) ADD_FAILURE() << what << ": at " << x << "," << y << " " << std::hex << got << " not " << want;
          break;
        }
      }
    }
  EXPECT_EQ(bad, 0) << what;
}

}  // namespace

TEST(RootItemGpu, ASlideAloneFillsItsFrameAndTheMarginsTakeTheMarginColour) {
  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  TShow show(Fade(1000));
  TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
  show.SetClock(1000);
  auto p = f.Frame(slides, 2);
  ASSERT_TRUE(p);
  ExpectPicture(p.Get(), [](int32_t, int32_t) { return 0xFFFF0000u; }, 0, "slide A");
}

TEST(RootItemGpu, ATransitionBeginsAsTheOutgoingSlideAndEndsAsTheIncoming) {
  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  TShow show(Fade(1000));
  TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
  struct Step {
    double clock;
    uint32_t want;
    int tolerance;
  };
  for (const Step& s : {Step{5000, 0xFFFF0000u, 0}, Step{5500, 0xFF80007Fu, 2}, Step{6000, 0xFF0000FFu, 0},
                        Step{7000, 0xFF0000FFu, 0}}) {
    show.SetClock(s.clock);
    auto p = f.Frame(slides, 2);
    ASSERT_TRUE(p);
    ExpectPicture(p.Get(), [&](int32_t, int32_t) { return s.want; }, s.tolerance,
                  "fade at " + std::to_string(s.clock));
  }
}

TEST(RootItemGpu, ACutKeepsTheOutgoingSlideThroughTheOverlap) {
  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  TShow show(Cut(1000));
  TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
  for (double clock : {5000.0, 5500.0, 6000.0, 6001.0}) {
    show.SetClock(clock);
    auto p = f.Frame(slides, 2);
    ASSERT_TRUE(p);
    const uint32_t want = clock <= 6000 ? 0xFFFF0000u : 0xFF0000FFu;
    ExpectPicture(p.Get(), [&](int32_t, int32_t) { return want; }, 0, "cut at " + std::to_string(clock));
  }
}

TEST(RootItemGpu, MarginsComeFromTheOverlayWhenThereIsOne) {
  // The overlay fills the margins itself (through the root's DrawMargins)
  // or not at all; the root fills them only when there is no overlay.
  struct TOverlay : TDrawItem {
    TRootItem* root = nullptr;
    int Draws = 0;
    bool Draw(T3DDrawer* d) override {
      ++Draws;
      if (root) root->DrawMargins(d);
      return true;
    }
  };
  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  TShow show(Fade(1000));
  TDrawContainer* slides[] = {show.A.Get()};
  show.SetClock(100);
  auto filling = MakeRef<TOverlay>();
  filling->root = f.root.Get();
  auto p = f.Frame(slides, 1, filling.Get());
  ASSERT_TRUE(p);
  EXPECT_EQ(filling->Draws, 1);
  ExpectPicture(p.Get(), [](int32_t, int32_t) { return 0xFFFF0000u; }, 0, "overlay filling the margins");

  auto silent = MakeRef<TOverlay>();
  p = f.Frame(slides, 1, silent.Get());
  ASSERT_TRUE(p);
  EXPECT_EQ(silent->Draws, 1);
  // (The slide's background reaches a little past its frame: the rows
  // nearest to it are left to the margin filling.)
  EXPECT_EQ(Pixel(p.Get(), 10, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 10, 47), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 10, 20), 0xFFFF0000u);

  // Without margin filling the root leaves the bars as they were.
  f.root->FillMargins = false;
  p = f.Frame(slides, 1, nullptr);
  ASSERT_TRUE(p);
  EXPECT_EQ(Pixel(p.Get(), 10, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(p.Get(), 10, 20), 0xFFFF0000u);
}

TEST(RootItemGpu, SharpeningTouchesTheSlidesNotTheMargins) {
  // A flat slide stays flat inside; at the frame's edge the unsharp pass
  // meets what lies outside the slides, so the edge row changes only when
  // sharpening is on; the margins keep their colour exactly.
  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  ASSERT_EQ(f.drawer->ShaderLevel(), 2) << "the off-screen device has full pixel shaders";
  TShow show(Fade(1000));
  TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
  show.SetClock(5500);  // half-way through the fade: no channel saturated
  for (float amount : {0.0f, 80.0f}) {
    f.root->Sharpen = amount;
    auto p = f.Frame(slides, 2);
    ASSERT_TRUE(p);
    ExpectPicture(p.Get(), [](int32_t, int32_t) { return 0xFF80007Fu; }, 2,
                  "sharpen " + std::to_string(amount), 2);
    EXPECT_EQ(Pixel(p.Get(), 20, kFrame.Top) != Pixel(p.Get(), 20, 24), amount > 0) << amount;
  }
}

TEST(RootItemGpu, ATransitionWithASlideThatHasNothingToDrawShowsTheOther) {
  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  for (char empty : {'A', 'B'}) {
    TShow show(Fade(1000));
    show.Get(empty)->Slide.Reset();
    TDrawContainer* slides[] = {show.A.Get(), show.B.Get()};
    show.SetClock(5500);
    auto p = f.Frame(slides, 2);
    ASSERT_TRUE(p);
    EXPECT_TRUE(f.root->InTransition);
    const uint32_t want = empty == 'A' ? 0xFF0000FFu : 0xFFFF0000u;
    ExpectPicture(p.Get(), [&](int32_t, int32_t) { return want; }, 0, std::string("without ") + empty);
  }
}

// A slide whose background is a full-frame picture: inside the frame the
// read-back equals ImageMagick's resize of the picture to the frame size
// (within 2 levels), and the margins are the margin colour exactly. The
// frame's outermost pixels are left out: the background repeats the picture
// around the slide, and the neighbouring copies blend into them. (The
// picture's sides halve exactly down its mipmaps here.)
TEST(RootItemGpuOracle, APictureSlideFillsItsFrameAsImageMagickResizesIt) {
  ASSERT_TRUE(testing_imaging::HaveProgram("convert")) << "ImageMagick is installed by scripts/setup";
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string pic = dir.File("pic.png"), raw = dir.File("pic.bgra"), want = dir.File("want.rgb");
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", "-size", "256x144", "xc:", "-channel", "R", "-fx", "i/w",
                                           "-channel", "G", "-fx", "j/h", "-channel", "B", "-fx", "(i+j)/(w+h)",
                                           "+channel", "-depth", "8", "PNG24:" + pic}));
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", pic, "-depth", "8", "bgra:" + raw}));
  ASSERT_TRUE(testing_imaging::RunProgram({"convert", pic, "-resize", "64x36!", "-depth", "8", "rgb:" + want}));
  const std::vector<uint8_t> px = testing_imaging::ReadFileBytes(raw), ref = testing_imaging::ReadFileBytes(want);
  ASSERT_EQ(px.size(), 256u * 144 * 4);
  ASSERT_EQ(ref.size(), 64u * 36 * 3);

  TRootFixture f;
  ASSERT_TRUE(f.screen->DeviceReady());
  TShow show(Fade(1000));
  auto bitmap = MakeRef<TDirectBitmap>(256, 144, pfA8R8G8B8);
  for (int32_t y = 0; y < 144; ++y) std::memcpy(bitmap->Pixels8(y), px.data() + y * 256 * 4, 256 * 4);
  show.fixture.Bitmaps[u"pic.png"] = bitmap;
  show.A->Slide = show.fixture.Load(
      "[Main]\nopt_bstyle=2\nopt_bfn=pic.png\n[Times]\nopt_slidescount=1\nopt_synchpos1=10000\n[Slide1]\n",
      {32, 18});
  TDrawContainer* slides[] = {show.A.Get()};
  show.SetClock(1000);
  auto p = f.Frame(slides, 1);
  ASSERT_TRUE(p);
  ExpectPicture(
      p.Get(),
      [&](int32_t x, int32_t y) {
        const uint8_t* r = &ref[static_cast<size_t>(((y - kFrame.Top) * 64 + x) * 3)];
        return 0xFF000000u | uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2];
      },
      2, "picture slide", 1);
}

}  // namespace in_VekRootItemTest
