#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "show/ovCalc.h"

namespace in_ovCalcThreadsTest {

// Lookups read the registry's chains without a lock while other threads
// enter functions; every thread compiles and runs its own programs.
TEST(CalcRegistryThreads, LooksUpWhileOthersRegister) {
  constexpr int kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "ThreadConst" + std::to_string(t) + "_" + std::to_string(i);
        RegisterCalcFunc(MakeCalcConst(name, i));
        TExpressionParser p;
        p.Text = TByteString(name + " * 2 + Sqrt(16) + Rnd*0");
        if (!p.Compile(0, kWholeRange, nullptr)) {
          ++failures;
          continue;
        }
        TCalcStack stack;
        if (!p.Cmds.Run(stack) || stack.Count != 1 || stack.Top != i * 2 + 4) ++failures;
        if (!FindCalcFunc("sin")) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace in_ovCalcThreadsTest
