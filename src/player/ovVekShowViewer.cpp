#include "player/ovVekShowViewer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/ovApplication.h"
#include "app/ovForms.h"
#include "app/ovThreadEventList.h"
#include "app/udScreen.h"
#include "forms/ovDrawFormServices.h"
#include "forms/ovFormServices.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "platform/win32/winWindows.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekEngineTypes.h"
#include "player/ovVekEngineUtils2.h"
#include "player/VekVideoExtractor.h"
#include "show/ovVekFileAccessor2.h"

namespace in_ovVekShowViewer {

// The engine's requests the viewer posts.
enum : uint32_t { kRequestSnapshot = 13, kRequestCloseDialog = 15, kRequestHelp = 16 };

// Default sizes where a show names none (or one that cannot be a window).
constexpr int32_t kDefaultWidth = 640, kDefaultHeight = 480;

TDrawFormServices* DrawServices(TFormServices* services) { return dynamic_cast<TDrawFormServices*>(services); }

// Redraws of a paused view for arriving video frames, at most, until the
// view changes otherwise (a frame that never becomes ready costs no more).
constexpr int32_t kMaxVideoRedraws = 100;

// The event ids of the viewers that wait for video frames; the extractors'
// workers post to them through the frame-stored hook.
std::mutex& WaitersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<uint32_t>& Waiters() {
  static std::vector<uint32_t> ids;
  return ids;
}

// Video frames stored by every extractor of the process so far.
std::atomic<uint64_t>& FramesStored() {
  static std::atomic<uint64_t> count{0};
  return count;
}

// Puts the relay in front of the hook once, before the first extractor of
// the process is made (viewers are made before their shows open).
void InstallFrameRelay() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  TVideoFrameStoredHook previous = VideoFrameStoredHook();
  VideoFrameStoredHook() = [previous] {
    if (previous) previous();
    FramesStored().fetch_add(1);
    std::vector<uint32_t> ids;
    {
      std::lock_guard<std::mutex> guard(WaitersLock());
      ids = Waiters();
    }
    for (uint32_t id : ids)
      if (Application) Application->PostEvent(id, nullptr);
  };
}

}  // namespace in_ovVekShowViewer

using namespace in_ovVekShowViewer;

// ---- Functions the engine uses

TRect ShowWindowTarget(int32_t width, int32_t height, int32_t mode, const TRect& area, const TSize& frame) {
  const int64_t areaW = int64_t(area.Right) - area.Left, areaH = int64_t(area.Bottom) - area.Top;
  int64_t w = mode == vwmFullScreen ? areaW : width, h = mode == vwmFullScreen ? areaH : height;
  // A window of no size (or less) cannot be shown: it gets the default.
  if (w <= 0 || h <= 0) {
    w = kDefaultWidth;
    h = kDefaultHeight;
  }
  int64_t totalW = w + frame.Width, totalH = h + frame.Height;
  if (totalW > areaW || totalH > areaH) {
    const double s = std::min(double(areaH - frame.Height) / double(h), double(areaW - frame.Width) / double(w));
    totalW = int64_t(RoundHalfEven64(double(w) * s)) + frame.Width;
    totalH = int64_t(RoundHalfEven64(double(h) * s)) + frame.Height;
  }
  // Centred, the halves truncated toward zero.
  const int64_t left = (int64_t(area.Left) + area.Right - totalW) / 2;
  const int64_t top = (int64_t(area.Top) + area.Bottom - totalH) / 2;
  return {int32_t(left), int32_t(top), int32_t(left + totalW), int32_t(top + totalH)};
}

// ---- The viewer

TVekShowViewer* TVekShowViewer::Create(TFormServices* services) {
  OV_ASSERT(services, u"TVekShowViewer needs form services");
  return TFormComponent::Create<TVekShowViewer>(services->RootControl, true, false, true);
}

TVekShowViewer::TVekShowViewer(TFrameControl* owner) : TFrame3DPanel(owner) {
  Paused = true;
  Animator = MakeRef<TPlayAnimator>(Services, nullptr);
  Animator->OnFrame = [this](double, bool) { FrameTick(); };
  Animator->NextFrameAt = [this] { return NextFrameAt(); };
  SetBorderStyle = [this](uint8_t style) {
    if (TDrawFormServices* s = DrawServices(Services); s && s->Form) s->Form->SetBorderStyle(style);
  };
  GetFrameExtents = [this] {
    TRect extents{0, 0, 0, 0};
    TDrawFormServices* s = DrawServices(Services);
    if (s && s->Form && s->Form->Controller()) {
      win32::RECT r{};
      if (win32::GetWindowFrameExtents(s->Form->Controller()->Handle(), &r))
        extents = {r.left, r.top, r.right, r.bottom};
    }
    return extents;
  };
}

