#include "app/winMenuServices.h"

#include <algorithm>

#include "app/ovForms.h"
#include "foundation/ovException.h"
#include "platform/win32/winFonts.h"

using namespace win32;

namespace {

String WithoutAmpersands(const String& s) {
  String r = s;
  r.erase(std::remove(r.begin(), r.end(), u'&'), r.end());
  return r;
}

COLORREF ToColorRef(const TFColor& c) { return RGB(c.R, c.G, c.B); }

void FillRect(HDC dc, const RECT& r, const TFColor& c) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  // An opaque text output of nothing fills the rectangle with the colour.
  const COLORREF old = SetBkColor(dc, ToColorRef(c));
  ExtTextOutW(dc, r.left, r.top, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  SetBkColor(dc, old);
}

}  // namespace

// ---- TWinMainMenuItem ------------------------------------------------------------------

void TWinMainMenuItem::Dispose() {
  if (BarItem) {
    // The bar item's click handler names this item: take it off the bar.
    TOvMenuItem* bar = BarItem;
    BarItem = nullptr;
    bar->OnClick = nullptr;
    if (TOvMenu* owner = bar->Owner) {
      owner->Remove(bar);
      bar->Release();
    }
  }
  TMainMenuItem::Dispose();
}

void TWinMainMenuItem::Update() {
  if (!BarItem) return;
  BarItem->Caption = Caption;
  uint8_t flags = BarItem->Flags & ~(mifDisabled | mifHidden);
  if (Disabled) flags |= mifDisabled;
  if (Hidden) flags |= mifHidden;
  if (flags != BarItem->Flags)
    BarItem->SetFlags(flags);
  else
    BarItem->Changed();
}

void TWinMainMenuItem::UpdateSubMenu() {
  if (!BarItem || !Services) return;
  if (SubMenu && SubMenu->Count() > 0) {
    if (!BarItem->SubMenu) {
      auto sub = MakeRef<TOvMenu>();
      sub->OnPopup = [this](TRefObject* sender) { DropDownOpening(sender); };
      Services->BuildMenu(SubMenu.Get(), sub.Get());
      BarItem->SetSubMenu(sub.Get());
    } else {
      RebuildOnPopup = 1;
    }
  } else {
    if (TOvMenu* old = BarItem->SubMenu) {
      BarItem->SubMenu = nullptr;
      BarItem->Changed();
      old->Release();
    }
    RebuildOnPopup = 0;
  }
}

void TWinMainMenuItem::DropDownOpening(TRefObject*) {
  TRef<TWinMainMenuItem> keep(this);
  if (OnClick) OnClick(this);
  if (RebuildOnPopup && SubMenu && BarItem && BarItem->SubMenu && Services)
    Services->BuildMenu(SubMenu.Get(), BarItem->SubMenu);
  RebuildOnPopup = 0;
}

// ---- TWinMenuServices ------------------------------------------------------------------

TWinMenuServices::TWinMenuServices(TFormController* controller, TMenuTheme* theme)
    : Controller(controller), Theme(theme), MainMenu(MakeRef<TOvMenu>()) {
  if (Theme) {
    MainMenu->OwnerDraw = true;
    MainMenu->OnMeasureItem = [this](TOvMenuItem* item, int32_t& w, int32_t& h) { MeasureBarItem(item, w, h); };
    MainMenu->OnDrawItem = [this](TOvMenuItem* item, HDC dc, const RECT& r, bool selected) {
      DrawBarItem(item, dc, r, selected);
    };
  }
  AttachMenuBar(Controller, MainMenu.Get());
}

void TWinMenuServices::Dispose() {
  PopupMenu = nullptr;
  if (MainMenu) {
    DetachMenuBar(MainMenu.Get());
    MainMenu = nullptr;
  }
  Theme = nullptr;
  TMenuServices::Dispose();
}

