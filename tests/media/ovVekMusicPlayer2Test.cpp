#include "media/ovVekMusicPlayer2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "common/Timing.h"
#include "foundation/ovClock.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"
#include "media/AudioTestTools.h"
#include "media/MusicPlayerTestTools.h"
#include "media/ovWaveOut.h"
#include "media/winWaveOut.h"
#include "platform/dsound/SoundTestTools.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/winPaths.h"

namespace in_ovVekMusicPlayer2Test {

namespace {

using testing_music::Comment;
using testing_music::FourSlides;
using testing_music::ShowMusic;
using testing_music::ShowFromText;
using testing_music::TOutputScope;
using testing_timing::Eventually;

TEST(VekMusicPlayer, NeedsASource) {
  EXPECT_THROW(MakeRef<TVekMusicPlayer>(nullptr), EAssertionFailed);
}

TEST(VekMusicPlayerThreads, ClockHoldsRunsAndNeverPassesTheEndLimit) {
  TOutputScope scope;
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides()));
  ASSERT_TRUE(player->HasOutput());
  ASSERT_TRUE(player->Start());
  EXPECT_EQ(player->GetTime(), 0);
  player->SetTime(4500, 6000);
  EXPECT_EQ(player->GetRequestedEndTime(), 6000);
  EXPECT_EQ(player->GetTime(), 4500);
  // Running: the show time follows the device clock from where it was held.
  scope.Output->Now = 200000;
  player->SetPlaying(true);
  // The run is taken on the player thread, at the device time of then.
  ASSERT_TRUE(Eventually([&] {
    scope.Output->Now = scope.Output->Now + 1;
    return player->GetTime() > 4500;
  }));
  const double device = scope.Output->Now;
  const double shown = player->GetTime();
  scope.Output->Now = device + 700;
  EXPECT_EQ(player->GetTime(), shown + 700);
  // Past the end limit the clock stays at the limit.
  scope.Output->Now = device + 3000;
  EXPECT_EQ(player->GetTime(), 6000);
  // Halting keeps the time reached (the halt is taken before the new end
  // limit, which is sent after it); a new end limit alone keeps the time.
  player->SetPlaying(false);
  player->SetEndTime(20000);
  EXPECT_EQ(player->GetRequestedEndTime(), 20000);
  EXPECT_EQ(player->GetTime(), shown + 3000);
  scope.Output->Now = device + 50000;
  EXPECT_EQ(player->GetTime(), shown + 3000);
  player->SetPlaying(false);  // already requested: nothing posted
  EXPECT_EQ(player->Queue()->QueuedCount(), 0);
}

TEST(VekMusicPlayerThreads, WithoutADeviceTheClockRunsOnTheTick) {
  TOutputScope scope(false);
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides()));
  EXPECT_FALSE(player->HasOutput());
  ASSERT_TRUE(player->Start());
  player->SetTime(1000, -1);
  EXPECT_EQ(player->GetTime(), 1000);
  const int64_t before = TickCount64();
  player->SetPlaying(true);
  ASSERT_TRUE(Eventually([&] { return player->GetTime() > 1000; }));
  SleepMs(50);
  const double t = player->GetTime();
  const int64_t after = TickCount64();
  EXPECT_GE(t, 1000 + 40);
  EXPECT_LE(t, 1000 + static_cast<double>(after - before));
  EXPECT_TRUE(Eventually([&] { return player->IsReady(); }));
  EXPECT_EQ(player->GetVolume(), 0.0f);
}

TEST(VekMusicPlayerThreads, SetTimeBeforeStartIsTakenAtOnce) {
  TOutputScope scope;
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides()));
  player->SetTime(2500, 9000);  // no worker yet: must not wait for one
  EXPECT_EQ(player->GetTime(), 2500);
  EXPECT_EQ(player->EndLimit(), 9000);
}

// Runs the clock and waits until the player took the run: returns the
// device time and show time of that moment, so that a test can put the
// show clock where it wants it.
struct TRunAnchor {
  double Device;
  double Shown;
};
TRunAnchor RunClock(TVekMusicPlayer* player, testing_music::TClockOutput* out) {
  const double before = player->GetTime();
  player->SetPlaying(true);
  EXPECT_TRUE(Eventually([&] {
    out->Now = out->Now + 1;
    return player->GetTime() > before;
  }));
  return {out->Now.load(), player->GetTime()};
}
void ShowTimeTo(testing_music::TClockOutput* out, const TRunAnchor& a, double showTime) {
  out->Now = a.Device + (showTime - a.Shown);
}

