#include "foundation/udThreads2.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "foundation/ovClock.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"

namespace {

const std::thread::id kMainThreadId = std::this_thread::get_id();

// Waits on cv until done() holds or ms milliseconds of the process clock
// have passed (kInfiniteWait: no time-out).
template <typename Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
               Pred done) {
  static_assert(kInfiniteWait == kClockInfinite);
  return ClockWaitFor(cv, lock, ms, done);
}

// The process may raise its threads' priorities (CAP_SYS_NICE).
bool MayRaisePriority() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_NICE / 32].effective >> (CAP_SYS_NICE % 32)) & 1;
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == kMainThreadId; }

bool NiceMayReturnTo(int32_t nice, uint64_t niceLimit, bool mayRaise) {
  return mayRaise || static_cast<int64_t>(20 - nice) <= static_cast<int64_t>(std::min<uint64_t>(niceLimit, 40));
}

bool PriorityMayReturnTo(int32_t nice) {
  rlimit limit{};
  const uint64_t soft = getrlimit(RLIMIT_NICE, &limit) == 0 ? uint64_t{limit.rlim_cur} : 0;
  return NiceMayReturnTo(nice, soft, MayRaisePriority());
}

// ---- TEvent

bool TEvent::SetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  signalled_ = true;
  cv_.notify_all();
  return true;
}

bool TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  signalled_ = false;
  return true;
}

bool TEvent::WaitFor(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_);
  return WaitUntil(cv_, lock, ms, [this] { return signalled_; });
}

bool TEvent::WaitUntilNs(int64_t deadlineNs) {
  std::unique_lock<std::mutex> lock(m_);
  return ClockWaitUntil(cv_, lock, deadlineNs, [this] { return signalled_; });
}

// ---- TMutex

bool TMutex::Acquire(uint32_t ms, bool& abandoned) {
  if (abandoned_.load()) {
    abandoned = true;
    return false;
  }
  const TMutexWait wait = mutex_.Acquire(ms);
  bool result = wait == TMutexWait::Entered;
  if (wait == TMutexWait::Abandoned) abandoned_.store(true);
  if (abandoned_.load() && wait != TMutexWait::TimedOut) {
    mutex_.Release();
    result = false;
  }
  abandoned = abandoned_.load();
  return result;
}

// ---- TSafeCriticalSection

void TSafeCriticalSection::Enter() {
  switch (mutex_.Acquire(kInfiniteWait)) {
    case TMutexWait::Entered:
      break;
    case TMutexWait::Abandoned:
      abandoned_.store(true);
      break;
    case TMutexWait::TimedOut:
      OV_FAIL(u"Error: TSafeCriticalSection.Enter");
  }
}

void TSafeCriticalSection::Leave() { mutex_.Release(); }

// ---- TThread

std::atomic<TThreadExceptionFunc> ThreadExceptionHook{nullptr};

// The state the owner and the worker share. It outlives the object while a
// detached worker runs.
struct TThread::TControl {
  std::mutex m;
  std::condition_variable cv;
  TThreadState state = TThreadState::Idle;
  int32_t exitCode = 0;
  std::thread::id worker;
  // The name for messages written on the worker.
  String name;
  // Memory of the destroyed object, released when the worker ends.
  void* storage = nullptr;
  // The disposed object, destroyed when the worker ends.
  TThread* pendingFree = nullptr;
  // The priority in force (or to apply when the worker starts), the
  // worker's system thread id while it runs (0 otherwise) and its nice
  // value at its start.
  int32_t priority = 0;
  pid_t tid = 0;
  int32_t startNice = 0;
};

namespace {

// Handed from ~TThread to TThread::operator delete on the same thread: the
// control of an object whose worker may still run.
thread_local std::shared_ptr<TThread::TControl> pendingStorageControl;

// Applies priority p to the running worker of control (its lock held);
// false when it is not taken.
bool ApplyPriority(TThread::TControl& control, int32_t p) {
  const int32_t nice = std::clamp(control.startNice - p, -20, 19);
  if (nice > control.startNice && !PriorityMayReturnTo(control.startNice)) return false;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(control.tid), nice) == 0;
}

