// Opening a show file the way the player plays it, for the main window and
// for every program that reads, draws or records shows with the player's
// code: the locator of a show file checked as far as its document tells,
// what keeps an opened show from playing (its format version, no slides),
// and, where no one is there to answer a box, the whole opening with the
// refusal as a text.
#pragma once

#include <cstdint>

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

// The whole opening of a show file where no one answers a box (the tools):
// IsPackedShowName tells a packed show from a project document; then the
// checks of the player's main window (the version of a packed show,
// slides, the password: a show that asks for one is refused, as the player
// refuses it when its box is not answered), the FFmpeg libraries provided
// for it, and the show made the current one (its colour management and
// colour tables). Nil, with what the player would say in message, when the
// player would not play it.
TRef<TVekShowLocator> OpenShowUnattended(const String& fileName, String& message);
