// show-record SHOW OUTDIR [--size WxH] [--fps N] [--from MS] [--to MS] [--input SCRIPT]
//
// Records a show's playback without a window: the playback engine plays
// the show off-screen on a virtual process clock, its music on the null
// sound device. Per frame the clock moves on by 1/fps; before each step the
// recorder waits until the slides of the coming time are prepared (and, at
// the start and after a halt, until the engine runs again), and before the
// clock moves on, until the music player has taken the engine's run and
// halt requests, so that the show clock starts at the same virtual time in
// every run. The waits sleep until a message arrives or the music player
// reports a change; a show that makes no progress for 30 s of real time
// fails (exit status 4). Written into
// OUTDIR (made when missing):
//   NNNNNN.png      each frame, counted from 0
//   frames.tsv      frame, show time drawn (ms), slide begun last (from 0)
//   actions.tsv     time (ms), what: "command" code param text, at the
//                   show time, or "input" and a script line, at the script's
//                   time since the recording began (input is listed only)
//   soundtrack.wav  what the null device mixed, 44100 Hz 16-bit stereo
// SCRIPT lines: "MS key NAME", "MS click X Y", "MS wheel D X Y", MS since
// the recording began (empty lines and lines starting with "#" are
// skipped).
// Defaults: the design size, 30 fps, from 0 to the show's length.
// Exit status: 0 done, 2 bad arguments, script or show, 3 no GPU device,
// 4 the show never got ready, 5 an output cannot be written.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>
#include <string>
#include <thread>
#include <vector>

#include "app/winApplication.h"
#include "foundation/SysObj.h"
#include "foundation/ovClock.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "media/ovVekMusicPlayer2.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMessages.h"
#include "player/VekEffManager.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekEngineUtils2.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "show/VekSlideEffect.h"
#include "show/ovMusicPlayerHook.h"
#include "widgets/ovParamList.h"
#include "OffscreenDrawer.h"
#include "ToolFiles.h"
#include "slide-render-show.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: show-record SHOW OUTDIR [--size WxH] [--fps N] [--from MS] [--to MS] [--input SCRIPT]\n");
  return 2;
}

int Fail(int status, const std::string& why) {
  std::fprintf(stderr, "show-record: %s\n", why.c_str());
  return status;
}

void IgnoreShown(StringView) {}

struct TInput {
  int64_t Ms = 0;
  std::string Line;
};

// The script's lines, checked; false with the line number of the first bad
// one.
bool ParseScript(const std::string& text, std::vector<TInput>& out, std::string& why) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    int64_t ms = 0;
    int32_t a = 0, b = 0, c = 0;
    bool ok = w.size() >= 2 && TryParseInt64(w[0], ms) && ms >= 0;
    if (ok && w[1] == "key") ok = w.size() == 3;
    else if (ok && w[1] == "click") ok = w.size() == 4 && TryParseInt32(w[2], a) && TryParseInt32(w[3], b);
    else if (ok && w[1] == "wheel")
      ok = w.size() == 5 && TryParseInt32(w[2], a) && TryParseInt32(w[3], b) && TryParseInt32(w[4], c);
    else ok = false;
    if (!ok) {
      why = "script line " + std::to_string(n) + ": " + line;
      return false;
    }
    std::string rest;
    for (size_t i = 1; i < w.size(); ++i) rest += (i > 1 ? "\t" : "") + w[i];
    out.push_back({ms, rest});
  }
  return true;
}

bool ParseSize(const std::string& size, TSize& s) {
  const size_t x = size.find('x');
  return x != std::string::npos && TryParseInt32(size.substr(0, x), s.Width) &&
         TryParseInt32(size.substr(x + 1), s.Height) && s.Width >= 1 && s.Height >= 1 && s.Width <= 16384 &&
         s.Height <= 16384;
}

