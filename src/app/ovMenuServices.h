// Platform-neutral menus: code describes a menu as a TMenuDesc (a tree of
// item records with command ids) and asks a form's TMenuServices to pop it
// up; the services show it later on the GUI thread and report the chosen
// item through the description's event 13. The services also hold the
// form's main menu bar items.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "app/ovEvents.h"
#include "app/ovInputTypes.h"
#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovColors.h"
#include "foundation/ovFontParams.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

class TMenuDesc;
class TMenuServices;

// Event codes of a description.
inline constexpr int32_t kMenuDescDisposed = 0;
inline constexpr int32_t kMenuItemChosen = 13;

// Flags bits of an item record.
inline constexpr uint8_t midRadio = 1;
inline constexpr uint8_t midChecked = 2;

struct TMenuItemDesc {
  String Caption;  // "-" makes a separator
  TByteString KeyText;
  int32_t Command = 0;
  uint8_t Disabled = 0;
  TShortCut ShortCut;
  uint8_t Flags = 0;
  TMenuDesc* SubMenu = nullptr;  // owned (one reference)
};

class TMenuDesc : public TEvents {
 public:
  explicit TMenuDesc(const String& caption);
  // Releases Attached, fires event 0, clears the items.
  void Dispose() override;

  // Appends a record with command 0; keyText becomes UTF-8. Returns this.
  TMenuDesc* AddItem(const String& caption, const String& keyText, bool enabled);
  TMenuDesc* AddCommand(const String& caption, int32_t command, bool enabled);
  TMenuDesc* AddSeparator();
  void Clear();
  // A deep copy of source's records (sub-menus become new descriptions).
  void Assign(const TMenuDesc* source);
  // Registers handler for event 13 with tag (nothing for a nil handler);
  // with recursive also on every sub-menu, depth first.
  void SetHandler(TEventHandler* handler, bool recursive, int32_t tag);
  // Fires event 13 with SelectedIndex = index for the time of the firing.
  void Choose(int32_t index);
  // The command of record SelectedIndex, -1 outside a handler of event 13.
  int32_t SelectedCommand() const;

  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  // The array's allocated length: 16 at the first growth, then doubling.
  int32_t Capacity() const { return static_cast<int32_t>(Items.capacity()); }

  std::vector<TMenuItemDesc> Items;
  int32_t SelectedIndex = -1;
  String Caption;
  int32_t DefaultIndex = -1;
  TRef<TRefObject> Attached;

 private:
  TMenuItemDesc& Append();
};

class TPopupData : public TRefObject {
 public:
  void Dispose() override;
  TMenuServices* Owner = nullptr;
  int32_t X = 0;
  int32_t Y = 0;
  TMenuDesc* Menu = nullptr;  // one reference, handed on with the second event
};

class TMainMenuItem : public TRefObject {
 public:
  void Dispose() override;
  virtual void Update() = 0;
  virtual void UpdateSubMenu() = 0;
  void SetCaption(const String& value);

  TMenuServices* Owner = nullptr;
  int32_t Index = 0;
  String Caption;
  TRef<TMenuDesc> SubMenu;
  uint8_t Disabled = 0;
  uint8_t Hidden = 0;
  std::function<void(TRefObject* sender)> OnClick;
};

class TMenuServices : public TEventHandler {
 public:
  void Dispose() override;
  virtual TMainMenuItem* CreateMainMenuItem(const String& caption) = 0;
  virtual void Popup(int32_t x, int32_t y, TMenuDesc* menu) = 0;
  virtual void SetOption(uint8_t value) { Option = value; }
  virtual void UpdateMainMenu() {}
  virtual bool IsPopupPending() { return PendingPopup != nullptr; }

  // Queues the popup for the GUI thread and returns at once. Without
  // handOver a reference is added to menu; with it the caller's passes.
  void PopupAsync(int32_t x, int32_t y, TMenuDesc* menu, bool handOver);
  // Called by a main item that left the array.
  void MainItemRemoved();

  std::vector<TMainMenuItem*> MainItems;  // one reference each
  int32_t MainItemCount() const { return static_cast<int32_t>(MainItems.size()); }
  uint32_t PopupEventId = 0;
  TPopupData* PendingPopup = nullptr;  // not owned: the request holds it
  int32_t MainMenuUpdateCount = 0;
  uint8_t MainMenuChanged = 0;
  uint8_t MainMenuHidden = 0;
  uint8_t Option = 0;
  std::function<void(TRefObject* sender)> OnClientHeightChanged;

 private:
  void RequestHandler(TRefObject* sender, uint32_t eventID, TRefObject* data);
};

// What the form layer knows of its style sheet, as the menu services need
// it: dark sheets get an owner-drawn menu bar.
struct TMenuStyleInfo {
  bool Dark = false;
  TFontParams Font;       // Color: text, Color2: background
  TFColor DisabledText{};  // halfway between the sheet's extreme colours
};

// Made by the platform module at start-up; nil before.
using TMenuServicesFactory = std::function<TRef<TMenuServices>(win32::HWND window, const TMenuStyleInfo& styles)>;
extern TMenuServicesFactory MenuServicesFactory;

// Builds the description of the file manager's context menu of names in
// folder (the first maxCount of them); nil when there is none. Empty until
// the platform module installs one; MakeShellMenuDesc answers nil then.
using TShellMenuDescFactory =
    std::function<TRef<TMenuDesc>(const String& folder, const std::vector<String>& names, int32_t maxCount)>;
extern TShellMenuDescFactory ShellMenuDescFactory;
TRef<TMenuDesc> MakeShellMenuDesc(const String& folder, const std::vector<String>& names, int32_t maxCount);
