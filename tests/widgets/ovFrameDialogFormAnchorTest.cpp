// Dialog forms, their button row and anchors: the row's placement and
// preferred size at two DPIs, the panels' split, the fixed button names
// ending the modal loop, and the anchor's edge formulas, re-capture and
// life.
#include <gtest/gtest.h>

#include "forms/ControlFakes.h"
#include "widgets/WidgetFakes.h"
#include "widgets/ovFrameControlHelpers.h"
#include "widgets/ovFrameDialogForm.h"

namespace in_ovFrameDialogFormAnchorTest {

namespace {

using namespace control_test;
using namespace widget_test;

bool SameRect(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
std::string Str(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

TEST(ButtonsPanelDialog, RowPlacementAndPreferredSize) {
  struct Case {
    double dpi;
    int32_t rowW, rowH, buttonH;
    int32_t x0, x1, x2, y, prefW, prefH;
  } cases[] = {
      {96, 300, 30, 23, 49, 132, 215, 3, 261, 49},
      {96, 300, 31, 23, 49, 132, 215, 4, 261, 49},
      {96, 300, 20, 23, 49, 132, 215, -1, 261, 49},  // the halving truncates toward zero
      {144, 300, 30, 23, 36, 123, 210, 3, 279, 63},  // margins 15 and 19.5 -> 20, gaps 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, row " << c.rowH);
    TControlFixture f(1, c.dpi, 400, 200);
    TFixedButtonScope buttons(75, c.buttonH);
    auto* row = new TButtonsPanel(f.root->CreateChildFrame());
    EXPECT_EQ(row->GetPreferredWidth(), 0);
    EXPECT_EQ(row->GetPreferredHeight(300), 0);
    int changes = 0;
    row->OnChange = [&](TButtonsPanel* sender) {
      EXPECT_EQ(sender, row);
      ++changes;
    };
    auto changed = MakeRef<TEventCounter>(row, ceChanged);
    row->SetSize(c.rowW, c.rowH);
    auto clicks = MakeRef<TEventCounter>(f.root, ceClick);  // any handler object does
    TFrameButton* b0 = row->AddButton(u"&One", u"first", nullptr);
    TFrameButton* b1 = row->AddButton(u"Two", u"", clicks.Get());
    TFrameButton* b2 = row->AddButton(u"Three", u"third", nullptr);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(changed->count, 3);
    EXPECT_EQ(b0->GetPosition().X, c.x0);
    EXPECT_EQ(b1->GetPosition().X, c.x1);
    EXPECT_EQ(b2->GetPosition().X, c.x2);
    for (TFrameButton* b : {b0, b1, b2}) EXPECT_EQ(b->GetPosition().Y, c.y);
    EXPECT_EQ(row->GetPreferredWidth(), c.prefW);
    EXPECT_EQ(row->GetPreferredHeight(0), c.prefH);
    EXPECT_EQ(TFrameControl::GetName(b0), String(u"first"));
    EXPECT_EQ(b0->GetCaption()->Text, String(u"One"));
    b1->Click();
    b0->Click();
    EXPECT_EQ(clicks->count, 1);
    // Resizing re-arranges from the new right edge.
    row->SetSize(c.rowW + 100, c.rowH);
    EXPECT_EQ(b2->GetPosition().X, c.x2 + 100);
    // A button freed elsewhere leaves the row.
    b1->Release();
    EXPECT_EQ(row->Buttons.size(), 2u);
    row->ArrangeButtons();
    EXPECT_EQ(b0->GetPosition().X, c.x1 + 100);
  }
}

TEST(ButtonsPanelDialog, PanelsSplitTheDialog) {
  TControlFixture f(1, 96, 400, 300);
  TFixedButtonScope buttons(75, 23);
  auto* dlg = TFormComponent::Create<TFrameDialogForm>(f.root, true, true, true);
  ASSERT_NE(dlg->ClientPanel, nullptr);
  EXPECT_EQ(dlg->ButtonsPanel, nullptr);
  EXPECT_EQ(dlg->ClientPanel->Color, f.root->GetStyles()->DlgFone);
  EXPECT_TRUE(SameRect(dlg->ClientPanel->GetBounds(), {0, 0, 400, 300}));
  // An empty row has no height: the client still covers everything.
  TButtonsPanel* row = dlg->GetButtonsPanel();
  EXPECT_EQ(dlg->GetButtonsPanel(), row);
  EXPECT_TRUE(SameRect(dlg->ClientPanel->GetBounds(), {0, 0, 400, 300}));
  EXPECT_TRUE(SameRect(row->GetBounds(), {0, 300, 400, 300}));
  // The first button: the row takes 23 + 26 at the bottom at once.
  TFrameButton* ok = row->AddButton(u"OK", OkButtonName, dlg);
  EXPECT_TRUE(SameRect(row->GetBounds(), {0, 251, 400, 300})) << Str(row->GetBounds());
  EXPECT_TRUE(SameRect(dlg->ClientPanel->GetBounds(), {0, 0, 400, 251}));
  EXPECT_TRUE(SameRect(ok->GetBounds(), {315, 13, 390, 36})) << Str(ok->GetBounds());
  // The dialog follows its owner, and its panels follow the dialog.
  f.root->SetSize(500, 200);
  EXPECT_TRUE(SameRect(row->GetBounds(), {0, 151, 500, 200}));
  EXPECT_TRUE(SameRect(dlg->ClientPanel->GetBounds(), {0, 0, 500, 151}));
  EXPECT_EQ(ok->GetPosition().X, 415);
}

TEST(ButtonsPanelDialog, FixedNamesEndTheModalLoop) {
  TControlFixture f(1, 96, 400, 300);
  TFixedButtonScope buttons(75, 23);
  auto services = MakeRef<TModalServices>();
  services->SetRootControl(f.root);
  auto* dlg = TFormComponent::Create<TFrameDialogForm>(f.root, true, true, true);
  ASSERT_EQ(dlg->Services, services.Get());
  TButtonsPanel* row = dlg->GetButtonsPanel();
  TFrameButton* other = row->AddButton(u"Other", u"{BCE04BDD-5BD4-4F17-84A8-57933FAF6C5a}", dlg);
  TFrameButton* cancel = row->AddButton(u"Cancel", CancelButtonName, dlg);
  TFrameButton* ok = row->AddButton(u"OK", OkButtonName, dlg);
  other->Click();  // names compare exactly: not the OK button
  EXPECT_TRUE(services->Results.empty());
  ok->Click();
  cancel->Click();
  EXPECT_EQ(services->Results, (std::vector<int32_t>{1, 0}));
  // The inherited handling still runs: the dialog follows its owner.
  f.root->SetSize(320, 240);
  EXPECT_EQ(dlg->Width, 320);
  EXPECT_EQ(dlg->Height, 240);
  services->SetRootControl(nullptr);
}

// The reference lies at root (10, 10) .. (210, 110); the control sits in a
// panel at (5, 5), at root (30, 20) .. (80, 50).
struct TAnchorFixture {
  TControlFixture f{1, 96, 400, 300};
  TFramePanel* reference = nullptr;
  TFramePanel* holder = nullptr;
  TFramePanel* control = nullptr;
  TAnchorFixture() {
    reference = CreateFramePanel(f.root, u"");
    reference->SetBounds({10, 10, 210, 110});
    holder = CreateFramePanel(f.root, u"");
    holder->SetBounds({5, 5, 300, 300});
    control = CreateFramePanel(holder, u"");
    control->SetBounds({25, 15, 75, 45});
  }
  TFrameAnchor* Anchor(uint8_t flags) {
    TFrameAnchor* a = CreateFrameAnchor(reference, control, flags);
    control->GetTags().push_back(TRef<TRefObject>::Adopt(a));
    return a;
  }
};

TEST(FrameAnchor, EdgeFormulas) {
  struct Case {
    uint8_t flags;
    TRect moved;  // the reference's new bounds
    TRect want;   // the control's root rectangle then
  } cases[] = {
      {0, {0, 0, 300, 200}, {30, 20, 80, 50}},
      // A left or top edge alone moves that edge only: the far edge stays.
      {akLeft, {0, 0, 300, 200}, {20, 20, 80, 50}},
      {akTop, {0, 0, 300, 200}, {30, 10, 80, 50}},
      {akRight, {0, 0, 300, 200}, {120, 20, 170, 50}},          // keeps its width
      {akLeft | akRight, {0, 0, 300, 200}, {20, 20, 170, 50}},  // stretches
      {akBottom, {0, 0, 300, 200}, {30, 110, 80, 140}},
      {akTop | akBottom, {0, 0, 300, 200}, {30, 10, 80, 140}},
      {15, {0, 0, 300, 200}, {20, 10, 170, 140}},
      {15, {40, 30, 140, 90}, {60, 40, 10, 30}},  // the reference too small: an inverted rectangle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.flags) << " to " << Str(c.moved));
    TAnchorFixture t;
    TFrameAnchor* a = t.Anchor(c.flags);
    EXPECT_TRUE(SameRect(a->Distances(), {20, 10, 130, 60})) << Str(a->Distances());
    t.reference->SetBounds(c.moved);
    const TRect got = GetAbsoluteRect(t.control);
    // Controls keep no negative size: compare the placed corner and, when
    // the wanted size is positive, the far corner.
    EXPECT_EQ(got.Left, c.want.Left) << Str(got);
    EXPECT_EQ(got.Top, c.want.Top) << Str(got);
    if (c.want.Right >= c.want.Left) {
      EXPECT_EQ(got.Right, c.want.Right) << Str(got);
    }
    if (c.want.Bottom >= c.want.Top) {
      EXPECT_EQ(got.Bottom, c.want.Bottom) << Str(got);
    }
    // The anchor's own placement kept the distances.
    EXPECT_TRUE(SameRect(a->Distances(), {20, 10, 130, 60})) << Str(a->Distances());
  }
}

TEST(FrameAnchor, OtherCodeRecapturesAndSetDistancesPlaces) {
  TAnchorFixture t;
  TFrameAnchor* a = t.Anchor(akRight | akBottom);
  t.control->SetPosition(35, 25);  // root (40, 30): 170 from the right, 80 from the bottom
  EXPECT_TRUE(SameRect(a->Distances(), {30, 20, 120, 50})) << Str(a->Distances());
  t.control->SetSize(60, 30);
  EXPECT_TRUE(SameRect(a->Distances(), {30, 20, 110, 50})) << Str(a->Distances());
  EXPECT_EQ(a->ZeroDistances(), a);
  EXPECT_TRUE(SameRect(GetAbsoluteRect(t.control), {150, 80, 210, 110})) << Str(GetAbsoluteRect(t.control));
  a->SetDistancesRect({0, 0, 5, 6});
  EXPECT_TRUE(SameRect(GetAbsoluteRect(t.control), {145, 74, 205, 104}));
  EXPECT_EQ(GetAbsolutePosition(nullptr).X, 0);
  EXPECT_EQ(GetAbsolutePosition(nullptr).Y, 0);
}

TEST(FrameAnchor, DestroyedControlsAreForgotten) {
  {
    // The anchored control goes: its tag list drops the anchor.
    TAnchorFixture t;
    TRef<TFrameAnchor> a(t.Anchor(akLeft));
    EXPECT_EQ(a->RefCount(), 2);
    t.control->Release();
    EXPECT_EQ(a->Control(), nullptr);
    EXPECT_EQ(a->RefCount(), 1);  // only this test holds it now
    t.reference->SetBounds({0, 0, 50, 50});  // nothing to place
  }
  {
    // The reference goes: the control stays where it is.
    TAnchorFixture t;
    TFrameAnchor* a = t.Anchor(akLeft | akTop);
    t.reference->Release();
    EXPECT_EQ(a->Reference(), nullptr);
    t.control->SetBounds({1, 2, 3, 4});
    a->SetDistances(7, 7, 7, 7);
    EXPECT_TRUE(SameRect(t.control->GetBounds(), {1, 2, 3, 4}));
  }
  {
    // A handler frees the control (and with it the anchor) while the anchor
    // places it.
    TAnchorFixture t;
    t.Anchor(akLeft);
    struct TKiller : TEventHandler {
      TFrameControl* victim = nullptr;
      void HandleEvent(TRefObject*, int32_t, TRefObject*) override {
        if (TFrameControl* v = std::exchange(victim, nullptr)) v->Release();
      }
    };
    auto killer = MakeRef<TKiller>();
    killer->victim = t.control;
    t.control->GetEvents()->AddHandler(ceMoved, killer.Get());
    t.reference->SetPosition(50, 50);
    EXPECT_EQ(t.holder->ChildCount(), 0);
    t.reference->SetPosition(60, 60);  // the anchor is gone; nothing happens
  }
}

}  // namespace

}  // namespace in_ovFrameDialogFormAnchorTest
