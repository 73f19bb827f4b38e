/*
 * Checks folder enumeration, single-entry records, attributes, link targets and the special and
 * temporary folders against real entries on disk. Each file test fills a TScratchFolder and hands
 * the Windows form of its path, from Win(), to the function under test, while Path() gives the
 * Linux form to direct calls such as symlink. The special-folder tests also steer the answers
 * through environment variables, which TEnvironment puts back when it leaves scope.
 */
#include "app/udFileUtilsEx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "ScratchFolder.h"
#include "app/winReparsePoint.h"

namespace in_udFileUtilsExTest {

namespace {

// Sets environment variables for one test and restores them after.
class TEnvironment {
 public:
  // An empty optional means the variable did not exist before, so it is removed again; a variable
  // that existed but was empty is restored as empty.
  ~TEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name saves the outside value. The tests set SYSTEMROOT and TMP
    // twice, and saving again would restore the test's own value.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The text is copied before setenv runs, because the pointer from getenv may not outlive a
      // change to that variable.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(EnumerateFolder, CountsEntriesAndNeverOffersTheDotEntries) {
  TScratchFolder dir;
  dir.Write("a.lock", "1");
  dir.Write("b.LOCK", "22");
  dir.Write("c.txt", "333");
  dir.MakeFolder("sub.lock");
  // Without a callback each match counts, folders too: three files and sub.lock make 4. The mask
  // *.* also takes names whatever their extension.
  EXPECT_EQ(EnumerateFolder(nullptr, dir.Win(), u"*.*", nullptr), 4);
  EXPECT_EQ(EnumerateFolder(nullptr, dir.Win(), u"*.zip", nullptr), 0);

  std::set<String> names;
  int32_t userValue = 7;
  const int32_t taken = EnumerateFolder(&userValue, dir.Win(), u"*.lock",
                                        [&](void* user, int32_t count, const TFileParams& p, bool&) {
                                          EXPECT_EQ(user, &userValue);
                                          // The name goes into the set only after this check, so
                                          // for a new name the subtraction is zero and the set's
                                          // size is the number of entries offered before it.
                                          EXPECT_EQ(count, int32_t(names.size()) - (names.count(p.Name) ? 1 : 0));
                                          EXPECT_NE(p.Name, u".");
                                          EXPECT_NE(p.Name, u"..");
                                          names.insert(p.Name);
                                          return !p.IsDirectory;  // folders are not counted
                                        });
  // Three entries match, b.LOCK in spite of its case, but the callback returned false for the
  // folder: three offered, two taken.
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(names, (std::set<String>{u"a.lock", u"b.LOCK", u"sub.lock"}));

