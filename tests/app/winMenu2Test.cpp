/*
 * Exercises menus from item ids and captions through native tracking to owner drawing and item
 * images. Popup tests build a menu tree and call TrackPopup, which returns only when the menu has
 * closed; a key script must therefore be installed beforehand, and its hook posts keys to each
 * menu window as it opens. Message tests skip the tracking and hand command, measure and draw
 * messages straight to HandleMessage, then look at the handled flag and the result. Image tests
 * replace the process-wide picture hook with solid-colour pictures and restore it afterwards.
 */
#include "app/winMenu2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/ovIconUtils.h"
#include "app/winApplication.h"
#include "app/winHooks.h"

namespace in_winMenu2Test {

using namespace win32;

namespace {

// Posts keys to each menu window that opens, one script per opening.
class TKeyScript {
 public:
  // Each inner list serves one opening, counted over sub-menus too: the first goes to the popup
  // itself, the second to the next menu window that opens. The hook keeps a pointer to this
  // object, so the object must stay in place until the tracking is over.
  explicit TKeyScript(std::vector<std::vector<WPARAM>> scripts) : scripts_(std::move(scripts)) {
    SetMenuTrackHook([this](HWND w, HMENU) {
      // Recorded while the menu is open, because the depth is back to 0 by the time TrackPopup
      // returns.
      depthSeen.push_back(NativeModalDepth);
      // Openings beyond the last script get no keys. The keys are posted, not sent, so they wait
      // in the queue until the menu's own loop fetches them.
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
  // Copied now, because the item may be gone after the Release below.
  const uint32_t freed = a->Id;
  menu->Remove(a);
  // Remove takes the item off the list but leaves its reference for the caller to drop.
  a->Release();
  TOvMenuItem* c = menu->AddItem();
  EXPECT_EQ(c->Id, freed);
  // More than 255 live items need more than the first 256 bits.
  for (int i = 0; i < 300; ++i) menu->AddItem();
  // This menu alone holds 302 items now: b, c and the 300 new ones. That is past 256, so the set
  // has grown at least to the next doubling, 512.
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
  // One item goes through all the cases, so FillInfo must rebuild state, type and text each time;
  // a bit left over from the case before would fail the next one.
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUTF8(c.caption));
    it->Caption = c.caption;
    it->Flags = c.flags;
    it->ShortCut = c.shortcut;
    ASSERT_EQ(it->FillInfo(), c.filled);
    // A hidden item reports false and its Info is not looked at.
    if (!c.filled) continue;
    EXPECT_EQ(it->Info.fState, c.state);
    EXPECT_EQ(it->Info.fType, c.type);
    // The length covers the caption, the tab and the shortcut text, as in "Up\tPgUp", which gives
    // 7.
    EXPECT_EQ(String(it->Info.dwTypeData, it->Info.cch), c.text);
    EXPECT_EQ(it->Info.wID, it->Id);
    // The item's address travels as item data; the measure and draw messages further down bring it
    // back to find the item.
    EXPECT_EQ(it->Info.dwItemData, reinterpret_cast<uint64_t>(it));
    EXPECT_EQ(it->Info.fMask, 0x3Fu);
  }
}

TEST(MenuItems, ItemsOutsideTheListAreAnInternalError) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  menu->AddItem();
  // With one item only index 0 is valid; 1 is the first index past the end.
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
      // The sender of a click is the item itself, so its caption identifies it in the log.
      it->OnClick = [this](TRefObject* sender) { clicked.push_back(static_cast<TOvMenuItem*>(sender)->Caption); };
      return it;
    };
    // Indexes in the finished menu: A is 0, the separator 1, B 2 and E 3.
    add(menu.Get(), u"A");
    add(menu.Get(), u"-");
    TOvMenuItem* b = add(menu.Get(), u"B");
    auto sub = MakeRef<TOvMenu>();
    sub->OnPopup = [this](TRefObject*) { ++subOpened; };
    add(sub.Get(), u"C");
    add(sub.Get(), u"D");
    // The local reference ends with SetUp; from then on the sub-menu lives through its item.
    b->SetSubMenu(sub.Get());
    add(menu.Get(), u"E");
  }
  TRef<TOvMenu> menu;
  std::vector<String> clicked;
  int subOpened = 0;
};

