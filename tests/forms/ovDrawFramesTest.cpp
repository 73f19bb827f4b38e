// The frame tree: marking, the update and paint passes, hit testing, mouse
// routing with capture, deferred updates and deferred freeing.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "forms/FrameFakes.h"
#include "foundation/ovException.h"

namespace in_ovDrawFramesTest {

namespace {

bool Same(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// What a walk over every frame paints, passing over nothing: the handlers
// whose rectangle meets the clip, in paint order (small coordinates only).
void FullWalk(TDrawFrame* f, TPoint origin, TRect clip, std::vector<TFrameHandler*>& out) {
  if (!TDrawFrame::IsVisible(f)) return;
  origin = {origin.X + f->X, origin.Y + f->Y};
  if (TDrawFrame::IsClipping(f)) {
    TRect r = RectOffsetPoint(f->ClipRect, origin);
    if (!IntersectRect(r, clip)) return;
    clip = r;
  }
  if (f->Handler) {
    TRect r = EmptyRect;
    if (f->Flags & dfInvalid) f->Handler->GetClientRect(r);
    else r = f->PaintRect;
    r = RectOffsetPoint(r, origin);
    if (IntersectRect(r, clip)) out.push_back(f->Handler);
  }
  for (int32_t i = 0; i < f->ChildCount(); ++i) FullWalk(f->Child(i), origin, clip, out);
}

class FrameTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = MakeRef<TFakeDevice>();
    root = TDrawFrame::CreateRoot(dev.Get());
  }
  void TearDown() override {
    if (root) root->Release();
    for (TProbeHandler* h : handlers) h->Release();
    LockFrames();
    UnlockFrames();
    EXPECT_EQ(FrameLock, 0);
    EXPECT_EQ(DeferredFreeCount(), 0);
  }
  // A handler on a new last child of parent at (x, y) painting rect.
  TProbeHandler* Add(TDrawFrame* parent, const std::string& name, int32_t x, int32_t y, TRect rect) {
    TDrawFrame* f = parent->InsertChild(parent->ChildCount());
    f->SetPosition(x, y);
    auto* h = new TProbeHandler(&log, name, rect);
    h->SetFrame(f);
    handlers.push_back(h);
    return h;
  }
  void Flush(TRect visible = {0, 0, 64, 48}) { dev->UpdateFrames(root, {0, 0}, visible); }

  TRef<TFakeDevice> dev;
  TDrawFrame* root = nullptr;
  std::vector<TProbeHandler*> handlers;
  std::vector<std::string> log;
};

TEST_F(FrameTree, MarkingTwoFramesOfOneBranchAsksForOnePass) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 10, 10});
  TProbeHandler* b = Add(a->Frame, "b", 2, 2, {0, 0, 4, 4});
  Flush();
  dev->passRequests = 0;
  a->Invalidate();
  b->Invalidate();
  b->Frame->SetPosition(3, 3);
  EXPECT_EQ(dev->passRequests, 1);
  Flush();
  b->Invalidate();
  EXPECT_EQ(dev->passRequests, 2);
}

TEST_F(FrameTree, UpdatePassReportsOldAndNewAreaOfAMovedFrame) {
  TProbeHandler* a = Add(root, "a", 5, 6, {0, 0, 10, 10});
  Flush();
  EXPECT_TRUE(Same(dev->TakeDirty(), {5, 6, 15, 16}));
  a->Frame->SetPosition(20, 6);
  Flush();
  ASSERT_EQ(dev->rects.size(), 2u);
  EXPECT_TRUE(Same(dev->rects[0], {5, 6, 15, 16}));
  EXPECT_TRUE(Same(dev->rects[1], {20, 6, 30, 16}));
  // Nothing changed: nothing reported.
  dev->rects.clear();
  Flush();
  EXPECT_TRUE(dev->rects.empty());
}

TEST_F(FrameTree, HidingInvalidatesLastAreaAndReportsTheSubtree) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 20, 20});
  TProbeHandler* b = Add(a->Frame, "b", 5, 5, {0, 0, 5, 5});
  Flush();
  dev->rects.clear();
  log.clear();
  a->Frame->SetVisible(false);
  Flush();
  EXPECT_TRUE(Same(dev->TakeDirty(), {0, 0, 20, 20}));
  EXPECT_EQ(log, (std::vector<std::string>{"a:hidden", "b:hidden"}));
  EXPECT_FALSE(a->Frame->Flags & dfOnScreen);
  EXPECT_FALSE(b->Frame->Flags & dfOnScreen);

  // Neither painted nor hit while hidden.
  TGridSurface grid(64, 48);
  log.clear();
  dev->PaintFrames(grid, root, {0, 0}, {0, 0, 64, 48});
  EXPECT_TRUE(log.empty());
  TMouseEx& m = *dev->Mouse;
  m.X = 6;
  m.Y = 6;
  TDrawFrame* hit = nullptr;
  EXPECT_EQ(root->HitTest(m, hit), 0);
  EXPECT_EQ(m.X, 6);

  // Shown again: repainted whole.
  a->Frame->SetVisible(true);
  Flush();
  EXPECT_TRUE(Same(dev->TakeDirty(), {0, 0, 20, 20}));
  EXPECT_TRUE(a->Frame->Flags & dfOnScreen);
  EXPECT_TRUE(b->Frame->Flags & dfOnScreen);
}

