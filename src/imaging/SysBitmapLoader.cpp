#include "imaging/SysBitmapLoader.h"

#include "imaging/ovBitmapLoader.h"

TRef<TBitmapStore> LoadBmpStore(TStream* stream, const String& fileName, bool ownsStream,
                                const TImageLoadCallback& loadCallback) {
  const int64_t start = stream->GetPosition();
  TRef<TBitmapStore> store;
  try {
    if (TRef<TDirectBitmap> bitmap = LoadBmpFromStream(stream, true)) {
      TRef<TSysDirectWrapper> wrapper = MakeRef<TSysDirectWrapper>(bitmap.Get(), true);
      store = MakeRef<TWrapperBitmapStore>(fileName, wrapper.Get(), false, loadCallback);
    }
  } catch (const std::exception&) {
    store.Reset();
  }
  if (!store) {
    stream->SetPosition(start);
    return nullptr;
  }
  if (ownsStream) TRefObject::Free(stream);
  return store;
}

namespace {

const bool registered = [] {
  RegisterImageLoader(LoadBmpStore, {u".bmp", u".dib"}, ilrBmp);
  return true;
}();

}  // namespace
