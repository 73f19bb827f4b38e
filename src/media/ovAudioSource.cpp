/*
 * Reads PCM sound out of streams as sources and stacks converters on top of them. A caller pulls
 * bytes through Read, which calls ReadData and then advances Position. Block sources answer
 * ReadData from the last block and call GetNextBlock when it runs dry, and a converter gets its
 * input by calling Read on the source it holds. Since Position and block leftovers change with
 * each read, a source serves one sequential reader. Stream errors while parsing a header or
 * fetching a block become a nil source or an end of data.
 */
#include "media/ovAudioSource.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"

static constexpr int32_t kMaxWavBits = 32;
// The resampler's input block never exceeds this many frames, whatever
// ratio of rates it is given.
static constexpr int64_t kMaxResamplerFrames = 1 << 20;

int32_t FrameBytesOf(const TAudioFormat& format) {
  return static_cast<int32_t>((static_cast<int64_t>(format.Channels) * format.BitsPerSample + 7) / 8);
}

bool SameAudioFormat(const TAudioFormat& a, const TAudioFormat& b) {
  return a.SampleRate == b.SampleRate && a.BitsPerSample == b.BitsPerSample && a.SampleKind == b.SampleKind &&
         a.ChannelMask == b.ChannelMask;
}

TAudioFormat StereoFormat16(int32_t sampleRate) {
  TAudioFormat f;
  f.SampleRate = sampleRate;
  f.BitsPerSample = 16;
  f.SampleKind = kSampleSigned;
  f.Channels = 2;
  f.ChannelMask = kChannelMaskStereo;
  return f;
}

double DurationOfBytes(const TAudioFormat& format, int64_t bytes) {
  const int32_t frameBytes = FrameBytesOf(format);
  if (frameBytes <= 0 || format.SampleRate <= 0) return 0;
  // Dividing before multiplying drops a trailing partial frame: 176403 bytes of 4-byte frames at
  // 44100 Hz count as 44100 frames, so 1000 ms.
  return static_cast<double>(bytes / frameBytes * 1000) / format.SampleRate;
}

// Works in 64 bits because INT32_MIN has no positive 32-bit counterpart. For 48000 and 44100 the
// remainders run 3900, 1200, 300, 0, which gives 300.
int32_t Gcd(int32_t a, int32_t b) {
  int64_t x = a < 0 ? -static_cast<int64_t>(a) : a;
  int64_t y = b < 0 ? -static_cast<int64_t>(b) : b;
  while (y != 0) {
    const int64_t t = x % y;
    x = y;
    y = t;
  }
  return static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX));
}

// 44100 and 48000 share 300 and become 147 and 160. Testing g > 1 also keeps the divisor 0 of two
// zeros out of the division.
void ReduceRatio(int32_t a, int32_t b, int32_t& num, int32_t& den) {
  const int32_t g = Gcd(a, b);
  if (b != 1 && g > 1) {
    num = a / g;
    den = b / g;
  } else {
    num = a;
    den = b;
  }
}

// --- TAudioSource ---

TAudioSource::TAudioSource(const TAudioFormat& format, double durationMs, double startMs)
    : Format(format), FrameBytes(FrameBytesOf(format)) {
  Position = BytesOf(startMs);
  SetDuration(durationMs);
}

// ReadData runs while Position is still the offset of the first byte it is to deliver, and must
// leave it that way on return, or the bytes would be counted twice. A result of 0 or less leaves
// Position alone.
int32_t TAudioSource::Read(void* buffer, int32_t count) {
  const int32_t n = ReadData(buffer, count);
  if (n > 0) Position += n;
  return n;
}

int64_t TAudioSource::BytesOf(double ms) const {
  // At 44100 Hz, 10 ms are 441 frames, or 1764 bytes with 4-byte frames. The result is a multiple
  // of FrameBytes, so positions built from it stay on frame boundaries.
  const int64_t frames = RoundHalfEven64(static_cast<double>(Format.SampleRate) * ms / 1000.0);
  // NaN and out-of-range times give no frames rather than an overflow.
  if (frames == kIntIndefinite64 || frames > INT64_MAX / 64 || frames < INT64_MIN / 64) return 0;
  return frames * FrameBytes;
}

