// Form services without a window: the living count behind FreeOnClose, the
// placement on the monitors' work areas, the modal bookkeeping, the root tag
// that leads a control to its form, the allocator hook, and the form
// component that follows its owner's size.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ovMenuServices.h"
#include "forms/FormServicesFakes.h"
#include "forms/FrameFakes.h"
#include "forms/ovFormServices.h"
#include "forms/ovStylesStore.h"
#include "foundation/ovException.h"

namespace in_ovFormServicesTest {

namespace {

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Prints left, top, right and bottom for failure messages.
std::string Str(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

class TPlainControl : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
};

// A tree of one root control on a fake device.
class FormServicesTree : public ::testing::Test {
 protected:
  // The 200 x 100 size is part of the SetClientSize test's arithmetic.
  void SetUp() override {
    dev = MakeRef<TFakeDevice>();
    root = new TPlainControl(TDrawFrame::CreateRoot(dev.Get()));
    root->SetSize(200, 100);
  }
  // Releases the root first, then passes through an empty lock and unlock so that deferred frees
  // can run; none may be pending afterwards. The device is a fixture member and is still alive
  // here.
  void TearDown() override {
    if (root) root->Release();
    LockFrames();
    UnlockFrames();
    EXPECT_EQ(DeferredFreeCount(), 0);
  }
  TRef<TFakeDevice> dev;
  // The fixture holds this reference and gives it back in TearDown, so a test must not release it.
  TFrameControl* root = nullptr;
};

// FreeOnClose is settled when a form is made, from the number living at that moment. The test
// needs a count of 0 at its start, so services leaked by an earlier test in the same process would
// fail it here.
TEST(ovFormServices, FreeOnCloseOnlyForAFormMadeWhileNoneLives) {
  ASSERT_EQ(FormServicesCount(), 0);
  auto first = MakeRef<TFakeFormServices>();
  auto second = MakeRef<TFakeFormServices>();
  EXPECT_TRUE(first->FreeOnClose);
  EXPECT_FALSE(second->FreeOnClose);
  EXPECT_EQ(FormServicesCount(), 2);
  first = nullptr;
  auto third = MakeRef<TFakeFormServices>();  // the second still lives
  EXPECT_FALSE(third->FreeOnClose);
  second = nullptr;
  third = nullptr;
  EXPECT_EQ(FormServicesCount(), 0);
  // The count has returned to 0, so the next form counts as the first again.
  auto again = MakeRef<TFakeFormServices>();
  EXPECT_TRUE(again->FreeOnClose);
  EXPECT_TRUE(again->Enabled);
}

TEST(ovFormServices, DisposalFiresEventZero) {
  struct TCount : TEventHandler {
    void HandleEvent(TRefObject* sender, int32_t tag, TRefObject*) override {
      // Counts only event 0 with a sender, so an event sent without the services as its source
      // would not pass.
      if (tag == 0 && sender) ++fired;
    }
    int fired = 0;
  };
  auto h = MakeRef<TCount>();
  auto s = MakeRef<TFakeFormServices>();
  s->Events->AddHandler(0, h.Get());
  // Drops the last reference, which destroys the services and fires the event. The test's own
  // reference keeps the handler alive, so the count can be read afterwards.
  s = nullptr;
  EXPECT_EQ(h->fired, 1);
}

// The default bounds leave 15% of the work area's width free on the left and right, and 10% of its
// height at the top and bottom.
TEST(ovFormServices, DefaultBoundsInsetThePrimaryWorkArea) {
  struct Case {
    TWorkAreas Areas;
    TRect Expected;
  };
  // For 1920 x 1040 the insets are 288 and 104, giving right 1920 - 288 = 1632 and bottom 1040 -
  // 104 = 936. The third case has a primary index of -1, and its only area is still used. In the
  // fourth, 1.5 rounds to 2 and 4.5 to 4; in the last, the width also gives 4.5 and so 4.
  const Case cases[] = {
      {{{{0, 0, 1920, 1040}}, 0}, {288, 104, 1632, 936}},
      // The primary one, not the first.
      {{{{-1280, 0, 0, 1024}, {0, 0, 1920, 1040}}, 1}, {288, 104, 1632, 936}},
      // 1280 x 1024 at (100, 50): dy 102.4 rounds down.
      {{{{100, 50, 1380, 1074}}, -1}, {292, 152, 1188, 972}},
      // 1.5 and 4.5 pixels round half to even.
      {{{{0, 0, 10, 45}}, 0}, {2, 4, 8, 41}},
      {{{{0, 0, 30, 45}}, 0}, {4, 4, 26, 41}},
  };
  for (const Case& c : cases) {
    TWorkAreasGuard g(c.Areas);
    auto s = MakeRef<TFakeFormServices>();
    s->SetDefaultBounds();
    EXPECT_TRUE(SameRect(s->bounds, c.Expected)) << Str(s->bounds) << " for " << Str(c.Expected);
  }
}

// The work area sharing the most with the form is chosen, and the form is then shifted into it by
// the least distance with its size kept. An axis on which the form is larger than the area is
// centred instead.
TEST(ovFormServices, KeepOnMonitorMovesOntoTheBestWorkArea) {
  // Two work areas side by side, the first primary.
  TWorkAreasGuard g({{{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}}, 0});
  struct Case {
    const char* What;
    TRect Start;
    bool Center;
    TRect Expected;
    // Whether the bounds were set at all; a form that already fits must not be touched.
    bool Moved;
  };
  // In the first case 120 columns lie on the first area and 80 on the second, so the form moves
  // left by 80. In the fourth, a height of 1140 against 1040 gives a top of (1040 - 1140) / 2 =
  // -50. In the last, 100 columns lie on each side and the earlier area is kept.
  const Case cases[] = {
      {"mostly on the first, over its right edge", {1800, 100, 2000, 300}, false, {1720, 100, 1920, 300}, true},
      {"mostly on the second, over its left and top edges", {1880, -50, 2280, 250}, false, {1920, 0, 2320, 300},
       true},
      {"wider than the second: centred across", {2000, 0, 3400, 500}, false, {1860, 0, 3260, 500}, true},
      {"taller than the first: centred down", {100, -40, 300, 1100}, false, {100, -50, 300, 1090}, true},
      {"wholly inside the second", {2000, 10, 2100, 110}, false, {2000, 10, 2100, 110}, false},
      {"on no monitor: centred on the primary", {5000, 5000, 5100, 5100}, false, {910, 470, 1010, 570}, true},
      {"centre asked: centred on the best", {1800, 100, 2000, 300}, true, {860, 420, 1060, 620}, true},
      {"straddling exactly in half: the first wins", {1820, 0, 2020, 100}, false, {1720, 0, 1920, 100}, true},
  };
  for (const Case& c : cases) {
    auto s = MakeRef<TFakeFormServices>();
    s->bounds = c.Start;
    s->KeepOnMonitor(c.Center);
    EXPECT_TRUE(SameRect(s->bounds, c.Expected)) << c.What << ": " << Str(s->bounds);
    EXPECT_EQ(s->boundsSets > 0, c.Moved) << c.What;
  }
}

TEST(ovFormServices, CenteringAndSizing) {
  TWorkAreasGuard g({{{0, 0, 1000, 800}}, 0});
  struct Case {
    const char* What;
    std::function<void(TFormServices&)> Act;
    TRect Expected;
  };
  // The form is 100 x 50. On the 1000 x 800 work area it lands at (1000 - 100) / 2 = 450 and (800
  // - 50) / 2 = 375. In the second case the left is (-101 + 0 - 100) / 2 = -100.5, which becomes
  // -100, and the top is (0 + 11 - 50) / 2 = -19.5, which becomes -19.
  const Case cases[] = {
      {"empty rectangle: the work area", [](TFormServices& s) { s.CenterInRect(TRect{5, 5, 5, 50}); },
       {450, 375, 550, 425}},
      {"odd sums truncate toward zero", [](TFormServices& s) { s.CenterInRect(TRect{-101, 0, 0, 11}); },
       {-100, -19, 0, 31}},
      {"on the work area", [](TFormServices& s) { s.CenterOnWorkArea(); }, {450, 375, 550, 425}},
      {"move keeps the size", [](TFormServices& s) { s.MoveTo(-7, 9); }, {-7, 9, 93, 59}},
      {"resize keeps the place", [](TFormServices& s) { s.Resize(30, 40); }, {10, 20, 40, 60}},
  };
  for (const Case& c : cases) {
    auto s = MakeRef<TFakeFormServices>();
    s->bounds = {10, 20, 110, 70};
    c.Act(*s);
    EXPECT_TRUE(SameRect(s->bounds, c.Expected)) << c.What << ": " << Str(s->bounds);
  }
  // Takes the place of the guard above, leaving no work area to centre on or move to.
  TWorkAreasGuard none({});
  auto s = MakeRef<TFakeFormServices>();
  s->bounds = {10, 20, 110, 70};
  s->CenterInRect(EmptyRect);  // no monitors: stays
  EXPECT_EQ(s->boundsSets, 0);
  // With no area to choose, the bounds must not be set either.
  s->KeepOnMonitor(false);
  EXPECT_EQ(s->boundsSets, 0);
}

TEST(ovFormServices, FullScreenSetOnlyOnChange) {
  auto s = MakeRef<TFakeFormServices>();
  s->SetFullScreen(false);
  // The form starts out not full screen, so asking for that again must not reach the setter.
  EXPECT_EQ(s->flagSets, 0);
  s->SetFullScreen(true);
  EXPECT_TRUE(s->GetFullScreen());
  s->SetFullScreen(true);
  EXPECT_EQ(s->flagSets, 1);
  s->Show();
  EXPECT_TRUE(s->IsVisible());
  // Starts with non-zero values, so a call that left the rectangle unwritten would be noticed.
  TRect r{1, 1, 1, 1};
  // Can be called without services and then yields the empty rectangle.
  TFormServices::GetBounds(nullptr, r);
  EXPECT_TRUE(SameRect(r, EmptyRect));
}

// RunModal sets ModalOwner on the form being run and raises ModalCount on its owner for as long as
// the modal callback runs. Here main owns dialog and dialog owns inner, so inside the innermost
// callback both owners have a count of 1.
TEST(ovFormServices, RunModalCountsNestedOwnersAndRestoresOnFailure) {
  auto main = MakeRef<TFakeFormServices>();
  auto dialog = MakeRef<TFakeFormServices>();
  auto inner = MakeRef<TFakeFormServices>();
  std::vector<std::string> seen;
  inner->modal = [&](TFormServices* owner) {
    seen.push_back("inner over " + std::string(owner == dialog.Get() ? "dialog" : "?") + " main " +
                   std::to_string(main->ModalCount) + " dialog " + std::to_string(dialog->ModalCount));
    EXPECT_TRUE(dialog->IsModal());
    return true;
  };
  dialog->modal = [&](TFormServices* owner) {
    EXPECT_EQ(owner, main.Get());
    EXPECT_EQ(dialog->ModalOwner, main.Get());
    EXPECT_TRUE(main->IsModal());
    EXPECT_TRUE(inner->RunModal(dialog.Get()));
    // Thrown after the inner run has ended normally, so the checks below cover both ways out:
    // inner returned and dialog failed, and each must have put its owner and count back.
    throw std::runtime_error("loop failed");
    // Never reached, but it gives the lambda a bool result; with the throw alone the result type
    // would be void.
    return true;
  };
  EXPECT_THROW(dialog->RunModal(main.Get()), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"inner over dialog main 1 dialog 1"}));
  EXPECT_EQ(main->ModalCount, 0);
  EXPECT_EQ(dialog->ModalCount, 0);
  EXPECT_EQ(dialog->ModalOwner, nullptr);
  EXPECT_EQ(inner->ModalOwner, nullptr);
  EXPECT_FALSE(main->IsModal());

