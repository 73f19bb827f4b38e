/*
 * Wraps the system's window functions in virtual methods and lets handlers subclass windows.
 * Callers reach the methods through a process-wide holder, which makes a plain object on first use
 * and swaps in a replacement under a lock. Hooked windows share one window procedure: it looks up
 * the window's entry in a linked chain, runs its handler or forwards to the previous procedure,
 * and unlinks the entry once the subclass ends. The chain has no lock and belongs to the main
 * thread, whose id is recorded during initialisation.
 */
#include "app/winWndAPI.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/ovException.h"

using namespace win32;

namespace {

// Zero before dynamic initialisation, so an initialiser elsewhere that runs before the lambda
// below reads 0.
DWORD gMainThreadID = 0;

// Module initialisation runs on the thread that starts the program.
[[maybe_unused]] const bool kMainThreadRecorded = [] {
  gMainThreadID = GetCurrentThreadId();
  return true;
}();

// One subclassed window; a process-wide chain, newest first, main thread only.
class TWndHook : public TRefObject {
 public:
  TRef<TWndHook> Next;
  HWND Window = 0;
  TWndHookHandler Handler;
  WNDPROC PrevProc = nullptr;
  void Dispose() override {
    Handler = nullptr;
    Next.Reset();
    TRefObject::Dispose();
  }
};

TRef<TWndHook>& HookChain() {
  // Allocated and never deleted, so hooks can still be looked up while static objects are
  // destroyed at exit.
  static TRef<TWndHook>* chain = new TRef<TWndHook>;
  return *chain;
}

// Returns a counted reference, so the entry stays valid for the caller even when a handler unlinks
// it meanwhile.
TRef<TWndHook> FindHook(HWND window) {
  for (TWndHook* h = HookChain().Get(); h; h = h->Next.Get())
    if (h->Window == window) return TRef<TWndHook>(h);
  return nullptr;
}

void UnlinkHook(TWndHook* hook) {
  // Walks the links rather than the entries, so the head and a middle entry are removed by the
  // same assignment. An entry already gone leaves the chain unchanged.
  TRef<TWndHook>* link = &HookChain();
  while (*link) {
    if (link->Get() == hook) {
      // Holds the entry while its Next is copied; otherwise overwriting the link could free the
      // entry being read.
      TRef<TWndHook> removed = *link;
      *link = removed->Next;
      return;
    }
    link = &(*link)->Next;
  }
}

LONG_PTR ProcValue(WNDPROC p) { return reinterpret_cast<LONG_PTR>(p); }

std::mutex& HolderLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

TRef<TWndAPI>& CurrentAPI() {
  static TRef<TWndAPI>* api = new TRef<TWndAPI>;
  return *api;
}

// Drops the current object at exit. The lock and the slot are never destroyed, so both are still
// usable here.
struct TWndAPIFinaliser {
  ~TWndAPIFinaliser() { WndAPIClass.Exchange(nullptr); }
} wndAPIFinaliser;

}  // namespace

const DWORD& MainThreadID = gMainThreadID;
const TWndAPIHolder WndAPIClass;

TWndAPI* TWndAPIHolder::Get() const {
  // The lock covers creation, so two threads making the first call get one object. The returned
  // pointer is not counted: it is good only while the slot, or whoever got the object back from
  // Exchange, keeps a reference.
  std::lock_guard<std::mutex> g(HolderLock());
  if (!CurrentAPI()) CurrentAPI() = MakeRef<TWndAPI>();
  return CurrentAPI().Get();
}

TRef<TWndAPI> TWndAPIHolder::Exchange(TRef<TWndAPI> api) const {
  std::lock_guard<std::mutex> g(HolderLock());
  // After the swap api holds the previous object, which goes to the caller instead of being
  // released under the lock. After a nil the slot is empty and the next Get fills it.
  std::swap(CurrentAPI(), api);
  return api;
}

int32_t ShowStateCode(TWndShowState state) {
  // Indexed by the enum's value, so the order must follow TWndShowState: Minimize is 2 and picks
  // the third entry, SW_MINIMIZE.
  static const int32_t codes[] = {SW_HIDE,          SW_MAXIMIZE,        SW_MINIMIZE,   SW_RESTORE,
                                  SW_SHOW,          SW_SHOWDEFAULT,     SW_SHOWMAXIMIZED,
                                  SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNA,
                                  SW_SHOWNOACTIVATE, SW_SHOWNORMAL};
  auto i = static_cast<size_t>(state);
  OV_ASSERT(i < std::size(codes), u"Invalid show state");
  return codes[i];
}

