/*
 * Checks path macros, the joining and classifying of Windows-style paths, and the loading of
 * shared libraries and module resources through such paths. Expected values are mostly built from
 * the running program's own folder, so the tests do not depend on where the binary lies.
 * Environment variables are set and removed around each fixture test, while registered macros are
 * never taken back here, so each test registers names of its own.
 */
#include "app/ovLibUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ScratchFolder.h"
#include "app/udFileUtilsEx.h"
#include "app/winResUtils.h"
#include "foundation/udFileUtils.h"

namespace in_ovLibUtilsTest {

namespace {

String ProgramFolder() { return ExcludeTrailingBackslash(ExeFolder()); }

class ExpandMacroPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VEK_MACRO_TEST", "from-env", 1);
    setenv("VEK_MACRO_LINUX", "/srv/data", 1);
    // The value looks like a macro itself, which shows whether inserted text is scanned a second
    // time.
    setenv("VEK_MACRO_SELF", "%VEK_MACRO_TEST%", 1);
    unsetenv("VEK_NO_SUCH_VARIABLE");
  }
  // The environment belongs to the whole process, so the variables would otherwise be visible to
  // later tests.
  void TearDown() override {
    unsetenv("VEK_MACRO_TEST");
    unsetenv("VEK_MACRO_LINUX");
    unsetenv("VEK_MACRO_SELF");
  }
};

TEST_F(ExpandMacroPathTest, ExpandsEveryKindOfMacro) {
  TScratchFolder dir;
  ASSERT_TRUE(RegisterPathMacro(u"VekShows", dir.Win(), false));
  const String exe = ExeFileName();
  const String name = ExtractLastPathPart(exe).substr(0, size_t(ExtensionDotPos(ExtractLastPathPart(exe))));
  struct Case {
    String path;
    String expanded;
  };
  // Macros are replaced first and the result is then made absolute. %VEK_MACRO_TEST%\y becomes
  // from-env\y, still relative, and gets the program folder in front; %VEK_MACRO_LINUX%\y becomes
  // a path starting with /srv and maps to drive Z:. Unknown macros and single percent signs stay
  // as text, forward slashes turn into backslashes, and an empty path gives the program folder.
  const Case cases[] = {
      {u"%TEMP%\\x", TempFolder(false) + u"\\x"},
      {u"%TARGETOS%", ProgramFolder() + u"\\Win64"},
      {u"..\\Common\\%TargetOS%\\LibAV", CombinePath(ExeFolder(), u"..\\Common\\Win64\\LibAV", u"\\")},
      {u"%APPNAME%.log", ProgramFolder() + u"\\" + name + u".log"},
      {u"%APPPATH%\\x", ProgramFolder() + u"\\x"},
      {u"%apppath%\\x", ProgramFolder() + u"\\x"},
      {u"%EXENAME%", exe},
      {u"%APPDATA%\\Orvane", SpecialFolder(2, false) + u"\\Orvane"},
      {u"%LOCALAPPDATA%\\Orvane\\Styles", SpecialFolder(1, false) + u"\\Orvane\\Styles"},
      {u"%PROGRAMDATA%", SpecialFolder(0, false)},
      {u"%SYSTEMROOT%\\system32", WindowsFolder(false) + u"\\system32"},
      {u"%vekshows%/a/b.vek", dir.Win() + u"\\a\\b.vek"},
      {u"%VEK_MACRO_TEST%\\y", ProgramFolder() + u"\\from-env\\y"},
      {u"%VEK_MACRO_LINUX%\\y", u"Z:\\srv\\data\\y"},
      {u"%NOSUCHVAR_VEK%\\x", ProgramFolder() + u"\\%NOSUCHVAR_VEK%\\x"},
      {u"%APPPATH%%VEK_MACRO_TEST%", ProgramFolder() + u"from-env"},  // no delimiter is added
      {u"50%", ProgramFolder() + u"\\50%"},
      {u"a%b", ProgramFolder() + u"\\a%b"},
      {u"%", ProgramFolder() + u"\\%"},
      {u"sub/dir/file", ProgramFolder() + u"\\sub\\dir\\file"},
      {u"Z:\\abs\\file", u"Z:\\abs\\file"},
      {u"", ProgramFolder()},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandMacroPath(c.path), c.expanded) << ToUTF8(c.path);
}

