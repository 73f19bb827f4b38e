#include "app/winApplication.h"

#include <cstdio>
#include <exception>

#include "app/ovThreadTimer.h"
#include "app/winWndAPI.h"
#include "app/winWndUtils.h"
#include "platform/win32/winResources.h"
#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "foundation/udTypes.h"

using namespace win32;

uint32_t UserMessage = 0;
HWND FormCaptureWindow = 0;
int32_t NativeModalDepth = 0;
TShutdownDrain ShutdownDrain;
TCustomWinApplication* CustomWinApplication = nullptr;
TWinApplication* WinApplication = nullptr;

namespace {

constexpr char16_t kClassName[] = u"TWinApplication";
TClipbrdNotifier* ClipbrdNotifiers = nullptr;

void DefaultShowException(StringView message) {
  if (LogWriteHookVar) LogWriteHookVar(String(u"Exception: ") + String(message));
  std::fprintf(stderr, "%s\n", ToUTF8(message).c_str());
}

uint32_t SystemTick() { return static_cast<uint32_t>(TickCount64()); }

[[noreturn]] void RaiseWindowError(DWORD code) {
  throw EOSError(u"System Error.  Code: " + IntToStrW(static_cast<int32_t>(code)) + u".", static_cast<int>(code));
}

}  // namespace

std::atomic<TAppExceptionFunc> AppExceptionHook{&DefaultShowException};

// ---- Exceptions

void HandleAppException() {
  String message = u"Unknown exception";
  try {
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    message = FromUTF8(e.what());
  } catch (...) {
  }
  if (HWND capture = GetCapture()) WndAPIClass->SendMessage(capture, WM_CANCELMODE, 0, 0);
  if (TAppExceptionFunc show = AppExceptionHook.load()) show(message);
}

bool DrainTimeLeft(uint32_t start, uint32_t now, uint32_t timeoutMs) { return now - start < timeoutMs; }

// ---- TCustomWinApplication

TCustomWinApplication::TCustomWinApplication()
    : busyLock_(MakeRef<TCriticalSection>()), busyEvent_(MakeRef<TEvent>()) {
  // TApplication has checked that no application (this one's global is the
  // same object) exists.
  HookManager->AddHooks(this, {UserMessage}, MakeMsgHook<&TCustomWinApplication::WakeUpHook>(this));
  CustomWinApplication = this;
}

void TCustomWinApplication::Dispose() {
  bool finalised = finalised_.load();
  HookManager->RemoveHooks(this, {UserMessage}, MakeMsgHook<&TCustomWinApplication::WakeUpHook>(this));
  busyEvent_.Reset();
  busyLock_.Reset();
  busyList_.Reset();
  if (CustomWinApplication == this) CustomWinApplication = nullptr;
  TApplication::Dispose();
  OV_ASSERT(finalised, u"Application MUST be finalesed before destroy!");
}

bool TCustomWinApplication::WakeUp(int32_t sequence) {
  std::lock_guard guard(wakeLock_);
  if (finalised_) return false;
  if (draining_) {
    // The drain runs this event on its next pass; do not let it pause.
    busyEvent_->SetEvent();
    return true;
  }
  // Without a window (the handle not made yet) nothing would wake the loop.
  HWND window = Handle();
  if (!window) return false;
  return WndAPIClass->PostMessage(window, UserMessage, static_cast<WPARAM>(static_cast<int64_t>(sequence)), 0);
}

int32_t TCustomWinApplication::ProcessMessages(uint32_t, uint32_t) { return 0; }

void TCustomWinApplication::AddBusyObject(TRefObject* obj) {
  std::lock_guard guard(*busyLock_);
  if (!busyList_) busyList_ = MakeRef<TList>();
  busyList_->Add(obj);
}

void TCustomWinApplication::RemoveBusyObject(TRefObject* obj) {
  {
    std::lock_guard guard(*busyLock_);
    OV_ASSERT(busyList_, u"RemoveBusyObject: no busy objects");
    int32_t i = busyList_->IndexOf(obj);
    OV_ASSERT(i >= 0, u"RemoveBusyObject: not a busy object");
    busyList_->Delete(i);
    if (busyList_->GetCount() == 0) busyList_.Reset();
  }
  // A drain waiting for the busy objects looks again at once.
  busyEvent_->SetEvent();
}

int32_t TCustomWinApplication::BusyCount() {
  std::lock_guard guard(*busyLock_);
  return busyList_ ? busyList_->GetCount() : 0;
}