TEST_F(FrameTree, ClippingParentCutsWhatChildrenReport) {
  struct Case {
    const char* name;
    int32_t x, y;
    bool onScreen, clipped;
    TRect reported;  // VoidRect: nothing
  } cases[] = {
      {"inside", 2, 2, true, false, {12, 12, 16, 16}},
      {"partly outside", 8, 8, true, true, {18, 18, 20, 20}},
      {"wholly outside", 30, 30, false, true, VoidRect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* holder = root->InsertChild(root->ChildCount());
    holder->SetPosition(10, 10);
    holder->SetClip({0, 0, 10, 10}, true);
    TProbeHandler* h = Add(holder, c.name, c.x, c.y, {0, 0, 4, 4});
    Flush();
    EXPECT_EQ(bool(h->Frame->Flags & dfOnScreen), c.onScreen);
    EXPECT_EQ(bool(h->Frame->Flags & dfClipped), c.clipped);
    EXPECT_TRUE(Same(dev->TakeDirty(), c.reported));
    holder->Release();
    Flush();
    dev->rects.clear();
  }
}

TEST_F(FrameTree, HitTestPicksTheLastChildAndHonoursClipping) {
  TProbeHandler* back = Add(root, "back", 0, 0, {0, 0, 30, 30});
  TProbeHandler* front = Add(root, "front", 10, 10, {0, 0, 30, 30});
  auto* clipper = root->InsertChild(root->ChildCount());
  clipper->SetPosition(40, 0);
  clipper->SetClip({0, 0, 10, 10}, true);
  TProbeHandler* wide = Add(clipper, "wide", 0, 0, {0, 0, 20, 20});
  front->hitCode = 7;
  struct Case {
    int32_t x, y;
    TProbeHandler* expect;
    int32_t localX, localY;
    int32_t code;
  } cases[] = {
      {15, 15, front, 5, 5, 7}, {5, 5, back, 5, 5, 1}, {45, 5, wide, 5, 5, 1}, {55, 5, nullptr, 55, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    TMouseEx& m = *dev->Mouse;
    m.X = c.x;
    m.Y = c.y;
    TDrawFrame* hit = nullptr;
    EXPECT_EQ(root->HitTest(m, hit), c.code);
    EXPECT_EQ(hit, c.expect ? c.expect->Frame : nullptr);
    EXPECT_EQ(m.X, c.localX);
    EXPECT_EQ(m.Y, c.localY);
  }
}

// The paint pass passes over children that cannot touch the clip; what it
// paints must still be exactly what meets the clip, in child order.
TEST_F(FrameTree, PaintReachesExactlyWhatMeetsTheClip) {
  Add(root, "a", 0, 0, {0, 0, 4, 4});
  TProbeHandler* b = Add(root, "b", 10, 0, {0, 0, 4, 4});
  Add(b->Frame, "c", 10, 0, {0, 0, 4, 4});  // at 20: outside its parent's area
  TProbeHandler* clipper = Add(root, "clipper", 40, 0, {0, 0, 8, 8});
  clipper->Frame->SetClip({0, 0, 2, 2}, true);
  Flush();
  Add(root, "fresh", 30, 0, {0, 0, 4, 4});  // invalid: not placed yet
  struct Case {
    TRect clip;
    std::vector<std::string> painted;
  } cases[] = {
      {{0, 0, 2, 2}, {"a:paint"}},
      {{20, 0, 24, 4}, {"c:paint"}},
      {{12, 2, 22, 3}, {"b:paint", "c:paint"}},
      {{30, 0, 31, 1}, {"fresh:paint"}},
      {{41, 1, 42, 2}, {"clipper:paint"}},
      {{43, 3, 48, 8}, {}},  // inside the handler's rectangle, outside its clip
      {{5, 5, 6, 6}, {}},
      {{0, 0, 64, 48}, {"a:paint", "b:paint", "c:paint", "clipper:paint", "fresh:paint"}},
      {{3, 0, 3, 48}, {}},  // empty clip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.Left);
    TGridSurface grid(64, 48);
    log.clear();
    dev->PaintFrames(grid, root, {0, 0}, c.clip);
    EXPECT_EQ(log, c.painted);
  }
  // Changes before the next update pass: painted where and as it is now.
  TProbeHandler* a = handlers[0];
  auto paintedAt = [&](TRect clip) {
    TGridSurface grid(64, 48);
    log.clear();
    dev->PaintFrames(grid, root, {0, 0}, clip);
    return log == std::vector<std::string>{"a:paint"};
  };
  a->Frame->SetPosition(50, 40);
  EXPECT_TRUE(paintedAt({50, 40, 51, 41}));
  EXPECT_FALSE(paintedAt({0, 0, 2, 2}));
  a->Frame->SetVisible(false);
  EXPECT_FALSE(paintedAt({50, 40, 51, 41}));
  a->Frame->SetVisible(true);
  EXPECT_TRUE(paintedAt({50, 40, 51, 41}));
}

// Among many siblings the update pass visits only the marked ones, in child
// order, while siblings come and go around them (even during the pass).
TEST_F(FrameTree, UpdatePassVisitsMarkedSiblingsInChildOrder) {
  struct Case {
    const char* name;
    std::vector<int> marked;   // invalidated, in this order
    std::vector<int> removed;  // released before the pass
    bool insertFirst;          // a new first child before the pass
    int removedDuringPass;     // released when the first marked one is shown (-1: none)
    std::vector<int> expected; // children reporting their areas, in order
  } cases[] = {
      {"marks in any order", {40, 3, 17}, {}, false, -1, {3, 17, 40}},
      {"a marked one goes first", {40, 3, 17}, {17}, false, -1, {3, 40}},
      {"holes and an insert", {50, 20}, {0, 1, 2, 30}, true, -1, {20, 50}},
      {"marked twice", {9, 9, 8}, {}, false, -1, {8, 9}},
      // 60 reports its last area as it goes and is not visited afterwards.
      {"a later one goes during the pass", {5, 60, 33}, {}, false, 60, {5, 60, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDrawFrame* holder = root->InsertChild(0);
    std::vector<TProbeHandler*> kids;
    for (int i = 0; i < 64; ++i) {
      TDrawFrame* f = holder->InsertChild(holder->ChildCount());
      f->SetPosition(i, 0);
      auto* h = new TProbeHandler(&log, std::to_string(i), {0, 0, 1, 1});
      h->SetFrame(f);
      kids.push_back(h);
    }
    Flush();
    // Hidden and shown again, so the first marked one reports "shown".
    kids[size_t(c.marked[0])]->Frame->SetVisible(false);
    Flush();
    kids[size_t(c.marked[0])]->Frame->SetVisible(true);
    for (int i : c.marked) kids[size_t(i)]->Invalidate();
    for (int i : c.removed) {
      kids[size_t(i)]->Release();
      kids[size_t(i)] = nullptr;
    }
    if (c.insertFirst) {
      EXPECT_EQ(holder->InsertChild(0)->GetIndex(), 0);
    }
    if (c.removedDuringPass >= 0) {
      kids[size_t(c.marked[0])]->onScreen = [&, victim = c.removedDuringPass](bool) {
        if (TProbeHandler* h = std::exchange(kids[size_t(victim)], nullptr)) h->Release();
      };
    }
    dev->rects.clear();
    Flush();
    std::vector<int> reported;
    for (const TRect& r : dev->rects)
      if (reported.empty() || reported.back() != r.Left) reported.push_back(r.Left);
    EXPECT_EQ(reported, c.expected);
    for (int32_t i = 0; i < holder->ChildCount(); ++i) EXPECT_EQ(holder->Child(i)->GetIndex(), i);
    holder->Release();
    for (TProbeHandler* h : kids)
      if (h) h->Release();
  }
}

TEST_F(FrameTree, CaptureKeepsEventsWithThePressedHandlerUntilRelease) {
  Add(root, "a", 0, 0, {0, 0, 10, 10});
  TProbeHandler* b = Add(root, "b", 20, 0, {0, 0, 10, 10});
  Flush();
  dev->DispatchMouse(root, {5, 5}, {0, 0}, 0, mkMove, 0, true);
  dev->DispatchMouse(root, {5, 5}, {0, 0}, ssLeft, mkPress, mbLeft, true);
  EXPECT_TRUE(dev->Mouse->Captured);
  log.clear();
  // Over b and outside the window: still a's, in a's coordinates.
  dev->DispatchMouse(root, {25, 5}, {0, 0}, ssLeft, mkMove, 0, true);
  dev->DispatchMouse(root, {-50, 90}, {0, 0}, ssLeft, mkMove, 0, false);
  // The release goes to a, then as a move hovers b.
  dev->DispatchMouse(root, {25, 5}, {0, 0}, 0, mkRelease, mbLeft, true);
  EXPECT_EQ(log, (std::vector<std::string>{"a:mouse0/0@25,5", "a:mouse0/0@-50,90", "a:mouse2/1@25,5",
                                           "a:leave", "b:mouse0/1@5,5"}));
  EXPECT_FALSE(dev->Mouse->Captured);
  EXPECT_EQ(dev->MouseFrame, b->Frame);
  EXPECT_EQ(dev->Mouse->X, 25);
}

TEST_F(FrameTree, MissedReleaseIsSynthesisedBeforeTheEvent) {
  Add(root, "a", 0, 0, {0, 0, 10, 10});
  Add(root, "b", 20, 0, {0, 0, 10, 10});
  Flush();
  dev->DispatchMouse(root, {5, 5}, {0, 0}, ssLeft, mkPress, mbLeft, true);
  log.clear();
  // The left button is up although no release came.
  dev->DispatchMouse(root, {25, 5}, {0, 0}, 0, mkMove, 0, true);
  EXPECT_EQ(log, (std::vector<std::string>{"a:mouse2/1@25,5", "a:leave", "b:mouse0/0@5,5"}));
  EXPECT_FALSE(dev->Mouse->Captured);
}

TEST_F(FrameTree, OnlyPressesOfTheThreeButtonsStartACapture) {
  Add(root, "a", 0, 0, {0, 0, 10, 10});
  Flush();
  struct Case {
    uint8_t kind;
    uint32_t button;
    bool captures;
  } cases[] = {
      {mkPress, mbLeft, true},  {mkPress, mbRight, true}, {mkPress, mbMiddle, true}, {mkPress, 2, false},
      {mkDoubleClick, mbLeft, false}, {mkWheel, 0, false},   {mkRelease, mbLeft, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind) * 10 + int(c.button));
    dev->DispatchMouse(root, {5, 5}, {0, 0}, ssLeft | ssRight | ssMiddle, c.kind, c.button, true);
    EXPECT_EQ(bool(dev->Mouse->Captured), c.captures);
    EXPECT_EQ(dev->Mouse->CaptureButton, c.captures ? c.button : 0u);
    dev->DispatchMouse(root, {5, 5}, {0, 0}, 0, mkMove, 0, true);
    EXPECT_FALSE(dev->Mouse->Captured);
  }
}

TEST_F(FrameTree, HandlerDisposedInItsOwnMouseEventKeepsMemoryUntilUnlock) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 10, 10});
  handlers.clear();
  Flush();
  int64_t liveDuring = 0;
  int32_t deferredDuring = 0;
  a->onMouse = [&](TMouseEx&) {
    a->Release();
    // Disposed, unbound, memory still there.
    deferredDuring = DeferredFreeCount();
    liveDuring = LiveObjectCount();
    EXPECT_EQ(a->Frame, nullptr);
  };
  const int64_t before = LiveObjectCount();
  dev->DispatchMouse(root, {5, 5}, {0, 0}, ssLeft, mkPress, mbLeft, true);
  EXPECT_EQ(deferredDuring, 1);
  EXPECT_EQ(liveDuring, before - 1);  // its frame is gone at once, the handler is not
  EXPECT_EQ(DeferredFreeCount(), 0);
  EXPECT_EQ(LiveObjectCount(), before - 2);
  // The capture went with the frame.
  EXPECT_FALSE(dev->Mouse->Captured);
  EXPECT_EQ(dev->MouseFrame, nullptr);
  dev->DispatchMouse(root, {6, 6}, {0, 0}, 0, mkMove, 0, true);
}