TEST_F(PopupMenuWindow, ChosenItemIsClickedAndReturned) {
  // Down selects A, then B, since the separator is skipped, then E, which Return chooses.
  TKeyScript keys({{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}});
  TOvMenuItem* chosen = TrackPopup(menu.Get(), 10, 10, false);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Caption, u"E");
  EXPECT_EQ(clicked, std::vector<String>{u"E"});
  // The tracking counts as a native modal loop, and leaves no trace.
  EXPECT_EQ(keys.depthSeen, std::vector<int32_t>{1});
  EXPECT_EQ(NativeModalDepth, 0);
  // The native handle and the helpers exist only during tracking. The sub-menu's helper must be
  // gone as well, although that menu was never opened.
  EXPECT_EQ(menu->Handle, 0);
  EXPECT_EQ(menu->Helper, nullptr);
  EXPECT_EQ(menu->Items(2)->SubMenu->Helper, nullptr);
}

TEST_F(PopupMenuWindow, SubMenusFillWhenTheyOpen) {
  // Two steps down reach B, and Right opens its sub-menu with C already selected. The second
  // script therefore needs a single Down to reach D.
  TKeyScript keys({{VK_DOWN, VK_DOWN, VK_RIGHT}, {VK_DOWN, VK_RETURN}});
  TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, false);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->Caption, u"D");
  // Filling happens on opening, and the sub-menu opened once.
  EXPECT_EQ(subOpened, 1);
  EXPECT_EQ(clicked, std::vector<String>{u"D"});
}

TEST_F(PopupMenuWindow, SelectFirstAndDismissal) {
  {
    // With SelectFirst the first item is already selected when the keys come.
    TKeyScript keys(std::vector<std::vector<WPARAM>>{{VK_RETURN}});
    TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, true);
    // Return alone chooses A, with no Down before it.
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Caption, u"A");
  }
  {
    // The earlier script ended with its block and cleared its hook, so only this one answers the
    // next opening.
    TKeyScript keys(std::vector<std::vector<WPARAM>>{{VK_ESCAPE}});
    clicked.clear();
    // Escape closes the menu without a choice: the result is null and no click handler runs.
    EXPECT_EQ(TrackPopup(menu.Get(), 0, 0, false), nullptr);
    EXPECT_TRUE(clicked.empty());
  }
  // A null menu returns at once, with no script installed to close anything.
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

// A hidden item that holds a sub-menu gets no native menu: every native
// menu made while the menu opened (native handles are numbered in order)
// is gone once it closed, however often it opens.
TEST_F(PopupMenuWindow, HiddenSubMenusLeaveNoNativeMenuBehind) {
  menu->Items(2)->Flags = mifHidden;
  // Takes a handle number as the lower mark and gives the menu back at once; handles made from
  // here on are higher.
  const HMENU before = CreatePopupMenu();
  DestroyMenu(before);
  for (int opened = 0; opened < 3; ++opened) {
    // With B and the separator out of the way, the second Down lands on E.
    TKeyScript keys({{VK_DOWN, VK_DOWN, VK_RETURN}});
    TOvMenuItem* chosen = TrackPopup(menu.Get(), 0, 0, false);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Caption, u"E");
  }
  const HMENU after = CreatePopupMenu();
  DestroyMenu(after);
  // Three openings make at least one native menu each, so the upper mark is at least four above
  // the lower. Without this check the loop below could pass by looking at no menus of interest.
  EXPECT_GT(after - before, 3);
  for (HMENU h = before; h <= after; ++h) EXPECT_FALSE(IsMenu(h)) << "native menu " << h - before << " left";
}

