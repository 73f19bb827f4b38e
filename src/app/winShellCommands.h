// The programs, documents and web pages a show asks to open (its
// run-application actions and its run-on-exit option), and printing a file.
//
// A command line holds commands separated by commas outside double quotes;
// the first kMaxLineCommands of them run. The whole line is refused when
// any command's first word is a prohibited word, a command contains ">" or
// one that runs would execute a prohibited Linux program
// (IsAllowedCommand); otherwise each command is split into a file and its
// parameters and opened through the shell (win32::ShellExecuteTarget:
// never through /bin/sh), retrying from the given folder when the file is
// not found. A program is judged by its file as it was opened when it was
// found, and that very file is executed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"
#include "platform/win32/winShell.h"

// The text shown when a line is refused.
inline constexpr char16_t kProhibitedCommandText[] =
    u"Command line contains prohibited command and will not be performed.";

// Shows the refusal; a message box owned by owner unless replaced (tests
// record it instead). Returns the notice installed before.
using TProhibitedCommandNotice = std::function<void(win32::HWND owner, const String& text)>;
TProhibitedCommandNotice SetProhibitedCommandNotice(TProhibitedCommandNotice notice);

// The first word of a command as the prohibited list is checked against:
// ">" when the command contains ">" anywhere; else the first run of
// non-blanks after blanks inside quotes became "_" and every "@", double
// quote and "|" was removed, lowered (A..Z), stripped of its folder (up to
// the last "\" and then the last "/") and cut at its first ".".
String CommandWord(StringView command);
// False when the command's word is one of the prohibited words of shows
// written for Windows ("cmd", "del", "format", "ftp" ...), or when the
// command, tried as RunCommandLine tries it with folder, would execute a
// program that a Linux program doing the same stands for (command
// interpreters and shells, terminals, launchers that run their arguments
// as a command or call desktop services, deleters, copiers and movers,
// formatters and disk tools, schedulers, remote copy): by its own file's
// name (symbolic links followed), by the name it is run by, or by being
// the same file as such a program of the system's program folders or a
// shell of /etc/shells; a launcher of another program, judged by the
// program it would start; a program with a command escape whose arguments
// use it (a version-control alias, an editor's "!"); or a program its
// written name does not name ("/bin/sh/."). A "#!" script is a program
// like any other, judged by its own names; it is refused only where what
// runs would depend on the working folder (an interpreter named by a
// relative path, env finding its program through a relative folder of
// $PATH). A document handed to the desktop's opener and a web or mail
// address never count against the Linux programs. The table of names and
// kinds is in the module.
bool IsAllowedCommand(StringView command, StringView folder = StringView());

// The most commands of one line that run; the rest are dropped, and a log
// line says so.
inline constexpr size_t kMaxLineCommands = 16;

// The commands of a line: the whole line without a comma, else the parts
// between commas outside double quotes; each trimmed of blanks.
std::vector<String> SplitCommandLine(StringView commandLine);

// A command split into the file to open and its parameters.
struct TShellCommand {
  String File;
  String Parameters;
};
// Characters go to the file (without quotes) until, after the first one, a
// double quote, or a blank when the command does not start with a quote;
// what follows that character goes to the parameters without quotes. Both
// are trimmed; the file is put back between quotes when the command started
// with one, the parameters when they held any quote (even when nothing but
// quotes: "").
TShellCommand SplitCommand(StringView command);

// Opens through the shell what win32::FindShellTarget found for a file
// and a working folder (a program: the very file that was found, and
// judged). A topmost owner stops being topmost first so that what opens
// can come to the front, and is made topmost again only when the launch
// failed. The shell's result (above 32 is success).
intptr_t ShellRun(win32::HWND owner, const win32::TShellTarget& target, StringView parameters);

// Refuses or runs a whole line (see the top), each launch as ShellRun
// makes it. When a command's file is not found (2 or 3): without
// parameters its last path part is tried with folder as working folder,
// then folder joined with the file; with parameters the file and
// parameters lose their quotes (each when longer than 5 characters) and
// are tried again with folder as working folder. Each launch is judged as
// IsAllowedCommand judges just before it is made, and starts the file the
// judge saw; one refused there shows the refusal and ends the line.
// Returns the shell result of the last launch, 0 when nothing ran.
intptr_t RunCommandLine(StringView commandLine, StringView folder, win32::HWND owner);

// RunCommandLine without folder and owner.
void RunShowCommand(StringView commandLine);
// For a form's window: the window's frame is shown inactive first
// (WM_NCACTIVATE 0), then the line runs with that owner as RunCommandLine
// runs it, except that its launches are made by a thread of their own, so
// that the caller (the show's frame loop) never waits for them: the line
// is judged and a refusal shown here, a topmost owner steps back here, and
// once the launches are made, a refusal just before one of them and the
// owner made topmost again when none succeeded come back to the
// application's thread. The application's shutdown drain waits for the
// launches. At most kMaxPendingLines lines wait for their launches; a line
// beyond them is dropped with a log line. Without an application the line
// runs at once, as RunCommandLine.
void RunShowCommandFor(win32::HWND owner, StringView commandLine, StringView folder);
inline constexpr size_t kMaxPendingLines = 8;

// Prints a file through the shell's "print" verb.
intptr_t ShellPrintFile(StringView fileName);
