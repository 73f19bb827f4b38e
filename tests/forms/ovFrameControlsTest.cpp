// The control base: the control tree over the frame tree, sizes, the enabled
// state, focus and key routing, navigation, wheel pass-through and disposal.
#include <gtest/gtest.h>

#include "forms/FrameFakes.h"
#include "forms/ovFrameControls.h"
#include "foundation/ovException.h"

namespace in_ovFrameControlsTest {

namespace {

// Records "name:code" for every control event of the controls it watches.
class TRecorder : public TEventHandler {
 public:
  // The sender is cast without a check, so the recorder may be attached to control event lists
  // only. The entry is logged before onEvent runs, so a callback that releases the sender still
  // leaves its own event in the log ahead of the events the release causes.
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject*) override {
    log.push_back(ToUTF8(TFrameControl::GetName(static_cast<TFrameControl*>(sender))) + ":" +
                  std::to_string(tag));
    if (onEvent) onEvent(static_cast<TFrameControl*>(sender), tag);
  }
  void Watch(TFrameControl* c) {
    // Codes 0 to 20 are subscribed; an event with a higher code would not show up in the log. The
    // expected logs in the tests are complete within that range, so a new code inside it can break
    // them.
    for (int32_t code = 0; code <= 20; ++code) c->GetEvents()->AddHandler(code, this);
  }
  std::vector<std::string> log;
  std::function<void(TFrameControl*, int32_t)> onEvent;
};

class TestControl : public TFrameControl {
 public:
  TestControl(TDrawFrame* frame, const char16_t* name) : TFrameControl(frame) { SetName(name); }
};

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = MakeRef<TFakeDevice>();
    root = new TestControl(TDrawFrame::CreateRoot(dev.Get()), u"root");
    root->SetSize(100, 100);
    rec = MakeRef<TRecorder>();
  }
  // Releasing the root takes the whole tree down, but released controls stay on the deferred list
  // until the frame lock is taken and dropped. The lock pair empties that list, and the final
  // check catches a test that leaves a control behind.
  void TearDown() override {
    if (root) root->Release();
    LockFrames();
    UnlockFrames();
    EXPECT_EQ(DeferredFreeCount(), 0);
  }
  // Appends a 10 x 10 control at the end of the parent's children. Tab stops are off unless asked
  // for, so the navigation tests choose their targets one by one. Sizes are set here, before a
  // test calls Watch, so they leave nothing in its log.
  TestControl* Make(TFrameControl* parent, const char16_t* name, bool tabStop = false) {
    auto* c = new TestControl(parent->CreateChildFrame(), name);
    c->SetTabStop(tabStop);
    c->SetSize(10, 10);
    return c;
  }
  void Flush() { dev->UpdateFrames(root->Frame, {0, 0}, {0, 0, 100, 100}); }
  // The deepest control of the focus chain.
  TFrameControl* Deepest() {
    // Follows the FocusedChild links alone and does not look at Active, so it also gives an answer
    // when the tree has no focus. With no focused child at all the result is the root.
    TFrameControl* c = root;
    while (c->FocusedChild) c = c->FocusedChild;
    return c;
  }
  // Sends one key in at the root, the way the tests expect routing to start, and reports whether
  // somebody handled it. The local reference keeps the key data alive until Handled is read after
  // the dispatch.
  bool Key(uint8_t kind, uint16_t code, uint8_t shift) {
    auto key = MakeRef<TKeyboardData>();
    key->Kind = kind;
    key->KeyCode = code;
    key->Shift = shift;
    root->DispatchKey(*key);
    return key->Handled;
  }

  TRef<TFakeDevice> dev;
  TestControl* root = nullptr;
  TRef<TRecorder> rec;
};

TEST_F(Controls, ChildOrderFollowsFrameOrder) {
  TestControl* a = Make(root, u"a");
  // c is created before b, yet b's frame goes in between, so b takes index 1 and c moves from 1 to
  // 2. The control order comes from the frames, not from the order of creation.
  TestControl* c = Make(root, u"c");
  // A frame between a's and c's frames.
  auto* b = new TestControl(root->Frame->InsertChildAfter(a->Frame), u"b");
  // A frame under a plain frame placed first: appended.
  TDrawFrame* plain = root->Frame->InsertChild(0);
  // d's frame is a grandchild of the root's frame, but no control sits on the plain frame between
  // them, so d's parent is the root control.
  auto* d = new TestControl(plain->InsertChild(0), u"d");
  ASSERT_EQ(root->ChildCount(), 4);
  EXPECT_EQ(root->Children[0], a);
  EXPECT_EQ(root->Children[1], b);
  EXPECT_EQ(root->Children[2], c);
  EXPECT_EQ(root->Children[3], d);
  EXPECT_EQ(a->NextSibling(), b);
  EXPECT_EQ(d->NextSibling(), nullptr);
  EXPECT_EQ(d->Parent, root);
  EXPECT_EQ(c->Index, 2);
  EXPECT_EQ(TFrameControl::GetRootControl(d), root);
}

