#include "platform/win32/winMessages.h"

#include "platform/win32/winClipboard.h"
#include "platform/win32/winMonitors.h"
#include "platform/win32/winWindowSurface.h"
#include "platform/win32/winWindows.h"
#include "platform/win32/winX11.h"

#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/ovCaseFolding.h"

namespace win32 {

namespace in_winMessages {

// The keys and mouse buttons as the input side saw them, one byte per
// virtual key: 0x80 down, 0x01 toggled (the lock keys). Input messages carry
// the state at the moment they were made, shared between messages until it
// changes.
struct TKeyboardState {
  std::array<uint8_t, 256> keys{};
};
using TKeysRef = std::shared_ptr<const TKeyboardState>;

// A posted message and, for input messages, the key state that came with it.
struct TPosted {
  MSG msg;
  TKeysRef keys;
};

// The key state of the input message the calling thread took last from its
// queue (null before the first one): what GetKeyState answers on this
// thread, as on Windows, so that a key message handled after later key
// events were already read still sees its own modifiers.
thread_local TKeysRef tThreadKeys;

}  // namespace in_winMessages

using in_winMessages::TKeyboardState;
using in_winMessages::TKeysRef;
using in_winMessages::TPosted;

namespace {

// ---- State ------------------------------------------------------------------
//
// One lock (gLock) guards classes, windows and the thread table; each queue
// has its own lock. The two are never held together, and no window
// procedure runs while either is held.

struct TClassRec {
  WNDCLASSW wc;
  String name;
  String menuName;
  ATOM atom = 0;
  int32_t windows = 0;
};

struct TWindowRec {
  HWND hwnd = 0;
  DWORD thread = 0;
  std::shared_ptr<TClassRec> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = 0;
  HINSTANCE instance = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  String text;
  RECT rect;          // screen rectangle of the client area (no frame of our own)
  RECT normalRect;    // the rectangle when neither minimised nor maximised
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool restoreToMaximized = false;
  bool fullScreen = false;   // the window manager's full-screen state asked for
  bool invalid = false;
  RECT invalidRect;   // client coordinates; the union of what was invalidated
  bool destroying = false;
  bool messageOnly = false;  // made with HWND_MESSAGE: never an SDL window
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
};

struct TThreadQueue;

struct TSentMessage {
  HWND hwnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;                     // guarded by the sender's queue lock
  std::shared_ptr<TThreadQueue> sender;  // null for SendNotifyMessageW
};

struct TThreadQueue {
  explicit TThreadQueue(DWORD id) : threadId(id) {}
  const DWORD threadId;
  std::mutex m;
  std::condition_variable cv;
  uint64_t version = 0;  // raised by everything that may end a wait
  bool alive = true;
  std::deque<TPosted> posted;
  std::deque<std::shared_ptr<TSentMessage>> sent;
  bool quitPending = false;
  int32_t quitCode = 0;
};

struct TState {
  std::mutex lock;
  std::map<String, std::shared_ptr<TClassRec>> classes;  // key: folded name
  ATOM nextAtom = 0xC000;
  std::unordered_map<HWND, std::shared_ptr<TWindowRec>> windows;
  std::unordered_map<uint32_t, HWND> sdlWindows;
  HWND nextMessageWindow = kFirstMessageWindow;
  std::unordered_map<DWORD, std::shared_ptr<TThreadQueue>> queues;
  std::map<String, UINT> registeredMessages;  // key: folded name
  UINT nextRegisteredMessage = 0xC000;
  std::set<HWND> clipboardListeners;
  HWND capture = 0;
  HWND active = 0;
  HWND focus = 0;
  HWND mouseWindow = 0;
  POINT cursor;
  uint32_t buttons = 0;  // MK_ button bits now down
  float wheelRestY = 0;
  float wheelRestX = 0;
  TKeysRef keys;  // the key state after the input translated last (null before any)
  TWndProcExceptionHandler exceptionHandler;
};

// Never destroyed: thread exits and late static destructors may still ask.
TState& S() {
  static TState* s = new TState;
  return *s;
}

std::atomic<DWORD> gVideoThread{0};
std::atomic<uint32_t> gWakeEvent{0};
std::atomic<bool> gWakePending{false};
std::atomic<uint16_t> gKeyMods{0};  // SDL modifier state of the last key event

constexpr size_t kQueueLimit = 10000;

DWORD Now() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetError(DWORD code) { SetLastError(code); }

std::shared_ptr<TWindowRec> FindWindowLocked(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second;
}

std::shared_ptr<TWindowRec> FindWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  return FindWindowLocked(hwnd);
}

// The same lookups for calls that fail on an unknown window: the last error
// becomes "invalid window handle".
std::shared_ptr<TWindowRec> FoundWindowLocked(HWND hwnd) {
  auto w = FindWindowLocked(hwnd);
  if (!w) SetError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::shared_ptr<TWindowRec> FoundWindow(HWND hwnd) {
  auto w = FindWindow(hwnd);
  if (!w) SetError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::shared_ptr<TThreadQueue> FindQueue(DWORD thread) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().queues.find(thread);
  return it == S().queues.end() ? nullptr : it->second;
}

void CompleteSent(const std::shared_ptr<TSentMessage>& s, LRESULT result) {
  if (!s->sender) return;
  {
    std::lock_guard<std::mutex> g(s->sender->m);
    s->result = result;
    s->done = true;
    ++s->sender->version;
  }
  s->sender->cv.notify_all();
}

// The calling thread's queue, made on first use and retired when the thread
// ends: its windows are forgotten and whoever still waits on a message sent
// to it gets 0.
struct TQueueHolder {
  std::shared_ptr<TThreadQueue> queue;
  ~TQueueHolder() {
    if (!queue) return;
    {
      std::lock_guard<std::mutex> g(S().lock);
      S().queues.erase(queue->threadId);
      for (auto it = S().windows.begin(); it != S().windows.end();) {
        if (it->second->thread == queue->threadId) {
          if (it->second->sdlId) S().sdlWindows.erase(it->second->sdlId);
          if (it->second->cls) --it->second->cls->windows;
          S().clipboardListeners.erase(it->first);
          it = S().windows.erase(it);
        } else {
          ++it;
        }
      }
    }
    std::deque<std::shared_ptr<TSentMessage>> sent;
    {
      std::lock_guard<std::mutex> g(queue->m);
      queue->alive = false;
      sent.swap(queue->sent);
      queue->posted.clear();
    }
    for (auto& s : sent) CompleteSent(s, 0);
  }
};

thread_local TQueueHolder tQueue;

TThreadQueue& CurrentQueue() {
  if (!tQueue.queue) {
    tQueue.queue = std::make_shared<TThreadQueue>(GetCurrentThreadId());
    std::lock_guard<std::mutex> g(S().lock);
    S().queues[tQueue.queue->threadId] = tQueue.queue;
  }
  return *tQueue.queue;
}

bool IsVideoThread() {
  return gVideoThread.load() == GetCurrentThreadId() && SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// SDL windows are made and their events read on one thread: the first that
// makes an SDL window while SDL video runs.
bool MayUseVideoHere() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  DWORD self = GetCurrentThreadId();
  DWORD expected = 0;
  if (gVideoThread.compare_exchange_strong(expected, self) || expected == self) {
    // At every window made: SDL forgets its hints and puts back the X error
    // handler it found when it quits, so a video started again needs them
    // anew. Without the hint, the window manager closing the last window
    // (Alt+F4) would make SDL post its quit event, and every modal loop after
    // it would end at once.
    // Input methods draw their pre-edit text themselves at the caret, as a
    // composition window does on Windows, and commit it as text input.
    SDL_SetHintWithPriority(SDL_HINT_IME_INTERNAL_EDITING, "1", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_IME_SHOW_UI, "1", SDL_HINT_DEFAULT);
    // Closing the last window is the program's business (WM_CLOSE): SDL's
    // quit event then comes only from SIGINT and SIGTERM.
    SDL_SetHintWithPriority(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0", SDL_HINT_DEFAULT);
    WatchX11Connection();
    if (gWakeEvent.load() == 0) {
      uint32_t type = SDL_RegisterEvents(1);
      if (type != static_cast<uint32_t>(-1)) gWakeEvent.store(type);
    }
    return true;
  }
  return false;
}

// Wakes a thread that may be blocked in SDL's wait.
void WakeThread(DWORD thread) {
  uint32_t type = gWakeEvent.load();
  if (type == 0 || thread != gVideoThread.load()) return;
  if (gWakePending.exchange(true)) return;
  SDL_Event e;
  std::memset(&e, 0, sizeof(e));
  e.type = type;
  if (SDL_PushEvent(&e) != 1) gWakePending.store(false);
}

void Notify(TThreadQueue& q) {
  q.cv.notify_all();
  WakeThread(q.threadId);
}

void NotifyThread(DWORD thread) {
  if (auto q = FindQueue(thread)) {
    {
      std::lock_guard<std::mutex> g(q->m);
      ++q->version;
    }
    Notify(*q);
  }
}

bool PostToQueue(TThreadQueue& q, const MSG& m, bool front, TKeysRef keys = nullptr) {
  {
    std::lock_guard<std::mutex> g(q.m);
    if (!q.alive) {
      SetError(ERROR_INVALID_THREAD_ID);
      return false;
    }
    if (q.posted.size() >= kQueueLimit) {
      SetError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    if (front) {
      q.posted.push_front(TPosted{m, std::move(keys)});
    } else {
      q.posted.push_back(TPosted{m, std::move(keys)});
    }
    ++q.version;
  }
  Notify(q);
  return true;
}

MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = Now();
  std::lock_guard<std::mutex> g(S().lock);
  m.pt = S().cursor;
  return m;
}

// ---- Calling window procedures ---------------------------------------------

thread_local int tInExceptionHandler = 0;

void DefaultExceptionHandler(HWND, UINT) {
  if (HWND c = GetCapture()) SendMessageW(c, WM_CANCELMODE, 0, 0);
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception in a window procedure\n");
  }
}

void HandleProcException(HWND hwnd, UINT msg) {
  if (tInExceptionHandler > 0) {
    // An exception while reporting one: only say so.
    std::fprintf(stderr, "Exception while handling an exception of a window procedure\n");
    return;
  }
  ++tInExceptionHandler;
  TWndProcExceptionHandler handler;
  {
    std::lock_guard<std::mutex> g(S().lock);
    handler = S().exceptionHandler;
  }
  try {
    if (handler) {
      handler(hwnd, msg);
    } else {
      DefaultExceptionHandler(hwnd, msg);
    }
  } catch (...) {
    std::fprintf(stderr, "Exception in the handler of window-procedure exceptions\n");
  }
  --tInExceptionHandler;
}

WNDPROC ProcOf(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  return w ? w->proc : nullptr;
}

LRESULT CallGuarded(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = ProcOf(hwnd);
  if (!proc) return 0;
  try {
    return proc(hwnd, msg, wParam, lParam);
  } catch (...) {
    HandleProcException(hwnd, msg);
    return 0;
  }
}

// Handles the messages other threads sent to the calling thread.
void ProcessSent(TThreadQueue& q) {
  for (;;) {
    std::shared_ptr<TSentMessage> s;
    {
      std::lock_guard<std::mutex> g(q.m);
      if (q.sent.empty()) return;
      s = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT result = 0;
    auto w = FindWindow(s->hwnd);
    if (w && w->thread == q.threadId) result = CallGuarded(s->hwnd, s->msg, s->wParam, s->lParam);
    CompleteSent(s, result);
  }
}

// ---- Reading the queue ------------------------------------------------------

bool Matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
  if (m.message == WM_QUIT) return true;
  if (hwnd == -1) {
    if (m.hwnd != 0) return false;
  } else if (hwnd != 0 && m.hwnd != hwnd) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

bool TakePosted(TThreadQueue& q, MSG* out, HWND hwnd, UINT first, UINT last, bool remove,
                uint64_t* version) {
  std::lock_guard<std::mutex> g(q.m);
  *version = q.version;
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (Matches(it->msg, hwnd, first, last)) {
      *out = it->msg;
      if (remove) {
        if (it->keys) in_winMessages::tThreadKeys = std::move(it->keys);
        q.posted.erase(it);
      }
      return true;
    }
  }
  if (q.quitPending) {
    MSG m;
    m.message = WM_QUIT;
    m.wParam = static_cast<WPARAM>(static_cast<int64_t>(q.quitCode));
    m.time = Now();
    *out = m;
    if (remove) q.quitPending = false;
    return true;
  }
  return false;
}

bool TakePaint(DWORD thread, MSG* out, HWND hwnd, UINT first, UINT last) {
  if (!(first == 0 && last == 0) && !(WM_PAINT >= first && WM_PAINT <= last)) return false;
  if (hwnd == -1) return false;
  std::lock_guard<std::mutex> g(S().lock);
  for (auto& [h, w] : S().windows) {
    if (w->thread != thread || !w->invalid || w->destroying) continue;
    if (hwnd != 0 && h != hwnd) continue;
    MSG m;
    m.hwnd = h;
    m.message = WM_PAINT;
    m.time = Now();
    m.pt = S().cursor;
    *out = m;
    return true;
  }
  return false;
}

void PumpSDL() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) TranslateSDLEvent(e);
}

