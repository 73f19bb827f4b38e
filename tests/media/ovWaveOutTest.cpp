#include "media/ovWaveOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ovClock.h"
#include "foundation/udTypes.h"
#include "media/WaveOutTestTools.h"

namespace in_ovWaveOutTest {

using testing_wave::TFakeBuf;
using testing_wave::TFakeDevice;
using testing_wave::TPlayGate;
using testing_wave::WaitFor;
using testing_wave::TSamplesSource;

namespace {

TRef<TWaveOutChannel> MakeChannel(TFakeDevice* device, std::vector<int16_t> samples) {
  return MakeRef<TWaveOutChannel>(device, device->GetFormat(), MakeRef<TSamplesSource>(std::move(samples)));
}

void End(TWaveOutChannel* c) {
  c->Finish(1);
  c->WaitEnded();
}

}  // namespace

TEST(WaveOutChannelThreads, PrefillsTwoSecondsOfBufferAndPlaysTheSourceThenSilence) {
  auto device = MakeRef<TFakeDevice>();
  const std::vector<int16_t> samples = testing_wave::Pattern(1000);
  auto channel = MakeChannel(device.Get(), samples);
  ASSERT_TRUE(channel->Started());
  EXPECT_EQ(device->askedBytes, 352800);
  EXPECT_EQ(channel->GetBufferBytes(), 352800);
  channel->WaitReady();
  TFakeBuf* buf = device->last.Get();
  {
    std::lock_guard<std::mutex> guard(buf->lock);
    EXPECT_EQ(buf->fills, 1);
    ASSERT_EQ(buf->data.size(), 4096u);
    EXPECT_EQ(std::memcmp(buf->data.data(), samples.data(), 2000), 0);
    for (size_t i = 2000; i < 4096; ++i) ASSERT_EQ(buf->data[i], 0) << i;
  }
  EXPECT_FALSE(buf->playing);
  channel->SetPlaying(true);
  ASSERT_TRUE(WaitFor([&] { return buf->playing.load(); }));
  End(channel.Get());
  EXPECT_FALSE(buf->playing);
}

TEST(WaveOutChannelThreads, AVolumeOfZeroReachesTheDeviceAsTheFloor) {
  auto device = MakeRef<TFakeDevice>();
  auto channel = MakeChannel(device.Get(), {});
  channel->SetVolume(0);
  channel->WaitReady();
  channel->SetPlaying(true);
  TFakeBuf* buf = device->last.Get();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(buf->lock);
    return !buf->volumes.empty();
  }));
  End(channel.Get());
  std::lock_guard<std::mutex> guard(buf->lock);
  EXPECT_FLOAT_EQ(buf->volumes.back(), 0.00001f);
}

TEST(WaveOutChannelThreads, PositionIsTheBytesAtTheLastRefillPlusTheTimeSinceWhilePlaying) {
  auto device = MakeRef<TFakeDevice>();
  auto channel = MakeChannel(device.Get(), {});
  channel->WaitReady();
  TFakeBuf* buf = device->last.Get();
  buf->position = 176400;  // one second of the device format
  EXPECT_EQ(channel->GetPositionMs(), 0) << "frozen before play";
  channel->SetPlaying(true);
  ASSERT_TRUE(WaitFor([&] { return channel->GetPositionMs() >= 1000; }));
  const int64_t t0 = TickCount64();
  const int64_t p = channel->GetPositionMs();
  const int64_t t1 = TickCount64();
  // 1000 plus the time since a refill at most 100 ms ago (and some slack
  // for a loaded machine).
  EXPECT_GE(p, 1000);
  EXPECT_LE(p, 1000 + 100 + (t1 - t0) + 400);
  channel->SetPlaying(false);
  ASSERT_TRUE(WaitFor([&] { return !buf->playing.load(); }));
  const int64_t frozen = channel->GetPositionMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(channel->GetPositionMs(), frozen);
  End(channel.Get());
}

// On a virtual clock that moves only once the buffers hold enough (a
// recording), the clock may move while a refill runs: the next refill is due
// 100 ms after the last one began, not 100 ms after the worker got round to
// waiting, which would wait for a move that waits for the refill.
TEST(WaveOutChannelThreads, ARefillIsDueAPeriodAfterTheLastBeganEvenIfTheClockMovedMeanwhile) {
  TVirtualClock clock;
  auto device = MakeRef<TFakeDevice>();
  auto channel = MakeChannel(device.Get(), {});
  channel->WaitReady();
  TFakeBuf* buf = device->last.Get();
  std::atomic<bool> moved{false};
  buf->afterFill = [&] {
    // The recording's step, while the worker's first refill in play runs.
    if (!moved.exchange(true)) clock.Advance(1000);
  };
  const int32_t before = [&] {
    std::lock_guard<std::mutex> guard(buf->lock);
    return buf->fills;
  }();
  channel->SetPlaying(true);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(buf->lock);
    return buf->fills >= before + 2;
  })) << "no refill after the clock moved";
  End(channel.Get());
  buf->afterFill = nullptr;
}

TEST(WaveOutChannelThreads, FinishReturnsAtOnceAndTheWorkerEndsWithinTheFadeBound) {
  auto device = MakeRef<TFakeDevice>();
  auto channel = MakeChannel(device.Get(), {});
  channel->WaitReady();
  channel->SetPlaying(true);
  const auto t0 = std::chrono::steady_clock::now();
  channel->Finish(10);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  channel->WaitEnded();
  EXPECT_EQ(channel->GetState(), TActiveMonitor::kFinished);
  EXPECT_FALSE(device->last->playing);
}

