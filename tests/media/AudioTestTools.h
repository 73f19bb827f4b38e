// Helpers of the sound tests: an in-memory PCM source that hands out its
// samples in reads of a chosen size, WAV bytes built by hand (for malformed
// headers), and reading a source to its end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "media/ovAudioSource.h"

namespace testing_audio {

using testing_imaging::Bytes;

// 16-bit signed samples of any channel count; each ReadData gives at most
// chunk bytes, so callers meet short reads.
class TTestPcmSource : public TAudioSource {
 public:
  TTestPcmSource(std::vector<int16_t> samples, int32_t channels, int32_t rate, int32_t chunk = 1 << 30)
      : TAudioSource(MakeFormat(channels, rate), 0, 0), samples_(std::move(samples)), chunk_(chunk) {
    SetDuration(DurationOfBytes(Format, static_cast<int64_t>(samples_.size()) * 2));
  }
  static TAudioFormat MakeFormat(int32_t channels, int32_t rate) {
    TAudioFormat f = StereoFormat16(rate);
    f.Channels = channels;
    f.ChannelMask = channels == 1 ? kChannelMaskMono : channels == 2 ? kChannelMaskStereo : (1 << channels) - 1;
    return f;
  }
  int32_t ReadData(void* buffer, int32_t count) override {
    const size_t total = samples_.size() * 2;
    const size_t n = std::min<size_t>({static_cast<size_t>(std::max(count, 0)), total - offset_,
                                       static_cast<size_t>(chunk_)});
    std::memcpy(buffer, reinterpret_cast<const uint8_t*>(samples_.data()) + offset_, n);
    offset_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  std::vector<int16_t> samples_;
  int32_t chunk_;
  size_t offset_ = 0;
};

// Reads the source in reads of `step` bytes until it ends (at most limit bytes).
inline Bytes ReadAll(TAudioSource* source, int32_t step = 4096, size_t limit = 1u << 28) {
  Bytes out;
  std::vector<uint8_t> buf(static_cast<size_t>(step));
  while (out.size() < limit) {
    const int32_t n = source->Read(buf.data(), step);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

inline std::vector<int16_t> AsSamples(const Bytes& b) {
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

inline void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Byte by byte: g++ 12 at -O1 warns falsely of an overflow for a ranged insert.
inline void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A canonical 16-byte "fmt " chunk.
inline Bytes FmtChunk(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t fmtSize = 16) {
  Bytes b;
  PutTag(b, "fmt ");
  PutU32(b, fmtSize);
  PutU16(b, 1);
  PutU16(b, channels);
  PutU32(b, rate);
  PutU32(b, rate * channels * bits / 8);
  PutU16(b, static_cast<uint16_t>(channels * bits / 8));
  PutU16(b, bits);
  return b;
}

// "RIFF" size "WAVE" followed by the chunks.
inline Bytes RiffWave(const std::vector<Bytes>& chunks) {
  Bytes body;
  PutTag(body, "WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  PutTag(b, "RIFF");
  PutU32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes Chunk(const char* tag, const Bytes& payload, int64_t claimedSize = -1) {
  Bytes b;
  PutTag(b, tag);
  PutU32(b, claimedSize < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(claimedSize));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline TRef<TStream> MemoryStreamOf(const Bytes& bytes) {
  TRef<TMemoryStream> m = MakeRef<TMemoryStream>();
  if (!bytes.empty()) m->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  m->SetPosition(0);
  return m;
}

// Deterministic test signal: a sine sweep with noise, full scale at times.
inline std::vector<int16_t> TestSignal(size_t frames, int32_t channels, uint32_t seed = 1) {
  std::vector<int16_t> s(frames * static_cast<size_t>(channels));
  uint32_t x = seed;
  for (size_t i = 0; i < frames; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      x = x * 1664525u + 1013904223u;
      const int32_t noise = static_cast<int32_t>(x >> 20) - 2048;
      const int32_t v = static_cast<int32_t>((i * (37 + 11 * c) + (i * i) / 4096) % 60000) - 30000 + noise;
      s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
  }
  return s;
}

}  // namespace testing_audio
