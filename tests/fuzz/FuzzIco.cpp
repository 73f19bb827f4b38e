// An icon or cursor file: the header and directory, every entry (at most
// 64 are tried) and the selection for a few sizes.
#include "app/ovIcoFile.h"
#include "foundation/ovException.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    TRef<TMemoryStream> s = fuzz::StreamOf(data, size);
    TRef<TIcoFile> ico = MakeRef<TIcoFile>(s.Get(), false, u"fuzz.ico");
    for (int32_t i = 0; i < ico->Count && i < 64; ++i) ico->LoadEntry(i);
    ico->Select(16, 16, false);
    ico->Select(256, 256, true);
  } catch (const Exception&) {
  }
  return 0;
}
