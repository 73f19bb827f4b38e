/*
 * Keeps menus as plain data in a handle-keyed map and runs a modal popup over that data. The
 * object calls take gLock, find items through Locate and change them through ApplyInfo.
 * TrackPopupMenuEx points gTracking at a TTracking on its own stack, opens the first level and
 * pumps messages until a choice or a dismissal. Keys and mouse events end in Step, Select, Choose
 * or OpenLevel, which grow, shrink or repaint a stack of TLevel entries. A level works from a copy
 * of the items taken as it opens, so later edits to the menu show at its next opening.
 */
#include "platform/win32/winMenus.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/winFonts.h"

namespace win32 {

namespace {

struct TNativeItem {
  UINT Type = 0;
  UINT State = 0;
  UINT Id = 0;
  HMENU SubMenu = 0;
  uint64_t Data = 0;
  String Text;
  HBITMAP Bitmap = nullptr;
};

struct TNativeMenu {
  bool Popup = true;
  HWND BarWindow = 0;
  // Front insertion is cheap: menus are often built from the last item.
  std::deque<TNativeItem> Items;
};

// Guards the maps and the items in them. It is recursive because locked calls nest: AppendMenuW
// holds it while calling GetMenuItemCount and InsertMenuItemW, which lock again.
std::recursive_mutex gLock;
// A std::map keeps its nodes in place, so a pointer from Find survives the creation of other menus
// and ends when its own menu is erased.
std::map<HMENU, TNativeMenu> gMenus;
std::map<HWND, HMENU> gBars;
// Counts upward and takes no destroyed handle back, so a stale handle fails in Find instead of
// reaching a newer menu.
HMENU gNextMenu = 0x40000;
TMenuTrackHook gTrackHook;

// Sets the last error on a miss, so callers can simply return their own failure value. Use the
// pointer under gLock.
TNativeMenu* Find(HMENU menu) {
  auto it = gMenus.find(menu);
  if (it == gMenus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return &it->second;
}

// The item by position, or by command id searched depth first through
// the sub-menus; owner receives the menu that holds it.
TNativeItem* Locate(HMENU menu, UINT item, bool byPosition, HMENU* owner, int32_t* pos) {
  // The returned pointer is good until the owning menu's Items change. owner and pos may be null
  // and are written on a match alone, so a caller's defaults survive a miss.
  TNativeMenu* m = Find(menu);
  if (!m) return nullptr;
  if (byPosition) {
    if (item >= m->Items.size()) return nullptr;
    if (owner) *owner = menu;
    if (pos) *pos = static_cast<int32_t>(item);
    return &m->Items[item];
  }
  // Plain items of this menu are checked before any sub-menu is entered. With id 5 both inside the
  // sub-menu of item 0 and on item 3 here, item 3 wins.
  for (size_t i = 0; i < m->Items.size(); ++i) {
    TNativeItem& it = m->Items[i];
    if (it.SubMenu == 0 && it.Id == item) {
      if (owner) *owner = menu;
      if (pos) *pos = static_cast<int32_t>(i);
      return &it;
    }
  }
  for (size_t i = 0; i < m->Items.size(); ++i) {
    // A sub-menu destroyed on its own leaves its handle in the parent item. The count check skips
    // such a handle, where Find would set the last error in the middle of a search.
    if (m->Items[i].SubMenu && gMenus.count(m->Items[i].SubMenu)) {
      TNativeItem* found = Locate(m->Items[i].SubMenu, item, false, owner, pos);
      if (found) return found;
    }
  }
  // Windows also matches a sub-menu item whose id was set explicitly.
  for (size_t i = 0; i < m->Items.size(); ++i) {
    if (m->Items[i].SubMenu && m->Items[i].Id == item) {
      if (owner) *owner = menu;
      if (pos) *pos = static_cast<int32_t>(i);
      return &m->Items[i];
    }
  }
  return nullptr;
}

// Changes the fields named in fMask and leaves the others alone, so one routine serves both a
// fresh item and an edit. A null dwTypeData with a text mask clears the text.
void ApplyInfo(TNativeItem& it, const MENUITEMINFOW& info) {
  const UINT mask = info.fMask;
  if (mask & MIIM_TYPE) {
    // The old combined mask: type plus string (or bitmap).
    it.Type = info.fType;
    if (!(info.fType & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)))
      it.Text = info.dwTypeData ? String(info.dwTypeData) : String();
  }
  if (mask & MIIM_FTYPE) it.Type = info.fType;
  if (mask & MIIM_STATE) it.State = info.fState;
  if (mask & MIIM_ID) it.Id = info.wID;
  if (mask & MIIM_SUBMENU) it.SubMenu = info.hSubMenu;
  if (mask & MIIM_DATA) it.Data = info.dwItemData;
  if (mask & MIIM_STRING) it.Text = info.dwTypeData ? String(info.dwTypeData) : String();
  if (mask & MIIM_BITMAP) it.Bitmap = info.hbmpItem;
}

// The menu is erased before its sub-menus are visited, so a handle met twice, or a menu that
// contains itself, is not found the second time and the recursion ends.
void DestroyTree(HMENU menu) {
  auto it = gMenus.find(menu);
  if (it == gMenus.end()) return;
  std::vector<HMENU> subs;
  for (auto& item : it->second.Items)
    if (item.SubMenu) subs.push_back(item.SubMenu);
  if (it->second.BarWindow) {
    auto b = gBars.find(it->second.BarWindow);
    // The bar entry goes only if it still names this menu; the window may have been given another
    // bar since.
    if (b != gBars.end() && b->second == menu) gBars.erase(b);
  }
  gMenus.erase(it);
  for (HMENU s : subs) DestroyTree(s);
}

BOOL RemoveItem(HMENU menu, UINT item, UINT flags, bool destroySub) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  HMENU owner = 0;
  int32_t pos = -1;
  if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, &owner, &pos)) return FALSE;
  // The owner can be a nested menu when the item was found by command id, so the erase must use
  // the owner's Items and not those of the menu passed in.
  TNativeMenu& m = gMenus[owner];
  HMENU sub = m.Items[pos].SubMenu;
  m.Items.erase(m.Items.begin() + pos);
  if (destroySub && sub) DestroyTree(sub);
  return TRUE;
}