// Drivers without input of their own (offscreen, dummy): SDL cannot sleep
// on them and polls its queue every millisecond instead.
bool VideoDriverWaits() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return !driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0);
}

// The video thread's sleep until something may have come: SDL input, or a
// change of its queue (version is the queue's version at its last look).
// On a driver without input the queue's own condition is waited on; SDL's
// events (its wake-up event, the quit a signal leaves pending) are read
// before and after. The time-out bounds the cost of a missed wake-up.
void WaitOnVideoThread(TThreadQueue& q, uint64_t version, int64_t ms) {
  SDL_Event e;
  if (VideoDriverWaits()) {
    if (SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(ms, 100)))) TranslateSDLEvent(e);
    return;
  }
  PumpSDL();
  {
    std::unique_lock<std::mutex> l(q.m);
    q.cv.wait_for(l, std::chrono::milliseconds(std::min<int64_t>(ms, 100)), [&] { return q.version != version; });
  }
  PumpSDL();
}

// One look at the queue; false when nothing matched. version receives the
// queue's version before the look, for a wait without lost wake-ups.
bool PeekOnce(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove, uint64_t* version) {
  TThreadQueue& q = CurrentQueue();
  ProcessSent(q);
  if (IsVideoThread()) PumpSDL();
  if (TakePosted(q, msg, hwnd, first, last, remove, version)) return true;
  return TakePaint(q.threadId, msg, hwnd, first, last);
}

bool CheckFilterWindow(HWND hwnd) {
  if (hwnd == 0 || hwnd == -1 || IsWindow(hwnd)) return true;
  SetError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// ---- SDL events into messages -----------------------------------------------

HWND HwndOfSDL(uint32_t id) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().sdlWindows.find(id);
  return it == S().sdlWindows.end() ? 0 : it->second;
}

// The key state after the input translated so far; before any input, the
// lock keys' toggles as SDL found them.
TKeysRef LiveKeysLocked() {
  if (!S().keys) {
    auto k = std::make_shared<TKeyboardState>();
    const uint16_t mods = SDL_WasInit(SDL_INIT_VIDEO) ? static_cast<uint16_t>(SDL_GetModState()) : 0;
    if (mods & KMOD_CAPS) k->keys[VK_CAPITAL] = 1;
    if (mods & KMOD_NUM) k->keys[VK_NUMLOCK] = 1;
    if (mods & KMOD_SCROLL) k->keys[VK_SCROLL] = 1;
    S().keys = std::move(k);
  }
  return S().keys;
}

// Changes the live key state by change (which edits a copy).
template <class F>
void ChangeKeysLocked(F change) {
  auto k = std::make_shared<TKeyboardState>(*LiveKeysLocked());
  change(*k);
  S().keys = std::move(k);
}

// Posts an input message to the owner thread of a window, with the key
// state as the input translated so far left it.
void PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TThreadQueue> q;
  TKeysRef keys;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w) return;
    auto it = S().queues.find(w->thread);
    if (it == S().queues.end()) return;
    q = it->second;
    keys = LiveKeysLocked();
  }
  PostToQueue(*q, MakeMsg(hwnd, msg, wParam, lParam), false, std::move(keys));
}

// MK_SHIFT and MK_CONTROL of the live key state (the state of the input
// translated so far, not SDL's, which is already past the events pumped
// after this one).
WPARAM KeyFlags() {
  std::lock_guard<std::mutex> g(S().lock);
  const TKeysRef k = LiveKeysLocked();
  WPARAM f = 0;
  if (k->keys[VK_SHIFT] & 0x80) f |= MK_SHIFT;
  if (k->keys[VK_CONTROL] & 0x80) f |= MK_CONTROL;
  return f;
}

// The virtual key of a mouse button bit.
UINT ButtonKey(uint32_t bit) {
  switch (bit) {
    case MK_LBUTTON: return VK_LBUTTON;
    case MK_RBUTTON: return VK_RBUTTON;
    case MK_MBUTTON: return VK_MBUTTON;
    case MK_XBUTTON1: return VK_XBUTTON1;
    case MK_XBUTTON2: return VK_XBUTTON2;
    default: return 0;
  }
}

uint32_t ButtonBit(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return MK_LBUTTON;
    case SDL_BUTTON_RIGHT: return MK_RBUTTON;
    case SDL_BUTTON_MIDDLE: return MK_MBUTTON;
    case SDL_BUTTON_X1: return MK_XBUTTON1;
    case SDL_BUTTON_X2: return MK_XBUTTON2;
    default: return 0;
  }
}

// Where a mouse message goes: the capture window, else the window under the
// mouse; the point becomes that window's client point. False when no window
// of ours is concerned.
bool MouseTarget(HWND under, int32_t x, int32_t y, HWND* target, POINT* client, UINT* classStyle) {
  std::lock_guard<std::mutex> g(S().lock);
  auto uw = FindWindowLocked(under);
  POINT screen{x, y};
  if (uw) {
    screen.x = uw->rect.left + x;
    screen.y = uw->rect.top + y;
    S().cursor = screen;
    S().mouseWindow = under;
  }
  HWND t = S().capture ? S().capture : under;
  auto tw = FindWindowLocked(t);
  if (!tw) return false;
  *target = t;
  client->x = screen.x - tw->rect.left;
  client->y = screen.y - tw->rect.top;
  *classStyle = tw->cls ? tw->cls->wc.style : 0;
  return true;
}

void TranslateMouseButton(const SDL_MouseButtonEvent& b, bool down) {
  HWND target = 0;
  POINT pt;
  UINT classStyle = 0;
  HWND under = HwndOfSDL(b.windowID);
  uint32_t bit = ButtonBit(b.button);
  uint32_t buttons;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (down) {
      S().buttons |= bit;
    } else {
      S().buttons &= ~bit;
    }
    buttons = S().buttons;
    if (UINT vk = ButtonKey(bit)) ChangeKeysLocked([&](TKeyboardState& k) { k.keys[vk] = down ? 0x80 : 0; });
  }
  if (!MouseTarget(under, b.x, b.y, &target, &pt, &classStyle)) return;
  UINT base;
  WORD xButton = 0;
  switch (b.button) {
    case SDL_BUTTON_LEFT: base = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: base = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: base = WM_MBUTTONDOWN; break;
    case SDL_BUTTON_X1: base = WM_XBUTTONDOWN; xButton = XBUTTON1; break;
    case SDL_BUTTON_X2: base = WM_XBUTTONDOWN; xButton = XBUTTON2; break;
    default: return;
  }
  UINT msg = base + 1;  // up
  if (down) {
    // Every second click of a series is a double click, for classes that ask.
    bool dbl = b.clicks >= 2 && b.clicks % 2 == 0 && (classStyle & CS_DBLCLKS);
    msg = dbl ? base + 2 : base;
  }
  WPARAM wp = buttons | KeyFlags();
  if (xButton) wp |= static_cast<WPARAM>(xButton) << 16;
  PostToWindow(target, msg, wp, MAKELPARAM(pt.x, pt.y));
}

