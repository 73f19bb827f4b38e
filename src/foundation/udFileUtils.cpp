/*
 * Works on Windows-style path text and wraps the file interface so that failed handle calls raise
 * exceptions instead of returning error values. The path functions only compute on strings, and
 * the folder and replace functions use them to find parents and neighbouring names before touching
 * the disk. Replacing a file takes three steps in order: FileBeginReplace hands out a handle and a
 * temporary name, the caller writes through the handle, and then either FileCommitReplace or
 * FileAbortReplace ends it. Both of those use up the handle, so it must not be used or closed
 * again.
 */
#include "foundation/udFileUtils.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "foundation/ovCaseFolding.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovUTF8.h"
#include "foundation/udStringUtils.h"

using namespace win32;

String EFileError::CodeText(uint32_t code) { return FormatSystemMessage(code); }

// ---- path text ---------------------------------------------------------------

String IncludeTrailingBackslash(StringView s) {
  String r(s);
  // The empty test must come first because back() needs a character; empty text becomes a lone
  // backslash.
  if (r.empty() || r.back() != u'\\') r += u'\\';
  return r;
}

String ExcludeTrailingBackslash(StringView s) {
  // Only one backslash goes, so "C:\" becomes "C:", which no longer ends like a root folder.
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  return String(s);
}

int32_t PathRootLength(StringView s) {
  const size_t n = s.size();
  if (n >= 2 && s[1] == u':') {
    char16_t c = s[0];
    return ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) ? 2 : 0;
  }
  // Five characters is the shortest network root, "\\a\b". For "\\srv\pub\x", serverEnd is 5,
  // share is 6 and shareEnd is 9, so the root is the first 9 characters. An empty server or share
  // name gives 0.
  if (n >= 5 && s[0] == u'\\' && s[1] == u'\\') {
    size_t serverEnd = s.find(u'\\', 2);
    if (serverEnd == StringView::npos || serverEnd == 2) return 0;
    size_t share = serverEnd + 1;
    if (share >= n || s[share] == u'\\') return 0;
    size_t shareEnd = s.find(u'\\', share);
    return int32_t(shareEnd == StringView::npos ? n : shareEnd);
  }
  return 0;
}

String ExtractFileDrive(StringView s) { return String(s.substr(0, size_t(PathRootLength(s)))); }

String ExtractFilePathEx(StringView s, bool withBackslash) {
  if (s.size() < 2) return String();
  // Starting at size - 2 leaves the final character out of the search: "C:\a\" finds the backslash
  // at 2 and gives "C:\" or "C:". The size test above keeps this subtraction from wrapping around.
  size_t i = s.rfind(u'\\', s.size() - 2);
  if (i == StringView::npos) return String();
  return String(s.substr(0, withBackslash ? i + 1 : i));
}

String ExtractLastPathPart(StringView s) {
  size_t end = s.size();
  if (end > 0 && s[end - 1] == u'\\') --end;
  // A lone backslash has been reduced to end == 0 here; the test avoids end - 1 wrapping, and the
  // result is empty.
  size_t start = end == 0 ? StringView::npos : s.rfind(u'\\', end - 1);
  start = start == StringView::npos ? 0 : start + 1;
  return String(s.substr(start, end - start));
}

int32_t ExtensionDotPos(StringView s) {
  // i stays one above the index examined, so the unsigned counter can stop at 0. In "a.b\c" the
  // backslash ends the scan before the folder's dot is reached, and the result is the length, 5.
  for (size_t i = s.size(); i > 0; --i) {
    char16_t c = s[i - 1];
    if (c == u'.') return int32_t(i - 1);
    if (c == u'\\') break;
  }
  return int32_t(s.size());
}

String ExtractFileExt(StringView s) {
  size_t p = size_t(ExtensionDotPos(s));
  if (p + 1 >= s.size()) return String();  // no dot, or the dot is last
  return String(s.substr(p));
}

String ChangeFileExt(StringView s, StringView ext) {
  // Without a dot the position is the length, so the whole name is kept and ext is appended. An
  // empty ext strips the old extension.
  String r(s.substr(0, size_t(ExtensionDotPos(s))));
  if (!ext.empty() && ext[0] != u'.') r += u'.';
  r += ext;
  return r;
}

