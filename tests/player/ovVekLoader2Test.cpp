/*
 * Opens shows through the loader and checks which file, picture, music or colour profile a name in
 * them leads to. Tests build a document and its files in a ShowTempDir, open it with
 * OpenProjectShow, or with OpenPackedShow on a container made by the Pack or Container helper, and
 * then ask the locator's FileAccessor for names. Opening a show also sets process-wide state such
 * as folder macros, store roots and the colour profile, so a test begins with a StateGuard that
 * resets it at the end. Bad input and odd files are held to time limits as well as to results.
 */
#include "player/ovVekLoader2.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/StreamFixtures.h"
#include "common/Timing.h"
#include "foundation/udFileUtils.h"
#include "foundation/SysLock.h"
#include "imaging/ImagingTools.h"
#include "imaging/SysBitmap.h"
#include "imaging/ovPixelFormat.h"
#include "media/ovVekMusicLoader2.h"
#include "player/ovVekSource2.h"
#include "show/ColorGradeGenerator.h"
#include "show/ShowFilesFixture.h"
#include "show/ovVirtFileResSys.h"

namespace in_ovVekLoader2Test {

namespace {

using showfiles_test::ShowTempDir;

// A null stream gives "<nil>", so a missing file can be told from an empty one, which gives "".
// The rewind makes the result the whole content wherever the stream stood. 65536 does not cap the
// result: the pack method test reads 70,003 bytes through here.
std::string ReadAll(TStream* stream) {
  if (!stream) return "<nil>";
  stream->SetPosition(0);
  const testing_streams::Bytes bytes = testing_streams::ReadAll(stream, 65536);
  return std::string(bytes.begin(), bytes.end());
}

// The reference s keeps the stream alive until ReadAll has copied its bytes, so callers get a
// plain string and own nothing.
std::string OpenText(TVekShowLocator* locator, const String& name) {
  TRef<TStream> s = TVekFileAccessor::OpenFile(locator->FileAccessor.Get(), name);
  return ReadAll(s.Get());
}

// Packs folder into out with the tool that writes shows.
bool Pack(const ShowTempDir& dir, const std::string& folder, const std::string& out,
          const std::vector<std::string>& options = {}) {
  // The options follow the two paths, so a call such as {"--method", "1"} ends the command line.
  // The result is that of the program run, which callers assert before they open the file.
  std::vector<std::string> args = {OV_SHOW_PACK, dir.Linux(folder), dir.Linux(out)};
  args.insert(args.end(), options.begin(), options.end());
  return testing_imaging::RunProgram(args);
}

// Writes the lowest byte first whatever the byte order of the machine: 0x0102 becomes 02 01 and
// six zero bytes. The cast keeps just the low 8 bits of each shifted value.
std::string Le64(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// Negative window bits ask zlib for a bare deflate stream, without the zlib header and checksum.
std::string RawDeflate(const std::string& data) {
  const testing_streams::Bytes bytes =
      testing_streams::Deflate(testing_streams::Bytes(data.begin(), data.end()), -MAX_WBITS);
  return std::string(bytes.begin(), bytes.end());
}

// A container with stored entries whose structure may lie: a declared size
// (>= 0) replaces the real one.
struct RawEntry {
  std::string name, data;
  // -1 stands for "use the real size", which leaves 0 free as a size an entry can declare falsely.
  int64_t declaredSize = -1;
};
// Lays out the entry data, then the deflated structure text, then a 12-byte trailer: the
// structure's offset in 8 bytes and ".dne". For one entry of 5 bytes the structure says _ps=0 and
// _sz=5, and the offset is 5. The bad input test relies on the trailer being 12 bytes when it cuts
// it off and puts another in its place.
std::string Container(const std::vector<RawEntry>& entries) {
  std::string block, structure;
  for (const RawEntry& e : entries) {
    // The entry's position is the block's size before its data is appended, so this must come
    // ahead of the append below.
    structure += "[" + e.name + "]\r\n_ps=" + std::to_string(block.size()) + "\r\n_sz=" +
                 std::to_string(e.declaredSize >= 0 ? e.declaredSize : static_cast<int64_t>(e.data.size())) + "\r\n";
    block += e.data;
  }
  // Taken before the structure is appended, since this is where the structure will begin. The same
  // number goes into strucpos and into the trailer.
  const uint64_t s = block.size();
  structure += "[$protection$]\r\nstrucpos=" + std::to_string(s) + "\r\nallowmodify=0\r\nvekversion=7\r\n";
  block += RawDeflate(structure);
  return block + Le64(s) + ".dne";
}

// Ends inside the "Times" section, so a key appended straight after it belongs to "Times". Text
// that needs another section has to open it first, as the "[FileMap]" additions do.
const char kProject[] =
    "[Main]\r\nVekVersion=8.1\r\nminorversion=34\r\n"
    "[Times]\r\nopt_slidescount=0\r\n";

// Builds an uncompressed bitmap in which each pixel byte is fill, so the picture is a plain grey.
// The tests tell it from a placeholder by its size, so the dimensions matter more than the colour.
std::string Bmp24(int32_t width, int32_t height, uint8_t fill) {
  // Bitmap rows are padded to a multiple of 4 bytes: a width of 2 needs 6 bytes and takes 8, a
  // width of 4 needs 12 and takes 12.
  const int32_t rowBytes = (width * 3 + 3) / 4 * 4;
  const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
  std::string b = "BM";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  };
  // 54 is the 14-byte file header plus the 40-byte info header. It is added to the pixel bytes for
  // the file size and stands alone below as the offset of the pixels. A 4 x 2 picture has 24 pixel
  // bytes and a file size of 78.
  u32(54 + dataSize);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);
  u32(dataSize);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  b += std::string(dataSize, static_cast<char>(fill));
  return b;
}

// Restores the module's process-wide state a test changes.
struct StateGuard {
  // Being a destructor, this also runs when a failed ASSERT leaves the test early. Tests declare
  // the guard first, so it is destroyed last, after the temporary folder and the locators. It sets
  // fixed values and does not remember what it found, so a test that changes further global state
  // needs a line here.
  ~StateGuard() {
    ExeFN().clear();
    ProjectPath().clear();
    ColorManagementOff() = false;
    OutputProfile() = nullptr;
    DisplayProfileName() = u"sRGB";
    SetCurrentShowLocator(nullptr);
    ColorProfileSetDefault(nullptr, false);
    SetFolderMacros(TFolderMacroList());
    SetVirtualFileRoots({}, -1);
    ColorManagementDisabledHook() = nullptr;
  }
};

// ---- Opening shows

TEST(ShowLocator, OpensAProjectFolderAndReadsItsFilesThroughTheMap) {
  StateGuard guard;
  ShowTempDir dir;
  // Each line tries one form of a map entry: a full path, a quoted name, a leading ";", an empty
  // value, an empty name and a chain. The values are relative to the project's folder.
  dir.Write("p/show.vek", std::string(kProject) +
                              "[FileMap]\r\n"
                              "C:\\Old\\Pic.jpg=pic.txt\r\n"
                              "\"a=b.jpg\"=\"pic.txt\"\r\n"
                              ";commented.jpg=other.txt\r\n"
                              "empty.jpg=\r\n"
                              "=novalue.txt\r\n"
                              "chain1.jpg=chain2.jpg\r\n"
                              "chain2.jpg=other.txt\r\n");
  dir.Write("p/pic.txt", "PIC");
  dir.Write("p/other.txt", "OTHER");
  // This file bears the name whose map line has no value. Reading its text shows that the name was
  // left as it was and not replaced by an empty one.
  dir.Write("p/empty.jpg", "EMPTY-FILE");
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("p/show.vek"));
  ASSERT_TRUE(locator);
  EXPECT_FALSE(locator->Packed);
  EXPECT_EQ(locator->Version, u"8.1");
  EXPECT_EQ(locator->MinorVersion, 34);
  EXPECT_EQ(locator->DocumentName, dir.Win("p/show.vek"));
  ASSERT_TRUE(locator->GetSource());
  // The same object is expected, not an equal copy: the source and the locator share one parsed
  // document.
  EXPECT_EQ(locator->GetSource()->Document(), locator->Document.Get());

