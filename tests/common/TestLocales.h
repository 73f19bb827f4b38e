// Compiled glibc locales for tests: the machine may carry only C.UTF-8, so a
// test that needs real locale data compiles it with localedef into a
// per-user cache folder and points LOCPATH there. Tests that only need a
// locale that is surely missing point LOCPATH at an empty folder.
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testlocales {

// The cache folder, made on first use.
inline std::string CacheFolder() {
  const std::string folder = "/tmp/ov-test-locales-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

// An empty folder: no locale is found through it.
inline std::string EmptyFolder() {
  const std::string folder = CacheFolder() + "/empty";
  mkdir(folder.c_str(), 0700);
  return folder;
}

// Compiles "ll_CC" with the UTF-8 charmap as "ll_CC.UTF-8" into the cache
// (once; concurrent test processes each build their own copy and the first
// rename wins). True when the locale is there.
inline bool Ensure(const std::string& name) {
  const std::string folder = CacheFolder();
  const std::string target = folder + "/" + name + ".UTF-8";
  struct stat st;
  if (stat((target + "/LC_TIME").c_str(), &st) == 0) return true;
  const std::string work = folder + "/build-" + std::to_string(getpid()) + "-" + name;
  std::vector<std::string> args = {"localedef", "-i", name, "-f", "UTF-8", work};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // localedef reports warnings with exit code 1 and still writes the locale.
  if (stat((work + "/LC_TIME").c_str(), &st) != 0) return false;
  if (rename(work.c_str(), target.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  }
  return stat((target + "/LC_TIME").c_str(), &st) == 0;
}

}  // namespace testlocales
