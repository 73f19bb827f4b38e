/*
 * These tests drive the player's start-up helpers: picking a file by extension, reading switches,
 * finding the show file, warning boxes, colour management and logging. Command-line cases are
 * parsed into a storage first, and the helpers then read their switches from it. Much of what the
 * helpers use is process-wide, such as hooks, file names, the current folder, the log and
 * environment variables, so a test that changes such state puts it back before the next one runs.
 * Boxes and the screen's depth are replaced through hooks, which lets the tests check texts and
 * captions with no window shown.
 */
#include "player/ovVekStartUp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/winShellCommands.h"
#include "forms/ovFormServices.h"
#include "foundation/udFileUtils.h"
#include "foundation/udLog.h"
#include "imaging/lcms2.h"
#include "player/ovVekLoader2.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVekUtils.h"

namespace in_ovVekStartUpTest {

namespace {

using showfiles_test::ShowTempDir;

// Only the storage is filled; the token list is passed as null. The text starts directly with
// switches or parameters, with no program name before them, so a leading word counts as a
// parameter that belongs to no switch.
TRef<TCommandsStorage> Store(const char16_t* commandLine) {
  TRef<TCommandsStorage> store = MakeRef<TCommandsStorage>();
  ParseCommandLine(commandLine, nullptr, store.Get());
  return store;
}

// Binary mode keeps the byte-order mark and line ends as they are on disk. A file that cannot be
// opened gives an empty string, so a search in it finds nothing.
std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- Extension groups

TEST(StartUp, SplitExtensionGroupSkipsEveryRunOfBlanks) {
  const struct {
    const char16_t* group;
    std::vector<String> words;
  } cases[] = {
      {u"tif tiff webp", {u".tif", u".tiff", u".webp"}},
      {u"  tif\t\ttiff \r\n webp  ", {u".tif", u".tiff", u".webp"}},
      {u"", {}},
      {u" \t\r\n", {}},
      {u"x", {u".x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitExtensionGroup(c.group, u"."), c.words) << ToUTF8(c.group);
  // The prefix is put before each word as given; an empty one leaves the bare words.
  EXPECT_EQ(SplitExtensionGroup(u"a b", u""), (std::vector<String>{u"a", u"b"}));

  // Position and length are both input and output: the search goes on at position + length, so the
  // pair must start at 0, 0 and be handed back untouched. Here the first call gives 0 and 2; the
  // second starts at 2, skips the blank, the control character and the blank, and stops at 5 with
  // length 3; the third starts at 8, the end, and reports length 0.
  int32_t position = 0, length = 0;
  ASSERT_TRUE(NextWord(u"ab \x01 cde", position, length));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(length, 2);
  ASSERT_TRUE(NextWord(u"ab \x01 cde", position, length));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(length, 3);
  EXPECT_FALSE(NextWord(u"ab \x01 cde", position, length));
  EXPECT_EQ(length, 0);
}

TEST(StartUp, ExtensionIndexComparesExtensionsOrWholeNames) {
  // The hook is global, so a destructor clears it, which also happens when a test is left early.
  struct TRestore {
    ~TRestore() { ExtensionIndexHook() = nullptr; }
  } restore;
  InstallPlayerExtensionIndex();
  const struct {
    const char16_t* name;
    const char16_t* group;
    int32_t index;
  } cases[] = {
      {u"photo.TIFF", u"tif tiff webp", 1},
      {u"tiff", u"tif tiff webp", 1},           // no dot: the whole name
      {u"photo.", u"tif tiff webp", -1},        // an empty extension
      {u"", u"tif tiff webp", -1},
      {u"a.png", u"tif tiff webp", -1},
      {u"a.webp", u"tif\ttiff\r\nwebp", 2},     // any blank separates
      {u"C:\\dir.tif\\name", u"tif name", -1},  // the dot of a folder is no extension
      {u"a.ti", u"tif tiff", -1},               // lengths must match
      {u"x.\u00C4\u00D6", u"ab \u00E4\u00F6", 1},  // Unicode case folding
      {u"a.tif", u"", -1},
  };
  // Each case runs twice, once directly and once through the general function that the installed
  // hook serves, so both paths must agree. The result is the zero-based place of the word in the
  // group, or -1. In the folder case the name has no extension of its own, and the full path is
  // not equal to the word "name" either.
  for (const auto& c : cases) {
    EXPECT_EQ(PlayerExtensionIndex(c.name, c.group), c.index) << ToUTF8(c.name) << " in " << ToUTF8(c.group);
    EXPECT_EQ(ExtensionIndex(c.name, c.group), c.index) << ToUTF8(c.name);
  }
}

TEST(StartUp, HasExtensionInIgnoresCase) {
  const std::vector<String>& shows = ShowFileExtensions();
  EXPECT_EQ(shows, (std::vector<String>{u"exe", u"vkshow", u"vekav"}));
  const struct {
    const char16_t* name;
    bool has;
  } cases[] = {{u"Z:\\a\\show.EXE", true}, {u"show.VkShow", true}, {u"vekav", true},
               {u"show.vek", false},       {u"show.", false},      {u"", false}};
  // A name without a dot is compared whole, so "vekav" matches by itself, while "show.vek" does
  // not match the longer "vekav".
  for (const auto& c : cases) EXPECT_EQ(HasExtensionIn(c.name, shows), c.has) << ToUTF8(c.name);
}

// ---- Command line

TEST(StartUp, StartPositionComesFromSlideThenTime) {
  const struct {
    const char16_t* commandLine;
    int32_t position;
    bool isTime;
  } cases[] = {
      {u"", 0, false},
      {u"-slide 0", 0, false},
      {u"-slide -3", 0, false},
      {u"-slide x", 0, false},
      {u"-slide 3", 2, false},
      {u"-SLIDE 3", 2, false},
      {u"-time 5000", 4999, true},
      {u"-time abc", 0, true},
      {u"-slide x -time 5000", 0, false},  // "slide" alone counts
      {u"-slide -time 10", 9, true},        // "slide" without a parameter does not
      {u"-slide 99999999999", 0, false},
  };
  for (const auto& c : cases) {
    // The flag starts as the opposite of the expected value, so the check passes only if the
    // function really writes it.
    bool isTime = !c.isTime;
    // Positions on the command line count from 1 and the result from 0, so "-slide 3" gives 2 and
    // "-time 5000" gives 4999. Zero, negative, non-numeric and too large slide numbers all end at
    // 0, the start of the show.
    EXPECT_EQ(GetStartPosition(Store(c.commandLine).Get(), isTime), c.position) << ToUTF8(c.commandLine);
    EXPECT_EQ(isTime, c.isTime) << ToUTF8(c.commandLine);
  }
}

TEST(StartUp, SwitchParametersAndWholeTokens) {
  TRef<TCommandsStorage> store = Store(u"show.vek -ICC AdobeRGB second -nomouse");
  // The old text shows that a failed lookup empties the value instead of leaving it alone.
  String value = u"old";
  // Parameters of a switch are numbered from 0 and run up to the next switch: "AdobeRGB" is 0,
  // "second" is 1, and 2 does not exist because "-nomouse" begins a new switch. Switch names
  // ignore case.
  EXPECT_TRUE(GetSwitchParam(store.Get(), u"Icc", 1, value));
  EXPECT_EQ(value, u"second");
  EXPECT_FALSE(GetSwitchParam(store.Get(), u"icc", 2, value));
  EXPECT_EQ(value, u"");
  value = u"old";
  EXPECT_FALSE(GetSwitchParam(store.Get(), u"nomouse", 0, value));
  EXPECT_EQ(value, u"");
  // The empty switch name stands for the words before the first switch.
  EXPECT_TRUE(GetSwitchParam(store.Get(), u"", 0, value));
  EXPECT_EQ(value, u"show.vek");

  TRef<TStringList> tokens = MakeRef<TStringList>();
  ParseCommandLine(u"\"Z:\\a b\\player.exe\" -startup x", tokens.Get(), nullptr);
  // Tokens keep their dash and lose their quotes, and they are compared whole and with case. This
  // differs from the switch lookup above, where the case of the name does not matter.
  EXPECT_TRUE(HasCommandToken(tokens.Get(), u"-startup"));
  EXPECT_TRUE(HasCommandToken(tokens.Get(), u"Z:\\a b\\player.exe"));
  EXPECT_FALSE(HasCommandToken(tokens.Get(), u"-Startup"));
  EXPECT_FALSE(HasCommandToken(tokens.Get(), u"startup"));
  EXPECT_FALSE(HasCommandToken(tokens.Get(), u"-start"));
  // The process's own command line holds the program's name.
  ASSERT_GT(CommandTokens()->GetCount(), 0);
  EXPECT_TRUE(HasCommandToken(CommandTokens()->Get(0)));
}

// ---- Show files

TEST(StartUp, ResolveShowFileTakesTheFirstExistingCandidate) {
  ShowTempDir dir;
  dir.Write("both.exe", "program");
  dir.Write("both.vekav", "show");
  dir.Write("exeonly.exe", "program");
  dir.Write("plain.vkshow", "show");
  dir.Write("three.exe", "program");
  dir.Write("three.vkshow", "show");
  dir.Write("three.vekav", "show");
  dir.Write("bundle.app/Contents/Resources/slideshow.dat", "show");
  dir.Write("empty.app/Contents/readme", "nothing");
  const struct {
    const char* name;
    const char* result;
  } cases[] = {
      {"both.exe", "both.vekav"},  // the show beside the program comes first
      {"exeonly.exe", "exeonly.exe"},
      {"plain", "plain.vkshow"},
      {"plain.exe", "plain.vkshow"},
      {"three.vkshow", "three.vekav"},
      {"bundle.exe", "bundle.app\\Contents\\Resources\\slideshow.dat"},
      {"bundle.app", "bundle.app\\Contents\\Resources\\slideshow.dat"},
      {"empty.exe", "empty.exe"},
      {"nothing.vek", "nothing.vek"},
  };
  for (const auto& c : cases) {
    const String folder = IncludeTrailingBackslash(dir.Win());
    // The extension given does not decide the result. With all three files present, "three.vkshow"
    // still gives "three.vekav", since .vekav is tried before .vkshow. A bundle folder counts only
    // if it holds the slideshow.dat, so "empty.exe" comes back unchanged, as does a name for which
    // nothing is found.
    EXPECT_EQ(ResolveShowFile(folder + FromUTF8(c.name)), folder + FromUTF8(c.result)) << c.name;
  }

  // A published project's executable name stays as it is.
  ExeFN() = dir.Win("both.exe");
  // Both globals are needed for this exception: the name must equal the executable's, ignoring
  // case, while a project path is set. Clearing the project path alone brings the normal search
  // back, as the next check shows.
  ProjectPath() = dir.Win("project.vek");
  EXPECT_EQ(ResolveShowFile(dir.Win("BOTH.exe")), dir.Win("BOTH.exe"));
  ProjectPath().clear();
  // The candidate keeps the name's spelling; the file is found in any case.
  EXPECT_EQ(ResolveShowFile(dir.Win("BOTH.exe")), dir.Win("BOTH.vekav"));
  ExeFN().clear();

  // A relative name is looked for in the current folder.
  const String previous = GetCurrentDirEx(false);
  ASSERT_TRUE(SetCurrentDirEx(dir.Win()));
  EXPECT_EQ(ResolveShowFile(u"both.exe"), dir.Win("both.vekav"));
  EXPECT_EQ(ResolveShowFile(u"nothing.exe"), u"nothing.exe");
  SetCurrentDirEx(previous);

  // Slashes are swapped one for one and doubled ones are not merged, so "//" becomes two
  // backslashes.
  EXPECT_EQ(BackslashPath(u"a/b\\c//d"), u"a\\b\\c\\\\d");
}

TEST(StartUp, ResolveShowFileFindsARelativeNameBesideTheProgram) {
  struct TRestore {
    ~TRestore() { PlayerFileName() = ProgramFileName(); }
  } restore;
  ShowTempDir dir;
  dir.Write("prog/show.vekav", "show");
  dir.Write("cwd/other.vkshow", "show");
  dir.Write("cwd/show.vkshow", "show in the current folder");
  // Only the folder of this name matters for the search; no file called "player" is written there.
  PlayerFileName() = dir.Win("prog/player");
  const String previous = GetCurrentDirEx(false);
  ASSERT_TRUE(SetCurrentDirEx(dir.Win("cwd")));
  // The results are collected first and checked after the folder is set back. The first one shows
  // that the folder outranks the extension: show.vkshow in the current folder wins over show.vekav
  // beside the program, although .vekav comes first within one folder.
  const String first = ResolveShowFile(u"show.exe");
  const String second = ResolveShowFile(u"other");
  // With this file gone the current folder has no candidate left, so the same name now leads to
  // the program's folder.
  std::filesystem::remove(dir.Linux("cwd/show.vkshow"));
  const String third = ResolveShowFile(u"show.exe");
  SetCurrentDirEx(previous);
  EXPECT_EQ(first, dir.Win("cwd/show.vkshow"));  // the current folder first
  EXPECT_EQ(second, dir.Win("cwd/other.vkshow"));
  EXPECT_EQ(third, dir.Win("prog/show.vekav"));  // then the program's
}

// ---- Start-up checks and boxes

TEST(StartUp, ColourDepthBelowSixteenBitsWarns) {
  struct TRestore {
    ~TRestore() {
      ScreenColorDepthHook() = nullptr;
      WarningBoxHook() = nullptr;
      PlayerFileName() = ProgramFileName();
    }
  } restore;
  PlayerFileName() = u"Z:\\opt\\Vek Player.exe";
  const struct {
    int32_t depth;
    bool ok;
  } cases[] = {{1, false}, {8, false}, {15, false}, {16, true}, {24, true}, {32, true}};
  for (const auto& c : cases) {
    int32_t boxes = 0;
    // The hooks capture the loop's case and counter by reference. They are therefore set again on
    // every pass and replaced after the loop, before anything could call them with those variables
    // gone.
    ScreenColorDepthHook() = [&] { return c.depth; };
    WarningBoxHook() = [&](StringView text, StringView caption, uint32_t type) {
      ++boxes;
      EXPECT_EQ(text, u"Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.");
      EXPECT_EQ(caption, u"Vek Player Error");
      EXPECT_EQ(type, 0x30u);  // the warning icon
    };
    EXPECT_EQ(CheckColorDepth(), c.ok) << c.depth;
    // The limit is 16 bits: 15 still warns exactly once, 16 shows no box.
    EXPECT_EQ(boxes, c.ok ? 0 : 1) << c.depth;
  }
  // The screen of the platform layer has a true-colour depth.
  ScreenColorDepthHook() = nullptr;
  WarningBoxHook() = [](StringView, StringView, uint32_t) { ADD_FAILURE() << "no warning expected"; };
  EXPECT_TRUE(CheckColorDepth());
}

TEST(StartUp, ErrorBoxUsesThePlayersOwnBoxInLightColours) {
  struct TRestore {
    ~TRestore() {
      FrameMessageBoxHook() = nullptr;
      PlayerFileName() = ProgramFileName();
      CurrentColorScheme = 1;
    }
  } restore;
  // Only the last extension is dropped for the caption, so "show.player.exe" keeps "show.player".
  PlayerFileName() = u"Z:\\opt\\show.player.exe";
  EXPECT_EQ(ErrorCaption(), u"show.player Error");
  PlayerFileName() = u"Z:\\opt\\player";
  EXPECT_EQ(ErrorCaption(), u"player Error");

  CurrentColorScheme = 1;
  // A made-up address that is only compared, never read through, to show that the owner is passed
  // on to the box unchanged.
  auto* owner = reinterpret_cast<TFormServices*>(uintptr_t(0x1000));
  int32_t calls = 0;
  FrameMessageBoxHook() = [&](TFormServices* o, StringView text, StringView caption,
                              const std::vector<String>& buttons, uint8_t icon) {
    ++calls;
    EXPECT_EQ(o, owner);
    EXPECT_EQ(text, u"Slide-show File Damaged");
    EXPECT_EQ(caption, u"player Error");
    EXPECT_EQ(buttons, std::vector<String>{u"Ok"});
    EXPECT_EQ(icon, 1);
    // The scheme was set to 1 before the call, so a 0 here shows that the switch to light colours
    // happens before the box opens.
    EXPECT_EQ(CurrentColorScheme, 0);
    return 0;
  };
  ShowErrorBox(owner, u"Slide-show File Damaged");
  EXPECT_EQ(calls, 1);
}

// A refused show command: the box it showed before, and its text as one
// line on standard error.
TEST(StartUp, ARefusedShowCommandShowsItsBoxAndSaysSoOnStandardError) {
  std::vector<String> boxes;
  std::vector<win32::HWND> owners;
  // The recording notice must be set before the box is installed, because the installed one passes
  // the call on to the notice it replaces. In the other order the recorder would take its place
  // and no line would reach standard error.
  const TProhibitedCommandNotice saved = SetProhibitedCommandNotice([&](win32::HWND owner, const String& text) {
    boxes.push_back(text);
    owners.push_back(owner);
  });
  InstallProhibitedCommandBox();
  testing::internal::CaptureStderr();
  // The second command, after the comma, is the prohibited one. The call returns 0 and gives a
  // single notice for the whole line, with the owner window 7 passed through.
  EXPECT_EQ(RunCommandLine(u"viewer.exe talk.pdf, cmd /c del x", u"", 7), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  SetProhibitedCommandNotice(saved);
  EXPECT_EQ(err, "vekplayer: Command line contains prohibited command and will not be performed.\n");
  EXPECT_EQ(boxes, std::vector<String>{kProhibitedCommandText});
  EXPECT_EQ(owners, std::vector<win32::HWND>{7});
}

// ---- Log and colour management from the command line

struct SettingsGuard {
  // The members take their values when the guard is constructed, so it must be declared before a
  // test changes the reader or the environment.
  TDisplayICCReader reader = DisplayICCReaderHook();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied because setenv may make the pointer from getenv invalid. After that the
  // pointer only tells whether the variable was set at all.
  std::string savedRuntime = runtime ? runtime : "";
  ~SettingsGuard() {
    ColorManagementOff() = false;
    OutputProfile() = nullptr;
    DisplayProfileName() = u"sRGB";
    DisplayICCReaderHook() = reader;
    SetCurrentLog(nullptr);
    if (runtime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
};

TEST(StartUp, ColourSwitchesChooseTheOutputProfile) {
  SettingsGuard guard;
  ShowTempDir dir;
  dir.Write("empty.icc", "");
  dir.Write("adobe.icc", std::string(AdobeRGBColorProfile()->Data().begin(), AdobeRGBColorProfile()->Data().end()));
  // The display announces a profile of its own: a file is made for it in
  // the private runtime folder.
  setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  DisplayICCReaderHook() = [] { return AdobeRGBColorProfile()->Data(); };
  // The profile file made for the display has a name that is known only after the call, so this
  // marker is replaced by the actual name in the loop.
  const String display = u"<display>";
  const String adobeFile = dir.Win("adobe.icc");
  const struct {
    String commandLine;
    bool off;
    String profile;  // empty: none
  } cases[] = {
      {u"", false, u""},
      {u"-icc", false, display},
      {u"-icc auto", false, display},
      {u"-icc AUTO", false, display},
      {u"-icc sRGB", false, u"sRGB"},
      {u"-icc adobergb", false, u"AdobeRGB"},
      {u"-icc FunkyRGB", false, u"FunkyRGB"},
      {u"-icc " + adobeFile, false, adobeFile},
      {u"-icc " + dir.Win("empty.icc"), false, u"sRGB"},  // unreadable as a profile
      {u"-icc " + dir.Win("missing.icc"), false, u""},
      {u"-noicc -icc sRGB", true, u""},
  };
  for (const auto& c : cases) {
    // A case without switches leaves some settings alone, so they are reset on every pass. The
    // display name starts as "sRGB" to prove that set-up replaces it in all cases, even with
    // "-noicc".
    ColorManagementOff() = false;
    OutputProfile() = nullptr;
    DisplayProfileName() = u"sRGB";
    SetupColorManagement(Store(c.commandLine.c_str()).Get());
    EXPECT_NE(DisplayProfileName(), u"sRGB") << ToUTF8(c.commandLine);
    EXPECT_TRUE(FileExists(DisplayProfileName())) << ToUTF8(DisplayProfileName());
    EXPECT_EQ(ColorManagementOff(), c.off) << ToUTF8(c.commandLine);
    const String expected = c.profile == display ? DisplayProfileName() : c.profile;
    // No profile counts as an empty name. A built-in name gets its own spelling back, "adobergb"
    // giving "AdobeRGB". A file that exists but holds no profile falls back to sRGB, while a
    // missing file gives no profile.
    EXPECT_EQ(OutputProfile() ? OutputProfile()->Name() : String(), expected) << ToUTF8(c.commandLine);
  }
  // Built-in names give the shared objects.
  SetupColorManagement(Store(u"-icc sRGB").Get());
  // This compares addresses, not contents: the built-in profile is shared and not copied.
  EXPECT_EQ(OutputProfile().Get(), SRGBColorProfile());
}

TEST(StartUp, LoggingSwitchesChooseTheLog) {
  SettingsGuard guard;
  ShowTempDir dir;
  const String beside = dir.Win("player.log");

  SetCurrentLog(nullptr);
  TLog* before = GetCurrentLog();
  SetupLogging(Store(u"").Get(), beside);
  // Without a log switch the current log stays and no file is created.
  EXPECT_EQ(GetCurrentLog(), before);
  EXPECT_FALSE(FileExists(beside));

  SetupLogging(Store(u"-log").Get(), beside);
  EXPECT_NE(dynamic_cast<TStdLog*>(GetCurrentLog()), nullptr);

  // When both switches are given, the file log wins.
  SetupLogging(Store(u"-log -filelog").Get(), beside);
  ASSERT_NE(dynamic_cast<TFileLog*>(GetCurrentLog()), nullptr);
  GetCurrentLog()->Write(u"a line");
  // The log is let go before its file is read, so the check does not depend on when lines are
  // written out.
  SetCurrentLog(nullptr);
  const std::string text = FileText(dir.Linux("player.log"));
  EXPECT_NE(text.find("Program : "), std::string::npos) << text;
  EXPECT_NE(text.find("a line"), std::string::npos) << text;
}

// Each start makes the file log anew: a second run leaves only its own
// lines, after a new byte-order mark.
TEST(StartUp, FileLogIsRecreatedAtEachStart) {
  SettingsGuard guard;
  ShowTempDir dir;
  const String beside = dir.Win("player.log");
  for (const char16_t* line : {u"first run", u"second run"}) {
    SetupLogging(Store(u"-filelog").Get(), beside);
    GetCurrentLog()->Write(line);
    SetCurrentLog(nullptr);
  }
  const std::string text = FileText(dir.Linux("player.log"));
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // file begins with the UTF-8 byte-order mark.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(text.find("first run"), std::string::npos) << text;
  EXPECT_NE(text.find("second run"), std::string::npos) << text;
  // The first and last places are equal only if the banner does not appear twice.
  EXPECT_EQ(text.find("Program : "), text.rfind("Program : ")) << "one start banner: " << text;
}

TEST(StartUp, FileLogGoesToTheStateFolderWhenTheProgramsFolderIsClosed) {
  ShowTempDir dir;
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", dir.Linux("state").c_str(), 1);
  // Folders cannot be created under /proc, not even by root, so this place stays closed whatever
  // rights the test runs with.
  const String closed = u"Z:\\proc\\no-such-folder\\player.log";
  const String name = FileLogName(closed);
  // The variable is set back right after the one call that reads it, before any check.
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  // The file keeps its name and only the folder changes. The state folder did not exist before, so
  // the call must also create it.
  EXPECT_EQ(name, dir.Win("state/player.log"));
  EXPECT_TRUE(DirectoryExists(dir.Win("state")));
  const String open = dir.Win("beside.log");
  EXPECT_EQ(FileLogName(open), open);
}

}  // namespace

}  // namespace in_ovVekStartUpTest
