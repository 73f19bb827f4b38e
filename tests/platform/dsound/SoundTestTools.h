// Helpers of the sound tests: a null device on a clock the test advances, and
// a recording through SDL's disk driver into a temporary folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/ImagingTools.h"
#include "platform/dsound/dsound.h"

namespace testing_sound {

// Puts output on the null device, whose time is Advance-d by the test, and
// collects what it mixes. Restores the automatic device at the end.
class NullDeviceScope {
 public:
  explicit NullDeviceScope(bool collect = false) {
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Null);
    dsound::SetNullClock([this] { return now_.load(); });
    if (collect) {
      dsound::SetNullSink([this](const int16_t* s, uint32_t frames) {
        std::lock_guard<std::mutex> guard(lock_);
        samples_.insert(samples_.end(), s, s + frames * 2);
      });
    }
  }
  ~NullDeviceScope() {
    dsound::ResetDevice();
    dsound::SetOutputMode(dsound::TOutputMode::Auto);
  }
  NullDeviceScope(const NullDeviceScope&) = delete;
  NullDeviceScope& operator=(const NullDeviceScope&) = delete;

  void AdvanceNs(int64_t ns) { now_ += ns; }
  void AdvanceMs(int64_t ms) { now_ += ms * 1'000'000; }
  std::vector<int16_t> Samples() {
    std::lock_guard<std::mutex> guard(lock_);
    return samples_;
  }

 private:
  std::atomic<int64_t> now_{1'000'000'000};
  std::mutex lock_;
  std::vector<int16_t> samples_;
};

// Output through SDL's disk driver into a file of a temporary folder; the
// recording (interleaved stereo samples) is read after the device closed.
class DiskRecordingScope {
 public:
  // delayMs: the driver's pause between callbacks (0: one period).
  explicit DiskRecordingScope(int delayMs = 0) {
    dsound::ResetDevice();
    file_ = dir_.File("out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    if (delayMs > 0) {
      setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
    } else {
      unsetenv("SDL_DISKAUDIODELAY");
    }
    dsound::SetOutputMode(dsound::TOutputMode::Auto);
  }
  ~DiskRecordingScope() { Close(); }
  DiskRecordingScope(const DiskRecordingScope&) = delete;
  DiskRecordingScope& operator=(const DiskRecordingScope&) = delete;

  bool Ok() const { return dir_.Ok(); }
  // Closes the device (the driver closes its file) and reads the samples.
  std::vector<int16_t> Finish() {
    Close();
    std::ifstream f(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  void Close() {
    if (closed_) return;
    closed_ = true;
    dsound::ResetDevice();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
  }
  testing_imaging::TempDir dir_;
  std::string file_;
  bool closed_ = false;
};

// Polls cond every millisecond for at most ms milliseconds.
inline bool WaitUntil(const std::function<bool()>& cond, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Index of the first non-zero sample from start on, or size.
inline size_t FirstSound(const std::vector<int16_t>& s, size_t start = 0) {
  while (start < s.size() && s[start] == 0) ++start;
  return start;
}

}  // namespace testing_sound