TEST(VekMusicPlayerThreads, SeekEntersASlideSoundMidwayAndReadyWaitsForItsLoad) {
  TOutputScope scope;
  auto* out = scope.Output.Get();
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides("", {"", Comment("two.wav", 3000)})));
  out->SetHold(true);
  ASSERT_TRUE(player->Start());
  player->SetTime(4500, -1);
  EXPECT_FALSE(player->IsReady()) << "false at once";
  SleepMs(40);
  EXPECT_FALSE(player->IsReady()) << "the sound is not open yet";
  out->SetHold(false);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  // (The window scheduled at creation may have asked for it from 0.)
  const testing_music::TChannelRecord* two = out->FindFrom(0, 1500);
  ASSERT_NE(two, nullptr) << "entered at its 1.5 s";
  EXPECT_NE(two->Name.find("two.wav"), std::string::npos);
  const TRunAnchor a = RunClock(player.Get(), out);
  ASSERT_TRUE(Eventually([&] { return two->Plays.load() == 1; }));
  // The comment is silent 10 ms before the slide's end (6000): the output
  // fades it out to silence at 5990 on its sample (2990 ms into the file,
  // entered at 1500 for 4500), and the comment stops its channel then.
  EXPECT_EQ(two->SilentAtMs, 2990);
  EXPECT_EQ(two->EndFadeMs, 10);
  ShowTimeTo(out, a, 5985);
  SleepMs(40);
  EXPECT_EQ(two->Stops.load(), 0);
  ShowTimeTo(out, a, 5990);
  ASSERT_TRUE(Eventually([&] { return two->Stops.load() == 1; }));
  EXPECT_EQ(two->FadeMs.load(), 10);
  // A seek past the sound's end makes no comment for it.
  const int32_t opened = out->OpenedCount();
  player->SetTime(6500, -1);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  EXPECT_EQ(out->OpenedCount(), opened);
  // A seek back into it opens it again, at the matching position.
  player->SetTime(3250, -1);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  ASSERT_EQ(out->OpenedCount(), opened + 1);
  EXPECT_NE(out->FindFrom(opened, 250), nullptr);
}

TEST(VekMusicPlayerThreads, FreeRunningMusicGoesOnThroughHaltAndSeek) {
  TOutputScope scope;
  auto* out = scope.Output.Get();
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides(ShowMusic("song.wav", 60000, false))));
  ASSERT_TRUE(player->Start());
  player->SetTime(0, -1);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  RunClock(player.Get(), out);
  const testing_music::TChannelRecord* song = nullptr;
  ASSERT_TRUE(Eventually([&] { return (song = out->Find("song.wav")) && song->Plays.load() == 1; }));
  player->SetPlaying(false);
  player->SetTime(9000, -1);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  SleepMs(40);
  EXPECT_EQ(song->Stops.load(), 0) << "not stopped by the halt nor the seek";
  EXPECT_EQ(song->Plays.load(), 1);
  EXPECT_EQ(out->OpenedCount(), 1) << "not moved by the seek";
}

TEST(VekMusicPlayerThreads, SynchronisedMusicStartsAgainAtEachShowRepetition) {
  TOutputScope scope;
  auto* out = scope.Output.Get();
  auto player = MakeRef<TVekMusicPlayer>(
      ShowFromText(FourSlides("opt_syncmode=1\n" + ShowMusic("song.wav", 20000, false))));
  ASSERT_TRUE(player->Start());
  player->SetTime(11000, -1);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  // The running pass enters at the seek time; the next one is preloaded
  // from the list's start. The pass made at creation may have had its
  // channel at 0 opened too, however late: the loader opens in the order
  // asked, so the next pass's is the last one at 0.
  const testing_music::TChannelRecord* pass0 = out->FindLast(11000);
  const testing_music::TChannelRecord* pass1 = out->FindLast(0);
  ASSERT_NE(pass0, nullptr);
  ASSERT_NE(pass1, nullptr);
  const TRunAnchor a = RunClock(player.Get(), out);
  ASSERT_TRUE(Eventually([&] { return pass0->Plays.load() == 1; }));
  EXPECT_EQ(pass1->Plays.load(), 0);
  // At the show length the next repetition takes over.
  ShowTimeTo(out, a, 12100);
  ASSERT_TRUE(Eventually([&] { return pass1->Plays.load() == 1 && pass0->Stops.load() == 1; }));
}

