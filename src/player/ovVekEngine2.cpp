#include "player/ovVekEngine2.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/ovApplication.h"
#include "app/ovVekThreads.h"
#include "app/udCommandLine.h"
#include "app/udLoadCallBack.h"
#include "foundation/SysLock.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "player/VekRootItem.h"
#include "player/ovFrameInterpolation.h"
#include "player/ovVekDialogs.h"
#include "player/ovVekEngineUtils2.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekSource2.h"
#include "show/ovMusicPlayerHook.h"
#include "show/ovVekActions.h"
#include "show/ovVekFileAccessor2.h"
#include "show/ovVekObjects4.h"
#include "show/ovVekSlideHost.h"

namespace in_ovVekEngine2 {

void Log(StringView text) { GetCurrentLog()->Write(text); }

void Log(const char* text, double value) {
  GetCurrentLog()->Write(FromASCII(std::string(text) + FormatShortest(value)));
}

String Number(double value) { return FromASCII(FormatShortest(value)); }

// The show time as a 32-bit ms position: past 2^31 ms a repeating show's
// time is given within its length.
int32_t ReportedPosition(double t, double length) {
  if (t >= 2147483648.0 && length > 0) t = std::fmod(t, length);
  return TruncToInt32(t);
}

// A copy of rect of the picture (rect lies inside it).
TRef<TImage> CropImage(TImage* image, const TRect& rect) {
  auto* source = dynamic_cast<TSysBitmap*>(image->Store()->GetBitmap(0, nullptr, BitmapClassOf<TSysBitmap>()));
  if (!source) return nullptr;
  auto crop = MakeRef<TCropBitmap>(rect, source, false);
  TRef<TSysBitmap> copy = CreateSysBitmap(rect.Right - rect.Left, rect.Bottom - rect.Top, source->PixelFormat());
  copy->CopyFrom(crop.Get());
  return ImageFromBitmap(copy.Get(), false);
}

// Readies a prepared slide for the show time now on the drawer: its
// objects' GPU resources, and the objects prepared for the slide-local time
// (clamped to the slide's visible span, its outgoing transition included,
// and as it is).
void PrepareSlideAt(TDrawContainer* c, T3DDrawer* drawer, double now) {
  c->Slide->PrepareResources(drawer);
  const double local = now - c->Info.StartTime;
  const double visible = std::max(0.0, c->Info.EndTime + c->Info.OutDuration - c->Info.StartTime);
  c->Slide->Prefetch(drawer, std::clamp(local, 0.0, visible), local);
}

}  // namespace in_ovVekEngine2

using namespace in_ovVekEngine2;

TVekEngine::TVekEngine(T3DScreen* screen, bool paused, bool overlayOption)
    : TCustomVekEngine(Application),
      Paused(paused),
      Clock(MakeRef<TFrameInterpolator>()),
      DrawController(MakeRef<TVekDrawController>(screen)),
      RootItem(MakeRef<TRootItem>(true)),
      OverlayOption(overlayOption),
      KillThread(MakeRef<TKillThread>(1000)),
      Slides(MakeRef<TSlidesCache>()),
      Lock(MakeRef<TSafeCriticalSection>()) {
  // The engine's queue only carries the messages of mouse input and
  // snapshots; the step drains it.
  FillMode = Commands()->Find(u"cover") != nullptr;
  DrawController->OnViewChanged = [this] {
    if (SlideLoader) SlideLoader->ViewChanged();
  };
}

void TVekEngine::Dispose() {
  Stop();
  CloseShow(true);
  if (Source) {
    Source->Release();
    Source = nullptr;
  }
  Slides->ReleaseAll();
  if (KillThread) {
    KillThread->Terminate();
    KillThread->Stop();
    KillThread.Reset();
  }
  if (DrawController) DrawController->OnViewChanged = nullptr;
  TCustomVekEngine::Dispose();
  RootItem.Reset();
  DrawController.Reset();
  Clock.Reset();
  Lock.Reset();
  Slides.Reset();
}

// ---- Opening and requests

void TVekEngine::OpenShowFrom(TRef<TVekFileAccessor> fileAccessor, TRef<TIniFile> document, bool ownsFileAccessor,
                              bool documentHandedOver, int32_t startMs) {
  OV_ASSERT(document, u"Assertion failed");
  // The source holds its own references to both, whatever the flags say.
  (void)ownsFileAccessor;
  (void)documentHandedOver;
  auto source = MakeRef<TVekSource>(document, fileAccessor, true);
  double start = startMs;
  if (start > source->ShowLength()) start = source->ShowLength();
  OpenShow(source, start, false);
}