TEST(PopupMenuHugeWindow, SixtyFiveThousandItemsKeepDistinctIds) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* last = nullptr;
  int clicks = 0;
  // Zero is not handed out, so 65536 distinct ids cannot all fit in 1 to 65535, and at least one
  // needs more than 16 bits.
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
  // The full id has to survive the tracking: cut to 16 bits, 0x10000 would read as 0 and miss the
  // item.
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
  // The id belongs to an item of the sub-menu while the message goes to the outer menu, so the
  // lookup has to descend into sub-menus.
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
  // A result of 1 tells the system that the message was processed.
  EXPECT_EQ(m.Result, 1);
  EXPECT_EQ(mi.itemWidth, 40u);
  EXPECT_EQ(mi.itemHeight, 18u);
  DRAWITEMSTRUCT di;
  di.itemData = reinterpret_cast<uint64_t>(it);
  // The hot-light state alone, without the selected bit, has to reach the handler as selected.
  di.itemState = ODS_HOTLIGHT;
  TWndMessage d{WM_DRAWITEM, 0, reinterpret_cast<int64_t>(&di), 0};
  handled = false;
  menu->HandleMessage(0, d, handled);
  EXPECT_TRUE(handled);
  EXPECT_TRUE(drewSelected);
  // Another menu's item is not ours.
  TRef<TOvMenu> other = MakeRef<TOvMenu>();
  TOvMenuItem* foreign = other->AddItem();
  // Only the item data changes. Owner drawing is still on and the handler still set, so the
  // refusal comes from the item not being in this menu.
  mi.itemData = reinterpret_cast<uint64_t>(foreign);
  TWndMessage m2{WM_MEASUREITEM, 0, reinterpret_cast<int64_t>(&mi), 0};
  handled = false;
  menu->HandleMessage(0, m2, handled);
  EXPECT_FALSE(handled);
}

// Pictures for item images: each a solid colour of a given size.
class TColourPictures : public TIconPictures {
 public:
  struct TPicture : TRefObject {
    int32_t Width = 0, Height = 0;
    uint32_t Argb = 0;
  };
  static TRef<TRefObject> Make(int32_t w, int32_t h, uint32_t argb) {
    auto p = MakeRef<TPicture>();
    p->Width = w;
    p->Height = h;
    p->Argb = argb;
    return TRef<TRefObject>(std::move(p));
  }
  TIconImage LoadPng(TStream*, const String&) override { return nullptr; }
  TIconImage LoadIconDib(TStream*, const String&) override { return nullptr; }
  void GetSize(TRefObject* image, int32_t& w, int32_t& h) override {
    w = static_cast<TPicture*>(image)->Width;
    h = static_cast<TPicture*>(image)->Height;
  }
  // Hands out rows from the top down with colours not yet multiplied by alpha, so both the flip
  // and the multiplication are left to the code being tested.
  bool GetPixels(TRefObject* image, std::vector<uint32_t>& argb, int32_t& w, int32_t& h) override {
    auto* p = static_cast<TPicture*>(image);
    w = p->Width;
    h = p->Height;
    argb.assign(size_t(w) * size_t(h), p->Argb);
    // White under zero alpha: it comes out as plain 0 only if the colours really are multiplied by
    // alpha.
    if (!argb.empty()) argb[0] = 0x00FFFFFF;  // the top-left pixel is transparent
    return true;
  }
  TIconImage MipLevelImage(TRefObject*, int32_t, int32_t) override { return nullptr; }
  TIconImage ScaledImage(TRefObject*, int32_t, int32_t) override { return nullptr; }
};

