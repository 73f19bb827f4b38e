#include "media/ovVekMusicPlayer2.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/Timing.h"
#include "foundation/ovException.h"
#include "foundation/udTypes.h"
#include "media/MusicPlayerTestTools.h"
#include "media/ovWaveOut.h"
#include "platform/dsound/SoundTestTools.h"

namespace {

using testing_music::FourSlides;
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
  EXPECT_EQ(LiveObjectCount(), liveBefore);
  SetDefaultWaveOut(saved);
}

}  // namespace