void TCustomWinApplication::DrainEvents() {
  for (;;) {
    try {
      ProcessAllEvents();
      return;
    } catch (...) {
      HandleAppException();
    }
  }
}

void TCustomWinApplication::BeginDrain() {
  std::lock_guard guard(wakeLock_);
  draining_ = true;
}

void TCustomWinApplication::Done() {
  BeginDrain();
  uint32_t (*tick)() = ShutdownDrain.Tick ? ShutdownDrain.Tick : &SystemTick;
  uint32_t start = tick();
  bool timedOut = true;
  while (DrainTimeLeft(start, tick(), ShutdownDrain.TimeoutMs)) {
    DrainEvents();
    if (BusyCount() == 0) {
      timedOut = false;
      break;
    }
    if (busyEvent_->WaitFor(ShutdownDrain.PauseMs)) busyEvent_->ResetEvent();
  }
  {
    std::lock_guard guard(wakeLock_);
    finalised_ = true;
  }
  DrainEvents();
  OV_ASSERT(!timedOut || BusyCount() == 0, u"Application: busy objects left after the shutdown drain");
}

void TCustomWinApplication::WakeUpHook(HWND window, TWndMessage& msg, bool& handled) {
  handled = true;
  bool found = ProcessEvent(static_cast<int32_t>(static_cast<uint32_t>(msg.WParam)));
  OV_ASSERT(found, u"Application: no queued event for a wake-up");
  if (msg.Msg >= 1024 && window == Handle() && NativeModalDepth == 0) {
    // A window that holds the capture outside the forms keeps its messages.
    if (FormCaptureWindow == 0 && GetCapture() != 0) return;
    // A stream of posted events must not starve mouse input.
    ProcessMessages(WM_MOUSEFIRST, WM_MOUSELAST);
  }
}

// ---- TWinApplication

TWinApplication::TWinApplication() { WinApplication = this; }

void TWinApplication::Dispose() {
  DestroyHandle();
  if (WinApplication == this) WinApplication = nullptr;
  TCustomWinApplication::Dispose();
}

LRESULT AppWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TWinApplication* app = WinApplication;
  if (!app) return WndAPIClass->DefWindowProc(window, message, wParam, lParam);
  if (message == WM_CLIPBOARDUPDATE && window == app->Handle()) {
    std::vector<TRef<TClipbrdNotifier>> chain;
    for (TClipbrdNotifier* n = ClipbrdNotifiers; n; n = n->Next) chain.emplace_back(n);
    try {
      for (size_t i = chain.size(); i > 0; --i) chain[i - 1]->Changed();
    } catch (...) {
      HandleAppException();
    }
  }
  TWndMessage msg{message, wParam, lParam, 0};
  bool handled = false;
  try {
    HookManager->Dispatch(static_cast<TCustomWinApplication*>(app), window, msg, handled);
  } catch (...) {
    HandleAppException();
  }
  if (!handled) msg.Result = WndAPIClass->DefWindowProc(window, message, wParam, lParam);
  LRESULT result = msg.Result;
  try {
    HookManager->CallAfterHooks(static_cast<TCustomWinApplication*>(app), window, msg);
  } catch (...) {
    HandleAppException();
  }
  return result;
}

void TWinApplication::CreateHandle() {
  if (handle_) return;
  WNDCLASSW wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &AppWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  if (WndAPIClass->RegisterClass(wc) == 0) RaiseWindowError(GetLastError());
  TWndCreateParams params;
  params.ClassName = kClassName;
  params.Style = WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  params.ExStyle = WS_EX_TOOLWINDOW;
  HWND h = WndAPIClass->CreateWindow(params, nullptr);
  if (h == 0) {
    DWORD error = GetLastError();
    WndAPIClass->UnregisterClass(kClassName, wc.hInstance);
    RaiseWindowError(error);
  }
  handle_ = h;
  if (!title_.empty()) WndAPIClass->SetWindowText(h, title_);
  if (ClipbrdNotifiers) SetClipboardListener(true);
}

void TWinApplication::DestroyHandle() {
  HWND h = handle_.exchange(0);
  if (!h) return;
  if (ClipbrdNotifiers) RemoveClipboardListener(h);
  WndAPIClass->DestroyWindow(h);
  WndAPIClass->UnregisterClass(kClassName, GetModuleHandleW(nullptr));
}

