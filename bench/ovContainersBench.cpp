// The string list and the hash list beside the standard containers on the
// same data: a sorted TStringList filled by Add (binary search, then an
// array insert) and searched with FindText, against std::map; THashList
// against std::unordered_map. Each pair is printed with its ratio at the end.
//
//   ovContainersBench [--strings=N] [--hashkeys=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ovHashLists.h"
#include "foundation/ovStrings.h"

namespace {

// Four benchmarks share one pattern: make random keys, fill a fresh container, then look up every
// key in shuffled order, timing the two phases with their own clock into a Phases. The sizes here
// are set from the command line before main registers anything, as the hash benchmarks take their
// arguments from them. PairReporter collects the phase counters as runs finish, and main prints
// the ratios at the end.
int64_t g_stringCount = 1000000;
int64_t g_hashKeys = 100000;

// The same seed gives the same keys, which is how both sides of a pair get identical data: seeds 1
// and 2 for the sorted pair, 3 and 4 for the hash pair.
std::vector<String> RandomStrings(int64_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<String> out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    // Lengths run from 8 to 16 characters, since the remainder is 0 to 8.
    String s(8 + rng() % 9, u'a');
    for (char16_t& c : s) c = static_cast<char16_t>(u'a' + rng() % 26);
    out.push_back(std::move(s));
  }
  return out;
}

// The same keys in another order, for the lookups.
std::vector<const String*> Shuffled(const std::vector<String>& keys, uint32_t seed) {
  // Holds pointers into keys rather than copies, so keys must outlive the result and must not be
  // resized meanwhile.
  std::vector<const String*> out;
  out.reserve(keys.size());
  for (const String& k : keys) out.push_back(&k);
  std::shuffle(out.begin(), out.end(), std::mt19937(seed));
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds per iteration of the two phases.
struct Phases {
  double insert = 0;
  double find = 0;
  bool missed = false;

  // Sums over the iterations; a single iteration that finds fewer or more than n keys marks the
  // whole run as missed.
  void Add(double insertSeconds, double findSeconds, int64_t found, int64_t n) {
    insert += insertSeconds;
    find += findSeconds;
    missed |= found != n;
  }
  void Report(benchmark::State& state) const {
    // kAvgIterations divides the sum by the iteration count: 1000 iterations adding up to 0.05 s
    // are reported as 0.00005 s.
    state.counters["insert_s"] = benchmark::Counter(insert, benchmark::Counter::kAvgIterations);
    state.counters["find_s"] = benchmark::Counter(find, benchmark::Counter::kAvgIterations);
    // Marks the run as failed, which also keeps it out of PairReporter's table.
    if (missed) state.SkipWithError("lookups missed keys");
  }
};

void BM_SortedStringList(benchmark::State& state) {
  const std::vector<String> data = RandomStrings(g_stringCount, 1);
  const std::vector<const String*> order = Shuffled(data, 2);
  Phases phases;
  for (auto _ : state) {
    auto list = MakeRef<TStringList>();
    list->SetSorted(true);
    auto t0 = std::chrono::steady_clock::now();
    for (const String& s : data) list->Add(s);
    const double insert = Seconds(t0);
    int64_t found = 0;
    t0 = std::chrono::steady_clock::now();
    for (const String* s : order) {
      int32_t index;
      // The bool result adds 0 or 1; the index is not used.
      found += list->FindText(*s, index);
    }
    const double find = Seconds(t0);
    phases.Add(insert, find, found, g_stringCount);
    // Keeps dropping the list out of the library's own time. The phase counters have already been
    // taken and are not affected.
    state.PauseTiming();
    list.Reset();
    state.ResumeTiming();
  }
  phases.Report(state);
}

void BM_StdMap(benchmark::State& state) {
  const std::vector<String> data = RandomStrings(g_stringCount, 1);
  const std::vector<const String*> order = Shuffled(data, 2);
  Phases phases;
  for (auto _ : state) {
    std::map<String, void*> map;
    auto t0 = std::chrono::steady_clock::now();
    for (const String& s : data) map.emplace(s, nullptr);
    const double insert = Seconds(t0);
    int64_t found = 0;
    t0 = std::chrono::steady_clock::now();
    for (const String* s : order) found += map.find(*s) != map.end();
    const double find = Seconds(t0);
    phases.Add(insert, find, found, g_stringCount);
    state.PauseTiming();
    map.clear();
    state.ResumeTiming();
  }
  phases.Report(state);
}

void BM_HashList(benchmark::State& state) {
  const int64_t n = state.range(0);
  const auto buckets = static_cast<int32_t>(state.range(1));
  const std::vector<String> data = RandomStrings(n, 3);
  const std::vector<const String*> order = Shuffled(data, 4);
  Phases phases;
  for (auto _ : state) {
    auto list = MakeRef<THashList>(buckets);
    auto t0 = std::chrono::steady_clock::now();
    for (const String& s : data) list->GetOrAdd(s);
    const double insert = Seconds(t0);
    int64_t found = 0;
    t0 = std::chrono::steady_clock::now();
    for (const String* s : order) found += list->Exists(*s);
    const double find = Seconds(t0);
    phases.Add(insert, find, found, n);
  }
  phases.Report(state);
}

// Takes only the key count: the map starts at its default size, so growing and rehashing are part
// of its insert time.
void BM_StdUnorderedMap(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::vector<String> data = RandomStrings(n, 3);
  const std::vector<const String*> order = Shuffled(data, 4);
  Phases phases;
  for (auto _ : state) {
    std::unordered_map<String, void*> map;
    auto t0 = std::chrono::steady_clock::now();
    for (const String& s : data) map.emplace(s, nullptr);
    const double insert = Seconds(t0);
    int64_t found = 0;
    t0 = std::chrono::steady_clock::now();
    for (const String* s : order) found += map.find(*s) != map.end();
    const double find = Seconds(t0);
    phases.Add(insert, find, found, n);
  }
  phases.Report(state);
}

// Keeps the counters of every run, then prints each pair with its ratio.
class PairReporter : public benchmark::ConsoleReporter {
 public:
  // Results are stored under the full run name, so with repetitions the last one replaces those
  // before it. Aggregate rows and failed runs are passed over, and at() relies on every remaining
  // run having set both counters.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto& slot = results_[r.benchmark_name()];
      slot.first = r.counters.at("insert_s").value;
      slot.second = r.counters.at("find_s").value;
    }
  }

  // Pairs of benchmark names: ours, then the standard container's.
  void PrintPairs(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::printf("\n%-28s %-7s %14s %14s %8s\n", "ours (vs standard)", "phase", "ours (s)", "std (s)", "ratio");
    for (const auto& [ours, std] : pairs) {
      auto a = FindPrefix(ours);
      auto b = FindPrefix(std);
      // A side that was filtered out or failed has no entry, and the pair is then left out of the
      // table.
      if (!a || !b) continue;
      // The ratio is ours over standard, so above 1 means ours is slower: 0.9 s against 0.6 s
      // prints 1.50.
      std::printf("%-28s %-7s %14.6f %14.6f %8.2f\n", ours.c_str(), "insert", a->first, b->first, a->first / b->first);
      std::printf("%-28s %-7s %14.6f %14.6f %8.2f\n", "", "find", a->second, b->second, a->second / b->second);
    }
  }

 private:
  // The library appends parts such as "/iterations:3" to a name, so an exact lookup would fail.
  // The match must end at the name's end or at a slash; otherwise "BM_StdUnorderedMap/1000" would
  // also match the run with 100000 keys. The pointer returned refers into results_.
  const std::pair<double, double>* FindPrefix(const std::string& name) const {
    for (const auto& [key, value] : results_) {
      if (key.rfind(name, 0) == 0 && (key.size() == name.size() || key[name.size()] == '/')) return &value;
    }
    return nullptr;
  }
  std::map<std::string, std::pair<double, double>> results_;
};

}  // namespace

