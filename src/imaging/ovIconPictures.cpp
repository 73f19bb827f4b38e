#include "imaging/ovIconPictures.h"

#include "foundation/ovException.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/ovBitmapLoader.h"

namespace {

// Decoding failures of one icon image are that image's absence, not the
// caller's error; consistency checks still travel.
template <typename F>
TIconImage Guarded(F&& f) {
  try {
    return f();
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception&) {
    return nullptr;
  }
}

class TImagingIconPictures : public TIconPictures {
 public:
  TIconImage LoadPng(TStream* stream, const String& name) override {
    return Guarded([&]() -> TIconImage {
      TRef<TImage> image = LoadImage(stream, name + u".png", false);
      return TIconImage(std::move(image));
    });
  }

  TIconImage LoadIconDib(TStream* stream, const String& name) override {
    return Guarded([&]() -> TIconImage {
      TRef<TDirectBitmap> bitmap = ReadIconDib(stream);
      if (!bitmap) return nullptr;
      return TIconImage(ImageFromBitmap(bitmap.Get(), false, name));
    });
  }

  void GetSize(TRefObject* image, int32_t& width, int32_t& height) override {
    TImage* img = AsImage(image);
    width = img ? img->Width() : 0;
    height = img ? img->Height() : 0;
  }

  bool GetPixels(TRefObject* image, std::vector<uint32_t>& argb, int32_t& width, int32_t& height) override {
    argb.clear();
    width = height = 0;
    TImage* img = AsImage(image);
    TBitmap* bitmap = img ? GetImageBitmap(img) : nullptr;
    if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return false;
    TRef<TBitmap> straight(bitmap);
    if (bitmap->PixelFormat() != pfA8R8G8B8) {
      straight = MakeRef<TDirectBitmap>(bitmap->Width(), bitmap->Height(), pfA8R8G8B8);
      static_cast<TDirectBitmap*>(straight.Get())->CopyFrom(bitmap);
    }
    width = straight->Width();
    height = straight->Height();
    argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
      straight->GetPixels32(std::span<uint32_t>(argb.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                                                static_cast<size_t>(width)),
                            0, 0, y, width);
    return true;
  }

  TIconImage MipLevelImage(TRefObject* image, int32_t width, int32_t height) override {
    TImage* img = AsImage(image);
    if (!img || width < 1 || height < 1) return nullptr;
    TBitmapStore* store = img->Store();
    TBitmap* level = nullptr;
    int32_t w = img->Width(), h = img->Height();
    // Each level halves (rounding up), so a 1 x 1 level ends the walk
    // whatever the request.
    for (int32_t i = 1; w >= 2 * int64_t{width} && h >= 2 * int64_t{height} && (w > 1 || h > 1); ++i) {
      TBitmap* next = store->GetBitmap(i, nullptr, BitmapClassOf<TSysBitmap>());
      if (!next) break;
      level = next;
      w = next->Width();
      h = next->Height();
    }
    if (!level) return nullptr;
    TRef<TImage> result = ImageFromBitmap(level, false, img->Params().Name);
    if (!result) return nullptr;
    // The level belongs to the first image's store, which must stay alive.
    result->Store()->Add(TRef<TRefObject>(img));
    return TIconImage(std::move(result));
  }

  TIconImage ScaledImage(TRefObject* image, int32_t width, int32_t height) override {
    TImage* img = AsImage(image);
    if (!img || !BitmapSizeAllowed(width, height)) return nullptr;
    return Guarded([&]() -> TIconImage {
      TBitmap* source = GetImageBitmap(img);
      if (!source) return nullptr;
      TRef<TDirectBitmap> copy = MakeRef<TDirectBitmap>(source->Width(), source->Height(), pfA8R8G8B8);
      copy->CopyFrom(source);
      TRef<TDirectBitmap> scaled = MakeRef<TDirectBitmap>(width, height, pfA8R8G8B8);
      if (!BilinearScaleBitmap(scaled.Get(), copy.Get())) return nullptr;
      return TIconImage(ImageFromBitmapHook()(scaled.Get(), false, img->Params().Name));
    });
  }
};

}  // namespace

TImage* AsImage(TRefObject* image) { return dynamic_cast<TImage*>(image); }

TRef<TImage> AsImage(const TIconImage& image) { return TRef<TImage>(AsImage(image.Get())); }

TIconPictures* InstallIconPictures() {
  // Never destroyed: icon readers may run while the process ends.
  static TImagingIconPictures* pictures = new TImagingIconPictures();
  IconPicturesHook() = pictures;
  return pictures;
}

namespace {
const bool kInstalled = (InstallIconPictures(), true);
}  // namespace
