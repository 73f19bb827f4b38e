/*
 * Decodes MP3 data from a TStream through libmpg123. Opening wraps the stream in a reader object,
 * hands libmpg123 a raw pointer to it with two callbacks, scans the frames, then fixes the output
 * format and sizes the block buffer. After that, block reads and seeks work on the same handle and
 * move the sample position. The library is initialised during static initialisation, and each
 * decoder copies that outcome when constructed, refusing to open if it failed.
 */
#include "media/mpg123decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

#include "foundation/SysLock.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"

namespace {

std::atomic<bool> initFailed{false};

constexpr int32_t kReadAhead = 32768;

const bool initialised = [] {
  if (mpg123_init() != MPG123_OK) {
    initFailed = true;
    if (TLog* log = GetCurrentLog()) log->Write(u"mpg123_init() failed");
  }
  return true;
}();

void Log(const String& text) {
  try {
    GetCurrentLog()->Write(text);
  } catch (const std::exception&) {
    // A failing log never stops decoding.
  }
}

String Num(int64_t v) { return FromUTF8(FormatInt(v)); }

void LogCode(const char16_t* call, int64_t code) { Log(String(call) + u" failed: " + Num(code)); }

uint32_t ThreadId() { return LogThreadIdHook ? LogThreadIdHook() : 0; }

// The libmpg123 callbacks: nothing may raise across them.
mpg123_ssize_t ReadCallback(void* handle, void* buffer, size_t count) {
  try {
    return static_cast<mpg123_ssize_t>(static_cast<TMP3Source*>(handle)->ReadAt(buffer, count));
  } catch (...) {
    return -1;
  }
}

off_t SeekCallback(void* handle, off_t offset, int whence) {
  try {
    return static_cast<off_t>(static_cast<TMP3Source*>(handle)->Seek(offset, whence));
  } catch (...) {
    return -1;
  }
}

}  // namespace

bool Mpg123InitFailed() { return initFailed; }

// --- TMP3Source ---

TMP3Source::TMP3Source(TRef<TStream> stream) : stream_(std::move(stream)) {}

void TMP3Source::Dispose() {
  stream_.Reset();
  TRefObject::Dispose();
}

// Serves a read at pos_, which is kept apart from the stream's own position because read-ahead
// leaves the stream further on. Requests below 16384 bytes are copied from the window; larger ones
// go straight to the stream and leave the window valid, since it is keyed by file offset.
int64_t TMP3Source::ReadAt(void* buffer, size_t count) {
  TStream* s = stream_.Get();
  if (s == nullptr) return 0;
  // The cap of 1 GiB keeps the size_t count within int32_t; a shorter read is a valid answer.
  const int32_t want = static_cast<int32_t>(std::min<size_t>(count, 1u << 30));
  try {
    if (want < kReadAhead / 2) {
      if (pos_ < aheadStart_ || pos_ >= aheadStart_ + aheadLen_) {
        ahead_.resize(kReadAhead);
        if (s->GetPosition() != pos_) s->SetPosition(pos_);
        aheadStart_ = pos_;
        // Emptied before the read, so that a failure or exception cannot leave old bytes labelled
        // with the new offset.
        aheadLen_ = 0;
        const int32_t n = s->Read(ahead_.data(), kReadAhead);
        if (n <= 0) return n < 0 ? -1 : 0;
        aheadLen_ = n;
      }
      // A request crossing the window's end is cut short: with a full window from 0, pos_ 32000
      // and want 2000, 768 bytes are returned and the next call refills from 32768.
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(want, aheadStart_ + aheadLen_ - pos_));
      std::memcpy(buffer, ahead_.data() + (pos_ - aheadStart_), static_cast<size_t>(n));
      pos_ += n;
      return n;
    }
    if (s->GetPosition() != pos_) s->SetPosition(pos_);
    const int32_t n = s->Read(buffer, want);
    if (n > 0) pos_ += n;
    return n;
  } catch (const std::exception&) {
    return -1;
  }
}

