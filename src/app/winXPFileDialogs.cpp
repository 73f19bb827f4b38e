#include "app/winXPFileDialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/ovException.h"
#include "foundation/ovLog.h"
#include "platform/win32/winPaths.h"
#include "platform/win32/winX11.h"

extern char** environ;

std::string FileDialogProgram = "zenity";

namespace {

// The dialog's answer is a few paths; anything beyond this is not read.
constexpr size_t kMaxOutput = 4 << 20;

std::string LinuxPathOf(const String& winPath) {
  std::string lp;
  if (winPath.empty() || win32::WinToLinuxPath(winPath, lp) != 0) return std::string();
  return lp;
}

// "Name|*.a;*.b|Other|*.c" as (name, patterns) pairs; a trailing name
// without patterns gets none.
std::vector<std::pair<String, String>> SplitFilter(const String& filter) {
  std::vector<String> parts;
  size_t start = 0;
  while (start <= filter.size()) {
    size_t bar = filter.find(u'|', start);
    if (bar == String::npos) bar = filter.size();
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::pair<String, String>> pairs;
  for (size_t i = 0; i < parts.size(); i += 2)
    pairs.emplace_back(parts[i], i + 1 < parts.size() ? parts[i + 1] : String());
  return pairs;
}

// The dialog program's own warnings (GTK's, a dozen or more a run) go to
// the log, never to the terminal the player was started from; a line
// longer than this is cut, and a run logs at most kMaxWarningBytes.
constexpr size_t kMaxWarningLine = 4096;
constexpr size_t kMaxWarningBytes = 64 << 10;

struct TDialogWarnings {
  std::string line;
  size_t logged = 0;

  void Add(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') Flush();
      else if (line.size() < kMaxWarningLine) line += data[i];
    }
  }
  void Flush() {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && logged < kMaxWarningBytes && LogWriteHookVar) {
      logged += line.size();
      LogWriteHookVar(u"File dialog: " + FromUTF8(line));
    }
    line.clear();
  }
};

// Reads what fd holds now into the text (true) or finds it at its end or
// failed (false).
bool ReadSome(int fd, std::string* text, TDialogWarnings* warnings) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  if (text && text->size() < kMaxOutput) text->append(buffer, static_cast<size_t>(n));
  if (warnings) warnings->Add(buffer, static_cast<size_t>(n));
  return true;
}

// The running dialog program, for StopFileDialogs. The process is cleared
// under the lock before it is waited for, so a stop never signals a
// process id that was reaped (and perhaps reused).
std::mutex runningLock;
pid_t runningDialog = 0;
bool dialogsStopped = false;
// From a stop's SIGTERM to the SIGKILL of a dialog program still running.
constexpr auto kDialogStopGrace = std::chrono::milliseconds(1000);

String LastPathPart(const String& path) {
  const size_t sep = path.find_last_of(u"\\/");
  return sep == String::npos ? path : path.substr(sep + 1);
}

}  // namespace

std::vector<std::string> BuildFileDialogArgs(const TFileDialogRequest& r) {
  std::vector<std::string> args{FileDialogProgram, "--file-selection"};
  if (r.PickFolder) args.push_back("--directory");
  if (r.Save) {
    args.push_back("--save");
    if (r.OverwritePrompt) args.push_back("--confirm-overwrite");
  }
  if (r.MultiSelect && !r.Save) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  if (!r.Title.empty()) args.push_back("--title=" + ToUTF8(r.Title));
  if (r.Owner != 0) {
    if (const unsigned long xid = win32::X11WindowId(win32::GetSDLWindow(r.Owner))) {
      args.push_back("--attach=" + std::to_string(xid));
      args.push_back("--modal");
    }
  }
  // The starting place: the folder (with a final slash) and the proposed name.
  String folder = r.InitialDir;
  const String name = LastPathPart(r.FileName);
  if (folder.empty() && r.FileName.size() > name.size())
    folder = r.FileName.substr(0, r.FileName.size() - name.size());
  std::string start = LinuxPathOf(folder);
  if (!start.empty() && start.back() != '/') start += '/';
  if (!r.PickFolder && !name.empty()) start += ToUTF8(name);
  if (!start.empty()) args.push_back("--filename=" + start);
  if (!r.Filter.empty() && !r.PickFolder) {
    auto pairs = SplitFilter(r.Filter);
    // The selected type goes first: the dialog starts with its first filter.
    const size_t selected = r.FilterIndex >= 1 && static_cast<size_t>(r.FilterIndex) <= pairs.size()
                                ? static_cast<size_t>(r.FilterIndex) - 1
                                : 0;
    std::vector<size_t> order{selected};
    for (size_t i = 0; i < pairs.size(); ++i)
      if (i != selected) order.push_back(i);
    for (size_t i : order) {
      const auto& [label, patterns] = pairs[i];
      std::string list;
      size_t p = 0;
      while (p <= patterns.size()) {
        size_t semi = patterns.find(u';', p);
        if (semi == String::npos) semi = patterns.size();
        String one = patterns.substr(p, semi - p);
        while (!one.empty() && one.front() == u' ') one.erase(0, 1);
        while (!one.empty() && one.back() == u' ') one.pop_back();
        if (!one.empty()) list += (list.empty() ? "" : " ") + ToUTF8(one);
        p = semi + 1;
      }
      // A type without patterns cannot be offered.
      if (list.empty()) continue;
      std::string text = ToUTF8(label);
      // "|" separates name and patterns for the dialog program.
      for (char& c : text)
        if (c == '|') c = '/';
      args.push_back("--file-filter=" + text + " | " + list);
    }
  }
  return args;
}

