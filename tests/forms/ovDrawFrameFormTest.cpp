// The draw-frame form: window input as frame dispatches inside one update
// bracket, one flush per outermost EndUpdate, the refresh and mouse polls
// (driven here by hand, with the test's clock and pointer), modal owners.
// A controller without window stands in for the native one; the
// application only provides the timers.
#include "forms/ovDrawFrameForm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "FormFakes.h"
#include "FrameFakes.h"
#include "app/ovTimer2.h"
#include "app/winApplication.h"
#include "foundation/ovException.h"

namespace in_ovDrawFrameFormTest {

using namespace form_test;
using drawer_test::Px;

namespace {

// A probe that paints its rectangle in Color on the form's surface.
class TFillHandler : public TProbeHandler {
 public:
  using TProbeHandler::TProbeHandler;
  void Paint(TFrameSurface& s) override {
    TRect r;
    GetClientRect(r);
    if (auto* ds = dynamic_cast<TDevDrawSurface*>(&s)) ds->FillRect(r, Color);
    Note("paint");
    if (onPaint) onPaint();
  }
  uint32_t Color = 0xFF0000FF;
  std::function<void()> onPaint;
};

class TFrameForm : public TDrawFrameForm {
 public:
  TFrameForm() : TDrawFrameForm(false, &kFakeController) {}
};

// Counts the form's own mouse events (form event 21).
class TEventCount : public TEventHandler {
 public:
  void HandleEvent(TRefObject*, int32_t, TRefObject*) override { ++Count; }
  int Count = 0;
};

}  // namespace

class DrawFrameFormWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    app_ = new TWinApplication();
    app_->HandleNeeded();
    factories_ = std::make_unique<TFakeFactories>();
    form = TRef<TFrameForm>::Adopt(new TFrameForm());
    form->TickCount = [this] { return now; };
    form->CursorPos = [this] { return cursor; };
    form->SetVisible(true);
    log.clear();
  }
  void TearDown() override {
    for (TProbeHandler* h : handlers) h->Release();
    form.Reset();
    LockFrames();  // frees what waits on the deferred list
    UnlockFrames();
    factories_.reset();
    FreeMultiTimer();  // its tick timer posts to this application
    app_->Done();
    app_->Release();
    SDL_Quit();
    EXPECT_EQ(FrameLock, 0);
    EXPECT_EQ(DeferredFreeCount(), 0);
  }
  // A filling handler on a new child of the root at (x, y).
  TFillHandler* Add(const std::string& name, int32_t x, int32_t y, TRect rect) {
    TDrawFrame* f = form->RootFrame()->InsertChild(form->RootFrame()->ChildCount());
    f->SetPosition(x, y);
    auto* h = new TFillHandler(&log, name, rect);
    h->SetFrame(f);
    handlers.push_back(h);
    return h;
  }
  // Begin and end one update bracket: the flush of whatever is pending.
  void Flush() {
    form->BeginUpdate(1);
    form->EndUpdate();
  }
  int Count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }
  Px At(int32_t x, int32_t y) { return FormPixel(form.Get(), x, y); }

  TWinApplication* app_ = nullptr;
  std::unique_ptr<TFakeFactories> factories_;
  TRef<TFrameForm> form;
  std::vector<TProbeHandler*> handlers;
  std::vector<std::string> log;
  uint32_t now = 1000;
  win32::POINT cursor{0, 0};
};