void ReportWorkerException(const String& threadName, const String& message) {
  GetCurrentLog()->Write(u"TThread: \"" + threadName + u"\" ended by an exception: " + message);
  if (TThreadExceptionFunc show = ThreadExceptionHook.load()) show(threadName, message);
}

// Linux limits thread names to 15 bytes; cut at a character boundary.
void SetOsThreadName(const String& name) {
  std::string utf8 = ToUTF8(name);
  if (utf8.empty()) return;
  if (utf8.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  pthread_setname_np(pthread_self(), utf8.c_str());
}

}  // namespace

TThread::TThread(String name) : Name(std::move(name)), control_(std::make_shared<TControl>()) {
  control_->name = Name;
}

TThread::~TThread() {
  bool workerAlive = false;
  {
    std::lock_guard<std::mutex> guard(control_->m);
    workerAlive = control_->state == TThreadState::Starting || control_->state == TThreadState::Running;
  }
  // Never std::terminate on a joinable thread: a worker still running here
  // was reported by Dispose and goes on detached.
  if (thread_.joinable()) thread_.detach();
  if (workerAlive) pendingStorageControl = control_;
}

// Kept out of line: inlined into a new-expression, GCC pairs the base's
// allocation with this delete and reports a mismatch that is not one.
[[gnu::noinline]] void* TThread::operator new(std::size_t size) {
  return TRefObject::operator new(size);
}

[[gnu::noinline]] void TThread::operator delete(void* p) noexcept {
  if (std::shared_ptr<TControl> control = std::exchange(pendingStorageControl, nullptr)) {
    std::lock_guard<std::mutex> guard(control->m);
    if (control->state != TThreadState::Finished && control->state != TThreadState::Idle) {
      control->storage = p;
      return;
    }
  }
  TRefObject::operator delete(p);
}

void TThread::FreeInstance() {
  {
    std::lock_guard<std::mutex> guard(control_->m);
    if (control_->state == TThreadState::Starting || control_->state == TThreadState::Running) {
      control_->pendingFree = this;
      return;
    }
  }
  TRefObject::FreeInstance();
}

void TThread::Dispose() {
  Terminate();
  bool onWorker = false;
  {
    std::lock_guard<std::mutex> guard(control_->m);
    onWorker = control_->worker == std::this_thread::get_id() &&
               control_->state == TThreadState::Running;
  }
  if (onWorker) {
    // Freed from its own Execute: the worker ends by itself after this.
    if (thread_.joinable()) thread_.detach();
  } else {
    const uint32_t waitMs = DisposeWaitMs.load();
    if (WaitFor(waitMs)) {
      if (thread_.joinable()) thread_.join();
    } else {
      Detach(u"did not end within " + IntToStrW(static_cast<int32_t>(waitMs)) +
             u" ms and is left running detached");
    }
  }
  TRefObject::Dispose();
}

void TThread::Terminate() { Terminated.store(true); }

bool TThread::Start() {
  TThreadState previous;
  {
    std::lock_guard<std::mutex> guard(control_->m);
    previous = control_->state;
    if (previous == TThreadState::Starting || previous == TThreadState::Running) return false;
  }
  // The previous worker has finished; collect it.
  if (thread_.joinable()) thread_.join();
  Terminated.store(false);
  // The worker begins by taking the control lock, so it cannot run (nor
  // free this object) before the handle is stored.
  std::lock_guard<std::mutex> guard(control_->m);
  control_->state = TThreadState::Starting;
  control_->exitCode = 0;
  control_->worker = std::thread::id();
  try {
    thread_ = std::thread(&TThread::ThreadProc, control_, this);
  } catch (const std::system_error&) {
    control_->state = previous;
    return false;
  }
  return true;
}

