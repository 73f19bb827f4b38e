// Window-message hooks: any object attaches methods to the messages of an
// owner object's window (the application, a form controller) without
// subclassing it. The owner's window procedure offers every message to the
// process-wide HookManager before the default processing (Dispatch) and
// calls the after-hooks behind it (CallAfterHooks). The manager also hands
// out private message numbers, from 5120 on.
//
// Registration and dispatch happen on the main thread, which runs every
// window procedure; only the message numbers are locked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

// The record a window procedure builds for each message. Result starts at 0;
// hooks may change it and the window procedure returns it.
struct TWndMessage {
  uint32_t Msg = 0;
  uint64_t WParam = 0;
  int64_t LParam = 0;
  int64_t Result = 0;
};

// A hook method: its code and its object. Two methods with the same Code are
// the same method for removal, whatever their objects (the object is not
// compared). Make them with MakeMsgHook / MakeAfterHook.
struct TMsgHookMethod {
  const void* Code = nullptr;
  void* Object = nullptr;
  std::function<void(win32::HWND window, TWndMessage& msg, bool& handled)> Call;
};

struct TAfterHookMethod {
  const void* Code = nullptr;
  void* Object = nullptr;
  std::function<void(win32::HWND window, TWndMessage& msg)> Call;
};

// One address per member function, standing for its code.
template <auto Method>
struct TMethodCode {
  static inline const char Tag = 0;
};

// MakeMsgHook<&TFoo::OnMessage>(foo): calls foo->OnMessage(window, msg, handled).
template <auto Method, typename T>
TMsgHookMethod MakeMsgHook(T* obj) {
  return {&TMethodCode<Method>::Tag, obj,
          [obj](win32::HWND w, TWndMessage& m, bool& h) { (obj->*Method)(w, m, h); }};
}

// MakeAfterHook<&TFoo::AfterMessage>(foo): calls foo->AfterMessage(window, msg).
template <auto Method, typename T>
TAfterHookMethod MakeAfterHook(T* obj) {
  return {&TMethodCode<Method>::Tag, obj, [obj](win32::HWND w, TWndMessage& m) { (obj->*Method)(w, m); }};
}

// One hook: owner (the object whose window the message belongs to), message
// number (only for per-message hooks) and method. The next link is held, so
// a hook removed while a walk stands on it still leads on.
class TMsgHook : public TRefObject {
 public:
  TRef<TMsgHook> Next;
  const void* Owner = nullptr;
  uint32_t Msg = 0;
  TMsgHookMethod Method;
  TAfterHookMethod AfterMethod;
  void Dispose() override;
};

// A private message number, anonymous (empty Name) or named.
class TUserMsgInfo : public TRefObject {
 public:
  TRef<TUserMsgInfo> Next;
  String Name;
  uint32_t Msg = 0;
};

class THookManager : public TRefObject {
 public:
  // A new anonymous number; the first is 5120, numbers are never reused.
  virtual uint32_t AllocUserMessage() = 0;
  // The number of a name (case-sensitive), allocated on its first use.
  virtual uint32_t RegisterUserMessage(const String& name) = 0;
  // Whole-object hooks: called for every message of the owner.
  virtual void AddWindowHook(const void* owner, const TMsgHookMethod& method) = 0;
  // Removes the newest hook of the owner with the method's code; a missing
  // one fails an internal check.
  virtual void RemoveWindowHook(const void* owner, const TMsgHookMethod& method) = 0;
  // One hook for each message number of the list.
  virtual void AddHooks(const void* owner, const std::vector<uint32_t>& messages,
                        const TMsgHookMethod& method) = 0;
  // For each number, removes the newest hook with that owner, number and
  // method code; a missing one fails an internal check ("UnHook error").
  virtual void RemoveHooks(const void* owner, const std::vector<uint32_t>& messages,
                           const TMsgHookMethod& method) = 0;
  // Calls the owner's whole-object hooks, then its hooks of msg.Msg, newest
  // first each. Every matching hook is called; handled only tells the caller
  // whether to skip the default window procedure.
  virtual void Dispatch(const void* owner, win32::HWND window, TWndMessage& msg, bool& handled) = 0;
  virtual void AddAfterHook(const void* owner, const TAfterHookMethod& method) = 0;
  virtual void RemoveAfterHook(const void* owner, const TAfterHookMethod& method) = 0;
  // Calls the owner's after-hooks, newest first.
  virtual void CallAfterHooks(const void* owner, win32::HWND window, TWndMessage& msg) = 0;
};

// The manager behind HookManager (TPrivateHookManager); also for tests that
// want a fresh one.
TRef<THookManager> CreatePrivateHookManager();

// The process-wide hook manager: HookManager->AddHooks(...). It is made on
// first use, so that module initialisers of any order may use it, and freed
// at finalisation (set to nil).
class THookManagerHolder {
 public:
  constexpr THookManagerHolder() = default;
  THookManager* operator->() const { return Get(); }
  THookManager& operator*() const { return *Get(); }
  // The manager, made when there is none.
  THookManager* Get() const;
  // Replaces the manager (nil: the next use makes a new one); returns the
  // previous one.
  TRef<THookManager> Exchange(TRef<THookManager> manager) const;
};

extern const THookManagerHolder HookManager;
