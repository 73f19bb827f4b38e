#include "media/ovWaveOut.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/SysLock.h"
#include "foundation/ovClock.h"
#include "foundation/ovBitmapLimits.h"
#include "foundation/udTypes.h"

namespace {

// The device never receives a volume of 0.
constexpr float kVolumeFloor = 0.00001f;
// The refill period of a playing channel.
constexpr int64_t kRefillPeriodNs = 100'000'000;

struct TDefaultDevice {
  std::mutex lock;
  TRef<TWaveOut> device;
};

TDefaultDevice& Default() {
  static TDefaultDevice* d = new TDefaultDevice;  // outlives every channel
  return *d;
}

std::atomic<int32_t> gStartsPending{0};

}  // namespace

int32_t WaveOutStartsPending() { return gStartsPending.load(); }

TWaveOutStartHook& WaveOutStartHook() {
  static TWaveOutStartHook hook;
  return hook;
}

TAudioFormat TWaveOut::GetFormat() { return StereoFormat16(44100); }

TWaveOut* DefaultWaveOut() {
  TDefaultDevice& d = Default();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.device.Get();
}

void SetDefaultWaveOut(TRef<TWaveOut> device) {
  TDefaultDevice& d = Default();
  TRef<TWaveOut> previous;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    previous = std::move(d.device);
    d.device = std::move(device);
  }
}

// ---- TWaveOutBuf

TWaveOutBuf::TWaveOutBuf(TWaveOut* owner, const TAudioFormat& format, int32_t bytes)
    : Owner(owner), Format(format), BufferBytes(bytes), FrameBytes(FrameBytesOf(format)) {}

void TWaveOutBuf::Dispose() {
  OnNeedData = nullptr;
  Owner.Reset();
  TRefObject::Dispose();
}

int64_t TWaveOutBuf::StopWithFade(int32_t) { return GetPosition(); }

// ---- TWaveOutChannel

TWaveOutChannel::TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, TRef<TAudioSource> source)
    : device_(device), wakeEvent_(MakeRef<TEvent>()) {
  if (!device) return;
  format_ = format;
  // Two seconds of the output format; a format no device plays gets none.
  const int64_t bufferBytes = int64_t{format.SampleRate} * 2 * format.Channels * format.BitsPerSample / 8;
  if (!AudioSampleRateAllowed(format.SampleRate) || bufferBytes < 1 || bufferBytes > INT32_MAX) return;
  source_ = ConvertAudioSource(std::move(source), format);
  bufferBytes_ = static_cast<int32_t>(bufferBytes);
  buffer_ = device->CreateBuffer(format, bufferBytes_);
  if (buffer_) started_ = Start([this] { Execute(); }, false);
  if (!started_) {
    buffer_.Reset();
    source_.Reset();
  }
}

void TWaveOutChannel::Dispose() {
  wakeEvent_.Reset();
  TActiveMonitor::Dispose();
}

void TWaveOutChannel::WaitReady() {
  if (!started_) return;
  Lock();
  while (!ready_ && !StopRequested) Wait();
  Unlock();
}

void TWaveOutChannel::SetPlaying(bool value) {
  Lock();
  if (playing_ != value) {
    playing_ = value;
    UpdatePendingStart();
    wakeEvent_->SetEvent();
  }
  Unlock();
}

void TWaveOutChannel::UpdatePendingStart() {
  const bool pending = workerRuns_ && !workerEnded_ && playing_ && !bufferPlaying_;
  if (pending == startPending_) return;
  startPending_ = pending;
  if (pending) {
    gStartsPending.fetch_add(1);
    return;
  }
  gStartsPending.fetch_sub(1);
  if (const TWaveOutStartHook& hook = WaveOutStartHook()) hook();
}

bool TWaveOutChannel::GetPlaying() {
  Lock();
  const bool playing = playing_;
  Unlock();
  return playing;
}

void TWaveOutChannel::Finish(int32_t fadeMs) {
  Lock();
  fadeMs_ = fadeMs;
  playing_ = false;
  UpdatePendingStart();
  Terminate();
  Unlock();
}

void TWaveOutChannel::Terminate() {
  Lock();
  TActiveMonitor::Terminate();
  wakeEvent_->SetEvent();
  Unlock();
}

void TWaveOutChannel::WaitEnded() {
  if (started_) Stop();
}

void TWaveOutChannel::SetVolume(float value) {
  Lock();
  volume_ = value;
  Unlock();
}

float TWaveOutChannel::GetVolume() {
  Lock();
  const float v = volume_;
  Unlock();
  return v;
}

int64_t TWaveOutChannel::GetPositionMs() {
  Lock();
  const int64_t played = playedBytes_;
  const int64_t tick = refillTick_;
  const bool valid = positionValid_;
  Unlock();
  const int64_t bitsPerSecond = int64_t{format_.BitsPerSample} * format_.Channels * format_.SampleRate;
  int64_t ms = bitsPerSecond > 0 ? played * 8000 / bitsPerSecond : 0;
  if (valid) ms += TickCount64() - tick;
  return ms;
}

