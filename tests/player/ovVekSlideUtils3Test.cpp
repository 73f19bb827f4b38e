// Slide production and the look-ahead cache over small show documents
// written by the tests, with an injected tick.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/LockedLog.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekSource2.h"
#include "show/ShowSlideFixture.h"
#include "show/ovVekUtils.h"

namespace in_ovVekSlideUtils3Test {

namespace {

TRef<TVekSource> OpenShow(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<show_slide_testing::TMemSource>()));
}

// slides slides of 2000 ms each; every transition is the library's 1000 ms
// push. skipSection names a slide without a section (-1: none).
std::string EvenShow(int32_t slides, const std::string& main = "", int32_t skipSection = -1) {
  std::string text =
      "[Main]\nobject TheEffect:Effects\n  time=1000\n  object a:push\n    key=direction\n    direction=1111\n  end\nend\n" +
      main + "[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int32_t i = 1; i <= slides; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(2000 * i) + "\n";
  for (int32_t i = 1; i <= slides; ++i)
    if (i - 1 != skipSection) text += "[Slide" + std::to_string(i) + "]\nslideid=s" + std::to_string(i - 1) + "\n";
  return text;
}

struct TStand {
  TRef<TVekSource> Source;
  TRef<TTiming> Timing = MakeRef<TTiming>();
  TRef<TSlideProducer> Producer;

  explicit TStand(const std::string& text, TSize view = {320, 180}) : Source(OpenShow(text)) {
    Producer = MakeRef<TSlideProducer>(Source);
    Producer->SetCurrentTiming(Timing);
    Producer->SetViewSize(view, 100, 100, false);
  }
};

std::vector<int32_t> Indices(const TSlideCache& cache) {
  std::vector<int32_t> v;
  for (int32_t i = 0; i < cache.Count(); ++i) v.push_back(cache.Items()[static_cast<size_t>(i)]->SlideIndex);
  return v;
}

// Updates until nothing changes (at most ten times).
void Settle(TSlideCache& cache, double t) {
  for (int i = 0; i < 10 && cache.Update(t); ++i) {
  }
}

}  // namespace

TEST(SlideProducer, ReadsTheShowAndMakesItsHost) {
  TStand s(EvenShow(3, "opt_scr_width=800\nopt_scr_height=600\nPathToButtons=btn\\\n"));
  TSlideProducer& p = *s.Producer;
  ASSERT_TRUE(p.OwnsHost());
  TVekSlideHost& host = *p.GetHost();
  EXPECT_EQ(host.SlideCount, 3);
  EXPECT_EQ(host.DesignSize.Width, 800);
  EXPECT_EQ(host.DesignSize.Height, 600);
  EXPECT_TRUE(host.DecodeSwitches[0] && host.DecodeSwitches[1]);
  EXPECT_EQ(host.ButtonFolder, u"btn\\");
  // The host's frame is the view's frame rectangle: 4:3 in 320 x 180.
  EXPECT_EQ(host.GetFrameSize().Width, 240);
  EXPECT_EQ(host.GetFrameSize().Height, 180);
  EXPECT_NE(host.Section(u"slide2"), nullptr);
  EXPECT_EQ(host.Section(u"Slide9"), nullptr);
}

TEST(SlideProducer, DocumentOptionsShapeTheFrame) {
  struct TCase {
    const char* what;
    std::string main;
    TSize view, frame;
  };
  const TCase cases[] = {
      {"design 16:9 by default", "", {1000, 1000}, {1000, 562}},
      {"version 12 takes opt_scr_ratio", "MinorVersion=12\nopt_scr_ratio=1.5\n", {1200, 1200}, {1200, 800}},
      {"version 12 without a ratio: the view's", "MinorVersion=12\n", {700, 300}, {700, 300}},
      {"version 13 ignores the ratio", "MinorVersion=13\nopt_scr_ratio=1.5\n", {1000, 1000}, {1000, 562}},
      {"fixed size never enlarges", "opt_scr_fullfixedsize=1\nopt_scr_width=640\nopt_scr_height=480\n", {1920, 1080},
       {640, 480}},
      {"design sides below 1", "opt_scr_width=0\nopt_scr_height=-1\n", {1000, 1000}, {1000, 562}},
  };
  for (const TCase& c : cases) {
    TStand s(EvenShow(2, c.main), c.view);
    const TFrameGeometry g = s.Producer->Geometry();
    EXPECT_EQ(g.FrameSize.Width, c.frame.Width) << c.what;
    EXPECT_EQ(g.FrameSize.Height, c.frame.Height) << c.what;
  }
}