void TVekShowViewer::Dispose() {
  WatchVideoFrames(false);
  if (VideoEventId && Application)
    Application->RemoveHandler(VideoEventId, TEventMethod::Of<&TVekShowViewer::VideoFrameStored>(this));
  VideoEventId = 0;
  if (Animator) Animator->SetPaused(true);
  if (Engine) {
    Engine->OnRedraw = nullptr;
    Engine->OnFirstFrame = nullptr;
    Engine->OnPosition = nullptr;
    Engine->OnEvent = nullptr;
    TVekEngine* engine = Engine;
    Engine = nullptr;
    engine->Release();
  }
  Animator.Reset();
  TFrame3DPanel::Dispose();
}

void TVekShowViewer::CreateEngine(TIniFile* document) {
  if (Engine) return;
  Engine = MakeRef<TVekEngine>(GetScreen(), true, false).Detach();
  Engine->OnRedraw = [this] {
    // A change other than a video frame arriving starts the count of the
    // redraws for video frames again.
    if (!videoFrameCame_) VideoRedraws = 0;
    EngineInvalidate();
  };
  if (Application && !VideoEventId) {
    InstallFrameRelay();
    VideoEventId = Application->AddNewHandler(TEventMethod::Of<&TVekShowViewer::VideoFrameStored>(this));
  }
  // A minimised window's device is not usable: the engine stands (when the
  // show pauses while inactive) and nothing is drawn until it comes back.
  if (Engine->DrawController)
    Engine->DrawController->WindowUsable = [this] { return !Services || !Services->GetFlag(ffMinimized); };
  Engine->OnFirstFrame = [this](TCustomVekEngine*) { FirstFrame(); };
  Engine->OnPosition = [this](TCustomVekEngine*, int32_t position, int32_t duration, bool ended) {
    PositionReport(position, duration, ended);
  };
  Engine->OnEvent = [this](TCustomVekEngine* sender, TVekEventData* data) { EngineEvent(sender, data); };
  Engine->StopsEnabled = StopsEnabled;
  UpdateViewRect();
  if (!document) return;
  TSize size{kDefaultWidth, kDefaultHeight};
  const int32_t mode = GetShowWindowMode(TIniList::FindSection(document, u"main"), size);
  auto data = MakeRef<TVekEventData>(vekEventLayout, std::initializer_list<int32_t>{size.Width, size.Height, mode},
                                     nullptr, false);
  EngineEvent(Engine, data.Get());
}

void TVekShowViewer::OpenShow(TVekFileAccessor* accessor, TIniFile* document, int32_t startMs) {
  ++events_;
  OV_ASSERT(document, u"TVekShowViewer.OpenShow needs a document");
  WindowModePending = true;
  CreateEngine(document);
  TRef<TVekFileAccessor> files;
  if (!accessor || accessor == DefaultFileAccessor())
    files = CreateDefaultFileAccessor();
  else
    files = accessor->Clone();
  auto copy = MakeRef<TIniFile>();
  copy->Assign(document);
  DocumentOpened(copy.Get());
  // The slides are drawn as the overlay lays its bar out: covering the view
  // or fitted.
  Engine->FillMode = CoverMode;
  Engine->OpenShowFrom(files, copy, true, true, startMs);
  Position = std::max(startMs, 0);
  UpdateAnimation();
}

void TVekShowViewer::SetPause(bool paused) {
  ++events_;
  if (paused == Paused || !Engine) return;
  Paused = paused;
  Engine->SetPause(paused);
  Told(paused ? TRequest::Pause : TRequest::Play, Position);
  Animator->SetPaused(paused);
  Invalidate();
  UpdateAnimation();
}

void TVekShowViewer::SetPosition(int32_t ms) {
  ++events_;
  if (ms < 0) return;
  if (Engine) Engine->SetPosition(ms);
  Position = ms;
  Told(TRequest::Seek, ms);
  CheckSlidesReady(false);
  UpdateAnimation();
}

void TVekShowViewer::SeekAndPause(int32_t ms, bool paused) {
  SetPosition(ms);
  SetPause(paused);
}

void TVekShowViewer::SetStopsEnabled(bool enabled) {
  ++events_;
  if (enabled == StopsEnabled) return;
  StopsEnabled = enabled;
  if (Engine) Engine->StopsEnabled = enabled;
}

