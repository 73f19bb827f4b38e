// A show played in the player's main window off-screen, on a virtual
// process clock, with its frames taken at a fixed rate: what show-record
// records and slide-render --frame draws.
//
// The window is the player's own (CreateMainForm, TMainForm::OpenShow),
// made on SDL's offscreen driver and laid out at the recorded size; its
// viewer runs its own frame loop, sleeping while the picture stands, and
// the main window takes the input and carries out the actions. The
// recording takes over the loop's waits (and waits itself while the loop
// stands): at each of them it takes the frame of the clock's time once
// the show is settled there, then moves the clock on by one frame and
// types that frame's input as SDL events, the way a device's input
// reaches the window.
//
// Settled means: the slides visible at the time are prepared and drawn (a
// set that came after the step is drawn by another step at the same time,
// as the player's next frame draws it), the music player has taken the
// engine's run and halt requests, a show that starts (after the opening or a seek) has
// started or stands (paused, halted, ended, held by a dialog), and each
// video shows the frame of the time (the loop steps again, at the same
// time, once a video frame was decoded; given up after a few decodes that
// did not bring it). Before the clock moves on, the music player has
// started the sounds due, every sound channel asked to play has started
// its buffer and every playing buffer holds the sound of the coming step,
// so that every run gives the same frames and sound. Nothing polls: the
// waits sleep until a message comes or the music player, a sound channel,
// a video extractor or the null sound device reports a change; a show
// that makes no progress for 30 s of real time fails.
//
// Of the main window's actions the recording carries out those that move
// through the show (previous and next slide, pause, jump to a slide, first
// slide, set the position); the others are only told (it has no desktop,
// printer or other show, and its window does not close).
#pragma once

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "app/ovTimer2.h"
#include "app/udCommandLine.h"
#include "app/winApplication.h"
#include "forms/ovDrawFormServices.h"
#include "foundation/SysObj.h"
#include "foundation/ovClock.h"
#include "foundation/ovNumeric.h"
#include "media/FFMpegDll2.h"
#include "media/ovVekMusicPlayer2.h"
#include "media/ovWaveOut.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winMonitors.h"
#include "player/VekVideoExtractor.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekShowOpening.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "player/ovVekStartUp.h"
#include "player/program/MainUnit.h"
#include "player/program/ovVekProgram.h"
#include "show/ovMusicPlayerHook.h"
#include "widgets/ovFormUtils.h"
#include "WindowCapture.h"
#include "slide-render-show.h"

namespace show_recording {

// The message that wakes the recording's waits (it carries nothing).
constexpr win32::UINT kRecorderWake = win32::WM_APP + 0x5E1;

// What the music player's steps told of the clock: whether one runs, the
// process-clock time the last finished one began at and until when the
// player then sleeps. The clock moves only between steps, under the lock,
// so that a step reads one time throughout. Static: the player's thread
// may step once more after the recording let the show go.
struct TMusicSteps {
  std::mutex Lock;
  bool InStep = false;
  int64_t StepNs = -1;      // the running step's time
  int64_t LastStepNs = -1;  // the last finished step's time
  int64_t SleepUntilNs = -1;
  win32::DWORD Thread = 0;  // woken after each step

  static TMusicSteps& Get() {
    static TMusicSteps* steps = new TMusicSteps;
    return *steps;
  }
  void Hook(int64_t sleepUntilNs) {
    {
      std::lock_guard guard(Lock);
      if (sleepUntilNs < 0) {
        InStep = true;
        StepNs = ClockNowNs();
        return;
      }
      InStep = false;
      LastStepNs = StepNs;
      SleepUntilNs = sleepUntilNs;
    }
    win32::PostThreadMessageW(Thread, kRecorderWake, 0, 0);
  }
  // No step runs, and every sound due at now has been started: a step
  // that began at now or later has finished, or the player sleeps past now.
  bool CaughtUp(int64_t now) {
    std::lock_guard guard(Lock);
    return !InStep && (LastStepNs >= now || SleepUntilNs > now);
  }
};

// Decodes of video frames after which a frame that did not come is given up
// for the frame being taken.
constexpr int32_t kVideoDecodeTries = 16;
// Real time without progress after which a recording gives up.
constexpr auto kStallLimit = std::chrono::seconds(30);

// Watches the recording's progress in real time: when no Progress call came
// for kStallLimit, it marks the recording stalled and wakes the recording's
// thread, whose wait then ends.
class TStallWatch {
 public:
  explicit TStallWatch(win32::DWORD thread) : thread_(thread), worker_([this] { Run(); }) {}
  ~TStallWatch() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  void Progress() {
    {
      std::lock_guard guard(lock_);
      ++progress_;
    }
    changed_.notify_all();
  }
  bool Stalled() const { return stalled_.load(); }

