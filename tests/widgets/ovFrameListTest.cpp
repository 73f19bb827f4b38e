// The list control and its theme: keyboard navigation, focus and selection
// rules, mouse selection in both modes, the update lock, removal of items
// (also from their own handlers), the colours of each item state and the
// shared outline of highlighted neighbours.
#include "widgets/ovFrameList.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ovException.h"
#include "widgets/WidgetFakes.h"

namespace in_ovFrameListTest {

namespace {

using namespace control_test;
using namespace widget_test;
using drawer_test::Px;

struct ListFixture {
  TControlFixture f{0, 96, 200, 300};
  TFrameList* list = nullptr;
  explicit ListFixture(const std::string& desc) {
    list = new TFrameList(f.root->CreateChildFrame());
    list->SetSize(120, 280);
    FillList(list, desc);
    list->SetFocus();
  }
  // Centre of item i in root coordinates (the list sits at the origin).
  TPoint Centre(int i) {
    TFrameListItem* it = list->GetItem(i);
    return {it->Width / 2, it->GetPosition().Y + it->Height / 2};
  }
};

TEST(FrameList, KeyNavigation) {
  struct Case {
    const char* items;
    int start;  // focused item before the key, -1 none
    uint16_t key;
    bool wrap;
    int expected;
    bool handled;
  };
  const Case cases[] = {
      {"", -1, 36, false, -1, false},          // Home on an empty list stays unhandled
      {"", -1, 35, false, -1, false},          // End too
      {"", -1, 40, false, -1, true},           // Down is handled and changes nothing
      {"", -1, 38, false, -1, true},           // Up too
      {"a,b,c", -1, 40, false, 0, true},       // Down from nothing: the first
      {"a,b,c", -1, 38, false, 2, true},       // Up from nothing: the last
      {"a,b,c", 0, 38, false, 0, true},        // Up on the first stays there
      {"a,b,c", 0, 38, true, 2, true},         // with wrap: the last
      {"a,b,c", 2, 40, true, 0, true},         // Down on the last wraps to the first
      {"a,-,!b,c", 0, 40, false, 3, true},     // dividers and disabled items skipped
      {"a,-,!b,c", 3, 38, false, 0, true},
      {"-,!a,b,c,-", 2, 36, false, 2, true},   // Home: first focusable
      {"-,a,b,!c,-", 1, 35, false, 2, true},   // End: last focusable
      {"a,b", 0, 37, false, 0, true},          // Left and Right: handled, nothing else
      {"a,b", 0, 39, false, 0, true},
      {"a,b", 0, 65, false, 0, false},         // other keys stay unhandled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.items) + " key " + std::to_string(c.key));
    ListFixture lf(c.items);
    lf.list->WrapNavigation = c.wrap;
    if (c.start >= 0) lf.list->SetFocusedChild(lf.list->GetItem(c.start));
    EXPECT_EQ(lf.f.Key(kkDown, c.key), c.handled);
    EXPECT_EQ(FocusedIndex(lf.list), c.expected);
    // Exactly the focused item is selected.
    for (int i = 0; i < lf.list->GetCount(); ++i)
      EXPECT_EQ(lf.list->GetItem(i)->Selected, i == c.expected) << i;
  }
}

TEST(FrameList, EnterClicksTheFocusedItemAndIsAlwaysHandled) {
  ListFixture lf("a,b");
  auto clicks = MakeRef<TEventCounter>(lf.list->GetItem(1), ceClick);
  EXPECT_TRUE(lf.f.Key(kkChar, 13));
  EXPECT_EQ(clicks->count, 0);
  lf.list->SetFocusedChild(lf.list->GetItem(1));
  EXPECT_TRUE(lf.f.Key(kkChar, 13));
  EXPECT_EQ(clicks->count, 1);
}

TEST(FrameList, RemovingTheFocusedItemMovesTheFocus) {
  struct Case {
    const char* items;
    int focused, removed, expected;  // expected: index after the removal
  };
  const Case cases[] = {
      {"a,b,c", 1, 1, 1},     // the next one (now at the same index)
      {"a,b,c", 2, 2, 1},     // at the end: the previous one
      {"a,-,b", 2, 2, 0},     // the divider is skipped
      {"a", 0, 0, -1},        // none left
      {"a,b,c", 0, 2, 0},     // another item: the focus stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    ListFixture lf(c.items);
    lf.list->SetFocusedChild(lf.list->GetItem(c.focused));
    lf.list->GetItem(c.removed)->Release();
    EXPECT_EQ(FocusedIndex(lf.list), c.expected);
    for (int i = 0; i < lf.list->GetCount(); ++i) EXPECT_EQ(lf.list->GetItem(i)->ItemIndex, i);
  }
}

TEST(FrameList, CtrlSpaceAndClicksOnTheFocusedItem) {
  ListFixture lf("a,b,c");
  TPoint p = lf.Centre(1);
  lf.f.Mouse(mkPress, p.X, p.Y, mbLeft, ssLeft);
  lf.f.Mouse(mkRelease, p.X, p.Y, mbLeft, 0);
  ASSERT_EQ(FocusedIndex(lf.list), 1);
  EXPECT_TRUE(lf.list->GetItem(1)->Selected);
  // Ctrl+Space deselects; the focus stays and the key stays unhandled.
  EXPECT_FALSE(lf.f.Key(kkDown, 32, ssCtrl));
  EXPECT_FALSE(lf.list->GetItem(1)->Selected);
  EXPECT_EQ(FocusedIndex(lf.list), 1);
  // A click on the focused item changes nothing.
  lf.f.Mouse(mkPress, p.X, p.Y, mbLeft, ssLeft);
  lf.f.Mouse(mkRelease, p.X, p.Y, mbLeft, 0);
  EXPECT_FALSE(lf.list->GetItem(1)->Selected);
  // Away and back selects again.
  const TPoint q = lf.Centre(2);
  lf.f.Mouse(mkPress, q.X, q.Y, mbLeft, ssLeft);
  lf.f.Mouse(mkRelease, q.X, q.Y, mbLeft, 0);
  lf.f.Mouse(mkPress, p.X, p.Y, mbLeft, ssLeft);
  lf.f.Mouse(mkRelease, p.X, p.Y, mbLeft, 0);
  EXPECT_TRUE(lf.list->GetItem(1)->Selected);
  EXPECT_FALSE(lf.list->GetItem(2)->Selected);
}

TEST(FrameList, ClickOnReleaseAndDoubleClickOnTheList) {
  ListFixture lf("a,b");
  auto itemClicks = MakeRef<TEventCounter>(lf.list->GetItem(0), ceClick);
  auto listClicks = MakeRef<TEventCounter>(lf.list, ceClick);
  const TPoint p = lf.Centre(0);
  lf.f.Mouse(mkPress, p.X, p.Y, mbLeft, ssLeft);
  EXPECT_EQ(itemClicks->count, 0);
  lf.f.Mouse(mkRelease, p.X, p.Y, mbLeft, 0);
  EXPECT_EQ(itemClicks->count, 1);
  lf.f.Mouse(mkDoubleClick, p.X, p.Y, mbLeft, ssLeft);
  EXPECT_EQ(listClicks->count, 1);
}

TEST(FrameList, HoverFocusFollowsThePointerAndDividersClearIt) {
  ListFixture lf("a,-,b");
  lf.list->HoverFocus = true;
  const TPoint a = lf.Centre(0), d = lf.Centre(1), b = lf.Centre(2);
  lf.f.Mouse(mkMove, a.X, a.Y);
  EXPECT_EQ(FocusedIndex(lf.list), 0);
  lf.f.Mouse(mkMove, d.X, d.Y);
  EXPECT_EQ(FocusedIndex(lf.list), -1);
  EXPECT_FALSE(lf.list->GetItem(0)->Selected);
  lf.f.Mouse(mkMove, b.X, b.Y);
  EXPECT_EQ(FocusedIndex(lf.list), 2);
  // Without hover focus a move changes nothing.
  lf.list->HoverFocus = false;
  lf.f.Mouse(mkMove, a.X, a.Y);
  EXPECT_EQ(FocusedIndex(lf.list), 2);
}

TEST(FrameList, UpdateLockLaysOutOnceAndReportsHeightChanges) {
  ListFixture lf("a,b");
  auto changes = MakeRef<TEventCounter>(lf.list, ceChanged);
  lf.list->BeginUpdate();
  lf.list->AddTextItem(u"c");
  lf.list->AddTextItem(u"d");
  EXPECT_EQ(changes->count, 0);
  lf.list->EndUpdate();
  EXPECT_EQ(changes->count, 1);
  int32_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lf.list->GetItem(i)->GetPosition().Y, sum);
    EXPECT_EQ(lf.list->GetItem(i)->Width, 120);
    sum += lf.list->GetItem(i)->Height;
  }
  EXPECT_EQ(lf.list->ContentHeight, sum);
  EXPECT_EQ(lf.list->GetPreferredHeight(120), sum);
  // A resize whose layout keeps the content height reports no change.
  lf.list->BeginUpdate();
  lf.list->SetSize(140, 280);
  lf.list->EndUpdate();
  EXPECT_EQ(changes->count, 1);
  EXPECT_EQ(lf.list->GetItem(3)->Width, 140);
  EXPECT_THROW(lf.list->EndUpdate(), EAssertionFailed);
}

