#include "imaging/ovImage.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovException.h"
#include "foundation/ovLargeBlocks.h"
#include "foundation/ovNumeric.h"
#include "foundation/udFileUtils.h"

// ---- TBitmapStore

TBitmap* TBitmapStore::GetBitmap(int32_t level, TPixelFormat* pixelFormat, TBitmapClass bitmapClass) {
  std::lock_guard<std::recursive_mutex> guard(levelLock_);
  OV_ASSERT(level >= 0, u"TBitmapStore.GetBitmap - Index<0");
  if (levels_.size() <= static_cast<size_t>(level)) {
    size_t capacity = std::max<size_t>(levels_.capacity(), 4);
    while (capacity <= static_cast<size_t>(level)) capacity *= 2;
    levels_.reserve(capacity);
    levels_.resize(static_cast<size_t>(level) + 1);
  }
  TBitmap* base = nullptr;
  {
    TLevelCache& cache = levels_[static_cast<size_t>(level)];
    for (const TRef<TBitmap>& item : cache.Items)
      if (TBitmap* m = MatchBitmap(item.Get(), bitmapClass, pixelFormat)) return m;
    if (!cache.Items.empty()) base = cache.Items.front().Get();
  }
  if (!base) {
    TLevelBitmap r;
    GetMipLevel(r, level, pixelFormat, bitmapClass);
    if (!r.Bitmap)
      OV_FAIL(u"\"" + FromUTF8(ClassName()) + u".GetMipLevel(" + FromASCII(FormatInt(level)) + u")\" Not Assigned");
    OV_ASSERT(r.Level == level, u"Incorrect MipLevelIndex");
    // Producing a level may have grown the level array (lower levels are
    // asked for on the way), so the cache is looked up again.
    TLevelCache& cache = levels_[static_cast<size_t>(level)];
    base = r.Bitmap.Get();
    cache.Items.push_back(std::move(r.Bitmap));
    if (TBitmap* m = MatchBitmap(base, bitmapClass, pixelFormat)) return m;
  }
  if (!pixelFormat) pixelFormat = base->PixelFormat();
  OV_ASSERT(pixelFormat != nullptr, u"ovBitmap.DefBitmapClass Not Assigned");
  TRef<TBitmap> copy = base->ConvertTo(pixelFormat, bitmapClass, OnProgress);
  OV_ASSERT(copy, u"Invalid Combination Of Bitmap Parameters");
  TBitmap* result = copy.Get();
  levels_[static_cast<size_t>(level)].Items.push_back(std::move(copy));
  return result;
}

void TBitmapStore::ReleaseLevels() {
  if (!CanRemakeLevels()) return;
  std::vector<TLevelCache> gone;
  {
    std::lock_guard<std::recursive_mutex> guard(levelLock_);
    gone.swap(levels_);
  }
  // The bitmaps are freed here, outside the lock.
}

TRef<TDirectBitmap> TBitmapStore::DecodeFirstLevelHalved(bool& opaque) {
  opaque = false;
  return nullptr;
}

bool TBitmapStore::HoldsLevel(int32_t level) {
  std::lock_guard<std::recursive_mutex> guard(levelLock_);
  return level >= 0 && static_cast<size_t>(level) < levels_.size() &&
         !levels_[static_cast<size_t>(level)].Items.empty();
}

TBitmap* TBitmapStore::MatchBitmap(TBitmap* bitmap, TBitmapClass bitmapClass, TPixelFormat* pixelFormat) {
  return bitmap && bitmap->Matches(pixelFormat, bitmapClass) ? bitmap : nullptr;
}

std::vector<TRef<TRefObject>>* TBitmapStore::Lock(bool createTags) {
  tagsLock_.lock();
  if (!tags_ && createTags) tags_ = std::make_unique<std::vector<TRef<TRefObject>>>();
  return tags_.get();
}

void TBitmapStore::Unlock() { tagsLock_.unlock(); }

void TBitmapStore::Add(TRef<TRefObject> object) {
  std::lock_guard<std::recursive_mutex> guard(tagsLock_);
  if (!tags_) tags_ = std::make_unique<std::vector<TRef<TRefObject>>>();
  tags_->push_back(std::move(object));
}

void TBitmapStore::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(levelLock_);
    levels_.clear();
  }
  std::unique_ptr<std::vector<TRef<TRefObject>>> tags;
  {
    std::lock_guard<std::recursive_mutex> guard(tagsLock_);
    tags = std::move(tags_);
  }
  tags.reset();
  Params.ColorProfile.Reset();
  OnProgress = nullptr;
  TRefObject::Dispose();
}

// ---- TImage

TImage::TImage(TBitmapStore* store) {
  OV_ASSERT(store != nullptr, String());
  store_ = TRef<TBitmapStore>(store);
  params_ = store->Params;
}

