// Transitions in the draw manager: the frame at the start and end of every
// kind, the order in which slides and the filter are drawn per filter class,
// filters made again on a resize, and a smaller incoming slide centred.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"
#include "render/DrawManager3D3.h"
#include "render/RenderTestUtils.h"
#include "render/ScreenTestUtils.h"
#include "foundation/ovNumeric.h"
#include "render/ovDrawFilter2.h"
#include "TriangleRaster.h"

namespace in_DrawTransitionTest {

using namespace render_test;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;

// A slide: a solid or gradient quad (over its logical size unless moved and
// resized); logs its draws.
class TSlide : public TDrawItem {
 public:
  TSlide(std::string name, uint32_t color, float w, float h, std::vector<std::string>* log)
      : Name(std::move(name)), Color(color), W(w), H(h), Log(log) {}
  bool Draw(T3DDrawer* d) override {
    if (Log) Log->push_back(Name);
    if (OnDraw) OnDraw(d);
    if (Corners[0] | Corners[1] | Corners[2] | Corners[3])
      d->Screen->DrawColoredQuad({}, 0, {X0, Y0, 0}, {0, 0}, {1, 0, 0}, {0, 1, 0}, {{0, 0, W, H}}, Corners[0], Corners[1],
                                 Corners[2], Corners[3]);
    else
      d->DrawSolidQuad({X0, Y0, 0}, {X0 + W, Y0}, {X0, Y0 + H}, Color);
    return true;
  }
  void Prefetch(T3DDrawer*, double t1, double t2) override {
    if (Log) Log->push_back("prefetch " + Name + " " + std::to_string(static_cast<int>(t1)) + " " +
                            std::to_string(static_cast<int>(t2)));
  }
  std::string Name;
  uint32_t Color;
  float W, H;
  float X0 = 0, Y0 = 0;  // where the quad starts in the slide
  // When set, a gradient between these corners (bottom left, top left,
  // bottom right, top right) instead of the solid colour.
  uint32_t Corners[4] = {0, 0, 0, 0};
  std::vector<std::string>* Log;
  std::function<void(T3DDrawer*)> OnDraw;
  // The time its picture stands at (NaN: it cannot say) and the time it
  // next changes.
  double Time = std::numeric_limits<double>::quiet_NaN();
  double ChangesAt = std::numeric_limits<double>::infinity();
  double PictureTime() override { return Time; }
  double NextChange(double t) override { return ChangesAt > t ? ChangesAt : t; }
};

struct TTransitionFixture : TScreenFixture {
  TRef<T3DDrawer> drawer;
  TViewParams view;
  std::vector<std::string> log;
  TRef<TSlide> out, in;
  TTransitionFixture(int32_t w, int32_t h) : TScreenFixture(w, h) {
    view.Viewport = {0, 0, w, h};
    view.LogicalRect = {0, 0, static_cast<float>(w), static_cast<float>(h)};
    view.LogicalSize = {static_cast<float>(w), static_cast<float>(h)};
    screen->SetView(view);
    drawer = MakeRef<T3DDrawer>(screen.Get());
    drawer->InitShaders();
    drawer->CurrentView = view;
    out = MakeRef<TSlide>("out", kRed, static_cast<float>(w), static_cast<float>(h), &log);
    in = MakeRef<TSlide>("in", kBlue, static_cast<float>(w), static_cast<float>(h), &log);
  }
  ~TTransitionFixture() { drawer.Reset(); }

  // One off-screen frame over opaque black drawing the transition.
  TRef<TSysBitmap> Frame(TVekFilter* t, double time, TFloatPoint inSize) {
    struct TRoot : TDrawItem {
      std::function<void(T3DDrawer*)> body;
      bool Draw(T3DDrawer* d) override {
        body(d);
        return true;
      }
    };
    auto root = MakeRef<TRoot>();
    root->body = [&](T3DDrawer* d) {
      screen->ClearTarget(kBlack, false);
      d->DrawTransition(out.Get(), in.Get(), t, time, view, inSize);
    };
    drawer->OffscreenMode = true;
    drawer->DrawInScene(root.Get());
    return Read();
  }
  // The slide alone, as the slide targets hold it.
  TRef<TSysBitmap> Picture(TSlide* slide) {
    TRef<TSlide>& which = slide == out.Get() ? out : in;
    std::swap(out, which);
    auto b = Frame(nullptr, 0);
    std::swap(out, which);
    return b;
  }
  TRef<TSysBitmap> Frame(TVekFilter* t, double time) {
    return Frame(t, time, {static_cast<float>(w), static_cast<float>(h)});
  }
};

TRef<TVekFilter> Transition(int32_t kind, std::vector<int> flags, std::vector<int32_t> ints = {},
                            std::vector<float> floats = {}, double duration = 1000) {
  auto e = MakeRef<TVekEffect>(kind);
  e->Flags.assign(12, false);
  for (int f : flags) e->Flags[static_cast<size_t>(f)] = true;
  e->IntParams = std::move(ints);
  e->FloatParams = std::move(floats);
  auto t = MakeRef<TVekFilter>();
  t->Effect = e;
  t->Time = duration;
  t->SmoothLine = 0.05f;
  return t;
}

int CountNot(TSysBitmap* b, int32_t w, int32_t h, uint32_t color) {
  int n = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) n += Pixel(b, x, y) != color;
  return n;
}

