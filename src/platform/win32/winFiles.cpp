/*
 * Implements Windows-style file, search, path and environment calls on top of Linux system calls.
 * A Windows path is first turned into a Linux path by ResolvePath, then checked and acted on, and
 * a failure is stored as a Windows error code in a per-thread variable that GetLastError reads.
 * CreateFileW and FindFirstFileW put shared entries into two process-wide tables under one lock.
 * Later calls look the handle up there and keep the entry alive while they work, so a close on
 * another thread cannot pull it away. Share modes are enforced from the file table alone, by
 * device and inode, so they bind only handles of this process. The start arguments are captured
 * before main and feed the command line and the program path.
 */
#include "platform/win32/winFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ovCaseFolding.h"

extern char** environ;

namespace win32 {

namespace {

// The program's arguments and its own file as it started, taken before
// main from what the C library hands the program's initialisers (its
// arguments) and from the path it was executed by (resolved while the
// current folder is still the one it was started in). Nothing here needs
// /proc.
int gArgc = 0;
// Points at the C library's own array and is not copied, so later changes to the argument strings
// would show up in GetCommandLineW.
char** gArgv = nullptr;
// Stays null when the start path was not supplied or could not be resolved; ProgramFilePath then
// has no fallback and returns an empty string.
const std::string* gStartedAs = nullptr;

// Runs as an initialiser, before main and possibly before this file's dynamic initialisers. It
// therefore writes only to globals with constant initial values, which no later initialiser
// overwrites.
void TakeProcessStart(int argc, char** argv, char** /*environment*/) {
  gArgc = argc;
  gArgv = argv;
  // The path handed over by the kernel may be relative, so realpath makes it absolute at once;
  // after a later chdir the same text would name another place.
  if (const auto* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN))) {
    if (char* real = realpath(path, nullptr)) {
      gStartedAs = new std::string(real);  // lives as long as the process
      std::free(real);
    }
  }
}
// Nothing refers to this pointer by name. The "used" attribute keeps it in the program and the
// section attribute places it in the table of functions run at start-up, which is what gets
// TakeProcessStart called.
[[gnu::used, gnu::section(".init_array")]] void (*gTakeProcessStart)(int, char**, char**) = &TakeProcessStart;

// One value per thread, so a failure on one thread does not disturb the error another thread is
// about to read.
thread_local DWORD tLastError = 0;

// Returns false so that a caller can record the error and leave in one statement: return
// Fail(code).
bool Fail(DWORD code) {
  tLastError = code;
  return false;
}

// Must come directly after the failed call, because another library call in between can change
// errno.
bool FailErrno() { return Fail(ErrnoToWinError(errno)); }

// ---- handle table ----------------------------------------------------------

struct TFileEntry {
  // One open file. The handle table and the calls now using the file share it through shared_ptr;
  // copying is forbidden because two copies would close the same descriptor twice. An Fd of -1
  // means there is nothing to close.
  int Fd = -1;
  bool Read = false;
  bool Write = false;
  bool Delete = false;
  // What this handle lets other opens do, kept as the three FILE_SHARE bits only; both open
  // conflicts and the delete and rename checks read it.
  DWORD Share = 0;
  // Device and inode together identify the file whatever path or letter case it was opened by, so
  // share checks compare these instead of names.
  dev_t Dev = 0;
  ino_t Ino = 0;
  TFileEntry() = default;
  TFileEntry(const TFileEntry&) = delete;
  TFileEntry& operator=(const TFileEntry&) = delete;
  // The descriptor closes when the last user lets go, so a call running
  // on another thread never reads a descriptor that was reused.
  ~TFileEntry() {
    if (Fd >= 0) close(Fd);
  }
};

// A search is a finished list taken when it starts, plus the index of the next item to hand out.
// No folder stays open between calls.
struct TFindEntry {
  std::vector<WIN32_FIND_DATAW> Items;
  size_t Next = 0;
};

// A worker thread may still close its files while the process exits (it
// ends on its own, and nothing waits for it after main has returned): the
// tables are never destroyed.
std::mutex& gHandleLock = *new std::mutex;
std::unordered_map<HANDLE, std::shared_ptr<TFileEntry>>& gFiles =
    *new std::unordered_map<HANDLE, std::shared_ptr<TFileEntry>>;
std::unordered_map<HANDLE, std::shared_ptr<TFindEntry>>& gFinds =
    *new std::unordered_map<HANDLE, std::shared_ptr<TFindEntry>>;
// Moved on before use, so the first handle given out is 0x1004.
HANDLE gNextHandle = 0x1000;  // never reused, never 0 or -1

// The caller must hold gHandleLock. Files and searches draw from the same counter, so a file
// handle is not also found among the searches.
HANDLE NewHandleLocked() {
  gNextHandle += 4;
  return gNextHandle;
}

// Gives the caller its own reference and drops the lock before any I/O, so a slow read does not
// block other handles. Returns null for an unknown handle, and a search handle counts as unknown
// here.
std::shared_ptr<TFileEntry> FileOf(HANDLE h) {
  std::lock_guard lock(gHandleLock);
  auto it = gFiles.find(h);
  if (it == gFiles.end()) return nullptr;
  return it->second;
}

// Whether an open handle of this process forbids deleting or renaming the file.
bool OpenWithoutShareDeleteLocked(dev_t dev, ino_t ino) {
  // The caller must hold gHandleLock. A single handle opened without FILE_SHARE_DELETE is enough
  // to forbid it, whatever the others allow.
  for (const auto& [h, e] : gFiles)
    if (e->Dev == dev && e->Ino == ino && !(e->Share & FILE_SHARE_DELETE)) return true;
  return false;
}

// Takes the lock itself. The mutex is not recursive, so code already holding it must use the
// Locked form instead.
bool OpenWithoutShareDelete(const struct stat& st) {
  std::lock_guard lock(gHandleLock);
  return OpenWithoutShareDeleteLocked(st.st_dev, st.st_ino);
}

// Sharing has to agree both ways: the new access must be allowed by each handle already open on
// the file, and the access those handles have must be allowed by the new share mode. With one
// reader open that shares only reading, a second reader sharing reading passes, while a writer is
// refused. The caller must hold gHandleLock.
bool ShareConflictLocked(dev_t dev, ino_t ino, bool rd, bool wr, bool del, DWORD share) {
  for (const auto& [h, e] : gFiles) {
    if (e->Dev != dev || e->Ino != ino) continue;
    if ((rd && !(e->Share & FILE_SHARE_READ)) || (wr && !(e->Share & FILE_SHARE_WRITE)) ||
        (del && !(e->Share & FILE_SHARE_DELETE)))
      return true;
    if ((e->Read && !(share & FILE_SHARE_READ)) || (e->Write && !(share & FILE_SHARE_WRITE)) ||
        (e->Delete && !(share & FILE_SHARE_DELETE)))
      return true;
  }
  return false;
}

