#include "imaging/SysGfxLoader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStreamUtils.h"
#include "foundation/udFileUtils.h"
#include "foundation/udZLib.h"
#include "imaging/ovBitmapLoader.h"
#include "imaging/ovPixelFormat.h"

namespace {

constexpr std::array<uint8_t, 4> kMagic{'O', 'V', 'G', 'F'};
constexpr int32_t kFieldBuckets = 251;
constexpr uint32_t kOpaqueGreen = 0xFF00FF00;

// A memory stream that takes no more than a fixed number of bytes: a write
// beyond it comes short, which ends the inflation with an error.
class TCappedMemoryStream : public TMemoryStream {
 public:
  explicit TCappedMemoryStream(int64_t cap) : cap_(std::min<int64_t>(cap, kMaxSize)) {}
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override {
    const int64_t room = std::max<int64_t>(cap_ - GetPosition(), 0);
    return TMemoryStream::WriteData(buffer, offset, static_cast<int32_t>(std::min<int64_t>(count, room)));
  }

 private:
  int64_t cap_;
};

// A text of the field table. False only when fewer than two bytes remain;
// a length beyond the data gives the empty text (and consumes what is left).
bool ReadText(TStream* stream, String& text) {
  text.clear();
  if (stream->GetRemaining() < 2) return false;
  const uint16_t length = stream->ReadWord();
  if (length == 0) return true;
  std::string bytes(length, '\0');
  const int32_t n = stream->Read(bytes.data(), length);
  if (n == length) text = FromUTF8(bytes);
  return true;
}

bool StartsWithMagic(TStream* stream) {
  std::array<uint8_t, 4> head{};
  return stream->Read(head.data(), 4) == 4 && head == kMagic;
}

void AddField(THashList& fields, const String& key, String value) {
  TKeyItem* entry = fields.GetOrAdd(key);
  entry->Add(static_cast<TRefObject*>(new TFieldValue(std::move(value))));
}

const TFieldValue* FirstValue(THashList* fields, const String& key) {
  TKeyItem* entry = nullptr;
  if (fields == nullptr || !fields->Find(key, entry) || entry == nullptr) return nullptr;
  return static_cast<const TFieldValue*>(static_cast<TRefObject*>(entry->First()));
}

}  // namespace

// ---- TGfxImage

TGfxImage::TGfxImage() : Fields(MakeRef<THashList>(kFieldBuckets)) {}

void TGfxImage::Dispose() {
  if (Fields) {
    Fields->Clear(true);
    Fields.Reset();
  }
  Bitmap.Reset();
  Payload.Reset();
  TRefObject::Dispose();
}

bool TGfxImage::GetTextField(const String& key, String& value) {
  const TFieldValue* v = FirstValue(Fields.Get(), key);
  if (v == nullptr) return false;
  value = v->Value;
  return true;
}

bool TGfxImage::GetIntField(const String& key, int32_t& value) {
  String text;
  return GetTextField(key, text) && TryParseInt32(ToUTF8(text), value);
}

int64_t MaxGfxPayloadSize(int32_t width, int32_t height) {
  // 4 bytes per pixel covers every depth the BMP reader takes (24-bit rows
  // padded to 4 bytes, run-length data at its worst); 1 MiB covers the
  // file and information headers, masks and the largest palette.
  const int64_t w = std::max(width, 0);
  const int64_t h = std::max(height, 0);
  return 4 * (w + 1) * h + (int64_t{1} << 20);
}

TDirectBitmap* TGfxImage::GetBitmap() {
  if (Bitmap || !Payload) return Bitmap.Get();
  try {
    TRef<TCappedMemoryStream> inflated = MakeRef<TCappedMemoryStream>(MaxGfxPayloadSize(Width, Height));
    TRef<TInflator> inflator = MakeRef<TInflator>();
    Payload->SetPosition(0);
    inflator->Inflate(Payload.Get(), inflated.Get());
    inflated->SetPosition(0);
    TRef<TPartialStream> window =
        MakeRef<TPartialStream>(TRef<TStream>(inflated.Get()), 0, inflated->GetSize(), false);
    // The decoder reports its reading as the file read did, so a load that
    // is asked to stop hears of it while a large picture decodes.
    if (auto* packed = dynamic_cast<TPartialStream*>(Payload.Get()))
      window->SetProgress(packed->ProgressHandler(), packed->BlockSize());
    TRef<TDirectBitmap> decoded = LoadBmpFromStream(window.Get(), OpaqueIfNoAlpha);
    // A refused BMP, or one of another size than the store announced, is a
    // broken payload: the rest of the system relies on the announced size.
    if (decoded && decoded->Width() == Width && decoded->Height() == Height) Bitmap = std::move(decoded);
  } catch (const std::exception&) {
    Bitmap.Reset();
  }
  if (!Bitmap) {
    Bitmap = MakeRef<TDirectBitmap>(Width, Height, PixelFormat);
    FillBitmapRect(*Bitmap, TRect{0, 0, Width, Height}, kOpaqueGreen);
  }
  Payload.Reset();
  return Bitmap.Get();
}

