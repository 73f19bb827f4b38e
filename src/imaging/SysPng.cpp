#include "imaging/SysPng.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "foundation/ovBitmapLimits.h"
#include "foundation/ovNumeric.h"
#include "foundation/udLog.h"
#include "foundation/udZLib.h"
#include "imaging/ovPixelFormat.h"

String PngSideExceedsMessage(int64_t maxSide) {
  return u"This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds "
         u"the maximum size, which is " +
         FromASCII(FormatInt(maxSide)) + u" pixels length.";
}

String PngPixelsExceedMessage(int64_t maxPixels) {
  return u"This \"Portable Network Graphics\" image is not supported because its width times its height exceeds "
         u"the maximum size, which is " +
         FromASCII(FormatInt(maxPixels)) + u" pixels.";
}

#define OV_PNG_MESSAGE(Name, Text) \
  Name::Name() : Exception(String(Text)) {}
OV_PNG_MESSAGE(EPNGInvalidFileHeader,
               u"The file being readed is not a valid \"Portable Network Graphics\" image because it "
               u"contains an invalid header. This file may be corruped, try obtaining it again.")
OV_PNG_MESSAGE(EPNGIHDRNotFirst,
               u"This \"Portable Network Graphics\" image is not supported or it might be "
               u"invalid.\r\n(IHDR chunk is not the first)")
OV_PNG_MESSAGE(EPngUnexpectedEnd,
               u"This \"Portable Network Graphics\" image is invalid because the decoder found an "
               u"unexpected end of the file.")
OV_PNG_MESSAGE(EPNGUnknownCriticalChunk,
               u"This \"Portable Network Graphics\" image contains an unknown critical part which "
               u"could not be decoded.")
OV_PNG_MESSAGE(EPNGNoImageData,
               u"This \"Portable Network Graphics\" image contains no data.")
OV_PNG_MESSAGE(EPngInvalidIHDR,
               u"The \"Portable Network Graphics\" image could not be loaded because one of its main "
               u"piece of data (ihdr) might be corrupted")
EPNGSizeExceeds::EPNGSizeExceeds() : Exception(PngSideExceedsMessage(kPngFormatMaxSide)) {}
OV_PNG_MESSAGE(EPNGUnknownCompression,
               u"This \"Portable Network Graphics\" image is encoded with an unknown compression "
               u"scheme which could not be decoded.")
OV_PNG_MESSAGE(EPNGUnknownInterlace,
               u"This \"Portable Network Graphics\" image uses an unknown interlace scheme which "
               u"could not be decoded.")
OV_PNG_MESSAGE(EPNGInvalidPalette,
               u"The \"Portable Network Graphics\" image contains an invalid palette.")
OV_PNG_MESSAGE(EPNGMissingMultipleIDAT,
               u"This \"Portable Network Graphics\" image is invalid because it has missing image "
               u"parts.")
OV_PNG_MESSAGE(EPNGZLIBError,
               u"Could not decompress the image because it contains invalid compressed data.\r\n "
               u"Description: ")
OV_PNG_MESSAGE(EPNGHeaderNotPresent,
               u"This operation is not valid because the current image contains no valid header.")
OV_PNG_MESSAGE(EPngError, u"There is no such palette entry.")
#undef OV_PNG_MESSAGE

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Chunk data is read in blocks of this size, so a stream whose size is not
// known cannot make the reader allocate much more than it really holds.
constexpr int32_t kReadBlock = 1 << 20;
constexpr int32_t kInputBufferSize = 65535;

bool IsName(const TPngChunkName& name, const char* text) {
  return std::memcmp(name.data(), text, 4) == 0;
}

// Reads exactly count bytes; a short stream raises EStreamReadError.
void ReadExact(TStream* stream, uint8_t* buffer, int32_t count) {
  if (stream->Read(buffer, count) != count) throw EStreamReadError();
}

bool IsCritical(const TPngChunkName& name) { return (uint8_t(name[0]) & 32) == 0; }

uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint32_t CrcOfName(const TPngChunkName& name) {
  return uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(name.data()), 4));
}

uint32_t CrcAdd(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const uInt n = uInt(std::min<size_t>(size, 1u << 30));
    crc = uint32_t(crc32(crc, data, n));
    data += n;
    size -= n;
  }
  return crc;
}

// A chunk length must fit the format's 31 bits and, when the stream knows
// its size, the data and the CRC must still be there.
void CheckChunkLength(TStream* stream, uint32_t length) {
  if (length > 0x7FFFFFFFu) throw EStreamReadError();
  if (stream->GetSize() >= 0 && int64_t(length) + 4 > stream->GetRemaining())
    throw EStreamReadError();
}

// Reads the CRC after a chunk's data. A mismatch is only logged: pictures
// with a damaged check value have always been shown, and stored shows carry
// some.
void ReadCrc(TStream* stream, const TPngChunkName& name, uint32_t crc) {
  if (stream->ReadDWordBE() == crc) return;
  GetCurrentLog()->Write(u"PNG chunk " + FromASCII(std::string_view(name.data(), 4)) +
                         u": the CRC does not match its data");
}

