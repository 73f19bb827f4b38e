/*
 * These tests drive the Win32-style message layer from window creation to message handling and
 * check what a window procedure receives. Each fixture registers one window class whose procedure
 * logs chosen messages. A test then posts, sends or pushes SDL events, pumps the queue and
 * compares the log or the message it took. The first groups run without SDL, on hidden windows and
 * plain threads; the later ones start SDL's offscreen video driver and feed it synthetic events.
 * The log is shared by all tests, so it must be cleared before the steps a test measures.
 */
#include "platform/win32/winMessages.h"
#include "platform/win32/winWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/SdlInputEvents.h"

namespace in_winMessagesTest {

using namespace win32;
using sdl_test::ButtonEvent;
using sdl_test::KeyEvent;

namespace {

// What a test window procedure saw, in order.
struct TSeen {
  UINT msg;
  WPARAM wParam;
  // For key messages it packs the repeat count, scan code and flag bits; for mouse messages it
  // packs two signed 16-bit coordinates.
  LPARAM lParam;
  // GetKeyState while the message was handled, for input messages.
  SHORT ctrl = 0, shift = 0, p = 0, lbutton = 0;
};

// The log has no lock. Tests that read it handle their messages on the test's own thread, and a
// new test that handles them elsewhere must join that thread before reading.
std::vector<TSeen>& Seen() {
  static std::vector<TSeen> seen;
  return seen;
}

// Atomic because a window procedure runs on the thread that owns the window, which need not be the
// thread that reads this value.
std::atomic<DWORD> gHandlerThread{0};

// Logs first and acts second, so even the message that throws leaves an entry. The key states are
// read inside the call, because they belong to the message being handled and may differ once the
// next one is taken.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  gHandlerThread = GetCurrentThreadId();
  // Messages outside this list, such as WM_PAINT, still reach DefWindowProcW but leave no entry.
  // Tests compare exact counts and positions in the log, so widening the filter can break them.
  if (msg >= WM_USER || msg == WM_CHAR || msg == WM_SYSCHAR || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
      (msg >= WM_MOUSEFIRST && msg <= WM_MOUSEHWHEEL) || msg == WM_SIZE || msg == WM_MOVE ||
      msg == WM_CLOSE || msg == WM_SHOWWINDOW || msg == WM_ACTIVATE || msg == WM_CAPTURECHANGED ||
      msg == WM_MOUSELEAVE || msg == WM_IME_STARTCOMPOSITION || msg == WM_IME_ENDCOMPOSITION)
    Seen().push_back({msg, wParam, lParam, GetKeyState(VK_CONTROL), GetKeyState(VK_SHIFT), GetKeyState('P'),
                      GetKeyState(VK_LBUTTON)});
  if (msg == WM_USER + 50) throw std::runtime_error("boom");
  // The answer depends on the argument, so a sender can tell that its own value reached the
  // handler: 21 comes back as 42.
  if (msg == WM_USER + 51) return static_cast<LRESULT>(wParam) * 2;
  if (msg == WM_CLOSE) return 0;  // kept open: the test decides
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

const char16_t kClass[] = u"TestMessagesWindow";

// Registers the test class (double clicks on) and unregisters it after.
class MessageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is a static that outlives each test, so entries of the test before would otherwise
    // be counted here.
    Seen().clear();
    WNDCLASSW wc;
    // Without this style a second quick press would arrive as another WM_LBUTTONDOWN and not as
    // WM_LBUTTONDBLCLK.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassW(wc), 0);
  }
  // The order matters: a class cannot be unregistered while it has windows, so they go first. The
  // last loop discards what is still queued without dispatching it, so the next test starts with
  // an empty queue on this thread.
  void TearDown() override {
    for (HWND h : made_) DestroyWindow(h);
    EXPECT_TRUE(UnregisterClassW(kClass, 0));
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    }
  }
  // Every window starts at (10, 20) with size 200 x 100, and later tests compute screen
  // coordinates from that corner. Only handles that were really created are kept for TearDown.
  HWND Make(DWORD style = 0, HWND parent = 0) {
    HWND h = CreateWindowExW(0, kClass, u"caption", style, 10, 20, 200, 100, parent, 0, 0, nullptr);
    if (h) made_.push_back(h);
    return h;
  }
  // Runs until the queue is empty, so messages posted by a handler during the loop are handled
  // too. TranslateMessage must come before the dispatch, since it turns key presses such as Enter
  // into character messages.
  void Drain() {
    MSG m;
    while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // Has no lock. A test that calls Make on another thread must not touch this list until that
  // thread has finished with it.
  std::vector<HWND> made_;
};

// ---- Queue, classes, procedures (no SDL) ------------------------------------

using MessageQueue = MessageFixture;

TEST_F(MessageQueue, HiddenWindowsTakeHandlesFromTheirOwnRange) {
  HWND a = Make();
  HWND b = Make();
  // A window without an SDL window cannot borrow an SDL id as its handle, so its handle comes from
  // a separate range that starts at this constant.
  EXPECT_GE(a, kFirstMessageWindow);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetSDLWindow(a), nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(a, nullptr), GetCurrentThreadId());
  EXPECT_EQ(GetWindowThreadProcessId(0x7FFFFFFF, nullptr), 0u);
  // This call must fail, and the class must stay registered: TearDown unregisters it itself and
  // expects that to succeed.
  EXPECT_FALSE(UnregisterClassW(kClass, 0));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
}