 private:
  void Run() {
    std::unique_lock guard(lock_);
    while (!stop_) {
      const uint64_t seen = progress_;
      if (changed_.wait_for(guard, kStallLimit, [&] { return stop_ || progress_ != seen; })) continue;
      stalled_.store(true);
      win32::PostThreadMessageW(thread_, kRecorderWake, 0, 0);
      changed_.wait(guard, [&] { return stop_; });
    }
  }
  const win32::DWORD thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t progress_ = 0;
  bool stop_ = false;
  std::atomic<bool> stalled_{false};
  std::thread worker_;  // last: it runs once the rest is made
};

// Decodes of video frames so far (static: an extractor's worker may outlive
// the recording).
inline std::atomic<int32_t>& VideoDecodes() {
  static std::atomic<int32_t> decodes{0};
  return decodes;
}

// Frames a video took other than the frame of its time, so far.
inline std::atomic<int32_t>& InexactTakes() {
  static std::atomic<int32_t> takes{0};
  return takes;
}

// The player's video frame extractor, counting the frames it hands out
// other than the frame of the time asked for.
class TRecordedExtractor : public TVekVideoExtractor {
 public:
  using TVekVideoExtractor::TVekVideoExtractor;
  bool TakeNearestFrame(TVideoItem& item, double time, double rate) override {
    const bool exact = TVekVideoExtractor::TakeNearestFrame(item, time, rate);
    if (!exact) InexactTakes().fetch_add(1);
    return exact;
  }
};

struct TRecordingOptions {
  std::string Show;
  TSize Size{0, 0};  // 0 x 0: the show's design size
  int32_t Fps = 30;
  // The player's "cover" switch.
  bool Cover = false;
};

class TShowRecording {
 public:
  // ---- What the recording tells its tool (each optional)

  // The input of frame k goes in (PushKey, PushClick, PushWheel); the
  // clock stands at the frame's time.
  std::function<void(int64_t k)> OnInput;
  // Frame k, drawn at show time ms: its RGBA pixels. 0, or the exit status
  // to end the recording with.
  std::function<int(int64_t k, double ms, const std::vector<uint8_t>& rgba)> OnFrame;
  // An action that reached the main window, before it is carried out
  // (carried: whether the recording carries it out), at show time ms.
  std::function<void(const TVekActionInfo& action, double ms)> OnAction;
  // What was carried out ("pause", "play", "resume", "seek\tMS", "help",
  // "close-dialog", "snapshot"), at show time ms.
  std::function<void(const std::string& what, double ms)> OnDone;
  // The sound the null device mixed (44100 Hz, 16-bit stereo).
  std::function<void(const int16_t* samples, uint32_t frames)> OnSound;
  // Why Run failed (empty when the status came from OnFrame).
  std::string Error;

  // ---- Steps

