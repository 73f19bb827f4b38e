// The shell services the program asks Windows for, on Linux: opening a
// document, folder or web address, printing a file, starting a program,
// and the folders the shell names (application data, the Windows folder).
//
// Nothing here goes through /bin/sh. Documents, folders and addresses are
// handed to xdg-open, files to print to lp, and programs are started with
// posix_spawn from an argument vector. Web and mail addresses open only with
// the schemes http, https and mailto. The results follow ShellExecuteW: a
// value above 32 means success, and the codes callers retry on, 2 (file not
// found) and 3 (path not found), are given exactly as Windows gives them.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winFiles.h"

namespace win32 {

// ---- starting programs ----------------------------------------------------------

// One program to start: Program is a Linux path, or a bare name looked up
// in $PATH when Search is set; Argv[0] is the program's name as it sees it.
// An empty WorkingFolder keeps the current one.
struct TShellLaunch {
  std::string Program;
  std::vector<std::string> Argv;
  std::string WorkingFolder;
  bool Search = false;
  // Above 0: the program's end is awaited for up to this many milliseconds,
  // and an end with another status than 0 (or by a signal) is a failure.
  int32_t WaitMs = 0;
};

// The errno SpawnDetached answers for an awaited program that failed.
inline constexpr int kLaunchedProgramFailed = EPROTO;

// Starts the program and returns 0, or the errno of the failure. The child
// holds no descriptor of the caller but 0, 1 and 2, and does not inherit
// the caller's blocked or ignored signals; it is reaped by a waiting thread
// so that no zombie stays behind. With WaitMs the program's end is awaited
// first: kLaunchedProgramFailed when it failed, 0 when it succeeded or
// still runs at the bound.
int SpawnDetached(const TShellLaunch& launch);

// The function ShellExecuteW starts processes with (SpawnDetached unless
// replaced). Tests put a recorder here so that no real viewer or printer
// starts. Returns the function that was installed before.
using TShellLauncher = std::function<int(const TShellLaunch&)>;
TShellLauncher SetShellLauncher(TShellLauncher launcher);

// The arguments of a parameter text, split as the program splits its own
// command line: characters below code 33 separate, a double quote toggles a
// quoted part in which they do not, each argument loses one leading and
// one trailing quote and every other quote; there is no escape character.
// An argument that was only quotes is kept, empty.
std::vector<std::string> SplitShellParameters(StringView parameters);

// ---- ShellExecuteW ------------------------------------------------------------------

using HINSTANCE_RESULT = intptr_t;
inline constexpr HINSTANCE_RESULT SE_ERR_FNF = 2;
inline constexpr HINSTANCE_RESULT SE_ERR_PNF = 3;
inline constexpr HINSTANCE_RESULT SE_ERR_ACCESSDENIED = 5;
inline constexpr HINSTANCE_RESULT SE_ERR_OOM = 8;
inline constexpr HINSTANCE_RESULT SE_ERR_BAD_FORMAT = 11;
inline constexpr HINSTANCE_RESULT SE_ERR_NOASSOC = 31;
// What a successful call answers.
inline constexpr HINSTANCE_RESULT kShellExecuteSucceeded = 42;
// How long "print" awaits lp.
inline constexpr int32_t kPrintWaitMs = 10000;

// A file descriptor, closed with its last holder.
class TOpenFile {
 public:
  explicit TOpenFile(int fd) : fd_(fd) {}
  ~TOpenFile();
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// What opening a file through ShellExecuteW comes to, found without
// starting anything.
struct TShellTarget {
  enum class TKind {
    Missing,   // nothing to open: Error says why (SE_ERR_FNF, SE_ERR_PNF ...)
    Address,   // a web or mail address, handed to xdg-open
    Program,   // Path names a program, which starts by its RealPath
    Document,  // Path (a regular file or a folder) is handed to xdg-open
  };
  TKind Kind = TKind::Missing;
  HINSTANCE_RESULT Error = SE_ERR_FNF;
  // The Linux path of the file, or the address.
  std::string Path;
  // The Linux form of directory (empty when none was given).
  std::string WorkingFolder;
  // A Program found by its bare name in $PATH.
  bool Searched = false;
  // A Program's file, opened read-only when it was found: what it is (its
  // identity, its first bytes) is read from here.
  std::shared_ptr<const TOpenFile> File;
  // A Program's own path: Path with every symbolic link followed, naming
  // File when it was found. It is by this path that ShellExecuteTarget
  // starts the program (a "#!" script sees it as its own name), once it has
  // checked that it still names File.
  std::string RealPath;
  // The name a Program is run by (its Argv[0]): the bare name it was asked
  // by when it was found in $PATH, else Path.
  std::string RunName;
};
// Resolves file and directory as ShellExecuteW's "open" does (below): the
// address with its scheme checked, the relative file taken from directory
// or the current folder (a program never from the current folder), a bare
// name that is not found looked up in $PATH.
// A file of another kind than a regular file or a folder (a device, a pipe)
// is Missing with SE_ERR_ACCESSDENIED, as is an address of another scheme.
TShellTarget FindShellTarget(StringView file, StringView directory);

// Starts or hands over what FindShellTarget found, as ShellExecuteW's
// "open" does (below): a Program by its RealPath, with the parameters as its
// arguments, when that path still names its File (else SE_ERR_FNF), a
// Document or an Address through xdg-open, a Missing one answers its Error.
HINSTANCE_RESULT ShellExecuteTarget(const TShellTarget& target, StringView parameters);

// verb is empty, "open" or "print" (case-insensitive); any other verb
// answers SE_ERR_NOASSOC. file may stand between double quotes.
//  - An address "scheme:..." (a scheme of two or more letters, so that a
//    drive is not one) opens through xdg-open when the scheme is http,
//    https or mailto; other schemes are refused with SE_ERR_ACCESSDENIED.
//    Printing an address answers SE_ERR_NOASSOC.
//  - A relative file is taken from directory when one is given, else from
//    the current folder; a bare name that is not found there is looked up
//    as a program in the absolute folders of $PATH. A program is never
//    started from the current folder: without directory, a relative name
//    that finds one there is looked up in $PATH when it is a bare name, and
//    is not found otherwise. A missing file answers SE_ERR_FNF, a missing
//    folder on the way SE_ERR_PNF.
//  - "open" of a program (a file we may execute that starts as an ELF image
//    or with "#!", and whose extension names no document: ".pdf", ".txt",
//    ".html", pictures, sound, video, office files, archives, fonts) starts
//    it with the parameters as arguments (SplitShellParameters) in
//    directory, by its own path (links followed) once that is seen to name
//    the file that was opened when it was found; of a folder or another
//    file hands it to xdg-open
//    (parameters are not passed to documents).
//  - "print" of a file hands it to lp and awaits lp's answer for up to
//    kPrintWaitMs: lp failing (no print server, no queue) answers
//    SE_ERR_NOASSOC; lp still running then counts as handed over.
// A directory that does not exist answers SE_ERR_PNF. owner and showCmd
// have no meaning here.
HINSTANCE_RESULT ShellExecuteW(int64_t owner, StringView verb, StringView file, StringView parameters,
                               StringView directory, int32_t showCmd);

// ---- shell folders ----------------------------------------------------------------

inline constexpr int32_t CSIDL_APPDATA = 26;
inline constexpr int32_t CSIDL_LOCAL_APPDATA = 28;
inline constexpr int32_t CSIDL_COMMON_APPDATA = 35;

// The Windows form of a shell folder, by the XDG base-directory rules:
// CSIDL_APPDATA is $XDG_CONFIG_HOME (else ~/.config), CSIDL_LOCAL_APPDATA
// $XDG_DATA_HOME (else ~/.local/share), CSIDL_COMMON_APPDATA the first
// folder of $XDG_DATA_DIRS (else /usr/local/share). Relative values are
// ignored, as the rules ask. With create the folder is made when missing.
// False (path empty) for another CSIDL or when no home folder is known.
BOOL SHGetSpecialFolderPathW(int64_t owner, String& path, int32_t csidl, BOOL create);

// Linux has no Windows folder: 0, last error ERROR_NOT_SUPPORTED.
uint32_t GetSystemWindowsDirectoryW(char16_t* buffer, uint32_t size);

}  // namespace win32