TEST(DrawTransitionGpu, EveryKindStartsOnTheOutgoingAndEndsOnTheIncomingSlide) {
  struct TCase {
    const char* name;
    int32_t kind;
    std::vector<int> flags;
    std::vector<int32_t> ints;
    std::vector<float> floats;
  } cases[] = {
      {"dissolve", 1, {}, {}, {}},
      {"clock", 2, {6}, {}, {}},
      {"broom", 2, {3}, {}, {0.1f}},
      {"circle", 3, {2}, {50, 50}, {}},
      {"rhombus reversed", 3, {0, 3}, {30, 60}, {}},
      {"gates", 4, {4}, {}, {}},
      {"page", 5, {2}, {}, {}},
      {"mosaic", 6, {}, {8, 6, 50, 7}, {}},
      {"push", 7, {1}, {}, {}},
      {"slide", 8, {2}, {}, {}},
      {"roll", 9, {3}, {0, 0}, {0.1f, 0}},
      {"flip", 10, {0}, {}, {0.5f}},
      {"swap", 11, {3}, {}, {4, 1, 60}},
  };
  TTransitionFixture f(64, 48);
  ASSERT_TRUE(f.screen->DeviceReady());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Transition(c.kind, c.flags, c.ints, c.floats);
    EXPECT_EQ(CountNot(f.Frame(t.Get(), 0).Get(), 64, 48, kRed), 0);
    ASSERT_NE(t->Filter, nullptr);
    EXPECT_EQ(CountNot(f.Frame(t.Get(), 1000).Get(), 64, 48, kBlue), 0);
    EXPECT_EQ(CountNot(f.Frame(t.Get(), 5000).Get(), 64, 48, kBlue), 0);
    // Before the start the incoming slide stands alone as well.
    EXPECT_EQ(CountNot(f.Frame(t.Get(), -1).Get(), 64, 48, kBlue), 0);
  }
}

// Records its draws in the fixture's log; Base decides how the draw
// manager orders the slides.
template <class Base>
class TRecording : public Base {
 public:
  template <class... A>
  TRecording(std::vector<std::string>* log, A... a) : Base(a...), Log(log) {}
  void Draw(TEffController&) override { Log->push_back("E t=" + std::to_string(static_cast<int>(this->Time))); }
  std::vector<std::string>* Log;
};

