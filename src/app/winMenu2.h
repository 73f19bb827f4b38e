// Menu objects over the native menus: a TOvMenu owns its TOvMenuItem
// objects, every item holds a command id unique in the process, the native
// menu is built lazily when it opens, and the menu messages
// (WM_INITMENUPOPUP, WM_COMMAND, WM_MEASUREITEM, WM_DRAWITEM) come back to
// the objects. A helper decides whether a tree is a tracked popup (served
// through a hidden helper window) or a form window's menu bar (served
// through the form controller's message hook).
//
// Command ids are 32-bit, so that a menu of 65,536 or more items never gives
// two items the same id (the native layer carries ids whole).
//
// TOvExplorerMenu stands for the file manager's context menu of files,
// which has no Linux counterpart: it never gets a shell menu, so the menu
// services give no description for it.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/ovInputTypes.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "platform/win32/winMenus.h"

class TOvMenu;
class TOvMenuHelper;
class TFormController;
struct TWndMessage;

// Item flag bits.
inline constexpr uint8_t mifDefault = 1;
inline constexpr uint8_t mifRadio = 2;
inline constexpr uint8_t mifChecked = 4;
inline constexpr uint8_t mifHidden = 8;
inline constexpr uint8_t mifDisabled = 16;

// Change kinds of ItemChanged.
inline constexpr int32_t ickDeleted = 0;
inline constexpr int32_t ickChanged = 1;
inline constexpr int32_t ickInserted = 2;

using TMenuNotifyEvent = std::function<void(TRefObject* sender)>;
using TMenuDrawItemEvent =
    std::function<void(class TOvMenuItem* item, win32::HDC dc, const win32::RECT& rect, bool selected)>;
using TMenuMeasureItemEvent = std::function<void(class TOvMenuItem* item, int32_t& width, int32_t& height)>;

// Running native modal loops (popup tracking here, file dialogs) live in
// winApplication as NativeModalDepth.

class TOvMenuItem : public TRefObject {
 public:
  // Takes the lowest free command id.
  TOvMenuItem();
  // Frees the command id, leaves its owner, releases the sub-menu, the
  // image and its bitmap.
  void Dispose() override;

  virtual void Changed();  // tells the owner: item changed (kind 1)
  virtual void Click();    // OnClick(this)

  void SetOwner(TOvMenu* menu);
  void SetCaption(const String& value);
  void SetFlags(uint8_t value);
  // Does not release the previous sub-menu (callers do); takes a reference
  // on the new one.
  void SetSubMenu(TOvMenu* value);
  void SetShortCut(const TShortCut& value);
  // The item's image: a picture of the imaging library (its TImage), or
  // nil; the item keeps a reference. Drops the bitmap made of the previous
  // one.
  void SetImage(TRefObject* image);
  // The bitmap of the native item, made from Image on first use: a
  // bottom-up 32-bit DIB section of the image's size with premultiplied
  // colours (a pixel of alpha 0 is the transparent colour). 0 without an
  // image or pixels.
  win32::HBITMAP GetImageDib();

  uint8_t GetFlags() const { return Flags; }
  TOvMenu* GetOwner() const { return Owner; }
  TOvMenu* GetSubMenu() const { return SubMenu; }
  const String& GetCaption() const { return Caption; }
  uint32_t GetId() const { return Id; }

  // Fills Info for a native call; false for a hidden item.
  bool FillInfo();

  uint8_t Flags = 0;
  TOvMenu* Owner = nullptr;
  TOvMenu* SubMenu = nullptr;  // owned (one reference)
  String Caption;
  String DisplayText;
  uint32_t Id = 0;
  TMenuNotifyEvent OnClick;
  TShortCut ShortCut;
  win32::MENUITEMINFOW Info;
  TRef<TRefObject> Image;
  win32::HBITMAP ImageDib = nullptr;  // owned
  int32_t ImageDibWidth = 0, ImageDibHeight = 0;
};

class TOvMenu : public TRefObject {
 public:
  TOvMenu() = default;
  // Releases the items from the last to the first.
  void Dispose() override;