void TVekEngine::OpenShow(TRef<TVekSource> source, double startMs, bool reopen) {
  const int64_t began = ClockNowMs();
  EndReported = false;
  Log(reopen ? "Reopen from pos " : "Open from pos ", startMs);
  // Whether paused or playing, the old show's objects go, its music with
  // them: the new show starts from a stopped clock.
  SetActive(false);
  CloseShow(true);
  Log("Open time: ", static_cast<double>(ClockNowMs() - began));
  if (Source) Source->Release();
  Source = source.Detach();
  if (!Source) return;

  const TRect view = DrawController->GetViewRect();
  if (!reopen) {
    TSize size{view.Right - view.Left, view.Bottom - view.Top};
    const int32_t mode = GetShowWindowMode(Source->MainSection(), size);
    PostHostEvent(vekEventLayout, {size.Width, size.Height, mode});
    DrawController->Init();
  }

  // The loader holds the source and the draw controller itself: the kill
  // thread may release it after the engine has moved on.
  TRef<TVekDrawController> dc = DrawController;
  SlideLoader = MakeRef<TVekSlideLoader>(
      Source, true, [dc] { return dc->GetViewRect(); },
      [dc](TSlideCache&, TDrawContainer* c) {
        T3DDrawer* drawer = dc->Drawer();
        if (!drawer) {
          DebugOutput(u"?");
          return;
        }
        if (!c->Slide) return;
        // Prepared for the show time as it stands.
        PrepareSlideAt(c, drawer, c->Timing ? c->Timing->GetTime() : 0.0);
      },
      [this](TSlidesCache* set) { OnSlidesReady(set); }, startMs, 3);
  SlideLoader->SetFillMode(FillMode);

  MakeMusicPlayer();

  TSlideProducer* producer = SlideLoader->Producer();
  Overlay = MakeRef<TThirdSlide>(
      Source->FileAccessor(), Source->Document(), RoundHalfEven32(Source->ShowLength()),
      MusicPlayer ? MusicPlayer->GetVolume() : 0.0f, TSize{view.Right - view.Left, view.Bottom - view.Top},
      [this] { return OverlayIsPlaying(); }, [this](double ms) { OverlaySeek(ms); },
      [this](float v) { OverlaySetVolume(v); }, [this] { OverlayTogglePause(); }, false, OverlayOption,
      RootItem.Get(), producer->GetHost() ? producer->GetHost()->ColorProfile : nullptr);

  TimeBase = startMs;
  SetSharedTime(startMs);
  ResetPoints(startMs);
}

void TVekEngine::MakeMusicPlayer() {
  if (MusicPlayer) KillThread->Add(TRef<TRefObject>::Adopt(MusicPlayer.Detach()), false);
  musicSource_ = Source;
  musicEnded_ = false;
  if (!Source || !ShowMusicPlayerFactory()) return;
  MusicPlayer = ShowMusicPlayerFactory()(TRef<TShowFace>(Source));
  if (MusicPlayer) MusicPlayer->SetPlaying(false);
}

void TVekEngine::ResetPoints(double t) {
  lastReportedTime_ = -2147483647.0;
  LastReportedPos = -2147483647;
  RunAppTime = -1.0;
  FindRunAppPoint(t - 0.5, RunAppIndex, RunAppTime, RunAppFile);
  StopPoint = FindStopPoint(t);
  Halted = false;
}

void TVekEngine::CloseShow(bool stopMusic) {
  if (!SlideLoader) return;
  Slides->ReleaseAll();
  SlideLoader->Terminate();
  if (stopMusic && MusicPlayer) {
    MusicPlayer->SetPlaying(false);
    // The engine's own reference goes over: the kill thread must hold the
    // last one, since the player's release waits for its thread.
    KillThread->Add(TRef<TRefObject>::Adopt(MusicPlayer.Detach()), false);
  }
  KillThread->Add(TRef<TRefObject>::Adopt(SlideLoader.Detach()), true);
  Overlay.Reset();
}

void TVekEngine::SetPause(bool paused) {
  // The show stops, or goes on, from the clock's time.
  FollowClock();
  Log(FromASCII(std::string("TVekEngine: Before Pause Status: ") + (Paused ? "True" : "False")));
  Paused = paused;
  Log(FromASCII(std::string("TVekEngine: SetPauseEvent Direct: ") + (Paused ? "True" : "False")));
}

void TVekEngine::SetPosition(int32_t ms) {
  if (ms < 0 || !SlideLoader) return;
  auto request = MakeRef<TOpenParams>();
  request->Seq = NextRequestSeq();
  request->Position = ms;
  PostRequest(request);
}

void TVekEngine::PostRequest(TRef<TOpenParams> request) {
  Log(u"TVekEngine: SetPosition Async");
  request->Pause = Paused;
  PendingRequest = std::move(request);
  const String state = Paused ? u"True" : u"False";
  Log(u"TVekEngine: Current Pause Status: " + state);
  Log(u"TVekEngine: Async Pause Status: " + state);
  ProcessRequest();
  RequestRedraw();
}

void TVekEngine::ProcessRequest() {
  TRef<TOpenParams> request = std::move(PendingRequest);
  if (!request) return;
  Log(u"TVekEngine: Begin ProcessAsyncOpen");
  Log(u"TVekEngine: Process AsyncEvent SetPosition");
  SetActive(false);
  TimeBase = request->Position;
  SetSharedTime(request->Position);
  ResetPoints(request->Position);
  ActiveSeq = request->Seq;
  Log(FromASCII(std::string("TVekEngine: Process AsyncEvent Curren Pause Status: ") + (Paused ? "True" : "False")));
  Paused = request->Pause;
  Log(FromASCII(std::string("TVekEngine: Process AsyncEvent New Pause Status: ") + (Paused ? "True" : "False")));
  request->Obj1.Reset();
  request->Obj2.Reset();
}

bool TVekEngine::CoversCurrentTime() { return SlideLoader && (Active || Slides->CoversTime(SharedTime())); }