  const struct {
    const char16_t* name;
    const char* expected;
  } cases[] = {
      {u"c:\\old\\PIC.JPG", "PIC"},   // mapped, any case
      {u"a=b.jpg", "PIC"},            // quoted key holding "="
      {u"commented.jpg", "OTHER"},    // a leading ";" is skipped
      {u"empty.jpg", "EMPTY-FILE"},   // a line without value maps nothing
      {u"chain1.jpg", "OTHER"},       // maps chain
      {u"pic.txt|2", "PIC"},          // a "|" suffix opens the file itself
      {u"c:\\old\\pic.jpg|7", "PIC"},  // and is mapped first
      {u"missing.txt", "<nil>"},
  };
  // For example, "chain1.jpg" maps to "chain2.jpg", which maps to "other.txt", so the text is
  // "OTHER". "c:\old\pic.jpg|7" has no entry with the bar, so the part before it is mapped, to
  // "pic.txt".
  for (const auto& c : cases) EXPECT_EQ(OpenText(locator.Get(), c.name), c.expected) << ToUTF8(c.name);
}

// A project's pictures and music in a sibling folder (reached through a
// folder macro, relative or absolute, through its file map, through a link
// or through a store root) are found where its document says.
TEST(ShowLocator, AProjectReadsItsFilesWhereItsDocumentSays) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("media/pic.bmp", Bmp24(4, 2, 0x80));
  dir.Write("media/song.mp3", "SONG");
  dir.Write("secret.txt", "SECRET");
  dir.Write("lib/Slide Styles/Frame/x.txt", "STYLE");
  dir.Write("show/inside.txt", "IN");
  // The link lies inside the show's folder but its target does not. A project show is expected to
  // follow it.
  dir.Symlink(dir.Linux("secret.txt"), "show/link.txt");
  const std::string outside = ToUTF8(dir.Win("secret.txt"));
  // "%media%" is given relative to the document's folder and "%abs%" in full, and both lead to the
  // same folder. The two loop lines map to each other, so a lookup that followed maps without a
  // limit would not end.
  dir.Write("show/show.vek", std::string(kProject) +
                                 "[PathModifiers]\r\nCount=2\r\n"
                                 "Env0=%media%\r\nPath0=..\\media\r\n"
                                 "Env1=%abs%\r\nPath1=" + ToUTF8(dir.Win("media")) + "\r\n"
                                 "storepaths=" + ToUTF8(dir.Win("lib")) + "|store\r\n"
                                 "[FileMap]\r\nup.jpg=..\\secret.txt\r\nabs.jpg=" + outside +
                                 "\r\nloop1.jpg=loop2.jpg\r\nloop2.jpg=loop1.jpg\r\n");
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("show/show.vek"));
  ASSERT_TRUE(locator);
  TVekFileAccessor* accessor = locator->FileAccessor.Get();
  // The document writes "%abs%" in small letters, so "%ABS%" also checks that macro names ignore
  // case.
  for (const char16_t* name : {u"%media%\\pic.bmp", u"%ABS%\\pic.bmp"}) {
    TRef<TImage> image = TVekFileAccessor::GetImage(accessor, name);
    ASSERT_TRUE(image) << ToUTF8(name);
    EXPECT_EQ(image->Width(), 4) << ToUTF8(name);  // the picture, not a placeholder
    EXPECT_EQ(image->Height(), 2) << ToUTF8(name);
  }
  // The name is tried with and without the "LoadFromDisk:" prefix, and both forms must reach the
  // same bytes.
  for (const char16_t* name : {u"%media%\\song.mp3", u"LoadFromDisk:%media%\\song.mp3", u"LoadFromDisk:%abs%\\song.mp3"}) {
    TRef<TStream> song = TMusicLoader::OpenMusicFile(accessor, name);
    EXPECT_EQ(ReadAll(song.Get()), "SONG") << ToUTF8(name);
  }
  // ResolveRealPath rewrites its argument in place: it takes the name with the macro and leaves
  // the path that OpenRealFile then opens.
  String real = u"%media%\\song.mp3";
  ASSERT_TRUE(TVekFileAccessor::ResolveRealPath(accessor, real));
  EXPECT_EQ(ReadAll(TVekFileAccessor::OpenRealFile(accessor, real).Get()), "SONG");

  const struct {
    const char16_t* name;
    const char* expected;
  } cases[] = {
      {u"inside.txt", "IN"},          {u"up.jpg", "SECRET"},     {u"abs.jpg", "SECRET"},
      {u"link.txt", "SECRET"},        {u"..\\secret.txt", "SECRET"},
      {u"%styles%\\Frame\\x.txt", "STYLE"},  // the first store root, outside the show
      {u"loop1.jpg", "<nil>"},
  };
  // "up.jpg" maps to "..\secret.txt", beside the show's folder, and is read there. "loop1.jpg"
  // finds no file on its circle of maps and must come back as missing instead of hanging.
  for (const auto& c : cases) EXPECT_EQ(OpenText(locator.Get(), c.name), c.expected) << ToUTF8(c.name);
  EXPECT_EQ(OpenText(locator.Get(), dir.Win("secret.txt")), "SECRET");
}