// Only a producer that made its host hands a new design size on to it: a
// custom transition's sibling shares the show's host and keeps its size.
TEST(SlideProducer, DesignSizeReachesOnlyAnOwnedHost) {
  TStand s(EvenShow(2));
  TRef<TVekSlideProducer> sibling = s.Producer->MakeSiblingProducer();
  auto* sib = dynamic_cast<TSlideProducer*>(sibling.Get());
  ASSERT_NE(sib, nullptr);
  EXPECT_EQ(sib->GetHost(), s.Producer->GetHost());
  EXPECT_FALSE(sib->OwnsHost());
  EXPECT_EQ(sib->GetCurrentTiming().Get(), s.Timing.Get());

  sib->SetDesignSize(400, 400);
  EXPECT_EQ(sib->Geometry().DesignSize.Width, 400);
  EXPECT_EQ(s.Producer->GetHost()->DesignSize.Width, 1920);
  s.Producer->SetDesignSize(1024, 768);
  EXPECT_EQ(s.Producer->GetHost()->DesignSize.Width, 1024);
  EXPECT_EQ(s.Producer->GetHost()->DesignSize.Height, 768);
  s.Producer->SetDesignSize(0, 768);
  EXPECT_EQ(s.Producer->GetHost()->DesignSize.Width, 1920);
  EXPECT_EQ(s.Producer->GetHost()->DesignSize.Height, 1080);

  // The sibling's own view decides its effect slides' size.
  sib->SetViewSize({200, 200}, 100, 100, false);
  auto node = MakeRef<TIniFile>();
  node->LoadFromText("[effect_1]\nCustomEffTime=1500\nobject Container:Root\nend\n");
  TRef<TVekSlide> effect = sib->MakeCustomEffectSlide(TIniList::FindSection(node.Get(), u"effect_1"));
  ASSERT_TRUE(effect);
  EXPECT_FLOAT_EQ(effect->NaturalSize.X, 200);
  EXPECT_FLOAT_EQ(effect->NaturalSize.Y, 200);
  EXPECT_EQ(effect->Timing.Start, 0);
  EXPECT_EQ(effect->Timing.Stop, 1500);
  TRef<TVekSlide> next = sib->MakeCustomEffectSlide(TIniList::FindSection(node.Get(), u"effect_1"));
  EXPECT_EQ(next->Pass, effect->Pass + 1);  // every effect slide its own repeat index
  EXPECT_FALSE(sib->MakeCustomEffectSlide(nullptr));
}

// The host's frame callback stays safe when a sibling holds the host past
// its maker.
TEST(SlideProducer, HostOutlivesItsProducer) {
  TRef<TVekSlideHost> host;
  {
    TStand s(EvenShow(2), {640, 360});
    host = TRef<TVekSlideHost>(s.Producer->GetHost());
    s.Producer = nullptr;
  }
  EXPECT_EQ(host->GetFrameSize().Width, 640);
  EXPECT_EQ(host->GetFrameSize().Height, 360);
}

// Produced slides and dialogs refer to their producer and host without
// owning them: held past the loader's cache, they keep both.
TEST(SlideProducer, SlidesOutliveTheirCache) {
  TRef<TDrawContainer> kept;
  {
    TStand s(EvenShow(3, ""));
    auto cache = MakeRef<TSlideCache>(s.Producer, 2);
    cache->Update(500);
    kept = cache->Items()[0];
    s.Producer = nullptr;
  }
  ASSERT_TRUE(kept->Slide);
  kept->SetTime(900);
  EXPECT_EQ(kept->Slide->Host->SlideCount, 3);
  EXPECT_NE(dynamic_cast<TSlideProducer*>(kept->Slide->Producer), nullptr);

  TRef<TVekDialog> dialog;
  {
    TStand s(EvenShow(3, "") + "[dialog_Menu]\n");
    dialog = s.Producer->MakeDialog(u"Menu");
  }
  ASSERT_TRUE(dialog);
  dialog->SetTimeAndUpdate(100, true);
  EXPECT_EQ(dialog->Host->GetFrameSize().Width, 320);
  EXPECT_NE(dynamic_cast<TSlideProducer*>(dialog->Producer), nullptr);
}

