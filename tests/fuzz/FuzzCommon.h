// Shared by the fuzzing harnesses: the entry point every harness defines,
// the set-up done once per process, and the input as a memory stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Once per process: no leak report file at exit (objects that live for the
// process, such as formats and caches, are not leaks of one input).
inline void SetUpOnce() {
  static const bool done = [] {
    LeakReportDisabled = true;
    return true;
  }();
  (void)done;
}

inline TRef<TMemoryStream> StreamOf(const uint8_t* data, size_t size) {
  auto s = MakeRef<TMemoryStream>();
  if (size > 0) s->Write(data, static_cast<int32_t>(size));
  s->SetPosition(0);
  return s;
}

inline std::string StringOf(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
