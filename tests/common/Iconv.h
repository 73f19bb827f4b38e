// The iconv program as the oracle of text encodings: started without a shell,
// fed and read through temporary files so that large fixtures cannot block
// on a pipe.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace testing_iconv {

// Converts input from one encoding to another; false when the program cannot
// run or fails. With dropInvalid ("-c") what the target cannot take is left out.
inline bool RunIconv(const std::string& input, const char* from, const char* to, std::string& output,
                     bool dropInvalid = false) {
  char inName[] = "/tmp/ov-iconv-in-XXXXXX";
  char outName[] = "/tmp/ov-iconv-out-XXXXXX";
  const int inFd = mkstemp(inName);
  const int outFd = mkstemp(outName);
  bool ok = inFd >= 0 && outFd >= 0;
  if (ok) ok = write(inFd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  if (ok) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outName, O_WRONLY | O_TRUNC, 0600);
    const char* withDrop[] = {"iconv", "-c", "-f", from, "-t", to, inName, nullptr};
    const char* strict[] = {"iconv", "-f", from, "-t", to, inName, nullptr};
    pid_t pid = 0;
    ok = posix_spawnp(&pid, "iconv", &actions, nullptr, const_cast<char**>(dropInvalid ? withDrop : strict),
                      environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (ok) {
      int status = 0;
      waitpid(pid, &status, 0);
      // With -c iconv exits with 1 after dropping characters; the output stands.
      ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (dropInvalid && WEXITSTATUS(status) == 1));
    }
  }
  if (ok) {
    std::ifstream f(outName, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (inFd >= 0) unlink(inName);
  if (outFd >= 0) unlink(outName);
  return ok;
}

inline bool HaveIconv() {
  std::string out;
  return RunIconv("a", "UTF-8", "UTF-16LE", out) && out == std::string("a\0", 2);
}

}  // namespace testing_iconv