  // Without an owner nothing is counted, and the old owner comes back.
  dialog->ModalOwner = main.Get();
  // ModalOwner was set by hand to main above, so the callback can see it replaced by null during
  // the run and the test can see it restored afterwards.
  dialog->modal = [&](TFormServices* owner) {
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(dialog->ModalOwner, nullptr);
    return false;
  };
  EXPECT_FALSE(dialog->RunModal(nullptr));
  EXPECT_EQ(dialog->ModalOwner, main.Get());
  EXPECT_EQ(main->ModalCount, 0);
}

class TFakeMenus : public TMenuServices {
 public:
  TMainMenuItem* CreateMainMenuItem(const String&) override { return nullptr; }
  void Popup(int32_t, int32_t, TMenuDesc*) override {}
  bool IsPopupPending() override { return pending; }
  // Set by the test to act as an open popup, which IsModal takes into account.
  bool pending = false;
};

// With the last argument true, PopupMenu takes over one reference to the description and must drop
// it even when it cannot show the menu. With false, the caller keeps it.
TEST(ovFormServices, PopupMenuWithoutMenusReleasesAHandedOverDescription) {
  auto s = MakeRef<TFakeFormServices>();
  auto desc = MakeRef<TMenuDesc>(u"m");
  struct Case {
    bool WithServices;
    bool Free;
    int32_t CountAfter;
  };
  // Each pass starts with one reference and adds a second. Free brings it back to 1 with or
  // without services; without Free it stays at 2.
  for (const Case& c : {Case{true, true, 1}, Case{true, false, 2}, Case{false, true, 1}}) {
    desc->AddRef();  // the reference the call may hand over
    EXPECT_FALSE(TFormServices::PopupMenu(c.WithServices ? s.Get() : nullptr, desc.Get(), 1, 2, c.Free));
    EXPECT_EQ(desc->RefCount(), c.CountAfter);
    // Takes back the reference the call did not consume, so the next pass starts from 1 again.
    if (desc->RefCount() == 2) desc->Release();
  }
  // A null description is refused even when the caller asks for it to be freed.
  EXPECT_FALSE(TFormServices::PopupMenu(s.Get(), nullptr, 1, 2, true));

  // With menu services the request goes to them; a pending popup makes the
  // form modal.
  auto menus = MakeRef<TFakeMenus>();
  s->menus = menus.Get();
  EXPECT_FALSE(s->IsModal());
  menus->pending = true;
  EXPECT_TRUE(s->IsModal());
  desc->AddRef();
  EXPECT_TRUE(TFormServices::PopupMenu(s.Get(), desc.Get(), 1, 2, true));
  EXPECT_EQ(desc->RefCount(), 1);  // an empty menu is not queued; the reference went
}

