// The Win32 file and folder calls the program makes, on Linux.
//
// Paths are Windows paths, mapped by winPaths (drive Z: is the Linux root,
// names resolved case-insensitively). Failures set the thread's last error
// to a Windows code, as the callers test it. Handles are table entries, not
// descriptors, so a stale handle fails with ERROR_INVALID_HANDLE instead of
// reaching a descriptor that was reused. Share modes are honoured between
// the handles of this process (ERROR_SHARING_VIOLATION), as is the refusal
// to delete or rename a file that is open without FILE_SHARE_DELETE.
// Only regular files (and folders with FILE_FLAG_BACKUP_SEMANTICS) open:
// a FIFO or device named by a show must not block or reach hardware.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"
#include "platform/win32/winErrors.h"
#include "platform/win32/winPaths.h"

namespace win32 {

using BOOL = int32_t;
using LONG = int32_t;
using HANDLE = int64_t;
using HMODULE = int64_t;
// The program's own module, as GetModuleHandleW(nullptr) gives it; 0 means
// the program too where a module handle is asked for.
inline constexpr HMODULE kProgramModule = 0x400000;

inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD MAX_PATH = 260;

// Access rights.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD DELETE = 0x00010000;
// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
inline constexpr DWORD FILE_SHARE_DELETE = 4;
// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
inline constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x0800;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
// Seek origins.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
// MoveFileExW flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 8;

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  char16_t cFileName[MAX_PATH] = {};       // NUL-terminated
  char16_t cAlternateFileName[14] = {};    // no short names here: always empty
};

// The system's text for an error code, without a line end ("Access is denied.").
String FormatSystemMessage(DWORD code);

// Files. Security attributes are accepted and ignored. A template handle
// gives a newly created file the template's permission bits.
HANDLE CreateFileW(StringView name, DWORD access, DWORD shareMode, const void* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads up to count bytes; *done is 0 at the end of the file. Loops over
// short reads. overlapped must be null.
BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void* overlapped);
// Writes all count bytes (short writes loop); *done is what was written.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void* overlapped);
// With distanceHigh null the distance is a signed 32-bit value; otherwise
// the two halves form a 64-bit one and the new position's high half is
// written back. Returns the new position's low half or
// INVALID_SET_FILE_POINTER (check GetLastError when the high half is used).
DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newPosition, DWORD method);
DWORD GetFileSize(HANDLE h, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE h, int64_t* size);
BOOL SetEndOfFile(HANDLE h);
BOOL FlushFileBuffers(HANDLE h);
// Sets the times of an open file; a null time, or one whose two halves are
// both 0 or both 0xFFFFFFFF, leaves that time as it is. Linux keeps no
// settable creation time, so that one is accepted and dropped. The handle
// needs write access (ERROR_ACCESS_DENIED otherwise); a time before 1970
// is stored as it is given, in whole 100 ns units.
BOOL SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
BOOL CloseHandle(HANDLE h);

// Names and folders.
DWORD GetFileAttributesW(StringView path);
// Only FILE_ATTRIBUTE_READONLY has a Linux meaning (the write permission
// bits of a file); folders ignore it, as Windows does for their contents.
BOOL SetFileAttributesW(StringView path, DWORD attributes);
BOOL CreateDirectoryW(StringView path, const void* security);
BOOL RemoveDirectoryW(StringView path);
// A read-only file is not deleted (ERROR_ACCESS_DENIED), as on Windows.
BOOL DeleteFileW(StringView path);
BOOL MoveFileExW(StringView existing, StringView newName, DWORD flags);
// True when the path names a regular file that holds stored data, symbolic
// links followed: a folder, device, FIFO or socket answers false, and so do
// the files of the kernel's own file systems (/proc, /sys and their kind,
// whose "regular" files show the process's memory and environment or the
// machine's state) and a name that passes through a process's descriptor
// links (/dev/stdin, /dev/fd/N). A Linux addition for the files a show names.
bool IsDataFile(StringView path);

// Searches. "." and ".." come first (not in the root); the entries follow
// in case-folded name order. The mask is the last component, matched by
// Windows wildcard rules: see MatchesFileMask.
HANDLE FindFirstFileW(StringView pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE h, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE h);
// Windows wildcard matching, case-insensitive by case folding: "*" any run
// of characters; "?" one character, or none at the end of the name or
// before a "."; a "." followed only by wildcards (or ending the mask) also
// matches the end of a name without a dot, so "*.*" matches "README" and
// "*." matches only names without a dot; a "*" before a "." does not run
// past the name's last dot.
bool MatchesFileMask(StringView mask, StringView name);

// Deletes a folder and everything in it without ever following a symbolic
// link: links met inside (and a link given as path) are removed as links.
// Stops at the first entry that cannot be removed. A Linux addition behind
// the folder-tree deletion of the file utilities.
BOOL DeleteDirectoryTreeW(StringView path);

// Whether a Linux path lies inside a folder, below it at any depth, by
// their text alone (both absolute, links already followed, no trailing
// "/" but on the root itself, which holds every other path).
bool LinuxPathInside(std::string_view folder, std::string_view path);

// Process paths.
DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer);
BOOL SetCurrentDirectoryW(StringView path);
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);
// The Linux path of the program's own file: what /proc/self/exe names, or
// without /proc (some containers and chroots) the path the program was
// started by with every link followed, as it was when it started; empty
// when neither can be told.
std::string ProgramFilePath();
// No 8.3 names here: the short name is the long name of an existing path.
DWORD GetShortPathNameW(StringView path, char16_t* buffer, DWORD bufferLength);
// The command line rebuilt from the process arguments (as the program was
// started with them): each argument that is empty or holds a blank, tab or
// quote is put in double quotes.
String GetCommandLineW();

// Environment, names case-insensitive as on Windows (an exact match first).
// "%NAME%" is replaced by the value; undefined names stay as written.
// Returns the characters needed including the NUL; writes when they fit.
DWORD ExpandEnvironmentStringsW(StringView source, char16_t* buffer, DWORD size);

}  // namespace win32
