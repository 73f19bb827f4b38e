#include "platform/dsound/dsound.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "foundation/ovClock.h"
#include "foundation/ovLargeBlocks.h"

namespace dsound {

// Frees a ring's samples to the pool they came from.
struct TPooledSamples {
  size_t bytes = 0;
  void operator()(int16_t* p) const noexcept { FreePooledBlock(p, bytes); }
};

// One buffer's ring and cursors; guarded by the device mutex.
struct TRing {
  // From the pool of blocks: a seek opens a dozen rings at once, and fresh
  // memory for each would be faulted in 4 KiB at a time.
  std::unique_ptr<int16_t[], TPooledSamples> data;
  uint32_t size = 0;  // bytes, a whole number of frames
  bool ctrlVolume = false;
  LONG volume = 0;
  int32_t gain = 65536;  // 2^(volume/600) with 16 fraction bits
  bool playing = false;
  bool looping = false;
  uint64_t taken = 0;      // bytes the mixer has taken (the write cursor)
  uint64_t playBase = 0;   // taken when play began
  uint64_t lastHeard = 0;  // the play cursor last answered
  // The end of the sound written (a 64-bit byte count like taken), from the
  // regions unlocked; and the ring offset of the region locked now.
  uint64_t held = 0;
  uint32_t lockOffset = 0;
};

namespace {

// The device stops being trusted after this long without a callback
// (ten callback periods); SetStallLimitMs changes it.
constexpr int64_t kStallNs = 250'000'000;
std::atomic<int64_t> stallNs{kStallNs};

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Frames of the device rate in ns nanoseconds (ns >= 0).
uint64_t FramesOfNs(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * kDeviceRate / 1'000'000'000u);
}

enum class TState : uint8_t { Closed, Sdl, Null };

struct TDevice {
  std::recursive_mutex mutex;
  std::vector<TRing*> rings;
  TOutputMode mode = TOutputMode::Auto;
  TState state = TState::Closed;
  // The SDL device, its generation (the callback's user data, so that a
  // late callback of a closed device mixes nothing) and its last callback.
  SDL_AudioDeviceID sdlId = 0;
  bool sdlAudioInited = false;
  uintptr_t generation = 0;
  int64_t lastCallbackNs = 0;
  uint32_t lastCallbackFrames = 0;
  // The null device: frames due follow its clock from the base.
  TNullClock clock;
  TNullSink sink;
  TNullFillHook fillHook;
  int64_t nullBaseNs = 0;
  uint64_t nullBaseFrames = 0;
  // Frames taken by whichever device, in total.
  uint64_t deviceFrames = 0;
  // The SDL device stands idle: no ring plays. An idle device is closed
  // (sdlId 0), since SDL's thread of a paused device still wakes every
  // period; only the disk driver's stays open and paused (keepIdleOpen),
  // since a new device would start its file again and the file is the
  // timeline of all that was heard. Going idle and back go one at a time
  // under pauseMutex, which is taken before the mutex and never by the audio
  // thread: SDL's pause and close wait for a callback that may be waiting
  // for the mutex.
  bool paused = false;
  bool keepIdleOpen = false;
  // SDL's dummy driver: a device whose position does not keep time.
  bool dummyDriver = false;
  std::mutex pauseMutex;

