#include "foundation/udZLib.h"

#include <cstdlib>

namespace {

constexpr int32_t kInflatorBlock = 32768;

// True when two bytes form a zlib header: deflate method, a window of at
// most 32 KiB and the header check. Raw deflate data written by zlib never
// starts this way (a stored block's unused header bits are zero).
bool IsZlibHeader(Bytef cmf, Bytef flg) {
  return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

int32_t ZCheck(int32_t code) {
  if (code >= 0) return code;
  const char16_t* text = u"";
  switch (code) {
    case Z_ERRNO: text = u"file error"; break;
    case Z_STREAM_ERROR: text = u"stream error"; break;
    case Z_DATA_ERROR: text = u"data error"; break;
    case Z_MEM_ERROR: text = u"insufficient memory"; break;
    case Z_BUF_ERROR: text = u"buffer error"; break;
    case Z_VERSION_ERROR: text = u"incompatible version"; break;
    default: break;
  }
  throw EZDecompressionError(String(text));
}

int32_t ZCheckInflate(int32_t code) {
  if (code == Z_OK || code == Z_STREAM_END) return code;
  if (code == Z_NEED_DICT) throw EZDecompressionError(String(u"need dictionary"));
  ZCheck(code);
  // Any other positive result is just as unexpected.
  throw EZDecompressionError(String());
}

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  return std::malloc(static_cast<size_t>(items) * static_cast<size_t>(size));
}

void ZFree(voidpf, voidpf block) { std::free(block); }

const std::string& ZLibVersionCached() {
  static const std::string version = zlibVersion();
  return version;
}

// --- TCustomZStream --------------------------------------------------------

TCustomZStream::TCustomZStream(TRef<TStream> source) : source_(std::move(source)) {
  OV_ASSERT(source_ != nullptr, u"Inflate stream without a source");
  strmPos_ = startPos_ = source_->GetPosition();
}

void TCustomZStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

void TCustomZStream::Dispose() {
  source_.Reset();
  TStream::Dispose();
}

// --- TInflator -------------------------------------------------------------

void TInflator::Progress() {
  if (OnProgress) OnProgress(this);
}

void TInflator::Inflate(TStream* source, TStream* dest) {
  OV_ASSERT(source != nullptr && dest != nullptr, u"Inflate without a source or a destination");
  source_ = source;
  dest_ = dest;
  inBuffer_.assign(kInflatorBlock, 0);
  window_.assign(kInflatorBlock, 0);
  z_stream zs{};
  zs.zalloc = ZAlloc;
  zs.zfree = ZFree;
  bool initialised = false;
  // Whatever happens, the state ends and the buffers go.
  struct Cleanup {
    TInflator* self;
    z_stream* zs;
    bool* initialised;
    ~Cleanup() {
      if (*initialised) inflateEnd(zs);
      std::vector<Bytef>().swap(self->inBuffer_);
      std::vector<Bytef>().swap(self->window_);
      self->source_ = nullptr;
      self->dest_ = nullptr;
    }
  } cleanup{this, &zs, &initialised};

  // The first block decides between the zlib format and raw deflate.
  int32_t n = source_->Read(inBuffer_.data(), kInflatorBlock);
  if (n > 0) Progress();
  const bool zlibFormat = n >= 2 && IsZlibHeader(inBuffer_[0], inBuffer_[1]);
  ZCheck(inflateInit2(&zs, zlibFormat ? MAX_WBITS : -MAX_WBITS));
  initialised = true;
  zs.next_in = inBuffer_.data();
  zs.avail_in = n > 0 ? static_cast<uInt>(n) : 0;

  bool needInput = zs.avail_in == 0;
  int result = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && needInput) {
      n = source_->Read(inBuffer_.data(), kInflatorBlock);
      if (n <= 0) {
        result = Z_BUF_ERROR;  // the data ended before the deflate stream did
        break;
      }
      Progress();
      zs.next_in = inBuffer_.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = window_.data();
    zs.avail_out = kInflatorBlock;
    result = inflate(&zs, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && zs.avail_in == 0) {
      // No progress without more input.
      needInput = true;
      continue;
    }
    if (result != Z_OK && result != Z_STREAM_END) break;
    const int32_t produced = kInflatorBlock - static_cast<int32_t>(zs.avail_out);
    if (produced > 0) {
      const int32_t written = dest_->Write(window_.data(), produced);
      Progress();
      if (written != produced) {
        result = Z_BUF_ERROR;
        break;
      }
    }
    if (result == Z_STREAM_END) break;
    // Output space left over means the input was used up.
    needInput = zs.avail_out != 0;
  }
  ZCheckInflate(result);
}
