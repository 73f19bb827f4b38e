// The scroll box's arrangement (which bars, their lengths and places, the
// view, the kept offset and the thumb fractions) and the list box's fit,
// wheel (also at the extremes of a 32-bit delta) and Page Up / Page Down.
#include "widgets/ovFrameScrollBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widgets/WidgetFakes.h"
#include "widgets/ovFrameListBox.h"

namespace in_ovFrameScrollBoxTest {

namespace {

using namespace control_test;
using namespace widget_test;

TEST(FrameScrollBox, ArrangementAndScrollFractions) {
  struct Case {
    const char* name;
    int32_t w, h;    // box
    int32_t cw, ch;  // content; negative: that much beyond the view left by the other bar
    int32_t y0;      // content offset before
    uint32_t bars;
    int32_t yAfter;
  };
  // t is the bar thickness, read from a bar below.
  const Case cases[] = {
      {"fits, offset kept", 100, 100, 80, 80, -10, 0, -10},
      {"wider only", 100, 100, 150, 50, 0, sbHorizontal, 0},
      {"wider, then taller than the rest", 100, 100, 150, -5, 0, sbHorizontal | sbVertical, 0},
      {"taller", 100, 100, 80, 300, -50, sbVertical, -50},
      {"offset beyond the range", 100, 100, 80, 300, -250, sbVertical, -200},
      {"positive offset", 100, 100, 80, 300, 30, sbVertical, 0},
      {"narrowed by the vertical bar", 100, 100, -1, 300, 0, sbHorizontal | sbVertical, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TControlFixture f(0, 96, 300, 300);
    auto* box = new TFrameScrollBox(f.root->CreateChildFrame());
    box->SetSize(40, 200);
    box->Content->SetSize(10, 400);  // a bar to measure
    ASSERT_NE(box->VBar, nullptr);
    const int32_t t = box->VBar->Width;
    ASSERT_GT(t, 0);
    box->Content->SetSize(1, 1);
    box->Content->SetPosition(0, c.y0);
    box->SetSize(c.w, c.h);
    const int32_t cw = c.cw < 0 ? c.w - t - c.cw : c.cw;
    const int32_t ch = c.ch < 0 ? c.h - t - c.ch : c.ch;
    box->Content->SetSize(cw, ch);
    const int32_t chv = box->Content->Height;
    EXPECT_EQ(box->BarSet, c.bars);
    EXPECT_EQ(box->HBar != nullptr, bool(c.bars & sbHorizontal));
    EXPECT_EQ(box->VBar != nullptr, bool(c.bars & sbVertical));
    const int32_t a = c.w - (box->VBar ? t : 0), b = c.h - (box->HBar ? t : 0);
    EXPECT_EQ(box->View->Width, a);
    EXPECT_EQ(box->View->Height, b);
    EXPECT_EQ(box->Content->GetPosition().Y, c.yAfter);
    if (box->VBar) {
      EXPECT_EQ(box->VBar->GetPosition().X, c.w - t);
      EXPECT_EQ(box->VBar->Height, box->HBar ? c.h - t : c.h);
      const double e = chv - b;
      EXPECT_TRUE(box->VBar->IsEnabled());
      EXPECT_FLOAT_EQ(box->VBar->Position, float(-c.yAfter / e));
      EXPECT_FLOAT_EQ(box->VBar->PageSize, float(double(b) / chv));
      EXPECT_FLOAT_EQ(box->VBar->SmallChange, float(8 / e));
      EXPECT_FLOAT_EQ(box->VBar->LargeChange, float(64 / e));
    }
    if (box->HBar) {
      EXPECT_EQ(box->HBar->GetPosition().Y, c.h - t);
      EXPECT_EQ(box->HBar->Width, box->VBar ? c.w - t : c.w);
    }
  }
}

TEST(FrameScrollBox, ShortBoxBarsAndFixedBarSets) {
  TControlFixture f(0, 96, 300, 300);
  auto* box = new TFrameScrollBox(f.root->CreateChildFrame());
  box->SetSize(100, 20);
  box->Content->SetSize(50, 100);
  ASSERT_NE(box->VBar, nullptr);
  EXPECT_EQ(box->VBar->Height, 48);  // never shorter
  // Moving the bar scrolls the content.
  box->VBar->SetPosition(0.5f, box->VBar->PageSize, true);
  EXPECT_EQ(box->Content->GetPosition().Y, -40);
  // A fixed bar set is ignored in auto mode.
  box->SetScrollBars(sbHorizontal);
  EXPECT_EQ(box->BarSet, uint32_t(sbVertical));
  box->SetAutoScrollBars(false);
  box->SetScrollBars(sbHorizontal);
  EXPECT_EQ(box->VBar, nullptr);
  EXPECT_NE(box->HBar, nullptr);
  EXPECT_EQ(box->Content->GetPosition().Y, -40);  // an axis without a bar keeps its offset
  // Controls made on the box become content.
  auto* p = CreateFramePanel(box, u"");
  EXPECT_EQ(p->Parent, box->Content);
}

struct ListBoxFixture {
  TControlFixture f{0, 96, 300, 400};
  TFrameListBox* box = nullptr;
  TFrameList* list = nullptr;
  int32_t itemH = 0;
  ListBoxFixture(int n, int32_t h) {
    box = new TFrameListBox(f.root->CreateChildFrame());
    list = box->List;
    list->BeginUpdate();
    for (int i = 0; i < n; ++i) list->AddTextItem(FromUTF8("item " + std::to_string(i)));
    list->EndUpdate();
    box->SetSize(150, h);
    list->SetFocus();
    itemH = list->GetItem(0)->Height;
  }
  void Wheel(int32_t steps, bool pixels = false, float amount = 0) {
    auto m = MakeRef<TMouseEx>();
    m->Kind = mkWheel;
    m->Wheel = MakeWheelInput(steps, 0, nullptr);
    if (pixels) {
      m->Wheel.Flag = 1;
      m->Wheel.VerticalAmount = amount;
    }
    list->GetItem(0)->MouseEvent(*m);
  }
  int32_t Offset() { return box->Content->GetPosition().Y; }
};

TEST(FrameListBox, FitsTheContentToTheList) {
  ListBoxFixture lb(3, 200);
  EXPECT_EQ(lb.box->VBar, nullptr);
  EXPECT_EQ(lb.box->Content->Width, lb.box->View->Width);  // at least the view's width
  EXPECT_EQ(lb.box->Content->Height, 3 * lb.itemH);
  EXPECT_EQ(lb.list->Width, lb.list->GetPreferredWidth());
  lb.box->StretchList = true;
  lb.box->FitContent();
  EXPECT_EQ(lb.list->Width, lb.box->View->Width);
  EXPECT_EQ(lb.box->GetPreferredWidth(), lb.list->GetPreferredWidth());
  // Growing past the view adds the bar, which counts in the preferred width.
  lb.list->BeginUpdate();
  for (int i = 0; i < 40; ++i) lb.list->AddTextItem(u"more");
  lb.list->EndUpdate();
  ASSERT_NE(lb.box->VBar, nullptr);
  EXPECT_EQ(lb.box->HBar, nullptr);
  EXPECT_EQ(lb.box->GetPreferredWidth(), lb.list->GetPreferredWidth() + lb.box->VBar->Width);
}

TEST(FrameListBox, WheelDeltas) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t steps;
    bool pixels;
    float amount;
    int32_t start;  // items scrolled before
    int32_t expected;  // offset: 0 top, 1 one item down, -1 the bottom
  };
  const Case cases[] = {
      {-1, false, 0, 0, 1},
      {1, false, 0, 2, 1},
      {1, false, 0, 0, 0},
      {std::numeric_limits<int32_t>::min(), false, 0, 0, -1},
      {big, false, 0, 5, 0},
      {0, true, -1e30f, 0, -1},
      {0, true, std::numeric_limits<float>::quiet_NaN(), 2, 2},
      {0, true, std::numeric_limits<float>::infinity(), 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.steps << " " << c.amount);
    ListBoxFixture lb(50, 100);
    const int32_t bottom = lb.box->View->Height - lb.box->Content->Height;
    lb.box->Content->SetPosition(0, -c.start * lb.itemH);
    lb.Wheel(c.steps, c.pixels, c.amount);
    const int32_t want = c.expected == -1 ? bottom : -c.expected * lb.itemH;
    if (c.pixels && std::isnan(c.amount)) {
      // No defined amount: the offset stays within range.
      EXPECT_LE(lb.Offset(), 0);
      EXPECT_GE(lb.Offset(), bottom);
    } else {
      EXPECT_EQ(lb.Offset(), want);
    }
  }
  // A list that fits ignores the wheel.
  ListBoxFixture small(2, 200);
  small.Wheel(-3);
  EXPECT_EQ(small.Offset(), 0);
}

TEST(FrameListBox, PageKeysAndScrollingTheFocusIntoView) {
  ListBoxFixture lb(30, 0);
  lb.box->SetSize(150, lb.itemH * 5 + lb.itemH / 2);  // five and a half items show
  const int32_t viewH = lb.box->View->Height;
  // Down to the last fully visible item, then Page Down.
  lb.list->SetFocusedChild(lb.list->GetItem(4));
  EXPECT_EQ(lb.Offset(), 0);
  EXPECT_TRUE(lb.f.Key(kkDown, 34));
  // The lowest item whose bottom lies within one view below item 4's top.
  const int32_t top4 = 4 * lb.itemH;
  int expected = 4;
  while ((expected + 2) * lb.itemH <= top4 + viewH) ++expected;
  EXPECT_EQ(FocusedIndex(lb.list), expected);
  // The focused item is in view.
  TFrameListItem* item = lb.list->GetFocusedItem();
  EXPECT_LE(item->GetBounds().Bottom + lb.Offset(), viewH);
  EXPECT_GE(item->GetBounds().Top + lb.Offset(), 0);
  // Page Up goes back to the topmost item whose top shows.
  EXPECT_TRUE(lb.f.Key(kkDown, 33));
  const int32_t top = lb.list->GetFocusedItem()->GetBounds().Top;
  EXPECT_GE(top, -lb.Offset());
  EXPECT_LT(top - lb.itemH, -lb.Offset());
  // Ctrl+Page Down is not the list box's.
  const int before = FocusedIndex(lb.list);
  lb.f.Key(kkDown, 34, ssCtrl);
  EXPECT_EQ(FocusedIndex(lb.list), before);
  // Without a focused item: the first.
  lb.list->SetFocusedChild(nullptr);
  EXPECT_TRUE(lb.f.Key(kkDown, 34));
  EXPECT_EQ(FocusedIndex(lb.list), 0);
}

}  // namespace

}  // namespace in_ovFrameScrollBoxTest
