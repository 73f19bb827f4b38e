// The programs, documents and web pages a show asks to open (its
// run-application actions and its run-on-exit option), and printing a file.
//
// A command line holds commands separated by commas outside double quotes.
// The whole line is refused when any command's first word is a prohibited
// word, a command contains ">" or would execute a prohibited Linux program
// (IsAllowedCommand); otherwise each command is split into a
// file and its parameters and opened through the shell (win32::ShellExecuteW:
// never through /bin/sh), retrying from the given folder when the file is
// not found.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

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
// program whose own file (symbolic links followed) or the name it is run by
// is the name of a Linux program that does the same (command interpreters
// and launchers that run their arguments as a command or call desktop
// services, deleters, copiers and movers, formatters and disk tools,
// schedulers, remote copy), or a program its written name does not name
// ("/bin/sh/."). A "#!" script is judged by its interpreter as well (for
// env, by the program env goes on to run), down a chain of them. A
// document handed to the desktop's opener and a web or mail address never
// count against the Linux programs.
bool IsAllowedCommand(StringView command, StringView folder = StringView());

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
// with one, non-empty parameters when they held any quote.
TShellCommand SplitCommand(StringView command);

// Opens file through the shell. A topmost owner stops being topmost first
// so that what opens can come to the front, and is made topmost again only
// when the launch failed. The shell's result (above 32 is success).
intptr_t ShellRun(win32::HWND owner, StringView file, StringView parameters, StringView folder);

// Refuses or runs a whole line (see the top). When a command's file is not
// found (2 or 3): without parameters its last path part is tried with
// folder as working folder, then folder joined with the file; with
// parameters the file and parameters lose their quotes (each when longer
// than 5 characters) and are tried again with folder as working folder.
// Each launch is judged as IsAllowedCommand judges just before it is made;
// one refused there shows the refusal and ends the line. Returns the shell
// result of the last launch, 0 when nothing ran.
intptr_t RunCommandLine(StringView commandLine, StringView folder, win32::HWND owner);

// RunCommandLine without folder and owner.
void RunShowCommand(StringView commandLine);
// For a form's window: the window's frame is shown inactive first
// (WM_NCACTIVATE 0), then the line runs with that owner.
void RunShowCommandFor(win32::HWND owner, StringView commandLine, StringView folder);

// Prints a file through the shell's "print" verb.
intptr_t ShellPrintFile(StringView fileName);
