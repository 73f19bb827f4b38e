/*
 * Runs a file stream that takes Windows paths against real files in a Linux folder, along with its
 * openers, stream copying, whole-file saving and streams over embedded resources. Each file test
 * gets a fresh temporary folder, which the helpers fill and read through the standard library, so
 * results are checked independently of the stream. Openers answer a failure with an empty
 * reference, while the constructor, Open and the operations on a stream raise errors. An open
 * stream restricts who else may open its file, so tests close or reset one before opening the
 * next. The resource tests install a container of their own and remove it when their scope ends.
 */
#include "foundation/udFileStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/winResources.h"

namespace in_udFileStreamTest {

namespace fs = std::filesystem;
using namespace win32;

namespace {

using Bytes = std::vector<uint8_t>;

class FileStreamFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/ovfstreamXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  // Runs even when SetUp stopped at its assertion; root_ is then still empty and nothing is
  // removed.
  void TearDown() override { fs::remove_all(root_); }

  void Put(const std::string& rel, const std::string& content) {
    // The unnamed stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before the caller opens it.
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) {
    // A missing file gives "" just as an empty one does; use fs::exists where the difference
    // matters.
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The Windows path of a name in the folder.
  String W(const std::string& rel) { return LinuxToWinPath(root_ + "/" + rel); }
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    // A directory iterator promises no order, hence the sort before the names are compared.
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_;
};

// Reads from the current position to the end. The stream must know its size: a GetSize of -1 would
// turn into a huge string length.
std::string ReadAll(TStream* s) {
  std::string out(static_cast<size_t>(s->GetSize() - s->GetPosition()), '\0');
  EXPECT_EQ(s->Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  return out;
}

// A source that hides its size, or fails after some bytes.
class TSourceStream : public TMemoryStream {
 public:
  bool unknownSize = false;
  // Position from which reads raise; -1 turns this off. It is compared before a read starts, so a
  // read that begins below the mark is delivered whole even when it crosses it.
  int64_t failAfter = -1;
  int64_t GetSize() override { return unknownSize ? -1 : TMemoryStream::GetSize(); }
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    if (failAfter >= 0 && GetPosition() >= failAfter) throw EStreamReadError(u"source gone");
    return TMemoryStream::ReadData(buffer, offset, count);
  }
};

// Without the i / 251 term the bytes would repeat every 256, and a block copied from the wrong
// place could look right. With it the pattern repeats only every 64256 bytes, which does not
// divide 1 MiB, so blocks swapped by a copy loop show up.
TRef<TSourceStream> PatternSource(int64_t size) {
  auto s = MakeRef<TSourceStream>();
  Bytes b(static_cast<size_t>(size));
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  s->Write(b.data(), static_cast<int32_t>(b.size()));
  // Writing left the position at the end, where a copy would find nothing to read.
  s->SetPosition(0);
  return s;
}

}  // namespace

TEST_F(FileStreamFixture, WriteThenReadBack) {
  TRef<TFileStream> w = OpenFileStreamWrite(W("a.bin"), true);
  ASSERT_TRUE(w);
  EXPECT_NE(w->Handle(), -1);
  EXPECT_EQ(w->FileName(), W("a.bin"));
  // The write opener asks for read access as well, which is what lets this same stream read its
  // text back below.
  EXPECT_EQ(w->Access(), GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(w->ShareMode(), FILE_SHARE_READ);
  w->WriteAnsiString("hello world");
  EXPECT_EQ(w->GetPosition(), 11);
  EXPECT_EQ(w->GetSize(), 11);
  w->SetPosition(6);
  EXPECT_EQ(ReadAll(w.Get()), "world");
  w->Close();
  EXPECT_EQ(w->Handle(), -1);
  EXPECT_EQ(w->FileName(), u"");
  w->Close();  // closing a closed stream does nothing

  TRef<TFileStream> r = OpenFileStreamRead(W("A.BIN"));  // names resolve in any letter case
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Access(), GENERIC_READ);
  EXPECT_EQ(ReadAll(r.Get()), "hello world");
  uint8_t b;
  EXPECT_EQ(r->Read(&b, 1), 0);  // at the end
}

TEST_F(FileStreamFixture, WriteOpenerKeepsOrRecreatesContent) {
  Put("k.txt", "keep me");
  TRef<TFileStream> keep = OpenFileStreamWrite(W("k.txt"), false);
  ASSERT_TRUE(keep);
  EXPECT_EQ(keep->GetPosition(), 0);
  EXPECT_EQ(keep->GetSize(), 7);
  // Overwrites one byte in place at position 0; the other six must stay.
  keep->WriteAnsiString("K");
  // Dropping the only reference closes the file, so the next opener does not meet a handle that is
  // still writing.
  keep.Reset();
  EXPECT_EQ(Read("k.txt"), "Keep me");

  TRef<TFileStream> fresh = OpenFileStreamWrite(W("k.txt"), true);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->GetSize(), 0);
  fresh.Reset();
  EXPECT_EQ(Read("k.txt"), "");