void TVekShowViewer::LeaveStop() {
  ++events_;
  if (!Engine || !Engine->Halted) return;
  Engine->Halted = false;
  UpdateAnimation();
}

int32_t TVekShowViewer::CurrentPosition() {
  // A time brought up to the clock is reported to PositionReport at once.
  if (Engine) Engine->FollowClock();
  return Position;
}

void TVekShowViewer::Told(TRequest request, int32_t ms) {
  if (OnRequest) OnRequest(this, request, ms);
}

void TVekShowViewer::PostEngineRequest(uint32_t request, TRequest told) {
  ++events_;
  if (!Engine || !Engine->Queue()) return;
  Engine->Queue()->PostEvent(request, nullptr);
  Told(told, Position);
  // The engine takes its queue in its step.
  UpdateAnimation();
  if (Animator->Paused) DrawNow();
}

void TVekShowViewer::RequestSnapshot() { PostEngineRequest(kRequestSnapshot, TRequest::Snapshot); }
void TVekShowViewer::CloseDialog() { PostEngineRequest(kRequestCloseDialog, TRequest::CloseDialog); }
void TVekShowViewer::ShowHelp() { PostEngineRequest(kRequestHelp, TRequest::Help); }

bool TVekShowViewer::MouseAction(TShiftState state, int32_t x, int32_t y, int32_t button, uint8_t kind,
                                 const TVekActionInfo& action) {
  ++events_;
  if (!Engine) return false;
  TEngineMouse mouse;
  mouse.Shift = uint8_t(state);
  mouse.X = x;
  mouse.Y = y;
  mouse.Button = button;
  mouse.Action = kind;
  // The overlay, then the slides test the record; when none of them took
  // an action, the engine carries out the mapped one.
  // A look it switched while the show stands (a hover or pressed state of
  // the slide's or a dialog's objects) asks for a frame (EngineInvalidate).
  Engine->HandleMouse(mouse, action);
  UpdateAnimation();
  CheckHover();
  return Engine->IsHovering();
}

bool TVekShowViewer::MouseInput(TShiftState state, int32_t x, int32_t y, int32_t button, uint8_t kind) {
  return MouseAction(state, x, y, button, kind, TVekActionInfo{});
}

// ---- Host events

void TVekShowViewer::EngineEvent(TCustomVekEngine* /*sender*/, TVekEventData* data) {
  ++events_;
  if (!data) return;
  switch (data->EventNo) {
    case vekEventCommand:
      if (OnAction && data->Ints.size() >= 2) {
        TVekActionInfo action;
        action.Kind = data->Ints[0];
        action.SlideNumber = data->Ints[1];
        if (auto* text = dynamic_cast<TStrValue*>(data->Obj.Get())) action.Text = text->Value;
        OnAction(this, action);
      }
      break;
    case vekEventSnapshot:
      if (OnSnapshot) OnSnapshot(this, dynamic_cast<TImage*>(data->Obj.Get()));
      break;
    case vekEventLayout:
      if (data->Ints.size() >= 3) LayOut(data->Ints[0], data->Ints[1], data->Ints[2]);
      break;
    default: break;
  }
}

void TVekShowViewer::LayOut(int32_t width, int32_t height, int32_t mode) {
  if (!OnLayout) {
    ApplyWindowMode(width, height, mode);
    return;
  }
  OnLayout(width, height, mode);
  WindowModePending = false;
  UpdateViewRect();
}