bool TVekEngine::HasOverlayDialog() { return Overlay && Overlay->HasDialog(); }

bool TVekEngine::OverlayWantsFrames() {
  // A dialog's fade needs frames also while the show stands paused.
  return Overlay && (Overlay->NavState() != 0 || Overlay->GetNavOpacity() > 0 || Overlay->DialogFading());
}

bool TVekEngine::OverlayChanged() {
  if (!Overlay) return false;
  Overlay->Update(GetTime());
  return Overlay->IsInvalid();
}

void TVekEngine::RequestRedraw() {
  // While the show runs, its step finds every change of the frame itself
  // (FrameChanged), and a loop that sleeps over a still picture wakes for
  // the message that brought the change.
  if (Active) return;
  frameAsked_ = true;
  if (OnRedraw) OnRedraw();
}

bool TVekEngine::LooksChanged() {
  // Laid out again: the items of the frame on screen may have gone with a
  // slide set since.
  if (!SlideLoader || !PrepareFrame()) return false;
  for (TDrawItem* item : RootItem->Items)
    if (item && item->IsInvalid()) return true;
  return false;
}

bool TVekEngine::IsIdle() { return !OverlayWantsFrames() && Stands(); }

bool TVekEngine::Stands() {
  // The viewer's messages (snapshot, help, close a dialog) run in the next
  // step, also while the show stands.
  if (Active || PendingRequest) return false;
  if (Queue() && Queue()->QueuedCount() > 0) return false;
  if (!Source || !SlideLoader) return true;
  // A show that pauses while its window cannot be seen (minimised) stands
  // until the window comes back.
  if (Source->PauseWhenInactive() && DrawController && DrawController->WindowHidden()) return true;
  // A stand still: paused, halted, held by a dialog, or at the end of a show
  // that does not repeat once the end is reported (a show opened at or past
  // its end needs one step to report it). A paused engine hears of slide
  // sets through OnRedraw.
  return Held() || (AtEnd() && EndReported);
}

bool TVekEngine::Held() const { return Paused || Halted || (Overlay && Overlay->DialogPausesShow()); }

bool TVekEngine::FollowClock() {
  if (!asleep_ || advancing_ || !Active || !SlideLoader || Held()) return false;
  std::lock_guard guard(*Lock);
  // The sample is the clock's as it is, and so is the step's after it. A
  // stop or loop point on the way stops the clock (SetActive) and holds it
  // until the show goes on, as a step that reaches it does: the first
  // sample then passes as it is and does not enter the smoothing as a step
  // from the frozen time.
  Clock->Hold(true);
  AdvanceTime(GetTime());
  if (Active) Clock->Hold(false);
  PostPosition(true);
  return true;
}

void TVekEngine::OverlaySetVolume(float volume) {
  if (MusicPlayer) MusicPlayer->SetVolume(volume);
  Volume = volume;
}

void TVekEngine::OverlaySeek(double ms) {
  if (ms == LastSeekTarget) return;
  LastSeekTarget = ms;
  SetPosition(RoundHalfEven32(ms));
}

void TVekEngine::SetMouse(const TEngineMouse& mouse) {
  Mouse = mouse;
  if (mouse.Action == 1) LastSeekTarget = -1.0;
}

// ---- Mouse, actions and snapshots

bool TVekEngine::HandleAction(const TVekActionInfo& action) {
  const int32_t code = action.Kind;
  if (code == vak_None) return false;
  if (Overlay && (code == vak_PrevSlide || code == vak_NextSlide || code == vak_GotoSlide ||
                  code == vak_RunPresentation))
    Overlay->EndInteraction();
  if (code == vak_Help || code == vak_OpenDialog) {
    ShowNamedDialog(code == vak_Help ? String(u"help") : action.Text);
    return true;
  }
  if (code == vak_CloseDialog && Overlay && Overlay->HasDialog()) {
    Overlay->CloseDialog(-1);
    return true;
  }
  PostCommandEvent(code, action.SlideNumber, action.Text);
  return true;
}

void TVekEngine::ShowNamedDialog(const String& name) {
  if (!SlideLoader || !Overlay) return;
  Overlay->ShowDialog(SlideLoader->Producer()->MakeDialog(name));
}

void TVekEngine::HandleMouse(const TEngineMouse& mouse, const TVekActionInfo& defaultAction) {
  // The slides under the pointer are those of the clock's time.
  FollowClock();
  SetMouse(mouse);
  if (!HitTest(Mouse) && defaultAction.Kind != vak_None) HandleAction(defaultAction);
  const bool press = Mouse.Action == 1;
  Mouse.Button = 0;
  Mouse.Action = 0;
  if (press) HitTest(Mouse);
  // A look the hit tests switched is drawn also while the show stands.
  if (!Active && LooksChanged()) RequestRedraw();
}