  // Without a clock of its own the null device follows the process clock,
  // so a test's virtual clock drives it too.
  int64_t NullNow() const { return clock ? clock() : ClockNowNs(); }
};

// Buffer regions the calling thread holds locked (each holds the mutex).
thread_local int32_t tRegionsHeld = 0;

// Never destroyed: a late callback of the audio thread may still reach it
// while the process exits.
TDevice& Dev() {
  static TDevice* device = new TDevice;
  return *device;
}

void AdvanceRing(TRing& r, uint64_t bytes) {
  if (r.looping) {
    r.taken += bytes;
    return;
  }
  const uint64_t toEnd = r.size - r.taken % r.size;
  if (bytes >= toEnd) {
    r.taken += toEnd;
    r.playing = false;
    r.lastHeard = r.taken;
  } else {
    r.taken += bytes;
  }
}

void MixRing(TRing& r, int32_t* acc, uint32_t frames) {
  const uint32_t bytes = frames * kDeviceFrameBytes;
  uint32_t done = 0;
  while (done < bytes && r.playing) {
    const uint32_t pos = static_cast<uint32_t>(r.taken % r.size);
    const uint32_t n = std::min(bytes - done, r.size - pos);
    const int16_t* s = r.data.get() + pos / 2;
    int32_t* a = acc + done / 2;
    const uint32_t count = n / 2;
    const int32_t g = r.gain;
    if (g == 65536) {
      for (uint32_t i = 0; i < count; ++i) a[i] += s[i];
    } else if (g != 0) {
      for (uint32_t i = 0; i < count; ++i) a[i] += (s[i] * g) >> 16;
    }
    done += n;
    AdvanceRing(r, n);
  }
}

// The mixer: called with the mutex held; no allocation.
void MixLocked(TDevice& d, int16_t* out, uint32_t frames) {
  int32_t acc[kCallbackFrames * kDeviceChannels];
  while (frames > 0) {
    const uint32_t n = std::min(frames, kCallbackFrames);
    std::memset(acc, 0, sizeof(int32_t) * n * kDeviceChannels);
    for (TRing* r : d.rings) {
      if (r->playing) MixRing(*r, acc, n);
    }
    for (uint32_t i = 0; i < n * kDeviceChannels; ++i) {
      out[i] = static_cast<int16_t>(std::clamp<int32_t>(acc[i], -32768, 32767));
    }
    out += n * kDeviceChannels;
    frames -= n;
  }
}

void Callback(void* userdata, Uint8* stream, int len) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  const uint32_t frames = static_cast<uint32_t>(len) / kDeviceFrameBytes;
  if (d.state != TState::Sdl || d.generation != reinterpret_cast<uintptr_t>(userdata)) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  MixLocked(d, reinterpret_cast<int16_t*>(stream), frames);
  d.deviceFrames += frames;
  d.lastCallbackNs = MonotonicNs();
  d.lastCallbackFrames = frames;
}

void StartNull(TDevice& d) {
  d.state = TState::Null;
  d.nullBaseNs = d.NullNow();
  d.nullBaseFrames = d.deviceFrames;
}

std::atomic<TLibraryMessageSink> libraryMessageSink{nullptr};

using TAlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
using TAlsaSetErrorHandler = int (*)(TAlsaErrorHandler handler);
using TAlsaStrError = const char* (*)(int err);
using TAlsaLocalHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt,
                                   va_list args);
using TAlsaSetLocalHandler = TAlsaLocalHandler (*)(TAlsaLocalHandler handler);
std::atomic<TAlsaStrError> alsaStrError{nullptr};
std::atomic<TAlsaSetLocalHandler> alsaSetLocal{nullptr};

// ALSA's message as its own handler writes it, handed to the sink. As in
// that handler, a handler the library set for the calling thread (to keep
// the probing of device names quiet) takes the message instead.
void AlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  if (const TAlsaSetLocalHandler setLocal = alsaSetLocal.load()) {
    const TAlsaLocalHandler local = setLocal(nullptr);
    setLocal(local);
    if (local) {
      va_list args;
      va_start(args, fmt);
      local(file, line, function, err, fmt, args);
      va_end(args);
      return;
    }
  }
  const TLibraryMessageSink sink = libraryMessageSink.load();
  if (!sink) return;
  char text[1024];
  int n = std::snprintf(text, sizeof text, "ALSA lib %s:%i:(%s) ", file ? file : "", line, function ? function : "");
  if (n < 0) return;
  size_t used = std::min(static_cast<size_t>(n), sizeof text - 1);
  if (fmt) {
    va_list args;
    va_start(args, fmt);
    n = std::vsnprintf(text + used, sizeof text - used, fmt, args);
    va_end(args);
    if (n > 0) used = std::min(used + static_cast<size_t>(n), sizeof text - 1);
  }
  if (const TAlsaStrError strError = alsaStrError.load(); err != 0 && strError)
    std::snprintf(text + used, sizeof text - used, ": %s", strError(err));
  sink(text);
}

