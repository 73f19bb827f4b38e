// The one gate through which the program reaches the file system.
//
// Callers never call the platform's file functions themselves; they go
// through FileAPIClass, so another implementation (a test double) can be put
// in its place without touching them. TFileAPI holds no state: the holder
// points at one process-wide instance whose operations are virtual.
// Operations never raise; they report failure through their results and
// leave the platform's last error set (win32::GetLastError).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ovString.h"
#include "platform/win32/winFiles.h"

// The long-path prefix "\\?\" in front of the first length characters of p.
// True when length > 4 and p begins with it.
bool HasLongPathPrefix(const char16_t* p, int32_t length);

// The path to hand to the system: a path of 248 or more characters without
// the prefix gets "\\?\" (a network path "\\server..." gets "\\?\UNC"
// followed by the path without its first backslash). Shorter or already
// prefixed paths pass unchanged.
String AddLongPathPrefix(StringView path);

// The path for text the system wrote into a buffer of length characters:
// the prefix removed ("\\?\UNC\" gives back two leading backslashes).
// A negative length gives the empty string.
String StripLongPathPrefix(const char16_t* buffer, int32_t length);

class TFileAPI {
 public:
  using HANDLE = win32::HANDLE;

  TFileAPI() = default;
  TFileAPI(const TFileAPI&) = delete;
  TFileAPI& operator=(const TFileAPI&) = delete;
  virtual ~TFileAPI() = default;

  virtual String GetModuleFileName(win32::HMODULE module);
  virtual String GetCommandLine();
  // The current folder (at most 32767 characters).
  virtual String GetCurrentDirectory();
  virtual bool SetCurrentDirectory(const String& path);
  // win32::INVALID_HANDLE_VALUE when nothing matches.
  virtual HANDLE FindFirstFile(const String& pattern, win32::WIN32_FIND_DATAW& findData);
  virtual bool FindNextFile(HANDLE handle, win32::WIN32_FIND_DATAW& findData);
  virtual bool FindClose(HANDLE handle);
  // 0xFFFFFFFF when the path does not exist.
  virtual uint32_t GetFileAttributes(const String& path);
  virtual bool SetFileAttributes(const String& path, uint32_t attributes);
  virtual bool CreateDirectory(const String& path, const void* security);
  virtual bool RemoveDirectory(const String& path);
  virtual HANDLE CreateFile(const String& name, uint32_t access, uint32_t share, const void* security,
                            uint32_t disposition, uint32_t flags, HANDLE templateFile);
  // -1 only when the size cannot be read (a size of 4294967295 is a size).
  virtual int64_t GetFileSize(HANDLE handle);
  virtual bool CloseFile(HANDLE handle);
  // Names are passed without the long-path prefix.
  virtual bool MoveFile(const String& oldName, const String& newName, uint8_t flags);
  virtual bool DeleteFile(const String& path);
  // High 32 bits of the file version, 0xFFFFFFFF without a version
  // resource. Linux programs carry none, so every file answers 0xFFFFFFFF.
  virtual uint32_t GetFileVersion(const String& path);
  // The path in the system's 8-bit code page; false when the system cannot
  // give a short name (Short is then the path itself, converted).
  virtual bool GetShortPathName(const String& path, std::string& shortName);

  // Linux additions. Deletes a folder tree without following symbolic links.
  virtual bool DeleteDirectoryTree(const String& path);
  // The form of a path shown to people (the Linux path).
  virtual String GetDisplayPath(const String& path);

  // Not replaceable: the handle functions of the file utilities use these.
  // The new position, or -1 when positioning failed.
  int64_t Seek(HANDLE handle, int64_t distance, uint32_t method);
  bool SetEndOfFile(HANDLE handle);
  bool ReadFile(HANDLE handle, void* buffer, uint32_t count, uint32_t& done, void* overlapped);
  bool WriteFile(HANDLE handle, const void* buffer, uint32_t count, uint32_t& done, void* overlapped);
  bool FlushFile(HANDLE handle);
};

// The file interface in use; never null. Set once at start (tests put a
// double in place and restore the previous one).
extern TFileAPI* FileAPIClass;
