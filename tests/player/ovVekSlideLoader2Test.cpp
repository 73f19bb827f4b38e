// The slide loader and its prepared-slide sets: the set list itself, and the
// loader's worker producing ahead of a moving show time on small shows
// written by the test, with the sets reaching the main thread through the
// application's post office.
#include "player/ovVekSlideLoader2.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/ovApplication.h"
#include "app/ovVekThreads.h"
#include "app/winApplication.h"
#include "common/ProbeData.h"
#include "common/Timing.h"
#include "foundation/SysLock.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekSlideLoader2Test {

namespace {

using testing_timing::Clock;
using testing_timing::MsSince;

TRef<TDrawContainer> Container(int32_t index, double start, double end, double in, double out) {
  auto c = MakeRef<TDrawContainer>();
  c->SlideIndex = index;
  c->Info.StartTime = start;
  c->Info.EndTime = end;
  c->Info.InDuration = in;
  c->Info.OutDuration = out;
  return c;
}

// A show of count slides of slideMs each; every slide comes in through the
// project's default transition of transitionMs (0: cuts).
std::string ShowText(int32_t count, int32_t slideMs, int32_t transitionMs) {
  std::ostringstream s;
  s << "[Main]\nopt_bstyle=1\n";
  if (transitionMs > 0)
    s << "object TheEffect:Effects\ntime=" << transitionMs << "\nobject dissolve:dissolve\nchecked=1\nend\nend\n";
  s << "[Times]\nopt_slidescount=" << count << "\n";
  for (int32_t i = 1; i <= count; ++i) s << "opt_synchpos" << i << "=" << i * slideMs << "\n";
  for (int32_t i = 1; i <= count; ++i) s << "[Slide" << i << "]\nobject Container:Root\nend\n";
  return s.str();
}

TRef<TVekSource> MakeSource(const std::string& text) {
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

void IgnoreShown(StringView) {}

// What the worker produced, in order; the recorder keeps every container
// alive, so their addresses stay distinct for the whole test.
struct TProduced {
  std::mutex Lock;
  std::vector<TRef<TDrawContainer>> Items;
  std::atomic<int32_t> Count{0};
  std::atomic<pid_t> WorkerTid{0};

  void Add(TDrawContainer* c) {
    WorkerTid = static_cast<pid_t>(syscall(SYS_gettid));
    std::lock_guard guard(Lock);
    Items.emplace_back(c);
    ++Count;
  }
  std::vector<TDrawContainer*> Snapshot() {
    std::lock_guard guard(Lock);
    std::vector<TDrawContainer*> out;
    for (auto& c : Items) out.push_back(c.Get());
    return out;
  }
};

// What the main thread received: the items of every set, and the slides
// in use as the engine keeps them (taking each set over).
struct TReceived {
  std::vector<std::vector<TDrawContainer*>> Sets;
  std::vector<TRef<TDrawContainer>> Keep;  // pins the delivered containers
  TRef<TSlidesCache> InUse = MakeRef<TSlidesCache>();
  bool OnMain = true;
  int32_t Empty = 0;  // sets without a slide
  std::vector<TVekSlideLoader*> From;

  void Take(TSlidesCache* set) {
    OnMain = OnMain && IsMainThread();
    if (set->Count() == 0) ++Empty;
    From.push_back(set->Loader());
    std::vector<TDrawContainer*> items;
    for (int32_t i = 0; i < set->Count(); ++i) {
      items.push_back(set->Item(i));
      Keep.emplace_back(set->Item(i));
    }
    Sets.push_back(std::move(items));
    InUse->TakeFrom(*set);
  }
};

// CPU time of one thread of this process, in clock ticks.
int64_t ThreadCpuTicks(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  int64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// A Win32 application (offscreen) for the post office's deliveries.
class SlideLoaderThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    previousShown_ = AppExceptionHook.exchange(&IgnoreShown);
    app = new TWinApplication();
    app->HandleNeeded();
  }
  void TearDown() override {
    if (loader) Finish();
    if (!app->Finalised()) app->Done();
    app->Release();
    AppExceptionHook = previousShown_;
  }

  void Open(const std::string& text, double startMs, int32_t window = 3) {
    source = MakeSource(text);
    loader = MakeRef<TVekSlideLoader>(
        source.Get(), true, [this] { return View(); },
        [this](TSlideCache&, TDrawContainer* c) { produced.Add(c); }, [this](TSlidesCache* set) { received.Take(set); },
        startMs, window);
  }
  TRect View() {
    std::lock_guard guard(viewLock);
    return view;
  }
  void SetView(TRect r) {
    {
      std::lock_guard guard(viewLock);
      view = r;
    }
    loader->ViewChanged();
  }
  // Delivers posted sets until cond holds; false after 10 s.
  template <typename Cond>
  bool PumpUntil(Cond cond) {
    const auto start = Clock::now();
    for (;;) {
      app->ProcessMessages();
      if (cond()) return true;
      if (MsSince(start) > 10000) return false;
      SysSleep(1);
    }
  }
  // Waits until the worker has run its passes after the last change and
  // sleeps: asleep with the pass count put for a while (a pass that makes a
  // slide may take longer than that on a slow machine).
  void Settle() {
    int64_t passes = -1;
    const auto start = Clock::now();
    while (MsSince(start) < 10000) {
      // A slide ahead held back for slides that left the window (the test
      // pins every slide it was given) is made within 250 ms.
      const int64_t now = loader->PassCount();
      if (now == passes && loader->Sleeping() && !loader->HoldsSlideBack()) return;
      passes = now;
      SysSleep(50);
    }
    FAIL() << "the worker never settled";
  }
  void Finish() {
    loader->Terminate();
    Release();
    source.Reset();
    received.InUse->ReleaseAll();
  }
  // Waits for the stopped worker to let go of the loader, then releases it
  // here (the last reference, so that it is gone when this returns).
  void Release() {
    EXPECT_TRUE(loader->WaitFinished(5000));
    EXPECT_TRUE(testing_timing::Eventually([&] { return loader->RefCount() == 1; }));
    loader.Reset();
  }
  // Lets go of everything the test holds and delivers what is still queued
  // (to a closed box), so that only leaks stay live.
  void Drop() {
    if (loader) Finish();
    received.Keep.clear();
    received.Sets.clear();
    received.InUse->ReleaseAll();
    {
      std::lock_guard guard(produced.Lock);
      produced.Items.clear();
    }
    app->ProcessMessages();
  }
  // One loader's life, so that what the first one makes once per process
  // is made before a count of live objects.
  void WarmUp() {
    Open(ShowText(3, 500, 100), 0);
    ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(0); }));
    Drop();
  }

  TWinApplication* app = nullptr;
  TAppExceptionFunc previousShown_ = nullptr;
  std::mutex viewLock;
  TRect view{0, 0, 320, 180};
  TRef<TVekSource> source;
  TRef<TVekSlideLoader> loader;
  TProduced produced;
  TReceived received;
};

