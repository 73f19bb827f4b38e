// The audio player over the wave-output channels: channels that play a file
// (or a composite description) from a position, a player-wide volume, and
// the playback clock, which runs on the millisecond tick and is pulled
// toward the sound device by a silent channel of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/udThreads2.h"
#include "media/ovAudioSource.h"
#include "media/ovWaveOut.h"
#include "media/udMusic3.h"

// Silence in any format: reads report the full count and write nothing (the
// clock channel's staging memory is zero).
class TDumbSource : public TAudioSource {
 public:
  using TAudioSource::TAudioSource;
  int32_t ReadData(void* buffer, int32_t count) override;
};

// The arithmetic of the playback clock over a 64-bit millisecond tick and
// the device position in milliseconds. For the first 2 s after Start it is
// the tick time; then it is pulled toward the device by 1 ms per read while
// they differ by 10 ms or more, resynchronises after a second without
// reads or after Resync, and never goes backwards.
class TPlaybackClock {
 public:
  void Start(int64_t tick);
  double Read(int64_t tick, int64_t deviceMs);
  // The next read takes the device's position as it is then, without
  // pulling toward it: the device stood still meanwhile.
  void Resync() { ResyncPending = true; }

  int32_t State = 0;  // 0 not started, 1 settling, 2 locked to the device
  int64_t StartTick = 0;
  double Offset = 0;
  double Delta = 0;
  double LastTime = 0;
  bool ResyncPending = false;
};

class TAudioChannel;

class TAudioPlayer : public TMusicPlayer {
 public:
  // sampleRate above 0 replaces the device's rate.
  explicit TAudioPlayer(int32_t sampleRate);
  void Dispose() override;

  bool IsValid() override;
  void SetVolume(float value) override;
  double GetTime() override;
  // Holding pauses the clock channel (the device may then go idle).
  void HoldClock(bool hold) override;
  TRef<TChannel> CreateChannel(const String& fileName, int32_t startMs) override;
  TRef<TChannel> CreateEndingChannel(const String& fileName, int32_t startMs, int64_t silentAtMs,
                                     int32_t fadeMs) override;
  // A composite description, else a decoded file; nil when neither.
  virtual TRef<TAudioSource> CreateSource(const String& fileName, double startMs);

  void AddChannel(TAudioChannel* channel);
  void RemoveChannel(TAudioChannel* channel);

  TRef<TWaveOut> Device;
  TAudioFormat Format;

 private:
  friend class TAudioChannel;
  std::vector<TAudioChannel*> channels_;  // not owned
  TCriticalSection lock_;
  TRef<TWaveOutChannel> clockChannel_;
  // -1: no device; otherwise the clock's state.
  int32_t clockState_ = 0;
  TPlaybackClock clock_;
  bool clockHeld_ = false;
  // The device's positions keep time; else the clock runs on the tick.
  bool deviceKeepsTime_ = true;
};

class TAudioChannel : public TChannel {
 public:
  // silentAtMs >= 0: the sound fades out over fadeMs to silence at that
  // point of the file, also after a stop and a later start.
  TAudioChannel(TAudioPlayer* player, const String& fileName, int32_t startMs, int64_t silentAtMs = -1,
                int32_t fadeMs = 0);
  void Dispose() override;

  TMusicPlayer* GetPlayer() override { return player_.Get(); }
  String GetFileName() override { return fileName_; }
  float GetVolume() override { return volume_; }
  void SetVolume(float value) override;
  int64_t GetLength() override { return length_; }
  int64_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  bool Play() override;
  bool Stop(int32_t fadeMs) override;
  bool IsPlaying() override;
  // Ends the output where it is, without opening the sound again.
  bool Finish(int32_t fadeMs) override;

  void ApplyVolume();
  bool HasOutput() const { return static_cast<bool>(output_); }

 private:
  bool OpenOutputAt(int64_t ms);
  // Fades the output out over fadeMs and waits for its worker; answers
  // whether it was playing.
  bool CloseOutput(int32_t fadeMs);

  TRef<TAudioPlayer> player_;
  String fileName_;
  int64_t startPos_ = 0;
  int64_t length_ = 0;
  const int64_t silentAt_;
  const int32_t endFadeMs_;
  TRef<TWaveOutChannel> output_;
  float volume_ = 1.0f;
};

// The factory installed in MusicPlayerFactory: a player at the device rate.
TRef<TMusicPlayer> CreateMusicPlayer();
