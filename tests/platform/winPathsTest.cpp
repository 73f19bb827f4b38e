#include "platform/win32/winPaths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/CollidingNames.h"
#include "common/Timing.h"

namespace in_winPathsTest {

namespace fs = std::filesystem;
using namespace win32;

namespace {

struct TLexicalCase {
  const char16_t* Win;
  uint32_t Error;
  const char* Linux;
};

TEST(WinPaths, MapsWindowsPathsByText) {
  const TLexicalCase cases[] = {
      {u"Z:\\home\\a\\b.vek", ERROR_SUCCESS, "/home/a/b.vek"},
      {u"z:/home/./a/../b", ERROR_SUCCESS, "/home/b"},
      {u"Z:\\..\\..\\etc", ERROR_SUCCESS, "/etc"},  // ".." stops at the root
      {u"Z:\\", ERROR_SUCCESS, "/"},
      {u"\\usr\\share\\", ERROR_SUCCESS, "/usr/share/"},  // root of the current drive
      {u"\\\\?\\Z:\\long\\name", ERROR_SUCCESS, "/long/name"},
      {u"C:\\Windows", ERROR_PATH_NOT_FOUND, ""},
      {u"c:x", ERROR_PATH_NOT_FOUND, ""},
      {u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND, ""},
      {u"\\\\?\\UNC\\server\\share", ERROR_PATH_NOT_FOUND, ""},
      {u"\\\\.\\COM1", ERROR_PATH_NOT_FOUND, ""},
      {u"1:\\x", ERROR_INVALID_NAME, ""},
      {u"", ERROR_INVALID_NAME, ""},
  };
  for (const TLexicalCase& c : cases) {
    std::string lp;
    EXPECT_EQ(WinToLinuxPath(c.Win, lp), c.Error) << ToUTF8(c.Win);
    if (c.Error == ERROR_SUCCESS) {
      EXPECT_EQ(lp, c.Linux) << ToUTF8(c.Win);
    }
  }
  std::string lp;
  EXPECT_EQ(WinToLinuxPath(String(u"a\0b", 3), lp), ERROR_INVALID_NAME);
}

TEST(WinPaths, RelativePathsStartAtTheCurrentFolder) {
  std::string cwd = fs::current_path().string();
  std::string lp;
  ASSERT_EQ(WinToLinuxPath(u"sub\\file.txt", lp), ERROR_SUCCESS);
  EXPECT_EQ(lp, (fs::path(cwd) / "sub" / "file.txt").string());
  ASSERT_EQ(WinToLinuxPath(u"Z:file.txt", lp), ERROR_SUCCESS);
  EXPECT_EQ(lp, (fs::path(cwd) / "file.txt").string());
}

TEST(WinPaths, LinuxPathsGetDriveZ) {
  EXPECT_EQ(LinuxToWinPath("/"), u"Z:\\");
  EXPECT_EQ(LinuxToWinPath("/home/a/b.vek"), u"Z:\\home\\a\\b.vek");
  EXPECT_EQ(LinuxToWinPath("/x//y/"), u"Z:\\x\\y");
  EXPECT_EQ(LinuxToWinPath("/home/\xC3\xA4\xF0\x9F\x98\x80"), u"Z:\\home\\\u00E4\U0001F600");
}

class WinPathsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ovpathsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/Show/Media");
    std::ofstream(root_ + "/Show/Media/Pic.JPG") << "x";
    std::ofstream(root_ + "/Show/\xC3\x84rger.txt") << "y";  // "Ärger.txt"
    ClearFolderCache();
  }
  void TearDown() override { fs::remove_all(root_); }
  String Win(StringView rel) { return LinuxToWinPath(root_) + String(rel); }

  std::string root_;
};

