// MP3 files as audio sources through libmpg123: the block source over an
// open decoder, and the decoder hook that takes ".mp3" files at the head of
// the source chain (installed when the module starts).
#pragma once

#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "media/mpg123decoder.h"
#include "media/ovAudioSource.h"

// The format of an open decoder: its rate and channels, 16-bit signed.
// Other channel counts or sample widths are an assertion failure.
TAudioFormat Mp3FormatOf(const TMP3Decoder& decoder);

class TMpg123AudioSource : public TBlockAudioSource {
 public:
  TMpg123AudioSource(const TAudioFormat& format, double durationMs, double startMs, TRef<TMP3Decoder> decoder,
                     TRef<TStream> stream);
  void Dispose() override;

  TMP3Decoder* Decoder() const { return decoder_.Get(); }

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  TRef<TMP3Decoder> decoder_;
  TRef<TStream> stream_;
};

// The hook: a source for a file whose extension is ".mp3" (any case) that
// libmpg123 opens with a known length; else whatever the previously
// installed hook answers.
TRef<TAudioSource> CreateMp3Source(TStream* stream, const String& fileName, double startMs);