TEST_F(DrawFrameFormWindow, ChangesPaintOnceWhenTheOutermostBracketEnds) {
  TFillHandler* a = Add("a", 4, 4, {0, 0, 10, 10});
  TFillHandler* b = Add("b", 20, 4, {0, 0, 10, 10});
  form->BeginUpdate(1);
  form->BeginUpdate(1);
  a->Invalidate();
  b->Invalidate();
  form->EndUpdate();
  EXPECT_EQ(Count("a:paint"), 0);
  form->EndUpdate();
  EXPECT_EQ(Count("a:paint"), 1);
  EXPECT_EQ(Count("b:paint"), 1);
  EXPECT_EQ(At(4, 4), (Px{255, 0, 0}));
  EXPECT_EQ(At(29, 13), (Px{255, 0, 0}));
  EXPECT_EQ(At(2, 2), (Px{255, 255, 255}));  // the form's colour around them
  EXPECT_EQ(form->UpdateLock, 0);
  EXPECT_EQ(form->FormDevice()->Dirty, 0);
  // Nothing pending: a bracket paints nothing.
  Flush();
  EXPECT_EQ(Count("a:paint"), 1);
  // A moved frame repaints where it was and where it is.
  form->BeginUpdate(1);
  a->Frame->SetPosition(40, 30);
  form->EndUpdate();
  EXPECT_EQ(At(4, 4), (Px{255, 255, 255}));
  EXPECT_EQ(At(45, 35), (Px{255, 0, 0}));
}

// A control invalidated from inside its own Paint is not repainted by that
// pass; the frame stays marked and the next flush repaints it (the tree
// would otherwise never ask for an update pass again).
TEST_F(DrawFrameFormWindow, AnInvalidationDuringPaintWaitsForTheNextFlush) {
  TFillHandler* a = Add("a", 0, 0, {0, 0, 8, 8});
  TFillHandler* b = Add("b", 20, 0, {0, 0, 8, 8});
  int selfInvalidations = 1;
  a->onPaint = [&] {
    if (selfInvalidations-- > 0) a->Invalidate();
  };
  Flush();
  EXPECT_EQ(Count("a:paint"), 1);
  EXPECT_EQ(form->FormDevice()->Dirty, 0);
  log.clear();
  Flush();
  EXPECT_EQ(Count("a:paint"), 1);
  EXPECT_EQ(Count("b:paint"), 0);
  EXPECT_EQ(form->FormDevice()->UpdateRequested, 0);
  // Settled: later changes of other controls paint as usual, a stays.
  log.clear();
  form->BeginUpdate(1);
  b->Invalidate();
  form->EndUpdate();
  EXPECT_EQ(Count("b:paint"), 1);
  EXPECT_EQ(Count("a:paint"), 0);
  Flush();
  EXPECT_EQ(Count("b:paint"), 1);
}

TEST_F(DrawFrameFormWindow, ResizePaintsTheWholeClientAndTellsTheRoot) {
  Add("a", 0, 0, {0, 0, 8, 8});
  int32_t w = -1, h = -1;
  form->OnResize = [&](int32_t width, int32_t height) {
    w = width;
    h = height;
  };
  form->SetBoundsRect({0, 0, 90, 70});
  EXPECT_EQ(w, 90);
  EXPECT_EQ(h, 70);
  EXPECT_EQ(form->Surface()->Drawer()->Width(), 90);
  EXPECT_EQ(At(89, 69), (Px{255, 255, 255}));
  EXPECT_EQ(At(0, 0), (Px{255, 0, 0}));
  // A 0 x 0 client: nothing to paint, nothing breaks.
  form->SetBoundsRect({0, 0, 0, 0});
  EXPECT_EQ(w, 0);
  TFillHandler* b = Add("b", 0, 0, {0, 0, 8, 8});
  form->BeginUpdate(1);
  b->Invalidate();
  form->EndUpdate();
  EXPECT_EQ(form->UpdateLock, 0);
}

TEST_F(DrawFrameFormWindow, KeysReachOnKeyAndHandledOnesComeBackAsZero) {
  struct TCase {
    uint16_t key;
    uint8_t kind;
    bool handle;
    uint16_t expected;
  };
  const TCase cases[] = {
      {65, kkDown, true, 0},  {65, kkDown, false, 65}, {65, kkUp, true, 0},
      {u'x', kkChar, false, u'x'}, {0xFFFF, kkDown, false, 0xFFFF}, {0, kkDown, true, 0},
  };
  for (const TCase& c : cases) {
    std::vector<uint16_t> seen;
    form->OnKey = [&](TKeyboardData* k) {
      seen.push_back(k->KeyCode);
      EXPECT_EQ(k->Kind, c.kind);
      if (c.handle) k->Handled = 1;
    };
    uint16_t key = c.key;
    form->KeyEvent(0, key, c.kind);
    EXPECT_EQ(key, c.expected) << c.key;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.key);
  }
  // Without OnKey, or while a dispatch runs, the key is untouched.
  form->OnKey = nullptr;
  uint16_t key = 65;
  form->KeyEvent(0, key, kkDown);
  EXPECT_EQ(key, 65);
  int calls = 0;
  form->OnKey = [&](TKeyboardData* k) {
    ++calls;
    k->Handled = 1;
  };
  form->DispatchDepth = 1;
  form->KeyEvent(0, key, kkDown);
  form->DispatchDepth = 0;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(key, 65);
  EXPECT_EQ(form->UpdateLock, 0);
}