TEST(DrawTransitionGpu, SlidesAndTheFilterAreDrawnInTheOrderOfTheFilterClass) {
  TTransitionFixture f(32, 16);
  ASSERT_TRUE(f.screen->DeviceReady());
  using L = std::vector<std::string>;
  struct TCase {
    const char* name;
    std::function<TRef<TDrawFilter>(L*)> make;
    bool reverse;
    L early, late;  // p = 0.25 and p = 0.75
  } cases[] = {
      {"other", [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TAlphaFilter>>(l)); }, false,
       {"out", "in", "E t=250"}, {"out", "in", "E t=750"}},
      {"other reversed", [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TAlphaFilter>>(l)); }, true,
       {"in", "out", "E t=250"}, {"in", "out", "E t=750"}},
      {"flip",
       [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TOverturnEffect>>(l, 1, 0.5f, false, false)); }, false,
       {"out", "E t=250", "prefetch in 500 500"}, {"in", "E t=750", "prefetch out 500 500"}},
      {"flip reversed",
       [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TOverturnEffect>>(l, 1, 0.5f, false, false)); }, true,
       {"in", "E t=250"}, {"out", "E t=750"}},
      {"swap",
       [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TTwoSlidesEffect>>(l, 1, 4.f, 1.f, 60.f)); }, false,
       {"in", "E t=250", "out", "E t=250"}, {"out", "E t=750", "in", "E t=750"}},
      {"swap reversed",
       [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TTwoSlidesEffect>>(l, 1, 4.f, 1.f, 60.f)); }, true,
       {"out", "E t=250", "in", "E t=250"}, {"in", "E t=750", "out", "E t=750"}},
      // The outgoing slide is pushed out by the same filter run backwards.
      {"push", [](L* l) { return TRef<TDrawFilter>(MakeRef<TRecording<TPushFilter>>(l, 1)); }, false,
       {"out", "E t=750", "in", "E t=250"}, {"out", "E t=250", "in", "E t=750"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Transition(1, {});
    TRef<TDrawFilter> filter = c.make(&f.log);
    filter->Init({0, 0, 32, 16}, 1000, 0);
    filter->OutRect = {0, 0, 32, 16};
    filter->Reverse = c.reverse;
    t->Filter = filter;
    f.log.clear();
    f.Frame(t.Get(), 250);
    EXPECT_EQ(f.log, c.early);
    f.log.clear();
    f.Frame(t.Get(), 750);
    EXPECT_EQ(f.log, c.late);
    EXPECT_EQ(t->Filter.Get(), filter.Get());
  }
}

TEST(DrawTransitionGpu, TheSwapIsToldWhichSlideItDrawsFirst) {
  TTransitionFixture f(32, 16);
  ASSERT_TRUE(f.screen->DeviceReady());
  auto t = Transition(11, {0}, {}, {4, 1, 60});
  f.Frame(t.Get(), 100);
  auto* swap = dynamic_cast<TTwoSlidesEffect*>(t->Filter.Get());
  ASSERT_NE(swap, nullptr);
  // Two draws per frame; a frame drawn again starts on the rear slide anew.
  EXPECT_EQ(swap->DrawCount, 2);
  auto a = f.Frame(t.Get(), 300);
  auto b = f.Frame(t.Get(), 300);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(Pixel(a.Get(), x, y), Pixel(b.Get(), x, y)) << x << "," << y;
}

// A custom transition as the show model makes it: records its calls.
class TFakeCustom : public TSlideEffFilter {
 public:
  void AttachEffecter(TCustomD3DEffecter* e) override { Attached = e; }
  void DetachEffecter() override { Attached = nullptr; }
  void PrepareResources(T3DDrawer*) override {}
  void SetProgress(float p) override { Progress = p; }
  void SetSlides(TDrawItem* o, TDrawItem* i) override { Out = o, In = i; }
  TCustomD3DEffecter* Attached = nullptr;
  float Progress = -1;
  TDrawItem *Out = nullptr, *In = nullptr;
};

TEST(DrawTransitionGpu, AResizeMakesANewFilterButACustomTransitionKeepsItsOwn) {
  TTransitionFixture f(64, 48);
  ASSERT_TRUE(f.screen->DeviceReady());
  auto t = Transition(3, {2}, {50, 50});
  f.Frame(t.Get(), 100);
  TRefObject* first = t->Filter.Get();
  ASSERT_NE(first, nullptr);
  f.Frame(t.Get(), 200);
  EXPECT_EQ(t->Filter.Get(), first);
  f.view.LogicalRect = {0, 0, 32, 24};
  f.Frame(t.Get(), 300);
  auto* again = dynamic_cast<TDrawFilter*>(t->Filter.Get());
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first);
  EXPECT_EQ(again->OutRect.Right, 32);
  EXPECT_EQ(again->OutRect.Bottom, 24);

  auto custom = MakeRef<TFakeCustom>();
  custom->Init({0, 0, 64, 48}, 1000, 0);
  custom->OutRect = {0, 0, 64, 48};
  custom->SlideItem = f.in.Get();
  auto c = Transition(12, {});
  c->Filter = custom;
  f.log.clear();
  f.Frame(c.Get(), 500, {16, 12});
  EXPECT_EQ(c->Filter.Get(), custom.Get());
  EXPECT_FLOAT_EQ(custom->Progress, 0.5f);
  EXPECT_EQ(custom->Out, f.out.Get());
  EXPECT_EQ(custom->In, f.in.Get());
  EXPECT_EQ(custom->Attached, nullptr);
  // Both slides rendered for the effect, then the transition slide.
  EXPECT_EQ(f.log, (std::vector<std::string>{"out", "in", "in"}));
  // The scale stays at the incoming size over the rectangle (32 x 24 now).
  EXPECT_DOUBLE_EQ(f.drawer->ScaleX, 0.5);
  EXPECT_DOUBLE_EQ(f.drawer->ScaleY, 0.5);
  EXPECT_FALSE(f.out->EffectSource);
  EXPECT_FALSE(f.drawer->RenderingEffectSlides);
}

