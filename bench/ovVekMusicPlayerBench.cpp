// The show music player's costs on a 500-slide show whose every slide has a
// sound and whose music is a looping 50-item list, over an output player
// that opens every channel at once and plays nothing (so the figures are
// the player's own):
// - one step with the items of the 5 s window live, CPU time per step (the
//   budget is 0.25 ms, 5 % of the 5 ms period); the clock advances 5 ms per
//   step and the step's own sleep is not CPU time;
// - the engine's wait in SetTime, wall time (the budget is 2 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "foundation/ovIni.h"
#include "foundation/udTypes.h"
#include "media/ovVekMusicPlayer2.h"
#include "player/ovDocumentShow.h"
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
TRef<TDocumentShow> BigShow(int slideMs, int itemMs) {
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
  return MakeRef<TDocumentShow>(doc, MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>()));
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

}  // namespace

BENCHMARK_MAIN();