TEST_F(DrawFrameFormWindow, ShiftAloneRedispatchesTheMouse) {
  TFillHandler* a = Add("a", 0, 0, {0, 0, 30, 30});
  std::vector<TShiftState> shifts;
  a->onMouse = [&](TMouseEx& m) { shifts.push_back(m.Shift); };
  form->OnKey = [](TKeyboardData*) {};
  form->MouseEvent(0, 5, 5, mbNone, maMove);
  ASSERT_EQ(shifts.size(), 1u);
  uint16_t key = 16;
  form->KeyEvent(2, key, kkDown);
  ASSERT_EQ(shifts.size(), 2u);
  EXPECT_EQ(shifts[1] & 2, 2);
  // Holding it again changes nothing: no re-dispatch.
  form->KeyEvent(2, key, kkDown);
  EXPECT_EQ(shifts.size(), 2u);
  form->KeyEvent(0, key, kkUp);
  ASSERT_EQ(shifts.size(), 3u);
  EXPECT_EQ(shifts[2] & 2, 0);
}

TEST_F(DrawFrameFormWindow, PressOutsideTheClientNeitherCapturesNorReachesControls) {
  Add("a", 0, 0, {0, 0, 64, 48});
  Flush();
  log.clear();
  auto events = MakeRef<TEventCount>();
  form->Events()->AddHandler(feMouse, events.Get());
  struct TCase {
    int32_t x, y;
    bool covered;
  };
  const TCase cases[] = {{-5, 10, false},     {10, -1, false},          {64, 10, false},   {10, 48, false},
                         {10, 10, true},      {INT_MIN, INT_MAX, false}, {INT_MAX, 0, false}};
  int fired = 0;
  for (const TCase& c : cases) {
    Ctl(form.Get()).Covered = c.covered;
    form->MouseEvent(ssLeft, c.x, c.y, mbLeft, maPress);
    EXPECT_EQ(form->CaptureActive, 0) << c.x << "," << c.y;
    EXPECT_EQ(events->Count, ++fired);
    form->MouseEvent(0, c.x, c.y, mbLeft, maRelease);
    ++fired;
  }
  EXPECT_EQ(Count("a:mouse1/1@10,10"), 0);
  EXPECT_EQ(log.size(), 0u) << ::testing::PrintToString(log);
  form->Events()->RemoveHandler(feMouse, events.Get());
}

TEST_F(DrawFrameFormWindow, CapturedPressFollowsThePointerOutAndEndsOnRelease) {
  Add("a", 0, 0, {0, 0, 64, 48});
  form->MouseEvent(ssLeft, 10, 10, mbLeft, maPress);
  EXPECT_EQ(form->CaptureActive, 1);
  EXPECT_EQ(form->CaptureButton, uint32_t(mbLeft));
  EXPECT_TRUE(form->MouseTimer().Enabled());
  form->MouseEvent(ssLeft, 200, -30, mbNone, maMove);
  form->MouseEvent(0, 210, -40, mbLeft, maRelease);
  EXPECT_EQ(form->CaptureActive, 0);
  EXPECT_EQ(Count("a:mouse1/1@10,10"), 1);
  EXPECT_EQ(Count("a:mouse0/0@200,-30"), 1);
  EXPECT_EQ(Count("a:mouse2/1@210,-40"), 1);
  EXPECT_EQ(form->DispatchDepth, 0);
  EXPECT_EQ(form->UpdateLock, 0);
  // Input is ignored while disabled.
  form->InputDisabled = 1;
  form->MouseEvent(ssLeft, 10, 10, mbLeft, maPress);
  TWheelInput wheel;
  wheel.VerticalSteps = INT_MAX;
  EXPECT_FALSE(form->MouseWheel(0, 10, 10, wheel));
  EXPECT_EQ(form->CaptureActive, 0);
}