  // Opens the show as the player would (refused: 2 with error set); the
  // player's start-up services and FFmpeg first.
  int Open(const TRecordingOptions& options, std::string& error) {
    options_ = options;
    if (options_.Fps < 1) options_.Fps = 1;
    // FFmpeg is bound here, before the engine's loaders start: they would
    // otherwise bind it on first use from two threads at once, and the gate
    // of that first binding is not safe against a second caller.
    FFMpegLoaded();
    InstallPlayerServices();
    if (!slide_tools::OpenShow(options_.Show, show_, error)) {
      error = options_.Show + ": " + error;
      return 2;
    }
    if (options_.Size.Width < 1 || options_.Size.Height < 1)
      options_.Size = {show_.Source->DesignWidth(), show_.Source->DesignHeight()};
    return 0;
  }
  // The show the main window plays (nil before Start).
  TVekSource* PlayingSource() const { return viewer_ && viewer_->Engine ? viewer_->Engine->Source : nullptr; }
  // The opened show's length (ms).
  double ShowLength() const { return show_.Source ? show_.Source->ShowLength() : 0.0; }
  const TSize& Size() const { return options_.Size; }

  // Makes the main window and opens the show in it at from (ms), playing:
  // 3 without a GPU device for it, 2 when the window does not open the
  // show.
  int Start(double from, std::string& error) {
    from_ = from;
    const String name = win32::LinuxToWinPath(std::filesystem::absolute(options_.Show).string());
    const bool packed = IsPackedShowName(name);
    show_ = {};
    frameNs_ = 1'000'000'000LL / options_.Fps;
    // The device frames of one clock step, and one more for the rounding.
    stepFrames_ = static_cast<uint32_t>(frameNs_ * 44100 / 1'000'000'000LL) + 2;
    InstallSound();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      error = std::string("no video: ") + SDL_GetError();
      return 3;
    }
    sdlStarted_ = true;
    // A display of the recorded size: a show that asks for full screen
    // fills it.
    win32::SetOffscreenDisplaySize(options_.Size.Width, options_.Size.Height);
    // The recording begins as the main window is made: its quiet second
    // and the pointer's idle time count from there.
    clock_ = std::make_unique<TVirtualClock>();
    AppExceptionHook = &IgnoreShown;
    app_ = new TWinApplication();
    app_->HandleNeeded();
    if (options_.Cover) {
      Commands()->GetOrAddCommand(u"cover");
      CoverMode() = true;
    }
    MainForm = CreateMainForm();
    form_ = MainForm;
    services_ = TRef<TFormServices>(form_->Services);
    auto* draw = dynamic_cast<TDrawFormServices*>(services_.Get());
    if (!draw || !draw->Get3DScreen() || !draw->Form || !draw->Form->Controller()) {
      error = "no GPU device for the window";
      return 3;
    }
    window_ = draw->Form->Controller()->Handle();
    // Its window never closes: the recording has no one to end it for. It
    // takes the recorded size, however small.
    services_->OnCloseQuery = [] { return false; };
    services_->SetMinSize(TPoint{1, 1});
    form_->ActionFilter = [this](const TVekActionInfo& action) { return TakeAction(action); };
    // The window takes the layout the show asks for on a display of the
    // recorded size, then that size (also before the show's slides are
    // made for it).
    viewer_ = form_->Viewer;
    viewer_->OnLayout = [this](int32_t width, int32_t height, int32_t mode) { LayOut(width, height, mode); };
    if (!form_->OpenShow(name, packed, TruncToInt32(from_), true, true)) {
      error = options_.Show + ": the main window did not open it";
      return 2;
    }
    TakeLoop();
    services_->Show();
    // It plays, as the player's start-up has it play.
    viewer_->SetPause(false);
    viewer_->OnRequest = [this](TVekShowViewer*, TVekShowViewer::TRequest request, int32_t ms) {
      Requested(request, ms);
    };
    return 0;
  }

  // Takes count frames (OnFrame each): 0, or the exit status with Error
  // set: 3 a frame could not be read, 4 the show stalled, or OnFrame's.
  int Run(int64_t count) {
    count_ = count;
    if (count_ <= 0) return 0;
    TStallWatch watch(thread_);
    watch_ = &watch;
    while (!finished_) {
      app_->ProcessMessages();
      if (finished_) break;
      switch (Idle(false)) {
        case TIdle::Wait:
          WaitForMessage();
          break;
        default:
          break;
      }
    }
    watch_ = nullptr;
    return status_;
  }