TEST(SlideProducer, ProducesSlidesRepetitionsAndThePreShowSlide) {
  TStand s(EvenShow(8));
  struct TCase {
    int32_t n;
    double start, end, repeatOffset;
    int32_t slideIndex, pass;
  };
  const TCase cases[] = {
      {0, 0, 2000, 0, 0, 0},
      {5, 10000, 12000, 0, 5, 0},
      {8, 16000, 18000, 16000, 0, 1},          // the show again: slide 0 of repetition 1
      {14, 28000, 30000, 16000, 6, 1},
      {17, 34000, 36000, 32000, 1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.n);
    TRef<TDrawContainer> d = s.Producer->ProduceSlide(c.n);
    EXPECT_EQ(d->SlideIndex, c.n);
    EXPECT_EQ(d->Info.StartTime, c.start);
    EXPECT_EQ(d->Info.EndTime, c.end);
    EXPECT_EQ(d->RepeatOffset, c.repeatOffset);
    EXPECT_EQ(d->Timing.Get(), s.Timing.Get());
    ASSERT_TRUE(d->Slide);
    EXPECT_EQ(d->Slide->Index, c.slideIndex);
    EXPECT_EQ(d->Slide->Pass, c.pass);
    EXPECT_FLOAT_EQ(d->NaturalSize.X, 320);
    EXPECT_FLOAT_EQ(d->NaturalSize.Y, 180);
    ASSERT_TRUE(d->Filter);
    EXPECT_EQ(d->Filter.Get(), d->Slide->Transition.Get());
    EXPECT_EQ(d->Filter->Time, 1000);
    EXPECT_TRUE(d->Filter->Effect);
    // Times move the slide without its repetition and the transition from
    // the slide's start.
    d->SetTime(c.start + 700);
    EXPECT_DOUBLE_EQ(d->Filter->CurrentTime, 700);
    EXPECT_DOUBLE_EQ(d->Slide->LocalTime, 700);
  }
  // Before the show: slide 0's background, no transition, ending at 0.
  for (const int32_t n : {-1, -5}) {
    TRef<TDrawContainer> pre = s.Producer->ProduceSlide(n);
    ASSERT_TRUE(pre->Slide);
    EXPECT_EQ(pre->Slide->Timing.Start, -1073741823);
    EXPECT_EQ(pre->Slide->Timing.Stop, 0);
    EXPECT_EQ(pre->Slide->Timing.EffectOut, 1000);
    EXPECT_FALSE(pre->Filter);
    EXPECT_EQ(pre->RepeatOffset, 0);
  }
}

TEST(SlideProducer, SlideWithoutSectionOrFailingGivesAnEmptyContainer) {
  // Slide 2 has no section.
  TStand s(EvenShow(4, "", 2));
  TRef<TDrawContainer> none = s.Producer->ProduceSlide(2);
  EXPECT_FALSE(none->Slide);
  EXPECT_FALSE(none->Filter);
  EXPECT_EQ(none->Info.StartTime, 4000);
  none->SetTime(4500);  // nothing to move

  // A slide whose making raises: logged, and an empty container.
  class TFailing : public TSlideProducer {
   public:
    using TSlideProducer::TSlideProducer;
    TRef<TVekSlide> MakeSlide(int32_t n, int32_t repeat) override {
      if (n == 1) throw std::runtime_error("broken slide");
      return TSlideProducer::MakeSlide(n, repeat);
    }
  };
  testing_log::TCapturedLog log;
  auto failing = MakeRef<TFailing>(s.Source);
  failing->SetCurrentTiming(s.Timing);
  failing->SetViewSize({320, 180}, 100, 100, false);
  TRef<TDrawContainer> broken = failing->ProduceSlide(5);  // slide 1 of repetition 1
  EXPECT_FALSE(broken->Slide);
  EXPECT_FALSE(broken->Filter);
  EXPECT_EQ(broken->Info.StartTime, 8000 + 2000);
  EXPECT_TRUE(log.Log->Has("broken slide"));
  EXPECT_TRUE(log.Log->Has("....................................... 5"));
  EXPECT_TRUE(failing->ProduceSlide(0)->Slide);
}

