// The show viewer: the 3D panel of the main window that hosts the playback
// engine. It makes the engine when the first show opens, runs the engine's
// step from its play animator's frame loop, turns the engine's host events
// into window-mode changes of its form and into calls of the main window
// (actions, snapshots, positions), and passes key and mouse input on.
//
// The frame loop runs only while the engine has something to do: a show
// that stands (paused, halted, ended) stops it, and what can change that (a
// request, a slide set arriving, input, an overlay fade) starts it again.
// While it runs, the engine steps every frame, but a frame is painted (drawn
// and presented) only when its picture differs from the one on screen (for a
// show that stands, when its overlay changed or the engine asked for a frame:
// a bar that never hides costs nothing once drawn, a bar that hides wakes the
// loop when it is to fade). Whatever the screen shows that changes while the
// show stands (a seek, a slide set, a hover or pressed look, a dialog, a video
// frame) the engine asks to be drawn: the running loop draws it in its next
// frame, a stopped one is not needed for it (the change is drawn at once); and
// while the picture of a running show stands, the loop sleeps until the
// engine's next change on the time line, or until input or a posted
// message comes. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "forms/ovFrame3DPanel.h"
#include "foundation/ovString.h"
#include "player/ovVekEngineTypes.h"
#include "show/ovVekActions.h"

class TFormServices;
class TIniFile;
class TImage;
class TVekEngine;
class TVekFileAccessor;

// Where a window of mode and size (the show's client size) goes in area,
// with frame the sizes the border adds (width, height): the outer bounds,
// scaled down uniformly when they do not fit and centred.
TRect ShowWindowTarget(int32_t width, int32_t height, int32_t mode, const TRect& area, const TSize& frame);

class TVekShowViewer : public TFrame3DPanel {
 public:
  using TMouseEvent =
      std::function<void(TVekShowViewer* sender, TShiftState state, int32_t x, int32_t y, uint32_t button, uint8_t kind)>;
  using TWheelEvent = std::function<void(TVekShowViewer* sender, TShiftState modifiers, int32_t x, int32_t y, int32_t delta)>;
  using TKeyEvent = std::function<void(TShiftState shift, uint16_t& key, uint8_t kind)>;
  using TPositionEvent = std::function<void(TVekShowViewer* sender, int32_t position, bool ended)>;
  using TActionEvent = std::function<void(TVekShowViewer* sender, const TVekActionInfo& action)>;
  using TSnapshotEvent = std::function<void(TVekShowViewer* sender, TImage* picture)>;
  using TNotifyEvent = std::function<void(TVekShowViewer* sender)>;

  // The viewer on the root control of services (not nil): fitted to it,
  // with its focus.
  static TVekShowViewer* Create(TFormServices* services);
  void Dispose() override;

  // Opens a show of document (copied) from the accessor's files, at start
  // ms; the first show makes the engine.
  void OpenShow(TVekFileAccessor* accessor, TIniFile* document, int32_t startMs);
  void SetPause(bool paused);
  // Ignored below 0.
  void SetPosition(int32_t ms);
  void SeekAndPause(int32_t ms, bool paused);
  void SetStopsEnabled(bool enabled);
  // The show that a stop point halted goes on (the frame loop starts).
  void LeaveStop();
  // The show time now: Position, brought up to the clock first while the
  // show runs (the frame loop may sleep while the picture stands; the
  // engine's FollowClock).
  int32_t CurrentPosition();
  // Engine requests without data; nothing without an engine.
  void RequestSnapshot();
  void CloseDialog();
  void ShowHelp();
  // Mouse records for the engine; true when an object of the show is
  // under the pointer now.
  bool MouseInput(TShiftState state, int32_t x, int32_t y, int32_t button, uint8_t kind);
  bool MouseAction(TShiftState state, int32_t x, int32_t y, int32_t button, uint8_t kind, const TVekActionInfo& action);

  // Control operations.
  void Paint(TFrameSurface& surface) override;
  void MouseEvent(TMouseEx& mouse) override;
  void Resized() override;
  void DoUpdate() override;
  void KeyEvent(TKeyboardData& key) override;
  void Draw3D(T3DScreen* screen, const TRect& rect, const TRect& clip) override;

  // Handed the copy of each opened show's document; nothing here.
  virtual void DocumentOpened(TIniFile* /*document*/) {}

