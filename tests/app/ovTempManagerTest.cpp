#include "app/ovTempManager.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>

#include "ScratchFolder.h"
#include "common/ChildProcess.h"
#include "foundation/udFileUtils.h"

namespace in_ovTempManagerTest {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// True when a process holds the lock of that file (flock locks belong to
// one open file, so a second open in this process sees its own locks too).
bool IsLockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

std::string LinuxOf(const String& winPath) {
  std::string p;
  win32::ResolvePath(winPath, p);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Every test gets a private runtime folder of its own, so the root is
// <scratch>/runtime/ORVANE_TEMP_ROOT1.
class TempManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeTempManager();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old, hadSaved_ = true;
    runtime_ = scratch_.MakeFolder("runtime", 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    root_ = runtime_ + "/ORVANE_TEMP_ROOT1";
  }
  void TearDown() override {
    FinalizeTempManager();
    if (hadSaved_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

  TScratchFolder scratch_;
  std::string runtime_, root_, saved_;
  bool hadSaved_ = false;
};

TEST_F(TempManagerTest, EachFolderIsNewLockedAndRemovedAtTheEnd) {
  const String first = GetUniqueTempName(true);
  const String second = GetUniqueTempName(false);
  ASSERT_EQ(first.back(), u'\\');
  ASSERT_NE(second.back(), u'\\');
  EXPECT_NE(ExcludeTrailingBackslash(first), second);
  EXPECT_EQ(GetTempRoot(), win32::LinuxToWinPath(root_) + u"\\");
  for (const String& folder : {first, second}) {
    const std::string path = LinuxOf(folder);
    EXPECT_EQ(path.rfind(root_ + "/[", 0), 0u) << path;
    const std::string name = path.substr(root_.size() + 1);
    EXPECT_EQ(name.size(), 38u);  // "[" + 36 characters + "]"
    EXPECT_EQ(name.find_first_not_of("[]-0123456789ABCDEF"), std::string::npos) << name;
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_TRUE(IsLockHeld(path + ".lock"));
  }
  struct stat st;
  ASSERT_EQ(lstat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string kept = LinuxOf(first);
  scratch_.Write(kept.substr(scratch_.Path().size() + 1) + "/content.bin", "data");
  FinalizeTempManager();
  EXPECT_FALSE(Exists(kept));
  EXPECT_FALSE(Exists(kept + ".lock"));
  EXPECT_FALSE(Exists(LinuxOf(second)));
  EXPECT_TRUE(Exists(root_));
}

// A kept folder outlives the end of its process with its lock let go; the
// next start removes it like any leftover.
TEST_F(TempManagerTest, AKeptFolderStaysUntilTheNextStart) {
  const String kept = GetUniqueTempName(true);
  const String other = GetUniqueTempName(false);
  EXPECT_TRUE(KeepTempFolderAtExit(kept));
  EXPECT_TRUE(KeepTempFolderAtExit(ExcludeTrailingBackslash(kept)));
  EXPECT_FALSE(KeepTempFolderAtExit(GetTempRoot() + u"[not-made-here]"));
  const std::string path = LinuxOf(kept);
  scratch_.Write(path.substr(scratch_.Path().size() + 1) + "/slide.bmp", "picture");
  FinalizeTempManager();
  EXPECT_TRUE(Exists(path + "/slide.bmp"));
  EXPECT_TRUE(Exists(path + ".lock"));
  EXPECT_FALSE(IsLockHeld(path + ".lock"));
  EXPECT_FALSE(Exists(LinuxOf(other)));

  GetTempRoot();  // the next start
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(path + ".lock"));
}

TEST_F(TempManagerTest, TheRootIsAPrivateFolderOfTheUser) {
  const std::string tmpRoot = "/tmp/ORVANE_TEMP_ROOT1-" + std::to_string(geteuid());
  EXPECT_EQ(TempRootLinuxPath(runtime_.c_str()), root_);
  EXPECT_EQ(TempRootLinuxPath((runtime_ + "/").c_str()), root_);
  EXPECT_EQ(TempRootLinuxPath(nullptr), tmpRoot);
  EXPECT_EQ(TempRootLinuxPath(scratch_.Path("none").c_str()), tmpRoot);
  const std::string open = scratch_.MakeFolder("open", 0755);
  chmod(open.c_str(), 0755);
  EXPECT_EQ(TempRootLinuxPath(open.c_str()), tmpRoot);

  // A root that is a link or a file is refused, not followed.
  const std::string elsewhere = scratch_.MakeFolder("elsewhere", 0700);
  ASSERT_EQ(symlink(elsewhere.c_str(), root_.c_str()), 0);
  try {
    GetTempRoot();
    ADD_FAILURE() << "a linked root was taken";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"DoravaVora Create Error: " + FromUTF8(root_));
  }
  unlink(root_.c_str());
  scratch_.Write("runtime/ORVANE_TEMP_ROOT1", "file");
  EXPECT_THROW(GetUniqueTempName(false), EAssertionFailed);
  unlink(root_.c_str());
  EXPECT_FALSE(GetUniqueTempName(false).empty());
}

TEST_F(TempManagerTest, LeftoversOfEndedProcessesAreRemovedAndNothingElse) {
  mkdir(root_.c_str(), 0700);
  const std::string outside = scratch_.MakeFolder("outside");
  scratch_.Write("outside/precious.txt", "keep");
  auto in = [&](const std::string& name) { return root_ + "/" + name; };
  // A dead process's folder, with a link inside pointing out of the root.
  mkdir(in("[A]").c_str(), 0700);
  mkdir(in("[A]/deep").c_str(), 0700);
  scratch_.Write("runtime/ORVANE_TEMP_ROOT1/[A]/deep/f.bin", "x");
  symlink(outside.c_str(), in("[A]/escape").c_str());
  scratch_.Write("runtime/ORVANE_TEMP_ROOT1/[A].lock", "");
  // A lock whose folder is gone.
  scratch_.Write("runtime/ORVANE_TEMP_ROOT1/[B].lock", "");
  // A folder whose lock a running process holds.
  mkdir(in("[C]").c_str(), 0700);
  const int held = open(scratch_.Write("runtime/ORVANE_TEMP_ROOT1/[C].lock", "").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // A planted link in a folder's place, and a planted link as a lock.
  symlink(outside.c_str(), in("[D]").c_str());
  scratch_.Write("runtime/ORVANE_TEMP_ROOT1/[D].lock", "");
  symlink((outside + "/precious.txt").c_str(), in("[E].lock").c_str());
  // A folder without a lock is nobody's leftover.
  mkdir(in("[F]").c_str(), 0700);

  GetTempRoot();
  EXPECT_FALSE(Exists(in("[A]")));
  EXPECT_FALSE(Exists(in("[A].lock")));
  EXPECT_FALSE(Exists(in("[B].lock")));
  EXPECT_TRUE(Exists(in("[C]")));
  EXPECT_TRUE(Exists(in("[C].lock")));
  EXPECT_FALSE(Exists(in("[D]")));
  EXPECT_FALSE(Exists(in("[D].lock")));
  EXPECT_TRUE(Exists(in("[E].lock")));
  EXPECT_TRUE(Exists(in("[F]")));
  EXPECT_TRUE(Exists(outside + "/precious.txt"));
  close(held);
}

// The file interface fails every folder creation, as a full or read-only
// disk would.
class TNoFolders : public TFileAPI {
 public:
  bool CreateDirectory(const String&, const void*) override {
    ++Calls;
    win32::SetLastError(win32::ERROR_ACCESS_DENIED);
    return false;
  }
  int Calls = 0;
};

TEST_F(TempManagerTest, CreationFailsAfterBoundedAttempts) {
  GetTempRoot();
  TNoFolders failing;
  TFileAPI* saved = FileAPIClass;
  FileAPIClass = &failing;
  try {
    GetUniqueTempName(true);
    ADD_FAILURE() << "a folder was reported without being made";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(u"DoravaVora Create Error: ", 0), 0u);
  }
  FileAPIClass = saved;
  EXPECT_GT(failing.Calls, 1);
  EXPECT_LT(failing.Calls, 100);
  // No lock of a folder that was never made stays behind.
  int32_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 0);

  if (geteuid() != 0) {  // permissions do not bind the superuser
    chmod(root_.c_str(), 0500);
    EXPECT_THROW(GetUniqueTempName(false), EAssertionFailed);
    chmod(root_.c_str(), 0700);
  }
}

// Two real processes share the root; killing one leaves its folder, which
// the next process removes without touching the other's.
TEST_F(TempManagerTest, ProcessesRemoveOnlyTheFoldersOfEndedProcesses) {
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_};
  auto folderOf = [](TChildProcess& child) {
    std::string line;
    if (!child.ReadLine(line) || line.rfind("folder=", 0) != 0) return std::string();
    return line.substr(7);
  };
  TChildProcess a, b;
  ASSERT_TRUE(a.Start(OV_TEMP_PROBE, {"temp-probe"}, env));
  ASSERT_TRUE(b.Start(OV_TEMP_PROBE, {"temp-probe"}, env));
  const std::string folderA = folderOf(a);
  const std::string folderB = folderOf(b);
  ASSERT_FALSE(folderA.empty());
  ASSERT_FALSE(folderB.empty());
  EXPECT_NE(folderA, folderB);
  EXPECT_TRUE(Exists(folderA));
  EXPECT_TRUE(Exists(folderB));
  EXPECT_TRUE(IsLockHeld(folderA + ".lock"));

