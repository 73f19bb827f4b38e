#include "imaging/SysJpegLoader.h"

#include <utility>

#include "foundation/ovException.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPixelFormat.h"

bool FastJpegDecoding = true;

// ---- TJpegBitmapStore

TJpegLoader* TJpegBitmapStore::Checked(TJpegLoader* decoder) {
  OV_ASSERT(decoder != nullptr, String());
  return decoder;
}

TPixelFormat* JpegStorePixelFormat(const TJpegLoader& decoder) {
  if (decoder.PixelFormat == 0) return pfR8G8B8;
  OV_ASSERT(decoder.PixelFormat == 1, String());
  return pfY8;
}

TJpegBitmapStore::TJpegBitmapStore(const String& fileName, TJpegLoader* decoder,
                                   const TImageLoadCallback& loadCallback)
    : TSysBitmapStore(fileName, {Checked(decoder)->GetSize().X, Checked(decoder)->GetSize().Y},
                      JpegStorePixelFormat(*Checked(decoder)), loadCallback),
      decoder_(decoder) {
  // The decoder lives as long as the store, so the handler may point back
  // at it.
  decoder_->OnProgress = [this](TJpegLoader*, uint8_t, uint8_t percent, bool, const TRect&, const String&) {
    ReportProgress(percent);
  };
}

void TJpegBitmapStore::ReportProgress(uint8_t percentDone) {
  if (!OnProgress) return;
  // 8-bit output reports the decode as the first half; the expansion to
  // 24 bits reports the second.
  OnProgress(static_cast<float>(percentDone) * (decoder_->PixelFormat == 1 ? 0.005f : 0.01f));
}

void TJpegBitmapStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  if (level < 0 || level > 3) {
    r.Bitmap.Reset();
    return;
  }
  r.Bitmap = DecodeLevel(level);
  r.Owned = true;
  r.Level = level;
  if (OnProgress) OnProgress(1.0f);
}

TRef<TSysBitmap> TJpegBitmapStore::DecodeLevel(int32_t scale) {
  TRef<TDirectBitmap> decoded = decoder_->Decode(scale);
  if (decoded->PixelFormat()->BitsPerPixel != 8) return MakeRef<TSysDirectWrapper>(decoded.Get(), true);
  const int32_t width = decoded->Width(), height = decoded->Height();
  TRef<TDirectBitmap> colour = MakeRef<TDirectBitmap>(width, height, pfR8G8B8);
  const float step = 0.5f / static_cast<float>(height);
  const bool mapped = decoder_->PaletteCount > 0;
  for (int32_t y = 0; y < height; ++y) {
    if (OnProgress) OnProgress(0.5f + static_cast<float>(y) * step);
    const uint8_t* in = decoded->Pixels8(y);
    uint8_t* out = colour->Pixels8(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = in[x];
      if (mapped) {
        const auto& e = decoder_->Palette[v];
        out[3 * x] = e[0];
        out[3 * x + 1] = e[1];
        out[3 * x + 2] = e[2];
      } else {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
    }
  }
  return MakeRef<TSysDirectWrapper>(colour.Get(), true);
}

void TJpegBitmapStore::Dispose() {
  if (decoder_) decoder_->OnProgress = nullptr;
  decoder_.Reset();
  TSysBitmapStore::Dispose();
}

// ---- The loader

TRef<TColorProfile> ReadJpegProfile(TStream* stream, const String& fileName) {
  const std::vector<uint8_t> data = ReadJpegICCProfile(stream);
  return ColorProfileFromICC(data, fileName);
}

TRef<TBitmapStore> LoadJpegStore(TStream* stream, const String& fileName, bool ownsStream,
                                 const TImageLoadCallback& loadCallback) {
  const int64_t start = stream->GetPosition();
  uint8_t head[2] = {0, 0};
  const int32_t n = stream->Read(head, 2);
  stream->SetPosition(start);
  if (n != 2 || head[0] != 0xFF || head[1] != 0xD8) return nullptr;

  TRef<TJpegLoader> decoder = MakeRef<TJpegLoader>();
  decoder->BestQuality = !FastJpegDecoding;
  try {
    decoder->LoadFromStream(stream, 0x7FFFFFFF);
    const TPoint size = decoder->GetSize();
    if (size.X == 0 || size.Y == 0) decoder.Reset();
  } catch (const std::exception&) {
    decoder.Reset();
  }
  if (!decoder) {
    stream->SetPosition(start);
    return nullptr;
  }
  TRef<TJpegBitmapStore> store = MakeRef<TJpegBitmapStore>(fileName, decoder.Get(), loadCallback);
  const int64_t after = stream->GetPosition();
  stream->SetPosition(start);
  store->Params.ColorProfile = ReadJpegProfile(stream, fileName);
  stream->SetPosition(after);
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

namespace {

const bool registered = [] {
  const std::vector<String> extensions{u".jpg", u".jpeg", u".jpe", u".jfif"};
  RegisterImageLoader(LoadJpegStore, extensions);
  RegisterProfileLoader([](TStream& stream) { return ReadJpegICCProfile(&stream); }, extensions);
  return true;
}();

}  // namespace
