/*
 * Gives each action a process-wide number and lets a menu click find its way back to it.
 * Constructing an action puts it in a mutex-guarded table, and its position there is the command a
 * menu item carries. A set owns its actions through ById; the name map and the linked list only
 * point at them. A click reaches HandleEvent, which looks the number up and calls Execute; that
 * asks the update handler first and the execute handler second. The mutex covers the table alone,
 * not the fields of actions or sets.
 */
#include "player/ovActions.h"

#include <algorithm>
#include <mutex>

#include "app/ovMenuServices.h"
#include "foundation/ovException.h"
#include "foundation/ovLocal.h"

namespace in_ovActions {

// Weak slots: an action clears its own when it goes. Slots are never
// reused, so an index names one action for the life of the process.
struct TRegistry {
  std::mutex Lock;
  std::vector<TAction*> Slots;
  // Counted apart from the vector's own capacity: it goes 64, 128, 256, so the 65th action finds
  // count equal to 64 and reserves 128.
  int32_t Capacity = 0;
};

TRegistry& Registry() {
  static TRegistry* registry = new TRegistry;  // never emptied: actions may outlive static destruction
  return *registry;
}

constexpr size_t kFirstIdCapacity = 32;

}  // namespace in_ovActions

// ---- TAction

TAction::TAction() {
  in_ovActions::TRegistry& r = in_ovActions::Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  const int32_t count = static_cast<int32_t>(r.Slots.size());
  if (count == r.Capacity) {
    OV_ASSERT(r.Capacity <= TList::MaxCount / 2, u"Action registry is full");
    r.Capacity = r.Capacity ? r.Capacity * 2 : 64;
    r.Slots.reserve(static_cast<size_t>(r.Capacity));
  }
  // The index is taken under the same lock as the push_back below, so two threads making actions
  // cannot get the same one.
  GlobalIndex = count;
  r.Slots.push_back(this);
}

void TAction::Dispose() {
  {
    // The inner block frees the lock before the base Dispose runs; std::mutex is not recursive, so
    // an action made or disposed from there would otherwise deadlock.
    in_ovActions::TRegistry& r = in_ovActions::Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    if (static_cast<size_t>(GlobalIndex) < r.Slots.size() && r.Slots[static_cast<size_t>(GlobalIndex)] == this)
      r.Slots[static_cast<size_t>(GlobalIndex)] = nullptr;
  }
  TRefObject::Dispose();
}

TAction* GetAction(int32_t globalIndex) {
  in_ovActions::TRegistry& r = in_ovActions::Registry();
  std::lock_guard<std::mutex> lock(r.Lock);
  // Negative indexes (a menu item without a command is -1) name nothing.
  if (globalIndex < 0 || static_cast<size_t>(globalIndex) >= r.Slots.size()) return nullptr;
  return r.Slots[static_cast<size_t>(globalIndex)];
}

TAction* TAction::SetShortcuts(StringView text, char16_t separator) {
  std::vector<TShortCut> parsed;
  size_t start = 0;
  // Runs once more than there are separators: an empty text or a trailing separator yields an
  // empty part, which goes to ParseShortcut like the others.
  while (true) {
    const size_t end = text.find(separator, start);
    const StringView part = text.substr(start, end == StringView::npos ? StringView::npos : end - start);
    TShortCut s;
    if (ParseShortcut(part, s)) parsed.push_back(s);
    if (end == StringView::npos) break;
    start = end + 1;
  }
  auto same = [](const TShortCut& a, const TShortCut& b) {
    return a.Key == b.Key && a.Modifiers == b.Modifiers && a.ModifierMask == b.ModifierMask;
  };
  // Compared in order and length before assigning, so setting the same shortcuts again leaves
  // MenuValid alone, while a mere reordering counts as a change.
  if (!std::equal(parsed.begin(), parsed.end(), Shortcuts.begin(), Shortcuts.end(), same)) {
    Shortcuts = std::move(parsed);
    if (Owner) Owner->MenuValid = false;
  }
  return this;
}

TAction* TAction::SetText(StringView text) {
  Text = String(text);
  return this;
}

String TAction::DisplayText() const { return LocalizeText(Text); }

bool TAction::CanExecute() {
  TRef<TAction> keep(this);  // the handler may drop the set and its actions
  if (Owner && Owner->OnUpdate) {
    TRef<TActionsSet> keepSet(Owner);
    const TActionsSet::THandler handler = Owner->OnUpdate;  // may be replaced while it runs
    handler(Owner, this);
  }
  // Read after the handler has run, so what it just did to Disabled counts in this answer.
  return !Disabled;
}

