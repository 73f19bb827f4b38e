// The command line: tokens, the switch store, and a real child process whose
// arguments hold blanks, non-ASCII characters and an empty argument.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/udCommandLine.h"
#include "common/ChildProcess.h"
#include "platform/win32/winPaths.h"

namespace in_udCommandLineTest {

namespace {

std::vector<String> Tokens(StringView text) {
  TRef<TStringList> list = MakeRef<TStringList>();
  ParseCommandLine(text, list.Get(), nullptr);
  std::vector<String> out;
  for (int32_t i = 0; i < list->GetCount(); ++i) out.push_back(list->Get(i));
  return out;
}

TRef<TCommandsStorage> Store(StringView text) {
  TRef<TCommandsStorage> store = MakeRef<TCommandsStorage>();
  ParseCommandLine(text, nullptr, store.Get());
  return store;
}

std::vector<String> Params(TCommandsStorage& store, StringView name) {
  std::vector<String> out;
  TCommand* command = store.Find(name);
  if (!command) return {u"<absent>"};
  for (int32_t i = 0; i < command->ParamCount(); ++i) out.push_back(command->GetParam(i)->Text);
  return out;
}

struct TokenCase {
  const char16_t* Text;
  std::vector<String> Expected;
};

TEST(CommandLineTokens, SplitAndUnquote) {
  const TokenCase cases[] = {
      {u"", {}},
      {u" \t\r\n ", {}},
      {u"prog.exe -LOG -display 2", {u"prog.exe", u"-LOG", u"-display", u"2"}},
      // Every character below 33 separates, not only space and tab.
      {u"a\tb\x01" u"c\nd\x1F" u"e", {u"a", u"b", u"c", u"d", u"e"}},
      {u"-file \"C:\\My Shows\\a b.vek\" next", {u"-file", u"C:\\My Shows\\a b.vek", u"next"}},
      {u"x\"a b\"y", {u"xa by"}},
      {u"\"a\"\"b\"", {u"ab"}},
      // An open quote runs to the end of the line.
      {u"a \"open quote  rest\tof line", {u"a", u"open quote  rest\tof line"}},
      // Tokens made only of quotes become empty but keep their place.
      {u"\"\" x \"\"\"", {u"", u"x", u""}},
      // The backslash is an ordinary character.
      {u"C:\\dir\\ \"back\\\"slash", {u"C:\\dir\\", u"back\\slash"}},
      // A non-breaking space (160) is no blank.
      {u"\u00E9 \u00A0x \U0001D11E", {u"\u00E9", u"\u00A0x", u"\U0001D11E"}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Tokens(c.Text), c.Expected) << ToUTF8(c.Text);
  }
}

TEST(CommandLineStore, SwitchesAndParameters) {
  TRef<TCommandsStorage> store = Store(u"prog.exe -LOG -display 2");
  EXPECT_EQ(Params(*store, u""), std::vector<String>{u"prog.exe"});
  ASSERT_NE(store->Find(u"log"), nullptr);
  EXPECT_EQ(store->Find(u"log")->ParamCount(), 0);
  TCommand* display = store->Find(u"display");
  ASSERT_NE(display, nullptr);
  ASSERT_EQ(display->ParamCount(), 1);
  EXPECT_EQ(display->GetParam(0)->AsInteger(-1), 2);
  EXPECT_EQ(display->GetParam(1), nullptr);
  EXPECT_EQ(display->GetParam(-1), nullptr);
  // Names are case-insensitive; the name asked for is lowered too.
  EXPECT_EQ(store->Find(u"DISPLAY"), display);
  EXPECT_EQ(store->Find(u"cover"), nullptr);
}

TEST(CommandLineStore, FilingRules) {
  struct Case {
    const char16_t* Text;
    const char16_t* Switch;
    std::vector<String> Expected;  // {"<absent>"} when the switch is not filed
  } cases[] = {
      {u"prog.exe show.vek", u"", {u"prog.exe", u"show.vek"}},
      {u"-a 1 -b 2 -a 3", u"a", {u"1", u"3"}},
      {u"-a 1 -b 2 -a 3", u"b", {u"2"}},
      {u"-a 1 -b 2 -a 3", u"", {u"<absent>"}},
      // Parameters keep their case; names do not.
      {u"-Cover Big.PNG -COVER x", u"cover", {u"Big.PNG", u"x"}},
      // A lone dash selects the empty-named switch again.
      {u"p -a 1 - 2", u"", {u"p", u"2"}},
      {u"p -a 1 - 2", u"a", {u"1"}},
      // Empty tokens are not filed; the switch exists without parameters.
      {u"-a \"\" \"\"\"", u"a", {}},
      {u"\"\" x", u"", {u"x"}},
      {u"-file \"/tmp/a b/c.vek\"", u"file", {u"/tmp/a b/c.vek"}},
  };
  for (const Case& c : cases) {
    TRef<TCommandsStorage> store = Store(c.Text);
    EXPECT_EQ(Params(*store, c.Switch), c.Expected) << ToUTF8(c.Text) << " / " << ToUTF8(c.Switch);
  }
}

TEST(CommandLineStore, EmptyLineGivesEmptyStoreAndLookupsCreateNothing) {
  TRef<TCommandsStorage> store = Store(u"  ");
  for (const char16_t* name : {u"", u"log", u"display"}) {
    EXPECT_EQ(store->Find(name), nullptr);
    EXPECT_EQ(store->Find(name), nullptr);
  }
  for (int32_t i = 0; i < store->BucketCount(); ++i) {
    if (THashItem* bucket = store->Bucket(i)) {
      EXPECT_EQ(bucket->Oldest, nullptr);
    }
  }
  EXPECT_EQ(store->BucketCount(), 251);
}

TEST(CommandLineStore, AsIntegerFallsBackToTheDefault) {
  struct Case {
    const char16_t* Text;
    int32_t Expected;
  } cases[] = {{u"2", 2},     {u"-7", -7},      {u"+12", 12},         {u"", 99},
               {u"x", 99},    {u"2x", 99},      {u"2147483647", 2147483647},
               {u"2147483648", 99}, {u"-2147483648", INT32_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(TCommandItem(c.Text).AsInteger(99), c.Expected) << ToUTF8(c.Text);
  }
}

TEST(CommandLineStore, FreeingTheStoreFreesEveryParameter) {
  const int64_t before = LiveObjectCount();
  {
    TRef<TCommandsStorage> store = Store(u"a b -c d e -f -c g");
    EXPECT_GT(LiveObjectCount(), before + 7);
  }
  EXPECT_EQ(LiveObjectCount(), before);
}

// A real process: the system hands over the arguments, the platform builds
// the command line from them, and the splitting must give them back.
TEST(CommandLineProcess, ArgumentsWithBlanksAndNonAsciiSurvive) {
  const std::string path = "/tmp/My Shows/\xC3\xBCn\xC3\xAF \xE2\x9C\x93 \xF0\x9D\x84\x9E.vek";
  TChildProcess child;
  const std::vector<std::string> args{"probe with blank", "-file", path, "-Display", "2", "", "Plain"};
  ASSERT_TRUE(child.Start(OV_CMDLINE_PROBE, args));
  std::vector<std::string> tokens, empty, file, display;
  std::string program;
  for (const std::string& line : child.ReadLines()) {
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "token") tokens.push_back(value);
    if (key == "param-") empty.push_back(value);
    if (key == "param-file") file.push_back(value);
    if (key == "param-display") display.push_back(value);
    if (key == "program") program = value;
  }
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(tokens, args);
  EXPECT_EQ(empty, std::vector<std::string>{"probe with blank"});
  EXPECT_EQ(file, std::vector<std::string>{path});
  EXPECT_EQ(display, (std::vector<std::string>{"2", "Plain"}));
  char real[PATH_MAX];
  ASSERT_NE(realpath(OV_CMDLINE_PROBE, real), nullptr);
  EXPECT_EQ(program, ToUTF8(win32::LinuxToWinPath(real)));
}

// An odd quote or a control character inside one argument must not merge it
// with the arguments after it (the quote marks themselves are dropped).
TEST(CommandLineProcess, QuotesAndControlCharactersStayInsideTheirArgument) {
  TChildProcess child;
  const std::vector<std::string> args{"x\"y", "after", "a\tb", "last"};
  ASSERT_TRUE(child.Start(OV_CMDLINE_PROBE, args));
  std::vector<std::string> tokens;
  for (const std::string& line : child.ReadLines())
    if (line.rfind("token=", 0) == 0) tokens.push_back(line.substr(6));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(tokens, (std::vector<std::string>{"xy", "after", "a\tb", "last"}));
}

}  // namespace

}  // namespace in_udCommandLineTest