TEST_F(DrawFrameFormWindow, MousePollReleasesALostCaptureAndNoticesLeaving) {
  Add("a", 0, 0, {0, 0, 64, 48});
  Ctl(form.Get()).Captured = true;
  form->MouseEvent(ssLeft | ssRight, 10, 10, mbRight, maPress);
  ASSERT_EQ(form->CaptureActive, 1);
  // Another window took the capture; the button is still down, the
  // pointer inside.
  Ctl(form.Get()).Captured = false;
  cursor = {100 + 12, 200 + 13};
  log.clear();
  form->MouseTick();
  EXPECT_EQ(form->CaptureActive, 0);
  EXPECT_EQ(Count("a:mouse2/4@12,13"), 1);
  EXPECT_TRUE(form->MouseTimer().Enabled());  // still inside: keeps polling
  // The pointer leaves: the hovered control gets MouseLeave, the poll stops.
  cursor = {100 + 500, 200 + 13};
  form->MouseTick();
  EXPECT_EQ(Count("a:leave"), 1);
  EXPECT_FALSE(form->MouseTimer().Enabled());
  EXPECT_EQ(form->DispatchDepth, 0);
  EXPECT_EQ(form->UpdateLock, 0);
}

TEST_F(DrawFrameFormWindow, RefreshTickForcesAFlushOnlyAfterHalfAnInterval) {
  ASSERT_NE(form->RefreshTimer(), nullptr);
  const int32_t interval = form->RefreshTimer()->GetInterval();
  EXPECT_EQ(interval, form->RefreshInterval());
  EXPECT_GE(interval, 1);
  EXPECT_LE(interval, 16);
  struct TCase {
    uint32_t last, now;
    bool flush;
  };
  const TCase cases[] = {
      {1000, 1000, false},
      {1000, 1000 + uint32_t(interval) / 2, false},
      {1000, 1000 + uint32_t(interval) / 2 + 1, true},
      {0xFFFFFFF0u, 0x10u, true},  // across the wrap of the 32-bit tick
  };
  TFillHandler* a = Add("a", 0, 0, {0, 0, 8, 8});
  Flush();
  for (const TCase& c : cases) {
    log.clear();
    form->LastPaintTick = c.last;
    now = c.now;
    ASSERT_TRUE(a->QueueUpdate());
    EXPECT_TRUE(form->RefreshTimer()->GetEnabled());
    form->RefreshTick();
    EXPECT_EQ(Count("a:update"), c.flush ? 1 : 0) << c.now;
    if (c.flush) {
      EXPECT_EQ(form->LastPaintTick, c.now);
      EXPECT_FALSE(form->RefreshTimer()->GetEnabled());  // the queue ran empty
    }
    Flush();
    form->ForcePaint = 0;
  }
}

TEST_F(DrawFrameFormWindow, ModalOwnerKeepsPaintingIgnoresInputAndGetsItsLockBack) {
  TFillHandler* a = Add("a", 0, 0, {0, 0, 64, 48});
  for (int32_t held : {2, 0}) {
    auto dialog = TRef<TFrameForm>::Adopt(new TFrameForm());
    for (int i = 0; i < held; ++i) form->BeginUpdate(1);  // nested brackets, as in a click
    a->Invalidate();
    log.clear();
    bool ran = false;
    Ctl(dialog.Get()).OnModal = [&] {
      ran = true;
      EXPECT_EQ(form->UpdateLock, 0);
      EXPECT_GT(form->DispatchDepth, 0);
      // The owner's pending change was painted when its lock was released.
      EXPECT_EQ(Count("a:paint"), held > 0 ? 1 : 0);
      form->MouseEvent(ssLeft, 5, 5, mbLeft, maPress);
      uint16_t key = 65;
      form->OnKey = [](TKeyboardData* k) { k->Handled = 1; };
      form->KeyEvent(0, key, kkDown);
      EXPECT_EQ(key, 65);
    };
    dialog->ShowModal(form.Get());
    EXPECT_TRUE(ran);
    EXPECT_EQ(Count("a:mouse1/1@5,5"), 0);
    EXPECT_EQ(form->DispatchDepth, 0);
    EXPECT_EQ(form->UpdateLock, held);
    for (int i = 0; i < held; ++i) form->EndUpdate();
    // Without an owner the modal show has nothing to guard.
    ran = false;
    Ctl(dialog.Get()).OnModal = [&] { ran = true; };
    dialog->ShowModal(nullptr);
    EXPECT_TRUE(ran);
  }
  EXPECT_EQ(FrameLock, 0);
}