TEST(SlideProducer, ProductionNeedsTimingAndSlides) {
  TStand s(EvenShow(2));
  auto bare = MakeRef<TSlideProducer>(s.Source);
  EXPECT_THROW(bare->ProduceSlide(0), EAssertionFailed);
  TStand empty("[Main]\n");
  EXPECT_THROW(empty.Producer->ProduceSlide(0), EAssertionFailed);
  EXPECT_THROW(MakeRef<TSlideProducer>(nullptr), EAssertionFailed);
}

// The window of depth 1 to 3 as the time moves through the show: each row
// the slides held once the cache has settled.
TEST(SlideCache, WindowAroundAMovingTime) {
  struct TCase {
    double t;
    std::vector<int32_t> depth1, depth2, depth3;
  };
  // Slides of 2000 ms; each transition 1000 ms, so slide i is visible from
  // 2000 i to 2000 (i + 1) + 1000.
  const TCase cases[] = {
      {0, {-1}, {-1, 0}, {-1, 0, 1}},         // before the show, slide 0 coming in
      {500, {-1}, {-1, 0}, {-1, 0, 1}},       // still in slide 0's incoming transition
      {1500, {0}, {0, 1}, {0, 1, 2}},
      {3000, {0}, {0, 1}, {0, 1, 2}},          // slide 0 going out as 1 comes in
      {3500, {1}, {1, 2}, {1, 2, 3}},
      {9500, {4}, {4, 5}, {4, 5, 6}},          // inside slide 4, no transition
      {10500, {4}, {4, 5}, {4, 5, 6}},         // slide 5 coming in
      {11500, {5}, {5, 6}, {5, 6, 7}},
      {15500, {7}, {7, 8}, {7, 8, 9}},         // the repetition follows the last slide
      {30500, {14}, {14, 15}, {14, 15, 16}},
      {2500, {0}, {0, 1}, {0, 1, 2}},          // back again
  };
  for (int32_t depth = 1; depth <= 3; ++depth) {
    TStand s(EvenShow(8));
    auto cache = MakeRef<TSlideCache>(s.Producer, depth);
    for (const TCase& c : cases) {
      Settle(*cache, c.t);
      const std::vector<int32_t>& want = depth == 1 ? c.depth1 : depth == 2 ? c.depth2 : c.depth3;
      EXPECT_EQ(Indices(*cache), want) << "depth " << depth << " at " << c.t;
    }
  }
}

// Moving on drops what left the window one update at a time, never the
// last item, and produces one slide per update.
TEST(SlideCache, MovingOnKeepsSomethingToDraw) {
  TStand s(EvenShow(8));
  auto cache = MakeRef<TSlideCache>(s.Producer, 2);
  std::vector<std::vector<int32_t>> changes, produced;
  cache->OnChanged = [&](TSlideCache& c, const TSlideCache::TItems&, int32_t count) {
    EXPECT_EQ(count, c.Count());
    changes.push_back(Indices(c));
  };
  cache->OnProduced = [&](TSlideCache&, TDrawContainer* d) { produced.push_back({d->SlideIndex}); };

  EXPECT_TRUE(cache->Update(7500));  // slide 3 (its outgoing transition runs to 9000)
  EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{3}));
  EXPECT_TRUE(cache->Update(7500));
  EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{3, 4}));
  EXPECT_FALSE(cache->Update(7500));

  // In slide 5's incoming transition the window is 4 and 5: 3 goes, one
  // change, then 5 is made.
  changes.clear();
  EXPECT_TRUE(cache->Update(10500));
  EXPECT_EQ(changes, (std::vector<std::vector<int32_t>>{{4}, {4, 5}}));

  // A seek far on: 4 goes, 5 stays as the only item until 14 exists.
  changes.clear();
  EXPECT_TRUE(cache->Update(30500));
  EXPECT_EQ(changes, (std::vector<std::vector<int32_t>>{{5}, {5, 14}}));
  EXPECT_TRUE(cache->Update(30500));
  EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{14, 15}));
  EXPECT_EQ(produced.back(), std::vector<int32_t>{15});
}

