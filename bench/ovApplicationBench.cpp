// Throughput of events posted from four threads into the application's
// message loop, and the round trip of a send from a worker to the main
// thread (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/winApplication.h"

namespace {

// Both benchmarks run a real TWinApplication on SDL's offscreen driver, with TCounter's method as
// the event handler. The main thread is held inside Run, so other threads feed it, and the last
// step of that feeding asks for Terminate, which lets Run return and the thread be joined. Only
// then is the handler removed and the application released, while the counter it points to is
// still in scope.
struct TCounter {
  std::atomic<int64_t> Count = 0;
  void OnEvent(TRefObject*, uint32_t, TRefObject*) { Count.fetch_add(1, std::memory_order_relaxed); }
};

// A fresh application per run: Run finalises it.
TWinApplication* NewApplication() {
  // Set before the application is created, because SDL reads the driver name when its video
  // starts; the 1 replaces a value already in the environment.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  auto* app = new TWinApplication();
  app->HandleNeeded();
  return app;
}

void BM_PostFromFourThreads(benchmark::State& state) {
  constexpr int kThreads = 4;
  const int64_t each = state.range(0);
  int64_t total = 0;
  for (auto _ : state) {
    TWinApplication* app = NewApplication();
    TCounter counter;
    auto method = TEventMethod::Of<&TCounter::OnEvent>(&counter);
    uint32_t id = app->AddNewHandler(method);
    std::thread boss([&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
          for (int64_t i = 0; i < each; ++i) {
            // A full message queue refuses the wake-up; try again shortly.
            while (!app->PostEvent(id, nullptr)) std::this_thread::yield();
          }
        });
      for (auto& th : threads) th.join();
      // Posted only after every poster is joined, so no event is still waiting to be accepted when
      // the request to stop goes in.
      app->PostCall([app](TRefObject*, int32_t, TRefObject*) { app->Terminate(); }, nullptr, 0);
    });
    app->Run();
    boss.join();
    // Adds events handled, not events posted: four threads at 50000 each give 200000 per iteration
    // when all are delivered.
    total += counter.Count.load();
    app->RemoveHandler(id, method);
    app->Release();
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostFromFourThreads)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendRoundTrip(benchmark::State& state) {
  const int sends = static_cast<int>(state.range(0));
  std::vector<double> micros;
  for (auto _ : state) {
    TWinApplication* app = NewApplication();
    TCounter counter;
    auto method = TEventMethod::Of<&TCounter::OnEvent>(&counter);
    uint32_t id = app->AddNewHandler(method);
    // Only the worker appends to micros, and the main thread reads it after the join, so it needs
    // no lock.
    std::thread worker([&] {
      for (int i = 0; i < sends; ++i) {
        auto start = std::chrono::steady_clock::now();
        app->SendEvent(id, nullptr);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
      app->Terminate();
    });
    app->Run();
    worker.join();
    app->RemoveHandler(id, method);
    app->Release();
  }
  std::sort(micros.begin(), micros.end());
  // With 20000 sends in one iteration these are the sorted samples at 10000 and 19800.
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_SendRoundTrip)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
