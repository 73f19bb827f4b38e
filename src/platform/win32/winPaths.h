// The mapping between the Windows paths the program computes and the Linux
// file system, and errno turned into the Windows error codes callers test.
//
// The Linux root is the drive Z: ("/home/a/b.vek" is "Z:\home\a\b.vek").
// Backslash and slash both separate components, as in the Win32 calls.
// Other drive letters, network roots ("\\server\share") and device paths
// ("\\.\") do not exist and fail with ERROR_PATH_NOT_FOUND. The long-path
// prefix "\\?\" is accepted and dropped. Each component is looked up by its
// exact name first and, when that does not exist, by Unicode simple case
// folding, because shows written on Windows name their media in any case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ovString.h"
#include "platform/win32/winErrors.h"

namespace win32 {

// The Windows code for an errno value. ENOENT gives ERROR_FILE_NOT_FOUND;
// where the difference matters (missing file or missing folder) the path
// resolution below decides it.
uint32_t ErrnoToWinError(int err);

// Turns a Windows path into an absolute Linux path by text alone: the drive
// or root is mapped, a relative path is taken from the current folder,
// "." and ".." are collapsed as Windows does (".." never climbs above the
// root), and a final separator is kept. Returns ERROR_SUCCESS, or
// ERROR_PATH_NOT_FOUND for another drive, a network or device path (or an
// unreadable current folder), ERROR_INVALID_NAME for an empty path or a NUL.
uint32_t WinToLinuxPath(StringView winPath, std::string& linuxPath);

// Like WinToLinuxPath, then resolves every component on the disk: the
// exact name when it exists, else the one name of the folder that equals it
// under case folding (the first in byte order when several do). Returns
//   ERROR_SUCCESS         every component exists; linuxPath names it;
//   ERROR_FILE_NOT_FOUND  all folders exist but the last component does not;
//                         linuxPath names it as written (for creating it);
//   ERROR_PATH_NOT_FOUND  a folder on the way is missing or is not a folder;
// or the mapped code of another failure (ERROR_ACCESS_DENIED ...).
uint32_t ResolvePath(StringView winPath, std::string& linuxPath);

// The Windows form of a Linux path: "/a/b" gives "Z:\a\b", "/" gives "Z:\".
// A relative Linux path is taken from the current folder first.
String LinuxToWinPath(std::string_view linuxPath);

// The form of a Windows path shown to people: its Linux path, resolved as
// far as it exists. A path that names no Linux place (another drive, a
// network path) is shown unchanged.
String ToDisplayPath(StringView winPath);

// Drops every cached folder listing (tests; the cache also checks each
// folder's change time itself).
void ClearFolderCache();

}  // namespace win32