HMENU NewMenu(bool popup) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  HMENU h = gNextMenu++;
  gMenus[h].Popup = popup;
  return h;
}

// ---- Tracking ------------------------------------------------------------------

constexpr int32_t kItemHeight = 20;
constexpr int32_t kSeparatorHeight = 9;
constexpr int32_t kTextLeft = 24;  // room for a check mark
constexpr int32_t kCharWidth = 7;

constexpr int32_t kImageLeft = 2;  // the item image's place in the check-mark column

// One open menu window. Rects, Images and Items run in parallel: the same index means the same
// item in all three, and Selected indexes them too.
struct TLevel {
  HMENU Menu = 0;
  HWND Window = 0;
  // -1 means nothing is highlighted. The mouse can put this on a separator, so Choose checks the
  // item again.
  int32_t Selected = -1;
  std::vector<RECT> Rects;
  // Each item's image box (0 x 0 without an image) and where the text
  // begins: after the check-mark column, widened to the widest image.
  std::vector<SIZE> Images;
  int32_t TextLeft = kTextLeft;
  std::vector<TNativeItem> Items;  // snapshot taken when the menu opened
  int32_t Width = 0, Height = 0;
};

struct TTracking {
  HWND Owner = 0;
  UINT Flags = 0;
  // The root menu comes first and the deepest open sub-menu last; keys act on the last one. Adding
  // a level can move the others in memory, so callers pass indexes and don't hold references
  // across OpenLevel.
  std::vector<TLevel> Levels;
  bool Done = false;
  UINT Result = 0;
};

TTracking* gTracking = nullptr;
const char16_t kPopupClass[] = u"OvMenuPopupWindow";
bool gClassRegistered = false;

LRESULT PopupWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Returns -1 outside a tracking as well, which makes the public window queries at the end fail
// cleanly when no menu is up.
int32_t LevelOfWindow(HWND hwnd) {
  if (!gTracking) return -1;
  for (size_t i = 0; i < gTracking->Levels.size(); ++i)
    if (gTracking->Levels[i].Window == hwnd) return static_cast<int32_t>(i);
  return -1;
}

bool Selectable(const TNativeItem& it) { return !(it.Type & MFT_SEPARATOR); }
// Either bit alone disables an item; MFS_GRAYED and MFS_DISABLED set both.
bool Enabled(const TNativeItem& it) { return !(it.State & (MF_GRAYED | MF_DISABLED)); }

void Repaint(TLevel& level) {
  if (level.Window) InvalidateRect(level.Window, nullptr, FALSE);
}

