// The playback engine's handle on the viewer's 3D screen: it makes the
// draw manager for the screen when a show opens, keeps the view rectangle
// the viewer lays out (read by the engine on the GUI thread and by the
// slide loader's worker), hears of device loss through a screen listener,
// and sums up the device's condition in state bits for the engine's step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/udThreads2.h"
#include "render/Dev3DApp2.h"
#include "render/DrawManager3D3.h"

class TVekDrawController;

// State bits of TVekDrawController::GetState.
enum : uint32_t {
  dcsDrawReady = 1,     // the draw manager exists and its screen's device is usable
  dcsDeviceLost = 2,    // the device was lost since the last report of bit 1
  dcsNeedsInit = 4,     // a re-initialisation was asked, or a screen has no draw manager
  dcsDeviceUsable = 8,  // the screen's device is usable
};

// Forgets the controller's screen when it goes.
class TDeviceKilledMessenger2 : public TRefObject {
 public:
  explicit TDeviceKilledMessenger2(TVekDrawController* owner) : Owner(owner) {}
  // Clears the owner's Screen and Messenger.
  void Dispose() override;
  TVekDrawController* Owner = nullptr;  // not owned
};

class TVekDrawController : public TRefObject {
 public:
  // Holds a reference to the screen.
  explicit TVekDrawController(T3DScreen* screen);
  void Dispose() override;

  // GUI thread. Makes the draw manager and the device-loss listener when
  // there is no draw manager yet; then, every time, the draw manager's
  // shaders and filters (made once).
  void Init();
  void RequestReinit() { ReinitRequested = true; }
  // Any thread: the four values are always consistent.
  TRect GetViewRect();
  // Stores the rectangle; when it differs from the stored one, then calls
  // OnViewChanged (outside the lock, on the caller's thread).
  void SetViewRect(const TRect& rect);
  // GUI thread: the state bits (see above); reading clears the reinit
  // request and, once bit 1 is reported, the device loss.
  uint32_t GetState();
  // Draws the item through the draw manager; false without one.
  bool Draw(TDrawItem* item, const TViewParams& view);
  // The screen's events; code 1 is a device loss.
  void OnScreenEvent(T3DScreen* sender, int32_t code, int64_t data);

  T3DScreen* Screen() const noexcept { return screen_.Get(); }
  T3DDrawer* Drawer() const noexcept { return drawer_.Get(); }

  // Whether the window can be seen now (false while it is minimised); empty:
  // always. A device of a window that cannot be seen is not usable.
  std::function<bool()> WindowUsable;
  bool WindowHidden() const { return WindowUsable && !WindowUsable(); }

  // Told when the view rectangle changed (the slide loader, which sleeps
  // until the view or the time moves, wakes from here). Set before the
  // rectangle is first laid out.
  std::function<void()> OnViewChanged;

  std::atomic<bool> ReinitRequested{false};
  std::atomic<bool> DeviceLost{false};

 private:
  friend class TDeviceKilledMessenger2;

  TRef<T3DScreen> screen_;
  TRef<T3DDrawer> drawer_;
  TRef<TDeviceKilledMessenger2> messenger_;
  TRef<TScreenEvent> screenListener_;
  TRef<TCriticalSection> viewLock_;
  TRect viewRect_{0, 0, 0, 0};
};