// Each error code is read directly after the call that failed, because a later call may replace
// the thread's last error.
TEST_F(MessageQueue, ClassRegistrationErrors) {
  WNDCLASSW wc;
  wc.lpfnWndProc = &RecordingProc;
  wc.lpszClassName = u"testmessageswindow";  // names compare without case
  EXPECT_EQ(RegisterClassW(wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 0, 0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", 0));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

// The wParam values 1 to 4 number the messages in the order they were posted, so each check shows
// which one was taken. The filters pull them out as 2, 3, 4 and then 1.
TEST_F(MessageQueue, PeekMessageRangesAndFilters) {
  HWND a = Make();
  HWND b = Make();
  ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostMessageW(b, WM_MOUSEMOVE, 2, 0));
  ASSERT_TRUE(PostMessageW(0, WM_USER + 2, 3, 0));  // thread message
  ASSERT_TRUE(PostMessageW(a, WM_KEYDOWN, 4, 0));
  MSG m;
  // A range takes the first message inside it, wherever it stands.
  ASSERT_TRUE(PeekMessageW(&m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  // PM_NOREMOVE leaves the message in place, so the next peek finds the same one; only after
  // PM_REMOVE does the mouse range come up empty.
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_FALSE(PeekMessageW(&m, 0, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  // -1 takes only messages without window; a handle only its own.
  ASSERT_TRUE(PeekMessageW(&m, -1, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(PeekMessageW(&m, a, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(m.wParam, 4u);
  // The mouse move was the only message for b and is already gone, while the one for a still
  // waits; a filter on b must not return it.
  EXPECT_FALSE(PeekMessageW(&m, b, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  // A handle that is not a window.
  EXPECT_FALSE(PostMessageW(0x7FFFFFFF, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // An error gives -1, which counts as true in a plain loop condition. That is why several loops
  // here test for a result greater than 0.
  EXPECT_EQ(GetMessageW(&m, 0x7FFFFFFF, 0, 0), -1);
}

// The quit request is made before the post and still comes out after it: it is held back until no
// posted message is left.
TEST_F(MessageQueue, QuitComesAfterPostedMessagesAndIgnoresFilters) {
  HWND a = Make();
  PostQuitMessage(7);
  PostMessageW(a, WM_USER + 1, 0, 0);
  MSG m;
  ASSERT_EQ(GetMessageW(&m, 0, 0, 0), 1);
  EXPECT_EQ(m.message, WM_USER + 1);
  // The quit request passes any range and window filter, once.
  ASSERT_TRUE(PeekMessageW(&m, a, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  // GetMessageW returns 0 for WM_QUIT, which ends a message loop, and the exit code 7 travels in
  // wParam.
  ASSERT_EQ(GetMessageW(&m, a, WM_MOUSEFIRST, WM_MOUSELAST), 0);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
}

// The window is invalidated before the post, yet the posted message comes first. WM_PAINT stands
// for the window's invalid area and not for a queue entry, so PM_REMOVE does not use it up.
TEST_F(MessageQueue, PaintComesWhenNothingElseWaitsAndStaysUntilValidated) {
  HWND a = Make();
  ASSERT_TRUE(InvalidateRect(a, nullptr, TRUE));
  PostMessageW(a, WM_USER + 1, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));  // not yet validated
  EXPECT_EQ(m.message, WM_PAINT);
  DispatchMessageW(&m);  // DefWindowProcW validates
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueue, RegisteredMessagesAreStablePerName) {
  UINT a = RegisterWindowMessageW(u"TestMessageA");
  // Registered messages live in 0xC000 to 0xFFFF, apart from the WM_USER numbers. Names compare
  // without case, and an empty name is refused with 0.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(u"testmessagea"), a);
  EXPECT_NE(RegisterWindowMessageW(u"TestMessageB"), a);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
}


// A window procedure is a plain function and cannot capture anything, so the procedure to chain to
// has to be kept in a global.
WNDPROC gPrev = nullptr;
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Adding one before passing the message on makes the chain visible in the result: 5 becomes 6
  // here and RecordingProc doubles it to 12.
  if (msg == WM_USER + 51) return CallWindowProcW(gPrev, hwnd, msg, wParam + 1, lParam);
  return CallWindowProcW(gPrev, hwnd, msg, wParam, lParam);
}

TEST_F(MessageQueue, SubclassingChainsToThePreviousProcedure) {
  HWND a = Make();
  EXPECT_EQ(SendMessageW(a, WM_USER + 51, 5, 0), 10);
  // The call returns the procedure it replaces. It has to be kept, both for SubclassProc to call
  // and for putting it back below.
  gPrev = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
  EXPECT_EQ(gPrev, &RecordingProc);
  EXPECT_EQ(SendMessageW(a, WM_USER + 51, 5, 0), 12);
  SetWindowLongPtrW(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gPrev));
  EXPECT_EQ(SendMessageW(a, WM_USER + 51, 5, 0), 10);
  // Text and user data of the window.
  EXPECT_TRUE(SetWindowTextW(a, u"Hello"));
  char16_t buf[4];
  EXPECT_EQ(GetWindowTextLengthW(a), 5);
  // The size of 4 includes the terminating zero, so three characters fit and the count returned
  // leaves the terminator out.
  EXPECT_EQ(GetWindowTextW(a, buf, 4), 3);
  EXPECT_EQ(String(buf), u"Hel");
  // The return value is the previous user data, which is 0 on a new window, and not a success
  // flag.
  EXPECT_EQ(SetWindowLongPtrW(a, GWLP_USERDATA, 42), 0);
  EXPECT_EQ(GetWindowLongPtrW(a, GWLP_USERDATA), 42);
}

TEST_F(MessageQueue, ExceptionsStopAtTheWindowProcedure) {
  HWND a = Make();
  HWND seenWindow = 0;
  UINT seenMsg = 0;
  std::string text;
  // The handler runs while the exception is still being handled, so the bare throw can raise it
  // again and read its text. It captures locals by reference and therefore must be replaced before
  // this test returns.
  auto prev = SetWndProcExceptionHandler([&](HWND h, UINT m) {
    seenWindow = h;
    seenMsg = m;
    try {
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    }
  });
  PostMessageW(a, WM_USER + 50, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  // The exception must not leave DispatchMessageW. The message counts as answered with 0, and
  // SendMessageW below behaves the same way.
  EXPECT_EQ(DispatchMessageW(&m), 0);
  EXPECT_EQ(seenWindow, a);
  EXPECT_EQ(seenMsg, WM_USER + 50);
  EXPECT_EQ(text, "boom");
  EXPECT_EQ(SendMessageW(a, WM_USER + 50, 0, 0), 0);
  // Putting the earlier handler back also prepares the next check, which needs the default one in
  // charge.
  SetWndProcExceptionHandler(prev);
  // The default handler cancels the capture.
  SetCapture(a);
  Seen().clear();
  EXPECT_EQ(SendMessageW(a, WM_USER + 50, 0, 0), 0);
  EXPECT_EQ(GetCapture(), 0);
}

// The user message is posted first, but the character made from Enter is taken ahead of it, so a
// key's character stays next to its key and does not wait behind older posts.
TEST_F(MessageQueue, TranslateMessagePostsControlCharactersFirst) {
  HWND a = Make();
  PostMessageW(a, WM_USER + 1, 0, 0);
  MSG key;
  key.hwnd = a;
  key.message = WM_KEYDOWN;
  key.wParam = VK_RETURN;
  EXPECT_TRUE(TranslateMessage(&key));
  key.wParam = 'A';  // printable: its character comes from text input
  // False here means that no character was posted. If one were, typing a letter would give it
  // twice, once from the key and once from the text event.
  EXPECT_FALSE(TranslateMessage(&key));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_CHAR);
  EXPECT_EQ(m.wParam, 13u);
}

// ---- Threads (no SDL: the condition-variable wake-up) -----------------------

using MessageQueueThreads = MessageFixture;

// wParam names the posting thread and lParam counts its posts. Messages of different threads may
// mix freely, but each thread's numbers must arrive as 0, 1, 2 and so on.
TEST_F(MessageQueueThreads, PostsFromFourThreadsArriveInOrderPerThread) {
  HWND a = Make();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([a, t] {
      // A refused post is tried again with the same number, so the sequence has no gap even if the
      // queue cannot take a message at that moment.
      for (int i = 0; i < kPerThread; ++i) {
        while (!PostMessageW(a, WM_USER + 1, static_cast<WPARAM>(t), i)) std::this_thread::yield();
      }
    });
  }
  // A missing key starts at 0, which is the first number each thread posts.
  std::map<WPARAM, LPARAM> next;
  int got = 0;
  MSG m;
  // The count is tested first, so after the last of the 2000 messages the loop ends without
  // entering a GetMessageW that could block for good.
  while (got < kThreads * kPerThread && GetMessageW(&m, 0, 0, 0) > 0) {
    if (m.message != WM_USER + 1) continue;
    EXPECT_EQ(m.lParam, next[m.wParam]) << "thread " << m.wParam;
    next[m.wParam] = m.lParam + 1;
    ++got;
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(got, kThreads * kPerThread);
}

// The sent message never comes out of GetMessageW; the owner thread handles it while it waits
// there. The handler thread id recorded by the procedure proves that the call did not run on the
// worker.
TEST_F(MessageQueueThreads, SendFromWorkerReturnsAfterTheOwnerHandledIt) {
  HWND a = Make();
  std::atomic<bool> done{false};
  LRESULT result = 0;
  DWORD worker = 0;
  std::thread t([&] {
    worker = GetCurrentThreadId();
    result = SendMessageW(a, WM_USER + 51, 21, 0);
    done = true;
    // Posted only after the send has returned, so the loop below cannot end before the result is
    // written.
    PostMessageW(a, WM_USER + 2, 0, 0);
  });
  MSG m;
  while (GetMessageW(&m, 0, 0, 0) > 0 && m.message != WM_USER + 2) DispatchMessageW(&m);
  // The join orders the worker's writes to the plain variables result and worker before the reads
  // that follow.
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(gHandlerThread.load(), GetCurrentThreadId());
  EXPECT_NE(worker, GetCurrentThreadId());
}

TEST_F(MessageQueueThreads, SendToAThreadThatEndsCompletesWithZero) {
  std::atomic<HWND> window{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    // The handle is stored after Make has returned, so once the test thread sees it, the window
    // exists and made_ has already been changed.
    window = Make();
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends without reading its queue.
  });
  while (!window) std::this_thread::yield();
  // This thread sends nothing; the test thread does. The 20 ms give that send time to start
  // waiting before the owner is allowed to end.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  // The owner ends without answering, so the waiting send must be released with 0. Without that
  // release the test would hang here.
  EXPECT_EQ(SendMessageW(window, WM_USER + 51, 1, 0), 0);
  owner.join();
  sender.join();
  EXPECT_FALSE(IsWindow(window));
  // The window went away with its thread, so TearDown must not try to destroy it again.
  made_.clear();
}

TEST_F(MessageQueueThreads, QuitFromWorkerEndsGetMessageLoop) {
  DWORD self = GetCurrentThreadId();
  // The worker posts to a thread and not to a window, so this thread needs a message queue before
  // the post arrives.
  Make();  // makes this thread's queue
  std::thread t([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(PostThreadMessageW(self, WM_QUIT, 3, 0));
  });
  MSG m;
  int loops = 0;
  while (GetMessageW(&m, 0, 0, 0)) ++loops;
  t.join();
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_QUIT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(MessageQueueThreads, WaitingForAMessageEndsOnAPostOrAfterItsTime) {
  HWND a = Make();
  // Messages left from creating the window would end the first wait at once and spoil its timing.
  Drain();
  // Nothing comes: the whole time passes (and not much more).
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  // A post from another thread ends a long wait early; the message stays in
  // the queue.
  std::thread poster([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageW(a, WM_USER + 3, 7, 0);
  });
  start = std::chrono::steady_clock::now();
  // The limit of 60 s is far above the 30 s checked next, so a pass shows that the post ended the
  // wait and not the time-out.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  poster.join();
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, 0, WM_USER + 3, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
  // A message already waiting answers at once, and objects cannot be waited on.
  PostMessageW(a, WM_USER + 3, 8, 0);
  // With no time limit this call would hang if messages queued before the wait did not count.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE_WAIT, QS_ALLINPUT), WAIT_OBJECT_0);
  const int64_t handle = 5;
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &handle, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Drain();
}

// ---- SDL windows (offscreen driver) -----------------------------------------

class SDLWindowFixture : public MessageFixture {
 protected:
  void SetUp() override {
    // Must be set before SDL_Init, which picks the video driver. The last argument replaces any
    // value already in the environment, so no display is needed.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    MessageFixture::SetUp();
  }
  // The reverse of SetUp: the base class destroys the windows while SDL is still running, and only
  // then is SDL shut down.
  void TearDown() override {
    MessageFixture::TearDown();
    SDL_Quit();
  }
  // Showing a window brings messages of its own. They are handled and the log is cleared, so a
  // test sees only what it causes afterwards.
  HWND MakeShown() {
    HWND h = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    Drain();
    Seen().clear();
    return h;
  }
  static uint32_t IdOf(HWND h) { return SDL_GetWindowID(GetSDLWindow(h)); }
  // Takes a copy, so a caller can change and push the same event again. SDL returns 1 for a queued
  // event, 0 for a filtered one and a negative value on error. A failed assertion leaves only this
  // helper, and the test goes on.
  void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  // Returns copies in the order of arrival and leaves the log as it is, so the same message can be
  // asked for twice.
  std::vector<TSeen> Take(UINT msg) {
    std::vector<TSeen> r;
    for (auto& s : Seen())
      if (s.msg == msg) r.push_back(s);
    return r;
  }
};

using SDLWindow = SDLWindowFixture;

TEST_F(SDLWindow, VisibleWindowIsAnSDLWindowKnownByItsId) {
  HWND h = MakeShown();
  ASSERT_NE(GetSDLWindow(h), nullptr);
  // A window shown from the start uses its SDL id as its handle. One that was hidden first is only
  // checked through the lookup in both directions, since it took its handle before it had an SDL
  // window.
  EXPECT_EQ(static_cast<uint32_t>(h), IdOf(h));
  EXPECT_EQ(WindowFromSDLWindowID(IdOf(h)), h);
  EXPECT_EQ(GetVideoThreadId(), GetCurrentThreadId());
  EXPECT_TRUE(IsWindowVisible(h));
  // A hidden window gets its SDL window when first shown.
  HWND hidden = Make(WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetSDLWindow(hidden), nullptr);
  // ShowWindow reports whether the window was visible before, so false is the expected answer here
  // and not a failure.
  EXPECT_FALSE(ShowWindow(hidden, SW_SHOW));
  ASSERT_NE(GetSDLWindow(hidden), nullptr);
  EXPECT_EQ(WindowFromSDLWindowID(IdOf(hidden)), hidden);
  // A message-only window never gets one.
  HWND msgOnly = Make(0, HWND_MESSAGE);
  ShowWindow(msgOnly, SW_SHOW);
  EXPECT_EQ(GetSDLWindow(msgOnly), nullptr);
}

// On a driver without input of its own the video thread's wait sleeps on
// its queue: a post from another thread ends it, and meanwhile the thread
// wakes a few times at most (the wait gives up after 100 ms), where SDL's
// own wait would look once a millisecond.
TEST_F(SDLWindow, TheVideoThreadSleepsUntilAMessageComes) {
  HWND h = MakeShown();
  // Counts how often the calling thread gave up the processor by itself, which happens when it
  // goes to sleep. RUSAGE_THREAD keeps the other threads of the process out of the number.
  const auto sleeps = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  };
  const auto start = std::chrono::steady_clock::now();
  const long before = sleeps();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 300, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  const long slept = sleeps() - before;
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 300);
  // For a wait of 300 ms the limit is 300 / 50 + 10 = 16 sleeps, while polling every millisecond
  // would need about 300. Scaling by the measured time keeps the limit fair on a slow machine.
  EXPECT_LE(slept, waited / 50 + 10) << "woke " << slept << " times in " << waited << " ms";
  // A post from another thread ends a wait without time-out.
  std::thread poster([h] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostMessageW(h, WM_USER + 7, 1, 0);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE_WAIT, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  poster.join();
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, h, WM_USER + 7, WM_USER + 7, PM_REMOVE));
  // SDL's leave event reaches the window as WM_MOUSELEAVE.
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = IdOf(h);
  e.window.event = SDL_WINDOWEVENT_LEAVE;
  Push(e);
  Drain();
  EXPECT_EQ(Take(WM_MOUSELEAVE).size(), 1u);
}

TEST_F(SDLWindow, MouseEventsBecomeMouseMessages) {
  HWND h = MakeShown();
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = IdOf(h);
  e.motion.x = 15;
  e.motion.y = -3;
  Push(e);
  // SDL_Event is a union, so it is cleared before the motion data is replaced by button data.
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = IdOf(h);
  e.button.button = SDL_BUTTON_LEFT;
  e.button.clicks = 1;
  e.button.x = 16;
  e.button.y = 4;
  Push(e);
  e.type = SDL_MOUSEBUTTONUP;
  Push(e);
  e.type = SDL_MOUSEBUTTONDOWN;
  // SDL counts the clicks itself. The value 2 on the second press is what turns it into
  // WM_LBUTTONDBLCLK, so only one WM_LBUTTONDOWN is expected in all.
  e.button.clicks = 2;
  Push(e);
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_X2;
  e.button.clicks = 1;
  Push(e);
  Drain();
  auto moves = Take(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 15);
  // The coordinate is a signed 16-bit half of lParam; read as unsigned, -3 would become 65533.
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), -3);
  auto downs = Take(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].wParam & MK_LBUTTON, MK_LBUTTON);
  EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 16);
  ASSERT_EQ(Take(WM_LBUTTONUP).size(), 1u);
  // The button flags describe the state after the event, so the press includes its own button and
  // the release no longer does.
  EXPECT_EQ(Take(WM_LBUTTONUP)[0].wParam & MK_LBUTTON, 0u);
  EXPECT_EQ(Take(WM_LBUTTONDBLCLK).size(), 1u);
  auto x = Take(WM_XBUTTONDOWN);
  ASSERT_EQ(x.size(), 1u);
  // Both extra buttons share one message, and the high word of wParam tells them apart.
  EXPECT_EQ(HIWORD(x[0].wParam), XBUTTON2);
}

TEST_F(SDLWindow, CaptureRedirectsMouseMessages) {
  HWND a = MakeShown();
  HWND b = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // Moves b away from a, so that a point inside a has clearly different coordinates when measured
  // from b.
  MoveWindow(b, 300, 20, 100, 100, TRUE);  // a is at (10, 20)
  Drain();
  Seen().clear();
  EXPECT_EQ(SetCapture(b), 0);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = IdOf(a);
  e.motion.x = 5;
  e.motion.y = 6;
  Push(e);
  Drain();
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, a, 0, 0, PM_NOREMOVE));
  auto moves = Take(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  // Screen (15, 26) in b's client coordinates.
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 15 - 300);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 26 - 20);
  EXPECT_EQ(SetCapture(a), b);
  auto changed = Take(WM_CAPTURECHANGED);
  ASSERT_EQ(changed.size(), 1u);
  // The window that loses the capture is told which window takes it, through lParam.
  EXPECT_EQ(changed[0].lParam, a);
  ReleaseCapture();
  EXPECT_EQ(GetCapture(), 0);
}

TEST_F(SDLWindow, WheelInOneHundredTwentiethsWithScreenPoint) {
  HWND h = MakeShown();
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = IdOf(h);
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  e.wheel.y = 1;
  e.wheel.preciseY = 1.0f;
  e.wheel.mouseX = 7;
  e.wheel.mouseY = 8;
  Push(e);
  e.wheel.y = 0;
  // The whole-number field is 0 here, so the delta has to come from the precise one: -0.25 x 120 =
  // -30.
  e.wheel.preciseY = -0.25f;  // a quarter notch: 30 units
  Push(e);
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  // A flipped direction reverses the sign, so 0.5 x 120 = 60 arrives as -60.
  e.wheel.preciseY = 0.5f;
  Push(e);
  Drain();
  auto w = Take(WM_MOUSEWHEEL);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[0].wParam), 120);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[1].wParam), -30);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(w[2].wParam), -60);
  // Unlike the other mouse messages, the wheel carries screen coordinates: the window's corner
  // (10, 20) plus (7, 8) gives (17, 28).
  EXPECT_EQ(GET_X_LPARAM(w[0].lParam), 10 + 7);
  EXPECT_EQ(GET_Y_LPARAM(w[0].lParam), 20 + 8);
}