  // Types a key (a virtual key, with the modifier bits ssShift, ssCtrl,
  // ssAlt, ssCmd held): the modifiers go down, the key goes down and up,
  // the modifiers come up. False when no key gives the virtual key.
  bool PushKey(uint16_t key, uint8_t shift) {
    const int sc = win32::ScancodeOfVirtualKey(key);
    if (sc == 0) return false;
    static const struct {
      uint8_t Bit;
      SDL_Scancode Code;
      uint16_t Mod;
    } kModifiers[] = {{ssShift, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT},
                      {ssCtrl, SDL_SCANCODE_LCTRL, KMOD_LCTRL},
                      {ssAlt, SDL_SCANCODE_LALT, KMOD_LALT},
                      {ssCmd, SDL_SCANCODE_LGUI, KMOD_LGUI}};
    // Num Lock on, as the scancode was chosen.
    uint16_t mod = KMOD_NUM;
    for (const auto& m : kModifiers)
      if (shift & m.Bit) {
        mod |= m.Mod;
        PushKeyEvent(m.Code, true, mod);
      }
    PushKeyEvent(static_cast<SDL_Scancode>(sc), true, mod);
    PushKeyEvent(static_cast<SDL_Scancode>(sc), false, mod);
    for (size_t i = std::size(kModifiers); i-- > 0;)
      if (shift & kModifiers[i].Bit) {
        mod &= static_cast<uint16_t>(~kModifiers[i].Mod);
        PushKeyEvent(kModifiers[i].Code, false, mod);
      }
    return true;
  }
  // A left click at (x, y) of the window: the pointer moves there, the
  // button goes down and up.
  void PushClick(int32_t x, int32_t y) {
    PushMove(x, y);
    for (const bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.windowID = WindowId();
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
      e.button.clicks = 1;
      e.button.x = x;
      e.button.y = y;
      SDL_PushEvent(&e);
    }
  }
  // notches turns of the wheel at (x, y) of the window (up positive), one
  // event each: the pointer moves there first.
  void PushWheel(int32_t notches, int32_t x, int32_t y) {
    PushMove(x, y);
    for (int32_t i = 0; i < std::abs(notches); ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.windowID = WindowId();
      e.wheel.y = notches > 0 ? 1 : -1;
      e.wheel.preciseY = static_cast<float>(e.wheel.y);
      e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      e.wheel.mouseX = x;
      e.wheel.mouseY = y;
      SDL_PushEvent(&e);
    }
  }

  ~TShowRecording() { Close(); }

  // Lets the show go and ends the window, the application and the virtual
  // clock.
  void Close() {
    if (form_) {
      form_->ActionFilter = nullptr;
      if (viewer_) {
        viewer_->OnRequest = nullptr;
        viewer_->SetPause(true);
      }
      services_->SetFlag(ffShown, false);
      // The frame loop (which an overlay keeps going) runs the step that
      // stops the show, then ends with the application's turn.
      for (int i = 0; i < 100 && viewer_ && viewer_->Animator && viewer_->Animator->LoopActive; ++i)
        app_->ProcessMessages();
    }
    // Nothing mixed after the last frame is told.
    dsound::SetNullFillHook(nullptr);
    dsound::SetNullSink(nullptr);
    // The real clock first: the show's workers (slide loading, music,
    // deferred releases) time their ends on the process clock.
    clock_.reset();
    if (form_) {
      // The main window holds a reference to its services, given back here.
      MainForm = nullptr;
      SetCurrentShowLocator(nullptr);
      services_->Release();
      form_ = nullptr;
      viewer_ = nullptr;
    }
    services_.Reset();
    if (app_) {
      app_->ProcessMessages();
      LockFrames();
      UnlockFrames();
      // The timers' ticks go with the application they are posted through.
      FreeMultiTimer();
      if (!app_->Finalised()) app_->Done();
      app_->Release();
      app_ = nullptr;
    }
    dsound::ResetDevice();
    if (sdlStarted_) SDL_Quit();
    sdlStarted_ = false;
    win32::SetOffscreenDisplaySize(0, 0);
  }