// A slide that left the window while the engine still holds it keeps its
// textures: the slide ahead is made once the engine lets it go, or 250 ms
// after it left, never with both held (a show of big pictures would hold
// one more picture's textures than its window). A slide visible at the time
// is made at once.
TEST(SlideCache, ASlideAheadWaitsForTheSlidesThatLeftTheWindowToBeLetGo) {
  enum TThen { kNothing, kLetGo, kWait249, kWait250 };
  struct TCase {
    const char* name;
    TThen then;
    std::vector<int32_t> want;  // after the update that follows
    bool waits;
  };
  const TCase cases[] = {
      {"still held", kNothing, {1, 2}, true},
      {"let go", kLetGo, {1, 2, 3}, false},
      {"held 249 ms", kWait249, {1, 2}, true},
      {"held 250 ms", kWait250, {1, 2, 3}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TStand s(EvenShow(8));
    auto cache = MakeRef<TSlideCache>(s.Producer, 3);
    int64_t tick = 1000;
    cache->Tick = [&tick] { return tick; };
    Settle(*cache, 1500);
    ASSERT_EQ(Indices(*cache), (std::vector<int32_t>{0, 1, 2}));
    // The engine's set of slides in use.
    std::vector<TRef<TDrawContainer>> engine(cache->Items().begin(), cache->Items().begin() + cache->Count());

    // Slide 0 leaves (slide 1 alone is visible at 3500): 3 waits for it.
    EXPECT_TRUE(cache->Update(3500));
    EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(cache->WaitsForRelease());
    EXPECT_EQ(cache->LeaveDue(), 1250);
    double from = 0, to = 0;
    EXPECT_FALSE(cache->QuietSpan(from, to));
    EXPECT_FALSE(cache->Update(3500));

    switch (c.then) {
      case kNothing: break;
      case kLetGo: engine.clear(); break;
      case kWait249: tick += 249; break;
      case kWait250: tick += 250; break;
    }
    cache->Update(3500);
    EXPECT_EQ(Indices(*cache), c.want);
    EXPECT_EQ(cache->WaitsForRelease(), c.waits);
    EXPECT_EQ(cache->LeaveDue() >= 0, c.waits);
  }

  // Nothing holds the slide that left: the next is made in the same pass.
  {
    TStand s(EvenShow(8));
    auto cache = MakeRef<TSlideCache>(s.Producer, 3);
    Settle(*cache, 1500);
    EXPECT_TRUE(cache->Update(3500));
    EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(cache->WaitsForRelease());
  }

  // A seek: the slide visible at the new time is made at once though the
  // engine holds every slide that left; the one ahead of it waits.
  {
    TStand s(EvenShow(8));
    auto cache = MakeRef<TSlideCache>(s.Producer, 3);
    cache->Tick = [] { return int64_t{1000}; };
    Settle(*cache, 1500);
    std::vector<TRef<TDrawContainer>> engine(cache->Items().begin(), cache->Items().begin() + cache->Count());
    EXPECT_TRUE(cache->Update(21500));  // slide 10 alone is visible
    EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{2, 10}));
    cache->Update(21500);
    EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{10}));
    EXPECT_TRUE(cache->WaitsForRelease());
    engine.clear();
    Settle(*cache, 21500);
    EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{10, 11, 12}));
  }
}