int64_t TMP3Source::Seek(int64_t offset, int whence) {
  int64_t target;
  int64_t size = 0;
  try {
    size = stream_ ? stream_->GetSize() : 0;
  } catch (const std::exception&) {
    return -1;
  }
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = pos_ + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return 0;
  }
  // Only the logical position moves, clamped to 0..size; the stream itself is repositioned by the
  // next read that needs it.
  pos_ = std::clamp<int64_t>(target, 0, std::max<int64_t>(size, 0));
  return pos_;
}

// --- TMP3Decoder ---

TMP3Decoder::TMP3Decoder() : initFailed_(initFailed) {}

void TMP3Decoder::Dispose() {
  Close();
  TRefObject::Dispose();
}

// The handle goes first because it holds a raw pointer to the reader; releasing reader_ earlier
// would leave that pointer dangling. Calling this again is harmless, as handle_ is then null.
void TMP3Decoder::Close() {
  atEnd_ = false;
  samplePos_ = 0;
  if (handle_ != nullptr) {
    const int code = mpg123_close(handle_);
    if (code != MPG123_OK) LogCode(u"mpg123_close()", code);
    mpg123_delete(handle_);
    handle_ = nullptr;
  }
  reader_.Reset();
}

bool TMP3Decoder::Open(TRef<TStream> stream, const String& fileName) {
  (void)fileName;
  Log(u"Open. Begin. ThreadID: " + Num(ThreadId()));
  if (initFailed_) return false;
  const uint32_t start = MsecSinceStart();
  Close();
  reader_ = MakeRef<TMP3Source>(std::move(stream));
  int code = MPG123_OK;
  handle_ = mpg123_new(nullptr, &code);
  if (handle_ == nullptr) {
    Log(u"mpg123_new() failed, result is nil");
    return false;
  }
  // No diagnostics of libmpg123 on standard error: failures are logged here.
  mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // The callbacks must be in place before mpg123_open_handle(), which uses them to read the
  // stream.
  code = mpg123_replace_reader_handle(handle_, ReadCallback, SeekCallback, nullptr);
  if (code != MPG123_OK) {
    LogCode(u"mpg123_replace_reader_handle()", code);
    return false;
  }
  code = mpg123_open_handle(handle_, reader_.Get());
  if (code != MPG123_OK) {
    LogCode(u"mpg123_open_handle()", code);
    return false;
  }
  // The scan reads the whole file to count frames exactly. libmpg123's
  // small reads come from the reader's 32 KiB read-ahead, as in playback:
  // the scan reads forward once, so a cache mirroring the file would only
  // fill megabytes of fresh memory per open (page faults that made the
  // first channels of a process many times slower than later ones).
  const uint32_t scanStart = MsecSinceStart();
  code = mpg123_scan(handle_);
  Log(u"After mpg123_scan(). Time = " + Num(MsecSinceStart() - scanStart) + u" ms");
  // A failed scan is only logged; opening goes on, and SetupFormat() still rejects the stream if
  // no positive length comes back.
  if (code != MPG123_OK) LogCode(u"mpg123_scan()", code);
  if (!SetupFormat() || !AllocOutBlock()) return false;
  Log(u"Open. End (" + Num(MsecSinceStart() - start) + u" ms). ThreadID: " + Num(ThreadId()));
  return true;
}