 private:
  static void IgnoreShown(StringView) {}

  // The null device on the process clock (the virtual one once made),
  // mixing into OnSound; whatever the music player, a sound channel, the
  // device or a video extractor does wakes the recording's waits (for the
  // rest of the process: a player's thread may outlive the show).
  void InstallSound() {
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Null);
    dsound::SetNullClock([] { return ClockNowNs(); });
    dsound::SetNullSink([this](const int16_t* s, uint32_t frames) {
      if (OnSound) OnSound(s, frames);
    });
    // The audio side serves the engine's music player.
    static_cast<void>(&typeid(TVekMusicPlayer));
    const win32::DWORD thread = thread_;
    ShowMusicStateHook() = [thread] { win32::PostThreadMessageW(thread, kRecorderWake, 0, 0); };
    TMusicSteps::Get().Thread = thread;
    ShowMusicStepHook() = [](int64_t sleepUntilNs) { TMusicSteps::Get().Hook(sleepUntilNs); };
    WaveOutStartHook() = [thread] { win32::PostThreadMessageW(thread, kRecorderWake, 0, 0); };
    dsound::SetNullFillHook([thread] { win32::PostThreadMessageW(thread, kRecorderWake, 0, 0); });
    VideoExtractorFactory() = [](TRef<TFrameSource> source, bool ownsSource) -> TRef<TVideoExtractorFace> {
      if (!source) return nullptr;
      return MakeRef<TRecordedExtractor>(std::move(source), ownsSource);
    };
    // Before the viewer relays the same hook to its own waits.
    VideoFrameStoredHook() = [thread] {
      VideoDecodes().fetch_add(1);
      win32::PostThreadMessageW(thread, kRecorderWake, 0, 0);
    };
  }

  // The layout the show asks for, as the player makes it on a monitor of
  // the recorded size (full screen fills it; a window of the show's size
  // is centred on it, scaled down when larger, which the overlay's margins
  // keep the shape of), then the recorded size, as a window resized to it
  // (without a border: its client area is recorded).
  void LayOut(int32_t width, int32_t height, int32_t mode) {
    viewer_->ApplyWindowMode(width, height, mode);
    if (mode == vwmBordered && viewer_->SetBorderStyle) viewer_->SetBorderStyle(0);
    const TRect recorded{0, 0, options_.Size.Width, options_.Size.Height};
    TRect bounds{};
    services_->GetBoundsRect(bounds);
    if (bounds.Left != recorded.Left || bounds.Top != recorded.Top || bounds.Right != recorded.Right ||
        bounds.Bottom != recorded.Bottom)
      services_->SetBoundsRect(recorded);
  }

  // The viewer's frame loop waits through the recording; a frame at the
  // time the running show was stepped to takes the clock as it is (no
  // step of 0 ms for the clock's smoothing).
  void TakeLoop() {
    TPlayAnimator* animator = viewer_->Animator.Get();
    animator->FrameInterval = std::max<int32_t>(1, static_cast<int32_t>(1000 / options_.Fps));
    animator->Wait = [this](int32_t) { return LoopWait(); };
    auto frame = animator->OnFrame;
    animator->OnFrame = [this, frame](double time, bool paused) {
      TVekEngine* engine = viewer_ ? viewer_->Engine : nullptr;
      if (engine && engine->Active && std::fabs(engine->ClockTime() - engine->SharedTime()) < 0.5)
        engine->FramesSkipped();
      inexactMark_ = InexactTakes().load();
      if (frame) frame(time, paused);
      DrawnAt(viewer_ ? viewer_->Engine : nullptr);
    };
  }

  // The loop's wait: true when messages came for it to handle.
  bool LoopWait() {
    switch (Idle(true)) {
      case TIdle::Frame:
        return false;
      case TIdle::Wait:
        WaitForMessage();
        return true;
      default:
        return true;
    }
  }

  void WaitForMessage() {
    win32::MsgWaitForMultipleObjects(0, nullptr, win32::FALSE, win32::INFINITE_WAIT, win32::QS_ALLINPUT);
  }