// Moves past a chunk's data and CRC.
void SkipChunk(TStream* stream, const TPngChunkName& name, uint32_t length) {
  std::vector<uint8_t> block(std::min<uint32_t>(length, kInputBufferSize));
  uint32_t crc = CrcOfName(name);
  while (length > 0) {
    const int32_t n = int32_t(std::min<uint32_t>(length, uint32_t(block.size())));
    ReadExact(stream, block.data(), n);
    crc = CrcAdd(crc, block.data(), size_t(n));
    length -= uint32_t(n);
  }
  ReadCrc(stream, name, crc);
}

// Bytes of one unfiltered row of n pixels.
int64_t PngRowBytes(uint8_t colorType, uint8_t depth, int64_t n) {
  switch (colorType) {
    case 0:
    case 3: return (n * depth + 7) / 8;
    case 2: return n * depth * 3 / 8;
    case 4: return n * depth * 2 / 8;
    case 6: return n * depth * 4 / 8;
    default: return 0;
  }
}

// Bytes per complete pixel for the filters (at least 1).
int32_t FilterDistance(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0: return depth == 16 ? 2 : 1;
    case 2: return 3 * depth / 8;
    case 4: return 2 * depth / 8;
    case 6: return 4 * depth / 8;
    default: return 1;
  }
}

bool ValidDepth(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

// The same choice as the usual formulation (ties prefer a, then b), written
// with selects the compiler turns into conditional moves: the branches of
// the usual form mispredict on every photo-like row.
inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  const int pbc = pb <= pc ? pb : pc;
  return uint8_t(pa <= pbc ? a : bc);
}

// The filters that predict from the left neighbour, for BPP bytes per
// pixel: the neighbour's bytes stay in registers rather than being read back
// from the row just written, which would put a store-to-load round trip on
// every step of the chain. count is a multiple of BPP (a whole row).
template <int BPP>
void UnfilterSub(uint8_t* x, int64_t count) {
  uint8_t a[BPP];
  for (int k = 0; k < BPP; ++k) a[k] = x[k];
  for (int64_t i = BPP; i < count; i += BPP)
    for (int k = 0; k < BPP; ++k) x[i + k] = a[k] = uint8_t(x[i + k] + a[k]);
}

template <int BPP>
void UnfilterAverage(uint8_t* x, const uint8_t* b, int64_t count) {
  uint8_t a[BPP];
  for (int k = 0; k < BPP; ++k) x[k] = a[k] = uint8_t(x[k] + (b[k] >> 1));
  for (int64_t i = BPP; i < count; i += BPP)
    for (int k = 0; k < BPP; ++k) x[i + k] = a[k] = uint8_t(x[i + k] + ((a[k] + b[i + k]) >> 1));
}

template <int BPP>
void UnfilterPaeth(uint8_t* x, const uint8_t* b, int64_t count) {
  uint8_t a[BPP], c[BPP];
  for (int k = 0; k < BPP; ++k) {
    x[k] = a[k] = uint8_t(x[k] + b[k]);
    c[k] = b[k];
  }
  for (int64_t i = BPP; i < count; i += BPP)
    for (int k = 0; k < BPP; ++k) {
      const uint8_t up = b[i + k];
      x[i + k] = a[k] = uint8_t(x[i + k] + PaethPredictor(a[k], up, c[k]));
      c[k] = up;
    }
}

#if defined(__SSE2__)
// Paeth for pixels of 4 to 8 bytes with SSE2 (part of every x86-64): the
// bytes of one pixel side by side in 16-bit lanes, so the whole pixel takes
// one pass through the predictor instead of one per byte.
template <int BPP>
__m128i LoadPixel(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, BPP);
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(v)), _mm_setzero_si128());
}

template <int BPP>
void StorePixel(uint8_t* p, __m128i lanes) {
  const uint64_t v = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
  std::memcpy(p, &v, BPP);
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <int BPP>
void UnfilterPaethWide(uint8_t* x, const uint8_t* b, int64_t count) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (int64_t i = 0; i < count; i += BPP) {
    const __m128i up = LoadPixel<BPP>(b + i);
    const __m128i upMinusC = _mm_sub_epi16(up, c);
    const __m128i leftMinusC = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(upMinusC);
    const __m128i pb = Abs16(leftMinusC);
    const __m128i pc = Abs16(_mm_add_epi16(upMinusC, leftMinusC));
    // Ties prefer a, then b, as in PaethPredictor.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(useC, c), _mm_andnot_si128(useC, up));
    const __m128i pred = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<BPP>(x + i), pred), low);
    StorePixel<BPP>(x + i, a);
    c = up;
  }
}
#endif

template <int BPP>
void UnfilterLeft(uint8_t filter, uint8_t* x, const uint8_t* b, int64_t count) {
  switch (filter) {
    case 1: UnfilterSub<BPP>(x, count); break;
    case 3: UnfilterAverage<BPP>(x, b, count); break;
    case 4:
#if defined(__SSE2__)
      if constexpr (BPP >= 4) {
        UnfilterPaethWide<BPP>(x, b, count);
        break;
      }
#endif
      UnfilterPaeth<BPP>(x, b, count);
      break;
    default: break;
  }
}

