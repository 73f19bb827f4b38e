#include "platform/dsound/dsound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ovClock.h"

#include "platform/dsound/SoundTestTools.h"

namespace in_dsoundTest {

using namespace dsound;
using testing_sound::DiskRecordingScope;
using testing_sound::NullDeviceScope;

namespace {

struct ReleaseCom {
  void operator()(IUnknown* p) const {
    if (p) p->Release();
  }
};
using DsPtr = std::unique_ptr<IDirectSound8, ReleaseCom>;
using BufPtr = std::unique_ptr<IDirectSoundBuffer, ReleaseCom>;

WAVEFORMATEX DeviceFormat() {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 176400;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  return f;
}

DsPtr MakeDs() {
  IDirectSound8* ds = nullptr;
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  return DsPtr(ds);
}

BufPtr MakeBuffer(IDirectSound8* ds, DWORD bytes, DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2) {
  const WAVEFORMATEX f = DeviceFormat();
  DSBUFFERDESC desc;
  desc.dwSize = sizeof desc;
  desc.dwFlags = flags;
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
  return BufPtr(b);
}

// Writes samples at the ring offset through Lock/Unlock.
void Write(IDirectSoundBuffer* b, DWORD offset, const std::vector<int16_t>& samples) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  const DWORD bytes = static_cast<DWORD>(samples.size() * 2);
  ASSERT_EQ(b->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  std::memcpy(p1, samples.data(), n1);
  if (p2) std::memcpy(p2, reinterpret_cast<const char*>(samples.data()) + n1, n2);
  ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
}

std::pair<DWORD, DWORD> Cursors(IDirectSoundBuffer* b) {
  DWORD play = 0, write = 0;
  EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  return {play, write};
}

// A pattern no two nearby frames share, never 0 in its first frame.
std::vector<int16_t> Pattern(size_t samples) {
  std::vector<int16_t> v(samples);
  uint32_t x = 12345;
  for (auto& s : v) {
    x = x * 1103515245u + 12345u;
    s = static_cast<int16_t>((x >> 12) & 0x7FFF) - 16384;
  }
  v[0] = v[1] = 1000;
  return v;
}

// Waits until a buffer played without looping has come to its end.
bool EndsWithin5s(IDirectSoundBuffer* b) {
  return testing_sound::WaitUntil(
      [b] {
        DWORD status = 1;
        EXPECT_EQ(b->GetStatus(&status), DS_OK);
        return status == 0;
      },
      5000);
}

}  // namespace

TEST(DsoundCreate, TheFailSettingGivesNoDriverAndNullModeADevice) {
  NullDeviceScope scope;
  SetOutputMode(TOutputMode::Fail);
  IDirectSound8* ds = reinterpret_cast<IDirectSound8*>(1);
  EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  SetOutputMode(TOutputMode::Null);
  DsPtr d = MakeDs();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->SetCooperativeLevel(0, DSSCL_PRIORITY), DS_OK);
  BufPtr b = MakeBuffer(d.get(), 4096);
  EXPECT_TRUE(OutputIsNull());
}

