// The 3D panel and the player's frame loop. The panel is a form component
// that, on a form drawing through the 3D device, hands the device's screen
// to Draw3D with the view set to the panel's rectangle. TPlayAnimator runs
// the frames on the GUI thread inside a posted application event: one call
// of OnFrame per frame with a continuous animation time, the application's
// messages between frames, pacing by the display's refresh rate (a frame
// that took less than the period waits for the rest on the message queue),
// and stalls dropped from the time instead of jumped over. Also the two command-line
// switches that place the show window. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovEvents.h"
#include "forms/ovFormServices.h"
#include "render/Dev3DApp2.h"

class TCommandsStorage;
class TFrameSurface;

class TFrame3DPanel : public TFormComponent {
 public:
  // Listens to the moves of itself and of every control above it.
  explicit TFrame3DPanel(TFrameControl* owner);
  using TDraw3DEvent = std::function<void(T3DScreen* screen, const TRect& rect)>;

  // The 3D screen of the panel's form (draw-form services drawing through
  // the 3D drawer), else nil.
  T3DScreen* GetScreen();
  // Sets the view to rect, then OnDraw3D. Descendants call this first and
  // then draw in panel pixels.
  virtual void Draw3D(T3DScreen* screen, const TRect& rect, const TRect& clip);
  // The panel or one of its ancestors moved.
  virtual void PositionChanged() {}

  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;
  void Paint(TFrameSurface& surface) override;
  // A left press outside a capture clicks at once.
  void MouseEvent(TMouseEx& mouse) override;

  // The view that maps panel pixels onto rect of the screen.
  static TViewParams PanelView(const TRect& rect);

  TDraw3DEvent OnDraw3D;

 private:
  bool paintFailureLogged_ = false;
};

class TPlayAnimator : public TEventHandler {
 public:
  using TClock = std::function<double()>;
  using TFrameEvent = std::function<void(double time, bool paused)>;
  using TPausedEvent = std::function<void(TPlayAnimator* animator)>;
  // Waits up to ms for a message of the thread; true when one came.
  using TWaitFunc = std::function<bool(int32_t ms)>;

  // Drives the form of services (may be nil); clock in milliseconds, the
  // tick count when empty. Needs the application. Starts paused.
  TPlayAnimator(TFormServices* services, TClock clock);
  // Must be paused, with no loop running (checked after letting go).
  void Dispose() override;
  // Event 0 of the services: they are gone and the loop ends.
  void HandleEvent(TRefObject* sender, int32_t tag, TRefObject* data) override;

  // Resuming without a running loop posts the loop's event; OnPausedChanged
  // follows every change.
  void SetPaused(bool value);
  // Asked after each frame, once the messages that came meanwhile are
  // handled and the frame's period is over: the clock time before which
  // the next frame need not begin (nothing changes before it; at or before
  // now: at once). The loop sleeps on the thread's message queue until
  // then, handles each message that comes and asks again. Empty: the loop
  // runs at its period.
  std::function<double()> NextFrameAt;

  TFormServices* Services = nullptr;  // not owned
  uint8_t Detached = 0;
  TClock Clock;
  uint32_t EventId = 0;
  double Time = 0;
  uint8_t Paused = 1;
  uint8_t LoopActive = 0;
  uint8_t Resync = 0;
  int32_t FrameInterval = 15;
  TFrameEvent OnFrame;
  TPausedEvent OnPausedChanged;
  // How the loop waits for the rest of a frame's period when a frame took
  // less (a display that does not block on present): on the thread's
  // message queue, so that input is handled meanwhile. Replaceable by tests.
  TWaitFunc Wait;

 private:
  void PostedFrame(TRefObject* sender, uint32_t eventID, TRefObject* data);
  void RunLoop();
  // Waits, handling messages, until the frame begun at clock time start
  // has lasted its interval (or the loop is to end).
  void WaitForPeriod(double start);
  // Sleeps while NextFrameAt lies ahead, handling messages.
  void Sleep();
};

// The command line holds "desktopalign".
bool HasDesktopAlignSwitch();
// The monitor of "display N" (N from 1); a missing, bad or out-of-range N
// gives the primary monitor. The second form takes the switches and the
// monitors (count and primary index) to look at.
int32_t GetDisplayMonitorIndex();
int32_t GetDisplayMonitorIndex(TCommandsStorage* commands, int32_t monitorCount, int32_t primary);
