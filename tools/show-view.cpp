// show-view SHOW
//
// Plays a show in the player's main window, as the player does (the window
// mode the show asks for, the display's colour profile; the "display N" and
// "desktopalign" switches are not taken: the primary monitor), titled
// "show-view". A show the player
// would refuse (with a box) is refused with a line on standard error.
// Prints the engine's host events on standard output, one line each, as
// soon as they arrive:
//   event 1                       the first frame was drawn
//   event 2 POSITION DURATION ENDED
//   event 12 CODE PARAM [TEXT]    an action the show hands to the player
//   event 14                      a snapshot
//   event 17 WIDTH HEIGHT MODE    the window layout (0 full screen,
//                                 1 bordered, 2 borderless)
// and what reaches the main window's input handlers:
//   key SHIFT CODE KIND           a key event (modifier bits 1 Windows key,
//                                 2 Shift, 4 Alt, 8 Ctrl; the virtual key;
//                                 0 up, 1 down, 2 character)
//   wheel MODIFIERS DELTA         a wheel turn, in 1/120 notches
//   paused 0|1                    the viewer's pause after input changed it
// The main window carries out keys, mouse input and the show's actions as
// in the player (the show's key map, its mouse actions, the wheel, links,
// programs, other shows; Esc closes a dialog of the show first, then ends).
// Reads lines on standard input: "seek MS", "pause", "play" (anything
// else is reported on standard error and skipped). Closing the window,
// SIGINT or SIGTERM end it.
// Exit status: 0 done, 2 bad arguments or show, 3 no video or GPU device.
//
// Runs on SDL's offscreen driver when no display is set.
//
// Developer switches for the benchmarks (environment; nothing of them runs
// when they are unset):
//   SHOW_VIEW_HZ=N          the frame loop's interval: round(1000 / N) ms
//   SHOW_VIEW_FRAME_LOG=F   appends to F one line per frame of the loop,
//                           "frame START END SHOW COVERED DRAWN": the
//                           frame's start and end on the monotonic clock
//                           (ms), the show time after the step, the time the
//                           drawn slides stood at, 1 when the frame drew;
//                           "slides START I..." when the engine took a new
//                           set of prepared slides in the frame begun at
//                           START (their indices); "seek AT MS" when a
//                           seek line is taken; "sleep AT MS" when the
//                           loop, after a frame, plans to sleep MS ms
//                           because nothing changes before then (at
//                           least once per such sleep); "video AT DUE HANDED"
//                           each time a video takes a frame to draw: the
//                           clock (ms), the number of the frame due at the
//                           video's time and that of the frame handed (-1
//                           none).
//   SHOW_VIEW_DRAW_LIST=F   appends to F the GPU work of every 30th frame of
//                           the loop ("list FRAME SHOW" and one line per
//                           clear, draw, copy and upload, as the d3d11
//                           layer describes them); those frames run slower.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

#include "app/winApplication.h"
#include "forms/ovDev3DDrawer.h"
#include "forms/ovDrawFormServices.h"
#include "forms/winDrawForm.h"
#include "platform/d3d11/d3d11.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "media/ovVekMusicPlayer2.h"
#include "player/VekEffManager.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekEngineTypes.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSlideUtils3.h"
#include "player/ovVekStartUp.h"
#include "player/VekVideoExtractor.h"
#include "player/program/MainUnit.h"
#include "show/VekSlideEffect.h"
#include "widgets/VideoNavBar.h"
#include "widgets/ovParamList.h"
#include "slide-render-show.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: show-view SHOW\n");
  return 2;
}

int Fail(int status, const std::string& why) {
  std::fprintf(stderr, "show-view: %s\n", why.c_str());
  return status;
}

void IgnoreShown(StringView) {}

// The event id the reader of standard input posts its lines under; 0 once
// the application is going.
std::mutex gLinesLock;
uint32_t gLinesId = 0;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The frame log of SHOW_VIEW_FRAME_LOG; nil when the switch is off.
FILE* gFrameLog = nullptr;

double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The draw listing of SHOW_VIEW_DRAW_LIST; nil when the switch is off.
FILE* gDrawList = nullptr;

// The file a developer switch (environment variable) names, opened to
// append; nil when the switch is off or the file cannot be written (said on
// standard error).
FILE* OpenSwitchFile(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return nullptr;
  FILE* f = std::fopen(path, "a");
  if (!f) std::fprintf(stderr, "show-view: cannot write %s\n", path);
  return f;
}

