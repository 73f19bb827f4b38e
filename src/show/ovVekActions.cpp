#include "show/ovVekActions.h"

#include <utility>

#include "foundation/ovStringUtils.h"
#include "foundation/udStringUtils.h"

namespace {

struct TCommand {
  StringView Text;
  int32_t Word;
  int32_t Kind;
  // Commands with an argument: 0-based start of the argument and the
  // characters cut at the end.
  int32_t From = 0, Drop = 0;
};

// Whole-text commands, then prefix commands in the order they are tried: a
// shorter prefix first, so "runapp(" is tried before "runappandexit(".
constexpr TCommand kPlainCommands[] = {
    {u"exit", 1, vak_Exit},
    {u"nextslide", 2, vak_NextSlide},
    {u"prevslide", 3, vak_PrevSlide},
    {u"help", 4, vak_Help},
    {u"gotofirstslide", 5, vak_GotoSlide},
    {u"pause", 7, vak_Pause},
    {u"print", 11, vak_Print},
    {u"stop", 14, vak_Stop},
    {u"closedialog", 17, vak_CloseDialog},
    {u"saveslide", 18, vak_SaveSlide},
    {u"changeprinter", 19, vak_ChangePrinter},
};

constexpr int32_t kGotoSlideWord = 6;

constexpr TCommand kArgumentCommands[] = {
    {u"gotoslide(", kGotoSlideWord, vak_GotoSlide, 10, 1},
    {u"openwebsite(", 8, vak_OpenWebSite, 13, 2},
    {u"writeemail(", 9, vak_WriteEmail, 12, 2},
    {u"runapp(", 10, vak_RunApp, 8, 2},
    {u"runappandexit(", 12, vak_RunAppAndExit, 15, 2},
    {u"runpresentation(", 13, vak_RunPresentation, 17, 2},
    {u"runpresentationandreturn(", 15, vak_RunPresentationAndReturn, 26, 2},
    {u"opendialog(", 16, vak_OpenDialog, 12, 2},
};

const TCommand* FindCommand(int32_t word) {
  for (const TCommand& c : kPlainCommands)
    if (c.Word == word) return &c;
  for (const TCommand& c : kArgumentCommands)
    if (c.Word == word) return &c;
  return nullptr;
}

}  // namespace

void ParseActionWord(StringView text, int32_t& word, String& argument) {
  word = 0;
  argument.clear();
  // Simple case mappings keep every code unit in place, so positions in the
  // lower-cased text are positions in the text.
  const String lower = LowerCaseW(text);
  for (const TCommand& c : kPlainCommands)
    if (lower == c.Text) {
      word = c.Word;
      return;
    }
  for (const TCommand& c : kArgumentCommands)
    if (StringView(lower).starts_with(c.Text)) {
      word = c.Word;
      const int64_t count = static_cast<int64_t>(text.size()) - c.From - c.Drop;
      if (count > 0) argument = String(text.substr(static_cast<size_t>(c.From), static_cast<size_t>(count)));
      return;
    }
}

void TVekActionInfo::Parse(TVekActionInfo& info, StringView text) {
  int32_t word;
  String argument;
  ParseActionWord(text, word, argument);
  info = TVekActionInfo();
  const TCommand* command = FindCommand(word);
  if (!command) return;
  info.Kind = command->Kind;
  if (word == kGotoSlideWord) info.SlideNumber = StrToIntDefW(argument, -1);
  info.Text = std::move(argument);
}

const TVekActionInfo& EmptyActionInfo() {
  static const TVekActionInfo empty;
  return empty;
}