TEST(DsoundCreate, BuffersOutsideTheDeviceFormatOrSizeAreRefused) {
  NullDeviceScope scope;
  DsPtr ds = MakeDs();
  struct Case {
    const char* what;
    WORD channels, bits;
    DWORD rate, bytes;
    HRESULT expected;
  } cases[] = {
      {"device format", 2, 16, 44100, 352800, DS_OK},
      {"mono", 1, 16, 44100, 4096, DSERR_BADFORMAT},
      {"8-bit", 2, 8, 44100, 4096, DSERR_BADFORMAT},
      {"48 kHz", 2, 16, 48000, 4096, DSERR_BADFORMAT},
      {"empty", 2, 16, 44100, 0, DSERR_INVALIDPARAM},
      {"part of a frame", 2, 16, 44100, 4098, DSERR_INVALIDPARAM},
      {"too large", 2, 16, 44100, DSBSIZE_MAX + 1, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    WAVEFORMATEX f = DeviceFormat();
    f.nChannels = c.channels;
    f.wBitsPerSample = c.bits;
    f.nSamplesPerSec = c.rate;
    f.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
    f.nAvgBytesPerSec = c.rate * f.nBlockAlign;
    DSBUFFERDESC desc;
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = c.bytes;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.what;
    EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.what;
    if (b) b->Release();
  }
  DSBUFFERDESC noFormat;
  noFormat.dwSize = sizeof noFormat;
  noFormat.dwBufferBytes = 4096;
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds->CreateSoundBuffer(&noFormat, &b, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds->CreateSoundBuffer(nullptr, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST(DsoundBuffer, LockGivesOneRegionOrTwoWhenTheBytesWrap) {
  NullDeviceScope scope;
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 16);
  struct Case {
    DWORD offset, bytes, flags;
    HRESULT result;
    DWORD first, second, secondStart;
  } cases[] = {
      {0, 16, 0, DS_OK, 16, 0, 0},  {4, 4, 0, DS_OK, 4, 0, 0},
      {12, 8, 0, DS_OK, 4, 4, 0},   {8, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 8, 8, 0},
      {16, 4, 0, DSERR_INVALIDPARAM, 0, 0, 0}, {0, 20, 0, DSERR_INVALIDPARAM, 0, 0, 0},
      {0, 0, 0, DSERR_INVALIDPARAM, 0, 0, 0},
  };
  void* base = nullptr;
  DWORD all = 0;
  ASSERT_EQ(b->Lock(0, 16, &base, &all, nullptr, nullptr, 0), DS_OK);
  ASSERT_EQ(b->Unlock(base, all, nullptr, 0), DS_OK);
  for (const Case& c : cases) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 99, n2 = 99;
    ASSERT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), c.result) << c.offset << "+" << c.bytes;
    if (c.result != DS_OK) continue;
    EXPECT_EQ(p1, static_cast<char*>(base) + c.offset);
    EXPECT_EQ(n1, c.first);
    EXPECT_EQ(n2, c.second);
    EXPECT_EQ(p2, c.second ? base : nullptr);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  EXPECT_EQ(b->Unlock(nullptr, 0, nullptr, 0), DSERR_INVALIDCALL);
}

TEST(DsoundBuffer, CursorsFollowTheNullClockAcrossWrapsAndStopKeepsThem) {
  NullDeviceScope scope;
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 17640);  // 100 ms
  scope.AdvanceMs(50);
  EXPECT_EQ(Cursors(b.get()), std::make_pair(DWORD{0}, DWORD{0}));  // not playing yet
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD status = 0;
  b->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
  scope.AdvanceMs(10);
  EXPECT_EQ(Cursors(b.get()), std::make_pair(DWORD{1764}, DWORD{1764}));
  scope.AdvanceMs(95);
  EXPECT_EQ(b->PlayedBytes(), 18520u);  // 4630 frames
  EXPECT_EQ(Cursors(b.get()).first, 18520u - 17640u);
  ASSERT_EQ(b->Stop(), DS_OK);
  scope.AdvanceMs(500);
  EXPECT_EQ(b->PlayedBytes(), 18520u);
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  scope.AdvanceMs(10);
  EXPECT_EQ(b->PlayedBytes(), 18520u + 1764u);
  // A day later the count has long passed 32 bits.
  scope.AdvanceNs(86'400'000'000'000);
  EXPECT_EQ(b->PlayedBytes(), 18520u + 1764u + 86400ull * 176400);
}