// Reverses the row filter in place. row[0] is the filter byte; an unknown
// filter leaves the row as it is. count is the row's bytes (a whole number
// of bpp-byte pixels, bpp being 1, 2, 3, 4, 6 or 8).
void UnfilterRow(uint8_t* row, const uint8_t* prior, int64_t count, int32_t bpp) {
  uint8_t* x = row + 1;
  const uint8_t* b = prior + 1;
  const uint8_t filter = row[0];
  if (filter == 2) {
    for (int64_t i = 0; i < count; ++i) x[i] = uint8_t(x[i] + b[i]);
    return;
  }
  switch (bpp) {
    case 1: UnfilterLeft<1>(filter, x, b, count); break;
    case 2: UnfilterLeft<2>(filter, x, b, count); break;
    case 3: UnfilterLeft<3>(filter, x, b, count); break;
    case 4: UnfilterLeft<4>(filter, x, b, count); break;
    case 6: UnfilterLeft<6>(filter, x, b, count); break;
    case 8: UnfilterLeft<8>(filter, x, b, count); break;
    default: break;
  }
}

// Pulls inflated image data from the IDAT chunks of the stream.
class TIdatReader {
 public:
  TIdatReader(TStream* stream, const TPngChunkName& name, uint32_t size)
      : stream_(stream), left_(size), crc_(CrcOfName(name)), name_(name), input_(kInputBufferSize) {
    zrec_.zalloc = ZAlloc;
    zrec_.zfree = ZFree;
  }
  ~TIdatReader() {
    if (initialised_) inflateEnd(&zrec_);
  }
  TIdatReader(const TIdatReader&) = delete;
  TIdatReader& operator=(const TIdatReader&) = delete;

  // Fills buffer with up to count inflated bytes; fewer when the data end
  // (truncated stream or end of the zlib stream).
  int64_t ReadRowData(uint8_t* buffer, int64_t count) {
    if (!initialised_) {
      if (inflateInit(&zrec_) != Z_OK) RaiseZlib(Z_MEM_ERROR);
      initialised_ = true;
    }
    zrec_.next_out = buffer;
    zrec_.avail_out = uInt(count);
    while (zrec_.avail_out > 0 && !ended_) {
      if (zrec_.avail_in == 0) {
        if (left_ == 0) {
          ReadCrc(stream_, name_, crc_);
          const uint32_t length = stream_->ReadDWordBE();
          TPngChunkName next;
          ReadExact(stream_, reinterpret_cast<uint8_t*>(next.data()), 4);
          if (!IsName(next, "IDAT")) throw EPNGMissingMultipleIDAT();
          CheckChunkLength(stream_, length);
          left_ = length;
          crc_ = CrcOfName(next);
          continue;
        }
        const int32_t want = int32_t(std::min<uint32_t>(left_, kInputBufferSize));
        const int32_t got = stream_->Read(input_.data(), want);
        if (got <= 0) break;
        left_ -= uint32_t(got);
        crc_ = CrcAdd(crc_, input_.data(), size_t(got));
        zrec_.next_in = input_.data();
        zrec_.avail_in = uInt(got);
      }
      const int r = inflate(&zrec_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended_ = true;
      } else if (r != Z_OK) {
        // Z_NEED_DICT included: no dictionary is ever supplied.
        RaiseZlib(r);
      }
    }
    return count - int64_t(zrec_.avail_out);
  }

  // Reads the rest of the current chunk and its CRC.
  void Finish() {
    std::vector<uint8_t>& block = input_;
    while (left_ > 0) {
      const int32_t n = int32_t(std::min<uint32_t>(left_, kInputBufferSize));
      ReadExact(stream_, block.data(), n);
      crc_ = CrcAdd(crc_, block.data(), size_t(n));
      left_ -= uint32_t(n);
    }
    ReadCrc(stream_, name_, crc_);
  }

 private:
  [[noreturn]] static void RaiseZlib(int code) {
    EPNGZLIBError e;
    const char* text = zError(code);
    e.SetMessage(e.Message() + FromUTF8(text ? text : ""));
    throw e;
  }

  TStream* stream_;
  uint32_t left_;
  uint32_t crc_;
  TPngChunkName name_;
  std::vector<uint8_t> input_;
  z_stream zrec_{};
  bool initialised_ = false;
  bool ended_ = false;
};

// Converts unfiltered rows straight into rows of the decoded picture: 3
// bytes per pixel (blue, green, red) or 4 (and straight alpha). Everything
// that depends on the picture rather than the pixel (sample layout, gamma,
// transparent colour, palette with alpha) is settled at construction.
class TRowConverter {
 public:
  TRowConverter(const TPNGObject& png, const TChunkIHDR& h, bool withAlpha)
      : colorType_(h.ColorType), depth_(h.BitDepth), out_(withAlpha ? 4 : 3), gamma_(png.GammaTable) {
    for (int i = 0; i < 256; ++i) identity_ = identity_ && gamma_[size_t(i)] == i;
    const TChunktRNS* trns = png.FindChunk<TChunktRNS>();
    if (withAlpha && trns && trns->KeyValid && (colorType_ == 0 || colorType_ == 2)) {
      keyed_ = true;
      keyR_ = trns->KeyRed;
      keyG_ = trns->KeyGreen;
      keyB_ = trns->KeyBlue;
    }
    if (depth_ < 8) {
      const int maxLevel = (1 << depth_) - 1;
      for (int i = 0; i <= maxLevel; ++i) levels_[size_t(i)] = uint8_t(i * 255 / maxLevel);
    }
    if (colorType_ == 3) {
      const TChunkPLTE* plte = png.FindChunk<TChunkPLTE>();
      const int32_t count = plte ? plte->Count : 0;
      for (int32_t i = 0; i < 256; ++i) {
        const uint8_t* c = h.ColorTable.data() + size_t(i) * 4;
        const uint8_t alpha = trns ? trns->Values[size_t(i)] : 255;
        beyond_[size_t(i)] = i >= count;
        // A fully transparent entry is 0, 0, 0, 0, whatever its colour.
        if (i < count && alpha != 0) palette_[size_t(i)] = {c[0], c[1], c[2], alpha};
      }
    }
  }

