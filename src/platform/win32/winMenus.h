// Native menus of the Win32 subset. SDL has no menus, so the layer keeps
// menu objects itself and shows a tracked popup as a borderless top-level
// window of its own class, painted from a CPU bitmap and driven by mouse
// and keys (Up, Down, Left, Right, Enter, Space, Escape).
//
// Menus are process-wide objects named by small integer handles (never 0).
// A menu bar (SetMenu) is remembered for its window; SDL windows have no
// non-client area, so the bar is not drawn (DrawMenuBar only checks).
//
// An item's bitmap (MIIM_BITMAP) is drawn in the check-mark column, which
// widens to the widest bitmap of the menu, and the item is at least as high
// as its bitmap. A 32-bit bitmap is blended with its premultiplied alpha.
// HBMMENU_CALLBACK asks the owner instead: WM_MEASUREITEM for the image's
// size (itemWidth beyond the check-mark width, itemHeight) and WM_DRAWITEM
// with the image's rectangle.
//
// Command ids are 32-bit here: a chosen item's id reaches the owner whole
// (the return value of TPM_RETURNCMD, or the word parameter of the posted
// WM_COMMAND with lParam 0), so menus with more than 65535 items keep
// distinct ids.
//
// Tracking runs a modal message loop on the calling thread; messages of
// other windows are dispatched as usual, but keys go to the menu and a
// mouse press outside the menu windows ends it without a choice.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32/winGdi.h"
#include "platform/win32/winMessages.h"

namespace win32 {

struct MENUITEMINFOW {
  UINT cbSize = 80;
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu = 0;
  HBITMAP hbmpChecked = nullptr;
  HBITMAP hbmpUnchecked = nullptr;
  uint64_t dwItemData = 0;
  // In: the text (cch ignored). Out (GetMenuItemInfoW): a buffer of cch
  // characters, or nil to ask for the length in cch.
  char16_t* dwTypeData = nullptr;
  UINT cch = 0;
  HBITMAP hbmpItem = nullptr;
};

struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  uint64_t itemData = 0;
};

struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = 0;
  UINT itemState = 0;
  HMENU hwndItem = 0;  // the menu for menu items
  HDC hDC = nullptr;
  RECT rcItem;
  uint64_t itemData = 0;
};

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;

inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;

inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE = 0x0010;
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_BITMAP = 0x0080;
inline constexpr UINT MIIM_FTYPE = 0x0100;

inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_BITMAP = 0x0004;
inline constexpr UINT MFT_OWNERDRAW = 0x0100;
inline constexpr UINT MFT_RADIOCHECK = 0x0200;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_DISABLED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_HILITE = 0x0080;
inline constexpr UINT MFS_DEFAULT = 0x1000;

inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODA_DRAWENTIRE = 1;
inline constexpr UINT ODA_SELECT = 2;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_HOTLIGHT = 0x0040;

inline HBITMAP const HBMMENU_CALLBACK = reinterpret_cast<HBITMAP>(static_cast<intptr_t>(-1));

// Height of a menu-bar line, and the width of a check mark, in pixels.
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CXMENUCHECK = 71;
int32_t GetMenuMetric(int index);

// ---- Menu objects

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and, recursively, the sub-menus of its items; a menu
// bar is taken off its window. False with ERROR_INVALID_MENU_HANDLE.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// -1 with ERROR_INVALID_MENU_HANDLE.
int32_t GetMenuItemCount(HMENU menu);

// item is a position (byPosition) or the command id of an item, searched
// depth first through the sub-menus as Windows does. A position beyond the
// end appends.
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
// flags MF_*: MF_POPUP makes idNewItem the sub-menu's handle, MF_SEPARATOR a
// separator, MF_OWNERDRAW an owner-drawn item (text is then ignored).
BOOL AppendMenuW(HMENU menu, UINT flags, uint64_t idNewItem, StringView text);
// DeleteMenu destroys the item's sub-menu; RemoveMenu keeps it.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
// The id of the item at a position; -1 (as UINT) for a sub-menu item or a
// bad position.
UINT GetMenuItemID(HMENU menu, int32_t pos);
HMENU GetSubMenu(HMENU menu, int32_t pos);

// ---- Menu bars

// Makes menu the window's bar (0 removes it); the previous bar is not
// destroyed.
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);
BOOL DrawMenuBar(HWND hwnd);

// ---- Popup tracking

// Shows the menu at screen (x, y) and runs the modal loop until the user
// chooses an item or dismisses the menu. Each opening (sub-)menu sends
// WM_INITMENUPOPUP (handle, position) to owner unless TPM_NONOTIFY;
// owner-drawn items send WM_MEASUREITEM when laid out and WM_DRAWITEM when
// painted. With TPM_RETURNCMD the chosen id is returned (0 when nothing was
// chosen); otherwise WM_COMMAND is posted to owner and TRUE returned.
// A second tracking while one runs fails (0).
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int32_t x, int32_t y, HWND owner, const void* params);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int32_t x, int32_t y, int32_t reserved, HWND owner,
                    const RECT* rect);
// Ends the running tracking without a choice.
BOOL EndMenu();

// Called on the tracking thread each time a menu window of a tracking has
// opened and been laid out, with that window and its menu. Tests drive the
// menu from here (posting keys or pushing SDL input to the window). Returns
// the previous hook; an empty function removes it.
using TMenuTrackHook = std::function<void(HWND window, HMENU menu)>;
TMenuTrackHook SetMenuTrackHook(TMenuTrackHook hook);

// The index of the highlighted item of the menu window, -1 when none or
// when the window is not a menu window.
int32_t GetMenuWindowSelection(HWND window);
// The rectangle of item pos of a menu window, in its client coordinates.
BOOL GetMenuWindowItemRect(HWND window, int32_t pos, RECT* rect);

}  // namespace win32
