// The output device over the DirectSound layer: one looping secondary
// buffer per channel, used as a ring into which the channel's worker pushes
// PCM bytes. The module's start-up makes the device and installs it as the
// default device when DirectSound could be created.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/ovLargeBlocks.h"
#include "foundation/ovString.h"
#include "media/ovWaveOut.h"
#include "platform/dsound/dsound.h"

class TDSWaveOut : public TWaveOut {
 public:
  TDSWaveOut();
  void Dispose() override;
  TRef<TWaveOutBuf> CreateBuffer(const TAudioFormat& format, int32_t bytes) override;
  bool KeepsTime() override;

  dsound::IDirectSound8* DirectSound = nullptr;
};

class TDSWaveOutBuf : public TWaveOutBuf {
 public:
  TDSWaveOutBuf(TWaveOut* owner, const TAudioFormat& format, int32_t bytes);
  // Makes the DirectSound buffer; false when it could not.
  bool Init(dsound::IDirectSound8* ds);
  void Dispose() override;

  float GetVolume() override;
  void SetVolume(float value) override;
  bool Fill() override;
  void Play() override;
  void Stop() override;
  int64_t GetPosition() override;
  int64_t StopWithFade(int32_t fadeMs) override;

  // Bytes the next Fill may push: the ring less what is queued (pushed and
  // not yet played), in whole frames, one frame kept free.
  int32_t FreeBytes();
  // Locks bytes at offset (LastResult, LastError); PushData copies into the
  // ring at WritePos.
  bool PushData(const uint8_t* data, int32_t count);
  bool IsBroken() const { return broken_; }

  dsound::WAVEFORMATEX WaveFormat;
  dsound::IDirectSoundBuffer* DSBuffer = nullptr;
  bool IsPlaying = false;
  float CachedVolume = -1.0f;
  uint32_t WritePos = 0;
  // From the pool of blocks, as the ring is.
  TPooledBytes Staging;
  uint32_t LastPlayCursor = 0;
  int64_t WrapBytes = 0;
  int32_t LastResult = 0;
  String LastError;
  // Bytes pushed since creation.
  int64_t Written = 0;

 private:
  // Both cursors in 64 bits (bytes heard, bytes taken by the device).
  bool ReadCursors(int64_t& play, int64_t& write);
  bool LockRegion(uint32_t offset, uint32_t bytes, void*& p1, uint32_t& n1, void*& p2, uint32_t& n2);
  // After ten failed pushes the channel gets no more refills.
  bool broken_ = false;
};

// The text of a lock failure as the log shows it.
String DSErrorText(int32_t result);