// After the view changes size, the slides made at the old size are made
// again: no sooner than 100 ms after the last re-production, 50 ms apart.
TEST(SlideCache, ReproducesAfterASizeChange) {
  TStand s(EvenShow(8));
  auto cache = MakeRef<TSlideCache>(s.Producer, 3);
  int64_t tick = 1000;
  cache->Tick = [&tick] { return tick; };
  Settle(*cache, 9500);
  ASSERT_EQ(Indices(*cache), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(cache->RefreshDue(), -1);
  const TDrawContainer* before[3] = {cache->Items()[0].Get(), cache->Items()[1].Get(), cache->Items()[2].Get()};

  s.Producer->SetViewSize({640, 360}, 100, 100, false);
  EXPECT_EQ(cache->RefreshDue(), tick);  // the first refresh ever: at once
  EXPECT_TRUE(cache->Update(9500));
  EXPECT_NE(cache->Items()[0].Get(), before[0]);
  EXPECT_EQ(cache->Items()[1].Get(), before[1]);
  EXPECT_FLOAT_EQ(cache->Items()[0]->NaturalSize.X, 640);
  EXPECT_EQ(cache->LastRefreshTick(), 1000u);

  tick += 49;
  EXPECT_EQ(cache->RefreshDue(), 1050);
  EXPECT_FALSE(cache->Update(9500));
  tick += 1;
  EXPECT_TRUE(cache->Update(9500));
  EXPECT_NE(cache->Items()[1].Get(), before[1]);
  tick += 50;
  EXPECT_TRUE(cache->Update(9500));
  EXPECT_EQ(cache->RefreshDue(), -1);
  EXPECT_FALSE(cache->Update(9500));
  EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{4, 5, 6}));

  // A second change waits 100 ms after the last re-production, also across
  // the wrap of the 32-bit tick.
  s.Producer->SetViewSize({480, 270}, 100, 100, false);
  tick += 99;
  EXPECT_FALSE(cache->Update(9500));
  tick += 1;
  EXPECT_TRUE(cache->Update(9500));
  cache->Update(9500);
  // The low 32 bits wrap (10 after 1200): the difference is taken modulo
  // 2^32, so the wrap costs no wait.
  tick = (int64_t{1} << 32) + 10;
  s.Producer->SetViewSize({640, 360}, 100, 100, false);
  EXPECT_TRUE(cache->Update(9500));
}

// A frame narrower than 32 unscaled pixels gives no natural size: the
// cache never re-produces for it.
TEST(SlideCache, NoReproductionForATinyFrame) {
  TStand s(EvenShow(4));
  auto cache = MakeRef<TSlideCache>(s.Producer, 2);
  int64_t tick = 5000;
  cache->Tick = [&tick] { return tick; };
  Settle(*cache, 500);
  const TDrawContainer* first = cache->Items()[0].Get();
  s.Producer->SetViewSize({30, 20}, 100, 100, false);
  EXPECT_EQ(cache->RefreshDue(), -1);
  for (int i = 0; i < 5; ++i, tick += 200) EXPECT_FALSE(cache->Update(500));
  EXPECT_EQ(cache->Items()[0].Get(), first);
}

TEST(SlideCache, SlidesWithoutSectionsAreKept) {
  TStand s(EvenShow(4, "", 1));
  auto cache = MakeRef<TSlideCache>(s.Producer, 3);
  int64_t tick = 5000;
  cache->Tick = [&tick] { return tick; };
  Settle(*cache, 1500);
  ASSERT_EQ(Indices(*cache), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_FALSE(cache->Items()[1]->Slide);
  // Made once at the new size like the others, then left alone.
  s.Producer->SetViewSize({640, 360}, 100, 100, false);
  int made = 0;
  for (int i = 0; i < 10; ++i, tick += 100) made += cache->Update(1500) ? 1 : 0;
  EXPECT_EQ(made, 3);
}

TEST(SlideCache, ItemsStayPackedAndBounded) {
  TStand s(EvenShow(8));
  EXPECT_THROW(MakeRef<TSlideCache>(s.Producer, 0), EAssertionFailed);
  EXPECT_THROW(MakeRef<TSlideCache>(s.Producer, 4), EAssertionFailed);
  EXPECT_THROW(MakeRef<TSlideCache>(nullptr, 2), EAssertionFailed);
  auto cache = MakeRef<TSlideCache>(s.Producer, 3);
  auto item = [&](int32_t n) { return s.Producer->ProduceSlide(n); };
  EXPECT_THROW(cache->Insert(1, item(0)), EAssertionFailed);
  cache->Insert(0, item(2));
  cache->Insert(0, item(0));
  cache->Insert(1, item(1));
  EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_THROW(cache->Insert(3, item(3)), EAssertionFailed);
  EXPECT_THROW(cache->Delete(3), EAssertionFailed);
  cache->Delete(1);
  EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{0, 2}));
  EXPECT_FALSE(cache->Items()[2]);
  cache->Clear();
  EXPECT_EQ(cache->Count(), 0);
  EXPECT_FALSE(cache->Items()[0]);
}

