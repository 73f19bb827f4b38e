#include "foundation/udScreenSaverUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/ovHashUtils.h"
#include "foundation/udFileUtils.h"
#include "foundation/udTypes.h"

// ---- Screen-saver object

namespace {

TScreenSaverUtils* currentUtils = nullptr;
bool utilsFinaliserRegistered = false;

void Install(TScreenSaverUtils* obj) {
  if (!utilsFinaliserRegistered) {
    utilsFinaliserRegistered = true;
    // Registered after the modules have started, so it runs before the
    // live-object report of SysObj.
    std::atexit([] { SetScreenSaverUtils(nullptr); });
  }
  TRefObject::Free(std::exchange(currentUtils, obj));
}

}  // namespace

TScreenSaverUtils* GetScreenSaverUtils() {
  if (!currentUtils) Install(MakeRef<TScreenSaverUtils>().Detach());
  return currentUtils;
}

void SetScreenSaverUtils(TRef<TScreenSaverUtils> obj) { Install(obj.Detach()); }

// ---- Single instance

String InstanceIDOf(StringView exePath) {
  const String folder = ExtractFilePathEx(exePath, false);
  const String name = ExtractLastPathPart(exePath);
  return u"Instance_ID" + IntToStrW(int32_t(ElfHash(exePath))) + IntToStrW(int32_t(ElfHash(folder))) +
         IntToStrW(int32_t(ElfHash(name))) + name;
}

bool EnsurePrivateFolder(const std::string& path, bool create) {
  if (path.empty() || path[0] != '/') return false;
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

namespace {

struct TInstanceLock {
  std::mutex Lock;
  int Fd = -1;
  bool Owned = false;
  std::string Path;
};

TInstanceLock& InstanceLock() {
  static TInstanceLock* lock = new TInstanceLock;  // outlives every exit handler
  return *lock;
}

std::string LockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    if (EnsurePrivateFolder(runtime, false)) return runtime;
  }
  std::string folder = "/tmp/vekplayer-" + std::to_string(geteuid());
  return EnsurePrivateFolder(folder, true) ? folder : std::string();
}

// The file name of the lock: the instance name in UTF-8 and ".lock", the
// name cut at a character boundary where the whole would exceed what a
// file name may hold (the hashes in front keep it apart from others).
std::string LockFileName(StringView id) {
  constexpr size_t kMaxName = 255 - 5;
  std::string name = ToUTF8(id);
  if (name.size() > kMaxName) {
    size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name + ".lock";
}

// True when fd is still the file that path names (a lock file removed or
// replaced by its owner or a sweep no longer guards the instance).
bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino && held.st_nlink > 0;
}

// Enough for a run of lock files removed between our open and our lock.
constexpr int kOpenAttempts = 8;

// (Re)opens the lock file at state.Path and tries to take it. A lock taken
// on a file that was removed meanwhile guards nothing: then the file is
// opened again. Called under state.Lock.
void TakeInstanceLock(TInstanceLock& state) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (state.Fd >= 0) close(state.Fd);
    state.Fd = -1;
    state.Owned = false;
    // Close-on-exec: a child process must not keep the lock after we end.
    const int fd = open(state.Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      close(fd);
      return;
    }
    state.Fd = fd;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return;  // another process holds it
    if (StillNamed(fd, state.Path)) {
      state.Owned = true;
      return;
    }
  }
}

// Removes the lock files that ended processes left (a process killed
// before its exit handlers ran): the instance locks in the folder that
// nobody holds. A lock file is removed only while it is held here, so a
// process that opened it meanwhile finds its file gone and opens a new one.
void SweepStaleLocks(const std::string& folder, const std::string& own) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  static constexpr char kPrefix[] = "Instance_ID";
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind(kPrefix, 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)
      names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (path == own) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path)) unlink(path.c_str());
    close(fd);
  }
}

// At exit the owner removes its lock file while it still holds it; a
// process that waits on it then opens a new one (TakeInstanceLock).
void ReleaseInstanceLock() {
  TInstanceLock& state = InstanceLock();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (state.Fd < 0) return;
  if (state.Owned && StillNamed(state.Fd, state.Path)) unlink(state.Path.c_str());
  close(state.Fd);
  state.Fd = -1;
  state.Owned = false;
}

// Takes the lock at start; a second process of the executable finds it taken.
void OpenInstanceLock() {
  TInstanceLock& state = InstanceLock();
  std::lock_guard<std::mutex> guard(state.Lock);
  const std::string folder = LockFolder();
  if (folder.empty()) return;
  state.Path = folder + "/" + LockFileName(InstanceIDOf(ExeFileName()));
  SweepStaleLocks(folder, state.Path);
  TakeInstanceLock(state);
  if (state.Fd < 0) {
    state.Path.clear();
    return;
  }
  std::atexit(ReleaseInstanceLock);
  std::at_quick_exit(ReleaseInstanceLock);
}

[[maybe_unused]] const bool instanceLockOpened = [] {
  try {
    OpenInstanceLock();
  } catch (...) {
    // No lock: the process counts as the only instance.
  }
  return true;
}();

}  // namespace

bool IsAnotherInstanceRunning() {
  TInstanceLock& state = InstanceLock();
  std::lock_guard<std::mutex> guard(state.Lock);
  if (state.Fd < 0 || state.Owned) return false;
  // The holder may have ended since: then the lock is ours, unless the
  // holder removed the file on its way out (then a new one is made).
  if (flock(state.Fd, LOCK_EX | LOCK_NB) == 0) {
    if (StillNamed(state.Fd, state.Path)) {
      state.Owned = true;
      return false;
    }
    TakeInstanceLock(state);
    return state.Fd >= 0 && !state.Owned;
  }
  return errno == EWOULDBLOCK;
}

std::string InstanceLockPath() {
  TInstanceLock& state = InstanceLock();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Path;
}