  a.Kill(SIGKILL);
  EXPECT_EQ(a.Wait(), -SIGKILL);
  EXPECT_TRUE(Exists(folderA));  // a killed process cleans nothing up
  EXPECT_FALSE(IsLockHeld(folderA + ".lock"));

  TChildProcess c;
  ASSERT_TRUE(c.Start(OV_TEMP_PROBE, {"temp-probe"}, env));
  const std::string folderC = folderOf(c);
  ASSERT_FALSE(folderC.empty());
  EXPECT_FALSE(Exists(folderA));
  EXPECT_FALSE(Exists(folderA + ".lock"));
  EXPECT_TRUE(Exists(folderB));
  EXPECT_TRUE(IsLockHeld(folderB + ".lock"));

  // A process that ends normally removes its own folders.
  ASSERT_EQ(write(b.InputFd(), "new\nexit\n", 9), 9);
  const std::string another = folderOf(b);
  EXPECT_FALSE(another.empty());
  EXPECT_EQ(b.Wait(), 0);
  EXPECT_FALSE(Exists(folderB));
  EXPECT_FALSE(Exists(another));
  EXPECT_TRUE(Exists(folderC));
  c.CloseInput();
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_FALSE(Exists(folderC));
}

}  // namespace

}  // namespace in_ovTempManagerTest