  TVekEngine* Engine = nullptr;  // one reference held
  bool InFrame = false;
  TRef<TPlayAnimator> Animator;
  bool Paused = true;
  int32_t Position = 0;
  int32_t Duration = 0;
  bool StopsEnabled = true;
  bool SlidesPending = false;
  int32_t PaintCount = 0;
  bool WindowModePending = false;
  int32_t CursorId = 0;

  TMouseEvent OnMouse;
  TWheelEvent OnWheel;
  TKeyEvent OnKey;
  TPositionEvent OnPosition;
  TActionEvent OnAction;
  TSnapshotEvent OnSnapshot;
  // What lies under the pointer changed (the engine's hover), also without
  // a mouse event: an object moved under the pointer or away, a slide came.
  TNotifyEvent OnHoverChanged;
  // What the viewer hands the engine, told as it does (a tool that records
  // the show lists it): a pause or a play that changes the pause state, a
  // seek (ms), a request posted to the engine's queue.
  enum class TRequest : uint8_t { Pause, Play, Seek, Snapshot, CloseDialog, Help };
  std::function<void(TVekShowViewer* sender, TRequest request, int32_t ms)> OnRequest;

  // What the form services do not say of the window: its border style is
  // set through the form, and the frame the window manager draws around a
  // bordered window (left, top, right, bottom) is read from the window.
  // Replaceable by tests.
  std::function<void(uint8_t style)> SetBorderStyle;
  std::function<TRect()> GetFrameExtents;
  // The cover mode of the navigation panel's layout (set by the main window).
  bool CoverMode = false;

  // Host event 17 (also what the document asks for when a show opens).
  void ApplyWindowMode(int32_t width, int32_t height, int32_t mode);
  // When set, the window layouts (host event 17, and a bordered one made
  // again once the window is framed) go here instead of to ApplyWindowMode
  // (the viewer then takes its view as after it): a tool that draws the
  // window off-screen at a size of its own.
  std::function<void(int32_t width, int32_t height, int32_t mode)> OnLayout;

  // Through Create (TFormComponent::Create makes it).
  explicit TVekShowViewer(TFrameControl* owner);

 private:
  void CreateEngine(TIniFile* document);
  // A window layout: OnLayout's when set, else ApplyWindowMode.
  void LayOut(int32_t width, int32_t height, int32_t mode);
  void EngineEvent(TCustomVekEngine* sender, TVekEventData* data);
  void FirstFrame();
  void PositionReport(int32_t position, int32_t duration, bool ended);
  void EngineInvalidate();
  void FrameTick();
  void UpdateAnimation();
  void CheckSlidesReady(bool invalidateWhenReady);
  void UpdateViewRect();
  void PostEngineRequest(uint32_t request, TRequest told);
  void Told(TRequest request, int32_t ms);
  void DrawNow();
  // The frame loop stands while the show is paused: a view drawn before the
  // video frames of its time were decoded is drawn again as they arrive.
  void WatchVideoFrames(bool waiting);
  // After a draw while the show stands (stored: the frames stored before
  // it): waits for the video frames of the time, or draws once more when
  // the last of them came during the draw.
  void StandingDrawn(uint64_t stored);
  // Tells OnHoverChanged when the engine's hover differs from the last one
  // told.
  void CheckHover();
  String lastHover_;
  // The animator's question: while the picture of the running show stands
  // and nothing reached the viewer since the frame, the clock time of the
  // engine's next change; else 0 (the next frame at its period).
  double NextFrameAt();
  // The last frame drew nothing, began at frameBegan_ (animator clock) with
  // events_ at eventsAtFrame_ and the engine's time at frameTime_; events_
  // counts what reached the viewer.
  bool stands_ = false;
  double frameTime_ = 0;
  // The standing show's overlay changes by itself at this animator clock
  // time (the bar fades out); 0 when not.
  double overlayWakeAt_ = 0;
  double frameBegan_ = 0;
  uint32_t events_ = 0, eventsAtFrame_ = 0;
  // The frame loop's step ran before the paint: the paint only draws.
  bool framePrepared_ = false;
  void VideoFrameStored(TRefObject* sender, uint32_t eventID, TRefObject* data);
  uint32_t VideoEventId = 0;
  bool VideoWaiting = false;
  int32_t VideoRedraws = 0;
  // A video frame that came asks for the frame (VideoFrameStored).
  bool videoFrameCame_ = false;

  // The last window layout, and whether a bordered one was made with the
  // window manager's frame known.
  int32_t lastWidth_ = 0, lastHeight_ = 0, lastMode_ = -1;
  bool framedLayout_ = false;
};
