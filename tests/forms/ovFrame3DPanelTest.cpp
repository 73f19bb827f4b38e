// The frame loop on an injected clock (time across pauses and stalls, modal
// forms, services going away, failing frames), the display switch, and the
// 3D panel's view, paint and click.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/udCommandLine.h"
#include "app/udScreen.h"
#include "app/winApplication.h"
#include "forms/FormServicesFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDevDrawSurface.h"
#include "forms/ovFrame3DPanel.h"
#include "foundation/ovException.h"

namespace in_ovFrame3DPanelTest {

namespace {

// A running application on SDL's offscreen driver, an animator on fake
// services and a clock the frames advance.
class PlayAnimator : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    app = new TWinApplication();
    app->HandleNeeded();
    services = MakeRef<TFakeFormServices>();
    animator = MakeRef<TPlayAnimator>(services.Get(), [this] { return now; });
    animator->OnFrame = [this](double time, bool paused) {
      times.push_back(time);
      EXPECT_FALSE(paused);
      const size_t i = times.size() - 1;
      now += i < work.size() ? work[i] : 10;
      if (onFrame) onFrame(i);
      // Never more than a few frames, whatever goes wrong.
      if (times.size() >= stopAfter || times.size() > 100) animator->SetPaused(true);
    };
  }
  void TearDown() override {
    if (animator) {
      animator->SetPaused(true);
      animator = nullptr;
    }
    services = nullptr;
    app->Done();
    app->Release();
    ShutdownDrain = TShutdownDrain();
  }
  // Resumes and lets the posted event run the loop until it pauses.
  void Run(size_t frames) {
    stopAfter = times.size() + frames;
    animator->SetPaused(false);
    app->ProcessMessages();
    EXPECT_FALSE(animator->LoopActive);
  }

  TWinApplication* app = nullptr;
  TRef<TFakeFormServices> services;
  TRef<TPlayAnimator> animator;
  double now = 5000;
  std::vector<double> times;
  std::vector<double> work;  // milliseconds each frame takes, 10 by default
  size_t stopAfter = 0;
  std::function<void(size_t)> onFrame;
};

TEST_F(PlayAnimator, StartsPausedWithTheDisplaysInterval) {
  EXPECT_TRUE(animator->Paused);
  EXPECT_FALSE(animator->LoopActive);
  EXPECT_EQ(animator->FrameInterval, T3DScreen::FrameIntervalOf(Screen()->RefreshRate()));
  app->ProcessMessages();
  EXPECT_TRUE(times.empty());
}

TEST_F(PlayAnimator, TimeContinuesAcrossAPause) {
  Run(3);
  EXPECT_EQ(times, (std::vector<double>{0, 10, 20}));
  now += 1000;  // paused for a second
  Run(3);
  EXPECT_EQ(times, (std::vector<double>{0, 10, 20, 20, 30, 40}));
}

TEST_F(PlayAnimator, StallsLongerThanThreeFramesAreDropped) {
  animator->FrameInterval = 15;
  struct Case {
    double Stall;
    std::vector<double> Times;
  };
  const Case cases[] = {
      {200, {0, 10, 10, 20}},  // dropped: the next frame keeps the time
      {50, {0, 10, 10, 20}},   // 50 ms is the least that counts as a stall
      {49, {0, 10, 59, 69}},   // above 3 intervals but under 50 ms: kept
      {14, {0, 10, 24, 34}},
  };
  for (const Case& c : cases) {
    times.clear();
    animator->Time = 0;
    work = {10, c.Stall, 10, 10};
    Run(4);
    EXPECT_EQ(times, c.Times) << c.Stall;
  }
}