// Lists the GPU work of every 30th frame into gDrawList.
void InstallDrawList(TVekShowViewer* viewer) {
  gDrawList = OpenSwitchFile("SHOW_VIEW_DRAW_LIST");
  if (!gDrawList) return;
  auto frame = viewer->Animator->OnFrame;
  viewer->Animator->OnFrame = [frame, viewer, count = uint64_t{0}](double time, bool paused) mutable {
    const bool listed = gDrawList && count++ % 30 == 0;
    std::vector<d3d11::TDrawRecord> records;
    if (listed) d3d11::RecordDraws(&records);
    if (frame) frame(time, paused);
    if (!listed) return;
    d3d11::RecordDraws(nullptr);
    TVekEngine* engine = viewer->Engine;
    std::fprintf(gDrawList, "list %llu %.1f\n%s", static_cast<unsigned long long>(count - 1),
                 engine ? engine->SharedTime() : 0.0, d3d11::DescribeDraws(records).c_str());
  };
}

// An extractor that notes in the frame log each frame it hands out.
class TLoggedExtractor : public TVekVideoExtractor {
 public:
  using TVekVideoExtractor::TVekVideoExtractor;
  bool TakeNearestFrame(TVideoItem& item, double time, double rate) override {
    const bool exact = TVekVideoExtractor::TakeNearestFrame(item, time, rate);
    if (gFrameLog)
      std::fprintf(gFrameLog, "video %.3f %d %d\n", MonotonicMs(), FrameAtTime(time),
                   item.Frame ? item.FrameNumber : -1);
    return exact;
  }
};

// Opens the frame log of SHOW_VIEW_FRAME_LOG, before any show is opened:
// every extractor made from then on notes its frames there.
void OpenFrameLog() {
  gFrameLog = OpenSwitchFile("SHOW_VIEW_FRAME_LOG");
  if (!gFrameLog) return;
  VideoExtractorFactory() = [](TRef<TFrameSource> source, bool ownsSource) -> TRef<TVideoExtractorFace> {
    if (!source) return nullptr;
    return MakeRef<TLoggedExtractor>(std::move(source), ownsSource);
  };
}

// Sets up the developer switches on a viewer whose engine is made.
void InstallFrameSwitches(TVekShowViewer* viewer) {
  InstallDrawList(viewer);
  if (const char* hz = std::getenv("SHOW_VIEW_HZ")) {
    int32_t rate = 0;
    if (TryParseInt32(hz, rate) && rate > 0 && rate <= 1000)
      viewer->Animator->FrameInterval = std::max<int32_t>(1, int32_t(std::lround(1000.0 / rate)));
    else
      std::fprintf(stderr, "show-view: SHOW_VIEW_HZ ignored: %s\n", hz);
  }
  if (!gFrameLog) return;
  auto next = viewer->Animator->NextFrameAt;
  viewer->Animator->NextFrameAt = [next, viewer] {
    const double at = next ? next() : 0;
    const double left = at - viewer->Animator->Clock();
    if (gFrameLog && left > 0) std::fprintf(gFrameLog, "sleep %.3f %.1f\n", MonotonicMs(), left);
    return at;
  };
  auto frame = viewer->Animator->OnFrame;
  viewer->Animator->OnFrame = [frame, viewer](double time, bool paused) {
    TVekEngine* engine = viewer->Engine;
    if (engine) engine->FrameDrawn = false;
    const double start = MonotonicMs();
    if (frame) frame(time, paused);
    const double end = MonotonicMs();
    if (!gFrameLog) return;
    engine = viewer->Engine;
    std::fprintf(gFrameLog, "frame %.3f %.3f %.1f %.1f %d\n", start, end, engine ? engine->SharedTime() : 0.0,
                 engine ? engine->LastCoveredTime : 0.0, engine && engine->FrameDrawn ? 1 : 0);
    if (!engine || !engine->Slides) return;
    std::string slides;
    for (int32_t i = 0; i < engine->Slides->Count(); ++i)
      slides += " " + std::to_string(engine->Slides->Item(i)->SlideIndex);
    static std::string last;
    if (slides != last) std::fprintf(gFrameLog, "slides %.3f%s\n", start, slides.c_str());
    last = slides;
  };
}

