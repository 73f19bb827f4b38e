#include "app/ovAppPostman.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "app/ovApplication.h"
#include "foundation/ovException.h"

TAppPostman* Postman = nullptr;

using ovAppPostman::TMessageItem;

namespace {

// A scoped hold of a monitor's lock.
class TMonitorGuard {
 public:
  explicit TMonitorGuard(ovMonitors::TMonitor& m) : m_(m) { m_.Lock(); }
  ~TMonitorGuard() { m_.Unlock(); }
  TMonitorGuard(const TMonitorGuard&) = delete;
  TMonitorGuard& operator=(const TMonitorGuard&) = delete;

 private:
  ovMonitors::TMonitor& m_;
};

// Makes the office at start and frees it at exit. A failed check while
// freeing cannot leave a static destructor: it is reported instead.
struct TPostmanModule {
  TPostmanModule() { Postman = new TAppPostman(); }
  ~TPostmanModule() {
    try {
      TRefObject::Free(std::exchange(Postman, nullptr));
    } catch (const std::exception& e) {
      ReportReleaseFailure(e);
    }
  }
} PostmanModule;

}  // namespace

// ---- TAppPostman

TAppPostman::TAppPostman() : messages_(MakeRef<TList>()) {}

void TAppPostman::Dispose() {
  while (notifyHead_) DetachNotifyItem(notifyHead_, notifyHead_);
  bool listOk = false;
  {
    TMonitorGuard guard(*this);
    listOk = messages_ && messages_->GetCount() == 0;
    if (applicationSerial_ != 0 && Application && Application->Serial() == applicationSerial_)
      Application->RemoveHandler(eventID_, TEventMethod::Of<&TAppPostman::Deliver>(this));
    applicationSerial_ = 0;
    messages_.Reset();
  }
  const String where = FromASCII(ClassName());
  TMonitor::Dispose();
  OV_ASSERT(listOk, u"Invalid Messages List at " + where + u".Dispose");
}

TRef<TAppPostBox> TAppPostman::OpenPostBox(TPostCallback callback) {
  TMonitorGuard guard(*this);
  return MakeRef<TAppPostBox>(this, std::move(callback));
}

uint32_t TAppPostman::EventID() {
  TMonitorGuard guard(*this);
  return eventID_;
}

int32_t TAppPostman::PendingCount() {
  TMonitorGuard guard(*this);
  return messages_ ? messages_->GetCount() : 0;
}

bool TAppPostman::EnsureOffice() {
  TApplication* app = Application;
  if (!app || app->Terminated()) return false;
  // The id belongs to one application: a later application (tests make
  // several in turn) gets the office registered anew.
  if (applicationSerial_ != app->Serial()) {
    eventID_ = app->AllocEventID();
    app->AddHandler(eventID_, TEventMethod::Of<&TAppPostman::Deliver>(this));
    applicationSerial_ = app->Serial();
  }
  return true;
}

void TAppPostman::CallNotifiers(int32_t kind, uint32_t eventID, TRefObject* data) {
  // Oldest first; each notifier is pinned while the others run, so one may
  // detach itself or another. One attached during the delivery is heard at
  // its end.
  std::vector<TRef<TNotifyItem>> items;
  for (TNotifyItem* item = notifyHead_; item; item = item->Next) items.emplace_back(item);
  for (size_t i = items.size(); i > 0; --i) {
    items[i - 1]->Notify(kind, eventID, data);
    items[i - 1].Reset();
  }
}

void TAppPostman::Deliver(TRefObject*, uint32_t eventID, TRefObject* data) {
  auto* message = dynamic_cast<TMessageItem*>(data);
  OV_ASSERT(message != nullptr, u"AppPostman: a delivery without a message");
  CallNotifiers(0, eventID, message);
  try {
    Forget(message);
    if (message->Box) message->Box->Call(message);
    message->Handled = true;
  } catch (...) {
    CallNotifiers(1, eventID, nullptr);
    throw;
  }
  CallNotifiers(1, eventID, nullptr);
}

