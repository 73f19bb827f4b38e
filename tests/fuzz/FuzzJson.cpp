// JSON text into a tree; malformed text gives nil.
#include "foundation/ovJSON.h"
#include "fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  TRef<TJSONItem> root = ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)root;
  return 0;
}
