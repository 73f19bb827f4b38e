#include "platform/win32/winShell.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/ovCaseFolding.h"

extern char** environ;

namespace in_winShell {

// Waits up to ms milliseconds for the child pid to end, on a process file
// descriptor (no polling loop). True with its status when it ended and was
// reaped; false when it still runs (or cannot be watched).
bool AwaitExit(pid_t pid, int32_t ms, int& status) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  struct pollfd p {
    fd, POLLIN, 0
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int ready = 0;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    ready = poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  close(fd);
  if (ready <= 0) return false;
  pid_t got;
  while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return got == pid;
}

}  // namespace in_winShell

namespace win32 {

namespace {

std::mutex gLauncherLock;

TShellLauncher& Launcher() {
  static TShellLauncher* launcher = new TShellLauncher(SpawnDetached);  // outlives exit handlers
  return *launcher;
}

int Launch(const TShellLaunch& launch) {
  TShellLauncher launcher;
  {
    std::lock_guard<std::mutex> guard(gLauncherLock);
    launcher = Launcher();
  }
  return launcher ? launcher(launch) : ENOSYS;
}

bool IsBlank(char16_t c) { return c < 33; }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

String StripQuotes(StringView s) {
  String r(s);
  if (!r.empty() && r.front() == u'"') r.erase(0, 1);
  if (!r.empty() && r.back() == u'"') r.pop_back();
  return r;
}

// The scheme of an address ("http" of "http://x"), empty when the text is
// no address. One letter before the colon is a drive, not a scheme.
String AddressScheme(StringView s) {
  size_t i = 0;
  while (i < s.size()) {
    const char16_t c = s[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    const bool other = i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
    if (!letter && !other) break;
    ++i;
  }
  if (i < 2 || i >= s.size() || s[i] != u':') return String();
  return String(s.substr(0, i));
}

bool IsRelativeWinPath(StringView s) {
  if (s.empty()) return true;
  if (s[0] == u'\\' || s[0] == u'/') return false;
  return !(s.size() >= 2 && s[1] == u':');
}

bool IsBareName(StringView s) { return s.find_first_of(u"\\/:") == StringView::npos; }

String JoinWinPath(StringView folder, StringView name) {
  String r(folder);
  if (!r.empty() && r.back() != u'\\' && r.back() != u'/') r += u'\\';
  r.append(name);
  return r;
}

// The extensions of documents: text and pages, office and print documents,
// pictures, sound and video, archives and fonts. Such a file is handed to
// the desktop's opener even when it may be executed and starts like a
// program: a show's "notes.pdf" is read, never run.
constexpr std::string_view kDocumentExtensions[] = {
    "txt", "text", "md", "rtf", "csv", "log", "xml", "json", "htm", "html", "xhtml", "mht", "mhtml", "pdf", "ps",
    "eps", "xps", "oxps", "djvu", "epub", "chm", "doc", "docx", "docm", "dot", "dotx", "xls", "xlsx", "xlsm", "ppt",
    "pptx", "pptm", "pps", "ppsx", "odt", "ods", "odp", "odg", "odf", "pub", "vsd", "vsdx", "bmp", "dib", "gif",
    "jpg", "jpeg", "jpe", "jfif", "png", "apng", "tif", "tiff", "webp", "ico", "cur", "svg", "svgz", "psd", "tga",
    "pcx", "heic", "heif", "avif", "jxl", "wmf", "emf", "xcf", "mp3", "wav", "ogg", "oga", "opus", "flac", "m4a",
    "aac", "wma", "mid", "midi", "aif", "aiff", "mp4", "m4v", "mkv", "webm", "avi", "mov", "wmv", "mpg", "mpeg",
    "flv", "3gp", "ogv", "zip", "7z", "rar", "gz", "bz2", "xz", "zst", "tar", "ttf", "otf", "woff", "woff2"};

// True when the last part of path has one of the document extensions
// (letters in any case).
bool HasDocumentExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return std::find(std::begin(kDocumentExtensions), std::end(kDocumentExtensions), ext) !=
         std::end(kDocumentExtensions);
}

// The file at path opened read-only when it is a file we may execute that
// the kernel runs as a program: an ELF image or a script with "#!"; else
// nil. Documents on file systems that mark every file executable (FAT,
// NTFS mounts), and files named as documents, are not programs. Only a
// regular file is opened (never a device or a pipe), and what it is is
// then read from the opened file.
std::shared_ptr<const TOpenFile> OpenProgramFile(const std::string& path) {
  if (HasDocumentExtension(path)) return nullptr;
  struct stat st, opened;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return nullptr;
  auto file = std::make_shared<const TOpenFile>(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file->Fd() < 0 || fstat(file->Fd(), &opened) != 0 || !SameFile(st, opened)) return nullptr;
  unsigned char head[4] = {};
  ssize_t n;
  while ((n = pread(file->Fd(), head, sizeof head, 0)) < 0 && errno == EINTR) {
  }
  if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return file;
  if (n >= 2 && head[0] == '#' && head[1] == '!') return file;
  return nullptr;
}

// path with every symbolic link followed, when it names file; else empty.
std::string RealPathOf(const std::string& path, const TOpenFile& file) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string real = resolved ? resolved : "";
  std::free(resolved);
  struct stat named, opened;
  if (real.empty() || stat(real.c_str(), &named) != 0 || fstat(file.Fd(), &opened) != 0 || !SameFile(named, opened))
    return std::string();
  return real;
}

// A program of that name in $PATH, opened; empty when there is none.
std::string FindInSearchPath(const std::string& name, std::shared_ptr<const TOpenFile>& file) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return std::string();
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      candidate += '/';
      candidate += name;
      file = OpenProgramFile(candidate);
      if (file) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::string();
}