bool TVekEngine::HitTest(const TEngineMouse& mouse) {
  HoverName.clear();
  TVekActionInfo action;
  bool taken = false;
  if (Overlay) {
    TVekObject* hit = nullptr;
    Overlay->HandleMouse(mouse.Shift, mouse.X, mouse.Y, mouse.Button, mouse.Action, action, hit, taken);
    if (taken && hit && !hit->Action.empty()) HoverName = FromUTF8(hit->ClassName());
    // Over the panel the hover name is the panel's, taken or not.
    if (HoverName.empty() && Overlay->NavState() == 2) HoverName = u"NavPanel";
  }
  if (!taken && SlideLoader) {
    double t = SharedTime();
    if (t == 0) t = 0.1;
    const TRect view = DrawController->GetViewRect();
    const TSize size{view.Right - view.Left, view.Bottom - view.Top};
    for (int32_t i = Slides->Count() - 1; i >= 0; --i) {
      TDrawContainer* c = Slides->Item(i);
      if (!c->Slide || !(c->Info.StartTime < t && t <= c->Info.EndTime + c->Info.OutDuration)) continue;
      // Where the slide is drawn: fitted, or covering the view ("cover").
      const TPoint p = MapViewToDesign(mouse.X, mouse.Y, size, c->Slide->GetNaturalSize(), SlideLoader->FillMode());
      TVekActionInfo found;
      TVekObject* hit = c->Slide->HandleMouse(mouse.Shift, p.X, p.Y, mouse.Button, mouse.Action, found, true);
      if (hit && !hit->Action.empty()) HoverName = FromUTF8(hit->ClassName());
      if (found.Kind != vak_None) {
        action = found;
        break;
      }
    }
  }
  return HandleAction(action);
}

void TVekEngine::HandleMessage(TThreadEventList*, uint32_t id, TRefObject*, bool& handled) {
  HandleQueueMessage(id);
  handled = true;
}

void TVekEngine::HandleQueueMessage(uint32_t id) {
  switch (id) {
    case engineMsgSnapshot:
      Snapshot();
      break;
    case engineMsgCloseDialog:
      if (Overlay) Overlay->CloseDialog(-1);
      break;
    case engineMsgHelp:
      ShowNamedDialog(u"help");
      break;
    default:
      OV_ASSERT(false, u"Assertion failed");
  }
}

void TVekEngine::Snapshot() {
  TRef<TImage> image;
  T3DDrawer* drawer = DrawController->Drawer();
  if (drawer && SlideLoader) {
    const TRect view = DrawController->GetViewRect();
    const int32_t vw = view.Right - view.Left, vh = view.Bottom - view.Top;
    const TRect frame = SlideLoader->Producer()->GetFrameRect(vw, vh);
    TViewParams params;
    params.Viewport = view;
    params.LogicalRect = {static_cast<float>(frame.Left), static_cast<float>(frame.Top),
                          static_cast<float>(frame.Right), static_cast<float>(frame.Bottom)};
    const TViewParams savedView = RootItem->View;
    RootItem->View = params;
    if (Overlay) Overlay->SnapshotMode = true;
    if (RootItem->Prepare(Slides.Get(), Overlay.Get())) {
      if (Source) {
        const uint32_t c = Source->HiderColor();
        RootItem->MarginColor = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
        RootItem->Sharpen = Source->UnsharpAmount();
      }
      const bool offscreen = drawer->OffscreenMode;
      drawer->OffscreenMode = true;
      struct TRestore {
        T3DDrawer* d;
        bool mode;
        ~TRestore() { d->OffscreenMode = mode; }
      } restore{drawer, offscreen};
      if (DrawController->Draw(RootItem.Get(), params)) {
        // The frame without the margins: the slide frame within the view.
        const TRect r{std::max(frame.Left, 0), std::max(frame.Top, 0), std::min(frame.Right, vw),
                      std::min(frame.Bottom, vh)};
        TRef<TImage> whole = drawer->SaveRenderTarget();
        if (whole && r.Right > r.Left && r.Bottom > r.Top) image = CropImage(whole.Get(), r);
      }
    }
    if (Overlay) Overlay->SnapshotMode = false;
    RootItem->View = savedView;
    // The back buffer no longer holds the frame on screen.
    redrawNext_ = true;
  }
  if (image) {
    Log(u"********************* Image " + Number(image->Width()) + u" " + Number(image->Height()));
    PostHostEvent(vekEventSnapshot, {}, TRef<TRefObject>(image.Get()), true);
  } else {
    Log(u"********************* Image not Assigned");
  }
}

// ---- The step

double TVekEngine::SharedTime() const { return SlideLoader ? SlideLoader->Timing()->GetTime() : 0.0; }

void TVekEngine::SetSharedTime(double t) {
  if (SlideLoader) SlideLoader->Timing()->SetSharedTime(t);
}

void TVekEngine::StepWithoutDrawing() {
  std::lock_guard guard(*Lock);
  MainStep(true);
}

void TVekEngine::Step(bool reinitialise) {
  if (reinitialise) DrawController->RequestReinit();
  std::lock_guard guard(*Lock);
  MainStep(false);
}

bool TVekEngine::StepFrame() {
  std::lock_guard guard(*Lock);
  RunStep(TStepDraw::Decide);
  steppedSlides_ = SlideList();
  return framePending_;
}

std::vector<const TDrawContainer*> TVekEngine::SlideList() const {
  std::vector<const TDrawContainer*> list;
  for (int32_t i = 0; i < Slides->Count(); ++i) list.push_back(Slides->Item(i));
  return list;
}

