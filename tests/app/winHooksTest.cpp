/*
 * Registers, runs and removes message hooks on a private hook manager made anew for each test.
 * Hooks are methods bound to small objects that write to one shared log; a test adds them under an
 * owner address, sends a message through the fixture's Dispatch and compares the log, which shows
 * both who ran and in what order. No window exists here: the window handle is a dummy and an owner
 * is just a distinct address. Removing a message or whole-object hook that is not registered
 * throws, so every such removal has to match an earlier registration.
 */
#include "app/winHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ovException.h"

namespace in_winHooksTest {

namespace {

// A hook object that logs its calls under a name.
struct THookTarget {
  std::string Name;
  std::vector<std::string>* Log = nullptr;
  // When false the hook leaves the flag alone instead of clearing it, so an earlier hook's true
  // survives.
  bool SetHandled = false;
  void OnMessage(win32::HWND, TWndMessage& msg, bool& handled) {
    Log->push_back(Name + ":" + std::to_string(msg.Msg));
    if (SetHandled) handled = true;
    // Counts the OnMessage calls in the message itself, which lets an after hook log how many ran
    // before it.
    msg.Result += 1;
  }
  void OnOther(win32::HWND, TWndMessage& msg, bool&) { Log->push_back(Name + "-other:" + std::to_string(msg.Msg)); }
  void After(win32::HWND, TWndMessage& msg) { Log->push_back(Name + "-after:" + std::to_string(msg.Result)); }
};

class WndHooks : public ::testing::Test {
 protected:
  TRef<THookManager> M = CreatePrivateHookManager();
  std::vector<std::string> log;
  // Only the addresses are used as owners; the values are not read.
  int ownerA = 0, ownerB = 0;
  THookTarget Target(const std::string& name, bool handled = false) { return {name, &log, handled}; }
  // Returns the flag as it stands once the walk is over. It starts false, so true means that some
  // hook set it.
  bool Dispatch(const void* owner, uint32_t msg) {
    TWndMessage m;
    m.Msg = msg;
    bool handled = false;
    M->Dispatch(owner, 1, m, handled);
    return handled;
  }
};

// Allocated and named messages draw on one counter: 5120, then "x" gets 5121, then 5122, "X" 5123
// and "a" 5124. Asking for a known name uses up no number.
TEST_F(WndHooks, PrivateMessageNumbersStartAt5120AndNamesKeepTheirs) {
  EXPECT_EQ(M->AllocUserMessage(), 5120u);
  uint32_t x = M->RegisterUserMessage(u"x");
  EXPECT_EQ(x, 5121u);
  EXPECT_EQ(M->AllocUserMessage(), 5122u);
  EXPECT_EQ(M->RegisterUserMessage(u"x"), x);
  EXPECT_EQ(M->RegisterUserMessage(u"X"), 5123u);  // names are case-sensitive
  EXPECT_EQ(M->RegisterUserMessage(u"a"), 5124u);
  EXPECT_EQ(M->RegisterUserMessage(u"x"), x);
  // The process-wide manager exists from start-up and hands out its own.
  EXPECT_GE(HookManager->AllocUserMessage(), 5120u);
}

TEST_F(WndHooks, EveryMatchingHookRunsNewestFirstWhateverHandledSays) {
  THookTarget first = Target("first", true), second = Target("second");
  M->AddHooks(&ownerA, {0x200}, MakeMsgHook<&THookTarget::OnMessage>(&first));
  M->AddHooks(&ownerA, {0x200}, MakeMsgHook<&THookTarget::OnMessage>(&second));
  // Only "first" sets the flag, and being the older hook it runs last, so true shows that the walk
  // got past "second".
  EXPECT_TRUE(Dispatch(&ownerA, 0x200));
  EXPECT_EQ(log, (std::vector<std::string>{"second:512", "first:512"}));
}

TEST_F(WndHooks, SharedChainsCallOnlyTheirOwnNumberAndOwner) {
  THookTarget a = Target("a"), b = Target("b"), other = Target("o", true);
  M->AddHooks(&ownerA, {0x200}, MakeMsgHook<&THookTarget::OnMessage>(&a));
  M->AddHooks(&ownerA, {0x300}, MakeMsgHook<&THookTarget::OnMessage>(&b));  // same low byte
  M->AddHooks(&ownerB, {0x200}, MakeMsgHook<&THookTarget::OnMessage>(&other));
  // False also shows that ownerB's hook for the same number, which would have set the flag, stayed
  // out.
  EXPECT_FALSE(Dispatch(&ownerA, 0x200));
  EXPECT_FALSE(Dispatch(&ownerA, 0x300));
  // 0x400 shares the low byte 0 with both hooked numbers but has no hook, so nothing may be logged
  // for it.
  EXPECT_FALSE(Dispatch(&ownerA, 0x400));
  EXPECT_EQ(log, (std::vector<std::string>{"a:512", "b:768"}));
}

TEST_F(WndHooks, WholeObjectHooksRunBeforeMessageHooksAndAfterHooksSeeTheResult) {
  THookTarget w = Target("w"), m = Target("m"), after = Target("z");
  M->AddWindowHook(&ownerA, MakeMsgHook<&THookTarget::OnOther>(&w));
  M->AddHooks(&ownerA, {5}, MakeMsgHook<&THookTarget::OnMessage>(&m));
  M->AddAfterHook(&ownerA, MakeAfterHook<&THookTarget::After>(&after));
  // The same hook under another owner: a second "z-after" entry would mean that after hooks ignore
  // the owner.
  M->AddAfterHook(&ownerB, MakeAfterHook<&THookTarget::After>(&after));
  TWndMessage msg;
  msg.Msg = 5;
  bool handled = false;
  M->Dispatch(&ownerA, 1, msg, handled);
  M->CallAfterHooks(&ownerA, 1, msg);
  // Only OnMessage raises Result, so the after hook sees 1 from "m" and nothing from "w".
  EXPECT_EQ(log, (std::vector<std::string>{"w-other:5", "m:5", "z-after:1"}));
  M->RemoveWindowHook(&ownerA, MakeMsgHook<&THookTarget::OnOther>(&w));
  M->RemoveAfterHook(&ownerA, MakeAfterHook<&THookTarget::After>(&after));
  log.clear();
  M->Dispatch(&ownerA, 1, msg, handled);
  M->CallAfterHooks(&ownerA, 1, msg);
  EXPECT_EQ(log, (std::vector<std::string>{"m:5"}));
  M->RemoveAfterHook(&ownerB, MakeAfterHook<&THookTarget::After>(&after));
  M->RemoveHooks(&ownerA, {5}, MakeMsgHook<&THookTarget::OnMessage>(&m));
}

TEST_F(WndHooks, RemovalMatchesCodeNotObjectAndFailsWhenMissing) {
  THookTarget a = Target("a"), b = Target("b");
  M->AddHooks(&ownerA, {0x10, 0x20}, MakeMsgHook<&THookTarget::OnMessage>(&a));
  // Same code, another object: removes a's hooks.
  M->RemoveHooks(&ownerA, {0x10, 0x20}, MakeMsgHook<&THookTarget::OnMessage>(&b));
  EXPECT_FALSE(Dispatch(&ownerA, 0x10));
  EXPECT_TRUE(log.empty());
  try {
    // The hook for 0x10 went away with the removal through b, so there is nothing left to match.
    M->RemoveHooks(&ownerA, {0x10}, MakeMsgHook<&THookTarget::OnMessage>(&a));
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"UnHook error");
    EXPECT_EQ(e.Module(), "winHooks");
  }
  // Puts one hook back, so that the next two removals fail on the method or the kind of hook and
  // not on an empty chain.
  M->AddHooks(&ownerA, {0x10}, MakeMsgHook<&THookTarget::OnMessage>(&a));
  // Another code is another method.
  EXPECT_THROW(M->RemoveHooks(&ownerA, {0x10}, MakeMsgHook<&THookTarget::OnOther>(&a)), EAssertionFailed);
  // Whole-object hooks are kept apart from message hooks: the method registered for 0x10 is not
  // found among them.
  EXPECT_THROW(M->RemoveWindowHook(&ownerA, MakeMsgHook<&THookTarget::OnMessage>(&a)), EAssertionFailed);
  // Succeeds because the failed removals left the registration in place.
  M->RemoveHooks(&ownerA, {0x10}, MakeMsgHook<&THookTarget::OnMessage>(&a));
}

// Removes its own hook (and the next one) while the walk stands on it.
struct TSelfRemover {
  THookManager* M = nullptr;
  const void* Owner = nullptr;
  THookTarget* Next = nullptr;
  int Calls = 0;
  void OnMessage(win32::HWND, TWndMessage&, bool&) {
    ++Calls;
    M->RemoveHooks(Owner, {7}, MakeMsgHook<&TSelfRemover::OnMessage>(this));
    // Both removals work once only; another call of this hook would throw, since its own entry is
    // already gone.
    M->RemoveHooks(Owner, {7}, MakeMsgHook<&THookTarget::OnMessage>(Next));
  }
};

TEST_F(WndHooks, AHookMayRemoveItselfAndOthersDuringTheWalk) {
  THookTarget later = Target("later");
  TSelfRemover self{M.Get(), &ownerA, &later};
  // Added first and therefore walked second, which puts it right behind the self-removing hook.
  M->AddHooks(&ownerA, {7}, MakeMsgHook<&THookTarget::OnMessage>(&later));
  M->AddHooks(&ownerA, {7}, MakeMsgHook<&TSelfRemover::OnMessage>(&self));
  Dispatch(&ownerA, 7);
  // Finds neither hook any more, so the call count stays 1 and "later" is logged once.
  Dispatch(&ownerA, 7);
  EXPECT_EQ(self.Calls, 1);
  // The removed next hook is still reached by the walk that stood on it.
  EXPECT_EQ(log, (std::vector<std::string>{"later:7"}));
}

}  // namespace

}  // namespace in_winHooksTest
