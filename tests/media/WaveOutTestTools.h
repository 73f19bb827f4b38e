// Sources and a recording device for the sound-output tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "media/ovAudioSource.h"
#include "foundation/udTypes.h"
#include "media/ovWaveOut.h"

namespace testing_wave {

// 16-bit stereo samples held in memory, at 44100 Hz.
class TSamplesSource : public TAudioSource {
 public:
  explicit TSamplesSource(std::vector<int16_t> samples)
      : TAudioSource(StereoFormat16(44100), static_cast<double>(samples.size() / 2) * 1000.0 / 44100, 0),
        samples_(std::move(samples)) {}
  int32_t ReadData(void* buffer, int32_t count) override {
    const size_t offset = static_cast<size_t>(Position);
    const size_t bytes = samples_.size() * 2;
    if (offset >= bytes) return 0;
    const int32_t n = static_cast<int32_t>(std::min<size_t>(count, bytes - offset));
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(samples_.data()) + offset, static_cast<size_t>(n));
    return n;
  }

 private:
  std::vector<int16_t> samples_;
};

// A pseudo-random pattern of n stereo samples, first frame non-zero.
inline std::vector<int16_t> Pattern(size_t n, uint32_t seed = 7) {
  std::vector<int16_t> v(n);
  uint32_t x = seed;
  for (auto& s : v) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>((x >> 16) & 0x7FFF) - 16384);
  }
  v[0] = v[1] = 1234;
  return v;
}

// A device buffer that keeps what it is given, for a channel's worker.
class TFakeBuf : public TWaveOutBuf {
 public:
  using TWaveOutBuf::TWaveOutBuf;
  float GetVolume() override { return volume; }
  void SetVolume(float v) override {
    std::lock_guard<std::mutex> guard(lock);
    volume = v;
    volumes.push_back(v);
  }
  bool Fill() override {
    if (!OnNeedData) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(fillBytes));
    const int32_t n = OnNeedData(bytes.data(), fillBytes);
    {
      std::lock_guard<std::mutex> guard(lock);
      data.insert(data.end(), bytes.begin(), bytes.begin() + n);
      ++fills;
    }
    if (afterFill) afterFill();
    return true;
  }
  void Play() override {
    if (beforePlay) beforePlay();
    std::lock_guard<std::mutex> guard(lock);
    if (clocked && !playing) playingSince = TickCount64();
    playing = true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(lock);
    if (clocked && playing) position += Played(TickCount64() - playingSince);
    playing = false;
  }
  int64_t GetPosition() override {
    std::lock_guard<std::mutex> guard(lock);
    return position.load() + (clocked && playing ? Played(TickCount64() - playingSince) : 0);
  }
  static int64_t BytesOfMs(int64_t ms) { return ms * 1764 / 10; }
  // The bytes played over ms of the clock at the buffer's pace.
  int64_t Played(int64_t ms) const { return BytesOfMs(static_cast<int64_t>(static_cast<double>(ms) * pace)); }
  // A fade that ends where the position never gets, when set.
  // A fade that ends fadeMs of playing after the position, when fadeAhead
  // is set (as a device's does); else no fade.
  int64_t StopWithFade(int32_t fadeMs) override {
    if (unreachableFade) return position.load() + (int64_t{1} << 40);
    return fadeAhead ? GetPosition() + BytesOfMs(fadeMs) : TWaveOutBuf::StopWithFade(fadeMs);
  }
  std::atomic<bool> unreachableFade{false};
  bool fadeAhead = false;
  // When set before play, the position moves with the process clock while
  // the buffer plays (16-bit stereo at 44100 Hz), as a device's does.
  bool clocked = false;
  // The share of the clock's time the position moves by while clocked (a
  // device falling behind: below 1).
  double pace = 1.0;
  int64_t playingSince = 0;
  // Runs on the worker as it starts the buffer, when set before.
  std::function<void()> beforePlay;
  // Runs on the worker after each fill, when set before play.
  std::function<void()> afterFill;

  std::mutex lock;
  std::atomic<float> volume{1.0f};
  std::vector<float> volumes;
  std::vector<uint8_t> data;
  int32_t fills = 0;
  int32_t fillBytes = 4096;
  std::atomic<bool> playing{false};
  std::atomic<int64_t> position{0};
};

// Keeps the worker of a channel over buf from starting the buffer until
// Open (or the gate's end): the worker waits inside Play. Set before play.
class TPlayGate {
 public:
  explicit TPlayGate(TFakeBuf* buf) : held_(gate_) {
    buf->beforePlay = [this] {
      entered_.store(true);
      std::lock_guard<std::mutex> pass(gate_);
    };
  }
  ~TPlayGate() { Open(); }
  TPlayGate(const TPlayGate&) = delete;
  TPlayGate& operator=(const TPlayGate&) = delete;
  // The worker has come to the start and waits there.
  bool Entered() const { return entered_.load(); }
  void Open() {
    if (held_.owns_lock()) held_.unlock();
  }

 private:
  std::mutex gate_;
  std::unique_lock<std::mutex> held_;
  std::atomic<bool> entered_{false};
};

// Polls cond every millisecond; false when it still fails after 10 s.
inline bool WaitFor(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TFakeDevice : public TWaveOut {
 public:
  TRef<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, int32_t bytes) override {
    askedBytes = bytes;
    if (refuse) return nullptr;
    last = MakeRef<TFakeBuf>(this, format, bytes);
    last->clocked = clocked;
    last->pace = pace;
    return last;
  }
  bool KeepsTime() override { return keepsTime; }
  bool clocked = false;  // buffers whose position moves with the clock
  double pace = 1.0;     // ... at this share of its time
  bool keepsTime = true;
  int32_t askedBytes = 0;
  bool refuse = false;
  TRef<TFakeBuf> last;
};

}  // namespace testing_wave