TEST_F(DrawFrameFormWindow, UnmatchedEndUpdateAndUnknownNotifierEventsAreAssertions) {
  EXPECT_THROW(form->EndUpdate(), EAssertionFailed);
  EXPECT_THROW(form->PostmanEvent(2), EAssertionFailed);
  form->PostmanEvent(0);
  EXPECT_EQ(form->UpdateLock, 1);
  form->PostmanEvent(1);
  EXPECT_EQ(form->UpdateLock, 0);
  EXPECT_EQ(form->ReleaseUpdateLock(), 0);
}

// 500 random tree changes (move, show, hide, clip, insert, dispose, recolour)
// in brackets of a few: after each flush the back buffer equals a full
// repaint of the tree into a fresh buffer, pixel for pixel.
TEST_F(DrawFrameFormWindow, FlushedTreeEqualsAFullRepaint) {
  std::mt19937 rng(19);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  std::vector<TFillHandler*> live;
  auto insert = [&](TDrawFrame* parent) {
    TDrawFrame* f = parent->InsertChild(pick(0, parent->ChildCount()));
    f->SetPosition(pick(-10, 60), pick(-10, 44));
    auto* h = new TFillHandler(nullptr, "", {0, 0, pick(1, 30), pick(1, 24)});
    h->Color = 0xFF000000u | uint32_t(pick(0, 0xFFFFFF));
    h->SetFrame(f);
    handlers.push_back(h);
    live.push_back(h);
  };
  for (int i = 0; i < 6; ++i) insert(form->RootFrame());
  Flush();
  int changes = 0, flushes = 0;
  while (changes < 500) {
    form->BeginUpdate(1);
    for (int k = pick(1, 4); k > 0 && changes < 500; --k, ++changes) {
      // Handlers whose frame went with an ancestor are unbound.
      std::erase_if(live, [](TFillHandler* h) { return h->Frame == nullptr; });
      if (live.empty()) {
        insert(form->RootFrame());
        continue;
      }
      TFillHandler* h = live[size_t(pick(0, int32_t(live.size()) - 1))];
      switch (pick(0, 7)) {
        case 0: h->Frame->SetPosition(pick(-20, 70), pick(-20, 50)); break;
        case 1: h->Frame->SetVisible(false); break;
        case 2: h->Frame->SetVisible(true); break;
        case 3: {
          const int32_t l = pick(-5, 20), t = pick(-5, 15);
          h->Frame->SetClip({l, t, l + pick(0, 30), t + pick(0, 20)}, pick(0, 1) == 1);
          break;
        }
        case 4:
        case 5: insert(pick(0, 2) == 0 ? form->RootFrame() : h->Frame); break;
        case 6:
          if (live.size() > 3) {
            std::erase(live, h);
            std::erase(handlers, static_cast<TProbeHandler*>(h));
            h->Release();
          }
          break;
        default:
          h->Color = 0xFF000000u | uint32_t(pick(0, 0xFFFFFF));
          h->Invalidate();
          break;
      }
    }
    form->EndUpdate();
    ++flushes;
    // The whole tree painted afresh.
    auto fresh = MakeRef<drawer_test::TMemDrawer>();
    fresh->SetTarget(1, {0, 0, form->Width(), form->Height()});
    auto surface = MakeRef<TDevDrawSurface>(fresh.Get());
    surface->OnPaint = [&](TDevDrawSurface* s) {
      s->FillRect({0, 0, form->Width(), form->Height()}, form->FormColor());
      form->FormDevice()->PaintFrames(*s, form->RootFrame(), {0, 0}, {0, 0, form->Width(), form->Height()});
    };
    surface->Paint({0, 0, form->Width(), form->Height()});
    auto* got = static_cast<TSysDevDrawer*>(form->Surface()->Drawer())->Buffer();
    int bad = 0;
    for (int32_t y = 0; y < form->Height() && bad == 0; ++y)
      for (int32_t x = 0; x < form->Width(); ++x)
        if (!(drawer_test::At(got, x, y) == drawer_test::At(fresh->Buffer(), x, y))) {
          ADD_FAILURE() << "flush " << flushes << " after " << changes << " changes differs at " << x << "," << y;
          ++bad;
          break;
        }
    if (bad) break;
  }
  EXPECT_GE(flushes, 100);
}