  // ---- The recording's turn

  enum class TIdle : uint8_t {
    Frame,     // the loop steps the show again now, at the same time
    Messages,  // input went in, or the recording ended: messages to handle
    Wait,      // nothing goes on until a message comes
  };
  enum class TPhase : uint8_t { Input, Settle, Advance, Done };

  TIdle Idle(bool inLoop) {
    if (phase_ == TPhase::Done) return Finish();
    if (watch_ && watch_->Stalled()) {
      Fail(4, "the show made no progress at " + FormatShortest(Now()) + " ms");
      return Finish();
    }
    WatchHalt();
    switch (phase_) {
      case TPhase::Input:
        // The input of the frame's time goes in before the frame is made.
        phase_ = TPhase::Settle;
        if (OnInput) OnInput(k_);
        return TIdle::Messages;
      case TPhase::Settle: {
        const TIdle settle = Settle(inLoop);
        if (settle != TIdle::Messages) return settle;
        if (!TakeFrame()) return Finish();
        if (++k_ >= count_) return Finish();
        phase_ = TPhase::Advance;
        [[fallthrough]];
      }
      case TPhase::Advance:
        if (!Advance()) return TIdle::Wait;
        phase_ = TPhase::Input;
        return Idle(inLoop);
      case TPhase::Done:
        break;
    }
    return Finish();
  }

  // Messages: frame k may be taken.
  TIdle Settle(bool inLoop) {
    TVekEngine* engine = viewer_->Engine;
    // The window has drawn the show (its first paints only lay it out). A
    // window laid out whose frame loop waits for the next period is asked
    // for that paint: nothing else may come (a show whose slides last 0
    // stands from its first frame).
    if (engine && inLoop && viewer_->PaintCount == 2) {
      viewer_->Invalidate();
      services_->UpdateNow();
    }
    if (!engine || viewer_->PaintCount < 3) return TIdle::Wait;
    const bool taken = !engine->MusicPlayer || engine->MusicPlayer->RequestsTaken();
    // A show whose slides all last 0 has nothing to load: the player shows
    // it as the engine draws it, without slides.
    if (!engine->Source || !engine->Source->HasSlidesToLoad()) return taken ? TIdle::Messages : TIdle::Wait;
    // A request the next step takes (a seek).
    if (engine->PendingRequest) return inLoop ? TIdle::Frame : TIdle::Wait;
    const bool held = engine->Paused || (engine->Overlay && engine->Overlay->DialogPausesShow());
    if (!engine->Active) {
      if ((engine->Halted || engine->EndReported) && taken) return TIdle::Messages;
      if (!held) {
        // Starting: a step starts it once its slides and music are ready
        // (a stopped engine readies its slides' resources in its steps).
        if (inLoop && engine->Slides->CoversTime(engine->SharedTime()) && engine->MusicPlayer &&
            engine->MusicPlayer->IsReady() && taken)
          return TIdle::Frame;
        return TIdle::Wait;
      }
      if (!engine->Slides->CoversTime(engine->SharedTime()) || !taken) return TIdle::Wait;
      return VideoSettled();
    }
    // Running: the frame shows the slides of its time. The loader makes
    // them around the time the step stands at, as it does for the player
    // (slides shorter than a frame are made only once the step reaches
    // them); the step drew what it had in hand, the slides of the last time
    // they covered when the set of its time had not come yet. Once it has
    // come, the loop steps again at the same time, as the player's next
    // frame would draw it.
    const double now = engine->ClockTime();
    const bool stepped = std::fabs(now - engine->SharedTime()) < 0.5;
    if (!SlidesOfTimeInHand(engine, now) || !taken) return TIdle::Wait;
    if (stepped && !drawnInHand_) {
      if (inLoop) return TIdle::Frame;
      Redraw();
      return TIdle::Messages;
    }
    return VideoSettled();
  }

