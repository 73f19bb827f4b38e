#include "app/ovTempManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app/udFileUtilsEx.h"
#include "foundation/ovException.h"
#include "foundation/udFileUtils.h"
#include "foundation/udScreenSaverUtils.h"
#include "foundation/udTypes.h"
#include "platform/win32/winPaths.h"

namespace {

// Enough for any run of GUID collisions; a root where this many attempts
// fail cannot take folders at all.
constexpr int kCreateAttempts = 16;

struct TTempFolder {
  String Path;            // Windows form, no trailing backslash
  std::string LinuxPath;
  std::string LockPath;
  int LockFd = -1;
  bool KeepAtExit = false;
};

struct TTempState {
  bool Started = false;
  bool FinalizerRegistered = false;
  std::string RootLinux;  // no trailing slash
  String Root;            // Windows form with a trailing backslash
  std::vector<TTempFolder> Folders;
};

TTempState& State() {
  static TTempState state;
  return state;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino && held.st_nlink > 0;
}

// Locks an existing lock file without blocking. -1 when it is held by a
// running process, is not a plain file, or was removed meanwhile.
int TakeLock(const std::string& lockPath) {
  struct stat st;
  if (lstat(lockPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int fd = open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, lockPath)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Deletes the folder beside a lock (a link in its place is removed as a
// link); true when nothing of it is left.
bool RemoveFolder(const String& path, const std::string& linuxPath) {
  struct stat st;
  if (lstat(linuxPath.c_str(), &st) != 0) return true;
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
  return DeleteDirectoryTree(path);
}

void RemoveLeftovers(TTempState& state) {
  std::vector<String> locks;
  EnumerateFolder(nullptr, state.Root, u"*.lock", [&](void*, int32_t, const TFileParams& params, bool&) {
    if (!params.IsDirectory) locks.push_back(params.Name);
    return true;
  });
  for (const String& lock : locks) {
    const std::string lockPath = state.RootLinux + "/" + ToUTF8(lock);
    const int fd = TakeLock(lockPath);
    if (fd < 0) continue;  // its process still runs
    const String folder = lock.substr(0, lock.size() - 5);
    bool removed = true;
    if (!folder.empty()) removed = RemoveFolder(state.Root + folder, state.RootLinux + "/" + ToUTF8(folder));
    // A folder that could not be removed keeps its lock file, so that a later process retries.
    if (removed) unlink(lockPath.c_str());
    close(fd);
  }
}

}  // namespace

std::string TempRootLinuxPath(const char* runtimeDir) {
  const std::string name = ToUTF8(TempRootName);
  if (runtimeDir && EnsurePrivateFolder(runtimeDir, false)) {
    std::string base(runtimeDir);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + name;
  }
  return "/tmp/" + name + "-" + std::to_string(geteuid());
}

String GetTempRoot() {
  TTempState& state = State();
  if (state.Started) return state.Root;
  const std::string root = TempRootLinuxPath(std::getenv("XDG_RUNTIME_DIR"));
  if (!EnsurePrivateFolder(root, true)) OV_FAIL(u"DoravaVora Create Error: " + FromUTF8(root));
  state.RootLinux = root;
  state.Root = IncludeTrailingBackslash(win32::LinuxToWinPath(root));
  RemoveLeftovers(state);
  if (!DirectoryExists(state.Root)) OV_FAIL(u"Temp Path not Found");
  state.Started = true;
  if (!state.FinalizerRegistered) {
    state.FinalizerRegistered = true;
    std::atexit(FinalizeTempManager);
    // A process ended at once (its X server gone) still removes its folders.
    std::at_quick_exit(FinalizeTempManager);
  }
  return state.Root;
}

String GetUniqueTempName(bool trailingDelimiter) {
  const String root = GetTempRoot();
  TTempState& state = State();
  String path;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const String guid = GUIDToStr(NewGUID());
    const String name = u"[" + guid.substr(1, guid.size() - 2) + u"]";
    path = root + name;
    const std::string linuxPath = state.RootLinux + "/" + ToUTF8(name);
    const std::string lockPath = linuxPath + ".lock";
    struct stat st;
    if (lstat(linuxPath.c_str(), &st) == 0) continue;
    // The lock comes first: a folder is never seen without its held lock.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, lockPath)) {
      close(fd);  // another process's clean-up took it between creation and lock
      continue;
    }
    if (!ForceDirectories(path)) {
      unlink(lockPath.c_str());
      close(fd);
      continue;
    }
    state.Folders.push_back({path, linuxPath, lockPath, fd});
    return trailingDelimiter ? path + u"\\" : path;
  }
  OV_FAIL(u"DoravaVora Create Error: " + path);
}

bool KeepTempFolderAtExit(StringView path) {
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  for (TTempFolder& folder : State().Folders)
    if (folder.Path == path) {
      folder.KeepAtExit = true;
      return true;
    }
  return false;
}

void FinalizeTempManager() {
  TTempState& state = State();
  for (TTempFolder& folder : state.Folders) {
    // A kept folder only lets its lock go: the next start removes it.
    if (!folder.KeepAtExit && RemoveFolder(folder.Path, folder.LinuxPath)) unlink(folder.LockPath.c_str());
    close(folder.LockFd);
  }
  state.Folders.clear();
  state.Started = false;
  state.RootLinux.clear();
  state.Root.clear();
}
