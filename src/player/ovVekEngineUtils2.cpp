/*
 * Ties a draw manager to a 3D screen and boils the device's condition down to a few bits. Init
 * makes the drawer and a listener whose callback leads to OnScreenEvent; that only raises
 * DeviceLost, and GetState later reports and clears it. The controller and its messenger point at
 * each other, so whichever goes first cuts the link in the other.
 */
#include "player/ovVekEngineUtils2.h"

#include <mutex>

#include "foundation/udLog.h"

void TDeviceKilledMessenger2::Dispose() {
  if (Owner) {
    TVekDrawController* owner = Owner;
    // Cleared before the owner is touched, so nothing can come back through this object a second
    // time.
    Owner = nullptr;
    owner->screen_.Reset();
    owner->messenger_.Detach();  // this object is going already
  }
  TRefObject::Dispose();
}

TVekDrawController::TVekDrawController(T3DScreen* screen)
    : screen_(screen), messenger_(MakeRef<TDeviceKilledMessenger2>(this)), viewLock_(MakeRef<TCriticalSection>()) {}

void TVekDrawController::Dispose() {
  if (screenListener_) {
    // UserData is a bare pointer to this controller; without a callback, no later screen event can
    // reach it, whoever else still holds the listener.
    screenListener_->Callback = nullptr;
    screenListener_.Reset();
  }
  // The draw manager's objects live on the screen: they go first.
  drawer_.Reset();
  screen_.Reset();
  if (messenger_) {
    // With no owner, the messenger's own Dispose leaves this half-disposed controller alone.
    messenger_->Owner = nullptr;
    messenger_.Reset();
  }
  TRefObject::Dispose();
}

void TVekDrawController::Init() {
  if (!drawer_) {
    if (!screen_) return;
    drawer_ = MakeRef<T3DDrawer>(screen_.Get());
    if (screenListener_) screenListener_->Callback = nullptr;
    screenListener_ = MakeRef<TScreenEvent>(drawer_->Screen);
    screenListener_->UserData = this;
    screenListener_->Callback = [](void* self, T3DScreen* sender, int32_t code, int64_t arg) {
      static_cast<TVekDrawController*>(self)->OnScreenEvent(sender, code, arg);
    };
  }
  drawer_->InitShaders();
}

TRect TVekDrawController::GetViewRect() {
  std::lock_guard guard(*viewLock_);
  return viewRect_;
}

void TVekDrawController::SetViewRect(const TRect& rect) {
  {
    std::lock_guard guard(*viewLock_);
    if (rect.Left == viewRect_.Left && rect.Top == viewRect_.Top && rect.Right == viewRect_.Right &&
        rect.Bottom == viewRect_.Bottom)
      return;
    viewRect_ = rect;
  }
  if (OnViewChanged) OnViewChanged();
}

uint32_t TVekDrawController::GetState() {
  uint32_t bits = 0;
  if (screen_ && screen_->DeviceReady() && !WindowHidden()) bits = dcsDeviceUsable;
  // The exchange reads and clears the request in one step, so a request made at the same moment by
  // another thread is not lost.
  if (ReinitRequested.exchange(false) || (screen_ && !drawer_)) bits += dcsNeedsInit;
  const bool lost = DeviceLost.load();
  if (lost) bits += dcsDeviceLost;
  if (drawer_ && drawer_->Screen && drawer_->Screen->DeviceReady()) {
    bits += dcsDrawReady;
    if (lost) GetCurrentLog()->Write(u"TVekDrawController.GetState: Inited, not Reinited");
    // A loss stays reported until the drawer's device is ready. With a visible window and no
    // reinit request, the first call after recovery gives 8 + 2 + 1 = 11 and the next 9.
    DeviceLost = false;
  }
  return bits;
}

bool TVekDrawController::Draw(TDrawItem* item, const TViewParams& view) {
  if (!drawer_) return false;
  return drawer_->DrawRoot(item, view);
}

void TVekDrawController::OnScreenEvent(T3DScreen*, int32_t code, int64_t) {
  if (code != 1) return;
  DeviceLost = true;
  GetCurrentLog()->Write(u"TVekDrawController.RndLost");
}