TEST_F(Controls, CreationNeedsAFreeFrameAndAControlAbove) {
  TestControl* a = Make(root, u"a");
  // The frame of a already carries a control, and a frame takes just one.
  EXPECT_THROW(new TestControl(a->Frame, u"x"), EAssertionFailed);
  // This frame tree has no control at its root, so the constructor finds no parent above the new
  // frame. Nothing else owns the tree, which is why the test releases it itself.
  TDrawFrame* orphanRoot = TDrawFrame::CreateRoot(dev.Get());
  try {
    new TestControl(orphanRoot->InsertChild(0), u"x");
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"No root control");
  }
  orphanRoot->Release();
}

// The cases run in order on one control, and each starts from the size the last one left. Negative
// sizes become 0 before the comparison: -5 turns width 10 into 0 and fires, then -7 gives 0 again
// and stays silent.
TEST_F(Controls, SetSizeFiresOnlyOnChange) {
  TestControl* a = Make(root, u"a");
  rec->Watch(a);
  struct Case {
    int32_t w, h;
    int32_t width, height;
    bool fires;
  } cases[] = {
      {10, 10, 10, 10, false}, {-5, 10, 0, 10, true}, {-7, 10, 0, 10, false},
      {INT32_MIN, INT32_MAX, 0, INT32_MAX, true}, {3, -1, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    rec->log.clear();
    a->SetSize(c.w, c.h);
    EXPECT_EQ(a->Width, c.width);
    EXPECT_EQ(a->Height, c.height);
    // Both events come once per change, in this order, even when a single dimension changed, as in
    // the step from 10 x 10 to 0 x 10.
    const std::vector<std::string> fired{"a:7", "a:8"};
    EXPECT_EQ(rec->log, c.fires ? fired : std::vector<std::string>());
  }
}

TEST_F(Controls, DisablingAContainerReachesInheritingDescendantsOnly) {
  TestControl* box = Make(root, u"box");
  TestControl* x = Make(box, u"x");
  TestControl* y = Make(box, u"y");
  TestControl* z = Make(x, u"z");
  // y gets its own disabled mode first, so switching box off later changes nothing for it and y is
  // absent from the log.
  y->SetEnabled(false);
  for (TFrameControl* c : {box, x, y, z}) rec->Watch(c);
  box->SetEnabled(false);
  // The event goes from the container down: box, then x, then z, which inherits through x.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"box:6", "x:6", "z:6"}));
  EXPECT_FALSE(z->IsEnabled());
  rec->log.clear();
  x->SetEnabled(false);  // already off through box: mode stored, no event
  EXPECT_TRUE(rec->log.empty());
  // Only box changes state here. x now carries its own disabled mode, z inherits that from x, and
  // y was switched off by itself, so none of them fires.
  box->SetEnabled(true);
  EXPECT_EQ(rec->log, std::vector<std::string>{"box:6"});
  EXPECT_FALSE(z->IsEnabled());
}

TEST_F(Controls, FocusSwitchEventOrder) {
  TestControl* a = Make(root, u"a");
  TestControl* a1 = Make(a, u"a1");
  TestControl* b = Make(root, u"b");
  // Choosing a1 inside a before a has the focus merely records it. The later SetFocus on a follows
  // that record down, which makes a1 active.
  a->SetFocusedChild(a1);
  a->SetFocus();
  ASSERT_TRUE(a1->Active);
  for (TFrameControl* c : {root, a, a1, b}) rec->Watch(c);
  root->SetFocusedChild(b);
  // The parent's 19 and 18 bracket the switch. Between them the old child gets 4, the controls of
  // its chain get 5 from the outside in as they lose Active, and then the new child gets 3 and its
  // own 5.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"root:19", "a:4", "a:5", "a1:5", "b:3", "b:5", "root:18"}));
  EXPECT_FALSE(a->Active);
  // a keeps its inner choice while inactive, so giving the focus back to a can lead to a1 again.
  EXPECT_EQ(a->FocusedChild, a1);
  EXPECT_TRUE(b->Active);
  // Not a child: nothing.
  rec->log.clear();
  root->SetFocusedChild(a1);
  EXPECT_TRUE(rec->log.empty());
}

TEST_F(Controls, KeysReachTheDeepestControlThenClimbUnhandled) {
  TestControl* a = Make(root, u"a");
  TestControl* a1 = Make(a, u"a1");
  a->SetFocusedChild(a1);
  root->SetFocusedChild(a);
  for (TFrameControl* c : {root, a, a1}) rec->Watch(c);
  EXPECT_FALSE(Key(kkDown, 'A', 0));
  // Code 14 goes to the deepest focused control alone. As nobody handles the key, 15 follows on
  // that same control and then on each parent up to the root.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"a1:14", "a1:15", "a:15", "root:15"}));
  rec->log.clear();
  // A handler at the middle consumes it.
  auto* key = new TKeyboardData;
  key->Kind = kkDown;
  key->KeyCode = 'B';
  rec->onEvent = [&](TFrameControl* c, int32_t code) {
    // Setting Handled at a ends the climb, so the log below has no root:15.
    if (c == a && code == ceUnhandledKey) key->Handled = 1;
  };
  root->DispatchKey(*key);
  EXPECT_EQ(rec->log, (std::vector<std::string>{"a1:14", "a1:15", "a:15"}));
  // The handler holds this body's locals: the fixture's tear-down fires
  // events after they are gone.
  rec->onEvent = nullptr;
  key->Release();
}

// The tree for navigation:
//   root
//     p (container)   p1 p2
//     q (container)   q1
//     r
TEST_F(Controls, TabAndArrowNavigation) {
  // p and q are not tab stops themselves. The walk passes through them, which makes the cycle p1,
  // p2, q1, r and back to p1.
  TestControl* p = Make(root, u"p");
  TestControl* p1 = Make(p, u"p1", true);
  TestControl* p2 = Make(p, u"p2", true);
  TestControl* q = Make(root, u"q");
  TestControl* q1 = Make(q, u"q1", true);
  TestControl* r = Make(root, u"r", true);
  struct Case {
    const char* name;
    TFrameControl* from;
    uint8_t kind;
    uint16_t code;
    uint8_t shift;
    TFrameControl* to;
    bool handled;
  } cases[] = {
      {"tab", p1, kkChar, 9, 0, p2, true},
      {"tab into the next container", p2, kkChar, 9, 0, q1, true},
      {"tab wraps", r, kkChar, 9, 0, p1, true},
      {"shift tab wraps", p1, kkChar, 9, ssShift, r, true},
      {"shift tab", q1, kkChar, 9, ssShift, p2, true},
      {"ctrl tab", p1, kkChar, 9, ssCtrl, p1, false},
      {"alt tab", p1, kkChar, 9, ssAlt, p1, false},
      {"ctrl shift tab", p1, kkChar, 9, ssCtrl | ssShift, p1, false},
      {"tab key down is no navigation", p1, kkDown, 9, 0, p1, false},
      {"right", p1, kkDown, 39, ssCtrl, p2, true},
      {"down", p2, kkDown, 40, 0, q1, true},
      {"left", q1, kkDown, 37, 0, p2, true},
      {"up wraps", p1, kkDown, 38, ssAlt, r, true},
      {"arrow key up is no navigation", p1, kkUp, 39, 0, p1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its own starting focus, so the cases do not depend on one another's result.
    c.from->SetFocus();
    ASSERT_EQ(Deepest(), c.from);
    EXPECT_EQ(Key(c.kind, c.code, c.shift), c.handled);
    EXPECT_EQ(Deepest(), c.to);
    EXPECT_TRUE(c.to->Active);
  }
  // Hidden or disabled containers hide their subtree.
  q->SetShown(false);
  // With q hidden the cycle is p1, p2, r, so two Tabs from p1 end at r and q1 is skipped.
  p1->SetFocus();
  Key(kkChar, 9, 0);
  Key(kkChar, 9, 0);
  EXPECT_EQ(Deepest(), r);
  q->SetShown(true);
  // Now p is off and q is back, leaving q1 and r. Tab from r wraps to q1, and Shift+Tab from q1
  // wraps back to r.
  p->SetEnabled(false);
  Key(kkChar, 9, 0);
  EXPECT_EQ(Deepest(), q1);
  Key(kkChar, 9, ssShift);
  EXPECT_EQ(Deepest(), r);
}

TEST_F(Controls, NavigationFromAnUnreachableFocusAndWithOneTarget) {
  TestControl* p = Make(root, u"p");
  TestControl* p1 = Make(p, u"p1", true);
  TestControl* a = Make(root, u"a", true);
  TestControl* b = Make(root, u"b", true);
  // The focus sits in a subtree that the walk skips.
  for (int backward = 0; backward < 2; ++backward) {
    p1->SetFocus();
    // Hiding p leaves the focus on p1, which the walk can no longer find. With no current position
    // to step from, forward picks the first target, a, and backward picks the last, b.
    p->SetShown(false);
    Key(kkChar, 9, backward ? ssShift : 0);
    EXPECT_EQ(Deepest(), backward ? b : a);
    p->SetShown(true);
  }
  // One focusable control: Tab keeps it, Shift+Tab does nothing, both handled.
  a->SetTabStop(false);
  b->SetTabStop(false);
  p1->SetFocus();
  rec->Watch(p1);
  EXPECT_TRUE(Key(kkChar, 9, 0));
  EXPECT_EQ(Deepest(), p1);
  EXPECT_TRUE(Key(kkChar, 9, ssShift));
  EXPECT_EQ(Deepest(), p1);
  // Both keys were offered to p1 as 14 and 15 before navigation took them. No focus code such as
  // 3, 4 or 5 appears, so the focus never left p1 and came back.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"p1:14", "p1:15", "p1:14", "p1:15"}));
}

TEST_F(Controls, WheelPassesOverControlsThatRefuseIt) {
  TestControl* list = Make(root, u"list");
  list->SetSize(50, 50);
  // The level is global and is read when a control is created, so bar and thumb, made while it is
  // lowered, refuse the wheel while list accepts it. It must go back up, or controls made later
  // would refuse the wheel too.
  --AcceptWheelLevel;
  TestControl* bar = Make(list, u"bar");
  TestControl* thumb = Make(bar, u"thumb");
  ++AcceptWheelLevel;
  // The bar covers x 40 to 50 inside the list, and the thumb fills its top 10 x 10. The point (45,
  // 5) used below therefore lies over thumb, bar and list at once.
  bar->SetPosition(40, 0);
  bar->SetSize(10, 50);
  thumb->SetSize(10, 10);
  EXPECT_FALSE(bar->AcceptsWheel);
  EXPECT_TRUE(list->AcceptsWheel);
  Flush();
  for (TFrameControl* c : {list, bar, thumb}) rec->Watch(c);
  dev->DispatchMouse(root->Frame, {45, 5}, {0, 0}, 0, mkMove, 0, true);
  EXPECT_EQ(rec->log, std::vector<std::string>{"thumb:11"});
  rec->log.clear();
  TWheelInput w = MakeWheelInput(-120, 0, nullptr);
  dev->DispatchWheel(root->Frame, 0, w);
  // The wheel skips thumb and bar and reaches list, the nearest control above them that accepts
  // it, as a mouse event, code 11.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"thumb:12", "list:11"}));
}

TEST_F(Controls, DisposalEventOrder) {
  TestControl* box = Make(root, u"box");
  TestControl* x = Make(box, u"x");
  TestControl* y = Make(box, u"y");
  root->SetFocusedChild(box);
  for (TFrameControl* c : {root, box, x, y}) rec->Watch(c);
  const int64_t live = LiveObjectCount();
  box->Release();
  // A control reports 0 on itself before its children go. For each child the parent's 17 comes
  // before the child's own 0. The focus switch of the root follows, and its 17 for the lost box
  // comes last. Box logs no 5, because the root never had the focus and box was not active.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"box:0", "box:17", "x:0", "box:17", "y:0", "root:19", "box:4",
                                                "root:18", "root:17"}));
  EXPECT_EQ(root->ChildCount(), 0);
  EXPECT_EQ(root->FocusedChild, nullptr);
  EXPECT_EQ(root->Frame->ChildCount(), 0);
  // Three controls wait for the frame lock; their frames and event lists are gone.
  EXPECT_EQ(DeferredFreeCount(), 3);
  // Six is three frames plus three event lists. The three controls are still allocated, so they
  // still count as live.
  EXPECT_EQ(LiveObjectCount(), live - 6);
}