void TWinApplication::SetTitle(const String& text) {
  title_ = text;
  if (HWND h = handle_) WndAPIClass->SetWindowText(h, text);
}

void TWinApplication::SetClipboardListener(bool on) {
  HWND h = handle_;
  if (!h) return;
  if (on)
    AddClipboardListener(h);
  else
    RemoveClipboardListener(h);
}

void TWinApplication::Terminate() {
  TCustomWinApplication::Terminate();
  std::lock_guard guard(quitLock_);
  if (quitPosted_) return;
  if (GetCurrentThreadId() == MainThreadID) {
    PostQuitMessage(0);
    quitPosted_ = true;
  } else {
    quitPosted_ = PostThreadMessageA(MainThreadID, WM_QUIT, 0, 0) != 0;
  }
}

void RedirectWheelMessage(MSG& msg) {
  if (msg.message != WM_MOUSEWHEEL) return;
  POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  HWND target = WindowFromPoint(pt);
  if (target && target != msg.hwnd && GetWindowThreadProcessId(target, nullptr) == GetCurrentThreadId())
    msg.hwnd = target;
}

void TWinApplication::HandleMessage(MSG& msg) {
  try {
    RedirectWheelMessage(msg);
    WndAPIClass->TranslateMessage(msg);
    WndAPIClass->DispatchMessage(msg);
  } catch (...) {
    HandleAppException();
  }
}

void TWinApplication::Run() {
  while (!Terminated()) {
    MSG msg;
    if (!WndAPIClass->GetMessage(msg, 0, 0, 0)) {
      loopEnded_ = true;
      continue;
    }
    HandleMessage(msg);
  }
  try {
    CallHandlers(this, 0, nullptr);
  } catch (...) {
    HandleAppException();
  }
  Done();
}

int32_t TWinApplication::ProcessMessages(uint32_t first, uint32_t last) {
  int32_t count = 0;
  MSG msg;
  while (WndAPIClass->PeekMessage(msg, 0, first, last, PM_REMOVE)) {
    ++count;
    if (msg.message == WM_QUIT) {
      loopEnded_ = true;
      break;
    }
    HandleMessage(msg);
  }
  return count;
}

void TWinApplication::WaitMessage() {
  if (!loopEnded_) WndAPIClass->WaitMessage();
}

void TWinApplication::Done() {
  // Wake-ups stop needing the window before it goes: events posted from now
  // on wait for the drain instead of being refused.
  BeginDrain();
  DestroyHandle();
  TCustomWinApplication::Done();
}

// ---- TClipbrdNotifier

TClipbrdNotifier::TClipbrdNotifier() {
  Next = ClipbrdNotifiers;
  ClipbrdNotifiers = this;
  if (!Next && CustomWinApplication) CustomWinApplication->SetClipboardListener(true);
}

void TClipbrdNotifier::Dispose() {
  bool found = false;
  for (TClipbrdNotifier** link = &ClipbrdNotifiers; *link; link = &(*link)->Next) {
    if (*link == this) {
      *link = Next;
      Next = nullptr;
      found = true;
      break;
    }
  }
  if (!ClipbrdNotifiers && CustomWinApplication) CustomWinApplication->SetClipboardListener(false);
  OnChange = nullptr;
  TRefObject::Dispose();
  OV_ASSERT(found, u"TClipbrdNotifier: not in the chain");
}

void TClipbrdNotifier::Changed() {
  if (OnChange) OnChange(this);
}

// ---- Module

namespace {
struct TWinApplicationModule {
  TWinApplicationModule() {
    UserMessage = HookManager->AllocUserMessage();
    ApplicationFactory = [] {
      if (WinApplication) return;
      if (Application) {
        TApplication* old = Application;
        old->Release();
        Application = nullptr;
      }
      auto* app = new TWinApplication();
      app->HandleNeeded();
    };
    SetWndProcExceptionHandler([](HWND, UINT) { HandleAppException(); });
    // The default timer ticks on the main thread and stops its worker when
    // the application's loop has ended (event id 0).
    TimerFactory = []() -> TRef<TCustomTimer> {
      return MakeRef<TThreadTimer>(Application, 0, TThreadTimer::kNoID);
    };
  }
  ~TWinApplicationModule() {
    // The process is ending; an application that was never finalised is
    // left as it is.
    try {
      if (WinApplication && WinApplication->Finalised()) WinApplication->Release();
    } catch (const std::exception& e) {
      ReportReleaseFailure(e);
    }
  }
} Module;
}  // namespace
