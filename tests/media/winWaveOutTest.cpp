#include "media/winWaveOut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/udLog.h"
#include "media/WaveOutTestTools.h"
#include "platform/dsound/SoundTestTools.h"

namespace in_winWaveOutTest {

using testing_sound::NullDeviceScope;

namespace {

// A buffer of the device format on a fresh device.
struct BufferOnNullDevice {
  explicit BufferOnNullDevice(int32_t bytes = 352800) : device(MakeRef<TDSWaveOut>()) {
    TRef<TWaveOutBuf> b = device->CreateBuffer(device->GetFormat(), bytes);
    buffer = TRef<TDSWaveOutBuf>(static_cast<TDSWaveOutBuf*>(b.Get()));
  }
  NullDeviceScope scope;
  TRef<TDSWaveOut> device;
  TRef<TDSWaveOutBuf> buffer;
};

// The ring's current content.
std::vector<int16_t> RingSamples(TDSWaveOutBuf* b) {
  void* p1 = nullptr;
  dsound::DWORD n1 = 0;
  EXPECT_EQ(b->DSBuffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, dsound::DSBLOCK_ENTIREBUFFER), dsound::DS_OK);
  std::vector<int16_t> s(n1 / 2);
  std::memcpy(s.data(), p1, n1);
  b->DSBuffer->Unlock(p1, n1, nullptr, 0);
  return s;
}

}  // namespace

TEST(DSWaveOut, NoDirectSoundGivesNoDeviceAndNoBuffers) {
  NullDeviceScope scope;
  dsound::SetOutputMode(dsound::TOutputMode::Fail);
  auto device = MakeRef<TDSWaveOut>();
  EXPECT_EQ(device->DirectSound, nullptr);
  EXPECT_FALSE(device->CreateBuffer(device->GetFormat(), 352800));
  dsound::SetOutputMode(dsound::TOutputMode::Null);
  auto other = MakeRef<TDSWaveOut>();
  TAudioFormat mono = other->GetFormat();
  mono.Channels = 1;
  mono.ChannelMask = 4;
  EXPECT_FALSE(other->CreateBuffer(mono, 352800)) << "only the device format";
}

TEST(DSWaveOut, FillsAskForTheFreeSpaceCountedFromQueuedBytes) {
  BufferOnNullDevice b;
  std::vector<int32_t> asked;
  b.buffer->OnNeedData = [&](uint8_t*, int32_t count) {
    asked.push_back(count);
    return count;
  };
  EXPECT_TRUE(b.buffer->Fill());
  EXPECT_TRUE(b.buffer->Fill());
  ASSERT_EQ(asked, (std::vector<int32_t>{352796}));  // the second asks nothing
  b.buffer->Play();
  b.scope.AdvanceMs(100);
  EXPECT_TRUE(b.buffer->Fill());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], 17640 + 4);
  b.scope.AdvanceMs(5000);  // an underrun: the device played past the pushes
  EXPECT_TRUE(b.buffer->Fill());
  EXPECT_EQ(asked.back(), 352796);
  b.buffer->OnNeedData = [](uint8_t*, int32_t) { return 0; };
  b.scope.AdvanceMs(100);
  EXPECT_FALSE(b.buffer->Fill()) << "nothing delivered";
}

TEST(DSWaveOut, APushAcrossTheEndLandsInTwoRegions) {
  BufferOnNullDevice b(400);
  std::vector<int16_t> first(160, 1), second(60);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(100 + i);
  ASSERT_TRUE(b.buffer->PushData(reinterpret_cast<uint8_t*>(first.data()), 320));
  b.buffer->Play();
  b.scope.AdvanceNs(2'000'000);  // 88 frames played
  ASSERT_TRUE(b.buffer->PushData(reinterpret_cast<uint8_t*>(second.data()), 120));
  EXPECT_EQ(b.buffer->WritePos, 40u);
  const std::vector<int16_t> ring = RingSamples(b.buffer.Get());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ring[160 + i], 100 + i);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ring[i], 140 + i);
}