TEST_F(ExpandMacroPathTest, InsertedValuesAreNeverExpandedAgain) {
  // A macro whose value contains its own name would never finish expanding if the inserted value
  // were searched again.
  ASSERT_TRUE(RegisterPathMacro(u"%VEKLOOP%", u"%VEKLOOP%\\again", false));
  String text = u"%VEKLOOP%";
  EXPECT_TRUE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"%VEKLOOP%\\again");
  text = u"%VEK_MACRO_SELF%|%VEK_MACRO_TEST%";
  // The search goes on behind the inserted text: the first macro leaves %VEK_MACRO_TEST% standing,
  // while the one after the bar is still replaced.
  EXPECT_TRUE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"%VEK_MACRO_TEST%|from-env");
  // Only the start is looked at when asked.
  text = u"%VEK_MACRO_TEST%\\%VEK_MACRO_TEST%";
  EXPECT_TRUE(ExpandPathMacros(text, true));
  EXPECT_EQ(text, u"from-env\\%VEK_MACRO_TEST%");
  text = u"x%VEK_MACRO_TEST%";
  EXPECT_FALSE(ExpandPathMacros(text, true));
  text = u"%NOSUCHVAR_VEK%";
  EXPECT_FALSE(ExpandPathMacros(text, false));
  EXPECT_EQ(text, u"%NOSUCHVAR_VEK%");
}

// The position is both input and output. In a%Bc%d%e the token fills indexes 1 to 4, so the search
// resumes at 5; a failed search moves to the end, 8. The fourth argument lower-cases the token,
// and with the last one false the token must begin right at the position.
TEST(NextPathMacro, FindsTokensBetweenPercentSigns) {
  String token;
  int32_t position = 0;
  EXPECT_TRUE(NextPathMacro(u"a%Bc%d%e", position, token, false, true));
  EXPECT_EQ(token, u"%Bc%");
  EXPECT_EQ(position, 5);
  EXPECT_FALSE(NextPathMacro(u"a%Bc%d%e", position, token, false, true));  // "%e" never closes
  EXPECT_EQ(position, 8);
  position = 0;
  EXPECT_TRUE(NextPathMacro(u"%AbC%x", position, token, true, false));
  EXPECT_EQ(token, u"%abc%");
  position = 0;
  EXPECT_FALSE(NextPathMacro(u"x%AbC%", position, token, false, false));
  position = 0;
  EXPECT_FALSE(NextPathMacro(u"50%", position, token, false, true));
  EXPECT_EQ(position, 3);
  position = 0;
  EXPECT_TRUE(NextPathMacro(u"%%", position, token, false, true));
  EXPECT_EQ(token, u"%%");
}

// The name may come with or without its percent signs, and the flag decides on the trailing
// backslash. A missing value stays empty and gets no backslash, which would otherwise look like a
// path.
TEST(PathMacroValue, NormalisesNamesAndDelimiters) {
  EXPECT_EQ(PathMacroValue(u"APPPATH", true), ExeFolder());
  EXPECT_EQ(PathMacroValue(u"%APPPATH%", false), ProgramFolder());
  EXPECT_EQ(PathMacroValue(u"%", true), u"");
  EXPECT_EQ(PathMacroValue(u"", true), u"");
  EXPECT_EQ(PathMacroValue(u"TargetOS", true), u"Win64\\");
}

// With the flag set, a missing folder is refused and the name stays unknown. Case and a percent
// sign on either side do not count, so %VEKCHECKED and VEKCHECKED% are one macro, and the second
// registration replaces the first value.
TEST(RegisterPathMacro, ChecksTheFolderWhenAsked) {
  TScratchFolder dir;
  EXPECT_FALSE(RegisterPathMacro(u"", u"x", false));
  EXPECT_FALSE(RegisterPathMacro(u"VEKMISSING", dir.Win() + u"\\none", true));
  String value;
  EXPECT_FALSE(GetPathMacro(u"VEKMISSING", value));
  EXPECT_TRUE(RegisterPathMacro(u"%VEKCHECKED", dir.Win() + u"\\", true));
  ASSERT_TRUE(GetPathMacro(u"%vekchecked%", value));
  EXPECT_EQ(value, dir.Win());
  EXPECT_TRUE(RegisterPathMacro(u"VEKCHECKED%", u"other", false));
  ASSERT_TRUE(GetPathMacro(u"VekChecked", value));
  EXPECT_EQ(value, u"other");
}