void TVekEngine::DrawFrame() {
  std::lock_guard guard(*Lock);
  framePending_ = false;
  if (Slides->Count() == 0) {
    shownVisible_ = false;
    return;
  }
  // Timed as the step timed them.
  RootItem->TimeOffset = frameOffset_;
  if (PrepareFrame()) {
    redrawNext_ = false;
    RenderFrame();
  } else {
    shownVisible_ = false;
  }
  RootItem->TimeOffset = 0;
}

double TVekEngine::NextChangeTime() {
  std::lock_guard guard(*Lock);
  const double now = SharedTime();
  if (!Active || !SlideLoader || Slides->Count() == 0 || framePending_ || redrawNext_ || PendingRequest ||
      OverlayWantsFrames() || (Queue() && Queue()->QueuedCount() > 0) || SlideList() != steppedSlides_)
    return now;
  double next = std::numeric_limits<double>::infinity();
  // A point reached within the last millisecond may still be taken as not
  // passed (the loader's window moves only past a slide's visible end):
  // once more a millisecond later.
  auto at = [&](double point) {
    if (point > now)
      next = std::min(next, point);
    else if (point > now - 1.0)
      next = std::min(next, point + 1.0);
  };
  if (StopPoint.Valid) at(StopPoint.Time);
  at(RunAppTime);
  if (Source && Source->RepeatMode() != TRepeatMode::Repeat) at(Source->ShowLength());
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    const TDrawContainer* c = Slides->Item(i);
    const TSlideInfo& info = c->Info;
    const double visibleEnd = info.EndTime + info.OutDuration;
    at(info.StartTime);
    at(info.StartTime + info.InDuration);
    at(info.EndTime);
    at(visibleEnd);
    if (!c->Slide || now < info.StartTime || now > visibleEnd) continue;
    // A transition in or out moves every frame.
    if (c->Filter && now < info.StartTime + info.InDuration) return now;
    if (now > info.EndTime && info.OutDuration > 0) return now;
    // The slide's objects, timed as the root item times them.
    const double local = now - c->RepeatOffset;
    const double change = c->Slide->NextChange(local);
    if (!(change > local)) return now;
    at(change + c->RepeatOffset);
  }
  return next;
}

void TVekEngine::FramesSkipped() {
  std::lock_guard guard(*Lock);
  Clock->Hold(true);
  Clock->Hold(false);
  asleep_ = true;
}

void TVekEngine::MainStep(bool skipDrawing) { RunStep(skipDrawing ? TStepDraw::Skip : TStepDraw::Draw); }

void TVekEngine::RunStep(TStepDraw drawing) {
  // 1. The music keeps the engine's volume.
  if (MusicPlayer && MusicPlayer->GetVolume() != Volume) MusicPlayer->SetVolume(Volume);
  // 2. Being destroyed.
  if (!Queue() || Queue()->IsClosed()) return;
  // After a sleep the show's time is first the clock's, before messages,
  // requests and the state decide what the show does.
  FollowClock();
  // 3. Messages and requests.
  Queue()->ProcessMessages();
  if (PendingRequest) ProcessRequest();
  // 4.
  uint32_t state = DrawController->GetState();
  // 5. May the show run?
  bool newActive = Source && !Held();
  if (newActive) {
    // The music moves to the time while the slides are made, not after.
    const bool slidesReady = IsReadyToStart();
    const bool musicReady = IsMusicReady();
    newActive = slidesReady && musicReady;
  }
  if (Source && Source->PauseWhenInactive() && !(state & dcsDeviceUsable)) newActive = false;
  // At the end of a show that does not repeat the show stays stopped until
  // a seek (checked whether running or not, so that a stopped show does not
  // start again for one frame each time).
  if (CheckEnd()) newActive = false;
  // 6.
  if (!newActive) {
    if (Active) {
      Log(u"TVekEngine.MainLoop: SetActive(False) - Stop by not NewActive");
      state |= dcsNeedsInit;
    }
    SetActive(false);
  }
  // 7. The device came back: start again from scratch.
  if ((state & dcsDeviceLost) && (state & dcsDrawReady)) {
    FirstFrameSent = false;
    newActive = false;
    if (Active) Log(u"TVekEngine.MainLoop: SetActive(False) - Stop by Reinited");
    SetActive(false);
    Log(u"DrawDevice Reinited (Slides:" + Number(Slides->Count()) + u")");
  }
  // 8.
  if (newActive && !Active) {
    Log(u"TVekEngine.MainLoop: SetActive(True) - Start by NewActive");
    SetActive(true);
  }
  // 9.
  if (Terminated.load()) return;
  // 10 to 13.
  asleep_ = false;
  AdvanceTime(GetTime());
  // 14. Drawing. Slides that do not cover the current time are drawn as
  // they were at the last covered time.
  if (Slides->Count() > 0) {
    const bool force = (state & (dcsNeedsInit | dcsDeviceLost)) != 0;
    const bool covered = CoversCurrentTime();
    if (!covered) RootItem->TimeOffset = LastCoveredTime - SharedTime();
    if (drawing == TStepDraw::Draw) {
      Draw(force);
    } else if (drawing == TStepDraw::Decide) {
      const bool visible = PrepareFrame();
      framePending_ = FrameChanged(visible, force);
      frameOffset_ = RootItem->TimeOffset;
    }
    RootItem->TimeOffset = 0;
    if (covered) LastCoveredTime = SharedTime();
  } else if (drawing == TStepDraw::Decide) {
    // The slides went (another show opens): the frame on screen showed
    // them, the next shows the background.
    framePending_ = framePending_ || shownVisible_;
    frameOffset_ = 0;
  }
  // 15. Position.
  PostPosition();
}

