#include "platform/win32/winPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