// The incoming slide is drawn through a view of its own logical size, whose
// extent one viewport stands for, translated so that the slide's centre
// lands on the viewport's centre, during the transition and after it. A
// mark in the middle of a 32 x 24 slide thus covers the middle of the
// 64 x 48 viewport at twice its size.
TEST(DrawTransitionGpu, ASmallerIncomingSlideIsCentred) {
  TTransitionFixture f(64, 48);
  ASSERT_TRUE(f.screen->DeviceReady());
  f.in->X0 = 8;
  f.in->Y0 = 6;
  f.in->W = 16;
  f.in->H = 12;
  std::vector<TViewParams> seen;
  f.in->OnDraw = [&](T3DDrawer* d) { seen.push_back(d->CurrentView); };
  auto t = Transition(1, {});
  for (double time : {500.0, 1000.0}) {
    SCOPED_TRACE(time);
    seen.clear();
    auto frame = f.Frame(t.Get(), time, {32, 24});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].LogicalSize.X, 32);
    EXPECT_EQ(seen[0].LogicalSize.Y, 24);
    EXPECT_EQ(seen[0].Translation.X, 16);
    EXPECT_EQ(seen[0].Translation.Y, 12);
    // Half-way through the cross-fade the mark is half blue over the red
    // outgoing slide; the rest of the incoming slide is empty.
    const double blueIn = time < 1000 ? 127.5 : 255, redIn = time < 1000 ? 127.5 : 0, redOut = time < 1000 ? 255 : 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const bool mark = x >= 16 && x < 48 && y >= 12 && y < 36;
        const uint32_t got = Pixel(frame.Get(), x, y);
        ASSERT_NEAR(double(got & 0xFF), mark ? blueIn : 0, 2) << x << "," << y;
        ASSERT_NEAR(double((got >> 16) & 0xFF), mark ? redIn : redOut, 2) << x << "," << y;
      }
  }
}

// The incoming slide of a cross-fade rendered once while its picture stands
// still: later frames take its pixels from the slide target as the last
// frame left them and make two full-screen passes (the outgoing slide, the
// blend) instead of three. Anything that may have changed the picture, or
// the target, draws it again; every second frame equals the frame a fresh
// draw manager draws of the same state.
TEST(DrawTransitionGpu, AStillIncomingSlideIsKeptFromFrameToFrameUntilItMayHaveChanged) {
  constexpr int32_t W = 64, H = 48;
  constexpr uint32_t kGreen = 0xFF00FF00u;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct TCase {
    const char* name;
    double time1, time2, changesAt;
    bool invalid;
    bool kept;
    // Between the frames: the slide's colour (0 keeps it), and what else
    // happens.
    uint32_t color;
    enum { None, OtherItem, Resized, SceneBetween, TargetTaken } between;
  };
  const TCase cases[] = {
      {"the slide stands still", 0, 100, INFINITY, false, true, 0, TCase::None},
      {"its time stays", 40, 40, INFINITY, false, true, 0, TCase::None},
      {"it changes before its time now", 0, 100, 50, false, false, kGreen, TCase::None},
      {"it changes at its time now", 0, 100, 100, false, false, kGreen, TCase::None},
      {"it is invalid", 0, 100, INFINITY, true, false, kGreen, TCase::None},
      {"it cannot tell its time", nan, nan, INFINITY, false, false, kGreen, TCase::None},
      {"its time went back", 100, 0, INFINITY, false, false, kGreen, TCase::None},
      {"another slide came in", 0, 100, INFINITY, false, false, kGreen, TCase::OtherItem},
      {"its size changed", 0, 100, INFINITY, false, false, kGreen, TCase::Resized},
      {"a scene without a transition came between", 0, 100, INFINITY, false, false, kGreen, TCase::SceneBetween},
      {"another pass took the target", 0, 100, INFINITY, false, false, kGreen, TCase::TargetTaken},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTransitionFixture f(W, H);
    ASSERT_TRUE(f.screen->DeviceReady());
    auto t = Transition(1, {});
    f.in->Time = c.time1;
    f.in->ChangesAt = c.changesAt;
    f.Frame(t.Get(), 300);
    TFloatPoint inSize{W, H};
    f.in->Time = c.time2;
    f.in->Invalid = c.invalid;
    if (c.color) f.in->Color = c.color;
    if (c.between == TCase::OtherItem) {
      auto other = MakeRef<TSlide>("in", f.in->Color, float(W), float(H), &f.log);
      other->Time = c.time2;
      f.in = other;
    } else if (c.between == TCase::Resized) {
      inSize = {W / 2, H / 2};
    } else if (c.between == TCase::SceneBetween) {
      f.Frame(nullptr, 0);
    } else if (c.between == TCase::TargetTaken) {
      TRenderTargetManager* pool = f.drawer->Effecter->OwnPool.Get();
      TRef<TRenderTargetTexture> target = pool->Acquire(f.screen.Get());
      pool->Release(target.Get());
    }
    f.log.clear();
    std::vector<d3d11::TDrawRecord> records;
    d3d11::RecordDraws(&records);
    auto second = f.Frame(t.Get(), 600, inSize);
    d3d11::RecordDraws(nullptr);
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "in"), c.kept ? 0 : 1);
    uint64_t fragments = 0;
    for (const d3d11::TDrawRecord& r : records)
      if (r.Op == d3d11::TDrawOp::Draw) fragments += r.Pixels;
    if (c.between != TCase::Resized) {
      EXPECT_EQ(fragments, uint64_t{c.kept ? 2u : 3u} * W * H);
    }

    // The same state drawn by a draw manager that kept nothing.
    TTransitionFixture g(W, H);
    g.in->Color = f.in->Color;
    auto expected = g.Frame(t.Get(), 600, inSize);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        ASSERT_EQ(Pixel(second.Get(), x, y), Pixel(expected.Get(), x, y)) << x << "," << y;
  }
}