  // Converts the n pixels of src into dst (a row of the picture) at columns
  // x0, x0 + dx, ...
  void Convert(const uint8_t* src, int32_t n, uint8_t* dst, int32_t x0, int32_t dx) {
    if (dx == 1) {
      // A whole row: built byte by byte in a small buffer that stays in the
      // cache, then copied out in wide stores. Byte stores straight into the
      // picture, whose memory is new, cost more than the conversion itself.
      scratch_.resize(size_t(n) * size_t(out_));
      ConvertTo(src, n, scratch_.data(), out_);
      std::memcpy(dst + int64_t(x0) * out_, scratch_.data(), scratch_.size());
      return;
    }
    ConvertTo(src, n, dst + int64_t(x0) * out_, int64_t(dx) * out_);
  }

  bool PaletteIndexBeyondCount() const { return beyondSeen_; }

 private:
  void ConvertTo(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) {
    switch (colorType_) {
      case 0: Grey(src, n, d, step); break;
      case 2: depth_ == 8 ? Rgb8(src, n, d, step) : Rgb16(src, n, d, step); break;
      case 3: Palette(src, n, d, step); break;
      case 4: GreyAlpha(src, n, d, step); break;
      case 6: depth_ == 8 ? Rgba8(src, n, d, step) : Rgba16(src, n, d, step); break;
      default: break;
    }
  }

  // Sample k of a row of packed samples below 8 bits, most significant first.
  int Packed(const uint8_t* src, int32_t k) const {
    const int64_t bit = int64_t(k) * depth_;
    return (src[bit >> 3] >> (8 - depth_ - (bit & 7))) & ((1 << depth_) - 1);
  }

  void Grey(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) const {
    for (int32_t k = 0; k < n; ++k, d += step) {
      int sample;
      uint8_t level;
      if (depth_ < 8) {
        sample = Packed(src, k);
        level = levels_[size_t(sample)];
      } else if (depth_ == 8) {
        sample = level = src[k];
      } else {
        level = src[2 * k];
        sample = (level << 8) | src[2 * k + 1];
      }
      d[0] = d[1] = d[2] = level;
      if (out_ == 4) d[3] = keyed_ && sample == keyR_ ? 0 : 255;
    }
  }

  void GreyAlpha(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) const {
    const int bytes = depth_ / 4;  // per pixel: 2 or 4
    for (int32_t k = 0; k < n; ++k, d += step, src += bytes) {
      d[0] = d[1] = d[2] = src[0];
      d[3] = src[bytes / 2];
    }
  }

  void Rgb8(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) const {
    if (identity_ && out_ == 3) {
      for (int32_t k = 0; k < n; ++k, d += step, src += 3) {
        d[0] = src[2];
        d[1] = src[1];
        d[2] = src[0];
      }
      return;
    }
    for (int32_t k = 0; k < n; ++k, d += step, src += 3) {
      d[0] = gamma_[src[2]];
      d[1] = gamma_[src[1]];
      d[2] = gamma_[src[0]];
      if (out_ == 4) d[3] = keyed_ && src[0] == keyR_ && src[1] == keyG_ && src[2] == keyB_ ? 0 : 255;
    }
  }

  void Rgb16(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) const {
    for (int32_t k = 0; k < n; ++k, d += step, src += 6) {
      d[0] = gamma_[src[4]];
      d[1] = gamma_[src[2]];
      d[2] = gamma_[src[0]];
      if (out_ == 4)
        d[3] = keyed_ && ((src[0] << 8) | src[1]) == keyR_ && ((src[2] << 8) | src[3]) == keyG_ &&
                       ((src[4] << 8) | src[5]) == keyB_
                   ? 0
                   : 255;
    }
  }

  void Rgba8(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) const {
    if (identity_) {
      for (int32_t k = 0; k < n; ++k, d += step, src += 4) {
        d[0] = src[2];
        d[1] = src[1];
        d[2] = src[0];
        d[3] = src[3];
      }
      return;
    }
    for (int32_t k = 0; k < n; ++k, d += step, src += 4) {
      d[0] = gamma_[src[2]];
      d[1] = gamma_[src[1]];
      d[2] = gamma_[src[0]];
      d[3] = src[3];
    }
  }