bool TAction::Execute() {
  TRef<TAction> keep(this);
  if (Toggle) {
    const bool can = CanExecute();
    if (can) Checked = !Checked;
    return can;
  }
  // CanExecute has to come first: its handler may dispose the set, which clears Owner, so Owner
  // and OnExecute are tested only afterwards.
  if (!CanExecute() || !Owner || !Owner->OnExecute) return false;
  TRef<TActionsSet> keepSet(Owner);
  const TActionsSet::THandler handler = Owner->OnExecute;  // may be replaced while it runs
  handler(Owner, this);
  return true;
}

// ---- TActionsSet

TActionsSet::TActionsSet(TActionsSet* parent, StringView name) : Clients(MakeRef<TList>()), Name(name) {
  // Takes id 0 for good: a later AddAction with id 0 fails as a duplicate.
  Unknown = AddAction(0, "Unknown", u"");
  if (parent) {
    if (!parent->Children) parent->Children = MakeRef<TList>();
    AddRef();
    parent->Children->Add(this);
  }
}

void TActionsSet::Dispose() {
  // Actions held elsewhere outlive the set: they keep no link into it.
  for (TAction* a = Actions; a;) {
    // Next is saved before it is cleared. The walk also has to precede ById.clear(), which drops
    // the references that keep these actions alive.
    TAction* next = a->Next;
    a->Owner = nullptr;
    a->Next = nullptr;
    a = next;
  }
  Actions = nullptr;
  Unknown = nullptr;
  ByName.clear();
  ById.clear();
  if (Children) Children->FreeAll();
  Children.Reset();
  Clients.Reset();
  OnExecute = nullptr;
  OnUpdate = nullptr;
  TEventHandler::Dispose();
}

TAction* TActionsSet::AddAction(int32_t id, std::string_view name, StringView text) {
  OV_ASSERT(id >= 0 && id <= kMaxId, u"Action Index is Out of Range");
  // Id 1000 in a set of 32 slots doubles to 1024; kMaxId needs 2097152.
  size_t capacity = ById.empty() ? in_ovActions::kFirstIdCapacity : ById.size();
  while (static_cast<size_t>(id) >= capacity) capacity *= 2;
  OV_ASSERT(static_cast<size_t>(id) >= ById.size() || !ById[static_cast<size_t>(id)],
            u"Duplicate Action Index");
  // Checked before anything changes, so that a failed add leaves the set
  // as it was.
  OV_ASSERT(name.empty() || !ByName.contains(name), u"Duplicate Action ID");
  if (capacity > ById.size()) ById.resize(capacity);

  TRef<TAction> action = MakeRef<TAction>();
  // A plain pointer, since the set already holds the action and a counted one would form a cycle.
  action->Owner = this;
  action->Id = id;
  action->Name = TByteString(name);
  action->Next = Actions;
  Actions = action.Get();
  if (!name.empty()) ByName.emplace(std::string(name), action.Get());
  if (!text.empty()) action->SetText(text);
  ById[static_cast<size_t>(id)] = action;
  return action.Get();
}

TActionsSet* TActionsSet::Bind(THandler onExecute, THandler onUpdate) {
  OnExecute = std::move(onExecute);
  OnUpdate = std::move(onUpdate);
  return this;
}

TAction* TActionsSet::Find(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) < ById.size() ? ById[static_cast<size_t>(id)].Get() : nullptr;
}

TAction* TActionsSet::Find(std::string_view name) const {
  auto it = ByName.find(name);
  return it == ByName.end() ? nullptr : it->second;
}

void TActionsSet::HandleEvent(TRefObject* sender, int32_t tag, TRefObject* /*data*/) {
  if (tag != kMenuItemChosen) return;
  auto* menu = dynamic_cast<TMenuDesc*>(sender);
  if (!menu) return;
  const int32_t command = menu->SelectedCommand();
  TAction* action = GetAction(command);
  if (!action) return;
  // With a positive ClickLimit, ClickCount is the position within a run of neighbouring items
  // sharing the command: if items 5 to 7 share it and 7 is chosen, the count is 2.
  if (action->ClickLimit <= 0) {
    action->ClickCount = 0;
  } else {
    int32_t count = 0;
    for (int32_t i = menu->SelectedIndex - 1; i >= 0 && menu->Items[static_cast<size_t>(i)].Command == command; --i)
      ++count;
    action->ClickCount = count;
  }
  action->Execute();
}

// ---- The main actions

TRef<TActionsSet> MainActions() {
  // The set comes back without handlers, so Execute on these actions returns false until Bind
  // installs one.
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Actions");
  set->AddAction(kActionApp, "constMainMenuApp", u"MNU:Brinmoor");
  set->AddAction(kActionAbout, "constMainMenuAbout", u"MNU:About");
  set->AddAction(kActionQuit, "constMainMenuQuit", u"MNU:Quit")->SetShortcuts(u"Ctrl+Q", u',');
  return set;
}

TRefObject* CreateMainMenu(TActionsSet* /*set*/, TFormServices* /*services*/) { return nullptr; }