std::vector<int32_t> Indices(const std::vector<TDrawContainer*>& set) {
  std::vector<int32_t> out;
  for (auto* c : set) out.push_back(c->SlideIndex);
  return out;
}

}  // namespace

// ---- The set list

TEST(SlidesCache, AssignTakesAtMostThreeItemsWithOrWithoutReferences) {
  struct Case {
    int32_t before;  // items in the list already
    int32_t n, high;
    bool addRef;
    bool fails;
    int32_t count;  // afterwards
  };
  const Case cases[] = {
      {0, 3, 2, true, false, 3},  {0, 3, 2, false, false, 3}, {0, 4, 3, true, true, 0},
      {1, 3, 2, true, true, 1},   {2, 1, 2, true, false, 1},  {0, 3, 1, true, false, 2},  // n limited by high + 1
      {0, 0, 2, true, false, 0},  {0, 2, -1, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " + " << c.n << " high " << c.high);
    TRef<TDrawContainer> pool[4] = {Container(0, 0, 1, 0, 0), Container(1, 1, 2, 0, 0), Container(2, 2, 3, 0, 0),
                                    Container(3, 3, 4, 0, 0)};
    TDrawContainer* items[4] = {pool[0].Get(), pool[1].Get(), pool[2].Get(), pool[3].Get()};
    auto list = MakeRef<TSlidesCache>();
    list->Assign(items, 3, c.before, true);
    ASSERT_EQ(list->Count(), c.before);
    if (c.fails) {
      EXPECT_THROW(list->Assign(items, c.high, c.n, c.addRef), EAssertionFailed);
      EXPECT_EQ(list->Count(), c.count);
      list->ReleaseAll();
      continue;
    }
    if (!c.addRef)
      for (int32_t i = 0; i < c.count; ++i) pool[i]->AddRef();  // the references handed over
    list->Assign(items, c.high, c.n, c.addRef);
    ASSERT_EQ(list->Count(), c.count);
    // The items before were let go without a release (handed on): the
    // test drops those references itself.
    for (int32_t i = 0; i < c.before; ++i) items[i]->Release();
    for (int32_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(list->Item(i), items[i]);
      EXPECT_EQ(items[i]->RefCount(), 2);
    }
    list->ReleaseAll();
    for (auto& p : pool) EXPECT_EQ(p->RefCount(), 1);
  }
}