// The CPU model of the effecter's tile: mask vertices on the left or top
// edge move 2 pixels out, as on the GPU, then the triangle is rasterised.
class TRasterController : public TEffController {
 public:
  TRasterController(int32_t w, int32_t h) : raster(w, h) {
    SetGrid({0, static_cast<float>(w)}, {0, static_cast<float>(h)});
  }
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
  TRect GetTarget() override { return GetBounds(); }
  TriangleRaster raster;
};

class TRasterTile : public TEffTile {
 public:
  TRasterTile(TRasterController* c, const TRect& r, int32_t col, int32_t row) : TEffTile(c, r, col, row), rc(c) {}
  void BeginDraw(bool, bool) override {}
  void DrawTriangles(const TMaskVertex v[3]) override {
    TMaskVertex m[3] = {v[0], v[1], v[2]};
    for (TMaskVertex& p : m) {
      if (p.x == 0) p.x -= 2;
      if (p.y == 0) p.y -= 2;
      p.value = static_cast<float>(static_cast<int>(p.value) & 0xFF);
    }
    rc->raster.Add(m[0], m[1], m[2]);
  }
  void DrawColoredTriangles(const TFloatPoint*, const uint32_t*) override {}
  void DrawTexturedTriangles(const TMaskVertex*, const TFloatPoint*) override {}
  void DrawColored3DTriangles(const T3DPoint*, const uint32_t*) override {}
  void DrawTextured3DTriangles(const TMaskVertex*, const T3DPoint*) override {}
  void EndDraw() override {}
  TRasterController* rc;
};

TRef<TEffTile> TRasterController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<TRasterTile>(this, rect, column, row);
}