  void Rgba16(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) const {
    for (int32_t k = 0; k < n; ++k, d += step, src += 8) {
      d[0] = gamma_[src[4]];
      d[1] = gamma_[src[2]];
      d[2] = gamma_[src[0]];
      d[3] = src[6];
    }
  }

  void Palette(const uint8_t* src, int32_t n, uint8_t* d, int64_t step) {
    bool beyond = false;
    for (int32_t k = 0; k < n; ++k, d += step) {
      const int index = depth_ == 8 ? src[k] : Packed(src, k);
      beyond |= beyond_[size_t(index)];
      std::memcpy(d, palette_[size_t(index)].data(), 4);
    }
    beyondSeen_ = beyondSeen_ || beyond;
  }

  uint8_t colorType_, depth_;
  int out_;
  const std::array<uint8_t, 256>& gamma_;
  bool identity_ = true;
  bool keyed_ = false;
  int keyR_ = 0, keyG_ = 0, keyB_ = 0;
  std::array<uint8_t, 16> levels_{};
  std::array<std::array<uint8_t, 4>, 256> palette_{};
  std::array<bool, 256> beyond_{};
  bool beyondSeen_ = false;
  std::vector<uint8_t> scratch_;
};

// The rows of one Adam7 pass, or of a picture without interlacing.
struct TPass {
  int32_t row, col, rowStep, colStep;
};
constexpr TPass kWholePicture[1] = {{0, 0, 1, 1}};
constexpr TPass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                             {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

std::span<const TPass> PassesOf(const TChunkIHDR& h) {
  return h.InterlaceMethod == 1 ? std::span<const TPass>(kAdam7) : std::span<const TPass>(kWholePicture);
}

int32_t PassWidth(const TChunkIHDR& h, const TPass& p) {
  return h.Width > p.col ? (h.Width - p.col + p.colStep - 1) / p.colStep : 0;
}

// Bytes the image data inflate to: every row of every pass with its filter
// byte (passes without pixels have no rows).
int64_t InflatedImageSize(const TChunkIHDR& h) {
  int64_t total = 0;
  for (const TPass& p : PassesOf(h)) {
    const int64_t rowBytes = PngRowBytes(h.ColorType, h.BitDepth, PassWidth(h, p));
    const int64_t rows = h.Height > p.row ? (h.Height - p.row + p.rowStep - 1) / p.rowStep : 0;
    if (rowBytes > 0) total += rows * (rowBytes + 1);
  }
  return total;
}

// Deflate's best case: a 258-byte match coded in 2 bits.
constexpr int64_t kMaxInflateRatio = 1032;

// A stream that knows its size must still hold enough bytes to inflate to
// the whole image data before a picture of the announced size is allocated.
void CheckImageDataCanFill(TStream* stream, const TChunkIHDR& h) {
  if (stream->GetSize() < 0) return;
  if (InflatedImageSize(h) > stream->GetRemaining() * kMaxInflateRatio) throw EPngUnexpectedEnd();
}

// Inflated rows are taken in batches of about this many bytes: zlib's fast
// path stops short of the end of every output buffer, so one inflate call
// per row would spend a good part of the time outside it.
constexpr int64_t kRowBatchBytes = 256 * 1024;

// Reads, unfilters and converts rows until the picture is complete or the
// data end; rows not reached stay zero. Rows are unfiltered in place in the
// batch they were inflated into (each row's prior row is the one before it;
// the last row of a batch is kept for the next). The picture is allocated
// once the first row has been inflated; data that end before it raise
// EPngUnexpectedEnd.
void DecodeImage(TPNGObject& png, TChunkIHDR& h, TIdatReader& reader) {
  const bool withAlpha = png.DecodesWithAlpha();
  TRowConverter conv(png, h, withAlpha);
  const int64_t fullRow = PngRowBytes(h.ColorType, h.BitDepth, h.Width);
  const int32_t bpp = FilterDistance(h.ColorType, h.BitDepth);
  const int64_t batchRows = std::max<int64_t>(1, kRowBatchBytes / (fullRow + 1));
  std::vector<uint8_t> batch(size_t(batchRows * (fullRow + 1)));
  std::vector<uint8_t> lastRow(size_t(fullRow + 1));
  auto finish = [&] { h.PaletteIndexBeyondCount = conv.PaletteIndexBeyondCount(); };
  for (const TPass& p : PassesOf(h)) {
    const int32_t passWidth = PassWidth(h, p);
    const int64_t rowBytes = PngRowBytes(h.ColorType, h.BitDepth, passWidth);
    if (rowBytes == 0) continue;
    const int64_t stride = rowBytes + 1;
    std::fill(lastRow.begin(), lastRow.end(), 0);
    const uint8_t* prior = lastRow.data();
    int32_t y = p.row;
    while (y < h.Height) {
      const int64_t rowsLeft = (h.Height - y + p.rowStep - 1) / p.rowStep;
      const int64_t want = std::min(rowsLeft, batchRows);
      const int64_t got = reader.ReadRowData(batch.data(), want * stride) / stride;
      if (got > 0 && !h.Image)
        h.Image = MakeRef<TDirectBitmap>(h.Width, h.Height, withAlpha ? pfA8R8G8B8 : pfR8G8B8);
      for (int64_t k = 0; k < got; ++k, y += p.rowStep) {
        uint8_t* row = batch.data() + k * stride;
        UnfilterRow(row, prior, rowBytes, bpp);
        conv.Convert(row + 1, passWidth, h.Image->Pixels8(y), p.col, p.colStep);
        prior = row;
      }
      if (got < want) {
        if (!h.Image) throw EPngUnexpectedEnd();
        finish();
        return;
      }
      std::memcpy(lastRow.data(), prior, size_t(stride));
      prior = lastRow.data();
    }
  }
  finish();
}

std::unique_ptr<TChunk> MakeIEND(TPNGObject* o) { return std::make_unique<TChunkIEND>(o); }
std::unique_ptr<TChunk> MakeIHDR(TPNGObject* o) { return std::make_unique<TChunkIHDR>(o); }
std::unique_ptr<TChunk> MakeIDAT(TPNGObject* o) { return std::make_unique<TChunkIDAT>(o); }
std::unique_ptr<TChunk> MakePLTE(TPNGObject* o) { return std::make_unique<TChunkPLTE>(o); }
std::unique_ptr<TChunk> MakegAMA(TPNGObject* o) { return std::make_unique<TChunkgAMA>(o); }
std::unique_ptr<TChunk> MaketRNS(TPNGObject* o) { return std::make_unique<TChunktRNS>(o); }
std::unique_ptr<TChunk> MaketIME(TPNGObject* o) { return std::make_unique<TChunktIME>(o); }
std::unique_ptr<TChunk> MaketEXt(TPNGObject* o) { return std::make_unique<TChunktEXt>(o); }
std::unique_ptr<TChunk> MakezTXt(TPNGObject* o) { return std::make_unique<TChunkzTXt>(o); }

struct TChunkClass {
  const char* name;
  std::unique_ptr<TChunk> (*make)(TPNGObject*);
};
// Registry order decides which class serves a name.
constexpr TChunkClass kChunkClasses[] = {
    {"IEND", MakeIEND}, {"IHDR", MakeIHDR}, {"IDAT", MakeIDAT}, {"PLTE", MakePLTE}, {"gAMA", MakegAMA},
    {"tRNS", MaketRNS}, {"tIME", MaketIME}, {"tEXt", MaketEXt}, {"zTXt", MakezTXt}};

}  // namespace