void TranslateMouseMotion(const SDL_MouseMotionEvent& m) {
  HWND target = 0;
  POINT pt;
  UINT classStyle = 0;
  if (!MouseTarget(HwndOfSDL(m.windowID), m.x, m.y, &target, &pt, &classStyle)) return;
  uint32_t buttons;
  {
    std::lock_guard<std::mutex> g(S().lock);
    buttons = S().buttons;
  }
  WPARAM wp = buttons | KeyFlags();
  PostToWindow(target, WM_MOUSEMOVE, wp, MAKELPARAM(pt.x, pt.y));
}

void TranslateWheel(const SDL_MouseWheelEvent& w) {
  HWND under = HwndOfSDL(w.windowID);
  float dy = w.preciseY != 0 ? w.preciseY : static_cast<float>(w.y);
  float dx = w.preciseX != 0 ? w.preciseX : static_cast<float>(w.x);
  if (w.direction == SDL_MOUSEWHEEL_FLIPPED) {
    dy = -dy;
    dx = -dx;
  }
  int32_t stepsY = 0;
  int32_t stepsX = 0;
  POINT screen;
  uint32_t buttons;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto uw = FindWindowLocked(under);
    if (!uw) return;
    screen.x = uw->rect.left + w.mouseX;
    screen.y = uw->rect.top + w.mouseY;
    S().cursor = screen;
    // Fractions of a notch are kept for the next event, so that smooth
    // scrolling adds up to whole 1/120 units.
    S().wheelRestY += dy * WHEEL_DELTA;
    S().wheelRestX += dx * WHEEL_DELTA;
    S().wheelRestY = std::clamp(S().wheelRestY, -32000.0f, 32000.0f);
    S().wheelRestX = std::clamp(S().wheelRestX, -32000.0f, 32000.0f);
    stepsY = static_cast<int32_t>(S().wheelRestY);
    stepsX = static_cast<int32_t>(S().wheelRestX);
    S().wheelRestY -= static_cast<float>(stepsY);
    S().wheelRestX -= static_cast<float>(stepsX);
    buttons = S().buttons;
  }
  WPARAM flags = buttons | KeyFlags();
  LPARAM lp = MAKELPARAM(screen.x, screen.y);
  if (stepsY != 0) PostToWindow(under, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int32_t>(flags), stepsY), lp);
  if (stepsX != 0) PostToWindow(under, WM_MOUSEHWHEEL, MAKEWPARAM(static_cast<int32_t>(flags), stepsX), lp);
}

struct TKeyInfo {
  UINT vk;
  uint8_t scan;
  bool extended;
};

// Virtual key, set-1 scan code and extended flag of an SDL scancode; vk 0
// when the key has no Windows counterpart.
TKeyInfo KeyOfScancode(SDL_Scancode sc, bool numLock) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    static const uint8_t scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    return {static_cast<UINT>('A' + (sc - SDL_SCANCODE_A)), scans[sc - SDL_SCANCODE_A], false};
  }
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
    return {static_cast<UINT>('1' + (sc - SDL_SCANCODE_1)), static_cast<uint8_t>(0x02 + (sc - SDL_SCANCODE_1)), false};
  if (sc == SDL_SCANCODE_0) return {'0', 0x0B, false};
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10)
    return {VK_F1 + (sc - SDL_SCANCODE_F1), static_cast<uint8_t>(0x3B + (sc - SDL_SCANCODE_F1)), false};
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F23)
    return {VK_F1 + 12 + (sc - SDL_SCANCODE_F13), static_cast<uint8_t>(0x64 + (sc - SDL_SCANCODE_F13)), false};
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_0) {
    // Keypad digits: with Num Lock off they are the navigation keys, as
    // Windows reports them (without the extended flag).
    static const uint8_t scans[10] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52};
    static const UINT nav[10] = {VK_END, VK_DOWN, VK_NEXT, VK_LEFT, VK_CLEAR,
                                 VK_RIGHT, VK_HOME, VK_UP, VK_PRIOR, VK_INSERT};
    int i = sc - SDL_SCANCODE_KP_1;
    int digit = (i + 1) % 10;
    return {numLock ? VK_NUMPAD0 + digit : nav[i], scans[i], false};
  }
  switch (sc) {
    case SDL_SCANCODE_RETURN: return {VK_RETURN, 0x1C, false};
    case SDL_SCANCODE_ESCAPE: return {VK_ESCAPE, 0x01, false};
    case SDL_SCANCODE_BACKSPACE: return {VK_BACK, 0x0E, false};
    case SDL_SCANCODE_TAB: return {VK_TAB, 0x0F, false};
    case SDL_SCANCODE_SPACE: return {VK_SPACE, 0x39, false};
    case SDL_SCANCODE_MINUS: return {VK_OEM_MINUS, 0x0C, false};
    case SDL_SCANCODE_EQUALS: return {VK_OEM_PLUS, 0x0D, false};
    case SDL_SCANCODE_LEFTBRACKET: return {VK_OEM_4, 0x1A, false};
    case SDL_SCANCODE_RIGHTBRACKET: return {VK_OEM_6, 0x1B, false};
    case SDL_SCANCODE_BACKSLASH: return {VK_OEM_5, 0x2B, false};
    case SDL_SCANCODE_NONUSHASH: return {VK_OEM_5, 0x2B, false};
    case SDL_SCANCODE_SEMICOLON: return {VK_OEM_1, 0x27, false};
    case SDL_SCANCODE_APOSTROPHE: return {VK_OEM_7, 0x28, false};
    case SDL_SCANCODE_GRAVE: return {VK_OEM_3, 0x29, false};
    case SDL_SCANCODE_COMMA: return {VK_OEM_COMMA, 0x33, false};
    case SDL_SCANCODE_PERIOD: return {VK_OEM_PERIOD, 0x34, false};
    case SDL_SCANCODE_SLASH: return {VK_OEM_2, 0x35, false};
    case SDL_SCANCODE_NONUSBACKSLASH: return {VK_OEM_102, 0x56, false};
    case SDL_SCANCODE_CAPSLOCK: return {VK_CAPITAL, 0x3A, false};
    case SDL_SCANCODE_F11: return {VK_F1 + 10, 0x57, false};
    case SDL_SCANCODE_F12: return {VK_F1 + 11, 0x58, false};
    case SDL_SCANCODE_F24: return {VK_F24, 0x76, false};
    case SDL_SCANCODE_PRINTSCREEN: return {VK_SNAPSHOT, 0x37, true};
    case SDL_SCANCODE_SCROLLLOCK: return {VK_SCROLL, 0x46, false};
    case SDL_SCANCODE_PAUSE: return {VK_PAUSE, 0x45, false};
    case SDL_SCANCODE_INSERT: return {VK_INSERT, 0x52, true};
    case SDL_SCANCODE_HOME: return {VK_HOME, 0x47, true};
    case SDL_SCANCODE_PAGEUP: return {VK_PRIOR, 0x49, true};
    case SDL_SCANCODE_DELETE: return {VK_DELETE, 0x53, true};
    case SDL_SCANCODE_END: return {VK_END, 0x4F, true};
    case SDL_SCANCODE_PAGEDOWN: return {VK_NEXT, 0x51, true};
    case SDL_SCANCODE_RIGHT: return {VK_RIGHT, 0x4D, true};
    case SDL_SCANCODE_LEFT: return {VK_LEFT, 0x4B, true};
    case SDL_SCANCODE_DOWN: return {VK_DOWN, 0x50, true};
    case SDL_SCANCODE_UP: return {VK_UP, 0x48, true};
    case SDL_SCANCODE_NUMLOCKCLEAR: return {VK_NUMLOCK, 0x45, true};
    case SDL_SCANCODE_KP_DIVIDE: return {VK_DIVIDE, 0x35, true};
    case SDL_SCANCODE_KP_MULTIPLY: return {VK_MULTIPLY, 0x37, false};
    case SDL_SCANCODE_KP_MINUS: return {VK_SUBTRACT, 0x4A, false};
    case SDL_SCANCODE_KP_PLUS: return {VK_ADD, 0x4E, false};
    case SDL_SCANCODE_KP_ENTER: return {VK_RETURN, 0x1C, true};
    case SDL_SCANCODE_KP_PERIOD: return {numLock ? VK_DECIMAL : VK_DELETE, 0x53, false};
    case SDL_SCANCODE_KP_CLEAR: return {VK_CLEAR, 0x4C, false};
    case SDL_SCANCODE_APPLICATION: return {VK_APPS, 0x5D, true};
    case SDL_SCANCODE_MENU: return {VK_APPS, 0x5D, true};
    case SDL_SCANCODE_HELP: return {VK_HELP, 0, false};
    case SDL_SCANCODE_SELECT: return {VK_SELECT, 0, false};
    case SDL_SCANCODE_EXECUTE: return {VK_EXECUTE, 0, false};
    case SDL_SCANCODE_SLEEP: return {VK_SLEEP, 0x5F, true};
    case SDL_SCANCODE_LCTRL: return {VK_CONTROL, 0x1D, false};
    case SDL_SCANCODE_RCTRL: return {VK_CONTROL, 0x1D, true};
    case SDL_SCANCODE_LSHIFT: return {VK_SHIFT, 0x2A, false};
    case SDL_SCANCODE_RSHIFT: return {VK_SHIFT, 0x36, false};
    case SDL_SCANCODE_LALT: return {VK_MENU, 0x38, false};
    case SDL_SCANCODE_RALT: return {VK_MENU, 0x38, true};
    case SDL_SCANCODE_LGUI: return {VK_LWIN, 0x5B, true};
    case SDL_SCANCODE_RGUI: return {VK_RWIN, 0x5C, true};
    case SDL_SCANCODE_AUDIOMUTE: return {VK_VOLUME_MUTE, 0x20, true};
    case SDL_SCANCODE_VOLUMEDOWN: return {VK_VOLUME_DOWN, 0x2E, true};
    case SDL_SCANCODE_VOLUMEUP: return {VK_VOLUME_UP, 0x30, true};
    case SDL_SCANCODE_AUDIONEXT: return {VK_MEDIA_NEXT_TRACK, 0x19, true};
    case SDL_SCANCODE_AUDIOPREV: return {VK_MEDIA_PREV_TRACK, 0x10, true};
    case SDL_SCANCODE_AUDIOSTOP: return {VK_MEDIA_STOP, 0x24, true};
    case SDL_SCANCODE_AUDIOPLAY: return {VK_MEDIA_PLAY_PAUSE, 0x22, true};
    case SDL_SCANCODE_AC_BACK: return {VK_BROWSER_BACK, 0x6A, true};
    case SDL_SCANCODE_AC_FORWARD: return {VK_BROWSER_FORWARD, 0x69, true};
    case SDL_SCANCODE_AC_REFRESH: return {VK_BROWSER_REFRESH, 0x67, true};
    case SDL_SCANCODE_AC_STOP: return {VK_BROWSER_STOP, 0x68, true};
    case SDL_SCANCODE_AC_SEARCH: return {VK_BROWSER_SEARCH, 0x65, true};
    case SDL_SCANCODE_AC_BOOKMARKS: return {VK_BROWSER_FAVORITES, 0x66, true};
    case SDL_SCANCODE_AC_HOME: return {VK_BROWSER_HOME, 0x32, true};
    default: return {0, 0, false};
  }
}

