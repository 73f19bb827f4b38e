#include "media/ovMusic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/ovClock.h"
#include "foundation/ovStream.h"
#include "foundation/udTypes.h"
#include "media/WaveOutTestTools.h"
#include "media/winWaveOut.h"
#include "platform/dsound/dsound.h"

namespace in_ovMusicTest {

using testing_wave::TFakeBuf;
using testing_wave::TFakeDevice;
using testing_wave::TPlayGate;
using testing_wave::WaitFor;

namespace {

// The clock read every stepMs for count reads, the device running at
// (1 + drift) of the tick; answers the largest distance from the device
// after the settling time, and checks monotony on the way.
double ClockDistance(int64_t startTick, double drift, int64_t stepMs, int64_t count) {
  TPlaybackClock clock;
  clock.Start(startTick);
  double worst = 0;
  double previous = -1;
  for (int64_t i = 1; i <= count; ++i) {
    const int64_t elapsed = i * stepMs;
    const auto deviceMs = static_cast<int64_t>(std::floor(static_cast<double>(elapsed) * (1.0 + drift)));
    const double t = clock.Read(startTick + elapsed, deviceMs);
    EXPECT_GE(t, previous);
    if (t < previous) return 1e9;
    previous = t;
    if (clock.State == 2 && elapsed > 2100) worst = std::max(worst, std::fabs(t - (deviceMs - clock.Delta)));
  }
  return worst;
}

// A RIFF/WAVE stream of 16-bit stereo samples at 44100 Hz.
TRef<TStream> WavStream(const std::vector<int16_t>& samples) {
  auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [](std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::vector<uint8_t> b;
  for (char ch : std::string("RIFF")) b.push_back(static_cast<uint8_t>(ch));
  put32(b, 36 + dataBytes);
  for (char ch : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(ch));
  put32(b, 16);
  put16(b, 1);
  put16(b, 2);
  put32(b, 44100);
  put32(b, 176400);
  put16(b, 4);
  put16(b, 16);
  for (char ch : std::string("data")) b.push_back(static_cast<uint8_t>(ch));
  put32(b, dataBytes);
  const size_t header = b.size();
  b.resize(header + dataBytes);
  std::memcpy(b.data() + header, samples.data(), dataBytes);
  auto stream = MakeRef<TMemoryStream>();
  stream->SetSize(static_cast<int64_t>(b.size()));
  std::memcpy(stream->Memory(), b.data(), b.size());
  stream->SetPosition(0);
  return stream;
}

// A player over a fresh device object on the null device (real time), whose
// files are WAV streams of the given length.
struct PlayerOnNullDevice {
  PlayerOnNullDevice() {
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Null);
    saved = TRef<TWaveOut>(DefaultWaveOut());
    SetDefaultWaveOut(MakeRef<TDSWaveOut>());
    player = MakeRef<TAudioPlayer>(0);
    player->OnOpenStream = [](TMusicPlayer*, const String& name) -> TRef<TStream> {
      if (name == u"5s.wav") return WavStream(std::vector<int16_t>(2 * 5 * 44100, 100));
      if (name == u"1s.wav") return WavStream(std::vector<int16_t>(2 * 44100, 100));
      return nullptr;
    };
  }
  ~PlayerOnNullDevice() {
    player.Reset();
    SetDefaultWaveOut(saved);
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Auto);
  }
  TRef<TWaveOut> saved;
  TRef<TAudioPlayer> player;
};

}  // namespace

TEST(PlaybackClock, IsTheTickForTwoSecondsThenFollowsTheDeviceWithoutGoingBack) {
  TPlaybackClock clock;
  clock.Start(5000);
  EXPECT_EQ(clock.Read(5000 + 1000, 999999), 1000);
  EXPECT_EQ(clock.Read(5000 + 2000, 0), 2000);
  EXPECT_EQ(clock.Read(5000 + 2010, 2500), 2010);  // locks: Delta = 490
  EXPECT_EQ(clock.State, 2);
  // The device falls 50 ms behind: the clock holds (never backwards) and is
  // pulled toward it by 1 ms per read.
  const double a = clock.Read(5000 + 2020, 2450);
  const double b = clock.Read(5000 + 2030, 2460);
  const double c = clock.Read(5000 + 2040, 2470);
  EXPECT_EQ(a, 2020);
  EXPECT_EQ(b, 2029);
  EXPECT_EQ(c, 2038);
  // A pause of a second or more resynchronises instead of drifting.
  const double d = clock.Read(5000 + 4000, 9000);
  EXPECT_EQ(d, 4000 - 3);
  EXPECT_EQ(clock.Read(5000 + 4010, 9010), 4010 - 3);
}

