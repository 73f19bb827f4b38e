// show-record SHOW OUTDIR [--size WxH] [--fps N] [--from MS] [--to MS] [--input SCRIPT] [--icc PROFILE] [--log]
//
// With --log, the system's log goes to standard error.
// Records a show's playback off-screen: the player's main window plays the
// show on SDL's offscreen driver, at W x H, on a virtual process clock,
// its music on the null sound device; its viewer's own frame loop runs,
// sleeping while the picture stands, and the recording takes a frame at
// every 1/fps of the clock once the show is settled there (see
// ShowRecording.h): every run gives the same frames and soundtrack.
// Written into OUTDIR (made when missing):
//   NNNNNN.png      each frame, counted from 0
//   frames.tsv      frame, show time drawn (ms; while the picture stands,
//                   the clock's), slide begun last (from 0; -1 before the
//                   first and in a show without length)
//   actions.tsv     time (ms), what: "command" code param text, an action
//                   that reached the main window (of the show, a mapped
//                   key or mouse input), at the show time; "done" and what
//                   the main window carried out of it (pause, play, resume,
//                   seek MS, help, close-dialog), at the show time; "input"
//                   and a script line, at the script's time
//   soundtrack.wav  what the null device mixed, 44100 Hz 16-bit stereo
// SCRIPT lines, in xdotool's terms: "MS key NAME" (X key names such as
// space, Right, F1, Escape, ctrl+p), "MS click X Y" (left button, window
// pixels), "MS wheel D X Y" (D notches, up positive), MS since the
// recording began (empty lines and lines starting with "#" are skipped).
// The window sees no pointer before the script's first click or wheel
// line. Input goes in before the frame of its time is made, as SDL events
// to the window, and takes the way a user's does: the form, the viewer,
// the main window's key, mouse and wheel handlers and its mouse monitor
// (the quiet first second, the pointer hidden by the show's idle delay on
// the recording's clock).
// Of the main window's actions, pause, the slide steps, jumps and seeks
// are carried out; the others are only listed.
// --icc PROFILE: as the player's "-icc PROFILE" ("auto": the display's
// profile, sRGB off-screen; a built-in profile's name; an ICC file).
// Defaults: the design size, 30 fps, from 0 to the show's length.
// Exit status: 0 done, 2 bad arguments, script or show, 3 no GPU device,
// 4 the show never got ready, 5 an output cannot be written.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ToolLog.h"
#include "app/ovInputTypes.h"
#include "foundation/SysObj.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "player/ovVekSource2.h"
#include "ToolFiles.h"
#include "PngWrite.h"
#include "ShowRecording.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: show-record SHOW OUTDIR [--size WxH] [--fps N] [--from MS] [--to MS] [--input SCRIPT] "
               "[--icc PROFILE] [--log]\n");
  return 2;
}

int Fail(int status, const std::string& why) {
  std::fprintf(stderr, "show-record: %s\n", why.c_str());
  return status;
}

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
      // A key the window's input can carry: one of the keyboard's.
      ok = w.size() == 3 && ParseKeyName(w[2], input.Key, input.Shift) && win32::ScancodeOfVirtualKey(input.Key) != 0;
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

struct TOptions {
  std::string Show, Dir, Script;
  TSize Size{0, 0};
  int32_t Fps = 30;
  double From = 0, To = -1;
};

// Types a script line into the window.
void Type(show_recording::TShowRecording& recording, const TInput& input) {
  switch (input.Kind) {
    case TInput::TKind::Key:
      recording.PushKey(input.Key, input.Shift);
      break;
    case TInput::TKind::Click:
      recording.PushClick(input.X, input.Y);
      break;
    case TInput::TKind::Wheel:
      recording.PushWheel(input.Notches, input.X, input.Y);
      break;
  }
}

int Record(const TOptions& o) {
  std::string error;
  std::vector<TInput> inputs;
  if (!o.Script.empty()) {
    std::string text;
    if (!toolfiles::ReadInputFile(o.Script, text, error)) return Fail(2, error);
    if (!ParseScript(text, inputs, error)) return Fail(2, error);
  }
  show_recording::TShowRecording recording;
  show_recording::TRecordingOptions options;
  options.Show = o.Show;
  options.Size = o.Size;
  options.Fps = o.Fps;
  if (const int rc = recording.Open(options, error)) return Fail(rc, error);
  const double length = recording.ShowLength();
  const double from = std::min(o.From, length);
  const double to = o.To < 0 ? length : o.To;
  if (to < from) return Fail(2, "--to lies before --from");
  if (!toolfiles::MakeOutputFolder(o.Dir, error)) return Fail(5, error);

  // The soundtrack spans the recorded frames, each 1/fps long.
  auto wav = std::make_unique<TWavWriter>();
  const int64_t frameNs = 1'000'000'000LL / o.Fps;
  const int64_t count = static_cast<int64_t>(std::floor((to - from) * o.Fps / 1000.0)) + 1;
  wav->limit_ = static_cast<uint64_t>(std::floor(static_cast<double>(count) * static_cast<double>(frameNs) * 44100.0 / 1e9));
  if (!wav->Open(o.Dir + "/soundtrack.wav")) return Fail(5, "cannot write " + o.Dir + "/soundtrack.wav");
  TWavWriter* sink = wav.get();
  recording.OnSound = [sink](const int16_t* s, uint32_t frames) { sink->Add(s, frames); };

  std::ofstream frames(o.Dir + "/frames.tsv"), actions(o.Dir + "/actions.tsv");
  const TSize view = recording.Size();
  size_t nextInput = 0;
  recording.OnInput = [&](int64_t k) {
    for (; nextInput < inputs.size() && inputs[nextInput].Ms <= k * 1000 / o.Fps; ++nextInput) {
      actions << inputs[nextInput].Ms << "\tinput\t" << inputs[nextInput].Line << "\n";
      Type(recording, inputs[nextInput]);
    }
  };
  recording.OnAction = [&](const TVekActionInfo& action, double ms) {
    actions << TruncToInt64(ms) << "\tcommand\t" << action.Kind << "\t" << action.SlideNumber << "\t"
            << ToUTF8(action.Text) << "\n";
  };
  recording.OnDone = [&](const std::string& what, double ms) {
    actions << TruncToInt64(ms) << "\tdone\t" << what << "\n";
  };
  recording.OnFrame = [&](int64_t k, double ms, const std::vector<uint8_t>& rgba) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06lld.png", static_cast<long long>(k));
    std::string why;
    if (const int w = pngwrite::WritePngFile(view.Width, view.Height, rgba, o.Dir + name, why)) return Fail(w, why);
    frames << k << "\t" << FormatShortest(ms) << "\t" << SlideBegunAt(recording.PlayingSource(), ms) << "\n";
    return 0;
  };
  int rc = recording.Start(from, error);
  if (rc != 0) {
    Fail(rc, error);
  } else {
    rc = recording.Run(count);
    if (rc != 0 && !recording.Error.empty()) Fail(rc, recording.Error);
  }
  recording.Close();
  if (rc == 0 && (!frames || !actions)) rc = Fail(5, "cannot write the tables");
  if (!wav->Close() && rc == 0) rc = Fail(5, "cannot write the soundtrack");
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  toollog::TakeLogSwitch(argc, argv);
  slide_tools::TakeIccSwitch(argc, argv);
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
