#include "imaging/SysMusIcoLoader.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/ovColors.h"
#include "foundation/ovException.h"
#include "foundation/ovHashUtils.h"
#include "foundation/udFileUtils.h"
#include "foundation/udStringUtils.h"
#include "imaging/ovPixelFormat.h"

namespace {

// The built-in picture, packed from assets/rcdata.
constexpr char16_t kMusicIconResource[] = u"RES:MUSICICON.png";
constexpr char16_t kNoPngLoader[] =
    u"SysMusIcoLoader: the built-in music picture does not load; the PNG loader must be linked into the program";

struct TMusicModule {
  // A plain mutex, not one of the pool: the pool's per-thread bookkeeping is
  // gone by the time the finalisation runs at exit.
  std::recursive_mutex lock;
  // The built-in picture, loaded on the first request.
  TRef<TImage> baseImage;
  // Upper-cased extension (UTF-8) to slot index.
  TIntHashList extensionSlots;
  // The slots hold no references: a store clears its own slot when it goes.
  std::vector<TMusIcoStore*> stores;

  TMusicModule() { extensionSlots.Init(); }
};

// Never destroyed: a store released late at exit still finds its cache.
TMusicModule& Module() {
  static TMusicModule* module = new TMusicModule;
  return *module;
}

// The extension of the name's last path component, with its dot.
String LastComponentExtension(StringView fileName) {
  const size_t sep = fileName.find_last_of(u"\\/");
  const StringView last = sep == StringView::npos ? fileName : fileName.substr(sep + 1);
  return ExtractFileExt(last);
}

TRef<TImage> LoadBuiltInPicture() {
  TRef<TStream> data = ovStream::ReadFile(kMusicIconResource);
  if (!data) return nullptr;
  return LoadImage(data.Detach(), u".png", true);
}

struct TFinaliser {
  ~TFinaliser() { FreeMusicPictures(); }
};

[[maybe_unused]] const bool registered = [] {
  Module();
  static TFinaliser finaliser;
  RegisterImageLoader(LoadMusicPictureStore, {u"mp3", u"wma", u"ogg", u"wav", u"m4a", u"flac"}, ilrMusicPicture);
  return true;
}();

}  // namespace

TVectorTextServices& VectorTextServicesHook() {
  static TVectorTextServices services;
  return services;
}

TFontParams MusicCaptionFont() {
  return MakeFontParams(u"Arial", 72, fsBold, RGBRec(98, 98, 98), TFColor{0, 0, 0}, 0);
}

TRef<TImage> MakeCaptionImage(const String& text) {
  const TVectorTextServices& services = VectorTextServicesHook();
  if (!services.CreateSimpleVectorText || !services.VectorTextExtent || !services.RenderVectorText) return nullptr;
  TRef<TRefObject> vectorText = services.CreateSimpleVectorText(MusicCaptionFont(), {text});
  if (!vectorText) return nullptr;
  const TFloatPoint extent = services.VectorTextExtent(vectorText.Get(), 1.0, 0.0f);
  if (!(extent.Y > 0)) return nullptr;
  return services.RenderVectorText(std::move(vectorText), kMusicCaptionColor, kMusicCaptionColor & 0x00FFFFFFu,
                                   kMusicCaptionHeight / static_cast<double>(extent.Y));
}

void BlendBitmapAt(TDirectBitmap& target, TDirectBitmap& source, int32_t x, int32_t y) {
  OV_ASSERT(target.BytesPerPixel() == 4 && source.BytesPerPixel() == 4, String());
  x = std::max(x, 0);
  y = std::max(y, 0);
  const int32_t rows = std::min(source.Height(), target.Height() - std::min(y, target.Height()));
  const int32_t cols = std::min(source.Width(), target.Width() - std::min(x, target.Width()));
  for (int32_t i = 0; i < rows; ++i) {
    TFColorA* t = target.Pixels32(y + i) + x;
    const TFColorA* s = source.Pixels32(i);
    for (int32_t j = 0; j < cols; ++j) BlendColor(t[j], ARGB(s[j].R, s[j].G, s[j].B, s[j].A));
  }
}

