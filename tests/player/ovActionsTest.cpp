// Action sets: adding actions, shortcuts, enabled, checked and toggle
// states, the handler calls, the global registry and menu clicks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/ovMenuServices.h"
#include "foundation/ovException.h"
#include "player/ovActions.h"

namespace in_ovActionsTest {

namespace {

// Records every handler call.
struct TCalls {
  // Pairs are kept in call order. The pointers hold no references, so they may be compared only
  // while the set and its actions are alive.
  std::vector<std::pair<TActionsSet*, TAction*>> Executed;
  std::vector<std::pair<TActionsSet*, TAction*>> Updated;
};

// Both handlers capture the record by reference, so the TCalls object has to outlive any Execute
// on the set. The tests declare it before the set, which makes it go last.
TRef<TActionsSet> BoundSet(TCalls& calls) {
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  set->Bind([&calls](TActionsSet* s, TAction* a) { calls.Executed.emplace_back(s, a); },
            [&calls](TActionsSet* s, TAction* a) { calls.Updated.emplace_back(s, a); });
  return set;
}

// Turns the outcome of AddAction into one comparable string: the assertion's message, or "(added)"
// when nothing was thrown. On success the new action stays in the set and affects later calls.
// Exceptions of other types pass through and fail the test.
String AssertionOf(TActionsSet* set, int32_t id, std::string_view name) {
  try {
    set->AddAction(id, name, u"");
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Module(), "ovActions");
    return e.Message();
  }
  return u"(added)";
}

}  // namespace

TEST(Actions, AddActionChecks) {
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  ASSERT_NE(set->AddAction(5, "five", u"Five"), nullptr);
  struct TCase {
    int32_t Id;
    const char* Name;
    std::u16string Message;
  };
  // 2097152 is 2 to the power 21, one more than the highest id that IdsAndList adds. In the
  // duplicate cases just one half collides: id 5 comes with a new name, and "five" and "Unknown"
  // come with free ids, so each message is tied to its own check.
  const TCase cases[] = {
      {2097152, "big", u"Action Index is Out of Range"},
      {-1, "neg", u"Action Index is Out of Range"},
      {std::numeric_limits<int32_t>::min(), "min", u"Action Index is Out of Range"},
      {std::numeric_limits<int32_t>::max(), "max", u"Action Index is Out of Range"},
      {5, "other", u"Duplicate Action Index"},
      {0, "zero", u"Duplicate Action Index"},  // the set's own "Unknown"
      {6, "five", u"Duplicate Action ID"},
      {7, "Unknown", u"Duplicate Action ID"},
  };
  for (const TCase& c : cases) {
    // Read before the call, because growing the table for an id that is then refused would show
    // only as a changed size.
    const size_t capacity = set->ById.size();
    EXPECT_EQ(AssertionOf(set.Get(), c.Id, c.Name), c.Message) << c.Id << " " << c.Name;
    // A refused action leaves nothing behind.
    EXPECT_EQ(set->ById.size(), capacity);
    // Actions is the head of the list and holds the newest action, so id 5 here means the refused
    // one was never linked in.
    EXPECT_EQ(set->Actions->Id, 5);
  }
  // Id 6 was refused for its name and "other" for its id. Neither can be found, so no half of an
  // action is entered before both checks have passed.
  EXPECT_EQ(set->Find(6), nullptr);
  EXPECT_EQ(set->Find("five")->Id, 5);
  EXPECT_EQ(set->Find("other"), nullptr);

  // Names are compared byte for byte; empty names are not entered.
  EXPECT_EQ(AssertionOf(set.Get(), 8, "FIVE"), u"(added)");
  // Two empty names in a row succeed; if the first had been entered, the second would be a
  // duplicate.
  EXPECT_EQ(AssertionOf(set.Get(), 9, ""), u"(added)");
  EXPECT_EQ(AssertionOf(set.Get(), 10, ""), u"(added)");
  EXPECT_EQ(set->Find(""), nullptr);
}