TEST_F(FrameTree, MouseFrameForgottenWhenAnAncestorGoes) {
  // Freed through a handler's Dispose (the frame loses its device first) and
  // through FreeChildren: the device must not keep the frame.
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path);
    TProbeHandler* outer = Add(root, "outer", 0, 0, {0, 0, 30, 30});
    TDrawFrame* plain = outer->Frame->InsertChild(0);
    TProbeHandler* inner = Add(plain, "inner", 5, 5, {0, 0, 10, 10});
    Flush();
    dev->DispatchMouse(root, {7, 7}, {0, 0}, ssLeft, mkPress, mbLeft, true);
    ASSERT_EQ(dev->MouseFrame, inner->Frame);
    if (path == 0) {
      std::erase(handlers, outer);
      outer->Release();
    } else {
      plain->Release();
    }
    EXPECT_EQ(dev->MouseFrame, nullptr);
    EXPECT_FALSE(dev->Mouse->Captured);
    log.clear();
    dev->DispatchMouse(root, {7, 7}, {0, 0}, ssLeft, mkMove, 0, true);
    dev->DispatchMouse(root, {7, 7}, {0, 0}, 0, mkRelease, mbLeft, true);
    if (path == 1) {
      EXPECT_EQ(inner->Frame, nullptr);
      EXPECT_EQ(log, (std::vector<std::string>{"outer:mouse0/0@7,7", "outer:mouse2/1@7,7"}));
    }
  }
}

