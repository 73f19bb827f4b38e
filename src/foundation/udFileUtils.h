// Path arithmetic, existence tests, folder trees, environment values, the
// program's own name, and the handle functions that turn file-system
// failures into EFileError exceptions. Everything that touches the disk
// goes through FileAPIClass.
//
// Paths are Windows paths: the backslash is the only separator here (a
// forward slash is an ordinary character), roots are drives ("C:") and
// network shares ("\\server\share"); folder names other code builds on
// carry a trailing backslash. Positions are 0-based; "none" is the length
// where a position past the end is meant (see ExtensionDotPos).
#pragma once

#include <cstdint>

#include "foundation/ovException.h"
#include "foundation/ovString.h"
#include "foundation/winFileAPI.h"

// ---- file errors -----------------------------------------------------------

// File errors derive from Exception, not from TCommonException, and carry
// the system error code (0 when none was given).
class EFileError : public Exception {
 public:
  explicit EFileError(String message, uint32_t code = 0) : Exception(std::move(message)), ErrorCode(code) {}
  const char* ClassName() const noexcept override { return "EFileError"; }
  // The system's text for code as the message.
  static EFileError CreateCode(uint32_t code) { return EFileError(CodeText(code), code); }
  static EFileError CreateLastError() { return CreateCode(win32::GetLastError()); }
  static String CodeText(uint32_t code);

  uint32_t ErrorCode;
};

#define OV_DECLARE_FILE_ERROR(Name, Base)                                             \
  class Name : public Base {                                                          \
   public:                                                                            \
    explicit Name(String message, uint32_t code = 0) : Base(std::move(message), code) {} \
    const char* ClassName() const noexcept override { return #Name; }                 \
    static Name CreateCode(uint32_t code) { return Name(CodeText(code), code); }      \
    static Name CreateLastError() { return CreateCode(win32::GetLastError()); }       \
  };

OV_DECLARE_FILE_ERROR(EFileOpenError, EFileError)
OV_DECLARE_FILE_ERROR(EFileSeekError, EFileError)
OV_DECLARE_FILE_ERROR(EFileReadError, EFileError)
OV_DECLARE_FILE_ERROR(EFileWriteError, EFileError)
OV_DECLARE_FILE_ERROR(EFileAccessError, EFileError)

// ---- path text ---------------------------------------------------------------

String IncludeTrailingBackslash(StringView s);
String ExcludeTrailingBackslash(StringView s);
// 2 for a drive ("C:" with a letter A-Z/a-z), the length of "\\server\share"
// for a network root (the whole length when the share runs to the end),
// otherwise 0.
int32_t PathRootLength(StringView s);
String ExtractFileDrive(StringView s);
// The folder part, up to the last backslash before the final character
// (a final backslash is skipped), with or without that backslash.
String ExtractFilePathEx(StringView s, bool withBackslash);
// The last component, ignoring one final backslash ("C:\" gives "C:").
String ExtractLastPathPart(StringView s);
// 0-based position of the extension's dot: the first "." met scanning back
// from the end before any backslash; the length of s when there is none.
int32_t ExtensionDotPos(StringView s);
// The extension with its dot; empty without a dot or when the dot is last.
String ExtractFileExt(StringView s);
// s up to its extension's dot, then ext (a dot is put in front of a
// non-empty ext that lacks one).
String ChangeFileExt(StringView s, StringView ext);
// dir and name with exactly one backslash between them; an empty dir gives name.
String JoinPath(StringView dir, StringView name);
// Equal under Unicode simple case folding.
bool SameFileName(StringView a, StringView b);
// The path from the folder base to target ("..\c\f.txt"); target unchanged
// when base has no root or the roots differ.
String ExtractRelativePath(StringView base, StringView target);

// ---- file system ---------------------------------------------------------------

bool FileExists(const String& path);
bool DirectoryExists(const String& path);
String GetCurrentDirEx(bool withBackslash);
bool SetCurrentDirEx(const String& path);
// Creates the folder and every missing parent; true when it exists after.
bool ForceDirectories(const String& path);
// Deletes the folder with everything in it; true when it is gone. Never
// follows a symbolic link: links inside, and a link given as path, are
// removed as links and what they point to stays.
bool DeleteDirectoryTree(const String& path);
// Deletes the file, read-only or not. A missing file is no error; failure
// raises EFileAccessError "<code> <path>".
void ForceDeleteFile(const String& path);
// The Linux form of a path, for messages shown to people.
String DisplayPath(const String& path);

// ---- environment ---------------------------------------------------------------

// Whether expanded environment text is re-encoded (always off here: Linux
// hands the program its environment as UTF-8).
extern bool PathReencoding;
// The references "%NAME%" of s replaced by their values; empty on failure.
String ExpandEnvironmentText(StringView s);
// The value of one variable, written "NAME" or "%NAME%"; empty when undefined.
String ExpandEnvVars(StringView s);
void ReencodePath(String& s);

// The program's full file name, and its folder with a trailing backslash.
const String& ExeFileName();
const String& ExeFolder();

// ---- handle functions -------------------------------------------------------------

using TFileHandle = win32::HANDLE;

// Opens with FILE_ATTRIBUTE_NORMAL and no template. Raises EFileOpenError
// whose message is name (the system code in ErrorCode).
TFileHandle FileOpen(const String& name, uint32_t access, uint8_t share, uint8_t disposition,
                     const void* security = nullptr);
// Method 0 from the start, 1 from the current position, 2 from the end.
int64_t FileSeek(TFileHandle handle, int64_t distance, uint8_t method);
int64_t FileSize(TFileHandle handle);
// Sets the size; the position stays (it may now lie beyond the end).
void FileSetSize(TFileHandle handle, int64_t size);
void FileTruncate(TFileHandle handle, int64_t size, int64_t newPosition);
// Reads count bytes into buffer + offset; returns the bytes read (0 at the end).
int32_t FileRead(TFileHandle handle, void* buffer, int64_t offset, int32_t count);
// Writes count bytes from buffer + offset; returns the bytes written.
int32_t FileWrite(TFileHandle handle, const void* buffer, int64_t offset, int32_t count);
void FileClose(TFileHandle handle);

// Saving without losing the old file: the content is written to a new
// temporary file beside the target (with the target's permissions), and
// only a complete file replaces the target, by one rename. A failure at any
// step leaves the old file as it was.
//
// Creates the temporary file; raises EFileOpenError (message: name).
TFileHandle FileBeginReplace(const String& name, String& tempName);
// Flushes and closes handle, then renames tempName over name. On failure
// the temporary file is removed and EFileWriteError/EFileAccessError raised.
void FileCommitReplace(TFileHandle handle, const String& tempName, const String& name);
// Closes handle and removes tempName; never raises.
void FileAbortReplace(TFileHandle handle, const String& tempName) noexcept;
