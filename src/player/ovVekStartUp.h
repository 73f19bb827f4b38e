// Small services the player uses while the process starts and a show is
// found: the display colour-depth check, the log and colour management
// chosen on the command line, blank-separated extension groups, command-line
// queries, the resolution of a show name to an existing file, and the error
// and warning boxes with their caption.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "app/udCommandLine.h"
#include "foundation/ovString.h"
#include "foundation/ovStrings.h"

class TFormServices;

// The program's own file name: the show played when nothing names another.
String& PlayerFileName();
// The extensions of show files, in this order: "exe", "vkshow", "vekav".
const std::vector<String>& ShowFileExtensions();

// ---- Start-up checks and set-up

// False, after a warning box, when the display has fewer than 16 bits per
// pixel.
bool CheckColorDepth();
// The display's bits per pixel (the screen's colour depth unless replaced,
// as tests do).
std::function<int32_t()>& ScreenColorDepthHook();
// The box without owner that CheckColorDepth shows (a plain system box
// unless replaced, as tests do): text, caption, MB_* type.
std::function<void(StringView text, StringView caption, uint32_t type)>& WarningBoxHook();

// The log the switches ask for ("filelog": a file log; else "log": the
// debugger output, standard error here; else the current log stays), its
// start banner, then SetupColorManagement. The sound library's own
// messages go to the log from then on. The file log is besideName when
// that file can be written, else a file of the same name in the per-user
// state folder ($XDG_STATE_HOME, else ~/.local/state); it is made anew at
// each start.
void SetupLogging();
void SetupLogging(TCommandsStorage* store, const String& besideName);
// The file the file log writes to (see SetupLogging).
String FileLogName(const String& besideName);
// Fills the colour-management settings of the show locator from "noicc" and
// "icc".
void SetupColorManagement();
void SetupColorManagement(TCommandsStorage* store);

// ---- Extension groups

// Finds the next word (characters above code 32) starting at position +
// length (0-based; the first call passes 0 and 0); position and length then
// describe it. False when there is none.
bool NextWord(StringView text, int32_t& position, int32_t& length);
// prefix + word for every word of the group, in order.
std::vector<String> SplitExtensionGroup(StringView group, StringView prefix);
// The 0-based index of the name's extension (the whole name when it has no
// dot) among the words of the group, by length and Unicode case folding;
// -1 for an empty extension or one not in the group.
int32_t PlayerExtensionIndex(StringView fileName, StringView group);
// Makes PlayerExtensionIndex the answer of ExtensionIndex (show library).
void InstallPlayerExtensionIndex();
// True when the name's extension (the whole name without a dot) is not
// empty and equals an element, ignoring case.
bool HasExtensionIn(StringView fileName, std::span<const String> extensions);

// ---- Command line

// True when a raw token of the command line (the program's name included)
// is exactly token.
bool HasCommandToken(StringView token);
bool HasCommandToken(TStringList* tokens, StringView token);
// The parameter at index of the switch name (any case); false, value empty,
// when there is none.
bool GetSwitchParam(TCommandsStorage* store, StringView name, int32_t index, String& value);
bool GetCommandParam(StringView name, int32_t index, String& value);
// Where to start: "slide" n gives the slide index n - 1, else "time" n the
// show time n - 1 ms (isTime set); 0 for values that do not parse or are
// not above 0.
int32_t GetStartPosition(TCommandsStorage* store, bool& isTime);

// ---- Show files

// The existing show file a name stands for: the name of a published project
// itself; else the name with the extension "vekav", "vkshow" or "exe" (the
// first that exists), else the "slideshow.dat" of a ".app" bundle of that
// name; else the name unchanged. A relative name is looked for in the
// current folder, then in the program's.
String ResolveShowFile(const String& name);
// Every "/" turned into "\".
String BackslashPath(StringView path);

// ---- Boxes

// The program's file name without folder and extension, then " Error".
String ErrorCaption();
// A box's text as one line on standard error, prefixed "vekplayer: ", for
// whoever started the player from a terminal. Every box below writes it.
void TellTerminal(StringView text);
void ShowWarningBox(StringView text);
// A refused show command (a prohibited program or redirection) is told
// on standard error as the other boxes are, then shows the box it showed
// before.
void InstallProhibitedCommandBox();
// The player's message box (light colours, error icon, one "Ok" button)
// owned by owner; without it (no widgets library) a plain system box.
void ShowErrorBox(TFormServices* owner, StringView text);
