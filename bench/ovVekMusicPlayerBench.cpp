// The show music player's costs on a 500-slide show whose every slide has a
// sound and whose music is a looping 50-item list, over an output player
// that opens every channel at once and plays nothing (so the figures are
// the player's own):
// - one step with the items of the 5 s window live, CPU time per step (the
//   budget is 0.25 ms, 5 % of the 5 ms period); the clock advances 5 ms per
//   step and the step's own sleep is not CPU time;
// - the engine's wait in SetTime, wall time (the budget is 2 ms);
// - SetTime to Ready when every sound and music item is a 5-minute MP3 read
//   from deep inside, on the real output player over the null device, wall
//   time; against it, the same channels opened one after another on one
//   thread (the budget: that time plus 15 ms);
// - the first seek of a fresh process against its tenth, wall time (the
//   budget: at most twice the tenth).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ovIni.h"
#include "foundation/udTypes.h"
#include "imaging/ImagingTools.h"
#include "media/ovMusic.h"
#include "media/ovVekMusicPlayer2.h"
#include "platform/dsound/SoundTestTools.h"
#include "platform/win32/winPaths.h"
#include "player/ovVekSource2.h"
#include "show/ovVekFileAccessor2.h"

namespace {

class TSilentChannel : public TChannel {
 public:
  TMusicPlayer* GetPlayer() override { return nullptr; }
  String GetFileName() override { return String(); }
  float GetVolume() override { return 1; }
  void SetVolume(float) override {}
  int64_t GetLength() override { return 600000; }
  int64_t GetPosition() override { return 0; }
  void SetPosition(int32_t) override {}
  bool Play() override { return true; }
  bool Stop(int32_t) override { return true; }
  bool IsPlaying() override { return false; }
};

class TManualOutput : public TMusicPlayer {
 public:
  std::atomic<double> Now{1000};
  bool IsValid() override { return true; }
  double GetTime() override { return Now.load(); }
  TRef<TChannel> CreateChannel(const String&, int32_t) override { return MakeRef<TSilentChannel>(); }
};

// 500 slides of slideMs, each with a sound as long as the slide; a looping
// list of 50 items of itemMs, free-running.
TRef<TVekSource> BigShow(int slideMs, int itemMs) {
  std::string text = "[Main]\nobject Music:TMusic\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n"
                     "  object t:TMusicTrack\n";
  for (int i = 0; i < 50; ++i)
    text += "    object i" + std::to_string(i) + ":TMusicItem\n      FileName=m" + std::to_string(i) +
            ".mp3\n      Duration=" + std::to_string(itemMs) + "\n    end\n";
  text += "  end\nend\n[Times]\nopt_slidescount=500\n";
  for (int i = 1; i <= 500; ++i)
    text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * slideMs) + "\n";
  for (int i = 1; i <= 500; ++i)
    text += "[Slide" + std::to_string(i) + "]\nobject Music:TMusic\n  object c:TSoundComment\n    FileName=s" +
            std::to_string(i) + ".mp3\n    Duration=" + std::to_string(slideMs) + "\n  end\nend\n";
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

struct TOutputInstalled {
  TRef<TManualOutput> Output = MakeRef<TManualOutput>();
  TMusicPlayerFactoryFunc Saved = MusicPlayerFactory();
  TOutputInstalled() {
    TRef<TManualOutput> out = Output;
    MusicPlayerFactory() = [out]() -> TRef<TMusicPlayer> { return out; };
  }
  ~TOutputInstalled() { MusicPlayerFactory() = Saved; }
};

// The steps are driven here; only the loader thread runs.
void BM_PlayerStep(benchmark::State& state) {
  TOutputInstalled installed;
  auto player = MakeRef<TVekMusicPlayer>(BigShow(static_cast<int>(state.range(0)), 100));
  player->Loader()->Start();
  player->SetTime(0, -1);
  player->SetPlaying(true);
  // Let the first window's channels come back.
  for (int i = 0; i < 40; ++i) player->DoStep();
  int64_t items = 0, steps = 0;
  for (auto _ : state) {
    installed.Output->Now = installed.Output->Now + 5;
    player->DoStep();
    items += player->LiveItemCount();
    ++steps;
  }
  state.counters["live_items"] = steps ? static_cast<double>(items) / static_cast<double>(steps) : 0;
  player->Stop();
}
// Slides of 125 ms put about 40 comments in the 5 s window.
BENCHMARK(BM_PlayerStep)->Arg(125)->Iterations(1500)->Unit(benchmark::kMicrosecond);

void BM_SetTimeWait(benchmark::State& state) {
  TOutputInstalled installed;
  auto player = MakeRef<TVekMusicPlayer>(BigShow(125, 100));
  player->Start();
  double t = 0;
  for (auto _ : state) {
    t = t >= 50000 ? 0 : t + 1234;
    player->SetTime(t, -1);
  }
  player->Stop();
}
BENCHMARK(BM_SetTimeWait)->Iterations(400)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- SetTime to Ready with 5-minute MP3s

// One channel as the player asked for it.
struct TOpenRequest {
  String Name;
  int32_t StartMs = 0;
  int64_t SilentAtMs = -1;
  int32_t FadeMs = 0;
  TRef<TChannel> OpenOn(TMusicPlayer* output) const {
    return SilentAtMs >= 0 ? output->CreateEndingChannel(Name, StartMs, SilentAtMs, FadeMs)
                           : output->CreateChannel(Name, StartMs);
  }
};

// The real output player, noting every channel it is asked to open.
class TNotingAudioPlayer : public TAudioPlayer {
 public:
  TNotingAudioPlayer() : TAudioPlayer(0) {}
  TRef<TChannel> CreateChannel(const String& fileName, int32_t startMs) override {
    Note({fileName, startMs});
    const TOpenTimer timer(openNs_);
    return TAudioPlayer::CreateChannel(fileName, startMs);
  }
  TRef<TChannel> CreateEndingChannel(const String& fileName, int32_t startMs, int64_t silentAtMs,
                                     int32_t fadeMs) override {
    Note({fileName, startMs, silentAtMs, fadeMs});
    const TOpenTimer timer(openNs_);
    return TAudioPlayer::CreateEndingChannel(fileName, startMs, silentAtMs, fadeMs);
  }
  // Nanoseconds spent opening channels since the last call.
  int64_t TakeOpenNs() { return openNs_.exchange(0); }
  std::vector<TOpenRequest> Take() {
    std::lock_guard guard(m_);
    return std::exchange(opened_, {});
  }