TEST(Actions, IdsAndList) {
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  EXPECT_EQ(set->Name, u"Test");
  ASSERT_NE(set->Unknown, nullptr);
  EXPECT_EQ(set->Unknown->Id, 0);
  EXPECT_EQ(set->Unknown->Name.View(), "Unknown");
  EXPECT_TRUE(set->Unknown->Text.empty());
  EXPECT_EQ(set->ById.size(), 32u);

  struct TCase {
    int32_t Id;
    size_t Capacity;
  };
  // The cases build on one set, so their order matters. The table doubles until the id is below
  // its size: 31 fits in 32, 32 needs 64, 100 needs 128, 64 then fits without growth, and 2097151
  // needs 2097152.
  const TCase cases[] = {{31, 32}, {32, 64}, {100, 128}, {64, 128}, {2097151, 2097152}};
  for (const TCase& c : cases) {
    TAction* a = set->AddAction(c.Id, "a" + std::to_string(c.Id), u"T:" + FromUTF8(std::to_string(c.Id)));
    EXPECT_EQ(set->ById.size(), c.Capacity) << c.Id;
    EXPECT_EQ(set->Find(c.Id), a);
    EXPECT_EQ(a->Owner, set.Get());
    EXPECT_EQ(a->Text, u"T:" + FromUTF8(std::to_string(c.Id)));
    EXPECT_EQ(set->Actions, a) << "newest first";
  }
  std::vector<int32_t> order;
  for (TAction* a = set->Actions; a; a = a->Next) order.push_back(a->Id);
  // The list follows the order of adding, not the ids: 64 was added after 100 and so stands before
  // it. The set's own Unknown, id 0, was there first and ends the list.
  EXPECT_EQ(order, (std::vector<int32_t>{2097151, 64, 100, 32, 31, 0}));
  // Lookups outside the table give null instead of raising as AddAction does; 5000000 lies beyond
  // the 2097152 slots reached above.
  EXPECT_EQ(set->Find(-1), nullptr);
  EXPECT_EQ(set->Find(5000000), nullptr);
}

TEST(Actions, Shortcuts) {
  struct TCase {
    std::u16string Text;
    char16_t Separator;
    std::vector<TShortCut> Expected;
  };
  // Ctrl gives modifiers 8, Shift with Alt gives 6 and a bare key gives 0, each under the mask 15.
  // The order of the parts in the text is kept.
  const TCase cases[] = {
      {u"Ctrl+Q", u',', {{81, 8, 15}}},
      {u"Ctrl+Q,F5", u',', {{81, 8, 15}, {116, 0, 15}}},
      {u"Ctrl+Q,Nokey,Bogus+X,F5", u',', {{81, 8, 15}, {116, 0, 15}}},  // unknown parts are left out
      {u"Shift+Alt+Left;Esc", u';', {{37, 6, 15}, {27, 0, 15}}},
      {u"Ctrl+Q,F5", u';', {}},  // one part, which is no shortcut
      {u"", u',', {}},
      {u",,", u',', {}},
  };
  for (const TCase& c : cases) {
    TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
    TAction* a = set->AddAction(1, "a", u"");
    EXPECT_EQ(a->SetShortcuts(c.Text, c.Separator), a);
    // Has to stop the test on a mismatch, since the loop below indexes the action's list by the
    // expected count.
    ASSERT_EQ(a->Shortcuts.size(), c.Expected.size()) << ToUTF8(c.Text);
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(a->Shortcuts[i].Key, c.Expected[i].Key) << ToUTF8(c.Text) << " #" << i;
      EXPECT_EQ(a->Shortcuts[i].Modifiers, c.Expected[i].Modifiers) << ToUTF8(c.Text) << " #" << i;
      EXPECT_EQ(a->Shortcuts[i].ModifierMask, c.Expected[i].ModifierMask) << ToUTF8(c.Text) << " #" << i;
    }
  }
}

TEST(Actions, ShortcutChangesInvalidateMenus) {
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  TAction* a = set->AddAction(1, "a", u"");
  struct TStep {
    std::u16string Text;
    bool Changes;
  };
  // All steps act on the same action, so each one is compared with the shortcuts left by the step
  // before. What counts is the parsed entries, not the text: "Ctrl+Q,Bogus" parses to the same
  // single entry as "Ctrl+Q".
  const TStep steps[] = {
      {u"", false},           // none before, none after
      {u"Ctrl+Q", true},
      {u"Ctrl+Q", false},
      {u"Ctrl+Q,Bogus", false},  // the same entries
      {u"Ctrl+W", true},      // same count, another key
      {u"Shift+W", true},     // same key, other modifiers
      {u"Shift+W,F2", true},  // another count
      {u"", true},
  };
  for (const TStep& s : steps) {
    // Set again before each step, so that a false value afterwards can come only from this call
    // and not from an earlier one.
    set->MenuValid = true;
    a->SetShortcuts(s.Text, u',');
    EXPECT_EQ(set->MenuValid, !s.Changes) << ToUTF8(s.Text);
  }
}