TEST(SlidesCache, NilItemsAreSkippedAndItemOutsideTheListIsNil) {
  auto a = Container(0, 0, 1, 0, 0), b = Container(2, 2, 3, 0, 0);
  TDrawContainer* items[3] = {a.Get(), nullptr, b.Get()};
  auto list = MakeRef<TSlidesCache>();
  list->Assign(items, 2, 3, true);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Item(0), a.Get());
  EXPECT_EQ(list->Item(1), b.Get());
  for (int32_t index : {-1, 2, 3, 100}) EXPECT_EQ(list->Item(index), nullptr) << index;
}

TEST(SlidesCache, ClearHandsReferencesOnWhileReleaseAllAndDisposeDropThem) {
  auto a = Container(0, 0, 1, 0, 0), b = Container(1, 1, 2, 0, 0);
  TDrawContainer* items[2] = {a.Get(), b.Get()};
  {
    auto list = MakeRef<TSlidesCache>();
    list->Assign(items, 1, 2, true);
    // The engine's way of taking a set over: copy without adding, then
    // Clear the set.
    auto engine = MakeRef<TSlidesCache>();
    engine->AssignFrom(list.Get(), false);
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(engine->Count(), 2);
    EXPECT_EQ(a->RefCount(), 2);
    // The same with TakeFrom, which also releases what the taker held.
    auto other = MakeRef<TSlidesCache>();
    other->Assign(items, 0, 1, true);
    EXPECT_EQ(a->RefCount(), 3);
    other->TakeFrom(*engine);
    EXPECT_EQ(engine->Count(), 0);
    EXPECT_EQ(other->Count(), 2);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(b->RefCount(), 2);
    engine->AssignFrom(nullptr, true);
    EXPECT_EQ(engine->Count(), 0);
    // other goes with its items when released.
  }
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 1);
}