std::vector<std::string> SplitDialogOutput(const std::string& output) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    if (nl == std::string::npos) nl = output.size();
    std::string line = output.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(std::move(line));
    start = nl + 1;
  }
  return names;
}

bool RunFileDialog(const TFileDialogRequest& request, std::vector<String>& names) {
  names.clear();
  const std::vector<std::string> args = BuildFileDialogArgs(request);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // In a process group of its own, so that a stop ends the program and
  // whatever it started (which would hold the pipe open).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = 0;
  {
    std::lock_guard<std::mutex> guard(runningLock);
    if (dialogsStopped) {
      rc = -1;
    } else {
      rc = posix_spawnp(&pid, FileDialogProgram.c_str(), &actions, &attr, argv.data(), environ);
      if (rc == 0) runningDialog = pid;
    }
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    if (rc < 0) return false;  // stopped: as if the user cancelled
    throw Exception("the file dialog program \"" + FileDialogProgram + "\" could not be started: " +
                    std::strerror(rc));
  }
  // The answer until its end; the warnings beside it, so that a program
  // that fills its error pipe cannot stall.
  std::string output;
  TDialogWarnings warnings;
  bool warningsOpen = true;
  for (;;) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {warningsOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) warningsOpen = ReadSome(err[0], nullptr, &warnings);
    if (fds[0].revents != 0 && !ReadSome(out[0], &output, nullptr)) break;
  }
  close(out[0]);
  bool stopped = false;
  {
    std::lock_guard<std::mutex> guard(runningLock);
    runningDialog = 0;
    stopped = dialogsStopped;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // What the program wrote before it ended; never a wait on a process it
  // left behind holding the pipe.
  if (warningsOpen && fcntl(err[0], F_SETFL, O_NONBLOCK) == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n > 0) warnings.Add(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
  }
  warnings.Flush();
  close(err[0]);
  if (stopped) return false;
  // zenity: 0 confirmed, 1 cancelled or closed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                              : "by signal " + std::to_string(WTERMSIG(status));
    throw Exception("the file dialog program \"" + FileDialogProgram + "\" failed (ended " + how + ")");
  }
  for (const std::string& lp : SplitDialogOutput(output)) {
    String name = win32::LinuxToWinPath(lp);
    if (request.Save && !request.PickFolder && !request.DefaultExt.empty()) {
      const String last = LastPathPart(name);
      if (last.find(u'.') == String::npos) name += u"." + request.DefaultExt;
    }
    names.push_back(std::move(name));
    if (!request.MultiSelect) break;
  }
  return !names.empty();
}

void StopFileDialogs() {
  std::lock_guard<std::mutex> guard(runningLock);
  dialogsStopped = true;
  if (runningDialog <= 0) return;
  const pid_t group = runningDialog;
  kill(-group, SIGTERM);
  // A program that ignores SIGTERM (or something it started) must not keep
  // the player: killed after a short grace. The process is still unreaped
  // while it is the running one, so its group id is still its own.
  std::thread([group] {
    std::this_thread::sleep_for(kDialogStopGrace);
    std::lock_guard<std::mutex> guard(runningLock);
    if (runningDialog == group) kill(-group, SIGKILL);
  }).detach();
}
