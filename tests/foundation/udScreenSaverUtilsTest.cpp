// The replaceable screen-saver object, and the single-instance lock seen
// from real processes of one executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/ChildProcess.h"
#include "foundation/udScreenSaverUtils.h"

namespace in_udScreenSaverUtilsTest {

namespace {

namespace fs = std::filesystem;

// The running state is a plain flag here, while the base object answers false to each call, so a
// true answer proves that the call reached the installed object.
class TFakeScreenSaver : public TScreenSaverUtils {
 public:
  explicit TFakeScreenSaver(bool* disposed) : disposed_(disposed) {}
  bool SetRunning() override { return running_ = true; }
  bool ClearRunning() override {
    running_ = false;
    return true;
  }
  bool IsRunning() override { return running_; }
  // The flag is written before the base call, so no member is used once the base has run.
  void Dispose() override {
    *disposed_ = true;
    TScreenSaverUtils::Dispose();
  }

 private:
  // Points at a local of the test, which therefore has to outlive the installed object.
  bool* disposed_;
  bool running_ = false;
};

TEST(ScreenSaverUtils, BaseAnswersFalseAndCanBeReplaced) {
  // Clears whatever an earlier test installed, so the checks below start from the base object.
  SetScreenSaverUtils(nullptr);
  TScreenSaverUtils* base = GetScreenSaverUtils();
  ASSERT_NE(base, nullptr);
  // Two calls give the same pointer: the base object is kept, not made anew per call.
  EXPECT_EQ(GetScreenSaverUtils(), base);
  EXPECT_FALSE(base->SetRunning());
  EXPECT_FALSE(base->IsRunning());
  EXPECT_FALSE(base->ClearRunning());

  bool firstGone = false, secondGone = false;
  SetScreenSaverUtils(MakeRef<TFakeScreenSaver>(&firstGone));
  TScreenSaverUtils* fake = GetScreenSaverUtils();
  EXPECT_TRUE(fake->SetRunning());
  EXPECT_TRUE(fake->IsRunning());
  // The test keeps no reference of its own to the first fake, so replacing it disposes it at once.
  // From here on fake dangles, which is why the next check asks for the current object again.
  SetScreenSaverUtils(MakeRef<TFakeScreenSaver>(&secondGone));
  EXPECT_TRUE(firstGone);
  EXPECT_FALSE(GetScreenSaverUtils()->IsRunning());
  // Removing it brings a fresh base object on the next use.
  SetScreenSaverUtils(nullptr);
  EXPECT_TRUE(secondGone);
  EXPECT_FALSE(GetScreenSaverUtils()->SetRunning());
}

// The name is the prefix, the hashes of the whole path, the folder and the file name in decimal,
// then the file name itself. For "a\b" the whole path hashes as 97, then 97*16+92 = 1644, then
// 1644*16+98 = 26402, which gives 26402, 97, 98 and "b".
TEST(SingleInstance, NameFromTheExecutablePath) {
  // ELF hashes: "a\b" 26402, "a" 97, "b" 98.
  EXPECT_EQ(InstanceIDOf(u"a\\b"), u"Instance_ID264029798b");
  // The file names are equal, so only the hashes of the path and the folder can tell these two
  // apart.
  const String one = InstanceIDOf(u"Z:\\opt\\one\\player"), two = InstanceIDOf(u"Z:\\opt\\two\\player");
  EXPECT_NE(one, two);
  EXPECT_EQ(one.rfind(u"Instance_ID", 0), 0u);
  EXPECT_EQ(one.substr(one.size() - 6), u"player");
}

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/ov-instance-XXXXXX";
    // mkdtemp fills in the X characters in place. On failure path stays empty, which the users of
    // this class assert on before building paths from it.
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempFolder() {
    // The error_code overload keeps remove_all from throwing filesystem errors out of a
    // destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

TEST(SingleInstance, PrivateFolderChecks) {
  TempFolder tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string made = tmp.path + "/made";
  // The second argument permits creation: with false a missing folder is refused and not made.
  EXPECT_FALSE(EnsurePrivateFolder(made, false));
  EXPECT_TRUE(EnsurePrivateFolder(made, true));
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(EnsurePrivateFolder(made, true));

  const std::string loose = tmp.path + "/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask, so 0777 could come out as 0755 there; chmod sets the bits
  // exactly.
  ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
  EXPECT_FALSE(EnsurePrivateFolder(loose, true));
  const std::string link = tmp.path + "/link";
  // The link leads to a folder that has just passed, so the refusal comes from the link itself.
  ASSERT_EQ(symlink(made.c_str(), link.c_str()), 0);
  EXPECT_FALSE(EnsurePrivateFolder(link, true));
  const std::string file = tmp.path + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(EnsurePrivateFolder(file, true));
  EXPECT_FALSE(EnsurePrivateFolder("relative/folder", true));
  EXPECT_FALSE(EnsurePrivateFolder("", true));
  // Only root can give a folder away. Its mode is a proper 0700, which leaves the foreign owner as
  // the reason for the refusal.
  if (geteuid() == 0) {
    const std::string foreign = tmp.path + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(EnsurePrivateFolder(foreign, true));
  }
}

// Copies of the probe program in their own folders: each copy is its own
// executable, so the tests do not meet other runs of the probe.
class InstanceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    runtime = tmp.path + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  }

