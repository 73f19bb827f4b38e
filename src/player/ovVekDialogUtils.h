// Two services the main window asks for: the show's password before it
// plays, and printing the current slide picture.
//
// The password: a show whose "Main" option "opt_usepass" is set asks for it
// in the input box (InputBoxHook, app/ovForms.h, unless the caller answers
// with its own) with its masked entry, and plays only when the entry equals
// "opt_pass" exactly. Entries are never written to any log.
//
// Printing: the slide picture is written as a BMP file named by a new GUID
// into a temporary folder of this process (made on the first print, kept for
// the run) and handed to the shell's "print" verb (lp on Linux; the print
// server converts the picture). The print server's image filters read
// 24-bit BMP files but not 16- or 32-bit ones, so pictures of those widths
// are written as 24-bit colour. The file stays in the folder, which outlives
// the process (the print service may still be reading it) and is removed by
// the next start.
//
// GUI thread only.
#pragma once

#include "app/ovForms.h"
#include "foundation/ovString.h"

class TFormServices;
class TIniFile;
class TImage;

// The password a show that asks for one but stores none must be given (a
// setting). Its default is the built-in text of 57 characters.
String& ShowPasswordDefault();
const String& BuiltInShowPassword();

// False when there is no show document (the locator's document); otherwise
// not AskShowPassword.
bool CheckShowPassword(TFormServices* owner, TIniFile* document, const TInputBoxFunc& box = InputBoxHook());

// True when the show must not play: it asks for a password and the box
// (the player's input box unless another is given) was cancelled (or there
// is none), or the entry differs from the show's "opt_pass" (also when that
// value is not valid UTF-8: no entry can equal it). A nil document is an
// assertion failure.
bool AskShowPassword(TFormServices* owner, TIniFile* document, const TInputBoxFunc& box = InputBoxHook());

// Prints the full-size bitmap of picture; nothing without a picture. A
// failure (no folder, no file, no print service) prints nothing and shows
// nothing; it is logged.
void PrintSlideBitmap(TFormServices* owner, TImage* picture);

// The folder of the print files with a trailing backslash; empty until the
// first print makes it.
const String& PrintFolder();
// Forgets the folder, so that the next print makes a new one (tests, whose
// temporary folders are removed between cases).
void ResetPrintFolder();
