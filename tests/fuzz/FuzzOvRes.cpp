// A resource container (".ovres") in place of the program's own: its
// directory is read and every resource of the usual types is loaded.
#include <span>
#include <vector>

#include "foundation/ovException.h"
#include "fuzz/FuzzCommon.h"
#include "platform/win32/winResources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    win32::SetModuleResourceContainerForTesting(std::span<const uint8_t>(data, size));
    for (const char16_t* type : {u"icon", u"icogrp", u"RCDATA", u"1"}) {
      int32_t loaded = 0;
      for (const String& name : win32::ListModuleResources(type)) {
        std::vector<uint8_t> out;
        win32::LoadModuleResource(type, name, out);
        if (++loaded == 64) break;
      }
    }
  } catch (const Exception&) {
  }
  win32::SetModuleResourceContainerForTesting({});
  return 0;
}