// Random engine calls against the threads on the null device; every object
// made is gone afterwards.
TEST(VekMusicPlayerThreads, RandomCallsOnTheNullDeviceLeaveNothingBehind) {
  testing_sound::NullDeviceScope device;
  TRef<TWaveOut> saved(DefaultWaveOut());
  const int64_t liveBefore = LiveObjectCount();
  {
    auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides()));
    ASSERT_TRUE(player->Start());
    std::mt19937 rng(26);
    std::uniform_int_distribution<int> kind(0, 2), ms(0, 20000);
    for (int i = 0; i < 500; ++i) {
      switch (kind(rng)) {
        case 0: {
          const double end = ms(rng) % 3 == 0 ? -1.0 : static_cast<double>(ms(rng));
          player->SetTime(ms(rng), end);
          break;
        }
        case 1:
          player->SetPlaying(ms(rng) % 2 == 0);
          break;
        default:
          player->SetEndTime(ms(rng));
          break;
      }
      EXPECT_LE(player->GetTime(), std::max(player->EndLimit(), player->GetRequestedEndTime()));
      if (i % 50 == 0) device.AdvanceMs(100);
    }
  }
  // Channels handed back fade out and go on the loader's side, which may
  // still be finishing when the player is gone.
  EXPECT_TRUE(Eventually([&] { return LiveObjectCount() == liveBefore; }))
      << LiveObjectCount() << " " << liveBefore << "\n" << BuildLeakReport();
  SetDefaultWaveOut(saved);
}

// The engine reads the clock while free-running music reads the output
// clock on the player's thread, through a real output player on the null
// device; both reads go through the player's one lock (this runs under
// ThreadSanitizer too).
TEST(VekMusicPlayerThreads, TheEngineReadsTheClockWhileFreeRunningMusicPlays) {
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    std::ofstream f(dir.File("m.wav"), std::ios::binary);
    const testing_imaging::Bytes wav = testing_audio::RiffWave(
        {testing_audio::FmtChunk(2, 44100, 16),
         testing_audio::Chunk("data", testing_imaging::Bytes(4 * 44100 * 2, 0x20))});
    f.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  testing_sound::NullDeviceScope device(true);
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(MakeRef<TDSWaveOut>());
  const auto heard = [&] {
    const std::vector<int16_t> s = device.Samples();
    return std::any_of(s.begin(), s.end(), [](int16_t v) { return v != 0; });
  };
  {
    const std::string music = ToUTF8(win32::LinuxToWinPath(dir.File("m.wav")));
    auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides(ShowMusic(music, 2000, false))));
    ASSERT_TRUE(player->HasOutput());
    ASSERT_TRUE(player->Start());
    player->SetTime(0, -1);
    player->SetPlaying(true);
    // The sequence reads the output clock from its start on, its channel
    // loaded or not; the engine reads it here, the device advancing a
    // millisecond a turn, until the music is heard (bounded generously: a
    // loaded machine under ThreadSanitizer is slow to open a sound).
    double last = 0;
    bool sounded = false;
    const auto start = testing_timing::Clock::now();
    for (int i = 0; (i < 400 || !sounded) && testing_timing::MsSince(start) < 20000; ++i) {
      const double t = player->GetTime();
      EXPECT_GE(t, last);
      last = t;
      device.AdvanceMs(1);
      SleepMs(1);
      if (i % 50 == 49) sounded = heard();
    }
    EXPECT_GT(last, 300);
    EXPECT_TRUE(sounded) << "the music was not heard";
  }
  SetDefaultWaveOut(saved);
}