// Mask transitions at a quarter and three quarters: the frame equals the
// two slides mixed by the CPU rasterisation of the filter's own triangles,
// within 2 levels away from the edges of the covered area. A reversed
// filter (the gates of the falling diagonal, a shrinking circle) masks the
// outgoing slide drawn over the incoming one.
TEST(DrawTransitionGpu, MaskFramesEqualTheRasterisedTriangles) {
  struct TCase {
    const char* name;
    int32_t kind;
    std::vector<int> flags;
    std::vector<int32_t> ints;
    std::vector<float> floats;
  } cases[] = {
      {"dissolve", 1, {}, {}, {}},
      {"clock", 2, {6}, {}, {}},
      {"broom", 2, {3}, {}, {0.1f}},
      {"circle", 3, {2}, {40, 60}, {}},
      {"circle reversed", 3, {0, 2}, {40, 60}, {}},
      {"gates", 4, {4}, {}, {}},
      {"gates diagonal", 4, {2}, {}, {}},
      {"page", 5, {3}, {}, {}},
      {"page diagonal", 5, {0}, {}, {}},
      {"mosaic", 6, {}, {8, 6, 50, 7}, {}},
  };
  const int32_t W = 64, H = 48;
  TTransitionFixture f(W, H);
  ASSERT_TRUE(f.screen->DeviceReady());
  for (const TCase& c : cases)
    for (double time : {250.0, 750.0}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << time);
      auto t = Transition(c.kind, c.flags, c.ints, c.floats);
      auto frame = f.Frame(t.Get(), time);
      TRef<TDrawFilter> model = CreateTransitionFilter({0, 0, W, H}, t->Effect.Get(), 1000, 0.05, nullptr);
      ASSERT_NE(model, nullptr);
      model->OutRect = {0, 0, W, H};
      model->SetTime(static_cast<float>(time));
      TRasterController rc(W, H);
      model->Draw(rc);
      const TriangleRaster& r = rc.raster;
      int compared = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          bool edge = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int32_t nx = std::clamp(x + dx, 0, W - 1), ny = std::clamp(y + dy, 0, H - 1);
              edge = edge || r.count[size_t(ny) * W + nx] != r.count[size_t(y) * W + x];
            }
          if (edge) continue;
          ++compared;
          const double a = std::clamp(r.sum[size_t(y) * W + x], 0.0, 255.0) / 255.0;
          const uint32_t got = Pixel(frame.Get(), x, y);
          // A reversed filter masks the outgoing slide over the incoming one.
          const double in = model->Reverse ? 1 - a : a;
          const double red = 255 * (1 - in), blue = 255 * in;
          ASSERT_NEAR(double((got >> 16) & 0xFF), red, 2.0) << x << "," << y << " count " << r.count[size_t(y) * W + x] << " sum " << r.sum[size_t(y) * W + x];
          ASSERT_NEAR(double(got & 0xFF), blue, 2.0) << x << "," << y;
        }
      EXPECT_GT(compared, W * H / 2);
    }
}

