#include "app/winReparsePoint.h"

#include <unistd.h>

#include <string>

#include "foundation/udFileUtils.h"
#include "platform/win32/winFiles.h"

bool ResolveReparsePoint(const String& path, String& target, bool& isMountPoint) {
  isMountPoint = false;
  target.clear();
  const uint32_t attributes = FileAPIClass->GetFileAttributes(path);
  if (attributes == win32::INVALID_FILE_ATTRIBUTES || !(attributes & win32::FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  std::string linuxPath;
  if (win32::ResolvePath(path, linuxPath) != win32::ERROR_SUCCESS) return false;
  while (linuxPath.size() > 1 && linuxPath.back() == '/') linuxPath.pop_back();
  std::string link(4096, '\0');
  const ssize_t n = readlink(linuxPath.c_str(), link.data(), link.size());
  if (n <= 0 || size_t(n) >= link.size()) return false;
  link.resize(size_t(n));
  if (link[0] == '/') {
    target = win32::LinuxToWinPath(link);
  } else {
    String relative = FromUTF8(link);
    for (char16_t& c : relative)
      if (c == u'/') c = u'\\';
    target = JoinPath(ExtractFilePathEx(ExcludeTrailingBackslash(path), false), relative);
  }
  return true;
}