TEST_F(SDLWindow, KeysBecomeVirtualKeysAndTextBecomesUTF16Chars) {
  HWND h = MakeShown();
  // One key press and what must come of it. The virtual key follows the layout's symbol, while the
  // scan code follows the physical key, as the Q position typing an A shows. Keypad 1 is listed
  // twice because Num Lock decides between the digit and End.
  struct TCase {
    SDL_Scancode sc;
    SDL_Keycode sym;
    uint16_t mod;
    UINT msg;
    WPARAM vk;
    uint32_t scan;
    bool extended;
  } cases[] = {
      {SDL_SCANCODE_A, SDLK_a, 0, WM_KEYDOWN, 'A', 0x1E, false},
      {SDL_SCANCODE_Q, SDLK_a, 0, WM_KEYDOWN, 'A', 0x10, false},  // layout decides letters
      {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, WM_KEYDOWN, VK_LEFT, 0x4B, true},
      {SDL_SCANCODE_F5, SDLK_F5, 0, WM_KEYDOWN, VK_F1 + 4, 0x3F, false},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NUM, WM_KEYDOWN, VK_NUMPAD0 + 1, 0x4F, false},
      {SDL_SCANCODE_KP_1, SDLK_KP_1, 0, WM_KEYDOWN, VK_END, 0x4F, false},
      {SDL_SCANCODE_X, SDLK_x, KMOD_LALT, WM_SYSKEYDOWN, 'X', 0x2D, false},
      {SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, WM_SYSKEYDOWN, VK_MENU, 0x38, false},
      {SDL_SCANCODE_F10, SDLK_F10, 0, WM_SYSKEYDOWN, VK_F10, 0x44, false},
      {SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, WM_KEYDOWN, VK_CONTROL, 0x1D, true},
  };
  for (const TCase& c : cases) {
    Seen().clear();
    Push(KeyEvent(IdOf(h), c.sc, c.sym, c.mod, true));
    Push(KeyEvent(IdOf(h), c.sc, c.sym, c.mod, false));
    Drain();
    ASSERT_GE(Seen().size(), 2u) << c.sc;
    const TSeen& down = Seen()[0];
    EXPECT_EQ(down.msg, c.msg) << c.sc;
    EXPECT_EQ(down.wParam, c.vk) << c.sc;
    // Bits 16 to 23 hold the scan code and bit 24 marks an extended key. That bit separates right
    // Ctrl from left Ctrl, which share the code 0x1D.
    EXPECT_EQ((down.lParam >> 16) & 0xFF, c.scan) << c.sc;
    EXPECT_EQ(((down.lParam >> 24) & 1) != 0, c.extended) << c.sc;
    EXPECT_EQ(down.lParam & 0xFFFF, 1);
    EXPECT_EQ((down.lParam >> 31) & 1, 0);
    const TSeen& up = Seen()[1];
    // The release message has the number after its press in both families, so a key pressed as
    // WM_SYSKEYDOWN must also be released as WM_SYSKEYUP.
    EXPECT_EQ(up.msg, c.msg + 1) << c.sc;
    // On a release both top bits are set: the key was down before, and it is now going up.
    EXPECT_EQ((up.lParam >> 30) & 3, 3);
  }
  // Text: one WM_CHAR per UTF-16 unit, a surrogate pair for U+1F600.
  Seen().clear();
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  t.text.windowID = IdOf(h);
  // UTF-8 for a, U+00E9 and U+1F600. They make 1 + 1 + 2 = 4 UTF-16 units, and the Enter pushed
  // next brings the count to 5.
  std::strcpy(t.text.text, "a\xC3\xA9\xF0\x9F\x98\x80");
  Push(t);
  // Enter gives its control character through TranslateMessage.
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.windowID = IdOf(h);
  k.key.keysym.scancode = SDL_SCANCODE_RETURN;
  k.key.keysym.sym = SDLK_RETURN;
  Push(k);
  Drain();
  auto chars = Take(WM_CHAR);
  ASSERT_EQ(chars.size(), 5u);
  EXPECT_EQ(chars[0].wParam, u'a');
  EXPECT_EQ(chars[1].wParam, 0xE9u);
  EXPECT_EQ(chars[2].wParam, 0xD83Du);
  EXPECT_EQ(chars[3].wParam, 0xDE00u);
  EXPECT_EQ(chars[4].wParam, 13u);
}