// --- TChunk ---------------------------------------------------------------

TChunk::TChunk(TPNGObject* owner) : Data(1, 0), Owner(owner) {}

bool TChunk::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (size < 0) throw EStreamReadError();
  CheckChunkLength(stream, uint32_t(size));
  Data.assign(1, 0);
  Size = 0;
  // Grown block by block as the data arrive (the stream may not know its size).
  int32_t done = 0;
  while (done < size) {
    const int32_t n = std::min(size - done, kReadBlock);
    Data.resize(size_t(done) + size_t(n) + 1);
    ReadExact(stream, Data.data() + done, n);
    done += n;
  }
  Data[size_t(size)] = 0;
  Size = size;
  ReadCrc(stream, name, CrcAdd(CrcOfName(name), Data.data(), size_t(size)));
  return true;
}

// --- TChunkIHDR -------------------------------------------------------------

bool TChunkIHDR::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunk::LoadFromStream(stream, name, size)) return false;
  if (Size < 13) throw EPngInvalidIHDR();
  const uint32_t w = BE32(Data.data());
  const uint32_t h = BE32(Data.data() + 4);
  if (w == 0 || h == 0) throw EPngInvalidIHDR();
  // The format's own bound first, then the system's bitmap limits, which
  // are tighter; the message names the bound that refused the picture.
  if (w > kPngFormatMaxSide || h > kPngFormatMaxSide) throw EPNGSizeExceeds();
  if (w > uint32_t(MaxBitmapSide) || h > uint32_t(MaxBitmapSide))
    throw EPNGSizeExceeds(PngSideExceedsMessage(MaxBitmapSide));
  if (int64_t(w) * int64_t(h) > MaxBitmapPixels) throw EPNGSizeExceeds(PngPixelsExceedMessage(MaxBitmapPixels));
  Width = int32_t(w);
  Height = int32_t(h);
  BitDepth = Data[8];
  ColorType = Data[9];
  CompressionMethod = Data[10];
  FilterMethod = Data[11];
  InterlaceMethod = Data[12];
  if (CompressionMethod != 0) throw EPNGUnknownCompression();
  if (InterlaceMethod > 1) throw EPNGUnknownInterlace();
  // Combinations the format does not define have no row conversion.
  if (!ValidDepth(ColorType, BitDepth)) throw EPngInvalidIHDR();
  Owner->InterlaceMethod = InterlaceMethod;
  ColorTable.fill(0);
  Image.Reset();
  PaletteIndexBeyondCount = false;
  return true;
}

// --- TChunkPLTE -------------------------------------------------------------

