#include "app/winMenu2.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "app/winApplication.h"
#include "app/winHooks.h"

namespace in_winMenu2Test {

using namespace win32;

namespace {

// Posts keys to each menu window that opens, one script per opening.
class TKeyScript {
 public:
  explicit TKeyScript(std::vector<std::vector<WPARAM>> scripts) : scripts_(std::move(scripts)) {
    SetMenuTrackHook([this](HWND w, HMENU) {
      depthSeen.push_back(NativeModalDepth);
      if (opened_ < scripts_.size())
        for (WPARAM vk : scripts_[opened_]) PostMessageW(w, WM_KEYDOWN, vk, 0);
      ++opened_;
    });
  }
  ~TKeyScript() { SetMenuTrackHook(nullptr); }
  std::vector<int32_t> depthSeen;

 private:
  std::vector<std::vector<WPARAM>> scripts_;
  size_t opened_ = 0;
};

TEST(MenuIds, FreedIdsAreReusedAndTheSetDoubles) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* a = menu->AddItem();
  TOvMenuItem* b = menu->AddItem();
  EXPECT_NE(a->Id, 0u);
  EXPECT_NE(a->Id, b->Id);
  const uint32_t freed = a->Id;
  menu->Remove(a);
  a->Release();
  TOvMenuItem* c = menu->AddItem();
  EXPECT_EQ(c->Id, freed);
  // More than 255 live items need more than the first 256 bits.
  for (int i = 0; i < 300; ++i) menu->AddItem();
  EXPECT_GE(MenuIdCapacity(), 512);
  std::set<uint32_t> ids;
  for (TOvMenuItem* it : menu->ItemList) ids.insert(it->Id);
  EXPECT_EQ(ids.size(), menu->ItemList.size());
  EXPECT_EQ(ids.count(0u), 0u);
}

TEST(MenuItems, InfoFollowsFlagsCaptionAndShortcut) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* it = menu->AddItem();
  struct TCase {
    String caption;
    uint8_t flags;
    TShortCut shortcut;
    bool filled;
    UINT state;
    UINT type;
    String text;
  } cases[] = {
      {u"Open", 0, {}, true, 0, 0, u"Open"},
      {u"Del", mifDefault | mifChecked, {VK_DELETE, ssAlt | ssCtrl, 15}, true, MFS_DEFAULT | MFS_CHECKED, 0,
       u"Del\tAlt+Ctrl+Del"},
      {u"Up", mifDisabled | mifRadio, {VK_PRIOR, 0, 15}, true, MFS_GRAYED, MFT_RADIOCHECK, u"Up\tPgUp"},
      // A separator keeps its state and radio bits; only its type changes.
      {u"-", mifChecked | mifRadio, {}, true, MFS_CHECKED, MFT_SEPARATOR | MFT_RADIOCHECK, u"-"},
      {u"Hidden", mifHidden, {}, false, 0, 0, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUTF8(c.caption));
    it->Caption = c.caption;
    it->Flags = c.flags;
    it->ShortCut = c.shortcut;
    ASSERT_EQ(it->FillInfo(), c.filled);
    if (!c.filled) continue;
    EXPECT_EQ(it->Info.fState, c.state);
    EXPECT_EQ(it->Info.fType, c.type);
    EXPECT_EQ(String(it->Info.dwTypeData, it->Info.cch), c.text);
    EXPECT_EQ(it->Info.wID, it->Id);
    EXPECT_EQ(it->Info.dwItemData, reinterpret_cast<uint64_t>(it));
    EXPECT_EQ(it->Info.fMask, 0x3Fu);
  }
}

TEST(MenuItems, ItemsOutsideTheListAreAnInternalError) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  menu->AddItem();
  EXPECT_THROW(menu->Items(1), EAssertionFailed);
  EXPECT_THROW(menu->Items(-1), EAssertionFailed);
}

class PopupMenuWindow : public ::testing::Test {
 protected:
  // A menu "A", "-", "B" with sub-menu ("C", "D"), "E".
  void SetUp() override {
    menu = MakeRef<TOvMenu>();
    auto add = [this](TOvMenu* m, const char16_t* caption) {
      TOvMenuItem* it = m->AddItem();
      it->Caption = caption;
      it->OnClick = [this](TRefObject* sender) { clicked.push_back(static_cast<TOvMenuItem*>(sender)->Caption); };
      return it;
    };
    add(menu.Get(), u"A");
    add(menu.Get(), u"-");
    TOvMenuItem* b = add(menu.Get(), u"B");
    auto sub = MakeRef<TOvMenu>();
    sub->OnPopup = [this](TRefObject*) { ++subOpened; };
    add(sub.Get(), u"C");
    add(sub.Get(), u"D");
    b->SetSubMenu(sub.Get());
    add(menu.Get(), u"E");
  }
  TRef<TOvMenu> menu;
  std::vector<String> clicked;
  int subOpened = 0;
};

TEST_F(PopupMenuWindow, ChosenItemIsClickedAndReturned) {
  TKeyScript keys({{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}});
  TOvMenuItem* chosen = TrackPopup(menu.Get(), 10, 10, false);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Caption, u"E");
  EXPECT_EQ(clicked, std::vector<String>{u"E"});
  // The tracking counts as a native modal loop, and leaves no trace.
  EXPECT_EQ(keys.depthSeen, std::vector<int32_t>{1});
  EXPECT_EQ(NativeModalDepth, 0);
  EXPECT_EQ(menu->Handle, 0);
  EXPECT_EQ(menu->Helper, nullptr);
  EXPECT_EQ(menu->Items(2)->SubMenu->Helper, nullptr);
}

