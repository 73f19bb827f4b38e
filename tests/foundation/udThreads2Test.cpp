/*
 * Checks locks, events, mutexes and worker threads by running real threads against them and
 * looking at timing, ownership and logged lines. The helpers at the top are shared: a fixture
 * installs a capturing log for tests that count log lines, and a gate worker stays in Execute
 * until a test opens its gate or terminates it. Tests that act on a running worker first wait for
 * its entered flag, so that the thread's start cannot race the check. Time bounds are loose: the
 * lower one proves that a wait took place, the upper one that nothing hung.
 */
#include "foundation/udThreads2.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Timing.h"
#include "foundation/SysLock.h"
#include "foundation/udLog.h"

namespace in_udThreads2Test {

namespace {

using namespace testing_timing;

// Collects the lines of the current log; lines may come from any thread.
class TCaptureLog : public TLog {
 public:
  void Output(StringView line) override {
    std::lock_guard<std::mutex> guard(m);
    lines.push_back(ToUTF8(line));
  }
  // Returns a copy made under the lock, so a test can walk the lines while a worker is still
  // logging.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(m);
    return lines;
  }

 private:
  std::mutex m;
  std::vector<std::string> lines;
};

class WithCaptureLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture keeps its own reference, because the tests read the lines back through log_.
    log_ = MakeRef<TCaptureLog>();
    SetCurrentLog(log_);
  }
  void TearDown() override { SetCurrentLog(nullptr); }
  TRef<TCaptureLog> log_;
};

// A worker that runs until told to stop through Terminate or a gate.
class TGateThread : public TThread {
 public:
  explicit TGateThread(String name = u"gate") : TThread(std::move(name)) {}
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // When false, Terminate has no effect on the loop in Execute and only release ends it.
  std::atomic<bool> honourTerminate{true};
  // Read once at the top of Execute, so it must be set before Start.
  std::atomic<bool> raise{false};
  // Counts entries into Execute: 0 proves that the worker never ran, 2 that a restart took place.
  std::atomic<int> runs{0};

