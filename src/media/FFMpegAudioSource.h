// FFmpeg in the two sound chains: a decoder hook that turns any audio file
// FFmpeg opens into a block source (decoded by TFFMpegAudio at the file's
// own rate, one or two 16-bit channels), and the converter hook that changes
// sample format, rate and channel layout with libswresample. Both are
// installed when the module starts, before the MP3 module puts its own
// decoder hook in front; both step aside while the libraries are not
// loaded.
#pragma once

#include <cstdint>

#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "media/FFMpegDll2.h"
#include "media/ovAudioSource.h"

// FFmpeg sample-format number → bits per sample and sample kind (0 bits and
// kind 0 for formats the player has no name for).
void SampleTypeOf(int32_t sampleFormat, int32_t& bits, uint8_t& kind);
// The reverse: FFmpeg's sample-format number, or -1 when none matches.
int32_t SampleFormatOf(const TAudioFormat& format);
// Speaker bits ↔ FFmpeg channel-mask bits (0..17 as they are, 18..24 as
// FFmpeg's 29..35). MaskToSpeakerSet also counts the channels it sets.
uint64_t SpeakerSetToMask(int32_t speakers);
int32_t MaskToSpeakerSet(uint64_t mask, int32_t& channels);
// The decoder's output as a format: its rate, 16-bit signed, mono or
// stereo (channel count and mask 0 for any other count).
TAudioFormat FFAudioFormatOf(const TFFMpegAudio& decoder);

class TFFMpegAudioSource : public TBlockAudioSource {
 public:
  // Takes the opened decoder and a reference to the stream it reads; a
  // start above 0 seeks the decoder there, to the sample where the block
  // times say it is.
  TFFMpegAudioSource(TRef<TFFMpegAudio> decoder, TRef<TStream> stream, double startMs);
  void Dispose() override;

  TFFMpegAudio* Decoder() const { return decoder_.Get(); }

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  TRef<TFFMpegAudio> decoder_;
  TRef<TStream> stream_;
  // Leaves the block that holds the start (us) decoded, and how many of its
  // bytes come before the start.
  void SeekToStart(int64_t us);

  // That block is the first one handed out, from pendingSkip_ on.
  bool pendingBlock_ = false;
  int32_t pendingSkip_ = 0;
};

// Source in target's format through libswresample. Every block read from
// the source is converted as it comes and whatever the resampler gives is
// delivered: no fixed count is asked per block, and what it still holds at
// the end of the source comes out as the last blocks. The resampler starts
// and ends the sound its own way (as the ffmpeg program does); neither a
// block of silence before the first samples nor silence after the last one
// goes through it.
class TFFMpegAudioConverter : public TBlockAudioSource {
 public:
  // A nil source or a set-up failure of the resampler is an assertion
  // failure ("Cannot create audio resample context." / "Cannot initialize
  // audio resample context.").
  TFFMpegAudioConverter(TRef<TAudioSource> source, const TAudioFormat& target);
  void Dispose() override;

  int32_t Num() const { return num_; }
  int32_t Den() const { return den_; }
  int32_t InBytes() const { return inBytes_; }
  int32_t OutBytes() const { return outBytes_; }

 protected:
  int32_t GetNextBlock(const uint8_t*& block) override;

 private:
  // Converts inFrames frames of inBuf_ (none: drains); the output frames,
  // negative on failure.
  int32_t Convert(int32_t inFrames);

  TRef<TAudioSource> source_;
  int32_t num_ = 0, den_ = 0;
  int32_t inBytes_ = 0, outBytes_ = 0;
  uint8_t* inBuf_ = nullptr;
  uint8_t* outBuf_ = nullptr;
  int32_t outCapacity_ = 0;  // bytes of outBuf_
  SwrContext* swrCtx_ = nullptr;
  bool sourceEnded_ = false;
};

// The decoder hook: a source for anything FFmpeg opens whose start lies
// before its end; else what the previously installed hook answers.
TRef<TAudioSource> CreateFFmpegAudioSource(TStream* stream, const String& fileName, double startMs);
// The converter hook: nil for a nil or planar source or target, or when
// FFmpeg is not loaded.
TRef<TAudioSource> CreateFFmpegConverter(const TRef<TAudioSource>& source, const TAudioFormat& target);
