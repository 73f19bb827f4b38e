// PCM audio sources: the format record, the source interface every decoder,
// converter and mixer implements, the block-based helper, the RIFF/WAVE
// reader, the two built-in converters (mono to stereo, linear resampler) and
// the two chains everything goes through: decoding a stream into a source
// (installed decoders first, the WAV reader last) and converting a source to
// a target format (mono to stereo, the installed converter, the resampler).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

// Bits of TAudioFormat::SampleKind; 0 is unsigned integer, interleaved.
inline constexpr uint8_t kSampleSigned = 1;
inline constexpr uint8_t kSampleFloat = 2;
inline constexpr uint8_t kSamplePlanar = 4;

// Speaker masks of one and two channels.
inline constexpr int32_t kChannelMaskMono = 4;    // front centre
inline constexpr int32_t kChannelMaskStereo = 3;  // front left, front right

struct TAudioFormat {
  int32_t SampleRate = 0;  // frames per second
  int32_t BitsPerSample = 0;
  uint8_t SampleKind = 0;
  int32_t Channels = 0;
  // Speaker positions: bits 0..17 as FFmpeg's first eighteen layout bits,
  // bits 18..24 for FFmpeg's bits 29..35.
  int32_t ChannelMask = 0;
};

// (Channels × BitsPerSample + 7) div 8.
int32_t FrameBytesOf(const TAudioFormat& format);
// Rate, bits, kind and mask equal (the channel count follows the mask).
bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b);
// The device format: 44100 Hz, 16-bit signed, stereo.
TAudioFormat StereoFormat16(int32_t sampleRate = 44100);
// Milliseconds of whole frames of bytes in format (0 for a format without
// frames or rate).
double DurationOfBytes(const TAudioFormat& format, int64_t bytes);

// Greatest common divisor (non-negative, Euclid).
int32_t Gcd(int32_t a, int32_t b);
// (a, b) divided by their common divisor when b is not 1 and the divisor is
// above 1; else (a, b) unchanged.
void ReduceRatio(int32_t a, int32_t b, int32_t& num, int32_t& den);

// A PCM source. Position counts the bytes delivered, starting at the bytes of
// the start position; Size is the bytes of Duration.
class TAudioSource : public TRefObject {
 public:
  TAudioSource(const TAudioFormat& format, double durationMs, double startMs);

  // ReadData, then Position grows by what was delivered. Callers always
  // read through here.
  int32_t Read(void* buffer, int32_t count);
  // Delivers up to count bytes; 0 or less at the end.
  virtual int32_t ReadData(void* buffer, int32_t count) = 0;

  // round(SampleRate × ms / 1000) frames, in bytes (ties to even).
  int64_t BytesOf(double ms) const;
  // Whole frames of bytes in ms.
  double MsOf(int64_t bytes) const;
  double GetPositionMs() const { return MsOf(Position); }
  void SetDuration(double ms);

  TAudioFormat Format;
  double Duration = 0;
  int32_t FrameBytes = 0;
  int64_t Position = 0;
  int64_t Size = 0;
};

// A source that produces its data in blocks; ReadData serves reads of any
// size from them.
class TBlockAudioSource : public TAudioSource {
 public:
  using TAudioSource::TAudioSource;

  int32_t ReadData(void* buffer, int32_t count) override;

 protected:
  // The next block: its length, with block pointing at its first byte; 0 or
  // less ends the source. Position is the true position while it runs.
  virtual int32_t GetNextBlock(const uint8_t*& block) = 0;

 private:
  const uint8_t* blockPtr_ = nullptr;
  int32_t blockLeft_ = 0;
};

// What the WAV header parser found.
struct TWavInfo {
  TAudioFormat Format;
  int64_t DataOffset = 0;  // stream position of the first sample byte
  int64_t DataSize = 0;    // bytes of the "data" chunk
};

// Parses a RIFF/WAVE header at the stream's position. Answers the format
// tag (1 = integer PCM) with the stream positioned anywhere, or 0 with the
// stream back where it was. Rejects a "data" chunk reaching past the end,
// channel counts other than 1 and 2, and rates or sample widths no device
// could play (they would make frame arithmetic meaningless or the one-second
// block unbounded).
int32_t ParseWavHeader(TStream* stream, TWavInfo& info);

