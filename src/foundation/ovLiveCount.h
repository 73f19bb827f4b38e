// Counts the objects of one kind alive in the process, for checks that a
// finished piece of work let go of everything it made: a class holds a
// TLiveCount<Kind> member, and each of its objects counts from construction
// to destruction.
#pragma once

#include <atomic>
#include <cstdint>

template <class Kind>
class TLiveCount {
 public:
  TLiveCount() { count_.fetch_add(1, std::memory_order_relaxed); }
  TLiveCount(const TLiveCount&) : TLiveCount() {}
  TLiveCount& operator=(const TLiveCount&) { return *this; }
  ~TLiveCount() { count_.fetch_sub(1, std::memory_order_relaxed); }

  static int32_t Get() { return count_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<int32_t> count_{0};
};