// The scancode a program types a virtual key with translates back into that
// key: the main keyboard's (not the keypad's Enter or arrows), media keys
// too; a key no scancode gives has none.
TEST_F(SDLWindow, ScancodeOfAVirtualKeyTypesThatKey) {
  HWND h = MakeShown();
  for (const UINT vk : {UINT(VK_SPACE), UINT(VK_RIGHT), UINT(VK_NEXT), UINT(VK_RETURN), UINT('P'), UINT('7'),
                        UINT(VK_F1), UINT(VK_MEDIA_PLAY_PAUSE), UINT(VK_ESCAPE)}) {
    const int sc = ScancodeOfVirtualKey(vk);
    ASSERT_NE(sc, 0) << vk;
    Seen().clear();
    const auto code = static_cast<SDL_Scancode>(sc);
    // Num Lock is on, so a keypad scancode would produce a digit and not the navigation key that
    // is asked for.
    Push(KeyEvent(IdOf(h), code, SDL_GetKeyFromScancode(code), KMOD_NUM, true));
    Push(KeyEvent(IdOf(h), code, SDL_GetKeyFromScancode(code), KMOD_NUM, false));
    Drain();
    ASSERT_FALSE(Seen().empty()) << vk;
    EXPECT_EQ(Seen()[0].wParam, vk) << sc;
    // Of the keys in the list only these three are extended. Enter must not be, which shows that
    // the main key was chosen and not the keypad's.
    EXPECT_EQ(((Seen()[0].lParam >> 24) & 1) != 0, vk == VK_RIGHT || vk == VK_NEXT || vk == VK_MEDIA_PLAY_PAUSE) << vk;
  }
  // 0 doubles as the answer for a key that no scancode gives.
  EXPECT_EQ(ScancodeOfVirtualKey(0), 0);
  EXPECT_EQ(ScancodeOfVirtualKey(0xFF), 0);
}