HINSTANCE_RESULT SpawnResult(int err, bool helper) {
  if (err == 0) return kShellExecuteSucceeded;
  switch (err) {
    case ENOENT: return helper ? SE_ERR_NOASSOC : SE_ERR_FNF;  // a missing xdg-open or lp: no handler
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOMEM:
    case EAGAIN: return SE_ERR_OOM;
    case ENOEXEC: return SE_ERR_BAD_FORMAT;
    default: return SE_ERR_NOASSOC;
  }
}

HINSTANCE_RESULT RunHelper(const char* helper, const std::string& argument, const std::string& folder,
                           int32_t waitMs = 0) {
  TShellLaunch launch;
  launch.Program = helper;
  launch.Search = true;
  launch.Argv = {helper, argument};
  launch.WorkingFolder = folder;
  launch.WaitMs = waitMs;
  return SpawnResult(Launch(launch), true);
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

// An XDG folder variable when it holds an absolute path, else the default.
std::string XdgFolder(const char* variable, const std::string& fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return v;
  return fallback;
}

bool MakeFolders(const std::string& path) {
  std::string partial;
  size_t pos = 1;
  while (pos <= path.size()) {
    const size_t slash = path.find('/', pos);
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TOpenFile::~TOpenFile() {
  if (fd_ >= 0) close(fd_);
}

int SpawnDetached(const TShellLaunch& launch) {
  if (launch.Program.empty() || launch.Argv.empty()) return EINVAL;
  std::vector<char*> argv;
  for (const std::string& a : launch.Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only 0, 1 and 2 go to the program: a descriptor of ours left without
  // close-on-exec (a library's, a pipe) would let it act on this process.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!launch.WorkingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, launch.WorkingFolder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = launch.Search
                     ? posix_spawnp(&pid, launch.Program.c_str(), &actions, &attr, argv.data(), environ)
                     : posix_spawn(&pid, launch.Program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  if (launch.WaitMs > 0) {
    int status = 0;
    if (in_winShell::AwaitExit(pid, launch.WaitMs, status))
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : kLaunchedProgramFailed;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

TShellLauncher SetShellLauncher(TShellLauncher launcher) {
  std::lock_guard<std::mutex> guard(gLauncherLock);
  return std::exchange(Launcher(), std::move(launcher));
}

std::vector<std::string> SplitShellParameters(StringView parameters) {
  std::vector<std::string> result;
  size_t i = 0;
  const size_t n = parameters.size();
  while (i < n) {
    while (i < n && IsBlank(parameters[i])) ++i;
    if (i >= n) break;
    const size_t start = i;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(parameters[i]))) {
      if (parameters[i] == u'"') quoted = !quoted;
      ++i;
    }
    String token(parameters.substr(start, i - start));
    token = StripQuotes(token);
    String plain;
    for (char16_t c : token)
      if (c != u'"') plain += c;
    result.push_back(ToUTF8(plain));
  }
  return result;
}

namespace {

// FindShellTarget for "open", or for "print" (no $PATH lookup; an address
// is kept as found, the caller refuses it; another kind of file than a
// regular one or a folder answers SE_ERR_NOASSOC).
TShellTarget FindTarget(StringView file, StringView directory, bool open) {
  TShellTarget t;
  if (!directory.empty()) {
    t.Error = SE_ERR_PNF;
    if (ResolvePath(directory, t.WorkingFolder) != ERROR_SUCCESS) return t;
    struct stat st;
    if (stat(t.WorkingFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return t;
  }
  t.Error = SE_ERR_FNF;
  const String target = StripQuotes(file);
  if (target.empty()) return t;

  const String scheme = AddressScheme(target);
  if (!scheme.empty()) {
    if (open && !SameTextFolded(scheme, u"http") && !SameTextFolded(scheme, u"https") &&
        !SameTextFolded(scheme, u"mailto")) {
      t.Error = SE_ERR_ACCESSDENIED;
      return t;
    }
    t.Kind = TShellTarget::TKind::Address;
    t.Path = ToUTF8(target);
    return t;
  }

  const String winPath = IsRelativeWinPath(target) && !directory.empty() ? JoinWinPath(directory, target) : target;
  std::string linuxPath;
  const uint32_t found = ResolvePath(winPath, linuxPath);
  // A program found by its bare name in $PATH, run by that name.
  const auto searched = [&t, &target] {
    t.Path = FindInSearchPath(ToUTF8(target), t.File);
    if (t.Path.empty()) return false;
    t.RealPath = RealPathOf(t.Path, *t.File);
    t.Kind = TShellTarget::TKind::Program;
    t.Searched = true;
    t.RunName = ToUTF8(target);
    return true;
  };
  if (found != ERROR_SUCCESS) {
    if (found == ERROR_FILE_NOT_FOUND && open && IsBareName(target) && searched()) return t;
    if (found == ERROR_FILE_NOT_FOUND) t.Error = SE_ERR_FNF;
    else if (found == ERROR_PATH_NOT_FOUND || found == ERROR_INVALID_NAME) t.Error = SE_ERR_PNF;
    else t.Error = found == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF;
    return t;
  }

  struct stat st;
  if (stat(linuxPath.c_str(), &st) != 0) return t;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    t.Error = open ? SE_ERR_ACCESSDENIED : SE_ERR_NOASSOC;
    return t;
  }
  std::shared_ptr<const TOpenFile> program = S_ISREG(st.st_mode) ? OpenProgramFile(linuxPath) : nullptr;
  if (program && open && directory.empty() && IsRelativeWinPath(target)) {
    // A program is never run from the current folder (wherever the player
    // was started, a downloads folder): a bare name goes on to $PATH, any
    // other relative name is not found, so that the caller tries its own
    // folder.
    if (IsBareName(target)) searched();
    return t;
  }
  t.Kind = program ? TShellTarget::TKind::Program : TShellTarget::TKind::Document;
  t.Path = std::move(linuxPath);
  if (program) {
    t.RealPath = RealPathOf(t.Path, *program);
    t.File = std::move(program);
    t.RunName = t.Path;
  }
  return t;
}

}  // namespace

TShellTarget FindShellTarget(StringView file, StringView directory) { return FindTarget(file, directory, true); }

HINSTANCE_RESULT ShellExecuteW(int64_t /*owner*/, StringView verb, StringView file, StringView parameters,
                               StringView directory, int32_t /*showCmd*/) {
  const bool print = SameTextFolded(verb, u"print");
  if (!print && !verb.empty() && !SameTextFolded(verb, u"open")) return SE_ERR_NOASSOC;

  const TShellTarget target = FindTarget(file, directory, !print);
  if (!print) return ShellExecuteTarget(target, parameters);
  using TKind = TShellTarget::TKind;
  switch (target.Kind) {
    case TKind::Missing: return target.Error;
    case TKind::Address: return SE_ERR_NOASSOC;
    case TKind::Program:
    case TKind::Document: {
      struct stat st;
      if (stat(target.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return SE_ERR_NOASSOC;
      return RunHelper("lp", target.Path, target.WorkingFolder, kPrintWaitMs);
    }
  }
  return SE_ERR_FNF;
}

HINSTANCE_RESULT ShellExecuteTarget(const TShellTarget& target, StringView parameters) {
  using TKind = TShellTarget::TKind;
  switch (target.Kind) {
    case TKind::Missing: return target.Error;
    case TKind::Address:
    case TKind::Document: return RunHelper("xdg-open", target.Path, target.WorkingFolder);
    case TKind::Program: {
      // The program starts by its own path, so that a script knows where it
      // lies, and only while that path names the file that was found.
      struct stat named, found;
      if (!target.File || target.RealPath.empty() || stat(target.RealPath.c_str(), &named) != 0 ||
          fstat(target.File->Fd(), &found) != 0 || !SameFile(named, found))
        return SE_ERR_FNF;
      TShellLaunch launch;
      launch.Program = target.RealPath;
      launch.Argv = SplitShellParameters(parameters);
      launch.Argv.insert(launch.Argv.begin(), target.RunName);
      launch.WorkingFolder = target.WorkingFolder;
      return SpawnResult(Launch(launch), false);
    }
  }
  return SE_ERR_FNF;
}

BOOL SHGetSpecialFolderPathW(int64_t /*owner*/, String& path, int32_t csidl, BOOL create) {
  path.clear();
  std::string folder;
  const std::string home = HomeFolder();
  switch (csidl) {
    case CSIDL_APPDATA:
      folder = XdgFolder("XDG_CONFIG_HOME", home.empty() ? std::string() : home + "/.config");
      break;
    case CSIDL_LOCAL_APPDATA:
      folder = XdgFolder("XDG_DATA_HOME", home.empty() ? std::string() : home + "/.local/share");
      break;
    case CSIDL_COMMON_APPDATA: {
      folder = "/usr/local/share";
      if (const char* dirs = std::getenv("XDG_DATA_DIRS")) {
        std::string_view first(dirs);
        first = first.substr(0, first.find(':'));
        if (!first.empty() && first[0] == '/') folder = std::string(first);
      }
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (create && !MakeFolders(folder)) {
    SetLastError(ErrnoToWinError(errno));
    return 0;
  }
  path = LinuxToWinPath(folder);
  return 1;
}

uint32_t GetSystemWindowsDirectoryW(char16_t* buffer, uint32_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

}  // namespace win32