TMainMenuItem* TWinMenuServices::CreateMainMenuItem(const String& caption) {
  auto* item = new TWinMainMenuItem();
  item->Services = this;
  item->BarItem = MainMenu->AddItem();
  item->SetCaption(caption);
  item->BarItem->OnClick = [item](TRefObject*) {
    if (item->OnClick) item->OnClick(item);
  };
  return item;
}

void TWinMenuServices::Popup(int32_t x, int32_t y, TMenuDesc* menu) {
  if (!menu) return;
  if (auto* shell = dynamic_cast<TOvExplorerMenu*>(menu->Attached.Get())) {
    TrackPopup(shell, x, y, false);
    return;
  }
  PopupMenu = nullptr;
  PopupMenu = MakeRef<TOvMenu>();
  BuildMenu(menu, PopupMenu.Get());
  TRef<TOvMenu> keep = PopupMenu;
  TrackPopup(keep.Get(), x, y, false);
}

void TWinMenuServices::UpdateMainMenu() {
  HWND window = Controller ? Controller->Handle() : 0;
  RECT before, after;
  if (OnClientHeightChanged && window) GetClientRect(window, &before);
  DetachMenuBar(MainMenu.Get());
  if (!MainMenuHidden) AttachMenuBar(Controller, MainMenu.Get());
  if (OnClientHeightChanged && window) {
    GetClientRect(window, &after);
    if (after.bottom - after.top != before.bottom - before.top) OnClientHeightChanged(this);
  }
}

void TWinMenuServices::BuildMenu(TMenuDesc* d, TOvMenu* m) {
  m->Description = TRef<TRefObject>(d);
  for (int32_t i = 0; i < d->Count(); ++i) {
    const TMenuItemDesc& rec = d->Items[i];
    TOvMenuItem* item;
    if (i < m->Count()) {
      item = m->Items(i);
    } else {
      item = m->AddItem();
      item->OnClick = [this](TRefObject* sender) { ItemChosen(sender); };
    }
    uint8_t flags = 0;
    auto dropSubMenu = [item] {
      if (TOvMenu* old = item->SubMenu) {
        item->SubMenu = nullptr;
        old->Release();
      }
    };
    if (rec.Caption != u"-") {
      if (rec.Disabled) flags |= mifDisabled;
      if (item->Caption != rec.Caption) item->SetCaption(rec.Caption);
      TOvExplorerMenu* shell = rec.SubMenu ? dynamic_cast<TOvExplorerMenu*>(rec.SubMenu->Attached.Get()) : nullptr;
      if (shell || (rec.SubMenu && rec.SubMenu->Count() > 0)) {
        item->ShortCut = TShortCut();
        if (shell) {
          TOvMenu* old = item->SubMenu;
          shell->AddRef();
          item->SubMenu = shell;
          if (old) old->Release();
        } else {
          if (!item->SubMenu) {
            auto sub = MakeRef<TOvMenu>();
            item->SetSubMenu(sub.Get());
          }
          BuildMenu(rec.SubMenu, item->SubMenu);
        }
      } else {
        dropSubMenu();
        if (rec.Flags & midRadio) flags |= mifRadio;
        if (rec.Flags & midChecked) flags |= mifChecked;
        item->ShortCut = rec.ShortCut;
      }
      if (i == d->DefaultIndex) flags |= mifDefault;
    } else {
      dropSubMenu();
      item->Caption = u"-";
      item->ShortCut = TShortCut();
    }
    if (flags != item->Flags) item->SetFlags(flags);
  }
  while (m->Count() > d->Count()) {
    TOvMenuItem* last = m->Items(m->Count() - 1);
    m->Delete(m->Count() - 1);
    last->Release();
  }
}

void TWinMenuServices::ItemChosen(TRefObject* sender) {
  auto* item = dynamic_cast<TOvMenuItem*>(sender);
  if (!item || item->SubMenu || !item->Owner) return;
  TOvMenu* owner = item->Owner;
  auto* desc = dynamic_cast<TMenuDesc*>(owner->Description.Get());
  OV_ASSERT(desc != nullptr, u"Menu without description");
  desc->Choose(owner->IndexOf(item));
}

