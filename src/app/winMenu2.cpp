#include "app/winMenu2.h"

#include <algorithm>

#include "app/ovForms.h"
#include "app/ovIconUtils.h"
#include "app/winApplication.h"
#include "app/winHooks.h"
#include "app/winWndAPI.h"
#include "foundation/ovBitUtils.h"
#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"

using namespace win32;
using ovBitUtils::TBitSet;

namespace {

// Bit i set: id i is in use. Id 0 is never handed out.
TBitSet& CommandIds() {
  static TRef<TBitSet> ids = [] {
    auto s = MakeRef<TBitSet>(256);
    s->SetBit(0, true);
    return s;
  }();
  return *ids;
}

// No id below this is free; keeps allocation linear for huge menus while
// still handing out the lowest free id.
int32_t gLowestFree = 1;

const char16_t kHelperClass[] = u"PopupMenuCallbackHelper";
bool gHelperClassRegistered = false;

// Gives helper to every menu of the tree that has none (or, with replace,
// to those that had old).
void GiveHelper(TOvMenu* menu, TOvMenuHelper* helper, TOvMenuHelper* old) {
  if (!menu) return;
  if (menu->Helper == old) menu->Helper = helper;
  for (TOvMenuItem* it : menu->ItemList) GiveHelper(it->SubMenu, helper, old);
}

void ForgetHandles(TOvMenu* menu) {
  if (!menu) return;
  menu->Handle = 0;
  for (TOvMenuItem* it : menu->ItemList) ForgetHandles(it->SubMenu);
}

}  // namespace

// ---- Command ids ----------------------------------------------------------------

uint32_t AllocateMenuId() {
  TBitSet& ids = CommandIds();
  int32_t i = ids.IndexOf(false, gLowestFree, ids.GetSize() - gLowestFree);
  if (i >= ids.GetSize()) {
    OV_ASSERT(ids.GetSize() <= 0x3FFFFFFF, u"Too many menu items");
    ids.SetSize(ids.GetSize() * 2);
  }
  ids.SetBit(i, true);
  gLowestFree = i + 1;
  return static_cast<uint32_t>(i);
}

void FreeMenuId(uint32_t id) {
  if (id != 0 && id < static_cast<uint32_t>(CommandIds().GetSize())) {
    CommandIds().SetBit(static_cast<int32_t>(id), false);
    gLowestFree = std::min(gLowestFree, static_cast<int32_t>(id));
  }
}

void ReserveMenuIds(uint32_t first, uint32_t last) {
  TBitSet& ids = CommandIds();
  if (first == 0 || last < first || last > 0x3FFFFFFF) return;
  while (last >= static_cast<uint32_t>(ids.GetSize())) ids.SetSize(ids.GetSize() * 2);
  for (uint32_t i = first; i <= last; ++i) ids.SetBit(static_cast<int32_t>(i), true);
}

uint32_t NextFreeMenuIdAbove() {
  const int32_t last = CommandIds().LastIndexOf(true);
  return static_cast<uint32_t>(last >= CommandIds().GetSize() ? 0 : last) + 1;
}

int32_t MenuIdCapacity() { return CommandIds().GetSize(); }

// ---- TOvMenuItem ------------------------------------------------------------------

TOvMenuItem::TOvMenuItem() : Id(AllocateMenuId()) {}

void TOvMenuItem::Dispose() {
  FreeMenuId(Id);
  Id = 0;
  SetOwner(nullptr);
  if (SubMenu) {
    TOvMenu* s = SubMenu;
    SubMenu = nullptr;
    s->Release();
  }
  SetImage(nullptr);
  TRefObject::Dispose();
}

void TOvMenuItem::SetImage(TRefObject* image) {
  Image = TRef<TRefObject>(image);
  if (ImageDib) DeleteObject(ImageDib);
  ImageDib = nullptr;
  ImageDibWidth = ImageDibHeight = 0;
}

HBITMAP TOvMenuItem::GetImageDib() {
  if (ImageDib || !Image) return ImageDib;
  TIconPictures* pictures = IconPicturesHook();
  std::vector<uint32_t> argb;
  int32_t w = 0, h = 0;
  if (!pictures || !pictures->GetPixels(Image.Get(), argb, w, h)) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;  // bottom-up
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, 0, 0);
  if (!dib || !bits) {
    if (dib) DeleteObject(dib);
    return nullptr;
  }
  auto* px = static_cast<uint32_t*>(bits);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* from = argb.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    uint32_t* to = px + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = from[x], a = p >> 24;
      to[x] = a == 0 ? TransparentColor
                     : (a << 24) | ((((p >> 16) & 0xFF) * a >> 8) << 16) | ((((p >> 8) & 0xFF) * a >> 8) << 8) |
                           ((p & 0xFF) * a >> 8);
    }
  }
  ImageDib = dib;
  ImageDibWidth = w;
  ImageDibHeight = h;
  return ImageDib;
}