// Every key code in every kind, wheel steps at the int32 limits and points
// near them: answered, nothing left locked.
TEST_F(DrawFrameFormWindow, AnyKeyWheelOrPointIsAnsweredAndUnlocks) {
  Add("a", 0, 0, {0, 0, 64, 48});
  Flush();
  int handled = 0;
  form->OnKey = [&](TKeyboardData* k) {
    if (k->KeyCode % 2 == 0) {
      k->Handled = 1;
      ++handled;
    }
  };
  for (uint32_t code = 0; code <= 0xFFFF; ++code)
    for (uint8_t kind : {kkDown, kkChar, kkUp}) {
      uint16_t key = uint16_t(code);
      form->KeyEvent(0x0F, key, kind);
      ASSERT_EQ(key, code % 2 == 0 ? 0 : code);
    }
  EXPECT_EQ(handled, 3 * 0x8000);
  for (int32_t v : {INT_MIN, -1, 1, INT_MAX}) {
    TWheelInput wheel;
    wheel.VerticalSteps = v;
    wheel.VerticalAmount = float(v);
    form->MouseEvent(0, 5, 5, mbNone, maMove);
    form->MouseWheel(0, 5, 5, wheel);
  }
  for (int32_t x : {INT_MIN, INT_MIN + 1, -1, INT_MAX - 1, INT_MAX})
    for (int32_t y : {INT_MIN, 0, INT_MAX}) {
      form->MouseEvent(ssLeft, x, y, mbLeft, maPress);
      form->MouseEvent(0, x, y, mbLeft, maRelease);
    }
  EXPECT_EQ(form->UpdateLock, 0);
  EXPECT_EQ(form->DispatchDepth, 0);
  EXPECT_EQ(form->CaptureActive, 0);
}

// 100,000 controls on one form: placed, painted, hit and disposed, the last
// first and the first first (neither order may cost a pass over the
// remaining siblings per control).
TEST_F(DrawFrameFormWindow, HundredThousandChildren) {
  for (const bool firstFirst : {false, true}) {
    SCOPED_TRACE(firstFirst);
    for (int32_t i = 0; i < 100000; ++i) Add("", i % 64, (i / 64) % 48, {0, 0, 1, 1});
    for (TProbeHandler* h : handlers) static_cast<TFillHandler*>(h)->Color = 0xFF00FF00;
    Flush();
    EXPECT_EQ(At(63, 47), (Px{0, 255, 0}));
    form->MouseEvent(ssLeft, 10, 10, mbLeft, maPress);
    form->MouseEvent(0, 10, 10, mbLeft, maRelease);
    EXPECT_EQ(form->UpdateLock, 0);
    if (firstFirst) {
      for (TProbeHandler* h : handlers) h->Release();
    } else {
      for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) (*it)->Release();
    }
    handlers.clear();
    Flush();
    EXPECT_EQ(form->RootFrame()->ChildCount(), 0);
    EXPECT_EQ(At(63, 47), (Px{255, 255, 255}));
  }
}

}  // namespace in_ovDrawFrameFormTest