// Closes from the deepest level up, so a sub-menu goes before its parent. The owner is checked
// each time because it may be destroyed while the menu is open. The level is popped last, since
// its Menu is still needed for the message.
void CloseLevelsFrom(size_t first) {
  while (gTracking->Levels.size() > first) {
    TLevel& l = gTracking->Levels.back();
    if (l.Window) DestroyWindow(l.Window);
    if (!(gTracking->Flags & TPM_NONOTIFY) && IsWindow(gTracking->Owner))
      SendMessageW(gTracking->Owner, WM_UNINITMENUPOPUP, static_cast<WPARAM>(l.Menu), 0);
    gTracking->Levels.pop_back();
  }
}

// Lays the menu out and shows it; position is where it opened in its parent.
void Select(size_t levelIndex, int32_t index);

void OpenLevel(HMENU menu, int32_t x, int32_t y, int32_t position, bool selectFirst) {
  TTracking& t = *gTracking;
  // Sent before the items are copied and without gLock held by this function, so the owner can
  // fill or change the menu in its handler and the popup shows the result.
  if (!(t.Flags & TPM_NONOTIFY) && IsWindow(t.Owner))
    SendMessageW(t.Owner, WM_INITMENUPOPUP, static_cast<WPARAM>(menu), MAKELPARAM(position, 0));
  TLevel level;
  level.Menu = menu;
  {
    std::lock_guard<std::recursive_mutex> g(gLock);
    TNativeMenu* m = Find(menu);
    // The owner's handler may have destroyed the menu. No level is added then, and for the root
    // menu the tracking loop ends at once with no choice.
    if (!m) return;
    level.Items.assign(m->Items.begin(), m->Items.end());
  }
  // The images first: the widest widens the check-mark column of all.
  for (const TNativeItem& it : level.Items) {
    SIZE box{0, 0};
    if (it.Bitmap == HBMMENU_CALLBACK) {
      // The owner measures the image (beyond the check-mark column).
      MEASUREITEMSTRUCT mi;
      mi.CtlType = ODT_MENU;
      mi.itemID = it.Id;
      mi.itemHeight = 0;
      mi.itemData = it.Data;
      if (IsWindow(t.Owner)) SendMessageW(t.Owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
      // The owner's width is taken on top of the 15-pixel check mark: an answer of 20 gives a box
      // 35 wide. The cap at 4096 keeps a huge unsigned answer from turning negative in LONG.
      box = SIZE{static_cast<LONG>(std::min<UINT>(mi.itemWidth, 4096)) + GetMenuMetric(SM_CXMENUCHECK),
                 static_cast<LONG>(std::min<UINT>(mi.itemHeight, 4096))};
    } else if (it.Bitmap) {
      BITMAP bm{};
      // A handle that doesn't yield a full BITMAP keeps the 0 x 0 box and is drawn without an
      // image. The height is made positive because the sign may carry the row order.
      if (GetObjectW(it.Bitmap, sizeof bm, &bm) == static_cast<int>(sizeof bm))
        box = SIZE{std::min<LONG>(bm.bmWidth, 4096), std::min<LONG>(std::abs(bm.bmHeight), 4096)};
    }
    level.Images.push_back(box);
    // Two pixels before the image and four after it. A 16-pixel image needs 22 and the column
    // stays at 24; a 32-pixel image moves the text to 38.
    level.TextLeft = std::max<int32_t>(level.TextLeft, kImageLeft + box.cx + 4);
  }
  int32_t width = 80, top = 2;
  for (size_t i = 0; i < level.Items.size(); ++i) {
    const TNativeItem& it = level.Items[i];
    // A width estimate from a fixed 7 pixels per character, with 24 spare on the right: ten
    // characters without a wide image give 24 + 24 + 70 = 118.
    int32_t w = level.TextLeft + 24 + kCharWidth * static_cast<int32_t>(it.Text.size());
    int32_t h = (it.Type & MFT_SEPARATOR) ? kSeparatorHeight : std::max<int32_t>(kItemHeight, level.Images[i].cy);
    if (it.Type & MFT_OWNERDRAW) {
      MEASUREITEMSTRUCT mi;
      mi.CtlType = ODT_MENU;
      mi.itemID = it.Id;
      // The normal height is preset, so an owner that doesn't answer still gets a usable row.
      mi.itemHeight = kItemHeight;
      mi.itemData = it.Data;
      if (IsWindow(t.Owner))
        SendMessageW(t.Owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&mi));
      w = level.TextLeft + static_cast<int32_t>(std::min<UINT>(mi.itemWidth, 4096));
      h = static_cast<int32_t>(std::min<UINT>(mi.itemHeight, 4096));
    }
    width = std::max(width, std::min(w, 2000));
    // Rows are stacked without gaps from y = 2. An item, a separator and an item take 2 to 22, 22
    // to 31 and 31 to 51, and the window becomes 53 high.
    level.Rects.push_back(RECT{0, top, 0, top + h});
    top += h;
  }
  // The sides can be set only now, because the widest item decides the width of all rows.
  for (RECT& r : level.Rects) {
    r.left = 2;
    r.right = width - 2;
  }
  level.Width = width;
  level.Height = std::min(top + 2, 32000);
  // The level joins the stack before its window exists and gets the handle after creation.
  // Messages sent during creation find no level for that handle and go to DefWindowProcW.
  t.Levels.push_back(level);
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kPopupClass, u"",
                           WS_POPUP | WS_BORDER, x, y, level.Width, level.Height, 0, 0, 0, nullptr);
  t.Levels.back().Window = w;
  if (selectFirst) {
    TLevel& l = t.Levels.back();
    for (size_t i = 0; i < l.Items.size(); ++i)
      if (!(l.Items[i].Type & MFT_SEPARATOR)) {
        l.Selected = static_cast<int32_t>(i);
        break;
      }
  }
  if (w) ShowWindow(w, SW_SHOWNOACTIVATE);
  if (gTrackHook && w) {
    // Calls a copy, so a hook that replaces itself through SetMenuTrackHook doesn't destroy the
    // function that is running.
    TMenuTrackHook hook = gTrackHook;
    hook(w, menu);
  }
}

