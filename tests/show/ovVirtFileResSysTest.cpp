#include "show/ovVirtFileResSys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/CollidingNames.h"
#include "common/Timing.h"
#include "foundation/ovIni.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winPaths.h"
#include "show/ShowFilesFixture.h"

namespace in_ovVirtFileResSysTest {

namespace {

using showfiles_test::ShowTempDir;

// Three roots A (read-only), B (the store), C (read-only) under one folder;
// the chain is removed again at the end of each test.
class VirtRoots : public ::testing::Test {
 protected:
  void SetUp() override { SetVirtualFileRoots({dir.Win("A"), dir.Win("B"), dir.Win("C")}, 1); }
  void TearDown() override { SetVirtualFileRoots({}, -1); }
  String Under(const std::string& rel) { return dir.Win(rel); }

  ShowTempDir dir;
};

TEST_F(VirtRoots, ChainBuildsRootsWithTrailingBackslashAndOneStore) {
  const TRef<TVirtFileSystem> r(VirtualRoots());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Root, dir.Win("A") + u"\\");
  EXPECT_TRUE(r->ReadOnly);
  ASSERT_NE(r->Next, nullptr);
  EXPECT_FALSE(r->Next->ReadOnly);
  ASSERT_NE(r->Next->Next, nullptr);
  EXPECT_TRUE(r->Next->Next->ReadOnly);
  EXPECT_EQ(r->Next->Next->Next, nullptr);
  EXPECT_EQ(r->Kind, u"Mirror");
}

TEST_F(VirtRoots, RelativeFileIsFoundInTheRootThatHoldsItElseBelongsToTheStore) {
  struct Case {
    const char* file;   // where the file is written ("" for nowhere)
    const char* asked;  // the show path
    const char* want;   // where it resolves
  } cases[] = {
      {"C/pics/c.jpg", "%store%\\pics\\c.jpg", "C/pics/c.jpg"},
      {"", "%store%\\pics\\none.jpg", "B/pics/none.jpg"},
      {"A/pics/a.jpg", "%store%/pics/a.jpg", "A/pics/a.jpg"},
      {"B/pics/b.jpg", "pics/b.jpg", "B/pics/b.jpg"},
      {"C/Slide Styles/Frame/x.png", "%STYLES%\\Frame\\x.png", "C/Slide Styles/Frame/x.png"},
      {"A/Transitions/t.vek", "%effects%\\t.vek", "A/Transitions/t.vek"},
  };
  for (const Case& c : cases) {
    if (*c.file) dir.Write(c.file, "x");
    EXPECT_TRUE(SameFileName(ResolveVirtualPath(FromASCII(c.asked)), Under(c.want))) << c.asked;
  }
}

TEST_F(VirtRoots, LinkFilesLeadToTheirTargetAndChainsListTheFirstName) {
  dir.Write("B/y.jpg", "y");
  dir.Write("B/x.jpg.veklnk", "item1=y.jpg\r\n");
  EXPECT_EQ(ResolveVirtualPath(u"x.jpg"), Under("B/y.jpg"));
  // Forward slashes in the link's target give the same result.
  dir.Write("B/sub/z.jpg", "z");
  dir.Write("B/p.jpg.veklnk", "item1=q.jpg\r\n");
  dir.Write("B/q.jpg.veklnk", "item1=sub/z.jpg\r\n");
  EXPECT_EQ(ResolveVirtualPath(u"p.jpg"), Under("B/sub/z.jpg"));

  TRef<TFileLinker> linker = MakeRef<TFileLinker>(dir.Win("B"), u"p.jpg", true);
  EXPECT_EQ(linker->ResolvedName, Under("B/sub/z.jpg"));
  ASSERT_EQ(linker->Names.size(), 1u);
  EXPECT_EQ(linker->Names[0], u"p.jpg");
  EXPECT_TRUE(linker->Resolved);
}

TEST_F(VirtRoots, AbsolutePathOutsideEveryRootComesBackUnchanged) {
  dir.Write("elsewhere/f.txt", "f");
  EXPECT_EQ(ResolveVirtualPath(dir.Win("elsewhere/f.txt")), Under("elsewhere/f.txt"));
  EXPECT_EQ(ResolveVirtualPath(u"Q:\\nowhere\\f.txt"), u"Q:\\nowhere\\f.txt");
  // Inside a root an absolute path is looked up there.
  dir.Write("C/abs.txt", "a");
  EXPECT_EQ(ResolveVirtualPath(dir.Win("C/abs.txt")), Under("C/abs.txt"));
}

// The Linux file a resolved name reads.
std::string Reads(const String& name) {
  std::string linux;
  if (win32::WinToLinuxPath(name, linux) != 0) return "<bad name>";
  return linux;
}

// A link's target is the root followed by its item, wherever that leads;
// a link without an item ends the chain at the name reached.
TEST_F(VirtRoots, LinkItemsAreTheRootFollowedByTheItem) {
  dir.Write("outside.txt", "secret");
  dir.Write("C/outside.txt", "decoy");
  struct Case {
    const char* name;
    const char* link;     // content of name.veklnk
    const char* answer;   // the answer's text after the root "B\"
    const char* reads;    // the file it names
  } cases[] = {
      {"up.txt", "item1=..\\outside.txt\r\n", "..\\outside.txt", "outside.txt"},
      {"up2.txt", "item1=sub/../../outside.txt\r\n", "sub\\..\\..\\outside.txt", "outside.txt"},
      {"rooted.txt", "item1=\\..\\outside.txt\r\n", "\\..\\outside.txt", "outside.txt"},
      {"side.txt", "item1=..\\C\\outside.txt\r\n", "..\\C\\outside.txt", "C/outside.txt"},
      {"gone.txt", "item1=..\\none.txt\r\n", "..\\none.txt", "none.txt"},
      {"empty.txt", "", "empty.txt", "B/empty.txt"},
  };
  for (const Case& c : cases) {
    dir.Write(std::string("B/") + c.name + ".veklnk", c.link);
    TRef<TFileLinker> linker = MakeRef<TFileLinker>(dir.Win("B"), FromASCII(c.name), true);
    EXPECT_EQ(linker->ResolvedName, dir.Win("B") + u"\\" + FromASCII(c.answer)) << c.name;
    EXPECT_EQ(Reads(linker->ResolvedName), dir.Linux(c.reads)) << c.name;
    EXPECT_EQ(Reads(ResolveVirtualPath(FromASCII(c.name))), dir.Linux(c.reads)) << c.name;
  }
}

// A name counts under a root when the root's name for it is a file, its
// "." and ".." steps read as the file system reads them, wherever they lead;
// a link's target is the root followed by its item.
TEST_F(VirtRoots, NamesCountUnderARootWhereverTheirStepsLead) {
  dir.Write("A/a.jpg", "a");
  dir.Write("C/pics/c.jpg", "c");
  dir.Write("B/y.jpg", "y");
  dir.Write("B/sub/z.jpg", "z");
  dir.Write("B/lead.jpg.veklnk", "item1=\\y.jpg\r\n");
  dir.Write("B/slash.jpg.veklnk", "item1=/sub/z.jpg\r\n");
  dir.Write("B/two.jpg.veklnk", "item1=\\\\sub\\z.jpg\r\n");
  dir.Write("B/inner.jpg.veklnk", "item1=sub\\..\\y.jpg\r\n");
  dir.Write("B/back.jpg.veklnk", "item1=..\\B\\y.jpg\r\n");
  struct Case {
    const char* asked;
    const char* root;   // the root whose name the answer is
    const char* reads;  // the file the answer names
  } cases[] = {
      // Show paths with an inner "..".
      {"pics\\..\\pics\\c.jpg", "C", "C/pics/c.jpg"},
      {"%store%\\none\\..\\pics\\.\\c.jpg", "C", "C/pics/c.jpg"},
      {"%store%\\sub/../a.jpg", "A", "A/a.jpg"},
      // Link items with a leading separator or an inner "..".
      {"lead.jpg", "B", "B/y.jpg"},
      {"slash.jpg", "B", "B/sub/z.jpg"},
      {"two.jpg", "B", "B/sub/z.jpg"},
      {"inner.jpg", "B", "B/y.jpg"},
      {"back.jpg", "B", "B/y.jpg"},
      // Out of the first root and into another: the first root's name.
      {"sub\\..\\..\\C\\pics\\c.jpg", "A", "C/pics/c.jpg"},
  };
  for (const Case& c : cases) {
    const String got = ResolveVirtualPath(FromASCII(c.asked));
    EXPECT_EQ(Reads(got), dir.Linux(c.reads)) << c.asked << " -> " << ToUTF8(got);
    EXPECT_TRUE(SameFileName(got.substr(0, dir.Win(c.root).size() + 1), dir.Win(c.root) + u"\\"))
        << c.asked << " -> " << ToUTF8(got);
  }
}

// A show's roots "A|x\B" and its picture "%store%\..\common\red.bmp" beside
// A: found under A, the first root, though its name climbs out of it. Two
// sibling folders whose names differ in letter case are two folders: a name
// climbing from one into the other reads the other's file, under the root
// that named it, and a link item leading there too.
TEST(VirtFileSystem, NamesThatClimbOutOfARootCountUnderIt) {
  ShowTempDir dir;
  dir.Write("common/red.bmp", "red");
  dir.Write("T/pics/both.jpg", "lower");
  dir.Write("T/PICS/both.jpg", "upper");
  dir.Write("T/PICS/upper.jpg", "upper only");
  dir.Write("T/pics/link.jpg.veklnk", "item1=..\\PICS\\upper.jpg\r\n");
  struct Case {
    std::vector<std::string> roots;  // the second is the store
    const char* asked;
    const char* answer;  // relative to the show folder, as the root names it
    const char* reads;   // the file it names
  } cases[] = {
      {{"A", "x/B"}, "%store%\\..\\common\\red.bmp", "A\\..\\common\\red.bmp", "common/red.bmp"},
      {{"x/B", "A"}, "%store%\\..\\..\\common\\red.bmp", "x\\B\\..\\..\\common\\red.bmp", "common/red.bmp"},
      // Missing under every root: the store's name, wherever it leads.
      {{"A", "x/B"}, "%store%\\..\\common\\blue.bmp", "x\\B\\..\\common\\blue.bmp", "x/common/blue.bmp"},
      {{"T/pics", "T/store"}, "%store%\\..\\PICS\\upper.jpg", "T\\pics\\..\\PICS\\upper.jpg", "T/PICS/upper.jpg"},
      {{"T/pics", "T/store"}, "%store%\\..\\PICS\\both.jpg", "T\\pics\\..\\PICS\\both.jpg", "T/PICS/both.jpg"},
      {{"T/pics", "T/store"}, "%store%\\both.jpg", "T\\pics\\both.jpg", "T/pics/both.jpg"},
      {{"T/pics", "T/store"}, "%store%\\link.jpg", "T\\pics\\..\\PICS\\upper.jpg", "T/PICS/upper.jpg"},
      {{"T/PICS", "T/pics"}, "%store%\\..\\pics\\both.jpg", "T\\PICS\\..\\pics\\both.jpg", "T/pics/both.jpg"},
      {{"T/pics", "T/PICS"}, "%store%\\upper.jpg", "T\\PICS\\upper.jpg", "T/PICS/upper.jpg"},
  };
  for (const Case& c : cases) {
    std::vector<String> roots;
    for (const std::string& r : c.roots) roots.push_back(dir.Win(r));
    SetVirtualFileRoots(roots, 1);
    const String got = ResolveVirtualPath(FromASCII(c.asked));
    EXPECT_EQ(got, dir.Win() + u"\\" + FromASCII(c.answer)) << c.asked;
    EXPECT_EQ(Reads(got), dir.Linux(c.reads)) << c.asked;
  }
  SetVirtualFileRoots({}, -1);
}

TEST_F(VirtRoots, LinkCyclesStopAndNothingIsWritten) {
  dir.Write("B/a.jpg.veklnk", "item1=b.jpg\r\n");
  dir.Write("B/b.jpg.veklnk", "item1=a.jpg\r\n");
  dir.Write("B/self.jpg.veklnk", "item1=self.jpg\r\n");
  // A present file whose link file lists nobody: the lookup leaves it alone.
  dir.Write("B/keep.jpg", "k");
  dir.Write("B/keep.jpg.veklnk", "");
  const auto before = dir.Listing();
  const String a = ResolveVirtualPath(u"a.jpg");
  EXPECT_TRUE(a == Under("B/a.jpg") || a == Under("B/b.jpg"));
  const String s = ResolveVirtualPath(u"self.jpg");
  EXPECT_EQ(s, Under("B/self.jpg"));
  EXPECT_EQ(ResolveVirtualPath(u"keep.jpg"), Under("B/keep.jpg"));
  EXPECT_EQ(ResolveVirtualPath(u"missing.jpg"), Under("B/missing.jpg"));
  TRef<TFileLinker> linker = MakeRef<TFileLinker>(dir.Win("B"), u"keep.jpg", false);
  linker = nullptr;
  EXPECT_EQ(dir.Listing(), before);
}

TEST_F(VirtRoots, SymbolicLinksUnderARootAreFollowedWhereverTheyLead) {
  dir.Write("shared/Frame/x.png", "x");
  dir.Write("shared/y.jpg", "y");
  dir.Write("secret.txt", "s");
  dir.Symlink(dir.Linux("shared"), "A/Slide Styles");
  dir.Symlink(dir.Linux("secret.txt"), "A/leak.txt");
  dir.Symlink(dir.Linux(""), "A/up");
  dir.Symlink(dir.Linux("shared/y.jpg"), "C/linked.jpg");
  // A link file under a root may itself be a link, and lead to one.
  dir.Symlink(dir.Linux("shared/alias.jpg.veklnk"), "C/alias.jpg.veklnk");
  dir.Write("shared/alias.jpg.veklnk", "item1=linked.jpg\r\n");
  dir.Symlink("/dev/zero", "A/zero.jpg");
  dir.Symlink("/proc/self/environ", "A/environ.jpg");
  struct Case {
    const char* asked;
    const char* want;
  } cases[] = {
      {"%styles%\\Frame\\x.png", "A/Slide Styles/Frame/x.png"},
      {"%store%\\leak.txt", "A/leak.txt"},
      {"%store%\\up\\secret.txt", "A/up/secret.txt"},
      {"linked.jpg", "C/linked.jpg"},
      {"alias.jpg", "C/linked.jpg"},
      // No data there: missing in A, so the store's name.
      {"zero.jpg", "B/zero.jpg"},
      {"environ.jpg", "B/environ.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(SameFileName(ResolveVirtualPath(FromASCII(c.asked)), Under(c.want)))
        << c.asked << " -> " << ToUTF8(ResolveVirtualPath(FromASCII(c.asked)));
  // A name that climbs out of the first root to a file counts under it.
  EXPECT_EQ(ResolveVirtualPath(u"sub\\..\\..\\secret.txt"), dir.Win("A") + u"\\sub\\..\\..\\secret.txt");
}

TEST(VirtFileSystem, WithoutAChainPathsAreOnlyNormalised) {
  SetVirtualFileRoots({}, -1);
  EXPECT_FALSE(VirtualRoots());
  EXPECT_EQ(ResolveVirtualPath(u"%store%/a/b.jpg"), u"%store%\\a\\b.jpg");
}

TEST(VirtFileSystem, StoreIndexOutsideTheListMakesEveryRootReadOnly) {
  SetVirtualFileRoots({u"Z:\\tmp\\r1", u"Z:\\tmp\\r2/"}, 5);
  int32_t n = 0;
  const TRef<TVirtFileSystem> head(VirtualRoots());
  for (TVirtFileSystem* r = head.Get(); r; r = r->Next.Get(), ++n) EXPECT_TRUE(r->ReadOnly);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(head->Next->Root, u"Z:\\tmp\\r2\\");
  SetVirtualFileRoots({}, -1);
}

// However long the chain, a lookup walks it: a file in the last of 100,000
// roots is found there, and a missing one belongs to the store. A folder the
// chain names again is asked once.
TEST(VirtFileSystem, ALongChainIsWalkedNotRecursed) {
  ShowTempDir dir;
  dir.Write("last/deep.txt", "d");
  std::vector<String> folders = {dir.Win("first"), dir.Win("store")};
  folders.insert(folders.end(), 100000, dir.Win("none"));
  folders.push_back(dir.Win("last"));
  SetVirtualFileRoots(folders, 1);
  EXPECT_EQ(ResolveVirtualPath(u"deep.txt"), dir.Win("last") + u"\\deep.txt");
  EXPECT_EQ(ResolveVirtualPath(u"gone.txt"), dir.Win("store") + u"\\gone.txt");
  SetVirtualFileRoots({}, -1);
}

// Lookups on other threads while the roots are replaced over and over (a
// show that reopens its project while its loaders read): every lookup ends
// on a whole chain, the one it began with, and finds the file there.
TEST(VirtFileRootsThreads, LookupsRunWhileTheRootsAreReplaced) {
  ShowTempDir dir;
  dir.Write("one/x.jpg", "1");
  dir.Write("two/x.jpg", "2");
  std::vector<String> first, second;
  for (int i = 0; i < 8; ++i) {
    first.push_back(dir.Win("none" + std::to_string(i)));
    second.push_back(dir.Win("other" + std::to_string(i)));
  }
  first.push_back(dir.Win("one"));
  second.push_back(dir.Win("two"));
  const String inFirst = dir.Win("one") + u"\\x.jpg";
  const String inSecond = dir.Win("two") + u"\\x.jpg";
  SetVirtualFileRoots(first, 0);
  constexpr int kLookupThreads = 3;
  constexpr int kLookups = 200;
  std::atomic<int> started{0}, finished{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLookupThreads; ++t)
    threads.emplace_back([&] {
      ++started;
      for (int i = 0; i < kLookups; ++i) {
        const String got = ResolveVirtualPath(u"%store%\\x.jpg");
        if (got != inFirst && got != inSecond) ++wrong;
      }
      ++finished;
    });
  while (started < kLookupThreads) std::this_thread::yield();
  // Replaced until every lookup is done (and at least a few times).
  for (int i = 0; i < 20 || finished < kLookupThreads; ++i) SetVirtualFileRoots(i % 2 ? first : second, 0);
  for (std::thread& t : threads) t.join();
  SetVirtualFileRoots({}, -1);
  EXPECT_EQ(wrong, 0);
}

// A missing picture resolved through store link files of 16,384 sections
// whose names share one value of the unkeyed name hash (anyone can make
// them), the file linked to listing 16,384 names that link to it, costs
// about what reading those link files costs, as with ordinary names.
// Processor time, with bounds generous enough for the sanitizer build
// (such a lookup once took minutes).
TEST(VirtFileSystem, LinkFilesOfManyNamesCostWhatReadingThemCosts) {
  constexpr size_t kNames = 16384;
  ShowTempDir dir;
  SetVirtualFileRoots({dir.Win("ro"), dir.Win("store")}, 1);
  const std::vector<std::string> names[2] = {testing_collisions::OrdinaryDocumentNames(kNames),
                                             testing_collisions::CollidingDocumentNames(kNames)};
  double resolving[2], reading[2];
  for (int kind = 0; kind < 2; ++kind) {
    const std::string sub = kind == 0 ? "plain/" : "colliding/";
    std::string sections, listed;
    for (size_t i = 0; i < kNames; ++i) {
      sections += "[" + names[kind][i] + "]\r\nk=1\r\n";
      listed += "item" + std::to_string(i + 1) + "=" + names[kind][i] + ".jpg\r\n";
    }
    dir.Write("store/" + sub + "x.jpg.veklnk", "item1=" + sub + "y.jpg\r\n" + sections);
    dir.Write("store/" + sub + "y.jpg", "y");
    dir.Write("store/" + sub + "y.jpg.veklnk", listed + sections);
    // The lookup and the linker below read x's link file once and y's twice.
    double start = testing_timing::ThreadCpuSeconds();
    for (const char* link : {"x.jpg.veklnk", "y.jpg.veklnk", "y.jpg.veklnk"}) {
      auto doc = MakeRef<TIniFile>();
      EXPECT_TRUE(doc->LoadFromFile(dir.Win("store/" + sub + link)));
    }
    reading[kind] = testing_timing::ThreadCpuSeconds() - start;
    start = testing_timing::ThreadCpuSeconds();
    EXPECT_EQ(ResolveVirtualPath(FromASCII(sub + "x.jpg")), dir.Win("store/" + sub + "y.jpg"));
    TRef<TFileLinker> linker = MakeRef<TFileLinker>(dir.Win("store"), FromASCII(sub + "y.jpg"), true);
    resolving[kind] = testing_timing::ThreadCpuSeconds() - start;
    ASSERT_EQ(linker->Names.size(), kNames);
    EXPECT_EQ(linker->Names[kNames - 1], FromASCII(names[kind][kNames - 1] + ".jpg"));
    EXPECT_LT(resolving[kind], 3 * reading[kind] + 1.0) << "reading " << reading[kind] << " s, resolving " << resolving[kind] << " s";
  }
  EXPECT_LT(resolving[1], 3 * resolving[0] + 1.0) << "plain " << resolving[0] << " s, colliding " << resolving[1] << " s";
  SetVirtualFileRoots({}, -1);
}

TEST(VirtFileSystem, PathTests) {
  struct Case {
    const char16_t* path;
    bool rooted, parent;
  } cases[] = {
      {u"a\\b.jpg", false, false}, {u"C:\\a", true, false},   {u"\\\\srv\\share\\x", true, false},
      {u"\\a", true, false},       {u"..\\a", false, true},    {u"a/../b", false, true},
      {u"a\\..", false, true},     {u"a..b\\c..", false, false}, {u"/abs", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRootedPath(c.path), c.rooted) << ToUTF8(c.path);
    EXPECT_EQ(HasParentStep(c.path), c.parent) << ToUTF8(c.path);
  }
}

TEST(VirtFileSystem, LinkerRefusesANameOutsideItsRoot) {
  EXPECT_THROW(MakeRef<TFileLinker>(u"Z:\\tmp\\root", u"Z:\\tmp\\other\\x.jpg", true), EAssertionFailed);
}

}  // namespace

}  // namespace in_ovVirtFileResSysTest