TEST(DSWaveOut, VolumeIsHundredthsOfADecibelSixPerHalving) {
  BufferOnNullDevice b;
  struct Case {
    float value;
    dsound::LONG level;
  } cases[] = {{1.0f, 0}, {0.5f, -600}, {0.25f, -1200}, {0.00001f, -9966}, {0.0f, -10000}, {2.0f, 0}, {-1.0f, -10000}};
  for (const Case& c : cases) {
    b.buffer->SetVolume(c.value);
    dsound::LONG level = 1;
    b.buffer->DSBuffer->GetVolume(&level);
    EXPECT_EQ(level, c.level) << c.value;
  }
  b.buffer->DSBuffer->SetVolume(-600);
  b.buffer->CachedVolume = -1.0f;
  EXPECT_FLOAT_EQ(b.buffer->GetVolume(), 0.5f);
}

TEST(DSWaveOut, StopWithFadeScalesTheQueuedSoundDownOverTheFade) {
  BufferOnNullDevice b;
  b.buffer->OnNeedData = [](uint8_t* data, int32_t count) {
    for (int32_t i = 0; i + 1 < count; i += 2) {
      const int16_t s = 16000;
      std::memcpy(data + i, &s, 2);
    }
    return count;
  };
  ASSERT_TRUE(b.buffer->Fill());
  b.buffer->Play();
  b.scope.AdvanceMs(10);  // 441 frames: the write cursor at 1764
  const int64_t position = b.buffer->GetPosition();
  ASSERT_EQ(position, 1764);
  EXPECT_EQ(b.buffer->StopWithFade(30), position + 5292);
  const std::vector<int16_t> ring = RingSamples(b.buffer.Get());
  const size_t start = 1764 / 2;
  EXPECT_EQ(ring[start], 16000);
  EXPECT_EQ(ring[0], 0) << "the queued bytes past the ring's end are silent";
  size_t falling = 0;
  while (ring[start + 2 * falling] != 0) {
    if (falling > 0) {
      ASSERT_LE(ring[start + 2 * falling], ring[start + 2 * (falling - 1)]);
    }
    ++falling;
  }
  EXPECT_EQ(falling, 1323u);
  for (size_t i = start + 2 * falling; i < ring.size(); ++i) ASSERT_EQ(ring[i], 0) << i;
}

TEST(DSWaveOut, PositionKeepsGrowingAcrossWraps) {
  BufferOnNullDevice b(17640);
  b.buffer->Play();
  int64_t previous = 0;
  for (int i = 1; i <= 50; ++i) {
    b.scope.AdvanceMs(70);
    const int64_t p = b.buffer->GetPosition();
    EXPECT_EQ(p, int64_t{i} * 3087 * 4);  // 70 ms = 3087 frames
    EXPECT_GT(p, previous);
    previous = p;
  }
}

TEST(DSWaveOut, TenFailedPushesEndTheRefillsWithoutRaising) {
  BufferOnNullDevice b;
  int32_t calls = 0;
  b.buffer->OnNeedData = [&](uint8_t*, int32_t count) {
    ++calls;
    return count;
  };
  // The ring is locked elsewhere: every push is refused.
  void* p1 = nullptr;
  dsound::DWORD n1 = 0;
  ASSERT_EQ(b.buffer->DSBuffer->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), dsound::DS_OK);
  EXPECT_FALSE(b.buffer->Fill());
  EXPECT_EQ(b.buffer->LastError, u"DSERR_INVALIDCALL");
  EXPECT_TRUE(b.buffer->IsBroken());
  b.buffer->DSBuffer->Unlock(p1, n1, nullptr, 0);
  EXPECT_FALSE(b.buffer->Fill());
  EXPECT_EQ(calls, 1);
}

TEST(DSWaveOut, ErrorTextsNameTheCodes) {
  EXPECT_EQ(DSErrorText(static_cast<int32_t>(0x80070057u)), u"DSERR_INVALIDPARAM");
  EXPECT_EQ(DSErrorText(static_cast<int32_t>(0x88780096u)), u"DSERR_BUFFERLOST");
  EXPECT_EQ(DSErrorText(static_cast<int32_t>(0x8878000Au)), u"Unknown DSERR_ERROR = $8878000A");
}

