// Click actions of show objects: the "Action" text of an object ("nextslide",
// "gotoslide(3)", "openwebsite('http://...')") parsed into the record the
// player performs. Only parsing lives here; the player carries actions out.
#pragma once

#include <cstdint>

#include "foundation/ovString.h"

// Kinds of TVekActionInfo, as the player reads them.
enum : int32_t {
  vak_None = 0,
  vak_Exit = 1,
  vak_PrevSlide = 2,
  vak_NextSlide = 3,
  vak_Help = 4,
  vak_Pause = 5,
  vak_Print = 6,
  vak_GotoSlide = 7,  // SlideNumber, 0 is the first slide
  vak_OpenWebSite = 8,
  vak_WriteEmail = 9,
  vak_RunApp = 10,
  vak_RunAppAndExit = 11,
  vak_RunPresentation = 12,
  vak_Stop = 13,
  vak_RunPresentationAndReturn = 14,
  vak_OpenDialog = 15,
  vak_CloseDialog = 16,
  vak_SaveSlide = 17,
  vak_ChangePrinter = 18,
};

struct TVekActionInfo {
  int32_t Kind = vak_None;
  // Target of a slide jump: the "gotoslide(" argument (-1 when it is not a
  // 32-bit integer), 0 for "gotofirstslide"; 0 for other kinds.
  int32_t SlideNumber = 0;
  // The argument of a command that takes one, letter case kept.
  String Text;

  // Fills info from an action text; an unknown text gives the empty record.
  static void Parse(TVekActionInfo& info, StringView text);

  friend bool operator==(const TVekActionInfo&, const TVekActionInfo&) = default;
};

// The record with no action, to reset with.
const TVekActionInfo& EmptyActionInfo();

// Recognises the command of an action text: word is its internal number (0
// when unknown) and argument the text cut out for commands that take one.
// Commands are matched without regard to case and without trimming: a
// plain command must be the whole text, a command ending in "(" its
// beginning. The argument is the text between "(" and the final ")" for
// "gotoslide(", and for the other commands what stands between one
// character after "(" and the last two characters (the quotes and ")").
void ParseActionWord(StringView text, int32_t& word, String& argument);