// SetRootControl puts a tag on the root control, and GetFormServices finds the form from any
// control below by way of that root. The tag links both sides, so the test ends the link from each
// of them in turn.
TEST_F(FormServicesTree, RootTagLeadsControlsToTheirForm) {
  auto s = MakeRef<TFakeFormServices>();
  auto* child = new TPlainControl(root->CreateChildFrame());
  // Before a root is set there is no tag to find, and a null control also gives null.
  EXPECT_EQ(GetFormServices(child), nullptr);
  EXPECT_EQ(GetFormServices(nullptr), nullptr);
  s->SetRootControl(root);
  ASSERT_TRUE(s->RootTag);
  EXPECT_EQ(GetFormServices(child), s.Get());
  EXPECT_EQ(GetFormServices(root), s.Get());

  // Moving to another root takes the same tag along.
  TRootTag* tag = s->RootTag;
  auto* other = new TPlainControl(TDrawFrame::CreateRoot(dev.Get()));
  s->SetRootControl(other);
  EXPECT_EQ(s->RootTag, tag);
  // The child still hangs under the old root, which has lost its tag, so it no longer leads to a
  // form.
  EXPECT_EQ(GetFormServices(child), nullptr);
  EXPECT_EQ(GetFormServices(other), s.Get());
  EXPECT_EQ(root->GetTags().size(), 0u);

  // Freeing the root frees the tag: the services keep neither.
  other->Release();
  EXPECT_EQ(s->RootTag, nullptr);
  EXPECT_EQ(s->RootControl, nullptr);

  s->SetRootControl(root);
  // A null root detaches: the tag leaves the control as well as the services.
  s->SetRootControl(nullptr);
  EXPECT_EQ(s->RootTag, nullptr);
  EXPECT_EQ(root->GetTags().size(), 0u);

  // Services that go before their root leave no tag behind.
  s->SetRootControl(root);
  // Destroys the services while the root and child live on; a tag left behind would lead them to a
  // dead form.
  s = nullptr;
  EXPECT_EQ(GetFormServices(child), nullptr);
  EXPECT_EQ(root->GetTags().size(), 0u);
}