TEST(PlaybackClock, StaysNearADeviceRunningOffByATenthOfAPercentForADay) {
  for (double drift : {0.001, -0.001}) {
    EXPECT_LE(ClockDistance(123, drift, 10, 8'640'000), 11.0) << drift;
  }
}

TEST(PlaybackClock, ATickPastTwoToTheThirtySecondChangesNothing) {
  TPlaybackClock clock;
  const int64_t start = (int64_t{1} << 32) - 5000;
  clock.Start(start);
  double previous = 0;
  for (int64_t ms = 10; ms <= 20000; ms += 10) {
    const double t = clock.Read(start + ms, ms);
    ASSERT_EQ(t - previous, 10) << ms;
    previous = t;
  }
}

TEST(AudioPlayer, WithoutADeviceThereAreNoChannelsAndTheClockIsTheTick) {
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(nullptr);
  {
    auto player = MakeRef<TAudioPlayer>(0);
    EXPECT_FALSE(player->IsValid());
    EXPECT_FALSE(player->CreateChannel(u"x.wav", 0));
    const int64_t before = TickCount64();
    const double t = player->GetTime();
    const int64_t after = TickCount64();
    EXPECT_GE(t, static_cast<double>(before));
    EXPECT_LE(t, static_cast<double>(after));
  }
  SetDefaultWaveOut(saved);
  TRef<TMusicPlayer> made = MusicPlayerFactory()();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Volume, 1.0f);
}

TEST(AudioPlayerThreads, VolumeReachesEveryChannelAsChannelTimesPlayer) {
  auto device = MakeRef<TFakeDevice>();
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(device);
  {
    auto player = MakeRef<TAudioPlayer>(0);
    player->OnOpenStream = [](TMusicPlayer*, const String&) { return WavStream(std::vector<int16_t>(4410, 1)); };
    TRef<TChannel> a = player->CreateChannel(u"a.wav", 0);
    testing_wave::TFakeBuf* bufA = device->last.Get();
    TRef<TChannel> b = player->CreateChannel(u"b.wav", 0);
    testing_wave::TFakeBuf* bufB = device->last.Get();
    ASSERT_TRUE(a && b && bufA && bufB && bufA != bufB);
    a->SetVolume(0.5f);
    player->SetVolume(0.5f);
    player->SetVolume(0.5f);  // the same value changes nothing
    a->Play();
    b->Play();
    auto volumeOf = [](testing_wave::TFakeBuf* buf) {
      std::lock_guard<std::mutex> guard(buf->lock);
      return buf->volumes.empty() ? -1.0f : buf->volumes.back();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((volumeOf(bufA) != 0.25f || volumeOf(bufB) != 0.5f) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(volumeOf(bufA), 0.25f);
    EXPECT_EQ(volumeOf(bufB), 0.5f);
  }
  SetDefaultWaveOut(saved);
}

TEST(AudioPlayerThreads, StopKeepsThePlaceAndPlayResumesThere) {
  PlayerOnNullDevice p;
  ASSERT_TRUE(p.player->IsValid());
  TRef<TChannel> c = p.player->CreateChannel(u"5s.wav", 3000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetLength(), 5000);
  EXPECT_EQ(c->GetPosition(), 3000);
  EXPECT_FALSE(c->IsPlaying());
  ASSERT_TRUE(c->Play());
  EXPECT_TRUE(c->IsPlaying());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(c->Stop(10));
  const int64_t stopped = c->GetPosition();
  EXPECT_GE(stopped, 3000);
  EXPECT_LT(stopped, 3000 + 2000);
  EXPECT_FALSE(c->IsPlaying());
  EXPECT_FALSE(c->Stop(10)) << "not playing";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(c->GetPosition(), stopped) << "a prepared output does not move";
  ASSERT_TRUE(c->Play());
  EXPECT_GE(c->GetPosition(), stopped);
  // Positioning while stopped prepares the new place without playing.
  c->Stop(1);
  c->SetPosition(1000);
  EXPECT_FALSE(c->IsPlaying());
  EXPECT_EQ(c->GetPosition(), 1000);
  // Stopping at the end leaves no output and the reached position.
  TRef<TChannel> end = p.player->CreateChannel(u"1s.wav", 1000);
  ASSERT_TRUE(end->Play());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(end->Stop(1));
  EXPECT_GE(end->GetPosition(), 1000);
  EXPECT_FALSE(end->Play()) << "no output left";
}

TEST(AudioPlayerThreads, AFileThatCannotBeOpenedGivesAChannelWithoutOutput) {
  PlayerOnNullDevice p;
  TRef<TChannel> c = p.player->CreateChannel(u"missing.wav", 1500);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Play());
  EXPECT_FALSE(c->IsPlaying());
  EXPECT_EQ(c->GetPosition(), 1500);
  EXPECT_EQ(c->GetLength(), 0);
  EXPECT_EQ(c->GetFileName(), u"missing.wav");
}

TEST(AudioPlayerThreads, TheClockStartsAtItsFirstReadAndNeverGoesBack) {
  PlayerOnNullDevice p;
  const double first = p.player->GetTime();
  EXPECT_LT(first, 50);
  double previous = first;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double t = p.player->GetTime();
    EXPECT_GE(t, previous);
    previous = t;
  }
  EXPECT_GE(previous - first, 100);
}