void TVekEngine::PostPosition(bool now) {
  if (!SlideLoader) return;
  const double t = SharedTime();
  if (!(std::fabs(t - lastReportedTime_) > (now ? 0.0 : 20.0))) return;
  lastReportedTime_ = std::trunc(t);
  const double length = Source ? Source->ShowLength() : 0.0;
  LastReportedPos = ReportedPosition(t, length);
  const int32_t duration = Source ? TruncToInt32(length) : 0;
  if (!now) {
    PostHostEvent(vekEventPosition, {ActiveSeq, LastReportedPos, duration, 0});
  } else if (OnPosition && ActiveSeq == RequestSeq()) {
    // The reader that brought the time up reads the position next.
    OnPosition(this, LastReportedPos, duration, false);
  }
}

void TVekEngine::AdvanceTime(double t) {
  advancing_ = true;
  struct TDone {
    bool& flag;
    ~TDone() { flag = false; }
  } done{advancing_};
  // 10.
  if (Overlay) Overlay->Update(t);
  // 11. Stop points.
  if (Active && StopPoint.Valid && t >= StopPoint.Time) {
    Log(u"TVekEngine.MainLoop: SetActive(False) - Stop by Barrier");
    // The clock stands at the stop point.
    SetSharedTime(StopPoint.Time);
    SetActive(false);
    if (StopPoint.LoopLength == 0) {
      Halted = true;
      StopPoint = FindStopPoint(StopPoint.Time);
    } else {
      SetSharedTime(LoopedBack(t));
    }
    TimeBase = SharedTime();
    if (MusicPlayer) MusicPlayer->SetTime(SharedTime(), StopPoint.Time);
  } else if (SlideLoader) {
    SetSharedTime(t);
  }
  // 12.
  CheckEnd();
  // 13. A slide that starts a program.
  if (Active && SlideLoader && SharedTime() >= RunAppTime) {
    const String file = RunAppFile;
    FindRunAppPoint(RunAppTime, RunAppIndex, RunAppTime, RunAppFile);
    if (!file.empty()) {
      TVekActionInfo run;
      run.Kind = vak_RunApp;
      run.Text = file;
      HandleAction(run);
    }
  }
}

double TVekEngine::GetTime() {
  if (!Active || (!MusicPlayer && !musicEnded_)) return TimeBase;
  return ReadClock(true);
}

double TVekEngine::LoopedBack(double t) const {
  if (!(StopPoint.LoopLength > 0)) return t;
  // Whole loop lengths at once: an overshoot of many loops costs one
  // division, not a walk.
  if (StopPoint.Time <= t) t -= std::floor((t - StopPoint.Time) / StopPoint.LoopLength + 1) * StopPoint.LoopLength;
  while (StopPoint.Time <= t) t -= StopPoint.LoopLength;
  return t;
}

double TVekEngine::ClockTime() {
  std::lock_guard guard(*Lock);
  if (!Active || !SlideLoader) return SharedTime();
  if (!MusicPlayer && !musicEnded_) return TimeBase;
  double t = ReadClock(false);
  // Where the next step puts it: held at a plain stop point, back by whole
  // loops at a loop point, at the end of a show that does not repeat.
  if (StopPoint.Valid && t >= StopPoint.Time) t = StopPoint.LoopLength == 0 ? StopPoint.Time : LoopedBack(t);
  if (Source && Source->RepeatMode() != TRepeatMode::Repeat) t = std::min(t, Source->ShowLength());
  return t;
}

double TVekEngine::ReadClock(bool smoothed) {
  const auto take = [&](double raw) { return smoothed ? Clock->Next(raw) : raw; };
  if (!MusicPlayer) return take(silentStart_ + static_cast<double>(ClockNowMs() - silentSince_) - TimeBase);
  const double music = MusicPlayer->GetTime();
  const double t = take(music - TimeBase);
  // The music clock stops at its end limit, the stop point in show time.
  // The show time is that clock less the offset taken at the start, which
  // is above 0 when the clock ran a little before the start was taken (its
  // run request and the first read cross): standing at its limit, the show
  // has reached the stop, which it would otherwise never come to.
  const double limit = MusicPlayer->GetRequestedEndTime();
  return music >= limit ? std::max(t, limit) : t;
}

