// PNG reader: the chunk list of a picture, its header, palette, transparency,
// gamma and texts, and the image data decoded row by row while the chunks
// are read, each row unfiltered and converted in one pass into its final
// 8-bit blue-green-red(-alpha) pixels (Adam7 passes scattered straight into
// the picture). Nothing is ever written back.
//
// Safety rules of this reader, beyond the format's own: every chunk length
// is checked against what the stream still holds before anything is
// allocated for it; pictures are held to the system's bitmap limits, 32768
// pixels per side and 2^28 pixels in all (checked in 64-bit arithmetic),
// where the format's own bound is 65535 a side, and EPNGSizeExceeds names
// the limit that refused the picture; the picture is allocated
// only when the bytes left in the stream can inflate to its whole image data
// and its first row has been inflated, so a short file cannot make the reader
// allocate a large picture; inflated texts and profiles are capped at
// kPngMaxInflatedSize bytes. Chunk CRCs are read but not verified: a
// picture whose check values are damaged still shows (a mismatch is only
// logged), and unknown ancillary chunks are kept.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovStream.h"
#include "imaging/ovBitmap.h"

// Errors of the reader. Each has its fixed message; EPNGZLIBError appends
// zlib's text for the failing result.
#define OV_PNG_EXCEPTION(Name)                                           \
  class Name : public Exception {                                       \
   public:                                                              \
    Name();                                                             \
    explicit Name(String message) : Exception(std::move(message)) {}    \
    const char* ClassName() const noexcept override { return #Name; }   \
  };
OV_PNG_EXCEPTION(EPNGInvalidFileHeader)
OV_PNG_EXCEPTION(EPNGIHDRNotFirst)
OV_PNG_EXCEPTION(EPngUnexpectedEnd)
OV_PNG_EXCEPTION(EPNGUnknownCriticalChunk)
OV_PNG_EXCEPTION(EPNGNoImageData)
OV_PNG_EXCEPTION(EPngInvalidIHDR)
OV_PNG_EXCEPTION(EPNGSizeExceeds)
OV_PNG_EXCEPTION(EPNGUnknownCompression)
OV_PNG_EXCEPTION(EPNGUnknownInterlace)
OV_PNG_EXCEPTION(EPNGInvalidPalette)
OV_PNG_EXCEPTION(EPNGMissingMultipleIDAT)
OV_PNG_EXCEPTION(EPNGZLIBError)
OV_PNG_EXCEPTION(EPNGHeaderNotPresent)
OV_PNG_EXCEPTION(EPngError)
#undef OV_PNG_EXCEPTION

// The largest side the format is read with; the system's bitmap limits
// (foundation/ovBitmapLimits.h) are tighter and refuse more.
constexpr uint32_t kPngFormatMaxSide = 65535;
// The messages of EPNGSizeExceeds for a picture wider or higher than
// maxSide, and for one of more than maxPixels pixels.
String PngSideExceedsMessage(int64_t maxSide);
String PngPixelsExceedMessage(int64_t maxPixels);
// Largest output InflateBuffer produces for texts and colour profiles.
constexpr size_t kPngMaxInflatedSize = size_t(64) << 20;

class TPNGObject;

using TPngChunkName = std::array<char, 4>;

// A chunk kept with its raw data. Unknown ancillary chunks ("iCCP", "pHYs",
// ...) stay plain TChunk objects.
class TChunk {
 public:
  explicit TChunk(TPNGObject* owner);
  virtual ~TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  // The chunk name a class serves; empty for the plain chunk.
  virtual std::string_view ChunkName() const { return {}; }
  // Reads size data bytes and the CRC; answers true. The CRC is not
  // verified (a mismatch is logged, the chunk kept). A stream that holds fewer
  // bytes than the chunk announces raises EStreamReadError before any
  // allocation.
  virtual bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size);

  std::string NameText() const { return std::string(Name.data(), 4); }

  std::vector<uint8_t> Data;
  int32_t Size = 0;
  TPNGObject* Owner;
  TPngChunkName Name{};
};

// Header: size and sample layout and, once the image data is read, the
// decoded picture. The image data are decoded straight into their final
// pixels: 8-bit blue, green, red, and straight alpha when the picture
// converts with alpha (TPNGObject::DecodesWithAlpha), rows top first. Colour
// samples go through the gamma table, grey samples and alpha do not; 16-bit
// samples keep their high byte; grey levels below 8 bits are spread over
// 0..255; a grey or colour sample equal to the tRNS colour (at full
// precision) gets alpha 0; palette entries take their tRNS alpha, and an
// entry of alpha 0 is 0, 0, 0, 0 (its colour would bleed into filtered
// edges).
class TChunkIHDR : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "IHDR"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;

  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t BitDepth = 0;
  uint8_t ColorType = 0;
  uint8_t CompressionMethod = 0;
  uint8_t FilterMethod = 0;
  uint8_t InterlaceMethod = 0;

  // Palette as blue, green, red, 0 per entry (gamma-mapped once, when read).
  std::array<uint8_t, 256 * 4> ColorTable{};
  // The decoded picture; rows the image data did not reach stay zero. Null
  // until the first row of image data has been inflated: the picture is
  // allocated only once data for it are there.
  TRef<TDirectBitmap> Image;
  // A palette index at or above the palette's count was met (its pixels
  // stay zero; the conversion raises EPngError).
  bool PaletteIndexBeyondCount = false;
};