// After a hold, the clock takes the device's position again only once the
// clock channel's worker has started its buffer anew: read before that (a
// loaded machine), the channel tells the position of its last refill, short
// of where the buffer stopped, and a clock that took it would then be pulled
// a millisecond per read toward the device for the rest of the second.
TEST(AudioPlayerThreads, AfterAHoldTheClockFollowsTheDeviceOnlyOnceItsBufferPlaysAgain) {
  TVirtualClock clock;
  auto device = MakeRef<TFakeDevice>();
  device->clocked = true;
  TRef<TWaveOut> saved(DefaultWaveOut());
  SetDefaultWaveOut(device);
  {
    auto player = MakeRef<TAudioPlayer>(0);
    const double start = player->GetTime();
    TFakeBuf* buf = device->last.Get();
    ASSERT_NE(buf, nullptr);
    ASSERT_TRUE(WaitFor([&] { return buf->playing.load(); }));
    // Past the settling time the clock follows the device.
    for (int i = 0; i < 25; ++i) {
      ASSERT_TRUE(TVirtualClock::AwaitWaiters(1)) << "the worker waits for its next refill";
      clock.Advance(100);
      player->GetTime();
    }
    ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
    // Held 50 ms after the last refill: the buffer stops there, the channel
    // keeps the refill's position.
    clock.Advance(50);
    player->HoldClock(true);
    clock.Advance(5);  // the stop's fade plays out
    ASSERT_TRUE(WaitFor([&] { return !buf->playing.load(); }));
    clock.Advance(300);
    player->GetTime();
    // Played on, but the worker starts the buffer only after the clock was
    // read twice.
    TPlayGate gate(buf);
    player->HoldClock(false);
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    double previous = player->GetTime();
    clock.Advance(100);
    EXPECT_DOUBLE_EQ(player->GetTime() - previous, 100);
    previous = player->GetTime();
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return buf->playing.load(); }));
    ASSERT_TRUE(TVirtualClock::AwaitWaiters(1));
    std::vector<double> steps;
    for (int i = 0; i < 10; ++i) {
      clock.Advance(100);
      const double t = player->GetTime();
      steps.push_back(t - previous);
      previous = t;
    }
    EXPECT_EQ(steps, std::vector<double>(10, 100.0));
    EXPECT_DOUBLE_EQ(previous - start, 2500 + 55 + 300 + 100 + 1000);
    buf->beforePlay = nullptr;
    player.Reset();
  }
  SetDefaultWaveOut(saved);
}

// A device whose position keeps time is followed, also when it falls behind
// the process clock (what is heard leads). One that does not (SDL's dummy
// driver sleeps a period after each call and falls behind whenever its
// thread wakes late, on a busy machine) is not: the clock runs on the tick.
// Here the device's position moves at 90 % of the clock's pace.
TEST(AudioPlayerThreads, TheClockRunsOnTheTickPastADeviceThatDoesNotKeepTime) {
  for (bool keepsTime : {true, false}) {
    SCOPED_TRACE(keepsTime ? "keeps time" : "does not keep time");
    TVirtualClock clock;
    auto device = MakeRef<TFakeDevice>();
    device->clocked = true;
    device->pace = 0.9;
    device->keepsTime = keepsTime;
    TRef<TWaveOut> saved(DefaultWaveOut());
    SetDefaultWaveOut(device);
    {
      auto player = MakeRef<TAudioPlayer>(0);
      const double start = player->GetTime();
      TFakeBuf* buf = device->last.Get();
      ASSERT_NE(buf, nullptr);
      ASSERT_TRUE(WaitFor([&] { return buf->playing.load(); }));
      double previous = start;
      for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(TVirtualClock::AwaitWaiters(1)) << "the worker waits for its next refill";
        clock.Advance(10);
        const double t = player->GetTime();
        ASSERT_GE(t, previous);
        previous = t;
      }
      if (keepsTime) {
        // Past the settling time (2 s) it follows the device: 10 % of 8 s
        // behind, within the correction's 10 ms and what each second's
        // resynchronisation lets pass.
        EXPECT_NEAR(previous - start, 10000 - 800, 30);
      } else {
        EXPECT_EQ(previous - start, 10000);
      }
      player.Reset();
    }
    SetDefaultWaveOut(saved);
  }
}

}  // namespace in_ovMusicTest