// Only regular files holding data are found and opened: a device, a pipe
// (nobody writing), a socket, a folder, a file of /proc or /sys, and a name
// that passes through a process's descriptor links, named as a picture, as
// music or as a video, give the "not found" placeholder or nothing at once,
// wherever they are named from.
TEST(ShowLocator, FilesThatAreNoFilesAreMissingAtOnce) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("media/keep.txt", "K");
  dir.Write("show/keep.txt", "K");
  // Opening a pipe for reading normally waits until somebody opens it for writing, so a loader
  // that opened before checking the file type would hang here.
  ASSERT_EQ(mkfifo(dir.Linux("media/pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.Linux("show/pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_directories(dir.Linux("show/folder.jpg"));
  // /dev/zero never reaches an end, so reading it to the end would not finish. The link gives it
  // the name of an ordinary picture.
  dir.Symlink("/dev/zero", "show/zero.jpg");
  dir.Symlink("/proc/self/environ", "show/environ.jpg");
  // Closes its descriptor when the test ends, early returns included. A negative value marks a
  // failed call and is not closed.
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  };
  const Descriptor socketFd{socket(AF_UNIX, SOCK_STREAM, 0)};
  ASSERT_GE(socketFd.fd, 0);
  // Starts out all zero. Together with the length check below, which demands a path shorter than
  // the array, this leaves the copied path terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir.Linux("show/socket.jpg");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding creates the socket's file in the show folder. That name is all the test needs, so
  // nothing listens on it.
  ASSERT_EQ(bind(socketFd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A regular file reached through this process's descriptor of it.
  dir.Write("held.jpg", Bmp24(2, 2, 0x40));
  // Must stay open to the end of the test, because heldLink names the file by this descriptor's
  // number. The file itself is a valid picture, so its refusal below comes from the way it is
  // reached and not from its content.
  const Descriptor held{open(dir.Linux("held.jpg").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(held.fd, 0);
  const std::string heldLink = "/proc/self/fd/" + std::to_string(held.fd);
  dir.Symlink(heldLink, "show/held.jpg");
  dir.Write("show/show.vek", std::string(kProject) +
                                 "[PathModifiers]\r\nCount=1\r\nEnv0=%media%\r\nPath0=..\\media\r\n"
                                 "[FileMap]\r\nmapped.jpg=" + ToUTF8(win32::LinuxToWinPath("/dev/zero")) + "\r\n");
  // Should an open wait for a writer, this one comes after 2 s, so the
  // test ends (and fails) instead of hanging.
  std::atomic<bool> done{false};
  // Waits in steps of 10 ms for the flag or for 2 s to pass. Opening a pipe with O_RDWR and
  // O_NONBLOCK succeeds on Linux without a partner and frees a reader stuck in open. The 100 ms
  // pause gives that reader time to get through before the pipe is closed again.
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) SysSleep(10);
    if (done) return;
    for (const char* fifo : {"media/pipe.jpg", "show/pipe.jpg"}) {
      const int fd = open(dir.Linux(fifo).c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) {
        SysSleep(100);
        close(fd);
      }
    }
  });
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("show/show.vek"));
  ASSERT_TRUE(locator);
  TVekFileAccessor* accessor = locator->FileAccessor.Get();
  // The same kinds of file are named by full path, by link, through the file map and through a
  // macro, since a check made on one of these ways alone would let the others through.
  std::vector<String> names = {win32::LinuxToWinPath("/dev/zero"),
                               u"zero.jpg",
                               u"mapped.jpg",
                               u"pipe.jpg",
                               u"%media%\\pipe.jpg",
                               dir.Win("show/pipe.jpg"),
                               u"folder.jpg",
                               dir.Win("show/socket.jpg"),
                               win32::LinuxToWinPath("/dev/stdin"),
                               win32::LinuxToWinPath("/proc/self/environ"),
                               u"environ.jpg",
                               dir.Win("show/held.jpg"),
                               win32::LinuxToWinPath(heldLink)};
  // The kernel presents this as a regular file, so its type alone does not give it away. It is
  // added only where the machine has it.
  if (std::filesystem::is_regular_file("/sys/kernel/uevent_seqnum"))
    names.push_back(win32::LinuxToWinPath("/sys/kernel/uevent_seqnum"));
  for (const String& name : names) {
    SCOPED_TRACE(ToUTF8(name));
    const auto start = std::chrono::steady_clock::now();
    // Works on a copy because ResolveRealPath changes its argument. When it fails, the name must
    // come back unchanged.
    String resolved = name;
    EXPECT_FALSE(TVekFileAccessor::ResolveRealPath(accessor, resolved));
    EXPECT_EQ(resolved, name);
    TRef<TImage> image = TVekFileAccessor::GetImage(accessor, name);
    // Made from the same name, so its size is what GetImage must return for a file that is not
    // found. The comparison is of sizes, not of pixels.
    TRef<TImage> placeholder = CreatePlaceholderImage(name, false, false);
    ASSERT_TRUE(image && placeholder);
    EXPECT_EQ(image->Width(), placeholder->Width());  // "Image not found"
    EXPECT_EQ(image->Height(), placeholder->Height());
    EXPECT_FALSE(TVekFileAccessor::OpenFile(accessor, name));
    EXPECT_FALSE(TVekFileAccessor::OpenRealFile(accessor, name));
    EXPECT_FALSE(TMusicLoader::OpenMusicFile(accessor, u"LoadFromDisk:" + name));
    // One second covers all the calls made for this name. An open stuck on a pipe would be freed
    // by the writer about 2 s after its start, and so would miss the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // Setting the flag first lets the thread leave at its next 10 ms step, so the join is short.
  done = true;
  writer.join();
}

// A document may name a few dozen store roots: a "storepaths" line of
// 100,000 roots opens with the first ones, the second still the store, and a
// name missing from all of them is looked up in a few milliseconds.
TEST(ShowLocator, StoreRootsAreBoundedAndAMissingNameCostsLittle) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("show/here.txt", "HERE");
  // One "." and 99,999 times "|." make 100,000 roots, each of them the project's own folder.
  std::string roots = ".";
  for (int i = 1; i < 100000; ++i) roots += "|.";
  dir.Write("show/show.vek", std::string(kProject) + "[PathModifiers]\r\nstorepaths=" + roots + "\r\n");
  // A show's folder as it lies on disk, not one written a moment ago (whose
  // listing the path lookup reads again for every name it lacks).
  std::filesystem::last_write_time(dir.Linux("show"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("show/show.vek"));
  ASSERT_TRUE(locator);
  int32_t count = 0;
  // Holds the head of the chain while the raw pointer walks it. The count must equal
  // kMaxStoreRoots exactly, so the roots beyond the limit are dropped and the show still opens.
  const TRef<TVirtFileSystem> chain(VirtualRoots());
  for (TVirtFileSystem* r = chain.Get(); r != nullptr; r = r->Next.Get()) ++count;
  EXPECT_EQ(count, kMaxStoreRoots);
  ASSERT_TRUE(VirtualRoots() && VirtualRoots()->Next);
  EXPECT_TRUE(VirtualRoots()->ReadOnly);
  EXPECT_FALSE(VirtualRoots()->Next->ReadOnly);
  TVekFileAccessor* accessor = locator->FileAccessor.Get();
  EXPECT_EQ(OpenText(locator.Get(), u"%store%\\here.txt"), "HERE");
  // Measures the CPU time of this thread and not the clock, so a busy machine does not fail the
  // test. Both failed lookups together have 50 ms.
  const double start = testing_timing::ThreadCpuSeconds();
  EXPECT_FALSE(TVekFileAccessor::OpenFile(accessor, u"%store%\\missing.jpg"));
  String real = u"%store%\\missing.jpg";
  EXPECT_FALSE(TVekFileAccessor::ResolveRealPath(accessor, real));
  EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 0.050);
}

// A project's store roots "A|x\B" and a picture named
// "%store%\..\common\red.bmp" that lies beside A: the slide shows it. A
// packed show opened while those roots stand reads no name with a ".."
// step from disk, as with any name it gives; its names inside its folder
// still are found there.
TEST(ShowLocator, StoreNamesReadWhereTheirStepsLeadOutsidePackedShows) {
  StateGuard guard;
  ShowTempDir dir;
  const std::string red = Bmp24(4, 2, 0x20);
  dir.Write("show/common/red.bmp", red);
  dir.Write("show/A/in.txt", "IN");
  // From root A the name leads to show\A\..\common\red.bmp, which is show\common\red.bmp. From the
  // second root it would lead to show\x\common\red.bmp, where nothing lies.
  dir.Write("show/show.vek", std::string(kProject) + "[PathModifiers]\r\nstorepaths=A|x\\B\r\n");
  TRef<TVekShowLocator> project = OpenProjectShow(dir.Win("show/show.vek"));
  ASSERT_TRUE(project);
  const String climbing = u"%store%\\..\\common\\red.bmp";
  TRef<TImage> image = TVekFileAccessor::GetImage(project->FileAccessor.Get(), climbing);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 4);  // the picture, not a placeholder
  EXPECT_EQ(OpenText(project.Get(), climbing), red);
  String real = climbing;
  EXPECT_TRUE(TVekFileAccessor::ResolveRealPath(project->FileAccessor.Get(), real));

  dir.Write("s/Project.vek", kProject);
  // The packed document names no store roots of its own. Those of the project, still open above,
  // stay in force because they are process-wide.
  ASSERT_TRUE(Pack(dir, "s", "show/packed.vkshow"));
  String message;
  TRef<TVekShowLocator> packed = OpenPackedShow(dir.Win("show/packed.vkshow"), message);
  ASSERT_TRUE(packed) << ToUTF8(message);
  TVekFileAccessor* accessor = packed->FileAccessor.Get();
  EXPECT_EQ(OpenText(packed.Get(), climbing), "<nil>");
  // Set again because the successful ResolveRealPath above may have replaced the name with a path.
  real = climbing;
  EXPECT_FALSE(TVekFileAccessor::ResolveRealPath(accessor, real));
  EXPECT_FALSE(TMusicLoader::OpenMusicFile(accessor, u"LoadFromDisk:" + climbing));
  // The packed folder holds nothing but Project.vek, so "IN" can come only from show\A on disk,
  // through the project's roots.
  String inside = u"%store%\\in.txt";
  EXPECT_TRUE(TVekFileAccessor::ResolveRealPath(accessor, inside));
  EXPECT_EQ(ReadAll(TVekFileAccessor::OpenRealFile(accessor, inside).Get()), "IN");
}