// Right and bottom edges are exclusive, so y = 22 belongs to the second row and not to both.
// Points in the frame around the rows give -1.
int32_t HitTest(const TLevel& l, int32_t x, int32_t y) {
  for (size_t i = 0; i < l.Rects.size(); ++i) {
    const RECT& r = l.Rects[i];
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int32_t>(i);
  }
  return -1;
}

void Select(size_t levelIndex, int32_t index) {
  TLevel& l = gTracking->Levels[levelIndex];
  if (l.Selected != index) {
    l.Selected = index;
    Repaint(l);
  }
}

// Opens the sub-menu of the selected item of the level, beside it.
bool OpenSelectedSubMenu(size_t levelIndex, bool selectFirst) {
  TLevel& l = gTracking->Levels[levelIndex];
  if (l.Selected < 0) return false;
  const TNativeItem& it = l.Items[l.Selected];
  // False leaves the deeper levels as they are; they are closed only once a new sub-menu is about
  // to open.
  if (!it.SubMenu || !Enabled(it)) return false;
  CloseLevelsFrom(levelIndex + 1);
  RECT wr;
  GetWindowRect(l.Window, &wr);
  const int32_t sel = l.Selected;
  // The new window overlaps this one by 4 pixels and starts level with the selected row. The
  // arguments are evaluated before OpenLevel adds to Levels, after which l and it must not be
  // used.
  OpenLevel(it.SubMenu, wr.left + l.Width - 4, wr.top + l.Rects[sel].top, sel, selectFirst);
  return true;
}

// Activates the selected item: a separator or disabled item does nothing, a sub-menu opens with
// its first item selected, and a command records its id and ends the loop.
void Choose(size_t levelIndex) {
  TLevel& l = gTracking->Levels[levelIndex];
  if (l.Selected < 0) return;
  const TNativeItem& it = l.Items[l.Selected];
  if (!Selectable(it) || !Enabled(it)) return;
  if (it.SubMenu) {
    OpenSelectedSubMenu(levelIndex, true);
    return;
  }
  gTracking->Result = it.Id;
  gTracking->Done = true;
}

// Moves the highlight past separators and wraps at both ends. Disabled items can be reached, as
// Choose refuses them later. At most n tries are made, so a menu of separators alone ends
// unchanged.
void Step(size_t levelIndex, int32_t direction) {
  TLevel& l = gTracking->Levels[levelIndex];
  const int32_t n = static_cast<int32_t>(l.Items.size());
  if (n == 0) return;
  int32_t i = l.Selected;
  for (int32_t k = 0; k < n; ++k) {
    // Adding n keeps the remainder positive: in a menu of 3, up from item 0 gives (0 - 1 + 3) % 3
    // = 2. With no selection, down starts at the first item and up at the last.
    i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
    if (Selectable(l.Items[i])) {
      Select(levelIndex, i);
      return;
    }
  }
}

