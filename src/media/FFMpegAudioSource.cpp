#include "media/FFMpegAudioSource.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"

namespace {

// The hook installed before this module's (none in the player).
TAudioSourceFactoryFunc& PreviousHook() {
  static TAudioSourceFactoryFunc previous;
  return previous;
}

// Installed ahead of every initialiser without a priority, so that the MP3
// module, which starts later whatever the link order, finds this hook and
// puts its own in front of it.
struct TInstaller {
  TInstaller() {
    PreviousHook() = AudioSourceFactory();
    AudioSourceFactory() = CreateFFmpegAudioSource;
    AudioConverterFactory() = CreateFFmpegConverter;
  }
};
__attribute__((init_priority(60000))) TInstaller installer;

// Speaker bit i ↔ FFmpeg channel-mask bit.
constexpr int32_t kSpeakerBits = 25;
constexpr int32_t FFBitOfSpeaker(int32_t i) { return i < 18 ? i : i + 11; }

struct TSampleType {
  int32_t Bits;
  uint8_t Kind;
};
constexpr TSampleType kSampleTypes[] = {
    {8, 0},                                          // U8
    {16, kSampleSigned},                             // S16
    {32, kSampleSigned},                             // S32
    {32, kSampleSigned | kSampleFloat},              // FLT
    {64, kSampleSigned | kSampleFloat},              // DBL
    {8, kSamplePlanar},                              // U8P
    {16, kSampleSigned | kSamplePlanar},             // S16P
    {32, kSampleSigned | kSamplePlanar},             // S32P
    {32, kSampleSigned | kSampleFloat | kSamplePlanar},  // FLTP
    {64, kSampleSigned | kSampleFloat | kSamplePlanar},  // DBLP
    {64, kSampleSigned},                             // S64
    {64, kSampleSigned | kSamplePlanar},             // S64P
};

// The FFmpeg layout of a format: its speaker set when that names as many
// channels as the format has, else FFmpeg's default order for the count.
AVChannelLayout LayoutOf(const TAudioFormat& format) {
  AVChannelLayout layout{};
  const uint64_t mask = SpeakerSetToMask(format.ChannelMask);
  if (mask == 0 || FF.av_channel_layout_from_mask(&layout, mask) < 0 || layout.nb_channels != format.Channels) {
    FF.av_channel_layout_uninit(&layout);
    FF.av_channel_layout_default(&layout, format.Channels);
  }
  return layout;
}

// The interleaved form of an FFmpeg sample format; 16-bit for a format
// without a name here.
int32_t PackedSampleFormat(int32_t sampleFormat) {
  switch (sampleFormat) {
    case AV_SAMPLE_FMT_U8P: return AV_SAMPLE_FMT_U8;
    case AV_SAMPLE_FMT_S16P: return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_S32P: return AV_SAMPLE_FMT_S32;
    case AV_SAMPLE_FMT_FLTP: return AV_SAMPLE_FMT_FLT;
    case AV_SAMPLE_FMT_DBLP: return AV_SAMPLE_FMT_DBL;
    case AV_SAMPLE_FMT_S64P: return AV_SAMPLE_FMT_S64;
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_S64: return sampleFormat;
    default: return AV_SAMPLE_FMT_S16;
  }
}

bool IsPlanar(const TAudioFormat& format) { return (format.SampleKind & kSamplePlanar) != 0; }

}  // namespace

void SampleTypeOf(int32_t sampleFormat, int32_t& bits, uint8_t& kind) {
  if (sampleFormat >= 0 && sampleFormat < int32_t(std::size(kSampleTypes))) {
    bits = kSampleTypes[sampleFormat].Bits;
    kind = kSampleTypes[sampleFormat].Kind;
  } else {
    bits = 0;
    kind = 0;
  }
}

