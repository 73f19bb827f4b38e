#include "media/winWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/SysLock.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "foundation/udTypes.h"

using namespace dsound;

namespace {

// Buffer flags: position reads as on current hardware, audible without the
// focus, volume control, mixed in software.
constexpr DWORD kBufferFlags =
    DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
constexpr int kPushAttempts = 10;
// Play retries a lost buffer; the layer never loses one, so the loop is a
// guard and is bounded.
constexpr int kRestoreAttempts = 100;

}  // namespace

String DSErrorText(int32_t result) {
  switch (static_cast<uint32_t>(result)) {
    case 0x80070057u:
      return u"DSERR_INVALIDPARAM";
    case 0x88780032u:
      return u"DSERR_INVALIDCALL";
    case 0x88780046u:
      return u"DSERR_PRIOLEVELNEEDED";
    case 0x88780096u:
      return u"DSERR_BUFFERLOST";
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(result));
      return u"Unknown DSERR_ERROR = $" + FromUTF8(hex);
    }
  }
}

// ---- TDSWaveOut

TDSWaveOut::TDSWaveOut() {
  IDirectSound8* ds = nullptr;
  if (FAILED(DirectSoundCreate8(nullptr, &ds, nullptr)) || !ds) {
    ds = nullptr;
    if (FAILED(DirectSoundCreate(nullptr, &ds, nullptr))) ds = nullptr;
  }
  DirectSound = ds;
  // The result does not matter: there is no exclusive mode here.
  if (DirectSound) DirectSound->SetCooperativeLevel(0, DSSCL_PRIORITY);
}

void TDSWaveOut::Dispose() {
  if (DirectSound) std::exchange(DirectSound, nullptr)->Release();
  TWaveOut::Dispose();
}

bool TDSWaveOut::KeepsTime() { return dsound::OutputKeepsTime(); }

TRef<TWaveOutBuf> TDSWaveOut::CreateBuffer(const TAudioFormat& format, int32_t bytes) {
  if (!DirectSound) return nullptr;
  TRef<TDSWaveOutBuf> buffer = MakeRef<TDSWaveOutBuf>(this, format, bytes);
  if (!buffer->Init(DirectSound)) return nullptr;
  return buffer;
}

// ---- TDSWaveOutBuf

TDSWaveOutBuf::TDSWaveOutBuf(TWaveOut* owner, const TAudioFormat& format, int32_t bytes)
    : TWaveOutBuf(owner, format, bytes) {}