TEST_F(FrameTree, DeferredUpdatesRunOnceInQueueOrder) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 1, 1});
  TProbeHandler* b = Add(root, "b", 0, 0, {0, 0, 1, 1});
  TProbeHandler* c = Add(root, "c", 0, 0, {0, 0, 1, 1});
  log.clear();
  EXPECT_TRUE(b->QueueUpdate());
  EXPECT_TRUE(a->QueueUpdate());
  EXPECT_TRUE(b->QueueUpdate());  // a second time: still once
  EXPECT_TRUE(c->QueueUpdate());
  EXPECT_TRUE(dev->UnqueueHandler(c));
  EXPECT_EQ(dev->pendingCalls, std::vector<bool>{true});
  // Queued during the run: next run. A throwing Update does not stop the run.
  a->onUpdate = [&] {
    c->QueueUpdate();
    throw std::runtime_error("update failed");
  };
  dev->ProcessUpdates();
  EXPECT_EQ(log, (std::vector<std::string>{"b:update", "a:update"}));
  EXPECT_EQ(dev->pendingCalls, std::vector<bool>{true});
  log.clear();
  dev->ProcessUpdates();
  EXPECT_EQ(log, std::vector<std::string>{"c:update"});
  EXPECT_EQ(dev->pendingCalls, (std::vector<bool>{true, false}));
  dev->ProcessUpdates();
  EXPECT_EQ(log.size(), 1u);
  // A handler without a frame cannot queue.
  auto* loose = new TProbeHandler(&log, "loose", {});
  EXPECT_FALSE(loose->QueueUpdate());
  loose->Release();
}