TEST_F(Controls, FailingDisposeStillUnlinksParentAndFrame) {
  TestControl* a = Make(root, u"a");
  TestControl* b = Make(root, u"b");
  // A destroying handler that fails.
  rec->onEvent = [](TFrameControl*, int32_t code) {
    if (code == ceDestroying) throw std::runtime_error("handler failed");
  };
  a->GetEvents()->AddHandler(ceDestroying, rec.Get());
  // The handler throws a runtime_error, but the caller of Release sees EAssertionFailed. The
  // checks below show that the unlinking went on after the failure: b moves up to index 0 in both
  // the control tree and the frame tree.
  EXPECT_THROW(a->Release(), EAssertionFailed);
  ASSERT_EQ(root->ChildCount(), 1);
  EXPECT_EQ(root->Children[0], b);
  EXPECT_EQ(b->Index, 0);
  EXPECT_EQ(root->Frame->ChildCount(), 1);
  EXPECT_EQ(root->Frame->Child(0), b->Frame);
  EXPECT_EQ(b->Frame->GetIndex(), 0);
}

TEST_F(Controls, EventsAfterTheTreeIsGoneAreHarmless) {
  TestControl* a = Make(root, u"a");
  Flush();
  rec->Watch(a);
  dev->DispatchMouse(root->Frame, {5, 5}, {0, 0}, ssLeft, mkPress, mbLeft, true);
  // The control releases itself from its own mouse event, then more input comes.
  rec->onEvent = [&](TFrameControl* c, int32_t code) {
    // This drops the control in the middle of its own mouse dispatch, so the dispatch has to go on
    // without using it afterwards.
    if (code == ceMouse) c->Release();
  };
  dev->DispatchMouse(root->Frame, {6, 6}, {0, 0}, ssLeft, mkMove, 0, true);
  EXPECT_EQ(root->ChildCount(), 0);
  // The dispatch has already emptied the deferred list by the time it returns; no extra lock pair
  // is needed here.
  EXPECT_EQ(DeferredFreeCount(), 0);
  rec->onEvent = nullptr;
  for (uint8_t kind : {mkMove, mkPress, mkRelease, mkDoubleClick, mkWheel}) {
    dev->DispatchMouse(root->Frame, {6, 6}, {0, 0}, 0, kind, mbLeft, true);
  }
  TWheelInput w = MakeWheelInput(INT32_MIN, INT32_MAX, nullptr);
  EXPECT_TRUE(dev->DispatchWheel(root->Frame, 0, w));
  // The two 11s are the press and the move. The 0 comes from the release inside the move, and the
  // later input adds nothing.
  EXPECT_EQ(rec->log, (std::vector<std::string>{"a:11", "a:11", "a:0"}));
}

