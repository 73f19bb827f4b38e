// The zlib wrappers: the one-call inflator (zlib or raw deflate) into
// memory, and the forward-only inflate stream read to its end. Corrupt or
// short data raises the wrappers' own errors.
#include <vector>

#include "foundation/ovException.h"
#include "foundation/udZLib.h"
#include "foundation/udZlibUnpack.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    TRef<TMemoryStream> source = fuzz::StreamOf(data, size);
    TRef<TMemoryStream> dest = MakeRef<TMemoryStream>();
    TRef<TInflator> inflator = MakeRef<TInflator>();
    inflator->Inflate(source.Get(), dest.Get());
  } catch (const Exception&) {
  }
  try {
    TRef<TMemoryStream> source = fuzz::StreamOf(data, size);
    // The stated size bounds what is read, as the container does.
    TRef<udZlibUnpack::TInflateStream> in = MakeRef<udZlibUnpack::TInflateStream>(TRef<TStream>(source), 1 << 20);
    std::vector<uint8_t> buffer(4096);
    while (in->Read(buffer.data(), static_cast<int32_t>(buffer.size())) > 0) {
    }
  } catch (const Exception&) {
  }
  return 0;
}
