// The most memory a piece of work holds at once, above what was held before
// it began: the kernel's high-water mark of the resident size, reset first
// (/proc/self/clear_refs) and read afterwards. Large bitmaps are mapped
// outside the heap, so this counts them too. Sanitizer builds keep freed
// memory resident (quarantine) and shadow all of it, which swamps the
// figure: there OV_PEAK_MEMORY_MEASURED is 0 and the checks that use it are
// built in the other builds only (the release preset runs them).
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OV_PEAK_MEMORY_MEASURED 0
#else
#define OV_PEAK_MEMORY_MEASURED 1
#endif

namespace testing_imaging {

namespace peak_detail {
inline int64_t StatusKB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(f, line))
    if (line.compare(0, k.size(), k) == 0) return std::stoll(line.substr(k.size()));
  return -1;
}
}  // namespace peak_detail

// Bytes, or -1 when the kernel offers no way to measure.
inline int64_t PeakBytesDuring(const std::function<void()>& work) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    if (!reset) return -1;
  }
  const int64_t before = peak_detail::StatusKB("VmRSS");
  work();
  const int64_t high = peak_detail::StatusKB("VmHWM");
  if (before < 0 || high < 0) return -1;
  return (high - before) * 1024;
}

}  // namespace testing_imaging