TEST_F(Controls, GeometryHelpers) {
  TestControl* a = Make(root, u"a");
  // Right and bottom are exclusive: 25 - 5 gives width 20 and 36 - 6 gives height 30. For the same
  // reason (19, 29) is the last point inside.
  a->SetBounds({5, 6, 25, 36});
  EXPECT_EQ(a->GetPosition().X, 5);
  EXPECT_EQ(a->Width, 20);
  EXPECT_EQ(a->Height, 30);
  const TRect b = a->GetBounds();
  EXPECT_EQ(b.Right, 25);
  EXPECT_EQ(b.Bottom, 36);
  // The fake device puts the root at (100, 200) on screen.
  const TPoint s = TFrameControl::ClientToScreen(a, 1, 2);
  // Root origin, position and local point add up: 100 + 5 + 1 = 106 and 200 + 6 + 2 = 208.
  EXPECT_EQ(s.X, 106);
  EXPECT_EQ(s.Y, 208);
  EXPECT_EQ(a->ScreenToClient(106, 208).X, 1);
  EXPECT_EQ(TFrameControl::ClientToScreen(nullptr, 1, 2).X, 0);
  EXPECT_FALSE(a->ContainsPoint(-1, 0));
  EXPECT_TRUE(a->ContainsPoint(19, 29));
  EXPECT_FALSE(a->ContainsPoint(20, 0));
  EXPECT_EQ(a->Scale(2.5), 2);  // no styles: unscaled, ties to even
  EXPECT_EQ(a->SetWidthAuto(40), 30);
}

class TTag : public TRefObject {};
class TSubTag : public TTag {};

TEST_F(Controls, TagsFoundByClassInOrderAdded) {
  TestControl* a = Make(root, u"a");
  EXPECT_EQ(a->FindTag<TTag>(), nullptr);
  auto other = MakeRef<TRefObject>();
  auto sub = MakeRef<TSubTag>();
  auto plain = MakeRef<TTag>();
  a->GetTags().push_back(other);
  a->GetTags().push_back(sub);
  a->GetTags().push_back(plain);
  // The first tag whose class is or derives from the requested one wins, so the TSubTag added
  // before the plain TTag is found for both requests, and the unrelated object in front is passed
  // over.
  EXPECT_EQ(a->FindTag<TTag>(), sub.Get());
  EXPECT_EQ(a->FindTag<TSubTag>(), sub.Get());
  // One reference is the test's and one belongs to the tag list, which gives its reference up when
  // the control is released.
  EXPECT_EQ(sub->RefCount(), 2);
  a->Release();
  EXPECT_EQ(sub->RefCount(), 1);
}

}  // namespace

}  // namespace in_ovFrameControlsTest