  void Execute() override {
    runs.fetch_add(1);
    // Set after runs is counted, so a test that has seen entered can rely on runs as well.
    entered.store(true);
    if (raise.load()) throw EThreadError(u"worker failed");
    while (!release.load() && !(honourTerminate.load() && Terminated.load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace

// ---- SysLock

TEST(SysLockThreads, ClockAndProcessorCount) {
  EXPECT_GE(ProcessorCount(), 1);
  const uint32_t before = MsecSinceStart();
  SysSleep(30);
  // The unsigned difference stays right when the 32-bit counter wraps: from 0xFFFFFFF0 to
  // 0x0000000E gives 30.
  const uint32_t elapsed = MsecSinceStart() - before;
  EXPECT_GE(elapsed, 25u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(SysLockThreads, LockPoolStartsAt16AndDoubles) {
  for (int i = 0; i < 40; ++i) {
    // Count and capacity are read afresh each time round, since locks made elsewhere in the
    // process may already be in the pool. From an empty pool the 40 rounds meet a full pool at 0,
    // 16 and 32 locks, which gives capacities of 16, 32 and 64.
    const int32_t count = LockPoolCount();
    const int32_t capacity = LockPoolCapacity();
    TLockHandle handle = nullptr;
    InitLock(handle);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(LockPoolCount(), count + 1);
    if (count == capacity)
      EXPECT_EQ(LockPoolCapacity(), capacity == 0 ? 16 : capacity * 2);
    else
      EXPECT_EQ(LockPoolCapacity(), capacity);
  }
}

TEST(SysLockThreads, PooledLockIsRecursiveAndExcludesOthers) {
  TSysLock lock;
  lock.Init();
  lock.Enter();
  lock.Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.Enter();
    entered.store(true);
    lock.Leave();
  });
  // Undoes one of the two Enter calls; the lock must stay closed to the other thread until the
  // second Leave.
  lock.Leave();
  // Gives the other thread time to get in wrongly. If it starts late the check proves less, but it
  // cannot fail by mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());  // still held once
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(SysLockThreads, AbandonedPooledLockCountsAsEntered) {
  TSysLock lock;
  lock.Init();
  std::thread([&] { lock.Enter(); }).join();  // ends holding it
  lock.Enter();                                // takes it over, no assertion
  // The caller owns it now: another thread cannot have it...
  TMutexWait other = TMutexWait::Entered;
  // Asked from another thread, because the owner would simply enter again by recursion.
  std::thread([&] { other = lock.Handle->Acquire(0); }).join();
  EXPECT_EQ(other, TMutexWait::TimedOut);
  // ...and owns it once, so one Leave frees it.
  EXPECT_TRUE(lock.Handle->Release());
  // A second Release that succeeded would mean that taking over had kept the dead thread's entry
  // as well.
  EXPECT_FALSE(lock.Handle->Release());
  // The abandonment was taken over once: the next thread enters normally.
  std::thread([&] {
    other = lock.Handle->Acquire(0);
    // Given back before the thread ends, as the lock would otherwise be abandoned a second time.
    if (other != TMutexWait::TimedOut) lock.Handle->Release();
  }).join();
  EXPECT_EQ(other, TMutexWait::Entered);
}

TEST(SysLockThreads, EnterLockOnNilIsAnAssertion) {
  EXPECT_THROW(EnterLock(nullptr), EAssertionFailed);
}

// The call returns the value held before it in both cases, so a swap is recognised by a result
// equal to the comparand, which is the last argument.
TEST(SysLockThreads, AtomicCmpXchgPtr) {
  int a = 0, b = 0;
  std::atomic<void*> target{&a};
  EXPECT_EQ(AtomicCmpXchgPtr(target, &b, &b), &a);  // comparand differs
  EXPECT_EQ(target.load(), &a);
  EXPECT_EQ(AtomicCmpXchgPtr(target, &b, &a), &a);
  EXPECT_EQ(target.load(), &b);
}

// ---- Primitives

TEST(PrimitivesThreads, IsMainThread) {
  EXPECT_TRUE(IsMainThread());
  // Starts as true, so the check passes only if the worker really wrote false.
  bool onWorker = true;
  std::thread([&] { onWorker = IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST(PrimitivesThreads, CriticalSectionIsRecursive) {
  auto cs = MakeRef<TCriticalSection>();
  // A plain int on purpose: only the critical section keeps the two threads from losing
  // increments, and 2 times 1000 must give exactly 2000.
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) {
      std::lock_guard<TCriticalSection> outer(*cs);
      // The second entry by the same thread would deadlock if the section were not recursive.
      cs->Enter();
      ++counter;
      cs->Leave();
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 2000);
}

TEST(PrimitivesThreads, InterlockedCounter) {
  auto counter = MakeRef<TInterlockedCounter>(10);
  EXPECT_EQ(counter->Increment(), 11);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) counter->Increment();
    });
  for (auto& t : threads) t.join();
  // 10 at the start, 1 from the single call and 4 times 1000 from the threads.
  EXPECT_EQ(counter->Value(), 4011);
}

TEST(PrimitivesThreads, EventTimesOutUnsignalled) {
  auto event = MakeRef<TEvent>();
  const auto start = Clock::now();
  EXPECT_FALSE(event->WaitFor(60));
  const int64_t waited = MsSince(start);
  EXPECT_GE(waited, 55);
  EXPECT_LT(waited, 3000);
  EXPECT_FALSE(event->WaitFor(0));
}

TEST(PrimitivesThreads, EventIsManualReset) {
  auto event = MakeRef<TEvent>();
  EXPECT_TRUE(event->SetEvent());
  EXPECT_TRUE(event->WaitFor(0));
  // If the wait before had used up the signal, this one would never return.
  EXPECT_TRUE(event->WaitFor(kInfiniteWait));  // stays signalled
  EXPECT_TRUE(event->ResetEvent());
  EXPECT_FALSE(event->WaitFor(0));
}

TEST(PrimitivesThreads, EventWakesEveryWaiter) {
  auto event = MakeRef<TEvent>();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // The timeout turns a missed wake-up into a failed count instead of a hang.
      if (event->WaitFor(10000)) woken.fetch_add(1);
    });
  // Lets the waiters block first. One that comes late still passes, because the event stays
  // signalled.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  event->SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  // Well below the waiters' own 10000 ms, so they must have left through the signal and not
  // through the timeout.
  EXPECT_LT(MsSince(start), 5000);
}

TEST(PrimitivesThreads, MutexTimedAcquireAgainstAnotherOwner) {
  auto mutex = MakeRef<TMutex>();
  ASSERT_TRUE(mutex->AcquireInfinite());
  ASSERT_TRUE(mutex->AcquireInfinite());  // recursive for the owner
  // Both start with the opposite of the expected result, so an Acquire that leaves them alone is
  // noticed.
  bool result = true, abandoned = true;
  int64_t waited = 0;
  std::thread([&] {
    const auto start = Clock::now();
    result = mutex->Acquire(50, abandoned);
    waited = MsSince(start);
  }).join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(abandoned);
  EXPECT_GE(waited, 45);
  // Two acquires need two releases; the third call returns false because nothing is held any more.
  EXPECT_TRUE(mutex->Release());
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());  // not owned any more
  std::thread([&] {
    result = mutex->Acquire(0, abandoned);
    // Without this the thread would end as the owner and leave the mutex abandoned.
    mutex->Release();
  }).join();
  EXPECT_TRUE(result);
  EXPECT_FALSE(abandoned);
}

TEST(PrimitivesThreads, MutexOfAnEndedOwnerIsAbandonedForGood) {
  auto mutex = MakeRef<TMutex>();
  std::thread([&] { mutex->AcquireInfinite(); }).join();
  // Asked twice, because a failed Acquire must neither take the mutex over nor clear its abandoned
  // state. The pooled lock and TSafeCriticalSection differ here: they hand an abandoned lock to
  // the next thread.
  for (int i = 0; i < 2; ++i) {
    bool abandoned = false;
    EXPECT_FALSE(mutex->Acquire(100, abandoned));
    EXPECT_TRUE(abandoned);
  }
  EXPECT_TRUE(mutex->Abandoned());
}

TEST(PrimitivesThreads, SafeCriticalSectionTakesOverAnAbandonedLock) {
  auto cs = MakeRef<TSafeCriticalSection>();
  std::thread([&] { cs->Enter(); }).join();
  // The flag tells of a takeover, not of the abandonment itself, so it stays false until somebody
  // enters.
  EXPECT_FALSE(cs->TookOverAbandoned());
  cs->Enter();  // must not hang
  EXPECT_TRUE(cs->TookOverAbandoned());
  std::atomic<bool> entered{false};
  std::thread other([&] {
    std::lock_guard<TSafeCriticalSection> guard(*cs);
    entered.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered.load());
  cs->Leave();
  other.join();
  EXPECT_TRUE(entered.load());
}

// ---- TThread

TEST(TThreadThreads, NeverStartedThread) {
  auto thread = MakeRef<TGateThread>();
  EXPECT_EQ(thread->State(), TThreadState::Idle);
  EXPECT_FALSE(thread->IsRunning());
  const auto start = Clock::now();
  EXPECT_TRUE(thread->WaitFor(5000));
  // With nothing to wait for, the call has to return at once and not use up its 5000 ms.
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(thread->runs.load(), 0);
}

TEST(TThreadThreads, LifeCycleAndRestart) {
  auto thread = MakeRef<TGateThread>(u"life");
  EXPECT_EQ(thread->Name, u"life");
  ASSERT_TRUE(thread->Start());
  // True as soon as Start returns, perhaps before Execute is entered; the Running state is
  // therefore checked only after entered is seen.
  EXPECT_TRUE(thread->IsRunning());
  ASSERT_TRUE(Eventually([&] { return thread->entered.load(); }));
  EXPECT_EQ(thread->State(), TThreadState::Running);
  EXPECT_FALSE(thread->Start());  // running: nothing changes
  EXPECT_FALSE(thread->WaitFor(20));
  thread->Terminate();
  EXPECT_TRUE(thread->WaitFor(5000));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->State(), TThreadState::Finished);
  EXPECT_EQ(thread->ExitCode(), 0);
  EXPECT_EQ(thread->runs.load(), 1);

  // A finished thread starts again, with Terminated cleared.
  ASSERT_TRUE(thread->Start());
  // The entered flag is still set from the first run, so only runs can show that Execute has begun
  // again.
  ASSERT_TRUE(Eventually([&] { return thread->runs.load() == 2; }));
  // With Terminated left over from the first run, the worker would leave its loop by itself.
  EXPECT_TRUE(thread->IsRunning());
  thread->release.store(true);
  EXPECT_TRUE(thread->WaitForever());
  EXPECT_FALSE(thread->IsRunning());
}

TEST(TThreadThreads, PriorityIsKept) {
  auto thread = MakeRef<TGateThread>();
  EXPECT_EQ(thread->GetPriority(), 0);
  thread->SetPriority(-2);
  EXPECT_EQ(thread->GetPriority(), -2);
}

namespace {
// The nice value of a thread (its system id).
int NiceOf(int32_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }
// On Linux the nice value belongs to the single thread, and getpriority finds it by the kernel's
// thread id, not by a pthread handle.
int32_t OwnThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }
}  // namespace