  std::string CopyProbe(const std::string& folderName) {
    const fs::path folder = fs::path(tmp.path) / folderName;
    fs::create_directories(folder);
    // The space and the non-ASCII check mark in the file name have to survive the way into the
    // lock's name.
    const fs::path exe = folder / "probe \xE2\x9C\x93";
    fs::copy_file(OV_INSTANCE_PROBE, exe);
    fs::permissions(exe, fs::perms::owner_all);
    return exe.string();
  }

  // Starts exe and reads its first answer; lock gets the lock path.
  int Start(TChildProcess& child, const std::string& exe, std::string* lock = nullptr,
            const std::string& runtimeEnv = "") {
    // The result is 1 when the probe sees another instance, 0 when it sees none, and -1 when it
    // does not start or answers anything else.
    if (!child.Start(exe, {exe}, {"XDG_RUNTIME_DIR=" + (runtimeEnv.empty() ? runtime : runtimeEnv)}))
      return -1;
    std::string another, lockLine;
    // Both lines are read even if the caller wants no lock path; a line left over would be taken
    // for the answer to the next Ask.
    if (!child.ReadLine(another) || !child.ReadLine(lockLine)) return -1;
    if (lock) *lock = lockLine.substr(5);
    return another == "another=1" ? 1 : another == "another=0" ? 0 : -1;
  }

  // Makes a running probe check again. The answer can change from 1 to 0 once the holder has gone.
  static int Ask(TChildProcess& child) {
    std::string answer;
    if (write(child.InputFd(), "?\n", 2) != 2 || !child.ReadLine(answer)) return -1;
    return answer == "another=1" ? 1 : answer == "another=0" ? 0 : -1;
  }

