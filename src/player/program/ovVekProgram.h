// The program's main block: the services every part of the player is
// given at start-up, the main window's creation and message loop, and the
// end of the process.
#pragma once

#include <cstdint>

class TMainForm;

// Fills every process-wide hook the player's parts reach higher services
// through, in one fixed order: the show's effects and named values, the
// navigation bars, video frames, the player's extension lookup and colour
// management, the message, input and file boxes, the button pictures and
// the window forms. The player and the recorder both start with it.
void InstallPlayerServices();

// The main window on new draw-form services.
TMainForm* CreateMainForm();
// Makes the main window and runs the message loop (deferStart: the show
// opens on the loop's first turn), then ends the process with the status
// the run left (see PlayerMain). Never returns.
[[noreturn]] void RunMainForm(bool deferStart);

// The whole program: returns only when the display cannot show the player
// (status 2); otherwise the process ends inside. Exit statuses: 0 a normal
// end or a cancelled dialog, 1 after the action that asks for it, 2 when no
// show could play, 3 when an error ended the window's creation or its loop.
int32_t PlayerMain();

// Ends the process at once with status: the audio device is closed (so a
// recording file ends whole) and the log is flushed first.
[[noreturn]] void EndProcess(int32_t status);
