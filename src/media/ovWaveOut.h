// The device-neutral audio output: an output device that makes sound
// buffers, a device buffer that pulls PCM bytes through a callback, and the
// channel worker that plays one audio source through one device buffer.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovMonitors.h"
#include "foundation/udThreads2.h"
#include "media/ovAudioSource.h"

class TWaveOutBuf;

// An output device.
class TWaveOut : public TRefObject {
 public:
  // 44100 Hz, 16-bit signed, stereo, for every device.
  virtual TAudioFormat GetFormat();
  // A ring of bytes bytes in format, or nil.
  virtual TRef<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, int32_t bytes) = 0;
  // Whether the positions of its buffers keep time (a device that paces
  // itself by sleeping does not: it falls behind on a busy machine).
  virtual bool KeepsTime() { return true; }
};

// The process-wide default device (nil when there is none). The caller gets
// no reference of its own.
TWaveOut* DefaultWaveOut();
// Replaces the default device, releasing the previous one.
void SetDefaultWaveOut(TRef<TWaveOut> device);

// Fills count bytes of buffer; answers the bytes delivered.
using TNeedDataFunc = std::function<int32_t(uint8_t* buffer, int32_t count)>;

// A device ring into which Fill pulls bytes through OnNeedData. Used by one
// thread, its channel's worker.
class TWaveOutBuf : public TRefObject {
 public:
  TWaveOutBuf(TWaveOut* owner, const TAudioFormat& format, int32_t bytes);
  void Dispose() override;

  virtual float GetVolume() = 0;
  virtual void SetVolume(float value) = 0;
  // Tops the ring up; false when it cannot (no callback, nothing came, the
  // device refuses the bytes).
  virtual bool Fill() = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  // Bytes played since the buffer was made, counting every wrap.
  virtual int64_t GetPosition() = 0;
  // Fades out the queued sound over fadeMs; answers the position at which
  // the sound will have ended. Here: no fade, the current position.
  virtual int64_t StopWithFade(int32_t fadeMs);

  TRef<TWaveOut> Owner;
  TAudioFormat Format;
  int32_t BufferBytes = 0;
  int32_t FrameBytes = 0;
  TNeedDataFunc OnNeedData;
};

// Channels (process-wide) asked to play whose worker has not yet started
// their buffer. A driver of a virtual clock waits until there are none
// before it moves the clock, so that each sound starts at the time it was
// asked for.
int32_t WaveOutStartsPending();
// Called on a channel's worker each time a pending start was carried out or
// dropped. Set before the first channel is made and cleared after the last
// one ended; nil: nobody listens.
using TWaveOutStartHook = std::function<void()>;
TWaveOutStartHook& WaveOutStartHook();

// Plays one source through one device buffer of two seconds, refilled by its
// own worker at every wake and every 100 ms. Owners end it with Finish and
// wait for it with WaitEnded before letting it go: the worker holds a
// reference while it runs.
class TWaveOutChannel : public TActiveMonitor {
 public:
  // Takes the source over (converted to format). Without a device, a
  // buffer or a worker the channel is inert and silent.
  TWaveOutChannel(TWaveOut* device, const TAudioFormat& format, TRef<TAudioSource> source);
  void Dispose() override;

  // Waits until the buffer is prefilled and the worker waits for play, or
  // the channel is ending; at once for a channel whose worker never ran.
  void WaitReady();
  void SetPlaying(bool value);
  bool GetPlaying();
  // Stops with a fade of fadeMs and ends the worker; returns at once.
  void Finish(int32_t fadeMs);
  void Terminate() override;
  // Waits until the worker has ended (bounded by the fade and one refill).
  void WaitEnded();
  void SetVolume(float value);
  float GetVolume();
  // Milliseconds played: the bytes at the last refill plus the time since
  // it while playing; frozen otherwise.
  int64_t GetPositionMs();
  // Whether the position moves with the device: the worker has started the
  // buffer and taken its position since (false while stopped, and from a
  // play until the worker has started the buffer again).
  bool PositionLive();

  bool Started() const { return started_; }
  int32_t GetBufferBytes() const { return bufferBytes_; }

 private:
  void Execute();
  int32_t NeedData(uint8_t* buffer, int32_t count);
  void ApplyVolume(float v);
  // Counts the channel among the pending starts, or no longer (under the
  // monitor lock).
  void UpdatePendingStart();

  TWaveOut* device_ = nullptr;  // not referenced: the buffer holds it
  TAudioFormat format_;
  TRef<TAudioSource> source_;
  int32_t bufferBytes_ = 0;
  TRef<TWaveOutBuf> buffer_;
  bool started_ = false;
  TRef<TEvent> wakeEvent_;
  // Under the monitor lock.
  bool ready_ = false;
  bool playing_ = false;
  float volume_ = 1.0f;
  int64_t playedBytes_ = 0;
  int64_t refillTick_ = 0;
  bool positionValid_ = false;
  int32_t fadeMs_ = 0;
  // The worker runs, has its buffer playing, has ended; the channel counts
  // among the pending starts.
  bool workerRuns_ = false;
  bool bufferPlaying_ = false;
  bool workerEnded_ = false;
  bool startPending_ = false;
};