// Prints the keys that reach the main window's handling and the wheel turns
// that reach its handler, and the viewer's pause whenever input changed it.
// The viewer's handlers are the main window's, wrapped while this lives.
class TInputLines : public TEventHandler {
 public:
  explicit TInputLines(TMainForm* form) : viewer_(form->Viewer), paused_(form->Viewer->Paused) {
    form->GetEvents()->AddHandler(ceUnhandledKey, this);
    wheel_ = viewer_->OnWheel;
    mouse_ = viewer_->OnMouse;
    action_ = viewer_->OnAction;
    viewer_->OnWheel = [this](TVekShowViewer* v, TShiftState modifiers, int32_t x, int32_t y, int32_t delta) {
      Print("wheel " + std::to_string(modifiers) + " " + std::to_string(delta));
      if (wheel_) wheel_(v, modifiers, x, y, delta);
      PausePrinted();
    };
    viewer_->OnMouse = [this](TVekShowViewer* v, TShiftState state, int32_t x, int32_t y, uint32_t button,
                              uint8_t kind) {
      if (mouse_) mouse_(v, state, x, y, button, kind);
      PausePrinted();
    };
    viewer_->OnAction = [this](TVekShowViewer* v, const TVekActionInfo& a) {
      if (action_) action_(v, a);
      PausePrinted();
    };
  }
  void Dispose() override {
    if (viewer_) {
      viewer_->OnWheel = wheel_;
      viewer_->OnMouse = mouse_;
      viewer_->OnAction = action_;
      viewer_ = nullptr;
    }
    TEventHandler::Dispose();
  }
  // Keys: printed before the main window handles them; the pause is looked
  // at once it has.
  void HandleEvent(TRefObject*, int32_t tag, TRefObject* data) override {
    auto* key = dynamic_cast<TKeyboardData*>(data);
    if (tag != ceUnhandledKey || !key || !viewer_) return;
    Print("key " + std::to_string(key->Shift) + " " + std::to_string(key->KeyCode) + " " +
          std::to_string(key->Kind));
    const auto look = [](TRefObject*, int32_t, TRefObject* self) { static_cast<TInputLines*>(self)->PausePrinted(); };
    Application->PostCall(look, this, 0, TRef<TRefObject>(this));
  }
  // A line when the viewer's pause differs from the one printed last.
  void PausePrinted() {
    if (!viewer_ || viewer_->Paused == paused_) return;
    paused_ = viewer_->Paused;
    Print(std::string("paused ") + (paused_ ? "1" : "0"));
  }
  // The viewer's pause as changed by other means than input: no line.
  void PauseNoted() {
    if (viewer_) paused_ = viewer_->Paused;
  }

 private:
  TVekShowViewer* viewer_;
  bool paused_;
  TVekShowViewer::TWheelEvent wheel_;
  TVekShowViewer::TMouseEvent mouse_;
  TVekShowViewer::TActionEvent action_;
};

// The lines of standard input, handed to the GUI thread one by one.
class TCommandLines : public TRefObject {
 public:
  TCommandLines(TVekShowViewer* viewer, TInputLines* input) : viewer_(viewer), input_(input) {
    id_ = Application->AddNewHandler(TEventMethod::Of<&TCommandLines::Handle>(this));
  }
  void Dispose() override {
    if (Application) Application->RemoveHandler(id_, TEventMethod::Of<&TCommandLines::Handle>(this));
    TRefObject::Dispose();
  }
  uint32_t Id() const { return id_; }

 private:
  void Handle(TRefObject*, uint32_t, TRefObject* data) {
    auto* line = dynamic_cast<TStrValue*>(data);
    if (!line) return;
    const std::string text = ToUTF8(line->Value);
    int32_t ms = 0;
    if (text == "pause") {
      viewer_->SetPause(true);
    } else if (text == "play") {
      viewer_->SetPause(false);
    } else if (text.rfind("seek ", 0) == 0 && TryParseInt32(text.substr(5), ms) && ms >= 0) {
      if (gFrameLog) std::fprintf(gFrameLog, "seek %.3f %d\n", MonotonicMs(), ms);
      viewer_->SetPosition(ms);
    } else {
      std::fprintf(stderr, "show-view: not a command: %s\n", text.c_str());
    }
    input_->PauseNoted();
  }
  TVekShowViewer* viewer_;
  TInputLines* input_;  // outlives the commands
  uint32_t id_ = 0;
};