void TVekEngine::SetActive(bool active) {
  if (active == Active) return;
  if (!active) {
    // The clock stops at its time (the loop may have slept).
    FollowClock();
    if (!Active) return;
    Clock->Hold(true);
    Active = false;
    if (MusicPlayer) MusicPlayer->SetPlaying(false);
    if (SlideLoader) TimeBase = SharedTime();
    // The log tells when the show's clock stood, and for how long.
    heldSince_ = ClockNowMs();
    Log("TVekEngine: Clock held at ", TimeBase);
    SetLoadPriority(0);
    if (musicSource_ != Source) {
      MakeMusicPlayer();
    }
    return;
  }
  if (T3DDrawer* drawer = DrawController->Drawer()) {
    const double now = SharedTime();
    for (int32_t i = 0; i < Slides->Count(); ++i) {
      TDrawContainer* c = Slides->Item(i);
      if (!c->Slide) continue;
      // The show may have moved since the slide was made (a seek within
      // the prepared slides while paused): its objects start from now.
      PrepareSlideAt(c, drawer, now);
      Log("PreloadEx Time: ", now - c->Info.StartTime);
    }
  }
  if (MusicPlayer) {
    if (MusicPlayer->GetRequestedEndTime() != StopPoint.Time) MusicPlayer->SetEndTime(StopPoint.Time);
    MusicPlayer->SetPlaying(true);
  }
  silentStart_ = SharedTime();
  silentSince_ = ClockNowMs();
  Active = true;
  if (heldSince_ >= 0)
    Log(u"TVekEngine: Clock released after " + Number(static_cast<double>(ClockNowMs() - heldSince_)) +
        u" ms at " + Number(SharedTime()));
  heldSince_ = -1;
  TimeBase = GetTime();
  SetLoadPriority(2);
  Clock->Hold(false);
}

bool TVekEngine::IsReadyToStart() {
  if (Active) return true;
  if (!SlideLoader || Slides->Count() == 0) return false;
  const double now = SharedTime();
  const TDrawContainer* first = Slides->Item(0);
  const TDrawContainer* last = Slides->Item(Slides->Count() - 1);
  if (now < first->Info.StartTime + first->Info.InDuration) return false;
  if (now > last->Info.EndTime + last->Info.OutDuration) return false;
  if (!Slides->CoversTime(now)) return false;
  // The slides that come later need not hold the start: the loader goes on
  // making them while the show runs. Only the next one after those in hand
  // from the first on (a set may still hold, beyond a gap, a slide of the
  // time before a seek) must be there when it appears within kStartAheadMs,
  // so that the show does not run into a slide that is not made yet.
  int32_t held = 1;
  while (held < Slides->Count() && Slides->Item(held)->SlideIndex == Slides->Item(held - 1)->SlideIndex + 1) ++held;
  if (held < SlideLoader->Window() && Source) {
    TSlideInfo next;
    Source->GetSlideTiming(Slides->Item(held - 1)->SlideIndex + 1, next);
    const bool ends = Source->RepeatMode() != TRepeatMode::Repeat && next.StartTime >= Source->ShowLength();
    if (!ends && next.StartTime <= now + kStartAheadMs) return false;
  }
  return VisibleSlidesLoaded(now);
}

bool TVekEngine::VisibleSlidesLoaded(double now) {
  T3DDrawer* drawer = DrawController->Drawer();
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    TDrawContainer* c = Slides->Item(i);
    if (!c->Slide) continue;
    if (now < c->Info.StartTime || now > c->Info.EndTime + c->Info.OutDuration) continue;
    if (c->Slide->GetReadiness(drawer, now - c->Info.StartTime) != readyFull) return false;
  }
  return true;
}

bool TVekEngine::SlidesLoaded(bool strict) {
  if (!SlideLoader || !SlideLoader->Timing()) return false;
  T3DDrawer* drawer = DrawController->Drawer();
  const double now = SharedTime();
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    TDrawContainer* c = Slides->Item(i);
    if (!c->Slide) continue;
    const int32_t r = c->Slide->GetReadiness(drawer, now - c->Info.StartTime);
    if (strict ? r != readyFull : r == readyNot) return false;
  }
  return true;
}

bool TVekEngine::IsMusicReady() {
  if (MusicPlayer && MusicPlayer->ThreadsEnded()) {
    // Its error has been reported; the show goes on without music, its
    // clock on the process clock from where the music's stood.
    Log(u"TVekEngine.IsMusicReady: the music has ended by an error");
    if (Active) {
      silentStart_ = SharedTime() + TimeBase;
      silentSince_ = ClockNowMs();
    }
    KillThread->Add(TRef<TRefObject>::Adopt(MusicPlayer.Detach()), false);
    musicEnded_ = true;
  }
  if (!MusicPlayer) return musicEnded_;
  if (!Active) {
    const double now = SharedTime();
    if (MusicPlayer->GetTime() != now || MusicPlayer->GetRequestedEndTime() != StopPoint.Time)
      MusicPlayer->SetTime(now, StopPoint.Time);
  }
  const bool ready = MusicPlayer->IsReady();
  if (Active && !ready) Log(u"TVekEngine.IsMusicReady: False");
  return ready;
}

