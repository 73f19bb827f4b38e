// Runs the file dialogs through the desktop's dialog program (zenity),
// started with posix_spawn from an argument vector (no shell). A program
// that cannot be started or that fails is an error, not a cancel: the
// caller says so to the person. What the program writes on its
// standard error goes to the log, a line each ("File dialog: " first).
//
// Paths inside the program are Windows paths: the initial folder and name
// are mapped to Linux paths for the dialog, the chosen Linux paths back.
// The dialog carries the request's title, and on X11 it is attached to the
// owner's window (the window manager keeps it above that window).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ovString.h"
#include "platform/win32/winMessages.h"

struct TFileDialogRequest {
  bool Save = false;
  bool PickFolder = false;
  bool MultiSelect = false;
  bool OverwritePrompt = false;
  String InitialDir;  // Windows path; empty: the folder of FileName
  String FileName;    // Windows path or bare name
  String DefaultExt;  // without dot
  String Filter;      // "Name|*.a;*.b|Name2|*.c"
  int32_t FilterIndex = 1;
  String Title;  // empty: the dialog program's own
  // The window the dialog belongs to: on X11 the dialog is attached to it
  // (kept above it by the window manager) and modal; 0 for none.
  win32::HWND Owner = 0;
};

// The program's arguments (argv[0] included) for a request.
std::vector<std::string> BuildFileDialogArgs(const TFileDialogRequest& request);

// The dialog program: a bare name is looked up in $PATH. Tests replace it.
extern std::string FileDialogProgram;

// Runs the dialog and waits for it. True when the user confirmed and at
// least one name came back; names are Windows paths. On a save dialog
// DefaultExt is added to a chosen name that has no extension. False when
// the user cancelled (the program ended with 1) or the dialogs were
// stopped. Raises Exception, naming the program, when it cannot be started
// or ends in any other way (another status, a signal).
bool RunFileDialog(const TFileDialogRequest& request, std::vector<String>& names);

// Ends the dialog program that runs (its whole process group: SIGTERM,
// then SIGKILL after a second when it still runs) and makes every later
// dialog answer at once as cancelled: the program is ending.
// Any thread; safe to call more than once.
void StopFileDialogs();

// The output of the program split into names (the separator is a line
// feed; empty lines are dropped).
std::vector<std::string> SplitDialogOutput(const std::string& output);