TEST(Actions, ExecuteNotifiesOnce) {
  TCalls calls;
  TRef<TActionsSet> set = BoundSet(calls);
  TAction* a = set->AddAction(3, "go", u"");
  // Execute asks the update handler by itself; no CanExecute call comes first, yet one update is
  // recorded.
  EXPECT_TRUE(a->Execute());
  ASSERT_EQ(calls.Executed.size(), 1u);
  EXPECT_EQ(calls.Executed[0].first, set.Get());
  EXPECT_EQ(calls.Executed[0].second, a);
  ASSERT_EQ(calls.Updated.size(), 1u) << "the update handler runs before the execute handler";
  EXPECT_EQ(calls.Updated[0].second, a);
  EXPECT_TRUE(a->Execute());
  EXPECT_EQ(calls.Executed.size(), 2u);
  // Toggle was not set, so two executions leave the checked state alone.
  EXPECT_EQ(a->Checked, 0);
}

TEST(Actions, States) {
  // Disabled, toggle, whether an execute handler is bound, and an update
  // handler that disables the action while it is asked.
  struct TCase {
    const char* Name;
    uint8_t Disabled, Toggle, Checked;
    bool Bound, UpdateDisables;
    bool Result;
    size_t Executed;
    uint8_t CheckedAfter;
  };
  // A toggle succeeds by flipping Checked, so "toggle without handler" goes from 1 to 0 and
  // returns true with no handler call. A disabled toggle keeps its 1, which shows that the enabled
  // check comes before the flip.
  const TCase cases[] = {
      {"plain", 0, 0, 0, true, false, true, 1, 0},
      {"disabled", 1, 0, 0, true, false, false, 0, 0},
      {"no handler", 0, 0, 0, false, false, false, 0, 0},
      {"toggle on", 0, 1, 0, true, false, true, 0, 1},
      {"toggle off", 0, 1, 1, true, false, true, 0, 0},
      {"toggle without handler", 0, 1, 1, false, false, true, 0, 0},
      {"disabled toggle", 1, 1, 1, true, false, false, 0, 1},
      {"disabled by the update handler", 0, 0, 0, true, true, false, 0, 0},
      {"toggle disabled by the update handler", 0, 1, 0, true, true, false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCalls calls;
    TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
    TAction* a = set->AddAction(1, "a", u"");
    a->Disabled = c.Disabled;
    a->Toggle = c.Toggle;
    a->Checked = c.Checked;
    // Left empty, it stands for a set with no execute handler; the update handler is bound in
    // every case.
    TActionsSet::THandler onExecute;
    if (c.Bound) onExecute = [&calls](TActionsSet* s, TAction* x) { calls.Executed.emplace_back(s, x); };
    const bool disables = c.UpdateDisables;
    set->Bind(onExecute, [disables](TActionsSet*, TAction* x) {
      if (disables) x->Disabled = 1;
    });
    // CanExecute runs the update handler before it answers, so an action that starts enabled can
    // still be reported as disabled.
    EXPECT_EQ(a->CanExecute(), !c.Disabled && !c.UpdateDisables);
    // The update handler may just have written Disabled. Restoring the case's value makes Execute
    // find the change through its own call to the handler.
    a->Disabled = c.Disabled;
    EXPECT_EQ(a->Execute(), c.Result);
    EXPECT_EQ(calls.Executed.size(), c.Executed);
    EXPECT_EQ(a->Checked, c.CheckedAfter);
  }
}

TEST(Actions, HandlerMayDropTheSet) {
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  TAction* a = set->AddAction(1, "a", u"");
  // Keeps the action alive after its set has gone, so that the checks after Execute still read a
  // live object.
  TRef<TAction> held(a);
  int calls = 0;
  set->Bind(
      [&](TActionsSet* s, TAction* x) {
        ++calls;
        EXPECT_EQ(s, x->Owner);
        // The call is still running inside the set's own handler here, so the set must survive
        // until the handler returns, although no outside holder is left.
        set.Reset();  // the last outside holder
        EXPECT_EQ(x->Id, 1);
      },
      nullptr);
  EXPECT_TRUE(a->Execute());
  EXPECT_EQ(calls, 1);
  // Owner and Next are cleared when the set goes, so an action that outlives it keeps no pointers
  // to released objects.
  EXPECT_EQ(held->Owner, nullptr) << "the set has gone";
  EXPECT_EQ(held->Next, nullptr);
  // Without an owner there is no handler to run and the action is no toggle, so Execute returns
  // false, while CanExecute rests on Disabled alone.
  EXPECT_FALSE(held->Execute());
  EXPECT_TRUE(held->CanExecute()) << "enabled, with no update handler to ask";
}

TEST(Actions, GlobalRegistry) {
  EXPECT_EQ(GetAction(-1), nullptr);
  EXPECT_EQ(GetAction(std::numeric_limits<int32_t>::min()), nullptr);
  EXPECT_EQ(GetAction(std::numeric_limits<int32_t>::max()), nullptr);
  int32_t index;
  {
    TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
    TAction* a = set->AddAction(1, "a", u"");
    TAction* b = set->AddAction(2, "b", u"");
    // Kept as a plain number because the action is released at the end of this block and the slot
    // is looked up afterwards.
    index = a->GlobalIndex;
    EXPECT_EQ(GetAction(index), a);
    // Indexes are handed out in order of creation, across all sets. This holds because nothing
    // creates an action between the two calls.
    EXPECT_EQ(b->GlobalIndex, index + 1);
    EXPECT_EQ(GetAction(b->GlobalIndex), b);
    EXPECT_EQ(GetAction(set->Unknown->GlobalIndex), set->Unknown);
    EXPECT_EQ(GetAction(b->GlobalIndex + 1), nullptr) << "at the registry count";
    EXPECT_EQ(GetAction(b->GlobalIndex + 1000), nullptr);
  }
  EXPECT_EQ(GetAction(index), nullptr) << "a released action leaves its slot";
  EXPECT_EQ(GetAction(index + 1), nullptr);
  // Slots are not reused: a new action takes a new index.
  TRef<TActionsSet> set = MakeRef<TActionsSet>(nullptr, u"Test");
  // The old b had index + 1, and the new set's Unknown takes a slot too. If index were 10, b had
  // 11, the new Unknown gets 12 and this action 13.
  EXPECT_GT(set->AddAction(1, "a", u"")->GlobalIndex, index + 1);
  // Many actions: the registry grows past its first capacities.
  TRef<TActionsSet> many = MakeRef<TActionsSet>(nullptr, u"Many");
  std::vector<TAction*> made;
  // Empty names are not entered for lookup, so 300 actions can share one without a duplicate. The
  // set keeps them alive for the raw pointers in the vector.
  for (int32_t i = 1; i <= 300; ++i) made.push_back(many->AddAction(i, "", u""));
  for (TAction* a : made) EXPECT_EQ(GetAction(a->GlobalIndex), a);
}

TEST(Actions, MenuClicks) {
  TCalls calls;
  TRef<TActionsSet> set = BoundSet(calls);
  TAction* a = set->AddAction(1, "a", u"");
  TAction* b = set->AddAction(2, "b", u"");
  // Items 0 to 5 carry the commands A A B A A A. Item 6 has no command, and items 7 and 8 carry
  // numbers that GetAction answers with null.
  TRef<TMenuDesc> menu = MakeRef<TMenuDesc>(u"Menu");
  menu->AddCommand(u"A", a->GlobalIndex, true);
  menu->AddCommand(u"A", a->GlobalIndex, true);
  menu->AddCommand(u"B", b->GlobalIndex, true);
  menu->AddCommand(u"A", a->GlobalIndex, true);
  menu->AddCommand(u"A", a->GlobalIndex, true);
  menu->AddCommand(u"A", a->GlobalIndex, true);
  menu->AddItem(u"none", u"", true);
  menu->AddCommand(u"gone", -1, true);
  menu->AddCommand(u"far", 0x7FFFFFFF, true);
  menu->SetHandler(set.Get(), false, kMenuItemChosen);

  struct TCase {
    int32_t Limit;
    int32_t Index;
    TAction* Executed;
    int32_t ClickCount;
  };
  // With limit 3, ClickCount is the chosen item's place in its run of neighbours with the same
  // command: items 3, 4 and 5 give 0, 1 and 2, because B at item 2 breaks the run, and items 0 and
  // 1 give 0 and 1. With limit 0 or -1 it is 0 wherever the item stands.
  const TCase cases[] = {
      {0, 5, a, 0},  {3, 5, a, 2},  {3, 4, a, 1}, {3, 3, a, 0}, {3, 1, a, 1}, {3, 0, a, 0},
      {-1, 5, a, 0}, {3, 2, b, 0},  {0, 7, nullptr, 0}, {0, 8, nullptr, 0},
      {0, 99, nullptr, 0},  // no item: no command
  };
  for (const TCase& c : cases) {
    a->ClickLimit = c.Limit;
    b->ClickLimit = c.Limit;
    // A value no case expects, so a count that was never written shows up, and a click that
    // reaches no action can be seen to leave it untouched.
    a->ClickCount = -5;
    b->ClickCount = -5;
    calls.Executed.clear();
    menu->Choose(c.Index);
    if (c.Executed) {
      ASSERT_EQ(calls.Executed.size(), 1u) << "item " << c.Index;
      EXPECT_EQ(calls.Executed[0].second, c.Executed) << "item " << c.Index;
      EXPECT_EQ(c.Executed->ClickCount, c.ClickCount) << "item " << c.Index << " limit " << c.Limit;
    } else {
      EXPECT_TRUE(calls.Executed.empty()) << "item " << c.Index;
      EXPECT_EQ(a->ClickCount, -5);
    }
  }

  // Other events and other senders are ignored.
  calls.Executed.clear();
  // Selects an item with a valid command, so the calls below could execute something if the event
  // or the sender were not checked. The first has the right sender, the second the right event.
  menu->SelectedIndex = 0;
  set->HandleEvent(menu.Get(), 12, nullptr);
  set->HandleEvent(set.Get(), kMenuItemChosen, nullptr);
  EXPECT_TRUE(calls.Executed.empty());
}

TEST(Actions, ChildSets) {
  // Taken before either set exists; the equal count at the end shows that parent and child do not
  // keep each other alive.
  const int64_t before = LiveObjectCount();
  {
    TRef<TActionsSet> parent = MakeRef<TActionsSet>(nullptr, u"Parent");
    // The list of children is made only when the first child arrives.
    EXPECT_FALSE(parent->Children);
    TRef<TActionsSet> child = MakeRef<TActionsSet>(parent.Get(), u"Child");
    ASSERT_TRUE(parent->Children);
    EXPECT_EQ(parent->Children->GetCount(), 1);
    EXPECT_EQ(parent->Children->Get(0), child.Get());
    // Each set has its own ids.
    EXPECT_NE(child->Unknown, parent->Unknown);
    // The same id and name go into both sets without a duplicate assertion, since the checks look
    // only at the set itself.
    child->AddAction(1, "x", u"");
    parent->AddAction(1, "x", u"");
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(Actions, MainActions) {
  TRef<TActionsSet> set = MainActions();
  EXPECT_EQ(set->Name, u"Actions");
  struct TCase {
    int32_t Id;
    const char* Name;
    std::u16string Text;
    size_t Shortcuts;
  };
  const TCase cases[] = {
      {1000, "constMainMenuApp", u"MNU:Brinmoor", 0},
      {1001, "constMainMenuAbout", u"MNU:About", 0},
      {1002, "constMainMenuQuit", u"MNU:Quit", 1},
  };
  for (const TCase& c : cases) {
    TAction* a = set->Find(c.Id);
    ASSERT_NE(a, nullptr) << c.Id;
    EXPECT_EQ(set->Find(c.Name), a);
    EXPECT_EQ(a->Text, c.Text);
    EXPECT_EQ(a->Shortcuts.size(), c.Shortcuts);
  }
  // Refers into the action's own list, so it is valid only while the set lives and its shortcuts
  // are not set again.
  const TShortCut& quit = set->Find(1002)->Shortcuts.at(0);
  EXPECT_EQ(quit.Key, 'Q');
  EXPECT_EQ(quit.Modifiers, 8);

  // A new set on each call; the main window binds its command handler.
  TRef<TActionsSet> other = MainActions();
  EXPECT_NE(other.Get(), set.Get());
  // Ids repeat between the two sets but global indexes do not, so a menu command reaches the
  // action of one particular set.
  EXPECT_NE(other->Find(1002)->GlobalIndex, set->Find(1002)->GlobalIndex);
  std::vector<int32_t> ids;
  // Bind returns the set itself, which allows it to be chained.
  EXPECT_EQ(set->Bind([&ids](TActionsSet*, TAction* a) { ids.push_back(a->Id); }, [](TActionsSet*, TAction*) {}),
            set.Get());
  // One action is reached through the registry, as a menu click does, and the other through the
  // set; both end in the same handler, in this order.
  EXPECT_TRUE(GetAction(set->Find(1001)->GlobalIndex)->Execute());
  EXPECT_TRUE(set->Find(1002)->Execute());
  EXPECT_FALSE(other->Find(1002)->Execute()) << "an unbound set runs nothing";
  EXPECT_EQ(ids, (std::vector<int32_t>{1001, 1002}));
  // With null as the second argument no menu is made, and the result is null.
  EXPECT_EQ(CreateMainMenu(set.Get(), nullptr), nullptr);
}

}  // namespace in_ovActionsTest