  // Messages when every video drew the frame of its time since the frame
  // was drawn (or no better one can come: the frame the readiness asks for
  // is there and the video still draws another, or several decodes did not
  // bring it); else, once the frame asked for is there or another was
  // decoded, the window is drawn again at the same time and looked at once
  // more, or the recording waits for a decode.
  TIdle VideoSettled() {
    for (;;) {
      if (InexactTakes().load() == inexactMark_) return TIdle::Messages;
      TVekEngine* engine = viewer_->Engine;
      const bool ready = engine->SlidesLoaded(false);
      if ((ready && redrewReady_) || videoRedraws_ >= kVideoDecodeTries) return TIdle::Messages;
      const int32_t decodes = VideoDecodes().load();
      if (!ready && decodes == videoDecodesSeen_) return TIdle::Wait;
      redrewReady_ = ready;
      videoDecodesSeen_ = decodes;
      ++videoRedraws_;
      Redraw();
    }
  }
  // The window drawn again at the time the show stands at (the step's
  // clock sample taken as it is).
  void Redraw() {
    TVekEngine* engine = viewer_->Engine;
    inexactMark_ = InexactTakes().load();
    if (engine->Active) engine->FramesSkipped();
    viewer_->Invalidate();
    services_->UpdateNow();
    DrawnAt(engine);
  }
  // A step drew the frame: whether the slides of its time were in hand.
  void DrawnAt(TVekEngine* engine) {
    drawnInHand_ = engine && engine->Source && SlidesOfTimeInHand(engine, engine->SharedTime());
  }
  // Every slide visible at show time t is in the engine's hand (those the
  // loader's window for t begins with): the frame of t does not depend on
  // how far the loader got with the rest of it.
  bool SlidesOfTimeInHand(TVekEngine* engine, double t) {
    // Looked for from the first slide in hand, as the loader looks from the
    // window it made last (a slide that ends exactly at t is visible or
    // not by the side the time came from).
    int32_t cursor = engine->Slides->Count() > 0 ? engine->Slides->Item(0)->SlideIndex : -1;
    int32_t first = 0, last = 0;
    if (!engine->Source->FindSlideWindow(t, cursor, first, last)) return engine->Slides->CoversTime(t);
    // (-1: the time before the first slide.)
    for (int32_t index = std::max(first, 0); index <= last; ++index) {
      bool held = false;
      for (int32_t i = 0; i < engine->Slides->Count() && !held; ++i) held = engine->Slides->Item(i)->SlideIndex == index;
      if (!held) return false;
    }
    return true;
  }

  // The show time of the frame on screen: the time its step stood at, or
  // the clock's while the loop sleeps over frames.
  double Now() {
    TVekEngine* engine = viewer_ ? viewer_->Engine : nullptr;
    if (!engine) return 0;
    const double clock = engine->ClockTime(), stepped = engine->SharedTime();
    return std::fabs(clock - stepped) < 0.5 ? stepped : clock;
  }

  bool TakeFrame() {
    videoRedraws_ = 0;
    videoDecodesSeen_ = -1;
    redrewReady_ = false;
    if (watch_) watch_->Progress();
    std::vector<uint8_t> rgba;
    if (!ReadWindow(window_, options_.Size.Width, options_.Size.Height, rgba)) {
      Fail(3, "the frame could not be read back");
      return false;
    }
    if (OnFrame) {
      if (const int rc = OnFrame(k_, Now(), rgba)) {
        Fail(rc, "");
        return false;
      }
    }
    return true;
  }

  // Moves the clock on by a frame once the sound is settled and no music
  // step runs; false while it is not. The mouse monitor's idle timer, due
  // by the new time, runs first (as its tick would).
  bool Advance() {
    TVekEngine* engine = viewer_->Engine;
    TMusicSteps& steps = TMusicSteps::Get();
    const bool settled = (!engine || !engine->MusicPlayer || steps.CaughtUp(ClockNowNs())) &&
                         WaveOutStartsPending() == 0 && dsound::NullRingsHold(stepFrames_);
    if (!settled) return false;
    {
      std::lock_guard guard(steps.Lock);
      if (steps.InStep) return false;
      clock_->AdvanceNs(frameNs_);
    }
    if (TMouseMonitor* monitor = form_->MouseMonitor.Get(); monitor && monitor->IdleTimerRunning()) monitor->Check();
    return true;
  }