// The priority is the worker's own nice value: asked before the start it
// is in force from the start, asked of a running worker at once; the
// creator keeps its own. A lower one is taken only where the worker may
// come back to where it started.
TEST(TThreadThreads, PriorityIsTheWorkersOwnNiceValue) {
  const int creator = NiceOf(OwnThreadId());
  // Without the right to climb back, a lower priority is refused: the nice value stays at the
  // creator's and GetPriority reads 0.
  const bool mayLower = PriorityMayReturnTo(creator);
  auto thread = MakeRef<TGateThread>();
  thread->SetPriority(-1);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(Eventually([&] { return thread->entered.load(); }));
  const int32_t tid = thread->SystemThreadId();
  ASSERT_NE(tid, 0);
  struct Case {
    int32_t Asked;
    int Nice;      // the worker's nice value afterwards
    int32_t Kept;  // GetPriority afterwards
  };
  // A priority of -n adds n to the creator's nice value, up to 19. With the creator at 0, -3 gives
  // 3; with the creator at 18 it gives 19. The rows with 0 check that the worker really comes
  // back.
  const Case cases[] = {
      {-1, mayLower ? std::min(creator + 1, 19) : creator, mayLower ? -1 : 0},
      {0, creator, 0},
      {-3, mayLower ? std::min(creator + 3, 19) : creator, mayLower ? -3 : 0},
      {0, creator, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Asked);
    // The first row was already asked for before Start, so it is only checked here.
    if (i > 0) thread->SetPriority(c.Asked);
    EXPECT_EQ(NiceOf(tid), c.Nice);
    EXPECT_EQ(thread->GetPriority(), c.Kept);
  }
  EXPECT_EQ(NiceOf(OwnThreadId()), creator);
  thread->release.store(true);
  EXPECT_TRUE(thread->WaitForever());
  EXPECT_EQ(thread->SystemThreadId(), 0);
}