// A stop waits until the faded sound has played, and not a polling step
// longer: every seek that stops sound waits for it. Stops with a 3 ms fade
// are timed against stops without one, made in turn with them so that both
// see the same load: the median fade costs well below the 10 ms step the
// wait once polled in.
TEST(WaveOutChannelThreads, AStopEndsSoonAfterItsFadeHasPlayed) {
  std::vector<double> waits[2];
  for (int i = 0; i < 30; ++i) {
    const int32_t fadeMs = i % 2 == 0 ? 3 : 0;
    auto device = MakeRef<TFakeDevice>();
    auto channel = MakeChannel(device.Get(), {});
    channel->WaitReady();
    TFakeBuf* buf = device->last.Get();
    buf->clocked = true;
    buf->fadeAhead = true;
    channel->SetPlaying(true);
    ASSERT_TRUE(WaitFor([&] { return buf->playing.load(); }));
    const int64_t from = buf->GetPosition();
    const auto t0 = std::chrono::steady_clock::now();
    channel->Finish(fadeMs);
    channel->WaitEnded();
    waits[fadeMs == 0].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // The fade was waited for: the position reached its end.
    EXPECT_GE(buf->GetPosition(), from + TFakeBuf::BytesOfMs(fadeMs));
  }
  for (std::vector<double>& w : waits) std::sort(w.begin(), w.end());
  EXPECT_GE(waits[0].front(), 2.5);
  const double faded = waits[0][waits[0].size() / 2], unfaded = waits[1][waits[1].size() / 2];
  EXPECT_LT(faded - unfaded, 8.0) << "median stop " << faded << " ms with the fade, " << unfaded << " without";
}

TEST(WaveOutChannelThreads, TheWaitForAFadeThatNeverEndsIsBounded) {
  auto device = MakeRef<TFakeDevice>();
  auto channel = MakeChannel(device.Get(), {});
  channel->WaitReady();
  device->last->unreachableFade = true;
  channel->SetPlaying(true);
  ASSERT_TRUE(WaitFor([&] { return device->last->playing.load(); }));
  const auto t0 = std::chrono::steady_clock::now();
  channel->Finish(10);
  channel->WaitEnded();
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The fade plus 500 ms, one refill wait and room for a loaded machine.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_FALSE(device->last->playing);
}

TEST(WaveOutChannelThreads, ChannelsWithoutDeviceOrBufferAreInertAndNeverBlock) {
  auto device = MakeRef<TFakeDevice>();
  device->refuse = true;
  auto refused = MakeChannel(device.Get(), {});
  auto noDevice = MakeRef<TWaveOutChannel>(nullptr, device->GetFormat(), nullptr);
  for (TWaveOutChannel* c : {refused.Get(), noDevice.Get()}) {
    EXPECT_FALSE(c->Started());
    c->WaitReady();  // returns at once
    c->SetPlaying(true);
    EXPECT_EQ(c->GetPositionMs(), 0);
    c->Finish(30);
    c->WaitEnded();
  }
}

// A channel asked to play counts as a pending start until its worker has
// started the buffer, or until it is finished first; the start hook hears
// of each.
TEST(WaveOutChannelThreads, AStartIsPendingUntilTheWorkerStartedTheBuffer) {
  const int32_t base = WaveOutStartsPending();
  std::atomic<int32_t> told{0};
  WaveOutStartHook() = [&told] { told.fetch_add(1); };
  auto device = MakeRef<TFakeDevice>();
  for (const bool finishFirst : {false, true}) {
    SCOPED_TRACE(finishFirst ? "finished before it started" : "started");
    told.store(0);
    auto channel = MakeChannel(device.Get(), testing_wave::Pattern(100));
    channel->WaitReady();
    EXPECT_EQ(WaveOutStartsPending(), base) << "not asked yet";
    TFakeBuf* buf = device->last.Get();
    TPlayGate gate(buf);
    channel->SetPlaying(true);
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    EXPECT_EQ(WaveOutStartsPending(), base + 1);
    EXPECT_EQ(told.load(), 0);
    if (finishFirst) {
      channel->Finish(0);
      EXPECT_EQ(WaveOutStartsPending(), base);
      EXPECT_EQ(told.load(), 1);
      gate.Open();
    } else {
      gate.Open();
      ASSERT_TRUE(WaitFor([&] { return WaveOutStartsPending() == base; }));
      EXPECT_EQ(told.load(), 1);
      channel->SetPlaying(false);
      ASSERT_TRUE(WaitFor([&] { return !buf->playing.load(); }));
      EXPECT_EQ(WaveOutStartsPending(), base) << "a pause is no start";
      channel->Finish(0);
    }
    channel->WaitEnded();
    EXPECT_EQ(WaveOutStartsPending(), base);
  }
  WaveOutStartHook() = nullptr;
}

TEST(WaveOutDefault, SetDefaultReplacesAndNilClears) {
  TRef<TWaveOut> saved(DefaultWaveOut());
  auto a = MakeRef<TFakeDevice>();
  SetDefaultWaveOut(a);
  EXPECT_EQ(DefaultWaveOut(), a.Get());
  SetDefaultWaveOut(nullptr);
  EXPECT_EQ(DefaultWaveOut(), nullptr);
  EXPECT_EQ(a->RefCount(), 1);
  SetDefaultWaveOut(saved);
  const TAudioFormat f = a->GetFormat();
  EXPECT_EQ(f.SampleRate, 44100);
  EXPECT_EQ(f.BitsPerSample, 16);
  EXPECT_EQ(f.Channels, 2);
  EXPECT_EQ(f.ChannelMask, 3);
}

}  // namespace in_ovWaveOutTest