void TOvMenuItem::Changed() {
  if (Owner) Owner->ItemChanged(this, ickChanged);
}

void TOvMenuItem::Click() {
  if (OnClick) OnClick(this);
}

void TOvMenuItem::SetOwner(TOvMenu* menu) {
  if (Owner) Owner->Remove(this);
  Owner = menu;
}

void TOvMenuItem::SetCaption(const String& value) {
  Caption = value;
  Changed();
}

void TOvMenuItem::SetFlags(uint8_t value) {
  Flags = value;
  Changed();
}

void TOvMenuItem::SetSubMenu(TOvMenu* value) {
  if (value) value->AddRef();
  SubMenu = value;
  Changed();
}

void TOvMenuItem::SetShortCut(const TShortCut& value) {
  ShortCut = value;
  Changed();
}

bool TOvMenuItem::FillInfo() {
  Info = MENUITEMINFOW{};
  if (Flags & mifHidden) return false;
  if (Flags & mifDefault) Info.fState |= MFS_DEFAULT;
  if (Flags & mifChecked) Info.fState |= MFS_CHECKED;
  if (Flags & mifDisabled) Info.fState |= MFS_DISABLED | MFS_GRAYED;
  if (Caption == u"-") Info.fType |= MFT_SEPARATOR;
  if (Flags & mifRadio) Info.fType |= MFT_RADIOCHECK;
  DisplayText = Caption;
  if (ShortCut.Key != 0) DisplayText += u"\t" + ShortcutText(ShortCut);
  Info.cbSize = 80;
  Info.fMask = 0x3F;
  Info.wID = Id;
  Info.dwItemData = reinterpret_cast<uint64_t>(this);
  Info.dwTypeData = DisplayText.data();
  Info.cch = static_cast<UINT>(DisplayText.size());
  if (SubMenu) Info.hSubMenu = SubMenu->Handle;
  return true;
}

// ---- TOvMenu --------------------------------------------------------------------

void TOvMenu::Dispose() {
  while (!ItemList.empty()) {
    TOvMenuItem* it = ItemList.back();
    ItemList.pop_back();
    it->Owner = nullptr;
    ItemChanged(it, ickDeleted);
    it->Release();
  }
  Description = nullptr;
  TRefObject::Dispose();
}

TOvMenuItem* TOvMenu::Items(int32_t i) const {
  OV_ASSERT(i >= 0 && i < Count(), u"Menu item index out of range");
  return ItemList[static_cast<size_t>(i)];
}

TOvMenuItem* TOvMenu::InsertItem(int32_t index) {
  index = std::clamp(index, 0, Count());
  auto* item = new TOvMenuItem();
  item->SetOwner(this);
  ItemList.insert(ItemList.begin() + index, item);
  ItemChanged(item, ickInserted);
  return item;
}

void TOvMenu::Delete(int32_t index) {
  TOvMenuItem* item = Items(index);
  ItemChanged(item, ickDeleted);
  ItemList.erase(ItemList.begin() + index);
  // The caller releases the item; it no longer names this menu.
  item->Owner = nullptr;
}

int32_t TOvMenu::IndexOf(const TOvMenuItem* item) const {
  auto it = std::find(ItemList.begin(), ItemList.end(), item);
  return it == ItemList.end() ? -1 : static_cast<int32_t>(it - ItemList.begin());
}

void TOvMenu::Remove(TOvMenuItem* item) {
  const int32_t i = IndexOf(item);
  if (i >= 0) Delete(i);
}

TOvMenuItem* TOvMenu::FindItem(TOvMenuItem* item) const { return IndexOf(item) >= 0 ? item : nullptr; }

