// Path macros, relative paths and dynamic libraries.
//
// Paths written in settings, resources and shows may hold macros between
// percent signs ("%APPPATH%\x", "%LOCALAPPDATA%\Orvane") and relative
// parts; ExpandMacroPath turns such a path into an absolute one. Built-in
// macros (names compared by case folding):
//   %TEMP%          TempFolder
//   %TARGETOS%      "Win64"
//   %APPNAME%       the program's file name without folder and extension
//   %APPPATH%       the program's folder
//   %EXENAME%       the program's full path
//   %APPDATA%, %LOCALAPPDATA%, %PROGRAMDATA%   SpecialFolder 2, 1, 0
//   %SYSTEMROOT%    WindowsFolder
// then the registered macros, then the environment variable of that name
// (an absolute Linux path in it is taken in its "Z:\" form).
//
// Positions are 0-based. The macro table is not locked: macros are
// registered at start-up on the main thread.
#pragma once

#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "platform/win32/winFiles.h"

// The value of one macro, "NAME" or "%NAME%"; empty when it has none ("%"
// alone has none). A non-empty value gets exactly one trailing backslash
// when trailingDelimiter is set and none otherwise.
String PathMacroValue(StringView name, bool trailingDelimiter);

// Finds the next macro token, a name between two percent signs, both signs
// included in token (case-folded when fold is set). Without search a token
// counts only when it begins the text (position 0). With search the scan
// starts at position and looks for an opening sign up to the last-but-one
// character; the closing sign is the next one after it. Found: position
// moves past the closing sign, true. Not found: position becomes the text's
// length, false.
bool NextPathMacro(StringView text, int32_t& position, String& token, bool fold, bool search);

// Replaces each macro token that has a value by the value, scanning on
// after the inserted text (a value is never expanded again); tokens without
// a value stay. With startOnly only a token at the start is looked at.
// True when anything was replaced.
bool ExpandPathMacros(String& text, bool startOnly);

// The path with every "/" turned into "\", its macros expanded, made
// absolute against the program's folder.
String ExpandMacroPath(StringView path);
// CombinePath(program folder, path, delimiter).
String ExpandAppRelativePath(StringView path, StringView delimiter);
// relative taken from base: returned unchanged when it has a drive or
// network root; each leading "..\" climbs one folder of base (never above
// its start); an empty rest gives base without a trailing backslash.
// Another delimiter than "\" found in either path is turned into "\" first.
String CombinePath(StringView base, StringView relative, StringView delimiter);

// Registers (or changes) a macro; name is normalised to "%NAME%". With
// expandAndCheck the value is expanded by ExpandMacroPath, loses one
// trailing backslash, and is registered only when that folder exists.
// False for an empty name or a folder that does not exist.
bool RegisterPathMacro(StringView name, StringView value, bool expandAndCheck);
bool GetPathMacro(StringView name, String& value);

// "/" when the path starts with "/", else "\".
String PathDelimiterOf(StringView path);
// Only a drive ("C:", "C:\") or a network root ("\\s\share", "\\s\share\").
bool IsRootPath(StringView path);
// Adds or removes one final backslash of a non-empty path.
void SetTrailingBackslash(String& path, bool present);

// Dynamic libraries, through the system's loader (dlopen). A bare name is
// searched the system's way; a path is a Windows path. 0 when it does not load.
win32::HMODULE LoadDynLibrary(StringView fileName);
void FreeDynLibrary(win32::HMODULE handle);

// One loaded library.
class TLib : public TRefObject {
 public:
  // Loads at once when a file name is given.
  explicit TLib(StringView fileName = {}, bool expand = false);

  // Unloads first and keeps the name. Without expand loads the name as it
  // is; with expand loads ExpandMacroPath(fileName), only when that file
  // exists. True when the library is loaded.
  virtual bool Load(StringView fileName, bool expand);
  // Frees the library and clears both names.
  void Unload();
  void Dispose() override;

  const String& FileName() const noexcept { return fileName_; }
  const String& ExpandedFileName() const noexcept { return expandedFileName_; }
  win32::HMODULE Handle() const noexcept { return handle_; }

 private:
  String fileName_;
  String expandedFileName_;
  win32::HMODULE handle_ = 0;
};

// The entry point's address; nil for a nil library or a missing entry.
void* GetLibProc(const TLib* lib, const char* name);
// Frees lib and sets the variable to nil.
void FreeLibObject(TLib*& lib);
