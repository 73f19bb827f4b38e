// Notification of a switch of the input desktop. Each hook joins a
// process-wide chain; after a switch the OnChange of every hook runs on the
// main thread, newest hook first.
//
// Linux has no input-desktop switch to watch: the system hook cannot be
// installed (as when the system refuses it), so no change is ever reported
// by the system. The chain and its delivery stay as they are, for whatever
// raises the notification.
#pragma once

#include <functional>

#include "foundation/SysObj.h"

class TDesktopChangeHook : public TRefObject {
 public:
  // The first hook of the process tries to install the system hook; then
  // the hook joins the chain at its head.
  TDesktopChangeHook();
  // Leaves the chain. The system hook stays until the process ends.
  void Dispose() override;

  std::function<void(TRefObject* sender)> OnChange;
  TDesktopChangeHook* Next = nullptr;

  // Main thread: calls OnChange of every hook in the chain, newest first.
  // The system hook's event handler runs this.
  static void NotifyChange();
  // True when the system hook is installed (never on Linux).
  static bool SystemHookInstalled();
};