void TOvMenu::Rebuild() {
  if (!Handle) return;
  while (GetMenuItemCount(Handle) > 0) DeleteMenu(Handle, 0, MF_BYPOSITION);
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TOvMenuItem* it = ItemList[static_cast<size_t>(i)];
    // A hidden item is left out before anything native is made for it: a
    // sub-menu handle that no item holds would outlive the menu.
    if (it->Flags & mifHidden) continue;
    if (it->SubMenu) {
      it->SubMenu->Helper = Helper;
      it->SubMenu->Handle = Helper ? Helper->CreateHandle() : CreatePopupMenu();
    }
    if (!it->FillInfo()) continue;
    InsertMenuItemW(Handle, 0, TRUE, &it->Info);
    if (it->Image) {
      // Systems before 6 draw item images only through WM_DRAWITEM.
      MENUITEMINFOW b;
      b.fMask = MIIM_BITMAP;
      b.hbmpItem = OSVersion().MajorVersion >= 6 ? it->GetImageDib() : HBMMENU_CALLBACK;
      if (b.hbmpItem) SetMenuItemInfoW(Handle, it->Id, FALSE, &b);
    }
    if (OwnerDraw) {
      MENUITEMINFOW t;
      t.fMask = MIIM_FTYPE;
      t.fType = it->Info.fType | MFT_OWNERDRAW;
      SetMenuItemInfoW(Handle, it->Id, FALSE, &t);
    }
  }
}

bool TOvMenu::FindCommand(uint32_t id, TOvMenuItem*& item) {
  for (TOvMenuItem* it : ItemList) {
    if (it->Id == id) {
      item = it;
      return true;
    }
    if (it->SubMenu && it->SubMenu->FindCommand(id, item)) return true;
  }
  return false;
}

