// The playback engine: plays one opened show inside the show viewer. It
// owns the opened show, the slide loader that prepares slides around the
// show time, the music player that also gives the show clock, the clock
// smoother, the draw controller, the root draw item and the deferred-release
// worker. Requests (open, pause, seek) are taken at once on the GUI thread;
// the viewer runs Step once per frame, which starts and stops the show,
// advances the clock, halts at stop points, jumps back at loop points, ends
// a show that does not repeat, reports slides that start programs, draws
// the prepared slides and reports the position to the viewer.
//
// The overlay (logo, dialogs, navigation panel) is made when a show opens.
// Mouse input goes to the overlay first, then to the visible slides; the
// engine shows and closes the show's dialogs itself and hands every other
// action to the host as a command event.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "player/VekThirdSlide3.h"
#include "player/ovVekEngineTypes.h"
#include "show/ovVekActions.h"
#include "render/DrawManager3D3.h"

class T3DScreen;
class TFrameInterpolator;
class TIniFile;
class TKillThread;
class TRootItem;
class TSafeCriticalSection;
class TShowMusicPlayer;
class TSlidesCache;
class TDrawContainer;
class TSlideCache;
class TVekDrawController;
class TVekFileAccessor;
class TVekSlideLoader;
class TVekSource;
class TSlideProducer;

// The "no point" slide index and time of stop and run-application points.
inline constexpr int32_t kNoPointIndex = 2147483646;
inline constexpr double kNoPointTime = static_cast<double>(3.4e38f);

// The next stop point: a plain stop (LoopLength 0) or a loop.
struct TRepStopInfo {
  bool Valid = false;
  int32_t SlideIndex = kNoPointIndex;
  double Time = kNoPointTime;
  double LoopLength = 0;
};

// The last mouse record the viewer handed over.
struct TEngineMouse {
  uint8_t Shift = 0;
  int32_t X = 0, Y = 0;
  int32_t Button = 0;
  uint8_t Action = 3;  // 0 move, 1 button down, 2 button up, 3 none
};

// A seek request.
class TOpenParams : public TRefObject {
 public:
  bool Pause = false;
  int32_t Seq = 0;
  TRef<TRefObject> Obj1, Obj2;
  int32_t Position = 0;
};

// Messages the viewer posts to the engine's queue; the next step runs them.
enum : uint32_t {
  engineMsgSnapshot = 13,     // the current picture goes to the host as event 14
  engineMsgCloseDialog = 15,  // the overlay closes its dialog
  engineMsgHelp = 16,         // the "help" dialog is shown
};

class TVekEngine : public TCustomVekEngine {
 public:
  // The engine on the viewer's screen, with the application object as host.
  TVekEngine(T3DScreen* screen, bool paused, bool overlayOption);
  void Dispose() override;
  // The engine's own thread is never started.
  void DoStep() override {}

  // ---- Opening and requests (GUI thread)
  // document must not be nil (assertion). The start is clamped to the
  // show's length.
  void OpenShowFrom(TRef<TVekFileAccessor> fileAccessor, TRef<TIniFile> document, bool ownsFileAccessor,
                    bool documentHandedOver, int32_t startMs);
  // Takes over the reference to source (nil closes the show).
  void OpenShow(TRef<TVekSource> source, double startMs, bool reopen);
  void CloseShow(bool stopMusic);
  void SetPause(bool paused);
  // Ignored when negative or without an opened show.
  void SetPosition(int32_t ms);
  void PostRequest(TRef<TOpenParams> request);
  void ProcessRequest();
  bool CoversCurrentTime();
  bool HasOverlayDialog();
  bool OverlayWantsFrames();
  bool OverlayChanged();
  // What the screen shows changed while the show does not run (a seek, a
  // slide set taken, a hover or pressed look the mouse switched, a dialog):
  // a frame is asked for, whatever made the show stand (paused, halted,
  // held by a dialog, at the end); the viewer hears of it through OnRedraw
  // and draws it now or in the loop's next frame. The ask stands until a
  // frame is drawn or the viewer takes it. A running show's step finds
  // every change itself, and a loop that sleeps over it wakes for the
  // message that brought the change.
  void RequestRedraw();
  bool FrameAsked() const { return frameAsked_; }
  // The ask, taken by the viewer for the frame it paints.
  bool TakeFrameAsked() { return std::exchange(frameAsked_, false); }
  // Nothing will change until an event comes (a request, a slide set,
  // input, an overlay fade): the viewer may stop its frame loop. True while
  // the show stands and the overlay wants no frames.
  bool IsIdle();
  // The show stands (paused, halted, held by a dialog or ended, or no
  // show) with no request or message waiting: only the overlay may change
  // the picture by itself (OverlayChanged tells when it did).
  bool Stands();
  // The show is held where it is: paused, halted at a stop point, or a
  // shown dialog pauses it.
  bool Held() const;