TEST_F(FrameTree, HandlerDisposedByAnEarlierUpdateIsSkipped) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 1, 1});
  TProbeHandler* b = Add(root, "b", 0, 0, {0, 0, 1, 1});
  a->QueueUpdate();
  b->QueueUpdate();
  a->onUpdate = [&] {
    std::erase(handlers, b);
    b->Release();
  };
  log.clear();
  dev->ProcessUpdates();
  EXPECT_EQ(log, std::vector<std::string>{"a:update"});
}

TEST_F(FrameTree, HandlerMovedToAnotherDeviceTakesItsQueuedUpdateAlong) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 1, 1});
  auto other = MakeRef<TFakeDevice>();
  TDrawFrame* otherRoot = TDrawFrame::CreateRoot(other.Get());
  a->QueueUpdate();
  a->SetFrame(otherRoot->InsertChild(0));
  EXPECT_FALSE(dev->IsQueued(a));
  EXPECT_TRUE(other->IsQueued(a));
  log.clear();
  dev->ProcessUpdates();
  other->ProcessUpdates();
  EXPECT_EQ(log, std::vector<std::string>{"a:update"});
  a->SetFrame(nullptr);
  otherRoot->Release();
}

TEST_F(FrameTree, WheelReachesTheDeepestHandlerAndReportsItsOwner) {
  TProbeHandler* a = Add(root, "a", 0, 0, {0, 0, 10, 10});
  Flush();
  dev->DispatchMouse(root, {5, 5}, {0, 0}, ssCtrl, mkMove, 0, true);
  static int claimant = 0;
  // Writes its claim over whatever the record holds.
  a->onMouse = [](TMouseEx& m) {
    if (m.Kind == mkWheel) m.Wheel.Owner = &claimant;
  };
  struct Case {
    const void* owner;
    int32_t delta;
    bool result;
  } cases[] = {{nullptr, 120, true}, {&claimant, INT32_MAX, true}, {&log, INT32_MIN, false}};
  for (const Case& c : cases) {
    TWheelInput w = MakeWheelInput(c.delta, 0, c.owner);
    log.clear();
    EXPECT_EQ(dev->DispatchWheel(root, ssShift, w), c.result);
    EXPECT_EQ(w.Owner, c.owner ? c.owner : &claimant);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "a:mouse4/0@5,5");
    EXPECT_EQ(dev->Mouse->Shift, ssShift);
  }
}