bool TChunkPLTE::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunk::LoadFromStream(stream, name, size)) return false;
  if (Size % 3 != 0 || Size > 768) throw EPNGInvalidPalette();
  Count = Size / 3;
  // The palette is gamma-mapped here, once, with the table as it is now.
  TChunkIHDR& h = Owner->Header();
  const auto& g = Owner->GammaTable;
  for (int32_t i = 0; i < Count; ++i) {
    h.ColorTable[size_t(i) * 4 + 0] = g[Data[size_t(i) * 3 + 2]];
    h.ColorTable[size_t(i) * 4 + 1] = g[Data[size_t(i) * 3 + 1]];
    h.ColorTable[size_t(i) * 4 + 2] = g[Data[size_t(i) * 3 + 0]];
    h.ColorTable[size_t(i) * 4 + 3] = 0;
  }
  return true;
}

uint32_t TChunkPLTE::GetEntry(int32_t index) const {
  if (index < 0 || index >= Count) throw EPngError();
  const uint8_t* e = Owner->Header().ColorTable.data() + size_t(index) * 4;
  return uint32_t(e[0]) | (uint32_t(e[1]) << 8) | (uint32_t(e[2]) << 16);
}

// --- TChunktRNS -------------------------------------------------------------

bool TChunktRNS::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunk::LoadFromStream(stream, name, size)) return false;
  if (Size > 256) throw EPNGInvalidPalette();
  Values.fill(255);
  std::memcpy(Values.data(), Data.data(), size_t(Size));
  const TChunkIHDR& h = Owner->Header();
  switch (h.ColorType) {
    case 0:
      BitTransparency = true;
      KeyValid = Size >= 2;
      if (KeyValid) KeyRed = uint16_t((Data[0] << 8) | Data[1]);
      break;
    case 2:
      BitTransparency = true;
      KeyValid = Size >= 6;
      if (KeyValid) {
        KeyRed = uint16_t((Data[0] << 8) | Data[1]);
        KeyGreen = uint16_t((Data[2] << 8) | Data[3]);
        KeyBlue = uint16_t((Data[4] << 8) | Data[5]);
      }
      break;
    case 3:
      BitTransparency = std::any_of(Data.begin(), Data.begin() + Size, [](uint8_t v) { return v < 255; });
      break;
    default:
      break;
  }
  return true;
}

// --- TChunkgAMA -------------------------------------------------------------

uint32_t TChunkgAMA::GetValue() const { return Size == 4 ? BE32(Data.data()) : 1; }

bool TChunkgAMA::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunk::LoadFromStream(stream, name, size)) return false;
  const uint32_t value = GetValue();
  if (Size != 4) {
    Data.assign(5, 0);
    Data[3] = 1;
    Size = 4;
  }
  if (value == 0) return true;
  const double g = double(value) / 100000.0;
  const double e = 1.0 / (g * 2.2);
  auto& table = Owner->GammaTable;
  for (int i = 0; i < 256; ++i) {
    const double v = i == 0 ? 0.0 : 255.0 * std::pow(double(i) / 255.0, e);
    table[size_t(i)] = uint8_t(std::clamp(RoundHalfEven32(v), 0, 255));
  }
  return true;
}

// --- TChunkIDAT -------------------------------------------------------------

bool TChunkIDAT::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (size < 0) throw EStreamReadError();
  CheckChunkLength(stream, uint32_t(size));
  TChunkIHDR& h = Owner->Header();
  h.Image.Reset();
  h.PaletteIndexBeyondCount = false;
  CheckImageDataCanFill(stream, h);
  TIdatReader reader(stream, name, uint32_t(size));
  DecodeImage(*Owner, h, reader);
  reader.Finish();
  return true;
}

// --- tIME, tEXt, zTXt ---------------------------------------------------------

bool TChunktIME::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunk::LoadFromStream(stream, name, size)) return false;
  if (Size == 7) {
    Year = uint16_t((Data[0] << 8) | Data[1]);
    Month = Data[2];
    Day = Data[3];
    Hour = Data[4];
    Minute = Data[5];
    Second = Data[6];
  }
  return true;
}

bool TChunktEXt::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunk::LoadFromStream(stream, name, size)) return false;
  if (Size >= 3) {
    const char* p = reinterpret_cast<const char*>(Data.data());
    const size_t zero = std::string_view(p, size_t(Size)).find('\0');
    if (zero == std::string_view::npos) {
      Keyword.assign(p, size_t(Size));
      Text.clear();
    } else {
      Keyword.assign(p, zero);
      Text.assign(p + zero + 1, size_t(Size) - zero - 1);
    }
  }
  return true;
}

bool TChunkzTXt::LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) {
  if (!TChunktEXt::LoadFromStream(stream, name, size)) return false;
  if (Size >= 4) {
    Text.clear();
    const size_t zero = std::string_view(reinterpret_cast<const char*>(Data.data()), size_t(Size)).find('\0');
    // Keyword, its zero byte and the compression-method byte come first.
    if (zero != std::string_view::npos && zero + 2 <= size_t(Size)) {
      std::vector<uint8_t> out;
      std::string message;
      if (InflateBuffer(Data.data() + zero + 2, size_t(Size) - zero - 2, out, message))
        Text.assign(out.begin(), out.end());
    }
  }
  return true;
}

std::unique_ptr<TChunk> CreateChunkByName(TPNGObject* owner, const TPngChunkName& name) {
  for (const TChunkClass& c : kChunkClasses)
    if (IsName(name, c.name)) return c.make(owner);
  return std::make_unique<TChunk>(owner);
}

// --- TPNGObject -------------------------------------------------------------