// The WAV file the null device's mix streams into; the header's sizes are
// written at the end.
class TWavWriter {
 public:
  bool Open(const std::string& name) {
    out_.open(name, std::ios::binary | std::ios::trunc);
    WriteHeader(0);
    return static_cast<bool>(out_);
  }
  // What the device mixes past limit frames is dropped.
  void Add(const int16_t* s, uint32_t frames) {
    std::lock_guard guard(lock_);
    const uint64_t room = limit_ * 4 > bytes_ ? limit_ * 4 - bytes_ : 0;
    const uint64_t n = std::min<uint64_t>(room, static_cast<uint64_t>(frames) * 4);
    out_.write(reinterpret_cast<const char*>(s), static_cast<std::streamsize>(n));
    bytes_ += n;
  }
  // Pads with silence up to limit frames, then completes the header.
  bool Close() {
    std::lock_guard guard(lock_);
    static const char kZeros[4096] = {};
    while (bytes_ < limit_ * 4) {
      const uint64_t n = std::min<uint64_t>(sizeof kZeros, limit_ * 4 - bytes_);
      out_.write(kZeros, static_cast<std::streamsize>(n));
      bytes_ += n;
    }
    out_.seekp(0);
    WriteHeader(bytes_);
    out_.close();
    return !out_.fail();
  }

 private:
  void Put32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out_.write(b, 4);
  }
  void Put16(uint16_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out_.write(b, 2);
  }
  void WriteHeader(uint64_t data) {
    const uint32_t d = data > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(data);
    out_.write("RIFF", 4);
    Put32(36 + d);
    out_.write("WAVEfmt ", 8);
    Put32(16);
    Put16(1);
    Put16(2);
    Put32(44100);
    Put32(44100 * 4);
    Put16(4);
    Put16(16);
    out_.write("data", 4);
    Put32(d);
  }
  std::mutex lock_;
  std::ofstream out_;
  uint64_t bytes_ = 0;

 public:
  // The recorded span in device frames.
  uint64_t limit_ = 0;
};

// The slide that began last at show time t (from 0); -1 before the first.
int32_t SlideBegunAt(TVekSource* source, double t) {
  int32_t i = source->SlideAtTime(t);
  TSlideInfo next;
  while (i < 2147483646) {
    source->GetSlideTiming(i + 1, next);
    if (next.StartTime > t) break;
    ++i;
  }
  if (i < 0 || source->SlideCount() <= 0) return -1;
  // A show that does not repeat ends on its last slide.
  if (source->RepeatMode() != TRepeatMode::Repeat && i >= source->SlideCount()) return source->SlideCount() - 1;
  return i % source->SlideCount();
}

// The message that wakes the recorder's wait (it carries nothing).
constexpr win32::UINT kRecorderWake = win32::WM_APP + 0x5E1;
// Real time without progress after which a recording gives up.
constexpr auto kStallLimit = std::chrono::seconds(30);

// Watches the recording's progress in real time: when no Progress call came
// for kStallLimit, it marks the recording stalled and wakes the recorder's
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

struct TOptions {
  std::string Show, Dir, Script;
  TSize Size{0, 0};
  int32_t Fps = 30;
  double From = 0, To = -1;
};