TEST_F(PopupMenuWindow, SubMenusFillWhenTheyOpen) {
  TKeyScript keys({{VK_DOWN, VK_DOWN, VK_RIGHT}, {VK_DOWN, VK_RETURN}});
  TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, false);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Caption, u"D");
  EXPECT_EQ(subOpened, 1);
  EXPECT_EQ(clicked, std::vector<String>{u"D"});
}

TEST_F(PopupMenuWindow, SelectFirstAndDismissal) {
  {
    // With SelectFirst the first item is already selected when the keys come.
    TKeyScript keys(std::vector<std::vector<WPARAM>>{{VK_RETURN}});
    TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, true);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Caption, u"A");
  }
  {
    TKeyScript keys(std::vector<std::vector<WPARAM>>{{VK_ESCAPE}});
    clicked.clear();
    EXPECT_EQ(TrackPopup(menu.Get(), 0, 0, false), nullptr);
    EXPECT_TRUE(clicked.empty());
  }
  EXPECT_EQ(TrackPopup(nullptr, 0, 0, false), nullptr);
}

TEST_F(PopupMenuWindow, HiddenItemsAreLeftOut) {
  menu->Items(0)->Flags = mifHidden;
  // Four steps down cycle B, E, B, E (they would end on A if it were there).
  TKeyScript keys({{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}});
  TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, false);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Caption, u"E");
}

TEST(PopupMenuHugeWindow, SixtyFiveThousandItemsKeepDistinctIds) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* last = nullptr;
  int clicks = 0;
  for (int i = 0; i < 65536; ++i) {
    last = menu->AddItem();
    last->Caption = u"x";
    last->OnClick = [&clicks](TRefObject*) { ++clicks; };
  }
  std::set<uint32_t> ids;
  for (TOvMenuItem* it : menu->ItemList) ids.insert(it->Id);
  EXPECT_EQ(ids.size(), 65536u);
  EXPECT_GT(last->Id, 0xFFFFu);
  // Up wraps to the last item, whose id does not fit 16 bits.
  TKeyScript keys({{VK_UP, VK_RETURN}});
  TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, false);
  EXPECT_EQ(chosen, last);
  EXPECT_EQ(clicks, 1);
}

TEST(MenuMessages, CommandsReachTheirItemOnly) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* it = menu->AddItem();
  auto sub = MakeRef<TOvMenu>();
  TOvMenuItem* inner = sub->AddItem();
  it->SetSubMenu(sub.Get());
  int clicks = 0;
  inner->OnClick = [&clicks](TRefObject*) { ++clicks; };
  TWndMessage m{WM_COMMAND, inner->Id, 0, 0};
  bool handled = false;
  menu->HandleMessage(0, m, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(clicks, 1);
  // From a control (lParam set) or with an unknown id: left alone.
  TWndMessage fromControl{WM_COMMAND, inner->Id, 77, 0};
  handled = false;
  menu->HandleMessage(0, fromControl, handled);
  EXPECT_FALSE(handled);
  TWndMessage unknown{WM_COMMAND, 0xFFFFFFF, 0, 0};
  menu->HandleMessage(0, unknown, handled);
  EXPECT_FALSE(handled);
}

TEST(MenuMessages, OwnerDrawHandlersAnswerOnlyForTheirItems) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* it = menu->AddItem();
  menu->OwnerDraw = true;
  bool drewSelected = false;
  menu->OnMeasureItem = [](TOvMenuItem*, int32_t& w, int32_t& h) {
    w = 40;
    h = 18;
  };
  menu->OnDrawItem = [&](TOvMenuItem*, HDC, const RECT&, bool selected) { drewSelected = selected; };
  MEASUREITEMSTRUCT mi;
  mi.itemData = reinterpret_cast<uint64_t>(it);
  TWndMessage m{WM_MEASUREITEM, 0, reinterpret_cast<int64_t>(&mi), 0};
  bool handled = false;
  menu->HandleMessage(0, m, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(m.Result, 1);
  EXPECT_EQ(mi.itemWidth, 40u);
  EXPECT_EQ(mi.itemHeight, 18u);
  DRAWITEMSTRUCT di;
  di.itemData = reinterpret_cast<uint64_t>(it);
  di.itemState = ODS_HOTLIGHT;
  TWndMessage d{WM_DRAWITEM, 0, reinterpret_cast<int64_t>(&di), 0};
  handled = false;
  menu->HandleMessage(0, d, handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(drewSelected);
  // Another menu's item is not ours.
  TRef<TOvMenu> other = MakeRef<TOvMenu>();
  TOvMenuItem* foreign = other->AddItem();
  mi.itemData = reinterpret_cast<uint64_t>(foreign);
  TWndMessage m2{WM_MEASUREITEM, 0, reinterpret_cast<int64_t>(&mi), 0};
  handled = false;
  menu->HandleMessage(0, m2, handled);
  EXPECT_FALSE(handled);
}

TEST(ExplorerMenu, HasNoShellMenuHere) {
  auto shell = MakeRef<TOvExplorerMenu>(0, u"Z:\\tmp", u"a.txt");
  EXPECT_FALSE(shell->HasShellMenu());
  TOvMenuItem* item = nullptr;
  EXPECT_FALSE(shell->FindCommand(1, item));
}

}  // namespace

}  // namespace in_winMenu2Test
