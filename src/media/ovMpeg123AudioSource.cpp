/*
 * Decodes MP3 files block by block and puts itself at the head of the audio source hook chain
 * during static initialisation. CreateMp3Source tries a decoder on the stream; on success the
 * decoder and stream move into a source, whose GetNextBlock then hands out decoded data. Otherwise
 * the stream is rewound and goes to the earlier hook.
 */
#include "media/ovMpeg123AudioSource.h"

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"

namespace {

// The hook that was installed before this module's (the FFmpeg source).
TAudioSourceFactoryFunc& PreviousHook() {
  static TAudioSourceFactoryFunc previous;
  return previous;
}

// The old hook must be saved before it is overwritten; otherwise CreateMp3Source would find itself
// as the previous hook and recurse endlessly on files it declines.
const bool installed = [] {
  PreviousHook() = AudioSourceFactory();
  AudioSourceFactory() = CreateMp3Source;
  return true;
}();

}  // namespace

TAudioFormat Mp3FormatOf(const TMP3Decoder& decoder) {
  TAudioFormat f;
  f.SampleRate = decoder.SampleRate();
  if (decoder.Channels() == 1) {
    f.Channels = 1;
    f.ChannelMask = kChannelMaskMono;
  } else if (decoder.Channels() == 2) {
    f.Channels = 2;
    f.ChannelMask = kChannelMaskStereo;
  } else {
    OV_FAIL(u"not supported mp3 format");
  }
  OV_ASSERT(decoder.BytesPerSample() == 2, u"not supported mp3 format");
  f.BitsPerSample = 16;
  f.SampleKind = kSampleSigned;
  return f;
}

TMpg123AudioSource::TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs,
                                       TRef<TMP3Decoder> decoder, TRef<TStream> stream)
    : TBlockAudioSource(format, durationMs, startMs), decoder_(std::move(decoder)), stream_(std::move(stream)) {}

void TMpg123AudioSource::Dispose() {
  decoder_.Reset();
  stream_.Reset();
  TBlockAudioSource::Dispose();
}

// Returns -1 after Dispose or when no block can be read; a count of 0 leaves block unchanged.
int32_t TMpg123AudioSource::GetNextBlock(const uint8_t*& block) {
  if (!decoder_) return -1;
  if (!decoder_->ReadBlock()) return -1;
  const int32_t n = decoder_->BytesDone();
  if (n >= 1) block = decoder_->Block();
  return n;
}

TRef<TAudioSource> CreateMp3Source(TStream* stream, const String& fileName, double startMs) {
  if (stream != nullptr && SameTextFolded(ExtractFileExt(fileName), u".mp3")) {
    TRef<TMP3Decoder> decoder = MakeRef<TMP3Decoder>();
    TRef<TStream> held(stream);
    const int64_t p0 = stream->GetPosition();
    // The channel check keeps Mp3FormatOf from failing on other layouts, so such files reach the
    // previous hook.
    if (decoder->Open(held, fileName) && decoder->DurationMs() > 0 &&
        (decoder->Channels() == 1 || decoder->Channels() == 2)) {
      // Halves round to even, so 2.5 gives 2 and 3.5 gives 4; the seek and the source share this
      // value.
      const double start = static_cast<double>(RoundHalfEven64(startMs));
      decoder->SeekMs(start);
      const TAudioFormat format = Mp3FormatOf(*decoder);
      const double duration = decoder->DurationMs();
      return MakeRef<TMpg123AudioSource>(format, duration, start, std::move(decoder), std::move(held));
    }
    decoder->Close();
    // The next decoder reads from where this one was given the stream.
    stream->SetPosition(p0);
  }
  if (const TAudioSourceFactoryFunc& previous = PreviousHook()) return previous(stream, fileName, startMs);
  return nullptr;
}