// Integer PCM of a RIFF/WAVE stream, read in one-second blocks up to the end
// of the "data" chunk (chunks after it are not sound).
class TWavAudioSource : public TBlockAudioSource {
 public:
  TWavAudioSource(TRef<TStream> stream, const TWavInfo& info, double startMs);
  void Dispose() override;

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  TRef<TStream> stream_;
  int64_t dataEnd_;
  std::vector<uint8_t> block_;
};

// Its mono source as stereo: every frame written twice. Any sample width.
class TMono2StereoResampler : public TBlockAudioSource {
 public:
  static constexpr int32_t kFramesPerBlock = 4096;
  // A source without exactly one channel is an assertion failure.
  explicit TMono2StereoResampler(TRef<TAudioSource> source);
  void Dispose() override;

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  TRef<TAudioSource> source_;
  int32_t srcFrameBytes_;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
};

// Its 16-bit source at another rate, any channel count, by linear
// interpolation over the whole stream: output frame k is input position
// k × SourceRate / TargetRate, computed exactly (no drift, no jump between
// blocks), rounded to the nearest sample value. Past the last input frame the
// last frame holds; the output ends at the first frame whose position is
// past the input.
class TAudioResampler : public TBlockAudioSource {
 public:
  // A rate below 1 on either side is an assertion failure.
  TAudioResampler(TRef<TAudioSource> source, int32_t targetRate);
  void Dispose() override;

  int32_t InFrames() const { return inFrames_; }
  int32_t OutFrames() const { return outFrames_; }

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  TRef<TAudioSource> source_;
  int32_t num_ = 1, den_ = 1;
  int32_t inFrames_ = 0, outFrames_ = 0;
  int32_t channels_ = 0;
  // Each block maps input frames [0, InFrames] (the last one is the first of
  // the next block) onto OutFrames output frames, the same way every block.
  std::vector<int32_t> index_;
  std::vector<int32_t> frac_;
  std::vector<int16_t> in_;   // InFrames + 1 frames
  std::vector<int16_t> out_;  // OutFrames frames
  bool started_ = false;
  bool ended_ = false;
};

// The decoder hook: a source for the stream, or nil to let the next decoder
// try. A decoder that makes a source keeps its own reference to the stream;
// fileName lets it look at the extension. Providers keep the previous
// function and call it for what they do not serve.
using TAudioSourceFactoryFunc =
    std::function<TRef<TAudioSource>(TStream* stream, const String& fileName, double startMs)>;
TAudioSourceFactoryFunc& AudioSourceFactory();

// The converter hook: source in target's format, or nil.
using TAudioConverterFactoryFunc =
    std::function<TRef<TAudioSource>(const TRef<TAudioSource>& source, const TAudioFormat& target)>;
TAudioConverterFactoryFunc& AudioConverterFactory();

// The installed decoders, then the WAV reader (integer PCM only); nil for a
// nil stream or when nothing reads it.
TRef<TAudioSource> CreateAudioSourceFromStream(TStream* stream, const String& fileName, double startMs);
// The same over ovStream::ReadFile (fileName).
TRef<TAudioSource> CreateAudioSourceFromFile(const String& fileName, double startMs);

// source delivering target, or nil when no converter can produce it.
TRef<TAudioSource> ConvertAudioSource(TRef<TAudioSource> source, const TAudioFormat& target);

// A source that falls silent at silentAtMs of what it delivers: over the
// fadeMs before that its samples fall linearly toward 0, and there it ends.
// A sound that must stop at a given point of its own so stops at that very
// sample, however far ahead of the ear the output takes its bytes. Signed
// 16-bit sources are faded; in any other format the sound is only cut.
class TFadeOutSource : public TAudioSource {
 public:
  TFadeOutSource(TRef<TAudioSource> source, double silentAtMs, int32_t fadeMs);
  int32_t ReadData(void* buffer, int32_t count) override;

 private:
  TRef<TAudioSource> source_;
  int64_t delivered_ = 0;  // bytes
  int64_t endBytes_ = 0;
  int64_t fadeFrames_ = 0;
};
