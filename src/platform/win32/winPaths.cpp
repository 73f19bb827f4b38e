#include "platform/win32/winPaths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovHashUtils.h"

namespace win32 {

uint32_t ErrnoToWinError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_IO_DEVICE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool CurrentFolder(std::string& out) {
  std::string buf(4096, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      out.assign(buf.c_str());
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

// Splits a Linux path into its components (no empty ones).
void SplitLinux(std::string_view p, std::vector<std::string>& parts) {
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) parts.emplace_back(p.substr(i, j - i));
    i = j;
  }
}

// Components of the absolute Linux form, "." and ".." collapsed.
uint32_t MapComponents(StringView w, std::vector<std::string>& parts, bool& trailingSep) {
  parts.clear();
  trailingSep = false;
  if (w.empty()) return ERROR_INVALID_NAME;
  if (w.find(u'\0') != StringView::npos) return ERROR_INVALID_NAME;

  // The long-path prefix names the same path; its network form does not exist here.
  if (w.size() >= 4 && IsSep(w[0]) && IsSep(w[1]) && (w[2] == u'?' || w[2] == u'.') && IsSep(w[3])) {
    if (w[2] == u'.') return ERROR_PATH_NOT_FOUND;  // devices
    w.remove_prefix(4);
    if (w.size() >= 3 && (w[0] == u'U' || w[0] == u'u') && (w[1] == u'N' || w[1] == u'n') &&
        (w[2] == u'C' || w[2] == u'c') && (w.size() == 3 || IsSep(w[3])))
      return ERROR_PATH_NOT_FOUND;
    if (w.empty()) return ERROR_INVALID_NAME;
  }

  bool absolute = false;
  if (w.size() >= 2 && IsSep(w[0]) && IsSep(w[1])) return ERROR_PATH_NOT_FOUND;  // network
  if (w.size() >= 2 && w[1] == u':') {
    if (!IsLetter(w[0])) return ERROR_INVALID_NAME;
    if (w[0] != u'Z' && w[0] != u'z') return ERROR_PATH_NOT_FOUND;
    w.remove_prefix(2);
    // "Z:name" is relative to the current folder, which is always on Z:.
    absolute = !w.empty() && IsSep(w[0]);
  } else if (IsSep(w[0])) {
    absolute = true;
  }
  if (!absolute) {
    std::string cwd;
    if (!CurrentFolder(cwd)) return ERROR_PATH_NOT_FOUND;
    SplitLinux(cwd, parts);
  }
  trailingSep = !w.empty() && IsSep(w.back());
  size_t i = 0;
  while (i < w.size()) {
    while (i < w.size() && IsSep(w[i])) ++i;
    size_t j = i;
    while (j < w.size() && !IsSep(w[j])) ++j;
    if (j > i) {
      StringView c = w.substr(i, j - i);
      if (c == u"..") {
        if (!parts.empty()) parts.pop_back();
      } else if (c != u".") {
        parts.push_back(ToUTF8(c));
      }
    }
    i = j;
  }
  if (parts.empty()) trailingSep = false;  // the root itself
  return ERROR_SUCCESS;
}

std::string JoinLinux(const std::vector<std::string>& parts, size_t count, bool trailingSep) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  if (out.empty()) return "/";
  if (trailingSep) out += '/';
  return out;
}

// One folder's names by their folded form, placed by the keyed hash: the
// names come from whoever filled the folder, and the standard string hash
// can be made to put them all in one bucket. A listing is trusted for misses
// only when the folder had not changed for a while before it was read: a
// change within the same coarse timestamp tick would not alter the folder's
// change time (the reasoning git uses for its "racy" index entries).
struct TFolderListing {
  dev_t Dev = 0;
  ino_t Ino = 0;
  timespec MTime{};
  bool TrustMisses = false;
  std::unordered_map<String, std::string, TKeyedStringHash> Names;
};

constexpr int64_t kRacyWindowNs = 100'000'000;  // far above any file-system timestamp tick
// Listings kept; beyond it the one left unused longest goes.
constexpr size_t kMaxCachedFolders = 128;

struct TCachedListing {
  std::shared_ptr<TFolderListing> Listing;
  uint64_t LastUse = 0;  // of gUseCount
};

// Never destroyed, as the file handle table: a worker thread may still
// open a file while the process exits. All under gCacheLock.
std::mutex& gCacheLock = *new std::mutex;
std::map<std::string, TCachedListing>& gCache = *new std::map<std::string, TCachedListing>;
uint64_t gUseCount = 0;