TEST(FrameList, InsertOutsideTheRangeMakesNothing) {
  ListFixture lf("a");
  EXPECT_EQ(lf.list->InsertTextItem(-1, u"x"), nullptr);
  EXPECT_EQ(lf.list->InsertTextItem(2, u"x"), nullptr);
  EXPECT_EQ(lf.list->InsertDivider(5, 3), nullptr);
  EXPECT_EQ(lf.list->GetCount(), 1);
  EXPECT_EQ(lf.list->GetItem(1), nullptr);
  EXPECT_EQ(lf.list->GetItem(-1), nullptr);
  TFrameListItem* first = lf.list->InsertTextItem(0, u"z");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lf.list->GetItem(0), first);
  EXPECT_EQ(lf.list->GetItem(1)->ItemIndex, 1);
  // Drawing order follows the list order.
  EXPECT_LT(first->Frame->GetIndex(), lf.list->GetItem(1)->Frame->GetIndex());
  // A fixed-height divider is that tall and reports width 0.
  TDivItem* d = lf.list->InsertDivider(1, 7);
  EXPECT_EQ(d->Height, 7);
  EXPECT_EQ(d->GetPreferredWidth(), 0);
}

// Handlers that free the item they were called for, or the whole list.
class TFreeOnClick : public TEventHandler {
 public:
  explicit TFreeOnClick(TFrameControl* victim) : victim_(victim) {}
  void HandleEvent(TRefObject*, int32_t, TRefObject*) override {
    if (TFrameControl* v = std::exchange(victim_, nullptr)) v->Release();
  }

