// Standard controls without a look: default and cancel buttons, check-box
// toggling, radio groups, scroll-bar clamping, the "&" filter and the
// per-root helpers.
#include "forms/ovCommFrameControls.h"

#include <gtest/gtest.h>

#include <cmath>

#include "forms/ControlFakes.h"

namespace in_ovCommFrameControlsTest {

namespace {

using namespace control_test;

// The null caption lets the tests run the checking and clicking code without any caption object.
class TTestCheckBox : public TFrameCheckBox {
 public:
  using TFrameCheckBox::TFrameCheckBox;
  TFrameCaption* GetCaption() override { return nullptr; }
};

class TTestRadio : public TFrameRadioButton {
 public:
  using TFrameRadioButton::TFrameRadioButton;
  TFrameCaption* GetCaption() override { return nullptr; }
};

// The button gets a child frame of its own under the parent. The returned pointer is borrowed:
// callers do not delete it.
TFrameButton* MakeButton(TFrameControl* parent) {
  auto* b = new TFrameButton(parent->CreateChildFrame());
  b->SetSize(20, 10);
  return b;
}

// Enter goes to the focused button ahead of the default one, and a disabled default button leaves
// the key unhandled. Escape clicks the cancel button and is still expected to be reported as
// unhandled, unlike an Enter that clicked something.
TEST(StdButtons, EnterAndEscapeGoToTheRightButton) {
  struct Case {
    const char* name;
    bool hasDefault, defaultEnabled, focusOther, hasCancel;
    uint16_t key;
    int defaultClicks, otherClicks, cancelClicks;
    bool handled;
  } cases[] = {
      {"enter, no buttons", false, true, false, false, 13, 0, 0, 0, false},
      {"enter, disabled default", true, false, false, false, 13, 0, 0, 0, false},
      {"enter, default", true, true, false, false, 13, 1, 0, 0, true},
      {"enter, other focused", true, true, true, false, 13, 0, 1, 0, true},
      {"escape, no cancel", true, true, false, false, 27, 0, 0, 0, false},
      {"escape, cancel", true, true, false, true, 27, 0, 0, 1, false},
      {"other key", true, true, true, true, 65, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TControlFixture f;
    TFrameButton* def = MakeButton(f.root);
    TFrameButton* other = MakeButton(f.root);
    TFrameButton* cancel = MakeButton(f.root);
    // The counters are attached before the buttons are set up, so a click caused by SetDefault,
    // SetCancel or SetFocus would also be counted and fail the case.
    auto defClicks = MakeRef<TEventCounter>(def, ceClick);
    auto otherClicks = MakeRef<TEventCounter>(other, ceClick);
    auto cancelClicks = MakeRef<TEventCounter>(cancel, ceClick);
    if (c.hasDefault) def->SetDefault(true);
    def->SetEnabled(c.defaultEnabled);
    if (c.hasCancel) cancel->SetCancel(true);
    f.root->SetActive(true);
    if (c.focusOther) other->SetFocus();
    EXPECT_EQ(f.Key(kkDown, c.key), c.handled);
    EXPECT_EQ(defClicks->count, c.defaultClicks);
    EXPECT_EQ(otherClicks->count, c.otherClicks);
    EXPECT_EQ(cancelClicks->count, c.cancelClicks);
  }
}

TEST(StdButtons, DefaultLookFollowsTheFocusAndForgetsDestroyedButtons) {
  TControlFixture f;
  TFrameButton* a = MakeButton(f.root);
  TFrameButton* b = MakeButton(f.root);
  // Buttons under one root share a helper, which is how focusing one button can change the look of
  // another.
  ASSERT_EQ(a->ButtonHelper, b->ButtonHelper);
  a->SetDefault(true);
  EXPECT_TRUE(a->IsDefault());
  EXPECT_TRUE(a->IsDefaultLook());
  f.root->SetActive(true);
  b->SetFocus();
  EXPECT_EQ(b->ButtonHelper->FocusedButton, b);
  // Only the look moves to the focused button; a remains the default button and gets the look back
  // once the focus is cleared.
  EXPECT_FALSE(a->IsDefaultLook());
  EXPECT_TRUE(b->IsDefaultLook());
  f.root->SetFocusedChild(nullptr);
  EXPECT_EQ(a->ButtonHelper->FocusedButton, nullptr);
  EXPECT_TRUE(a->IsDefaultLook());
  // Kept aside because a->ButtonHelper cannot be read after a is released. The helper itself is
  // still shared by b.
  TButtonHelper* helper = a->ButtonHelper;
  // Makes a the cancel button as well, so its release has to clear both of the helper's pointers.
  a->SetCancel(true);
  a->Release();
  EXPECT_EQ(helper->DefaultButton, nullptr);
  EXPECT_EQ(helper->CancelButton, nullptr);
  EXPECT_FALSE(f.Key(kkDown, 13));
}

TEST(StdCheckBox, ToggleTable) {
  // Without grayed the state swaps between 0 and 2, and a leftover 1 goes to 2 if grayedFirst is
  // set, otherwise to 0. With grayed it visits all three states: 0, 1, 2, 0 when grayedFirst is
  // set, and 0, 2, 1, 0 when it is not.
  struct Case {
    bool grayed, grayedFirst;
    uint8_t from, to;
  } cases[] = {
      {false, false, 0, 2}, {false, false, 2, 0}, {false, false, 1, 0}, {false, true, 1, 2},
      {true, true, 0, 1},   {true, true, 1, 2},   {true, true, 2, 0},   {true, false, 0, 2},
      {true, false, 2, 1},  {true, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.grayed << c.grayedFirst << int(c.from));
    EXPECT_EQ(NextCheckState(c.from, c.grayed, c.grayedFirst), c.to);
  }
  // Space toggles and clicks a focused, enabled box; not a disabled one.
  TControlFixture f;
  auto* box = new TTestCheckBox(f.root->CreateChildFrame());
  auto clicks = MakeRef<TEventCounter>(box, ceClick);
  auto changes = MakeRef<TEventCounter>(box, ceChanged);
  f.root->SetActive(true);
  box->SetFocus();
  EXPECT_TRUE(f.Key(kkDown, 32));
  EXPECT_EQ(box->CheckState, 2);
  EXPECT_TRUE(f.Key(kkDown, 32));
  EXPECT_EQ(box->CheckState, 0);
  EXPECT_EQ(clicks->count, 2);
  EXPECT_EQ(changes->count, 2);
  // With AutoToggle off, Space still raises the click but leaves the state as it was.
  box->AutoToggle = false;
  f.Key(kkDown, 32);
  EXPECT_EQ(box->CheckState, 0);
  EXPECT_EQ(clicks->count, 3);
  // The box is disabled while it has the focus, so the key must be refused because of the disabled
  // state and not for lack of focus.
  box->SetEnabled(false);
  EXPECT_FALSE(f.Key(kkDown, 32));
  EXPECT_EQ(clicks->count, 3);
}

TEST(StdRadioButton, GroupAndFocus) {
  TControlFixture f;
  TTestRadio* r[3];
  for (auto*& radio : r) radio = new TTestRadio(f.root->CreateChildFrame());
  // The three buttons share a parent and so form one group: each call unchecks the one before,
  // leaving only the last checked.
  r[0]->SetChecked(true);
  r[1]->SetChecked(true);
  r[2]->SetChecked(true);
  EXPECT_FALSE(r[0]->Checked);
  EXPECT_FALSE(r[1]->Checked);
  EXPECT_TRUE(r[2]->Checked);
  // The checked button answers 3 and the others 2, so being checked adds just the lowest bit.
  EXPECT_EQ(r[2]->GetNavigationKinds(), 3);
  EXPECT_EQ(r[0]->GetNavigationKinds(), 2);
  // Focusing checks; unchecking the focused one leaves no focused child.
  f.root->SetActive(true);
  r[1]->SetFocus();
  EXPECT_TRUE(r[1]->Checked);
  EXPECT_FALSE(r[2]->Checked);
  r[1]->SetChecked(false);
  EXPECT_EQ(f.root->FocusedChild, nullptr);
}

TEST(StdScrollBar, PositionAndPageAreClamped) {
  TControlFixture f;
  auto* bar = new TFrameScrollBar(f.root->CreateChildFrame());
  EXPECT_FALSE(bar->AcceptsWheel);
  auto changes = MakeRef<TEventCounter>(bar, ceChanged);
  // Position and page are each held to the range 0 to 1, with NaN becoming 0 and the infinities
  // going to the nearer end.
  struct Case {
    float pos, page, wantPos, wantPage;
  } cases[] = {
      {1.5f, -1, 1, 0},
      {0.25f, 0.5f, 0.25f, 0.5f},
      {NAN, NAN, 0, 0},
      {-INFINITY, INFINITY, 0, 1},
  };
  // The rows run on one bar and their order matters to the count below. The clamped results are
  // 1/0, 0.25/0.5, 0/0 and 0/1, each different from the one before, so each call raises one change
  // event.
  for (const Case& c : cases) {
    bar->SetPosition(c.pos, c.page, true);
    EXPECT_EQ(bar->Position, c.wantPos);
    EXPECT_EQ(bar->PageSize, c.wantPage);
  }
  EXPECT_EQ(changes->count, 4);
  bar->SetPosition(0, 1, true);  // unchanged
  // The position does change here, but the false argument keeps the event from being raised.
  bar->SetPosition(0.5f, 1, false);
  EXPECT_EQ(changes->count, 4);
}

// A doubled ampersand becomes one and a single one is dropped. In "&&&" the first two make "&" and
// the third disappears.
TEST(StdControls, CaptionFilterDropsAmpersands) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"Save && &Exit", u"Save & Exit"}, {u"&File", u"File"}, {u"a&", u"a"},
      {u"&&&", u"&"},                      {u"", u""},         {u"plain", u"plain"},
  };
  for (const Case& c : cases) {
    // Starting with junk shows that the filter replaces the output instead of appending to it,
    // even for an empty input.
    String out = u"junk";
    CaptionTextFilterHook(out, c.in);
    EXPECT_EQ(out, String(c.out)) << ToUTF8(c.in);
  }
  // A button's caption uses it.
  TControlFixture f;
  TFrameButton* b = MakeButton(f.root);
  b->GetCaption()->SetText(u"&Open");
  // The stored text is already filtered, so the ampersand cannot be read back from the caption.
  EXPECT_EQ(b->GetCaption()->Text, u"Open");
  EXPECT_EQ(b->GetCaption()->Alignment, 1);
}

TEST(StdControls, OneFocusHelperPerRoot) {
  TControlFixture f;
  auto* a = new TPlainControl(f.root->CreateChildFrame());
  // This control is nested two levels below the root, so the lookup has to climb past its direct
  // parent to reach the shared helper.
  auto* b = new TPlainControl(a->CreateChildFrame());
  TFocusHelper* h = FocusHelperHook(b);
  ASSERT_TRUE(h);
  EXPECT_EQ(FocusHelperHook(a), h);
  EXPECT_EQ(FocusHelperHook(f.root), h);
  EXPECT_TRUE(h->ShowFocus());
}

}  // namespace

}  // namespace in_ovCommFrameControlsTest
