// Popup forms and menus: placement against the monitor, closing on Escape,
// on a move or resize of the owner form and on an item click, the chosen
// index (never a divider), the scroll bar of a tall menu, and items freed
// in their own click handlers.
#include "widgets/ovPopupForm.h"

#include <gtest/gtest.h>

#include "widgets/PopupFakes.h"
#include "widgets/WidgetFakes.h"

namespace in_ovPopupFormTest {

namespace {

using namespace control_test;
using namespace widget_test;

struct PopupFixture {
  TPopupScope scope;
  TControlFixture f{0, 96, 400, 300};
  TRef<TFakeFormServices> owner = MakeRef<TFakeFormServices>();
  TPlainControl* button = nullptr;
  TRef<TPopupMenu> menu;
  int closes = 0;

  explicit PopupFixture(int items = 3) {
    owner->SetRootControl(f.root);
    button = new TPlainControl(f.root->CreateChildFrame());
    button->SetBounds({10, 20, 90, 40});
    menu = TPopupMenu::Create(owner.Get());
    for (int i = 0; i < items; ++i) menu->AddItem(FromUTF8("item " + std::to_string(i)));
    menu->OnClose = [this](TPopupForm*) { ++closes; };
  }
  ~PopupFixture() {
    if (menu) menu->FreeForm();
    owner->SetRootControl(nullptr);
  }
  TPopupFakeServices* Form() { return FakeOf(menu.Get()); }
};

TEST(PopupForm, PlacementOnTheMonitor) {
  struct Case {
    const char* name;
    TPoint origin;  // screen origin of the owner's root
    bool above, right;
    TPoint expected;
  };
  // The button is at (10, 20)-(90, 40) in its root; the popup is 150 x 100;
  // the monitor is (0, 0)-(1000, 800).
  const Case cases[] = {
      {"below, left-aligned", {100, 200}, false, false, {110, 240}},
      {"right-aligned", {100, 200}, false, true, {40, 240}},
      {"right-aligned past the right edge", {1000, 200}, false, true, {850, 240}},
      {"left-aligned near the right edge", {880, 200}, false, false, {890, 240}},
      {"left-aligned past the left edge", {-60, 200}, false, false, {0, 240}},
      {"above", {100, 200}, true, false, {110, 120}},
      {"above past the top", {100, 0}, true, false, {110, 0}},
      {"below past the bottom", {100, 730}, false, false, {110, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupFixture p;
    p.f.dev->screenOrigin = c.origin;
    p.menu->FormServices()->SetBoundsRect({0, 0, 150, 100});
    ASSERT_TRUE(p.menu->PopupAt(p.button, c.above, c.right));
    TRect b;
    p.menu->FormServices()->GetBoundsRect(b);
    EXPECT_EQ(b.Left, c.expected.X);
    EXPECT_EQ(b.Top, c.expected.Y);
    EXPECT_EQ(b.Right - b.Left, 150);
    EXPECT_EQ(p.Form()->shownOwner, p.owner.Get());
    // A popup cannot be shown twice at once.
    EXPECT_FALSE(p.menu->PopupAt(p.button, false, false));
    EXPECT_EQ(p.Form()->shows, 1);
  }
}

TEST(PopupForm, ClosingWays) {
  struct Case {
    const char* name;
    void (*close)(PopupFixture&);
    int selected;
    bool cancelled;
  };
  const Case cases[] = {
      {"Escape", [](PopupFixture& p) { EXPECT_TRUE(p.Form()->Key(kkDown, 27)); }, -1, true},
      {"owner moved", [](PopupFixture& p) { p.f.root->SetPosition(5, 5); }, -1, true},
      {"owner resized", [](PopupFixture& p) { p.f.root->SetSize(300, 300); }, -1, true},
      {"Enter on an item",
       [](PopupFixture& p) {
         p.Form()->Key(kkDown, 40);
         p.Form()->Key(kkDown, 40);
         p.Form()->Key(kkChar, 13);
       },
       1, false},
      {"explicit", [](PopupFixture& p) { p.menu->Close(); }, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupFixture p;
    ASSERT_TRUE(p.menu->PopupAt(p.button, false, false));
    ASSERT_TRUE(p.menu->FormServices()->IsVisible());
    c.close(p);
    EXPECT_FALSE(p.menu->FormServices()->IsVisible());
    EXPECT_EQ(p.closes, 1);
    EXPECT_EQ(p.menu->GetSelectedIndex(), c.selected);
    EXPECT_EQ(p.menu->Cancelled, c.cancelled);
    EXPECT_FALSE(p.menu->IsShown());
    // Closed popups ignore the owner and can be shown again.
    p.f.root->SetPosition(7, 9);
    EXPECT_EQ(p.closes, 1);
    EXPECT_TRUE(p.menu->PopupAt(p.button, false, false));
  }
}

TEST(PopupMenu, DividersAreNeverTheSelection) {
  PopupFixture p(1);
  p.menu->AddDivider();
  p.menu->AddItem(u"last");
  TFrameList* list = p.menu->GetList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(TFrameControl::GetName(list), u"MenuList");
  EXPECT_EQ(TFrameControl::GetName(p.menu->ListBox), u"MenuListBox");
  list->SetFocusedChild(list->GetItem(1));  // a divider cannot take it
  EXPECT_EQ(p.menu->GetSelectedIndex(), -1);
  ASSERT_TRUE(p.menu->PopupAt(p.button, false, false));
  p.Form()->Key(kkDown, 40);
  p.Form()->Key(kkDown, 40);  // skips the divider
  EXPECT_EQ(p.menu->GetSelectedIndex(), 2);
  p.Form()->Key(kkChar, 13);
  EXPECT_EQ(p.menu->GetSelectedIndex(), 2);
  EXPECT_FALSE(p.menu->Cancelled);
}

TEST(PopupMenu, FitToWidthAndTallMenus) {
  PopupFixture p(3);
  p.menu->FitToWidth(200);
  EXPECT_EQ(p.menu->Width, 200);
  EXPECT_EQ(p.menu->ListBox->Width, 198);
  EXPECT_EQ(p.menu->ListBox->GetPosition().X, 1);
  EXPECT_EQ(p.menu->ListBox->VBar, nullptr);
  const int32_t h = p.menu->GetList()->GetPreferredHeight(198);
  EXPECT_EQ(p.menu->Height, h + 2);
  // The form follows the component.
  TRect b;
  p.menu->FormServices()->GetBoundsRect(b);
  EXPECT_EQ(b.Right - b.Left, 200);
  EXPECT_EQ(b.Bottom - b.Top, h + 2);
  // Narrower than the items: the list's width wins.
  p.menu->FitToWidth(10);
  EXPECT_EQ(p.menu->ListBox->Width, p.menu->GetList()->GetPreferredWidth());

  PopupFixture tall(40);
  tall.menu->MaxHeight = 100;
  tall.menu->FitToWidth(120);
  ASSERT_NE(tall.menu->ListBox->VBar, nullptr);
  EXPECT_EQ(tall.menu->ListBox->HBar, nullptr);
  EXPECT_EQ(tall.menu->ListBox->Height, 100);
  EXPECT_EQ(tall.menu->ListBox->Width, 118 + tall.menu->ListBox->VBar->Width);
  EXPECT_EQ(tall.menu->ListBox->View->Width, 118);
}

// Frees the item whose click it receives.
class TFreeSender : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, int32_t, TRefObject*) override {
    if (auto* c = dynamic_cast<TFrameControl*>(sender)) c->Release();
  }
};

TEST(PopupMenu, ItemsFreedInTheirOwnHandlers) {
  {
    // The item's own click handler frees it before the menu hears of it:
    // the menu stays open and closes later without a choice.
    PopupFixture p(3);
    auto h = MakeRef<TFreeSender>();
    p.menu->GetList()->GetItem(1)->GetEvents()->AddHandler(ceClick, h.Get());
    ASSERT_TRUE(p.menu->PopupAt(p.button, false, false));
    p.Form()->Key(kkDown, 40);
    p.Form()->Key(kkDown, 40);
    p.Form()->Key(kkChar, 13);
    EXPECT_EQ(p.menu->GetList()->GetCount(), 2);
    EXPECT_TRUE(p.menu->FormServices()->IsVisible());
    EXPECT_TRUE(p.Form()->Key(kkDown, 27));
    EXPECT_TRUE(p.menu->Cancelled);
  }
  {
    // The creator frees the chosen item when the menu closes.
    PopupFixture p(3);
    p.menu->OnClose = [&p](TPopupForm*) {
      if (TFrameListItem* s = p.menu->Selected) s->Release();
    };
    ASSERT_TRUE(p.menu->PopupAt(p.button, false, false));
    p.Form()->Key(kkDown, 40);
    p.Form()->Key(kkChar, 13);
    EXPECT_EQ(p.menu->Selected, nullptr);
    EXPECT_EQ(p.menu->GetList()->GetCount(), 2);
    EXPECT_FALSE(p.menu->FormServices()->IsVisible());
  }
}

}  // namespace

}  // namespace in_ovPopupFormTest