TEST(DsoundBuffer, WithoutAClockOfItsOwnTheNullDeviceFollowsTheProcessClock) {
  ResetDevice();
  SetOutputMode(TOutputMode::Null);
  {
    TVirtualClock clock;
    DsPtr ds = MakeDs();
    BufPtr b = MakeBuffer(ds.get(), 17640);  // 100 ms
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(b->PlayedBytes(), 0u) << "real time does not move it";
    clock.Advance(10);
    EXPECT_EQ(b->PlayedBytes(), 1764u);
    clock.Advance(1000);
    EXPECT_EQ(b->PlayedBytes(), 1764u + 176400u);
  }
  ResetDevice();
  SetOutputMode(TOutputMode::Auto);
}

TEST(DsoundBuffer, PlayWithoutLoopingStopsAtTheEnd) {
  NullDeviceScope scope;
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 1764);  // 10 ms
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  scope.AdvanceMs(25);
  DWORD status = 1;
  b->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(b->PlayedBytes(), 1764u);
}

TEST(DsoundBuffer, VolumeNeedsItsControlAndStaysInRange) {
  NullDeviceScope scope;
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 4096);
  BufPtr plain = MakeBuffer(ds.get(), 4096, 0);
  LONG v = 1;
  EXPECT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(b->SetVolume(-600), DS_OK);
  EXPECT_EQ(b->GetVolume(&v), DS_OK);
  EXPECT_EQ(v, -600);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(plain->SetVolume(-600), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(plain->GetVolume(&v), DSERR_CONTROLUNAVAIL);
}

TEST(DsoundMix, PlayingRingsAreSummedWithTheirGainAndSaturated) {
  struct Case {
    int16_t a, b;
    LONG volA, volB;
    int16_t expected;
  } cases[] = {
      {1000, 2000, 0, 0, 3000},       {30000, 10000, 0, 0, 32767},   {-30000, -10000, 0, 0, -32768},
      {1000, 0, -600, 0, 500},        {-1001, 0, -600, 0, -501},     {1000, 1000, -10000, 0, 1000},
      {-32768, 0, -1200, 0, -8192},
  };
  for (const Case& c : cases) {
    NullDeviceScope scope(true);
    DsPtr ds = MakeDs();
    BufPtr a = MakeBuffer(ds.get(), 400);
    BufPtr b = MakeBuffer(ds.get(), 400);
    Write(a.get(), 0, std::vector<int16_t>(200, c.a));
    Write(b.get(), 0, std::vector<int16_t>(200, c.b));
    a->SetVolume(c.volA);
    b->SetVolume(c.volB);
    a->Play(0, 0, DSBPLAY_LOOPING);
    b->Play(0, 0, DSBPLAY_LOOPING);
    scope.AdvanceMs(10);
    a->PlayedBytes();
    const std::vector<int16_t> out = scope.Samples();
    ASSERT_EQ(out.size(), 882u);
    for (int16_t s : out) ASSERT_EQ(s, c.expected) << c.a << " " << c.b << " " << c.volA;
  }
}

TEST(DsoundMix, ALoopingRingRepeatsItsBytesExactly) {
  NullDeviceScope scope(true);
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 44);  // 11 frames: never a divisor of a chunk
  const std::vector<int16_t> ramp = Pattern(22);
  Write(b.get(), 40, ramp);  // wraps: the last frame, then the rest
  b->Play(0, 0, DSBPLAY_LOOPING);
  scope.AdvanceMs(100);
  b->PlayedBytes();
  const std::vector<int16_t> out = scope.Samples();
  ASSERT_EQ(out.size(), 8820u);
  std::vector<int16_t> ring(22);
  std::copy(ramp.begin() + 2, ramp.end(), ring.begin());
  std::copy(ramp.begin(), ramp.begin() + 2, ring.begin() + 20);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], ring[i % 22]) << i;
}

