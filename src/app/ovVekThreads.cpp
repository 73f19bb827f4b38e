#include "app/ovVekThreads.h"

#include "foundation/udLog.h"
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
  } catch (const std::exception& e) {
    GetCurrentLog()->Write(FromUTF8(ClassName()) + u": step failed: " + FromUTF8(e.what()));
    queue->Close();
  } catch (...) {
    GetCurrentLog()->Write(FromUTF8(ClassName()) + u": step failed");
    queue->Close();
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
