// PNG pictures in the loader registry (".png"). The loader parses the
// chunks (and with them decodes the image data into the picture's pixels);
// the store hands the decoded picture over as its level-0 bitmap once, on
// first request, and then drops the parsed picture. Smaller levels are
// halved from level 0.
#pragma once

#include <memory>

#include "imaging/SysImage.h"
#include "imaging/SysPng.h"

class TPngBitmapStore : public TSysBitmapStore {
 public:
  // Png must be given (assertion failure otherwise). Size from the header,
  // format PngPixelFormat(png, false): "A8R8G8B8" for pictures with alpha,
  // a palette or a transparent colour, else "R8G8B8".
  TPngBitmapStore(const String& fileName, std::unique_ptr<TPNGObject> png, const TImageLoadCallback& loadCallback);

  // Level 0 while the parsed picture is still held; nil otherwise. A
  // picture whose pixels fail to convert gives a blank (zeroed) bitmap of
  // the store's size and format, and the failure is logged.
  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  void Dispose() override;

  bool HoldsPicture() const { return png_ != nullptr; }

 private:
  static TPNGObject& Checked(const std::unique_ptr<TPNGObject>& png);
  std::unique_ptr<TPNGObject> png_;
};

// The registered loader: a store for a stream that parses as a PNG with a
// non-empty size, else nil with the position restored; a PNG refused for
// its size (EPNGSizeExceeds) is logged with the exception's message. The
// store's colour profile comes from the iCCP chunk.
TRef<TBitmapStore> LoadPngStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback);
// The embedded profile of a PNG stream (from its current position), named
// fileName; nil without one.
TRef<TColorProfile> ReadPngProfile(TStream* stream, const String& fileName);
