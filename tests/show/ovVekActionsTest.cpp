// Action texts of show objects: every command of the grammar, letter case,
// blanks, argument cuts that run short, unbalanced parentheses and numbers
// that are not 32-bit integers.
#include "show/ovVekActions.h"

#include <gtest/gtest.h>

#include <string>

namespace in_ovVekActionsTest {

namespace {

// One text with what both parsers must make of it: Word is the number from ParseActionWord, Kind
// and SlideNumber belong to the TVekActionInfo record, and Argument is expected from both.
struct TCase {
  String Text;
  int32_t Word, Kind, SlideNumber;
  String Argument;
};

void ExpectParsed(const TCase& c) {
  const std::string shown = ToUTF8(c.Text);
  // The outputs start with values that no case expects, so a parser that leaves one of them unset
  // on an unknown text is caught.
  int32_t word = -99;
  String argument = u"stale";
  ParseActionWord(c.Text, word, argument);
  EXPECT_EQ(word, c.Word) << shown;
  EXPECT_EQ(argument, c.Argument) << shown;

  // The record is filled with stale values for the same reason: Parse has to set all three fields,
  // also when nothing matches.
  TVekActionInfo info{99, 99, u"stale"};
  TVekActionInfo::Parse(info, c.Text);
  EXPECT_EQ(info.Kind, c.Kind) << shown;
  EXPECT_EQ(info.SlideNumber, c.SlideNumber) << shown;
  EXPECT_EQ(info.Text, c.Argument) << shown;
}

// The words run from 1 to 19, each with a kind of its own, except that 5 and 6 are both
// vak_GotoSlide. Only gotoslide sets a slide number. The other commands with an argument lose
// their quotes, and the letter case inside the argument is kept.
TEST(VekActionsTest, EveryCommandOfTheGrammar) {
  const TCase cases[] = {
      {u"exit", 1, vak_Exit, 0, u""},
      {u"nextslide", 2, vak_NextSlide, 0, u""},
      {u"prevslide", 3, vak_PrevSlide, 0, u""},
      {u"help", 4, vak_Help, 0, u""},
      {u"gotofirstslide", 5, vak_GotoSlide, 0, u""},
      {u"pause", 7, vak_Pause, 0, u""},
      {u"print", 11, vak_Print, 0, u""},
      {u"stop", 14, vak_Stop, 0, u""},
      {u"closedialog", 17, vak_CloseDialog, 0, u""},
      {u"saveslide", 18, vak_SaveSlide, 0, u""},
      {u"changeprinter", 19, vak_ChangePrinter, 0, u""},
      {u"gotoslide(5)", 6, vak_GotoSlide, 5, u"5"},
      {u"openwebsite('http://Example.COM/Path')", 8, vak_OpenWebSite, 0, u"http://Example.COM/Path"},
      {u"writeemail(\"Me@Example.com\")", 9, vak_WriteEmail, 0, u"Me@Example.com"},
      {u"runapp('Tools\\App.exe')", 10, vak_RunApp, 0, u"Tools\\App.exe"},
      {u"runappandexit('App.exe')", 12, vak_RunAppAndExit, 0, u"App.exe"},
      {u"runpresentation('Next.vek')", 13, vak_RunPresentation, 0, u"Next.vek"},
      {u"runpresentationandreturn('Side Show.vek')", 15, vak_RunPresentationAndReturn, 0,
       u"Side Show.vek"},
      {u"opendialog('Options')", 16, vak_OpenDialog, 0, u"Options"},
  };
  for (const TCase& c : cases) ExpectParsed(c);
}

// Letter case is ignored, but blanks are not trimmed. A command with an argument is recognised by
// its name directly followed by "(", so a blank between the two makes the text unknown.
TEST(VekActionsTest, CaseBlanksAndUnknownTexts) {
  const TCase cases[] = {
      {u"NextSlide", 2, vak_NextSlide, 0, u""},
      {u"NEXTSLIDE", 2, vak_NextSlide, 0, u""},
      {u" nextslide", 0, vak_None, 0, u""},
      {u"nextslide ", 0, vak_None, 0, u""},
      {u"nextslide()", 0, vak_None, 0, u""},  // plain commands match the whole text
      {u"next slide", 0, vak_None, 0, u""},
      {u"", 0, vak_None, 0, u""},
      {u"exit\n", 0, vak_None, 0, u""},
      {u"gotoslide", 0, vak_None, 0, u""},   // without "(" it is no command
      {u" gotoslide(5)", 0, vak_None, 0, u""},
      {u"GotoSlide(7)", 6, vak_GotoSlide, 7, u"7"},
      {u"OpenWebSite('HTTP://A.B')", 8, vak_OpenWebSite, 0, u"HTTP://A.B"},
      {u"openwebsite ('x')", 0, vak_None, 0, u""},
      {u"\u00c9xit", 0, vak_None, 0, u""},
      {u"unknown('x')", 0, vak_None, 0, u""},
  };
  for (const TCase& c : cases) ExpectParsed(c);
}

// The argument is what lies between "(" and the last character, and it is kept as text even when
// it is no number. So "gotoslide(12" loses its 2 and jumps to slide 1, while "gotoslide(5" has
// nothing left and gives -1. A sign is accepted; blanks, fractions, exponents and values beyond 32
// bits are not.
TEST(VekActionsTest, SlideNumbersThatAreNotIntegersGiveMinusOne) {
  const TCase cases[] = {
      {u"gotoslide(0)", 6, vak_GotoSlide, 0, u"0"},
      {u"gotoslide(-3)", 6, vak_GotoSlide, -3, u"-3"},
      {u"gotoslide(+12)", 6, vak_GotoSlide, 12, u"+12"},
      {u"gotoslide(2147483647)", 6, vak_GotoSlide, 2147483647, u"2147483647"},
      {u"gotoslide(-2147483648)", 6, vak_GotoSlide, -2147483647 - 1, u"-2147483648"},
      {u"gotoslide(2147483648)", 6, vak_GotoSlide, -1, u"2147483648"},
      {u"gotoslide(99999999999999999999)", 6, vak_GotoSlide, -1, u"99999999999999999999"},
      {u"gotoslide(x)", 6, vak_GotoSlide, -1, u"x"},
      {u"gotoslide(NaN)", 6, vak_GotoSlide, -1, u"NaN"},
      {u"gotoslide(1e39)", 6, vak_GotoSlide, -1, u"1e39"},
      {u"gotoslide(-1e39)", 6, vak_GotoSlide, -1, u"-1e39"},
      {u"gotoslide(2.5)", 6, vak_GotoSlide, -1, u"2.5"},
      {u"gotoslide( 5)", 6, vak_GotoSlide, -1, u" 5"},
      {u"gotoslide($10)", 6, vak_GotoSlide, -1, u"$10"},
      {u"gotoslide()", 6, vak_GotoSlide, -1, u""},
      {u"gotoslide(", 6, vak_GotoSlide, -1, u""},
      // Unbalanced parentheses: the last character is cut whatever it is.
      {u"gotoslide(5", 6, vak_GotoSlide, -1, u""},
      {u"gotoslide(12", 6, vak_GotoSlide, 1, u"1"},
      {u"gotoslide((5)", 6, vak_GotoSlide, -1, u"(5"},
      {u"gotoslide(5))", 6, vak_GotoSlide, -1, u"5)"},
      {u"gotoslide())", 6, vak_GotoSlide, -1, u")"},
  };
  for (const TCase& c : cases) ExpectParsed(c);
}

// For quoted arguments one character is cut in front and two at the end, meant for the quotes and
// the ")". From "abcd)" this leaves "bc", and from "('x'))" it leaves "'x'". With three characters
// or fewer after the "(", nothing is left and the result is empty instead of a failed cut.
TEST(VekActionsTest, ArgumentsTooShortForTheirCutAreEmpty) {
  const TCase cases[] = {
      {u"openwebsite(", 8, vak_OpenWebSite, 0, u""},
      {u"openwebsite('", 8, vak_OpenWebSite, 0, u""},
      {u"openwebsite('')", 8, vak_OpenWebSite, 0, u""},
      {u"openwebsite('a')", 8, vak_OpenWebSite, 0, u"a"},
      {u"openwebsite(a)", 8, vak_OpenWebSite, 0, u""},
      // Quotes are not checked: the cut is by position.
      {u"openwebsite(abcd)", 8, vak_OpenWebSite, 0, u"bc"},
      {u"openwebsite('x'", 8, vak_OpenWebSite, 0, u""},
      {u"openwebsite(('x'))", 8, vak_OpenWebSite, 0, u"'x'"},
      {u"runapp(", 10, vak_RunApp, 0, u""},
      {u"runapp('')", 10, vak_RunApp, 0, u""},
      {u"runappandexit(", 12, vak_RunAppAndExit, 0, u""},
      {u"runpresentationandreturn(''", 15, vak_RunPresentationAndReturn, 0, u""},
      {u"writeemail('a", 9, vak_WriteEmail, 0, u""},
      {u"opendialog('ab')", 16, vak_OpenDialog, 0, u"ab"},
  };
  for (const TCase& c : cases) ExpectParsed(c);
}

TEST(VekActionsTest, LongTextsKeepTheirWholeArgument) {
  // The address is 276 characters long, so an argument cut to 255 or 256 would be noticed.
  const String address = u"http://example.com/" + String(257, u'Q');
  ExpectParsed({u"openwebsite('" + address + u"')", 8, vak_OpenWebSite, 0, address});
  // Round brackets are needed: with braces this would be a string of two characters instead of 257
  // nines. As a number it is far too large, so the slide is -1 while the text stays complete.
  const String digits(257, u'9');
  ExpectParsed({u"gotoslide(" + digits + u")", 6, vak_GotoSlide, -1, digits});
  ExpectParsed({String(257, u'x'), 0, vak_None, 0, u""});
  // Characters beyond the BMP stay whole in the argument.
  ExpectParsed({u"runapp('\U0001F600.exe')", 10, vak_RunApp, 0, u"\U0001F600.exe"});
}

// The fields are compared one by one because the records are not equal as a whole: the jump keeps
// "0" as its text, while the first has none.
TEST(VekActionsTest, GotoFirstSlideIsAJumpToSlideZero) {
  TVekActionInfo first, jump;
  TVekActionInfo::Parse(first, u"gotofirstslide");
  TVekActionInfo::Parse(jump, u"gotoslide(0)");
  EXPECT_EQ(first.Kind, jump.Kind);
  EXPECT_EQ(first.SlideNumber, jump.SlideNumber);
  EXPECT_EQ(first.Text, u"");
}

TEST(VekActionsTest, UnknownTextResetsToTheEmptyRecord) {
  TVekActionInfo info;
  // Fills kind and text first, so that the second Parse has something to clear. The check after it
  // makes sure the record really differed from the empty one.
  TVekActionInfo::Parse(info, u"runapp('a.exe')");
  EXPECT_NE(info, EmptyActionInfo());
  TVekActionInfo::Parse(info, u"whatever");
  EXPECT_EQ(info, EmptyActionInfo());
  EXPECT_EQ(EmptyActionInfo().Kind, vak_None);
  EXPECT_EQ(EmptyActionInfo().SlideNumber, 0);
  EXPECT_TRUE(EmptyActionInfo().Text.empty());
}

}  // namespace

}  // namespace in_ovVekActionsTest
