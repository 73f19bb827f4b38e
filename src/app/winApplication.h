// The Win32 application: a hidden tool window that receives the wake-up
// messages of the event queue, the message loop with its pump on demand,
// the clipboard-change notifiers and the shutdown drain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/ovApplication.h"
#include "app/winHooks.h"
#include "foundation/ovLists.h"
#include "foundation/udThreads2.h"
#include "platform/win32/winMessages.h"

// The wake-up message: the first private message number (5120).
extern uint32_t UserMessage;

// The window a form controller captured the mouse for (0 when none); kept
// by the form layer.
extern win32::HWND FormCaptureWindow;
// Native modal loops running now (popup menus, file dialogs); kept by the
// menu and dialog modules. Main thread only.
extern int32_t NativeModalDepth;

// Shows the message of an exception that reached the message loop or a
// window procedure. Replaceable (tests capture it); the default writes the
// message to the current log and to standard error.
using TAppExceptionFunc = void (*)(StringView message);
extern std::atomic<TAppExceptionFunc> AppExceptionHook;

// Inside a catch block: cancels the mouse capture (WM_CANCELMODE to the
// capture window) and shows the current exception's message.
void HandleAppException();

// The bounds of the shutdown drain. Tests shorten them or drive the clock.
struct TShutdownDrain {
  uint32_t TimeoutMs = 30000;
  uint32_t PauseMs = 100;
  // The millisecond clock (32-bit, wrapping); nil means the system's.
  uint32_t (*Tick)() = nullptr;
};
extern TShutdownDrain ShutdownDrain;

// True while fewer than timeoutMs milliseconds have passed from start to
// now, the difference taken unsigned so that the clock's wrap is harmless.
bool DrainTimeLeft(uint32_t start, uint32_t now, uint32_t timeoutMs);

class TCustomWinApplication : public TApplication {
 public:
  TCustomWinApplication();
  // Done must have run before ("Application MUST be finalesed before
  // destroy!").
  void Dispose() override;

  // Posts UserMessage with the sequence to the window; the real result of
  // the post. While the shutdown drain runs, true without a message (the
  // drain takes the event); once finalised, false.
  bool WakeUp(int32_t sequence) override;

  int32_t ProcessMessages() override { return ProcessMessages(0, 0); }
  // Handles the pending messages numbered first..last (both 0: all); the
  // number taken. None here.
  virtual int32_t ProcessMessages(uint32_t first, uint32_t last);
  void HandleNeeded() override { CreateHandle(); }

  void AddBusyObject(TRefObject* obj) override;
  void RemoveBusyObject(TRefObject* obj) override;
  int32_t BusyCount();

  // The shutdown drain: runs the queued events while busy objects remain,
  // for up to ShutdownDrain.TimeoutMs, then refuses further events and
  // drains once more. Busy objects left at the time-out are an assertion
  // failure (after the drain).
  void Done() override;
  bool Finalised() const noexcept { return finalised_.load(); }

  virtual void CreateHandle() = 0;
  virtual win32::HWND Handle() = 0;
  virtual void SetClipboardListener(bool on) = 0;

 protected:
  // From now on wake-ups are answered by the drain rather than by messages.
  void BeginDrain();
  // The hook of UserMessage on the application window.
  void WakeUpHook(win32::HWND window, TWndMessage& msg, bool& handled);

 private:
  // ProcessAllEvents; a handler's exception is shown and the drain goes on.
  void DrainEvents();

  TRef<TCriticalSection> busyLock_;
  TRef<TEvent> busyEvent_;
  TRef<TList> busyList_;
  // Guards the two flags against WakeUp, so that an event whose wake-up
  // was accepted is always seen by the drain that follows.
  std::mutex wakeLock_;
  std::atomic<bool> draining_{false};
  std::atomic<bool> finalised_{false};
};

class TWinApplication : public TCustomWinApplication {
 public:
  TWinApplication();
  void Dispose() override;

  // Registers the class "TWinApplication" and makes the hidden window;
  // failures raise the system error.
  void CreateHandle() override;
  win32::HWND Handle() override { return handle_.load(); }
  String GetTitle() override { return title_; }
  void SetTitle(const String& text) override;
  void SetClipboardListener(bool on) override;

  bool Terminated() override { return loopEnded_; }
  // Also posts one quit message to the main thread (from any thread).
  void Terminate() override;
  // Until WM_QUIT: messages are translated and dispatched; an exception is
  // shown and the loop goes on. Then the handlers of event id 0 run, then
  // Done.
  void Run() override;
  using TCustomWinApplication::ProcessMessages;
  int32_t ProcessMessages(uint32_t first, uint32_t last) override;
  // On the thread's queue: a post, input, a paint or the quit ends it.
  void WaitMessage() override;
  // Destroys the window, then the drain.
  void Done() override;

 private:
  friend win32::LRESULT AppWindowProc(win32::HWND, win32::UINT, win32::WPARAM, win32::LPARAM);
  void HandleMessage(win32::MSG& msg);
  void DestroyHandle();

  std::atomic<win32::HWND> handle_{0};
  String title_;
  // Read by workers through Terminated() while the loop ends.
  std::atomic<bool> loopEnded_{false};
  std::mutex quitLock_;
  bool quitPosted_ = false;
};

// A wheel message goes to the window under the cursor when that window
// belongs to the calling thread.
void RedirectWheelMessage(win32::MSG& msg);

// Hears about clipboard changes through the application window.
class TClipbrdNotifier : public TRefObject {
 public:
  TClipbrdNotifier();
  void Dispose() override;
  // Calls OnChange(this) when assigned.
  virtual void Changed();
  std::function<void(TRefObject* sender)> OnChange;
  TClipbrdNotifier* Next = nullptr;
};

// The Win32 application (the same object as Application), nil when none.
extern TCustomWinApplication* CustomWinApplication;
extern TWinApplication* WinApplication;