 private:
  void Note(TOpenRequest r) {
    std::lock_guard guard(m_);
    opened_.push_back(std::move(r));
  }
  // Adds the time of its scope to total.
  struct TOpenTimer {
    explicit TOpenTimer(std::atomic<int64_t>& total) : Total(total) {}
    ~TOpenTimer() {
      Total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start).count();
    }
    std::atomic<int64_t>& Total;
    const std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  };
  std::mutex m_;
  std::vector<TOpenRequest> opened_;
  std::atomic<int64_t> openNs_{0};
};

// One 5-minute MP3 in a temporary folder, made once.
struct TLongMp3 {
  testing_imaging::TempDir Dir;
  std::string WinPath;
  bool Ok = false;
  TLongMp3() {
    const std::string file = Dir.File("long.mp3");
    Ok = Dir.Ok() && testing_imaging::RunProgram({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                                  "sine=frequency=440:sample_rate=44100:duration=300", "-ac", "2",
                                                  "-b:a", "128k", "-y", file});
    WinPath = ToUTF8(win32::LinuxToWinPath(file));
  }
};
TLongMp3& LongMp3() {
  static TLongMp3 mp3;
  return mp3;
}

// 500 slides of 1 s, each sound a second of the MP3 from somewhere in its
// five minutes; a looping list of 50 one-second items of it, likewise.
TRef<TVekSource> Mp3Show(const std::string& mp3) {
  const auto deep = [](int i) { return std::to_string((i * 7919) % 295000); };
  std::string text = "[Main]\nobject Music:TMusic\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n"
                     "  object t:TMusicTrack\n";
  for (int i = 0; i < 50; ++i)
    text += "    object i" + std::to_string(i) + ":TMusicItem\n      FileName=" + mp3 + "\n      StartTime=" +
            deep(i + 1000) + "\n      Duration=1000\n    end\n";
  text += "  end\nend\n[Times]\nopt_slidescount=500\n";
  for (int i = 1; i <= 500; ++i) text += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 1000) + "\n";
  for (int i = 1; i <= 500; ++i)
    text += "[Slide" + std::to_string(i) + "]\nobject Music:TMusic\n  object c:TSoundComment\n    FileName=" + mp3 +
            "\n    StartTime=" + deep(i) + "\n    Duration=1000\n  end\nend\n";
  TRef<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromText(text);
  return MakeRef<TVekSource>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
}