// ---- attributes ------------------------------------------------------------

bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

// Windows attributes of an entry from its lstat. Links are reparse points
// carrying the folder bit of their target; names beginning with "." are
// hidden, as Linux tools treat them.
DWORD AttributesOf(int dirFd, const char* name, const struct stat& l) {
  // The stat passed in must not have followed a link, otherwise the link branch is not reached.
  // The name may be a bare entry or a whole path; only its last part decides whether it is hidden.
  DWORD a = 0;
  if (S_ISLNK(l.st_mode)) {
    a = FILE_ATTRIBUTE_REPARSE_POINT;
    // This second stat does follow the link. A link whose target is missing fails here and is
    // described as a file.
    struct stat t;
    if (fstatat(dirFd, name, &t, 0) == 0 && S_ISDIR(t.st_mode))
      a |= FILE_ATTRIBUTE_DIRECTORY;
    else
      a |= FILE_ATTRIBUTE_ARCHIVE;
  } else if (S_ISDIR(l.st_mode)) {
    a = FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISREG(l.st_mode)) {
    a = FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnlyFile(l)) a |= FILE_ATTRIBUTE_READONLY;
  } else {
    a = FILE_ATTRIBUTE_SYSTEM;
  }
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  // "." and ".." begin with a dot too but are folder entries, not hidden names.
  if (base[0] == '.' && strcmp(base, ".") != 0 && strcmp(base, "..") != 0)
    a |= FILE_ATTRIBUTE_HIDDEN;
  return a;
}

// Counts 100 ns steps from 1601, so Unix time 0 becomes 116444736000000000. Anything finer than
// 100 ns is dropped, and times before 1601 become 0 because the result is unsigned.
FILETIME ToFileTime(const timespec& t) {
  // 1601-01-01 to 1970-01-01 in 100 ns units.
  int64_t v = (int64_t(t.tv_sec) + 11644473600LL) * 10000000LL + t.tv_nsec / 100;
  if (v < 0) v = 0;
  FILETIME f;
  f.dwLowDateTime = DWORD(uint64_t(v) & 0xFFFFFFFFu);
  f.dwHighDateTime = DWORD(uint64_t(v) >> 32);
  return f;
}

void FillFindData(WIN32_FIND_DATAW& d, int dirFd, const char* name, StringView wideName,
                  const struct stat& l) {
  d = WIN32_FIND_DATAW();
  d.dwFileAttributes = AttributesOf(dirFd, name, l);
  d.ftLastWriteTime = ToFileTime(l.st_mtim);
  d.ftLastAccessTime = ToFileTime(l.st_atim);
  // Default for file systems that do not record a birth time; replaced below when statx supplies
  // one.
  d.ftCreationTime = d.ftLastWriteTime;
  struct statx sx;
  // Success alone is not enough: the mask tells whether the file system really filled in the birth
  // time.
  if (statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    timespec b{};
    b.tv_sec = sx.stx_btime.tv_sec;
    b.tv_nsec = sx.stx_btime.tv_nsec;
    d.ftCreationTime = ToFileTime(b);
  }
  if (S_ISREG(l.st_mode)) {
    // Sizes are split into two 32-bit halves: 5 GiB (5368709120) gives high 1 and low 1073741824.
    // Folders, links and other entries keep a size of 0.
    uint64_t size = uint64_t(l.st_size);
    d.nFileSizeHigh = DWORD(size >> 32);
    d.nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
  }
  // Leaves room for the terminator; a longer name is cut, not refused.
  size_t n = std::min<size_t>(wideName.size(), MAX_PATH - 1);
  std::copy_n(wideName.data(), n, d.cFileName);
  d.cFileName[n] = 0;
}

// "/a//" becomes "/a", while "/" is kept because it is the root and not a separator to drop.
std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".". Strip trailing
// slashes first, since "/a/" would give "/a".
std::string ParentOf(const std::string& p) {
  size_t i = p.rfind('/');
  if (i == std::string::npos) return ".";
  if (i == 0) return "/";
  return p.substr(0, i);
}

// Resolves a path that must exist; sets the last error otherwise.
bool ResolveExisting(StringView path, std::string& lp) {
  // The trailing slash has to go because lstat on "link/" follows the link, and the callers need
  // to see the link itself.
  DWORD err = ResolvePath(path, lp);
  if (err != ERROR_SUCCESS) return Fail(err);
  lp = StripTrailingSlash(lp);
  return true;
}

// Follows the Windows convention for the result: the length without terminator when the text fits,
// otherwise the size needed including it. "abc" in a buffer of 4 returns 3; in a buffer of 3
// nothing is written and 4 is returned.
DWORD CopyOut(const String& s, char16_t* buffer, DWORD size) {
  if (buffer && size > s.size()) {
    std::copy(s.begin(), s.end(), buffer);
    buffer[s.size()] = 0;
    return DWORD(s.size());
  }
  return DWORD(s.size() + 1);
}

// ---- wildcard matching -----------------------------------------------------

enum TMaskKind : uint8_t { kLiteral, kStar, kDosStar, kDosQm, kDosDot };
// One element of a parsed mask. Ch carries a folded code point for kLiteral and is 0 for the
// wildcard kinds.
struct TMaskToken {
  TMaskKind Kind;
  uint32_t Ch;
};

// Matches a parsed mask against a folded name by recursion with a memo. A state is a pair of mask
// and name positions, and each is worked out at most once, so masks with many stars do not grow
// exponentially. Both vectors are held by reference and must outlive the matcher.
class TMaskMatcher {
 public:
  TMaskMatcher(const std::vector<TMaskToken>& mask, const std::vector<uint32_t>& name)
      : mask_(mask), name_(name), memo_((mask.size() + 1) * (name.size() + 1), -1) {
    for (size_t i = 0; i < name.size(); ++i)
      if (name[i] == '.') lastDot_ = int64_t(i);
  }

  // Tells whether the mask from p on matches the name from n on. A memo value of -1 means not yet
  // known. Recursion moves p forward each time, so it ends, and the memo is never resized, so the
  // reference stays valid across the nested calls.
  bool Match(size_t p, size_t n) {
    int8_t& m = memo_[p * (name_.size() + 1) + n];
    if (m < 0) m = Compute(p, n) ? 1 : 0;
    return m == 1;
  }

