// zlib behind the stream interface: the errors with zlib's own texts, the
// allocation functions every zlib state uses, the base of the inflate
// streams, and the one-call inflater of a whole payload.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovStream.h"

class EZLibError : public Exception {
 public:
  explicit EZLibError(String message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EZLibError"; }
};

// The one zlib error that is raised.
class EZDecompressionError : public EZLibError {
 public:
  explicit EZDecompressionError(String message) : EZLibError(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EZDecompressionError"; }
};

// A negative zlib code raises EZDecompressionError with zlib's text for it
// ("file error", "stream error", "data error", "insufficient memory",
// "buffer error", "incompatible version", else empty); otherwise returns it.
int32_t ZCheck(int32_t code);

// For the results of inflate: anything but Z_OK and Z_STREAM_END is an error.
// Z_NEED_DICT raises "need dictionary" (no dictionary is ever supplied, and
// calling inflate again would only return it again).
int32_t ZCheckInflate(int32_t code);

// Allocation functions of every zlib state of the program.
voidpf ZAlloc(voidpf opaque, uInt items, uInt size);
void ZFree(voidpf opaque, voidpf block);

// The version text of the linked zlib, kept after the first call.
const std::string& ZLibVersionCached();

// Base of the inflate streams: pulls compressed data from a source in 64 KiB
// blocks. The source is not owned (a reference is held while the stream lives).
class TCustomZStream : public TStream {
 public:
  using TProgressHandler = std::function<void(TCustomZStream* sender)>;

  // Called after each input block is read; empty by default.
  TProgressHandler OnProgress;

  // Calls OnProgress when set.
  virtual void DoProgress();
  // Prepares the zlib state.
  virtual void InitZStream() = 0;

  void Dispose() override;

  TStream* Source() const { return source_.Get(); }

 protected:
  // Remembers the source's current position as the start.
  explicit TCustomZStream(TRef<TStream> source);

  static constexpr size_t kBufferSize = 65536;

  TRef<TStream> source_;
  // Source position just after the last input block read.
  int64_t strmPos_;
  // Source position when the stream was created.
  int64_t startPos_;
  z_stream zrec_{};
  std::array<Bytef, kBufferSize> buffer_{};
};

// Inflates a whole deflate payload from source into dest in one call, in
// 32 KiB blocks. A payload that begins with a valid zlib header is read as
// the zlib format (checksum verified), anything else as raw deflate.
// A source that ends early or a destination that takes fewer bytes raises
// "buffer error", corrupt data "data error".
class TInflator : public TRefObject {
 public:
  using TProgressHandler = std::function<void(TInflator* sender)>;

  // Called after each block read or written; empty by default.
  TProgressHandler OnProgress;

  void Inflate(TStream* source, TStream* dest);

 private:
  void Progress();

  TStream* source_ = nullptr;
  TStream* dest_ = nullptr;
  std::vector<Bytef> inBuffer_;
  std::vector<Bytef> window_;
};
