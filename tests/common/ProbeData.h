// A payload object for the event and messaging tests that counts its
// disposals, so that a test can see every posted or sent datum freed.
#pragma once

#include <atomic>

#include "foundation/SysObj.h"

namespace testing_objects {

class TProbeData : public TRefObject {
 public:
  explicit TProbeData(std::atomic<int>* disposed, int value = 0) : Value(value), disposed_(disposed) {}
  void Dispose() override {
    ++*disposed_;
    TRefObject::Dispose();
  }
  const int Value;

 private:
  std::atomic<int>* disposed_;
};

}  // namespace testing_objects