TPNGObject::TPNGObject() { Chunks.reserve(10); }

void TPNGObject::ClearChunks() {
  Chunks.clear();
  for (int i = 0; i < 256; ++i) GammaTable[size_t(i)] = uint8_t(i);
}

void TPNGObject::LoadFromStream(TStream* stream) {
  ClearChunks();
  uint8_t signature[8];
  if (stream->Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
    throw EPNGInvalidFileHeader();
  bool haveIdat = false;
  for (;;) {
    uint8_t lengthBytes[4];
    if (stream->Read(lengthBytes, 4) != 4) throw EPngUnexpectedEnd();
    const uint32_t length = BE32(lengthBytes);
    TPngChunkName name;
    ReadExact(stream, reinterpret_cast<uint8_t*>(name.data()), 4);
    if (Chunks.empty() && !IsName(name, "IHDR")) throw EPNGIHDRNotFirst();
    CheckChunkLength(stream, length);
    const bool isIdat = IsName(name, "IDAT");
    if (IsName(name, "cHRM") || (isIdat && haveIdat)) {
      SkipChunk(stream, name, length);
      continue;
    }
    std::unique_ptr<TChunk> chunk = CreateChunkByName(this, name);
    chunk->Name = name;
    if (chunk->ChunkName().empty() && IsCritical(name)) throw EPNGUnknownCriticalChunk();
    if (isIdat) haveIdat = true;
    if (chunk->LoadFromStream(stream, name, int32_t(length))) Chunks.push_back(std::move(chunk));
    if (IsName(name, "IEND")) break;
  }
  if (!haveIdat) throw EPNGNoImageData();
}

bool TPNGObject::HasHeader() const {
  return !Chunks.empty() && dynamic_cast<TChunkIHDR*>(Chunks.front().get()) != nullptr;
}

TChunkIHDR& TPNGObject::Header() const {
  if (!HasHeader()) throw EPNGHeaderNotPresent();
  return static_cast<TChunkIHDR&>(*Chunks.front());
}

int32_t TPNGObject::Width() const { return HasHeader() ? Header().Width : 0; }
int32_t TPNGObject::Height() const { return HasHeader() ? Header().Height : 0; }

bool TPNGObject::DecodesWithAlpha() const {
  return HasHeader() && (Header().ColorType == 3 || TransparencyMode() != 0);
}

int32_t TPNGObject::TransparencyMode() const {
  if (!HasHeader()) return 0;
  const TChunktRNS* trns = FindChunk<TChunktRNS>();
  switch (Header().ColorType) {
    case 0:
    case 2: return trns ? 1 : 0;
    case 3:
      if (!trns) return 0;
      return trns->BitTransparency ? 1 : 2;
    case 4:
    case 6: return 2;
    default: return 0;
  }
}

// --- InflateBuffer, ReadPngIccProfile -----------------------------------------

bool InflateBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& output, std::string& message,
                   size_t maxOutput) {
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  if (inflateInit(&z) != Z_OK) {
    message = zError(Z_MEM_ERROR);
    return false;
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(std::min<size_t>(size, 0xFFFFFFFFu));
  const size_t start = output.size();
  uint8_t window[256];
  bool ok = false;
  for (;;) {
    z.next_out = window;
    z.avail_out = sizeof window;
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t produced = sizeof window - z.avail_out;
    if (output.size() - start + produced > maxOutput) {
      message = "output too large";
      break;
    }
    output.insert(output.end(), window, window + produced);
    if (r == Z_STREAM_END) {
      ok = true;
      break;
    }
    if (r != Z_OK) {
      // Z_BUF_ERROR here means the data ended before the stream did.
      message = zError(r);
      break;
    }
  }
  inflateEnd(&z);
  return ok;
}

std::vector<uint8_t> ReadPngIccProfile(TStream* stream) {
  uint8_t signature[8];
  if (stream->Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) return {};
  while (stream->GetRemaining() > 11) {
    uint8_t head[8];
    if (stream->Read(head, 8) != 8) return {};
    const uint32_t length = BE32(head) & 0x7FFFFFFFu;
    if (!std::equal(head + 4, head + 8, "iCCP")) {
      stream->SetPosition(stream->GetPosition() + int64_t(length) + 4);
      continue;
    }
    if (int64_t(length) > stream->GetRemaining()) return {};
    const int64_t dataStart = stream->GetPosition();
    uint8_t lead[81];
    const int32_t count = stream->Read(lead, int32_t(std::min<uint32_t>(length, 81)));
    if (count < 2) return {};
    for (int32_t p = 0; p <= count - 2; ++p) {
      if (lead[p] != 0) continue;
      const uint8_t method = lead[p + 1];
      if (method != 0 || int64_t(length) < int64_t(p) + 2) continue;
      const uint32_t packedSize = length - uint32_t(p) - 2;
      stream->SetPosition(dataStart + p + 2);
      std::vector<uint8_t> packed(packedSize);
      if (stream->Read(packed.data(), int32_t(packedSize)) != int32_t(packedSize)) continue;
      std::vector<uint8_t> profile;
      std::string message;
      if (InflateBuffer(packed.data(), packed.size(), profile, message)) return profile;
    }
    return {};
  }
  return {};
}