TEST(CombinePath, ClimbsWithLeadingParentSteps) {
  struct Case {
    const char16_t* base;
    const char16_t* relative;
    const char16_t* delimiter;
    const char16_t* combined;
  };
  // Each leading parent step drops one folder of the base: from C:\A\B\C, two steps leave C:\A.
  // Steps beyond the root use up the whole base and leave just x. A relative part that is already
  // absolute wins over the base, and the last row gives backslashes even though the delimiter is a
  // slash.
  const Case cases[] = {
      {u"C:\\A\\B", u"..\\C.txt", u"\\", u"C:\\A\\C.txt"},
      {u"C:\\A\\B\\C\\", u"..\\..\\x", u"\\", u"C:\\A\\x"},
      {u"C:\\A\\B\\", u"", u"\\", u"C:\\A\\B"},
      {u"C:\\A\\B\\", u"x\\y", u"\\", u"C:\\A\\B\\x\\y"},
      {u"C:\\A\\B", u"..\\", u"\\", u"C:\\A"},
      {u"C:\\A\\B", u"..\\..\\..\\..\\x", u"\\", u"x"},
      {u"C:\\A", u"D:\\other", u"\\", u"D:\\other"},
      {u"C:\\A", u"\\\\server\\share\\f", u"\\", u"\\\\server\\share\\f"},
      {u"C:\\A\\B", u"..\\\\x", u"\\", u"C:\\A\\x"},
      {u"/a/b", u"../c", u"/", u"\\a\\c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CombinePath(c.base, c.relative, c.delimiter), c.combined) << ToUTF8(c.base) << " + " << ToUTF8(c.relative);
  EXPECT_EQ(ExpandAppRelativePath(u"..\\x", u"\\"), CombinePath(ExeFolder(), u"..\\x", u"\\"));
}

// A drive may carry one trailing backslash and still be a root, but not two. Setting the backslash
// twice adds it once, and empty text stays empty so that it does not turn into \.
TEST(PathHelpers, RootsDelimitersAndTrailingBackslashes) {
  EXPECT_TRUE(IsRootPath(u"C:"));
  EXPECT_TRUE(IsRootPath(u"c:\\"));
  EXPECT_TRUE(IsRootPath(u"\\\\server\\share"));
  EXPECT_TRUE(IsRootPath(u"\\\\server\\share\\"));
  EXPECT_FALSE(IsRootPath(u"C:\\\\"));
  EXPECT_FALSE(IsRootPath(u"C:\\x"));
  EXPECT_FALSE(IsRootPath(u""));
  EXPECT_FALSE(IsRootPath(u"\\"));
  EXPECT_EQ(PathDelimiterOf(u"/usr"), u"/");
  EXPECT_EQ(PathDelimiterOf(u"C:\\"), u"\\");
  EXPECT_EQ(PathDelimiterOf(u""), u"\\");
  String s = u"a";
  SetTrailingBackslash(s, true);
  EXPECT_EQ(s, u"a\\");
  SetTrailingBackslash(s, true);
  EXPECT_EQ(s, u"a\\");
  SetTrailingBackslash(s, false);
  EXPECT_EQ(s, u"a");
  s.clear();
  SetTrailingBackslash(s, true);
  EXPECT_EQ(s, u"");
}

// Needs zlib's shared library on the machine. A failed Load leaves the handle at 0 but keeps both
// the requested and the expanded name, until Unload clears the requested one.
TEST(TLib, LoadsALibraryAndFindsItsEntryPoints) {
  TLib* lib = new TLib(u"libz.so.1");
  ASSERT_NE(lib->Handle(), 0);
  EXPECT_EQ(lib->FileName(), u"libz.so.1");
  using TVersion = const char* (*)();
  auto version = reinterpret_cast<TVersion>(GetLibProc(lib, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(GetLibProc(lib, "no_such_entry_point"), nullptr);
  EXPECT_EQ(GetLibProc(nullptr, "zlibVersion"), nullptr);

  // With expansion only an existing file is loaded.
  EXPECT_FALSE(lib->Load(u"%APPPATH%\\no-such-library.so", true));
  EXPECT_EQ(lib->Handle(), 0);
  EXPECT_EQ(lib->FileName(), u"%APPPATH%\\no-such-library.so");
  EXPECT_EQ(lib->ExpandedFileName(), ProgramFolder() + u"\\no-such-library.so");
  lib->Unload();
  EXPECT_EQ(lib->FileName(), u"");
  // Takes the pointer by reference and sets it to null, so lib cannot be used by mistake
  // afterwards.
  FreeLibObject(lib);
  EXPECT_EQ(lib, nullptr);

  EXPECT_EQ(LoadDynLibrary(u"libvek-does-not-exist.so"), 0);
  EXPECT_EQ(LoadDynLibrary(u""), 0);
  TScratchFolder dir;
  // The file exists, so this reaches the case where the system loader itself rejects the content.
  dir.Write("fake.so", "not a library");
  EXPECT_EQ(LoadDynLibrary(dir.Win("fake.so")), 0);
}

}  // namespace

namespace {

// Module paths written with macros reach the module loader expanded.
TEST(ExpandMacroPathUse, ModuleResourcePathsAreExpanded) {
  // Three spellings of the running executable, the last with a forward slash behind the macro.
  for (const String& path : {String(u"%EXENAME%"), u"%APPPATH%\\" + ExtractLastPathPart(ExeFileName()),
                             String(u"%AppPath%/") + ExtractLastPathPart(ExeFileName())}) {
    TRef<TResSource> source = OpenModuleResSource(path, nullptr);
    EXPECT_TRUE(source) << ToUTF8(path);
  }
  EXPECT_FALSE(OpenModuleResSource(u"%APPPATH%\\no-such-module.dll", nullptr));
}

}  // namespace

}  // namespace in_ovLibUtilsTest