namespace {

using testing_sound::DiskRecordingScope;
using testing_wave::TSamplesSource;

TRef<TWaveOutChannel> PlayingChannel(TWaveOut* device, std::vector<int16_t> samples, float volume) {
  auto c = MakeRef<TWaveOutChannel>(device, device->GetFormat(), MakeRef<TSamplesSource>(std::move(samples)));
  c->SetVolume(volume);
  c->WaitReady();
  c->SetPlaying(true);
  return c;
}

void WaitPlayedMs(TWaveOutChannel* c, int64_t ms) {
  ASSERT_TRUE(testing_sound::WaitUntil([&] { return c->GetPositionMs() >= ms; }, 10000));
}

void End(TWaveOutChannel* c, int32_t fadeMs) {
  c->Finish(fadeMs);
  c->WaitEnded();
}

}  // namespace

TEST(DSWaveOutDisk, ChannelsAreRecordedExactlySummedWithSaturationAndScaledByVolume) {
  const std::vector<int16_t> pattern = testing_wave::Pattern(2 * 8820);  // 200 ms
  struct Case {
    const char* what;
    float volume;
    bool withLoud;  // a second channel of 30000 under the pattern
  } cases[] = {{"full volume", 1.0f, false}, {"half volume", 0.5f, false}, {"two channels", 1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskRecordingScope rec;
    ASSERT_TRUE(rec.Ok());
    auto device = MakeRef<TDSWaveOut>();
    TRef<TWaveOutChannel> loud;
    if (c.withLoud) {
      loud = PlayingChannel(device.Get(), std::vector<int16_t>(2 * 44100, 30000), 1.0f);
      WaitPlayedMs(loud.Get(), 50);
    }
    auto channel = PlayingChannel(device.Get(), pattern, c.volume);
    if (dsound::OutputIsNull()) GTEST_SKIP() << "SDL's disk driver is not available";
    WaitPlayedMs(channel.Get(), 300);
    End(channel.Get(), 1);
    if (loud) End(loud.Get(), 1);
    const std::vector<int16_t> out = rec.Finish();
    size_t at = testing_sound::FirstSound(out);
    if (c.withLoud) {
      while (at < out.size() && out[at] == 30000) ++at;
    }
    ASSERT_LT(at + pattern.size(), out.size());
    for (size_t k = 0; k < pattern.size(); ++k) {
      int32_t expected = pattern[k];
      if (c.volume != 1.0f) expected = pattern[k] / 2;
      if (c.withLoud) expected = std::min(expected + 30000, 32767);
      ASSERT_LE(std::abs(out[at + k] - expected), c.volume != 1.0f ? 1 : 0) << k;
    }
    // Then the source is over: silence (or the loud channel alone).
    EXPECT_EQ(out[at + pattern.size()], c.withLoud ? 30000 : 0);
  }
}

TEST(DSWaveOutDisk, AFinishedChannelFadesOverItsFadeAndThenIsSilent) {
  DiskRecordingScope rec;
  ASSERT_TRUE(rec.Ok());
  auto device = MakeRef<TDSWaveOut>();
  auto channel = PlayingChannel(device.Get(), std::vector<int16_t>(2 * 3 * 44100, 16000), 1.0f);
  if (dsound::OutputIsNull()) GTEST_SKIP() << "SDL's disk driver is not available";
  WaitPlayedMs(channel.Get(), 200);
  End(channel.Get(), 30);
  const std::vector<int16_t> out = rec.Finish();
  size_t at = testing_sound::FirstSound(out);
  ASSERT_LT(at, out.size());
  while (at < out.size() && out[at] == 16000) at += 2;
  size_t falling = 0;
  while (at < out.size() && out[at] > 0) {
    ASSERT_LT(out[at], 16000);
    if (falling > 0) {
      ASSERT_LE(out[at], out[at - 2]);
    }
    ++falling;
    at += 2;
  }
  // The fade's first frame is still at full level: 1323 frames in all.
  EXPECT_EQ(falling + 1, 1323u);
  for (; at < out.size(); ++at) ASSERT_EQ(out[at], 0) << at;
}

}  // namespace in_winWaveOutTest