class MenuImages : public ::testing::Test {
 protected:
  // The hook points into the fixture, so TearDown must restore the old value before the fixture
  // goes away.
  void SetUp() override {
    saved_ = IconPicturesHook();
    IconPicturesHook() = &pictures_;
  }
  void TearDown() override { IconPicturesHook() = saved_; }
  TColourPictures pictures_;
  TIconPictures* saved_ = nullptr;
};

TEST_F(MenuImages, TheBitmapIsBottomUpAndPremultiplied) {
  // Taken before any bitmap exists; the later counts have to come back to exactly this number.
  const size_t before = GdiObjectCount();
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* it = menu->AddItem();
  EXPECT_EQ(it->GetImageDib(), nullptr);  // no image
  it->SetImage(TColourPictures::Make(3, 2, 0x80C86432).Get());
  HBITMAP dib = it->GetImageDib();
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(it->GetImageDib(), dib);  // made once
  DIBSECTION ds{};
  // GetObjectW fills the whole DIBSECTION only for a DIB section, so the returned size also proves
  // the kind of bitmap.
  ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBmih.biWidth, 3);
  EXPECT_EQ(ds.dsBmih.biHeight, 2);  // bottom-up
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
  // Rows are 3 pixels wide and start at the bottom, so the picture's top row is px[3] to px[5].
  const auto* px = static_cast<const uint32_t*>(ds.dsBm.bmBits);
  // Each colour x alpha >> 8; the transparent top-left pixel is the last row's first.
  EXPECT_EQ(px[3], 0u);
  // Alpha 0x80 is 128: 200 x 128 >> 8 = 100 (0x64), 100 gives 50 (0x32) and 50 gives 25 (0x19),
  // while alpha itself stays 0x80.
  EXPECT_EQ(px[4], 0x80643219u);
  EXPECT_EQ(px[0], 0x80643219u);
  // A new image drops the old bitmap; the item's end frees the last one.
  it->SetImage(TColourPictures::Make(4, 4, 0xFF000000).Get());
  // SetImage frees the old bitmap but makes no new one until GetImageDib asks, so the count is
  // already back.
  EXPECT_EQ(GdiObjectCount(), before);
  ASSERT_NE(it->GetImageDib(), nullptr);
  // Dropping the menu drops its items, and with them the bitmap made on the line before.
  menu = nullptr;
  EXPECT_EQ(GdiObjectCount(), before);
}