TEST(SlidesCache, CoversTimeWhenASlideShowsAloneOrTwoAreInTransition) {
  // Slide 4 from 10000 to 15000, coming in over 1000 ms and going out over
  // 800 ms into slide 5 (15000 .. 20000, in 800).
  auto prev = Container(4, 10000, 15000, 1000, 800);
  auto only = Container(5, 15000, 20000, 800, 0);
  struct Case {
    bool withPrevious;
    double t;
    bool covers;
  };
  const Case cases[] = {
      {false, 15400, false},  // inside the only slide's incoming transition
      {true, 15400, true},    // the previous slide is still visible: a transition between the two
      {false, 15800, true},   {false, 20000, true},  {false, 20001, false}, {false, 14999, false},
      {true, 12000, true},    {true, 10500, false},  // slide 4's own incoming transition, slide 3 missing
      {true, 15800, true},    {true, 15801, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.withPrevious << " at " << c.t);
    TDrawContainer* items[2] = {prev.Get(), only.Get()};
    auto list = MakeRef<TSlidesCache>();
    if (c.withPrevious)
      list->Assign(items, 1, 2, true);
    else
      list->Assign(items + 1, 0, 1, true);
    EXPECT_EQ(list->CoversTime(c.t), c.covers);
  }
  EXPECT_FALSE(TSlidesCache::CoversTime(nullptr, 15800));
}

// ---- The loader

TEST(SlideLoaderConstruction, SourceViewAndReceiverAreRequired) {
  auto source = MakeSource(ShowText(2, 1000, 0));
  auto view = [] { return TRect{0, 0, 100, 100}; };
  auto ready = [](TSlidesCache*) {};
  EXPECT_THROW(MakeRef<TVekSlideLoader>(nullptr, false, view, nullptr, ready, 0, 3), EAssertionFailed);
  EXPECT_THROW(MakeRef<TVekSlideLoader>(source.Get(), false, nullptr, nullptr, ready, 0, 3), EAssertionFailed);
  EXPECT_THROW(MakeRef<TVekSlideLoader>(source.Get(), false, view, nullptr, nullptr, 0, 3), EAssertionFailed);
  EXPECT_EQ(source->RefCount(), 1);
}

TEST_F(SlideLoaderThreads, ThreeSetsMadeBeforeTheMainThreadRunsArriveInOrderInOneDelivery) {
  Open(ShowText(4, 1000, 0), 0);
  // At time 0 of a show without an incoming transition the window is
  // slides 0 to 2: three productions, three sets, one post.
  ASSERT_TRUE(testing_timing::Eventually([&] { return produced.Count >= 3; }));
  Settle();
  EXPECT_EQ(Postman->PendingCount(), 1);
  EXPECT_TRUE(received.Sets.empty());
  app->ProcessMessages();
  ASSERT_EQ(received.Sets.size(), 3u);
  EXPECT_EQ(Indices(received.Sets[0]), (std::vector<int32_t>{0}));
  EXPECT_EQ(Indices(received.Sets[1]), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Indices(received.Sets[2]), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(produced.Snapshot(), received.Sets[2]);
  EXPECT_EQ(received.From, std::vector<TVekSlideLoader*>(3, loader.Get()));
  EXPECT_TRUE(received.OnMain);
  EXPECT_TRUE(received.InUse->CoversTime(0));
}

TEST_F(SlideLoaderThreads, SetsFollowTheMovingTimeInProductionOrderAndTheWindowNeverEmpties) {
  for (int32_t transition : {0, 300}) {
    SCOPED_TRACE(transition);
    produced.Items.clear();
    received = TReceived();
    Open(ShowText(8, 1000, transition), 0);
    // Twice through the show (the second time as its repetition).
    for (double t = 0; t <= 16000; t += 40) {
      loader->Timing()->SetSharedTime(t);
      app->ProcessMessages();
    }
    loader->Timing()->SetSharedTime(16000);
    ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(16000); }));
    Settle();
    app->ProcessMessages();

    ASSERT_FALSE(received.Sets.empty());
    std::vector<TDrawContainer*> firstSeen;
    for (const auto& set : received.Sets) {
      ASSERT_GE(set.size(), 1u);  // never an empty window
      ASSERT_LE(set.size(), 3u);
      for (size_t i = 1; i < set.size(); ++i) EXPECT_LT(set[i - 1]->SlideIndex, set[i]->SlideIndex);
      for (auto* c : set)
        if (std::find(firstSeen.begin(), firstSeen.end(), c) == firstSeen.end()) firstSeen.push_back(c);
    }
    // Each produced slide reached the main thread, in the order made.
    EXPECT_EQ(firstSeen, produced.Snapshot());
    // With transitions, some sets held the two slides of a running one.
    const bool overlapped = std::any_of(received.Sets.begin(), received.Sets.end(), [](const auto& set) {
      return set.size() >= 2 && set[1]->Info.InDuration > 0 && set[1]->Info.StartTime < set[0]->Info.EndTime + 1;
    });
    EXPECT_EQ(overlapped, transition > 0);
    EXPECT_GE(received.Sets.back().back()->SlideIndex, 16);  // into the repetition
    EXPECT_TRUE(received.OnMain);
    Finish();
  }
}