// What a playing ring holds past its write cursor is what was unlocked
// there: a recording waits for it before it lets the null device mix. The
// fill hook hears of writes and starts only while a sink listens.
TEST(DsoundMix, TheRingsHoldWhatWasWrittenAheadOfTheirCursors) {
  NullDeviceScope scope(true);
  int told = 0;
  SetNullFillHook([&told] { ++told; });
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 4000);  // 1000 frames
  EXPECT_TRUE(NullRingsHold(100)) << "nothing plays";
  Write(b.get(), 0, Pattern(400));  // frames 0..199
  EXPECT_EQ(told, 1);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(NullRingsHold(200));
  EXPECT_FALSE(NullRingsHold(201));
  scope.AdvanceNs(150 * 1'000'000'000LL / 44100 + 1);  // 150 frames mixed
  EXPECT_TRUE(NullRingsHold(50));
  EXPECT_FALSE(NullRingsHold(51));
  // The next region, written across the ring's end, counts from where the
  // earlier one ended.
  Write(b.get(), 800, Pattern(1800));  // frames 200..1099
  EXPECT_TRUE(NullRingsHold(950));
  EXPECT_FALSE(NullRingsHold(951));
  // A ring that does not loop needs only what lies before its end.
  BufPtr once = MakeBuffer(ds.get(), 400);  // 100 frames
  Write(once.get(), 0, Pattern(200));
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  EXPECT_TRUE(NullRingsHold(900));
  SetNullSink(nullptr);
  Write(b.get(), 0, Pattern(4));
  EXPECT_EQ(told, 5) << "no sink, no call";
  SetNullFillHook(nullptr);
}

TEST(DsoundDisk, TheRecordingIsTheRingAndStopThenPlayResumesWhereItStopped) {
  DiskRecordingScope rec;
  ASSERT_TRUE(rec.Ok());
  DsPtr ds = MakeDs();
  const std::vector<int16_t> pattern = Pattern(176400 / 2);  // 1 s
  BufPtr b = MakeBuffer(ds.get(), 176400);
  Write(b.get(), 0, pattern);
  if (OutputIsNull()) GTEST_SKIP() << "SDL's disk driver is not available";
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The play cursor trails the write cursor by what the device still
  // holds: at most one callback period.
  bool trailed = false;
  ASSERT_TRUE(testing_sound::WaitUntil(
      [&] {
        auto [play, write] = Cursors(b.get());
        const DWORD gap = (write + 176400 - play) % 176400;
        EXPECT_LE(gap, kCallbackFrames * kDeviceFrameBytes);
        trailed = trailed || gap > 0;
        return b->PlayedBytes() >= 26460;  // 150 ms
      },
      5000));
  EXPECT_TRUE(trailed);
  ASSERT_EQ(b->Stop(), DS_OK);
  const uint64_t stoppedAt = b->PlayedBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(b->PlayedBytes(), stoppedAt);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(testing_sound::WaitUntil([&] { return b->PlayedBytes() >= stoppedAt + 26460; }, 5000));
  b->Stop();
  const std::vector<int16_t> out = rec.Finish();
  // Leading silence, the ring bit for bit, silence, then the ring again
  // from no more than 25 ms before where the first part ended.
  const size_t start = testing_sound::FirstSound(out);
  ASSERT_LT(start, out.size());
  size_t n = 0;
  while (start + n < out.size() && n < pattern.size() && out[start + n] == pattern[n]) ++n;
  EXPECT_GE(n, 26460u / 2);
  size_t silentEnd = start + n;
  while (silentEnd < out.size() && out[silentEnd] == 0) ++silentEnd;
  EXPECT_GE(silentEnd - (start + n), 2 * 2205u) << "a pause of at least 50 ms";
  ASSERT_LT(silentEnd + 8, out.size());
  const auto it = std::search(pattern.begin(), pattern.end(), out.begin() + silentEnd, out.begin() + silentEnd + 8);
  ASSERT_NE(it, pattern.end());
  const size_t resumed = static_cast<size_t>(it - pattern.begin());
  EXPECT_LE(resumed, n);
  EXPECT_LE(n - resumed, 2 * 1103u) << "resumes within 25 ms of the end heard";
  for (size_t i = 0; i < 26460 / 2 && silentEnd + i < out.size() && resumed + i < pattern.size(); ++i)
    ASSERT_EQ(out[silentEnd + i], pattern[resumed + i]) << i;
}