void TVekShowViewer::ApplyWindowMode(int32_t width, int32_t height, int32_t mode) {
  ++events_;
  if (!Services) return;
  const bool bordered = mode == vwmBordered;
  TRect area{0, 0, 0, 0};
  if (HasDesktopAlignSwitch()) {
    win32::RECT r = kInvalidRect;
    Screen()->GetDesktopRect(r);
    area = {r.left, r.top, r.right, r.bottom};
  } else {
    win32::RECT r{};
    udScreen::TMonitor::GetBoundsRect(Screen()->GetMonitor(GetDisplayMonitorIndex()), r);
    area = {r.left, r.top, r.right, r.bottom};
  }
  // No monitor known (the system could not say): the screen.
  if (area.Right <= area.Left || area.Bottom <= area.Top) {
    const TScreen::TScreenSize s = Screen()->ScreenSize();
    area = {0, 0, s.Width, s.Height};
  }
  // Nor a screen: the window stays at the origin in the size asked for.
  if (area.Right <= area.Left || area.Bottom <= area.Top) area = {0, 0, std::max(width, 1), std::max(height, 1)};
  // The frame: what the form's bounds hold beyond its root control, and the
  // border the window manager draws outside them.
  TSize frame{0, 0};
  TRect extents{0, 0, 0, 0};
  if (bordered) {
    Services->SetFullScreen(false);
    if (SetBorderStyle) SetBorderStyle(1);
    TRect bounds{};
    Services->GetBoundsRect(bounds);
    TFrameControl* root = Services->RootControl;
    if (GetFrameExtents) extents = GetFrameExtents();
    frame = {(bounds.Right - bounds.Left) - (root ? root->Width : 0) + extents.Left + extents.Right,
             (bounds.Bottom - bounds.Top) - (root ? root->Height : 0) + extents.Top + extents.Bottom};
  }
  const TRect target = ShowWindowTarget(width, height, mode, area, frame);
  // The form's bounds lie inside the window manager's frame.
  const TRect inner{target.Left + extents.Left, target.Top + extents.Top, target.Right - extents.Right,
                    target.Bottom - extents.Bottom};
  if (mode != vwmFullScreen) {
    Services->SetFullScreen(false);
    if (SetBorderStyle) SetBorderStyle(bordered ? 1 : 0);
    Services->SetBoundsRect(inner);
  } else {
    TRect now{};
    Services->GetBoundsRect(now);
    const bool overlaps = now.Left < target.Right && target.Left < now.Right && now.Top < target.Bottom &&
                          target.Top < now.Bottom;
    if (!overlaps) {
      // Over to the monitor first, so that full screen happens there.
      Services->SetFullScreen(false);
      const int32_t w = now.Right - now.Left, h = now.Bottom - now.Top;
      const int32_t left = int32_t((int64_t(target.Left) + target.Right - w) / 2);
      const int32_t top = int32_t((int64_t(target.Top) + target.Bottom - h) / 2);
      Services->SetBoundsRect({left, top, left + w, top + h});
    }
    Services->SetFullScreen(true);
    Services->SetBoundsRect(target);
  }
  lastWidth_ = width;
  lastHeight_ = height;
  lastMode_ = mode;
  framedLayout_ = bordered && Services->IsVisible() && extents.Top + extents.Left + extents.Right + extents.Bottom > 0;
  WindowModePending = false;
  UpdateViewRect();
}

void TVekShowViewer::FirstFrame() {
  ++events_;
  if (Services && !Services->IsVisible()) Services->Show();
  // The window manager frames a window only once it is mapped: a bordered
  // layout made before is made again now that the frame is known.
  if (lastMode_ == vwmBordered && !framedLayout_) LayOut(lastWidth_, lastHeight_, lastMode_);
}

void TVekShowViewer::PositionReport(int32_t position, int32_t duration, bool ended) {
  Position = position;
  Duration = duration;
  if (OnPosition) OnPosition(this, position, ended);
}

void TVekShowViewer::DrawNow() {
  Invalidate();
  if (Services) Services->UpdateNow();
}

void TVekShowViewer::EngineInvalidate() {
  ++events_;
  // What the screen shows changed while the show does not run (a seek, a
  // slide set, a look under the pointer, a dialog, a video frame), whatever
  // made it stand. A frame loop that runs draws it in its next frame (one
  // that sleeps wakes: an event came), and so does one that starts now; a
  // loop that stands draws it now.
  if (SlidesPending) CheckSlidesReady(false);
  if (Engine && (!Animator->Paused || !Engine->Stands())) {
    UpdateAnimation();
    return;
  }
  const uint64_t stored = FramesStored().load();
  if (Engine) Engine->TakeFrameAsked();
  DrawNow();
  CheckHover();
  UpdateAnimation();
  StandingDrawn(stored);
}

void TVekShowViewer::CheckHover() {
  if (!Engine || Engine->HoverName == lastHover_) return;
  lastHover_ = Engine->HoverName;
  if (OnHoverChanged) OnHoverChanged(this);
}

void TVekShowViewer::StandingDrawn(uint64_t stored) {
  if (!Engine || !Engine->Stands() || VideoRedraws >= kMaxVideoRedraws) {
    WatchVideoFrames(false);
    return;
  }
  // Watched before readiness is asked: a frame stored after the answer
  // posts its event.
  WatchVideoFrames(true);
  if (!Engine->SlidesLoaded(true)) return;
  WatchVideoFrames(false);
  // Every frame of the time is there; one that came during the draw is
  // drawn now.
  if (FramesStored().load() != stored) {
    ++VideoRedraws;
    DrawNow();
  }
}