bool TWaveOutChannel::PositionLive() {
  Lock();
  const bool live = positionValid_ && playing_;
  Unlock();
  return live;
}

void TWaveOutChannel::ApplyVolume(float v) {
  if (buffer_->GetVolume() != v) buffer_->SetVolume(std::max(v, kVolumeFloor));
}

int32_t TWaveOutChannel::NeedData(uint8_t* buffer, int32_t count) {
  int32_t n = 0;
  if (source_) {
    try {
      n = std::clamp(source_->Read(buffer, count), 0, count);
    } catch (...) {
      // A source that fails is silent from then on; nothing leaves the
      // worker.
      source_.Reset();
      n = 0;
    }
  }
  if (n < count) std::memset(buffer + n, 0, static_cast<size_t>(count - n));
  return count;
}

void TWaveOutChannel::Execute() {
  buffer_->OnNeedData = [this](uint8_t* b, int32_t c) { return NeedData(b, c); };
  Lock();
  workerRuns_ = true;
  UpdatePendingStart();
  float v = volume_;
  Unlock();
  ApplyVolume(v);
  buffer_->Fill();
  for (;;) {
    Lock();
    ready_ = true;
    while (!StopRequested && !playing_) Wait();
    const bool terminated = StopRequested;
    Unlock();
    if (terminated) break;
    buffer_->Play();
    Lock();
    bufferPlaying_ = true;
    UpdatePendingStart();
    Unlock();
    for (;;) {
      Lock();
      const bool go = !StopRequested && playing_;
      Unlock();
      if (!go) break;
      // The next refill is due 100 ms after this one begins: the clock may
      // move on while this one runs (a virtual clock stepped once the
      // buffers hold enough), and a pause counted from the wait's start
      // would then outlast the step and wait for a move that waits for it.
      const int64_t refillNs = ClockNowNs();
      buffer_->Fill();
      // The position and the tick of one instant: a clock that moves
      // between the two reads (a virtual clock stepped by another thread)
      // would put the interpolated position off by the step.
      int64_t t = TickCount64();
      int64_t p = buffer_->GetPosition();
      for (int64_t again = TickCount64(); again != t; again = TickCount64()) {
        t = again;
        p = buffer_->GetPosition();
      }
      bool volumeChanged = false;
      Lock();
      if (volume_ != v) {
        v = volume_;
        volumeChanged = true;
      }
      playedBytes_ = p;
      refillTick_ = t;
      positionValid_ = true;
      wakeEvent_->ResetEvent();
      // Asked again under the lock after the reset: a stop or pause that
      // came since the check above has had its wake-up cleared, and a wait
      // on a virtual clock nobody moves would not end.
      const bool stillGoing = !StopRequested && playing_;
      Unlock();
      if (volumeChanged) ApplyVolume(v);
      if (stillGoing) wakeEvent_->WaitUntilNs(refillNs + kRefillPeriodNs);
    }
    Lock();
    const int32_t fadeMs = fadeMs_;
    Unlock();
    // The wait for the fade's end is bounded: a device whose position
    // stops moving cannot hold the channel. It ends after the fade and
    // 500 ms more of the process clock, or when the position has stood
    // still for 500 ms of real time (a virtual process clock that nobody
    // moves any more, a device that no longer plays).
    const int64_t end = buffer_->StopWithFade(fadeMs);
    const int64_t deadline = TickCount64() + std::max(fadeMs, 0) + 500;
    int64_t seen = buffer_->GetPosition();
    auto moved = std::chrono::steady_clock::now();
    // Bytes the device plays in a millisecond: the wait sleeps until the
    // faded sound should have ended (at most 10 ms at a time) rather than
    // in whole 10 ms steps, which added up to a step to every stop and so
    // to every seek that stops sound.
    const int64_t bytesPerMs =
        std::max<int64_t>(int64_t{buffer_->Format.SampleRate} * FrameBytesOf(buffer_->Format) / 1000, 1);
    while (seen < end && TickCount64() < deadline) {
      SysSleep(static_cast<uint32_t>(std::clamp<int64_t>((end - seen + bytesPerMs - 1) / bytesPerMs, 1, 10)));
      const int64_t p = buffer_->GetPosition();
      const auto now = std::chrono::steady_clock::now();
      if (p != seen) {
        seen = p;
        moved = now;
      } else if (now - moved >= std::chrono::milliseconds(500)) {
        break;
      }
    }
    buffer_->Stop();
    Lock();
    positionValid_ = false;
    bufferPlaying_ = false;
    UpdatePendingStart();
    Unlock();
    buffer_->Stop();
  }
  Lock();
  workerEnded_ = true;
  UpdatePendingStart();
  Unlock();
  buffer_->OnNeedData = nullptr;
  source_.Reset();
  buffer_.Reset();
}