TEST_F(SlideLoaderThreads, TwoHundredRandomSeeksLeakNothing) {
  WarmUp();
  const int64_t before = LiveObjectCount();
  Open(ShowText(12, 700, 200), 0);
  std::mt19937 random(37);
  std::uniform_real_distribution<double> at(0, 3 * 12 * 700);
  for (int seek = 0; seek < 200; ++seek) {
    const double t = at(random);
    loader->Timing()->SetSharedTime(t);
    ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(t); })) << "seek " << seek << " to " << t;
  }
  EXPECT_EQ(received.Empty, 0);  // a seek never empties the window
  EXPECT_GT(received.Sets.size(), 200u);
  Drop();
  EXPECT_EQ(LiveObjectCount(), before);
}

// The worker's CPU time over 2 s of a show standing still (set
// OV_LOADER_IDLE_MS for a longer measurement; the figure is printed).
TEST_F(SlideLoaderThreads, AStillShowsWorkerSleeps) {
  Open(ShowText(3, 5000, 500), 2500);
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(2500); }));
  Settle();
  const int64_t passes = loader->PassCount();
  const pid_t tid = produced.WorkerTid;
  ASSERT_NE(tid, 0);
  // The same time written again is no change.
  loader->Timing()->SetSharedTime(2500);
  const char* env = getenv("OV_LOADER_IDLE_MS");
  const int64_t idleMs = env ? atoll(env) : 2000;
  const int64_t cpuBefore = ThreadCpuTicks(tid);
  const auto start = Clock::now();
  SysSleep(static_cast<uint32_t>(idleMs));
  const int64_t cpuAfter = ThreadCpuTicks(tid);
  const double seconds = MsSince(start) / 1000.0;
  const double ticks = static_cast<double>(cpuAfter - cpuBefore);
  const double percent = ticks / sysconf(_SC_CLK_TCK) / seconds * 100;
  RecordProperty("IdleCpuPercent", std::to_string(percent));
  std::printf("idle worker: %.0f clock ticks over %.1f s = %.4f %% of a core\n", ticks, seconds, percent);
  EXPECT_EQ(loader->PassCount(), passes);  // not one pass while nothing changed
  EXPECT_LE(cpuAfter - cpuBefore, 1);
  // A change wakes it at once.
  loader->Timing()->SetSharedTime(12000);
  EXPECT_TRUE(testing_timing::Eventually([&] { return loader->PassCount() > passes; }));
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(12000); }));
}

