#include "foundation/ovRandom.h"

#include <mutex>
#include <random>

#include "foundation/udTypes.h"

namespace {

struct TRandomState {
  std::mutex Lock;
  std::mt19937 Gen;  // default-seeded: the same sequence in every process
};

TRandomState& State() {
  // Never destroyed: formulas may still draw during static destruction.
  static TRandomState* state = new TRandomState;
  return *state;
}

}  // namespace

uint32_t RandomNext32() {
  TRandomState& s = State();
  std::lock_guard<std::mutex> hold(s.Lock);
  return static_cast<uint32_t>(s.Gen());
}

uint32_t Random(uint32_t n) {
  return static_cast<uint32_t>((static_cast<uint64_t>(RandomNext32()) * n) >> 32);
}

void Randomize() { RandSeed(static_cast<uint32_t>(TickCount64())); }

void RandSeed(uint32_t seed) {
  TRandomState& s = State();
  std::lock_guard<std::mutex> hold(s.Lock);
  s.Gen.seed(seed);
}