// Keeps listing for folder, in place of its earlier one, else in place of
// the listing left unused longest when the cache is full.
void CacheListing(const std::string& folder, std::shared_ptr<TFolderListing> listing) {
  std::lock_guard lock(gCacheLock);
  auto it = gCache.find(folder);
  if (it == gCache.end()) {
    if (gCache.size() >= kMaxCachedFolders) {
      auto oldest = gCache.begin();
      for (auto c = gCache.begin(); c != gCache.end(); ++c)
        if (c->second.LastUse < oldest->second.LastUse) oldest = c;
      gCache.erase(oldest);
    }
    it = gCache.emplace(folder, TCachedListing{}).first;
  }
  it->second.Listing = std::move(listing);
  it->second.LastUse = ++gUseCount;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t ToNs(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::shared_ptr<TFolderListing> ReadListing(const std::string& folder, const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  DIR* d = opendir(folder.c_str());
  if (!d) return nullptr;
  auto listing = std::make_shared<TFolderListing>();
  listing->Dev = st.st_dev;
  listing->Ino = st.st_ino;
  listing->MTime = st.st_mtim;
  listing->TrustMisses = ToNs(now) - ToNs(st.st_mtim) > kRacyWindowNs;
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    String wide = FromUTF8(name);
    if (ToUTF8(wide) != name) continue;  // not valid UTF-8: reachable by its exact name only
    String key = CaseFoldCopy(wide);
    auto [it, added] = listing->Names.emplace(std::move(key), std::string(name));
    if (!added && std::string_view(it->second) > name) it->second.assign(name);
  }
  closedir(d);
  return listing;
}

// Looks name up in folder by case folding. Returns true and the real name
// when found.
bool FindFolded(const std::string& folder, const std::string& name, std::string& real) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  String key = CaseFoldCopy(FromUTF8(name));
  std::shared_ptr<TFolderListing> listing;
  {
    std::lock_guard lock(gCacheLock);
    auto it = gCache.find(folder);
    if (it != gCache.end()) {
      const TFolderListing& l = *it->second.Listing;
      if (l.Dev == st.st_dev && l.Ino == st.st_ino && SameTime(l.MTime, st.st_mtim)) {
        listing = it->second.Listing;
        it->second.LastUse = ++gUseCount;
      } else {
        gCache.erase(it);
      }
    }
  }
  if (listing) {
    auto hit = listing->Names.find(key);
    if (hit != listing->Names.end()) {
      real = hit->second;
      struct stat entry;
      std::string full = folder == "/" ? "/" + real : folder + "/" + real;
      if (lstat(full.c_str(), &entry) == 0) return true;
    } else if (listing->TrustMisses) {
      return false;
    }
  }
  listing = ReadListing(folder, st);
  if (!listing) return false;
  CacheListing(folder, listing);
  auto hit = listing->Names.find(key);
  if (hit == listing->Names.end()) return false;
  real = hit->second;
  return true;
}

}  // namespace

uint32_t WinToLinuxPath(StringView winPath, std::string& linuxPath) {
  std::vector<std::string> parts;
  bool trailing = false;
  uint32_t err = MapComponents(winPath, parts, trailing);
  if (err != ERROR_SUCCESS) return err;
  linuxPath = JoinLinux(parts, parts.size(), trailing);
  return ERROR_SUCCESS;
}

uint32_t ResolvePath(StringView winPath, std::string& linuxPath) {
  std::vector<std::string> parts;
  bool trailing = false;
  uint32_t err = MapComponents(winPath, parts, trailing);
  if (err != ERROR_SUCCESS) return err;
  linuxPath = JoinLinux(parts, parts.size(), trailing);
  struct stat st;
  if (lstat(linuxPath.c_str(), &st) == 0) return ERROR_SUCCESS;
  if (errno != ENOENT && errno != ENOTDIR) return ErrnoToWinError(errno);

  // Walk the components, repairing the letter case of each missing one.
  std::string folder = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::string candidate = folder == "/" ? "/" + parts[i] : folder + "/" + parts[i];
    if (lstat(candidate.c_str(), &st) != 0) {
      int e = errno;
      std::string real;
      if (e == ENOENT && FindFolded(folder, parts[i], real)) {
        parts[i] = real;
        candidate = folder == "/" ? "/" + real : folder + "/" + real;
      } else if (e == ENOENT) {
        linuxPath = JoinLinux(parts, parts.size(), trailing);
        if (!last) return ERROR_PATH_NOT_FOUND;
        struct stat parent;
        if (stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
          return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
      } else {
        linuxPath = JoinLinux(parts, parts.size(), trailing);
        return e == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToWinError(e);
      }
    }
    folder = std::move(candidate);
  }
  linuxPath = JoinLinux(parts, parts.size(), trailing);
  if (stat(linuxPath.c_str(), &st) != 0 && lstat(linuxPath.c_str(), &st) != 0) {
    // A final separator after a file name, or a folder that vanished meanwhile.
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

String LinuxToWinPath(std::string_view linuxPath) {
  std::vector<std::string> parts;
  if (linuxPath.empty() || linuxPath[0] != '/') {
    std::string cwd;
    if (CurrentFolder(cwd)) SplitLinux(cwd, parts);
  }
  SplitLinux(linuxPath, parts);
  String out = u"Z:";
  for (const std::string& p : parts) {
    out += u'\\';
    out += FromUTF8(p);
  }
  if (parts.empty()) out += u'\\';
  return out;
}

String ToDisplayPath(StringView winPath) {
  std::string lp;
  ResolvePath(winPath, lp);
  if (lp.empty()) return String(winPath);  // names no Linux place
  return FromUTF8(lp);
}

void ClearFolderCache() {
  std::lock_guard lock(gCacheLock);
  gCache.clear();
}

}  // namespace win32
