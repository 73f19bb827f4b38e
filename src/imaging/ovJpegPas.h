// The program's front end around libjpeg: the compressed file is copied into
// memory once, its header read for size and colour space, and the picture
// decoded at 1/1, 1/2, 1/4 or 1/8 scale into 24-bit (blue, green, red) or
// 8-bit rows with throttled progress reports; every libjpeg error becomes
// the assertion error "JPEG error #<code>" of this module. Also the search
// for the embedded ICC profile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovFloatTypes.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovjstream.h"

// Receives a decoded picture. Allocate is called once, when the output size
// is known (bits is 8, 24 or 32) and the first row has been decoded (a
// picture whose data ends before that fails without calling it); Row then
// gives the memory of picture row y (0 = top), at least width x bits / 8
// bytes, which the decoder fills directly; RowDone follows each filled row
// (a buffered decode fills the rows once per pass).
class TJpegRowTarget {
 public:
  virtual ~TJpegRowTarget() = default;
  virtual void Allocate(int32_t width, int32_t height, int32_t bits) = 0;
  virtual uint8_t* Row(int32_t y) = 0;
  virtual void RowDone(int32_t) {}
};

// A decoded picture in plain memory: rows top first, each Pitch bytes (the
// row size of a DIB: padded to 4 bytes).
class TJpegPixels : public TJpegRowTarget {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Bits = 0;
  int32_t Pitch = 0;
  std::vector<uint8_t> Pixels;

  void Allocate(int32_t width, int32_t height, int32_t bits) override;
  uint8_t* Row(int32_t y) override { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Pitch); }
};

// The compressed picture and what its header says.
class TJPEGData : public TRefObject {
 public:
  std::unique_ptr<TJStream> Stream;
  int32_t Height = 0;
  int32_t Width = 0;
  // The file's colour space is greyscale.
  bool Grayscale = false;
  // The decompressor that read the header when the data was loaded, kept
  // for the first decode so that the header is read once; nil once taken.
  // A stream changed in between (SetSize, Share) has its header read anew.
  std::shared_ptr<void> HeaderRead;

  void Dispose() override;
};

class TJpegLoader;

// Stage 0 starting, 1 running, 2 ending; percent 0..100; the rectangle holds
// the rows decoded since the last report; the message is always empty.
using TJpegProgressEvent = std::function<void(TJpegLoader* sender, uint8_t stage, uint8_t percentDone,
                                              bool redrawNow, const TRect& rect, const String& message)>;

class TJpegLoader : public TRefObject {
 public:
  TJpegLoader();

  TRef<TJPEGData> Data;
  // The colour map of the last 8-bit decode, in DIB byte order (blue, green,
  // red); PaletteCount 0 when that decode produced none.
  std::array<std::array<uint8_t, 3>, 256> Palette{};
  int32_t PaletteCount = 0;

  // 0..3: output at 1/1, 1/2, 1/4 or 1/8 of the full size.
  uint8_t Scale = 0;
  // Decode to one grey channel.
  bool Grayscale = false;
  // libjpeg's inter-block smoothing.
  bool Smoothing = true;
  // 0: 24-bit output; 1: 8-bit output through a colour map.
  uint8_t PixelFormat = 0;
  // Kept, not used by decoding.
  uint8_t CompressionQuality = 90;
  // true: libjpeg's accurate defaults; false: fast integer IDCT, one-pass
  // quantisation, ordered dither.
  bool BestQuality = false;
  // Multi-scan files are decoded in buffered-image mode, one output pass per
  // scan.
  bool ProgressiveDisplay = false;
  // Set by LoadFromStream: the file has multiple scans.
  bool Progressive = false;
  // Colour output as 32 bits (blue, green, red, 255: the layout of
  // "A8R8G8B8") instead of 24, so that the picture is decoded straight into
  // the format it is drawn in. 8-bit output is not affected.
  bool Bgra = false;

  TJpegProgressEvent OnProgress;

  // Frees the current data and makes an empty one.
  void NewData();
  // Copies the rest of the stream (at most maxSize bytes) into memory and
  // reads the header. A stream with nothing left leaves empty data (0 x 0).
  // libjpeg errors raise "JPEG error #" with the library's code; pictures
  // over the bitmap size limits raise it with the library's code for a
  // picture too big, before the library allocates anything for it.
  void LoadFromStream(TStream* stream, int64_t maxSize);
  // LoadFromStream for a stream handed over to the loader, which nobody
  // changes any more: a stream in memory is read where it lies and kept
  // alive with the data instead of being copied.
  void LoadFromHandedStream(TStream* stream, int64_t maxSize);
  // (width, height) of the current data; (0, 0) when there is none.
  TPoint GetSize() const;
  // Decodes the whole picture at 1 / 2^scale into target: 8 bits per pixel
  // when PixelFormat is 1 or the output is greyscale (PaletteCount and
  // Palette then hold the colour map), else 24 (blue, green, red) or, with
  // Bgra, 32. Scale is restored afterwards, also after an error; errors
  // pass on.
  // The size the header states is weighed against the data before anything
  // of that size is allocated: a file with several scans (where libjpeg keeps
  // every block) needs at least one bit per block, a single-scan file at
  // least two bits per block of its first block row, and a picture whose data
  // runs out inside its first block row fails after that row, before the
  // target is allocated; these fail with the library's code for a premature
  // end of input. A file cut off later decodes to its full size.
  void Decode(int32_t scale, TJpegRowTarget& target);
  // The same into a new bitmap: "R8G8B8" for 24 bits, "A8R8G8B8" for 32,
  // "Y8" for 8 bits (the values are colour-map indices when PaletteCount is
  // above 0).
  TRef<TDirectBitmap> Decode(int32_t scale);

  // Called by the progress monitor; keeps the throttling state of one decode.
  void DoProgress(uint8_t stage, uint8_t percent, bool redraw, const TRect& rect);

  void Dispose() override;

 private:
  void Load(TStream* stream, int64_t maxSize, bool handed);
};

// The payload of the first APP2 segment minus its first 14 bytes (the ICC
// identifier, chunk number and count), searched from position 0 of the
// stream; empty when there is none, when the stream is larger than 100 MiB,
// or when the segment is too short or cut off. Malformed marker sequences
// are written to the current log; nothing raises. The stream position is
// left where the scan stopped.
std::vector<uint8_t> ReadJpegICCProfile(TStream* stream);