int main(int argc, char** argv) {
  // Own flags first; the rest go to the benchmark library.
  std::vector<char*> rest;
  // Starts at 0 so that the program name stays first in rest, where the library expects it.
  for (int i = 0; i < argc; ++i) {
    // The 10 is the length of "--strings=", both for the comparison and for the start of the
    // number; the next flag uses 11 in the same way.
    if (std::strncmp(argv[i], "--strings=", 10) == 0) {
      g_stringCount = std::atoll(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--hashkeys=", 11) == 0) {
      g_hashKeys = std::atoll(argv[i] + 11);
    } else {
      rest.push_back(argv[i]);
    }
  }
  benchmark::RegisterBenchmark("BM_SortedStringList", BM_SortedStringList)
      ->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_StdMap", BM_StdMap)->Iterations(1)->Unit(benchmark::kSecond);
  std::vector<std::pair<std::string, std::string>> pairs = {{"BM_SortedStringList", "BM_StdMap"}};
  for (int64_t n : {int64_t{1000}, g_hashKeys}) {
    // With an even spread, 1000 keys in 251 buckets make about 4 per bucket, and 100000 in 9997
    // about 10.
    const int64_t buckets = n <= 1000 ? 251 : 9997;
    // These names must equal what the library builds from the registered name and its arguments,
    // such as "BM_HashList/1000/251", or FindPrefix finds nothing.
    pairs.emplace_back("BM_HashList/" + std::to_string(n) + "/" + std::to_string(buckets),
                       "BM_StdUnorderedMap/" + std::to_string(n));
    // The small size is repeated 1000 times because one pass is too short to time well; both sides
    // get the same count.
    const int iterations = n <= 1000 ? 1000 : 3;
    benchmark::RegisterBenchmark("BM_HashList", BM_HashList)
        ->Args({n, buckets})->Iterations(iterations)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StdUnorderedMap", BM_StdUnorderedMap)
        ->Arg(n)->Iterations(iterations)->Unit(benchmark::kMillisecond);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  PairReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which is what fills the reporter's results.
  reporter.PrintPairs(pairs);
  benchmark::Shutdown();
  return 0;
}
