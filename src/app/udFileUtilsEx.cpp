#include "app/udFileUtilsEx.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "app/winReparsePoint.h"
#include "foundation/udScreenSaverUtils.h"
#include "platform/win32/winShell.h"

namespace {

TSystemTime LocalSystemTime(const win32::FILETIME& ft) {
  const int64_t ticks = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const int64_t unixTicks = ticks - 116444736000000000LL;  // 1601-01-01 to 1970-01-01
  time_t seconds = time_t(unixTicks / 10000000);
  int64_t rest = unixTicks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  struct tm local{};
  TSystemTime r{};
  if (!localtime_r(&seconds, &local)) return r;
  r.wYear = uint16_t(local.tm_year + 1900);
  r.wMonth = uint16_t(local.tm_mon + 1);
  r.wDayOfWeek = uint16_t(local.tm_wday);
  r.wDay = uint16_t(local.tm_mday);
  r.wHour = uint16_t(local.tm_hour);
  r.wMinute = uint16_t(local.tm_min);
  r.wSecond = uint16_t(local.tm_sec);
  r.wMilliseconds = uint16_t(rest / 10000);
  return r;
}

bool IsDotEntry(const char16_t* name) {
  return (name[0] == u'.' && name[1] == 0) || (name[0] == u'.' && name[1] == u'.' && name[2] == 0);
}

String WithDelimiter(String path, bool trailingDelimiter) {
  if (path.empty()) return path;
  return trailingDelimiter ? IncludeTrailingBackslash(path) : ExcludeTrailingBackslash(path);
}

// folder is the message of a general failure to start a search; after a
// search the message is the system's text.
[[noreturn]] void RaiseFolderError(uint32_t code, const String* folder) {
  if (code == win32::ERROR_PATH_NOT_FOUND) throw EFolderNotFound::CreateCode(code);
  if (code == win32::ERROR_ACCESS_DENIED) throw EFolderAccessDenied::CreateCode(code);
  if (folder) throw EFolderError(*folder, code);
  throw EFolderError::CreateCode(code);
}

}  // namespace