TEST(ShowLocator, FileMapChainsStopAfterTheirLimit) {
  StateGuard guard;
  ShowTempDir dir;
  std::string map = "[FileMap]\r\n";
  // Forty lines lead from n0 to n40, each one a single step.
  for (int i = 0; i < 40; ++i) map += "n" + std::to_string(i) + ".jpg=n" + std::to_string(i + 1) + ".jpg\r\n";
  dir.Write("p/show.vek", std::string(kProject) + map);
  dir.Write("p/n40.jpg", "END");
  // Lies in the middle of the chain. That n8 still gives "END" shows that the map is followed even
  // where a file of the name exists.
  dir.Write("p/n35.jpg", "NEAR");
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("p/show.vek"));
  ASSERT_TRUE(locator);
  // n8 reaches n40 in 32 steps, n7 would need 33.
  EXPECT_EQ(OpenText(locator.Get(), u"n8.jpg"), "END");
  // The 32 steps allowed from n7 end at n39.jpg, for which there is no file.
  EXPECT_EQ(OpenText(locator.Get(), u"n7.jpg"), "<nil>");
}

TEST(ShowLocator, OpensPackedShowFilesOfEveryPackMethod) {
  StateGuard guard;
  for (const char* method : {"0", "1", "2"}) {
    ShowTempDir dir;
    dir.Write("s/Project.vek",
              std::string(kProject) + "[FileMap]\r\nC:\\x\\a.jpg=images\\a.txt\r\nC:\\x\\w.gif=walk.gif\r\n");
    // 70,003 bytes, more than the 65,536 that ReadAll asks for at a time, so the entry has to be
    // read in more than one piece. The "END" mark shows that the tail arrived.
    dir.Write("s/images/a.txt", std::string(70000, 'a') + "END");
    dir.Write("s/walk.gif", "WALK");
    dir.Write("s/b.txt", "PART");
    // Stands beside "b.txt" to fix the order of lookup: "b.txt|2" finds this entry by its full
    // name, while "b.txt|3|4" has no such entry and falls back to "b.txt".
    dir.Write("s/b.txt|2", "WHOLE");
    ASSERT_TRUE(Pack(dir, "s", "show.vkshow", {"--method", method}));
    String message;
    TRef<TVekShowLocator> locator = OpenPackedShow(dir.Win("show.vkshow"), message);
    ASSERT_TRUE(locator) << method << ": " << ToUTF8(message);
    EXPECT_TRUE(locator->Packed);
    EXPECT_EQ(locator->DocumentName, u"Project.vek");
    EXPECT_EQ(locator->MinorVersion, 34);
    // A packed show takes the folder that holds its file as base folder, with a trailing
    // backslash.
    EXPECT_EQ(locator->FileAccessor->BaseFolder, IncludeTrailingBackslash(dir.Win()));
    EXPECT_EQ(OpenText(locator.Get(), u"images\\a.txt"), std::string(70000, 'a') + "END");
    EXPECT_EQ(OpenText(locator.Get(), u"c:\\X\\A.JPG"), std::string(70000, 'a') + "END");
    EXPECT_EQ(OpenText(locator.Get(), u"images\\missing.txt"), "<nil>");
    // A loader option after "|" opens the entry itself, through the map
    // too; an entry named with the bar is found by its whole name first.
    for (const auto& [name, text] : std::vector<std::pair<String, std::string>>{
             {u"walk.gif|framesatlas", "WALK"},
             {u"c:\\X\\W.GIF|2", "WALK"},
             {u"b.txt|2", "WHOLE"},
             {u"b.txt|3|4", "PART"},
             {u"images\\missing.txt|2", "<nil>"}})
      EXPECT_EQ(OpenText(locator.Get(), name), text) << method << " " << ToUTF8(name);
  }
}

