// The programs, documents and web pages a show asks to open (its
// run-application actions and its run-on-exit option), and printing a file.
//
// A command line holds commands separated by commas outside double quotes.
// The whole line is refused when any command's first word is a prohibited
// word, a command contains ">", or a command would start a program that is
// not one of the show's own (IsAllowedCommand); otherwise each command is
// split into a file and its parameters and opened through the shell
// (win32::ShellExecuteTarget: never through /bin/sh), retrying from the
// show's folder when the file is not found.
//
// The show's own programs are the programs whose file, links followed,
// lies inside the show's folder (the folder handed to RunCommandLine), in
// that folder or one below it. Documents and web and mail addresses open
// through the desktop's opener; a program anywhere else (on $PATH, in the
// system's folders) is never started.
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
// command, tried as RunCommandLine tries it with folder as the show's
// folder, comes to a program and to none that may start. A program may
// start when it is one of the show's own (see the top) and is not what a
// prohibited word stands for on Linux: by the name of its file or the name
// it is run by ("sh", "python3", "rm", "xterm" ...), or by being a shell
// that /etc/shells lists (the same file under any name). Documents and
// addresses are always allowed.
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
// with one, the parameters when they held any quote (even when nothing but
// quotes: "").
TShellCommand SplitCommand(StringView command);

// Opens through the shell what win32::FindShellTarget found for a file
// and a working folder. A topmost owner stops being topmost first so that
// what opens can come to the front, and is made topmost again only when
// the launch failed. The shell's result (above 32 is success).
intptr_t ShellRun(win32::HWND owner, const win32::TShellTarget& target, StringView parameters);

// Refuses or runs a whole line (see the top), every command in order, each
// launch as ShellRun makes it. When a command's file is not found (2 or 3):
// without parameters its last path part is tried with folder as working
// folder, then folder joined with the file; with parameters the file and
// parameters lose their quotes (each when longer than 5 characters) and
// are tried again with folder as working folder. A program that may not
// start counts as not found there, so that the show's own program of that
// name is found in its folder; a command that finds nothing else is
// refused. Each launch is judged again just before it is made; one refused
// there shows the refusal and ends the line. Returns the shell result of
// the last launch, 0 when nothing ran.
intptr_t RunCommandLine(StringView commandLine, StringView folder, win32::HWND owner);

// RunCommandLine without folder and owner: documents and addresses only.
void RunShowCommand(StringView commandLine);

// Launches over time, for the lines a show runs while it plays: at most
// kLaunchBurst at once, and kLaunchesPerSecond more each second after them;
// no show made by hand comes near.
inline constexpr size_t kLaunchBurst = 64;
inline constexpr size_t kLaunchesPerSecond = 32;

// For a form's window: the window's frame is shown inactive first
// (WM_NCACTIVATE 0), then the line runs with that owner as RunCommandLine
// runs it, except that its launches are made by a thread of their own, one
// line after the other, so that the caller (the show's frame loop) never
// waits for them: the line is judged and a refusal shown here, a topmost
// owner steps back here, and once the launches are made, a refusal just
// before one of them and the owner made topmost again when none succeeded
// come back to the application's thread. Commands beyond the bound on
// launches over time are dropped, with a log line. The application's
// shutdown drain waits for the lines that wait. Without an application the
// line runs at once, as RunCommandLine.
void RunShowCommandFor(win32::HWND owner, StringView commandLine, StringView folder);

// The show ends (it closes, or the program is asked to stop): the lines
// that wait for their launches are dropped, with a log line; a line run
// after this (the show's run-on-exit command) still starts. Any thread.
void EndShowCommands();

// Prints a file through the shell's "print" verb.
intptr_t ShellPrintFile(StringView fileName);
