/*
 * Checks how a name written in a show becomes a path, a stream or a picture. Folder macros are
 * expanded first, then an accessor opens the name through its file source, and pictures come from
 * the disk or from providers registered on that source. Loaded pictures are shared by name and
 * source for as long as an image of them lives. The macro list, the virtual file roots and the
 * default accessor are shared by the whole process, so tests that change them put them back. The
 * threaded tests check that one decode serves simultaneous requests and that providers can be
 * released while they are being asked.
 */
#include "show/ovVekFileAccessor2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/udFileUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVirtFileResSys.h"

namespace in_ovVekFileAccessor2Test {

namespace {

using showfiles_test::ShowTempDir;

// A 24-bit BMP of w x h pixels of one colour.
std::string Bmp(int w, int h) {
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3
  // makes that 16.
  const int row = (w * 3 + 3) & ~3;
  // 54 is the 14-byte file header plus the 40-byte info header, so a 5 x 3 picture takes 54 + 16 x
  // 3 = 102 bytes.
  const int size = 54 + row * h;
  // Starting from zeros leaves the row padding and the header fields not written below, such as
  // the compression, at 0, which means uncompressed.
  std::string b(static_cast<size_t>(size), '\0');
  // Writes the low n bytes of v, lowest byte first, as the format requires on any machine.
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(size), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  // The three bytes go out as C0, 40, 20, which BMP reads as blue, green and red.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(54 + y * row + x * 3, 0x2040C0, 3);
  return b;
}

// Reads from the current position until Read returns 0 or less, so the stream is left at its end
// and a second call would return nothing.
std::string ReadAll(TStream* s) {
  std::string out;
  char buf[4096];
  int32_t n;
  while ((n = s->Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

class FolderMacros : public ::testing::Test {
 protected:
  // The macros and roots are process-wide. Left in place they would change how names expand in
  // later tests.
  void TearDown() override {
    SetFolderMacros(TFolderMacroList{});
    SetVirtualFileRoots({}, -1);
  }
  ShowTempDir dir;
};

TEST_F(FolderMacros, FirstFolderHoldingTheFileWinsElseTheLastDefault) {
  dir.Write("two/pic.jpg", "x");
  TFolderMacroList list;
  // Add returns the index of the new entry. The macro is stored in lower case and the folder
  // without its trailing backslash, which the checks on Items[0] below confirm; one macro may have
  // several folders.
  EXPECT_EQ(list.Add(u"%MEDIA%", dir.Win("one") + u"\\", true), 0);
  EXPECT_EQ(list.Add(u"%Media%", dir.Win("two"), false), 1);
  EXPECT_EQ(list.Add(u"%other%", dir.Win("three"), false), 2);
  EXPECT_EQ(list.Items[0].Macro, u"%media%");
  EXPECT_EQ(list.Items[0].Folder, dir.Win("one"));
  SetFolderMacros(list);
  // The file exists only in the second folder, so that one wins although it comes later. For
  // none.jpg the folder added with true is used, and %other% has no such folder, so its path stays
  // as written. An option after the bar is put aside while looking for the file and appended
  // again.
  struct Case {
    String path, want;
  } cases[] = {
      {u"%media%\\pic.jpg", dir.Win("two/pic.jpg")},
      {u"%MEDIA%\\none.jpg", dir.Win("one/none.jpg")},
      {u"%media%\\pic.jpg|framesatlas", dir.Win("two/pic.jpg") + u"|framesatlas"},
      {u"%other%\\none.jpg", u"%other%\\none.jpg"},
      {u"%unknown%\\a.jpg", u"%unknown%\\a.jpg"},
      {u"no macro", u"no macro"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandFolderMacros(c.path), c.want) << ToUTF8(c.path);
  // Expansion gives a path even for a file found nowhere, so existence is a separate question with
  // its own answer.
  EXPECT_TRUE(FileExistsExpanded(u"%media%\\pic.jpg"));
  EXPECT_FALSE(FileExistsExpanded(u"%media%\\none.jpg"));
}

// A macro's folder holds the file when the file opens there as a show's
// file does: a device or a process file of that name does not count, and
// the next folder that holds the file wins.
TEST_F(FolderMacros, AFolderHoldsTheFileWhenItOpensThere) {
  // Both links exist by name in the first folder, so a plain existence check would pick that
  // folder and never reach the real files in the second.
  dir.Symlink("/dev/zero", "one/pic.jpg");
  dir.Symlink("/proc/self/environ", "one/env.jpg");
  dir.Write("two/pic.jpg", "pic");
  dir.Write("two/env.jpg", "env");
  TFolderMacroList list;
  list.Add(u"%m%", dir.Win("one"), false);
  list.Add(u"%m%", dir.Win("two"), false);
  SetFolderMacros(list);
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(MakeRef<TRealFileSource>());
  for (const char* name : {"pic.jpg", "env.jpg"}) {
    const String path = u"%m%\\" + FromASCII(name);
    EXPECT_EQ(ExpandFolderMacros(path), dir.Win(std::string("two/") + name)) << name;
    EXPECT_TRUE(FileExistsExpanded(path)) << name;
    // Opening takes the unexpanded name and has to arrive at the same folder that
    // ExpandFolderMacros chose.
    TRef<TStream> s = TVekFileAccessor::OpenFile(accessor.Get(), path);
    ASSERT_TRUE(s) << name;
    // Each file holds the first three letters of its own name, so the content proves which file
    // was opened.
    EXPECT_EQ(ReadAll(s.Get()), std::string(name).substr(0, 3));
  }
}

TEST_F(FolderMacros, InsertedFoldersAreNotExpandedAgain) {
  // A folder whose name holds a macro token is taken literally.
  dir.Write("%b%/x.jpg", "x");
  TFolderMacroList list;
  // %b% is also a macro with a default folder. A second pass over the result would replace the
  // token inside the inserted folder and lead to the folder "never".
  list.Add(u"%a%", dir.Win("%b%"), true);
  list.Add(u"%b%", dir.Win("never"), true);
  SetFolderMacros(list);
  EXPECT_EQ(ExpandFolderMacros(u"%a%\\x.jpg"), dir.Win("%b%/x.jpg"));
}

TEST_F(FolderMacros, ListGrowsAndRefusesInsertionsOutsideItsRange) {
  TFolderMacroList list;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list.Add(u"%m%", u"Z:\\f" + FromASCII(std::to_string(i)), false), i);
  // Items is storage that grows ahead of need: after nine entries it has 16 places. Count, not the
  // size of Items, tells how many are in use.
  EXPECT_EQ(list.Items.size(), 16u);
  // Inserting at the front moves the existing entries up by one, so the first folder added is now
  // at index 1.
  EXPECT_EQ(list.Insert(0, u"%first%", u"Z:\\first", false), 0);
  EXPECT_EQ(list.Items[0].Macro, u"%first%");
  EXPECT_EQ(list.Items[1].Folder, u"Z:\\f0");
  // The list holds ten entries, so 11 lies past its end. A refused insertion returns -1 and leaves
  // Count as it was.
  EXPECT_EQ(list.Insert(11, u"%x%", u"Z:\\x", false), -1);
  EXPECT_EQ(list.Insert(-1, u"%x%", u"Z:\\x", false), -1);
  EXPECT_EQ(list.Count, 10);
  list.Clear();
  EXPECT_EQ(list.Count, 0);
}

TEST_F(FolderMacros, BuiltInMacrosGoThroughTheVirtualFileSystem) {
  dir.Write("store/pics/a.jpg", "a");
  dir.Write("ro/Slide Styles/Frame/x.png", "x");
  // The second argument is the index of a root, here "store". That root answers for %store% and
  // also receives names that exist under no root.
  SetVirtualFileRoots({dir.Win("ro"), dir.Win("store")}, 1);
  EXPECT_EQ(ExpandFolderMacros(u"%store%\\pics\\a.jpg"), dir.Win("store/pics/a.jpg"));
  // This file exists only under the first root, so the lookup goes through the roots before
  // settling on the one chosen by index. The macro is matched without regard to case.
  EXPECT_EQ(ExpandFolderMacros(u"%STYLES%\\Frame\\x.png|opt"), dir.Win("ro/Slide Styles/Frame/x.png") + u"|opt");
  // No such file exists under either root, so the path is built under "store", in its Transitions
  // folder.
  EXPECT_EQ(ExpandFolderMacros(u"%effects%\\t.vek"), dir.Win("store/Transitions/t.vek"));
}

class ShowFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("show/pic.bmp", Bmp(5, 3));
    dir.Write("show/broken.bmp", "BM not a picture");
    dir.Write("show/sub/clip.mp4", "clip");
    // There are two clips of the same name with different contents; the one directly in the show
    // folder is what a lookup by bare file name finds.
    dir.Write("show/clip.mp4", "clip beside the show");
    dir.Write("secret.txt", "secret");
    // The link lies inside the show folder but its target lies outside, which separates rules
    // about the name from rules about where the name leads.
    dir.Symlink(dir.Linux("secret.txt"), "show/leak.txt");
    source = MakeRef<TRealFileSource>();
    accessor = MakeRef<TVekFileAccessor>(source);
    // BaseFolder is where a path that does not resolve is looked up again by its file name;
    // AllowedFolders limits what ResolveRealPath accepts. OpenFile is not held to that list.
    accessor->BaseFolder = dir.Win("show");
    accessor->AllowedFolders = {dir.Win("show")};
  }
  ShowTempDir dir;
  TRef<TRealFileSource> source;
  TRef<TVekFileAccessor> accessor;
};

// Files on disk open wherever their names lead (a project's files are where
// its document says); a missing name or another drive does not open.
TEST_F(ShowFiles, FilesOnDiskOpenWhereverTheirNamesLead) {
  struct Case {
    String name;
    bool opens;
  } cases[] = {
      {dir.Win("show/pic.bmp"), true},
      {dir.Win("show/sub/clip.mp4") + u"|option", true},
      {dir.Win("secret.txt"), true},
      {dir.Win("show") + u"\\..\\secret.txt", true},
      {dir.Win("show/leak.txt"), true},
      {dir.Win("show/none.bmp"), false},
      {u"D:\\Author\\pic.bmp", false},
  };
  for (const Case& c : cases) {
    TRef<TStream> s = TVekFileAccessor::OpenFile(accessor.Get(), c.name);
    EXPECT_EQ(static_cast<bool>(s), c.opens) << ToUTF8(c.name);
  }
}

TEST_F(ShowFiles, OpenedStreamsCoverTheWholeFile) {
  TRef<TStream> s = TVekFileAccessor::OpenFile(accessor.Get(), dir.Win("show/pic.bmp"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(Bmp(5, 3).size()));
  EXPECT_EQ(ReadAll(s.Get()), Bmp(5, 3));
  // The text library reads through the same accessor by its interface.
  TFileAccessor* reader = accessor.Get();
  TRef<TStream> again = reader->OpenFile(dir.Win("show/pic.bmp"));
  ASSERT_TRUE(again);
  EXPECT_EQ(ReadAll(again.Get()), Bmp(5, 3));
}

TEST_F(ShowFiles, RealPathsFallBackToTheShowFolder) {
  // The clip on another drive is found by its last part, clip.mp4, in the show folder. The secret
  // file exists but lies outside the allowed folder, and leak.txt is found there but leads out, so
  // neither resolves. Unlike here, OpenFile opens the secret file by name and through the link.
  struct Case {
    String path;
    bool found;
    String want;
  } cases[] = {
      {dir.Win("show/sub/clip.mp4"), true, dir.Win("show/sub/clip.mp4")},
      {u"D:\\Author\\Show\\clip.mp4", true, dir.Win("show/clip.mp4")},
      {dir.Win("secret.txt"), false, dir.Win("secret.txt")},
      {dir.Win("show") + u"\\..\\secret.txt", false, dir.Win("show") + u"\\..\\secret.txt"},
      {u"D:\\Author\\leak.txt", false, u"D:\\Author\\leak.txt"},
      {u"D:\\Author\\none.mp4", false, u"D:\\Author\\none.mp4"},
  };
  for (const Case& c : cases) {
    // ResolveRealPath rewrites its argument when it succeeds and leaves it alone when it fails, so
    // each case works on a copy.
    String p = c.path;
    EXPECT_EQ(TVekFileAccessor::ResolveRealPath(accessor.Get(), p), c.found) << ToUTF8(c.path);
    EXPECT_EQ(p, c.want);
    // OpenRealFile gets the original path, which shows that it does its own resolving and agrees
    // with ResolveRealPath.
    EXPECT_EQ(static_cast<bool>(TVekFileAccessor::OpenRealFile(accessor.Get(), c.path)), c.found);
  }
}

TEST_F(ShowFiles, PicturesPlaceholdersAndCacheKeys) {
  // Other images may be alive already, so later counts are compared with this one and not with
  // zero.
  const int32_t live = LiveImageHandles();
  TRef<TImage> pic = TVekFileAccessor::GetImage(accessor.Get(), dir.Win("show/pic.bmp"));
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->Width(), 5);
  EXPECT_EQ(pic->Height(), 3);
  // Names differing in case share the entry; a loader option makes another.
  TRef<TImage> same = TVekFileAccessor::GetImage(accessor.Get(), dir.Win("SHOW/PIC.BMP"));
  EXPECT_EQ(same->Store(), pic->Store());
  TRef<TImage> option = TVekFileAccessor::GetImage(accessor.Get(), dir.Win("show/pic.bmp") + u"|framesatlas");
  ASSERT_TRUE(option);
  // Three images are held but the count rises by two, because the two that share a store count
  // once.
  EXPECT_EQ(LiveImageHandles(), live + 2);

  // A file that is missing or cannot be decoded still gives an image, one with a message drawn in
  // it. Only an empty name gives none, and a null accessor throws.
  TRef<TImage> missing = TVekFileAccessor::GetImage(accessor.Get(), dir.Win("show/none.bmp"));
  TRef<TImage> broken = TVekFileAccessor::GetImage(accessor.Get(), dir.Win("show/broken.bmp"));
  TRef<TImage> missing2 = TVekFileAccessor::GetImage(accessor.Get(), dir.Win("show/broken.bm"));
  ASSERT_TRUE(missing && broken && missing2);
  EXPECT_GT(missing->Width(), 20);
  // "Image load error:" is wider than "Image not found" above the same name.
  EXPECT_GT(broken->Width(), missing2->Width());
  EXPECT_EQ(broken->Height(), missing2->Height());
  EXPECT_FALSE(TVekFileAccessor::GetImage(accessor.Get(), u""));
  EXPECT_THROW(TVekFileAccessor::GetImage(nullptr, u"x.jpg"), EAssertionFailed);

  // Letting go of all of them has to bring the count back, which shows that the cache does not
  // keep pictures alive by itself.
  pic = same = option = missing = broken = missing2 = nullptr;
  EXPECT_EQ(LiveImageHandles(), live);
}

TEST_F(ShowFiles, PlaceholdersNameTheFile) {
  TRef<TImage> shortName = CreatePlaceholderImage(u"C:\\a\\b.jpg", false, false);
  TRef<TImage> longName = CreatePlaceholderImage(u"C:/a/a-much-longer-file-name.jpg/", false, false);
  TRef<TImage> video = CreatePlaceholderImage(u"b.jpg", true, true);
  ASSERT_TRUE(shortName && longName && video);
  EXPECT_GT(longName->Width(), shortName->Width());
  EXPECT_GE(video->Width(), shortName->Width());
  // Light grey text on opaque dark grey: the corner is background, and
  // some pixel of the middle row is text.
  TBitmap* bitmap = GetImageBitmap(shortName.Get());
  ASSERT_NE(bitmap, nullptr);
  std::vector<uint32_t> row(static_cast<size_t>(bitmap->Width()));
  bitmap->GetPixels32(row, 0, 0, 0, bitmap->Width());
  EXPECT_EQ(row[0], 0xFF646464u);
  // A quarter of the way down, the row crosses the upper line of text instead of the space between
  // the lines.
  bitmap->GetPixels32(row, 0, 0, bitmap->Height() / 4, bitmap->Width());
  // Looks for the exact text colour, so pixels blended at the edges of letters do not count.
  EXPECT_NE(std::find(row.begin(), row.end(), 0xFFE6E6E6u), row.end());
}

// Counts the decodes of generated names.
struct CountingProvider {
  // Atomic because a provider is called on whichever thread asks for the picture.
  std::atomic<int> calls{0};
  TRef<TImage> operator()(const String& name) {
    ++calls;
    // The delay keeps the first decode running while the other threads ask for the same name;
    // without it they might simply arrive after it is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // rfind from position 0 is a test for the prefix. Returning null says that this provider does
    // not make the name.
    if (name.rfind(u"Text: ", 0) != 0) return nullptr;
    // The width is the length of the name, so "Text: Hello" gives an 11 x 2 bitmap.
    TRef<TSysBitmap> bitmap = CreateSysBitmap(static_cast<int32_t>(name.size()), 2, PixelFormatByName(u"A8R8G8B8"));
    return ImageFromBitmap(bitmap.Get(), false, name);
  }
};

TEST(ShowFilesThreads, OneDecodeServesEveryThreadUntilTheLastImageGoes) {
  CountingProvider counter;
  TRef<TRealFileSource> source = MakeRef<TRealFileSource>();
  // The provider stays registered only while this handle is held. It refers to the counter, which
  // is declared earlier and therefore destroyed later.
  TRef<TCallbackHandle> provider =
      TFileSource::AddImageProvider(source.Get(), [&](TFileSource*, const String& name) { return counter(name); });
  TRef<TVekFileAccessor> accessor = MakeRef<TVekFileAccessor>(source);
  // The vector has its final size before any thread starts and each thread writes one element of
  // its own, so it needs no lock.
  std::vector<TRef<TImage>> images(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < images.size(); ++i)
    threads.emplace_back([&, i] { images[i] = TVekFileAccessor::GetImage(accessor.Get(), u"Text: Hello"); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter.calls.load(), 1);
  for (const TRef<TImage>& image : images) {
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Store(), images[0]->Store());
  }
  // Generated names keep their case: another text, another decode.
  TRef<TImage> upper = TVekFileAccessor::GetImage(accessor.Get(), u"Text: HELLO");
  EXPECT_EQ(counter.calls.load(), 2);
  EXPECT_NE(upper->Store(), images[0]->Store());
  // A clone keeps the entry alive; after the last image a new decode.
  TRef<TImage> clone = images[0]->Clone();
  // Now the clone alone keeps the picture, so the next request is served without a decode and the
  // count stays at 2.
  images.clear();
  TRef<TImage> again = TVekFileAccessor::GetImage(accessor.Get(), u"Text: Hello");
  EXPECT_EQ(counter.calls.load(), 2);
  // Both have to go: either of them would keep the entry, and the request that follows would not
  // reach the provider.
  clone = again = nullptr;
  again = TVekFileAccessor::GetImage(accessor.Get(), u"Text: Hello");
  EXPECT_EQ(counter.calls.load(), 3);
  // The same name through another source is another entry.
  TRef<TRealFileSource> other = MakeRef<TRealFileSource>();
  TRef<TCallbackHandle> otherProvider =
      TFileSource::AddImageProvider(other.Get(), [&](TFileSource*, const String& name) { return counter(name); });
  TRef<TVekFileAccessor> otherAccessor = MakeRef<TVekFileAccessor>(other);
  TRef<TImage> fromOther = TVekFileAccessor::GetImage(otherAccessor.Get(), u"Text: Hello");
  // The first picture is still alive under the same name, yet the provider runs again, so the
  // source is part of the key.
  EXPECT_EQ(counter.calls.load(), 4);
  EXPECT_NE(fromOther->Store(), again->Store());
}

// Slide hosts register providers on a shared source from the loader, the GUI
// and the release threads while pictures are asked for on others.
TEST(ShowFilesThreads, ProvidersComeAndGoWhileOtherThreadsAskThem) {
  TRef<TRealFileSource> source = MakeRef<TRealFileSource>();
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // The handle dies at the end of each pass, so each of the three threads registers and
        // unregisters 300 times while the asker walks the same list.
        TRef<TCallbackHandle> handle = TFileSource::AddImageProvider(source.Get(), [&](TFileSource*, const String&) {
          ++asked;
          return TRef<TImage>();
        });
        std::this_thread::yield();
      }
    });
  std::thread asker([&] {
    while (!stop) TFileSource::AskImageProviders(source.Get(), u"x");
  });
  for (std::thread& t : threads) t.join();
  // Set only after the registering threads have ended, so that the asking goes on through all of
  // their changes.
  stop = true;
  asker.join();
  EXPECT_EQ(TFileSource::ProviderCount(source.Get()), 0u);
}