// After each frame the loop asks when the next one is due: it sleeps on
// the message queue until then, handles what comes meanwhile and asks
// again, so that a message that changes the answer wakes it at once and one
// that does not leaves it asleep. An answer within the frame's period, or
// none, leaves the loop at its period.
TEST_F(PlayAnimator, TheLoopSleepsUntilTheNextFrameIsDueAndAsksAgainAfterEachMessage) {
  double wakeAt = 0;          // the answer
  bool messageClears = false;  // a message makes the next frame due at once
  struct TCounter : TRefObject {
    int32_t Count = 0;
    std::function<void()> OnGot;
    void Got(TRefObject*, uint32_t, TRefObject*) {
      ++Count;
      if (OnGot) OnGot();
    }
  };
  auto counter = MakeRef<TCounter>();
  counter->OnGot = [&] {
    if (messageClears) wakeAt = 0;
  };
  const uint32_t id = app->AddNewHandler(TEventMethod::Of<&TCounter::Got>(counter.Get()));
  animator->FrameInterval = 15;
  animator->NextFrameAt = [&] { return wakeAt; };
  double messageAt = -1;  // a clock time at which a message comes
  std::vector<int32_t> waits;
  animator->Wait = [&](int32_t ms) {
    waits.push_back(ms);
    if (messageAt >= now && messageAt <= now + ms) {
      now = messageAt;
      messageAt = -1;
      app->PostEvent(id, nullptr);
      return true;
    }
    now += ms;
    return false;
  };
  struct Case {
    const char* what;
    double due;        // after the frame's start; 0 none
    double message;    // after the frame's start; -1 none
    bool clears;       // the message makes the next frame due at once
    std::vector<double> times;
    std::vector<int32_t> waits;
  };
  const Case cases[] = {
      {"nothing ahead: the period", 0, -1, false, {0, 15}, {5}},
      {"sleeps until the frame is due", 200, -1, false, {0, 200}, {5, 185}},
      {"a fraction of a millisecond is waited whole", 200.4, -1, false, {0, 201}, {5, 186}},
      {"a message that makes it due wakes it at once", 200, 60, true, {0, 60}, {5, 185}},
      {"a message that leaves it: asleep on", 200, 60, false, {0, 200}, {5, 185, 140}},
      {"a message in the period that makes it due", 200, 12, true, {0, 15}, {5, 3}},
      {"due within the period: the period", 12, -1, false, {0, 15}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    times.clear();
    waits.clear();
    animator->Time = 0;
    messageClears = c.clears;
    const int32_t before = counter->Count;
    onFrame = [&](size_t i) {
      const double start = now - 10;  // the frame took 10 ms
      wakeAt = i == 0 && c.due > 0 ? start + c.due : 0;
      if (i == 0 && c.message >= 0) messageAt = start + c.message;
    };
    Run(2);
    EXPECT_EQ(times, c.times);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(counter->Count - before, c.message >= 0 ? 1 : 0);
  }
  animator->NextFrameAt = nullptr;
  app->RemoveHandler(id, TEventMethod::Of<&TCounter::Got>(counter.Get()));
}

TEST_F(PlayAnimator, ResumingInsideTheLoopPostsNothing) {
  std::vector<bool> changes;
  animator->OnPausedChanged = [&](TPlayAnimator* a) { changes.push_back(a->Paused); };
  onFrame = [&](size_t i) {
    if (i == 1) {
      animator->SetPaused(true);
      animator->SetPaused(false);  // only clears the flag: the loop goes on
    }
  };
  Run(4);
  EXPECT_EQ(times.size(), 4u);
  EXPECT_EQ(changes, (std::vector<bool>{false, true, false, true}));
  app->ProcessMessages();  // no second event waits
  EXPECT_EQ(times.size(), 4u);
}

TEST_F(PlayAnimator, FailingFramesDoNotStopTheLoop) {
  onFrame = [](size_t i) {
    if (i < 2) throw std::runtime_error("frame failed");
  };
  Run(4);
  EXPECT_EQ(times, (std::vector<double>{0, 10, 20, 30}));
}

TEST_F(PlayAnimator, AModalFormPausesInsteadOfLooping) {
  std::vector<bool> changes;
  animator->OnPausedChanged = [&](TPlayAnimator* a) { changes.push_back(a->Paused); };
  auto dialog = MakeRef<TFakeFormServices>();
  dialog->modal = [&](TFormServices*) {
    animator->SetPaused(false);  // the event waits while the dialog runs
    app->ProcessMessages();
    return true;
  };
  EXPECT_TRUE(dialog->RunModal(services.Get()));
  EXPECT_TRUE(times.empty());
  EXPECT_TRUE(animator->Paused);
  EXPECT_FALSE(animator->LoopActive);
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
  // Without the dialog the loop runs again.
  Run(2);
  EXPECT_EQ(times.size(), 2u);
}

TEST_F(PlayAnimator, ServicesGoingAwayEndTheLoopAfterTheFrame) {
  onFrame = [&](size_t i) {
    if (i == 1) services = nullptr;
  };
  Run(10);
  EXPECT_EQ(times.size(), 2u);
  EXPECT_TRUE(animator->Detached);
  EXPECT_EQ(animator->Services, nullptr);
  EXPECT_FALSE(animator->Paused);
}

TEST_F(PlayAnimator, ReleasingARunningAnimatorIsAnInternalError) {
  animator->SetPaused(false);  // the event is posted, the loop requested
  TPlayAnimator* running = animator.Detach();
  EXPECT_THROW(running->Release(), EAssertionFailed);
  app->ProcessMessages();  // the event finds no handler
  EXPECT_TRUE(times.empty());
}

TEST(ovFrame3DPanel, DisplaySwitchSelectsAMonitorElseThePrimary) {
  struct Case {
    const char16_t* CommandLine;
    int32_t Monitors, Primary;
    int32_t Expected;
  };
  const Case cases[] = {
      {u"p -display 2", 2, 0, 1},
      {u"p -display 1", 2, 1, 0},
      {u"p -display 2", 2, 1, 1},
      {u"p -display 5", 2, 1, 1},
      {u"p -display 0", 2, 1, 1},
      {u"p -display x", 2, 1, 1},
      {u"p -display -5", 2, 1, 1},
      {u"p -display 99999999999", 2, 1, 1},
      {u"p -display -2147483648", 2, 1, 1},
      {u"p -display", 2, 1, 1},
      {u"p", 2, 1, 1},
      {u"p -display 3", 3, 0, 2},
      {u"p -display 7", 3, 0, 0},
      {u"p -display 7", 3, 2, 2},
      {u"p -display 1", 0, -1, 0},  // no monitors known
      {u"p -display 2", 1, 0, 0},
  };
  for (const Case& c : cases) {
    auto store = MakeRef<TCommandsStorage>();
    ParseCommandLine(c.CommandLine, nullptr, store.Get());
    EXPECT_EQ(GetDisplayMonitorIndex(store.Get(), c.Monitors, c.Primary), c.Expected)
        << ToUTF8(String(c.CommandLine)) << " on " << c.Monitors;
  }
  EXPECT_EQ(GetDisplayMonitorIndex(nullptr, 2, 1), 1);
}

// ---- Panel

// A software drawer that paints nothing.
class TFlatDrawer : public TDevDrawer {
 public:
  void FillRect(const TRect&, uint32_t) override {}
  void DrawBitmap(TImage*, const TRect&, TImagePlacement&) override {}
};

class TProbePanel : public TFrame3DPanel {
 public:
  using TFrame3DPanel::TFrame3DPanel;
  void Draw3D(T3DScreen* screen, const TRect& rect, const TRect& clip) override {
    TFrame3DPanel::Draw3D(screen, rect, clip);
    calls.push_back({rect, clip});
    if (fail) throw std::runtime_error("scene failed");
  }
  void PositionChanged() override { ++moved; }
  struct Call {
    TRect Rect, Clip;
  };
  std::vector<Call> calls;
  bool fail = false;
  int moved = 0;
};

class TPlainControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
};

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

