// A picture through the loader registry, as the player loads it: the store
// is made from the bytes under OV_FUZZ_PICTURE_NAME (the extension chooses
// the loaders), then levels 0 and 1 are asked for in the format pictures are
// drawn in. Loader errors (exceptions of the system's hierarchy) are normal
// outcomes.
#include "fuzz/FuzzCommon.h"
#include "foundation/ovException.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovImage.h"
#include "imaging/ovPixelFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    TRef<TImage> image = LoadImageFromBytes(fuzz::StringOf(data, size), OV_FUZZ_PICTURE_NAME);
    if (!image) return 0;
    for (int32_t level = 0; level <= 1; ++level) {
      TBitmap* b = image->Store()->GetBitmap(level, pfA8R8G8B8, BitmapClassOf<TSysBitmap>());
      // Touch the corners: rows must exist for the whole stated size.
      auto* sys = static_cast<TSysBitmap*>(b);
      const int32_t w = sys->Width(), h = sys->Height();
      if (w > 0 && h > 0) {
        volatile uint8_t sink = sys->ScanLine(0)[0];
        sink = sys->ScanLine(h - 1)[4 * (w - 1) + 3];
        (void)sink;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
