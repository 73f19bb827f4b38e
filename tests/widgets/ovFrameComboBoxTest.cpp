// The combo box: opening under the button with the caption's item focused,
// toggling, the pause after closing (injected clock), Escape and choosing,
// placement above and right-aligned, stepping through the choices with keys
// and the wheel (also odd texts and extreme deltas), the arrow at 150%,
// and a button freed while its list is open.
#include "widgets/ovFrameComboBox.h"

#include <gtest/gtest.h>

#include <limits>

#include "forms/ovStyledButton.h"
#include "widgets/PopupFakes.h"
#include "widgets/WidgetFakes.h"

namespace in_ovFrameComboBoxTest {

namespace {

using namespace control_test;
using namespace widget_test;

struct ComboFixture {
  TPopupScope scope;
  TControlFixture f;
  TRef<TFakeFormServices> owner = MakeRef<TFakeFormServices>();
  TFrameButton* button = nullptr;
  TComboHelper* combo = nullptr;
  int64_t now = 10000;
  std::function<int64_t()> savedClock = ComboClock;

  explicit ComboFixture(std::initializer_list<const char*> strings, const char* caption = "", double dpi = 96)
      : f(0, dpi, 400, 300) {
    ComboClock = [this] { return now; };
    owner->SetRootControl(f.root);
    f.root->SetActive(true);
    button = static_cast<TFrameButton*>(ButtonFactoryHook(f.root, u"combo"));
    button->SetPosition(10, 20);
    combo = AttachComboHelper(nullptr, button, true);
    for (const char* s : strings) combo->Strings->Add(FromUTF8(s));
    button->GetCaption()->SetText(FromUTF8(caption));
    button->SetFocus();
  }
  ~ComboFixture() {
    ComboClock = savedClock;
    owner->SetRootControl(nullptr);
  }
  std::string Caption() { return ToUTF8(button->GetCaption()->Text); }
  TPopupMenu* Menu() { return combo->PopupMenu.Get(); }
  TPopupFakeServices* Form() { return FakeOf(combo->PopupMenu.Get()); }
  bool Open() { return Menu() && Menu()->FormServices()->IsVisible(); }
};

TEST(FrameComboBox, OpensUnderTheButtonAndToggles) {
  ComboFixture c({"red", "green", "-", "blue"}, "Blue");
  EXPECT_EQ(AttachComboHelper(nullptr, c.button, true), c.combo);  // one helper per button
  c.button->Click();
  ASSERT_TRUE(c.Open());
  EXPECT_TRUE(c.button->Down);
  EXPECT_EQ(c.Menu()->GetSelectedIndex(), 3);
  TFrameList* list = c.Menu()->GetList();
  EXPECT_EQ(list->GetCount(), 4);
  EXPECT_FALSE(list->GetItem(2)->Selectable);  // "-" is a divider
  TRect b;
  c.Menu()->FormServices()->GetBoundsRect(b);
  const TPoint corner = TFrameControl::ClientToScreen(c.button, 0, c.button->Height);
  EXPECT_EQ(b.Left, corner.X);
  EXPECT_EQ(b.Top, corner.Y);
  EXPECT_GE(b.Right - b.Left, c.button->Width);
  // The scroll steps follow the items.
  EXPECT_EQ(c.Menu()->ListBox->VSteps.Line, list->GetItem(0)->Height);
  // A second click closes it, keeping the text; a click within 200 ms of
  // closing does nothing; later it opens again.
  c.button->Click();
  EXPECT_FALSE(c.Open());
  EXPECT_FALSE(c.button->Down);
  EXPECT_EQ(c.Caption(), "Blue");
  c.now += 199;
  c.button->Click();
  EXPECT_FALSE(c.Open());
  c.now += 1;
  c.button->Click();
  EXPECT_TRUE(c.Open());
}

TEST(FrameComboBox, EscapeRestoresAndChoosingWrites) {
  ComboFixture c({"one", "two", "three"}, "two");
  c.button->Click();
  ASSERT_TRUE(c.Open());
  c.Form()->Key(kkDown, 40);
  c.Form()->Key(kkDown, 27);
  EXPECT_FALSE(c.Open());
  EXPECT_EQ(c.Caption(), "two");
  EXPECT_EQ(ToUTF8(c.combo->CurrentText), "two");
  c.now += 1000;
  c.button->Click();
  ASSERT_TRUE(c.Open());
  EXPECT_EQ(c.Menu()->GetSelectedIndex(), 1);
  c.Form()->Key(kkDown, 40);
  c.Form()->Key(kkChar, 13);
  EXPECT_FALSE(c.Open());
  EXPECT_EQ(c.Caption(), "three");
  EXPECT_EQ(ToUTF8(c.combo->CurrentText), "three");
  // Alt+Down on the button opens it from the keyboard.
  c.now += 1000;
  EXPECT_TRUE(c.f.Key(kkDown, 40, ssAlt));
  EXPECT_TRUE(c.Open());
}

TEST(FrameComboBox, TypedTextMovesTheFocusWhileOpen) {
  ComboFixture c({"one", "two", "three"}, "one");
  c.button->Click();
  ASSERT_TRUE(c.Open());
  EXPECT_EQ(c.Menu()->GetSelectedIndex(), 0);
  c.button->GetCaption()->SetText(u"TH");
  EXPECT_EQ(c.Menu()->GetSelectedIndex(), 2);
  c.button->GetCaption()->SetText(u"nothing");
  EXPECT_EQ(c.Menu()->GetSelectedIndex(), 2);
  // The same text as the focused item keeps it.
  c.button->GetCaption()->SetText(u"THREE");
  EXPECT_EQ(c.Menu()->GetSelectedIndex(), 2);
}

TEST(FrameComboBox, PlacementAboveAndRightAligned) {
  struct Case {
    const char* name;
    TPoint origin;  // screen origin of the owner's root
    int items;
    bool above, right;
  };
  // Monitor (0, 0)-(1000, 800); the button is at (10, 20) in its root.
  const Case cases[] = {
      {"room below", {100, 100}, 3, false, false},
      {"too low, room above", {100, 700}, 12, true, false},
      {"too low, no room above", {100, -15}, 200, false, false},
      {"too wide", {850, 100}, 3, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ComboFixture c({});
    for (int i = 0; i < k.items; ++i)
      c.combo->Strings->Add(FromUTF8((k.right ? "a rather long choice, wider than the button " : "choice ") +
                                     std::to_string(i)));
    c.f.dev->screenOrigin = k.origin;
    c.button->Click();
    ASSERT_TRUE(c.Open());
    TRect b;
    c.Menu()->FormServices()->GetBoundsRect(b);
    const TPoint tl = TFrameControl::ClientToScreen(c.button, 0, 0);
    if (k.above) EXPECT_EQ(b.Bottom, tl.Y);
    else EXPECT_GE(b.Top, std::min(tl.Y + c.button->Height, 800 - (b.Bottom - b.Top)));
    if (k.right) EXPECT_EQ(b.Right, tl.X + c.button->Width);
    else EXPECT_EQ(b.Left, tl.X);
  }
}

TEST(FrameComboBox, SteppingWithKeysAndTheWheel) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  struct Case {
    std::initializer_list<const char*> strings;
    const char* caption;
    uint16_t key;      // 0: the wheel
    int32_t wheel;
    const char* expected;
    bool handled;
  };
  const Case cases[] = {
      {{"a", "b", "c"}, "a", 40, 0, "b", true},
      {{"a", "b", "c"}, "c", 40, 0, "c", true},   // Down on the last stays
      {{"a", "b", "c"}, "b", 36, 0, "a", true},   // Home
      {{"a", "b", "c"}, "a", 35, 0, "c", true},   // End
      {{"a", "b", "c"}, "a", 34, 0, "c", true},   // Page Down by 4, clamped
      {{"a", "b", "c"}, "zzz", 40, 0, "a", true}, // no match: -1 + 1
      {{"a", "b", "c"}, "zzz", 38, 0, "a", true},
      {{}, "x", 40, 0, "", true},                 // no strings: empty
      {{"a", "b"}, "a", 37, 0, "a", true},        // Left is not used (the root's navigation takes it)
      {{"a", "b", "c"}, "b", 0, -big - 1, "a", true},
      {{"a", "b", "c"}, "b", 0, big, "c", true},
      {{"7", "-1", "2147483648", "x"}, "7", 40, 0, "-1", true},
      {{"7", "-1", "2147483648", "x"}, "-1", 40, 0, "2147483648", true},
      {{"7", "-1", "2147483648", "x"}, "2147483648", 40, 0, "x", true},
      {{"7", "-1", "2147483648", "x"}, "x", 40, 0, "x", true},
      {{"7", "-1", "2147483648", "x"}, "2", 38, 0, "-1", true},  // "2" begins "2147483648"
      {{"7", "-1", "2147483648", "x"}, "X", 38, 0, "2147483648", true},  // case-folded
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.caption) + " key " + std::to_string(k.key) + " wheel " + std::to_string(k.wheel));
    ComboFixture c(k.strings, k.caption);
    if (k.key) {
      EXPECT_EQ(c.f.Key(kkDown, k.key), k.handled);
    } else {
      auto m = MakeRef<TMouseEx>();
      m->Kind = mkWheel;
      m->Wheel = MakeWheelInput(k.wheel, 0, nullptr);
      c.button->MouseEvent(*m);
    }
    EXPECT_EQ(c.Caption(), k.expected);
    EXPECT_FALSE(c.Open());
  }
  // Modifiers keep the keys from stepping; an inactive button never steps.
  ComboFixture c({"a", "b"}, "a");
  c.f.Key(kkDown, 40, ssCtrl);
  EXPECT_EQ(c.Caption(), "a");
  c.f.root->SetActive(false);
  c.combo->Step(c.button, 1);
  EXPECT_EQ(c.Caption(), "a");
}