TEST_F(FrameTree, ExtremeCoordinatesNeitherCrashNorHit) {
  TProbeHandler* a = Add(root, "a", INT32_MAX - 2, INT32_MIN + 1, {0, 0, 10, 10});
  TProbeHandler* b = Add(root, "b", 0, 0, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  b->Frame->SetClip({INT32_MAX - 1, 0, INT32_MIN, 5}, true);
  Flush();
  const TPoint points[] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {0, 0}};
  for (const TPoint& p : points) {
    dev->DispatchMouse(root, p, p, ssLeft, mkPress, mbLeft, true);
    dev->DispatchMouse(root, {~p.X, p.Y}, p, 0, mkRelease, mbLeft, true);
    EXPECT_EQ(dev->Mouse->X, ~p.X);
  }
  a->Frame->SetPosition(INT32_MIN, INT32_MAX);
  Flush({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  TGridSurface grid(8, 8);
  dev->PaintFrames(grid, root, {INT32_MAX, INT32_MAX}, {0, 0, 8, 8});
  EXPECT_EQ(grid.GetOrigin().X, 0);
}

// Frames far out on the 32-bit plane are hit exactly where they are: never
// where a wrapped sum of positions would put them, and a child placed back
// near the origin by its parent's opposite offset is still found.
TEST_F(FrameTree, FramesFarOutAreHitOnlyWhereTheyAre) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  constexpr TRect kPlane{kMin, kMin, kMax, kMax};
  struct Case {
    TPoint parent;  // a plain frame holding the handler's frame
    bool clip;      // the parent clips to (0, 0, 5, 5)
    TPoint pos;     // the handler's frame in the parent
    TRect rect;     // the handler's rectangle
    TPoint probe;   // root coordinates
    bool hit;
    TPoint local;  // the point in the handler's frame when hit
  } cases[] = {
      // (kMax - 2, kMin + 1) + (8, 1) wraps to the probe.
      {{0, 0}, false, {kMax - 2, kMin + 1}, {0, 0, 10, 10}, {kMin + 5, kMin + 2}, false, {}},
      {{0, 0}, false, {kMax - 2, kMin + 1}, {0, 0, 10, 10}, {kMax, kMin + 2}, true, {2, 1}},
      {{0, 0}, false, {kMin, kMin}, {-10, -10, 0, 0}, {kMax - 3, kMax - 3}, false, {}},
      {{0, 0}, false, {kMin, kMin}, {0, 0, 10, 10}, {kMin, kMin + 9}, true, {0, 9}},
      {{0, 0}, false, {kMax, kMax}, kPlane, {kMin, 0}, false, {}},
      {{0, 0}, false, {kMax, kMax}, kPlane, {0, 0}, true, {kMin + 1, kMin + 1}},
      {{0, 0}, false, {kMin, kMax}, kPlane, {kMax, kMin}, false, {}},
      {{0, 0}, false, {kMin, kMax}, kPlane, {-2, 0}, true, {kMax - 1, kMin + 1}},
      // Parent and child both far out: the sum is 2^32 - 2, where a wrap
      // would put it at -2.
      {{kMax, kMax}, false, {kMax, kMax}, {0, 0, 10, 10}, {-2, -2}, false, {}},
      {{kMax, kMax}, false, {kMax, kMax}, {-10, -10, 10, 10}, {kMax, kMax}, false, {}},
      {{kMin, kMin}, false, {kMin, kMin}, {0, 0, 10, 10}, {0, 0}, false, {}},
      // Opposite offsets meet near the origin.
      {{kMax, kMin}, false, {kMin + 1, kMax}, {0, 0, 10, 10}, {5, 4}, true, {5, 5}},
      {{kMin, kMin}, false, {kMax, kMax}, {0, 0, 10, 10}, {-1, -1}, true, {0, 0}},
      // A clipping parent far out: its clip is never met through a wrap,
      // however wide its child.
      {{kMax - 1, 0}, true, {0, 0}, kPlane, {kMin + 1, 2}, false, {}},
      {{kMax - 1, 0}, true, {0, 0}, kPlane, {kMax, 2}, true, {1, 2}},
      {{kMin, kMin}, true, {0, 0}, kPlane, {kMax, kMax}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parent " << c.parent.X << "," << c.parent.Y << " pos " << c.pos.X
                                    << "," << c.pos.Y << " probe " << c.probe.X << "," << c.probe.Y);
    TDrawFrame* parent = root->InsertChild(0);
    parent->SetPosition(c.parent.X, c.parent.Y);
    parent->SetClip({0, 0, 5, 5}, c.clip);
    TProbeHandler* h = Add(parent, "h", c.pos.X, c.pos.Y, c.rect);
    h->hitCode = 9;
    TMouseEx& m = *dev->Mouse;
    m.X = c.probe.X;
    m.Y = c.probe.Y;
    TDrawFrame* hit = nullptr;
    EXPECT_EQ(root->HitTest(m, hit), c.hit ? 9 : 0);
    EXPECT_EQ(hit, c.hit ? h->Frame : nullptr);
    const TPoint local = c.hit ? c.local : c.probe;
    EXPECT_EQ(m.X, local.X);
    EXPECT_EQ(m.Y, local.Y);
    // The device routes the same way: a press there reaches the handler or
    // nothing, and leaves no capture behind after the release.
    log.clear();
    dev->DispatchMouse(root, c.probe, c.probe, ssLeft, mkPress, mbLeft, true);
    dev->DispatchMouse(root, c.probe, c.probe, 0, mkRelease, mbLeft, true);
    const std::string at = "@" + std::to_string(local.X) + "," + std::to_string(local.Y);
    const std::vector<std::string> routed =
        c.hit ? std::vector<std::string>{"h:mouse1/1" + at, "h:mouse2/1" + at} : std::vector<std::string>{};
    EXPECT_EQ(log, routed);
    EXPECT_FALSE(dev->Mouse->Captured);
    dev->MouseExit(root, {0, 0}, {0, 0});
    handlers.pop_back();
    h->Release();
    parent->Release();
  }
}

// Placing and painting likewise: a frame far out is never placed on screen,
// reported for repainting or painted where a wrapped sum of positions would
// put it, and one placed back near by opposite offsets is all of that
// exactly where it is.
TEST_F(FrameTree, FramesFarOutPaintOnlyWhereTheyAre) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct Case {
    TPoint origin;  // of the root on the surface
    TPoint parent;
    bool clip;  // the parent clips to (0, 0, 5, 5)
    TPoint pos;
  } cases[] = {
      {{kMax, kMax}, {0, 0}, false, {kMin, kMin}},           // at (-1, -1)
      {{0, 0}, {kMax, kMin}, false, {kMin + 1, kMax}},       // at (0, -1)
      {{0, 0}, {kMax, kMin}, true, {kMin + 3, kMax}},        // at (2, -1), its parent's clip far out
      {{kMax, kMax}, {kMax, kMax}, false, {2, 2}},           // 2^32 + (0, 0)
      {{0, 0}, {kMax, 0}, false, {kMax, 0}},                 // 2^32 - 2: wraps to (-2, 0)
      {{0, 0}, {kMin, kMin}, false, {kMin, kMin}},           // -2^32
      {{kMin, 0}, {kMin, 2}, true, {1, 0}},                  // -2^32 + (1, 2)
      {{kMax, 0}, {kMax - 1, 0}, true, {2, 0}},              // 2^32, inside a clip at 2^32 - 2
      {{kMin, kMin}, {kMin, kMin}, false, {4, 5}},           // -2^32 + (4, 5)
      {{kMax, kMax}, {kMax, kMax}, true, {3, 3}},            // 2^32 + (1, 1), in a clip at 2^32 - 2
      {{kMin, kMin}, {kMax, kMax}, false, {2, 3}},           // at (1, 2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin.X << "," << c.origin.Y << " parent " << c.parent.X
                                    << "," << c.parent.Y << " pos " << c.pos.X << "," << c.pos.Y);
    TDrawFrame* parent = root->InsertChild(0);
    parent->SetPosition(c.parent.X, c.parent.Y);
    parent->SetClip({0, 0, 5, 5}, c.clip);
    TProbeHandler* h = Add(parent, "h", c.pos.X, c.pos.Y, {0, 0, 4, 4});
    h->color = 5;
    // Exact sums: the handler's 4 x 4 square, within the parent's clip and
    // the visible 8 x 8.
    const int64_t px = int64_t{c.origin.X} + c.parent.X, py = int64_t{c.origin.Y} + c.parent.Y;
    const int64_t ax = px + c.pos.X, ay = py + c.pos.Y;
    int64_t l = std::max<int64_t>(ax, 0), t = std::max<int64_t>(ay, 0);
    int64_t r = std::min<int64_t>(ax + 4, 8), b = std::min<int64_t>(ay + 4, 8);
    if (c.clip) {
      l = std::max(l, px);
      t = std::max(t, py);
      r = std::min(r, px + 5);
      b = std::min(b, py + 5);
    }
    const bool shown = l < r && t < b;
    const TRect seen = shown ? TRect{int32_t(l), int32_t(t), int32_t(r), int32_t(b)} : VoidRect;
    dev->rects.clear();
    dev->UpdateFrames(root, c.origin, {0, 0, 8, 8});
    EXPECT_EQ((h->Frame->Flags & dfOnScreen) != 0, shown);
    EXPECT_TRUE(Same(dev->TakeDirty(), seen)) << "placed";
    TGridSurface grid(8, 8);
    dev->PaintFrames(grid, root, c.origin, {0, 0, 8, 8});
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const bool in = l <= x && x < r && t <= y && y < b;
        EXPECT_EQ(grid.At(x, y), in ? 5 : 0) << x << "," << y;
      }
    EXPECT_EQ(grid.GetOrigin().X, 0);
    EXPECT_EQ(grid.GetOrigin().Y, 0);
    // Hidden, it asks to repaint where it was seen, and only there.
    h->Frame->SetVisible(false);
    dev->UpdateFrames(root, c.origin, {0, 0, 8, 8});
    EXPECT_TRUE(Same(dev->TakeDirty(), seen)) << "hidden";
    handlers.pop_back();
    h->Release();
    parent->Release();
  }
}

