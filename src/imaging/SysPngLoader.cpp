/*
 * Turns a PNG stream into a bitmap store and enters that loader, with a profile reader, in the
 * registries for ".png". Loading parses the whole picture first, then reads the same stream a
 * second time from its start for the colour profile. The store owns the parsed picture until the
 * first level-0 request converts it, so that request is the one that yields pixels.
 */
#include "imaging/SysPngLoader.h"

#include <utility>

#include "foundation/ovException.h"
#include "foundation/udLog.h"
#include "imaging/SysPngUtils.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPixelFormat.h"

TPNGObject& TPngBitmapStore::Checked(const std::unique_ptr<TPNGObject>& png) {
  OV_ASSERT(png != nullptr, String());
  return *png;
}

// The base is initialised before png_, so the size and format are read from png while it still
// holds the picture; the move comes last.
TPngBitmapStore::TPngBitmapStore(const String& fileName, std::unique_ptr<TPNGObject> png,
                                 const TImageLoadCallback& loadCallback)
    : TSysBitmapStore(fileName, {Checked(png).Width(), Checked(png).Height()}, PngPixelFormat(Checked(png), false),
                      loadCallback),
      png_(std::move(png)) {}

void TPngBitmapStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  if (level != 0 || !png_) {
    r.Bitmap.Reset();
    return;
  }
  TRef<TSysBitmap> bitmap;
  String failure;
  try {
    bitmap = PngTakeBitmap(*png_);
  } catch (const Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = FromUTF8(e.what());
  }
  // Dropped after success and failure alike, so a second request for level 0 gets a null bitmap.
  png_.reset();
  if (!bitmap) {
    // The picture keeps its announced size; the failure is not hidden.
    GetCurrentLog()->Write(u"TPngBitmapStore: " + Params.Name + u": " + (failure.empty() ? u"decoding failed" : failure));
    bitmap = CreateSysBitmap(Params.Width, Params.Height, Params.PixelFormat);
    OV_ASSERT(bitmap, String());
  }
  r.Bitmap = std::move(bitmap);
  r.Owned = true;
  r.Level = 0;
}

void TPngBitmapStore::Dispose() {
  png_.reset();
  TSysBitmapStore::Dispose();
}

TRef<TColorProfile> ReadPngProfile(TStream* stream, const String& fileName) {
  const std::vector<uint8_t> data = ReadPngIccProfile(stream);
  return ColorProfileFromICC(data, fileName);
}

TRef<TBitmapStore> LoadPngStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback) {
  // Kept for two uses: a refused stream goes back here, and the profile reader has to start from
  // the signature again.
  const int64_t start = stream->GetPosition();
  auto png = std::make_unique<TPNGObject>();
  try {
    png->LoadFromStream(stream);
    if (png->Width() == 0 || png->Height() == 0 || PngPixelFormat(*png, false) == nullptr) png.reset();
  } catch (const EPNGSizeExceeds& e) {
    // A PNG that is not shown for its size says so, naming the limit.
    GetCurrentLog()->Write(u"TPngBitmapStore: " + fileName + u": " + e.Message());
    png.reset();
  } catch (const std::exception&) {
    png.reset();
  }
  // On refusal the stream is not freed even with ownsStream set; it stays with the caller.
  if (!png) {
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TPngBitmapStore> store = MakeRef<TPngBitmapStore>(fileName, std::move(png), loadCallback);
  // Reading the profile moves the stream, so the position behind the picture is saved and put back
  // for a caller that keeps the stream.
  const int64_t after = stream->GetPosition();
  stream->SetPosition(start);
  store->Params.ColorProfile = ReadPngProfile(stream, fileName);
  stream->SetPosition(after);
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

namespace {

const bool registered = [] {
  RegisterImageLoader(LoadPngStore, {u".png"}, ilrPng);
  RegisterProfileLoader([](TStream& stream) { return ReadPngIccProfile(&stream); }, {u".png"});
  return true;
}();

}  // namespace