void TAppPostman::Forget(TMessageItem* message) {
  TMonitorGuard guard(*this);
  if (!message->Pending) return;
  message->Pending = false;
  if (messages_) messages_->Remove(message);
}

// ---- TMessageItem

TMessageItem::TMessageItem(int32_t kind, TRef<TRefObject> data, TAppPostBox* box)
    : Kind(kind), Data(std::move(data)), Box(box) {}

void TMessageItem::Dispose() {
  // A message the queue dropped without delivering leaves the pending list
  // here, so the list never keeps a freed message.
  if (Box && Box->Postman()) Box->Postman()->Forget(this);
  Data.Reset();
  Box.Reset();
  TRefObject::Dispose();
}

// ---- TAppPostBox

TAppPostBox::TAppPostBox(TAppPostman* postman, TPostCallback callback)
    : postman_(postman), callback_(std::move(callback)) {}

void TAppPostBox::Dispose() {
  {
    std::lock_guard guard(callLock_);
    callback_ = nullptr;
  }
  postman_.Reset();
  TPostBox::Dispose();
}

bool TAppPostBox::PostItem(int32_t value, TRef<TRefObject>& item) {
  // The base calls this only on an open box, with the box's lock held.
  auto message = MakeRef<TMessageItem>(value, std::move(item), this);
  TAppPostman& office = *postman_;
  bool posted = false;
  {
    TMonitorGuard guard(office);
    if (office.EnsureOffice() && office.messages_) {
      office.messages_->Add(message.Get());
      message->Pending = true;
      // The queue gets its own reference; ours keeps the data reachable if
      // the application refuses the event.
      posted = Application->PostEvent(office.eventID_, TRef<TRefObject>(message));
      if (!posted) office.Forget(message.Get());
    }
  }
  if (!posted) item = std::move(message->Data);
  return posted;
}

bool TAppPostBox::Send(int32_t kind, TRef<TRefObject> data) {
  auto message = MakeRef<TMessageItem>(kind, std::move(data), this);
  TAppPostman& office = *postman_;
  TApplication* app = nullptr;
  uint32_t id = 0;
  {
    TMonitorGuard guard(office);
    if (!office.EnsureOffice()) return false;
    app = Application;
    id = office.eventID_;
  }
  app->SendEvent(id, message.Get());
  return message->Handled;
}

void TAppPostBox::Close() {
  TPostBox::Close();
  // Taken after the box lock is left: a running callback may post into this
  // box while Close waits for it here.
  std::lock_guard guard(callLock_);
  callback_ = nullptr;
}

void TAppPostBox::Call(TMessageItem* message) {
  std::lock_guard guard(callLock_);
  if (!callback_) return;
  // A copy: the callback may close its own box, which clears callback_.
  TPostCallback callback = callback_;
  callback(message->Kind, message->Data);
}

// ---- TAppPostMonitor

TAppPostMonitor::TAppPostMonitor() {
  OV_ASSERT(Postman != nullptr, u"AppPostman: no post office");
  postBox_ = Postman->OpenPostBox([this](int32_t kind, TRef<TRefObject>& data) { HandleMessage(kind, data); });
}

void TAppPostMonitor::Dispose() {
  if (postBox_) postBox_->Close();
  postBox_.Reset();
  TActiveMonitor::Dispose();
}

void TAppPostMonitor::Terminate() {
  if (postBox_) postBox_->Close();
  TActiveMonitor::Terminate();
}

bool TAppPostMonitor::Start() { return TActiveMonitor::Start([this] { Execute(); }, false); }

// ---- TPostmanEventNotifier

TPostmanEventNotifier::TPostmanEventNotifier(TAppPostman* postman) : postman_(postman) {
  OV_ASSERT(postman != nullptr, u"AppPostman: no postman for the notifier");
  AttachNotifyItem(this, postman->NotifyChain());
}

void TPostmanEventNotifier::Dispose() {
  bool found = true;
  if (postman_) {
    found = DetachNotifyItem(this, postman_->NotifyChain());
    Callback = nullptr;
    postman_.Reset();
  }
  TCallbackNotifyItem::Dispose();
  OV_ASSERT(found, u"AppPostman: Notifier not found");
}