// Random seeks across many repetitions: after every update the items are
// ascending, at most three, never none; once settled they are the window.
TEST(SlideCache, RandomSeeks) {
  TStand s(EvenShow(5));
  auto cache = MakeRef<TSlideCache>(s.Producer, 2);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> time(0, 200000);
  for (int i = 0; i < 200; ++i) {
    const double t = time(rng);
    for (int k = 0; k < 6; ++k) {
      cache->Update(t);
      const std::vector<int32_t> v = Indices(*cache);
      ASSERT_GE(v.size(), 1u);
      ASSERT_LE(v.size(), 3u);
      for (size_t j = 1; j < v.size(); ++j) ASSERT_LT(v[j - 1], v[j]);
    }
    int32_t first = 0, last = 0;
    s.Producer->FindSlideWindow(t, first, last);
    EXPECT_EQ(Indices(*cache), (std::vector<int32_t>{first, first + 1})) << t;
  }
}

// The GUI thread sets the view while the worker produces and reads the
// frame: every reading is one of the two whole geometries.
TEST(SlideProducerThreads, GeometryIsReadWhole) {
  TStand s(EvenShow(3));
  s.Producer->SetViewSize({640, 360}, 50, 50, true);
  std::atomic<bool> stop{false};
  std::thread gui([&] {
    for (int i = 0; i < 2000; ++i) {
      if (i % 2)
        s.Producer->SetViewSize({1000, 1000}, 100, 100, false);
      else
        s.Producer->SetViewSize({640, 360}, 50, 50, true);
    }
    stop = true;
  });
  int odd = 0;
  while (!stop) {
    const TRect r = s.Producer->GetViewFrameRect();
    const TFrameGeometry g = s.Producer->Geometry();
    const bool a = r.Left == 0 && r.Top == 219 && r.Right == 1000 && r.Bottom == 781;
    const bool b = r.Left == 0 && r.Top == 0 && r.Right == 640 && r.Bottom == 360;
    if (!a && !b) ++odd;
    const bool ga = g.FrameSize.Width == 1000 && g.FrameSize.Height == 562 && g.ScalePercent.X == 100 && !g.FillMode;
    const bool gb = g.FrameSize.Width == 640 && g.FrameSize.Height == 360 && g.ScalePercent.X == 50 && g.FillMode;
    if (!ga && !gb) ++odd;
    TFloatPoint n;
    s.Producer->GetSlideNaturalSize(n);
    if (!(n.X == 1000 && n.Y == 562) && !(n.X == 1280 && n.Y == 720)) ++odd;
  }
  gui.join();
  EXPECT_EQ(odd, 0);
}

// Slides whose sections have no root container are made on a worker while
// another thread reads the document as the music side does (walking every
// slide section's children). The slides are made of a container of their
// own: the shared document is never written, so it stays as it was loaded
// and the reads race with nothing.
TEST(SlideProducerThreads, ASlideWithoutRootContainerLeavesTheSharedDocumentAlone) {
  TStand s(EvenShow(3));
  TIniFile* doc = s.Source->Document();
  const std::string before = TIniFile::SaveToText(doc);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> made{0}, withSlide{0};
  std::thread worker([&] {
    for (int round = 0; round < 20; ++round)
      for (int32_t n = 0; n < 3; ++n) {
        TRef<TDrawContainer> c = s.Producer->ProduceSlide(n);
        ++made;
        if (c && c->Slide) ++withSlide;
      }
    stop = true;
  });
  int32_t reads = 0;
  do {
    EXPECT_EQ(FindMediaSlideStart(doc, u"{none}"), -1);
    for (int32_t i = 1; i <= 3; ++i)
      EXPECT_EQ(FindRootContainerNode(TIniList::FindSection(doc, FromASCII("Slide" + std::to_string(i)))), nullptr);
    ++reads;
  } while (!stop);
  worker.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(made, 60);
  EXPECT_EQ(withSlide, 60);
  EXPECT_EQ(TIniFile::SaveToText(doc), before);
}

}  // namespace in_ovVekSlideUtils3Test