void TVekShowViewer::WatchVideoFrames(bool waiting) {
  if (waiting == VideoWaiting || (waiting && !VideoEventId)) return;
  VideoWaiting = waiting;
  std::lock_guard<std::mutex> guard(WaitersLock());
  std::vector<uint32_t>& ids = Waiters();
  if (waiting) {
    ids.push_back(VideoEventId);
  } else {
    ids.erase(std::remove(ids.begin(), ids.end(), VideoEventId), ids.end());
  }
}

void TVekShowViewer::VideoFrameStored(TRefObject*, uint32_t, TRefObject*) {
  ++events_;
  if (!VideoWaiting) return;
  WatchVideoFrames(false);
  if (!Engine || !Engine->Stands()) return;
  ++VideoRedraws;
  // The frame the video shows now is one more change of the screen.
  videoFrameCame_ = true;
  Engine->RequestRedraw();
  videoFrameCame_ = false;
}

void TVekShowViewer::FrameTick() {
  overlayWakeAt_ = 0;
  if (Engine && Engine->DrawController && Engine->DrawController->WindowHidden()) {
    // Nothing is drawn in a window that cannot be seen (minimised); the
    // engine steps all the same (a show that pauses while inactive stands
    // there).
    Engine->StepWithoutDrawing();
    if (Engine->IsIdle()) Animator->SetPaused(true);
    return;
  }
  const uint64_t stored = FramesStored().load();
  const double began = Animator->Clock();
  // The engine steps every frame; the frame is painted only when its
  // picture changed (Draw3D then draws what the step prepared).
  // A show that does not run yet is stepped by its paint, every frame; one
  // that stands is painted only when its overlay changed (a fade, hover, a
  // layout, a dialog) or the engine asked for a frame (what it shows
  // changed).
  framePrepared_ = Engine && Engine->Active;
  const bool standing = Engine && !framePrepared_ && Engine->Stands();
  bool painted = !framePrepared_ || Engine->StepFrame();
  if (standing) {
    const bool overlay = Engine->OverlayChanged();
    painted = Engine->TakeFrameAsked() || overlay;
  }
  if (painted) {
    InFrame = true;
    try {
      DrawNow();
    } catch (...) {
      InFrame = false;
      throw;
    }
    InFrame = false;
  }
  CheckHover();
  // A running show whose picture stands may sleep until the time line's
  // next change (NextFrameAt).
  stands_ = !painted;
  frameBegan_ = began;
  eventsAtFrame_ = events_;
  frameTime_ = Engine ? Engine->SharedTime() : 0;
  if (Engine && Engine->Stands() && !Engine->FrameAsked()) {
    const int64_t wait = Engine->Overlay ? Engine->Overlay->MsToNextChange() : TThirdSlide::kNoChange;
    if (wait == TThirdSlide::kNoChange) {
      // Nothing will change until an event comes: the loop stops, and the
      // event starts it again (UpdateAnimation).
      Animator->SetPaused(true);
      VideoRedraws = 0;
      StandingDrawn(stored);
    } else if (wait > 0) {
      // The overlay changes at a known time (the bar fades out once the
      // pointer has rested): the loop sleeps until then.
      overlayWakeAt_ = began + static_cast<double>(wait);
      StandingDrawn(stored);
    } else {
      // The overlay fades: a video drawn with a neighbouring frame asks for
      // the frame of the time here, as a standing draw does; taking frames
      // asks only for the following one.
      Engine->SlidesLoaded(true);
    }
  } else if (Engine && Paused) {
    // The loop runs on while the paused show has work (a request).
    Engine->SlidesLoaded(true);
  }
}

double TVekShowViewer::NextFrameAt() {
  // Anything that reached the viewer since the frame (input, a request, a
  // paint, a layout, a host event) is stepped in the next frame; so is a
  // slide set the engine took (NextChangeTime sees it).
  if (events_ != eventsAtFrame_ || !Engine) return 0;
  if (overlayWakeAt_ > 0) return overlayWakeAt_;
  if (!stands_ || !Engine->Active || Paused) return 0;
  // The time was brought up to the clock meanwhile (FollowClock): what is
  // due from there is seen by a frame.
  if (Engine->SharedTime() != frameTime_) return 0;
  const double wait = Engine->NextChangeTime() - Engine->SharedTime();
  if (!(wait > Animator->FrameInterval)) return 0;
  Engine->FramesSkipped();
  return frameBegan_ + wait;
}