class TChunkPLTE : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "PLTE"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;
  // Entry as blue | green << 8 | red << 16; an index at or above Count
  // raises EPngError.
  uint32_t GetEntry(int32_t index) const;

  int32_t Count = 0;
};

class TChunktRNS : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "tRNS"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;

  // Palette alphas (255 where the chunk gives none).
  std::array<uint8_t, 256> Values{};
  bool BitTransparency = false;
  // Grey and colour pictures: the transparent sample values, as stored
  // (grey in KeyRed); KeyValid is false when the chunk is too short.
  bool KeyValid = false;
  uint16_t KeyRed = 0, KeyGreen = 0, KeyBlue = 0;
};

class TChunkgAMA : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "gAMA"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;
  uint32_t GetValue() const;
};

// Decodes the image data into the header's picture (the first IDAT chunk
// reads all following IDAT chunks itself). Image data that end before the
// first row, or a stream of known size whose remaining bytes could not
// inflate to the whole image data even at deflate's best ratio, raise
// EPngUnexpectedEnd before the picture is allocated; data that end later
// leave the remaining rows zero.
class TChunkIDAT : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "IDAT"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;
};

class TChunkIEND : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "IEND"; }
};

class TChunktIME : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "tIME"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;

  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
 public:
  using TChunk::TChunk;
  std::string_view ChunkName() const override { return "tEXt"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;

  std::string Keyword;
  std::string Text;
};

class TChunkzTXt : public TChunktEXt {
 public:
  using TChunktEXt::TChunktEXt;
  std::string_view ChunkName() const override { return "zTXt"; }
  bool LoadFromStream(TStream* stream, const TPngChunkName& name, int32_t size) override;
};

// Makes the chunk object for a name: the registered class serving it
// (IEND, IHDR, IDAT, PLTE, gAMA, tRNS, tIME, tEXt, zTXt), else a plain TChunk.
std::unique_ptr<TChunk> CreateChunkByName(TPNGObject* owner, const TPngChunkName& name);

class TPNGObject {
 public:
  TPNGObject();
  TPNGObject(const TPNGObject&) = delete;
  TPNGObject& operator=(const TPNGObject&) = delete;

  // Reads a PNG from the stream's current position (clearing what was read
  // before). Raises the errors above; the chunks read so far stay. On
  // success the stream is positioned after IEND.
  void LoadFromStream(TStream* stream);
  // Frees all chunks and resets the gamma table to the identity.
  void ClearChunks();

  bool HasHeader() const;
  // The header chunk; EPNGHeaderNotPresent without one.
  TChunkIHDR& Header() const;
  int32_t Width() const;
  int32_t Height() const;
  // 0 opaque, 1 one transparent colour (or palette alphas of 0 and 255
  // only), 2 partial transparency.
  int32_t TransparencyMode() const;
  // The picture decodes into 32-bit pixels with alpha: palette pictures,
  // pictures with an alpha channel, and grey or colour pictures with a
  // tRNS chunk. Decided by the chunks read so far.
  bool DecodesWithAlpha() const;

  // The first chunk of the class, or null.
  template <class T>
  T* FindChunk() const {
    for (const auto& c : Chunks)
      if (auto* p = dynamic_cast<T*>(c.get())) return p;
    return nullptr;
  }

  std::array<uint8_t, 256> GammaTable{};
  uint8_t InterlaceMethod = 0;
  std::vector<std::unique_ptr<TChunk>> Chunks;
};

// Inflates a whole zlib stream held in memory, appending to output. Answers
// false with zlib's text in message on a zlib error (a stream that asks for
// a preset dictionary included), on output beyond maxOutput bytes and on
// data that ends before the stream does.
bool InflateBuffer(const uint8_t* data, size_t size, std::vector<uint8_t>& output,
                   std::string& message, size_t maxOutput = kPngMaxInflatedSize);

// The embedded ICC profile of a PNG stream (from its current position), or
// an empty array when there is none or it cannot be read.
std::vector<uint8_t> ReadPngIccProfile(TStream* stream);