 private:
  TFrameControl* victim_;
};

TEST(FrameList, ItemsAndListsFreedInTheirOwnHandlers) {
  {
    ListFixture lf("a,b,c");
    auto h = MakeRef<TFreeOnClick>(lf.list->GetItem(1));
    lf.list->GetItem(1)->GetEvents()->AddHandler(ceClick, h.Get());
    const TPoint p = lf.Centre(1);
    lf.f.Mouse(mkPress, p.X, p.Y, mbLeft, ssLeft);
    lf.f.Mouse(mkRelease, p.X, p.Y, mbLeft, 0);
    EXPECT_EQ(lf.list->GetCount(), 2);
    EXPECT_EQ(FocusedIndex(lf.list), 1);  // "c" took the focus
  }
  {
    ListFixture lf("a,b");
    auto h = MakeRef<TFreeOnClick>(lf.list);
    lf.list->GetItem(0)->GetEvents()->AddHandler(ceClick, h.Get());
    lf.list->SetFocusedChild(lf.list->GetItem(0));
    EXPECT_TRUE(lf.f.Key(kkChar, 13));  // Enter clicks; the list goes
    EXPECT_EQ(lf.f.root->ChildCount(), 0);
  }
  {
    ListFixture lf("a,b");
    lf.list->Clear();
    EXPECT_EQ(lf.list->GetCount(), 0);
    lf.list->SetFocusedChild(nullptr);
  }
}

// Channel arithmetic of the theme, written out.
TFColor Avg(TFColor a, TFColor b) {
  return {uint8_t((a.B + b.B) >> 1), uint8_t((a.G + b.G) >> 1), uint8_t((a.R + b.R) >> 1)};
}
uint8_t Lerp(uint8_t a, uint8_t b) { return uint8_t(a + (64 * (int(b) - int(a))) / 256); }
uint32_t Opaque(TFColor c) { return 0xFF000000u | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B; }

