// Extracting a ZIP archive of about 200 MiB with the player's reader (UnzipArchive)
// beside `unzip -o -q` on the same archive. The archive is made once by zip
// from files of varied content (text-like, random and zero runs, so both
// inflating and storing are exercised); each run extracts into an emptied
// folder. The program reports the minimum of the runs, which alternate, and
// their ratio, then deletes its files.
//
//   ZipExtractBench [--size=MiB] [--runs=N]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/ovFileUnzipper.h"
#include "platform/win32/winPaths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

bool Run(const std::vector<std::string>& args, const std::string& cwd = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Files of 8 MiB each: a third text-like, a third random, a third mostly zeros.
void MakeSources(const fs::path& folder, int64_t total) {
  fs::create_directories(folder / "data" / "sub");
  std::vector<uint8_t> block(8 << 20);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int64_t done = 0, i = 0; done < total; done += int64_t(block.size()), ++i) {
    for (size_t k = 0; k < block.size(); ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      switch (i % 3) {
        case 0: block[k] = uint8_t("abcdefgh ijklmnop\n"[(seed >> 33) % 18]); break;
        case 1: block[k] = uint8_t(seed >> 56); break;
        default: block[k] = (k % 4096) < 64 ? uint8_t(seed >> 40) : 0; break;
      }
    }
    const fs::path name = folder / "data" / (i % 2 ? "sub" : "") / ("file" + std::to_string(i) + ".bin");
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f || std::fwrite(block.data(), 1, block.size(), f) != block.size()) {
      std::perror("source");
      std::exit(1);
    }
    std::fclose(f);
  }
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // About 376 MiB of content make an archive of about 200 MiB.
  int64_t size = int64_t(376) << 20;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size=", 7) == 0) size = std::atoll(argv[i] + 7) << 20;
    else if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
  }
  char tmpl[] = "/tmp/ovzipbenchXXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = tmpl;
  MakeSources(folder, size);
  const fs::path zip = folder / "bench.zip";
  if (!Run({"zip", "-q", "-r", zip.string(), "data"}, folder.string())) {
    std::fprintf(stderr, "zip failed\n");
    fs::remove_all(folder);
    return 1;
  }
  fs::remove_all(folder / "data");
  const fs::path ours = folder / "ours", theirs = folder / "unzip";
  double best[2] = {1e30, 1e30};
  bool ok = true;
  for (int r = 0; r < runs && ok; ++r) {
    fs::remove_all(ours);
    auto start = std::chrono::steady_clock::now();
    try {
      TRef<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
      UnzipArchive(unzipper.Get(), win32::LinuxToWinPath(zip.string()), win32::LinuxToWinPath(ours.string()));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "UnzipArchive: %s\n", e.what());
      ok = false;
    }
    best[0] = std::min(best[0], Seconds(start));
    fs::remove_all(theirs);
    start = std::chrono::steady_clock::now();
    ok = ok && Run({"unzip", "-o", "-q", zip.string(), "-d", theirs.string()});
    best[1] = std::min(best[1], Seconds(start));
  }
  std::printf("%lld MiB archive of %lld MiB: UnzipArchive %.1f ms, unzip -o -q %.1f ms, ratio %.2f (min of %d)\n",
              static_cast<long long>(fs::file_size(zip) >> 20), static_cast<long long>(size >> 20), best[0] * 1e3,
              best[1] * 1e3, best[0] / best[1], runs);
  fs::remove_all(folder);
  return ok ? 0 : 1;
}