TEST_F(MenuImages, ImagesAreMeasuredAndDrawnForTheirItems) {
  // OwnerDraw stays off: having an image is enough for an item to be measured and drawn here.
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* wide = menu->AddItem();
  wide->SetImage(TColourPictures::Make(40, 30, 0xFF0000FF).Get());
  TOvMenuItem* narrow = menu->AddItem();
  narrow->SetImage(TColourPictures::Make(10, 8, 0xFF0000FF).Get());
  TOvMenuItem* plain = menu->AddItem();
  // The 10-pixel image fits inside the check-mark column, so its extra width is 0 and not
  // negative. The item without an image keeps the values it came with.
  struct Case {
    TOvMenuItem* Item;
    bool Handled;
    UINT Width, Height;
  } cases[] = {
      // The width beyond the check-mark column; at least the image's height.
      {wide, true, 40u - UINT(GetMenuMetric(SM_CXMENUCHECK)), 30},
      {narrow, true, 0, 20},
      {plain, false, 7, 20},
  };
  for (const Case& c : cases) {
    MEASUREITEMSTRUCT mi;
    mi.itemData = reinterpret_cast<uint64_t>(c.Item);
    // Starting values that differ from the handler's answers: 7 must survive only for the plain
    // item, and the height 20 is raised only by the 30-pixel image.
    mi.itemWidth = 7;
    mi.itemHeight = 20;
    TWndMessage m{WM_MEASUREITEM, 0, reinterpret_cast<int64_t>(&mi), 0};
    bool handled = false;
    menu->HandleMessage(0, m, handled);
    EXPECT_EQ(handled, c.Handled);
    EXPECT_EQ(m.Result, c.Handled ? 1 : 0);
    EXPECT_EQ(mi.itemWidth, c.Width);
    EXPECT_EQ(mi.itemHeight, c.Height);
  }
  // Drawn at the rectangle's top-left corner at its own size, over what
  // was there (its transparent pixel lets it show).
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 20;
  // A negative height makes the rows run from the top down, so px[y * 20 + x] addresses a pixel
  // directly.
  bi.bmiHeader.biHeight = -20;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, 0, 0);
  ASSERT_NE(target, nullptr);
  auto* px = static_cast<uint32_t*>(bits);
  // Opaque green, so untouched and see-through pixels stand out from the blue image.
  std::fill(px, px + 400, 0xFF00FF00u);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  DRAWITEMSTRUCT di;
  di.itemData = reinterpret_cast<uint64_t>(narrow);
  di.hDC = dc;
  // The rectangle is 14 by 13, larger than the 10 by 8 image, so a stretched image would show.
  // Unstretched it covers columns 5 to 14 and rows 6 to 13.
  di.rcItem = RECT{5, 6, 19, 19};
  TWndMessage d{WM_DRAWITEM, 0, reinterpret_cast<int64_t>(&di), 0};
  bool handled = false;
  menu->HandleMessage(0, d, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(px[6 * 20 + 5], 0xFF00FF00u);   // the image's transparent corner
  EXPECT_EQ(px[6 * 20 + 6], 0xFF0000FEu);   // premultiplied blue (255 x 255 >> 8)
  EXPECT_EQ(px[13 * 20 + 14], 0xFF0000FEu);  // its last pixel
  EXPECT_EQ(px[14 * 20 + 14], 0xFF00FF00u);  // 8 rows high
  EXPECT_EQ(px[13 * 20 + 15], 0xFF00FF00u);  // 10 columns wide
  // The bitmap has to leave the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(target);
}

TEST_F(MenuImages, TheNativeItemGetsTheBitmap) {
  TRef<TOvMenu> menu = MakeRef<TOvMenu>();
  TOvMenuItem* pictured = menu->AddItem();
  pictured->Caption = u"Pictured";
  pictured->SetImage(TColourPictures::Make(16, 16, 0xFFFF0000).Get());
  TOvMenuItem* plain = menu->AddItem();
  plain->Caption = u"Plain";
  // Nothing tracks this menu, so the test makes the native handle that Rebuild fills, and destroys
  // it itself at the end.
  menu->Handle = CreatePopupMenu();
  menu->Rebuild();
  MENUITEMINFOW info;
  info.fMask = MIIM_BITMAP;
  ASSERT_TRUE(GetMenuItemInfoW(menu->Handle, pictured->Id, FALSE, &info));
  EXPECT_NE(info.hbmpItem, nullptr);
  // The native item refers to the very bitmap the menu item keeps, not to a copy, so the menu item
  // must outlive that use.
  EXPECT_EQ(info.hbmpItem, pictured->ImageDib);
  // Keeps the first item's bitmap from being mistaken for the answer to the second query.
  info.hbmpItem = nullptr;
  ASSERT_TRUE(GetMenuItemInfoW(menu->Handle, plain->Id, FALSE, &info));
  EXPECT_EQ(info.hbmpItem, nullptr);
  DestroyMenu(menu->Handle);
  // The handle is dead after DestroyMenu; clearing it keeps the menu from using it again.
  menu->Handle = 0;
}

TEST(ExplorerMenu, HasNoShellMenuHere) {
  auto shell = MakeRef<TOvExplorerMenu>(0, u"Z:\\tmp", u"a.txt");
  EXPECT_FALSE(shell->HasShellMenu());
  TOvMenuItem* item = nullptr;
  // With no shell menu behind it, no command id can lead to an item.
  EXPECT_FALSE(shell->FindCommand(1, item));
}

}  // namespace

}  // namespace in_winMenu2Test