class Panel3D : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = MakeRef<TFakeDevice>();
    root = new TPlainControl(TDrawFrame::CreateRoot(dev.Get()));
    root->SetSize(400, 300);
    form->SetRootControl(root);
    owner = new TPlainControl(root->CreateChildFrame());
    owner->SetPosition(10, 5);
    owner->SetSize(300, 200);
    panel = TFormComponent::Create<TProbePanel>(owner, false, false, false);
    panel->SetPosition(30, 20);
    panel->SetSize(100, 50);
    dev->UpdateFrames(root->Frame, {0, 0}, {0, 0, 400, 300});
  }
  void TearDown() override {
    root->Release();
    LockFrames();
    UnlockFrames();
  }
  TRef<TFakeDevice> dev;
  TRef<TFakeFormServices> form = MakeRef<TFakeFormServices>();
  TFrameControl* root = nullptr;
  TFrameControl* owner = nullptr;
  TProbePanel* panel = nullptr;
};

TEST(ovFrame3DPanel, ViewMapsPanelPixelsOntoItsRectangle) {
  const TViewParams v = TFrame3DPanel::PanelView(TRect{100, 50, 740, 410});
  EXPECT_TRUE(SameRect(v.Viewport, TRect{100, 50, 740, 410}));
  EXPECT_EQ(v.LogicalRect.Left, 0.0f);
  EXPECT_EQ(v.LogicalRect.Top, 0.0f);
  EXPECT_EQ(v.LogicalRect.Right, 640.0f);
  EXPECT_EQ(v.LogicalRect.Bottom, 360.0f);
  EXPECT_EQ(v.LogicalSize.X, 640.0f);
  EXPECT_EQ(v.LogicalSize.Y, 360.0f);
  EXPECT_EQ(v.Translation.X, 0.0f);
  EXPECT_DOUBLE_EQ(v.ShiftX, 0.3125);
  EXPECT_DOUBLE_EQ(v.ShiftY, 100.0 / 360.0);
}

class Panel3DGpu : public Panel3D {};