char16_t* TWndAPI::AllocText(int32_t length) { return new char16_t[static_cast<size_t>(std::max(0, length))]; }

// Pairs with the new[] in AllocText, so a replacement that allocates differently must override
// both. Nil, which TextToBuffer gives for an empty string, is accepted.
void TWndAPI::FreeText(char16_t* buffer) { delete[] buffer; }

char16_t* TWndAPI::TextToBuffer(const String& s) {
  if (s.empty()) return nullptr;
  // One more for the closing zero: "ab" takes 3 characters.
  char16_t* b = AllocText(static_cast<int32_t>(s.size()) + 1);
  std::copy(s.begin(), s.end(), b);
  b[s.size()] = 0;
  return b;
}

void TWndAPI::BufferToText(String& s, const char16_t* buffer, int32_t length) {
  if (!buffer) {
    s.clear();
  } else if (length < 0) {
    s.assign(buffer);
  } else {
    // Zeros inside the range are kept, while the branch above stops at the first one.
    s.assign(buffer, static_cast<size_t>(length));
  }
}

uint16_t TWndAPI::RegisterClass(const WNDCLASSW& wc) { return RegisterClassW(wc); }

bool TWndAPI::UnregisterClass(const String& className, HINSTANCE instance) {
  return UnregisterClassW(className, instance) != FALSE;
}

HWND TWndAPI::CreateWindow(const TWndCreateParams& p, void* createParam) {
  return CreateWindowExW(p.ExStyle, p.ClassName, p.Caption, p.Style, p.X, p.Y, p.Width, p.Height, p.Parent,
                         0, kProgramModule, createParam);
}

// The win32 qualifier is needed: inside the class the bare name finds this method, not the system
// function.
bool TWndAPI::DestroyWindow(HWND window) { return win32::DestroyWindow(window) != FALSE; }

bool TWndAPI::ShowWindow(HWND window, TWndShowState state, bool immediate) {
  const int32_t code = ShowStateCode(state);
  if (immediate) return win32::ShowWindow(window, code) != FALSE;
  WINDOWPLACEMENT wp;
  // The record's size in bytes, set before the call: three 4-byte fields, two 8-byte points and a
  // 16-byte rectangle make 44.
  wp.length = 44;
  if (!GetWindowPlacement(window, &wp)) return false;
  wp.showCmd = static_cast<UINT>(code);
  return SetWindowPlacement(window, &wp) != FALSE;
}

LRESULT TWndAPI::CallWindowProc(WNDPROC proc, HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(proc, window, msg, wParam, lParam);
}

LRESULT TWndAPI::DefWindowProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, msg, wParam, lParam);
}

bool TWndAPI::GetMessage(MSG& msg, HWND window, uint32_t first, uint32_t last) {
  return GetMessageW(&msg, window, first, last) != 0;
}

bool TWndAPI::PeekMessage(MSG& msg, HWND window, uint32_t first, uint32_t last, uint32_t removeFlags) {
  return PeekMessageW(&msg, window, first, last, removeFlags) != FALSE;
}

// With no handles and no time limit, only input for the queue ends the wait.
void TWndAPI::WaitMessage() { MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE_WAIT, QS_ALLINPUT); }

bool TWndAPI::PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(window, msg, wParam, lParam) != FALSE;
}

LRESULT TWndAPI::SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(window, msg, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return SendNotifyMessageW(window, msg, wParam, lParam) != FALSE;
}

void TWndAPI::TranslateMessage(const MSG& msg) { win32::TranslateMessage(&msg); }

LRESULT TWndAPI::DispatchMessage(const MSG& msg) { return DispatchMessageW(&msg); }

void TWndAPI::GetWindowText(String& text, HWND window) {
  const int32_t length = GetWindowTextLengthW(window);
  text.assign(static_cast<size_t>(std::max(0, length)), u'\0');
  if (length <= 0) return;
  // Room for the closing zero: a length of 5 needs 6. The text may shrink between the two calls,
  // so the count actually copied decides the result; if 3 come back, the text has 3 characters.
  String buffer(static_cast<size_t>(length) + 1, u'\0');
  const int32_t got = GetWindowTextW(window, buffer.data(), length + 1);
  text.assign(buffer.data(), static_cast<size_t>(std::clamp(got, 0, length)));
}

bool TWndAPI::SetWindowText(HWND window, const String& text) { return SetWindowTextW(window, text) != FALSE; }

LONG_PTR TWndAPI::GetWindowLongPtr(HWND window, int8_t index) { return GetWindowLongPtrW(window, index); }

LONG_PTR TWndAPI::SetWindowLongPtr(HWND window, int8_t index, LONG_PTR value) {
  return SetWindowLongPtrW(window, index, value);
}