 private:
  bool Compute(size_t p, size_t n) {
    const size_t N = name_.size();
    // A used-up mask matches only if the name is used up too, so a mask has to cover the whole
    // name.
    if (p == mask_.size()) return n == N;
    const TMaskToken& t = mask_[p];
    switch (t.Kind) {
      case kLiteral:
        return n < N && name_[n] == t.Ch && Match(p + 1, n + 1);
      case kStar:
        for (size_t k = n; k <= N; ++k)
          if (Match(p + 1, k)) return true;
        return false;
      // For "*.txt" and "a.b.txt" the last dot is at index 3, so the star may take 0 to 3
      // characters, and taking "a.b" lets ".txt" match. With no dot left in the rest of the name,
      // it may run to the end.
      case kDosStar: {
        // Never runs past the name's last dot.
        size_t limit = (lastDot_ >= int64_t(n)) ? size_t(lastDot_) : N;
        for (size_t k = n; k <= limit; ++k)
          if (Match(p + 1, k)) return true;
        return false;
      }
      case kDosQm:
        if (n < N && name_[n] != '.') return Match(p + 1, n + 1);
        {
          size_t q = p;
          while (q < mask_.size() && mask_[q].Kind == kDosQm) ++q;
          return Match(q, n);
        }
      // Matches a real dot, or nothing once the name has ended. This lets "readme.*" find
      // "readme", where the dot and the star both match the empty end.
      case kDosDot:
        if (n < N && name_[n] == '.' && Match(p + 1, n + 1)) return true;
        return n == N && Match(p + 1, n);
    }
    return false;
  }

  const std::vector<TMaskToken>& mask_;
  const std::vector<uint32_t>& name_;
  std::vector<int8_t> memo_;
  int64_t lastDot_ = -1;
};

// Mask and name both go through this, so matching ignores letter case and "?" stands for one code
// point rather than one UTF-16 unit.
std::vector<uint32_t> FoldedCodePoints(StringView s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) out.push_back(Fold(NextCodePoint(s, i)));
  return out;
}

// ---- folder trees ------------------------------------------------------------

constexpr int kMaxTreeDepth = 512;

bool RemoveTreeAt(int parentFd, const char* name, int depth);

// Removes one entry of an open folder, going down into subfolders through RemoveTreeAt. An entry
// that has already vanished counts as removed, since the wanted state is reached. The first
// failure stops the whole removal, and what was deleted before it stays deleted.
bool RemoveEntryAt(int dirFd, const char* name, int depth) {
  struct stat st;
  // Looks at the entry itself, so a link to a folder is unlinked below instead of having its
  // target emptied.
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    return FailErrno();
  }
  if (S_ISDIR(st.st_mode)) return RemoveTreeAt(dirFd, name, depth + 1);
  if (OpenWithoutShareDelete(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) return FailErrno();
  return true;
}

bool RemoveTreeAt(int parentFd, const char* name, int depth) {
  // Depth starts at 0 and grows by one per subfolder. The limit bounds both the recursion and the
  // number of descriptors held, as each level keeps its folder open while it works on the
  // children.
  if (depth > kMaxTreeDepth) return Fail(ERROR_FILENAME_EXCED_RANGE);
  // Opened relative to the parent's descriptor and without following a link, so renaming a folder
  // higher up cannot send the removal to another place.
  int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) {
      // Replaced by a file or a link since it was looked at: remove that
      // entry itself, never what a link points to.
      if (unlinkat(parentFd, name, 0) != 0 && errno != ENOENT) return FailErrno();
      return true;
    }
    return FailErrno();
  }
  // From here the DIR owns fd: closedir closes it, and only a failed fdopendir leaves that to this
  // function.
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return FailErrno();
  }
  // The names are collected before anything is deleted, because removing entries while readdir is
  // still going may make it miss some.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  for (const std::string& n : names) {
    if (!RemoveEntryAt(fd, n.c_str(), depth)) {
      closedir(d);
      return false;
    }
  }
  closedir(d);
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
    // Something was added after the names were read; the folder is left in place with that
    // content.
    if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailErrno();
  }
  return true;
}