// Standing (halted, or running with the show time at the end limit) the
// player's thread and the loader's sleep until a message comes: the process
// clock moves without waking them, and the output's clock is held
// meanwhile. A request wakes the player at once; running, it steps each
// 5 ms of the process clock.
TEST(VekMusicPlayerThreads, AStandingShowTimeSleepsUntilAMessage) {
  TOutputScope scope;
  TVirtualClock clock;
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides()));
  ASSERT_TRUE(player->Start());
  player->SetTime(1000, 6000);
  // Both threads have taken their first turn (the show opens no sound).
  ASSERT_TRUE(Eventually(
      [&] { return player->IsReady() && scope.Output->Held.load() && player->Loader()->StepCount() > 0; }));
  const auto quiet = [&](const char* what) {
    const int64_t steps = player->StepCount();
    const int64_t loads = player->Loader()->StepCount();
    clock.Advance(10000);
    SleepMs(30);  // time for a wrong wake-up to show
    EXPECT_EQ(player->StepCount(), steps) << what;
    EXPECT_EQ(player->Loader()->StepCount(), loads) << what;
  };
  quiet("halted");
  EXPECT_EQ(player->GetTime(), 1000);

  player->SetPlaying(true);
  ASSERT_TRUE(Eventually([&] { return player->RequestsTaken(); })) << "the clock did not move";
  EXPECT_FALSE(scope.Output->Held.load()) << "running follows the device";
  ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
  const int64_t running = player->StepCount();
  clock.Advance(5);
  ASSERT_TRUE(Eventually([&] { return player->StepCount() > running; }));

  // The device passes the end limit: the show time stands there.
  scope.Output->Now = scope.Output->Now + 10000;
  ASSERT_TRUE(Eventually([&] {
    clock.Advance(5);
    return scope.Output->Held.load();
  }));
  EXPECT_EQ(player->GetTime(), 6000);
  quiet("at the end limit");
  // A later end limit sets it going again.
  player->SetEndTime(20000);
  ASSERT_TRUE(Eventually([&] { return !scope.Output->Held.load(); }));
  EXPECT_GT(player->GetTime(), 6000);
  player->Stop();
}

// On a virtual process clock that stands still: a run request is taken
// (and said so through the state hook) without the clock moving, and a
// stop with a sound playing ends without the clock moving either.
TEST(VekMusicPlayerThreads, RequestsAreTakenAndStopEndsWhileAVirtualClockStandsStill) {
  testing_imaging::TempDir dir;
  ASSERT_TRUE(dir.Ok());
  {
    std::ofstream f(dir.File("c.wav"), std::ios::binary);
    const testing_imaging::Bytes wav = testing_audio::RiffWave(
        {testing_audio::FmtChunk(2, 44100, 16),
         testing_audio::Chunk("data", testing_imaging::Bytes(4 * 44100 * 3, 0x20))});
    f.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  const std::string file = ToUTF8(win32::LinuxToWinPath(dir.File("c.wav")));
  dsound::ResetDevice();
  dsound::SetOutputMode(dsound::TOutputMode::Null);
  dsound::SetNullClock([] { return ClockNowNs(); });
  std::atomic<bool> heard{false};
  dsound::SetNullSink([&heard](const int16_t* s, uint32_t frames) {
    for (uint32_t i = 0; i < frames * 2; ++i)
      if (s[i] != 0) heard.store(true);
  });
  std::atomic<int32_t> told{0};
  ShowMusicStateHook() = [&told] { told.fetch_add(1); };
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(MakeRef<TDSWaveOut>());
  auto clock = std::make_unique<TVirtualClock>();
  auto player = MakeRef<TVekMusicPlayer>(ShowFromText(FourSlides("", {Comment(file, 3000)})));
  ASSERT_TRUE(player->HasOutput());
  ASSERT_TRUE(player->Start());
  EXPECT_TRUE(player->RequestsTaken());
  player->SetTime(100, -1);
  ASSERT_TRUE(Eventually([&] { return player->IsReady(); }));
  const int32_t before = told.load();
  player->SetPlaying(true);
  ASSERT_TRUE(Eventually([&] { return player->RequestsTaken(); }));
  EXPECT_GT(told.load(), before);
  EXPECT_EQ(player->GetTime(), 100) << "the clock has not moved";
  // The comment starts and is heard as the clock moves.
  ASSERT_TRUE(Eventually([&] {
    clock->Advance(5);
    return heard.load();
  }));
  player->SetPlaying(false);
  player->SetPlaying(true);
  ASSERT_TRUE(Eventually([&] { return player->RequestsTaken(); }));
  // Stop on another thread; should it wait for the clock, the clock is
  // let go after the failure so that the test ends.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    player->Stop();
    stopped.store(true);
  });
  const bool ended = Eventually([&] { return stopped.load(); });
  EXPECT_TRUE(ended) << "Stop waited for the virtual clock";
  if (!ended) clock.reset();
  stopper.join();
  EXPECT_TRUE(player->RequestsTaken()) << "a stopped player is waited for no more";
  player.Reset();
  clock.reset();
  ShowMusicStateHook() = nullptr;
  SetDefaultWaveOut(saved);
  dsound::ResetDevice();
  dsound::SetOutputMode(dsound::TOutputMode::Auto);
}

}  // namespace

}  // namespace in_ovVekMusicPlayer2Test