void TWinMenuServices::MeasureBarItem(TOvMenuItem* item, int32_t& width, int32_t& height) {
  const String text = WithoutAmpersands(item->Caption);
  HDC dc = GetDC(0);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  ReleaseDC(0, dc);
  width = size.cx;
  height = GetMenuMetric(SM_CYMENU);
}

void TWinMenuServices::DrawBarItem(TOvMenuItem* item, HDC dc, const RECT& rect, bool selected) {
  if (!Theme) return;
  TFontParams font = Theme->Font;
  font.ColorFlag = 1;
  const bool disabled = (item->Flags & mifDisabled) != 0;
  if (disabled) {
    font.Color = Theme->DisabledText;
  } else if (selected) {
    font.Color = Theme->HighlightText;
    font.Color2 = Theme->Highlight;
  }
  RECT fill = rect;
  if (selected) {
    FillRect(dc, rect, font.Color2);
    fill.left = rect.right;
  }
  // The last visible bar item paints the rest of the bar.
  if (TOvMenu* owner = item->Owner) {
    TOvMenuItem* lastVisible = nullptr;
    for (int32_t i = owner->Count() - 1; i >= 0; --i)
      if (!(owner->Items(i)->Flags & mifHidden)) {
        lastVisible = owner->Items(i);
        break;
      }
    if (lastVisible == item) fill.right = 0x3FFFFFFF;
  }
  FillRect(dc, fill, Theme->Background);
  const String text = WithoutAmpersands(item->Caption);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ToColorRef(font.Color));
  const int32_t x = rect.left + (rect.right - rect.left - size.cx) / 2;
  const int32_t y = rect.top + (rect.bottom - rect.top - size.cy) / 2;
  ExtTextOutW(dc, x, y, ETO_CLIPPED, &rect, text.data(), static_cast<UINT>(text.size()), nullptr);
}

TRef<TMenuTheme> MakeMenuTheme(const TMenuStyleInfo& styles) {
  if (!styles.Dark) return nullptr;
  auto theme = MakeRef<TMenuTheme>();
  theme->Font = styles.Font;
  theme->Background = styles.Font.Color2;
  // The system's highlight colours: white text on the menu highlight blue.
  theme->HighlightText = TFColor{0xFF, 0xFF, 0xFF};
  theme->Highlight = TFColor{0xFF, 0x99, 0x33};
  theme->DisabledText = styles.DisabledText;
  return theme;
}

namespace {

// Installs the platform factories when the module starts.
const bool gFactoriesInstalled = [] {
  MenuServicesFactory = [](HWND window, const TMenuStyleInfo& styles) -> TRef<TMenuServices> {
    TOvForm* form = FindFormByHandle(window);
    if (!form || !form->Controller()) return nullptr;
    TRef<TMenuTheme> theme = MakeMenuTheme(styles);
    return TRef<TMenuServices>::Adopt(new TWinMenuServices(form->Controller(), theme.Get()));
  };
  // The file manager's context menu has no counterpart here: joined names
  // never yield a shell menu, so there is no description.
  ShellMenuDescFactory = [](const String& folder, const std::vector<String>& names,
                            int32_t maxCount) -> TRef<TMenuDesc> {
    String joined;
    const size_t n = std::min<size_t>(names.size(), static_cast<size_t>(std::max(0, maxCount)));
    for (size_t i = 0; i < n; ++i) {
      if (names[i].empty()) continue;
      if (!joined.empty()) joined += u';';
      joined += names[i];
    }
    if (joined.empty()) return nullptr;
    auto shell = MakeRef<TOvExplorerMenu>(0, folder, joined);
    if (!shell->HasShellMenu()) return nullptr;
    auto desc = TRef<TMenuDesc>::Adopt(new TMenuDesc(u":shell"));
    desc->Attached = shell;
    desc->AddSeparator();
    return desc;
  };
  return true;
}();

}  // namespace
