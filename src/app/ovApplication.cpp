#include "app/ovApplication.h"

#include "foundation/ovException.h"
#include "foundation/udTypes.h"

TApplication* Application = nullptr;
std::function<void()> ApplicationFactory;

// ---- TCallHandle

TCallHandle::TCallHandle(TCallMethod method, TRefObject* sender, int32_t value, TRef<TRefObject> data)
    : method_(std::move(method)), sender_(sender), value_(value), data_(std::move(data)) {}

void TCallHandle::Dispose() {
  method_ = nullptr;
  sender_ = nullptr;
  value_ = 0;
  data_.Reset();
  TRefObject::Dispose();
}

void TCallHandle::Run() {
  // Cancelling may race with this check; a call that has begun completes.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  if (method_) method_(sender_, value_, data_.Get());
}

// ---- TApplication

namespace {
// Checked before anything of the object is made.
int32_t CheckNoApplication(int32_t bucketCount) {
  OV_ASSERT(Application == nullptr, u"TApplication: the application exists already");
  return bucketCount;
}
}  // namespace

TApplication::TApplication() : TPostEventListEx(CheckNoApplication(1024), 1) {
  static std::atomic<uint64_t> made{0};
  serial_ = ++made;
  callEventID_ = AddNewHandler(TEventMethod::Of<&TApplication::CallHandler>(this));
  Application = this;
}

void TApplication::Dispose() {
  RemoveHandler(callEventID_, TEventMethod::Of<&TApplication::CallHandler>(this));
  if (Application == this) Application = nullptr;
  TPostEventListEx::Dispose();
}

void TApplication::WaitMessage() { SleepMs(1); }

void TApplication::Terminate() {
  if (terminateRequested_.exchange(true)) return;
  if (OnTerminate) OnTerminate(this);
}

TRef<TCallHandle> TApplication::PostCall(TCallMethod method, TRefObject* sender, int32_t value,
                                         TRef<TRefObject> data) {
  auto handle = MakeRef<TCallHandle>(std::move(method), sender, value, std::move(data));
  // The queue gets its own reference; it drops it after the call ran.
  if (!PostEvent(callEventID_, TRef<TRefObject>(handle))) return nullptr;
  return handle;
}

void TApplication::CallHandler(TRefObject* sender, uint32_t eventID, TRefObject* data) {
  OV_ASSERT(sender == this, u"TApplication: a call from another sender");
  OV_ASSERT(eventID == callEventID_, u"TApplication: a call on another event id");
  auto* handle = dynamic_cast<TCallHandle*>(data);
  OV_ASSERT(handle != nullptr, u"TApplication: a call without a call handle");
  handle->Run();
}
