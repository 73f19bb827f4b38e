#include "foundation/udScreenSaverUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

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

// Takes the lock at start; a second process of the executable finds it taken.
void OpenInstanceLock() {
  TInstanceLock& state = InstanceLock();
  std::lock_guard<std::mutex> guard(state.Lock);
  const std::string folder = LockFolder();
  if (folder.empty()) return;
  const std::string path = folder + "/" + LockFileName(InstanceIDOf(ExeFileName()));
  // Close-on-exec: a child process must not keep the lock after we end.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  state.Fd = fd;
  state.Path = path;
  state.Owned = flock(fd, LOCK_EX | LOCK_NB) == 0;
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
  // The holder may have ended since: then the lock is ours.
  if (flock(state.Fd, LOCK_EX | LOCK_NB) == 0) {
    state.Owned = true;
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::string InstanceLockPath() {
  TInstanceLock& state = InstanceLock();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Path;
}
