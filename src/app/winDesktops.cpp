#include "app/winDesktops.h"

#include <cstdint>
#include <vector>

#include "app/ovApplication.h"

namespace {

// Main thread only, as the hooks themselves.
TDesktopChangeHook* Chain = nullptr;
bool HookTried = false;
bool HookInstalled = false;
uint32_t DesktopEventID = 0;

// The event handler registered with the application.
void DesktopEvent(void*, TRefObject*, uint32_t, TRefObject*) { TDesktopChangeHook::NotifyChange(); }

// The system's desktop-switch hook. No such event exists on Linux: the
// answer is the system's refusal, which leaves the notification silent.
bool InstallSystemHook() { return false; }

}  // namespace

TDesktopChangeHook::TDesktopChangeHook() {
  if (!HookTried) {
    HookTried = true;
    HookInstalled = InstallSystemHook();
    if (HookInstalled && Application) {
      DesktopEventID = Application->AllocEventID();
      Application->AddHandler(DesktopEventID, {&DesktopEvent, nullptr});
    }
  }
  Next = Chain;
  Chain = this;
}

void TDesktopChangeHook::Dispose() {
  for (TDesktopChangeHook** link = &Chain; *link; link = &(*link)->Next) {
    if (*link == this) {
      *link = Next;
      break;
    }
  }
  Next = nullptr;
  OnChange = nullptr;
  TRefObject::Dispose();
}

void TDesktopChangeHook::NotifyChange() {
  // Each hook is pinned while the others run, so a handler may release
  // itself or another hook.
  std::vector<TRef<TDesktopChangeHook>> hooks;
  for (TDesktopChangeHook* hook = Chain; hook; hook = hook->Next) hooks.emplace_back(hook);
  for (auto& hook : hooks)
    if (hook->OnChange) hook->OnChange(hook.Get());
}

bool TDesktopChangeHook::SystemHookInstalled() { return HookInstalled; }
