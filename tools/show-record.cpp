// show-record SHOW OUTDIR [--size WxH] [--fps N] [--from MS] [--to MS] [--input SCRIPT] [--log]
//
// With --log, the system's log goes to standard error.
// Records a show's playback without a window: the playback engine plays
// the show off-screen on a virtual process clock, its music on the null
// sound device. Per frame the clock moves on by 1/fps; after each move the
// recorder waits until the slides of the time are prepared (and, at the
// start and after a halt, until the engine runs again or a dialog that
// pauses the show holds it); a frame drawn
// while a video's extractor had not yet decoded the video's frame of the
// time is drawn again once it has. Before the next move it waits until the
// music player has taken the engine's run and halt requests and started
// the sounds due, every sound channel asked to play has started its
// buffer, and every playing buffer holds the sound of the coming step, so
// that every run gives the same frames and soundtrack. The waits sleep
// until a message arrives or the music player, a sound channel, a video
// extractor or the null device reports a change; a show that makes no
// progress for 30 s of real time fails (exit status 4). Written into
// OUTDIR (made when missing):
//   NNNNNN.png      each frame, counted from 0
//   frames.tsv      frame, show time drawn (ms), slide begun last (from 0;
//                   -1 before the first and in a show without length)
//   actions.tsv     time (ms), what: "command" code param text, an action
//                   of the show or of a mapped key, at the show time;
//                   "done" and what the recording carried out of it (pause,
//                   play, resume, seek MS, help, close-dialog), at the show
//                   time; "input" and a script line, at the script's time
//   soundtrack.wav  what the null device mixed, 44100 Hz 16-bit stereo
// SCRIPT lines, in xdotool's terms: "MS key NAME" (X key names such as
// space, Right, F1, Escape, ctrl+p), "MS click X Y" (left button, window
// pixels), "MS wheel D X Y" (D notches, up positive), MS since the
// recording began (empty lines and lines starting with "#" are skipped).
// The pointer starts off the view. Input goes in before the frame of its
// time is made: keys through the show's key map as the main window takes
// them, clicks and notches through the engine's hit test with the show's
// mouse actions (while the show keeps the pointer hidden, at once or after
// its delay without a move on the script's clock, a click runs its mapped
// mouse action alone). Of the actions, pause, the slide steps, jumps
// and seeks are carried out, a jump made while the show ran letting it run
// on once the engine covers the time; the others are only listed.
// Defaults: the design size, 30 fps, from 0 to the show's length.
// Exit status: 0 done, 2 bad arguments, script or show, 3 no GPU device,
// 4 the show never got ready, 5 an output cannot be written.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>
#include <string>
#include <thread>
#include <vector>

#include "ToolLog.h"
#include "app/ovForms.h"
#include "app/ovInputTypes.h"
#include "app/winApplication.h"
#include "foundation/SysObj.h"
#include "foundation/ovClock.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "foundation/udThreads2.h"
#include "media/FFMpegDll2.h"
#include "media/ovVekMusicPlayer2.h"
#include "media/ovWaveOut.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winPaths.h"
#include "player/program/MainUnit.h"
#include "player/program/ovVekProgram.h"
#include "player/VekEffManager.h"
#include "player/VekVideoExtractor.h"
#include "player/ovVekEngine2.h"
#include "player/ovVekEngineUtils2.h"
#include "player/ovVekInputMapping.h"
#include "player/ovVekLoader2.h"
#include "player/ovVekSlideLoader2.h"
#include "player/ovVekSource2.h"
#include "show/VekSlideEffect.h"
#include "show/ovMusicPlayerHook.h"
#include "widgets/ovFormUtils.h"
#include "widgets/ovParamList.h"
#include "OffscreenDrawer.h"
#include "ToolFiles.h"
#include "slide-render-show.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: show-record SHOW OUTDIR [--size WxH] [--fps N] [--from MS] [--to MS] [--input SCRIPT] [--log]\n");
  return 2;
}

int Fail(int status, const std::string& why) {
  std::fprintf(stderr, "show-record: %s\n", why.c_str());
  return status;
}

void IgnoreShown(StringView) {}

