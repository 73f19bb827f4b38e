// The most memory a piece of work holds at once, above what was held before
// it began. In sanitizer builds the allocator's hooks count the bytes
// allocated (the sanitizers' shadow memory and quarantine would swamp the
// resident size); elsewhere the kernel's high-water mark of the resident
// size is reset first (/proc/self/clear_refs) and read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OV_PEAK_BY_HOOKS 1
// The sanitizers' allocator interface (its header is not always installed).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace testing_imaging {

#ifdef OV_PEAK_BY_HOOKS
namespace peak_detail {
inline std::atomic<int64_t> current{0};
inline std::atomic<int64_t> peak{0};
inline void OnAlloc(const volatile void*, size_t size) {
  const int64_t now = current.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}
inline void OnFree(const volatile void* ptr) {
  if (ptr) current.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(ptr)));
}
}  // namespace peak_detail

// -1 when the measure is not available.
inline int64_t PeakBytesDuring(const std::function<void()>& work) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(peak_detail::OnAlloc, peak_detail::OnFree) != 0;
  if (!installed) return -1;
  const int64_t before = peak_detail::current.load();
  peak_detail::peak.store(before);
  work();
  return peak_detail::peak.load() - before;
}
#else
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
#endif

}  // namespace testing_imaging