TEST(FrameComboBox, ArrowAtEveryScale) {
  struct Case {
    double dpi;
    int32_t w, h, gap;
  };
  const Case cases[] = {{96, 7, 4, 8}, {144, 10, 6, 12}, {192, 14, 8, 16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dpi);
    ComboFixture c({"a"}, "a", k.dpi);
    TFrameImage* icon = c.combo->Icon;
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->Width, k.w);
    EXPECT_EQ(icon->Height, k.h);
    EXPECT_EQ(icon->GetPosition().X, c.button->Width - k.w - k.gap);
    EXPECT_EQ(icon->GetPosition().Y, (c.button->Height - k.h) / 2);
    c.button->SetSize(150, 30);
    EXPECT_EQ(icon->GetPosition().X, c.button->Width - k.w - k.gap);
    EXPECT_EQ(icon->GetPosition().Y, (c.button->Height - k.h) / 2);
    // Row r covers r .. w - 1 - r in the field frame colour.
    auto* sys = dynamic_cast<TSysBitmap*>(GetImageBitmap(icon->Image.Get()));
    ASSERT_NE(sys, nullptr);
    const uint32_t frame = c.f.root->GetStyles()->TextFrame | 0xFF000000u;
    for (int32_t r = 0; r < k.h; ++r) {
      const auto* row = reinterpret_cast<const uint32_t*>(sys->ScanLine(r));
      for (int32_t x = 0; x < k.w; ++x) EXPECT_EQ(row[x], x >= r && x <= k.w - 1 - r ? frame : 0u) << r << "," << x;
    }
  }
}

TEST(FrameComboBox, ButtonFreedWhileTheListIsOpen) {
  ComboFixture c({"a", "b"}, "a");
  c.button->Click();
  ASSERT_TRUE(c.Open());
  TRef<TPopupMenu> menu = c.combo->PopupMenu;
  c.button->Release();  // the helper and its popup go with the button
  EXPECT_FALSE(menu->IsShown());
  EXPECT_EQ(menu->FormServices(), nullptr);
  EXPECT_EQ(c.f.root->ChildCount(), 0);
}

}  // namespace

}  // namespace in_ovFrameComboBoxTest