TRef<TImage> TImage::Clone() { return MakeRef<TImage>(store_.Get()); }

std::vector<TRef<TRefObject>>& TImage::GetAttachments() { return attachments_; }

void TImage::Dispose() {
  attachments_.clear();
  params_ = TImageParams();
  store_.Reset();
  TRefObject::Dispose();
}

TBitmap* GetImageBitmap(TImage* image) { return image->Store()->GetBitmap(0, nullptr, nullptr); }

int32_t MipLevelForSize(TSize size, int32_t targetWidth, int32_t targetHeight) {
  OV_ASSERT(targetWidth >= 1 && targetHeight >= 1, String());
  int64_t w = size.Width, h = size.Height;
  int32_t level = -1;
  while (targetWidth < w && targetHeight < h) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    ++level;
  }
  return std::max(level, 0);
}

// ---- The loader registry

namespace {

struct TImageLoader {
  TImageLoaderFunc Callback;
  std::vector<String> Extensions;
  int32_t Rank = 0;
};

std::vector<TImageLoader>& Loaders() {
  static std::vector<TImageLoader> loaders;
  return loaders;
}

// True when the stream's next bytes are the PNG signature; the position is
// put back whatever was read.
bool BeginsWithPngSignature(TStream* stream) {
  static constexpr std::array<uint8_t, 8> kPng = {137, 80, 78, 71, 13, 10, 26, 10};
  const int64_t start = stream->GetPosition();
  std::array<uint8_t, 8> head{};
  const int32_t n = stream->Read(head.data(), static_cast<int32_t>(head.size()));
  stream->SetPosition(start);
  return n == static_cast<int32_t>(head.size()) && head == kPng;
}

}  // namespace

String NormalizeImageExtension(StringView extension) {
  size_t i = 0;
  while (i < extension.size() && extension[i] <= u' ') ++i;
  if (i < extension.size() && extension[i] == u'*') ++i;
  String rest(extension.substr(i));
  if (rest.empty() || rest[0] == u'.') return rest;
  return u"." + rest;
}

void RegisterImageLoader(TImageLoaderFunc callback, const std::vector<String>& extensions, int32_t rank) {
  TImageLoader loader;
  loader.Callback = std::move(callback);
  loader.Rank = rank;
  for (const String& e : extensions) loader.Extensions.push_back(NormalizeImageExtension(e));
  std::vector<TImageLoader>& loaders = Loaders();
  if (loaders.size() == loaders.capacity()) loaders.reserve(std::max<size_t>(8, loaders.capacity() * 2));
  // After every loader of the same or a lower rank.
  const auto at = std::upper_bound(loaders.begin(), loaders.end(), rank,
                                   [](int32_t r, const TImageLoader& l) { return r < l.Rank; });
  loaders.insert(at, std::move(loader));
}

TRef<TBitmapStore> CreateBitmapStore(TStream* stream, const String& fileName, bool ownsStream,
                                     const TImageLoadCallback& loadCallback) {
  String ext;
  if (!fileName.empty()) {
    ext = ExtractFileExt(fileName);
    // A PNG saved under the lower-case ".bmp" goes to the PNG readers; the
    // name is compared exactly, so ".BMP" keeps the BMP readers.
    if (ext == u".bmp" && BeginsWithPngSignature(stream)) ext = u".png";
  }
  // Held for the search: a loader that accepts may release the caller's
  // reference before the search ends.
  TRef<TStream> hold(stream);
  for (const TImageLoader& loader : Loaders()) {
    if (!ext.empty()) {
      bool match = false;
      for (const String& e : loader.Extensions) match = match || SameTextFolded(e, ext);
      if (!match) continue;
    }
    if (TRef<TBitmapStore> store = loader.Callback(stream, fileName, ownsStream, loadCallback)) return store;
  }
  hold.Reset();
  if (ownsStream) TRefObject::Free(stream);
  return nullptr;
}

TRef<TImage> LoadImage(TStream* stream, const String& fileName, bool ownsStream) {
  TRef<TBitmapStore> store = CreateBitmapStore(stream, fileName, ownsStream, {});
  if (!store) return nullptr;
  return MakeRef<TImage>(store.Get());
}

TRef<TImage> LoadImageDef(TStream* stream, const String& fileName) { return LoadImage(stream, fileName, false); }

TRef<TImage> LoadImageFromFile(const String& fileName) {
  TRef<TStream> stream = ovStream::ReadFile(fileName);
  if (!stream) return nullptr;
  return LoadImage(stream.Detach(), fileName, true);
}

TRef<TImage> LoadImageFromBytes(const std::string& data, const String& fileName) {
  // Copied into a large block: a big file costs a few huge-page faults, or
  // none when a block is kept from an earlier picture.
  TRef<TStream> stream =
      MakeRef<TBlockStream>(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return LoadImage(stream.Detach(), fileName, true);
}
