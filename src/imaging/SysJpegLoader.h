// JPEG pictures in the loader registry (".jpg", ".jpeg", ".jpe", ".jfif").
// The loader only reads the header; the store keeps the whole compressed
// picture and decodes levels 0 to 3 directly by libjpeg's scaled decoding
// (1/1 .. 1/8) when they are asked for; smaller levels are halved from
// level 3. Every level is decoded straight into one "A8R8G8B8" bitmap (alpha
// 255); greyscale pictures come out with equal colour channels.
#pragma once

#include "imaging/SysImage.h"
#include "imaging/ovJpegPas.h"

// Initially true and changed nowhere: the loader decodes with libjpeg's
// fast settings (BestQuality off).
extern bool FastJpegDecoding;

class TJpegBitmapStore : public TSysBitmapStore {
 public:
  // The decoder must be given (assertion failure otherwise); its header
  // gives the size, its output mode the format ("A8R8G8B8" for colour, "Y8"
  // for 8-bit). The store takes a reference on it, sets its 32-bit colour
  // output (Bgra) and receives its progress reports.
  TJpegBitmapStore(const String& fileName, TJpegLoader* decoder, const TImageLoadCallback& loadCallback);

  TJpegLoader* Decoder() const { return decoder_.Get(); }

  // Levels 0..3 decoded at 1 / 2^level (errors pass on); nil otherwise.
  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  void Dispose() override;

  // A new "A8R8G8B8" bitmap of the picture at 1 / 2^scale, the only
  // picture-sized buffer of the decode; 8-bit output is expanded row by row
  // through the decoder's colour map (or as grey levels).
  TRef<TSysBitmap> DecodeLevel(int32_t scale);

  // Level 0 decoded a row pair at a time and halved as it comes: the
  // full-size picture is never held.
  TRef<TDirectBitmap> DecodeFirstLevelHalved(bool& opaque) override;

 private:
  static TJpegLoader* Checked(TJpegLoader* decoder);
  void ReportProgress(uint8_t percentDone);

  TRef<TJpegLoader> decoder_;
};

// "A8R8G8B8" for output mode 0, "Y8" for 1; any other mode is an assertion
// failure.
TPixelFormat* JpegStorePixelFormat(const TJpegLoader& decoder);

// The registered loader: a store for a stream that starts with FF D8 and
// whose header reads with a non-zero size, else nil with the position
// restored. The store's colour profile comes from the first APP2 segment,
// searched from position 0 of the stream.
TRef<TBitmapStore> LoadJpegStore(TStream* stream, const String& fileName, bool ownsStream,
                                 const TImageLoadCallback& loadCallback);
// The embedded profile of a JPEG stream, named fileName; nil without one.
TRef<TColorProfile> ReadJpegProfile(TStream* stream, const String& fileName);
