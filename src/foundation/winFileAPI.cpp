/*
 * Forwards file operations to the win32 layer and turns its zero or non-zero results into bool.
 * Path arguments, except those of MoveFile and GetDisplayPath, go through AddLongPathPrefix on the
 * way in, and the module and current folder names come back through StripLongPathPrefix, so
 * callers deal in plain paths. The operations are reached through FileAPIClass, which starts at
 * the one built-in instance. Open files and searches live in handles that the caller holds and
 * must close.
 */
#include "foundation/winFileAPI.h"

#include <vector>

#include "foundation/udStringUtils.h"

namespace {

constexpr int32_t kLongPathLimit = 248;

// Reads four characters unchecked, so the caller must know the length first, as HasLongPathPrefix
// does.
bool IsPrefixAt(const char16_t* p) {
  return p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\';
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Never destroyed: workers that the process waits for at its exit (after
// the statics of other files may be gone) still close their files.
union TLastingFileAPI {
  // A union runs no destructor for its members, so the empty destructor below leaves Api usable
  // until the process ends.
  TFileAPI Api;
  constexpr TLastingFileAPI() : Api() {}
  ~TLastingFileAPI() {}
};

// Constant initialisation puts the object in place before constructors of static objects run, so
// other files' initialisers can already use it.
constinit TLastingFileAPI gDefaultFileAPI;

}  // namespace

TFileAPI* FileAPIClass = &gDefaultFileAPI.Api;

bool HasLongPathPrefix(const char16_t* p, int32_t length) {
  // The bare four-character prefix does not count, so stripping never turns it into an empty path.
  return p && length > 4 && IsPrefixAt(p);
}

String AddLongPathPrefix(StringView path) {
  const int32_t n = int32_t(path.size());
  if (n < kLongPathLimit || HasLongPathPrefix(path.data(), n)) return String(path);
  // Both reads are in range because n is at least 248 here. A network path of 250 characters loses
  // one backslash, gains seven characters and comes out 256 long; a drive path of 250 comes out
  // 254 long.
  if (path[0] == u'\\' && path[1] == u'\\') return u"\\\\?\\UNC" + String(path.substr(1));
  return u"\\\\?\\" + String(path);
}

String StripLongPathPrefix(const char16_t* buffer, int32_t length) {
  if (!buffer || length <= 0) return String();
  StringView text(buffer, size_t(length));
  if (!HasLongPathPrefix(buffer, length)) return String(text);
  // Tested before the plain prefix is cut, or \\?\UNC\srv\a would become UNC\srv\a. The text from
  // index 7 is \srv\a, and the added backslash makes it \\srv\a.
  if (length > 8 && UpperAscii(text[4]) == u'U' && UpperAscii(text[5]) == u'N' &&
      UpperAscii(text[6]) == u'C' && text[7] == u'\\')
    return u"\\" + String(text.substr(7));
  return String(text.substr(4));
}

String TFileAPI::GetModuleFileName(win32::HMODULE module) {
  std::vector<char16_t> buf(32767);
  win32::DWORD n = win32::GetModuleFileNameW(module, buf.data(), win32::DWORD(buf.size()));
  return StripLongPathPrefix(buf.data(), int32_t(n));
}

String TFileAPI::GetCommandLine() { return win32::GetCommandLineW(); }

String TFileAPI::GetCurrentDirectory() {
  std::vector<char16_t> buf(32768);
  win32::DWORD n = win32::GetCurrentDirectoryW(win32::DWORD(buf.size()), buf.data());
  if (n > 32767) n = 32767;  // a folder too long for the buffer: nothing was written
  if (n >= buf.size() || buf[n] != 0) n = 0;
  return StripLongPathPrefix(buf.data(), int32_t(n));
}

bool TFileAPI::SetCurrentDirectory(const String& path) {
  return win32::SetCurrentDirectoryW(AddLongPathPrefix(path)) != 0;
}

TFileAPI::HANDLE TFileAPI::FindFirstFile(const String& pattern, win32::WIN32_FIND_DATAW& findData) {
  return win32::FindFirstFileW(AddLongPathPrefix(pattern), &findData);
}

// False means the end of the search as well as a failure; the last error tells them apart.
bool TFileAPI::FindNextFile(HANDLE handle, win32::WIN32_FIND_DATAW& findData) {
  return win32::FindNextFileW(handle, &findData) != 0;
}

// Search handles end here, not in CloseFile, which calls CloseHandle.
bool TFileAPI::FindClose(HANDLE handle) { return win32::FindClose(handle) != 0; }

uint32_t TFileAPI::GetFileAttributes(const String& path) {
  return win32::GetFileAttributesW(AddLongPathPrefix(path));
}

bool TFileAPI::SetFileAttributes(const String& path, uint32_t attributes) {
  return win32::SetFileAttributesW(AddLongPathPrefix(path), attributes) != 0;
}

bool TFileAPI::CreateDirectory(const String& path, const void* security) {
  return win32::CreateDirectoryW(AddLongPathPrefix(path), security) != 0;
}

bool TFileAPI::RemoveDirectory(const String& path) {
  return win32::RemoveDirectoryW(AddLongPathPrefix(path)) != 0;
}

TFileAPI::HANDLE TFileAPI::CreateFile(const String& name, uint32_t access, uint32_t share,
                                      const void* security, uint32_t disposition, uint32_t flags,
                                      HANDLE templateFile) {
  return win32::CreateFileW(AddLongPathPrefix(name), access, share, security, disposition, flags,
                            templateFile);
}

int64_t TFileAPI::GetFileSize(HANDLE handle) {
  // A low half of 0xFFFFFFFF is both the error mark and a possible size, so the last error
  // decides. Without this reset an old error could turn a valid size into -1.
  win32::SetLastError(0);
  win32::DWORD high = 0;
  win32::DWORD low = win32::GetFileSize(handle, &high);
  if (low == win32::INVALID_FILE_SIZE && win32::GetLastError() != 0) return -1;
  return int64_t((uint64_t(high) << 32) | low);
}

bool TFileAPI::CloseFile(HANDLE handle) { return win32::CloseHandle(handle) != 0; }

bool TFileAPI::MoveFile(const String& oldName, const String& newName, uint8_t flags) {
  return win32::MoveFileExW(oldName, newName, flags) != 0;
}

bool TFileAPI::DeleteFile(const String& path) {
  return win32::DeleteFileW(AddLongPathPrefix(path)) != 0;
}

uint32_t TFileAPI::GetFileVersion(const String& path) {
  // Files here carry no version resource; a missing file reports its error.
  if (win32::GetFileAttributesW(AddLongPathPrefix(path)) != win32::INVALID_FILE_ATTRIBUTES)
    win32::SetLastError(win32::ERROR_NOT_SUPPORTED);
  // The result is the same for present and missing files; only the last error differs.
  return 0xFFFFFFFFu;
}

bool TFileAPI::GetShortPathName(const String& path, std::string& shortName) {
  char16_t buf[260];
  win32::DWORD n = win32::GetShortPathNameW(AddLongPathPrefix(path), buf, 260);
  if (n == 0 || n > 260) {
    shortName = UnicodeToAnsi(path);
    return false;
  }
  StringView chars(buf, n);
  bool wide = false;
  for (char16_t c : chars) wide = wide || c > 127;
  if (wide) {
    shortName = UnicodeToAnsi(chars);
  } else {
    shortName.clear();
    for (char16_t c : chars) shortName += char(c);
  }
  return true;
}

bool TFileAPI::DeleteDirectoryTree(const String& path) {
  return win32::DeleteDirectoryTreeW(AddLongPathPrefix(path)) != 0;
}

String TFileAPI::GetDisplayPath(const String& path) { return win32::ToDisplayPath(path); }

int64_t TFileAPI::Seek(HANDLE handle, int64_t distance, uint32_t method) {
  win32::SetLastError(0);
  // The distance travels as two 32-bit halves: 4294967297 becomes high 1 and low 1, and -1 becomes
  // high -1 and low 0xFFFFFFFF.
  win32::LONG high = win32::LONG(uint64_t(distance) >> 32);
  win32::DWORD low = win32::SetFilePointer(handle, win32::LONG(uint32_t(uint64_t(distance) & 0xFFFFFFFFu)),
                                           &high, method);
  if (low == win32::INVALID_SET_FILE_POINTER && win32::GetLastError() != 0) return -1;
  // On return high holds the upper half of the new position; the cast to uint32_t keeps its sign
  // from spreading.
  return int64_t((uint64_t(uint32_t(high)) << 32) | low);
}

// The file ends at the handle's current position, so Seek comes first.
bool TFileAPI::SetEndOfFile(HANDLE handle) { return win32::SetEndOfFile(handle) != 0; }

// Success does not mean that count bytes arrived: at the end of a file the call succeeds with done
// at 0.
bool TFileAPI::ReadFile(HANDLE handle, void* buffer, uint32_t count, uint32_t& done, void* overlapped) {
  return win32::ReadFile(handle, buffer, count, &done, overlapped) != 0;
}

bool TFileAPI::WriteFile(HANDLE handle, const void* buffer, uint32_t count, uint32_t& done,
                         void* overlapped) {
  return win32::WriteFile(handle, buffer, count, &done, overlapped) != 0;
}

bool TFileAPI::FlushFile(HANDLE handle) { return win32::FlushFileBuffers(handle) != 0; }