int32_t SampleFormatOf(const TAudioFormat& format) {
  const bool planar = IsPlanar(format);
  const int32_t bits = format.BitsPerSample;
  if (format.SampleKind & kSampleFloat) {
    if (bits == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    if (bits == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    return -1;
  }
  if (format.SampleKind & kSampleSigned) {
    if (bits == 16) return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    if (bits == 32) return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    if (bits == 64) return planar ? AV_SAMPLE_FMT_S64P : AV_SAMPLE_FMT_S64;
    return -1;
  }
  if (bits == 8) return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
  return -1;
}

uint64_t SpeakerSetToMask(int32_t speakers) {
  uint64_t mask = 0;
  for (int32_t i = 0; i < kSpeakerBits; ++i)
    if (uint32_t(speakers) & (1u << i)) mask |= uint64_t(1) << FFBitOfSpeaker(i);
  return mask;
}

int32_t MaskToSpeakerSet(uint64_t mask, int32_t& channels) {
  int32_t speakers = 0;
  channels = 0;
  for (int32_t i = 0; i < kSpeakerBits; ++i)
    if (mask & (uint64_t(1) << FFBitOfSpeaker(i))) {
      speakers |= int32_t(1u << i);
      ++channels;
    }
  return speakers;
}

TAudioFormat FFAudioFormatOf(const TFFMpegAudio& decoder) {
  TAudioFormat f;
  f.SampleRate = decoder.OutSampleRate;
  SampleTypeOf(decoder.OutSampleFormat, f.BitsPerSample, f.SampleKind);
  if (decoder.OutChannels == 1) {
    f.Channels = 1;
    f.ChannelMask = kChannelMaskMono;
  } else if (decoder.OutChannels == 2) {
    f.Channels = 2;
    f.ChannelMask = kChannelMaskStereo;
  }
  return f;
}

// ---- The source

namespace {

TFFMpegAudio& Loaded(const TRef<TFFMpegAudio>& decoder) {
  OV_ASSERT(FFMpegLoaded(), u"FFMpegDll2 not Inited");
  OV_ASSERT(decoder, u"FFmpeg audio source without a decoder");
  return *decoder;
}

}  // namespace

TFFMpegAudioSource::TFFMpegAudioSource(TRef<TFFMpegAudio> decoder, TRef<TStream> stream, double startMs)
    : TBlockAudioSource(FFAudioFormatOf(Loaded(decoder)), double(decoder->Duration) / 1000.0, startMs),
      decoder_(std::move(decoder)),
      stream_(std::move(stream)) {
  if (startMs > 0) SeekToStart(RoundHalfEven64(startMs * 1000.0));
}

void TFFMpegAudioSource::SeekToStart(int64_t us) {
  if (us == kIntIndefinite64) return;
  TFFMpegAudio& d = *decoder_;
  // The decoder stops at the first block at or after its target; a target
  // moved back by what it overshot makes it stop on the block that holds
  // the start (a few tries: packets need not be of one length).
  int64_t target = us;
  for (int32_t attempt = 0; attempt < 4; ++attempt) {
    if (!d.SeekTo(target) || !d.Info.HasBlock) return;
    const int64_t at = d.Info.BlockTime;
    if (at == AV_NOPTS_VALUE || at <= us || target == 0) break;
    const int64_t step = std::max<int64_t>(d.Info.BlockDuration, 1000);
    target = std::max<int64_t>(0, target - (at - us) - step);
  }
  // Blocks that end before the start are passed over.
  while (d.Info.HasBlock && d.Info.BlockTime != AV_NOPTS_VALUE && d.Info.BlockTime + d.Info.BlockDuration <= us &&
         d.Info.BlockDuration > 0) {
    if (!d.DecodeNextBlock()) return;
  }
  if (!d.Info.HasBlock || d.LastConverted <= 0) return;
  pendingBlock_ = true;
  // The samples of that block before the start are dropped.
  if (d.Info.BlockTime != AV_NOPTS_VALUE && d.Info.BlockTime < us && FrameBytes > 0) {
    const int64_t frames = RoundHalfEven64(double(us - d.Info.BlockTime) * Format.SampleRate / 1e6);
    pendingSkip_ = int32_t(std::clamp<int64_t>(frames * FrameBytes, 0, d.LastConverted));
  }
}

void TFFMpegAudioSource::Dispose() {
  decoder_.Reset();
  stream_.Reset();
  TBlockAudioSource::Dispose();
}

int32_t TFFMpegAudioSource::GetNextBlock(const uint8_t*& block) {
  if (!decoder_) return 0;
  int32_t skip = 0;
  if (pendingBlock_) {
    pendingBlock_ = false;
    skip = std::exchange(pendingSkip_, 0);
    // A start at the very end of the held block: the next one follows.
    if (skip >= decoder_->LastConverted && !decoder_->DecodeNextBlock()) return 0;
    if (skip >= decoder_->LastConverted) skip = 0;
  } else if (!decoder_->DecodeNextBlock()) {
    return 0;
  }
  const int32_t n = decoder_->LastConverted - skip;
  if (n >= 1) block = decoder_->BlockBuf + skip;
  return n;
}

TRef<TAudioSource> CreateFFmpegAudioSource(TStream* stream, const String& fileName, double startMs) {
  if (stream != nullptr && FFMpegLoaded()) {
    const int64_t p0 = stream->GetPosition();
    TRef<TFFMpegAudio> decoder = MakeRef<TFFMpegAudio>();
    // The decoder's demuxer reads the stream through the held reference.
    TRef<TStream> held(stream);
    const bool opened = decoder->Open(stream, fileName, true);
    // The decoder hands out the file's own samples, interleaved: the
    // converter then changes format and rate in one step, as the ffmpeg
    // program does, instead of rounding to 16 bits first.
    if (opened) decoder->OutSampleFormat = PackedSampleFormat(decoder->AudioInfo.SampleFormat);
    if (opened && decoder->Duration > 0 && AudioSampleRateAllowed(decoder->AudioInfo.SampleRate) &&
        startMs * 1000.0 < double(decoder->Duration) &&
        !(FFAudioFormatOf(*decoder).SampleKind & kSamplePlanar))
      return MakeRef<TFFMpegAudioSource>(std::move(decoder), std::move(held), startMs);
    decoder->Close();
    decoder.Reset();
    // The next decoder reads from where this one was given the stream.
    stream->SetPosition(p0);
  }
  if (const TAudioSourceFactoryFunc& previous = PreviousHook()) return previous(stream, fileName, startMs);
  return nullptr;
}

// ---- The converter

TFFMpegAudioConverter::TFFMpegAudioConverter(TRef<TAudioSource> source, const TAudioFormat& target)
    : TBlockAudioSource(target, source ? source->Duration : 0.0, source ? source->GetPositionMs() : 0.0),
      source_(std::move(source)) {
  OV_ASSERT(FFMpegLoaded(), u"FFMpegDll2 not Inited");
  OV_ASSERT(source_, u"FFmpeg converter without a source");
  const TAudioFormat& in = source_->Format;
  ReduceRatio(in.SampleRate, target.SampleRate, num_, den_);
  if (num_ < 1 || den_ < 1 || source_->FrameBytes < 1 || FrameBytes < 1) return;
  const int64_t k = 1023 / den_ + 1;
  const int64_t inBytes = k * num_ * source_->FrameBytes;
  const int64_t outBytes = k * den_ * FrameBytes;
  OV_ASSERT(inBytes <= std::numeric_limits<int32_t>::max() / 2 && outBytes <= std::numeric_limits<int32_t>::max() / 2,
            u"Cannot create audio resample context.");
  inBytes_ = int32_t(inBytes);
  outBytes_ = int32_t(outBytes);
  inBuf_ = static_cast<uint8_t*>(FF.av_realloc(nullptr, size_t(inBytes_)));
  outBuf_ = static_cast<uint8_t*>(FF.av_realloc(nullptr, size_t(outBytes_)));
  if (!inBuf_ || !outBuf_) {
    Dispose();
    OV_FAIL(u"Cannot create audio resample context.");
  }
  outCapacity_ = outBytes_;

  AVChannelLayout outLayout = LayoutOf(target);
  AVChannelLayout inLayout = LayoutOf(in);
  const int rc = FF.swr_alloc_set_opts2(&swrCtx_, &outLayout, AVSampleFormat(SampleFormatOf(target)),
                                        target.SampleRate, &inLayout, AVSampleFormat(SampleFormatOf(in)),
                                        in.SampleRate, 0, nullptr);
  FF.av_channel_layout_uninit(&outLayout);
  FF.av_channel_layout_uninit(&inLayout);
  if (rc < 0) swrCtx_ = nullptr;
  const char16_t* failure = !swrCtx_                    ? u"Cannot create audio resample context."
                            : FF.swr_init(swrCtx_) < 0 ? u"Cannot initialize audio resample context."
                                                       : nullptr;
  if (failure) {
    // The object is not made: what it allocated goes now.
    Dispose();
    OV_FAIL(failure);
  }
}

void TFFMpegAudioConverter::Dispose() {
  if (swrCtx_) FF.swr_free(&swrCtx_);
  if (inBuf_) FF.av_free(inBuf_);
  if (outBuf_) FF.av_free(outBuf_);
  inBuf_ = outBuf_ = nullptr;
  outCapacity_ = 0;
  source_.Reset();
  TBlockAudioSource::Dispose();
}

int32_t TFFMpegAudioConverter::Convert(int32_t inFrames) {
  // Room for everything the resampler can give now, what it holds
  // included, so that it never keeps more than its filter needs.
  const int outFrames = FF.swr_get_out_samples(swrCtx_, inFrames);
  if (outFrames < 0) return outFrames;
  const int64_t need = int64_t(std::max(outFrames, 1)) * FrameBytes;
  if (need > std::numeric_limits<int32_t>::max() / 2) return -1;
  if (need > outCapacity_) {
    void* grown = FF.av_realloc(outBuf_, size_t(need));
    if (!grown) return -1;
    outBuf_ = static_cast<uint8_t*>(grown);
    outCapacity_ = int32_t(need);
  }
  uint8_t* out[1] = {outBuf_};
  const uint8_t* in[1] = {inBuf_};
  return FF.swr_convert(swrCtx_, out, outFrames, inFrames > 0 ? in : nullptr, inFrames);
}

int32_t TFFMpegAudioConverter::GetNextBlock(const uint8_t*& block) {
  if (!swrCtx_ || !source_) return 0;
  for (;;) {
    int32_t got;
    if (!sourceEnded_) {
      // Sources may deliver less than asked before their end.
      int32_t n = 0;
      while (n < inBytes_) {
        const int32_t r = source_->Read(inBuf_ + n, inBytes_ - n);
        if (r <= 0) break;
        n += r;
      }
      if (n <= 0) {
        sourceEnded_ = true;
        continue;
      }
      // Whole frames only: a torn last frame is not sound.
      got = Convert(n / source_->FrameBytes);
    } else {
      got = Convert(0);  // what the resampler still holds
      if (got <= 0) return 0;
    }
    if (got < 0) {
      // Reads run on a channel's worker, where nothing may raise: the
      // sound ends here instead.
      GetCurrentLog()->Write(u"swr_convert(audio) failed");
      FF.swr_free(&swrCtx_);
      return 0;
    }
    if (got > 0) {
      block = outBuf_;
      return got * FrameBytes;
    }
  }
}

TRef<TAudioSource> CreateFFmpegConverter(const TRef<TAudioSource>& source, const TAudioFormat& target) {
  if (!source || IsPlanar(source->Format) || IsPlanar(target) || !FFMpegLoaded()) return nullptr;
  // Formats FFmpeg has no name for are left to the built-in converters.
  if (SampleFormatOf(source->Format) < 0 || SampleFormatOf(target) < 0 || source->Format.Channels < 1 ||
      target.Channels < 1 || !AudioSampleRateAllowed(source->Format.SampleRate) ||
      !AudioSampleRateAllowed(target.SampleRate))
    return nullptr;
  return MakeRef<TFFMpegAudioConverter>(source, target);
}