TEST_F(SDLWindow, BackspaceCharactersFollowTheModifiersAsOnWindows) {
  HWND h = MakeShown();
  // Ctrl alone changes the character from 8 to 127, and Alt alone changes the message to
  // WM_SYSCHAR. Both together cancel out to a plain WM_CHAR with 8.
  struct TCase {
    uint16_t mod;
    UINT msg;
    WPARAM ch;
  } cases[] = {
      {0, WM_CHAR, 8},
      {KMOD_LCTRL, WM_CHAR, 127},
      {KMOD_RCTRL, WM_CHAR, 127},
      {KMOD_LALT, WM_SYSCHAR, 8},  // Alt+Backspace: the undo key
      {KMOD_LCTRL | KMOD_LALT, WM_CHAR, 8},
      {KMOD_LSHIFT, WM_CHAR, 8},
  };
  for (const TCase& c : cases) {
    Seen().clear();
    Push(KeyEvent(IdOf(h), SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, c.mod, true));
    Drain();
    auto chars = Take(c.msg);
    ASSERT_EQ(chars.size(), 1u) << c.mod;
    EXPECT_EQ(chars[0].wParam, c.ch) << c.mod;
  }
}

// A quick Ctrl+P (all four key events read before the first message is
// handled) and a shift-click: each message sees the keys and buttons as they
// were when it was made, not as they are when it is handled.
TEST_F(SDLWindow, KeyStateIsThatOfTheMessageBeingHandled) {
  HWND h = MakeShown();
  // The modifier mask is the state after the event, so a press of Ctrl includes KMOD_LCTRL and its
  // release passes 0.
  auto key = [&](SDL_Scancode sc, SDL_Keycode sym, bool down, uint16_t mod) {
    Push(KeyEvent(IdOf(h), sc, sym, mod, down));
  };
  auto button = [&](bool down, uint8_t which = SDL_BUTTON_LEFT) { Push(ButtonEvent(IdOf(h), which, down, 1, 3, 4)); };
  // No button held from earlier tests.
  for (uint8_t b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_X2; ++b) button(false, b);
  Drain();
  // The releases pushed above may have been logged, and the comparison below expects exactly the
  // messages of the sequence that follows.
  Seen().clear();
  key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true, KMOD_LCTRL);
  key(SDL_SCANCODE_P, SDLK_p, true, KMOD_LCTRL);
  key(SDL_SCANCODE_P, SDLK_p, false, KMOD_LCTRL);
  key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false, 0);
  key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, true, KMOD_RSHIFT);
  button(true);
  button(false);
  key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, false, 0);
  Drain();
  // The four flags are the key states expected inside the handler. A key counts as down in its own
  // press message and as up in its own release; the character 16 is P's place in the alphabet.
  struct TWant {
    UINT msg;
    WPARAM wParam;
    bool ctrl, shift, p, lbutton;
  } const want[] = {
      {WM_KEYDOWN, VK_CONTROL, true, false, false, false},
      {WM_KEYDOWN, 'P', true, false, true, false},
      {WM_CHAR, 16, true, false, true, false},  // Ctrl+P's control character
      {WM_KEYUP, 'P', true, false, false, false},
      {WM_KEYUP, VK_CONTROL, false, false, false, false},
      {WM_KEYDOWN, VK_SHIFT, false, true, false, false},
      {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, false, true, false, true},
      {WM_LBUTTONUP, MK_SHIFT, false, true, false, false},
      {WM_KEYUP, VK_SHIFT, false, false, false, false},
  };
  // Stops the test on a different count, since the loop below indexes the log by the table's
  // length.
  ASSERT_EQ(Seen().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const TSeen& s = Seen()[i];
    EXPECT_EQ(s.msg, want[i].msg) << i;
    EXPECT_EQ(s.wParam, want[i].wParam) << i;
    // The high bit of the 16-bit result means held, so a held key reads as negative.
    EXPECT_EQ(s.ctrl < 0, want[i].ctrl) << i;
    EXPECT_EQ(s.shift < 0, want[i].shift) << i;
    EXPECT_EQ(s.p < 0, want[i].p) << i;
    EXPECT_EQ(s.lbutton < 0, want[i].lbutton) << i;
  }
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

