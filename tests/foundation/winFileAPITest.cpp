/*
 * Runs the Windows-style file API against real files on a Unix disk. Two tests check pure text
 * work, adding and stripping the long-path prefix. The others share a fixture that makes a fresh
 * temporary folder and keeps its name in both Unix and Windows form: the Unix form prepares files
 * behind the API's back, the Windows form goes through FileAPIClass. Handles follow the usual
 * order of create, use, close, and several checks depend on the file position or last error left
 * by the line before.
 */
#include "foundation/winFileAPI.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace in_winFileAPITest {

namespace fs = std::filesystem;

namespace {

TEST(LongPathPrefix, AddedFrom248Characters) {
  // Three characters of "C:\" and 244 letters make 247, the longest path that stays as it is; one
  // letter more brings the prefix.
  const String local247 = u"C:\\" + String(244, u'a');
  ASSERT_EQ(local247.size(), 247u);
  EXPECT_EQ(AddLongPathPrefix(local247), local247);
  const String local248 = local247 + u"b";
  EXPECT_EQ(AddLongPathPrefix(local248), u"\\\\?\\" + local248);
  // The 15 characters of "\\server\share\" and 285 letters make 300. For a network path the two
  // leading backslashes give way to "\\?\UNC\" instead of staying behind the prefix.
  const String net300 = u"\\\\server\\share\\" + String(285, u'x');
  ASSERT_EQ(net300.size(), 300u);
  EXPECT_EQ(AddLongPathPrefix(net300), u"\\\\?\\UNC\\server\\share\\" + String(285, u'x'));
  const String prefixed = u"\\\\?\\" + local248;
  EXPECT_EQ(AddLongPathPrefix(prefixed), prefixed);  // never twice
  EXPECT_EQ(AddLongPathPrefix(u""), u"");
}

TEST(LongPathPrefix, StrippedFromSystemText) {
  struct {
    const char16_t* In;
    int32_t Length;
    const char16_t* Out;
  } cases[] = {
      {u"\\\\?\\UNC\\srv\\share\\f", 19, u"\\\\srv\\share\\f"},
      {u"\\\\?\\unc\\srv\\x", 13, u"\\\\srv\\x"},
      {u"\\\\?\\C:\\dir\\f", 12, u"C:\\dir\\f"},
      {u"\\\\?\\C:\\dir\\f", 6, u"C:"},  // only the given length counts
      {u"C:\\plain", 8, u"C:\\plain"},
      {u"\\\\?\\", 4, u"\\\\?\\"},  // the prefix alone is not a prefix
      {u"C:\\x", -1, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StripLongPathPrefix(c.In, c.Length), c.Out) << ToUTF8(c.In) << " " << c.Length;
  // The length decides, not the text: six characters leave "C:" behind the prefix, while four are
  // the bare prefix, which does not count as one.
  EXPECT_TRUE(HasLongPathPrefix(u"\\\\?\\C:", 6));
  EXPECT_FALSE(HasLongPathPrefix(u"\\\\?\\", 4));
}

class FileAPITree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/ovfapiXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    winRoot_ = win32::LinuxToWinPath(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
  String winRoot_;
};

TEST_F(FileAPITree, LongPathsReachTheDisk) {
  // Folders nested beyond 248 characters go through the prefixed form.
  String path = winRoot_;
  while (path.size() < 300) {
    // Each pass adds 41 characters and creates one folder, since the parent has to exist before
    // its child. The loop stops once the path has 300 characters or more.
    path += u"\\" + String(40, u'd');
    ASSERT_TRUE(FileAPIClass->CreateDirectory(path, nullptr)) << win32::GetLastError();
  }
  String file = path + u"\\File.txt";
  ASSERT_GE(AddLongPathPrefix(file).size(), file.size() + 4);
  win32::HANDLE h = FileAPIClass->CreateFile(file, win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_NEW,
                                             win32::FILE_ATTRIBUTE_NORMAL, 0);
  ASSERT_NE(h, win32::INVALID_HANDLE_VALUE);
  uint32_t done = 0;
  EXPECT_TRUE(FileAPIClass->WriteFile(h, "abc", 3, done, nullptr));
  EXPECT_EQ(FileAPIClass->GetFileSize(h), 3);
  EXPECT_TRUE(FileAPIClass->CloseFile(h));
  // The file was created as "File.txt", so finding it as "FILE.TXT" shows that the lookup ignores
  // case even on a case-sensitive disk.
  EXPECT_EQ(FileAPIClass->GetFileAttributes(path + u"\\FILE.TXT"), win32::FILE_ATTRIBUTE_ARCHIVE);
  win32::WIN32_FIND_DATAW fd;
  h = FileAPIClass->FindFirstFile(path + u"\\*.txt", fd);
  ASSERT_NE(h, win32::INVALID_HANDLE_VALUE);
  // The search reports the name as stored on disk, not in the case of the pattern.
  EXPECT_EQ(String(fd.cFileName), u"File.txt");
  EXPECT_FALSE(FileAPIClass->FindNextFile(h, fd));
  EXPECT_TRUE(FileAPIClass->FindClose(h));
  EXPECT_TRUE(FileAPIClass->DeleteFile(file));
}

TEST_F(FileAPITree, SizesAndPositionsBeyond32Bits) {
  std::string big = root_ + "/big.bin";
  std::ofstream(big).close();
  // Extends the empty file to 2^32 - 1 bytes without writing data. The low half of that size is
  // 0xFFFFFFFF, the value Win32 GetFileSize also returns for failure, so only the last error can
  // tell the two apart.
  ASSERT_EQ(truncate(big.c_str(), 4294967295LL), 0);
  win32::HANDLE h = FileAPIClass->CreateFile(winRoot_ + u"\\BIG.bin", win32::GENERIC_READ | win32::GENERIC_WRITE,
                                             0, nullptr, win32::OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, win32::INVALID_HANDLE_VALUE);
  win32::SetLastError(5);  // a stale error must not turn the size into -1
  EXPECT_EQ(FileAPIClass->GetFileSize(h), 4294967295LL);
  // 5000000000 needs the high half as well: 1 * 2^32 + 705032704. The next line moves by zero from
  // the current position to read it back.
  EXPECT_EQ(FileAPIClass->Seek(h, 5000000000LL, win32::FILE_BEGIN), 5000000000LL);
  EXPECT_EQ(FileAPIClass->Seek(h, 0, win32::FILE_CURRENT), 5000000000LL);
  EXPECT_EQ(FileAPIClass->Seek(h, -1, win32::FILE_BEGIN), -1);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_NEGATIVE_SEEK);
  // The position set here is where SetEndOfFile cuts, so the file shrinks to 10 bytes.
  EXPECT_EQ(FileAPIClass->Seek(h, 10, win32::FILE_BEGIN), 10);
  EXPECT_TRUE(FileAPIClass->SetEndOfFile(h));
  EXPECT_EQ(FileAPIClass->GetFileSize(h), 10);
  EXPECT_TRUE(FileAPIClass->CloseFile(h));
  EXPECT_EQ(FileAPIClass->GetFileSize(h), -1);
  EXPECT_EQ(win32::GetLastError(), win32::ERROR_INVALID_HANDLE);
}

TEST_F(FileAPITree, VersionsShortNamesAndProcessPaths) {
  std::ofstream(root_ + "/plain.txt") << "x";
  // A text file has no version resource, and 0xFFFFFFFF is the answer for that.
  EXPECT_EQ(FileAPIClass->GetFileVersion(winRoot_ + u"\\plain.txt"), 0xFFFFFFFFu);
  std::string shortName;
  EXPECT_TRUE(FileAPIClass->GetShortPathName(winRoot_ + u"\\plain.txt", shortName));
  EXPECT_EQ(shortName, ToUTF8(winRoot_ + u"\\plain.txt"));
  EXPECT_FALSE(FileAPIClass->GetShortPathName(winRoot_ + u"\\none.txt", shortName));

  String exe = FileAPIClass->GetModuleFileName(0);
  EXPECT_NE(exe.find(u"foundation_tests"), String::npos);
  // The working directory belongs to the whole process. It is put back before TearDown deletes the
  // folder, or later tests would run in a directory that no longer exists.
  String saved = FileAPIClass->GetCurrentDirectory();
  ASSERT_TRUE(FileAPIClass->SetCurrentDirectory(winRoot_));
  EXPECT_EQ(FileAPIClass->GetCurrentDirectory(), winRoot_);
  ASSERT_TRUE(FileAPIClass->SetCurrentDirectory(saved));
  EXPECT_FALSE(FileAPIClass->SetCurrentDirectory(winRoot_ + u"\\nowhere"));
  EXPECT_NE(FileAPIClass->GetCommandLine().find(u"foundation_tests"), String::npos);
}

}  // namespace

}  // namespace in_winFileAPITest