// One line of the input script, as xdotool would send it.
struct TInput {
  enum class TKind : uint8_t { Key, Click, Wheel };
  int64_t Ms = 0;
  std::string Line;  // the words after the time, tab-separated
  TKind Kind = TKind::Key;
  uint16_t Key = 0;    // virtual-key code
  uint8_t Shift = 0;   // modifier bits held with the key
  int32_t Notches = 0; // wheel notches, up positive
  int32_t X = 0, Y = 0;
};

// A key name as xdotool takes it ("space", "Right", "F1", "ctrl+p"): the
// modifiers before the last "+", then an X key name or one of our own key
// names; false when a part is unknown.
bool ParseKeyName(const std::string& text, uint16_t& key, uint8_t& shift) {
  static const struct {
    const char* X;
    uint16_t Code;
  } kXNames[] = {
      {"Return", 13},          {"KP_Enter", 13},       {"BackSpace", 8},        {"Prior", 33},
      {"Page_Up", 33},         {"Next", 34},           {"Page_Down", 34},       {"Menu", 93},
      {"Print", 44},           {"XF86Forward", 167},   {"XF86Back", 166},       {"XF86AudioNext", 176},
      {"XF86AudioPrev", 177},  {"XF86AudioStop", 178}, {"XF86AudioPlay", 179},  {"minus", 189},
      {"plus", 187},           {"comma", 188},         {"period", 190},
  };
  static const struct {
    const char* Name;
    uint8_t Bit;
  } kModifiers[] = {
      {"ctrl", ssCtrl},  {"control", ssCtrl}, {"control_l", ssCtrl}, {"control_r", ssCtrl},
      {"shift", ssShift}, {"shift_l", ssShift}, {"shift_r", ssShift}, {"alt", ssAlt},
      {"alt_l", ssAlt},   {"alt_r", ssAlt},     {"meta", ssAlt},      {"super", ssCmd},
      {"super_l", ssCmd}, {"super_r", ssCmd},
  };
  shift = 0;
  key = 0;
  std::string rest = text;
  for (size_t plus = rest.find('+'); plus != std::string::npos && plus + 1 < rest.size(); plus = rest.find('+')) {
    std::string mod = rest.substr(0, plus);
    std::transform(mod.begin(), mod.end(), mod.begin(), [](unsigned char c) { return std::tolower(c); });
    bool known = false;
    for (const auto& m : kModifiers)
      if (mod == m.Name) {
        shift |= m.Bit;
        known = true;
      }
    if (!known) return false;
    rest.erase(0, plus + 1);
  }
  for (const auto& x : kXNames)
    if (rest == x.X) key = x.Code;
  if (key == 0 && rest.find('#') == std::string::npos) key = KeyFromName(FromUTF8(rest));
  return key != 0 && key < 256;
}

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
    TInput input;
    bool ok = w.size() >= 2 && TryParseInt64(w[0], input.Ms) && input.Ms >= 0;
    if (ok && w[1] == "key") {
      ok = w.size() == 3 && ParseKeyName(w[2], input.Key, input.Shift);
    } else if (ok && w[1] == "click") {
      input.Kind = TInput::TKind::Click;
      ok = w.size() == 4 && TryParseInt32(w[2], input.X) && TryParseInt32(w[3], input.Y);
    } else if (ok && w[1] == "wheel") {
      // Notches as xdotool clicks them: a few per line.
      input.Kind = TInput::TKind::Wheel;
      ok = w.size() == 5 && TryParseInt32(w[2], input.Notches) && input.Notches >= -10000 &&
           input.Notches <= 10000 && TryParseInt32(w[3], input.X) && TryParseInt32(w[4], input.Y);
    } else {
      ok = false;
    }
    if (!ok) {
      why = "script line " + std::to_string(n) + ": " + line;
      return false;
    }
    for (size_t i = 1; i < w.size(); ++i) input.Line += (i > 1 ? "\t" : "") + w[i];
    out.push_back(std::move(input));
  }
  // Carried out in the order of their times; lines of one time as written.
  std::stable_sort(out.begin(), out.end(), [](const TInput& a, const TInput& b) { return a.Ms < b.Ms; });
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