  TIdle Finish() {
    if (phase_ != TPhase::Done) {
      phase_ = TPhase::Done;
      finished_ = true;
      // The viewer's loop ends with the application's turn.
      app_->Terminate();
    }
    return TIdle::Messages;
  }

  void Fail(int status, const std::string& why) {
    if (status_ != 0) return;
    status_ = status;
    Error = why;
  }

  // ---- What the main window does

  // The main window's actions: told, and carried out when the recording
  // can.
  bool TakeAction(const TVekActionInfo& action) {
    WatchHalt();
    if (OnAction) OnAction(action, Now());
    switch (action.Kind) {
      case vak_PrevSlide:
      case vak_NextSlide:
      case vak_Pause:
      case vak_GotoSlide:
      case vak_Stop:
      case 19:
        return true;
      default:
        return false;
    }
  }

  // What the viewer handed the engine, told by the words of actions.tsv.
  void Requested(TVekShowViewer::TRequest request, int32_t ms) {
    using R = TVekShowViewer::TRequest;
    WatchHalt();
    static const std::pair<R, const char*> kWords[] = {{R::Pause, "pause"},       {R::Play, "play"},
                                                        {R::Snapshot, "snapshot"}, {R::CloseDialog, "close-dialog"},
                                                        {R::Help, "help"}};
    if (request == R::Seek) {
      seekSinceHalt_ = true;
      Done("seek\t" + std::to_string(ms));
      return;
    }
    for (const auto& [r, word] : kWords)
      if (r == request) Done(word);
  }
  void Done(const std::string& what) {
    if (OnDone) OnDone(what, Now());
  }
  // A halt the main window ended (not a seek) is told as "resume".
  void WatchHalt() {
    TVekEngine* engine = viewer_ ? viewer_->Engine : nullptr;
    if (!engine) return;
    const bool halted = engine->Halted;
    if (halted_ && !halted && !seekSinceHalt_) Done("resume");
    if (halted && !halted_) seekSinceHalt_ = false;
    halted_ = halted;
  }

  uint32_t WindowId() {
    SDL_Window* w = win32::GetSDLWindow(window_);
    return w ? SDL_GetWindowID(w) : 0;
  }
  // The pointer moves: SDL keeps the position where the system asks for
  // it (a driver without a pointer of its own reports the warp without a
  // window, which goes nowhere), and the move comes as a device's.
  void PushMove(int32_t x, int32_t y) {
    if (SDL_Window* w = win32::GetSDLWindow(window_)) SDL_WarpMouseInWindow(w, x, y);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = WindowId();
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
  }
  void PushKeyEvent(SDL_Scancode code, bool down, uint16_t mod) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = WindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }

  TRecordingOptions options_;
  double from_ = 0;
  slide_tools::TLoadedShow show_;
  int64_t frameNs_ = 0;
  uint32_t stepFrames_ = 0;
  const win32::DWORD thread_ = win32::GetCurrentThreadId();
  bool sdlStarted_ = false;
  std::unique_ptr<TVirtualClock> clock_;
  TWinApplication* app_ = nullptr;
  TMainForm* form_ = nullptr;
  TRef<TFormServices> services_;
  TVekShowViewer* viewer_ = nullptr;  // the main window's
  win32::HWND window_ = 0;
  TStallWatch* watch_ = nullptr;
  TPhase phase_ = TPhase::Input;
  int64_t k_ = 0, count_ = 0;
  bool finished_ = false;
  int status_ = 0;
  int32_t videoRedraws_ = 0, videoDecodesSeen_ = -1, inexactMark_ = 0;
  bool redrewReady_ = false;
  // The last step drew the slides of its time (a set that came after it
  // is drawn by another step at the same time).
  bool drawnInHand_ = false;
  bool halted_ = false, seekSinceHalt_ = false;
};

}  // namespace show_recording
