// The device callback's mix: 16 (and 1) playing rings of two seconds, each with its
// own volume, mixed into one 1024-frame period (23.2 ms of sound). The
// budget is 1 % of the period: 0.25 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dsound/dsound.h"

using namespace dsound;

namespace {

void BM_MixRings(benchmark::State& state) {
  const int rings = static_cast<int>(state.range(0));
  ResetDevice();
  SetOutputMode(TOutputMode::Null);
  SetNullClock([] { return int64_t{0}; });  // the null device stands still
  IDirectSound8* ds = nullptr;
  if (DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK) {
    state.SkipWithError("no DirectSound");
    return;
  }
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.nAvgBytesPerSec = 176400;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  std::vector<IDirectSoundBuffer*> buffers;
  uint32_t x = 1;
  for (int i = 0; i < rings; ++i) {
    DSBUFFERDESC desc;
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = 352800;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    ds->CreateSoundBuffer(&desc, &b, nullptr);
    void* p = nullptr;
    DWORD n = 0;
    b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
    auto* s = static_cast<int16_t*>(p);
    for (DWORD k = 0; k < n / 2; ++k) {
      x = x * 1664525u + 1013904223u;
      s[k] = static_cast<int16_t>(x >> 16);
    }
    b->Unlock(p, n, nullptr, 0);
    b->SetVolume(i == 0 ? 0 : -100 * i);  // one at full volume, the others scaled
    b->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(b);
  }
  std::vector<int16_t> out(kCallbackFrames * 2);
  for (auto _ : state) {
    MixPlayingRings(out.data(), kCallbackFrames);
    benchmark::DoNotOptimize(out.data());
  }
  for (IDirectSoundBuffer* b : buffers) b->Release();
  ds->Release();
  ResetDevice();
  SetOutputMode(TOutputMode::Auto);
}

}  // namespace

BENCHMARK(BM_MixRings)->Arg(16)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
