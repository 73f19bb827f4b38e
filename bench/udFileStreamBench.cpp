// Copying a 1 GiB file through TFileStream (OpenFileStreamRead,
// OpenFileStreamWrite, CopyFrom) beside the system's cp on the same file.
// Both read a file that is in the page cache and write a new file; the
// program prints both times and their ratio, then deletes its files.
//
//   udFileStreamBench [--size=MiB] [--benchmark_* options]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/udFileStream.h"
#include "platform/win32/winPaths.h"

extern char** environ;

namespace {

int64_t gSize = int64_t(1) << 30;
std::string gFolder;
std::string gSource, gTarget;

// A file of gSize bytes of varied content, written once.
void MakeSource() {
  FILE* f = std::fopen(gSource.c_str(), "wb");
  if (!f) {
    std::perror("source");
    std::exit(1);
  }
  std::vector<uint8_t> block(1 << 20);
  for (int64_t done = 0; done < gSize; done += static_cast<int64_t>(block.size())) {
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t v = (static_cast<uint64_t>(done) + i) * 0x9E3779B97F4A7C15ull;
      std::memcpy(block.data() + i, &v, 8);
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(gSize - done, static_cast<int64_t>(block.size())));
    if (std::fwrite(block.data(), 1, n, f) != n) {
      std::perror("source");
      std::exit(1);
    }
  }
  std::fclose(f);
}

void BM_CopyThroughFileStream(benchmark::State& state) {
  const String source = win32::LinuxToWinPath(gSource), target = win32::LinuxToWinPath(gTarget);
  for (auto _ : state) {
    state.PauseTiming();
    unlink(gTarget.c_str());
    state.ResumeTiming();
    TRef<TFileStream> in = OpenFileStreamRead(source);
    TRef<TFileStream> out = OpenFileStreamWrite(target, true);
    if (!in || !out) {
      state.SkipWithError("cannot open");
      break;
    }
    if (out->CopyFrom(in.Get(), INT64_MAX) != gSize) state.SkipWithError("short copy");
    out.Reset();  // closing is part of the copy, as it is for cp
  }
  state.SetBytesProcessed(state.iterations() * gSize);
}

void BM_CopyWithCp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    unlink(gTarget.c_str());
    state.ResumeTiming();
    // Started directly, never through a shell.
    const char* argv[] = {"cp", gSource.c_str(), gTarget.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
      state.SkipWithError("cannot start cp");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * gSize);
}

// Keeps the mean real time of each benchmark for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size=", 7) == 0) {
      gSize = std::atoll(argv[i] + 7) << 20;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  char tmpl[] = "/tmp/ovcopybenchXXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  gFolder = tmpl;
  gSource = gFolder + "/source.bin";
  gTarget = gFolder + "/target.bin";
  MakeSource();

  // Alternating order would not matter: the source stays in the page cache.
  benchmark::RegisterBenchmark("CopyThroughFileStream", BM_CopyThroughFileStream)
      ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("CopyWithCp", BM_CopyWithCp)
      ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  unlink(gTarget.c_str());
  unlink(gSource.c_str());
  rmdir(gFolder.c_str());

  const auto fs = reporter.seconds.find("CopyThroughFileStream/iterations:5/real_time");
  const auto cp = reporter.seconds.find("CopyWithCp/iterations:5/real_time");
  if (fs != reporter.seconds.end() && cp != reporter.seconds.end()) {
    std::printf("\n%lld MiB: TFileStream %.1f ms, cp %.1f ms, ratio TFileStream/cp %.2f\n",
                static_cast<long long>(gSize >> 20), fs->second * 1e3, cp->second * 1e3, fs->second / cp->second);
  }
  benchmark::Shutdown();
  return 0;
}