String MusicCaptionText(StringView fileName) {
  const String ext = LastComponentExtension(fileName);
  return ext.empty() ? String() : UpperCaseW(StringView(ext).substr(1));
}

// ---- TMusIcoStore

TImage* TMusIcoStore::Checked(TImage* image) {
  OV_ASSERT(image != nullptr, kNoPngLoader);
  return image;
}

TMusIcoStore::TMusIcoStore(const String& fileName, TImage* baseImage, const TImageLoadCallback& loadCallback)
    : TSysBitmapStore(fileName, {256, 256}, pfA8R8G8B8, loadCallback), baseImage_(Checked(baseImage)->Clone()) {}

void TMusIcoStore::LoadBitmap(TLevelBitmap& r, int32_t level) {
  if (level >= 1) {
    r.Bitmap.Reset();
    return;
  }
  if (!composed_) {
    OV_ASSERT(baseImage_, kNoPngLoader);
    TBitmap* base = GetImageBitmap(baseImage_.Get());
    auto picture = MakeRef<TDirectBitmap>(base->Width(), base->Height(), pfA8R8G8B8);
    picture->CopyFrom(base);
    // Without a caption (no text services yet) the picture is the base alone.
    if (TRef<TImage> caption = MakeCaptionImage(MusicCaptionText(Params.Name))) {
      auto* text = dynamic_cast<TDirectBitmap*>(
          caption->Store()->GetBitmap(0, pfA8R8G8B8, BitmapClassOf<TDirectBitmap>()));
      OV_ASSERT(text != nullptr, String());
      BlendBitmapAt(*picture, *text, (picture->Width() - text->Width()) / 2,
                    picture->Height() - text->Height() - kMusicCaptionMargin);
    }
    composed_ = MakeRef<TSysDirectWrapper>(picture.Get(), true);
  }
  r.Bitmap = composed_;
  r.Owned = false;
  r.Level = level;
}

void TMusIcoStore::Dispose() {
  TMusicModule& m = Module();
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    // A request that found this store dying has put a new one in the slot.
    if (CacheIndex >= 0 && static_cast<size_t>(CacheIndex) < m.stores.size() &&
        m.stores[static_cast<size_t>(CacheIndex)] == this) {
      m.stores[static_cast<size_t>(CacheIndex)] = nullptr;
    }
  }
  baseImage_.Reset();
  composed_.Reset();
  TSysBitmapStore::Dispose();
}

// ---- The loader

TRef<TBitmapStore> LoadMusicPictureStore(TStream* stream, const String& fileName, bool ownsStream,
                                         const TImageLoadCallback& loadCallback) {
  TMusicModule& m = Module();
  TRef<TMusIcoStore> store;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    if (!m.baseImage) {
      m.baseImage = LoadBuiltInPicture();
      OV_ASSERT(m.baseImage, kNoPngLoader);
    }
    // UTF-8, not the ANSI code page: extensions the code page cannot hold
    // must not share a store (and with it the first one's caption).
    const std::string key = ToUTF8(UpperCaseW(LastComponentExtension(fileName)));
    int32_t slot = m.extensionSlots.GetValueDef(key, -1);
    if (slot < 0) {
      if (m.stores.size() == m.stores.capacity()) m.stores.reserve(std::max<size_t>(8, m.stores.capacity() * 2));
      slot = static_cast<int32_t>(m.stores.size());
      m.stores.push_back(nullptr);
      m.extensionSlots.SetValue(key, slot);
    }
    TMusIcoStore*& entry = m.stores[static_cast<size_t>(slot)];
    // A store whose last reference is gone is never handed out again.
    if (entry && entry->TryAddRef()) {
      store = TRef<TMusIcoStore>::Adopt(entry);
    } else {
      store = MakeRef<TMusIcoStore>(fileName, m.baseImage.Get(), loadCallback);
      store->CacheIndex = slot;
      entry = store.Get();
    }
  }
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

void FreeMusicPictures() {
  TMusicModule& m = Module();
  TRef<TImage> base;
  {
    std::lock_guard<std::recursive_mutex> guard(m.lock);
    if (!m.baseImage) return;
    m.stores.clear();
    m.extensionSlots.Clear();
    base = std::move(m.baseImage);
  }
}