TEST(ShowLocator, OpensAShowAppendedToAProgramThatStillRuns) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("s/Project.vek", kProject);
  dir.Write("s/readme.txt", "HELLO");
  // /bin/true serves as host because it does nothing and reports success, so running the combined
  // file below shows whether it is still a working program.
  ASSERT_TRUE(Pack(dir, "s", "player.exe", {"--host", "/bin/true", "--trailer", "B"}));
  String message;
  TRef<TVekShowLocator> locator = OpenPackedShow(dir.Win("player.exe"), message);
  ASSERT_TRUE(locator) << ToUTF8(message);
  EXPECT_EQ(OpenText(locator.Get(), u"readme.txt"), "HELLO");
  // The program carrying the show still starts.
  EXPECT_TRUE(testing_imaging::RunProgram({dir.Linux("player.exe")}));
}

TEST(ShowLocator, PublishedExecutableNameReopensItsProject) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("p/show.vek", kProject);
  // No file is written at this path, so the show can only come from ProjectPath. The call below
  // spells the name in capitals to check that the comparison ignores case.
  ExeFN() = dir.Win("pub/Show.exe");
  ProjectPath() = dir.Win("p/show.vek");
  String message;
  TRef<TVekShowLocator> locator = OpenPackedShow(dir.Win("PUB/SHOW.EXE"), message);
  ASSERT_TRUE(locator);
  EXPECT_FALSE(locator->Packed);
  EXPECT_EQ(locator->DocumentName, dir.Win("p/show.vek"));
}