// The CPU model of the effecter's frame for the geometric transitions: the
// filter's textured and coloured triangles, projected through the
// drawer's camera, rasterised at pixel centres with perspective-correct
// interpolation, the slide picture sampled bilinearly (edges clamped) and
// shaded by the vertex grey. Each tile draw (BeginDraw) owns the pixels it
// writes, so the edges where one draw meets another can be left out.
class TCompositeController : public TEffController {
 public:
  TCompositeController(int32_t w, int32_t h) : W(w), H(h), canvas(size_t(w) * h, TRgb{0, 0, 0}), owner(size_t(w) * h, 0) {
    SetGrid({0, static_cast<float>(w)}, {0, static_cast<float>(h)});
  }
  struct TRgb {
    double c[3];  // red, green, blue
  };
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override;
  TRect GetTarget() override { return GetBounds(); }
  void Start(TSysBitmap* picture) {
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) canvas[size_t(y) * W + x] = Texel(picture, x, y);
  }
  static TRgb Texel(TSysBitmap* b, int32_t x, int32_t y) {
    const uint32_t p = Pixel(b, x, y);
    return {{double((p >> 16) & 0xFF), double((p >> 8) & 0xFF), double(p & 0xFF)}};
  }
  TRgb Sample(double u, double v) const {
    const double x = std::clamp(u - 0.5, -1.0, double(W)), y = std::clamp(v - 0.5, -1.0, double(H));
    const double x0 = std::floor(x), y0 = std::floor(y), fx = x - x0, fy = y - y0;
    auto at = [&](double xi, double yi) {
      return Texel(Source, std::clamp(static_cast<int32_t>(xi), 0, W - 1), std::clamp(static_cast<int32_t>(yi), 0, H - 1));
    };
    const TRgb a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    TRgb r;
    for (int k = 0; k < 3; ++k)
      r.c[k] = (a.c[k] * (1 - fx) + b.c[k] * fx) * (1 - fy) + (c.c[k] * (1 - fx) + d.c[k] * fx) * fy;
    return r;
  }
  // One triangle: texture points (with their grey) or ARGB colours.
  void Fill(const T3DPoint pos[3], const TMaskVertex* tex, const uint32_t* colors) {
    const T3DPoint camera{W / 2.0f, H / 2.0f, -static_cast<float>(H)};
    TD2 s[3];
    double q[3];  // 1 / w of the projection
    for (int k = 0; k < 3; ++k) {
      s[k] = ProjectD(pos[k], camera);
      q[k] = H / (pos[k].Z * CameraK + H);
      if (!(q[k] > 0) || !std::isfinite(s[k].x) || !std::isfinite(s[k].y)) return;
    }
    int i0 = 0, i1 = 1, i2 = 2;
    double area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[1].y - s[0].y) * (s[2].x - s[0].x);
    if (!(std::fabs(area) > 0)) return;
    if (area < 0) std::swap(i1, i2), area = -area;
    const TD2 a = s[i0], b = s[i1], c = s[i2];
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
    const int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
    const int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const double e0 = Edge(b, c, px, py), e1 = Edge(c, a, px, py), e2 = Edge(a, b, px, py);
        if (!Inside(e0, b, c) || !Inside(e1, c, a) || !Inside(e2, a, b)) continue;
        double wt[3] = {e0 * q[i0], e1 * q[i1], e2 * q[i2]};
        const double sum = wt[0] + wt[1] + wt[2];
        const int idx[3] = {i0, i1, i2};
        TRgb& out = canvas[size_t(y) * W + x];
        owner[size_t(y) * W + x] = draws;
        if (tex) {
          double u = 0, v = 0, grey = 0;
          for (int k = 0; k < 3; ++k) {
            const TMaskVertex& t = tex[idx[k]];
            u += wt[k] / sum * t.x;
            v += wt[k] / sum * t.y;
            grey += wt[k] / sum * (TruncToInt32(t.value) & 0xFF);
          }
          const TRgb texel = Sample(u, v);
          for (int k = 0; k < 3; ++k) out.c[k] = texel.c[k] * grey / 255;
        } else {
          double argb[4] = {0, 0, 0, 0};
          for (int k = 0; k < 3; ++k)
            for (int ch = 0; ch < 4; ++ch) argb[ch] += wt[k] / sum * ((colors[idx[k]] >> (24 - 8 * ch)) & 0xFF);
          const double alpha = argb[0] / 255;
          for (int k = 0; k < 3; ++k) out.c[k] = argb[k + 1] * alpha + out.c[k] * (1 - alpha);
        }
      }
  }
  static double Edge(TD2 p, TD2 q, double x, double y) { return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x); }
  // The tie rule of TriangleRaster: a centre on an edge belongs to one side.
  static bool Inside(double e, TD2 p, TD2 q) {
    if (e > 0) return true;
    if (e < 0) return false;
    return q.y - p.y > 0 || (q.y == p.y && q.x - p.x < 0);
  }

  int32_t W, H;
  TSysBitmap* Source = nullptr;  // the slide drawn through the tiles
  std::vector<TRgb> canvas;
  std::vector<int> owner;  // the draw that last wrote each pixel; 0 the start
  int draws = 0;
};

class TCompositeTile : public TEffTile {
 public:
  TCompositeTile(TCompositeController* c, const TRect& r, int32_t col, int32_t row) : TEffTile(c, r, col, row), cc(c) {}
  void BeginDraw(bool, bool) override { ++cc->draws; }
  void DrawTriangles(const TMaskVertex*) override { ADD_FAILURE() << "a mask triangle in a geometric transition"; }
  void DrawColoredTriangles(const TFloatPoint* pos, const uint32_t* colors) override {
    const T3DPoint p[3] = {{pos[0].X, pos[0].Y, 0}, {pos[1].X, pos[1].Y, 0}, {pos[2].X, pos[2].Y, 0}};
    cc->Fill(p, nullptr, colors);
  }
  void DrawTexturedTriangles(const TMaskVertex* tex, const TFloatPoint* pos) override {
    const T3DPoint p[3] = {{pos[0].X, pos[0].Y, 0}, {pos[1].X, pos[1].Y, 0}, {pos[2].X, pos[2].Y, 0}};
    cc->Fill(p, tex, nullptr);
  }
  void DrawColored3DTriangles(const T3DPoint* pos, const uint32_t* colors) override { cc->Fill(pos, nullptr, colors); }
  void DrawTextured3DTriangles(const TMaskVertex* tex, const T3DPoint* pos) override { cc->Fill(pos, tex, nullptr); }
  void EndDraw() override {}
  TCompositeController* cc;
};

