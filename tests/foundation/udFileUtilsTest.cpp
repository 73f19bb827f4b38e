/*
 * Fixes the rules for Windows-style path text and checks the file operations built on them against
 * a real Linux folder. The path functions work on text alone, without a disk; the tree tests
 * prepare files through the standard library and hand over the same names as Windows paths, often
 * in another letter case. Path and existence queries answer with values, while the handle
 * functions raise typed errors. Replacing a file is a sequence: begin gives a handle and a
 * temporary name, writes go there, and either commit or abort ends it. The file API sits behind a
 * global pointer, which the last test swaps and puts back.
 */
#include "foundation/udFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace in_udFileUtilsTest {

namespace fs = std::filesystem;

namespace {

struct TTextCase {
  const char16_t* In;
  const char16_t* Out;
};

TEST(PathText, TrailingBackslash) {
  EXPECT_EQ(IncludeTrailingBackslash(u""), u"\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a"), u"C:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\a\\"), u"C:\\a\\");
  EXPECT_EQ(ExcludeTrailingBackslash(u"\\"), u"");
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:\\a\\\\"), u"C:\\a\\");  // one only
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:/a/"), u"C:/a/");          // a slash is a character
}

TEST(PathText, RootLength) {
  // A drive root is its letter and colon, without the backslash. A share root covers server and
  // share: 2 + 3 + 1 + 5 = 11 for \\srv\share. An empty server or share, or a digit as drive,
  // means no root and gives 0.
  struct {
    const char16_t* Path;
    int32_t Length;
  } cases[] = {
      {u"C:file", 2},          {u"c:\\x", 2},           {u"1:\\x", 0},
      {u"\\\\srv\\share\\more", 11}, {u"\\\\srv\\share", 11}, {u"\\\\srv", 0},
      {u"\\\\srv\\", 0},       {u"\\\\srv\\\\x", 0},    {u"\\\\\\srv\\x", 0},
      {u"\\dir", 0},           {u"", 0},                {u"C", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PathRootLength(c.Path), c.Length) << ToUTF8(c.Path);
  EXPECT_EQ(ExtractFileDrive(u"\\\\srv\\share\\more"), u"\\\\srv\\share");
  EXPECT_EQ(ExtractFileDrive(u"C:\\x"), u"C:");
}

TEST(PathText, FolderAndLastPart) {
  const TTextCase withSlash[] = {
      {u"C:\\dir\\", u"C:\\"}, {u"C:\\dir\\f.txt", u"C:\\dir\\"}, {u"f.txt", u""}, {u"\\", u""}, {u"", u""}};
  for (const auto& c : withSlash) EXPECT_EQ(ExtractFilePathEx(c.In, true), c.Out) << ToUTF8(c.In);
  EXPECT_EQ(ExtractFilePathEx(u"C:\\dir\\f.txt", false), u"C:\\dir");
  EXPECT_EQ(ExtractFilePathEx(u"C:\\dir\\", false), u"C:");
  // Here too the trailing backslash goes first, so a folder path gives the folder's own name
  // instead of an empty text.
  const TTextCase last[] = {{u"C:\\dir\\", u"dir"}, {u"C:\\", u"C:"}, {u"C:\\a\\f.txt", u"f.txt"},
                            {u"name", u"name"},     {u"\\", u""},    {u"", u""}};
  for (const auto& c : last) EXPECT_EQ(ExtractLastPathPart(c.In), c.Out) << ToUTF8(c.In);
}

TEST(PathText, Extensions) {
  EXPECT_EQ(ExtensionDotPos(u"a\\b.txt"), 3);
  // The dot in dir.old belongs to a folder and does not count: only the last part is searched, and
  // 15 is the length of the whole path.
  EXPECT_EQ(ExtensionDotPos(u"C:\\dir.old\\name"), 15);  // none: the length
  // A dot with nothing after it counts as no extension, while a name that starts with its only dot
  // is all extension.
  const TTextCase ext[] = {{u"name.", u""},          {u"archive.tar.gz", u".gz"}, {u"C:\\dir.old\\name", u""},
                           {u"C:\\a\\.hidden", u".hidden"}, {u"x.JPG", u".JPG"}};
  for (const auto& c : ext) EXPECT_EQ(ExtractFileExt(c.In), c.Out) << ToUTF8(c.In);
  // The dot is added when the new extension lacks one, but an empty extension leaves no dot
  // behind.
  EXPECT_EQ(ChangeFileExt(u"name.txt", u"log"), u"name.log");
  EXPECT_EQ(ChangeFileExt(u"name.txt", u".log"), u"name.log");
  EXPECT_EQ(ChangeFileExt(u"name.txt", u""), u"name");
  EXPECT_EQ(ChangeFileExt(u"C:\\dir.old\\name", u"vek"), u"C:\\dir.old\\name.vek");
}

TEST(PathText, Join) {
  // Exactly one backslash ends up between the parts, however many of the two bring one. An empty
  // part adds none.
  struct {
    const char16_t* Dir;
    const char16_t* Name;
    const char16_t* Out;
  } cases[] = {
      {u"C:\\dir\\", u"\\file", u"C:\\dir\\file"}, {u"C:\\dir", u"file", u"C:\\dir\\file"},
      {u"C:\\dir", u"\\file", u"C:\\dir\\file"},   {u"C:\\dir\\", u"file", u"C:\\dir\\file"},
      {u"C:\\dir", u"", u"C:\\dir"},                {u"", u"file", u"file"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.Dir, c.Name), c.Out) << ToUTF8(c.Dir) << "+" << ToUTF8(c.Name);
  // Letter case is ignored beyond ASCII as well.
  EXPECT_TRUE(SameFileName(u"C:\\\u00C4rger\\PIC.jpg", u"c:\\\u00E4RGER\\pic.JPG"));
  EXPECT_FALSE(SameFileName(u"a\\b", u"a/b"));
}

TEST(PathText, RelativePath) {
  // The base is a folder with or without its trailing backslash. Shared leading parts are dropped,
  // and each base part left over becomes one "..": from C:\a\b\c to C:\x.txt that is three. With
  // different roots, or none, the target comes back unchanged.
  struct {
    const char16_t* Base;
    const char16_t* Target;
    const char16_t* Out;
  } cases[] = {
      {u"C:\\a\\b", u"C:\\a\\c\\f.txt", u"..\\c\\f.txt"},
      {u"C:\\a\\b\\", u"C:\\a\\c\\f.txt", u"..\\c\\f.txt"},
      {u"c:\\A", u"C:\\a\\Sub\\X.txt", u"Sub\\X.txt"},  // letter case of target kept
      {u"C:\\a", u"C:\\a", u""},
      {u"C:\\a\\b\\c", u"C:\\x.txt", u"..\\..\\..\\x.txt"},
      {u"C:\\a", u"D:\\a\\x", u"D:\\a\\x"},
      {u"a\\b", u"a\\b\\c", u"a\\b\\c"},  // no root
      {u"\\\\srv\\share\\d", u"\\\\srv\\share\\e\\f", u"..\\e\\f"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExtractRelativePath(c.Base, c.Target), c.Out) << ToUTF8(c.Base) << " -> " << ToUTF8(c.Target);
}

class FileUtilsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ovfutilXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    w_ = win32::LinuxToWinPath(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Put(const std::string& rel, const std::string& content) {
    // Creates the parent folders too, so one call can build a nested tree.
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Joins the texts as they are, so rel has to bring its own leading backslash.
  String W(StringView rel) { return w_ + String(rel); }

  std::string root_;
  String w_;
};

TEST_F(FileUtilsTree, ExistenceIgnoresLetterCase) {
  Put("Show/Media/Pic.JPG", "p");
  EXPECT_TRUE(FileExists(W(u"\\show\\MEDIA\\pic.jpg")));
  EXPECT_FALSE(DirectoryExists(W(u"\\show\\MEDIA\\pic.jpg")));
  EXPECT_TRUE(DirectoryExists(W(u"\\SHOW\\media\\")));
  EXPECT_FALSE(FileExists(W(u"\\show")));
  EXPECT_FALSE(FileExists(u"C:\\Windows\\win.ini"));
  // The result is the Linux path with the letter case found on disk, not the one asked for.
  EXPECT_EQ(DisplayPath(W(u"\\show\\MEDIA\\pic.jpg")), FromUTF8(root_ + "/Show/Media/Pic.JPG"));
}

TEST_F(FileUtilsTree, ForceDirectories) {
  EXPECT_FALSE(ForceDirectories(u""));
  fs::path cwd = fs::current_path();
  // A relative name depends on the current folder, so the test moves into its own tree, where a
  // folder made by mistake would be cleaned up. Keep the checks before the way back non-fatal;
  // leaving early would strand later tests in a deleted folder.
  fs::current_path(root_);
  EXPECT_FALSE(ForceDirectories(u"single"));  // no parent to build on
  EXPECT_FALSE(fs::exists(root_ + "/single"));
  fs::current_path(cwd);
  Put("Top/keep.txt", "");
  EXPECT_TRUE(ForceDirectories(W(u"\\top\\a\\b\\c\\")));
  // The existing Top was used: a second folder named top beside it would have left this path
  // missing.
  EXPECT_TRUE(fs::is_directory(root_ + "/Top/a/b/c"));
  EXPECT_TRUE(ForceDirectories(W(u"\\TOP\\A")));  // exists already
  // A file in the middle of the path cannot hold a folder, so this fails.
  EXPECT_FALSE(ForceDirectories(W(u"\\top\\keep.txt\\sub")));
}

TEST_F(FileUtilsTree, DeleteDirectoryTreeWithReadOnlyEntries) {
  Put("tree/ro.txt", "r");
  Put("tree/rosub/f.txt", "f");
  // Both a file and a folder with content are marked read-only; the deletion has to get past the
  // mark on either.
  ASSERT_TRUE(FileAPIClass->SetFileAttributes(W(u"\\tree\\ro.txt"), win32::FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(FileAPIClass->SetFileAttributes(W(u"\\tree\\rosub"),
                                              win32::FILE_ATTRIBUTE_READONLY | win32::FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(DeleteDirectoryTree(W(u"\\TREE\\")));
  EXPECT_FALSE(fs::exists(root_ + "/tree"));
  EXPECT_FALSE(DeleteDirectoryTree(W(u"\\tree")));
  EXPECT_FALSE(DeleteDirectoryTree(u""));
}

TEST_F(FileUtilsTree, DeleteDirectoryTreeLeavesLinkTargetsAlone) {
  Put("home/precious.txt", "keep me");
  Put("temp/[x]/a.txt", "a");
  // The link must go as an entry of its own. Following it would empty home as well. The brackets
  // in the folder name must be taken as plain characters.
  fs::create_directory_symlink(root_ + "/home", root_ + "/temp/[x]/planted");
  EXPECT_TRUE(DeleteDirectoryTree(W(u"\\temp\\[x]")));
  EXPECT_FALSE(fs::exists(root_ + "/temp/[x]"));
  EXPECT_EQ(Read("home/precious.txt"), "keep me");
}

TEST_F(FileUtilsTree, ForceDeleteFile) {
  Put("ro.txt", "r");
  chmod((root_ + "/ro.txt").c_str(), 0444);
  EXPECT_NO_THROW(ForceDeleteFile(W(u"\\RO.txt")));
  EXPECT_FALSE(fs::exists(root_ + "/ro.txt"));
  // A file that is already missing counts as deleted and raises nothing.
  EXPECT_NO_THROW(ForceDeleteFile(W(u"\\missing.txt")));

  Put("busy.txt", "b");
  chmod((root_ + "/busy.txt").c_str(), 0444);
  // Sharing for reading only makes the deletion fail while this handle is open.
  TFileHandle h = FileOpen(W(u"\\busy.txt"), win32::GENERIC_READ, win32::FILE_SHARE_READ, win32::OPEN_EXISTING);
  try {
    ForceDeleteFile(W(u"\\busy.txt"));
    ADD_FAILURE() << "no exception";
  } catch (const EFileAccessError& e) {
    EXPECT_EQ(e.ErrorCode, win32::ERROR_SHARING_VIOLATION);
    // The message is the error code, here 32, a space and the path as given.
    EXPECT_EQ(e.Message(), u"32 " + W(u"\\busy.txt"));
  }
  FileClose(h);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/busy.txt").c_str(), &st), 0);
  // The read-only state that stands in the way of deletion has to be back once the attempt has
  // failed.
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // attributes restored
}

TEST(Environment, ExpandEnvVars) {
  setenv("OV_FU_TEMP", "/tmp/x", 1);
  unsetenv("OV_FU_NONE");
  // The name may stand alone or between two percent signs, in any letter case. A single percent
  // sign is not taken as part of either form and gives an empty result.
  EXPECT_EQ(ExpandEnvVars(u"OV_FU_TEMP"), u"/tmp/x");
  EXPECT_EQ(ExpandEnvVars(u"%OV_FU_TEMP%"), u"/tmp/x");
  EXPECT_EQ(ExpandEnvVars(u"ov_fu_temp"), u"/tmp/x");
  for (const char16_t* none : {u"OV_FU_NONE", u"%OV_FU_NONE%", u"%OV_FU_TEMP", u"OV_FU_TEMP%", u"%", u""})
    EXPECT_EQ(ExpandEnvVars(none), u"") << ToUTF8(none);
  // This one replaces variables inside a longer text and leaves the rest alone, including the mix
  // of slashes.
  EXPECT_EQ(ExpandEnvironmentText(u"%OV_FU_TEMP%\\sub"), u"/tmp/x\\sub");
  unsetenv("OV_FU_TEMP");
}

TEST(Environment, ProgramName) {
  // Holds only while the name of the test program contains this text.
  EXPECT_NE(ExeFileName().find(u"foundation_tests"), String::npos);
  EXPECT_EQ(ExeFolder(), ExtractFilePathEx(ExeFileName(), true));
  EXPECT_EQ(ExeFolder().back(), u'\\');
}

TEST_F(FileUtilsTree, HandleFunctionsRaiseFileErrors) {
  String missing = W(u"\\none.bin");
  try {
    FileOpen(missing, win32::GENERIC_READ, win32::FILE_SHARE_READ, win32::OPEN_EXISTING);
    ADD_FAILURE() << "no exception";
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message(), missing);
    EXPECT_EQ(e.ErrorCode, win32::ERROR_FILE_NOT_FOUND);
  }
  TFileHandle h = FileOpen(W(u"\\data.bin"), win32::GENERIC_READ | win32::GENERIC_WRITE, win32::FILE_SHARE_READ,
                           win32::CREATE_ALWAYS);
  const char text[] = "0123456789";
  // The arguments after the buffer are offset and count, so the file receives "23456789".
  EXPECT_EQ(FileWrite(h, text, 2, 8), 8);
  EXPECT_EQ(FileSize(h), 8);
  char buf[8] = {};
  // The last argument is the origin: 0 is the start, 1 the current position, 2 the end.
  EXPECT_EQ(FileSeek(h, 0, 0), 0);
  EXPECT_EQ(FileRead(h, buf, 1, 4), 4);
  EXPECT_EQ(std::string(buf + 1, 4), "2345");
  EXPECT_EQ(FileSeek(h, 0, 2), 8);
  EXPECT_EQ(FileRead(h, buf, 0, 4), 0);  // at the end: 0, no exception
  FileSetSize(h, 3);                     // below the position
  EXPECT_EQ(FileSize(h), 3);
  // Position 8 survives the cut to 3 bytes, so the next read finds nothing and returns 0.
  EXPECT_EQ(FileSeek(h, 0, 1), 8);  // the position stays beyond the end
  EXPECT_EQ(FileRead(h, buf, 0, 4), 0);
  FileTruncate(h, 0, 0);
  EXPECT_EQ(FileSize(h), 0);
  try {
    FileSeek(h, -5, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EFileSeekError& e) {
    EXPECT_EQ(e.ErrorCode, win32::ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(e.Message(), win32::FormatSystemMessage(win32::ERROR_NEGATIVE_SEEK));
  }
  FileClose(h);
  // The handle is closed by now, and each function reports that with the error class of its own
  // operation.
  EXPECT_THROW(FileClose(h), EFileAccessError);
  EXPECT_THROW(FileRead(h, buf, 0, 1), EFileReadError);
  EXPECT_THROW(FileWrite(h, buf, 0, 1), EFileWriteError);
  EXPECT_THROW(FileSize(h), EFileError);
  EXPECT_STREQ(EFileSeekError(u"x").ClassName(), "EFileSeekError");
}

TEST_F(FileUtilsTree, ReplaceKeepsTheOldFileUntilTheNewOneIsComplete) {
  Put("settings.ini", "old content");
  chmod((root_ + "/settings.ini").c_str(), 0600);
  String name = W(u"\\Settings.INI");

  // A save that fails half way leaves the old file and no temporary file.
  String temp;
  // Gives a handle for the new content and fills temp with the name of the temporary file. The
  // target is not touched until the commit.
  TFileHandle h = FileBeginReplace(name, temp);
  EXPECT_EQ(FileWrite(h, "partial", 0, 7), 7);
  FileAbortReplace(h, temp);
  EXPECT_EQ(Read("settings.ini"), "old content");
  // One entry means that the folder holds the settings file alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  // A complete save replaces it under its own name, with its permissions.
  h = FileBeginReplace(name, temp);
  EXPECT_EQ(FileWrite(h, "new content", 0, 11), 11);
  // The caller's spelling differs from the name on disk; the file must keep its own name and not
  // appear a second time under the other one.
  FileCommitReplace(h, temp, name);
  EXPECT_EQ(Read("settings.ini"), "new content");
  struct stat st;
  ASSERT_EQ(stat((root_ + "/settings.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  // A target that may not be replaced keeps its content; the new data goes.
  chmod((root_ + "/settings.ini").c_str(), 0400);
  // A protected target does not stop the beginning; the refusal comes with the commit.
  h = FileBeginReplace(name, temp);
  FileWrite(h, "third", 0, 5);
  EXPECT_THROW(FileCommitReplace(h, temp, name), EFileAccessError);
  EXPECT_EQ(Read("settings.ini"), "new content");
  // The failed commit removes the temporary file itself, as no abort was called.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  EXPECT_THROW(FileBeginReplace(W(u"\\nofolder\\x.ini"), temp), EFileOpenError);
}

// Callers reach the disk only through FileAPIClass, so a double can stand in.
class TFakeAttributes : public TFileAPI {
 public:
  // Knows a single path, with an attribute that lacks the directory bit; all others are reported
  // as missing.
  uint32_t GetFileAttributes(const String& path) override {
    ++Calls;
    return path == u"X:\\fake" ? win32::FILE_ATTRIBUTE_ARCHIVE : win32::INVALID_FILE_ATTRIBUTES;
  }
  int Calls = 0;
};

TEST(FileAPIDouble, ReplacesTheSystem) {
  TFakeAttributes fake;
  TFileAPI* saved = FileAPIClass;
  // The pointer is shared by all callers and fake lives only in this test, so the old value must
  // be back before the function ends. Keep the checks in between non-fatal.
  FileAPIClass = &fake;
  EXPECT_TRUE(FileExists(u"X:\\fake"));
  EXPECT_FALSE(DirectoryExists(u"X:\\fake"));
  FileAPIClass = saved;
  // One attribute query for each of the two questions; the call after the swap back goes to the
  // real API.
  EXPECT_EQ(fake.Calls, 2);
  EXPECT_FALSE(FileExists(u"X:\\fake"));
}

}  // namespace

}  // namespace in_udFileUtilsTest
