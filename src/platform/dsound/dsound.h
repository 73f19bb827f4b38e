// The DirectSound subset the audio output calls, over one SDL2 audio device.
//
// One device (44100 Hz, signed 16-bit, stereo, 512-frame callback) is
// opened when the first sound buffer is created, and closed while no buffer
// plays, so that no thread of it wakes (a buffer's play opens it again,
// silence between); SDL's disk driver's device is paused instead, so that
// its file goes on without a restart. Its callback mixes every
// playing buffer, each a ring of the same format, with the buffer's volume
// (hundredths of a decibel, gain 2^(V/600)) and saturates the sum. A
// buffer's cursors count the bytes the device has taken from it in 64 bits:
// the write cursor is where the mixer will read next, and the play cursor
// trails it by what the device still holds (what has been handed over but
// not yet heard), so it stands for the sound being heard.
//
// Without an audio device, or when the device stops calling back, a null
// device takes over: it takes bytes from the playing rings at the device
// rate following CLOCK_MONOTONIC (or a clock a test gives it), mixing them
// only when a sink listens.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace dsound {

using HRESULT = int32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using WORD = uint16_t;
using ULONG = uint32_t;
using HWND = int64_t;

inline constexpr HRESULT DS_OK = 0;
inline constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
inline constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
inline constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
inline constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
inline bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x8;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x8000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
inline constexpr DWORD DSBPLAY_LOOPING = 0x1;
inline constexpr DWORD DSBSTATUS_PLAYING = 0x1;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x4;
inline constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x1;
inline constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;
inline constexpr DWORD DSBSIZE_MIN = 4;
inline constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

// The device format: the only format a buffer may have.
inline constexpr DWORD kDeviceRate = 44100;
inline constexpr WORD kDeviceChannels = 2;
inline constexpr WORD kDeviceBits = 16;
inline constexpr DWORD kDeviceFrameBytes = 4;
inline constexpr DWORD kCallbackFrames = 512;

struct WAVEFORMATEX {
  WORD wFormatTag = 0;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 0;
  WORD cbSize = 0;
};

struct DSBUFFERDESC {
  DWORD dwSize = 0;
  DWORD dwFlags = 0;
  DWORD dwBufferBytes = 0;
  DWORD dwReserved = 0;
  const WAVEFORMATEX* lpwfxFormat = nullptr;
  uint8_t guid3DAlgorithm[16] = {};
};

// The reference count of the layer's objects; Release at 0 frees them.
class IUnknown {
 public:
  IUnknown() = default;
  IUnknown(const IUnknown&) = delete;
  IUnknown& operator=(const IUnknown&) = delete;
  ULONG AddRef();
  ULONG Release();

 protected:
  virtual ~IUnknown() = default;

 private:
  std::atomic<uint32_t> count_{1};
};

struct TRing;

// A secondary buffer: a ring of dwBufferBytes bytes in the device format.
class IDirectSoundBuffer : public IUnknown {
 public:
  // Ring offsets of the play and write cursors (either may be null).
  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor);
  // DSBSTATUS_PLAYING, with DSBSTATUS_LOOPING for looping play.
  HRESULT GetStatus(DWORD* status);
  // Hundredths of a decibel, DSBVOLUME_MIN..DSBVOLUME_MAX; the buffer needs
  // DSBCAPS_CTRLVOLUME.
  HRESULT GetVolume(LONG* volume);
  HRESULT SetVolume(LONG volume);
  // Gives the bytes offset..offset+bytes of the ring as one region, or two
  // when they wrap past its end. DSBLOCK_FROMWRITECURSOR starts at the
  // write cursor, DSBLOCK_ENTIREBUFFER takes the whole ring. The mixer
  // waits while a region is locked, so lock briefly and unlock on the same
  // thread.
  HRESULT Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2, DWORD* bytes2,
               DWORD flags);
  HRESULT Unlock(void* region1, DWORD bytes1, void* region2, DWORD bytes2);
  // Starts playing from the play cursor; DSBPLAY_LOOPING wraps at the end,
  // otherwise the buffer stops there.
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags);
  // Stops; the cursors stay where the sound stopped, and Play resumes there.
  HRESULT Stop();
  // Buffers are never lost here.
  HRESULT Restore();

  // The 64-bit count of bytes heard from this buffer (the play cursor
  // without its wraps). Not part of the DirectSound interface; for tests
  // and for callers that want no wrap accounting.
  uint64_t PlayedBytes();
  // Both cursors as such 64-bit counts, read together: the bytes heard and
  // the bytes the device has taken.
  HRESULT GetPositions64(uint64_t* played, uint64_t* taken);

 private:
  friend class IDirectSound8;
  explicit IDirectSoundBuffer(TRing* ring) : ring_(ring) {}
  ~IDirectSoundBuffer() override;
  TRing* ring_;
  bool locked_ = false;
};
using IDirectSoundBuffer8 = IDirectSoundBuffer;