void TVekShowViewer::UpdateAnimation() {
  // The frame loop runs while the engine has work: playing, starting after a
  // seek, or an overlay up while the show stands (the loop's frame tells
  // whether it changed, and stops the loop again when it stands too).
  if (Engine && Animator && !Engine->IsIdle()) Animator->SetPaused(false);
}

void TVekShowViewer::CheckSlidesReady(bool invalidateWhenReady) {
  SlidesPending = false;
  // A show held where it is (paused, halted, under a dialog that pauses
  // it) draws the slides of a seek once they are ready.
  if (!Engine || !Engine->Held()) return;
  if (Engine->SlidesLoaded(false)) {
    if (invalidateWhenReady) Invalidate();
  } else {
    // The engine asks to be drawn when the slides arrive (EngineInvalidate).
    SlidesPending = true;
  }
}

void TVekShowViewer::UpdateViewRect() {
  if (!Engine || !Engine->DrawController || !Services) return;
  TFrameControl* root = Services->RootControl ? Services->RootControl : GetRootControl(this);
  TPoint origin = ClientToScreen(this, 0, 0);
  origin = root->ScreenToClient(origin.X, origin.Y);
  Engine->DrawController->SetViewRect({origin.X, origin.Y, origin.X + Width, origin.Y + Height});
  // The overlay lays out its bar for the view: its place, the video bar's
  // exit button (full screen only) and the size dialog clicks are mapped
  // through. While a window mode is pending the view is about to change.
  if (Engine->Overlay && !WindowModePending)
    Engine->Overlay->UpdateLayout({Width, Height}, CoverMode, Services && Services->GetFullScreen());
}

// ---- Control operations

void TVekShowViewer::Paint(TFrameSurface& surface) {
  ++events_;
  // The first two paints of the form only queue an update of the viewer:
  // the window is not settled yet.
  const int32_t count = PaintCount++;
  if (count < 2) {
    QueueUpdate();
    return;
  }
  TFrame3DPanel::Paint(surface);
  // A window shown again (restored) is painted: a show that stood while it
  // could not be seen goes on.
  UpdateAnimation();
}

void TVekShowViewer::DoUpdate() {
  ++events_;
  TFrame3DPanel::DoUpdate();
  UpdateAnimation();
  if (SlidesPending) CheckSlidesReady(true);
  if (PaintCount < 2) Invalidate();
}

void TVekShowViewer::Resized() {
  ++events_;
  UpdateViewRect();
  TFrame3DPanel::Resized();
}

void TVekShowViewer::KeyEvent(TKeyboardData& key) {
  ++events_;
  if (OnKey) {
    uint16_t code = key.KeyCode;
    OnKey(key.Shift, code, key.Kind);
    key.KeyCode = code;
    if (code == 0) key.Handled = 1;
  }
  TFrame3DPanel::KeyEvent(key);
}

void TVekShowViewer::MouseEvent(TMouseEx& mouse) {
  ++events_;
  if (mouse.Kind == mkWheel) {
    // The form's wheel record counts notches; the wheel handler gets the
    // wheel delta in 1/120 notches (120 per notch, as WM_MOUSEWHEEL has it).
    const int64_t units = int64_t{GetWheelDelta(mouse.Wheel)} * 120;
    const int32_t delta = static_cast<int32_t>(std::clamp<int64_t>(units, INT32_MIN, INT32_MAX));
    if (OnWheel && delta != 0) OnWheel(this, mouse.Shift, mouse.X, mouse.Y, delta);
  } else if (OnMouse) {
    OnMouse(this, mouse.Shift, mouse.X, mouse.Y, mouse.Button, mouse.Kind);
  }
  TFrame3DPanel::MouseEvent(mouse);
  mouse.Cursor = uint32_t(CursorId);
}

void TVekShowViewer::Draw3D(T3DScreen* screen, const TRect& rect, const TRect& clip) {
  TFrame3DPanel::Draw3D(screen, rect, clip);
  // The form fills the panel's area before the panel draws, and the back
  // buffer does not keep the last frame: the engine draws its whole frame
  // whenever the panel is drawn. A step that found nothing changed would
  // otherwise present the bare background (a blank window while a slide
  // stands or the show is paused). The frame loop has stepped already.
  if (!Engine) return;
  if (InFrame && framePrepared_)
    Engine->DrawFrame();
  else
    Engine->Step(true);
}