// SDL loads ALSA by name when its ALSA driver starts and unloads it when
// audio closes; the library loaded here first is the same one, and stays
// loaded, so the handler set on it outlives SDL's use. Only when SDL may
// choose ALSA at all.
void RouteAlsaMessages() {
  static std::atomic<bool> routed{false};
  if (routed.load() || !libraryMessageSink.load()) return;
  if (const char* drivers = SDL_getenv("SDL_AUDIODRIVER"); drivers && *drivers && !std::strstr(drivers, "alsa")) return;
  if (routed.exchange(true)) return;
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!alsa) return;
  alsaStrError.store(reinterpret_cast<TAlsaStrError>(dlsym(alsa, "snd_strerror")));
  alsaSetLocal.store(reinterpret_cast<TAlsaSetLocalHandler>(dlsym(alsa, "snd_lib_error_set_local")));
  if (auto set = reinterpret_cast<TAlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&AlsaMessage);
}

bool OpenSdl(TDevice& d) {
  if (!d.sdlAudioInited) {
    RouteAlsaMessages();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    d.sdlAudioInited = true;
  }
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kDeviceRate);
  want.format = AUDIO_S16SYS;
  want.channels = kDeviceChannels;
  want.samples = kCallbackFrames;
  want.callback = Callback;
  want.userdata = reinterpret_cast<void*>(++d.generation);
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) return false;
  d.sdlId = id;
  d.state = TState::Sdl;
  d.lastCallbackNs = MonotonicNs();
  d.lastCallbackFrames = 0;
  d.paused = false;
  const char* driver = SDL_GetCurrentAudioDriver();
  d.keepIdleOpen = driver && std::strcmp(driver, "disk") == 0;
  d.dummyDriver = driver && std::strcmp(driver, "dummy") == 0;
  // Opened paused, it calls back only from here: the mutex held by the
  // caller cannot stand in the way of this call.
  SDL_PauseAudioDevice(id, 0);
  return true;
}

void EnsureOpen(TDevice& d) {
  if (d.state != TState::Closed) return;
  if (d.mode == TOutputMode::Auto && OpenSdl(d)) return;
  StartNull(d);
}

// Brings the cursors up to now: the null device takes what its clock says
// is due; a device that stopped calling back is replaced by the null device.
void Service(TDevice& d) {
  if (d.state == TState::Closed) EnsureOpen(d);
  if (d.state == TState::Sdl) {
    // A paused device calls back no more, and nothing plays to take.
    if (d.paused || MonotonicNs() - d.lastCallbackNs <= stallNs.load()) return;
    // The stalled device keeps its thread (closing it could wait on it);
    // its callbacks mix nothing from now on.
    ++d.generation;
    StartNull(d);
  }
  const uint64_t target = d.nullBaseFrames + FramesOfNs(d.NullNow() - d.nullBaseNs);
  if (target <= d.deviceFrames) return;
  const uint64_t due = target - d.deviceFrames;
  d.deviceFrames = target;
  if (d.sink) {
    int16_t out[kCallbackFrames * kDeviceChannels];
    for (uint64_t left = due; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kCallbackFrames));
      MixLocked(d, out, n);
      d.sink(out, n);
      left -= n;
    }
    return;
  }
  for (TRing* r : d.rings) {
    if (r->playing) AdvanceRing(*r, due * kDeviceFrameBytes);
  }
}