// The disk driver's device stands open and paused while no buffer plays (a
// new device would start its file again), so that its thread mixes
// nothing; a play resumes it where the sound was. A buffer that ends by
// itself pauses it at the next call on a buffer, and a paused device is not
// taken for a stalled one.
TEST(DsoundDisk, TheDeviceIsPausedWhileNoBufferPlays) {
  DiskRecordingScope rec;
  ASSERT_TRUE(rec.Ok());
  DsPtr ds = MakeDs();
  BufPtr shortOne = MakeBuffer(ds.get(), 17640);  // 100 ms
  BufPtr loop = MakeBuffer(ds.get(), 176400);
  if (OutputIsNull()) GTEST_SKIP() << "SDL's disk driver is not available";
  EXPECT_TRUE(DevicePaused()) << "nothing plays yet";
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_FALSE(DevicePaused());
  ASSERT_TRUE(testing_sound::WaitUntil([&] { return loop->PlayedBytes() >= 8820; }, 5000));
  ASSERT_EQ(shortOne->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(loop->Stop(), DS_OK);
  EXPECT_FALSE(DevicePaused()) << "one still plays";
  ASSERT_TRUE(EndsWithin5s(shortOne.get()));
  EXPECT_TRUE(DevicePaused());
  const uint64_t at = loop->PlayedBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the stall limit
  EXPECT_EQ(loop->PlayedBytes(), at);
  EXPECT_FALSE(OutputIsNull());
  EXPECT_TRUE(DevicePaused());
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_FALSE(DevicePaused());
  ASSERT_TRUE(testing_sound::WaitUntil([&] { return loop->PlayedBytes() >= at + 8820; }, 5000));
  EXPECT_FALSE(OutputIsNull());
  // Letting go of the last one playing pauses it too.
  loop.reset();
  EXPECT_TRUE(DevicePaused());
}

namespace {

// SDL's dummy driver for the scope: a device of a thread of its own that
// writes nowhere.
// SDL's dummy driver. Its thread is never taken for stalled: on a loaded
// machine it may wait longer than the stall limit for the processor, and a
// stalled device keeps its thread.
class DummyDriverScope {
 public:
  DummyDriverScope() {
    ResetDevice();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SetOutputMode(TOutputMode::Auto);
    SetStallLimitMs(3'600'000);
  }
  ~DummyDriverScope() {
    ResetDevice();
    SetStallLimitMs(0);
    unsetenv("SDL_AUDIODRIVER");
  }
  DummyDriverScope(const DummyDriverScope&) = delete;
  DummyDriverScope& operator=(const DummyDriverScope&) = delete;
};

// The threads of this process that are not ending, and whether one of them
// is SDL's thread of a playback device (it names itself once it runs). A
// thread that was joined may still be listed for a moment while the kernel
// finishes its exit; it is already marked as exiting then (PF_EXITING in the
// flags of its stat, set before the join can return), so the count leaves it
// out without waiting for it.
int Threads() {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != end(it); it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone meanwhile
    // The fields after the name (which may hold blanks): state, ppid, pgrp,
    // session, tty, tpgid, flags.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long skipped = 0;
    unsigned long flags = 0;
    fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags;
    if (fields && !(flags & kExiting)) ++n;
  }
  return n;
}

bool AudioThreadRuns() {
  return testing_sound::WaitUntil(
      [] {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
          std::ifstream comm(task.path() / "comm");
          std::string name;
          if (std::getline(comm, name) && name.rfind("SDLAudioP", 0) == 0) return true;
        }
        return false;
      },
      5000);
}

}  // namespace

