/*
 * Keeps a chain of window handlers, newest first, that one shared window procedure searches for
 * each message. The caller installs the procedure StoreHook returns; from then on messages reach
 * the handler until RemoveStoredHook unlinks the entry. Nothing here unlinks an entry when its
 * window is destroyed, so the owner must do it.
 */
#include "app/winWndUtils.h"

#include "foundation/SysObj.h"

using namespace win32;

namespace {

class THookStore : public TRefObject {
 public:
  TRef<THookStore> Next;
  HWND Window = 0;
  TStoredHookHandler Handler;
  void Dispose() override {
    Handler = nullptr;
    Next.Reset();
    TRefObject::Dispose();
  }
};

TRef<THookStore>& StoreChain() {
  static TRef<THookStore>* chain = new TRef<THookStore>;
  return *chain;
}

}  // namespace

WNDPROC StoreHook(HWND window, TStoredHookHandler handler) {
  auto entry = MakeRef<THookStore>();
  entry->Window = window;
  entry->Handler = std::move(handler);
  // A second entry for the same window hides the older one until it is removed.
  entry->Next = StoreChain();
  StoreChain() = entry;
  return &StoredHookProc;
}

LRESULT StoredHookProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  for (THookStore* e = StoreChain().Get(); e; e = e->Next.Get()) {
    if (e->Window != window) continue;
    if (!e->Handler) return 0;
    // Pinned: the handler may remove its own entry.
    TRef<THookStore> pin(e);
    TStoredHookHandler handler = e->Handler;
    TWndHookMsg m{window, msg, wParam, lParam};
    return handler(m);
  }
  return 0;
}

bool RemoveStoredHook(HWND window) {
  TRef<THookStore>* link = &StoreChain();
  while (*link) {
    if ((*link)->Window == window) {
      // Keeps the entry alive while its Next is copied into the link.
      TRef<THookStore> removed = *link;
      *link = removed->Next;
      return true;
    }
    link = &(*link)->Next;
  }
  return false;
}

// The system functions exist in this layer, so there is nothing to load.
bool AddClipboardListener(HWND window) { return AddClipboardFormatListener(window) != FALSE; }

bool RemoveClipboardListener(HWND window) { return RemoveClipboardFormatListener(window) != FALSE; }