// Closes the SDL device when no ring plays, so that no thread of it wakes
// (the disk driver's is paused instead), and opens it again, or resumes it,
// when one does. Called without the mutex; a thread holding a locked region
// leaves it to the next call.
void UpdatePause(TDevice& d) {
  if (tRegionsHeld > 0) return;
  std::lock_guard<std::mutex> order(d.pauseMutex);
  SDL_AudioDeviceID pauseId = 0, resumeId = 0, closeId = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(d.mutex);
    if (d.state != TState::Sdl) return;
    const bool pause = std::none_of(d.rings.begin(), d.rings.end(), [](const TRing* r) { return r->playing; });
    if (pause == d.paused) return;
    d.paused = pause;
    if (pause && d.keepIdleOpen) {
      pauseId = d.sdlId;
    } else if (pause) {
      // A late callback of the closing device mixes nothing.
      closeId = std::exchange(d.sdlId, 0);
      ++d.generation;
    } else if (d.sdlId == 0) {
      // A new device; without one the null device plays from now on.
      if (!OpenSdl(d)) StartNull(d);
      return;
    } else {
      // The stall watch starts again from the resume.
      d.lastCallbackNs = MonotonicNs();
      d.lastCallbackFrames = 0;
      resumeId = d.sdlId;
    }
  }
  if (closeId != 0) SDL_CloseAudioDevice(closeId);
  if (pauseId != 0) SDL_PauseAudioDevice(pauseId, 1);
  if (resumeId != 0) SDL_PauseAudioDevice(resumeId, 0);
}

// Declared before a call's lock: brings the device's pause up to date once
// the lock is let go.
struct TPauseCheck {
  TDevice& d;
  ~TPauseCheck() { UpdatePause(d); }
};

// The play cursor (64-bit): the write cursor less what the device still
// holds, never before the start of play and never backwards.
uint64_t Heard(TDevice& d, TRing& r) {
  if (!r.playing) return r.taken;
  uint64_t h = r.taken;
  if (d.state == TState::Sdl) {
    const uint64_t elapsed = FramesOfNs(MonotonicNs() - d.lastCallbackNs);
    const uint64_t lag = d.lastCallbackFrames > elapsed ? d.lastCallbackFrames - elapsed : 0;
    const uint64_t lagBytes = lag * kDeviceFrameBytes;
    h = h > lagBytes ? h - lagBytes : 0;
  }
  h = std::max({h, r.playBase, r.lastHeard});
  r.lastHeard = h;
  return h;
}

int32_t GainOf(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0;
  if (volume >= 0) return 65536;
  return static_cast<int32_t>(std::exp2(volume / 600.0) * 65536.0 + 0.5);
}

}  // namespace

// ---- IUnknown

ULONG IUnknown::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG IUnknown::Release() {
  const uint32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

// ---- IDirectSoundBuffer

IDirectSoundBuffer::~IDirectSoundBuffer() {
  TDevice& d = Dev();
  if (locked_) --tRegionsHeld;
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (locked_) d.mutex.unlock();
  d.rings.erase(std::remove(d.rings.begin(), d.rings.end(), ring_), d.rings.end());
  delete ring_;
}

HRESULT IDirectSoundBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
  TDevice& d = Dev();
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  Service(d);
  if (playCursor) *playCursor = static_cast<DWORD>(Heard(d, *ring_) % ring_->size);
  if (writeCursor) *writeCursor = static_cast<DWORD>(ring_->taken % ring_->size);
  return DS_OK;
}

uint64_t IDirectSoundBuffer::PlayedBytes() {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  Service(d);
  return Heard(d, *ring_);
}

HRESULT IDirectSoundBuffer::GetPositions64(uint64_t* played, uint64_t* taken) {
  TDevice& d = Dev();
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  Service(d);
  if (played) *played = Heard(d, *ring_);
  if (taken) *taken = ring_->taken;
  return DS_OK;
}

HRESULT IDirectSoundBuffer::GetStatus(DWORD* status) {
  if (!status) return DSERR_INVALIDPARAM;
  TDevice& d = Dev();
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  Service(d);
  *status = ring_->playing ? DSBSTATUS_PLAYING | (ring_->looping ? DSBSTATUS_LOOPING : 0) : 0;
  return DS_OK;
}

HRESULT IDirectSoundBuffer::GetVolume(LONG* volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (!ring_->ctrlVolume) return DSERR_CONTROLUNAVAIL;
  *volume = ring_->volume;
  return DS_OK;
}