  TempFolder tmp;
  std::string runtime;
};

TEST_F(InstanceProcessTest, SecondProcessSeesTheFirstUntilItDies) {
  const std::string exe = CopyProbe("shows \xC3\xBC dir");
  TChildProcess first, second, third, elsewhere;
  std::string lock;
  ASSERT_EQ(Start(first, exe, &lock), 0);
  EXPECT_EQ(lock.rfind(runtime + "/Instance_ID", 0), 0u) << lock;
  EXPECT_EQ(lock.substr(lock.size() - 5), ".lock");
  ASSERT_EQ(Start(second, exe), 1);
  EXPECT_EQ(Ask(second), 1);
  EXPECT_EQ(Ask(first), 0);

  // The same program in another folder is another executable.
  const std::string other = CopyProbe("other");
  EXPECT_EQ(Start(elsewhere, other), 0);

  // A killed holder leaves no lock behind.
  first.Kill(SIGKILL);
  // Waiting first matters: when the process has been reaped, its descriptors are closed and its
  // flock is gone.
  EXPECT_EQ(first.Wait(), -SIGKILL);
  {
    // Opened without O_CREAT, so this also shows that the killed process left its file behind,
    // only unlocked.
    const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Gives the test's own lock back; otherwise the second process would still find the file held.
    close(fd);
  }
  // The waiting process takes the lock over and the next one sees it.
  EXPECT_EQ(Ask(second), 0);
  EXPECT_EQ(Start(third, exe), 1);
  second.CloseInput();
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(Ask(third), 0);
  // Ending normally, the last holder removes its lock file.
  third.CloseInput();
  EXPECT_EQ(third.Wait(), 0);
  elsewhere.CloseInput();
  EXPECT_EQ(elsewhere.Wait(), 0);
  // The streamed path is evaluated only when the check fails, so an empty folder's iterator is
  // never dereferenced.
  EXPECT_TRUE(fs::is_empty(runtime)) << fs::begin(fs::directory_iterator(runtime))->path();
}

// A holder that ends removes its file while a second process waits on it:
// the second makes a new file and holds that, so a third sees it running.
TEST_F(InstanceProcessTest, AWaiterTakesOverALockFileItsOwnerRemoved) {
  const std::string exe = CopyProbe("takeover");
  TChildProcess first, second, third;
  std::string lock;
  ASSERT_EQ(Start(first, exe, &lock), 0);
  ASSERT_EQ(Start(second, exe), 1);
  first.CloseInput();
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(Ask(second), 0);
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(Start(third, exe), 1);
  EXPECT_EQ(Ask(second), 0);
  // Both are told to end before either is waited for, so the folder must end up empty whichever
  // finishes first.
  second.CloseInput();
  third.CloseInput();
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_TRUE(fs::is_empty(runtime));
}

// A starting process removes the instance locks nobody holds (left by
// killed processes) and leaves held ones and other files alone.
TEST_F(InstanceProcessTest, StaleLocksAreSweptAtStart) {
  const std::string exe = CopyProbe("sweep");
  // Returns the open descriptor: closing it leaves an unlocked file, keeping it allows a lock to
  // be held on it.
  auto make = [&](const std::string& name) {
    const std::string path = runtime + "/" + name;
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    return fd;
  };
  close(make("Instance_ID1-2-3stale.lock"));
  close(make("Instance_ID4-5-6another stale.lock"));
  // This name lacks the prefix and the next one the suffix; the sweep must require both.
  close(make("unrelated.lock"));
  close(make("Instance_ID7-8-9.txt"));
  const int held = make("Instance_ID7-8-9held.lock");
  // A flock belongs to the open file, so this one blocks the probe like another process's would,
  // until held is closed.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // Prefix and suffix both match here, but it is a folder and has to stay.
  ASSERT_EQ(mkdir((runtime + "/Instance_ID-folder.lock").c_str(), 0700), 0);
  TChildProcess probe;
  std::string lock;
  ASSERT_EQ(Start(probe, exe, &lock), 0);
  EXPECT_FALSE(fs::exists(runtime + "/Instance_ID1-2-3stale.lock"));
  EXPECT_FALSE(fs::exists(runtime + "/Instance_ID4-5-6another stale.lock"));
  EXPECT_TRUE(fs::exists(runtime + "/unrelated.lock"));
  EXPECT_TRUE(fs::exists(runtime + "/Instance_ID7-8-9.txt"));
  EXPECT_TRUE(fs::exists(runtime + "/Instance_ID7-8-9held.lock"));
  EXPECT_TRUE(fs::is_directory(runtime + "/Instance_ID-folder.lock"));
  EXPECT_TRUE(fs::exists(lock));
  // Killed, it cannot remove its file; the next start sweeps it.
  probe.Kill(SIGKILL);
  probe.Wait();
  EXPECT_TRUE(fs::exists(lock));
  TChildProcess other;
  std::string otherLock;
  // A copy in another folder has another lock name, so the old file can only disappear through the
  // sweep, not by being reused.
  ASSERT_EQ(Start(other, CopyProbe("sweep again"), &otherLock), 0);
  EXPECT_NE(otherLock, lock);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(fs::exists(runtime + "/Instance_ID7-8-9held.lock"));
  close(held);
  other.CloseInput();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_FALSE(fs::exists(otherLock));
}

TEST_F(InstanceProcessTest, UnsafeRuntimeFolderFallsBackToAPrivateOne) {
  const std::string exe = CopyProbe("fallback");
  const std::string loose = tmp.path + "/loose";
  ASSERT_EQ(mkdir(loose.c_str(), 0700), 0);
  ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
  TChildProcess first, second;
  std::string lock;
  ASSERT_EQ(Start(first, exe, &lock, loose), 0);
  // This folder lies outside the test's temporary folder and is shared by all runs of the same
  // user.
  const std::string fallback = "/tmp/vekplayer-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(lock.rfind(fallback, 0), 0u) << lock;
  // Both processes must arrive at the same fallback folder, or the second would not see the first.
  EXPECT_EQ(Start(second, exe, nullptr, loose), 1);
  first.CloseInput();
  second.CloseInput();
  first.Wait();
  second.Wait();
  // TempFolder does not reach this file, so a leftover is removed here. The prefix check limits
  // that to the fallback folder, and a file already gone does no harm.
  if (lock.rfind(fallback, 0) == 0) unlink(lock.c_str());
}

}  // namespace

}  // namespace in_udScreenSaverUtilsTest