String JoinPath(StringView dir, StringView name) {
  if (dir.empty()) return String(name);
  String r(dir);
  const bool dirSep = dir.back() == u'\\';
  const bool nameSep = !name.empty() && name[0] == u'\\';
  // An empty name adds no separator, so dir comes back as given. When both sides bring a
  // backslash, the one from dir is dropped.
  if (!dirSep) {
    if (!name.empty() && !nameSep) r += u'\\';
  } else if (nameSep) {
    r.pop_back();
  }
  r += name;
  return r;
}

bool SameFileName(StringView a, StringView b) { return SameTextFolded(a, b); }

String ExtractRelativePath(StringView base, StringView target) {
  // Comparison runs on upper-cased copies, but the result is cut from the original target to keep
  // its letter case. This relies on UpperCaseW leaving every character at its index.
  String b = UpperCaseW(base);
  if (b.empty() || b.back() != u'\\') b += u'\\';
  String t = UpperCaseW(target);
  const String rootB = ExtractFileDrive(b);
  if (rootB.empty() || rootB != ExtractFileDrive(t)) return String(target);
  // c: the last backslash both paths share (0-based).
  size_t c = rootB.size();
  size_t i = c;
  // With base "C:\a\b" and target "C:\a\c\f.txt", the match stops at index 5 with c at 4. One
  // backslash of the base lies beyond c, giving one "..\", followed by "c\f.txt".
  while (i < b.size() && i < t.size() && b[i] == t[i]) {
    if (b[i] == u'\\') c = i;
    ++i;
  }
  // Handles a target that is a parent of base, or base itself, written without its final
  // backslash. For base "C:\a\b" and target "C:\a", c moves from 2 to 4 and the result is "..\"
  // rather than "..\..\a".
  if (i == t.size() && i < b.size() && b[i] == u'\\') c = i;
  String r;
  for (size_t k = c + 1; k < b.size(); ++k)
    if (b[k] == u'\\') r += u"..\\";
  if (c + 1 < target.size()) r += target.substr(c + 1);
  return r;
}

// ---- file system ---------------------------------------------------------------