HRESULT IDirectSoundBuffer::SetVolume(LONG volume) {
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (!ring_->ctrlVolume) return DSERR_CONTROLUNAVAIL;
  ring_->volume = volume;
  ring_->gain = GainOf(volume);
  return DS_OK;
}

HRESULT IDirectSoundBuffer::Lock(DWORD offset, DWORD bytes, void** region1, DWORD* bytes1, void** region2,
                                 DWORD* bytes2, DWORD flags) {
  if (!region1 || !bytes1) return DSERR_INVALIDPARAM;
  TDevice& d = Dev();
  std::unique_lock<std::recursive_mutex> guard(d.mutex);
  if (locked_) return DSERR_INVALIDCALL;
  TRing& r = *ring_;
  if (flags & DSBLOCK_FROMWRITECURSOR) {
    Service(d);
    offset = static_cast<DWORD>(r.taken % r.size);
  }
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = r.size;
  if (offset >= r.size || bytes == 0 || bytes > r.size) return DSERR_INVALIDPARAM;
  uint8_t* base = reinterpret_cast<uint8_t*>(r.data.get());
  const DWORD first = std::min(bytes, r.size - offset);
  *region1 = base + offset;
  *bytes1 = first;
  if (region2) *region2 = first < bytes ? base : nullptr;
  if (bytes2) *bytes2 = first < bytes && region2 ? bytes - first : 0;
  r.lockOffset = offset;
  // The mixer waits until Unlock: it never reads bytes being written.
  locked_ = true;
  ++tRegionsHeld;
  guard.release();
  return DS_OK;
}

HRESULT IDirectSoundBuffer::Unlock(void*, DWORD bytes1, void*, DWORD bytes2) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (!locked_) return DSERR_INVALIDCALL;
  locked_ = false;
  // The region written lies at or after the write cursor, less than a ring
  // ahead of it.
  TRing& r = *ring_;
  const uint64_t cursor = r.taken % r.size;
  const uint64_t start = r.taken + (r.lockOffset + r.size - cursor) % r.size;
  const uint64_t end = start + std::min<uint64_t>(uint64_t{bytes1} + bytes2, r.size);
  if (end > r.held) r.held = end;
  if (d.sink && d.fillHook) d.fillHook();
  --tRegionsHeld;
  d.mutex.unlock();  // the level Lock kept
  return DS_OK;
}

HRESULT IDirectSoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  TDevice& d = Dev();
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  Service(d);
  TRing& r = *ring_;
  r.looping = (flags & DSBPLAY_LOOPING) != 0;
  if (!r.playing) {
    r.playing = true;
    r.playBase = r.taken;
    r.lastHeard = r.taken;
    if (d.sink && d.fillHook) d.fillHook();
  }
  return DS_OK;
}

HRESULT IDirectSoundBuffer::Stop() {
  TDevice& d = Dev();
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  Service(d);
  TRing& r = *ring_;
  if (r.playing) {
    // What was handed over but not heard is given back: play resumes at
    // the sound that was heard last.
    const uint64_t h = Heard(d, r);
    r.playing = false;
    r.taken = h;
    r.lastHeard = h;
  }
  return DS_OK;
}

HRESULT IDirectSoundBuffer::Restore() { return DS_OK; }

// ---- IDirectSound8

HRESULT IDirectSound8::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (!desc || outer || desc->dwSize != sizeof(DSBUFFERDESC) || !desc->lpwfxFormat) return DSERR_INVALIDPARAM;
  const WAVEFORMATEX& f = *desc->lpwfxFormat;
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels != kDeviceChannels || f.nSamplesPerSec != kDeviceRate ||
      f.wBitsPerSample != kDeviceBits || f.nBlockAlign != kDeviceFrameBytes ||
      f.nAvgBytesPerSec != kDeviceRate * kDeviceFrameBytes)
    return DSERR_BADFORMAT;
  const DWORD size = desc->dwBufferBytes;
  if (size < DSBSIZE_MIN || size > DSBSIZE_MAX || size % kDeviceFrameBytes != 0) return DSERR_INVALIDPARAM;
  auto ring = std::make_unique<TRing>();
  ring->data = std::unique_ptr<int16_t[], TPooledSamples>(static_cast<int16_t*>(AllocPooledBlock(size)),
                                                          TPooledSamples{size});
  if (!ring->data) return DSERR_OUTOFMEMORY;
  ring->size = size;
  ring->ctrlVolume = (desc->dwFlags & DSBCAPS_CTRLVOLUME) != 0;
  TDevice& d = Dev();
  TPauseCheck check{d};
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  EnsureOpen(d);
  d.rings.push_back(ring.get());
  *buffer = new IDirectSoundBuffer(ring.release());
  return DS_OK;
}