double TAudioSource::MsOf(int64_t bytes) const { return DurationOfBytes(Format, bytes); }

void TAudioSource::SetDuration(double ms) {
  Duration = ms;
  Size = BytesOf(ms);
}

// --- TBlockAudioSource ---

int32_t TBlockAudioSource::ReadData(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t remaining = count;
  int32_t copied = 0;
  const int64_t start = Position;
  while (remaining > 0) {
    // What is left of the last block goes out first. With 4096-byte blocks a read of 6000 copies
    // 4096 and 1904 bytes and leaves 2192 for the next read, so the block's memory must stay valid
    // until GetNextBlock is called again.
    if (blockLeft_ > 0) {
      const int32_t n = std::min(blockLeft_, remaining);
      std::memcpy(out + copied, blockPtr_, static_cast<size_t>(n));
      blockPtr_ += n;
      blockLeft_ -= n;
      copied += n;
      remaining -= n;
      continue;
    }
    // The producer sees the true position of the block it makes.
    Position = start + copied;
    const uint8_t* block = nullptr;
    const int32_t got = GetNextBlock(block);
    // Bytes copied so far are still delivered. The next read asks again, so a producer that has
    // ended must go on answering 0 or less.
    if (got <= 0 || block == nullptr) break;
    blockPtr_ = block;
    blockLeft_ = got;
  }
  Position = start;
  return count - remaining;
}

// --- WAV ---

static bool MatchTag(TStream* stream, const char* tag) {
  uint8_t bytes[4];
  const int32_t n = static_cast<int32_t>(std::strlen(tag));
  if (stream->Read(bytes, n) != n) return false;
  return std::memcmp(bytes, tag, static_cast<size_t>(n)) == 0;
}

static bool ParseWav(TStream* stream, int64_t p0, TWavInfo& info, int32_t& formatTag) {
  const int64_t size = stream->GetSize();
  if (size < 0 || size <= p0 + 36) return false;
  if (!MatchTag(stream, "RIFF")) return false;
  // Offset 16 holds the size of the format chunk; format tag, channels and rate follow at 20, 22
  // and 24, the sample width at 34.
  stream->SetPosition(p0 + 16);
  const uint32_t fmtSize = stream->ReadDWord();
  formatTag = stream->ReadWord();
  const uint16_t channels = stream->ReadWord();
  TAudioFormat f;
  if (channels == 1) {
    f.Channels = 1;
    f.ChannelMask = kChannelMaskMono;
  } else if (channels == 2) {
    f.Channels = 2;
    f.ChannelMask = kChannelMaskStereo;
  } else {
    return false;
  }
  const uint32_t rate = stream->ReadDWord();
  stream->SetPosition(p0 + 34);
  const uint16_t bits = stream->ReadWord();
  if (rate < 1 || !AudioSampleRateAllowed(rate) || bits < 1 || bits > kMaxWavBits) return false;
  f.SampleRate = static_cast<int32_t>(rate);
  f.BitsPerSample = bits;
  f.SampleKind = bits == 8 ? 0 : kSampleSigned;
  stream->SetPosition(p0 + 20 + static_cast<int64_t>(fmtSize));
  // Walks the chunks up to the data chunk. Each round moves at least 8 bytes on, as chunkSize is
  // unsigned and widened to 64 bits, so the walk cannot circle.
  for (;;) {
    const int64_t pos = stream->GetPosition();
    if (pos + 4 >= size) return false;
    if (MatchTag(stream, "data")) {
      const uint32_t dataSize = stream->ReadDWord();
      info.Format = f;
      info.DataOffset = stream->GetPosition();
      info.DataSize = dataSize;
      // info is already filled in when this test fails, so callers must go by the result.
      return info.DataOffset + info.DataSize <= size;
    }
    // The size field is addressed from pos, whatever the tag comparison consumed. A 26-byte chunk
    // at 36 leads to 36 + 8 + 26 = 70.
    stream->SetPosition(pos + 4);
    const uint32_t chunkSize = stream->ReadDWord();
    const int64_t next = pos + 8 + static_cast<int64_t>(chunkSize);
    if (next >= size) return false;
    stream->SetPosition(next);
  }
}