TEST_F(FormServicesTree, SetClientSizeGrowsTheBoundsByTheRootsShortfall) {
  auto s = MakeRef<TFakeFormServices>();
  s->bounds = {10, 10, 218, 130};  // 8 x 20 of frame around the 200 x 100 root
  // The shortfall is measured on the root control, so calling this without one is an assertion
  // failure.
  EXPECT_THROW(s->SetClientSize(300, 200), EAssertionFailed);
  s->SetRootControl(root);
  // The root is 100 too narrow and 100 too low, so right goes from 218 to 318 and bottom from 130
  // to 230. The left and top stay, and the frame's own size never enters the sum.
  s->SetClientSize(300, 200);
  EXPECT_TRUE(SameRect(s->bounds, TRect{10, 10, 318, 230})) << Str(s->bounds);
}

TEST(ovFormServices, AllocatorHook) {
  // The hook is global, so it is saved here and put back at the end.
  const TAllocFormFunc saved = AllocFormFunc;
  AllocFormFunc = nullptr;
  // Catches by hand because the message and module are checked, not just the exception type.
  try {
    AllocFormServices(0, false);
    ADD_FAILURE() << "no failure without the hook";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "AllocFormFunc not Assigned");
    EXPECT_EQ(e.Module(), "ovFormServices");
  }
  // A hook that is set but returns nothing fails with a message of its own.
  AllocFormFunc = [](uint8_t, uint32_t) { return TRef<TFormServices>(); };
  try {
    AllocFormServices(0, false);
    ADD_FAILURE() << "no failure for a nil form";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "FormServices not Allocated");
  }
  uint32_t base = 0;
  // Captures the local base by reference, so this hook must not stay installed after the test.
  AllocFormFunc = [&](uint8_t kind, uint32_t color) {
    base = color;
    return TRef<TFormServices>(MakeRef<TFakeFormServices>(kind));
  };
  TWorkAreasGuard g({{{0, 0, 1920, 1040}}, 0});
  const int32_t savedScheme = CurrentColorScheme;
  // The second argument is true only for scheme 1, so one loop checks both schemes and both bounds
  // cases: default bounds when it is true, empty ones when it is false.
  for (int32_t scheme : {0, 1}) {
    CurrentColorScheme = scheme;
    auto s = AllocFormServices(kFormKindDialog, scheme == 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Kind, kFormKindDialog);
    // The colour handed to the hook comes from the style store of the current scheme.
    EXPECT_EQ(base, GetStylesStore(scheme)->MinColor);
    TRect r;
    s->GetBoundsRect(r);
    EXPECT_TRUE(SameRect(r, scheme == 1 ? TRect{288, 104, 1632, 936} : EmptyRect)) << Str(r);
  }
  CurrentColorScheme = savedScheme;
  AllocFormFunc = saved;
}

