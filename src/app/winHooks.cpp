#include "app/winHooks.h"

#include <mutex>

#include "foundation/ovException.h"
#include "foundation/ovStrings.h"

void TMsgHook::Dispose() {
  Method = {};
  AfterMethod = {};
  Next.Reset();
  TRefObject::Dispose();
}

namespace {

constexpr uint32_t kFirstUserMessage = 5120;  // 0x1400

class TPrivateHookManager : public THookManager {
 public:
  TPrivateHookManager() {}

  void Dispose() override {
    // The hook chains belong to their owners, who remove them; only what
    // the manager made for itself goes here.
    {
      std::lock_guard<std::recursive_mutex> g(lock_);
      names_.Reset();
      // Unlinked one by one, so that a long chain is not freed recursively.
      while (userMsgs_) userMsgs_ = TRef<TUserMsgInfo>(userMsgs_->Next);
    }
    for (auto& chain : msgHooks_) Unchain(chain);
    Unchain(windowHooks_);
    Unchain(afterHooks_);
    THookManager::Dispose();
  }

  uint32_t AllocUserMessage() override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return NewInfo()->Msg;
  }

  uint32_t RegisterUserMessage(const String& name) override {
    std::lock_guard<std::recursive_mutex> g(lock_);
    int32_t index = -1;
    if (!names_) {
      names_ = MakeRef<TStringList>();
      names_->SetSorted(true);
    } else if (names_->FindText(name, index)) {
      return static_cast<TUserMsgInfo*>(names_->GetObject(index))->Msg;
    }
    TUserMsgInfo* info = NewInfo();
    info->Name = name;
    names_->AddObject(name, info);
    return info->Msg;
  }

  void AddWindowHook(const void* owner, const TMsgHookMethod& method) override {
    Push(windowHooks_, owner, 0, method, {});
  }

  void RemoveWindowHook(const void* owner, const TMsgHookMethod& method) override {
    if (!Unlink(windowHooks_, owner, 0, false, method.Code))
      OV_FAIL(u"UnHook error");
  }

  void AddHooks(const void* owner, const std::vector<uint32_t>& messages,
                const TMsgHookMethod& method) override {
    for (uint32_t m : messages) Push(msgHooks_[m & 0xFF], owner, m, method, {});
  }

  void RemoveHooks(const void* owner, const std::vector<uint32_t>& messages,
                   const TMsgHookMethod& method) override {
    for (uint32_t m : messages)
      if (!Unlink(msgHooks_[m & 0xFF], owner, m, true, method.Code)) OV_FAIL(u"UnHook error");
  }

  void Dispatch(const void* owner, win32::HWND window, TWndMessage& msg, bool& handled) override {
    Walk(windowHooks_, [&](TMsgHook& h) {
      if (h.Owner == owner && h.Method.Call) h.Method.Call(window, msg, handled);
    });
    Walk(msgHooks_[msg.Msg & 0xFF], [&](TMsgHook& h) {
      if (h.Owner == owner && h.Msg == msg.Msg && h.Method.Call) h.Method.Call(window, msg, handled);
    });
  }

  void AddAfterHook(const void* owner, const TAfterHookMethod& method) override {
    Push(afterHooks_, owner, 0, {}, method);
  }

  void RemoveAfterHook(const void* owner, const TAfterHookMethod& method) override {
    if (!Unlink(afterHooks_, owner, 0, false, method.Code)) OV_FAIL(u"UnHook error");
  }

  void CallAfterHooks(const void* owner, win32::HWND window, TWndMessage& msg) override {
    Walk(afterHooks_, [&](TMsgHook& h) {
      if (h.Owner == owner && h.AfterMethod.Call) h.AfterMethod.Call(window, msg);
    });
  }

 private:
  // Under the lock.
  TUserMsgInfo* NewInfo() {
    auto info = MakeRef<TUserMsgInfo>();
    info->Msg = next_++;
    info->Next = userMsgs_;
    userMsgs_ = info;
    return info.Get();
  }

  static void Push(TRef<TMsgHook>& head, const void* owner, uint32_t msg, const TMsgHookMethod& method,
                   const TAfterHookMethod& after) {
    auto h = MakeRef<TMsgHook>();
    h->Owner = owner;
    h->Msg = msg;
    h->Method = method;
    h->AfterMethod = after;
    h->Next = head;
    head = h;
  }

  // Unlinks the first hook with that owner, code (and number, when asked);
  // false when there is none. The removed hook keeps its next link, so a
  // walk that stands on it goes on.
  static bool Unlink(TRef<TMsgHook>& head, const void* owner, uint32_t msg, bool byMsg, const void* code) {
    TRef<TMsgHook>* link = &head;
    while (*link) {
      TMsgHook& h = **link;
      const void* hookCode = h.Method.Call ? h.Method.Code : h.AfterMethod.Code;
      if (h.Owner == owner && (!byMsg || h.Msg == msg) && hookCode == code) {
        TRef<TMsgHook> removed = *link;
        *link = removed->Next;
        return true;
      }
      link = &h.Next;
    }
    return false;
  }

  // Each hook is pinned while it runs and its next link read before the pin
  // drops, so a hook may remove itself (or others) during the walk.
  template <typename F>
  static void Walk(const TRef<TMsgHook>& head, F call) {
    TRef<TMsgHook> h = head;
    while (h) {
      call(*h);
      h = TRef<TMsgHook>(h->Next);
    }
  }

  static void Unchain(TRef<TMsgHook>& head) {
    while (head) head = TRef<TMsgHook>(head->Next);
  }

  std::recursive_mutex lock_;
  TRef<TUserMsgInfo> userMsgs_;
  uint32_t next_ = kFirstUserMessage;
  TRef<TStringList> names_;
  TRef<TMsgHook> msgHooks_[256];
  TRef<TMsgHook> windowHooks_;
  TRef<TMsgHook> afterHooks_;
};

std::mutex& HolderLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

TRef<THookManager>& Current() {
  static TRef<THookManager>* current = new TRef<THookManager>;
  return *current;
}

// Module finalisation: the manager goes before the leak report is written.
struct THookManagerFinaliser {
  ~THookManagerFinaliser() { HookManager.Exchange(nullptr); }
} hookManagerFinaliser;

[[maybe_unused]] const bool kHookManagerCreated = (HookManager.Get(), true);

}  // namespace

TRef<THookManager> CreatePrivateHookManager() { return MakeRef<TPrivateHookManager>(); }

const THookManagerHolder HookManager;

THookManager* THookManagerHolder::Get() const {
  std::lock_guard<std::mutex> g(HolderLock());
  if (!Current()) Current() = CreatePrivateHookManager();
  return Current().Get();
}

TRef<THookManager> THookManagerHolder::Exchange(TRef<THookManager> manager) const {
  std::lock_guard<std::mutex> g(HolderLock());
  std::swap(Current(), manager);
  return manager;
}