class IDirectSound8 : public IUnknown {
 public:
  // A buffer in the device format (PCM, 44100 Hz, 16 bits, 2 channels)
  // whose size is a whole number of frames. Opens the audio device when it
  // is the first.
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer);
  // Accepted and ignored: there is no exclusive mode to ask for.
  HRESULT SetCooperativeLevel(HWND window, DWORD level);

 private:
  friend HRESULT DirectSoundCreate8(const void*, IDirectSound8**, void*);
  IDirectSound8() = default;
};
using IDirectSound = IDirectSound8;

// The default output; device must be null (the default device).
HRESULT DirectSoundCreate8(const void* device, IDirectSound8** ds, void* outer);
HRESULT DirectSoundCreate(const void* device, IDirectSound8** ds, void* outer);

// ---- Settings of this layer (start-up and tests)

enum class TOutputMode : uint8_t {
  Auto,  // the SDL audio device; the null device when there is none
  Null,  // the null device only
  Fail,  // no output: DirectSoundCreate8 answers DSERR_NODRIVER
};
// Takes effect when the device is next opened (see ResetDevice).
void SetOutputMode(TOutputMode mode);

// The null device's time in nanoseconds (monotonic). Empty: the process
// clock (ClockNowNs of foundation/ovClock.h: the monotonic clock, or the
// virtual clock a test installed).
using TNullClock = std::function<int64_t()>;
void SetNullClock(TNullClock clock);
// How long the SDL device may go without calling back before the null
// device takes over (the stalled device keeps its thread); 0: the layer's
// 250 ms. For tests on a loaded machine, whose device thread may wait
// longer for the processor.
void SetStallLimitMs(uint32_t ms);
// Receives what the null device mixes, in device frames (interleaved
// stereo). Empty: the null device only moves the cursors.
using TNullSink = std::function<void(const int16_t* samples, uint32_t frames)>;
void SetNullSink(TNullSink sink);

// Recording on the null device: called, with the layer's lock held (it must
// not call the layer), after a buffer was written or began to play while a
// sink listens. Empty: nobody listens.
using TNullFillHook = std::function<void()>;
void SetNullFillHook(TNullFillHook hook);
// Brings the null device up to its clock; then whether every playing buffer
// holds written sound for the next frames device frames (up to its end when
// it does not loop), so that the null device's next mix reads nothing
// stale. True when output is not the null device.
bool NullRingsHold(uint32_t frames);

// Where the sound library's own messages go: ALSA, which SDL's ALSA driver
// loads, writes its errors (a machine without a sound card gets a dozen)
// on standard error. With a sink, each message comes as one line in
// ALSA's own form ("ALSA lib FILE:LINE:(FUNCTION) TEXT"), on the thread
// that opens the device. Set it before the device first opens; left
// nullptr until then (the default), they stay the library's.
using TLibraryMessageSink = void (*)(const char* line);
void SetLibraryMessageSink(TLibraryMessageSink sink);

// Closes the audio device; buffers that still exist keep their cursors and
// continue on the device opened next (by the next buffer creation or
// cursor read). Clears the clock, the sink and the fill hook.
void ResetDevice();
// Whether output goes to the null device now (false before any device).
bool OutputIsNull();
// Whether the output's position keeps time: false while output goes to
// SDL's dummy driver, which has no clock of its own (it sleeps one
// period's time after each call, so every late wake-up of its thread on a
// busy machine is lost for good and its position falls behind the process
// clock); true for a real device, the disk driver (its file is the time
// line of what was heard) and the null device.
bool OutputKeepsTime();
// Whether the SDL device stands idle now: no buffer plays, and it is closed
// (paused for the disk driver). A buffer that reached its end by itself
// makes it idle at the next call on a buffer.
bool DevicePaused();

// Mixes the playing rings into out (frames device frames) as the device
// callback does, advancing their cursors. For the mixing benchmark; the
// device calls the same code.
void MixPlayingRings(int16_t* out, uint32_t frames);

}  // namespace dsound