  // While the show runs its time follows the clock also between steps: the
  // frame loop sleeps while the picture stands (FramesSkipped), and no step
  // moves the shared time meanwhile. Whatever reads the show time or changes
  // what the engine does first comes here: the step itself, SetPause,
  // HandleMouse, every stop of the clock (SetActive), and the viewer before
  // it reads the position. While the loop sleeps and the show runs, the
  // shared time is brought up to the clock as the period's step would have
  // brought it (the stop, loop, end and run-application points on the way
  // taken as the step takes them) and the position is reported at once;
  // true then. Otherwise nothing (the time is the step's, at most a period
  // old, or stands).
  bool FollowClock();

  // The overlay's callbacks.
  void OverlayTogglePause() { SetPause(!Paused); }
  void OverlaySetVolume(float volume);
  void OverlaySeek(double ms);
  bool OverlayIsPlaying() const { return !Paused; }
  // Stores a mouse record from the viewer; a button press lets the
  // overlay seek to the same target again.
  void SetMouse(const TEngineMouse& mouse);

  // ---- Mouse, actions and snapshots (GUI thread)
  // Dialogs are shown and closed here; every other action goes to the host
  // as a command event. False only for the empty action.
  bool HandleAction(const TVekActionInfo& action);
  // The overlay, then the visible slides (last first) test the mouse; when
  // nothing took an action, defaultAction (the viewer's mapping of that
  // input) runs. After a press the mouse is tested again as a move, so
  // that hover states follow.
  void HandleMouse(const TEngineMouse& mouse, const TVekActionInfo& defaultAction);
  // Tests mouse against the overlay and the slides and runs the action
  // found; true when it was taken.
  bool HitTest(const TEngineMouse& mouse);
  // A reacting object or the navigation panel is under the mouse.
  bool IsHovering() const { return !HoverName.empty(); }
  // The queue's messages (engineMsg...); any other id is an assertion
  // failure.
  void HandleQueueMessage(uint32_t id);
  void HandleMessage(TThreadEventList* sender, uint32_t id, TRefObject* data, bool& handled) override;
  // The current picture of the slide frame, without the navigation bar,
  // posted to the host as event 14.
  void Snapshot();

  // ---- The step (GUI thread)
  void Step(bool reinitialise);
  // The step of a window that cannot be seen: everything but the drawing.
  void StepWithoutDrawing();
  // The frame loop's step: everything of Step but the drawing. True when
  // the frame's picture differs from the one on screen (an object between
  // its key frames, a video between its frames, a still slide without a
  // transition or an overlay fade give the same picture); the viewer then
  // paints and DrawFrame draws it. A frame found changed stays due until it
  // is drawn.
  bool StepFrame();
  // Draws the frame the last StepFrame looked at, whole (the panel's paint
  // starts from its background), without stepping.
  void DrawFrame();
  // While the show runs and its last frame is on screen: the earliest show
  // time at which the picture, or what the step does, can change by the
  // time line alone (a slide's start and end and its transitions, a moving
  // key-frame span or the visibility of an object on the prepared slides,
  // the stop, run-application and end points, the slide loader's next
  // window). The current time when it can change at once or cannot be
  // foreseen (a transition, a video, a text effect, the overlay fading or
  // showing its bar, a frame waiting to be drawn, a request or message
  // waiting, the show not running); infinity when nothing is ahead. Input
  // is not foreseen: it comes as a message.
  double NextChangeTime();
  // The frame loop leaves out the frames up to the next change (it sleeps):
  // the clock's next sample is taken as it is (the gap is no jitter to
  // smooth), and until the next step the time follows the clock
  // (FollowClock).
  void FramesSkipped();
  void MainStep(bool skipDrawing);
  // The show time of the step: the smoothed clock while the show runs (one
  // sample), else the held time.
  double GetTime();
  // The show time the clock gives now, without a step, without taking a
  // sample and without moving the shared time: where the next step of the
  // running show would put it (held at a plain stop point, back by whole
  // loops at a loop point, at the end of a show that does not repeat), as
  // FollowClock would bring it while the loop sleeps; the shared time
  // while the show stands. A reader that must not wake a sleeping loop
  // (a recording that stamps its frames) asks here.
  double ClockTime();
  void SetActive(bool active);
  // Ready once the slides visible at the show time are in hand and fully
  // ready, and a slide of the window that starts within kStartAheadMs is in
  // hand too; slides further ahead are made while the show runs.
  bool IsReadyToStart();
  static constexpr double kStartAheadMs = 1000;
  bool SlidesLoaded(bool strict);
  // Moves a held music player to the show time; its readiness. A player
  // whose thread has ended is let go, and the show is then one without
  // music (ready).
  bool IsMusicReady();
  TRepStopInfo FindStopPoint(double t);
  void FindRunAppPoint(double t, int32_t& index, double& time, String& file);
  bool CheckEnd();
  // The show does not repeat and its time stands at its length.
  bool AtEnd() const;
  void Draw(bool force);