void FillFileParams(const win32::WIN32_FIND_DATAW& data, TFileParams& params) {
  params.Name = String(data.cFileName);
  const size_t dot = params.Name.rfind(u'.');
  params.ExtensionStart = dot == String::npos ? int32_t(params.Name.size()) : int32_t(dot);
  params.ShortName = data.cAlternateFileName[0] ? String(data.cAlternateFileName) : params.Name;
  params.Attributes = uint16_t(data.dwFileAttributes & 0xFFFF);
  params.IsDirectory = (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
  params.Size = params.IsDirectory ? 0 : int64_t((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  params.SizeOnDisk = params.Size;
  params.Created = LocalSystemTime(data.ftCreationTime);
  params.LastAccess = LocalSystemTime(data.ftLastAccessTime);
  params.LastWrite = LocalSystemTime(data.ftLastWriteTime);
}

bool GetPathAttributes(const String& path, uint32_t& attributes) {
  attributes = FileAPIClass->GetFileAttributes(path);
  if (attributes != win32::INVALID_FILE_ATTRIBUTES) return true;
  win32::WIN32_FIND_DATAW data;
  const win32::HANDLE h = FileAPIClass->FindFirstFile(path, data);
  if (h == win32::INVALID_HANDLE_VALUE) return false;
  FileAPIClass->FindClose(h);
  attributes = data.dwFileAttributes;
  return true;
}

bool GetFileParams(const String& path, TFileParams& params) {
  win32::WIN32_FIND_DATAW data;
  win32::HANDLE h = FileAPIClass->FindFirstFile(path, data);
  if (h == win32::INVALID_HANDLE_VALUE && win32::GetLastError() == win32::ERROR_ACCESS_DENIED) {
    String target;
    bool mountPoint = false;
    if (ResolveReparsePoint(path, target, mountPoint)) h = FileAPIClass->FindFirstFile(target, data);
  }
  if (h == win32::INVALID_HANDLE_VALUE) return false;
  FileAPIClass->FindClose(h);
  if (IsDotEntry(data.cFileName)) return false;
  FillFileParams(data, params);
  return true;
}

int32_t EnumerateFolder(void* userData, const String& folder, const String& mask,
                        const TEnumFolderCallback& callback) {
  win32::WIN32_FIND_DATAW data;
  const win32::HANDLE h = FileAPIClass->FindFirstFile(JoinPath(folder, mask), data);
  if (h == win32::INVALID_HANDLE_VALUE) {
    const uint32_t code = win32::GetLastError();
    if (code == win32::ERROR_FILE_NOT_FOUND) return 0;
    if (code == win32::ERROR_ACCESS_DENIED) {
      String target;
      bool mountPoint = false;
      if (ResolveReparsePoint(folder, target, mountPoint)) return EnumerateFolder(userData, target, mask, callback);
    }
    RaiseFolderError(code, &folder);
  }
  struct TCloser {
    win32::HANDLE Handle;
    ~TCloser() { FileAPIClass->FindClose(Handle); }
  } closer{h};
  int32_t count = 0;
  bool stop = false;
  do {
    if (IsDotEntry(data.cFileName)) continue;
    TFileParams params;
    FillFileParams(data, params);
    if (!callback) {
      ++count;
    } else if (callback(userData, count, params, stop)) {
      ++count;
    }
    if (stop) return count;
  } while (FileAPIClass->FindNextFile(h, data));
  const uint32_t code = win32::GetLastError();
  if (code != win32::ERROR_SUCCESS && code != win32::ERROR_NO_MORE_FILES) RaiseFolderError(code, nullptr);
  return count;
}

String EnvironmentPath(const String& value) {
  if (!value.empty() && value[0] == u'/') return win32::LinuxToWinPath(ToUTF8(value));
  return value;
}

String SpecialFolder(int32_t kind, bool trailingDelimiter) {
  int32_t csidl;
  switch (kind) {
    case 0: csidl = win32::CSIDL_COMMON_APPDATA; break;
    case 1: csidl = win32::CSIDL_LOCAL_APPDATA; break;
    case 2: csidl = win32::CSIDL_APPDATA; break;
    default: return String();
  }
  String path;
  if (win32::SHGetSpecialFolderPathW(0, path, csidl, 0)) ReencodePath(path);
  if (path.empty()) path = EnvironmentPath(ExpandEnvVars(kind == 1 ? u"%LOCALAPPDATA%" : u"%APPDATA%"));
  return WithDelimiter(path, trailingDelimiter);
}

String WindowsFolder(bool trailingDelimiter) {
  char16_t buffer[261];
  const uint32_t n = win32::GetSystemWindowsDirectoryW(buffer, 261);
  String path;
  if (n > 0 && n < 261) path.assign(buffer, n);
  if (path.empty()) path = EnvironmentPath(ExpandEnvVars(u"%SYSTEMROOT%"));
  if (path.empty()) path = u"C:\\Windows";
  return WithDelimiter(path, trailingDelimiter);
}

String TempFolder(bool trailingDelimiter) {
  String path;
  for (const char16_t* name : {u"%TEMP%", u"%TMP%", u"%TMPDIR%"}) {
    const String value = EnvironmentPath(ExpandEnvVars(name));
    if (!value.empty() && DirectoryExists(value)) {
      path = value;
      break;
    }
  }
  if (path.empty()) {
    // Never the shared /tmp itself: scratch files of one user stay closed to others.
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && EnsurePrivateFolder(runtime, false))
      folder = runtime;
    else if (std::string own = "/tmp/vekplayer-" + std::to_string(geteuid()); EnsurePrivateFolder(own, true))
      folder = own;
    if (!folder.empty()) path = win32::LinuxToWinPath(folder);
  }
  if (path.empty()) path = ExeFolder();
  return WithDelimiter(path, trailingDelimiter);
}