// ---- Reading

bool ReadPackedBitmapHeader(TGfxImage* image, TStream* stream, const String& fileName, bool headerOnly) {
  const int64_t start = stream->GetPosition();
  auto fail = [&] {
    image->Payload.Reset();
    stream->SetPosition(start);
    return false;
  };
  try {
    if (!StartsWithMagic(stream)) return fail();
    if (stream->GetRemaining() < 2) return fail();
    const uint16_t count = stream->ReadWord();
    for (uint32_t i = 0; i < count; ++i) {
      String key, value;
      if (!ReadText(stream, key) || !ReadText(stream, value)) return fail();
      AddField(*image->Fields, key, std::move(value));
    }
    int32_t width = 0, height = 0, originalSize = 0;
    if (!image->GetTextField(u"File", image->FileValue) || !image->GetIntField(u"Width", width) ||
        !image->GetIntField(u"Height", height) || !image->GetIntField(u"OriginalSize", originalSize))
      return fail();
    // Bitmaps need at least one pixel per side, and nothing larger than the
    // limits may be announced: the placeholder of a broken payload is made
    // at this size.
    if (width < 1 || height < 1 || !BitmapSizeAllowed(width, height)) return fail();
    image->Width = width;
    image->Height = height;
    image->OriginalSize = originalSize;
    if (!headerOnly) {
      const int64_t rest = stream->GetSize() - stream->GetPosition();
      if (rest < 0 || rest > TMemoryStream::kMaxSize) return fail();
      TRef<TMemoryStream> payload = MakeRef<TMemoryStream>();
      if (rest > 0 && payload->CopyFrom(stream, rest) != rest) return fail();
      if (payload->GetSize() != rest) return fail();
      image->Payload = std::move(payload);
      // A picture read from a show's file keeps that file's progress
      // callback for its inflation and decoding.
      if (auto* source = dynamic_cast<TPartialStream*>(stream)) {
        TRef<TPartialStream> window = MakeRef<TPartialStream>(image->Payload, 0, rest, true);
        window->SetProgress(source->ProgressHandler(), source->BlockSize());
        image->Payload = std::move(window);
      }
    }
  } catch (const std::exception&) {
    return fail();
  }
  image->PixelFormat = pfA8R8G8B8;
  image->Name = fileName;
  return true;
}

// ---- TGfxBitmapStore

TGfxImage* TGfxBitmapStore::Checked(TGfxImage* image) {
  OV_ASSERT(image != nullptr, u"");
  return image;
}

namespace {

// The base is made before any member: check the image before reading it.
TSize ImageSize(TGfxImage* image) { return TSize{image->Width, image->Height}; }

}  // namespace

TGfxBitmapStore::TGfxBitmapStore(const String& fileName, TRef<TGfxImage> image,
                                 const TImageLoadCallback& loadCallback)
    : TSysBitmapStore(fileName, ImageSize(Checked(image.Get())), Checked(image.Get())->PixelFormat, loadCallback),
      image_(std::move(image)) {}

void TGfxBitmapStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  r.Owned = false;
  r.Level = level;
  r.Bitmap.Reset();
  if (level != 0) return;  // smaller levels are made by halving
  r.Bitmap = TRef<TBitmap>(image_->GetBitmap());
}

void TGfxBitmapStore::Dispose() {
  image_.Reset();
  TSysBitmapStore::Dispose();
}

// ---- The loader

TRef<TBitmapStore> LoadGfxStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback) {
  const int64_t start = stream->GetPosition();
  bool magic = false;
  try {
    magic = StartsWithMagic(stream);
  } catch (const std::exception&) {
    magic = false;
  }
  stream->SetPosition(start);
  if (!magic) return nullptr;

  TRef<TGfxImage> image = MakeRef<TGfxImage>();
  if (SameTextFolded(ExtractFileExt(fileName), u".png")) image->OpaqueIfNoAlpha = false;
  if (!ReadPackedBitmapHeader(image.Get(), stream, fileName, false)) return nullptr;

  TRef<TGfxBitmapStore> store = MakeRef<TGfxBitmapStore>(fileName, std::move(image), loadCallback);
  if (!store->Params.ColorProfile) store->Params.ColorProfile = MakeRef<TDumpColorProfile>(fileName);
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

void RegisterGfxLoader() {
  static const bool done = [] {
    RegisterImageLoader(LoadGfxStore, {u".ovgfx", u".bmp", u".dib", u".png", u".gif|framesatlas"}, ilrPackedBitmap);
    return true;
  }();
  (void)done;
}

namespace {

const bool registered = [] {
  RegisterGfxLoader();
  return true;
}();

}  // namespace