TEST_F(WinPathsTree, ResolvesEachComponentIgnoringLetterCase) {
  std::string lp;
  ASSERT_EQ(ResolvePath(Win(u"\\show\\MEDIA\\pic.jpg"), lp), ERROR_SUCCESS);
  EXPECT_EQ(lp, root_ + "/Show/Media/Pic.JPG");
  ASSERT_EQ(ResolvePath(Win(u"\\SHOW\\\u00E4RGER.TXT"), lp), ERROR_SUCCESS);
  EXPECT_EQ(lp, root_ + "/Show/\xC3\x84rger.txt");
  // The exact name wins when it exists.
  std::ofstream(root_ + "/Show/Media/pic.jpg") << "z";
  ASSERT_EQ(ResolvePath(Win(u"\\show\\media\\pic.jpg"), lp), ERROR_SUCCESS);
  EXPECT_EQ(lp, root_ + "/Show/Media/pic.jpg");
}

TEST_F(WinPathsTree, TellsMissingFileFromMissingFolder) {
  std::string lp;
  EXPECT_EQ(ResolvePath(Win(u"\\show\\media\\none.jpg"), lp), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(lp, root_ + "/Show/Media/none.jpg");  // as written, ready for creating
  EXPECT_EQ(ResolvePath(Win(u"\\show\\nofolder\\pic.jpg"), lp), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ResolvePath(Win(u"\\show\\media\\pic.jpg\\x"), lp), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ResolvePath(Win(u"\\show\\media\\pic.jpg\\"), lp), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ResolvePath(u"D:\\show", lp), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinPathsTree, SeesChangesRightAfterAListingWasCached) {
  std::string lp;
  ASSERT_EQ(ResolvePath(Win(u"\\show\\media\\new.png"), lp), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(ResolvePath(Win(u"\\show\\media\\PIC.jpg"), lp), ERROR_SUCCESS);  // listing cached
  std::ofstream(root_ + "/Show/Media/New.PNG") << "n";
  ASSERT_EQ(ResolvePath(Win(u"\\show\\media\\new.png"), lp), ERROR_SUCCESS);
  EXPECT_EQ(lp, root_ + "/Show/Media/New.PNG");
  fs::rename(root_ + "/Show/Media/Pic.JPG", root_ + "/Show/Media/Photo.jpg");
  EXPECT_EQ(ResolvePath(Win(u"\\show\\media\\PIC.jpg"), lp), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinPathsTree, ShowsTheLinuxFormToPeople) {
  EXPECT_EQ(ToDisplayPath(Win(u"\\show\\media\\pic.jpg")), FromUTF8(root_ + "/Show/Media/Pic.JPG"));
  EXPECT_EQ(ToDisplayPath(Win(u"\\show\\gone\\x.jpg")), FromUTF8(root_ + "/Show/gone/x.jpg"));
  EXPECT_EQ(ToDisplayPath(u"C:\\Shows\\a.vek"), u"C:\\Shows\\a.vek");
}

// Sets a folder's change time to a moment long past, as a show's folder has
// it: a listing read then is trusted for the names it lacks.
void AgeFolder(const std::string& folder) {
  const timespec past[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0) << folder;
}

// A show's folder of 30,000 names that share one value of the standard
// library's string hash (tests/common/CollidingNames.h: anyone can make
// them) costs what a folder of ordinary names costs: a missing picture
// looked for there lists the folder, and every name asked for in other
// letter case is found through that listing. Processor time, with a bound
// generous enough for the sanitizer build (the colliding folder once took
// seconds, growing with the square of its size).
TEST_F(WinPathsTree, NamesThatShareOneStandardHashCostWhatOrdinaryNamesCost) {
  constexpr size_t kNames = 30000;
  double seconds[2] = {0, 0};
  for (int kind = 0; kind < 2; ++kind) {
    const bool colliding = kind == 1;
    SCOPED_TRACE(colliding ? "colliding" : "plain");
    const std::vector<std::string> names = testing_collisions::StandardHashNames(kNames, colliding);
    ASSERT_EQ(names.size(), kNames);
    const size_t shared = std::hash<std::u16string>{}(FromUTF8(names[0]));
    size_t sharing = 0;
    for (const std::string& n : names) sharing += std::hash<std::u16string>{}(FromUTF8(n)) == shared ? 1 : 0;
    ASSERT_EQ(sharing, colliding ? kNames : 1);
    const std::string leaf = colliding ? "Colliding" : "Plain";
    const std::string folder = root_ + "/" + leaf;
    ASSERT_TRUE(fs::create_directory(folder));
    std::vector<String> asked;
    for (const std::string& n : names) {
      const int fd = open((folder + "/" + n).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << n;
      close(fd);
      String other = FromUTF8(n);
      for (size_t i = 0; i < 4; ++i)
        if (other[i] >= u'a' && other[i] <= u'z') other[i] = static_cast<char16_t>(other[i] - 32);
      asked.push_back(Win(u"\\" + FromUTF8(leaf) + u"\\" + other));
    }
    AgeFolder(folder);
    std::string lp;
    const double start = testing_timing::ThreadCpuSeconds();
    EXPECT_EQ(ResolvePath(Win(u"\\" + FromUTF8(leaf) + u"\\missing.jpg"), lp), ERROR_FILE_NOT_FOUND);
    size_t found = 0;
    for (size_t i = 0; i < kNames; ++i)
      found += ResolvePath(asked[i], lp) == ERROR_SUCCESS && lp == folder + "/" + names[i] ? 1 : 0;
    seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    EXPECT_EQ(found, kNames);
  }
  EXPECT_LT(seconds[1], 3 * seconds[0] + 1.0) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
}

// At most 128 folder listings are kept, and the one left unused longest
// goes first: a show's folder in use stays listed while pictures are looked
// for in many others. A kept listing shows itself by trusting its misses: a
// name added to an aged folder whose change time is then set back is not
// seen through it (a real folder's change time moves when a name is added).
TEST_F(WinPathsTree, DropsTheListingLeftUnusedLongest) {
  constexpr int kMostListings = 128;
  std::string lp;
  for (const char* leaf : {"Unused", "Kept"}) {
    ASSERT_TRUE(fs::create_directory(root_ + "/" + leaf));
    std::ofstream(root_ + "/" + leaf + "/Alpha.txt") << "a";
    AgeFolder(root_ + "/" + leaf);
  }
  ASSERT_EQ(ResolvePath(Win(u"\\Unused\\alpha.txt"), lp), ERROR_SUCCESS);
  ASSERT_EQ(ResolvePath(Win(u"\\Kept\\alpha.txt"), lp), ERROR_SUCCESS);
  auto listAnother = [&](int i) {
    const std::string leaf = "Other" + std::to_string(i);
    ASSERT_TRUE(fs::create_directory(root_ + "/" + leaf));
    std::ofstream(root_ + "/" + leaf + "/X.txt") << "x";
    ASSERT_EQ(ResolvePath(Win(u"\\" + FromUTF8(leaf) + u"\\x.txt"), lp), ERROR_SUCCESS);
    ASSERT_EQ(ResolvePath(Win(u"\\Kept\\alpha.txt"), lp), ERROR_SUCCESS);
  };
  for (int i = 0; i < kMostListings - 2; ++i) listAnother(i);  // every place taken
  for (const char* leaf : {"Unused", "Kept"}) {
    std::ofstream(root_ + "/" + leaf + "/Beta.txt") << "b";
    AgeFolder(root_ + "/" + leaf);
  }
  listAnother(kMostListings);  // one listing must go
  EXPECT_EQ(ResolvePath(Win(u"\\Kept\\beta.txt"), lp), ERROR_FILE_NOT_FOUND);  // still listed
  EXPECT_EQ(ResolvePath(Win(u"\\Unused\\beta.txt"), lp), ERROR_SUCCESS);       // listed anew
  EXPECT_EQ(lp, root_ + "/Unused/Beta.txt");
}

TEST(WinPaths, MapsErrnoToWindowsCodes) {
  EXPECT_EQ(ErrnoToWinError(ENOENT), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ErrnoToWinError(ENOTDIR), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ErrnoToWinError(EACCES), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ErrnoToWinError(EEXIST), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ErrnoToWinError(ENOTEMPTY), ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(ErrnoToWinError(ENOSPC), ERROR_DISK_FULL);
  EXPECT_EQ(ErrnoToWinError(EINVAL), ERROR_INVALID_PARAMETER);
}

}  // namespace

}  // namespace in_winPathsTest