  int32_t offered = 0;
  EXPECT_EQ(EnumerateFolder(nullptr, dir.Win(), u"*", [&](void*, int32_t, const TFileParams&, bool& stop) {
              // The callback sets stop at the second offer and still returns true, so that entry
              // is counted before the search ends: the result is 2, not 1.
              stop = ++offered == 2;
              return true;
            }),
            2);
  EXPECT_EQ(offered, 2);
}

TEST(EnumerateFolder, FailuresRaiseFolderErrors) {
  TScratchFolder dir;
  dir.Write("file.txt", "x");
  EXPECT_THROW(EnumerateFolder(nullptr, dir.Win() + u"\\missing", u"*.*", nullptr), EFolderNotFound);
  EXPECT_THROW(EnumerateFolder(nullptr, dir.Win() + u"\\missing\\deeper", u"*.*", nullptr), EFolderNotFound);
  // If nothing were thrown this block would pass silently; the same call under EXPECT_THROW above
  // covers that.
  try {
    EnumerateFolder(nullptr, dir.Win() + u"\\missing", u"*.*", nullptr);
  } catch (const EFolderNotFound& e) {
    EXPECT_EQ(e.ErrorCode, win32::ERROR_PATH_NOT_FOUND);
  }
  // A callback's exception passes through, and the search is closed.
  EXPECT_THROW(EnumerateFolder(nullptr, dir.Win(), u"*.*",
                               [](void*, int32_t, const TFileParams&, bool&) -> bool { throw EFolderError(u"mine"); }),
               EFolderError);
  EXPECT_EQ(EnumerateFolder(nullptr, dir.Win(), u"*.*", nullptr), 1);
}

TEST(EnumerateFolder, ALinkedFolderIsEnumeratedThroughItsTarget) {
  TScratchFolder dir;
  dir.MakeFolder("real");
  dir.Write("real/inside.txt", "x");
  ASSERT_EQ(symlink(dir.Path("real").c_str(), dir.Path("link").c_str()), 0);
  EXPECT_EQ(EnumerateFolder(nullptr, dir.Win() + u"\\link", u"*.txt", nullptr), 1);
}

TEST(GetFileParams, FillsTheRecordOfOneEntry) {
  struct Case {
    const char* name;
    int32_t extensionStart;
  };
  // ExtensionStart is the zero-based index of the last dot, or the name's length when there is
  // none: 11 is the second dot of archive.tar.gz, and README has 6 characters.
  const Case cases[] = {{"archive.tar.gz", 11}, {"README", 6}, {".profile", 0}, {"trail.", 5}};
  TScratchFolder dir;
  for (const Case& c : cases) {
    dir.Write(c.name, "12345");
    TFileParams p;
    ASSERT_TRUE(GetFileParams(dir.Win(c.name), p)) << c.name;
    EXPECT_EQ(p.Name, FromUTF8(c.name));
    EXPECT_EQ(p.ShortName, p.Name);
    EXPECT_EQ(p.ExtensionStart, c.extensionStart) << c.name;
    EXPECT_FALSE(p.IsDirectory);
    EXPECT_EQ(p.Size, 5);
    // The size on disk is expected to equal the byte count, not a figure rounded up to whole
    // blocks.
    EXPECT_EQ(p.SizeOnDisk, 5);
  }
  // Times are the local time of the file's change.
  TFileParams p;
  ASSERT_TRUE(GetFileParams(dir.Win("README"), p));
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // struct tm counts years from 1900 and months from 0, whereas the record holds the full year and
  // months from 1. README was written moments ago, so the present time serves as its time.
  EXPECT_EQ(p.LastWrite.wYear, local.tm_year + 1900);
  EXPECT_EQ(p.LastWrite.wMonth, local.tm_mon + 1);

  dir.MakeFolder("Folder");
  // Asked for in lower case, the record must still carry the name as it is spelled on disk.
  ASSERT_TRUE(GetFileParams(dir.Win("folder"), p));
  EXPECT_EQ(p.Name, u"Folder");
  EXPECT_TRUE(p.IsDirectory);
  EXPECT_EQ(p.Size, 0);
  EXPECT_TRUE(p.Attributes & win32::FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_FALSE(GetFileParams(dir.Win("missing"), p));
  EXPECT_FALSE(GetFileParams(dir.Win() + u"\\.", p));
}

TEST(GetPathAttributes, AnswersForFilesAndFolders) {
  TScratchFolder dir;
  // Mode 0444 gives nobody write permission, which must show up as the read-only attribute.
  dir.Write("f.txt", "x", 0444);
  uint32_t attributes = 0;
  ASSERT_TRUE(GetPathAttributes(dir.Win("f.txt"), attributes));
  EXPECT_TRUE(attributes & win32::FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(GetPathAttributes(dir.Win(), attributes));
  EXPECT_TRUE(attributes & win32::FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(GetPathAttributes(dir.Win("none"), attributes));
}

TEST(ResolveReparsePoint, GivesTheTargetOfALink) {
  TScratchFolder dir;
  dir.MakeFolder("target");
  ASSERT_EQ(symlink(dir.Path("target").c_str(), dir.Path("absolute").c_str()), 0);
  ASSERT_EQ(symlink("target", dir.Path("relative").c_str()), 0);
  // This target is never created: resolving reads what the link says and does not need the target
  // to exist.
  ASSERT_EQ(symlink("../elsewhere/x", dir.Path("dangling").c_str()), 0);
  String target;
  // Starts as true so that the false checked below must have been written by the call.
  bool mountPoint = true;
  ASSERT_TRUE(ResolveReparsePoint(dir.Win("absolute"), target, mountPoint));
  EXPECT_EQ(target, dir.Win("target"));
  EXPECT_FALSE(mountPoint);
  ASSERT_TRUE(ResolveReparsePoint(dir.Win("relative"), target, mountPoint));
  // A relative target is joined to the folder that holds the link. The dangling case below shows
  // that the ".." in it is kept, not folded away.
  EXPECT_EQ(target, dir.Win() + u"\\target");
  ASSERT_TRUE(ResolveReparsePoint(dir.Win("dangling"), target, mountPoint));
  EXPECT_EQ(target, dir.Win() + u"\\..\\elsewhere\\x");
  EXPECT_FALSE(ResolveReparsePoint(dir.Win("target"), target, mountPoint));
  EXPECT_FALSE(ResolveReparsePoint(dir.Win("none"), target, mountPoint));
}

TEST(SpecialFolders, TakeTheirPlaceFromTheEnvironment) {
  TScratchFolder dir;
  TEnvironment env;
  env.Set("XDG_CONFIG_HOME", dir.Path().c_str());
  env.Set("XDG_DATA_HOME", (dir.Path() + "/data").c_str());
  EXPECT_EQ(SpecialFolder(2, false), dir.Win());
  EXPECT_EQ(SpecialFolder(2, true), dir.Win() + u"\\");
  // The data folder is never created, so the answer comes from the variable alone, without a check
  // that the folder exists.
  EXPECT_EQ(SpecialFolder(1, true), dir.Win("data") + u"\\");
  EXPECT_FALSE(SpecialFolder(0, false).empty());
  // Numbers outside the known ones give an empty string, without a lone backslash even when a
  // trailing one is asked for.
  EXPECT_EQ(SpecialFolder(3, true), u"");
  EXPECT_EQ(SpecialFolder(-1, false), u"");

  env.Set("SYSTEMROOT", nullptr);
  EXPECT_EQ(WindowsFolder(true), u"C:\\Windows\\");
  EXPECT_EQ(WindowsFolder(false), u"C:\\Windows");
  // The value already ends in a backslash, which must not be doubled.
  env.Set("SYSTEMROOT", "D:\\WinNT\\");
  EXPECT_EQ(WindowsFolder(true), u"D:\\WinNT\\");
}

TEST(TempFolder, IsTheFirstExistingFolderNamedByTheEnvironmentElseAPrivateOne) {
  TScratchFolder dir;
  dir.MakeFolder("tmp");
  TEnvironment env;
  env.Set("TEMP", dir.Path("missing").c_str());
  env.Set("TMP", dir.Path("tmp").c_str());
  // Unset so that a TMPDIR from outside cannot supply the answer when TMP is removed below.
  env.Set("TMPDIR", nullptr);
  EXPECT_EQ(TempFolder(true), dir.Win("tmp") + u"\\");
  EXPECT_EQ(TempFolder(false), dir.Win("tmp"));

  env.Set("TMP", nullptr);
  const std::string runtime = dir.MakeFolder("runtime", 0700);
  env.Set("XDG_RUNTIME_DIR", runtime.c_str());
  EXPECT_EQ(TempFolder(false), dir.Win("runtime"));
  // A runtime folder open to others is not used.
  chmod(runtime.c_str(), 0755);
  const String fallback = TempFolder(false);
  EXPECT_EQ(fallback, win32::LinuxToWinPath("/tmp/vekplayer-" + std::to_string(geteuid())));
  std::string linuxPath;
  // lstat needs the Linux path. It does not follow links either, so a symbolic link in this place
  // would fail the folder check.
  ASSERT_EQ(win32::ResolvePath(fallback, linuxPath), win32::ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(lstat(linuxPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 077 covers the permission bits of group and others; none may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace

}  // namespace in_udFileUtilsExTest