HRESULT IDirectSound8::SetCooperativeLevel(HWND, DWORD) { return DS_OK; }

HRESULT DirectSoundCreate8(const void* device, IDirectSound8** ds, void* outer) {
  if (!ds) return DSERR_INVALIDPARAM;
  *ds = nullptr;
  if (outer) return DSERR_INVALIDPARAM;
  TDevice& d = Dev();
  {
    std::lock_guard<std::recursive_mutex> guard(d.mutex);
    if (d.mode == TOutputMode::Fail || device) return DSERR_NODRIVER;
  }
  *ds = new IDirectSound8();
  return DS_OK;
}

HRESULT DirectSoundCreate(const void* device, IDirectSound8** ds, void* outer) {
  return DirectSoundCreate8(device, ds, outer);
}

// ---- Settings

void SetOutputMode(TOutputMode mode) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  d.mode = mode;
}

void SetNullClock(TNullClock clock) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (d.state == TState::Null) Service(d);
  d.clock = std::move(clock);
  if (d.state == TState::Null) StartNull(d);
}

void SetStallLimitMs(uint32_t ms) { stallNs.store(ms == 0 ? kStallNs : int64_t{ms} * 1'000'000); }

void SetLibraryMessageSink(TLibraryMessageSink sink) { libraryMessageSink = sink; }

void SetNullSink(TNullSink sink) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (d.state == TState::Null) Service(d);
  d.sink = std::move(sink);
}

void SetNullFillHook(TNullFillHook hook) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  d.fillHook = std::move(hook);
}

bool NullRingsHold(uint32_t frames) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (d.state != TState::Null) return true;
  Service(d);
  for (const TRing* r : d.rings) {
    if (!r->playing) continue;
    uint64_t need = uint64_t{frames} * kDeviceFrameBytes;
    // Play that does not loop ends at the end of the ring.
    if (!r->looping) need = std::min<uint64_t>(need, r->size - r->taken % r->size);
    if (r->held < r->taken + need) return false;
  }
  return true;
}

void ResetDevice() {
  TDevice& d = Dev();
  std::lock_guard<std::mutex> order(d.pauseMutex);
  SDL_AudioDeviceID id = 0;
  bool quit = false;
  {
    std::lock_guard<std::recursive_mutex> guard(d.mutex);
    if (d.state == TState::Null) Service(d);
    id = d.sdlId;
    quit = d.sdlAudioInited;
    d.sdlId = 0;
    d.paused = false;
    d.keepIdleOpen = false;
    d.sdlAudioInited = false;
    ++d.generation;
    d.state = TState::Closed;
    d.clock = nullptr;
    d.sink = nullptr;
    d.fillHook = nullptr;
  }
  // Outside the lock: closing waits for a callback that may be waiting
  // for the lock.
  if (id != 0) SDL_CloseAudioDevice(id);
  if (quit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool OutputIsNull() {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (d.state == TState::Sdl) Service(d);
  return d.state == TState::Null;
}

bool OutputKeepsTime() {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  if (d.state == TState::Sdl) Service(d);
  return d.state != TState::Sdl || !d.dummyDriver;
}

bool DevicePaused() {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  return d.state == TState::Sdl && d.paused;
}

void MixPlayingRings(int16_t* out, uint32_t frames) {
  TDevice& d = Dev();
  std::lock_guard<std::recursive_mutex> guard(d.mutex);
  MixLocked(d, out, frames);
}

}  // namespace dsound