RECT TWndAPI::GetWindowBounds(HWND window) {
  RECT r;
  if (IsIconic(window)) {
    WINDOWPLACEMENT wp;
    wp.length = 44;
    if (GetWindowPlacement(window, &wp)) r = wp.rcNormalPosition;
  } else {
    GetWindowRect(window, &r);
  }
  if (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD) {
    const HWND parent = GetParent(window);
    // Both corners are moved by the same offset, which keeps the size. With the parent's client
    // origin at (100, 50), a child at (110, 70)-(210, 120) becomes (10, 20)-(110, 70).
    POINT a{r.left, r.top};
    POINT b{r.right, r.bottom};
    ScreenToClient(parent, &a);
    ScreenToClient(parent, &b);
    r = {a.x, a.y, b.x, b.y};
  }
  return r;
}

int32_t TWndAPI::MessageBox(HWND owner, const String& text, const String& caption, uint32_t flags) {
  return MessageBoxW(owner, text, caption, flags);
}

uint32_t TWndAPI::RegisterWindowMessage(const String& name) { return RegisterWindowMessageW(name); }

WNDPROC TWndAPI::HookWindow(HWND window, TWndHookHandler handler) {
  OV_ASSERT(GetCurrentThreadId() == MainThreadID, u"HookWindow outside the main thread");
  OV_ASSERT(IsWindow(window), u"HookWindow of a window that does not exist");
  auto hook = MakeRef<TWndHook>();
  hook->Window = window;
  hook->Handler = std::move(handler);
  hook->Next = HookChain();
  // Linked before the procedure is replaced, so that a message arriving straight after finds its
  // entry.
  HookChain() = hook;
  hook->PrevProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, ProcValue(&HookWndProc)));
  return hook->PrevProc;
}

void TWndAPI::UnhookWindow(HWND window, WNDPROC previousProc) {
  OV_ASSERT(GetCurrentThreadId() == MainThreadID, u"UnhookWindow outside the main thread");
  OV_ASSERT(previousProc != nullptr, u"UnhookWindow without the previous procedure");
  TRef<TWndHook> hook = FindHook(window);
  if (!hook) return;
  OV_ASSERT(hook->PrevProc == previousProc, u"UnhookWindow with another previous procedure");
  // Cleared before the check below, so the handler gets no new message even when the entry has to
  // stay.
  hook->Handler = nullptr;
  if (IsWindow(window) && GetWindowLongPtrW(window, GWLP_WNDPROC) != ProcValue(&HookWndProc)) {
    // Someone subclassed on top: the entry forwards until it is on top again.
    return;
  }
  // The hook procedure is on top here, so restoring the previous one cuts out no other subclass.
  if (IsWindow(window)) SetWindowLongPtrW(window, GWLP_WNDPROC, ProcValue(hook->PrevProc));
  UnlinkHook(hook.Get());
}

LRESULT TWndAPI::HookWndProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TRef<TWndHook> hook = FindHook(window);
  if (!hook) return 0;
  LRESULT result;
  // While a handler is set the previous procedure is not called from here: the handler must pass
  // on what it does not consume itself.
  if (hook->Handler) {
    TWndHookMsg m{window, msg, wParam, lParam};
    // Pinned: the handler may end the subclass itself.
    TWndHookHandler handler = hook->Handler;
    result = static_cast<LRESULT>(handler(m));
    if (msg != WM_DESTROY) return result;
    // The handler has had its WM_DESTROY. If the entry must stay under another subclass, later
    // messages take the forwarding branch.
    hook->Handler = nullptr;
  } else {
    result = CallWindowProcW(hook->PrevProc, window, msg, wParam, lParam);
  }
  // The entry never outlives its window: WM_NCDESTROY is the window's last
  // message, so the entry goes then even under another subclass.
  if (IsWindow(window) && msg != WM_NCDESTROY) {
    // Either another subclass is on top and still needs this entry to forward, or the handler has
    // already restored the procedure itself.
    if (GetWindowLongPtrW(window, GWLP_WNDPROC) != ProcValue(&HookWndProc)) return result;
    SetWindowLongPtrW(window, GWLP_WNDPROC, ProcValue(hook->PrevProc));
  }
  // Does nothing when the handler has already removed the entry; the local reference keeps it
  // valid for the comparison.
  UnlinkHook(hook.Get());
  return result;
}

// Goes through the holder, so an installed replacement sees these calls too.
LRESULT DefWndProc(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WndAPIClass->DefWindowProc(window, msg, wParam, lParam);
}