TEST(ShowLocator, AProjectNamesItsPublishedFolderAndItsFolderMacros) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("p/media/x.txt", "X");
  dir.Write("p/store/y.txt", "Y");
  dir.Write("shared/z.txt", "Z");
  // Because kProject ends in "Times", opt_exefn lands in that section. The second document below
  // has it in "Main", and the two results differ.
  dir.Write("p/show.vek", std::string(kProject) + "opt_exefn=C:\\Pub\\Show.exe\r\n" +
                              "[PathModifiers]\r\nCount=3\r\n"
                              "Env0=%mine%\r\nPath0=media\r\nDef0=1\r\n"
                              "Env1=%shared%\r\nPath1=" + ToUTF8(dir.Win("shared")) + "\r\n"
                              "Env2=%up%\r\nPath2=..\r\n"
                              "storepaths=" + ToUTF8(dir.Win("shared")) + "|store\r\n");
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("p/show.vek"));
  ASSERT_TRUE(locator);
  // The key stands in "Times" here, not in "Main": no published folder.
  EXPECT_EQ(locator->FileAccessor->BaseFolder, u"");
  EXPECT_EQ(ExpandFolderMacros(u"%mine%\\x.txt"), dir.Win("p/media/x.txt"));
  EXPECT_EQ(ExpandFolderMacros(u"%shared%\\z.txt"), dir.Win("shared\\z.txt"));
  EXPECT_EQ(OpenText(locator.Get(), u"%mine%\\x.txt"), "X");
  EXPECT_EQ(OpenText(locator.Get(), u"%shared%\\z.txt"), "Z");
  // "%up%" is "..", counted from the folder of the document, so the name leads to the temporary
  // folder and from there into "shared".
  EXPECT_EQ(OpenText(locator.Get(), u"%up%\\shared\\z.txt"), "Z");
  // Both store roots: the first read-only, the second the store.
  ASSERT_TRUE(VirtualRoots());
  EXPECT_EQ(VirtualRoots()->Root, IncludeTrailingBackslash(dir.Win("shared")));
  EXPECT_TRUE(VirtualRoots()->ReadOnly);
  ASSERT_TRUE(VirtualRoots()->Next);
  EXPECT_EQ(VirtualRoots()->Next->Root, IncludeTrailingBackslash(dir.Win("p/store")));
  EXPECT_FALSE(VirtualRoots()->Next->ReadOnly);
  // z.txt lies in the first, read-only root and not in the store, so "%store%" has to search the
  // whole chain.
  EXPECT_EQ(OpenText(locator.Get(), u"%store%\\z.txt"), "Z");

  dir.Write("q/show.vek", "[Main]\r\nminorversion=33\r\nopt_exefn=C:\\Pub\\Show.exe\r\n");
  TRef<TVekShowLocator> published = OpenProjectShow(dir.Win("q/show.vek"));
  ASSERT_TRUE(published);
  // The base folder is the folder part of opt_exefn, with its backslash: "C:\Pub\Show.exe" gives
  // "C:\Pub\".
  EXPECT_EQ(published->FileAccessor->BaseFolder, u"C:\\Pub\\");
}

// ---- Failures and bad input

TEST(ShowLocator, ReportsWhatKeepsAShowFromOpening) {
  StateGuard guard;
  ShowTempDir dir;
  dir.Write("plain.txt", "just text, no container");
  dir.Write("s/other.txt", "no project");
  ASSERT_TRUE(Pack(dir, "s", "noproject.vkshow"));
  // The starting text shows that a failed open clears the message even when it has nothing to say,
  // as with a file that is no container.
  String message = u"untouched";
  EXPECT_FALSE(OpenPackedShow(dir.Win("plain.txt"), message));
  EXPECT_EQ(message, u"");
  EXPECT_FALSE(OpenPackedShow(dir.Win("missing.vkshow"), message));
  EXPECT_EQ(message, u"Slideshow File not Found");
  EXPECT_FALSE(OpenPackedShow(dir.Win("noproject.vkshow"), message));
  EXPECT_EQ(message, u"Executable SlideShow Open Error");
  EXPECT_FALSE(OpenProjectShow(dir.Win("missing.vek")));
  // A locator cannot exist without a document: the constructor asserts on null, so code holding a
  // locator need not check for it.
  EXPECT_THROW(MakeRef<TVekShowLocator>(nullptr, true, u"x"), EAssertionFailed);
}

TEST(ShowLocator, BadInputFailsFastWithoutRunawayMemory) {
  StateGuard guard;
  ShowTempDir dir;
  // The cases below cut this container from its end: 12 bytes take away the trailer, 20 also take
  // 8 bytes of the deflated structure, and 2 leave the trailer ending in ".d".
  const std::string valid = Container({{"Project.vek", kProject}});
  std::string mapLines = "[FileMap]\r\n";
  for (int i = 0; i < 10000; ++i) mapLines += "m" + std::to_string(i) + ".jpg=m" + std::to_string(i + 1) + ".jpg\r\n";
  // The minor version is checked only where the show opens. A value that is no number must read as
  // -1 and not keep the show from opening. The two path counts lie on either side of the largest
  // 32-bit signed number, with no entries behind them, so neither may be used to reserve memory or
  // to loop.
  const struct {
    const char* what;
    std::string bytes;
    bool opens;
    int32_t minor;
  } files[] = {
      {"empty file", "", false, 0},
      // A document without a "Main" section is no show document.
      {"no Main", Container({{"Project.vek", "[Other]\r\nx=1\r\n"}}), false, 0},
      {"minorversion abc", Container({{"Project.vek", "[Main]\r\nminorversion=abc\r\n"}}), true, -1},
      {"10000 map lines", Container({{"Project.vek", std::string(kProject) + mapLines}}), true, 34},
      {"huge path count",
       Container({{"Project.vek", std::string(kProject) + "[PathModifiers]\r\nCount=2147483648\r\n"}}), true, 34},
      {"largest path count",
       Container({{"Project.vek", std::string(kProject) + "[PathModifiers]\r\nCount=2147483647\r\n"}}), true, 34},
      {"size beyond the file", Container({{"Project.vek", kProject, int64_t(1) << 40}}), false, 0},
      {"trailer past the end", valid.substr(0, valid.size() - 12) + Le64(uint64_t(1) << 50) + ".dne", false, 0},
      {"trailer at -1", valid.substr(0, valid.size() - 12) + Le64(~uint64_t(0)) + ".dne", false, 0},
      {"cut in the structure", valid.substr(0, valid.size() - 20), false, 0},
      {"cut in the trailer", valid.substr(0, valid.size() - 2), false, 0},
      {"random bytes with magic", std::string(5000, '\x7f') + ".dne", false, 0},
  };
  for (const auto& f : files) {
    dir.Write("bad.vkshow", f.bytes);
    const double start = testing_timing::ThreadCpuSeconds();
    String message;
    TRef<TVekShowLocator> locator = OpenPackedShow(dir.Win("bad.vkshow"), message);
    if (locator) {
      EXPECT_EQ(locator->MinorVersion, f.minor) << f.what;
      // The text is of no interest; the lookup is made so that its cost counts towards the time
      // limit. It matters for the 10,000 map lines, where m0 begins a chain far longer than the 32
      // steps allowed.
      OpenText(locator.Get(), u"m0.jpg");
    }
    EXPECT_EQ(static_cast<bool>(locator), f.opens) << f.what << ": " << ToUTF8(message);
    // Released before the time is taken, so freeing the show counts too, and before the next case
    // writes over the same file.
    locator = nullptr;
    EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 1.0) << f.what;
  }

  dir.Write("p/show.vek", kProject);
  String invalid = u"bad";
  invalid += char16_t(0xD800);  // a lone surrogate: no valid UTF-8 exists for it
  invalid += u".vkshow";
  // The bad names are tried alone and inside a folder that exists, so that they fail both as whole
  // paths and as the last part of a good one.
  const String names[] = {u"", String(100000, u'a'), invalid, dir.Win("p") + u"\\" + invalid,
                          dir.Win("p") + u"\\" + String(100000, u'b') + u".vek"};
  for (const String& name : names) {
    const double start = testing_timing::ThreadCpuSeconds();
    String message;
    EXPECT_FALSE(OpenPackedShow(name, message)) << name.size();
    EXPECT_FALSE(OpenProjectShow(name)) << name.size();
    EXPECT_LT(testing_timing::ThreadCpuSeconds() - start, 1.0) << name.size();
  }
}