// A playing show moves the time every frame; while the window of slides
// stays as it is, the worker is not woken for it. A time that moves the
// window wakes it at once, and so does a seek back.
TEST_F(SlideLoaderThreads, TimeMovingInsideTheWindowWakesNoPass) {
  // Slides of 5000 ms, 500 ms transitions: slide 0 alone is visible from
  // 500 to 5000, slide 1 from 5500 to 10000.
  Open(ShowText(4, 5000, 500), 1000);
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(1000); }));
  Settle();
  struct Step {
    double t;
    bool wakes;
  };
  const Step steps[] = {
      {1001, false}, {2500.5, false}, {4999, false}, {5000, false},  // slide 0 stays first
      {5600, true},                                                  // slide 1 is first now
      {6000, false}, {10000, false}, {10000.4, false},               // rounds to 10000
      {12000, true},                                                 // slide 2
      {3000, true},                                                  // back to slide 0
      {3001, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t);
    const int64_t passes = loader->PassCount();
    loader->Timing()->SetSharedTime(s.t);
    if (s.wakes) {
      EXPECT_TRUE(testing_timing::Eventually([&] { return loader->PassCount() > passes; }));
      ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(s.t); }));
      Settle();
    } else {
      // Give a wrongly woken worker the time to show it.
      SysSleep(30);
      EXPECT_EQ(loader->PassCount(), passes);
    }
  }
  // Many frames inside one slide: not one pass.
  const int64_t passes = loader->PassCount();
  for (int32_t i = 0; i < 500; ++i) loader->Timing()->SetSharedTime(3001 + i * 3.3);
  SysSleep(30);
  EXPECT_EQ(loader->PassCount(), passes);
  EXPECT_TRUE(received.InUse->CoversTime(4600));
  // The view still wakes it.
  SetView({0, 0, 640, 360});
  EXPECT_TRUE(testing_timing::Eventually([&] { return loader->PassCount() > passes; }));
}

TEST_F(SlideLoaderThreads, TheViewIsReadOnWakingAndSlidesAreMadeAgainAtItsSize) {
  struct Case {
    TRect view;
    TSize produced;
  };
  const Case cases[] = {
      {{0, 0, 5, 3}, {10, 10}},        // below 10 x 10: produced at 10 x 10
      {{0, 0, 0, 0}, {10, 10}},        // empty
      {{20, 30, 10, 0}, {10, 10}},     // inverted
      {{0, 0, 640, 360}, {640, 360}},  // a change after the start wakes the worker
      {{100, 50, 900, 650}, {800, 600}},
  };
  view = cases[0].view;
  Open(ShowText(3, 5000, 0), 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view.Right - c.view.Left << " x " << c.view.Bottom - c.view.Top);
    SetView(c.view);
    ASSERT_TRUE(testing_timing::Eventually([&] {
      const TSize s = loader->Producer()->Geometry().ViewSize;
      return s.Width == c.produced.Width && s.Height == c.produced.Height;
    }));
  }
  // The slides in the cache were made again at the last size: the last set
  // delivered holds slides of the new natural size.
  TFloatPoint natural;
  ASSERT_TRUE(loader->Producer()->GetSlideNaturalSize(natural));
  ASSERT_TRUE(PumpUntil([&] {
    if (received.InUse->Count() == 0) return false;
    for (int32_t i = 0; i < received.InUse->Count(); ++i)
      if (received.InUse->Item(i)->NaturalSize.X != natural.X || received.InUse->Item(i)->NaturalSize.Y != natural.Y)
        return false;
    return true;
  }));
  // Fill mode is handed on the same way.
  loader->SetFillMode(true);
  ASSERT_TRUE(testing_timing::Eventually([&] { return loader->Producer()->IsFillMode(); }));
}

TEST_F(SlideLoaderThreads, SlidesOfAnOldViewSizeAreMadeAgainAsTheProcessClockReachesTheirTime) {
  TVirtualClock clock;
  clock.Advance(1000);  // the last re-production lies long before
  Open(ShowText(3, 5000, 0), 1000);
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->Count() == 3; }));
  Settle();
  const int32_t made = produced.Count;
  SetView({0, 0, 640, 360});
  // One slide at once, then one each time 50 ms of the clock have passed:
  // the worker sleeps on the clock in between.
  const struct {
    int64_t advance;
    int32_t remade;
  } steps[] = {{0, 1}, {49, 1}, {1, 2}, {30, 2}, {20, 3}, {1000, 3}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "after +" << step.advance << " ms");
    if (step.remade < 3) {
      ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
    }
    clock.Advance(step.advance);
    ASSERT_TRUE(testing_timing::Eventually([&] { return produced.Count >= made + step.remade; }));
    Settle();
    EXPECT_EQ(produced.Count, made + step.remade);
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return received.InUse->Count() == 3 && received.InUse->Item(2) == produced.Snapshot().back(); }));
  TFloatPoint natural;
  ASSERT_TRUE(loader->Producer()->GetSlideNaturalSize(natural));
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(received.InUse->Item(i)->NaturalSize.X, natural.X) << i;
}

