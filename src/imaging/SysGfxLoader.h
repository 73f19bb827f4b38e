// The program's own packed-bitmap picture (".ovgfx"): the magic "OVGF", a
// table of named text fields, then a zlib stream whose inflated content is a
// complete BMP file. All integers are little-endian.
//
//   0  4  "OVGF"
//   4  2  field count N (unsigned)
//   6  .. N fields, each a key text and a value text; a text is an unsigned
//         16-bit byte length L and L bytes of UTF-8
//   .. to the end: the payload (zlib format; raw deflate is read as well)
//
// "File", "Width", "Height" and "OriginalSize" are required; the last three
// are 32-bit decimal integers. Keys compare exactly; a repeated key keeps
// every value and a lookup takes the first. Width and Height give the size
// before anything is inflated; only the compressed payload is kept until the
// picture is first used.
//
// The loader is registered for ".ovgfx", ".bmp", ".dib", ".png" and
// ".gif|framesatlas" and accepts only data that starts with the magic, so a
// packed bitmap stored under one of those names is still recognised.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovHashLists.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "imaging/SysImage.h"
#include "imaging/ovBitmap.h"
#include "imaging/ovColorProfile.h"

// One value text of the field table (kept in the key's entry of Fields).
class TFieldValue : public TRefObject {
 public:
  explicit TFieldValue(String value) : Value(std::move(value)) {}
  String Value;
};

// One packed-bitmap picture: its field table, its compressed payload until
// decoded, then its decoded bitmap.
class TGfxImage : public TRefObject {
 public:
  TGfxImage();

  // Key to list of TFieldValue, in file order (251 buckets).
  TRef<THashList> Fields;
  int32_t Width = 0;
  int32_t Height = 0;
  String FileValue;
  int32_t OriginalSize = 0;
  // The compressed payload in memory; nil once decoded.
  TRef<TStream> Payload;
  // The decoded picture (owned).
  TRef<TDirectBitmap> Bitmap;
  // Always "A8R8G8B8" once the header was read.
  TPixelFormat* PixelFormat = nullptr;
  // The name the picture was loaded under.
  String Name;
  // Handed to the BMP reader: false only for names ending in ".png".
  bool OpaqueIfNoAlpha = true;

  // The decoded picture, decoded on the first call; the payload is freed
  // then, whatever the outcome. A payload that does not inflate, a BMP the
  // reader refuses or raises on, or a BMP of another size than announced
  // gives the announced size in opaque green instead (no error reaches the
  // caller). Nil only when there never was a payload.
  TDirectBitmap* GetBitmap();
  // The first value of key; false when the key is absent.
  bool GetTextField(const String& key, String& value);
  // The first value of key as a whole 32-bit decimal integer (optional
  // sign); false when absent or when it does not convert.
  bool GetIntField(const String& key, int32_t& value);

  void Dispose() override;
};

// Largest inflated payload accepted for a picture of the announced size: a
// 32-bit BMP of it with room for any header, palette and row padding. More
// is a lying file, and inflating it would only waste memory.
int64_t MaxGfxPayloadSize(int32_t width, int32_t height);

// Reads the magic and the field table at the stream's position into image
// (Width, Height, FileValue, OriginalSize, Name; PixelFormat "A8R8G8B8");
// unless headerOnly, copies the rest of the stream into Payload and leaves
// the position at the end. False, with the position restored, for data
// without the magic, a table cut short, a required field missing, an
// integer that does not convert, a width or height below 1 or beyond the
// bitmap size limits, or a payload that cannot be copied whole.
bool ReadPackedBitmapHeader(TGfxImage* image, TStream* stream, const String& fileName, bool headerOnly);

// The store of one packed bitmap: level 0 is the image's decoded bitmap
// (kept by the image); other levels are made by halving.
class TGfxBitmapStore : public TSysBitmapStore {
 public:
  // image must be given (assertion failure without text).
  TGfxBitmapStore(const String& fileName, TRef<TGfxImage> image, const TImageLoadCallback& loadCallback);

  TGfxImage* Image() const { return image_.Get(); }

  void LoadBitmap(TLevelBitmap& r, int32_t level) override;
  void Dispose() override;

 private:
  static TGfxImage* Checked(TGfxImage* image);
  TRef<TGfxImage> image_;
};

// A colour profile that carries a name and no ICC data.
class TDumpColorProfile : public TColorProfile {
 public:
  explicit TDumpColorProfile(String name) : TColorProfile(std::move(name), {}) {}
};

// The registry's loader: a store for data that starts with "OVGF" and whose
// header reads; nil with the position unchanged otherwise. The store's
// colour profile is a TDumpColorProfile named after fileName.
TRef<TBitmapStore> LoadGfxStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback);

// Registers LoadGfxStore (done once at start-up; later calls do nothing).
void RegisterGfxLoader();
