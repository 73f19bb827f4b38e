// Counting the heap allocations a piece of work makes on its own thread,
// through counting global operators new and delete, which this header
// defines: include it in one file of a test program only. Every
// non-aligned form is replaced, all over malloc and free, so that the forms
// always pair (in sanitizer builds the sanitizer then checks them as malloc
// and free; a mismatched new[] and delete goes unreported in such a
// program). Allocations on other threads (a GL driver's workers) and the
// driver's own malloc calls do not count: the frame code is ours.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace alloc_count {

inline thread_local bool countHere = false;
inline std::atomic<long> counted{0};

inline void* Allocate(std::size_t size) {
  if (countHere) counted.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}

// Allocations made by work on this thread.
template <typename F>
long AllocationsDuring(F&& work) {
  counted = 0;
  countHere = true;
  work();
  countHere = false;
  return counted.load();
}

}  // namespace alloc_count

// The counting operators pair malloc with free; GCC cannot see that through
// the replaced operators and warns at every inlined delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* p = alloc_count::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = alloc_count::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return alloc_count::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return alloc_count::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