TRef<TEffTile> TCompositeController::CreateTile(const TRect& rect, int32_t column, int32_t row) {
  return MakeRef<TCompositeTile>(this, rect, column, row);
}

// Geometric transitions at a quarter and three quarters over two gradient
// slides: the frame equals the CPU model of the same filter's triangles
// drawn in the order of its class, within 2 levels away from the edges
// where one draw meets another.
TEST(DrawTransitionGpu, GeometricFramesEqualTheRasterisedTriangles) {
  enum TOrder { kOver, kPush, kFlip, kSwap };
  struct TCase {
    const char* name;
    int32_t kind;
    std::vector<int> flags;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    TOrder order;
  } cases[] = {
      {"slide from the left", 8, {2}, {}, {}, kOver},
      {"push from the bottom", 7, {1}, {}, {}, kPush},
      {"roll from an edge", 9, {3}, {0, 0}, {0.1f, 0}, kOver},
      {"roll from a corner with volume", 9, {2, 11}, {0, 0}, {0.2f, 1}, kOver},
      {"flip", 10, {0}, {}, {0.5f}, kFlip},
      {"swap", 11, {3}, {}, {4, 1, 60}, kSwap},
  };
  const int32_t W = 64, H = 48;
  TTransitionFixture f(W, H);
  ASSERT_TRUE(f.screen->DeviceReady());
  // Red along x and green along y; the incoming slide green against x and
  // blue along y.
  const uint32_t outCorners[4] = {0xFF00FF80u, 0xFF000080u, 0xFFFFFF80u, 0xFFFF0080u};
  const uint32_t inCorners[4] = {0xFF80FFFFu, 0xFF80FF00u, 0xFF8000FFu, 0xFF800000u};
  std::copy(outCorners, outCorners + 4, f.out->Corners);
  std::copy(inCorners, inCorners + 4, f.in->Corners);
  TRef<TSysBitmap> outPic = f.Picture(f.out.Get()), inPic = f.Picture(f.in.Get());
  for (const TCase& c : cases)
    for (double time : {250.0, 750.0}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << time);
      auto t = Transition(c.kind, c.flags, c.ints, c.floats);
      auto frame = f.Frame(t.Get(), time);
      TRef<TDrawFilter> model = CreateTransitionFilter({0, 0, W, H}, t->Effect.Get(), 1000, 0.05, nullptr);
      ASSERT_NE(model, nullptr);
      model->OutRect = {0, 0, W, H};
      model->SetTime(static_cast<float>(time));
      ASSERT_FALSE(model->Reverse);
      TCompositeController cc(W, H);
      auto layer = [&](TSysBitmap* slide) {
        cc.Source = slide;
        model->Draw(cc);
      };
      const bool late = time >= 500;
      switch (c.order) {
        case kOver:
          cc.Start(outPic.Get());
          layer(inPic.Get());
          break;
        case kPush: {
          auto* push = dynamic_cast<TPushFilter*>(model.Get());
          ASSERT_NE(push, nullptr);
          push->ReverseMotion();
          layer(outPic.Get());
          push->ReverseMotion();
          layer(inPic.Get());
          break;
        }
        case kFlip:
          layer(late ? inPic.Get() : outPic.Get());
          break;
        case kSwap: {
          auto* swap = dynamic_cast<TTwoSlidesEffect*>(model.Get());
          ASSERT_NE(swap, nullptr);
          swap->SetNextIsFirst(true);
          layer(late ? outPic.Get() : inPic.Get());
          swap->SetNextIsFirst(false);
          layer(late ? inPic.Get() : outPic.Get());
          break;
        }
      }
      ASSERT_GT(cc.draws, 0);
      int compared = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          bool edge = false;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int32_t nx = std::clamp(x + dx, 0, W - 1), ny = std::clamp(y + dy, 0, H - 1);
              edge = edge || cc.owner[size_t(ny) * W + nx] != cc.owner[size_t(y) * W + x];
            }
          if (edge) continue;
          ++compared;
          const auto& want = cc.canvas[size_t(y) * W + x];
          const TCompositeController::TRgb got = TCompositeController::Texel(frame.Get(), x, y);
          for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(got.c[k], want.c[k], 2.0) << x << "," << y << " channel " << k << " owner " << cc.owner[size_t(y) * W + x];
        }
      EXPECT_GT(compared, W * H / 2);
    }
}

}  // namespace

}  // namespace in_DrawTransitionTest