// While no buffer plays the device is closed: SDL's thread of a paused
// device would still wake every period. A play opens it again and the
// cursors go on from where they stood; a buffer that ends by itself, or the
// last playing one let go, closes it.
TEST(DsoundDummy, NoAudioThreadRunsWhileNoBufferPlays) {
  DummyDriverScope driver;
  // No device yet; a closed one's thread has ended (the close waits for it).
  const int idle = Threads();
  DsPtr ds = MakeDs();
  BufPtr loop = MakeBuffer(ds.get(), 176400);
  BufPtr shortOne = MakeBuffer(ds.get(), 17640);  // 100 ms
  if (OutputIsNull()) GTEST_SKIP() << "SDL's dummy driver is not available";
  EXPECT_TRUE(DevicePaused());
  EXPECT_EQ(Threads(), idle) << "nothing plays yet";

  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_FALSE(DevicePaused());
  EXPECT_TRUE(AudioThreadRuns());
  ASSERT_TRUE(testing_sound::WaitUntil([&] { return loop->PlayedBytes() >= 8820; }, 5000));
  ASSERT_EQ(loop->Stop(), DS_OK);
  EXPECT_TRUE(DevicePaused());
  EXPECT_EQ(Threads(), idle) << "closed as the last play stopped";
  const uint64_t at = loop->PlayedBytes();
  SetStallLimitMs(0);  // the layer's own: no device thread runs to wait for
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the stall limit
  EXPECT_EQ(loop->PlayedBytes(), at);
  EXPECT_FALSE(OutputIsNull()) << "a closed idle device is not a stalled one";
  SetStallLimitMs(3'600'000);

  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(AudioThreadRuns());
  ASSERT_TRUE(testing_sound::WaitUntil([&] { return loop->PlayedBytes() >= at + 8820; }, 5000))
      << "the new device plays on from where the buffer stood";
  EXPECT_FALSE(OutputIsNull());
  ASSERT_EQ(loop->Stop(), DS_OK);
  EXPECT_EQ(Threads(), idle);

  // A buffer that ends by itself closes it at the next call on a buffer.
  ASSERT_EQ(shortOne->Play(0, 0, 0), DS_OK);
  EXPECT_TRUE(AudioThreadRuns());
  ASSERT_TRUE(EndsWithin5s(shortOne.get()));
  EXPECT_TRUE(DevicePaused());
  EXPECT_EQ(Threads(), idle);

  // Letting go of the last one playing closes it too.
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(AudioThreadRuns());
  loop.reset();
  EXPECT_TRUE(DevicePaused());
  EXPECT_EQ(Threads(), idle);
}

// The dummy driver's position does not keep time (it sleeps a period after
// each call); the null device's follows the process clock and does.
TEST(DsoundDummy, OnlyTheDummyDriversPositionDoesNotKeepTime) {
  {
    DummyDriverScope driver;
    DsPtr ds = MakeDs();
    BufPtr loop = MakeBuffer(ds.get(), 176400);
    ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    if (OutputIsNull()) GTEST_SKIP() << "SDL's dummy driver is not available";
    EXPECT_FALSE(OutputKeepsTime());
    ASSERT_EQ(loop->Stop(), DS_OK);
  }
  ResetDevice();
  SetOutputMode(TOutputMode::Null);
  {
    DsPtr ds = MakeDs();
    BufPtr loop = MakeBuffer(ds.get(), 176400);
    ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(OutputIsNull());
    EXPECT_TRUE(OutputKeepsTime());
  }
  ResetDevice();
  SetOutputMode(TOutputMode::Auto);
}

TEST(DsoundDisk, ADeviceThatStopsCallingBackGivesWayToTheNullDevice) {
  DiskRecordingScope rec(1500);
  ASSERT_TRUE(rec.Ok());
  DsPtr ds = MakeDs();
  BufPtr b = MakeBuffer(ds.get(), 176400);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(testing_sound::WaitUntil([] { return OutputIsNull(); }, 5000));
  const uint64_t before = b->PlayedBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t after = b->PlayedBytes();
  EXPECT_GE(after - before, 17640u) << "cursors follow the monotonic clock";
  EXPECT_LT(after - before, 176400u);
}

}  // namespace in_dsoundTest