// Prints the host events, then hands them on to the viewer.
void WatchEngine(TVekEngine* engine) {
  auto event = engine->OnEvent;
  engine->OnEvent = [event](TCustomVekEngine* sender, TVekEventData* d) {
    std::string line = "event " + std::to_string(d->EventNo);
    for (int32_t v : d->Ints) line += " " + std::to_string(v);
    if (auto* text = dynamic_cast<TStrValue*>(d->Obj.Get())) line += " " + ToUTF8(text->Value);
    Print(line);
    if (event) event(sender, d);
  };
  auto first = engine->OnFirstFrame;
  engine->OnFirstFrame = [first](TCustomVekEngine* sender) {
    Print("event 1");
    if (first) first(sender);
  };
  auto position = engine->OnPosition;
  engine->OnPosition = [position](TCustomVekEngine* sender, int32_t pos, int32_t duration, bool ended) {
    Print("event 2 " + std::to_string(pos) + " " + std::to_string(duration) + " " + (ended ? "1" : "0"));
    if (position) position(sender, pos, duration, ended);
  };
}

int View(const std::string& path) {
  // Refused as the player would refuse it, before any window: the player
  // would say why in a box, which nobody here answers.
  slide_tools::TLoadedShow show;
  std::string error;
  if (!slide_tools::OpenShow(path, show, error)) return Fail(2, path + ": " + error);
  const String name = win32::LinuxToWinPath(std::filesystem::absolute(path).string());
  show = {};
  OpenFrameLog();
  // The audio side serves the engine's music player.
  static_cast<void>(&typeid(TVekMusicPlayer));

  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Video first: the window's GL device is made over SDL's video.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(3, std::string("no video: ") + SDL_GetError());
  // The display's colour profile, read as the player reads it at start
  // (a show whose colour management names the display's profile uses it).
  SetupColorManagement();
  AppExceptionHook = &IgnoreShown;
  auto* app = new TWinApplication();
  app->HandleNeeded();
  // The player's services.
  InstallPlayerServices();
  int rc = 0;
  {
    // The player's main window, which opens the show and takes the input.
    MainForm = CreateMainForm();
    TMainForm* form = MainForm;
    TRef<TFormServices> services(form->Services);
    auto* draw = dynamic_cast<TDrawFormServices*>(services.Get());
    if (!draw || !draw->Get3DScreen()) {
      rc = Fail(3, "no GPU device for the window");
    } else if (!form->OpenShow(name, IsPackedShowName(name), 0, false, true)) {
      rc = Fail(2, path + ": the main window did not open it");
    } else {
      services->SetCaption(u"show-view");
      TVekShowViewer* viewer = form->Viewer;
      auto input = MakeRef<TInputLines>(form);
      WatchEngine(viewer->Engine);
      InstallFrameSwitches(viewer);
      // A hidden form draws nothing: it is shown at once, in the layout the
      // show asked for.
      services->Show();
      viewer->SetPause(false);
      input->PauseNoted();
      auto commands = MakeRef<TCommandLines>(viewer, input.Get());
      // The reader blocks on standard input for as long as it is open; it
      // is left behind when the program ends.
      {
        std::lock_guard guard(gLinesLock);
        gLinesId = commands->Id();
      }
      std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.empty()) continue;
          std::lock_guard guard(gLinesLock);
          if (!gLinesId || !Application->PostEvent(gLinesId, MakeRef<TStrValue>(FromUTF8(line)))) break;
        }
      }).detach();
      app->Run();
      {
        std::lock_guard guard(gLinesLock);
        gLinesId = 0;
      }
      viewer->SetPause(true);
      if (gFrameLog) {
        std::fclose(gFrameLog);
        gFrameLog = nullptr;
      }
      if (gDrawList) {
        std::fclose(gDrawList);
        gDrawList = nullptr;
      }
      commands.Reset();
      input.Reset();
      services->SetFlag(ffShown, false);
    }
    // The main window holds a reference to its services, given back here.
    MainForm = nullptr;
    SetCurrentShowLocator(nullptr);
    services->Release();
    services.Reset();
    LockFrames();
    UnlockFrames();
  }
  if (!app->Finalised()) app->Done();
  app->Release();
  SDL_Quit();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  LeakReportDisabled = true;
  if (argc != 2) return Usage();
  SetCurrentLog(MakeRef<TStdLog>());
  try {
    return View(argv[1]);
  } catch (const std::exception& e) {
    return Fail(2, e.what());
  }
}
