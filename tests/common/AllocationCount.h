// Counting the heap allocations a piece of work makes on its own thread,
// through counting global operators new and delete, which this header
// defines: include it in one file of a test or benchmark program only.
// Every non-aligned form is replaced, all over malloc and free, so that the
// forms always pair (in sanitizer builds the sanitizer then checks them as
// malloc and free; a mismatched new[] and delete goes unreported in such a
// program). Allocations on other threads (a GL driver's workers) and the
// driver's own malloc calls do not count: the frame code is ours.
//
// With tracing started, each counted allocation also keeps its call stack;
// PrintTrace prints them grouped and counted (frames as
// "program(+offset)": `addr2line -f -C -e program offset` names them).
#pragma once

#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <utility>
#include <vector>

namespace alloc_count {

inline thread_local bool countHere = false;
inline std::atomic<long> counted{0};

// The stacks of traced allocations, kept in fixed storage so that tracing
// allocates nothing itself.
inline constexpr int kTraceDepth = 20;
inline constexpr int kMaxTraces = 8192;
struct TTrace {
  void* Frames[kTraceDepth];
  int Depth;
};
inline TTrace traces[kMaxTraces];
inline std::atomic<int> traceCount{0};
inline std::atomic<bool> tracing{false};

inline void* Allocate(std::size_t size) {
  if (countHere) {
    counted.fetch_add(1, std::memory_order_relaxed);
    if (tracing.load(std::memory_order_relaxed)) {
      const int i = traceCount.fetch_add(1, std::memory_order_relaxed);
      if (i < kMaxTraces) traces[i].Depth = backtrace(traces[i].Frames, kTraceDepth);
    }
  }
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

// Whether the environment asks for traces (OV_ALLOC_TRACE set).
inline bool TraceWanted() { return std::getenv("OV_ALLOC_TRACE") != nullptr; }

// Keeps the stacks of the allocations counted from now on.
inline void StartTrace() {
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder before the traced work
  traceCount = 0;
  tracing = true;
}

// Stops tracing and prints the kept stacks to standard error, most frequent
// first, without the frame of the counting operator itself.
inline void PrintTrace(const char* title) {
  tracing = false;
  const int n = std::min(traceCount.load(), kMaxTraces);
  std::map<std::vector<void*>, int> counts;
  for (int i = 0; i < n; ++i)
    ++counts[std::vector<void*>(traces[i].Frames + 1, traces[i].Frames + std::max(1, traces[i].Depth))];
  std::vector<std::pair<int, std::vector<void*>>> sorted;
  for (auto& [stack, count] : counts) sorted.emplace_back(count, stack);
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::fprintf(stderr, "== %s: %d allocations, %zu stacks\n", title, traceCount.load(), sorted.size());
  for (auto& [count, stack] : sorted) {
    std::fprintf(stderr, "-- %d x\n", count);
    char** names = backtrace_symbols(stack.data(), static_cast<int>(stack.size()));
    for (size_t i = 0; i < stack.size(); ++i) std::fprintf(stderr, "   %s\n", names ? names[i] : "?");
    std::free(names);
  }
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