// Left, right and either modifier; the lock keys' toggles (low bit, not
// down); codes outside 0..255.
TEST_F(SDLWindow, KeyStateOfModifiersAndToggles) {
  HWND h = MakeShown();
  // Up: 0; Down: held (negative), toggle bit not looked at; Toggled: 1
  // (toggled on, not held); DownOff: held with the toggle bit clear.
  enum TState { Up, Down, Toggled, DownOff };
  struct TWant {
    int vk;
    TState state;
  };
  struct TStep {
    SDL_Scancode sc;
    SDL_Keycode sym;
    uint16_t mod;
    std::vector<TWant> want;
  };
  // Only presses are pushed, never releases. Shift reads as up in the second step because that
  // event's modifier mask no longer names it, so the mask overrides what earlier presses left
  // behind. Num Lock goes off in the same way.
  const TStep steps[] = {
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT | KMOD_NUM,
       {{VK_SHIFT, Down}, {VK_LSHIFT, Down}, {VK_RSHIFT, Up}, {VK_CONTROL, Up}, {VK_NUMLOCK, Toggled},
        {VK_CAPITAL, Up}}},
      {SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT | KMOD_CAPS,
       {{VK_SHIFT, Up}, {VK_MENU, Down}, {VK_RMENU, Down}, {VK_LMENU, Up}, {VK_NUMLOCK, Up}, {VK_CAPITAL, Toggled}}},
      // Caps Lock down toggles it off; codes outside 0..255 are never down.
      {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, {{VK_MENU, Up}, {VK_CAPITAL, DownOff}, {-1, Up}, {256, Up}}},
  };
  for (const TStep& step : steps) {
    Push(KeyEvent(IdOf(h), step.sc, step.sym, step.mod, true));
    Drain();
    for (const TWant& w : step.want) {
      SCOPED_TRACE(std::to_string(step.sc) + " then key " + std::to_string(w.vk));
      const SHORT got = GetKeyState(w.vk);
      switch (w.state) {
        case Up:
          EXPECT_EQ(got, 0);
          break;
        case Down:
          EXPECT_LT(got, 0);
          break;
        case Toggled:
          EXPECT_EQ(got, 1);
          break;
        case DownOff:
          // The result is a signed 16-bit value and widens to a negative int, so it is masked
          // before the exact bits are compared: held, with the toggle off.
          EXPECT_EQ(got & 0xFFFF, 0x8000);
          break;
      }
    }
  }
}