TEST_F(SlideLoaderThreads, AfterTerminateNothingIsDeliveredAndThePendingSetsAreReleased) {
  WarmUp();
  const int64_t before = LiveObjectCount();
  Open(ShowText(4, 1000, 0), 0);
  ASSERT_TRUE(testing_timing::Eventually([&] { return produced.Count >= 3; }));
  loader->Terminate();
  EXPECT_TRUE(loader->WaitFinished(5000));
  app->ProcessMessages();  // the post reaches a closed box
  EXPECT_TRUE(received.Sets.empty());
  TRef<TTiming> timing(loader->Timing());
  Release();
  source.Reset();
  timing->SetSharedTime(3000);  // the time outlives its loader and wakes nobody
  timing.Reset();
  Drop();
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST_F(SlideLoaderThreads, ALoaderNotStoppedInTimeIsParkedOnTheKillThreadAndReleasedOnceItsWorkerEnds) {
  TVirtualClock clock;
  auto gate = MakeRef<TEvent>();
  std::atomic<bool> inside{false};
  source = MakeSource(ShowText(3, 1000, 0));
  loader = MakeRef<TVekSlideLoader>(
      source.Get(), true, [] { return TRect{0, 0, 160, 90}; },
      [&](TSlideCache&, TDrawContainer*) {
        inside = true;
        gate->WaitFor(kInfiniteWait);  // a production that takes long
      },
      [](TSlidesCache*) {}, 0, 3);
  ASSERT_TRUE(testing_timing::Eventually([&] { return inside.load(); }));
  auto killer = MakeRef<TKillThread>(1000);
  // The engine's way: terminate, then hand over with waiting.
  loader->Terminate();
  killer->Add(TRef<TRefObject>(std::move(loader)), true);
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  clock.Advance(999);
  SysSleep(50);
  EXPECT_EQ(killer->ParkedCount(), 0);  // still waited for
  clock.Advance(1);
  ASSERT_TRUE(testing_timing::Eventually([&] { return killer->ParkedCount() == 1; }));
  // Later items go on meanwhile.
  std::atomic<int> disposed = 0;
  killer->Add(MakeRef<testing_objects::TProbeData>(&disposed), false);
  EXPECT_TRUE(testing_timing::Eventually([&] { return disposed == 1; }));
  EXPECT_GT(source->RefCount(), 1);  // the parked loader still holds the show
  // The production ends, the worker stops after it, a sweep releases it.
  gate->SetEvent();
  // (Watched through the show's count: asking the kill thread takes its
  // lock, which would start its sweep interval anew.)
  ASSERT_TRUE(testing_timing::Eventually([&] {
    clock.Advance(100);
    return source->RefCount() == 1;
  }));
  EXPECT_EQ(killer->ParkedCount(), 0);
  killer->Terminate();
  killer->Stop();
}

// A pass that raises is tried again by itself: the engine may wait for the
// very slide the pass was making, with the time standing still.
TEST_F(SlideLoaderThreads, APassThatRaisesOnceIsTriedAgainWithoutAChange) {
  std::atomic<int32_t> failures{0};
  source = MakeSource(ShowText(6, 1000, 0));
  loader = MakeRef<TVekSlideLoader>(
      source.Get(), true,
      [&] {
        if (failures > 0 && failures-- > 0) throw Exception(u"no view");
        return TRect{0, 0, 160, 90};
      },
      [this](TSlideCache&, TDrawContainer* c) { produced.Add(c); }, [this](TSlidesCache* set) { received.Take(set); },
      0, 3);
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(0); }));
  Settle();
  failures = 1;
  const int64_t passes = loader->PassCount();
  loader->Timing()->SetSharedTime(3500);
  // The time stays at 3500 from here on.
  const auto start = Clock::now();
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(3500); }));
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(failures, 0);
  EXPECT_GE(loader->PassCount(), passes + 2);
}