TEST(TThreadThreads, ALowerPriorityIsTakenOnlyWhereTheWorkerMayComeBack) {
  struct Case {
    int32_t Nice;
    // Linux lets a thread go down to nice 20 minus this limit, so returning to nice n needs a
    // limit of at least 20 - n: 20 for nice 0, 10 for nice 10, 25 for nice -5. The rows sit on
    // both sides of these edges, and MayRaise overrides the limit.
    uint64_t Limit;  // the soft RLIMIT_NICE
    bool MayRaise;   // CAP_SYS_NICE
    bool Want;
  };
  const Case cases[] = {
      {0, 0, false, false},  {0, 19, false, false},  {0, 20, false, true},  {10, 9, false, false},
      {10, 10, false, true}, {-5, 24, false, false}, {-5, 25, false, true}, {0, RLIM_INFINITY, false, true},
      {0, 0, true, true},    {19, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Nice) + " " + std::to_string(c.Limit) + " " + std::to_string(c.MayRaise));
    EXPECT_EQ(NiceMayReturnTo(c.Nice, c.Limit, c.MayRaise), c.Want);
  }
}

class TThreadExceptionThreads : public WithCaptureLog {
 protected:
  // The hook is a plain function pointer without a fixture object, so what it records has to be
  // static. The lock is needed because the worker's thread calls it.
  static inline std::mutex shownLock;
  static inline std::vector<std::string> shown;
  void SetUp() override {
    WithCaptureLog::SetUp();
    std::lock_guard<std::mutex> guard(shownLock);
    shown.clear();
  }
  static void Show(StringView name, StringView message) {
    std::lock_guard<std::mutex> guard(shownLock);
    shown.push_back(ToUTF8(name) + "|" + ToUTF8(message));
  }
  void TearDown() override {
    // Removed before the log, so that no later test reports into this fixture.
    ThreadExceptionHook.store(nullptr);
    WithCaptureLog::TearDown();
  }
};

TEST_F(TThreadExceptionThreads, ExceptionEndsTheWorkerAndIsReported) {
  ThreadExceptionHook.store(&Show);
  auto thread = MakeRef<TGateThread>(u"raiser");
  thread->raise.store(true);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->WaitFor(5000));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->ExitCode(), 1);
  // Read without any further waiting: the report must be complete before WaitFor says that the
  // worker has ended.
  const auto lines = log_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"raiser\""), std::string::npos);
  EXPECT_NE(lines[0].find("worker failed"), std::string::npos);
  std::lock_guard<std::mutex> guard(shownLock);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "raiser|worker failed");
}

using TThreadDetachThreads = WithCaptureLog;

