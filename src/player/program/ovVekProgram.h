// The program's main block: the services every part of the player is
// given at start-up, the main window's creation and message loop, and the
// end of the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/SysObj.h"
#include "foundation/ovString.h"

class TFormServices;
class TMainForm;

// The process-wide services a show is read and drawn through, in one
// fixed order: the still-picture loaders of FFmpeg (TIFF, WebP), the show's
// effects and named values, the navigation bars, video frames, the
// player's extension lookup and colour management, the button pictures.
// The player and every tool that opens shows start with it.
void InstallShowServices();
// Fills every process-wide hook the player's parts reach higher services
// through: InstallShowServices, then the message, input and file boxes and
// the window forms. The player and the recorder both start with it.
void InstallPlayerServices();

// The colour the main window fills its area with before the show's frame
// is drawn over it: it shows wherever a frame draws nothing (a slide whose
// background picture is missing, a time before the first slide).
inline constexpr uint32_t kMainFormColor = 0xFF000000u;
// New draw-form services as the main window is made on: a form whose
// colour is kMainFormColor.
TRef<TFormServices> AllocMainFormServices();
// The main window on new services of AllocMainFormServices.
TMainForm* CreateMainForm();
// Makes the main window and runs the message loop (deferStart: the show
// opens on the loop's first turn), then ends the process with the status
// the run left (see PlayerMain). Never returns.
[[noreturn]] void RunMainForm(bool deferStart);

// The handler of exceptions that reach the message loop. Before the main
// window shows (a start-up that failed half-way) the text is logged, shown
// in a box of its own with its "vekplayer: " line, and the loop ends: no
// process is left without a window, and no show played (status 2). Once it shows, the error box over it (which writes the
// same line) and the loop goes on. Either way PlayerStoppedByError is set.
void HandleUncaught(StringView message);
// The display of an exception that ended a worker thread (called on that
// thread, after the worker logged it): the error box and its line, shown
// on the main thread; only the line once the loop has ended.
void ShowWorkerError(StringView threadName, StringView message);
// The program's displays: HandleUncaught for the message loop,
// ShowWorkerError for worker threads, and the end after a lost X
// connection (status 2 before the main window showed, 3 after).
void InstallErrorDisplays();
// Set when an error was shown or stopped the player.
std::atomic<bool>& PlayerStoppedByError();
// Set when an error ended the start-up before the main window showed.
std::atomic<bool>& PlayerStoppedBeforeWindow();
// The status a finished loop ends the process with: 2 when no show is
// open or an error ended the start-up before the window showed (0 after a
// cancelled open-file dialog, unless an error stopped the start-up), 3 when
// an error was shown while the show played, else the exit code an action
// asked for (0 unless it asked for 1).
int32_t PlayerExitStatus();

// The whole program: returns only when the display cannot show the player
// (status 2); otherwise the process ends inside. SIGINT, SIGTERM and SIGHUP
// end it through the main thread at any point: a file dialog's program is
// ended (killed when it does not end at once) and every message loop (an
// error box's too) returns; the status is the one the run had reached. An
// error before the application exists is told in one line (status 2).
// Exit statuses: 0 a normal end or a cancelled dialog, 1 after the action
// that asks for it, 2 when no show could play (an error before the show's
// window showed included), 3 when an error was shown or the X connection
// was lost after the show's window showed.
int32_t PlayerMain();

// Ends the process at once with status: the audio device is closed (so a
// recording file ends whole) and standard output and error are flushed
// first (the current log stays for the threads that still write to it); the exit
// handlers of the process's own files run (its instance lock and temporary
// folders are removed), nothing else is finalised.
[[noreturn]] void EndProcess(int32_t status);