TRepStopInfo TVekEngine::FindStopPoint(double t) {
  TRepStopInfo result;
  int64_t lastIndex = kNoPointIndex;
  double endTime = kNoPointTime;
  if (Source && Source->RepeatMode() != TRepeatMode::Repeat) {
    endTime = Source->ShowLength();
    lastIndex = static_cast<int64_t>(Source->SlideCount()) - 1;
  }
  if (StopsEnabled && Source && Source->SlideCount() > 0) {
    const int32_t count = Source->SlideCount();
    int64_t i = t == StopPoint.Time ? StopPoint.SlideIndex : Source->SlideAtTime(t);
    // One repetition past the slide at t ends after t unless the show has
    // no length: then no slide ever ends after t, and the walk stops after
    // two repetitions instead of running to the last index.
    const int64_t walkEnd = std::max<int64_t>(i, 0) + 2 * int64_t{count};
    int32_t examined = 0;
    TSlideInfo timing;
    while (examined < count && i <= lastIndex && i < walkEnd) {
      Source->GetSlideTiming(static_cast<int32_t>(i), timing);
      if (timing.EndTime > t) {
        double loop = 0;
        if (Source->GetEndAction(static_cast<int32_t>(i % count), loop)) {
          result.Valid = true;
          result.SlideIndex = static_cast<int32_t>(i);
          result.Time = timing.EndTime;
          result.LoopLength = loop;
          return result;
        }
        ++examined;
      }
      ++i;
    }
  }
  result.Valid = false;
  result.SlideIndex = static_cast<int32_t>(lastIndex);
  result.Time = endTime;
  result.LoopLength = 0;
  return result;
}

void TVekEngine::FindRunAppPoint(double t, int32_t& index, double& time, String& file) {
  if (StopsEnabled && Source && Source->SlideCount() > 0) {
    const int32_t count = Source->SlideCount();
    // Before the show's start (a search from -0.5 ms) the walk starts at
    // its first slide, so that every slide, the last one too, is examined.
    const int64_t first =
        std::max<int64_t>(t == time ? static_cast<int64_t>(index) + 1 : Source->SlideAtTime(t), 0);
    TSlideInfo timing;
    for (int64_t i = first; i < first + count && i <= kNoPointIndex; ++i) {
      String name;
      if (!Source->GetRunApp(static_cast<int32_t>(i % count), name)) continue;
      Source->GetSlideTiming(static_cast<int32_t>(i), timing);
      if (timing.StartTime + 1.0 > t) {
        index = static_cast<int32_t>(i);
        time = timing.StartTime + 1.0;
        file = name;
        return;
      }
    }
  }
  index = kNoPointIndex;
  time = kNoPointTime;
  file.clear();
}

bool TVekEngine::AtEnd() const {
  return SlideLoader && Source && Source->RepeatMode() != TRepeatMode::Repeat && SharedTime() >= Source->ShowLength();
}

bool TVekEngine::CheckEnd() {
  if (!SlideLoader || !Source || Source->RepeatMode() == TRepeatMode::Repeat) return false;
  const double length = Source->ShowLength();
  // The music clock never passes its end limit (the show's length): the end
  // is reached when the time stands on it, unless a stop point halted the
  // show there (the user moves on from it).
  const double now = SharedTime();
  if (!(now > length || (now == length && !Halted))) return false;
  SetSharedTime(length);
  if (!EndReported) {
    EndReported = true;
    const int32_t ms = TruncToInt32(length);
    PostHostEvent(vekEventPosition, {ActiveSeq, ms, ms, 1});
  }
  return true;
}

bool TVekEngine::PrepareFrame() {
  const TRect view = DrawController->GetViewRect();
  const TRect frame = SlideLoader ? SlideLoader->Producer()->GetFrameRect(view.Right - view.Left, view.Bottom - view.Top)
                                  : TRect{0, 0, 0, 0};
  TViewParams params;
  params.Viewport = view;
  params.LogicalRect = {static_cast<float>(frame.Left), static_cast<float>(frame.Top),
                        static_cast<float>(frame.Right), static_cast<float>(frame.Bottom)};
  RootItem->View = params;
  return RootItem->Prepare(Slides.Get(), Overlay.Get());
}

bool TVekEngine::FrameChanged(bool visible, bool force) {
  bool changed = TakeFrameAsked() || framePending_ || force || redrawNext_ || visible != shownVisible_;
  if (visible && !changed) changed = RootItem->IsInvalid();
  // What lies under the pointer changes only with the picture.
  if (visible && changed) HitTest(Mouse);
  return changed;
}

void TVekEngine::Draw(bool force) {
  if (!PrepareFrame()) {
    // A paint shows the background then.
    if (force) {
      shownVisible_ = false;
      framePending_ = false;
    }
    return;
  }
  if (!force && !redrawNext_ && !frameAsked_ && !RootItem->IsInvalid()) return;
  redrawNext_ = false;
  HitTest(Mouse);
  RenderFrame();
}

void TVekEngine::RenderFrame() {
  framePending_ = false;
  frameAsked_ = false;
  shownVisible_ = true;
  if (Source) {
    const uint32_t c = Source->HiderColor();
    RootItem->MarginColor = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    RootItem->Sharpen = Source->UnsharpAmount();
  }
  if (DrawController->Draw(RootItem.Get(), RootItem->View)) {
    FrameDrawn = true;
    if (!FirstFrameSent) {
      FirstFrameSent = true;
      PostHostEvent(vekEventFirstFrame, {});
    }
  }
}

void TVekEngine::OnSlidesReady(TSlidesCache* set) {
  OV_ASSERT(set->Loader() == SlideLoader.Get(), u"Incorrect loader");
  const bool covers = set->CoversTime(SharedTime());
  if (Paused && !covers) return;
  Log(u"-----------------");
  Slides->TakeFrom(*set);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < Slides->Count(); ++i) numbers.push_back(Slides->Item(i)->SlideIndex);
  Log(u"Slides " + SlideNumbersText(numbers.data(), static_cast<int32_t>(numbers.size())));
  RequestRedraw();
}