TEST(ShowFilesThreads, LettingGoOfAProviderWaitsForItsCallOnAnotherThread) {
  TRef<TRealFileSource> source = MakeRef<TRealFileSource>();
  std::atomic<bool> entered{false}, finished{false};
  TRef<TCallbackHandle> handle = TFileSource::AddImageProvider(source.Get(), [&](TFileSource*, const String&) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
    return TRef<TImage>();
  });
  std::thread asker([&] { TFileSource::AskImageProviders(source.Get(), u"x"); });
  while (!entered) std::this_thread::yield();
  // By now the callback has been entered and is sleeping. Releasing the handle has to block until
  // it returns; an early return would leave it running on variables its owner may already have
  // given up.
  handle = nullptr;
  EXPECT_TRUE(finished.load()) << "the provider was let go while it ran";
  asker.join();
  // Once let go it is asked no more.
  EXPECT_FALSE(TFileSource::AskImageProviders(source.Get(), u"x"));
}

TEST(ShowFileSources, ProvidersUnregisterWhenReleasedAndOutliveTheirSource) {
  TRef<TRealFileSource> source = MakeRef<TRealFileSource>();
  TRef<TRealFileSource> second = MakeRef<TRealFileSource>();
  EXPECT_GT(second->SourceId, source->SourceId);
  int first = 0, later = 0;
  // A null answer passes the question on to the next provider, so one request raises both
  // counters.
  TRef<TCallbackHandle> a = TFileSource::AddImageProvider(source.Get(), [&](TFileSource*, const String&) {
    ++first;
    return TRef<TImage>();
  });
  TRef<TCallbackHandle> b = TFileSource::AddImageProvider(source.Get(), [&](TFileSource*, const String&) {
    ++later;
    return TRef<TImage>();
  });
  EXPECT_FALSE(TFileSource::AskImageProviders(source.Get(), u"x"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(later, 1);
  a = nullptr;
  EXPECT_EQ(TFileSource::ProviderCount(source.Get()), 1u);
  TFileSource::AskImageProviders(source.Get(), u"x");
  EXPECT_EQ(first, 1);
  // The source goes first while a handle is still held. The handle loses its Owner, so releasing
  // it afterwards does not touch the destroyed source.
  source = nullptr;
  EXPECT_EQ(b->Owner, nullptr);
  b = nullptr;
  // The default accessor reads the disk; new ones copy its folder.
  DefaultFileAccessor()->BaseFolder = u"Z:\\tmp";
  EXPECT_EQ(CreateDefaultFileAccessor()->BaseFolder, u"Z:\\tmp");
  // The default accessor is shared, so its folder is emptied again; new accessors would otherwise
  // go on copying it.
  DefaultFileAccessor()->BaseFolder.clear();
  EXPECT_NE(dynamic_cast<TRealFileSource*>(DefaultFileAccessor()->Source.Get()), nullptr);
}

}  // namespace

}  // namespace in_ovVekFileAccessor2Test
