#include "imaging/SysJpegLoader.h"

#include <utility>
#include <vector>

#include "foundation/ovException.h"
#include "imaging/BitmapHalving.h"
#include "imaging/ovColorProfile.h"
#include "imaging/ovPixelFormat.h"

bool FastJpegDecoding = true;

// ---- TJpegBitmapStore

TJpegLoader* TJpegBitmapStore::Checked(TJpegLoader* decoder) {
  OV_ASSERT(decoder != nullptr, String());
  return decoder;
}

TPixelFormat* JpegStorePixelFormat(const TJpegLoader& decoder) {
  if (decoder.PixelFormat == 0) return pfA8R8G8B8;
  OV_ASSERT(decoder.PixelFormat == 1, String());
  return pfY8;
}

TJpegBitmapStore::TJpegBitmapStore(const String& fileName, TJpegLoader* decoder,
                                   const TImageLoadCallback& loadCallback)
    : TSysBitmapStore(fileName, {Checked(decoder)->GetSize().X, Checked(decoder)->GetSize().Y},
                      JpegStorePixelFormat(*Checked(decoder)), loadCallback),
      decoder_(decoder) {
  // Decoded straight into the format pictures are drawn in: one buffer per
  // level, no converted copy beside it.
  decoder_->Bgra = true;
  // The decoder lives as long as the store, so the handler may point back
  // at it.
  decoder_->OnProgress = [this](TJpegLoader*, uint8_t, uint8_t percent, bool, const TRect&, const String&) {
    ReportProgress(percent);
  };
}

void TJpegBitmapStore::ReportProgress(uint8_t percentDone) {
  if (OnProgress) OnProgress(static_cast<float>(percentDone) * 0.01f);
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

namespace {

// An 8-bit output row as "A8R8G8B8" pixels: through the decoder's colour
// map when it made one, else as grey levels; alpha 255.
void ExpandRow8(const TJpegLoader& decoder, const std::vector<uint8_t>& row, uint8_t* out) {
  const bool mapped = decoder.PaletteCount > 0;
  for (size_t x = 0; x < row.size(); ++x) {
    const uint8_t v = row[x];
    if (mapped) {
      const auto& e = decoder.Palette[v];
      out[4 * x] = e[0];
      out[4 * x + 1] = e[1];
      out[4 * x + 2] = e[2];
    } else {
      out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
    }
    out[4 * x + 3] = 255;
  }
}

// Rows into one "A8R8G8B8" bitmap made when the size is known: 32-bit
// output is written in place, 8-bit output goes through one row and is
// expanded as each row is done.
class TJpegStoreTarget : public TJpegRowTarget {
 public:
  explicit TJpegStoreTarget(const TJpegLoader& decoder) : decoder_(decoder) {}

  TRef<TDirectBitmap> Bitmap;

  void Allocate(int32_t width, int32_t height, int32_t bits) override {
    OV_ASSERT(bits == 8 || bits == 32, u"Unexpected JPEG output bits");
    bits_ = bits;
    // The decoder (or RowDone) writes every row.
    Bitmap = MakeRef<TDirectBitmap>(width, height, pfA8R8G8B8, TDirectBitmap::TUncleared{});
    if (bits == 8) row_.resize(static_cast<size_t>(width));
  }
  uint8_t* Row(int32_t y) override { return bits_ == 8 ? row_.data() : Bitmap->Pixels8(y); }
  void RowDone(int32_t y) override {
    if (bits_ == 8) ExpandRow8(decoder_, row_, Bitmap->Pixels8(y));
  }

 private:
  const TJpegLoader& decoder_;
  int32_t bits_ = 0;
  std::vector<uint8_t> row_;
};

// Rows halved as they come: two full-size "A8R8G8B8" rows are kept, and each
// pair (or the last row of an odd height) becomes one row of the half-size
// bitmap made when the size is known.
class TJpegHalvingTarget : public TJpegRowTarget {
 public:
  explicit TJpegHalvingTarget(const TJpegLoader& decoder) : decoder_(decoder) {}

  TRef<TDirectBitmap> Half;
  bool Opaque = true;

  void Allocate(int32_t width, int32_t height, int32_t bits) override {
    OV_ASSERT(bits == 8 || bits == 32, u"Unexpected JPEG output bits");
    bits_ = bits;
    width_ = width;
    height_ = height;
    // RowDone writes every row.
    Half = MakeRef<TDirectBitmap>((width + 1) / 2, (height + 1) / 2, pfA8R8G8B8, TDirectBitmap::TUncleared{});
    for (std::vector<TFColorA>& r : pair_) r.resize(static_cast<size_t>(width));
    if (bits == 8) row_.resize(static_cast<size_t>(width));
  }
  uint8_t* Row(int32_t y) override {
    return bits_ == 8 ? row_.data() : reinterpret_cast<uint8_t*>(pair_[y & 1].data());
  }
  void RowDone(int32_t y) override {
    if (bits_ == 8) ExpandRow8(decoder_, row_, reinterpret_cast<uint8_t*>(pair_[y & 1].data()));
    // A later pass of a progressive picture writes every row again: the
    // last pass decides.
    if (y == 0) Opaque = true;
    const bool second = (y & 1) != 0;
    if (!second && y + 1 < height_) return;
    const bool opaque = HalveRowPair32(pair_[0].data(), second ? pair_[1].data() : nullptr, width_, Half->Pixels32(y / 2));
    Opaque = Opaque && opaque;
  }

 private:
  const TJpegLoader& decoder_;
  int32_t bits_ = 0, width_ = 0, height_ = 0;
  std::vector<TFColorA> pair_[2];
  std::vector<uint8_t> row_;
};

}  // namespace

TRef<TSysBitmap> TJpegBitmapStore::DecodeLevel(int32_t scale) {
  TJpegStoreTarget target(*decoder_);
  decoder_->Decode(scale, target);
  return MakeRef<TSysDirectWrapper>(target.Bitmap.Get(), true);
}

TRef<TDirectBitmap> TJpegBitmapStore::DecodeFirstLevelHalved(bool& opaque) {
  opaque = false;
  std::lock_guard<std::recursive_mutex> levels(LevelLock());
  if (PostLoadTransform() || HoldsLevel(0)) return nullptr;
  TJpegHalvingTarget target(*decoder_);
  decoder_->Decode(0, target);
  if (OnProgress) OnProgress(1.0f);
  opaque = target.Opaque;
  return target.Half;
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
    // A stream the store owns is the decoder's to keep: nothing else changes it.
    if (ownsStream)
      decoder->LoadFromHandedStream(stream, 0x7FFFFFFF);
    else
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
  RegisterImageLoader(LoadJpegStore, extensions, ilrJpeg);
  RegisterProfileLoader([](TStream& stream) { return ReadJpegICCProfile(&stream); }, extensions);
  return true;
}();

}  // namespace