// A thread answers from the last input message it took: translated key
// events not yet taken show on a thread that took none, not on this one.
TEST_F(SDLWindow, KeyStateFollowsTakenMessagesNotTranslatedOnes) {
  HWND h = MakeShown();
  Push(KeyEvent(IdOf(h), SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, true));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, h, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE));  // translated, left queued
  // Looking without removing must not change what this thread sees, although the key event has
  // already been translated into a queued message.
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
  SHORT other = 0;
  // A new thread has taken no input message, so it falls back to the newest translated state, in
  // which Ctrl is down. The join makes the result readable here.
  std::thread([&] { other = GetKeyState(VK_CONTROL); }).join();
  EXPECT_LT(other, 0);
  ASSERT_TRUE(PeekMessageW(&m, h, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  EXPECT_LT(GetKeyState(VK_CONTROL), 0);
  Push(KeyEvent(IdOf(h), SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, false));
  Drain();
  EXPECT_EQ(GetKeyState(VK_CONTROL), 0);
}

TEST_F(SDLWindow, PreEditGivesCompositionStartAndEndAroundTheCommittedText) {
  HWND h = MakeShown();
  auto editing = [&](const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = IdOf(h);
    std::strcpy(e.edit.text, text);
    Push(e);
  };
  auto input = [&](const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = IdOf(h);
    std::strcpy(e.text.text, text);
    Push(e);
  };
  editing("\xE3\x81\xAB");              // a first pre-edit
  editing("\xE3\x81\xAB\xE3\x81\xBB");  // grows: no second start
  // Three characters of three UTF-8 bytes each; every one fits in a single UTF-16 unit, so three
  // WM_CHAR follow.
  input("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  editing("");  // the commit already ended it
  Drain();
  std::vector<UINT> order;
  for (const TSeen& s : Seen())
    if (s.msg == WM_IME_STARTCOMPOSITION || s.msg == WM_IME_ENDCOMPOSITION || s.msg == WM_CHAR) order.push_back(s.msg);
  // The end comes after the committed characters, so a handler still sees them as part of the
  // composition. The empty pre-edit pushed last must not add a second end.
  const std::vector<UINT> expect = {WM_IME_STARTCOMPOSITION, WM_CHAR, WM_CHAR, WM_CHAR, WM_IME_ENDCOMPOSITION};
  EXPECT_EQ(order, expect);
  auto chars = Take(WM_CHAR);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].wParam, 0x65E5u);
  EXPECT_EQ(chars[2].wParam, 0x8A9Eu);
  // A composition cancelled with an empty pre-edit ends without text.
  Seen().clear();
  editing("x");
  editing("");
  // The composition is already over, so this repeated empty pre-edit must have no effect.
  editing("");
  Drain();
  EXPECT_EQ(Take(WM_IME_STARTCOMPOSITION).size(), 1u);
  EXPECT_EQ(Take(WM_IME_ENDCOMPOSITION).size(), 1u);
  EXPECT_TRUE(Take(WM_CHAR).empty());
}