void TranslateKey(const SDL_KeyboardEvent& k, bool down) {
  uint16_t mods = k.keysym.mod;
  gKeyMods.store(mods);
  TKeyInfo key = KeyOfScancode(k.keysym.scancode, (mods & KMOD_NUM) != 0);
  // Letters and digits follow the keyboard layout, as their virtual keys do.
  SDL_Keycode kc = k.keysym.sym;
  if (kc >= SDLK_a && kc <= SDLK_z) key.vk = static_cast<UINT>('A' + (kc - SDLK_a));
  else if (kc >= SDLK_0 && kc <= SDLK_9 && k.keysym.scancode != SDL_SCANCODE_KP_0 &&
           !(k.keysym.scancode >= SDL_SCANCODE_KP_1 && k.keysym.scancode <= SDL_SCANCODE_KP_9))
    key.vk = static_cast<UINT>('0' + (kc - SDLK_0));
  {
    std::lock_guard<std::mutex> g(S().lock);
    ChangeKeysLocked([&](TKeyboardState& s) {
      if (key.vk != 0) s.keys[key.vk] = static_cast<uint8_t>((s.keys[key.vk] & 1) | (down ? 0x80 : 0));
      // Modifiers, left, right and either, and the lock toggles follow the
      // modifier state that came with the event.
      auto set = [&](UINT vk, bool on) { s.keys[vk] = static_cast<uint8_t>((s.keys[vk] & 1) | (on ? 0x80 : 0)); };
      set(VK_LSHIFT, mods & KMOD_LSHIFT);
      set(VK_RSHIFT, mods & KMOD_RSHIFT);
      set(VK_SHIFT, mods & KMOD_SHIFT);
      set(VK_LCONTROL, mods & KMOD_LCTRL);
      set(VK_RCONTROL, mods & KMOD_RCTRL);
      set(VK_CONTROL, mods & KMOD_CTRL);
      set(VK_LMENU, mods & KMOD_LALT);
      set(VK_RMENU, mods & KMOD_RALT);
      set(VK_MENU, mods & KMOD_ALT);
      set(VK_LWIN, mods & KMOD_LGUI);
      set(VK_RWIN, mods & KMOD_RGUI);
      auto toggle = [&](UINT vk, bool on) { s.keys[vk] = static_cast<uint8_t>((s.keys[vk] & 0x80) | (on ? 1 : 0)); };
      toggle(VK_CAPITAL, mods & KMOD_CAPS);
      toggle(VK_NUMLOCK, mods & KMOD_NUM);
      toggle(VK_SCROLL, mods & KMOD_SCROLL);
    });
  }
  HWND hwnd = HwndOfSDL(k.windowID);
  if (!hwnd) {
    std::lock_guard<std::mutex> g(S().lock);
    hwnd = S().focus;
  }
  if (!hwnd) return;
  if (key.vk == 0) return;
  bool alt = (mods & KMOD_ALT) != 0;
  bool ctrl = (mods & KMOD_CTRL) != 0;
  // Alt (without Ctrl, which makes AltGr) and F10 give the "system" keys.
  bool sys = (key.vk == VK_MENU && !ctrl) || (alt && !ctrl) || key.vk == VK_F10;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  uint32_t lp = 1u | (static_cast<uint32_t>(key.scan) << 16);
  if (key.extended) lp |= 1u << 24;
  if (alt) lp |= 1u << 29;
  if (!down || k.repeat) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  PostToWindow(hwnd, msg, key.vk, static_cast<LPARAM>(lp));
}

// The window whose input method is composing, 0 when none (video thread).
HWND gComposingWindow = 0;

HWND TextTarget(uint32_t windowID) {
  HWND hwnd = HwndOfSDL(windowID);
  if (!hwnd) {
    std::lock_guard<std::mutex> g(S().lock);
    hwnd = S().focus;
  }
  return hwnd;
}

void EndComposition() {
  if (HWND h = std::exchange(gComposingWindow, HWND(0))) PostToWindow(h, WM_IME_ENDCOMPOSITION, 0, 0);
}

void TranslateText(const SDL_TextInputEvent& t) {
  HWND hwnd = TextTarget(t.windowID);
  if (!hwnd) return;
  String text = FromUTF8(std::string_view(t.text, strnlen(t.text, sizeof(t.text))));
  uint16_t mods = gKeyMods.load();
  bool sys = (mods & KMOD_ALT) && !(mods & KMOD_CTRL);
  for (char16_t c : text) PostToWindow(hwnd, sys ? WM_SYSCHAR : WM_CHAR, c, 1);
  // A commit ends the composition after its characters, as on Windows.
  EndComposition();
}

// Pre-edit text, when an input method still reports it: only the start and
// the end of a composition are passed on; the text itself arrives as text
// input when committed.
void TranslateEditing(uint32_t windowID, bool empty) {
  HWND hwnd = TextTarget(windowID);
  if (empty) {
    EndComposition();
    return;
  }
  if (!hwnd || gComposingWindow == hwnd) return;
  EndComposition();
  gComposingWindow = hwnd;
  PostToWindow(hwnd, WM_IME_STARTCOMPOSITION, 0, 0);
}

void SendIfWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsWindow(hwnd)) SendMessageW(hwnd, msg, wParam, lParam);
}

WPARAM SizeKind(const TWindowRec& w) {
  return w.minimized ? SIZE_MINIMIZED : w.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

// Hands the window manager the smallest size the window procedure accepts, so
// an edge dragged on X11 stops there. The procedure answers through
// WM_SIZING: a collapsed rectangle comes back grown to the minimum (windows
// that do not care leave it empty). On the video thread only.
void GiveMinTrackSize(HWND hwnd) {
  SDL_Window* sdl;
  RECT r;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w || !w->sdl || w->destroying || w->minimized || w->maximized) return;
    sdl = w->sdl;
    r = {w->rect.left, w->rect.top, w->rect.left, w->rect.top};
  }
  SendIfWindow(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&r));
  // SDL takes no 0 ("no minimum"); 1 is the same for a window.
  const auto side = [](int64_t v) { return int(std::clamp<int64_t>(v, 1, 1 << 16)); };
  const int minW = side(int64_t(r.right) - r.left), minH = side(int64_t(r.bottom) - r.top);
  int curW = 0, curH = 0;
  SDL_GetWindowMinimumSize(sdl, &curW, &curH);
  if (std::max(curW, 1) != minW || std::max(curH, 1) != minH) SDL_SetWindowMinimumSize(sdl, minW, minH);
}