TEST_F(Panel3DGpu, PaintsOnlyThrough3DDrawersAndInsideTheClip) {
  // A GDI-drawn form shows nothing of the panel.
  auto flat = MakeRef<TFlatDrawer>();
  auto flatSurface = MakeRef<TDevDrawSurface>(flat.Get());
  flatSurface->SetClip({0, 0, 400, 300});
  panel->Paint(*flatSurface);
  EXPECT_TRUE(panel->calls.empty());
  EXPECT_EQ(panel->GetScreen(), nullptr);

  TRef<TRendererDevice> device = TRef<T3DEngine>(Engine3D())->CreateOffscreenDevice(400, 300);
  auto drawer = MakeRef<TDev3DDrawer>(device.Get());
  drawer->SetTarget(1, {0, 0, 400, 300});
  T3DScreen* screen = drawer->Screen();
  ASSERT_TRUE(screen->DeviceReady());
  auto surface = MakeRef<TDevDrawSurface>(drawer.Get());
  const TViewParams before = screen->GetViewState();
  struct Case {
    TRect SurfaceClip;
    bool Drawn;
    TRect Clip;
  };
  const Case cases[] = {
      {{0, 0, 400, 300}, true, {40, 25, 140, 75}},
      {{100, 0, 400, 60}, true, {100, 25, 140, 60}},
      {{140, 0, 400, 300}, false, {}},  // touches the right edge only
      {{0, 0, 0, 0}, false, {}},
  };
  TViewParams seen;
  panel->OnDraw3D = [&](T3DScreen* s, const TRect&) { seen = s->GetViewState(); };
  for (const Case& c : cases) {
    panel->calls.clear();
    surface->SetClip(c.SurfaceClip);
    panel->Paint(*surface);
    ASSERT_EQ(panel->calls.size(), c.Drawn ? 1u : 0u);
    if (!c.Drawn) continue;
    EXPECT_TRUE(SameRect(panel->calls[0].Rect, TRect{40, 25, 140, 75}));
    EXPECT_TRUE(SameRect(panel->calls[0].Clip, c.Clip));
    // Drawn in the panel's view; the screen's own view comes back after.
    EXPECT_TRUE(SameRect(seen.Viewport, TRect{40, 25, 140, 75}));
    EXPECT_TRUE(SameRect(screen->GetViewState().Viewport, before.Viewport));
  }
  // A failing scene is swallowed; the next paint runs again.
  panel->fail = true;
  panel->calls.clear();
  surface->SetClip({0, 0, 400, 300});
  EXPECT_NO_THROW(panel->Paint(*surface));
  EXPECT_NO_THROW(panel->Paint(*surface));
  EXPECT_EQ(panel->calls.size(), 2u);
  EXPECT_TRUE(SameRect(screen->GetViewState().Viewport, before.Viewport));
}

TEST_F(Panel3D, LeftPressClicksAtOnce) {
  int clicks = 0;
  struct TCount : TEventHandler {
    int* n;
    explicit TCount(int* c) : n(c) {}
    void HandleEvent(TRefObject*, int32_t tag, TRefObject*) override {
      if (tag == ceClick) ++*n;
    }
  };
  auto h = MakeRef<TCount>(&clicks);
  panel->GetEvents()->AddHandler(ceClick, h.Get());
  struct Case {
    uint8_t Kind;
    uint32_t Button;
    bool Captured;
    int Clicks;
  };
  const Case cases[] = {
      {mkPress, mbLeft, false, 1}, {mkRelease, mbLeft, false, 0}, {mkPress, mbRight, false, 0},
      {mkPress, mbLeft, true, 0},  {mkDoubleClick, mbLeft, false, 0}, {mkMove, 0, false, 0},
  };
  for (const Case& c : cases) {
    clicks = 0;
    auto m = MakeRef<TMouseEx>();
    m->Kind = c.Kind;
    m->Button = c.Button;
    m->Captured = c.Captured;
    panel->MouseEvent(*m);
    EXPECT_EQ(clicks, c.Clicks) << int(c.Kind) << "/" << c.Button << "/" << c.Captured;
  }
}

TEST_F(Panel3D, MovesOfThePanelOrAnAncestorAreReported) {
  // Placing the tree moved the panel once already.
  EXPECT_EQ(panel->moved, 1);
  owner->SetPosition(12, 5);
  dev->UpdateFrames(root->Frame, {0, 0}, {0, 0, 400, 300});
  EXPECT_GE(panel->moved, 2);
  panel->moved = 0;
  owner->FireEvent(ceMoved, nullptr);
  root->FireEvent(ceMoved, nullptr);
  panel->FireEvent(ceMoved, nullptr);
  EXPECT_EQ(panel->moved, 3);
  auto* sibling = new TPlainControl(owner->CreateChildFrame());
  sibling->GetEvents()->AddHandler(ceMoved, panel);
  sibling->FireEvent(ceMoved, nullptr);  // not above the panel
  EXPECT_EQ(panel->moved, 3);
}

}  // namespace

}  // namespace in_ovFrame3DPanelTest
