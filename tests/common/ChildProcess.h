// A child process with pipes on its standard input and output, for tests
// that need a second, real process (started with posix_spawn, no shell).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

class TChildProcess {
 public:
  TChildProcess() = default;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    CloseInput();
    if (out_ >= 0) close(out_);
  }

  // argv[0] is passed as given. env entries "NAME=value" replace or add a
  // variable; a bare "NAME" removes it.
  bool Start(const std::string& program, const std::vector<std::string>& argv,
             const std::vector<std::string>& env = {}) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
      close(inPipe[0]);
      close(inPipe[1]);
      return false;
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& change : env) {
        const std::string name = change.substr(0, change.find('='));
        if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
      }
      if (!replaced) envStrings.push_back(entry);
    }
    for (const std::string& change : env) {
      if (change.find('=') != std::string::npos) envStrings.push_back(change);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // The next line of the child's output without its line end; false at the
  // end of the output or after timeoutMs without one.
  bool ReadLine(std::string& line, int timeoutMs = 30000) {
    for (;;) {
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd p{out_, POLLIN, 0};
      const int ready = poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }

  // The rest of the output, up to its end.
  std::vector<std::string> ReadLines(int timeoutMs = 30000) {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(line, timeoutMs)) lines.push_back(line);
    return lines;
  }

  int InputFd() const noexcept { return in_; }

  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  void Kill(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Waits for the end: the exit code, or minus the signal that ended it.
  int Wait() {
    if (pid_ <= 0) return -1000;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};