  // OPEN_ALWAYS creates a missing file.
  EXPECT_TRUE(OpenFileStreamWrite(W("new.txt"), false));
  EXPECT_TRUE(fs::exists(root_ + "/new.txt"));
}

TEST_F(FileStreamFixture, OpenersGiveNilInsteadOfRaising) {
  fs::create_directory(root_ + "/dir");
  EXPECT_FALSE(OpenFileStreamRead(W("missing.txt")));
  EXPECT_FALSE(OpenFileStreamRead(W("dir")));
  EXPECT_FALSE(OpenFileStreamRead(u""));
  // Missing folders are not created on the way; the open simply fails.
  EXPECT_FALSE(OpenFileStreamWrite(W("no\\such\\folder\\x.txt"), true));
  EXPECT_FALSE(OpenFileStreamWrite(W("dir"), false));
  EXPECT_FALSE(OpenFileStreamRead(u"Q:\\elsewhere\\x.txt"));  // other drives do not exist
  EXPECT_FALSE(OpenReadStream(W("missing.txt")));
  EXPECT_FALSE(OpenWriteStream(W("no\\such\\x.txt"), false));
}

TEST_F(FileStreamFixture, UnreadableFileGivesNil) {
  Put("secret.txt", "x");
  chmod((root_ + "/secret.txt").c_str(), 0);
  // Covers both openers in one result, because in the child process only an exit code can carry
  // the answer back.
  auto check = [&] { return !OpenFileStreamRead(W("secret.txt")) && !OpenFileStreamWrite(W("secret.txt"), false); };
  if (geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  // Root reads anything: run the check as an unprivileged user in a child.
  chmod(root_.c_str(), 0755);
  // mkdtemp makes the folder accessible to its owner only. It had to be opened up first, or the
  // child would be stopped at the folder and never reach the file whose permissions are being
  // tested.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first, since the process may no longer do so once it has given up
    // the root user. Exit code 2 sets a failed switch apart from a failed check, which gives 1.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit ends the child at once, without running TearDown or the test framework's own ending,
    // so the parent keeps its folder and its report.
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to look at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileStreamFixture, ConstructorAndOpenRaiseEFileOpenError) {
  // Taken before the failing construction: an object left behind when its constructor raises would
  // leave the count higher.
  const int64_t live = LiveObjectCount();
  try {
    MakeRef<TFileStream>(W("missing.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ADD_FAILURE() << "no error";
  } catch (const EFileOpenError& e) {
    EXPECT_EQ(e.Message(), W("missing.txt"));
    EXPECT_EQ(e.ErrorCode, ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(LiveObjectCount(), live);  // the half-made stream is gone

  Put("a.txt", "a");
  auto s = MakeRef<TFileStream>(W("a.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_THROW(s->Open(W("missing.txt"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), EFileOpenError);
  // The old file was closed first, and the stream is left closed.
  EXPECT_EQ(s->Handle(), -1);
  EXPECT_EQ(s->FileName(), u"");
}

TEST_F(FileStreamFixture, PositionSizeAndClear) {
  auto s = OpenFileStreamWrite(W("p.bin"), true);
  ASSERT_TRUE(s);
  s->WriteAnsiString("abcdef");
  s->SetPosition(10);  // beyond the end is allowed
  EXPECT_EQ(s->GetPosition(), 10);
  EXPECT_EQ(s->GetSize(), 6);
  // One byte at position 10 makes the size 11, and the gap from 6 to 9 reads as zeros.
  s->WriteByte('z');
  EXPECT_EQ(s->GetSize(), 11);
  // The explicit length is needed because the literal contains zeros; without it the expected
  // string would end after "abcdef". Reading while the stream is open also shows that written
  // bytes reach the file without waiting for Close.
  EXPECT_EQ(Read("p.bin"), std::string("abcdef\0\0\0\0z", 11));

  s->SetPosition(4);
  s->SetSize(2);  // the position stays
  EXPECT_EQ(s->GetPosition(), 4);
  EXPECT_EQ(s->GetSize(), 2);
  s->SetSize(8);
  EXPECT_EQ(s->GetPosition(), 4);

  s->Clear();
  EXPECT_EQ(s->GetSize(), 0);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(Read("p.bin"), "");
}

TEST_F(FileStreamFixture, PositionsBeyondFourGigabytes) {
  auto s = OpenFileStreamWrite(W("big.bin"), true);
  ASSERT_TRUE(s);
  // 5 GiB + 3 does not fit in 32 bits: an offset cut to that width would land at 1 GiB + 3. The
  // cast comes before the shift so that the shift itself is done in 64 bits.
  const int64_t far = (int64_t(5) << 30) + 3;
  s->SetPosition(far);
  s->WriteByte(0x5A);
  EXPECT_EQ(s->GetSize(), far + 1);
  s->SetPosition(far);
  EXPECT_EQ(s->ReadByte(), 0x5A);
  s->SetSize(0);
}

TEST_F(FileStreamFixture, TransfersStayInsideTheBuffer) {
  Put("t.bin", "0123456789");
  auto s = OpenFileStreamRead(W("t.bin"));
  ASSERT_TRUE(s);
  Bytes buffer(4, 0xEE);
  // Offset 2 in a 4-byte buffer leaves room for 2 of the 100 bytes asked for, and the file
  // position moves by those 2 only.
  EXPECT_EQ(s->ReadData(buffer, 2, 100), 2);  // cut at the buffer's end
  EXPECT_EQ(buffer, (Bytes{0xEE, 0xEE, '0', '1'}));
  // An offset at the buffer's end leaves no room, which gives 0 and no error.
  EXPECT_EQ(s->ReadData(buffer, 4, 3), 0);
  EXPECT_EQ(s->ReadData(buffer, -5, 1), 1);  // a negative offset counts as 0
  EXPECT_EQ(buffer[0], '2');
  EXPECT_EQ(s->GetPosition(), 3);

  auto w = OpenFileStreamWrite(W("w.bin"), true);
  const Bytes src{'a', 'b', 'c'};
  // Writing is cut the same way: 3 source bytes less the offset of 1 leave 2.
  EXPECT_EQ(w->WriteData(src, 1, 50), 2);
  EXPECT_EQ(w->GetSize(), 2);
  w.Reset();
  EXPECT_EQ(Read("w.bin"), "bc");
}

// Each operation's file error becomes its stream error with the same text.
TEST_F(FileStreamFixture, ErrorsBecomeStreamErrorsOfTheOperation) {
  // Made without a file, so its handle is -1 and each operation in the table fails with the
  // invalid handle error.
  auto closed = MakeRef<TFileStream>();
  const String invalid = EFileError::CodeText(ERROR_INVALID_HANDLE);
  Bytes buffer(4);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* errorClass;
  } cases[] = {
      {"GetPosition", [&] { closed->GetPosition(); }, "EStreamError"},
      {"SetPosition", [&] { closed->SetPosition(1); }, "EStreamSeekError"},
      {"GetSize", [&] { closed->GetSize(); }, "EStreamError"},
      {"SetSize", [&] { closed->SetSize(1); }, "EStreamError"},
      {"ReadData", [&] { closed->ReadData(buffer, 0, 4); }, "EStreamReadError"},
      {"WriteData", [&] { closed->WriteData(buffer, 0, 4); }, "EStreamWriteError"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EStreamError& e) {
      // The handler takes the base class so that a wrong subclass is caught as well and reported
      // here by its exact name.
      EXPECT_STREQ(e.ClassName(), c.errorClass) << c.name;
      EXPECT_EQ(e.Message(), invalid) << c.name;
    }
  }
  EXPECT_EQ(closed->Handle(), -1);
  closed->Clear();  // nothing to do on a closed stream
  auto source = PatternSource(10);
  // A closed destination copies nothing and does not touch the source either, as its position
  // shows.
  EXPECT_EQ(closed->CopyFrom(source.Get(), 10), 0);
  EXPECT_EQ(source->GetPosition(), 0);

  // Writing to a file opened for reading only: the system refuses.
  Put("ro.txt", "ro");
  auto ro = OpenFileStreamRead(W("ro.txt"));
  ASSERT_TRUE(ro);
  try {
    ro->WriteAnsiString("x");
    ADD_FAILURE() << "no error";
  } catch (const EStreamWriteError& e) {
    EXPECT_EQ(e.Message(), EFileError::CodeText(ERROR_ACCESS_DENIED));
  }
  // Unlike a count that is too large, which is cut, a negative one is refused.
  EXPECT_THROW(ro->ReadData(buffer, 0, -1), EStreamReadError);  // a negative count
  EXPECT_EQ(Read("ro.txt"), "ro");
}

TEST_F(FileStreamFixture, CopyFromAcrossBufferSizes) {
  // INT64_MAX asks for everything. The odd remainders, such as 9 MiB + 1, make the last round a
  // partial one, so a loop that handled only full buffers would lose bytes.
  struct Case {
    int64_t size, count;
    bool unknownSize;
    int64_t expected;
  } cases[] = {
      {1000, 1000, false, 1000},
      {1000, 400, false, 400},
      {1000, 5000, false, 1000},
      {1048576, INT64_MAX, false, 1048576},            // the small buffer's limit
      {3 * 1048576 + 5, INT64_MAX, false, 3 * 1048576 + 5},  // one heap buffer
      {9 * 1048576 + 1, INT64_MAX, false, 9 * 1048576 + 1},  // several 8 MiB rounds
      {2 * 1048576 + 3, INT64_MAX, true, 2 * 1048576 + 3},   // size unknown
      {0, 100, false, 0},
  };
  for (const Case& c : cases) {
    auto source = PatternSource(c.size);
    // When the size is unknown the copy cannot limit the count beforehand and has to go on until
    // the source gives no more.
    source->unknownSize = c.unknownSize;
    auto dest = OpenFileStreamWrite(W("copy.bin"), true);
    ASSERT_TRUE(dest);
    // Puts the destination at position 4, so the copy must start there and leave the earlier bytes
    // alone.
    dest->WriteAnsiString("head");
    EXPECT_EQ(dest->CopyFrom(source.Get(), c.count), c.expected) << c.size;
    EXPECT_EQ(dest->GetSize(), 4 + c.expected);
    dest.Reset();
    const std::string got = Read("copy.bin");
    ASSERT_EQ(got.size(), size_t(4 + c.expected));
    EXPECT_TRUE(std::equal(got.begin() + 4, got.end(), source->Bytes().begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << c.size;
  }
}

TEST_F(FileStreamFixture, CopyFromFileToFile) {
  std::string content(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  Put("src.bin", content);
  auto src = OpenFileStreamRead(W("src.bin"));
  auto dst = OpenFileStreamWrite(W("dst.bin"), true);
  // Starting at 17 leaves exactly 3 MiB to copy; the bytes already passed must not be copied.
  src->SetPosition(17);
  EXPECT_EQ(dst->CopyFrom(src.Get(), INT64_MAX), int64_t(content.size() - 17));
  dst.Reset();
  EXPECT_EQ(Read("dst.bin"), content.substr(17));
}

TEST_F(FileStreamFixture, SaveStreamToFileReplacesWhole) {
  Put("doc.txt", "old content");
  auto source = PatternSource(100000);
  // A position other than 0 shows two things: the save takes the whole source and not just the
  // rest, and it puts the position back afterwards.
  source->SetPosition(123);
  EXPECT_TRUE(SaveStreamToFile(source.Get(), W("doc.txt")));
  EXPECT_EQ(source->GetPosition(), 123);  // the source's position is restored
  const std::string got = Read("doc.txt");
  ASSERT_EQ(got.size(), 100000u);
  EXPECT_EQ(std::memcmp(got.data(), source->Memory(), got.size()), 0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"doc.txt"});  // no temporary file left

  // A failing source leaves the old file untouched and nothing else behind.
  auto failing = PatternSource(50000);
  failing->failAfter = 20000;
  EXPECT_FALSE(SaveStreamToFile(failing.Get(), W("doc.txt")));
  EXPECT_EQ(Read("doc.txt"), got);
  EXPECT_EQ(Listing(), std::vector<std::string>{"doc.txt"});

  // An empty source gives an empty file; a new name is created.
  auto empty = MakeRef<TMemoryStream>();
  EXPECT_TRUE(SaveStreamToFile(empty.Get(), W("new.txt")));
  EXPECT_EQ(Read("new.txt"), "");

  EXPECT_FALSE(SaveStreamToFile(source.Get(), W("no\\such\\dir\\x.txt")));
  // Without a source the save fails before the target is created, as the check after it confirms.
  EXPECT_FALSE(SaveStreamToFile(nullptr, W("x.txt")));
  EXPECT_FALSE(fs::exists(root_ + "/x.txt"));
}

TEST_F(FileStreamFixture, HooksOpenFiles) {
  Put("h.txt", "hooked");
  TRef<TStream> r = ovStream::ReadFile(W("h.txt"));
  ASSERT_TRUE(r);
  EXPECT_EQ(ReadAll(r.Get()), "hooked");
  EXPECT_FALSE(ovStream::ReadFile(W("none.txt")));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadFileToBytes(W("h.txt"), bytes));
  EXPECT_EQ(bytes.size(), 6u);

  // The reader shares reading only: a writer is refused, as nil.
  EXPECT_FALSE(ovStream::WriteFile(W("h.txt"), false));
  // Ends the reader's hold on the file; the same call that was just refused now succeeds.
  r.Reset();
  TRef<TStream> w = ovStream::WriteFile(W("h.txt"), false);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetSize(), 6);
  // The first stream has to go before the next open. A plain assignment would open the second one
  // while w still held the file.
  w.Reset();
  w = ovStream::WriteFile(W("h.txt"), true);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetSize(), 0);
}

// ---- resources --------------------------------------------------------------------

namespace {

// A resource container holding the given RCDATA resources.
Bytes MakeContainer(const std::vector<std::pair<std::string, std::string>>& resources) {
  // Layout: the magic, then each resource as a 4-byte length and its data, then the directory
  // text, then the directory's own length as the last 4 bytes. Lengths are stored low byte first.
  Bytes out(kOvResMagic, kOvResMagic + kOvResMagicSize);
  std::string directory = "[RCDATA]\r\n";
  for (const auto& [name, data] : resources) {
    // The offset is noted before anything is added, so it points at the length field and not at
    // the data. With "zip bytes" first, the second entry lies 4 + 9 = 13 bytes further on.
    directory += name + "=" + std::to_string(out.size()) + "\r\n";
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
  }
  out.insert(out.end(), directory.begin(), directory.end());
  const uint32_t n = static_cast<uint32_t>(directory.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  return out;
}

// Clears the container in its destructor, so an assertion that leaves the test early cannot hand
// it on to the next test. The object needs a name: an unnamed one would be gone at the end of its
// statement.
class ResourceScope {
 public:
  explicit ResourceScope(const Bytes& container) { SetModuleResourceContainerForTesting(container); }
  ~ResourceScope() { SetModuleResourceContainerForTesting({}); }
};

}  // namespace

TEST(ResourceStream, ResNamesOpenDataResources) {
  ResourceScope scope(MakeContainer({{"VODOZAVIZ", "zip bytes"}, {"EMPTY", ""}, {"PLAIN", "p"}}));
  struct Case {
    const char16_t* name;
    const char* content;  // nullptr: nil
  } cases[] = {
      {u"RES:VODOZAVIZ.zip", "zip bytes"},
      {u"res:vodozaviz", "zip bytes"},       // prefix and name in any letter case
      {u"Res:VodOZAviz.tar.gz", "zip bytes"},  // the name ends at the first dot
      {u"RES:PLAIN", "p"},
      {u"RES:EMPTY.bin", nullptr},             // an empty resource is missing
      {u"RES:MISSING.zip", nullptr},
      {u"RES:", nullptr},
      {u"RES:.zip", nullptr},
  };
  for (const Case& c : cases) {
    TRef<TStream> s = OpenReadStream(c.name);
    if (!c.content) {
      EXPECT_FALSE(s) << ToUTF8(c.name);
      // A null content must not reach the string comparison below.
      continue;
    }
    ASSERT_TRUE(s) << ToUTF8(c.name);
    // Makes sure that the bytes came from the container and not from a file of that name.
    EXPECT_NE(dynamic_cast<TResourceStream*>(s.Get()), nullptr);
    EXPECT_EQ(s->GetPosition(), 0);
    EXPECT_EQ(ReadAll(s.Get()), c.content) << ToUTF8(c.name);
  }
  // Through the hook, as every module opens names.
  EXPECT_TRUE(ovStream::ReadFile(u"RES:VODOZAVIZ.zip"));
  // Every entry is filed under RCDATA, so another type finds nothing, while leaving the type out
  // does find the entry, in any letter case.
  EXPECT_FALSE(OpenResourceStream(u"VODOZAVIZ", u"icon"));
  EXPECT_TRUE(OpenResourceStream(u"vodozaviz"));
}

TEST(ResourceStream, MissingContainerEntriesGiveNil) {
  ResourceScope scope(Bytes{'O', 'V', 'R', 'E', 'S', '0', 1, 2});  // malformed container
  EXPECT_FALSE(OpenReadStream(u"RES:VODOZAVIZ.zip"));
  EXPECT_FALSE(OpenResourceStream(u""));
}

}  // namespace in_udFileStreamTest
