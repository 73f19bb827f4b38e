// Numbered commands: actions with a name, a display text (a translation
// key), keyboard shortcuts and enabled and checked states, grouped in sets
// that notify one handler when an action runs. Every action also has a
// process-wide index, the command number menus carry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/ovEvents.h"
#include "app/ovInputTypes.h"
#include "foundation/SysObj.h"
#include "foundation/ovByteString.h"
#include "foundation/ovLists.h"
#include "foundation/ovString.h"

class TActionsSet;
class TFormServices;

class TAction : public TRefObject {
 public:
  // Its slot in the process-wide registry (see GetAction).
  int32_t GlobalIndex = -1;
  // The next action of its set (older).
  TAction* Next = nullptr;
  // The set it belongs to; nil once the set is gone.
  TActionsSet* Owner = nullptr;
  // The number within its set.
  int32_t Id = 0;
  // UTF-8, unique within its set.
  TByteString Name;
  std::vector<TShortCut> Shortcuts;
  // The display text as a translation key.
  String Text;
  uint8_t Checked = 0;
  uint8_t Disabled = 0;  // executing is refused
  uint8_t Toggle = 0;    // executing flips Checked instead of calling the handler
  // Filled from the menu selection before executing.
  int32_t ClickCount = 0;
  int32_t ClickLimit = 0;

  // Registers the action under the next free global index.
  TAction();
  // Clears its registry slot when it still holds this action.
  void Dispose() override;

  // The shortcuts of a text split at separator; parts that do not read as
  // a shortcut are left out. A change clears the owner's MenuValid.
  TAction* SetShortcuts(StringView text, char16_t separator);
  TAction* SetText(StringView text);
  // Text through the translation lookup.
  String DisplayText() const;

  // Asks the owner's update handler, then answers whether it is enabled.
  bool CanExecute();
  // A toggle flips Checked when it can execute; any other action calls the
  // owner's execute handler when it can execute and there is one. True
  // when it ran (for a toggle: when it could).
  bool Execute();
};

// The action of a global index; nil for an index outside the registry or
// whose action is gone.
TAction* GetAction(int32_t globalIndex);

class TActionsSet : public TEventHandler {
 public:
  using THandler = std::function<void(TActionsSet* set, TAction* action)>;

  static constexpr int32_t kMaxId = 2097151;

  // Indexed by Id; its size is its capacity (32, doubling until an id fits).
  std::vector<TRef<TAction>> ById;
  std::map<std::string, TAction*, std::less<>> ByName;
  TAction* Actions = nullptr;  // the newest; the list goes on through TAction::Next
  TAction* Unknown = nullptr;  // id 0, "Unknown"
  TRef<TList> Clients;
  // Sets made with this one as parent (held), made when the first arrives.
  TRef<TList> Children;
  // Cleared whenever a shortcut changes, so that menus are rebuilt.
  bool MenuValid = false;
  String Name;
  THandler OnExecute;
  THandler OnUpdate;

  TActionsSet(TActionsSet* parent, StringView name);
  void Dispose() override;

  // A new action in front of the list. An id outside 0..kMaxId, an id or a
  // name already used are assertion failures, and nothing is added. An
  // empty name is not entered in ByName; an empty text is not set.
  TAction* AddAction(int32_t id, std::string_view name, StringView text);
  // Installs both handlers.
  TActionsSet* Bind(THandler onExecute, THandler onUpdate);

  // The action of a set-local id or a name; nil when none.
  TAction* Find(int32_t id) const;
  TAction* Find(std::string_view name) const;

  // A click on a menu item (event 13 of a menu description): the
  // item's command is a global action index; that action runs.
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
};

// Ids of the main actions.
enum : int32_t { kActionApp = 1000, kActionAbout = 1001, kActionQuit = 1002 };

// A new main set, "Actions": application, About, and Quit on Ctrl+Q.
TRef<TActionsSet> MainActions();
// The player has no main menu on this platform: always nil.
TRefObject* CreateMainMenu(TActionsSet* set, TFormServices* services);