void HandleKey(WPARAM vk) {
  TTracking& t = *gTracking;
  if (t.Levels.empty()) return;
  const size_t top = t.Levels.size() - 1;
  switch (vk) {
    case VK_DOWN: Step(top, 1); break;
    case VK_UP: Step(top, -1); break;
    case VK_RIGHT: OpenSelectedSubMenu(top, true); break;
    case VK_LEFT:
      // Left closes one sub-menu and does nothing at the root, whereas Escape at the root ends the
      // tracking.
      if (top > 0) CloseLevelsFrom(top);
      break;
    case VK_RETURN:
    case VK_SPACE: Choose(top); break;
    case VK_ESCAPE:
      if (top > 0)
        CloseLevelsFrom(top);
      else
        t.Done = true;
      break;
    case VK_MENU:
    case VK_F10: t.Done = true; break;
    default: break;
  }
}

// Draws the whole level into a memory bitmap and then copies it to the SDL window surface, so a
// partly drawn menu is not shown. If a bitmap or surface can't be had, the paint is skipped.
void PaintLevel(TLevel& l) {
  SDL_Window* sdl = GetSDLWindow(l.Window);
  if (!sdl || l.Width <= 0 || l.Height <= 0) return;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = l.Width;
  // A negative height makes the rows run top-down, so row y starts at y * Width, as fill and the
  // SDL surface below expect.
  bi.bmiHeader.biHeight = -l.Height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateDIBSection(dc, &bi, 0, &bits, 0, 0);
  if (!dc || !bmp || !bits) {
    if (bmp) DeleteObject(bmp);
    if (dc) DeleteDC(dc);
    return;
  }
  HGDIOBJ old = SelectObject(dc, bmp);
  auto* px = static_cast<uint32_t*>(bits);
  // Clips to the bitmap, since rows of a very long menu can lie below the capped window height.
  auto fill = [&](const RECT& r, uint32_t argb) {
    for (int32_t y = std::max(0, r.top); y < std::min(l.Height, r.bottom); ++y)
      for (int32_t x = std::max(0, r.left); x < std::min(l.Width, r.right); ++x)
        px[static_cast<size_t>(y) * l.Width + x] = argb;
  };
  // The border is what remains of the grey fill once the lighter one, inset by a pixel, covers the
  // rest.
  fill(RECT{0, 0, l.Width, l.Height}, 0xFF808080u);
  fill(RECT{1, 1, l.Width - 1, l.Height - 1}, 0xFFF0F0F0u);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < l.Items.size(); ++i) {
    const TNativeItem& it = l.Items[i];
    const RECT& r = l.Rects[i];
    const bool selected = static_cast<int32_t>(i) == l.Selected;
    if (it.Type & MFT_OWNERDRAW) {
      DRAWITEMSTRUCT di;
      di.CtlType = ODT_MENU;
      di.itemID = it.Id;
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = (selected ? ODS_SELECTED : 0) | (Enabled(it) ? 0 : ODS_GRAYED | ODS_DISABLED) |
                     ((it.State & MFS_CHECKED) ? ODS_CHECKED : 0);
      di.hwndItem = l.Menu;
      di.hDC = dc;
      di.rcItem = r;
      di.itemData = it.Data;
      if (IsWindow(gTracking->Owner))
        SendMessageW(gTracking->Owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di));
      // The owner paints the entire row, so the highlight, image, text and sub-menu mark below are
      // left out.
      continue;
    }
    if (it.Type & MFT_SEPARATOR) {
      const int32_t mid = (r.top + r.bottom) / 2;
      fill(RECT{r.left + 4, mid, r.right - 4, mid + 1}, 0xFFC0C0C0u);
      continue;
    }
    // Comes before the image and text, which would otherwise be painted over.
    if (selected) fill(r, 0xFF3070C0u);
    const SIZE image = l.Images[i];
    if (image.cx > 0 && image.cy > 0) {
      // The image in the check-mark column, in the middle of the item's height.
      const int32_t ix = r.left + kImageLeft, iy = r.top + (r.bottom - r.top - image.cy) / 2;
      if (it.Bitmap == HBMMENU_CALLBACK) {
        DRAWITEMSTRUCT di;
        di.CtlType = ODT_MENU;
        di.itemID = it.Id;
        di.itemAction = ODA_DRAWENTIRE;
        di.itemState = selected ? ODS_SELECTED : 0;
        di.hwndItem = l.Menu;
        di.hDC = dc;
        di.rcItem = RECT{ix, iy, ix + image.cx, iy + image.cy};
        di.itemData = it.Data;
        if (IsWindow(gTracking->Owner))
          SendMessageW(gTracking->Owner, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di));
      } else if (HDC source = CreateCompatibleDC(dc)) {
        HGDIOBJ previous = SelectObject(source, it.Bitmap);
        BLENDFUNCTION blend;
        blend.AlphaFormat = AC_SRC_ALPHA;
        AlphaBlend(dc, ix, iy, image.cx, image.cy, source, 0, 0, image.cx, image.cy, blend);
        SelectObject(source, previous);
        DeleteDC(source);
      }
    } else if (it.State & MFS_CHECKED) {
      fill(RECT{r.left + 8, r.top + 7, r.left + 14, r.top + 13}, 0xFF000000u);
    }
    SetTextColor(dc, !Enabled(it) ? RGB(0x90, 0x90, 0x90) : selected ? RGB(255, 255, 255) : RGB(0, 0, 0));
    // The text before the tab on the left, the shortcut after it on the right.
    const size_t tab = it.Text.find(u'\t');
    // Without a tab the position is npos and the whole text is taken. "&Open\tCtrl+O" gives "Open"
    // on the left and "Ctrl+O" on the right.
    String left = it.Text.substr(0, tab);
    left.erase(std::remove(left.begin(), left.end(), u'&'), left.end());
    RECT clip = r;
    // Centres the line as if it were 14 pixels high, so it starts 3 pixels down in a 20-pixel row.
    ExtTextOutW(dc, r.left + l.TextLeft, r.top + (r.bottom - r.top - 14) / 2, ETO_CLIPPED, &clip, left.data(),
                static_cast<UINT>(left.size()), nullptr);
    if (tab != String::npos) {
      String keys = it.Text.substr(tab + 1);
      SetTextAlign(dc, 2 /* TA_RIGHT */);
      ExtTextOutW(dc, r.right - 8, r.top + (r.bottom - r.top - 14) / 2, ETO_CLIPPED, &clip, keys.data(),
                  static_cast<UINT>(keys.size()), nullptr);
      // The alignment stays with the device context, so without this reset the next item's left
      // text would be right-aligned.
      SetTextAlign(dc, 0);
    }
    if (it.SubMenu) fill(RECT{r.right - 12, r.top + 7, r.right - 8, r.top + 13}, 0xFF000000u);
  }
  // GDI may batch its drawing; the flush makes it reach the bitmap memory before SDL reads that
  // memory directly.
  GdiFlush();
  if (SDL_Surface* surface = SDL_GetWindowSurface(sdl)) {
    // The surface borrows the bitmap's pixels and owns no copy, so it is freed before the bitmap
    // is deleted.
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(bits, l.Width, l.Height, 32, l.Width * 4,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (src) {
      SDL_BlitSurface(src, nullptr, surface, nullptr);
      SDL_FreeSurface(src);
      SDL_UpdateWindowSurface(sdl);
    }
  }
  // A bitmap can't be deleted while it is selected into a context, hence the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

LRESULT PopupWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const int32_t li = LevelOfWindow(hwnd);
  if (li < 0) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const size_t level = static_cast<size_t>(li);
  switch (msg) {
    case WM_PAINT:
      PaintLevel(gTracking->Levels[level]);
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_MOUSEMOVE: {
      const int32_t hit = HitTest(gTracking->Levels[level], GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      // Moves within the selected item are ignored, which keeps its open sub-menu from being
      // closed and reopened at every step of the mouse.
      if (hit >= 0 && hit != gTracking->Levels[level].Selected) {
        CloseLevelsFrom(level + 1);
        Select(level, hit);
        OpenSelectedSubMenu(level, false);
      }
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      // Items are chosen on release, not on press. The right button counts only when the caller
      // asked for it.
      if (msg == WM_RBUTTONUP && !(gTracking->Flags & TPM_RIGHTBUTTON)) return 0;
      const int32_t hit = HitTest(gTracking->Levels[level], GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      if (hit >= 0) {
        CloseLevelsFrom(level + 1);
        Select(level, hit);
        Choose(level);
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      HandleKey(wParam);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// A quick second press arrives as a double-click message in place of a button-down, and presses on
// a window's frame have their own messages, so both kinds are listed.
bool IsButtonDown(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN ||
         msg == WM_XBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK ||
         msg == WM_NCLBUTTONDOWN || msg == WM_NCRBUTTONDOWN;
}

}  // namespace

int32_t GetMenuMetric(int index) {
  switch (index) {
    case SM_CYMENU: return kItemHeight;
    case SM_CXMENUCHECK: return 15;
    default: return 0;
  }
}

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!Find(menu)) return FALSE;
  DestroyTree(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  return gMenus.count(menu) ? TRUE : FALSE;
}

int32_t GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  TNativeMenu* m = Find(menu);
  return m ? static_cast<int32_t>(m->Items.size()) : -1;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TNativeMenu* m = Find(menu);
  if (!m) return FALSE;
  HMENU owner = menu;
  int32_t pos = static_cast<int32_t>(m->Items.size());
  if (byPosition) {
    // With 5 items, position 9 becomes 5, which appends. A miss by command id below appends to the
    // given menu too.
    pos = static_cast<int32_t>(std::min<size_t>(item, m->Items.size()));
  } else if (!Locate(menu, item, false, &owner, &pos)) {
    owner = menu;
    pos = static_cast<int32_t>(m->Items.size());
  }
  TNativeItem it;
  ApplyInfo(it, *info);
  // Looked up again because a match by command id may lie in a sub-menu; the new item goes in
  // front of the match, in that menu.
  auto& items = gMenus[owner].Items;
  items.insert(items.begin() + pos, std::move(it));
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TNativeItem* it = Locate(menu, item, byPosition != 0, nullptr, nullptr);
  if (!it) return FALSE;
  ApplyInfo(*it, *info);
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TNativeItem* it = Locate(menu, item, byPosition != 0, nullptr, nullptr);
  if (!it) return FALSE;
  const UINT mask = info->fMask;
  if (mask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it->Type;
  if (mask & MIIM_STATE) info->fState = it->State;
  if (mask & MIIM_ID) info->wID = it->Id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = it->SubMenu;
  if (mask & MIIM_DATA) info->dwItemData = it->Data;
  if (mask & MIIM_BITMAP) info->hbmpItem = it->Bitmap;
  if (mask & (MIIM_STRING | MIIM_TYPE)) {
    const UINT len = static_cast<UINT>(it->Text.size());
    if (info->dwTypeData && info->cch > 0) {
      // One place is kept for the terminator. For "Open" and cch 3, two characters are copied and
      // cch becomes 2; with a null buffer it becomes 4, so the caller needs room for 5.
      const UINT n = std::min(len, info->cch - 1);
      std::copy_n(it->Text.data(), n, info->dwTypeData);
      info->dwTypeData[n] = 0;
      info->cch = n;
    } else {
      info->cch = len;
    }
  }
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, uint64_t idNewItem, StringView text) {
  MENUITEMINFOW info;
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
  info.fType = (flags & MF_SEPARATOR) ? MFT_SEPARATOR : (flags & MF_OWNERDRAW) ? MFT_OWNERDRAW : MFT_STRING;
  info.fState = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  String s(text);
  // Points into the local string, which is enough because InsertMenuItemW stores the text before
  // it returns.
  info.dwTypeData = s.data();
  if (flags & MF_POPUP)
    info.hSubMenu = static_cast<HMENU>(idNewItem);
  else
    info.wID = static_cast<UINT>(idNewItem);
  // Held across the count and the insert, so no other thread can add an item between them and
  // shift the end.
  std::lock_guard<std::recursive_mutex> g(gLock);
  const int32_t count = GetMenuItemCount(menu);
  if (count < 0) return FALSE;
  return InsertMenuItemW(menu, static_cast<UINT>(count), TRUE, &info);
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return RemoveItem(menu, item, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) { return RemoveItem(menu, item, flags, false); }

UINT GetMenuItemID(HMENU menu, int32_t pos) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (pos < 0) return UINT(-1);
  TNativeItem* it = Locate(menu, static_cast<UINT>(pos), true, nullptr, nullptr);
  return (it && !it->SubMenu) ? it->Id : UINT(-1);
}

HMENU GetSubMenu(HMENU menu, int32_t pos) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  if (pos < 0) return 0;
  TNativeItem* it = Locate(menu, static_cast<UINT>(pos), true, nullptr, nullptr);
  return it ? it->SubMenu : 0;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> g(gLock);
  // Checked before the old bar is touched, so a bad handle leaves the window's present bar in
  // place.
  if (menu && !Find(menu)) return FALSE;
  auto old = gBars.find(hwnd);
  if (old != gBars.end()) {
    if (TNativeMenu* m = Find(old->second)) m->BarWindow = 0;
    gBars.erase(old);
  }
  if (menu) {
    // The link is kept in both directions: GetMenu goes from window to menu, and DestroyTree from
    // menu to window.
    gBars[hwnd] = menu;
    gMenus[menu].BarWindow = hwnd;
  }
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> g(gLock);
  auto it = gBars.find(hwnd);
  return it == gBars.end() ? 0 : it->second;
}

BOOL DrawMenuBar(HWND hwnd) { return IsWindow(hwnd) ? TRUE : FALSE; }

TMenuTrackHook SetMenuTrackHook(TMenuTrackHook hook) {
  // After the swap the by-value parameter holds the previous hook, ready to be returned.
  std::swap(hook, gTrackHook);
  return hook;
}

int32_t GetMenuWindowSelection(HWND window) {
  const int32_t li = LevelOfWindow(window);
  return li < 0 ? -1 : gTracking->Levels[li].Selected;
}

BOOL GetMenuWindowItemRect(HWND window, int32_t pos, RECT* rect) {
  const int32_t li = LevelOfWindow(window);
  if (li < 0 || !rect) return FALSE;
  const TLevel& l = gTracking->Levels[li];
  if (pos < 0 || pos >= static_cast<int32_t>(l.Rects.size())) return FALSE;
  *rect = l.Rects[pos];
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int32_t x, int32_t y, HWND owner, const void*) {
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Also stops a handler from starting a second menu while it runs inside the loop below.
  if (gTracking) return FALSE;
  if (!gClassRegistered) {
    WNDCLASSW wc;
    wc.lpfnWndProc = &PopupWindowProc;
    wc.lpszClassName = kPopupClass;
    RegisterClassW(wc);
    gClassRegistered = true;
  }
  TTracking t;
  t.Owner = owner;
  t.Flags = flags;
  // From here until it is cleared, the window procedure and the helpers reach this stack object
  // through gTracking, so the function must not return in between.
  gTracking = &t;
  if (!(flags & TPM_NONOTIFY)) SendMessageW(owner, WM_ENTERMENULOOP, TRUE, 0);
  OpenLevel(menu, x, y, 0, false);
  bool quit = false;
  int32_t quitCode = 0;
  while (!t.Done && !t.Levels.empty()) {
    MSG m;
    const BOOL got = GetMessageW(&m, 0, 0, 0);
    if (got == 0) {
      // WM_QUIT ends the menu and stays for the caller's loop.
      quit = true;
      quitCode = static_cast<int32_t>(m.wParam);
      break;
    }
    if (got < 0) break;
    const bool ours = LevelOfWindow(m.hwnd) >= 0;
    // The popup is shown without activation, so keys usually arrive for another window; they are
    // redirected here. Keys sent to a popup itself go through its window procedure.
    if ((m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) && !ours) {
      HandleKey(m.wParam);
      continue;
    }
    // Key releases and characters for other windows are dropped, so the owner doesn't see half of
    // a keystroke the menu has used.
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST && !ours) continue;
    if (IsButtonDown(m.message) && !ours) {
      // A click elsewhere closes the menu and is eaten, as Windows does.
      t.Done = true;
      break;
    }
    DispatchMessageW(&m);
  }
  // Must run while gTracking is still set, as CloseLevelsFrom reads the levels, flags and owner
  // through it.
  CloseLevelsFrom(0);
  if (!(flags & TPM_NONOTIFY) && IsWindow(owner)) SendMessageW(owner, WM_EXITMENULOOP, TRUE, 0);
  gTracking = nullptr;
  // GetMessageW has taken the quit message out of the queue, so it is posted again once the menu
  // is gone.
  if (quit) PostQuitMessage(quitCode);
  const UINT result = t.Result;
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(result);
  // Posted after the tracking has ended, so the owner's command handler may open a menu again. An
  // item with id 0 counts as no choice.
  if (result != 0) PostMessageW(owner, WM_COMMAND, result, 0);
  return result != 0 ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int32_t x, int32_t y, int32_t, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
  if (!gTracking) return FALSE;
  gTracking->Done = true;
  // Setting Done doesn't wake a loop that is waiting in GetMessageW; this empty message does, and
  // the loop then sees the flag.
  PostMessageW(gTracking->Owner, WM_NULL, 0, 0);
  return TRUE;
}

}  // namespace win32