// (Linux shows no critical-error boxes, so no error mode is switched here.)
bool FileExists(const String& path) {
  uint32_t a = FileAPIClass->GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const String& path) {
  uint32_t a = FileAPIClass->GetFileAttributes(path);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // before the bit is tested.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

String GetCurrentDirEx(bool withBackslash) {
  String d = FileAPIClass->GetCurrentDirectory();
  return withBackslash ? IncludeTrailingBackslash(d) : ExcludeTrailingBackslash(d);
}

bool SetCurrentDirEx(const String& path) { return FileAPIClass->SetCurrentDirectory(path); }

bool ForceDirectories(const String& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  // Parents are made first, by recursion on ever shorter text: "C:\a\b" asks for "C:\a" before
  // creating itself. A missing drive "C:" has no parent text, which ends the recursion with false.
  String p = ExcludeTrailingBackslash(path);
  String parent = ExtractFilePathEx(p, false);
  if (parent.empty()) return false;
  if (!DirectoryExists(parent) && !ForceDirectories(parent)) return false;
  return FileAPIClass->CreateDirectory(p, nullptr);
}

bool DeleteDirectoryTree(const String& path) {
  if (path.empty()) return false;
  // The walk itself is done by the file interface with descriptors, so a
  // folder swapped for a link during the walk is never followed.
  return FileAPIClass->DeleteDirectoryTree(ExcludeTrailingBackslash(path));
}

void ForceDeleteFile(const String& path) {
  if (FileAPIClass->DeleteFile(path) || !FileExists(path)) return;
  uint32_t saved = FileAPIClass->GetFileAttributes(path);
  FileAPIClass->SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  if (FileAPIClass->DeleteFile(path)) return;
  // The code is read before the attributes are put back, since that call may overwrite the last
  // error.
  uint32_t code = GetLastError();
  FileAPIClass->SetFileAttributes(path, saved);
  throw EFileAccessError(FromASCII(FormatInt(code)) + u" " + path, code);
}

String DisplayPath(const String& path) { return FileAPIClass->GetDisplayPath(path); }

// ---- environment ---------------------------------------------------------------

bool PathReencoding = false;

String ExpandEnvironmentText(StringView s) {
  // The first call only asks for the size. Counts include the terminating null, hence m - 1 below;
  // m > n means the value grew between the two calls.
  DWORD n = ExpandEnvironmentStringsW(s, nullptr, 0);
  if (n == 0) return String();
  std::vector<char16_t> buf(n);
  DWORD m = ExpandEnvironmentStringsW(s, buf.data(), n);
  if (m == 0 || m > n) return String();
  String r(buf.data(), m - 1);
  ReencodePath(r);
  return r;
}

String ExpandEnvVars(StringView s) {
  if (s.empty() || s == u"%") return String();
  const bool first = s.front() == u'%';
  const bool last = s.back() == u'%';
  // A percent sign on one side only, as in "%NAME", is rejected.
  if (first != last) return String();
  String ref = first ? String(s) : u"%" + String(s) + u"%";
  String r = ExpandEnvironmentText(ref);
  // An undefined variable leaves its reference unexpanded, so getting the reference back means
  // there is no value.
  return SameFileName(r, ref) ? String() : r;
}

void ReencodePath(String& s) {
  if (PathReencoding) s = UTF8DecodeW(UnicodeToAnsi(s));
}

const String& ExeFileName() {
  // Initialised on first use, so the name is also available to code that runs during static
  // initialisation, as the instance lock does.
  static const String name = FileAPIClass->GetModuleFileName(0);
  return name;
}

const String& ExeFolder() {
  static const String folder = ExtractFilePathEx(ExeFileName(), true);
  return folder;
}

// ---- handle functions -------------------------------------------------------------

TFileHandle FileOpen(const String& name, uint32_t access, uint8_t share, uint8_t disposition,
                     const void* security) {
  TFileHandle h;
  // An exception from the file interface is turned into EFileOpenError with ErrorCode 0; only a
  // failure reported through the handle value carries the system code.
  try {
    h = FileAPIClass->CreateFile(name, access, share, security, disposition, FILE_ATTRIBUTE_NORMAL, 0);
  } catch (...) {
    throw EFileOpenError(name);
  }
  if (h == 0 || h == INVALID_HANDLE_VALUE) throw EFileOpenError(name, GetLastError());
  return h;
}

int64_t FileSeek(TFileHandle handle, int64_t distance, uint8_t method) {
  int64_t r = FileAPIClass->Seek(handle, distance, method);
  if (r == -1) throw EFileSeekError::CreateLastError();
  return r;
}

int64_t FileSize(TFileHandle handle) {
  int64_t r = FileAPIClass->GetFileSize(handle);
  if (r == -1) throw EFileError::CreateLastError();
  return r;
}

void FileSetSize(TFileHandle handle, int64_t size) {
  // A seek by 0 just reads the position. SetEndOfFile cuts or extends at the current position, so
  // the order is seek, set, seek back; a failing step skips the rest.
  int64_t pos = FileAPIClass->Seek(handle, 0, FILE_CURRENT);
  if (pos == -1 || FileAPIClass->Seek(handle, size, FILE_BEGIN) == -1 ||
      !FileAPIClass->SetEndOfFile(handle) || FileAPIClass->Seek(handle, pos, FILE_BEGIN) == -1)
    throw EFileAccessError::CreateLastError();
}

void FileTruncate(TFileHandle handle, int64_t size, int64_t newPosition) {
  if (FileAPIClass->Seek(handle, size, FILE_BEGIN) == -1 || !FileAPIClass->SetEndOfFile(handle) ||
      FileAPIClass->Seek(handle, newPosition, FILE_BEGIN) == -1)
    throw EFileAccessError::CreateLastError();
}

int32_t FileRead(TFileHandle handle, void* buffer, int64_t offset, int32_t count) {
  uint32_t done = 0;
  // The sign is tested before the cast, which would turn -1 into 4294967295. offset moves within
  // buffer, not within the file. A short read is not an error, so callers must compare the result
  // with count.
  if (count < 0 ||
      !FileAPIClass->ReadFile(handle, static_cast<char*>(buffer) + offset, uint32_t(count), done, nullptr))
    throw EFileReadError::CreateLastError();
  return int32_t(done);
}

int32_t FileWrite(TFileHandle handle, const void* buffer, int64_t offset, int32_t count) {
  uint32_t done = 0;
  if (count < 0 || !FileAPIClass->WriteFile(handle, static_cast<const char*>(buffer) + offset,
                                            uint32_t(count), done, nullptr))
    throw EFileWriteError::CreateLastError();
  return int32_t(done);
}

void FileClose(TFileHandle handle) {
  if (!FileAPIClass->CloseFile(handle)) throw EFileAccessError::CreateLastError();
}

// ---- replacing a file ------------------------------------------------------------

namespace {

String TempSiblingName(const String& name) {
  static std::atomic<uint32_t> counter{0};
  // Only the low 32 bits reach the name. The counter's multiplier is odd, so calls in the same
  // clock tick still differ there. Names can still collide with existing files, which
  // FileBeginReplace handles by retrying.
  uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (uint64_t(getpid()) << 20) ^ (uint64_t(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
  static const char16_t digits[] = u"0123456789abcdef";
  String tag;
  for (int i = 0; i < 8; ++i) tag += digits[(seed >> (i * 4)) & 15];
  // Beside the target, so the final rename stays on one file system.
  return ExtractFilePathEx(name, true) + u"." + ExtractLastPathPart(name) + u"." + tag + u".tmp";
}

// The temporary file may carry the read-only permissions of its model.
void DiscardTemp(const String& tempName) {
  // An empty name means that no temporary file was made. Callers read GetLastError before coming
  // here, as these calls may change it.
  if (tempName.empty()) return;
  FileAPIClass->SetFileAttributes(tempName, FILE_ATTRIBUTE_NORMAL);
  FileAPIClass->DeleteFile(tempName);
}

}  // namespace

TFileHandle FileBeginReplace(const String& name, String& tempName) {
  // The existing file, when there is one, lends its permissions.
  TFileHandle model = FileAPIClass->CreateFile(
      name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, 0);
  TFileHandle h = INVALID_HANDLE_VALUE;
  uint32_t code = 0;
  // Only a name collision is worth another try with a fresh name; any other error ends the loop at
  // once. CREATE_NEW ensures that an existing file is never opened as the temporary one.
  for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tempName = TempSiblingName(name);
    h = FileAPIClass->CreateFile(tempName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, model == INVALID_HANDLE_VALUE ? 0 : model);
    if (h == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      if (code != ERROR_FILE_EXISTS) break;
    }
  }
  if (model != INVALID_HANDLE_VALUE) FileAPIClass->CloseFile(model);
  if (h == INVALID_HANDLE_VALUE) {
    // With the name cleared, a later FileAbortReplace has nothing to delete.
    tempName.clear();
    throw EFileOpenError(name, code);
  }
  return h;
}

void FileCommitReplace(TFileHandle handle, const String& tempName, const String& name) {
  // Flushing comes before the rename so that the target's name never moves to content still
  // waiting to be written.
  if (!FileAPIClass->FlushFile(handle)) {
    uint32_t code = GetLastError();
    FileAbortReplace(handle, tempName);
    throw EFileWriteError::CreateCode(code);
  }
  if (!FileAPIClass->CloseFile(handle)) {
    uint32_t code = GetLastError();
    DiscardTemp(tempName);
    throw EFileAccessError::CreateCode(code);
  }
  // Until this call the target has not been touched, so the failures above need only remove the
  // temporary file.
  if (!FileAPIClass->MoveFile(tempName, name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    uint32_t code = GetLastError();
    DiscardTemp(tempName);
    throw EFileAccessError::CreateCode(code);
  }
}

void FileAbortReplace(TFileHandle handle, const String& tempName) noexcept {
  if (handle != INVALID_HANDLE_VALUE && handle != 0) FileAPIClass->CloseFile(handle);
  DiscardTemp(tempName);
}