  virtual void Rebuild();
  // Depth-first search for the item whose native id is id.
  virtual bool FindCommand(uint32_t id, TOvMenuItem*& item);
  virtual void HandleMessage(win32::HWND wnd, TWndMessage& msg, bool& handled);
  virtual void Popup();  // OnPopup(this)
  virtual void ItemChanged(TOvMenuItem* item, int32_t kind);
  virtual bool GetFlag();
  virtual void SetFlag(bool value);

  int32_t Count() const { return static_cast<int32_t>(ItemList.size()); }
  // An internal error outside 0..Count-1.
  TOvMenuItem* Items(int32_t i) const;
  TOvMenuItem* InsertItem(int32_t index);
  TOvMenuItem* AddItem() { return InsertItem(Count()); }
  // Takes the item out of the list (the caller releases it).
  void Delete(int32_t index);
  void Remove(TOvMenuItem* item);
  TOvMenuItem* FindItem(TOvMenuItem* item) const;
  int32_t IndexOf(const TOvMenuItem* item) const;
  // The change notification of a live menu bar.
  void NotifyChanged();

  win32::HMENU Handle = 0;
  std::vector<TOvMenuItem*> ItemList;  // references held by the items' owner link
  TOvMenuHelper* Helper = nullptr;     // shared by the tree, not owned
  TRef<TRefObject> Description;
  TMenuNotifyEvent OnPopup;
  bool OwnerDraw = false;
  TMenuDrawItemEvent OnDrawItem;
  TMenuMeasureItemEvent OnMeasureItem;
  int32_t UpdateCount = 0;
  bool ChangedFlag = false;

 protected:
  bool flag_ = false;
};

class TOvMenuHelper : public TRefObject {
 public:
  virtual win32::HMENU CreateHandle() = 0;
  virtual void MenuOpening(TOvMenu* menu);
  virtual void ItemChanged(TOvMenu*, TOvMenuItem*, int32_t) {}
  virtual void MenuChanged(TOvMenu*) {}

  TOvMenu* Menu = nullptr;  // the root (not owned)
};

class TOvPopupMenuHelper : public TOvMenuHelper {
 public:
  TOvPopupMenuHelper();
  void Dispose() override;
  win32::HMENU CreateHandle() override { return win32::CreatePopupMenu(); }
  void MenuOpening(TOvMenu* menu) override;

  win32::HWND Window = 0;
  win32::WNDPROC Hook = nullptr;
  bool SelectFirst = false;
};

class TOvMainMenuHelper : public TOvMenuHelper {
 public:
  void Dispose() override;
  win32::HMENU CreateHandle() override { return win32::CreateMenu(); }
  void ItemChanged(TOvMenu* menu, TOvMenuItem* item, int32_t kind) override;
  void MenuChanged(TOvMenu* menu) override;
  void Bind(TFormController* controller);
  void OnMessage(win32::HWND window, TWndMessage& msg, bool& handled);

  win32::HWND Window = 0;
  TFormController* Controller = nullptr;
};

// Shows the tree as a popup at screen (x, y) and clicks the chosen item;
// the chosen item, or nil (dismissed, or nil menu). The item may have been
// freed by its click handler: compare the result, do not use it.
TOvMenuItem* TrackPopup(TOvMenu* menu, int32_t x, int32_t y, bool selectFirst);
// Makes the tree the menu bar of the controller's window; nothing without
// both or when the window does not exist.
void AttachMenuBar(TFormController* controller, TOvMenu* menu);
void DetachMenuBar(TOvMenu* menu);

// The process-wide command ids.
uint32_t AllocateMenuId();
void FreeMenuId(uint32_t id);
void ReserveMenuIds(uint32_t first, uint32_t last);
// 1 + the highest id in use.
uint32_t NextFreeMenuIdAbove();
// The size of the id set in bits (256 at start, doubling when full).
int32_t MenuIdCapacity();

// The file manager's context menu of files: unsupported here, so it never
// has a shell menu and nothing is reserved.
class TOvExplorerMenu : public TOvMenu {
 public:
  TOvExplorerMenu(win32::HWND owner, const String& folderPath, const String& names);
  void Dispose() override;
  void Rebuild() override;
  bool FindCommand(uint32_t id, TOvMenuItem*& item) override;
  void HandleMessage(win32::HWND wnd, TWndMessage& msg, bool& handled) override;
  bool HasShellMenu() const { return false; }

  uint32_t FirstId = 0;
  uint32_t LastId = 0;
};