// The slide that began last at show time t (from 0); -1 before the first,
// and in a show without length (no slide is shown).
int32_t SlideBegunAt(TVekSource* source, double t) {
  if (!source->HasSlidesToLoad()) return -1;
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

// What the music player's steps told of the clock: whether one runs, the
// process-clock time the last finished one began at and until when the
// player then sleeps. The clock moves only between steps, under the lock,
// so that a step reads one time throughout. Static: the player's thread
// may step once more after the recording let the engine go.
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
// for the frame being recorded.
constexpr int32_t kVideoDecodeTries = 16;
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

// What the main window does with the recording's input and with the
// actions the engine hands over: keys through the show's key map and the
// engine's dialog requests, clicks and wheel notches through the engine's
// hit test with the mapped default action, the pointer hiding through the
// main window's mouse monitor on the recording's clock. Of the
// program-level actions the navigation ones are carried out (pause, slide
// steps, jumps, seeks); every action is listed in the actions table, with
// what was done.
class TInputDriver {
 public:
  TInputDriver(TVekEngine* engine, TIniFile* document, TSize view, std::ostream& actions, const double& now)
      : engine_(engine),
        mapping_(MakeRef<TInputMappingClass>(document)),
        wheelEnabled_(ShowWheelEnabled(document)),
        actions_(actions),
        now_(now) {
    arithmetic_.Source = engine->Source;
    // The recorded view as a form without a window: what the main window's
    // mouse monitor watches.
    const TControllerFactory factory = [view](TOvForm* f) {
      MakeRef<TWindowlessFormController>(f, win32::RECT{0, 0, view.Width, view.Height});
    };
    form_ = MakeRef<TOvForm>(&factory);
    form_->SetVisible(true);
    monitor_ = TRef<TMouseMonitor>::Adopt(new TMouseMonitor(
        form_.Get(), false, [this] { return pointerClock_; }, [this] { return pointer_; }));
    ApplyShowPointerHiding(*monitor_, document);
    // The pointer starts off the view.
    TEngineMouse off;
    off.X = off.Y = -1;
    engine_->SetMouse(off);
  }

  void Apply(const TInput& input) {
    actions_ << input.Ms << "\tinput\t" << input.Line << "\n";
    // The recording begins as the main window is made.
    mouseQuiet_ = input.Ms < kMouseQuietMs;
    pointerClock_ = input.Ms;
    // The monitor's idle timer, due by now while the pointer stood on the
    // view.
    if (monitor_->MouseInside()) monitor_->Check();
    switch (input.Kind) {
      case TInput::TKind::Key:
        HandleKey(input.Shift, input.Key, 1);
        HandleKey(input.Shift, input.Key, 0);
        break;
      case TInput::TKind::Click:
        Mouse(0, input.X, input.Y, 0, 0);
        Mouse(ssLeft, input.X, input.Y, 1, 1);
        Mouse(0, input.X, input.Y, 1, 2);
        break;
      case TInput::TKind::Wheel:
        Mouse(0, input.X, input.Y, 0, 0);
        Wheel(0, input.Notches * 120);
        break;
    }
    RunQueued();
  }

  // An action the engine handed over (its command event), listed now and
  // carried out after the engine's call.
  void Command(const TVekActionInfo& action) {
    List(action);
    queued_.push_back(action);
  }
  // The main window's update turn after a jump made while the show ran:
  // the show runs again once the engine covers its time, listed at the
  // show time it runs on from.
  void ResumeAfterJump() {
    if (!resumeAfterJump_) return;
    const TJumpResume step = JumpResumeStep(engine_);
    if (step == TJumpResume::Wait) return;
    resumeAfterJump_ = false;
    if (step != TJumpResume::Resume) return;
    engine_->SetPause(false);
    Done("play", TruncToInt64(engine_->SharedTime()));
  }
  void RunQueued() {
    while (!queued_.empty()) {
      const TVekActionInfo action = queued_.front();
      queued_.erase(queued_.begin());
      Carry(action);
    }
  }

 private:
  void List(const TVekActionInfo& action) {
    actions_ << TruncToInt64(now_) << "\tcommand\t" << action.Kind << "\t" << action.SlideNumber << "\t"
             << ToUTF8(action.Text) << "\n";
  }
  void Done(const std::string& what) { Done(what, TruncToInt64(now_)); }
  void Done(const std::string& what, int64_t at) { actions_ << at << "\tdone\t" << what << "\n"; }
  int32_t Time() const { return TruncToInt32(engine_->SharedTime()); }
  void Seek(int64_t ms) {
    if (ms < 0 || ms > 2147483647) return;
    engine_->SetPosition(static_cast<int32_t>(ms));
    Done("seek\t" + std::to_string(ms));
  }
  void Pause(bool paused) {
    engine_->SetPause(paused);
    Done(paused ? "pause" : "play");
  }
  void Resume() {
    engine_->Halted = false;
    Done("resume");
  }
  void Request(uint32_t request, const char* what) {
    if (engine_->Queue()) engine_->Queue()->PostEvent(request, nullptr);
    Done(what);
  }

  // The main window's key handler (kind 1 down, 0 up).
  void HandleKey(uint8_t shift, uint16_t key, uint8_t kind) {
    if (engine_->HasOverlayDialog()) {
      if (kind == 1 && key == win32::VK_ESCAPE) Request(engineMsgCloseDialog, "close-dialog");
      if (key != win32::VK_F1) return;
    }
    if (TKeyMap* binding = mapping_->FindKey(shift, key, kind); binding && binding->Action.Kind != vak_None) {
      if (binding->Action.Kind == vak_Help) {
        Request(engineMsgHelp, "help");
        return;
      }
      List(binding->Action);
      Carry(binding->Action);
    }
    if (!mapping_->PermitControl && kind == 1 && engine_->Halted &&
        std::find(std::begin(kHaltKeys), std::end(kHaltKeys), key) != std::end(kHaltKeys))
      Resume();
  }

  // The form's mouse event (button 1 left; kind 0 move, 1 down, 2 up): the
  // mouse monitor sees the pointer there, then the main window's mouse
  // handler takes it.
  void Mouse(uint8_t state, int32_t x, int32_t y, int32_t button, uint8_t kind) {
    pointer_ = {x, y};
    form_->MouseEvent(state, x, y, button, kind);
    if (mouseQuiet_) return;
    TVekActionInfo action;
    mapping_->MapMouse(action, state, x, y, button, kind);
    if (IdlePointerTakesMouse(monitor_->Idle(), action)) {
      if (action.Kind != vak_None) {
        List(action);
        Carry(action);
      }
      return;
    }
    TEngineMouse mouse;
    mouse.Shift = state;
    mouse.X = x;
    mouse.Y = y;
    mouse.Button = button;
    mouse.Action = kind;
    engine_->HandleMouse(mouse, action);
  }

  // The main window's wheel handler (delta in 1/120 notches, up positive).
  void Wheel(uint8_t modifiers, int32_t delta) {
    if (delta == 0 || !wheelEnabled_) return;
    if (modifiers == ssCtrl) {
      Seek(delta < 0 ? arithmetic_.NextSlideTime(Time(), engine_->Paused) : arithmetic_.PrevSlideTime(Time()));
      return;
    }
    Seek(TMainSlideArithmetic::WheelTime(Time(), delta));
  }

  // The main window's actions, as far as a recording can carry them out.
  void Carry(const TVekActionInfo& action) {
    switch (action.Kind) {
      case vak_PrevSlide:
        Seek(arithmetic_.PrevSlideTime(Time()));
        break;
      case vak_NextSlide:
        if (engine_->Halted)
          Resume();
        else
          Seek(arithmetic_.NextSlideTime(Time(), engine_->Paused));
        break;
      case vak_Pause:
        if (engine_->Halted)
          Resume();
        else
          Pause(!engine_->Paused);
        break;
      case vak_GotoSlide: {
        resumeAfterJump_ = !engine_->Paused;
        Pause(true);
        const int32_t index = action.SlideNumber == -1 ? arithmetic_.FindSlideByName(action.Text)
                                                       : action.SlideNumber - 1;
        Seek(arithmetic_.SlideStartTime(index));
        break;
      }
      case vak_Stop:
        Pause(true);
        Seek(0);
        break;
      case 19:
        Seek(action.SlideNumber);
        break;
      default:
        break;  // listed only: the recording has no window, programs or other shows
    }
  }

  TVekEngine* engine_;
  TRef<TInputMappingClass> mapping_;
  bool wheelEnabled_;
  int64_t pointerClock_ = 0;  // ms since the recording began
  win32::POINT pointer_{-1, -1};
  TRef<TOvForm> form_;
  TRef<TMouseMonitor> monitor_;  // reads the clock and pointer above
  bool mouseQuiet_ = false;  // the input in hand came in the quiet time
  bool resumeAfterJump_ = false;  // a jump paused the running show
  TMainSlideArithmetic arithmetic_;
  std::ostream& actions_;
  const double& now_;
  std::vector<TVekActionInfo> queued_;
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
  // FFmpeg is bound here, before the engine's loaders start: they would
  // otherwise bind it on first use from two threads at once, and the gate of
  // that first binding is not safe against a second caller.
  FFMpegLoaded();
  // The player's start-up services, and the show opened through the
  // locator as the player opens it.
  InstallPlayerServices();
  slide_tools::TLoadedShow show;
  if (!slide_tools::OpenShow(o.Show, show, error)) return Fail(2, o.Show + ": " + error);
  TRef<TVekSource> source = show.Source;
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
  // Each music step, each sound channel that started its buffer, and each
  // write into a buffer wake the recorder's wait too.
  TMusicSteps& steps = TMusicSteps::Get();
  steps.Thread = thread;
  ShowMusicStepHook() = [](int64_t sleepUntilNs) { TMusicSteps::Get().Hook(sleepUntilNs); };
  WaveOutStartHook() = [thread] { win32::PostThreadMessageW(thread, kRecorderWake, 0, 0); };
  dsound::SetNullFillHook([thread] { win32::PostThreadMessageW(thread, kRecorderWake, 0, 0); });
  // Each decode of a video frame too; the decodes are counted. (Static: an
  // extractor's worker may outlive the recording.)
  static std::atomic<int32_t> videoDecodes{0};
  VideoFrameStoredHook() = [thread] {
    videoDecodes.fetch_add(1);
    win32::PostThreadMessageW(thread, kRecorderWake, 0, 0);
  };
  // The device frames of one clock step, and one more for the rounding.
  const uint32_t stepFrames = static_cast<uint32_t>(frameNs * 44100 / 1'000'000'000LL) + 2;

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
      std::unique_ptr<TInputDriver> input;
      engine->OnEvent = [&](TCustomVekEngine*, TVekEventData* d) {
        if (d->EventNo != vekEventCommand || d->Ints.size() < 2 || !input) return;
        TVekActionInfo action;
        action.Kind = d->Ints[0];
        action.SlideNumber = d->Ints[1];
        if (auto* text = dynamic_cast<TStrValue*>(d->Obj.Get())) action.Text = text->Value;
        input->Command(action);
      };
      engine->OpenShow(source, from, false);
      source.Reset();
      input = std::make_unique<TInputDriver>(engine.Get(), show.Doc(), view, actions, now);
      if (T3DDrawer* drawer = engine->DrawController->Drawer()) drawer->OffscreenMode = true;
      // The main window's paint: its form fills the window with its colour
      // and the engine draws its frame over it, so that what a frame leaves
      // undrawn shows the form, never an earlier frame.
      auto fill = [&] { screen->ClearTarget(kMainFormColor, true); };
      // A turn of its frame loop: the engine's step, and the paint when
      // the step found the picture changed.
      auto stepFrame = [&] {
        if (!engine->StepFrame()) return;
        fill();
        engine->DrawFrame();
      };
      fill();
      engine->SetPause(false);

      TStallWatch watch(thread);
      // The music player has taken what the engine asked of it.
      auto musicTaken = [&] { return !engine->MusicPlayer || engine->MusicPlayer->RequestsTaken(); };
      // Delivers the posted work and steps the engine until cond holds or
      // the engine can go no further on its own (halted, ended); between
      // tries it sleeps until a message comes (a set of slides, a wake-up
      // of the music player). False when the show stalled. Each step of a
      // running engine feeds its clock smoother one sample, and a frame must
      // give it exactly one: a running engine is not stepped here (what it
      // waits for comes as messages), and the step that starts it is the
      // frame's own (frameStepped), which then takes no other. A second
      // sample at the same time would put a step of 0 into the smoother's
      // mean, and every frame after a start (a seek, a loop, a pause) would
      // stray from the clock's steps.
      bool frameStepped = false;
      auto await = [&](auto cond, bool step) {
        for (;;) {
          app->ProcessMessages();
          if (cond()) return true;
          if (step && !engine->Active) {
            if ((engine->Halted || engine->EndReported) && musicTaken()) return true;
            stepFrame();
            frameStepped = engine->Active;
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
      // The sound of the coming step is settled: the music player has
      // started what is due now, every channel asked to play has started
      // its buffer, and every playing buffer holds the sound the null
      // device will mix up to the next time.
      auto soundSettled = [&] {
        return (!engine->MusicPlayer || steps.CaughtUp(ClockNowNs())) && WaveOutStartsPending() == 0 &&
               dsound::NullRingsHold(stepFrames);
      };
      // Moves the clock on once the sound is settled, while no music step
      // runs; false when the show stalled.
      auto advance = [&] {
        for (;;) {
          if (!await(soundSettled, false)) return false;
          std::lock_guard guard(steps.Lock);
          if (steps.InStep) continue;
          clock->AdvanceNs(frameNs);
          return true;
        }
      };
      // Every video of the slides has the frame of the show time stored.
      auto videoReady = [&] {
        return !engine->SlideLoader || !engine->SlideLoader->Timing() || engine->SlidesLoaded(false);
      };
      const bool loadsSlides = engine->Source && engine->Source->HasSlidesToLoad();
      size_t nextInput = 0;
      for (int64_t k = 0; k < count && rc == 0; ++k) {
        if (k > 0 && !advance()) {
          rc = Fail(4, "the sound did not settle at " + FormatShortest(now) + " ms");
          break;
        }
        // The script's input of the frame's time goes in before the frame
        // is made.
        for (; nextInput < inputs.size() && inputs[nextInput].Ms <= k * 1000 / o.Fps; ++nextInput)
          input->Apply(inputs[nextInput]);
        // What the engine made of it (its command events) is carried out
        // before the frame too.
        app->ProcessMessages();
        input->RunQueued();
        frameStepped = false;
        // The show starts (and restarts after a seek or a loop) once its
        // slides and music are ready; while it runs, the slides of the
        // coming time must be there. A dialog that pauses the show (the
        // help) holds it as a pause does, while the dialog fades on the
        // process clock.
        if (!await(
                [&] {
                  // The main window's update turns: a show a jump paused
                  // runs on once the engine covers the time jumped to.
                  input->ResumeAfterJump();
                  // A show whose slides all last 0 has nothing to load:
                  // the player shows it as the engine draws it, without
                  // slides.
                  if (!loadsSlides) return musicTaken();
                  const double next =
                      engine->Active ? engine->SharedTime() + frameNs / 1e6 : engine->SharedTime();
                  const bool held = engine->Paused || (engine->Overlay && engine->Overlay->DialogPausesShow());
                  return (engine->Active || held) && engine->Slides->CoversTime(next) && musicTaken();
                },
                true)) {
          rc = Fail(4, "the show did not get ready at " + FormatShortest(engine->SharedTime()) + " ms");
          break;
        }
        app->ProcessMessages();
        if (!frameStepped) stepFrame();
        now = engine->SharedTime();
        app->ProcessMessages();
        // A video drawn with a frame other than the one of the time (its
        // extractor had not decoded it yet) is drawn again once it has:
        // the wait asks each video's extractor for its frame and ends when
        // every one has it, or after a few decodes that did not give it (a
        // frame the file cannot give).
        if (!videoReady()) {
          const int32_t seen = videoDecodes.load();
          if (!await([&] { return videoReady() || videoDecodes.load() - seen >= kVideoDecodeTries; }, false)) {
            rc = Fail(4, "the video frames did not come at " + FormatShortest(now) + " ms");
            break;
          }
          fill();
          engine->Draw(true);
        }
        // The clock moves on only once the music player runs or halts as
        // the step asked.
        if (!await(musicTaken, false)) {
          rc = Fail(4, "the music player did not answer at " + FormatShortest(now) + " ms");
          break;
        }
        input->RunQueued();
        watch.Progress();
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
      input.reset();
      // Nothing mixed after the last frame goes into the soundtrack.
      dsound::SetNullFillHook(nullptr);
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
  toollog::TakeLogSwitch(argc, argv);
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
  try {
    return Record(o);
  } catch (const std::exception& e) {
    return Fail(2, e.what());
  }
}