// A captured pointer far from its frame reaches the handler held at the edge
// of the 32-bit plane, never wrapped round to the other side.
TEST_F(FrameTree, CapturedPointFarOutIsHeldAtTheEdgeOfThePlane) {
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  TDrawFrame* parent = root->InsertChild(0);
  parent->SetPosition(kMax - 10, kMin + 10);
  Add(parent, "a", 5, -5, {0, 0, 10, 10});  // at (kMax - 5, kMin + 5)
  dev->DispatchMouse(root, {kMax - 4, kMin + 6}, {0, 0}, ssLeft, mkPress, mbLeft, true);
  ASSERT_TRUE(dev->Mouse->Captured);
  struct Case {
    TPoint probe;
    TPoint local;
  } cases[] = {
      {{kMax, kMin}, {5, -5}},
      {{kMin, kMax}, {kMin, kMax}},  // exact: (-2^32 + 6, 2^32 - 6)
      {{0, 0}, {kMin + 6, kMax - 4}},
      {{-6, 4}, {kMin, kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe.X);
    log.clear();
    dev->DispatchMouse(root, c.probe, {0, 0}, ssLeft, mkMove, 0, true);
    EXPECT_EQ(log, std::vector<std::string>{"a:mouse0/0@" + std::to_string(c.local.X) + "," +
                                            std::to_string(c.local.Y)});
    EXPECT_EQ(dev->Mouse->X, c.probe.X);
  }
  dev->DispatchMouse(root, {0, 0}, {0, 0}, 0, mkRelease, mbLeft, true);
  EXPECT_FALSE(dev->Mouse->Captured);
  parent->Release();
}

TEST_F(FrameTree, HundredThousandChildren) {
  constexpr int32_t kCount = 100000;
  TDrawFrame* holder = root->InsertChild(0);
  std::vector<TProbeHandler*> many;
  many.reserve(kCount);
  for (int32_t i = 0; i < kCount; ++i) {
    TDrawFrame* f = holder->InsertChild(holder->ChildCount());
    f->SetPosition(i % 64, (i / 64) % 48);
    auto* h = new TProbeHandler(nullptr, "", {0, 0, 1, 1});
    h->color = i + 1;
    h->SetFrame(f);
    many.push_back(h);
  }
  EXPECT_EQ(holder->ChildCount(), kCount);
  EXPECT_EQ(holder->Child(kCount - 1)->GetIndex(), kCount - 1);
  Flush();
  TGridSurface grid(64, 48);
  dev->PaintFrames(grid, root, {0, 0}, {0, 0, 64, 48});
  // The last child painted at (0, 0) wins.
  const int32_t lastAtOrigin = (kCount - 1) / (64 * 48) * (64 * 48);
  EXPECT_EQ(grid.At(0, 0), lastAtOrigin + 1);
  TMouseEx& m = *dev->Mouse;
  m.X = 0;
  m.Y = 0;
  TDrawFrame* hit = nullptr;
  EXPECT_EQ(root->HitTest(m, hit), 1);
  EXPECT_EQ(hit, many[size_t(lastAtOrigin)]->Frame);
  // The first half goes first to last, each handler taking its frame.
  const int32_t half = kCount / 2;
  for (int32_t i = 0; i < half; ++i) many[size_t(i)]->Release();
  EXPECT_EQ(holder->ChildCount(), kCount - half);
  EXPECT_EQ(holder->Child(0), many[size_t(half)]->Frame);
  EXPECT_EQ(many[kCount - 1]->Frame->GetIndex(), kCount - half - 1);
  Flush();
  TGridSurface again(64, 48);
  dev->PaintFrames(again, root, {0, 0}, {0, 0, 64, 48});
  EXPECT_EQ(again.cells, grid.cells);
  hit = nullptr;
  EXPECT_EQ(root->HitTest(m, hit), 1);
  EXPECT_EQ(hit, many[size_t(lastAtOrigin)]->Frame);
  holder->Release();
  for (int32_t i = half; i < kCount; ++i) {
    EXPECT_EQ(many[size_t(i)]->Frame, nullptr);
    many[size_t(i)]->Release();
  }
}

// After every flush of random tree changes, repainting only what the update
// pass reported gives the same grid as a full repaint into a fresh grid. And
// after every change, flushed or not, the paint pass reaches exactly the
// handlers that a walk over every frame finds meeting a random clip.
TEST_F(FrameTree, RepaintingReportedAreasEqualsAFullRepaint) {
  constexpr int32_t W = 48, H = 40;
  std::mt19937 rng(1234);
  auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n)); };
  std::vector<TDrawFrame*> frames{root};
  int nextColor = 1;
  TGridSurface kept(W, H);
  Flush({0, 0, W, H});
  dev->rects.clear();
  std::mt19937 clipRng(99);
  std::map<std::string, TFrameHandler*> named;
  for (int step = 0; step < 500; ++step) {
    TDrawFrame* f = frames[size_t(pick(int32_t(frames.size())))];
    switch (pick(7)) {
      case 0:
      case 1: {  // insert, with or without a handler
        TDrawFrame* c = f->InsertChild(pick(f->ChildCount() + 1));
        c->SetPosition(pick(W) - 8, pick(H) - 8);
        if (pick(4) != 0) {
          auto* h = new TProbeHandler(&log, std::to_string(nextColor), {0, 0, 1 + pick(16), 1 + pick(16)});
          named[std::to_string(nextColor)] = h;
          h->color = nextColor++;
          h->SetFrame(c);
          handlers.push_back(h);
        }
        frames.push_back(c);
        break;
      }
      case 2:
        if (f != root) f->SetPosition(f->X + pick(9) - 4, f->Y + pick(9) - 4);
        break;
      case 3:
        if (f != root) f->SetVisible(!TDrawFrame::IsVisible(f));
        break;
      case 4:
        f->SetClip({pick(8), pick(8), 8 + pick(24), 8 + pick(24)}, pick(3) != 0);
        break;
      case 5:
        if (f->Handler) {
          auto* h = static_cast<TProbeHandler*>(f->Handler);
          h->color = nextColor++;
          h->SetRect({pick(4), pick(4), 4 + pick(12), 4 + pick(12)});
        }
        break;
      case 6:
        if (f != root) {
          // Dispose the frame and its subtree.
          std::vector<TDrawFrame*> gone;
          for (TDrawFrame* g : frames) {
            for (TDrawFrame* p = g; p; p = p->Parent) {
              if (p == f) {
                gone.push_back(g);
                break;
              }
            }
          }
          std::erase_if(frames, [&](TDrawFrame* g) { return std::find(gone.begin(), gone.end(), g) != gone.end(); });
          f->Release();
        }
        break;
    }
    for (int probe = 0; probe < 4; ++probe) {
      auto at = [&](int32_t n) { return int32_t(clipRng() % uint32_t(n)); };
      const int32_t x = at(W), y = at(H);
      const TRect clip{x, y, x + at(12), y + at(12)};  // sometimes empty
      std::vector<TFrameHandler*> expected;
      FullWalk(root, {0, 0}, clip, expected);
      log.clear();
      TGridSurface grid(W, H);
      dev->PaintFrames(grid, root, {0, 0}, clip);
      std::vector<TFrameHandler*> painted;
      for (const std::string& entry : log)
        if (entry.size() > 6 && entry.compare(entry.size() - 6, 6, ":paint") == 0)
          painted.push_back(named[entry.substr(0, entry.size() - 6)]);
      log.clear();
      ASSERT_EQ(painted, expected) << "step " << step << " probe " << probe;
    }
    if (pick(3) != 0) continue;
    Flush({0, 0, W, H});
    for (const TRect& r : dev->rects) {
      TRect clip = r;
      if (IntersectRect(clip, {0, 0, W, H})) {
        kept.Fill(RectOffsetPoint(clip, {-kept.GetOrigin().X, -kept.GetOrigin().Y}), 0);
        dev->PaintFrames(kept, root, {0, 0}, clip);
      }
    }
    dev->rects.clear();
    TGridSurface fresh(W, H);
    dev->PaintFrames(fresh, root, {0, 0}, {0, 0, W, H});
    ASSERT_EQ(kept.cells, fresh.cells) << "step " << step;
  }
}

}  // namespace

}  // namespace in_ovDrawFramesTest