void TOvMenu::HandleMessage(HWND wnd, TWndMessage& msg, bool& handled) {
  switch (msg.Msg) {
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(msg.LParam);
      if (!mi) break;
      TOvMenuItem* item = FindItem(reinterpret_cast<TOvMenuItem*>(mi->itemData));
      if (!item) break;
      bool done = false;
      if (OwnerDraw && OnMeasureItem) {
        int32_t w = static_cast<int32_t>(mi->itemWidth), h = static_cast<int32_t>(mi->itemHeight);
        OnMeasureItem(item, w, h);
        mi->itemWidth = static_cast<UINT>(std::max(0, w));
        mi->itemHeight = static_cast<UINT>(std::max(0, h));
        done = true;
      }
      if (item->GetImageDib()) {
        // The image beyond the check-mark column, and at least its height.
        mi->itemWidth = static_cast<UINT>(std::max(0, item->ImageDibWidth - GetMenuMetric(SM_CXMENUCHECK)));
        mi->itemHeight = std::max(mi->itemHeight, static_cast<UINT>(item->ImageDibHeight));
        done = true;
      }
      if (done) {
        msg.Result = 1;
        handled = true;
        return;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(msg.LParam);
      if (!di) break;
      TOvMenuItem* item = FindItem(reinterpret_cast<TOvMenuItem*>(di->itemData));
      if (!item) break;
      bool done = false;
      if (OwnerDraw && OnDrawItem) {
        OnDrawItem(item, di->hDC, di->rcItem, (di->itemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0);
        done = true;
      }
      if (HBITMAP dib = item->GetImageDib()) {
        // At the rectangle's top-left corner, at its own size.
        if (HDC source = CreateCompatibleDC(di->hDC)) {
          HGDIOBJ previous = SelectObject(source, dib);
          BLENDFUNCTION blend;
          blend.AlphaFormat = AC_SRC_ALPHA;
          AlphaBlend(di->hDC, di->rcItem.left, di->rcItem.top, item->ImageDibWidth, item->ImageDibHeight, source, 0, 0,
                     item->ImageDibWidth, item->ImageDibHeight, blend);
          SelectObject(source, previous);
          DeleteDC(source);
        }
        done = true;
      }
      if (done) {
        msg.Result = 1;
        handled = true;
        return;
      }
      break;
    }
    case WM_COMMAND:
      if (msg.LParam == 0) {
        // The native layer carries the whole id in the word parameter.
        TOvMenuItem* item = nullptr;
        if (FindCommand(static_cast<uint32_t>(msg.WParam), item) && item) {
          TRef<TOvMenuItem> keep(item);
          item->Click();
          msg.Result = 0;
          handled = true;
          return;
        }
      }
      break;
    case WM_INITMENUPOPUP:
      if (Handle != 0 && static_cast<HMENU>(msg.WParam) == Handle) {
        Popup();
        if (Helper) Helper->MenuOpening(this);
        msg.Result = 0;
        handled = true;
        return;
      }
      break;
    default:
      break;
  }
  for (size_t i = 0; i < ItemList.size() && !handled; ++i)
    if (ItemList[i]->SubMenu) ItemList[i]->SubMenu->HandleMessage(wnd, msg, handled);
}

void TOvMenu::Popup() {
  if (OnPopup) OnPopup(this);
}

void TOvMenu::ItemChanged(TOvMenuItem* item, int32_t kind) {
  if (Helper) Helper->ItemChanged(this, item, kind);
  ChangedFlag = UpdateCount > 0;
}

bool TOvMenu::GetFlag() { return flag_; }

void TOvMenu::SetFlag(bool value) {
  flag_ = value;
  NotifyChanged();
}

void TOvMenu::NotifyChanged() {
  if (UpdateCount == 0) {
    if (Helper) Helper->MenuChanged(this);
  } else {
    ChangedFlag = true;
  }
}

// ---- Helpers ----------------------------------------------------------------------

void TOvMenuHelper::MenuOpening(TOvMenu* menu) {
  if (menu) menu->Rebuild();
}

TOvPopupMenuHelper::TOvPopupMenuHelper() {
  if (!gHelperClassRegistered) {
    WNDCLASSW wc;
    wc.style = 0x80;  // CS_PARENTDC
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = kHelperClass;
    WndAPIClass->RegisterClass(wc);
    gHelperClassRegistered = true;
  }
  Window = CreateWindowExW(0, kHelperClass, u"", WS_POPUP | WS_BORDER | WS_SYSMENU, 0, 0, 0, 0, 0, 0, 0,
                           nullptr);
  if (Window) {
    Hook = TWndAPI::HookWindow(Window, [this](TWndHookMsg& m) -> int32_t {
      TWndMessage msg{m.Msg, m.WParam, m.LParam, 0};
      bool handled = false;
      if (Menu) {
        TRef<TOvMenu> keep(Menu);
        Menu->HandleMessage(m.Window, msg, handled);
      }
      if (handled) return static_cast<int32_t>(msg.Result);
      return static_cast<int32_t>(CallWindowProcW(Hook, m.Window, m.Msg, m.WParam, m.LParam));
    });
  }
}

void TOvPopupMenuHelper::Dispose() {
  if (Window) {
    if (Hook) TWndAPI::UnhookWindow(Window, Hook);
    DestroyWindow(Window);
    Window = 0;
  }
  TOvMenuHelper::Dispose();
}

void TOvPopupMenuHelper::MenuOpening(TOvMenu* menu) {
  TOvMenuHelper::MenuOpening(menu);
  if (SelectFirst && Window) {
    PostMessageW(Window, WM_KEYDOWN, VK_DOWN, 0xF100);
    PostMessageW(Window, WM_KEYUP, VK_DOWN, 0xF100);
  }
}

void TOvMainMenuHelper::Bind(TFormController* controller) {
  Controller = controller;
  Window = controller->Handle();
  HookManager->AddWindowHook(controller, MakeMsgHook<&TOvMainMenuHelper::OnMessage>(this));
}

void TOvMainMenuHelper::OnMessage(HWND window, TWndMessage& msg, bool& handled) {
  if (!Menu || handled) return;
  TRef<TOvMenu> keep(Menu);
  Menu->HandleMessage(window, msg, handled);
}

void TOvMainMenuHelper::Dispose() {
  if (Controller) {
    HookManager->RemoveWindowHook(Controller, MakeMsgHook<&TOvMainMenuHelper::OnMessage>(this));
    Controller = nullptr;
  }
  TOvMenuHelper::Dispose();
}

void TOvMainMenuHelper::ItemChanged(TOvMenu* menu, TOvMenuItem* item, int32_t kind) {
  if (!menu || !menu->Handle) return;
  switch (kind) {
    case ickDeleted:
      DeleteMenu(menu->Handle, item->Id, MF_BYCOMMAND);
      break;
    case ickChanged:
      if (item->FillInfo()) {
        SetMenuItemInfoW(menu->Handle, item->Id, FALSE, &item->Info);
        if (menu->OwnerDraw) {
          item->Info.fType |= MFT_OWNERDRAW;
          SetMenuItemInfoW(menu->Handle, item->Id, FALSE, &item->Info);
        }
      }
      break;
    case ickInserted:
      if (item->FillInfo()) {
        if (menu->OwnerDraw) item->Info.fType |= MFT_OWNERDRAW;
        InsertMenuItemW(menu->Handle, static_cast<UINT>(std::max(0, menu->IndexOf(item))), TRUE, &item->Info);
      }
      break;
    default:
      OV_FAIL(u"Invalid menu change kind");
  }
  if (menu == Menu) menu->NotifyChanged();
}

void TOvMainMenuHelper::MenuChanged(TOvMenu* menu) {
  if (menu == Menu && Window) DrawMenuBar(Window);
}

// ---- Attaching and tracking ---------------------------------------------------------

TOvMenuItem* TrackPopup(TOvMenu* menu, int32_t x, int32_t y, bool selectFirst) {
  if (!menu) return nullptr;
  TRef<TOvMenu> keepMenu(menu);
  auto helper = MakeRef<TOvPopupMenuHelper>();
  helper->SelectFirst = selectFirst;
  GiveHelper(menu, helper.Get(), nullptr);
  helper->Menu = menu;
  TRef<TOvMenuItem> chosen;
  menu->Handle = helper->CreateHandle();
  if (menu->Handle && helper->Window) {
    ++NativeModalDepth;
    uint32_t id = 0;
    try {
      id = static_cast<uint32_t>(
          TrackPopupMenuEx(menu->Handle, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, helper->Window, nullptr));
    } catch (...) {
      --NativeModalDepth;
      DestroyMenu(menu->Handle);
      ForgetHandles(menu);
      GiveHelper(menu, nullptr, helper.Get());
      throw;
    }
    TOvMenuItem* item = nullptr;
    if (id != 0 && menu->FindCommand(id, item)) chosen = TRef<TOvMenuItem>(item);
    --NativeModalDepth;
    DestroyMenu(menu->Handle);
    ForgetHandles(menu);
  } else if (menu->Handle) {
    DestroyMenu(menu->Handle);
    ForgetHandles(menu);
  }
  struct TCleanup {
    TOvMenu* Menu;
    TOvMenuHelper* Helper;
    ~TCleanup() {
      GiveHelper(Menu, nullptr, Helper);
      Helper->Menu = nullptr;
    }
  } cleanup{menu, helper.Get()};
  if (chosen) chosen->Click();
  return chosen.Get();
}

void AttachMenuBar(TFormController* controller, TOvMenu* menu) {
  if (!controller || !menu || !IsWindow(controller->Handle())) return;
  auto helper = MakeRef<TOvMainMenuHelper>();
  TOvMenuHelper* old = menu->Helper;
  if (old) {
    GiveHelper(menu, nullptr, old);
    old->Release();
  }
  GiveHelper(menu, helper.Get(), nullptr);
  helper->Menu = menu;
  helper->Bind(controller);
  const HMENU oldHandle = menu->Handle;
  ForgetHandles(menu);
  menu->Handle = helper->CreateHandle();
  menu->Rebuild();
  SetMenu(helper->Window, menu->Handle);
  if (oldHandle) DestroyMenu(oldHandle);
  helper->AddRef();  // the tree holds the bar helper until DetachMenuBar
}

void DetachMenuBar(TOvMenu* menu) {
  if (!menu || !menu->Helper) return;
  TOvMenuHelper* helper = menu->Helper;
  GiveHelper(menu, nullptr, helper);
  const HMENU bar = menu->Handle;
  ForgetHandles(menu);
  if (auto* main = dynamic_cast<TOvMainMenuHelper*>(helper)) {
    if (main->Window && IsWindow(main->Window) && GetMenu(main->Window) == bar) SetMenu(main->Window, 0);
  }
  if (bar) DestroyMenu(bar);
  helper->Menu = nullptr;
  helper->Release();
}

// ---- The file manager's context menu ----------------------------------------------------

TOvExplorerMenu::TOvExplorerMenu(HWND, const String&, const String&) {}

void TOvExplorerMenu::Dispose() {
  TOvMenu::Dispose();
  if (FirstId != 0)
    for (uint32_t i = FirstId; i <= LastId; ++i) FreeMenuId(i);
}

void TOvExplorerMenu::Rebuild() {}

bool TOvExplorerMenu::FindCommand(uint32_t, TOvMenuItem*&) { return false; }

void TOvExplorerMenu::HandleMessage(HWND, TWndMessage& msg, bool& handled) {
  if (msg.Msg == WM_INITMENUPOPUP && Handle != 0 && static_cast<HMENU>(msg.WParam) == Handle) {
    Popup();
    if (Helper) Helper->MenuOpening(this);
    msg.Result = 0;
    handled = true;
  }
}