int32_t ParseWavHeader(TStream* stream, TWavInfo& info) {
  if (stream == nullptr) return 0;
  const int64_t p0 = stream->GetPosition();
  int32_t tag = 0;
  bool ok = false;
  try {
    ok = ParseWav(stream, p0, info, tag);
  } catch (const EStreamError&) {
    ok = false;
  }
  if (!ok) {
    try {
      stream->SetPosition(p0);
    } catch (const EStreamError&) {
    }
    return 0;
  }
  return tag;
}

TWavAudioSource::TWavAudioSource(TRef<TStream> stream, const TWavInfo& info, double startMs)
    : TBlockAudioSource(info.Format, DurationOfBytes(info.Format, info.DataSize), startMs),
      stream_(std::move(stream)),
      dataEnd_(info.DataOffset + info.DataSize) {
  // A start time past the sound is clamped to dataEnd_, so the source ends at its first block; a
  // negative one plays from the beginning.
  const int64_t start = std::clamp(info.DataOffset + BytesOf(startMs), info.DataOffset, dataEnd_);
  stream_->SetPosition(start);
  block_.resize(static_cast<size_t>(FrameBytes) * static_cast<size_t>(Format.SampleRate));
}

void TWavAudioSource::Dispose() {
  stream_.Reset();
  TBlockAudioSource::Dispose();
}

int32_t TWavAudioSource::GetNextBlock(const uint8_t*& block) {
  if (!stream_) return 0;
  try {
    // The stream's own position is the read cursor, so nothing else may move the stream meanwhile.
    // The minimum is taken in 64 bits before narrowing, as a data chunk can exceed the int32_t
    // range.
    const int64_t left = dataEnd_ - stream_->GetPosition();
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(block_.size())));
    if (n <= 0) return 0;
    const int32_t got = stream_->Read(block_.data(), n);
    if (got > 0) block = block_.data();
    return got;
  } catch (const EStreamError&) {
    // A stream that fails mid-way ends the sound; nothing raises out of a
    // read that an output worker makes.
    return 0;
  }
}

// --- converters ---