// The worker of this test never looks at Terminated; it ends only through
// the gate, which the test opens after the owner has let it go.
namespace {
// Kept outside the thread object, because Execute still uses both flags after the object has been
// destroyed.
std::atomic<bool> stubbornGate{false};
std::atomic<bool> stubbornEnded{false};

class TStubbornThread : public TThread {
 public:
  TStubbornThread() : TThread(u"stubborn") {}
  std::atomic<bool> entered{false};
  void Execute() override {
    entered.store(true);
    while (!stubbornGate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The object is gone by now; only its memory is still valid.
    stubbornEnded.store(Terminated.load());
  }
};
}  // namespace

TEST_F(TThreadDetachThreads, WorkerIgnoringTerminateIsLoggedAndDetached) {
  stubbornGate.store(false);
  stubbornEnded.store(false);
  // A raw pointer, so that the Release below drops the only reference at a known moment.
  auto* thread = new TStubbornThread;
  thread->DisposeWaitMs.store(150);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(Eventually([&] { return thread->entered.load(); }));
  // Taken while the worker is running, so it includes it; the worker is gone once the count is at
  // least one lower.
  const int32_t liveBefore = LiveThreadCount();
  const auto start = Clock::now();
  thread->Release();  // Terminate, wait 150 ms, detach
  const int64_t waited = MsSince(start);
  EXPECT_GE(waited, 140);
  EXPECT_LT(waited, 3000);
  const auto lines = log_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TStubbornThread"), std::string::npos);
  EXPECT_NE(lines[0].find("\"stubborn\""), std::string::npos);
  EXPECT_NE(lines[0].find("150 ms"), std::string::npos);
  // The detached worker still runs; when it ends, its memory goes.
  EXPECT_GE(LiveThreadCount(), 1);
  EXPECT_FALSE(stubbornEnded.load());
  stubbornGate.store(true);
  EXPECT_TRUE(Eventually([&] { return LiveThreadCount() <= liveBefore - 1; }));
  // Holds the Terminated value read at the very end, so true also shows that Release had asked the
  // worker to stop. No wait is needed, as Execute ends before the live count drops.
  EXPECT_TRUE(stubbornEnded.load());
}

TEST_F(TThreadDetachThreads, KillLeavesTheWorkerRunningAndLogs) {
  auto thread = MakeRef<TGateThread>(u"victim");
  // Only the gate can end the worker now, so IsRunning after Kill does not depend on how fast it
  // would react to Terminate.
  thread->honourTerminate.store(false);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(Eventually([&] { return thread->entered.load(); }));
  thread->Kill();
  EXPECT_TRUE(thread->IsRunning());
  ASSERT_EQ(log_->Lines().size(), 1u);
  thread->release.store(true);
  EXPECT_TRUE(thread->WaitFor(5000));
  EXPECT_FALSE(thread->IsRunning());
  thread->Kill();  // nothing to do on a finished thread
  EXPECT_EQ(log_->Lines().size(), 1u);
}

namespace {
// Drops the last reference to itself from its own Execute.
class TSelfFreeingThread : public TThread {
 public:
  explicit TSelfFreeingThread(std::atomic<bool>* done) : TThread(u"self"), done_(done) {}
  void Execute() override {
    // Copied to the stack, since Release may destroy the object and done_ with it.
    std::atomic<bool>* done = done_;
    WaitFor(1000);  // on itself: returns false at once instead of hanging
    Release();
    done->store(true);
  }

 private:
  std::atomic<bool>* done_;
};
}  // namespace

TEST_F(TThreadDetachThreads, ThreadFreedFromItsOwnWorker) {
  std::atomic<bool> done{false};
  const int32_t liveBefore = LiveThreadCount();
  // The test never releases this pointer; the worker drops the reference itself.
  auto* thread = new TSelfFreeingThread(&done);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(Eventually([&] { return done.load(); }));
  // Unlike in the detach test, the count was taken before the start, so it only has to come back
  // to the old value.
  EXPECT_TRUE(Eventually([&] { return LiveThreadCount() <= liveBefore; }));
  EXPECT_TRUE(log_->Lines().empty());
}

TEST(TThreadShutdownThreads, WorkersStartedAfterShutdownEndAtOnce) {
  // In this style the child process runs the test binary anew instead of going on from a fork of a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Shutdown cannot be undone for the other tests, so it happens in a child process. Each exit
  // code names the step that failed. Start and WaitFor must still succeed, but with runs at 0, so
  // Execute is never entered.
  EXPECT_EXIT(
      {
        if (!ShutdownSysLock(2000)) std::_Exit(2);
        auto thread = MakeRef<TGateThread>();
        if (!thread->Start()) std::_Exit(3);
        if (!thread->WaitFor(5000)) std::_Exit(4);  // no hang
        if (thread->IsRunning() || thread->runs.load() != 0) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace in_udThreads2Test
