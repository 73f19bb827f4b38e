/*
 * Runs the win32 file, search, process and error calls against a real Linux file system and checks
 * results together with last-error codes. The WinFiles fixture gives a test its own temporary
 * folder. Tests prepare files there with plain Linux calls, act on them through Windows paths, and
 * then look at the outcome from the Linux side again. GetLastError has to be read right after the
 * call it belongs to, since later calls may overwrite it. Wildcard, process and error tests need
 * no folder, and the final one checks process exit in a child.
 */
#include "platform/win32/winFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace in_winFilesTest {

namespace fs = std::filesystem;
using namespace win32;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Owns one temporary folder per test and the handles opened through Open. Handles made by calling
// CreateFileW directly are not tracked, so the test has to close those itself.
class WinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ovfilesXXXXXX";
    // mkdtemp writes the final name into the array, so the template must be a writable local and
    // is copied to root_ only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ClearFolderCache();
  }
  void TearDown() override {
    // Some of these may already be closed by the test; the repeated close then fails and its
    // result is ignored.
    for (HANDLE h : open_) CloseHandle(h);
    // Only the root folder gets its rights back here. A test that locks something deeper must
    // unlock it itself, or remove_all cannot clear the folder.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  // The parts are joined without a separator, so rel has to start with a backslash.
  String Win(StringView rel) { return LinuxToWinPath(root_) + String(rel); }
  // Works on the case-sensitive Linux side, so rel must use the exact stored spelling; "sub/f.txt"
  // would make a second folder beside "Sub". The temporary stream is destroyed at the end of its
  // statement, which flushes and closes the file before a test opens it.
  void Put(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  HANDLE Open(StringView rel, DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = CreateFileW(Win(rel), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, 0);
    if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
    return h;
  }
  // FindFirstFileW already fills fd with the first match, hence the do loop. No match and a failed
  // search both give an empty list; once started, the search must end with ERROR_NO_MORE_FILES and
  // not with some other error.
  std::vector<String> Find(StringView pattern) {
    std::vector<String> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Win(pattern), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.emplace_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }

  std::string root_;
  std::vector<HANDLE> open_;
};

TEST_F(WinFiles, DispositionsCreateOpenAndTruncate) {
  HANDLE h = Open(u"\\new.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  h = Open(u"\\new.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A plain creation resets the last error, so the ERROR_FILE_NOT_FOUND from the failed open above
  // does not linger.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &done, nullptr));
  EXPECT_EQ(done, 5u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(Open(u"\\NEW.TXT", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // Success with ERROR_ALREADY_EXISTS tells the caller that the file was there before. The handle
  // decides whether the call worked; the error code only adds detail. The size of 5 shows that
  // OPEN_ALWAYS keeps the content, while CREATE_ALWAYS below cuts it to 0.
  h = Open(u"\\New.Txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 5);
  CloseHandle(h);

  h = Open(u"\\new.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(root_ + "/NEW.TXT"));  // the existing name was reused

  // A missing parent folder gives ERROR_PATH_NOT_FOUND, while a missing file in an existing folder
  // gives ERROR_FILE_NOT_FOUND. No disposition creates the parent.
  EXPECT_EQ(Open(u"\\nofolder\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(WinFiles, ReadWriteSeekAndEndOfFile) {
  HANDLE h = Open(u"\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  char buf[16] = {};
  // Reading 16 bytes from offset 4 of a 10-byte file is a success with 10 - 4 = 6 bytes, not an
  // error.
  ASSERT_TRUE(ReadFile(h, buf, 16, &done, nullptr));
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buf, done), "456789");
  ASSERT_TRUE(ReadFile(h, buf, 16, &done, nullptr));  // end of file: success, 0 bytes
  EXPECT_EQ(done, 0u);

  // The position is 10 after the reads, so moving by -20 would land at -10.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  int64_t pos = 0;
  ASSERT_TRUE(SetFilePointerEx(h, 100, &pos, FILE_END));  // beyond the end is allowed
  EXPECT_EQ(pos, 110);
  // SetEndOfFile cuts at the current position, so the seek to 3 decides the new size.
  ASSERT_TRUE(SetFilePointerEx(h, 3, &pos, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);

  LONG high = 1;  // 2^32 + 7: the high half is used and written back
  EXPECT_EQ(SetFilePointer(h, 7, &high, FILE_BEGIN), 7u);
  EXPECT_EQ(high, 1);
}

// 4294967295 is 0xFFFFFFFF, the same value GetFileSize returns on failure. Only the last error
// tells the two apart, so it is cleared first and must still be 0 afterwards. The 7 in high shows
// that the upper half is really written.
TEST_F(WinFiles, SizeOfExactly4294967295Bytes) {
  Put("big.bin", "");
  // truncate extends the empty file to this size without the test having to write the data.
  ASSERT_EQ(truncate((root_ + "/big.bin").c_str(), 4294967295LL), 0);
  HANDLE h = Open(u"\\big.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetLastError(0);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 0xFFFFFFFFu);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(WinFiles, AccessRightsAreEnforced) {
  Put("ro.txt", "abc");
  HANDLE h = Open(u"\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts at 9 so that the check below proves a failed write resets the count to 0.
  DWORD done = 9;
  EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

namespace {

// A FILETIME counts 100 ns steps from 1601, and 11644473600 seconds lie between 1601 and 1970. For
// -86401 the sum is 11644387199 seconds, still positive, so times before 1970 survive the unsigned
// cast. The 64-bit count is then split into two 32-bit halves.
FILETIME FileTimeOf(int64_t unixSeconds, int64_t hundredNs) {
  const uint64_t v = uint64_t((unixSeconds + 11644473600LL) * 10000000LL + hundredNs);
  FILETIME f;
  f.dwLowDateTime = DWORD(v & 0xFFFFFFFFu);
  f.dwHighDateTime = DWORD(v >> 32);
  return f;
}

}  // namespace

TEST_F(WinFiles, SetFileTimeSetsWriteAndAccessTimes) {
  Put("t.txt", "abc");
  const std::string lp = root_ + "/t.txt";
  struct stat before;
  ASSERT_EQ(stat(lp.c_str(), &before), 0);
  HANDLE h = Open(u"\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);

  // Write time only, with a fraction of a second: access time stays.
  const FILETIME write = FileTimeOf(981173106, 5000000);  // 2001-02-03 04:05:06.5 UTC
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &write));
  struct stat st;
  ASSERT_EQ(stat(lp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  EXPECT_EQ(st.st_atim.tv_sec, before.st_atim.tv_sec);

  // Both-zero and all-ones forms mean "no change"; a time before 1970 is kept.
  const FILETIME zero{}, ones{0xFFFFFFFFu, 0xFFFFFFFFu};
  const FILETIME early = FileTimeOf(-86401, 0);  // 1969-12-30 23:59:59 UTC
  // The pointers are creation, access and write time in that order. The write time gets zero here
  // and all ones in the next call, so it must still hold the value set above, while the access
  // time moves to before 1970.
  ASSERT_TRUE(SetFileTime(h, &write, &early, &zero));
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ones));
  ASSERT_EQ(stat(lp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
  EXPECT_EQ(st.st_atim.tv_sec, -86401);
  EXPECT_EQ(st.st_atim.tv_nsec, 0);

  // The search reports what was set.
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(Win(u"\\t.txt"), &fd);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FindClose(f);
  // Both halves must match exactly, so the search may not round the half second away.
  EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(fd.ftLastWriteTime.dwHighDateTime, write.dwHighDateTime);
}

TEST_F(WinFiles, SetFileTimeNeedsAWritableHandle) {
  Put("r.txt", "abc");
  const FILETIME write = FileTimeOf(981173106, 0);
  HANDLE h = Open(u"\\r.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // 0x7777 stands for a handle that was never opened; it must be told apart from a real handle
  // that lacks write access.
  EXPECT_FALSE(SetFileTime(0x7777, nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/r.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 981173106);
}

TEST_F(WinFiles, ShareModesApplyBetweenHandles) {
  Put("shared.txt", "abc");
  HANDLE a = Open(u"\\shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // Sharing is judged by file and not by spelling: two readers that both allow reading get along
  // even under differently cased names.
  EXPECT_NE(Open(u"\\SHARED.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  // The first handle shares reading only, so a writer is refused whatever it offers to share
  // itself.
  EXPECT_EQ(Open(u"\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // CREATE_ALWAYS must not truncate a file it may not open.
  EXPECT_EQ(Open(u"\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(root_ + "/shared.txt"), "abc");
  // Deleting or renaming an open file fails as on Windows.
  EXPECT_FALSE(DeleteFileW(Win(u"\\shared.txt")));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(Win(u"\\shared.txt"), Win(u"\\moved.txt"), 0));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  // A share mode of 0 keeps out even a reader that would allow both reading and writing.
  HANDLE x = Open(u"\\excl.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(x, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(u"\\excl.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

TEST_F(WinFiles, OnlyRegularFilesOpen) {
  fs::create_directory(root_ + "/dir");
  EXPECT_EQ(Open(u"\\dir", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; without it the same call ends in
  // ERROR_ACCESS_DENIED.
  HANDLE d = CreateFileW(Win(u"\\dir"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, 0);
  EXPECT_NE(d, INVALID_HANDLE_VALUE);
  CloseHandle(d);
  // A FIFO would block the opener forever.
  ASSERT_EQ(mkfifo((root_ + "/pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(Open(u"\\pipe.jpg", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WinFiles, ErrorCodesForMissingFileFolderAndPermission) {
  Put("locked/secret.txt", "s");
  EXPECT_EQ(GetFileAttributesW(Win(u"\\missing.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(Win(u"\\missing\\x.txt")), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  std::string secret = root_ + "/locked/secret.txt";
  chmod(secret.c_str(), 0);
  // Mode bits do not stop a process running as root. If the file opens in spite of mode 0, the
  // denial below cannot be observed, so the mode is restored and the test skipped.
  int probe = open(secret.c_str(), O_RDONLY);
  if (probe >= 0) {
    close(probe);
    chmod(secret.c_str(), 0600);
    GTEST_SKIP() << "running with rights that read any file";
  }
  EXPECT_EQ(Open(u"\\locked\\secret.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The file is restored before its folder is locked, because chmod on the file needs search
  // rights on the folder.
  chmod(secret.c_str(), 0600);
  chmod((root_ + "/locked").c_str(), 0);
  WIN32_FIND_DATAW fd;
  EXPECT_EQ(FindFirstFileW(Win(u"\\locked\\*.*"), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // TearDown adds rights to the root only, so the locked folder has to be reopened here.
  chmod((root_ + "/locked").c_str(), 0700);
}

TEST_F(WinFiles, AttributesAndReadOnlyFiles) {
  Put("Show/a.txt", "a");
  Put("Show/.hidden", "h");
  fs::create_directory_symlink(root_ + "/Show", root_ + "/link");
  EXPECT_EQ(GetFileAttributesW(Win(u"\\show")), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(Win(u"\\show\\A.TXT")), FILE_ATTRIBUTE_ARCHIVE);
  // A leading dot in the Linux name is what makes a file hidden.
  EXPECT_EQ(GetFileAttributesW(Win(u"\\show\\.hidden")), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(GetFileAttributesW(Win(u"\\link")), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);

  // Only the read-only bit is stored; the archive bit is reported for regular files anyway, so it
  // reads back although it was not passed. Setting FILE_ATTRIBUTE_NORMAL further down clears
  // read-only, and the delete then works.
  ASSERT_TRUE(SetFileAttributesW(Win(u"\\show\\a.txt"), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(Win(u"\\show\\a.txt")), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(Win(u"\\show\\a.txt")));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Open(u"\\show\\a.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(Win(u"\\show\\a.txt"), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(Win(u"\\show\\a.txt")));
  EXPECT_FALSE(fs::exists(root_ + "/Show/a.txt"));
  EXPECT_FALSE(DeleteFileW(Win(u"\\show")));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WinFiles, FoldersCreateAndRemove) {
  EXPECT_TRUE(CreateDirectoryW(Win(u"\\Sub"), nullptr));
  EXPECT_FALSE(CreateDirectoryW(Win(u"\\SUB"), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(Win(u"\\a\\b"), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Put("Sub/f.txt", "f");
  EXPECT_FALSE(RemoveDirectoryW(Win(u"\\sub")));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(Win(u"\\sub\\f.txt")));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  ASSERT_TRUE(DeleteFileW(Win(u"\\sub\\F.TXT")));
  // A trailing backslash is accepted, and the lower-case name still finds "Sub".
  EXPECT_TRUE(RemoveDirectoryW(Win(u"\\sub\\")));
  EXPECT_FALSE(fs::exists(root_ + "/Sub"));
}

TEST_F(WinFiles, MoveFileRules) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  // An existing target under another letter case still counts as existing, so the move needs
  // MOVEFILE_REPLACE_EXISTING.
  EXPECT_FALSE(MoveFileExW(Win(u"\\a.txt"), Win(u"\\B.TXT"), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(Win(u"\\a.txt"), Win(u"\\B.TXT"), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_FALSE(fs::exists(root_ + "/a.txt"));
  EXPECT_EQ(ReadAll(root_ + "/b.txt"), "A");  // replaced under its existing name
  // A change of letter case only renames.
  ASSERT_TRUE(MoveFileExW(Win(u"\\b.txt"), Win(u"\\Final.TXT"), 0));
  // Source and target name the same file here, so no replace flag is needed although the target
  // seems to exist.
  ASSERT_TRUE(MoveFileExW(Win(u"\\final.txt"), Win(u"\\final.txt"), 0));
  EXPECT_TRUE(fs::exists(root_ + "/final.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/Final.TXT"));
  EXPECT_FALSE(MoveFileExW(Win(u"\\none.txt"), Win(u"\\x.txt"), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(WinFileMask, WindowsWildcardRules) {
  struct {
    const char16_t* Mask;
    const char16_t* Name;
    bool Match;
  } cases[] = {
      {u"*.*", u"README", true},      {u"*.*", u"a.b.c", true},     {u"*.*", u".", true},
      {u"*.*", u"..", true},          {u"*", u"anything.x", true},   {u"*.jpg", u"PIC.JPG", true},
      {u"*.jpg", u"pic.jpeg", false}, {u"*.JPG", u"a.b.jpg", true},  {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},         {u"a?c", u"a.c", false},       {u"a??", u"a", true},
      {u"a?.txt", u"a.txt", true},    {u"*.", u"README", true},      {u"*.", u"a.txt", false},
      {u"*.lock", u"[x].lock", true}, {u"*.lock", u"x.lock.bak", false},
      {u"\u00C4*", u"\u00E4rger.txt", true}, {u"pic.jpg", u"Pic.JPG", true},
      {u"*a*a*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesFileMask(c.Mask, c.Name), c.Match) << ToUTF8(c.Mask) << " / " << ToUTF8(c.Name);
}

TEST_F(WinFiles, FindListsMatchesInFoldedOrder) {
  Put("Show/b.JPG", "1");
  Put("Show/A.jpg", "22");
  Put("Show/readme", "333");
  Put("Show/sub/x.txt", "");
  EXPECT_EQ(Find(u"\\show\\*.*"),
            (std::vector<String>{u".", u"..", u"A.jpg", u"b.JPG", u"readme", u"sub"}));
  EXPECT_EQ(Find(u"\\SHOW\\*.jpg"), (std::vector<String>{u"A.jpg", u"b.JPG"}));
  // A pattern without wildcards finds one entry and returns its stored spelling, not the one asked
  // for.
  EXPECT_EQ(Find(u"\\show\\README"), (std::vector<String>{u"readme"}));

  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Win(u"\\show\\readme"), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 3u);
  EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_GT(fd.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);
  // An existing folder without a match gives ERROR_FILE_NOT_FOUND; a missing folder gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW(Win(u"\\show\\*.png"), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(Win(u"\\nofolder\\*.*"), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(FindClose(h));
}

TEST_F(WinFiles, DeleteTreeNeverFollowsLinks) {
  Put("outside/keep.txt", "keep");
  Put("tree/sub/f.txt", "f");
  Put("tree/ro.txt", "r");
  // DeleteFileW refuses read-only files, but removing a whole tree must take them along.
  chmod((root_ + "/tree/ro.txt").c_str(), 0444);
  fs::create_directory_symlink(root_ + "/outside", root_ + "/tree/sub/link");
  fs::create_symlink(root_ + "/outside/keep.txt", root_ + "/tree/filelink");
  ASSERT_TRUE(DeleteDirectoryTreeW(Win(u"\\TREE")));
  EXPECT_FALSE(fs::exists(root_ + "/tree"));
  EXPECT_EQ(ReadAll(root_ + "/outside/keep.txt"), "keep");

  // A link given as the folder itself goes; its target stays.
  fs::create_directory_symlink(root_ + "/outside", root_ + "/alias");
  ASSERT_TRUE(DeleteDirectoryTreeW(Win(u"\\alias")));
  // symlink_status looks at the link itself. A plain exists on the path would follow it and report
  // on the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/alias")));
  EXPECT_EQ(ReadAll(root_ + "/outside/keep.txt"), "keep");

  EXPECT_FALSE(DeleteDirectoryTreeW(Win(u"\\none")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinFiles, DeleteTreeStopsAtAnOpenFile) {
  Put("tree/busy.txt", "b");
  // This handle stays open until TearDown, so the file is in use for the whole delete attempt.
  HANDLE h = Open(u"\\tree\\busy.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteDirectoryTreeW(Win(u"\\tree")));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(fs::exists(root_ + "/tree/busy.txt"));
}

TEST_F(WinFiles, TemplateGivesPermissions) {
  Put("old.cfg", "o");
  chmod((root_ + "/old.cfg").c_str(), 0600);
  // An access of 0 is enough for a template handle. The new file must take over its mode 0600,
  // which differs from the 0644 that a common umask of 022 would give.
  HANDLE t = Open(u"\\old.cfg", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(t, INVALID_HANDLE_VALUE);
  HANDLE h = CreateFileW(Win(u"\\new.cfg"), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, t);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat((root_ + "/new.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WinProcess, CurrentFolderModuleAndCommandLine) {
  char16_t buf[4096];
  DWORD n = GetCurrentDirectoryW(4096, buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(String(buf, n), LinuxToWinPath(fs::current_path().string()));
  // On success the length leaves out the NUL, but a buffer that is too small gets the needed size
  // with it, hence n + 1.
  EXPECT_EQ(GetCurrentDirectoryW(2, buf), n + 1);  // size needed, NUL included

  n = GetModuleFileNameW(0, buf, 4096);
  ASSERT_GT(n, 0u);
  String exe(buf, n);
  EXPECT_EQ(exe.substr(0, 3), u"Z:\\");
  EXPECT_NE(exe.find(u"platform_tests"), String::npos);
  // Unlike GetCurrentDirectoryW, this call cuts the path to fit: a buffer of 4 holds "Z:\\" plus
  // the NUL, and the buffer size is returned along with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameW(0, buf, 4), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(String(buf), u"Z:\\");

  EXPECT_NE(GetCommandLineW().find(u"platform_tests"), String::npos);
}

// Unknown names and lone percent signs stay as they are. In the last row the second percent sign
// closes no known name, so it is free to open the next reference: "%OV_TEST_NONE" is copied and
// "%OV_TEST_VAR%" is replaced.
TEST(WinProcess, ExpandsEnvironmentReferences) {
  setenv("OV_TEST_VAR", "/v\xC3\xA4l", 1);
  unsetenv("OV_TEST_NONE");
  struct {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {
      {u"%OV_TEST_VAR%\\x", u"/v\u00E4l\\x"},
      {u"%ov_test_var%", u"/v\u00E4l"},  // names ignore letter case
      {u"%OV_TEST_NONE%\\x", u"%OV_TEST_NONE%\\x"},
      {u"50%", u"50%"},
      {u"a%b", u"a%b"},
      {u"%%", u"%%"},
      {u"%OV_TEST_NONE%OV_TEST_VAR%", u"%OV_TEST_NONE/v\u00E4l"},
  };
  for (const auto& c : cases) {
    char16_t buf[256];
    DWORD n = ExpandEnvironmentStringsW(c.In, buf, 256);
    ASSERT_GT(n, 0u);
    // The returned count includes the NUL, so the text is one unit shorter.
    EXPECT_EQ(String(buf, n - 1), c.Out) << ToUTF8(c.In);
  }
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%OV_TEST_VAR%", nullptr, 0), 5u);  // "/v\u00E4l" and NUL
  unsetenv("OV_TEST_VAR");
}

// A new thread starts with last error 0, and the 3 it sets must not reach the main thread, which
// still sees 5. Codes without a known text fall back to a message with the number.
TEST(WinErrors, LastErrorIsPerThreadAndHasText) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(3);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
  EXPECT_EQ(FormatSystemMessage(2), u"The system cannot find the file specified.");
  EXPECT_EQ(FormatSystemMessage(99999), u"System error 99999.");
}

// A worker thread ends on its own, and may still open and close files while
// the process exits: the handle and folder tables outlive the static
// destructors. (A thread closes and opens without a pause while the process
// exits.)
TEST(WinFilesExit, AWorkerUsesFilesWhileTheProcessExits) {
  // The threadsafe style starts the test program afresh for the child instead of going on from a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A crash in the worker during exit would end the child by a signal, so exit code 0 is the whole
  // check. The 20 ms pause gives the worker time to get into its loop first.
  EXPECT_EXIT(
      {
        std::thread([] {
          for (;;) {
            // Neither call is expected to succeed; they are there to keep the lookups of handles
            // and folders busy while static destructors run.
            CloseHandle(0x7FFFFFF0);
            const HANDLE h = CreateFileW(u"Z:\\proc\\self\\NoSuchFile", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
          }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace in_winFilesTest