// Flushes the folder that holds the name. On Linux, syncing a file does not by itself make a new
// or changed directory entry durable.
bool SyncFolderOf(const std::string& lp) {
  int fd = open(ParentOf(lp).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool SyncFile(const std::string& lp) {
  // O_NONBLOCK keeps the open from waiting if the path has become a pipe, and O_NOFOLLOW makes it
  // fail on a link.
  int fd = open(lp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Copies a regular file across file systems through a temporary sibling of
// the destination, so that a failed copy leaves no partial file behind.
bool CopyAcross(const std::string& src, const std::string& dst, bool replace) {
  // Order matters here: the data is written and flushed, then given its final name, and only then
  // is the source removed. A failure before that last step leaves the source untouched. Folders,
  // links and special files are refused with ERROR_NOT_SAME_DEVICE.
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return FailErrno();
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return Fail(ERROR_NOT_SAME_DEVICE);
  }
  // Lies beside the destination so that the last step stays within one file system. For "/b/x" in
  // process 42 the name is "/b/x.~mv42"; O_EXCL makes the open fail if that name is already taken.
  std::string tmp = dst + ".~mv" + std::to_string(getpid());
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    close(in);
    return FailErrno();
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = FailErrno();
      break;
    }
    if (n == 0) break;
    ssize_t off = 0;
    // write may accept only part of the block, so the rest is offered again from the new offset.
    while (off < n) {
      ssize_t w = write(out, buf.data() + off, size_t(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so a full disk is reported instead of some older
        // error.
        if (w == 0) errno = ENOSPC;
        ok = FailErrno();
        break;
      }
      off += w;
    }
    // The break above leaves only the inner loop; this one ends the copying.
    if (!ok) break;
  }
  close(in);
  // Flushing comes before the source is unlinked, otherwise a crash could lose both copies.
  if (ok && fsync(out) != 0) ok = FailErrno();
  // The descriptor is closed in either case, but a close error counts only when no earlier error
  // has been recorded.
  if (close(out) != 0 && ok) ok = FailErrno();
  if (ok) {
    if (!replace) {
      // link fails if the destination exists, where rename would silently replace it. Afterwards
      // the file has two names, and the temporary one is dropped.
      if (link(tmp.c_str(), dst.c_str()) != 0) ok = FailErrno();
      unlink(tmp.c_str());
    } else if (rename(tmp.c_str(), dst.c_str()) != 0) {
      ok = FailErrno();
    }
  }
  if (!ok) {
    DWORD e = tLastError;
    unlink(tmp.c_str());
    tLastError = e == ERROR_ALREADY_EXISTS ? ERROR_ALREADY_EXISTS : e;
    return false;
  }
  if (unlink(src.c_str()) != 0) return FailErrno();
  return true;
}

// Case-insensitive lookup of an environment variable, the exact name first.
bool FindEnv(const std::string& name, std::string& value) {
  // Falls back to a folded comparison over the whole environment, so "path" finds "PATH". If
  // several names differ only in case and none is exact, the first in environment order wins.
  if (const char* v = getenv(name.c_str())) {
    value = v;
    return true;
  }
  String want = FromUTF8(name);
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    // Entries without "=" or with nothing before it have no name to compare.
    if (!eq || eq == *e) continue;
    if (SameTextFolded(FromUTF8(std::string_view(*e, size_t(eq - *e))), want)) {
      value = eq + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- errors --------------------------------------------------------------------

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

// Texts are fixed English and independent of the system language. A code outside the list still
// gives a usable text, "System error N." with its number.
String FormatSystemMessage(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_SUCCESS: text = "The operation completed successfully."; break;
    case ERROR_INVALID_FUNCTION: text = "Incorrect function."; break;
    case ERROR_FILE_NOT_FOUND: text = "The system cannot find the file specified."; break;
    case ERROR_PATH_NOT_FOUND: text = "The system cannot find the path specified."; break;
    case ERROR_TOO_MANY_OPEN_FILES: text = "The system cannot open the file."; break;
    case ERROR_ACCESS_DENIED: text = "Access is denied."; break;
    case ERROR_INVALID_HANDLE: text = "The handle is invalid."; break;
    case ERROR_NOT_ENOUGH_MEMORY: text = "Not enough memory resources are available to process this command."; break;
    case ERROR_NOT_SAME_DEVICE: text = "The system cannot move the file to a different disk drive."; break;
    case ERROR_NO_MORE_FILES: text = "There are no more files."; break;
    case ERROR_WRITE_PROTECT: text = "The media is write protected."; break;
    case ERROR_GEN_FAILURE: text = "A device attached to the system is not functioning."; break;
    case ERROR_SHARING_VIOLATION: text = "The process cannot access the file because it is being used by another process."; break;
    case ERROR_LOCK_VIOLATION: text = "The process cannot access the file because another process has locked a portion of the file."; break;
    case ERROR_HANDLE_EOF: text = "Reached the end of the file."; break;
    case ERROR_NOT_SUPPORTED: text = "The request is not supported."; break;
    case ERROR_FILE_EXISTS: text = "The file exists."; break;
    case ERROR_INVALID_PARAMETER: text = "The parameter is incorrect."; break;
    case ERROR_DISK_FULL: text = "There is not enough space on the disk."; break;
    case ERROR_INSUFFICIENT_BUFFER: text = "The data area passed to a system call is too small."; break;
    case ERROR_INVALID_NAME: text = "The filename, directory name, or volume label syntax is incorrect."; break;
    case ERROR_MOD_NOT_FOUND: text = "The specified module could not be found."; break;
    case ERROR_NEGATIVE_SEEK: text = "An attempt was made to move the file pointer before the beginning of the file."; break;
    case ERROR_DIR_NOT_EMPTY: text = "The directory is not empty."; break;
    case ERROR_ALREADY_EXISTS: text = "Cannot create a file when that file already exists."; break;
    case ERROR_ENVVAR_NOT_FOUND: text = "The system could not find the environment option that was entered."; break;
    case ERROR_FILENAME_EXCED_RANGE: text = "The filename or extension is too long."; break;
    case ERROR_FILE_TOO_LARGE: text = "The file size exceeds the limit allowed and cannot be saved."; break;
    case ERROR_DIRECTORY: text = "The directory name is invalid."; break;
    case ERROR_IO_DEVICE: text = "The request could not be performed because of an I/O device error."; break;
    case ERROR_CANT_RESOLVE_FILENAME: text = "The name of the file cannot be resolved by the system."; break;
    default: break;
  }
  if (text) return FromASCII(text);
  return FromASCII("System error " + std::to_string(code) + ".");
}

// ---- files -----------------------------------------------------------------------

HANDLE CreateFileW(StringView name, DWORD access, DWORD shareMode, const void* /*security*/,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  // Works in stages: resolve the path, create or open the descriptor, check what kind of file was
  // opened, then check sharing, truncate and register under the lock. Failures return
  // INVALID_HANDLE_VALUE with the reason in the last error.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string lp;
  DWORD err = ResolvePath(name, lp);
  bool exists = err == ERROR_SUCCESS;
  // Not found is no failure for the creating dispositions: lp then holds the path at which the
  // file is to be made. Other resolve errors end the call.
  if (err == ERROR_FILE_NOT_FOUND) {
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
      Fail(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  } else if (err != ERROR_SUCCESS) {
    Fail(err);
    return INVALID_HANDLE_VALUE;
  }
  if (exists && disposition == CREATE_NEW) {
    Fail(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  const bool rd = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool wr = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  const bool del = access & (DELETE | GENERIC_ALL);
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // CREATE_ALWAYS and TRUNCATE_EXISTING need write access, and this is checked before the disk is
  // touched.
  if (truncate && !wr) {
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool backup = flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
  // Neither reading nor writing data was asked for, as when only attributes or delete access are
  // wanted. O_PATH then gives a descriptor that needs no read permission on the file.
  const bool pathOnly = !rd && !wr;

  int oflags = O_CLOEXEC | O_NOCTTY;
  // O_NONBLOCK in the other branch keeps the open from hanging on a pipe that has no partner. The
  // type check further down refuses such files, and the flag is removed again for regular ones.
  if (pathOnly)
    oflags |= O_PATH | ((flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) ? O_NOFOLLOW : 0);
  else
    oflags |= O_NONBLOCK | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
  // Writes then return only after the data has reached storage.
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
  // The process umask still removes bits from this.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  bool created = false;
  if (!exists) {
    // Exclusive first, so that "existed before" is known exactly.
    fd = open(lp.c_str(), oflags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST && disposition != CREATE_NEW) {
      // Another process or thread made the file after the path was resolved; it is now opened as
      // an existing one and reported as such.
      exists = true;
    } else {
      Fail(errno == EEXIST ? ERROR_FILE_EXISTS
           : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                             : ErrnoToWinError(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0) {
    lp = StripTrailingSlash(lp);
    if (wr) {
      struct stat st;
      // Checked by hand because the kernel lets a privileged user write to a file without write
      // bits, whereas a Windows read-only file refuses everyone.
      if (stat(lp.c_str(), &st) == 0 && IsReadOnlyFile(st)) {
        Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
    }
    // Reading a folder handle is allowed only with FILE_FLAG_BACKUP_SEMANTICS. O_DIRECTORY makes
    // the open fail if the folder has been replaced by something else since the stat.
    if (backup && !wr && !pathOnly) {
      struct stat st;
      if (stat(lp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) oflags = (oflags & ~O_NONBLOCK) | O_DIRECTORY;
    }
    fd = open(lp.c_str(), oflags);
    if (fd < 0) {
      Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  // From here the entry owns the descriptor, so the early returns below close it by dropping the
  // entry.
  auto entry = std::make_shared<TFileEntry>();
  entry->Fd = fd;
  entry->Read = rd;
  entry->Write = wr;
  entry->Delete = del;
  entry->Share = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  const bool isLink = S_ISLNK(st.st_mode) && pathOnly;
  // Folders need the backup flag. Otherwise only regular files pass, or a link opened as itself
  // without data access; devices, pipes and sockets are refused.
  if (S_ISDIR(st.st_mode) ? !backup : !(S_ISREG(st.st_mode) || isLink)) {
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Non-blocking mode was wanted for the open alone, so reads and writes go back to normal
  // blocking.
  if (!pathOnly && !S_ISDIR(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  entry->Dev = st.st_dev;
  entry->Ino = st.st_ino;
  // Only a newly created file takes over the template's permissions, and a request for a read-only
  // file goes before them. fchmod is not narrowed by the umask.
  if (created && templateFile != INVALID_HANDLE_VALUE && templateFile != 0) {
    if (auto t = FileOf(templateFile)) {
      struct stat ts;
      if (fstat(t->Fd, &ts) == 0 && !(flagsAndAttributes & FILE_ATTRIBUTE_READONLY))
        fchmod(fd, ts.st_mode & 0777);
    }
  }
  HANDLE h;
  {
    // The conflict check, the truncation and the insertion share one lock, so two threads cannot
    // both pass the check. Truncating only after the check means a refused open leaves the
    // contents alone.
    std::lock_guard lock(gHandleLock);
    if (ShareConflictLocked(entry->Dev, entry->Ino, rd, wr, del, entry->Share)) {
      Fail(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;  // entry closes the descriptor
    }
    if (truncate && !created && ftruncate(fd, 0) != 0) {
      FailErrno();
      return INVALID_HANDLE_VALUE;
    }
    h = NewHandleLocked();
    gFiles.emplace(h, std::move(entry));
  }
  // Set on success too: ERROR_ALREADY_EXISTS with a valid handle tells the caller that the file
  // was there before.
  tLastError = (exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS;
  return h;
}

// Keeps reading until the count is reached or the file ends. At the end of the file the call
// succeeds with *done at 0, which is how callers recognise it. Overlapped requests are refused.
BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void* overlapped) {
  if (done) *done = 0;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  if (!e->Read) return Fail(ERROR_ACCESS_DENIED);
  if (count && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < count) {
    ssize_t n = read(e->Fd, static_cast<char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (total > 0) break;  // what was read is returned; the error comes next time
      return FailErrno();
    }
    if (n == 0) break;
    total += DWORD(n);
  }
  if (done) *done = total;
  return true;
}

// Writes everything or fails. On failure *done still tells how many bytes went out, and the file
// position has moved by that amount.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void* overlapped) {
  if (done) *done = 0;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  if (!e->Write) return Fail(ERROR_ACCESS_DENIED);
  if (count && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < count) {
    ssize_t n = write(e->Fd, static_cast<const char*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      if (done) *done = total;
      return FailErrno();
    }
    total += DWORD(n);
  }
  if (done) *done = total;
  return true;
}

namespace {

// Works out the absolute target before moving, so overflow and negative results get their own
// errors and leave the position where it was. From the end of a 100-byte file, -30 gives 70, while
// -101 gives -1 and ERROR_NEGATIVE_SEEK.
bool SeekTo(TFileEntry& e, int64_t distance, DWORD method, int64_t& result) {
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    off_t cur = lseek(e.Fd, 0, SEEK_CUR);
    if (cur < 0) return FailErrno();
    base = cur;
  } else if (method == FILE_END) {
    struct stat st;
    if (fstat(e.Fd, &st) != 0) return FailErrno();
    base = st.st_size;
  } else if (method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  int64_t target;
  if (__builtin_add_overflow(base, distance, &target)) return Fail(ERROR_INVALID_PARAMETER);
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (lseek(e.Fd, target, SEEK_SET) < 0) return FailErrno();
  result = target;
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
  auto e = FileOf(h);
  if (!e) {
    Fail(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high half, the low half is plain unsigned bits: high 1 and low 0 mean 4294967296, and
  // high -1 with low -16 means -16. Without one, the 32-bit distance is signed by itself.
  int64_t d = distanceHigh
                  ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                  : int64_t(distance);
  int64_t pos = 0;
  if (!distanceHigh) {
    // Without the high half the new position must fit in 32 bits; check
    // before moving.
    int64_t saved = 0;
    if (!SeekTo(*e, 0, FILE_CURRENT, saved)) return INVALID_SET_FILE_POINTER;
    if (!SeekTo(*e, d, method, pos)) return INVALID_SET_FILE_POINTER;
    // The largest position accepted is 0xFFFFFFFE, because 0xFFFFFFFF is the failure value. A
    // position beyond that is undone by seeking back to the saved one.
    if (pos > 0xFFFFFFFELL) {
      SeekTo(*e, saved, FILE_BEGIN, saved);
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    return DWORD(pos);
  }
  if (!SeekTo(*e, d, method, pos)) return INVALID_SET_FILE_POINTER;
  *distanceHigh = LONG(uint32_t(uint64_t(pos) >> 32));
  return DWORD(uint64_t(pos) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newPosition, DWORD method) {
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  int64_t pos = 0;
  if (!SeekTo(*e, distance, method, pos)) return false;
  if (newPosition) *newPosition = pos;
  return true;
}

DWORD GetFileSize(HANDLE h, DWORD* sizeHigh) {
  int64_t size = 0;
  if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(size) >> 32);
  return DWORD(uint64_t(size) & 0xFFFFFFFFu);
}

// Anything but a regular file reports 0, as st_size of a folder is not a content length.
BOOL GetFileSizeEx(HANDLE h, int64_t* size) {
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (fstat(e->Fd, &st) != 0) return FailErrno();
  if (size) *size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
  return true;
}

// The current position becomes the file size: data after it is cut off, and if it lies past the
// end, the file grows with zero bytes.
BOOL SetEndOfFile(HANDLE h) {
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  if (!e->Write) return Fail(ERROR_ACCESS_DENIED);
  off_t pos = lseek(e->Fd, 0, SEEK_CUR);
  if (pos < 0) return FailErrno();
  if (ftruncate(e->Fd, pos) != 0) return FailErrno();
  return true;
}

BOOL FlushFileBuffers(HANDLE h) {
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  if (!e->Write) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(e->Fd) != 0) return FailErrno();
  return true;
}

namespace {

// A FILETIME as a time for futimens; "keep" for the forms that mean no change.
timespec FromFileTime(const FILETIME* t) {
  timespec r{};
  // Null, all zero bits and all one bits mean leave this time alone. UTIME_OMIT tells futimens so,
  // which lets one of the two times be set without the other.
  if (!t || (t->dwLowDateTime == 0 && t->dwHighDateTime == 0) ||
      (t->dwLowDateTime == 0xFFFFFFFFu && t->dwHighDateTime == 0xFFFFFFFFu)) {
    r.tv_nsec = UTIME_OMIT;
    return r;
  }
  const uint64_t v = (uint64_t(t->dwHighDateTime) << 32) | t->dwLowDateTime;
  // 1601-01-01 to 1970-01-01 in 100 ns units; floor division keeps the
  // nanoseconds in 0..999999999 for times before 1970.
  constexpr int64_t kEpochDelta = 116444736000000000LL;
  const int64_t rel = int64_t(v - uint64_t(kEpochDelta));  // modular: earlier times come out negative
  int64_t sec = rel / 10000000;
  int64_t rem = rel % 10000000;
  // Division truncates towards zero, so times before 1970 need a correction. One step before 1970
  // is rel = -1, giving sec 0 and rem -1, which turns into sec -1 and 999999900 ns.
  if (rem < 0) {
    rem += 10000000;
    --sec;
  }
  r.tv_sec = time_t(sec);
  r.tv_nsec = long(rem * 100);
  return r;
}

}  // namespace

// The creation time is accepted and ignored, as futimens sets only the access and write times.
BOOL SetFileTime(HANDLE h, const FILETIME* /*creation*/, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto e = FileOf(h);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  if (!e->Write) return Fail(ERROR_ACCESS_DENIED);
  const timespec times[2] = {FromFileTime(lastAccess), FromFileTime(lastWrite)};
  if (futimens(e->Fd, times) != 0) return FailErrno();
  return true;
}

// Takes the handle out of the table first, so no new call can find it, and closes the descriptor
// outside the lock. Search handles are not in this table and fail here; they belong to FindClose.
BOOL CloseHandle(HANDLE h) {
  std::shared_ptr<TFileEntry> e;
  {
    std::lock_guard lock(gHandleLock);
    auto it = gFiles.find(h);
    if (it == gFiles.end()) return Fail(ERROR_INVALID_HANDLE);
    e = std::move(it->second);
    gFiles.erase(it);
  }
  // The entry is no longer in the table, so a count of 1 means no other call is using it. Closing
  // here lets a close error be reported, and Fd = -1 stops the destructor from closing again.
  // Otherwise the last user's release closes it.
  if (e.use_count() == 1) {
    int fd = e->Fd;
    e->Fd = -1;
    // On Linux the descriptor is gone even when close reports EINTR, so this counts as success and
    // must not be retried.
    if (close(fd) != 0 && errno != EINTR) return FailErrno();
  }
  return true;
}

// ---- names and folders -------------------------------------------------------------

DWORD GetFileAttributesW(StringView path) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (lstat(lp.c_str(), &st) != 0) {
    FailErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(AT_FDCWD, lp.c_str(), st);
}

// Of the attributes, only the read-only one has an effect; the others are accepted without error.
BOOL SetFileAttributesW(StringView path, DWORD attributes) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return false;
  struct stat st;
  if (lstat(lp.c_str(), &st) != 0) return FailErrno();
  if (!S_ISREG(st.st_mode)) return true;  // folders and links keep their permissions
  mode_t mode = st.st_mode & 07777;
  mode_t want = mode;
  // Read-only turns 0664 into 0444. Clearing it gives write access back to the owner only, so 0444
  // becomes 0644, and a file that already has a write bit is left unchanged.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    want = mode & ~mode_t(0222);
  else if ((mode & 0222) == 0)
    want = mode | S_IWUSR;
  if (want != mode && chmod(lp.c_str(), want) != 0) return FailErrno();
  return true;
}

BOOL CreateDirectoryW(StringView path, const void* /*security*/) {
  std::string lp;
  DWORD err = ResolvePath(path, lp);
  // Here a successful resolve is the failure: something, file or folder, already has that name.
  // Only ERROR_FILE_NOT_FOUND lets the call go on.
  if (err == ERROR_SUCCESS) return Fail(ERROR_ALREADY_EXISTS);
  if (err != ERROR_FILE_NOT_FOUND) return Fail(err);
  if (mkdir(lp.c_str(), 0777) != 0) {
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
  }
  return true;
}

// Removes only an empty folder; DeleteDirectoryTreeW is the call that removes the contents too.
BOOL RemoveDirectoryW(StringView path) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return false;
  struct stat st;
  if (lstat(lp.c_str(), &st) != 0) return FailErrno();
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is removed itself, as Windows removes a directory link.
    struct stat t;
    if (stat(lp.c_str(), &t) != 0 || !S_ISDIR(t.st_mode)) return Fail(ERROR_DIRECTORY);
    if (unlink(lp.c_str()) != 0) return FailErrno();
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (rmdir(lp.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailErrno();
  }
  return true;
}

BOOL DeleteFileW(StringView path) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return false;
  struct stat st;
  if (lstat(lp.c_str(), &st) != 0) return FailErrno();
  // Linux decides deletion by the permissions of the containing folder, not of the file, so the
  // read-only rule has to be applied here. A link is not seen as read-only and is removed itself.
  if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) return Fail(ERROR_ACCESS_DENIED);
  if (OpenWithoutShareDelete(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(lp.c_str()) != 0) return FailErrno();
  return true;
}

// Checks sharing and the target first, then tries a rename, and copies only when the kernel says
// that the paths lie on different file systems and the flags allow it.
BOOL MoveFileExW(StringView existing, StringView newName, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  std::string src;
  if (!ResolveExisting(existing, src)) return false;
  std::string dst;
  DWORD err = ResolvePath(newName, dst);
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return Fail(err);
  dst = StripTrailingSlash(dst);
  struct stat s;
  if (lstat(src.c_str(), &s) != 0) return FailErrno();
  if (OpenWithoutShareDelete(s)) return Fail(ERROR_SHARING_VIOLATION);
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  bool targetExists = err == ERROR_SUCCESS;
  if (targetExists) {
    struct stat d;
    if (lstat(dst.c_str(), &d) != 0) {
      targetExists = false;  // gone meanwhile
    } else if (d.st_dev == s.st_dev && d.st_ino == s.st_ino) {
      // The same entry under another letter case: rename to the case written.
      std::string written;
      // Resolving "A.TXT" can find the existing "a.txt", and dst then carries the old spelling.
      // The last part is therefore taken again from the name as written, while the folder stays as
      // resolved.
      if (WinToLinuxPath(newName, written) == ERROR_SUCCESS) {
        written = StripTrailingSlash(written);
        size_t slash = written.rfind('/');
        dst = ParentOf(dst) + (ParentOf(dst) == "/" ? "" : "/") + written.substr(slash + 1);
      }
      if (dst == src) return true;
      // The target is the source itself, so the move goes on as if no target existed.
      targetExists = false;
    } else {
      if (!replace) return Fail(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(s.st_mode) || S_ISDIR(d.st_mode) || IsReadOnlyFile(d)) return Fail(ERROR_ACCESS_DENIED);
      // A target open in this process cannot be replaced, whatever its share mode; this is
      // stricter than the check on the source.
      std::lock_guard lock(gHandleLock);
      for (const auto& [h, e] : gFiles)
        if (e->Dev == d.st_dev && e->Ino == d.st_ino) return Fail(ERROR_ACCESS_DENIED);
    }
  }
  const bool writeThrough = flags & MOVEFILE_WRITE_THROUGH;
  // The contents are flushed before the rename and the folder after it, so after a crash the new
  // name does not lead to data that was never written.
  if (writeThrough && S_ISREG(s.st_mode)) SyncFile(src);
  int rc;
  if (targetExists) {
    rc = rename(src.c_str(), dst.c_str());
  } else {
    // RENAME_NOREPLACE lets the kernel refuse a target that appeared after the check above. Where
    // the file system or kernel lacks it, the target is looked for again and a plain rename
    // follows.
    rc = renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat d;
      if (lstat(dst.c_str(), &d) == 0) return Fail(ERROR_ALREADY_EXISTS);
      rc = rename(src.c_str(), dst.c_str());
    }
  }
  if (rc != 0) {
    if (errno == EXDEV) {
      if (!(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
      // Replacing is allowed only if a target was found and passed the checks; otherwise
      // CopyAcross refuses to overwrite one that has turned up since.
      if (!CopyAcross(src, dst, targetExists)) return false;
    } else if (errno == EEXIST) {
      return Fail(ERROR_ALREADY_EXISTS);
    } else if (errno == ENOENT) {
      return Fail(ERROR_PATH_NOT_FOUND);
    } else {
      return FailErrno();
    }
  }
  if (writeThrough) SyncFolderOf(dst);
  return true;
}

// ---- searches -------------------------------------------------------------------------

bool MatchesFileMask(StringView mask, StringView name) {
  // Turns the mask into tokens by looking one character ahead. "*.*" becomes kDosStar, kDosDot,
  // kStar and so matches "readme" without a dot. In "*.txt" the dot is followed by a letter and
  // stays literal, so a dot is required.
  std::vector<TMaskToken> tokens;
  std::vector<uint32_t> m = FoldedCodePoints(mask);
  for (size_t i = 0; i < m.size(); ++i) {
    uint32_t c = m[i];
    if (c == '*') {
      tokens.push_back({(i + 1 < m.size() && m[i + 1] == '.') ? kDosStar : kStar, 0});
    } else if (c == '?') {
      tokens.push_back({kDosQm, 0});
    } else if (c == '.' && (i + 1 == m.size() || m[i + 1] == '*' || m[i + 1] == '?')) {
      tokens.push_back({kDosDot, 0});
    } else {
      tokens.push_back({kLiteral, c});
    }
  }
  std::vector<uint32_t> n = FoldedCodePoints(name);
  TMaskMatcher matcher(tokens, n);
  return matcher.Match(0, 0);
}

HANDLE FindFirstFileW(StringView pattern, WIN32_FIND_DATAW* data) {
  if (!data) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Splits off the mask after the last separator: "dir\*.txt" gives "dir\" and "*.txt". "C:*.txt"
  // has no separator and splits after the colon; a bare mask searches the current folder.
  size_t sep = pattern.find_last_of(u"\\/");
  String folder;
  StringView mask;
  if (sep != StringView::npos) {
    folder.assign(pattern.substr(0, sep + 1));
    mask = pattern.substr(sep + 1);
  } else if (pattern.size() >= 2 && pattern[1] == u':') {
    folder.assign(pattern.substr(0, 2));
    mask = pattern.substr(2);
  } else {
    folder = u".";
    mask = pattern;
  }
  // A pattern ending in a separator or a bare drive names a folder but nothing to look for in it.
  if (mask.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string lp;
  DWORD err = ResolvePath(folder, lp);
  if (err != ERROR_SUCCESS) {
    Fail(err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err);
    return INVALID_HANDLE_VALUE;
  }
  lp = StripTrailingSlash(lp);
  int dfd = open(lp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    Fail(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(errno));
    return INVALID_HANDLE_VALUE;
  }
  // The DIR takes over dfd, yet the number stays valid for the fstatat calls below until closedir.
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<TFindEntry>();
  // The root folder gets no "." and ".." entries, as on Windows.
  if (lp != "/") {
    for (const char* dot : {".", ".."}) {
      struct stat st;
      String wide = FromASCII(dot);
      if (MatchesFileMask(mask, wide) && fstatat(dfd, dot, &st, 0) == 0) {
        find->Items.emplace_back();
        FillFindData(find->Items.back(), dfd, dot, wide, st);
      }
    }
  }
  // Marks where the dot entries end, so that sorting leaves them in front.
  const size_t dots = find->Items.size();
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    String wide = FromUTF8(n);
    if (ToUTF8(wide) != n) continue;  // a name no Windows path can spell
    if (!MatchesFileMask(mask, wide)) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    find->Items.emplace_back();
    FillFindData(find->Items.back(), dfd, e->d_name, wide, st);
  }
  closedir(d);
  std::sort(find->Items.begin() + std::ptrdiff_t(dots), find->Items.end(),
            [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
              StringView na(a.cFileName), nb(b.cFileName);
              int32_t c = CompareTextFolded(na, nb);
              // Names that differ only in case compare equal when folded; the plain comparison
              // then settles their order, which readdir does not guarantee.
              return c != 0 ? c < 0 : na < nb;
            });
  if (find->Items.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->Items[0];
  // Item 0 has just been returned, so FindNextFileW goes on with item 1. The list is complete by
  // now, and later changes to the folder do not appear in it.
  find->Next = 1;
  std::lock_guard lock(gHandleLock);
  HANDLE h = NewHandleLocked();
  gFinds.emplace(h, std::move(find));
  tLastError = ERROR_SUCCESS;
  return h;
}

BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data) {
  std::shared_ptr<TFindEntry> find;
  {
    std::lock_guard lock(gHandleLock);
    auto it = gFinds.find(h);
    if (it == gFinds.end()) return Fail(ERROR_INVALID_HANDLE);
    // This reference keeps the list alive if another thread closes the search in the meantime.
    find = it->second;
  }
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (find->Next >= find->Items.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = find->Items[find->Next++];
  return true;
}

BOOL FindClose(HANDLE h) {
  std::lock_guard lock(gHandleLock);
  if (gFinds.erase(h) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

BOOL DeleteDirectoryTreeW(StringView path) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return false;
  // The root has no parent entry to remove it from, and its contents must not be emptied.
  if (lp == "/") return Fail(ERROR_ACCESS_DENIED);
  std::string parent = ParentOf(lp);
  std::string name = lp.substr(lp.rfind('/') + 1);
  // The removal works from the parent's open descriptor, so the look at the entry and its deletion
  // concern the same folder even if a path above it changes.
  int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return FailErrno();
  struct stat st;
  bool ok;
  if (fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ok = FailErrno();
  } else if (S_ISLNK(st.st_mode)) {
    // The path itself is a link: the link goes, its target stays.
    ok = unlinkat(pfd, name.c_str(), 0) == 0 || FailErrno();
  } else if (!S_ISDIR(st.st_mode)) {
    ok = Fail(ERROR_DIRECTORY);
  } else {
    ok = RemoveTreeAt(pfd, name.c_str(), 0);
  }
  close(pfd);
  return ok;
}

// ---- files a show names ---------------------------------------------------------

namespace {

// The kernel's file systems whose files are views of processes, devices and
// settings rather than stored data.
bool IsKernelFileSystem(int64_t type) {
  static constexpr int64_t kTypes[] = {PROC_SUPER_MAGIC,   SYSFS_MAGIC,       DEBUGFS_MAGIC,   TRACEFS_MAGIC,
                                       SECURITYFS_MAGIC,   CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
                                       EFIVARFS_MAGIC,     BPF_FS_MAGIC,      PSTOREFS_MAGIC,  SELINUX_MAGIC,
                                       SMACK_MAGIC,        BINFMTFS_MAGIC,    DEVPTS_SUPER_MAGIC};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// A descriptor of the path itself (O_PATH: nothing is opened for reading),
// refusing the descriptor links of /proc on the way; -1 when it does not
// resolve. Kernels without that resolution open it plainly.
int OpenPathOnly(const std::string& path) {
  // Only ENOSYS and EPERM lead to the plain open: an old kernel gives the first, and a system call
  // filter may give the second. Other errors, including a refused descriptor link, end in -1.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  if (errno != ENOSYS && errno != EPERM) return -1;
  return open(path.c_str(), O_PATH | O_CLOEXEC);
}

}  // namespace

bool IsDataFile(StringView path) {
  std::string lp;
  if (ResolvePath(path, lp) != ERROR_SUCCESS) return false;
  // Type and file system are both asked of this one descriptor, so they describe the same object
  // even if the path is replaced in between.
  const int fd = OpenPathOnly(lp);
  if (fd < 0) return false;
  struct stat st;
  struct statfs fs;
  const bool data = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fstatfs(fd, &fs) == 0 &&
                    !IsKernelFileSystem(static_cast<int64_t>(fs.f_type));
  close(fd);
  return data;
}

// ---- process paths ----------------------------------------------------------------------

DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer) {
  // Doubles the buffer from 4096 bytes while getcwd reports it as too small. The last attempt is
  // made with 2 MiB; after that the error is returned.
  std::string buf(4096, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() > (1u << 20)) {
      FailErrno();
      return 0;
    }
    buf.resize(buf.size() * 2);
  }
  return CopyOut(LinuxToWinPath(buf.c_str()), buffer, bufferLength);
}

// The current folder belongs to the whole process, so this changes how relative paths resolve on
// its other threads too.
BOOL SetCurrentDirectoryW(StringView path) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return false;
  if (chdir(lp.c_str()) != 0) return Fail(errno == ENOTDIR ? ERROR_DIRECTORY : ErrnoToWinError(errno));
  return true;
}

std::string ProgramFilePath() {
  std::string target(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
  // readlink adds no terminator and cuts silently, so a completely filled buffer may hold only
  // part of the path. It is then ignored in favour of the path kept from the start.
  if (n > 0 && size_t(n) < target.size()) return target.substr(0, size_t(n));
  return gStartedAs ? *gStartedAs : std::string();
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
  if (module != 0 && module != kProgramModule) {
    Fail(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const std::string target = ProgramFilePath();
  if (target.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  String s = LinuxToWinPath(target);
  if (size == 0 || !buffer) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (s.size() < size) {
    std::copy(s.begin(), s.end(), buffer);
    buffer[s.size()] = 0;
    tLastError = ERROR_SUCCESS;
    return DWORD(s.size());
  }
  // Cut to the buffer, terminated, as Windows does.
  std::copy_n(s.begin(), size - 1, buffer);
  // size is at least 1 here, since 0 was refused above. "C:\abc" in a buffer of 4 gives "C:\" and
  // returns 4; a result equal to size thus tells the caller that the path was cut.
  buffer[size - 1] = 0;
  Fail(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// No short names are made up: the path comes back as it was given, once it is known to exist.
DWORD GetShortPathNameW(StringView path, char16_t* buffer, DWORD bufferLength) {
  std::string lp;
  if (!ResolveExisting(path, lp)) return 0;
  return CopyOut(String(path), buffer, bufferLength);
}

// Rebuilds one line from the argument array. The arguments prog, a b and x"y become: prog "a b"
// "x""y". An empty argument is written as two quotes, so it is not lost when the line is split.
String GetCommandLineW() {
  String line;
  for (int a = 0; gArgv && a < gArgc && gArgv[a]; ++a) {
    const String arg = FromUTF8(gArgv[a]);
    if (!line.empty()) line += u' ';
    // Quoted whenever a character could split or regroup the argument when
    // the line is split again; embedded quotes are doubled so that each
    // closes and reopens the group instead of swallowing what follows.
    const bool quote = arg.empty() || std::any_of(arg.begin(), arg.end(), [](char16_t c) {
      return c < 33 || c == u'"';
    });
    if (quote) {
      line += u'"';
      for (char16_t c : arg) {
        line += c;
        if (c == u'"') line += u'"';
      }
      line += u'"';
    } else {
      line += arg;
    }
  }
  return line;
}

// Returns the size needed including the terminator whether or not the text fits, unlike CopyOut. A
// buffer that is too small is left untouched.
DWORD ExpandEnvironmentStringsW(StringView source, char16_t* buffer, DWORD size) {
  String out;
  size_t i = 0;
  while (i < source.size()) {
    char16_t c = source[i];
    if (c == u'%') {
      size_t close = source.find(u'%', i + 1);
      // "%%" encloses no name, so its first sign is copied as plain text and the second is looked
      // at afresh.
      if (close != StringView::npos && close > i + 1) {
        std::string value;
        if (FindEnv(ToUTF8(source.substr(i + 1, close - i - 1)), value)) {
          out += FromUTF8(value);
          i = close + 1;
          continue;
        }
        // Undefined: kept as written; the closing "%" may open the next name.
        out.append(source.substr(i, close - i));
        // With X undefined and HOME set to /h, "%X%HOME%" first gives "%X"; the second sign then
        // opens HOME, and the result is "%X/h".
        i = close;
        continue;
      }
    }
    out += c;
    ++i;
  }
  DWORD needed = DWORD(out.size() + 1);
  if (buffer && size >= needed) {
    std::copy(out.begin(), out.end(), buffer);
    buffer[out.size()] = 0;
  }
  return needed;
}

// Compares text only, so both paths should be resolved and the folder should carry no trailing
// slash. "/a/b" is inside "/a", but "/ab" is not, because the next character must be a slash. A
// folder is not inside itself.
bool LinuxPathInside(std::string_view folder, std::string_view path) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

}  // namespace win32
