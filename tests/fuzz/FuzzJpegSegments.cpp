// The JPEG segment walker asked for every marker (the end-of-image search
// in the coded data included), and the image-resource blocks of every
// Photoshop APP13 segment it reports.
#include "foundation/ovException.h"
#include "fuzz/FuzzCommon.h"
#include "imaging/VodrExifJpegUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    TRef<TMemoryStream> s = fuzz::StreamOf(data, size);
    TJPEGMarkerSet markers;
    markers.set();
    TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(s.Get(), markers, false);
    int32_t segments = 0;
    while (walker->Next() && ++segments < 4096) {
      TFoundJPEGSegment* seg = walker->Current();
      if (!seg->IsPhotoshopApp13()) continue;
      TRef<TAdobeApp13Enumerator> blocks = seg->EnumerateBlocks();
      int32_t n = 0;
      while (blocks->Next() && ++n < 4096) blocks->Current()->IsIptcBlock();
    }
  } catch (const Exception&) {
  }
  return 0;
}