// A pass that always raises costs little: the worker tries ever less often
// and sleeps in between, the engine keeps the slides it has, and once the
// pass succeeds the show goes on without a change of the time.
TEST_F(SlideLoaderThreads, APassThatAlwaysRaisesLeavesTheWorkerAlmostIdle) {
  std::atomic<bool> failing{false};
  source = MakeSource(ShowText(6, 1000, 0));
  loader = MakeRef<TVekSlideLoader>(
      source.Get(), true,
      [&] {
        if (failing) throw Exception(u"no view");
        return TRect{0, 0, 160, 90};
      },
      [this](TSlideCache&, TDrawContainer* c) { produced.Add(c); }, [this](TSlidesCache* set) { received.Take(set); },
      0, 3);
  ASSERT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(0); }));
  Settle();
  const pid_t tid = produced.WorkerTid;
  ASSERT_NE(tid, 0);
  failing = true;
  const int64_t passes = loader->PassCount();
  loader->Timing()->SetSharedTime(3500);
  ASSERT_TRUE(testing_timing::Eventually([&] { return loader->PassCount() > passes; }));
  // Past the first retries (10 + 20 + ... + 1280 ms), a pass at most every
  // kLongestRetryMs.
  SysSleep(2600);
  const int64_t before = loader->PassCount();
  const int64_t cpuBefore = ThreadCpuTicks(tid);
  const auto start = Clock::now();
  SysSleep(3000);
  const int64_t cpuAfter = ThreadCpuTicks(tid);
  const int64_t tries = loader->PassCount() - before;
  std::printf("always raising: %lld passes, %lld clock ticks over %.1f s\n", static_cast<long long>(tries),
              static_cast<long long>(cpuAfter - cpuBefore), MsSince(start) / 1000.0);
  EXPECT_GE(tries, 1);  // still trying
  EXPECT_LE(tries, static_cast<int64_t>(MsSince(start)) / kLongestRetryMs + 1);
  EXPECT_LE(cpuAfter - cpuBefore, 2);
  EXPECT_EQ(loader->GetState(), TActiveMonitor::kRunning);
  app->ProcessMessages();
  EXPECT_TRUE(received.InUse->CoversTime(0));  // the slides in hand stay
  EXPECT_FALSE(received.InUse->CoversTime(3500));
  failing = false;
  EXPECT_TRUE(PumpUntil([&] { return received.InUse->CoversTime(3500); }));
}

TEST_F(SlideLoaderThreads, AnUnknownMessageKindIsAnAssertion) {
  Open(ShowText(2, 1000, 0), 0);
  try {
    loader->PostBox()->Send(2, nullptr);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"TVekSlideLoader.PostCallback: Unknown EventID");
  }
}

TEST_F(SlideLoaderThreads, AShowWithNothingToLoadProducesNothing) {
  for (const std::string& text : {std::string("[Main]\n[Times]\nopt_slidescount=0\n"),
                                 std::string("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=0\nopt_synchpos2=0\n"
                                             "[Slide1]\n[Slide2]\n")}) {
    Open(text, 0);
    loader->Timing()->SetSharedTime(500);
    Settle();
    app->ProcessMessages();
    EXPECT_EQ(produced.Count, 0);
    EXPECT_TRUE(received.Sets.empty());
    Finish();
  }
}

}  // namespace in_ovVekSlideLoader2Test