TEST_F(SDLWindow, WindowEventsBecomeSentNotifications) {
  HWND h = MakeShown();
  auto push = [&](uint8_t ev, int32_t d1 = 0, int32_t d2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = IdOf(h);
    e.window.event = ev;
    e.window.data1 = d1;
    e.window.data2 = d2;
    Push(e);
  };
  push(SDL_WINDOWEVENT_MOVED, 40, 50);
  push(SDL_WINDOWEVENT_SIZE_CHANGED, 320, 240);
  push(SDL_WINDOWEVENT_FOCUS_GAINED);
  push(SDL_WINDOWEVENT_CLOSE);
  // Pushed last because the checks below look at the minimized state, and the earlier move and
  // resize supply the normal position it should remember.
  push(SDL_WINDOWEVENT_MINIMIZED);
  Drain();
  auto moves = Take(WM_MOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].lParam, MAKELPARAM(40, 50));
  auto sizes = Take(WM_SIZE);
  // One for the resize and one for the minimize, told apart by wParam.
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].wParam, SIZE_RESTORED);
  EXPECT_EQ(sizes[0].lParam, MAKELPARAM(320, 240));
  EXPECT_EQ(sizes[1].wParam, SIZE_MINIMIZED);
  ASSERT_EQ(Take(WM_ACTIVATE).size(), 1u);
  EXPECT_EQ(Take(WM_ACTIVATE)[0].wParam, WA_ACTIVE);
  EXPECT_EQ(GetActiveWindow(), h);
  // RecordingProc answers WM_CLOSE without destroying the window, so the checks that follow still
  // have a live handle.
  EXPECT_EQ(Take(WM_CLOSE).size(), 1u);
  EXPECT_TRUE(IsIconic(h));
  RECT r;
  ASSERT_TRUE(GetWindowRect(h, &r));
  // As on Windows, a minimized window reports a position far off the screen.
  EXPECT_EQ(r.left, -32000);
  WINDOWPLACEMENT wp;
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  EXPECT_EQ(wp.rcNormalPosition.left, 40);
  // The placement keeps the rectangle from before the minimize: left 40 plus width 320 gives right
  // 360.
  EXPECT_EQ(wp.rcNormalPosition.right, 360);
}

TEST_F(SDLWindow, ExposeMakesOnePaint) {
  HWND h = MakeShown();
  // Clears any area still invalid from showing the window, so that only the two expose events can
  // cause a paint.
  ValidateRect(h, nullptr);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = IdOf(h);
  e.window.event = SDL_WINDOWEVENT_EXPOSED;
  Push(e);
  Push(e);
  MSG m;
  int paints = 0;
  while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
    if (m.message == WM_PAINT) ++paints;
    // The dispatch lets DefWindowProcW validate the window. Without it WM_PAINT would keep coming
    // back and this loop would not end.
    DispatchMessageW(&m);
  }
  EXPECT_EQ(paints, 1);
}

// ---- Threads waking the SDL thread ------------------------------------------

class SDLWindowThreads : public SDLWindowFixture {};

TEST_F(SDLWindowThreads, PostsFromWorkersWakeTheSDLThread) {
  HWND h = MakeShown();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([h, t] {
      for (int i = 0; i < kPerThread; ++i) {
        while (!PostMessageW(h, WM_USER + 1, static_cast<WPARAM>(t), i)) std::this_thread::yield();
        // Short pauses at 0, 50, 100 and 150 give the SDL thread a chance to empty its queue and
        // go to sleep, so that later posts really have to wake it.
        if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  std::map<WPARAM, LPARAM> next;
  int got = 0;
  MSG m;
  while (got < kThreads * kPerThread && GetMessageW(&m, 0, 0, 0) > 0) {
    if (m.message != WM_USER + 1) {
      // Other messages are handled and not dropped, since a WM_PAINT that is never dispatched
      // would return again and again.
      DispatchMessageW(&m);
      continue;
    }
    EXPECT_EQ(m.lParam, next[m.wParam]);
    next[m.wParam] = m.lParam + 1;
    ++got;
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(got, kThreads * kPerThread);
  // A send from a worker to the SDL thread's window.
  LRESULT r = 0;
  // The quit is posted only after the send has returned, so the loop below keeps serving the
  // window until the answer, 4 x 2 = 8, is stored.
  std::thread s([&] {
    r = SendMessageW(h, WM_USER + 51, 4, 0);
    PostThreadMessageW(GetWindowThreadProcessId(h, nullptr), WM_QUIT, 0, 0);
  });
  while (GetMessageW(&m, 0, 0, 0)) DispatchMessageW(&m);
  s.join();
  EXPECT_EQ(r, 8);
}

}  // namespace

}  // namespace in_winMessagesTest
