// The abstract music output: a player that opens channels on files and
// keeps the playback clock, its channels, and the process-wide hook through
// which an output player is made.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

class TChannel;

class TMusicPlayer : public TRefObject {
 public:
  using TOpenStreamFunc = std::function<TRef<TStream>(TMusicPlayer* sender, const String& fileName)>;

  virtual bool IsValid() = 0;
  virtual void SetVolume(float value) { Volume = value; }
  // Milliseconds of the playback clock.
  virtual double GetTime() = 0;
  // Lets the playback clock stand (hold) or follow the device again. While
  // it stands the owner needs no device time: an output may stop what keeps
  // its clock (a silent channel playing), so that an idle device does no
  // work; GetTime then runs on the tick, and the clock takes up the device
  // again, without a jump, after the hold. Callers serialise this with
  // GetTime.
  virtual void HoldClock(bool hold) { (void)hold; }
  // A channel on fileName prepared at startMs, or nil.
  virtual TRef<TChannel> CreateChannel(const String& fileName, int32_t startMs) = 0;
  // The same, whose sound fades out over fadeMs to silence at silentAtMs of
  // the file, wherever it plays from: an end placed on its sample, which a
  // stop cannot do (it takes effect where the device has got to). Outputs
  // that cannot place it give a plain channel, whose end is then the
  // caller's stop.
  virtual TRef<TChannel> CreateEndingChannel(const String& fileName, int32_t startMs, int64_t silentAtMs,
                                             int32_t fadeMs) {
    (void)silentAtMs;
    (void)fadeMs;
    return CreateChannel(fileName, startMs);
  }

  // OnOpenStream when assigned, else the file itself; nil when it is not
  // there.
  TRef<TStream> OpenStream(const String& fileName);

  float Volume = 0.0f;
  TOpenStreamFunc OnOpenStream;
};

class TChannel : public TRefObject {
 public:
  virtual TMusicPlayer* GetPlayer() = 0;
  virtual String GetFileName() = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float value) = 0;
  virtual int64_t GetLength() = 0;
  virtual int64_t GetPosition() = 0;
  virtual void SetPosition(int32_t ms) = 0;
  virtual bool Play() = 0;
  virtual bool Stop(int32_t fadeMs) = 0;
  virtual bool IsPlaying() = 0;
  // Stops for good before the channel is let go: fades out over fadeMs
  // like Stop, but prepares nothing to resume from. Answers whether it was
  // playing. Channels without a resume to prepare just stop.
  virtual bool Finish(int32_t fadeMs) { return Stop(fadeMs); }
};

// Makes the output player; callers keep it only when IsValid.
using TMusicPlayerFactoryFunc = std::function<TRef<TMusicPlayer>()>;
TMusicPlayerFactoryFunc& MusicPlayerFactory();