void TranslateWindowEvent(const SDL_WindowEvent& e) {
  HWND hwnd = HwndOfSDL(e.windowID);
  if (!hwnd) return;
  struct TAfter {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
  };
  std::vector<TAfter> send;
  bool invalidate = false;
  bool resized = false;  // by the window manager, from the normal state
  RECT proposed{};
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w) return;
    int32_t width = w->rect.right - w->rect.left;
    int32_t height = w->rect.bottom - w->rect.top;
    switch (e.event) {
      // Whether a window is visible is the program's own state, set by
      // ShowWindow before SDL is asked; SDL's reports of it come later and
      // change nothing. On X11 a window the window manager unmaps (minimized,
      // or read as unmapped while the manager takes it over after the map
      // wait) is reported hidden and minimized; on Windows a minimized window
      // stays visible, and a modal form stays open.
      case SDL_WINDOWEVENT_SHOWN:
        invalidate = true;
        break;
      case SDL_WINDOWEVENT_HIDDEN:
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        invalidate = true;
        break;
      case SDL_WINDOWEVENT_MOVED:
        if (e.data1 != w->rect.left || e.data2 != w->rect.top) {
          w->rect = {e.data1, e.data2, e.data1 + width, e.data2 + height};
          if (!w->minimized && !w->maximized) w->normalRect = w->rect;
          send.push_back({WM_MOVE, 0, MAKELPARAM(e.data1, e.data2)});
        }
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (e.data1 != width || e.data2 != height) {
          w->rect.right = w->rect.left + e.data1;
          w->rect.bottom = w->rect.top + e.data2;
          if (!w->minimized && !w->maximized) w->normalRect = w->rect;
          send.push_back({WM_SIZE, SizeKind(*w), MAKELPARAM(e.data1, e.data2)});
          invalidate = true;
          resized = !w->minimized && !w->maximized;
          proposed = w->rect;
        }
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
        if (!w->minimized) {
          w->restoreToMaximized = w->maximized;
          w->minimized = true;
          w->maximized = false;
          send.push_back({WM_SIZE, SIZE_MINIMIZED, 0});
        }
        break;
      case SDL_WINDOWEVENT_MAXIMIZED:
        if (!w->maximized) {
          w->maximized = true;
          w->minimized = false;
          send.push_back({WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(width, height)});
        }
        break;
      case SDL_WINDOWEVENT_RESTORED:
        // A full-screen window the window manager no longer counts as
        // maximized is still full screen: restoring it would give it its
        // normal bounds while it covers the monitor.
        if (w->fullScreen && !w->minimized) break;
        if (w->minimized || w->maximized) {
          w->minimized = false;
          w->maximized = false;
          send.push_back({WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height)});
          invalidate = true;
        }
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: {
        HWND prev = S().focus;
        if (prev == hwnd) break;
        S().active = hwnd;
        S().focus = hwnd;
        send.push_back({WM_ACTIVATE, WA_ACTIVE, prev});
        send.push_back({WM_SETFOCUS, static_cast<WPARAM>(prev), 0});
        break;
      }
      case SDL_WINDOWEVENT_FOCUS_LOST:
        if (S().focus != hwnd && S().active != hwnd) break;
        if (S().focus == hwnd) S().focus = 0;
        if (S().active == hwnd) S().active = 0;
        send.push_back({WM_ACTIVATE, WA_INACTIVE, 0});
        send.push_back({WM_KILLFOCUS, 0, 0});
        break;
      case SDL_WINDOWEVENT_CLOSE:
        send.push_back({WM_CLOSE, 0, 0});
        break;
      case SDL_WINDOWEVENT_LEAVE:
        if (S().mouseWindow == hwnd) S().mouseWindow = 0;
        send.push_back({WM_MOUSELEAVE, 0, 0});
        break;
      default:
        break;
    }
    w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | (w->minimized ? WS_MINIMIZE : 0) |
               (w->maximized ? WS_MAXIMIZE : 0);
  }
  if (e.event == SDL_WINDOWEVENT_SHOWN || e.event == SDL_WINDOWEVENT_EXPOSED ||
      e.event == SDL_WINDOWEVENT_RESTORED)
    ApplyDeferredWindowState(SDL_GetWindowFromID(e.windowID));
  // The procedure may refuse a size the window manager chose (too small):
  // the window then goes back to the bounds it answers, and the refused size
  // is never reported.
  RECT adjusted = proposed;
  if (resized) {
    SendIfWindow(hwnd, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&adjusted));
    if (adjusted.left != proposed.left || adjusted.top != proposed.top || adjusted.right != proposed.right ||
        adjusted.bottom != proposed.bottom) {
      send.erase(std::remove_if(send.begin(), send.end(), [](const TAfter& a) { return a.msg == WM_SIZE; }),
                 send.end());
    } else {
      resized = false;
    }
  }
  for (const TAfter& a : send) SendIfWindow(hwnd, a.msg, a.wParam, a.lParam);
  if (resized && IsWindow(hwnd))
    MoveWindow(hwnd, adjusted.left, adjusted.top, int32_t(std::clamp<int64_t>(int64_t(adjusted.right) - adjusted.left, 0, INT32_MAX)),
               int32_t(std::clamp<int64_t>(int64_t(adjusted.bottom) - adjusted.top, 0, INT32_MAX)), TRUE);
  if (invalidate) InvalidateRect(hwnd, nullptr, TRUE);
  if (e.event == SDL_WINDOWEVENT_SHOWN || e.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
      e.event == SDL_WINDOWEVENT_RESTORED)
    GiveMinTrackSize(hwnd);
}

// ---- Windows ----------------------------------------------------------------

void SyncStyleBits(TWindowRec& w) {
  w.style = (w.style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE)) | (w.visible ? WS_VISIBLE : 0) |
            (w.minimized ? WS_MINIMIZE : 0) | (w.maximized ? WS_MAXIMIZE : 0);
}

bool IsTopLevel(DWORD style, HWND parent) { return !(style & WS_CHILD) && parent != HWND_MESSAGE; }

// Top-level windows are no larger than the desktop, as the system's maximum
// tracking size keeps them on Windows; X servers refuse sides above 32,767.
// Without a display nothing limits them.
void ClampToDesktop(int32_t& width, int32_t& height) {
  const int cx = GetSystemMetrics(SM_CXVIRTUALSCREEN), cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (cx > 0) width = std::min(width, int32_t(cx));
  if (cy > 0) height = std::min(height, int32_t(cy));
}

// A hidden SDL window for a top-level window of these styles.
SDL_Window* MakeSDLWindow(const String& title, const RECT& r, DWORD style, DWORD exStyle) {
  const uint32_t flags = SDL_WINDOW_HIDDEN | SDLFlagsOfStyle(style, exStyle);
  UseSDLWindowSurfaces();
  // A click that brings a window to the front reaches it, as on Windows
  // (WM_MOUSEACTIVATE's default answer, see DefWindowProcW below). SDL's X11
  // back end would drop a click handled within 10 ms of the window's focus
  // arriving, which on a busy machine is any click made as it comes back.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_Window* window = SDL_CreateWindow(ToUTF8(title).c_str(), r.left, r.top, std::max(1, r.right - r.left),
                                        std::max(1, r.bottom - r.top), flags);
  // Black, not what lay behind the window, until its first frame at a new
  // size: a switch into full screen showed the window manager's white frame.
  SetX11BlackBackground(window);
  return window;
}

// The SDL window of the top-level window that owns hwnd (an owner that is a
// child window stands for its top-level ancestor); nil when not owned.
SDL_Window* OwnerSDLWindowLocked(const TWindowRec& w) {
  if (!w.parent) return nullptr;
  auto o = FindWindowLocked(w.parent);
  for (int depth = 0; o && (o->style & WS_CHILD) && o->parent && depth < 64; ++depth) o = FindWindowLocked(o->parent);
  return o ? o->sdl : nullptr;
}

// An owned top-level window is transient for its owner's window, so the
// window manager keeps it above the owner (video thread; X11 only).
void ApplyOwnerToSDL(HWND hwnd) {
  if (!IsVideoThread()) return;
  SDL_Window* sdl = nullptr;
  SDL_Window* owner = nullptr;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto w = FindWindowLocked(hwnd);
    if (!w || !w->sdl || w->messageOnly || !IsTopLevel(w->style, w->parent)) return;
    sdl = w->sdl;
    owner = OwnerSDLWindowLocked(*w);
  }
  SetX11TransientFor(sdl, owner);
}

// Makes the SDL window of a top-level window shown for the first time; on
// the video thread only. The handle keeps its number; the SDL id is mapped
// to it.
void EnsureSDLWindow(HWND hwnd) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w || w->sdl || w->messageOnly || !IsTopLevel(w->style, w->parent) || !MayUseVideoHere()) return;
  RECT r;
  String title;
  DWORD style;
  DWORD exStyle;
  {
    std::lock_guard<std::mutex> g(S().lock);
    r = w->normalRect;
    title = w->text;
    style = w->style;
    exStyle = w->exStyle;
  }
  SDL_Window* sdl = MakeSDLWindow(title, r, style, exStyle);
  if (!sdl) return;
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> g(S().lock);
    w->sdl = sdl;
    w->sdlId = SDL_GetWindowID(sdl);
    S().sdlWindows[w->sdlId] = hwnd;
    // Windows owned by this one that got their SDL windows first.
    for (const auto& [h, other] : S().windows)
      if (other->parent == hwnd && other->sdl && IsTopLevel(other->style, other->parent)) owned.push_back(h);
  }
  ApplyOwnerToSDL(hwnd);
  for (HWND h : owned) ApplyOwnerToSDL(h);
}

// The window manager's full-screen state of an SDL window (video thread).
// On an offscreen display of a size set for it the window keeps its bounds:
// SDL would size it to the display it knows.
void SetSDLFullScreen(SDL_Window* sdl, bool fullScreen) {
  if (OffscreenDisplaySizeSet()) return;
  SDL_SetWindowFullscreen(sdl, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

// Applies the window's flags to its SDL window (video thread).
void ApplyToSDL(const std::shared_ptr<TWindowRec>& w) {
  SDL_Window* sdl;
  bool visible, minimized, maximized, fullScreen;
  {
    std::lock_guard<std::mutex> g(S().lock);
    sdl = w->sdl;
    visible = w->visible;
    minimized = w->minimized;
    maximized = w->maximized;
    fullScreen = w->fullScreen;
  }
  if (!sdl || !IsVideoThread()) return;
  if (!visible) {
    SDL_HideWindow(sdl);
    return;
  }
  ShowSDLWindow(sdl);
  if (minimized) {
    SDL_MinimizeWindow(sdl);
  } else if (maximized) {
    // A maximized window fills the work area also without a sizing frame.
    // SDL pins a fixed-size window to its size (equal minimum and maximum),
    // and the window manager then grows only its frame, leaving the window
    // at its old size in the corner of it until it is sized.
    if (!(SDL_GetWindowFlags(sdl) & SDL_WINDOW_RESIZABLE)) SDL_SetWindowResizable(sdl, SDL_TRUE);
    SDL_MaximizeWindow(sdl);
  } else {
    RestoreSDLWindow(sdl);
  }
  // Asked for while the window had no SDL window yet (it is made when first
  // shown).
  if (!minimized && fullScreen != ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN) != 0))
    SetSDLFullScreen(sdl, fullScreen);
}