class TProbeComponent : public TFormComponent {
 public:
  TProbeComponent(TFrameControl* owner, int* built) : TFormComponent(owner), built_(built) {
    // Set in the constructor, so the margins are in place before Create fits the component to its
    // owner.
    Margins = {5, 6, 7, 8};
  }
  // Counts calls, so the test can tell whether Create built the content and that it did so once.
  void CreateContent() override { ++*built_; }

 private:
  int* built_;
};

TEST_F(FormServicesTree, ComponentFollowsItsOwnerWhileFitting) {
  auto s = MakeRef<TFakeFormServices>();
  s->SetRootControl(root);
  auto* owner = new TPlainControl(root->CreateChildFrame());
  owner->SetSize(100, 50);
  int built = 0;
  // With all three flags true, the component builds its content, becomes the owner's focused child
  // and is fitted at once.
  auto* c = TFormComponent::Create<TProbeComponent>(owner, true, true, true, &built);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(c->Services, s.Get());
  EXPECT_EQ(c->Owner, owner);
  EXPECT_EQ(owner->FocusedChild, c);
  EXPECT_EQ(c->Parent, owner);
  struct Step {
    bool Fit;
    int32_t OwnerW, OwnerH;
    TRect Expected;
  };
  // The component runs from (5, 6) to the owner's width less 7 and height less 8, so 100 x 50
  // gives right 93 and bottom 42. For a 10 x 10 owner these would be 3 and 2, which are raised to
  // 5 and 6 so the size never goes negative.
  const Step steps[] = {
      {true, 100, 50, {5, 6, 93, 42}},    // fitted at creation
      {true, 300, 40, {5, 6, 293, 32}},   // follows a resize
      {true, 10, 10, {5, 6, 5, 6}},       // margins larger than the owner: nothing left
      {false, 400, 400, {5, 6, 5, 6}},    // no longer fitting
      {true, 400, 400, {5, 6, 393, 392}}, // fitted again at once
  };
  for (const Step& st : steps) {
    // Must come before the resize. In the fourth step the fit is off before the owner grows, so
    // the bounds stay. In the last the owner already measures 400 x 400, so the new bounds come
    // from switching the fit on.
    c->SetFitToOwner(st.Fit);
    owner->SetSize(st.OwnerW, st.OwnerH);
    const TRect b = c->GetBounds();
    EXPECT_TRUE(SameRect(b, st.Expected)) << st.OwnerW << "x" << st.OwnerH << ": " << Str(b);
  }
  // With all flags false nothing is built, the focus stays with the first component, and the size
  // is left at 0.
  auto* plain = TFormComponent::Create<TProbeComponent>(owner, false, false, false, &built);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(owner->FocusedChild, c);
  EXPECT_EQ(plain->Width, 0);
}

}  // namespace

}  // namespace in_ovFormServicesTest