bool TMP3Decoder::SetupFormat() {
  long rate = 0;
  int channels = 0, encoding = 0;
  int code = mpg123_getformat(handle_, &rate, &channels, &encoding);
  if (code != MPG123_OK) {
    LogCode(u"mpg123_getformat()", code);
    return false;
  }
  // Clearing every accepted format and then allowing a single one pins the output to the stream's
  // own rate and channels.
  code = mpg123_format_none(handle_);
  if (code != MPG123_OK) {
    LogCode(u"mpg123_format_none()", code);
    return false;
  }
  // The source declares 16-bit signed samples, so that is what is asked for
  // (it is libmpg123's default encoding as well).
  encoding = MPG123_ENC_SIGNED_16;
  code = mpg123_format(handle_, rate, channels, encoding);
  if (code != MPG123_OK) {
    LogCode(u"mpg123_format()", code);
    return false;
  }
  mpg123_frameinfo2 info{};
  code = mpg123_info2(handle_, &info);
  if (code != MPG123_OK) {
    LogCode(u"mpg123_info()", code);
    return false;
  }
  sampleRate_ = static_cast<int32_t>(rate);
  channels_ = channels;
  encoding_ = encoding;
  bitRate_ = info.bitrate;
  bytesPerSample_ = 2;
  samples_ = mpg123_length(handle_);
  // The test also catches the negative error codes of mpg123_length(), and keeps a zero rate out
  // of the division below.
  if (samples_ <= 0 || sampleRate_ <= 0) {
    Log(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0");
    return false;
  }
  // Rounded to whole milliseconds: 1152 samples at 44100 Hz are 26.12 ms, stored as 26.
  durationMs_ = static_cast<double>(RoundHalfEven64(static_cast<double>(samples_) * 1000.0 / sampleRate_));
  return true;
}

bool TMP3Decoder::AllocOutBlock() {
  const size_t size = mpg123_outblock(handle_);
  if (size == 0) {
    Log(u"mpg123_outblock() failed. Size of buffer is 0.");
    return false;
  }
  outBlockSize_ = static_cast<int32_t>(std::min<size_t>(size, 1u << 24));
  // Bytes are rounded up to whole 32-bit words, which also aligns the buffer for samples: 4608
  // bytes take 1152 words, 4609 would take 1153.
  block_.assign((static_cast<size_t>(outBlockSize_) + 3) / 4, 0);
  return true;
}

bool TMP3Decoder::ReadBlock() {
  bytesDone_ = 0;
  if (initFailed_ || handle_ == nullptr) return false;
  size_t done = 0;
  int code = mpg123_read(handle_, block_.data(), static_cast<size_t>(outBlockSize_), &done);
  // The format is fixed before the first read; a notice of it carries no
  // data and is read past.
  for (int i = 0; i < 4 && code == MPG123_NEW_FORMAT && done == 0; ++i)
    code = mpg123_read(handle_, block_.data(), static_cast<size_t>(outBlockSize_), &done);
  if (code == MPG123_DONE) atEnd_ = true;
  // The end of the stream counts as success, so callers must check AtEnd() and BytesDone(); a true
  // result can come with zero bytes.
  if (code == MPG123_OK || code == MPG123_DONE || code == MPG123_NEW_FORMAT) {
    bytesDone_ = static_cast<int32_t>(done);
    // Positions count samples per channel, two bytes each: 4608 stereo bytes advance by 1152.
    samplePos_ += static_cast<int64_t>(done) / channels_ / 2;
    return true;
  }
  LogCode(u"mpg123_read()", code);
  return false;
}

bool TMP3Decoder::SeekSample(int64_t sample) {
  if (initFailed_ || handle_ == nullptr) return false;
  const off_t r = mpg123_seek(handle_, static_cast<off_t>(sample), SEEK_SET);
  if (r < 0) {
    LogCode(u"mpg123_seek()", r);
    return false;
  }
  samplePos_ = sample;
  return true;
}

// Converts time to a sample index at the stream's rate, so 1500 ms at 44100 Hz seeks to 66150;
// negative times go to 0.
bool TMP3Decoder::SeekMs(double ms) {
  const int64_t sample = RoundHalfEven64(static_cast<double>(sampleRate_) * ms / 1000.0);
  return SeekSample(sample == kIntIndefinite64 ? 0 : std::max<int64_t>(sample, 0));
}