bool OwnedByCaller(const std::shared_ptr<TWindowRec>& w) {
  return w && w->thread == GetCurrentThreadId();
}

}  // namespace

// ---- Threads -----------------------------------------------------------------

DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// ---- Classes -----------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW& wc) {
  if (!wc.lpszClassName || !*wc.lpszClassName || !wc.lpfnWndProc) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  String name(wc.lpszClassName);
  String key = CaseFoldCopy(name);
  std::lock_guard<std::mutex> g(S().lock);
  if (S().classes.count(key)) {
    SetError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<TClassRec>();
  c->wc = wc;
  c->name = name;
  c->wc.lpszClassName = c->name.c_str();
  if (wc.lpszMenuName) {
    c->menuName = wc.lpszMenuName;
    c->wc.lpszMenuName = c->menuName.c_str();
  }
  if (S().nextAtom == 0xFFFF) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  c->atom = S().nextAtom++;
  S().classes[key] = c;
  return c->atom;
}

BOOL UnregisterClassW(StringView className, HINSTANCE) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().classes.find(CaseFoldCopy(className));
  if (it == S().classes.end()) {
    SetError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (it->second->windows > 0) {
    SetError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  S().classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, StringView className, WNDCLASSW* wc) {
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().classes.find(CaseFoldCopy(className));
  if (it == S().classes.end()) {
    SetError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (wc) *wc = it->second->wc;
  return TRUE;
}

// ---- Windows -----------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, StringView className, StringView windowName, DWORD style,
                     int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* param) {
  CurrentQueue();
  auto w = std::make_shared<TWindowRec>();
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().classes.find(CaseFoldCopy(className));
    if (it == S().classes.end()) {
      SetError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    if (parent != 0 && parent != HWND_MESSAGE && !FindWindowLocked(parent)) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    w->cls = it->second;
    w->proc = it->second->wc.lpfnWndProc;
    // A child is placed in its parent's client coordinates; rectangles are
    // kept on the screen.
    if ((style & WS_CHILD) && parent != HWND_MESSAGE) {
      if (auto pw = FindWindowLocked(parent)) {
        w->rect.left = pw->rect.left;
        w->rect.top = pw->rect.top;
      }
    }
  }
  w->thread = GetCurrentThreadId();
  w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w->exStyle = exStyle;
  w->parent = parent == HWND_MESSAGE ? 0 : parent;
  w->messageOnly = parent == HWND_MESSAGE;
  w->instance = instance;
  w->id = (style & WS_CHILD) ? menu : 0;
  w->text = String(windowName);
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  width = std::max(0, width);
  height = std::max(0, height);
  if (IsTopLevel(style, parent)) ClampToDesktop(width, height);
  w->rect = {w->rect.left + x, w->rect.top + y, w->rect.left + x + width, w->rect.top + y + height};
  w->normalRect = w->rect;

  if (IsTopLevel(style, parent) && (style & WS_VISIBLE) && MayUseVideoHere()) {
    // Shown from the start: the handle is the SDL window's id.
    w->sdl = MakeSDLWindow(w->text, w->rect, style, exStyle);
    if (w->sdl) w->sdlId = SDL_GetWindowID(w->sdl);
  }
  {
    std::lock_guard<std::mutex> g(S().lock);
    HWND h = w->sdlId;
    if (h == 0 || h >= kFirstMessageWindow || S().windows.count(h)) {
      while (S().windows.count(S().nextMessageWindow)) ++S().nextMessageWindow;
      h = S().nextMessageWindow++;
    }
    w->hwnd = h;
    if (w->sdlId) S().sdlWindows[w->sdlId] = h;
    S().windows[h] = w;
    ++w->cls->windows;
  }
  HWND hwnd = w->hwnd;

  String cls(className);
  CREATESTRUCTW cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = w->text.c_str();
  cs.lpszClass = cls.c_str();
  cs.dwExStyle = exStyle;
  LPARAM csp = reinterpret_cast<LPARAM>(&cs);
  if (!CallGuarded(hwnd, WM_NCCREATE, 0, csp) || CallGuarded(hwnd, WM_CREATE, 0, csp) == -1) {
    DestroyWindow(hwnd);
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsWindow(hwnd)) return 0;
  SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_VISIBLE) {
    int32_t cmd = (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW;
    ShowWindow(hwnd, cmd);
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!OwnedByCaller(w)) {
    SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(S().lock);
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (auto& [h, c] : S().windows)
      if (c->parent == hwnd && !c->destroying) children.push_back(h);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (w->visible && w->sdl) {
    SDL_HideWindow(w->sdl);
  }
  CallGuarded(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindow(c);
  CallGuarded(hwnd, WM_NCDESTROY, 0, 0);
  SDL_Window* sdl = nullptr;
  {
    std::lock_guard<std::mutex> g(S().lock);
    sdl = w->sdl;
    w->sdl = nullptr;
    if (w->sdlId) S().sdlWindows.erase(w->sdlId);
    if (w->cls) --w->cls->windows;
    S().windows.erase(hwnd);
    S().clipboardListeners.erase(hwnd);
    if (S().active == hwnd) S().active = 0;
    if (S().focus == hwnd) S().focus = 0;
    if (S().mouseWindow == hwnd) S().mouseWindow = 0;
    if (S().capture == hwnd) S().capture = 0;
  }
  if (sdl && SDL_WasInit(SDL_INIT_VIDEO)) SDL_DestroyWindow(sdl);
  TThreadQueue& q = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(q.m);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [hwnd](const TPosted& p) { return p.msg.hwnd == hwnd; }),
                   q.posted.end());
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto w = FoundWindow(hwnd);
  if (!w) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return w->thread;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int32_t index) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FoundWindowLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return static_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return w->parent;
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int32_t index, LONG_PTR value) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    auto w = FoundWindow(hwnd);
    if (!w) return 0;
    STYLESTRUCT ss;
    {
      std::lock_guard<std::mutex> g(S().lock);
      ss.styleOld = index == GWL_STYLE ? w->style : w->exStyle;
    }
    ss.styleNew = static_cast<DWORD>(value);
    WPARAM wp = static_cast<WPARAM>(static_cast<int64_t>(index));
    SendMessageW(hwnd, WM_STYLECHANGING, wp, reinterpret_cast<LPARAM>(&ss));
    {
      std::lock_guard<std::mutex> g(S().lock);
      if (index == GWL_STYLE) {
        // Visibility and the window state change through ShowWindow only.
        const DWORD kept = WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE;
        w->style = (ss.styleNew & ~kept) | (w->style & kept);
      } else {
        w->exStyle = ss.styleNew;
      }
    }
    SendMessageW(hwnd, WM_STYLECHANGED, wp, reinterpret_cast<LPARAM>(&ss));
    return static_cast<LONG_PTR>(ss.styleOld);
  }
  if (index == GWLP_HWNDPARENT) {
    LONG_PTR old = 0;
    {
      std::lock_guard<std::mutex> g(S().lock);
      auto w = FoundWindowLocked(hwnd);
      if (!w) return 0;
      old = w->parent;
      w->parent = value;
    }
    ApplyOwnerToSDL(hwnd);
    return old;
  }
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FoundWindowLocked(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      if (value == 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = static_cast<LONG_PTR>(w->instance);
      w->instance = static_cast<HINSTANCE>(value);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      SetError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  return w ? w->parent : 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
      SDL_Window* sdl = nullptr;
      String copy;
      {
        std::lock_guard<std::mutex> g(S().lock);
        auto w = FindWindowLocked(hwnd);
        if (!w) return FALSE;
        w->text = text ? String(text) : String();
        copy = w->text;
        sdl = w->sdl;
      }
      if (sdl && IsVideoThread()) SDL_SetWindowTitle(sdl, ToUTF8(copy).c_str());
      return TRUE;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(S().lock);
      auto w = FindWindowLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_GETTEXT: {
      char16_t* buffer = reinterpret_cast<char16_t*>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::lock_guard<std::mutex> g(S().lock);
      auto w = FindWindowLocked(hwnd);
      if (!w) {
        buffer[0] = 0;
        return 0;
      }
      size_t n = std::min<size_t>(w->text.size(), static_cast<size_t>(wParam) - 1);
      std::copy_n(w->text.data(), n, buffer);
      buffer[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_PAINT:
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      return 1;
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    default:
      return 0;
  }
}

BOOL SetWindowTextW(HWND hwnd, StringView text) {
  if (!IsWindow(hwnd)) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  String copy(text);
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())) ? TRUE : FALSE;
}

