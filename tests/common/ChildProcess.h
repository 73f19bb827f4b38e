// A child process with pipes on its standard input and output, for tests
// that need a second, real process (no shell). The child dies with the test:
// it gets a parent-death signal, so a test killed mid-run (a ctest time-out,
// kill -9) leaves no server or probe behind. The signal follows the thread
// that started the child, so start children from the test's own thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class TChildProcess {
 public:
  TChildProcess() = default;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess() {
    Stop();
    CloseInput();
    if (out_ >= 0) close(out_);
  }

  // The signal the child gets when the test ends, by the destructor or by
  // its own death. SIGKILL unless set before Start; a server that should
  // clean up after itself (Xvfb's lock files) takes SIGTERM.
  void SetStopSignal(int signal) { stopSignal_ = signal; }

  // argv[0] is passed as given; program is a path (no search). env entries
  // "NAME=value" replace or add a variable; a bare "NAME" removes it. False
  // when the program cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& argv,
             const std::vector<std::string>& env = {}) {
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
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

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
      CloseBoth(inPipe);
      return false;
    }
    // Carries errno of a failed exec; closed by a successful one.
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      CloseBoth(inPipe);
      CloseBoth(outPipe);
      return false;
    }
    const pid_t parent = getpid();
    const int deathSignal = stopSignal_;
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, deathSignal);
      if (getppid() != parent) _exit(127);  // the test ended before the line above
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (dup2(inPipe[0], 0) < 0 || dup2(outPipe[1], 1) < 0) ChildFail(errPipe[1]);
      execve(program.c_str(), args.data(), envp.data());
      ChildFail(errPipe[1]);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (pid < 0) {
      close(errPipe[0]);
      return false;
    }
    pid_ = pid;
    int childErrno = 0;
    ssize_t n;
    do {
      n = read(errPipe[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    close(errPipe[0]);
    if (n > 0) {  // exec failed; the child has exited
      Wait();
      return false;
    }
    return true;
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
    return StatusCode(status);
  }

  // Wait with a bound: false (the child left running) when it has not ended
  // within timeoutMs.
  bool WaitFor(int timeoutMs, int& code) {
    if (pid_ <= 0) {
      code = -1000;
      return true;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        if (pidfd >= 0) close(pidfd);
        pid_ = -1;
        code = StatusCode(status);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      if (pidfd >= 0) {
        // Readable when the child ends: no polling.
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (pidfd >= 0) close(pidfd);
    return false;
  }

  // Ends the child with its stop signal and reaps it; SIGKILL when it does
  // not end within a few seconds.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, stopSignal_);
    int code;
    if (stopSignal_ != SIGKILL && WaitFor(5000, code)) return;
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  static void CloseBoth(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
  }
  [[noreturn]] static void ChildFail(int errFd) {
    const int e = errno;
    ssize_t ignored = write(errFd, &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  static int StatusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
  }

  pid_t pid_ = -1;
  int stopSignal_ = SIGKILL;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};