int Record(const TOptions& o) {
  std::string error;
  std::vector<TInput> inputs;
  if (!o.Script.empty()) {
    std::string text;
    if (!toolfiles::ReadInputFile(o.Script, text, error)) return Fail(2, error);
    if (!ParseScript(text, inputs, error)) return Fail(2, error);
  }
  slide_tools::TLoadedShow show;
  if (!slide_tools::OpenShow(o.Show, show, error)) return Fail(2, o.Show + ": " + error);
  EffectNamedValueHook() = FindNamedValue;
  InstallSlideEffectFilter();
  auto source = MakeRef<TVekSource>(show.Doc, show.Accessor);
  if (!source->HasSlidesToLoad()) return Fail(2, o.Show + ": the show has no slides to play");
  const double length = source->ShowLength();
  const double from = std::min(o.From, length);
  const double to = o.To < 0 ? length : o.To;
  if (to < from) return Fail(2, "--to lies before --from");
  const TSize view = o.Size.Width > 0 ? o.Size : TSize{source->DesignWidth(), source->DesignHeight()};
  if (!toolfiles::MakeOutputFolder(o.Dir, error)) return Fail(5, error);

  // The null device on the virtual clock, streaming into the soundtrack.
  auto wav = std::make_unique<TWavWriter>();
  const int64_t frameNs = 1'000'000'000LL / o.Fps;
  const int64_t count = static_cast<int64_t>(std::floor((to - from) * o.Fps / 1000.0)) + 1;
  // The soundtrack spans the recorded frames, each 1/fps long.
  wav->limit_ = static_cast<uint64_t>(std::floor(static_cast<double>(count) * static_cast<double>(frameNs) * 44100.0 / 1e9));
  if (!wav->Open(o.Dir + "/soundtrack.wav")) return Fail(5, "cannot write " + o.Dir + "/soundtrack.wav");
  auto clock = std::make_unique<TVirtualClock>();
  dsound::ResetDevice();
  dsound::SetOutputMode(dsound::TOutputMode::Null);
  dsound::SetNullClock([] { return ClockNowNs(); });
  TWavWriter* sink = wav.get();
  dsound::SetNullSink([sink](const int16_t* s, uint32_t frames) { sink->Add(s, frames); });
  // The audio side serves the engine's music player; what it takes or
  // readies wakes the recorder's wait (for the rest of the process: a
  // player's thread may outlive the engine).
  static_cast<void>(&typeid(TVekMusicPlayer));
  const win32::DWORD thread = win32::GetCurrentThreadId();
  ShowMusicStateHook() = [thread] { win32::PostThreadMessageW(thread, kRecorderWake, 0, 0); };

  AppExceptionHook = &IgnoreShown;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  auto* app = new TWinApplication();
  app->HandleNeeded();
  int rc = 0;
  {
    TRef<TRendererDevice> device;
    T3DEngine* gpu = Engine3D();
    if (gpu) device = gpu->CreateOffscreenDevice(view.Width, view.Height);
    auto screen = MakeRef<T3DScreen>();
    if (device) screen->SetDevice(device.Get());
    if (!screen->DeviceReady()) {
      rc = Fail(3, "no off-screen GPU device");
    } else {
      std::ofstream frames(o.Dir + "/frames.tsv"), actions(o.Dir + "/actions.tsv");
      auto engine = MakeRef<TVekEngine>(screen.Get(), true, false);
      engine->DrawController->SetViewRect({0, 0, view.Width, view.Height});
      double now = from;  // the show time of the engine's last step
      engine->OnEvent = [&](TCustomVekEngine*, TVekEventData* d) {
        if (d->EventNo != vekEventCommand || d->Ints.size() < 2) return;
        auto* text = dynamic_cast<TStrValue*>(d->Obj.Get());
        actions << TruncToInt64(now) << "\tcommand\t" << d->Ints[0] << "\t" << d->Ints[1] << "\t"
                << (text ? ToUTF8(text->Value) : std::string()) << "\n";
      };
      engine->OpenShow(source, from, false);
      source.Reset();
      if (T3DDrawer* drawer = engine->DrawController->Drawer()) drawer->OffscreenMode = true;
      engine->SetPause(false);

      TStallWatch watch(thread);
      // The music player has taken what the engine asked of it.
      auto musicTaken = [&] { return !engine->MusicPlayer || engine->MusicPlayer->RequestsTaken(); };
      // Delivers the posted work and steps the engine until cond holds or
      // the engine can go no further on its own (halted, ended); between
      // tries it sleeps until a message comes (a set of slides, a wake-up
      // of the music player). False when the show stalled. A step is taken
      // only while cond fails: each step feeds the engine's clock smoother
      // one sample, and a frame must give it exactly one.
      auto await = [&](auto cond, bool step) {
        for (;;) {
          app->ProcessMessages();
          if (cond()) return true;
          if (step) {
            if ((engine->Halted || engine->EndReported) && musicTaken()) return true;
            engine->Step(false);
            app->ProcessMessages();
            if (cond()) return true;
            // A stopped engine readies its slides' resources inside its
            // steps, with nothing to wait for: it steps again while its
            // slides are there and its music is ready. (Its clock is held
            // then, and the smoother takes no sample.)
            if (!engine->Active && engine->Slides->CoversTime(engine->SharedTime()) && engine->MusicPlayer &&
                engine->MusicPlayer->IsReady() && musicTaken()) {
              if (watch.Stalled()) return false;
              std::this_thread::yield();
              continue;
            }
          }
          if (watch.Stalled()) return false;
          win32::MSG msg;
          if (win32::GetMessageW(&msg, 0, 0, 0) <= 0 || msg.message == kRecorderWake) continue;
          win32::TranslateMessage(&msg);
          win32::DispatchMessageW(&msg);
        }
      };
      size_t nextInput = 0;
      for (int64_t k = 0; k < count && rc == 0; ++k) {
        if (k > 0) clock->AdvanceNs(frameNs);
        // The show starts (and restarts after a seek or a loop) once its
        // slides and music are ready; while it runs, the slides of the
        // coming time must be there.
        if (!await(
                [&] {
                  const double next =
                      engine->Active ? engine->SharedTime() + frameNs / 1e6 : engine->SharedTime();
                  return (engine->Active || engine->Paused) && engine->Slides->CoversTime(next) && musicTaken();
                },
                true)) {
          rc = Fail(4, "the show did not get ready at " + FormatShortest(engine->SharedTime()) + " ms");
          break;
        }
        app->ProcessMessages();
        engine->Step(false);
        now = engine->SharedTime();
        app->ProcessMessages();
        // The clock moves on only once the music player runs or halts as
        // the step asked.
        if (!await(musicTaken, false)) {
          rc = Fail(4, "the music player did not answer at " + FormatShortest(now) + " ms");
          break;
        }
        watch.Progress();
        for (; nextInput < inputs.size() && inputs[nextInput].Ms <= k * 1000 / o.Fps; ++nextInput)
          actions << inputs[nextInput].Ms << "\tinput\t" << inputs[nextInput].Line << "\n";
        char name[32];
        std::snprintf(name, sizeof name, "/%06lld.png", static_cast<long long>(k));
        T3DDrawer* drawer = engine->DrawController->Drawer();
        if (!drawer) {
          rc = Fail(3, "no draw manager");
          break;
        }
        if (const int w = WriteRenderTargetPng(*drawer, view.Width, view.Height, o.Dir + name, error)) {
          rc = Fail(w, error);
          break;
        }
        frames << k << "\t" << FormatShortest(now) << "\t" << SlideBegunAt(engine->Source, now) << "\n";
      }
      engine->OnEvent = nullptr;
      // Nothing mixed after the last frame goes into the soundtrack.
      dsound::SetNullSink(nullptr);
      // The real clock first: other workers of the engine (slide loading,
      // deferred releases) still time their waits on the process clock.
      clock.reset();
      engine.Reset();
      app->ProcessMessages();
      if (rc == 0 && (!frames || !actions)) rc = Fail(5, "cannot write the tables");
    }
  }
  if (!app->Finalised()) app->Done();
  app->Release();
  dsound::ResetDevice();
  if (!wav->Close() && rc == 0) rc = Fail(5, "cannot write the soundtrack");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  LeakReportDisabled = true;
  if (argc < 3) return Usage();
  TOptions o;
  o.Show = argv[1];
  o.Dir = argv[2];
  bool sized = false, fps = false, from = false, to = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string v = argv[++i];
    if (a == "--size" && !sized && ParseSize(v, o.Size)) {
      sized = true;
    } else if (a == "--fps" && !fps && TryParseInt32(v, o.Fps) && o.Fps >= 1 && o.Fps <= 1000) {
      fps = true;
    } else if (a == "--from" && !from && TryParseDouble(v, o.From) && std::isfinite(o.From) && o.From >= 0 &&
               o.From <= 2147483647.0) {
      from = true;
    } else if (a == "--to" && !to && TryParseDouble(v, o.To) && std::isfinite(o.To) && o.To >= 0 &&
               o.To <= 2147483647.0) {
      to = true;
    } else if (a == "--input" && o.Script.empty() && !v.empty()) {
      o.Script = v;
    } else {
      return Usage();
    }
  }
  SetCurrentLog(MakeRef<TStdLog>());
  try {
    return Record(o);
  } catch (const std::exception& e) {
    return Fail(2, e.what());
  }
}