// ---- Picture orientations

TEST(ShowLocator, RotationStateTurnsPicturesAsTheirOrientationSays) {
  StateGuard guard;
  ShowTempDir dir;
  // The entries stand behind a ";" here, and the last line, which lacks it, must be ignored. The
  // values 6, 3 and 8 are kept; 2, 5 and a word read as 0, which means no turn. The empty name
  // gets no orientation either.
  dir.Write("p/show.vek", std::string(kProject) +
                              "[RotationState]\r\n"
                              ";\"a.bmp\"=6\r\n"
                              ";\"b.bmp\"=3\r\n"
                              ";\"c.bmp\"=8\r\n"
                              ";\"two.bmp\"=2\r\n"
                              ";\"five.bmp\"=5\r\n"
                              ";\"word.bmp\"=x\r\n"
                              ";\"\"=6\r\n"
                              ";\"d=e.bmp\"=8\r\n"
                              "\"f.bmp\"=6\r\n");
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "two.bmp"}) dir.Write(std::string("p/") + name, Bmp24(4, 2, 0x80));
  TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("p/show.vek"));
  ASSERT_TRUE(locator);
  // RotationOf belongs to the mapped source, so the cast both reaches it and checks that a project
  // show uses that class.
  auto* source = dynamic_cast<TMappedFileSource*>(locator->FileAccessor->Source.Get());
  ASSERT_NE(source, nullptr);
  const struct {
    const char16_t* name;
    int32_t orientation;
  } cases[] = {{u"A.BMP", 6}, {u"b.bmp", 3}, {u"c.bmp", 8}, {u"two.bmp", 0}, {u"five.bmp", 0},
               {u"word.bmp", 0}, {u"", 0}, {u"d=e.bmp", 8}, {u"f.bmp", 0}};
  for (const auto& c : cases) EXPECT_EQ(source->RotationOf(c.name), c.orientation) << ToUTF8(c.name);

  // 6 and 8 are quarter turns and swap the sides, so 4 x 2 becomes 2 x 4. 3 is a half turn and
  // keeps them.
  const struct {
    const char16_t* name;
    int32_t width, height;
  } pictures[] = {{u"a.bmp", 2, 4}, {u"b.bmp", 4, 2}, {u"c.bmp", 2, 4}, {u"two.bmp", 4, 2}};
  for (const auto& p : pictures) {
    TRef<TImage> image = TVekFileAccessor::GetImage(locator->FileAccessor.Get(), p.name);
    ASSERT_TRUE(image) << ToUTF8(p.name);
    EXPECT_EQ(image->Width(), p.width) << ToUTF8(p.name);
    EXPECT_EQ(image->Height(), p.height) << ToUTF8(p.name);
    // Checks the stored bitmap as well, so that the pixels have been turned and not just the size
    // the image reports.
    TBitmap* level0 = image->Store()->GetBitmap(0);
    ASSERT_NE(level0, nullptr);
    EXPECT_EQ(level0->Width(), p.width) << ToUTF8(p.name);
  }
}

// ---- Colour management