int32_t GetWindowTextLengthW(HWND hwnd) {
  return static_cast<int32_t>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

int32_t GetWindowTextW(HWND hwnd, char16_t* buffer, int32_t maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  buffer[0] = 0;
  return static_cast<int32_t>(
      SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

BOOL ShowWindow(HWND hwnd, int32_t cmdShow) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasVisible, visibleChanged, stateChanged;
  WPARAM sizeKind;
  LPARAM sizeParam;
  {
    std::lock_guard<std::mutex> g(S().lock);
    wasVisible = w->visible;
    bool wasMin = w->minimized, wasMax = w->maximized;
    switch (cmdShow) {
      case SW_HIDE:
        w->visible = false;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
      case SW_SHOWMINNOACTIVE:
        if (!w->minimized) w->restoreToMaximized = w->maximized;
        w->visible = true;
        w->minimized = true;
        w->maximized = false;
        break;
      case SW_SHOWMAXIMIZED:
        w->visible = true;
        w->minimized = false;
        w->maximized = true;
        break;
      case SW_RESTORE:
        w->visible = true;
        if (w->minimized) {
          w->minimized = false;
          w->maximized = w->restoreToMaximized;
        } else {
          w->maximized = false;
        }
        break;
      case SW_SHOWNORMAL:
      case SW_SHOWNOACTIVATE:
      case SW_SHOWDEFAULT:
        w->visible = true;
        w->minimized = false;
        w->maximized = false;
        break;
      case SW_SHOW:
      case SW_SHOWNA:
        w->visible = true;
        break;
      default:
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SyncStyleBits(*w);
    visibleChanged = w->visible != wasVisible;
    stateChanged = w->minimized != wasMin || w->maximized != wasMax;
    sizeKind = SizeKind(*w);
    sizeParam = MAKELPARAM(w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
  }
  if (w->visible && !w->sdl) EnsureSDLWindow(hwnd);
  if (visibleChanged) SendMessageW(hwnd, WM_SHOWWINDOW, w->visible ? 1 : 0, 0);
  if (stateChanged) SendMessageW(hwnd, WM_SIZE, sizeKind, sizeKind == SIZE_MINIMIZED ? 0 : sizeParam);
  ApplyToSDL(w);
  if (w->visible && visibleChanged) InvalidateRect(hwnd, nullptr, TRUE);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  return w && w->minimized ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  return w && w->maximized ? TRUE : FALSE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp) {
  if (!wp) return FALSE;
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FoundWindowLocked(hwnd);
  if (!w) return FALSE;
  wp->length = 44;
  wp->flags = w->minimized && w->restoreToMaximized ? WPF_RESTORETOMAXIMIZED : 0;
  wp->showCmd = static_cast<UINT>(w->minimized   ? SW_SHOWMINIMIZED
                                  : w->maximized ? SW_SHOWMAXIMIZED
                                                 : SW_SHOWNORMAL);
  wp->ptMinPosition = {-1, -1};
  wp->ptMaxPosition = {-1, -1};
  wp->rcNormalPosition = w->normalRect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp) {
  if (!wp || wp->length != 44) {
    SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool normal;
  {
    std::lock_guard<std::mutex> g(S().lock);
    w->normalRect = wp->rcNormalPosition;
    if (wp->flags & WPF_RESTORETOMAXIMIZED) w->restoreToMaximized = true;
    normal = !w->minimized && !w->maximized;
  }
  const RECT& r = wp->rcNormalPosition;
  if (normal) MoveWindow(hwnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  ShowWindow(hwnd, static_cast<int32_t>(wp->showCmd));
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FoundWindowLocked(hwnd);
  if (!w) return FALSE;
  if (w->minimized) {
    // Where Windows parks minimised windows.
    *rect = {-32000, -32000, -32000 + 160, -32000 + 28};
  } else {
    *rect = w->rect;
  }
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FoundWindowLocked(hwnd);
  if (!w) return FALSE;
  *rect = w->minimized ? RECT{} : RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  if (!pt) return FALSE;
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  pt->x += w->rect.left;
  pt->y += w->rect.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  if (!pt) return FALSE;
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  pt->x -= w->rect.left;
  pt->y -= w->rect.top;
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, BOOL) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  width = std::max(0, width);
  height = std::max(0, height);
  if (!w->messageOnly && IsTopLevel(w->style, w->parent)) ClampToDesktop(width, height);
  bool moved = false, sized = false, normal;
  SDL_Window* sdl;
  WPARAM kind;
  {
    std::lock_guard<std::mutex> g(S().lock);
    normal = !w->minimized && !w->maximized;
    POINT origin;
    if (w->style & WS_CHILD) {
      if (auto pw = FindWindowLocked(w->parent)) origin = {pw->rect.left, pw->rect.top};
    }
    RECT r{origin.x + x, origin.y + y, origin.x + x + width, origin.y + y + height};
    if (w->minimized) {
      w->normalRect = r;
    } else {
      moved = r.left != w->rect.left || r.top != w->rect.top;
      sized = width != w->rect.right - w->rect.left || height != w->rect.bottom - w->rect.top;
      w->rect = r;
      if (normal) w->normalRect = r;
    }
    sdl = w->sdl;
    kind = SizeKind(*w);
  }
  if (sdl && IsVideoThread() && !w->minimized) {
    // Sized before it is moved: the window manager shows each step, and a
    // window moved first into the corner of the screen, as into full screen,
    // showed its old frame there at the old size until the second step. A
    // window sized first shows black (its background) where it grew.
    SDL_SetWindowSize(sdl, std::max(1, width), std::max(1, height));
    SDL_SetWindowPosition(sdl, x, y);
  }
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (sized) {
    SendMessageW(hwnd, WM_SIZE, kind, MAKELPARAM(width, height));
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  return TRUE;
}

HWND WindowFromPoint(POINT pt) {
  std::lock_guard<std::mutex> g(S().lock);
  auto inside = [&](const TWindowRec& w) {
    return w.visible && !w.minimized && !w.messageOnly && IsTopLevel(w.style, w.parent) && pt.x >= w.rect.left &&
           pt.x < w.rect.right && pt.y >= w.rect.top && pt.y < w.rect.bottom;
  };
  if (auto m = FindWindowLocked(S().mouseWindow); m && inside(*m)) return m->hwnd;
  HWND best = 0;
  for (auto& [h, w] : S().windows)
    if (inside(*w) && (best == 0 || h > best)) best = h;  // the newest wins
  return best;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  DWORD thread;
  {
    std::lock_guard<std::mutex> g(S().lock);
    auto w = FoundWindowLocked(hwnd);
    if (!w) return FALSE;
    // The invalid area is one rectangle (the union), cut to the client.
    const int32_t cw = w->rect.right - w->rect.left, ch = w->rect.bottom - w->rect.top;
    RECT r{0, 0, cw, ch};
    if (rect) {
      r.left = std::max(r.left, rect->left);
      r.top = std::max(r.top, rect->top);
      r.right = std::min(r.right, rect->right);
      r.bottom = std::min(r.bottom, rect->bottom);
    }
    if (r.left >= r.right || r.top >= r.bottom) return TRUE;
    RECT& u = w->invalidRect;
    if (!w->invalid) {
      u = r;
    } else {
      u = {std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right), std::max(u.bottom, r.bottom)};
      return TRUE;
    }
    w->invalid = true;
    thread = w->thread;
  }
  NotifyThread(thread);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  // One rectangle cannot hold a difference: only a rectangle covering the
  // invalid area validates it.
  const RECT& u = w->invalidRect;
  if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom)) {
    w->invalid = false;
    w->invalidRect = RECT{};
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  if (!w) {
    if (rect) *rect = RECT{};
    return FALSE;
  }
  if (rect) *rect = w->invalid ? w->invalidRect : RECT{};
  return w->invalid ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) return FALSE;
  bool invalid;
  {
    std::lock_guard<std::mutex> g(S().lock);
    invalid = w->invalid;
  }
  if (invalid) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  HWND prev;
  SDL_Window* sdl = nullptr;
  {
    std::lock_guard<std::mutex> g(S().lock);
    prev = S().capture;
    S().capture = hwnd;
    if (auto w = FindWindowLocked(hwnd)) sdl = w->sdl;
  }
  if (sdl && IsVideoThread()) SDL_CaptureMouse(SDL_TRUE);
  if (prev && prev != hwnd) SendIfWindow(prev, WM_CAPTURECHANGED, 0, hwnd);
  return prev;
}

BOOL ReleaseCapture() {
  HWND prev;
  {
    std::lock_guard<std::mutex> g(S().lock);
    prev = S().capture;
    S().capture = 0;
  }
  if (prev) {
    if (IsVideoThread()) SDL_CaptureMouse(SDL_FALSE);
    SendIfWindow(prev, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().capture;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().active;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> g(S().lock);
  return S().focus;
}

// ---- Messages ----------------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TThreadQueue> q;
  if (hwnd == 0) {
    q = tQueue.queue;
    if (!q) {
      CurrentQueue();
      q = tQueue.queue;
    }
  } else {
    std::lock_guard<std::mutex> g(S().lock);
    auto w = FoundWindowLocked(hwnd);
    if (!w) return FALSE;
    auto it = S().queues.find(w->thread);
    if (it == S().queues.end()) {
      SetError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q = it->second;
  }
  return PostToQueue(*q, MakeMsg(hwnd, msg, wParam, lParam), false) ? TRUE : FALSE;
}

SHORT GetKeyState(int32_t vk) {
  if (vk < 0 || vk > 255) return 0;
  TKeysRef k = in_winMessages::tThreadKeys;
  if (!k) {
    // No input message taken on this thread yet: the state as translated.
    std::lock_guard<std::mutex> g(S().lock);
    k = LiveKeysLocked();
  }
  const uint8_t b = k->keys[static_cast<size_t>(vk)];
  return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 1));
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto q = FindQueue(threadId);
  if (!q) {
    SetError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostToQueue(*q, MakeMsg(0, msg, wParam, lParam), false) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (OwnedByCaller(w)) return CallGuarded(hwnd, msg, wParam, lParam);
  auto target = FindQueue(w->thread);
  if (!target) return 0;
  TThreadQueue& self = CurrentQueue();
  auto s = std::make_shared<TSentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  s->sender = tQueue.queue;
  {
    std::lock_guard<std::mutex> g(target->m);
    if (!target->alive) return 0;
    target->sent.push_back(s);
    ++target->version;
  }
  Notify(*target);
  // Wait, answering what is sent to this thread meanwhile, so that two
  // threads sending to each other do not lock up.
  for (;;) {
    ProcessSent(self);
    std::unique_lock<std::mutex> l(self.m);
    if (s->done) return s->result;
    if (!self.sent.empty()) continue;
    uint64_t v = self.version;
    self.cv.wait(l, [&] { return s->done || self.version != v; });
    if (s->done) return s->result;
  }
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (OwnedByCaller(w)) {
    CallGuarded(hwnd, msg, wParam, lParam);
    return TRUE;
  }
  auto target = FindQueue(w->thread);
  if (!target) return FALSE;
  auto s = std::make_shared<TSentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  {
    std::lock_guard<std::mutex> g(target->m);
    if (!target->alive) return FALSE;
    target->sent.push_back(s);
    ++target->version;
  }
  Notify(*target);
  return TRUE;
}

void PostQuitMessage(int32_t exitCode) {
  TThreadQueue& q = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(q.m);
    q.quitPending = true;
    q.quitCode = exitCode;
    ++q.version;
  }
  Notify(q);
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last) {
  if (!msg || !CheckFilterWindow(hwnd)) return -1;
  TThreadQueue& q = CurrentQueue();
  for (;;) {
    uint64_t version = 0;
    if (PeekOnce(msg, hwnd, first, last, true, &version)) return msg->message == WM_QUIT ? 0 : 1;
    if (IsVideoThread()) {
      // SDL input and the wake-up event of posters both end this wait.
      WaitOnVideoThread(q, version, 100);
    } else {
      std::unique_lock<std::mutex> l(q.m);
      q.cv.wait(l, [&] { return q.version != version; });
    }
  }
}

BOOL SetWindowFullScreen(HWND hwnd, BOOL fullScreen) {
  std::shared_ptr<TWindowRec> w = FindWindow(hwnd);
  if (!w) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  SDL_Window* sdl;
  {
    std::lock_guard<std::mutex> g(S().lock);
    w->fullScreen = fullScreen != FALSE;
    sdl = w->sdl;
  }
  if (sdl && IsVideoThread()) SetSDLFullScreen(sdl, fullScreen != FALSE);
  return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const void* handles, BOOL /*waitAll*/, DWORD ms, DWORD /*wakeMask*/) {
  if (count != 0 || handles) {
    SetError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  TThreadQueue& q = CurrentQueue();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    uint64_t version = 0;
    MSG msg;
    if (PeekOnce(&msg, 0, 0, 0, false, &version)) return WAIT_OBJECT_0;
    int64_t left = INT32_MAX;
    if (ms != INFINITE_WAIT) {
      left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
    }
    if (IsVideoThread()) {
      // SDL input and the wake-up event of posters both end this wait.
      WaitOnVideoThread(q, version, left);
    } else {
      std::unique_lock<std::mutex> l(q.m);
      q.cv.wait_for(l, std::chrono::milliseconds(std::min<int64_t>(left, 100)), [&] { return q.version != version; });
    }
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT removeFlags) {
  if (!msg || !CheckFilterWindow(hwnd)) return FALSE;
  uint64_t version = 0;
  return PeekOnce(msg, hwnd, first, last, (removeFlags & PM_REMOVE) != 0, &version) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  // The modifiers of the key message itself.
  bool ctrl = GetKeyState(VK_CONTROL) < 0;
  bool alt = GetKeyState(VK_MENU) < 0;
  UINT vk = static_cast<UINT>(msg->wParam);
  char16_t c = 0;
  switch (vk) {
    // Ctrl+Backspace gives DEL, as on Windows.
    case VK_BACK: c = ctrl && !alt ? 127 : 8; break;
    case VK_TAB: c = 9; break;
    case VK_RETURN: c = 13; break;
    case VK_ESCAPE: c = 27; break;
    default:
      // Control characters: SDL's text input has none.
      if (ctrl && !alt && vk >= 'A' && vk <= 'Z') c = static_cast<char16_t>(vk - 'A' + 1);
      break;
  }
  if (c == 0) return FALSE;
  MSG m = *msg;
  m.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  m.wParam = c;
  return PostToQueue(CurrentQueue(), m, true) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || msg->hwnd == 0) return 0;
  std::shared_ptr<TWindowRec> w = FindWindow(msg->hwnd);
  if (!w || !OwnedByCaller(w)) return 0;
  LRESULT r = CallGuarded(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  return r;
}

UINT RegisterWindowMessageW(StringView name) {
  if (name.empty()) {
    SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  String key = CaseFoldCopy(name);
  std::lock_guard<std::mutex> g(S().lock);
  auto it = S().registeredMessages.find(key);
  if (it != S().registeredMessages.end()) return it->second;
  if (S().nextRegisteredMessage > 0xFFFF) {
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT n = S().nextRegisteredMessage++;
  S().registeredMessages[key] = n;
  return n;
}

BOOL AddClipboardFormatListener(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  if (!FindWindowLocked(hwnd)) {
    SetError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  S().clipboardListeners.insert(hwnd);
  return TRUE;
}

BOOL RemoveClipboardFormatListener(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  return S().clipboardListeners.erase(hwnd) ? TRUE : FALSE;
}

int32_t MessageBoxW(HWND owner, StringView text, StringView caption, UINT type) {
  std::string t = ToUTF8(text);
  std::string c = ToUTF8(caption);
  UINT buttonsKind = type & 0xF;
  int32_t fallback = buttonsKind == MB_OK ? IDOK : buttonsKind == MB_YESNO ? IDNO : IDCANCEL;
  if (!IsVideoThread() && SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    return fallback;
  }
  std::vector<SDL_MessageBoxButtonData> buttons;
  auto add = [&](int32_t id, const char* label, uint32_t flags) {
    buttons.push_back({flags, id, label});
  };
  const uint32_t kReturn = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
  const uint32_t kEscape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  switch (buttonsKind) {
    case MB_OKCANCEL: add(IDOK, "OK", kReturn); add(IDCANCEL, "Cancel", kEscape); break;
    case MB_YESNOCANCEL: add(IDYES, "Yes", kReturn); add(IDNO, "No", 0); add(IDCANCEL, "Cancel", kEscape); break;
    case MB_YESNO: add(IDYES, "Yes", kReturn); add(IDNO, "No", kEscape); break;
    case MB_RETRYCANCEL: add(IDRETRY, "Retry", kReturn); add(IDCANCEL, "Cancel", kEscape); break;
    default: add(IDOK, "OK", kReturn | kEscape); break;
  }
  SDL_MessageBoxData data;
  std::memset(&data, 0, sizeof(data));
  UINT icon = type & 0xF0;
  data.flags = icon == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
               : icon == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                        : SDL_MESSAGEBOX_INFORMATION;
  data.window = IsVideoThread() ? GetSDLWindow(owner) : nullptr;
  data.title = c.c_str();
  data.message = t.c_str();
  data.numbuttons = static_cast<int>(buttons.size());
  data.buttons = buttons.data();
  int chosen = 0;
  if (SDL_ShowMessageBox(&data, &chosen) != 0 || chosen < 0) {
    std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
    return fallback;
  }
  return chosen;
}

TWndProcExceptionHandler SetWndProcExceptionHandler(TWndProcExceptionHandler handler) {
  std::lock_guard<std::mutex> g(S().lock);
  return std::exchange(S().exceptionHandler, std::move(handler));
}

SDL_Window* GetSDLWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(S().lock);
  auto w = FindWindowLocked(hwnd);
  return w ? w->sdl : nullptr;
}

HWND WindowFromSDLWindowID(uint32_t windowId) { return HwndOfSDL(windowId); }

int ScancodeOfVirtualKey(UINT vk) {
  if (vk == 0) return 0;
  for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc)
    if (KeyOfScancode(static_cast<SDL_Scancode>(sc), true).vk == vk) return sc;
  return 0;
}

DWORD GetVideoThreadId() { return gVideoThread.load(); }

void TranslateSDLEvent(const SDL_Event& e) {
  uint32_t wake = gWakeEvent.load();
  if (wake != 0 && e.type == wake) {
    gWakePending.store(false);
    return;
  }
  switch (e.type) {
    case SDL_MOUSEMOTION:
      if (e.motion.which != SDL_TOUCH_MOUSEID) TranslateMouseMotion(e.motion);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.which != SDL_TOUCH_MOUSEID) TranslateMouseButton(e.button, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEWHEEL:
      if (e.wheel.which != SDL_TOUCH_MOUSEID) TranslateWheel(e.wheel);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      TranslateKey(e.key, e.type == SDL_KEYDOWN);
      break;
    case SDL_TEXTINPUT:
      TranslateText(e.text);
      break;
    case SDL_TEXTEDITING:
      TranslateEditing(e.edit.windowID, e.edit.text[0] == 0);
      break;

    case SDL_WINDOWEVENT:
      TranslateWindowEvent(e.window);
      break;
    case SDL_QUIT:
      // SIGINT or SIGTERM: the loops of the video thread end as on WM_QUIT,
      // and the program ends through its own clean-up.
      PostQuitMessage(0);
      break;
    case SDL_CLIPBOARDUPDATE: {
      // Another program's text raises the sequence number; our own does not
      // raise it twice.
      NoteSystemClipboardChange();
      std::vector<HWND> listeners;
      {
        std::lock_guard<std::mutex> g(S().lock);
        listeners.assign(S().clipboardListeners.begin(), S().clipboardListeners.end());
      }
      for (HWND h : listeners) PostMessageW(h, WM_CLIPBOARDUPDATE, 0, 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace win32