TEST(ListTheme, ColoursOfEveryState) {
  for (int scheme : {0, 1}) {
    TControlFixture f(scheme);
    TControlStyles& s = *f.root->GetStyles();
    TListTheme* theme = GetListTheme(&s);
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(GetListTheme(&s), theme);  // shared
    auto rgb = [](uint32_t argb) { return TFColor{uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)}; };
    const TFColor shadow = rgb(s.Shadow3D), field = rgb(s.TextFone);
    struct Case {
      bool active, enabled;
      uint8_t state;
      bool painted;
      TFColor text, back;
    };
    const Case cases[] = {
        {true, true, 0, false, s.TextFont.Color, s.TextFont.Color2},
        {false, true, 0, false, s.TextFont.Color, s.TextFont.Color2},
        {true, true, isFocused, true, s.SelFont.Color, s.SelFont.Color2},
        {true, true, isFocused | isSelected, true, s.SelFont.Color, s.SelFont.Color2},
        {true, true, isSelected, true, s.SelFont.Color, Avg(s.SelFont.Color2, field)},
        {false, true, isFocused, true, s.TextFont.Color, Avg(s.TextFont.Color2, shadow)},
        {false, true, isSelected, true, s.TextFont.Color, Avg(Avg(s.TextFont.Color2, shadow), field)},
        {true, false, isFocused, true, rgb(s.Light3D), s.TextFont.Color2},
        {false, false, 0, true, rgb(s.Light3D), s.TextFont.Color2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << scheme << " " << c.active << c.enabled << int(c.state));
      TFontParams font;
      const TListItemLook look = theme->ItemFont(c.active, c.enabled, c.state, font);
      EXPECT_EQ(look.PaintBackground, c.painted);
      EXPECT_TRUE(SameRGBRec(font.Color, c.text));
      EXPECT_TRUE(SameRGBRec(font.Color2, c.back));
      if (!c.painted) continue;
      EXPECT_EQ(look.Background, Opaque(c.back));
      const TFColor outline = c.enabled ? TFColor{Lerp(c.back.B, c.text.B), Lerp(c.back.G, c.text.G),
                                                  Lerp(c.back.R, c.text.R)}
                                        : c.back;
      EXPECT_EQ(look.Outline, Opaque(outline));
    }
  }
}

TEST(ListTheme, HighlightedNeighboursShareOneLine) {
  ListFixture lf("a,b,c");
  lf.list->SetColor(0);
  lf.list->SetFocusedChild(lf.list->GetItem(1));
  lf.list->GetItem(2)->SetSelected(true);  // b focused, c selected
  TFontParams font;
  const TListItemLook fl = lf.list->Theme->ItemFont(lf.list->Active, true, isFocused | isSelected, font);
  const TListItemLook sl = lf.list->Theme->ItemFont(lf.list->Active, true, isSelected, font);
  ASSERT_NE(fl.Outline, fl.Background);
  auto drawer = lf.f.Paint();
  auto px = [](uint32_t c) { return Px{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}; };
  TFrameListItem* b = lf.list->GetItem(1);
  TFrameListItem* c = lf.list->GetItem(2);
  const int32_t bt = b->GetPosition().Y, ct = c->GetPosition().Y, cb = ct + c->Height;
  const int32_t mid = 60;
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), mid, bt), px(fl.Outline));           // b's own top line
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), mid, ct - 1), px(fl.Outline));       // b's bottom line
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), mid, ct), px(sl.Background));        // no top line for c
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), 0, ct), px(sl.Outline));             // c's left column
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), mid, cb - 1), px(sl.Outline));       // c's bottom line
  EXPECT_EQ(drawer_test::At(drawer->Buffer(), mid, bt - 1), (Px{255, 255, 255}));  // a: nothing
}

TEST(ListTheme, MarginsScaleWithTheDpiAndItemHeight) {
  TControlFixture f(0, 144);
  auto* list = new TFrameList(f.root->CreateChildFrame());
  TFrameListItem* item = list->AddTextItem(u"x");
  int32_t l, t, r, b;
  item->GetMargins(l, t, r, b);
  EXPECT_EQ(l, 9);
  EXPECT_EQ(t, 4);  // 4.5 to even
  EXPECT_EQ(r, 9);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(list->Theme->GetItemHeight(list->Frame), 3 + 3 + font_test::TFakeFontUtils::kHeight);
  EXPECT_EQ(list->Theme->GetItemHeight(nullptr), 0);
}

}  // namespace

}  // namespace in_ovFrameListTest