void TThread::ThreadProc(std::shared_ptr<TControl> control, TThread* self) {
  const bool registered = ThreadComInit();
  {
    std::lock_guard<std::mutex> guard(control->m);
    control->worker = std::this_thread::get_id();
    if (registered) {
      control->tid = static_cast<pid_t>(syscall(SYS_gettid));
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(control->tid));
      control->startNice = errno == 0 ? nice : 0;
      // Asked before the worker ran.
      if (control->priority != 0 && !ApplyPriority(*control, control->priority)) control->priority = 0;
      control->state = TThreadState::Running;
      control->cv.notify_all();
    }
  }
  int32_t exitCode = 0;
  if (registered) {
    SetOsThreadName(control->name);
    // Nothing may leave a thread's entry: an exception ends the worker and
    // is reported.
    try {
      self->Execute();
    } catch (const Exception& e) {
      exitCode = 1;
      ReportWorkerException(control->name, e.Message());
    } catch (const std::exception& e) {
      exitCode = 1;
      ReportWorkerException(control->name, FromUTF8(e.what()));
    } catch (...) {
      exitCode = 1;
      ReportWorkerException(control->name, u"unknown exception");
    }
  } else {
    // Shutdown has begun: the worker ends at once, but the owner must still
    // see it as finished.
    try {
      self->ExecuteDeclined();
    } catch (...) {
      exitCode = 1;
    }
  }
  void* storage = nullptr;
  TThread* pendingFree = nullptr;
  {
    std::lock_guard<std::mutex> guard(control->m);
    control->state = TThreadState::Finished;
    control->exitCode = exitCode;
    control->tid = 0;
    storage = std::exchange(control->storage, nullptr);
    pendingFree = std::exchange(control->pendingFree, nullptr);
    control->cv.notify_all();
  }
  if (registered) ThreadComDone();
  if (storage) TRefObject::operator delete(storage);
  // The object was disposed while this worker ran; it goes now.
  if (pendingFree) pendingFree->TRefObject::FreeInstance();
}

bool TThread::IsRunning() const {
  std::lock_guard<std::mutex> guard(control_->m);
  return control_->state == TThreadState::Starting || control_->state == TThreadState::Running;
}

TThreadState TThread::State() const {
  std::lock_guard<std::mutex> guard(control_->m);
  return control_->state;
}

int32_t TThread::GetPriority() const {
  std::lock_guard<std::mutex> guard(control_->m);
  return control_->priority;
}

void TThread::SetPriority(int32_t p) {
  std::lock_guard<std::mutex> guard(control_->m);
  if (control_->tid == 0) {
    control_->priority = p;
  } else if (ApplyPriority(*control_, p)) {
    control_->priority = p;
  }
}

int32_t TThread::SystemThreadId() const {
  std::lock_guard<std::mutex> guard(control_->m);
  return control_->tid;
}

int32_t TThread::ExitCode() const {
  std::lock_guard<std::mutex> guard(control_->m);
  return control_->exitCode;
}

bool TThread::WaitFor(uint32_t ms) {
  std::unique_lock<std::mutex> lock(control_->m);
  // A worker waiting for itself would never see its own end.
  if (control_->worker == std::this_thread::get_id() && control_->state == TThreadState::Running)
    return false;
  if (!WaitUntil(control_->cv, lock, ms,
                 [this] { return control_->state != TThreadState::Starting; }))
    return false;
  return WaitUntil(control_->cv, lock, ms,
                   [this] { return control_->state != TThreadState::Running; });
}

void TThread::Kill() {
  if (!IsRunning()) return;
  Detach(u"was asked to be killed and is left running detached");
}

void TThread::Detach(StringView reason) {
  GetCurrentLog()->Write(FromUTF8(ClassName()) + u": thread \"" + Name + u"\" " + String(reason));
  if (thread_.joinable()) thread_.detach();
}