TEST(ShowLocator, ColourManagementFollowsTheShowAndTheSwitches) {
  StateGuard guard;
  InstallShowColorManagement();
  ShowTempDir dir;
  dir.Write("p/own.icc", std::string(AdobeRGBColorProfile()->Data().begin(), AdobeRGBColorProfile()->Data().end()));
  // The last three fields are the expected results; a null profile means that the display profile
  // is not checked. "noicc" shows the switch overruling the document. "*" and "?" both arrive at
  // FunkyRGB, but only "?" counts as the show's own colour space. A profile file that cannot be
  // found falls back to sRGB.
  const struct {
    const char* what;
    const char* setting;  // nullptr: no key
    bool off;
    TColorProfile* output;
    bool conversionOff;
    const char16_t* profile;
    bool ownSpace;
  } cases[] = {
      {"no key", nullptr, false, nullptr, true, nullptr, false},
      {"noicc", "sRGB", true, nullptr, true, nullptr, false},
      {"star", "*", false, nullptr, false, u"FunkyRGB", false},
      {"star with icc", "*", false, AdobeRGBColorProfile(), false, u"AdobeRGB", true},
      {"sRGB", "sRGB", false, nullptr, false, u"sRGB", false},
      {"named built-in", "adobergb", false, nullptr, false, u"AdobeRGB", true},
      {"display", "?", false, nullptr, false, u"FunkyRGB", true},
      {"missing file", "C:\\nowhere\\x.icc", false, nullptr, false, u"sRGB", false},
  };
  for (const auto& c : cases) {
    ColorManagementOff() = c.off;
    OutputProfile() = TRef<TColorProfile>(c.output);
    DisplayProfileName() = u"FunkyRGB";
    dir.Write("p/show.vek", std::string("[Main]\r\nminorversion=34\r\n") +
                                (c.setting ? std::string("ColorManagement=") + c.setting + "\r\n" : ""));
    // Clears the profile set by the case before, so that a result cannot be left over from it.
    ColorProfileSetDefault(nullptr, false);
    TRef<TVekShowLocator> locator = OpenProjectShow(dir.Win("p/show.vek"));
    ASSERT_TRUE(locator) << c.what;
    EXPECT_EQ(ColorConversionOff(), c.conversionOff) << c.what;
    EXPECT_EQ(ColorManagementDisabled(), c.conversionOff) << c.what;
    EXPECT_EQ(ShowOwnColorSpace(), c.ownSpace) << c.what;
    if (c.profile) {
      EXPECT_EQ(GetDisplayProfile()->Name(), c.profile) << c.what;
    }
  }

  // A profile file the show names is read, in its folder or elsewhere.
  ColorManagementOff() = false;
  OutputProfile() = nullptr;
  dir.Write("p/show.vek", "[Main]\r\nColorManagement=" + ToUTF8(dir.Win("p/own.icc")) + "\r\n");
  // The locator is dropped at once, yet the checks below still hold, because the profile it chose
  // is process-wide.
  ASSERT_TRUE(OpenProjectShow(dir.Win("p/show.vek")));
  EXPECT_EQ(GetDisplayProfile()->Name(), dir.Win("p/own.icc"));
  EXPECT_TRUE(ShowOwnColorSpace());
  dir.Write("own2.icc", std::string(AdobeRGBColorProfile()->Data().begin(), AdobeRGBColorProfile()->Data().end()));
  dir.Write("p/show.vek", "[Main]\r\nColorManagement=" + ToUTF8(dir.Win("own2.icc")) + "\r\n");
  ASSERT_TRUE(OpenProjectShow(dir.Win("p/show.vek")));
  EXPECT_EQ(GetDisplayProfile()->Name(), dir.Win("own2.icc"));
  EXPECT_TRUE(ShowOwnColorSpace());

  // Conversion is decided anew for each show.
  dir.Write("p/show.vek", kProject);
  // The show before this one left conversion on. A document without the key must turn it off, and
  // the next one must turn it on again.
  ASSERT_TRUE(OpenProjectShow(dir.Win("p/show.vek")));
  EXPECT_TRUE(ColorConversionOff());
  dir.Write("p/show.vek", "[Main]\r\nColorManagement=sRGB\r\n");
  ASSERT_TRUE(OpenProjectShow(dir.Win("p/show.vek")));
  EXPECT_FALSE(ColorConversionOff());
}

// An ".ovgfx" packed bitmap of a 32 x 1024 24-bit table whose every byte is
// value.
std::string PackedLut(uint8_t value) {
  const std::string bmp = Bmp24(32, 1024, value);
  // compressBound gives the largest size the result can take. compress then writes the real length
  // into size, and the string is cut to it.
  uLongf size = compressBound(static_cast<uLong>(bmp.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(bmp.data()),
           static_cast<uLong>(bmp.size()));
  z.resize(size);
  std::string out = "OVGF";
  auto u16 = [&](uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  // A text is stored as a 16-bit length, low byte first, and its bytes: "32" becomes 02 00 33 32.
  auto text = [&](const std::string& s) {
    u16(static_cast<uint16_t>(s.size()));
    out += s;
  };
  // The number of name and value pairs that follow; it must change when a pair is added or
  // removed.
  u16(4);
  text("File");
  text("lut.bmp");
  text("Width");
  text("32");
  text("Height");
  text("1024");
  text("OriginalSize");
  // The size before compression: 1024 rows of 96 bytes and the 54 header bytes make 98,358.
  text(std::to_string(bmp.size()));
  return out + z;
}

TEST(ShowLocator, PackedShowsCarryTheirColourTransforms) {
  StateGuard guard;
  InstallShowColorManagement();
  ShowTempDir dir;
  dir.Write("s/Project.vek", "[Main]\r\nColorManagement=sRGB\r\n");
  dir.Write("s/ColorSpaceExe_AdobeRGB].OVGFX", PackedLut(20));
  ASSERT_TRUE(Pack(dir, "s", "show.vkshow"));
  String message;
  TRef<TVekShowLocator> locator = OpenPackedShow(dir.Win("show.vkshow"), message);
  ASSERT_TRUE(locator) << ToUTF8(message);
  // CreateColorTransform is given two profiles and no show, so the show that carries the tables
  // has to be made current first.
  SetCurrentShowLocator(locator);
  EXPECT_FALSE(ShowOwnColorSpace());

  // The stored table: the identity plus 20 in every channel.
  TRef<TColorTransform> t = CreateColorTransform(AdobeRGBColorProfile(), SRGBColorProfile());
  ASSERT_TRUE(t);
  // The class shows that the transform comes from the table in the show and was not worked out
  // from the two profiles.
  auto* embedded = dynamic_cast<TEmbededColorTransform*>(t.Get());
  ASSERT_NE(embedded, nullptr);
  TRef<TSysBitmap> picture = CreateSysBitmap(2, 1, pfR8G8B8);
  // The table's bytes are added to the colour: 100 becomes 120, within a tolerance of 2, and 0
  // becomes exactly 20.
  picture->Rows24(0)[0] = TFColor{100, 100, 100};
  picture->Rows24(0)[1] = TFColor{0, 0, 0};
  t->Transform(picture.Get());
  EXPECT_NEAR(picture->Rows24(0)[0].R, 120, 2);
  EXPECT_NEAR(picture->Rows24(0)[0].G, 120, 2);
  EXPECT_EQ(picture->Rows24(0)[1].B, 20);

  // No stored table for the profile: nothing to convert.
  EXPECT_FALSE(CreateColorTransform(FunkyRGBColorProfile(), SRGBColorProfile()));
}

}  // namespace

}  // namespace in_ovVekLoader2Test
