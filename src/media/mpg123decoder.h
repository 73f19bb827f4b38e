// One libmpg123 decoder fed from the program's own streams: the reader
// object whose callbacks libmpg123 calls, and the decoder with its format,
// length, output block and sample position. libmpg123 is initialised once
// per process when this module starts.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

struct mpg123_handle_struct;

// The I/O handle given to libmpg123. The callbacks never raise: a stream
// error reads as the end (read) or leaves the position (seek).
class TMP3Source : public TRefObject {
 public:
  explicit TMP3Source(TRef<TStream> stream);
  void Dispose() override;

  // The callbacks' work: bytes read (-1 on error), and the new position.
  int64_t ReadAt(void* buffer, size_t count);
  int64_t Seek(int64_t offset, int whence);
  int64_t Pos() const { return pos_; }

 private:
  TRef<TStream> stream_;
  int64_t pos_ = 0;
  // Read-ahead for the length scan and playback: libmpg123 reads a frame at
  // a time, and a file stream makes a system call per read.
  std::vector<uint8_t> ahead_;
  int64_t aheadStart_ = 0;
  int32_t aheadLen_ = 0;
};

class TMP3Decoder : public TRefObject {
 public:
  TMP3Decoder();
  void Dispose() override;

  // Opens the stream, scans it for its exact length and fixes the output
  // format (16-bit signed at the stream's own rate and channels). True when
  // ready to read; failures are logged with the call's name and code.
  bool Open(TRef<TStream> stream, const String& fileName);
  // Decodes the next output block into Block(); true on success or at the
  // end (AtEnd() then set), with BytesDone() bytes in the block.
  bool ReadBlock();
  bool SeekSample(int64_t sample);
  bool SeekMs(double ms);
  void Close();

  double DurationMs() const { return durationMs_; }
  int64_t Samples() const { return samples_; }
  int32_t Channels() const { return channels_; }
  int32_t SampleRate() const { return sampleRate_; }
  int32_t Encoding() const { return encoding_; }
  int32_t BitRate() const { return bitRate_; }
  int32_t BytesPerSample() const { return bytesPerSample_; }
  int32_t OutBlockSize() const { return outBlockSize_; }
  const uint8_t* Block() const { return reinterpret_cast<const uint8_t*>(block_.data()); }
  int32_t BytesDone() const { return bytesDone_; }
  bool AtEnd() const { return atEnd_; }
  int64_t SamplePos() const { return samplePos_; }
  // The reader's position (for tests).
  int64_t ReaderPos() const { return reader_ ? reader_->Pos() : 0; }

 private:
  bool SetupFormat();
  bool AllocOutBlock();

  TRef<TMP3Source> reader_;
  mpg123_handle_struct* handle_ = nullptr;
  bool initFailed_;
  double durationMs_ = 0;
  int64_t samples_ = 0;
  int32_t channels_ = 0;
  int32_t sampleRate_ = 0;
  int32_t encoding_ = 0;
  int32_t bitRate_ = 0;
  int32_t bytesPerSample_ = 0;
  int32_t outBlockSize_ = 0;
  std::vector<uint32_t> block_;
  int32_t bytesDone_ = 0;
  bool atEnd_ = false;
  int64_t samplePos_ = 0;
};

// Whether mpg123_init failed when the module started.
bool Mpg123InitFailed();
