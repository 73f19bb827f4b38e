#include "app/ovVekThreads.h"

#include <exception>
#include <optional>
#include <utility>

#include "foundation/udLog.h"
#include "foundation/udTypes.h"
#include "foundation/ovString.h"

TVekThread::TVekThread(String name)
    : TThread(std::move(name)), queue_(TRef<TThreadEventList>::Adopt(new TThreadEventList())) {
  queue_->MessageHandler = [this](TThreadEventList* sender, uint32_t id, TRefObject* data, bool& handled) {
    HandleMessage(sender, id, data, handled);
  };
}

void TVekThread::Dispose() {
  TThread::Dispose();
  // A worker left running (past the time-out, or when disposed from its
  // own step) still drains the closed queue; the queue goes with the
  // object, which lives until that worker ends.
  if (IsRunning()) return;
  queue_->MessageHandler = nullptr;
  queue_.Reset();
}

void TVekThread::Execute() {
  // Kept alive for this worker even when the object is disposed under it.
  TRef<TThreadEventList> queue = queue_;
  try {
    DoStart();
    while (!Terminated.load()) DoStep();
  } catch (...) {
    // No sender may wait for a worker that no longer drains its queue; the
    // error itself goes on to the thread's entry, which reports it.
    queue->Close();
    DoFinish();
    throw;
  }
  DoFinish();
}

void TVekThread::Terminate() {
  if (queue_) queue_->Close();
  TThread::Terminate();
}

void TVekThread::HandleMessage(TThreadEventList*, uint32_t, TRefObject*, bool&) {}

void TVekThread::DoFinish() { Running.store(false); }

bool TVekThread::Start() {
  // Set before the worker runs, so that a worker that finishes at once
  // leaves it cleared.
  Running.store(true);
  if (TThread::Start()) return true;
  Running.store(false);
  return false;
}

void TVekThread::Stop() {
  Terminate();
  WaitForever();
}

// ---- TKillThread

TKillThread::TKillThread(uint32_t waitTimeout) : WaitTimeout(waitTimeout) {
  // Last: the worker may run before this returns.
  Start([this] { Run(); }, false);
}

void TKillThread::Add(TRef<TRefObject> obj, bool wait) {
  if (!obj) return;
  // Taking the lock wakes the worker.
  Lock();
  pending_.push_back(TKillItem{std::move(obj), wait});
  if (wait) ++waitCount_;
  Unlock();
}

int32_t TKillThread::PendingCount() {
  Lock();
  const auto n = static_cast<int32_t>(pending_.size());
  Unlock();
  return n;
}

int32_t TKillThread::ParkedCount() {
  Lock();
  const auto n = static_cast<int32_t>(parked_.size());
  Unlock();
  return n;
}

void TKillThread::Run() {
  Lock();
  for (;;) {
    while (!StopRequested && pending_.empty()) {
      if (parked_.empty()) {
        // Every Lock of another thread (an Add, the Terminate) wakes this.
        Wait();
      } else if (!Wait(SweepIntervalMs.load())) {
        break;  // time for a sweep
      }
    }
    std::optional<TKillItem> item;
    if (!pending_.empty()) {
      item = std::move(pending_.front());
      pending_.pop_front();
    }
    Unlock();
    Sweep();
    if (item) Release(*item);
    Lock();
    if (StopRequested && pending_.empty()) break;
  }
  Unlock();
}

void TKillThread::Sweep() {
  std::vector<TRef<TRefObject>> parked;
  Lock();
  parked.swap(parked_);
  Unlock();
  if (parked.empty()) return;
  const size_t before = parked.size();
  std::vector<TRef<TRefObject>> still;
  for (TRef<TRefObject>& obj : parked) {
    auto* monitor = dynamic_cast<TActiveMonitor*>(obj.Get());
    if (monitor && monitor->WorkerRunning()) {
      still.push_back(std::move(obj));
      continue;
    }
    try {
      obj.Reset();
    } catch (...) {
      // A failing release of a parked object is passed over.
    }
  }
  const size_t after = still.size();
  Lock();
  for (TRef<TRefObject>& obj : still) parked_.push_back(std::move(obj));
  Unlock();
  if (after != before) DebugOutput(u"WaitList.Count ", static_cast<int32_t>(after));
}

void TKillThread::Release(TKillItem& item) {
  if (item.Wait) {
    Lock();
    --waitCount_;
    Unlock();
    // The owner asked its worker to stop; it gets WaitTimeout to do so.
    auto* monitor = dynamic_cast<TActiveMonitor*>(item.Obj.Get());
    if (monitor && !monitor->AwaitFinish(WaitTimeout)) {
      Lock();
      parked_.push_back(std::move(item.Obj));
      Unlock();
      return;
    }
  }
  try {
    item.Obj.Reset();
  } catch (...) {
    DebugOutput(u"Kill Item Exception at ovVekThreads.TKillThread.Thread");
  }
}

void TKillThread::Dispose() {
  std::vector<TRef<TRefObject>> parked;
  parked.swap(parked_);
  std::deque<TKillItem> pending;
  pending.swap(pending_);
  if (!parked.empty()) {
    DebugOutput(u"????????????? Kill Thread Free ", static_cast<int32_t>(parked.size()));
    for (TRef<TRefObject>& obj : parked) {
      auto* monitor = dynamic_cast<TActiveMonitor*>(obj.Get());
      if (monitor && monitor->WorkerRunning())
        GetCurrentLog()->Write(u"TKillThread: " + FromUTF8(obj->ClassName()) +
                               u" still runs and is left to end on its own");
    }
  }
  // Dropping these references never waits: a parked object's own worker
  // holds the last one and frees it when it ends.
  for (TRef<TRefObject>& obj : parked) {
    try {
      obj.Reset();
    } catch (...) {
    }
  }
  for (TKillItem& item : pending) {
    try {
      item.Obj.Reset();
    } catch (...) {
    }
  }
  TActiveMonitor::Dispose();
}
