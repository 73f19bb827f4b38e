// Opening a show file the way the player plays it, for the main window and
// for every program that reads, draws or records shows with the player's
// code: the locator of a show file checked as far as its document tells,
// what keeps an opened show from playing (its format version, no slides),
// the one opening sequence that makes a show the current one, with its
// boxes shown by the main window or answered by a caller without a person,
// and that opening where no one is there to answer a box.
#pragma once

#include <cstdint>
#include <functional>

#include "app/ovForms.h"
#include "foundation/SysObj.h"
#include "foundation/ovString.h"
#include "player/ovVekLoader2.h"

// The format versions ("Main"/"minorversion") of a packed show the player
// plays.
inline constexpr int32_t kOldestShowVersion = 33;
inline constexpr int32_t kNewestShowVersion = 34;

// The locator of a show file: a show packed into a file or appended to a
// program (packed; the name as ResolveShowFile gave it), else a project
// document. The show's time line (slide ends that go back are refused) and
// its music's slide list (every slide counted needs its section) are built
// once here, so that an exception on the way is a show that does not open:
// nil, with its text in message. Nil with message empty when the file holds
// no show.
TRef<TVekShowLocator> OpenShowLocator(const String& name, bool packed, String& message);

// True unless the name's extension is "vek" (a project document): the
// tools' way of telling the two kinds of show file apart.
bool IsPackedShowName(StringView fileName);

// -1 when a packed show's format version is older than the player plays,
// 1 when it is newer, 0 when the player plays it.
int32_t CompareShowVersion(const TVekShowLocator& locator);
// The box texts of a version the player does not play (older: compare -1,
// newer: 1), translated.
String ShowVersionText(int32_t compare);

// False for a show without slides: it would play black and never end.
bool ShowHasSlides(TVekShowLocator& locator);
// What the player says of a show without slides.
inline constexpr const char16_t* kNoSlidesText = u"the show has no slides to play";

// What opening a show asks of whoever opens it. The main window shows the
// boxes and the dialog; a caller without a person answers them itself. An
// empty answer is a box not shown (no dialog offered, no password given).
struct TShowOpenAnswers {
  // The owner of the password box.
  TFormServices* Owner = nullptr;
  // A packed show did not open (why: "not found", or the reason): the
  // open-file dialog, whose own opening of the chosen show does everything.
  // True when that show opened; cancelled when no error box is to follow.
  std::function<bool(const String& why, bool& cancelled)> Browse;
  // An error box with its text.
  std::function<void(const String& text)> ErrorBox;
  // The box of a packed show's format version the player does not play
  // (compare as CompareShowVersion gives it).
  std::function<void(int32_t compare)> VersionBox;
  // The password box (see AskShowPassword).
  TInputBoxFunc PasswordBox;
  // Asked last, before the show becomes the current one: false refuses it.
  std::function<bool(TVekShowLocator& locator)> MayPlay;
};

struct TShowOpened {
  // The show, now the current one; nil when it was refused.
  TRef<TVekShowLocator> Locator;
  // The show file it plays as: the name asked for, or for a project
  // document that names the program it was published as ("opt_exefn")
  // that program, which then stands for the project (ExeFN, ProjectPath).
  String FileName;
  // Refused: what keeps it from playing, when the opening knows it in a few
  // words (the opener's message, no slides, the format version).
  String Reason;
};

// The player's opening of a show file: a packed show (its name resolved by
// ResolveShowFile) or a project document; the checks (the packed show's
// format version, slides, the password), the FFmpeg libraries provided for
// it, the show made the current one, and the state of a published
// project. Each refusal shows its box through answers.
TShowOpened OpenPlayerShow(const String& path, bool packed, const TShowOpenAnswers& answers);

// OpenPlayerShow where no one answers a box (the tools): IsPackedShowName
// tells a packed show from a project document; no dialog is offered, no
// password given (a show that asks for one is refused, as the player
// refuses it when its box is cancelled). Nil, with what the player would
// say in message, when the player would not play it.
TRef<TVekShowLocator> OpenShowUnattended(const String& fileName, String& message);
