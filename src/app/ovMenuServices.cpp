#include "app/ovMenuServices.h"

#include "app/ovApplication.h"
#include "foundation/ovException.h"

TMenuServicesFactory MenuServicesFactory;
// Empty until a platform module installs its builder; empty means "no
// description", so that the order of module start-up does not matter.
TShellMenuDescFactory ShellMenuDescFactory;

TRef<TMenuDesc> MakeShellMenuDesc(const String& folder, const std::vector<String>& names, int32_t maxCount) {
  if (!ShellMenuDescFactory) return nullptr;
  return ShellMenuDescFactory(folder, names, maxCount);
}

// ---- TMenuDesc ----------------------------------------------------------------------

TMenuDesc::TMenuDesc(const String& caption) : TEvents(this, 16), Caption(caption) {}

void TMenuDesc::Dispose() {
  Attached = nullptr;
  Fire(kMenuDescDisposed, this);
  Clear();
  TEvents::Dispose();
}

TMenuItemDesc& TMenuDesc::Append() {
  if (Items.size() == Items.capacity()) Items.reserve(Items.capacity() == 0 ? 16 : Items.capacity() * 2);
  return Items.emplace_back();
}

TMenuDesc* TMenuDesc::AddItem(const String& caption, const String& keyText, bool enabled) {
  TMenuItemDesc& d = Append();
  d.Caption = caption;
  d.KeyText = TByteString(ToUTF8(keyText));
  d.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddCommand(const String& caption, int32_t command, bool enabled) {
  TMenuItemDesc& d = Append();
  d.Caption = caption;
  d.Command = command;
  d.Disabled = enabled ? 0 : 1;
  return this;
}

TMenuDesc* TMenuDesc::AddSeparator() { return AddItem(u"-", String(), true); }

void TMenuDesc::Clear() {
  // Detached first, so that a sub-menu's handlers see a consistent array.
  std::vector<TMenuItemDesc> old;
  old.swap(Items);
  for (TMenuItemDesc& d : old)
    if (d.SubMenu) {
      TMenuDesc* s = d.SubMenu;
      d.SubMenu = nullptr;
      s->Release();
    }
}

void TMenuDesc::Assign(const TMenuDesc* source) {
  if (source == this) return;
  Clear();
  if (!source) return;
  for (const TMenuItemDesc& s : source->Items) {
    TMenuItemDesc& d = Append();
    d = s;
    d.SubMenu = nullptr;
    if (s.SubMenu) {
      auto* sub = new TMenuDesc(s.SubMenu->Caption);
      d.SubMenu = sub;
      sub->Assign(s.SubMenu);
    }
  }
}

void TMenuDesc::SetHandler(TEventHandler* handler, bool recursive, int32_t tag) {
  if (!handler) return;
  AddTaggedHandler(kMenuItemChosen, tag, handler);
  if (recursive)
    for (TMenuItemDesc& d : Items)
      if (d.SubMenu) d.SubMenu->SetHandler(handler, true, tag);
}

void TMenuDesc::Choose(int32_t index) {
  TRef<TMenuDesc> keep(this);
  const int32_t saved = SelectedIndex;
  SelectedIndex = index;
  try {
    Fire(kMenuItemChosen, this);
  } catch (...) {
    SelectedIndex = saved;
    throw;
  }
  SelectedIndex = saved;
}

int32_t TMenuDesc::SelectedCommand() const {
  if (static_cast<uint32_t>(SelectedIndex) < static_cast<uint32_t>(Count())) return Items[SelectedIndex].Command;
  return -1;
}

// ---- TPopupData ------------------------------------------------------------------------

void TPopupData::Dispose() {
  if (Owner && Owner->PendingPopup == this) {
    Owner->PendingPopup = nullptr;
    Owner = nullptr;
  }
  // The menu's reference travels with the second event.
  Menu = nullptr;
  TRefObject::Dispose();
}

// ---- TMainMenuItem ---------------------------------------------------------------------

void TMainMenuItem::SetCaption(const String& value) {
  if (value == Caption) return;
  Caption = value;
  Update();
}

void TMainMenuItem::Dispose() {
  if (TMenuServices* owner = Owner) {
    OV_ASSERT(Index >= 0 && Index < owner->MainItemCount() && owner->MainItems[Index] == this,
              u"Invalid TMainMenuItem.Index");
    owner->MainItems.erase(owner->MainItems.begin() + Index);
    for (int32_t i = Index; i < owner->MainItemCount(); ++i) owner->MainItems[i]->Index = i;
    Owner = nullptr;
    owner->MainItemRemoved();
  }
  SubMenu = nullptr;
  TRefObject::Dispose();
}

// ---- TMenuServices -----------------------------------------------------------------------

void TMenuServices::MainItemRemoved() {
  if (MainMenuUpdateCount > 0)
    MainMenuChanged = 1;
  else
    UpdateMainMenu();
}

void TMenuServices::PopupAsync(int32_t x, int32_t y, TMenuDesc* menu, bool handOver) {
  if (!menu || menu->Count() == 0) {
    // The caller's reference was meant for the request; there is none.
    if (menu && handOver) menu->Release();
    return;
  }
  if (!Application) {
    if (handOver) menu->Release();
    return;
  }
  if (PopupEventId == 0)
    PopupEventId = Application->AddNewHandler(TEventMethod::Of<&TMenuServices::RequestHandler>(this));
  if (!handOver) menu->AddRef();
  auto data = MakeRef<TPopupData>();
  data->Owner = this;
  data->X = x;
  data->Y = y;
  data->Menu = menu;
  PendingPopup = data.Get();
  if (!Application->PostEvent(PopupEventId, data)) {
    // Refused (the application is shutting down): the request never runs,
    // so the menu reference it carried goes now.
    menu->Release();
  }
}

void TMenuServices::RequestHandler(TRefObject*, uint32_t eventID, TRefObject* data) {
  if (eventID != PopupEventId) return;
  auto* request = dynamic_cast<TPopupData*>(data);
  if (!request) return;
  TMenuDesc* menu = request->Menu;
  Popup(request->X, request->Y, menu);
  // The reference goes with a second event; its run (ignored here) frees it.
  if (!Application || !Application->PostEvent(PopupEventId, TRef<TRefObject>::Adopt(menu))) {
    // PostEvent released it already when it refused.
  }
  request->Menu = nullptr;
}

void TMenuServices::Dispose() {
  std::vector<TMainMenuItem*> items;
  items.swap(MainItems);
  for (TMainMenuItem* it : items) {
    it->Owner = nullptr;
    it->Release();
  }
  if (PopupEventId != 0 && Application)
    Application->RemoveHandler(PopupEventId, TEventMethod::Of<&TMenuServices::RequestHandler>(this));
  if (PendingPopup) {
    PendingPopup->Owner = nullptr;
    PendingPopup = nullptr;
  }
  TEventHandler::Dispose();
}