// Seeks spread over the show, none near the previous one.
constexpr double kMp3Seeks[] = {123456, 40500, 310250, 77000, 205900, 452100, 15750, 266300};

struct TMp3Player {
  TRef<TNotingAudioPlayer> Output = MakeRef<TNotingAudioPlayer>();
  TMusicPlayerFactoryFunc Saved = MusicPlayerFactory();
  TRef<TVekMusicPlayer> Player;
  explicit TMp3Player(const std::string& mp3) {
    TRef<TNotingAudioPlayer> out = Output;
    MusicPlayerFactory() = [out]() -> TRef<TMusicPlayer> { return out; };
    Player = MakeRef<TVekMusicPlayer>(Mp3Show(mp3));
    Player->Start();
  }
  ~TMp3Player() {
    Player->Stop();
    MusicPlayerFactory() = Saved;
  }
  // The seek, waited until everything it needs is open; the channels it
  // opened.
  std::vector<TOpenRequest> SeekToReady(double t) {
    Output->Take();
    Player->SetTime(t, -1);
    while (!Player->IsReady()) SleepMs(1);
    return Output->Take();
  }
};

void BM_SetTimeToReadyMp3(benchmark::State& state) {
  if (!LongMp3().Ok) {
    state.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  testing_sound::NullDeviceScope device;
  TMp3Player p(LongMp3().WinPath);
  // The same warm-up as the serial reference below: its seeks once each.
  // The first seeks of a process open their channels many times slower
  // than later ones, which would otherwise weigh on this side only.
  p.SeekToReady(0);
  for (double t : kMp3Seeks) p.SeekToReady(t);
  SleepMs(300);
  size_t k = 0;
  int64_t channels = 0;
  // The seek's wall time less the loader's time in the output's opens:
  // what the two threads add to opening the channels one after another.
  double overhead = 0, minOverhead = 1e300;
  for (auto _ : state) {
    p.Output->TakeOpenNs();
    const auto start = std::chrono::steady_clock::now();
    channels += static_cast<int64_t>(p.SeekToReady(kMp3Seeks[k++ % std::size(kMp3Seeks)]).size());
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double extra = wall - static_cast<double>(p.Output->TakeOpenNs()) / 1e6;
    overhead += extra;
    minOverhead = std::min(minOverhead, extra);
    // The loader closes the channels the seek handed back after its opens;
    // a seek measured alone starts once they are gone.
    state.PauseTiming();
    SleepMs(300);
    state.ResumeTiming();
  }
  state.counters["channels"] = static_cast<double>(channels) / static_cast<double>(state.iterations());
  state.counters["overhead_ms"] = overhead / static_cast<double>(state.iterations());
  state.counters["min_overhead_ms"] = minOverhead;
}
BENCHMARK(BM_SetTimeToReadyMp3)->Iterations(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same channels, each seek's set opened one after another here.
void BM_OpenSameChannelsSerially(benchmark::State& state) {
  if (!LongMp3().Ok) {
    state.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  testing_sound::NullDeviceScope device;
  std::vector<std::vector<TOpenRequest>> sets;
  {
    TMp3Player p(LongMp3().WinPath);
    p.SeekToReady(0);
    for (double t : kMp3Seeks) sets.push_back(p.SeekToReady(t));
  }
  auto output = MakeRef<TAudioPlayer>(0);
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  output->OnOpenStream = [accessor](TMusicPlayer*, const String& name) {
    return TMusicLoader::OpenMusicFile(accessor.Get(), name);
  };
  size_t k = 0;
  int64_t channels = 0;
  std::vector<TRef<TChannel>> open;
  for (auto _ : state) {
    for (const TOpenRequest& r : sets[k++ % sets.size()]) open.push_back(r.OpenOn(output.Get()));
    channels += static_cast<int64_t>(open.size());
    state.PauseTiming();
    open.clear();
    state.ResumeTiming();
  }
  state.counters["channels"] = static_cast<double>(channels) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OpenSameChannelsSerially)->Iterations(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- The first seeks of a process

// Run in a process of its own (this program started again with
// "--first-seeks MP3 OUT"): the ten first seeks of the process, each
// waited until ready; one line per seek: wall ms, ms in the output's opens,
// channels opened.
int FirstSeeks(const std::string& mp3, const std::string& out) {
  testing_sound::NullDeviceScope device;
  TMp3Player p(mp3);
  // The window made at creation opens first.
  while (!p.Player->IsReady()) SleepMs(1);
  SleepMs(300);
  std::string lines;
  for (int i = 0; i < 10; ++i) {
    p.Output->TakeOpenNs();
    const auto start = std::chrono::steady_clock::now();
    const size_t channels = p.SeekToReady(kMp3Seeks[static_cast<size_t>(i) % std::size(kMp3Seeks)]).size();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double opens = static_cast<double>(p.Output->TakeOpenNs()) / 1e6;
    lines += std::to_string(wall) + " " + std::to_string(opens) + " " + std::to_string(channels) + "\n";
    // The handed-back channels close before the next seek.
    SleepMs(300);
  }
  std::ofstream(out) << lines;
  return 0;
}

// The first seek of a fresh process against its tenth (the budget: at most
// twice as long): each iteration starts a new process. Counters: wall time
// of the first and the tenth seek, and their time in the output's opens per
// channel.
void BM_FirstSeeksOfAProcess(benchmark::State& state) {
  if (!LongMp3().Ok) {
    state.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  testing_imaging::TempDir dir;
  const std::string out = dir.File("seeks.txt");
  double first = 0, tenth = 0, firstOpen = 0, tenthOpen = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    std::remove(out.c_str());
    if (!testing_imaging::RunProgram({"/proc/self/exe", "--first-seeks", LongMp3().Dir.File("long.mp3"), out})) {
      state.SkipWithError("the child process failed");
      return;
    }
    std::ifstream in(out);
    std::vector<std::array<double, 3>> seeks;
    std::array<double, 3> row{};
    while (in >> row[0] >> row[1] >> row[2]) seeks.push_back(row);
    if (seeks.size() != 10) {
      state.SkipWithError("the child process gave no figures");
      return;
    }
    first += seeks[0][0];
    tenth += seeks[9][0];
    firstOpen += seeks[0][1] / std::max(1.0, seeks[0][2]);
    tenthOpen += seeks[9][1] / std::max(1.0, seeks[9][2]);
    ++runs;
  }
  const double n = static_cast<double>(std::max<int64_t>(runs, 1));
  state.counters["first_ms"] = first / n;
  state.counters["tenth_ms"] = tenth / n;
  state.counters["first_to_tenth"] = tenth > 0 ? first / tenth : 0;
  state.counters["first_open_ms_per_channel"] = firstOpen / n;
  state.counters["tenth_open_ms_per_channel"] = tenthOpen / n;
}
BENCHMARK(BM_FirstSeeksOfAProcess)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--first-seeks") return FirstSeeks(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
