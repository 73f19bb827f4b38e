// show-view SHOW
//
// Plays a show in a window, as the player's show viewer does (the window
// mode the show asks for, the "display N" and "desktopalign" switches are
// not taken: the primary monitor). Prints the engine's host events on
// standard output, one line each, as soon as they arrive:
//   event 1                       the first frame was drawn
//   event 2 POSITION DURATION ENDED
//   event 12 CODE PARAM [TEXT]    an action the show hands to the player
//   event 14                      a snapshot
//   event 17 WIDTH HEIGHT MODE    the window layout (0 full screen,
//                                 1 bordered, 2 borderless)
// and what reaches the viewer's input handlers:
//   key SHIFT CODE KIND           a key event (modifier bits 1 Windows key,
//                                 2 Shift, 4 Alt, 8 Ctrl; the virtual key;
//                                 0 up, 1 down, 2 character)
//   wheel MODIFIERS DELTA         a wheel turn, in 1/120 notches
//   action KIND SLIDE             the show's key binding of a key event
//   paused 0|1                    the viewer's pause after a change
// Keys go through the show's key map: pause (Space, Pause, Ctrl+P) toggles
// the pause, help (F1) shows the show's help dialog, exit (Esc) ends the
// program; Esc closes a dialog of the show first. The mouse goes to the
// show with the show's button actions; of the actions the show hands over
// (event 12), pause toggles the pause and exit ends the program; the others
// are only printed.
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
#include "player/ovVekInputMapping.h"
#include "player/ovVekShowViewer.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSlideUtils3.h"
#include "player/VekVideoExtractor.h"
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

// The lines of standard input, handed to the GUI thread one by one.
class TCommandLines : public TRefObject {
 public:
  explicit TCommandLines(TVekShowViewer* viewer) : viewer_(viewer) {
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
  }
  TVekShowViewer* viewer_;
  uint32_t id_ = 0;
};

// What the main window does with the viewer's input and actions, as far as
// a developer's viewer needs: the show's key map and mouse actions, pause,
// help and exit.
class TViewerInput : public TRefObject {
 public:
  TViewerInput(TVekShowViewer* viewer, TIniFile* document, TWinApplication* app)
      : viewer_(viewer), app_(app), mapping_(MakeRef<TInputMappingClass>(document)) {
    viewer->OnKey = [this](TShiftState shift, uint16_t& key, uint8_t kind) { Key(shift, key, kind); };
    viewer->OnWheel = [](TVekShowViewer*, TShiftState modifiers, int32_t, int32_t, int32_t delta) {
      Print("wheel " + std::to_string(modifiers) + " " + std::to_string(delta));
    };
    viewer->OnMouse = [this](TVekShowViewer*, TShiftState state, int32_t x, int32_t y, uint32_t button,
                             uint8_t kind) { Mouse(state, x, y, button, kind); };
    viewer->OnAction = [this](TVekShowViewer*, const TVekActionInfo& action) { DoAction(action); };
  }
  void Dispose() override {
    viewer_->OnKey = nullptr;
    viewer_->OnWheel = nullptr;
    viewer_->OnMouse = nullptr;
    viewer_->OnAction = nullptr;
    mapping_.Reset();
    TRefObject::Dispose();
  }

 private:
  void Key(TShiftState shift, uint16_t& key, uint8_t kind) {
    Print("key " + std::to_string(shift) + " " + std::to_string(key) + " " + std::to_string(kind));
    TVekEngine* engine = viewer_->Engine;
    if (engine && engine->HasOverlayDialog()) {
      if (kind == kkDown && key == 27) {
        viewer_->CloseDialog();
        key = 0;
        return;
      }
      if (key != 112) return;
    }
    TKeyMap* binding = mapping_ ? mapping_->FindKey(shift, key, kind) : nullptr;
    if (!binding || binding->Action.Kind == vak_None) return;
    Print("action " + std::to_string(binding->Action.Kind) + " " + std::to_string(binding->Action.SlideNumber));
    key = 0;
    if (binding->Action.Kind == vak_Help) {
      viewer_->ShowHelp();
    } else {
      DoAction(binding->Action);
    }
  }
  void Mouse(TShiftState state, int32_t x, int32_t y, uint32_t button, uint8_t kind) {
    TVekActionInfo action;
    if (mapping_) mapping_->MapMouse(action, state, x, y, static_cast<int32_t>(button), kind);
    const bool hovering = action.Kind != vak_None
                              ? viewer_->MouseAction(state, x, y, static_cast<int32_t>(button), kind, action)
                              : viewer_->MouseInput(state, x, y, static_cast<int32_t>(button), kind);
    viewer_->CursorId = hovering ? 4 : 0;
  }
  void DoAction(const TVekActionInfo& action) {
    if (action.Kind == vak_Pause) {
      viewer_->SetPause(!viewer_->Paused);
      Print(std::string("paused ") + (viewer_->Paused ? "1" : "0"));
    } else if (action.Kind == vak_Exit) {
      app_->Terminate();
    }
  }

  TVekShowViewer* viewer_;
  TWinApplication* app_;
  TRef<TInputMappingClass> mapping_;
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
  slide_tools::TLoadedShow show;
  std::string error;
  if (!slide_tools::OpenShow(path, show, error)) return Fail(2, path + ": " + error);
  OpenFrameLog();
  // The audio side serves the engine's music player.
  static_cast<void>(&typeid(TVekMusicPlayer));

  if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // Video first: the window's GL device is made over SDL's video.
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return Fail(3, std::string("no video: ") + SDL_GetError());
  AppExceptionHook = &IgnoreShown;
  auto* app = new TWinApplication();
  app->HandleNeeded();
  // The player's services, and its main window's form.
  InstallPlayerServices();
  int rc = 0;
  {
    auto services = TRef<TDrawFormServices>(static_cast<TDrawFormServices*>(AllocMainFormServices().Get()));
    services->SetCaption(u"show-view");
    services->FreeOnClose = 0;
    services->OnCloseQuery = [app] {
      app->Terminate();
      return true;
    };
    if (!services->Get3DScreen()) {
      rc = Fail(3, "no GPU device for the window");
    } else {
      TVekShowViewer* viewer = TVekShowViewer::Create(services.Get());
      auto input = MakeRef<TViewerInput>(viewer, show.Doc(), app);
      viewer->OpenShow(show.Locator->FileAccessor.Get(), show.Doc(), 0);
      WatchEngine(viewer->Engine);
      InstallFrameSwitches(viewer);
      // A hidden form draws nothing: it is shown at once, in the layout the
      // show asked for.
      services->Show();
      viewer->SetPause(false);
      auto commands = MakeRef<TCommandLines>(viewer);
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