bool TDSWaveOutBuf::Init(IDirectSound8* ds) {
  CachedVolume = -1.0f;
  if (BufferBytes <= 0 || FrameBytes <= 0) return false;
  try {
    Staging = TPooledBytes(static_cast<size_t>(BufferBytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  WaveFormat.wFormatTag = WAVE_FORMAT_PCM;
  WaveFormat.nChannels = static_cast<WORD>(Format.Channels);
  WaveFormat.nSamplesPerSec = static_cast<DWORD>(Format.SampleRate);
  WaveFormat.nAvgBytesPerSec = static_cast<DWORD>(Format.SampleRate * Format.Channels * Format.BitsPerSample / 8);
  WaveFormat.nBlockAlign = 4;
  WaveFormat.wBitsPerSample = static_cast<WORD>(Format.BitsPerSample);
  WaveFormat.cbSize = 0;
  DSBUFFERDESC desc;
  desc.dwSize = sizeof desc;
  desc.dwFlags = kBufferFlags;
  desc.dwBufferBytes = static_cast<DWORD>(BufferBytes);
  desc.lpwfxFormat = &WaveFormat;
  return ds->CreateSoundBuffer(&desc, &DSBuffer, nullptr) == DS_OK;
}

void TDSWaveOutBuf::Dispose() {
  if (DSBuffer) {
    Stop();
    std::exchange(DSBuffer, nullptr)->Release();
  }
  TWaveOutBuf::Dispose();
}

float TDSWaveOutBuf::GetVolume() {
  if (CachedVolume >= 0) return CachedVolume;
  LONG v = 0;
  if (FAILED(DSBuffer->GetVolume(&v))) return 0;
  if (v >= 0) {
    CachedVolume = 1.0f;
  } else if (v <= DSBVOLUME_MIN) {
    CachedVolume = 0.0f;
  } else {
    CachedVolume = static_cast<float>(std::exp2(v / 600.0));
  }
  return CachedVolume;
}

void TDSWaveOutBuf::SetVolume(float value) {
  // NaN is not in range either.
  const float x = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
  CachedVolume = x;
  LONG level = DSBVOLUME_MIN;
  if (x > 0.0f) level = std::clamp<int32_t>(RoundHalfEven32(-600.0 * std::log2(1.0 / x)), DSBVOLUME_MIN, 0);
  DSBuffer->SetVolume(level);
}

void TDSWaveOutBuf::Play() {
  if (IsPlaying) return;
  for (int i = 0; i < kRestoreAttempts && DSBuffer->Play(0, 0, DSBPLAY_LOOPING) == DSERR_BUFFERLOST; ++i) {
    DSBuffer->Restore();
    SysSleep(10);
  }
  IsPlaying = true;
}

void TDSWaveOutBuf::Stop() {
  if (!IsPlaying) return;
  DSBuffer->Stop();
  IsPlaying = false;
}

bool TDSWaveOutBuf::ReadCursors(int64_t& play, int64_t& write) {
  // The layer counts both cursors in 64 bits: a worker that was held up
  // for longer than the ring lasts still knows where the device is, which
  // counting the play cursor's wraps cannot tell.
  uint64_t played = 0, taken = 0;
  if (FAILED(DSBuffer->GetPositions64(&played, &taken))) return false;
  LastPlayCursor = static_cast<uint32_t>(played % static_cast<uint64_t>(BufferBytes));
  WrapBytes = static_cast<int64_t>(played) - LastPlayCursor;
  play = static_cast<int64_t>(played);
  write = static_cast<int64_t>(taken);
  return true;
}

int64_t TDSWaveOutBuf::GetPosition() {
  int64_t play = 0, write = 0;
  if (!ReadCursors(play, write)) return WrapBytes + LastPlayCursor;
  return play;
}

int32_t TDSWaveOutBuf::FreeBytes() {
  int64_t play = 0, write = 0;
  if (!ReadCursors(play, write)) return 0;
  if (Written < write) {
    // The device took more than was pushed: go on at its write cursor
    // rather than a ring behind it.
    Written = (write + FrameBytes - 1) / FrameBytes * FrameBytes;
    WritePos = static_cast<uint32_t>(Written % BufferBytes);
  }
  const int64_t queued = Written - play;
  int64_t free = (BufferBytes - queued) / FrameBytes * FrameBytes;
  if (free <= FrameBytes) return 0;
  if (free + FrameBytes > BufferBytes) return static_cast<int32_t>(free - FrameBytes);
  return static_cast<int32_t>(free);
}

bool TDSWaveOutBuf::LockRegion(uint32_t offset, uint32_t bytes, void*& p1, uint32_t& n1, void*& p2, uint32_t& n2) {
  DWORD l1 = 0, l2 = 0;
  p1 = p2 = nullptr;
  LastResult = DSBuffer->Lock(offset, bytes, &p1, &l1, &p2, &l2, 0);
  n1 = l1;
  n2 = l2;
  if (FAILED(LastResult)) {
    LastError = DSErrorText(LastResult);
    return false;
  }
  return true;
}

bool TDSWaveOutBuf::PushData(const uint8_t* data, int32_t count) {
  LastResult = 0;
  LastError.clear();
  void* p1 = nullptr;
  void* p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (!LockRegion(WritePos, static_cast<uint32_t>(count), p1, n1, p2, n2)) return false;
  const uint32_t first = std::min<uint32_t>(n1, static_cast<uint32_t>(count));
  std::memcpy(p1, data, first);
  if (first < static_cast<uint32_t>(count) && p2)
    std::memcpy(p2, data + first, std::min<uint32_t>(n2, static_cast<uint32_t>(count) - first));
  WritePos += static_cast<uint32_t>(count);
  if (WritePos >= static_cast<uint32_t>(BufferBytes)) WritePos -= BufferBytes;
  Written += count;
  DSBuffer->Unlock(p1, n1, p2, n2);
  return true;
}

bool TDSWaveOutBuf::Fill() {
  if (!OnNeedData || broken_) return false;
  const int32_t n = FreeBytes();
  if (n <= 0) return true;
  const int32_t got = std::min(OnNeedData(Staging.data(), n), n);
  if (got < 1) return false;
  for (int attempt = 1; !PushData(Staging.data(), got); ++attempt) {
    if (attempt >= kPushAttempts) {
      // Logged, not raised: this runs on the channel's worker. The
      // channel gets no more refills.
      LogWriteHook(u"TDSWaveOutBuf.PushData Error " + LastError);
      broken_ = true;
      return false;
    }
    SysSleep(10);
  }
  return true;
}

int64_t TDSWaveOutBuf::StopWithFade(int32_t fadeMs) {
  if (fadeMs < 1) return GetPosition();
  if (!Fill()) return GetPosition();
  int64_t play = 0, write = 0;
  if (!ReadCursors(play, write)) return -1;
  // The first whole frame the device has not taken: the queued bytes from
  // there on may still be changed.
  const int64_t startAt = (write + FrameBytes - 1) / FrameBytes * FrameBytes;
  const uint32_t start = static_cast<uint32_t>(startAt % BufferBytes);
  const int64_t len = std::clamp<int64_t>(Written - startAt, 0, BufferBytes);
  const int64_t fadeBytes = int64_t{fadeMs} * Format.SampleRate * FrameBytes / 1000;
  if (len > 0) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    uint32_t n1 = 0, n2 = 0;
    if (!LockRegion(start, static_cast<uint32_t>(len), p1, n1, p2, n2)) return play;
    int64_t level = 0x40000000;
    const int64_t step = std::max<int64_t>(int64_t{0x40000000} * 2000 / (int64_t{fadeMs} * Format.SampleRate * FrameBytes), 1);
    auto ramp = [&](void* region, uint32_t bytes) {
      const uint32_t count = bytes / 2;
      for (uint32_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, static_cast<uint8_t*>(region) + 2 * i, 2);
        if (level > 0) {
          s = static_cast<int16_t>((level >> 16) * s / 16384);
          level -= step;
        } else {
          s = 0;
        }
        std::memcpy(static_cast<uint8_t*>(region) + 2 * i, &s, 2);
      }
    };
    ramp(p1, n1);
    if (n1 < len && p2) ramp(p2, n2);
    DSBuffer->Unlock(p1, n1, p2, n2);
  }
  // The faded sound ends a fade's length after the first byte not yet
  // taken by the device (the play cursor trails that byte).
  return startAt + fadeBytes;
}

namespace {

// Start-up: the device, installed as the default one when DirectSound is
// there.
const bool kInstalled = [] {
  BeginTimePeriod(1);
  TRef<TDSWaveOut> device = MakeRef<TDSWaveOut>();
  if (device->DirectSound) SetDefaultWaveOut(device);
  return true;
}();

}  // namespace