  // The slide loader's shared show time (0 without a loader).
  double SharedTime() const;
  void SetSharedTime(double t);

  // ---- State (read by the viewer and tests; written by the engine)
  TVekSource* Source = nullptr;  // one reference held
  bool Paused = true;
  TRef<TFrameInterpolator> Clock;
  int32_t ActiveSeq = 0;
  TRef<TOpenParams> PendingRequest;
  TRef<TVekDrawController> DrawController;
  TRef<TRootItem> RootItem;
  bool Active = false;
  double TimeBase = 0;
  TRef<TShowMusicPlayer> MusicPlayer;
  TRef<TThirdSlide> Overlay;
  bool OverlayOption = false;
  TRef<TVekSlideLoader> SlideLoader;
  TRef<TKillThread> KillThread;
  TRef<TSlidesCache> Slides;
  bool FirstFrameSent = false;
  int32_t LastReportedPos = -2147483647;
  TEngineMouse Mouse;
  TRepStopInfo StopPoint;
  int32_t RunAppIndex = kNoPointIndex;
  double RunAppTime = kNoPointTime;
  String RunAppFile;
  bool Halted = false;
  bool EndReported = false;
  float Volume = 1.0f;
  TRef<TSafeCriticalSection> Lock;
  double LastCoveredTime = 0;
  double LastSeekTarget = -1.0;
  bool FrameDrawn = false;
  bool StopsEnabled = true;
  String HoverName;
  // The producer's fill mode for the next open: the "cover" switch.
  bool FillMode = false;
  // A frame is asked for (RequestRedraw).
  std::function<void()> OnRedraw;

 private:
  void OnSlidesReady(TSlidesCache* set);
  // Every prepared slide visible at now reports full readiness.
  bool VisibleSlidesLoaded(double now);
  void ResetPoints(double t);
  // What a step does with the frame: draws it (when it changed), leaves it,
  // or only finds out whether it changed (the frame loop's step).
  enum class TStepDraw { Draw, Skip, Decide };
  void RunStep(TStepDraw drawing);
  // Lays out the root item for the view and times the visible slides;
  // false when nothing is visible.
  bool PrepareFrame();
  // The drawing of a prepared frame.
  void RenderFrame();
  // Whether the prepared frame (visible or not) differs from the one on
  // screen; the mouse is tested against a changed one.
  bool FrameChanged(bool visible, bool force);
  // A changed frame waits for its paint; the time offset its slides were
  // timed with; whether the frame on screen showed slides.
  bool framePending_ = false;
  double frameOffset_ = 0;
  bool shownVisible_ = false;
  // The prepared slides the last StepFrame looked at.
  std::vector<const TDrawContainer*> steppedSlides_;
  std::vector<const TDrawContainer*> SlideList() const;
  // The show time since the last report, when it moved by more than 20 ms;
  // now: whenever it moved, and to the host at once (OnPosition) rather
  // than as a posted event.
  void PostPosition(bool now = false);
  // Steps 10 to 13 of the step: the time t taken, the overlay updated, the
  // stop point, the end and the run-application point.
  void AdvanceTime(double t);
  // The loop sleeps (FramesSkipped) and no step has run since.
  bool asleep_ = false;
  // AdvanceTime runs (a stop point inside it stops the clock itself).
  bool advancing_ = false;
  // The source the music player was made on (not owned; compared only).
  const void* musicSource_ = nullptr;
  // The music player's thread ended by an error: the show runs on without
  // music, its clock then the process clock, read as the music clock would
  // be (silentStart_ at silentSince_, in ms).
  bool musicEnded_ = false;
  double silentStart_ = 0;
  int64_t silentSince_ = 0;
  // The show time of the last position report.
  double lastReportedTime_ = -2147483647.0;
  // The process clock (ms) at which the running show's clock was last held;
  // -1 while it runs or before it first ran.
  int64_t heldSince_ = -1;
  void MakeMusicPlayer();
  // The running show's clock less its offset: smoothed (one sample) or
  // as it is.
  double ReadClock(bool smoothed);
  // A time at or past a loop point taken back by whole loop lengths below
  // it; any other time as it is.
  double LoopedBack(double t) const;
  // The dialog of that name made by the slide producer and shown by the
  // overlay; nothing without an opened show.
  void ShowNamedDialog(const String& name);
  // The next frame is drawn whatever changed (a snapshot used the back
  // buffer).
  bool redrawNext_ = false;
  // A frame was asked for and not drawn yet (RequestRedraw).
  bool frameAsked_ = false;
  // The frame laid out again differs from the one on screen by the look of
  // one of its items (a hover or pressed state, a dialog's).
  bool LooksChanged();
};
