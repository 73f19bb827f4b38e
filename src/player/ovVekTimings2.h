// The shared show time of an open show. The engine writes it on the GUI
// thread; the slide loader's worker and the produced slides read it through
// ITiming.
#pragma once

#include <atomic>
#include <functional>

#include "foundation/SysObj.h"

// Answers the current show time in ms. Its reference counting is that of
// the object that answers it.
class ITiming : public TRefObject {
 public:
  virtual double GetTime() const = 0;
};

class TTiming : public ITiming {
 public:
  // Show time in ms; written by one thread and read by others.
  std::atomic<double> SharedTime{0};

  TTiming() = default;
  // onChange runs on the writer's thread after every SetSharedTime that
  // changed the time (a loader sleeping until the time moves wakes there).
  explicit TTiming(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

  double GetTime() const override { return SharedTime.load(std::memory_order_acquire); }
  // Stores the time; true when it differed from the stored one.
  bool SetSharedTime(double time);

 private:
  const std::function<void()> onChange_;
};