// Reads until count bytes came or the source ends; answers the bytes read.
static int32_t ReadFully(TAudioSource* source, uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t n = source->Read(buffer + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

static TAudioFormat WithChannels(TAudioFormat f, int32_t channels, int32_t mask) {
  f.Channels = channels;
  f.ChannelMask = mask;
  return f;
}

static TAudioFormat WithRate(TAudioFormat f, int32_t rate) {
  f.SampleRate = rate;
  return f;
}

static const TAudioSource& Checked(const TRef<TAudioSource>& source) {
  OV_ASSERT(source, u"audio source is nil");
  return *source;
}

TMono2StereoResampler::TMono2StereoResampler(TRef<TAudioSource> source)
    : TBlockAudioSource(WithChannels(Checked(source).Format, 2, kChannelMaskStereo), source->Duration,
                        source->GetPositionMs()),
      source_(std::move(source)),
      srcFrameBytes_(source_->FrameBytes) {
  OV_ASSERT(source_->Format.Channels == 1, u"mono to stereo over a source without one channel");
  OV_ASSERT(srcFrameBytes_ > 0, u"mono to stereo over a source without frames");
  in_.resize(static_cast<size_t>(kFramesPerBlock) * static_cast<size_t>(srcFrameBytes_));
  out_.resize(in_.size() * 2);
}

void TMono2StereoResampler::Dispose() {
  source_.Reset();
  TBlockAudioSource::Dispose();
}

int32_t TMono2StereoResampler::GetNextBlock(const uint8_t*& block) {
  if (!source_) return 0;
  const int32_t n = source_->Read(in_.data(), static_cast<int32_t>(in_.size()));
  if (n <= 0) return 0;
  // A partial frame at the end cannot be played; it is dropped.
  const int32_t frames = n / srcFrameBytes_;
  const size_t fb = static_cast<size_t>(srcFrameBytes_);
  for (int32_t i = 0; i < frames; ++i) {
    const uint8_t* src = in_.data() + static_cast<size_t>(i) * fb;
    uint8_t* dst = out_.data() + static_cast<size_t>(i) * 2 * fb;
    std::memcpy(dst, src, fb);
    std::memcpy(dst + fb, src, fb);
  }
  if (frames > 0) block = out_.data();
  return frames * 2 * srcFrameBytes_;
}

TAudioResampler::TAudioResampler(TRef<TAudioSource> source, int32_t targetRate)
    : TBlockAudioSource(WithRate(Checked(source).Format, targetRate), source->Duration, source->GetPositionMs()),
      source_(std::move(source)) {
  ReduceRatio(source_->Format.SampleRate, targetRate, num_, den_);
  OV_ASSERT(num_ >= 1 && den_ >= 1, u"resampler rates must be positive");
  OV_ASSERT(source_->Format.BitsPerSample == 16 && source_->Format.Channels >= 1,
            u"the resampler takes 16-bit samples");
  channels_ = source_->Format.Channels;
  // Takes the fewest whole periods of the ratio that yield at least 1024 output frames, or fewer
  // where the input side would grow too large. From 48000 to 44100 the ratio is 160 / 147 and k is
  // 1023 / 147 + 1 = 7, so 1120 input frames become 1029. Whole periods let each block start at
  // remainder 0, which is why one pair of tables serves them all.
  int64_t k = 1023 / den_ + 1;
  k = std::max<int64_t>(1, std::min(k, kMaxResamplerFrames / num_));
  inFrames_ = static_cast<int32_t>(k * num_);
  outFrames_ = static_cast<int32_t>(k * den_);
  index_.resize(static_cast<size_t>(outFrames_));
  frac_.resize(static_cast<size_t>(outFrames_));
  // With 160 / 147, output frame 2 lies at 320 / 147, so index 2 and remainder 26. No index
  // exceeds inFrames_ - 1, so its right neighbour is at most the look-ahead frame.
  for (int32_t i = 0; i < outFrames_; ++i) {
    const int64_t pos = static_cast<int64_t>(i) * num_;
    index_[static_cast<size_t>(i)] = static_cast<int32_t>(pos / den_);
    frac_[static_cast<size_t>(i)] = static_cast<int32_t>(pos % den_);
  }
  in_.resize(static_cast<size_t>(inFrames_ + 1) * static_cast<size_t>(channels_));
  out_.resize(static_cast<size_t>(outFrames_) * static_cast<size_t>(channels_));
}

void TAudioResampler::Dispose() {
  source_.Reset();
  TBlockAudioSource::Dispose();
}

// round(t / d) for d > 0, ties upward, with floor semantics for negative t.
static inline int32_t DivRound(int64_t t, int64_t d) {
  // This is floor((2t + d) / 2d). Integer division truncates toward zero, so a negative q needs
  // its own branch: -5 / 3 gives q = -7 and -((7 + 5) / 6) = -2, where truncation would give -1.
  const int64_t q = 2 * t + d;
  const int64_t dd = 2 * d;
  return static_cast<int32_t>(q >= 0 ? q / dd : -((-q + dd - 1) / dd));
}

// Consecutive blocks share one input frame: the first reads inFrames_ + 1 frames, later ones carry
// the last frame over and read inFrames_. Any shortfall is taken for the end of the source, hence
// ReadFully, since a single Read may return less than asked before the end.
int32_t TAudioResampler::GetNextBlock(const uint8_t*& block) {
  if (!source_ || ended_) return 0;
  const int32_t frameBytes = FrameBytes;
  const size_t ch = static_cast<size_t>(channels_);
  int32_t avail = 0;
  if (!started_) {
    started_ = true;
    const int32_t want = (inFrames_ + 1) * frameBytes;
    avail = ReadFully(source_.Get(), reinterpret_cast<uint8_t*>(in_.data()), want) / frameBytes;
  } else {
    // The look-ahead frame of the last block is the first of this one.
    std::memmove(in_.data(), in_.data() + static_cast<size_t>(inFrames_) * ch, ch * sizeof(int16_t));
    const int32_t want = inFrames_ * frameBytes;
    // The carried frame counts, so avail is at least 1 here, and a source that ended exactly on
    // the look-ahead frame still gets it played.
    avail = 1 + ReadFully(source_.Get(), reinterpret_cast<uint8_t*>(in_.data() + ch), want) / frameBytes;
  }
  if (avail <= 0) {
    ended_ = true;
    return 0;
  }
  int32_t count = outFrames_;
  if (avail <= inFrames_) {
    // Past the end the last frame holds; the output stops at the first frame
    // whose position lies past the input.
    ended_ = true;
    for (int32_t j = avail; j <= inFrames_; ++j)
      std::memcpy(in_.data() + static_cast<size_t>(j) * ch, in_.data() + static_cast<size_t>(avail - 1) * ch,
                  ch * sizeof(int16_t));
    // Rounds avail * den_ / num_ up: 10 input frames at 1 / 2 give 20 output frames, and a lone
    // carried frame at 160 / 147 gives (147 + 159) / 160 = 1.
    const int64_t need = (static_cast<int64_t>(avail) * den_ + num_ - 1) / num_;
    count = static_cast<int32_t>(std::min<int64_t>(outFrames_, need));
  }
  const int16_t* in = in_.data();
  int16_t* out = out_.data();
  for (int32_t i = 0; i < count; ++i) {
    const size_t j = static_cast<size_t>(index_[static_cast<size_t>(i)]);
    const int64_t f = frac_[static_cast<size_t>(i)];
    const int16_t* a = in + j * ch;
    int16_t* o = out + static_cast<size_t>(i) * ch;
    if (f == 0) {
      std::memcpy(o, a, ch * sizeof(int16_t));
    } else {
      const int16_t* b = a + ch;
      // The result lies between the two samples, so the cast loses nothing: halfway from 100 to
      // 107 is 100 + round(3.5) = 104.
      for (size_t c = 0; c < ch; ++c) o[c] = static_cast<int16_t>(a[c] + DivRound(f * (b[c] - a[c]), den_));
    }
  }
  if (count <= 0) return 0;
  block = reinterpret_cast<const uint8_t*>(out_.data());
  return count * frameBytes;
}

// --- chains ---

TAudioSourceFactoryFunc& AudioSourceFactory() {
  static TAudioSourceFactoryFunc hook;
  return hook;
}

TAudioConverterFactoryFunc& AudioConverterFactory() {
  static TAudioConverterFactoryFunc hook;
  return hook;
}

TRef<TAudioSource> CreateAudioSourceFromStream(TStream* stream, const String& fileName, double startMs) {
  if (stream == nullptr) return nullptr;
  if (const TAudioSourceFactoryFunc& factory = AudioSourceFactory()) {
    // The WAV parser begins at the stream's current position, so a decoder that answers nil has to
    // leave the stream where it found it.
    if (TRef<TAudioSource> source = factory(stream, fileName, startMs)) return source;
  }
  TWavInfo info;
  if (ParseWavHeader(stream, info) == 1) return MakeRef<TWavAudioSource>(TRef<TStream>(stream), info, startMs);
  return nullptr;
}

TRef<TAudioSource> CreateAudioSourceFromFile(const String& fileName, double startMs) {
  TRef<TStream> stream = ovStream::ReadFile(fileName);
  return CreateAudioSourceFromStream(stream.Get(), fileName, startMs);
}

TRef<TAudioSource> ConvertAudioSource(TRef<TAudioSource> source, const TAudioFormat& target) {
  if (!source) return nullptr;
  // No converter is built for rates no sound has: its buffers grow with them.
  if (!AudioSampleRateAllowed(source->Format.SampleRate) || !AudioSampleRateAllowed(target.SampleRate))
    return nullptr;
  if (source->Format.Channels == 1 && target.Channels == 2) {
    // The mask is read before source is moved from. The inner call converts rate and width while
    // there is one channel, half the data, and its mono target stops the recursion there: 22050 Hz
    // mono to 44100 Hz stereo is resampled first, then doubled.
    const int32_t mask = source->Format.ChannelMask;
    TRef<TAudioSource> mono = ConvertAudioSource(std::move(source), WithChannels(target, 1, mask));
    if (!mono) return nullptr;
    return MakeRef<TMono2StereoResampler>(std::move(mono));
  }
  if (SameAudioFormat(source->Format, target)) return source;
  if (const TAudioConverterFactoryFunc& factory = AudioConverterFactory()) {
    if (TRef<TAudioSource> converted = factory(source, target)) return converted;
  }
  if (source->Format.Channels == target.Channels && source->Format.BitsPerSample == 16 &&
      target.BitsPerSample == 16 && target.SampleRate >= 1 && source->Format.SampleRate >= 1)
    return MakeRef<TAudioResampler>(std::move(source), target.SampleRate);
  return nullptr;
}

// --- TFadeOutSource ---

TFadeOutSource::TFadeOutSource(TRef<TAudioSource> source, double silentAtMs, int32_t fadeMs)
    : TAudioSource(source ? source->Format : TAudioFormat{}, source ? source->Duration : 0.0,
                   source ? source->GetPositionMs() : 0.0),
      source_(std::move(source)) {
  // BytesOf gives no bytes for NaN and out-of-range times.
  endBytes_ = silentAtMs > 0 ? BytesOf(silentAtMs) : 0;
  if (FrameBytes > 0) fadeFrames_ = std::max<int64_t>(0, BytesOf(std::max(fadeMs, 0)) / FrameBytes);
}

int32_t TFadeOutSource::ReadData(void* buffer, int32_t count) {
  // delivered_ counts from the first byte handed out here, unlike Position, which begins at the
  // start time.
  if (!source_ || FrameBytes <= 0 || delivered_ >= endBytes_ || count <= 0) return 0;
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(count, endBytes_ - delivered_));
  const int32_t n = source_->Read(buffer, want);
  if (n <= 0) return n;
  const bool ramp = Format.BitsPerSample == 16 && (Format.SampleKind & (kSampleSigned | kSampleFloat)) == kSampleSigned &&
                    (Format.SampleKind & kSamplePlanar) == 0;
  if (ramp && fadeFrames_ > 0) {
    // A sample of frame f (counted from the first delivered) is scaled by
    // (end - f) / fade once f is inside the fade; reads may end mid-frame.
    const int64_t endFrame = endBytes_ / FrameBytes;
    // Negative when the fade is longer than the sound, which then begins below full level. With
    // endFrame 100 and 10 fade frames, frame 95 keeps 5 / 10, so 8000 becomes 4000, and frame 99
    // keeps 1 / 10.
    const int64_t fadeStartByte = (endFrame - fadeFrames_) * FrameBytes;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int64_t k = std::max<int64_t>(0, fadeStartByte - delivered_) & ~int64_t{1}; k + 1 < n; k += 2) {
      const int64_t left = endFrame - (delivered_ + k) / FrameBytes;
      int16_t v;
      std::memcpy(&v, bytes + k, 2);
      v = static_cast<int16_t>(int64_t{v} * left / fadeFrames_);
      std::memcpy(bytes + k, &v, 2);
    }
  }
  // Advanced only after the ramp, which takes delivered_ as the offset of the buffer's first byte.
  delivered_ += n;
  return n;
}
