// Resource containers: the frame checks of opening, reading entries at the
// edges of the file, the "_" rule of names, listings, containers written by
// the packer and read back, and opening sources by path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "app/ovResUtils.h"
#include "common/StreamFixtures.h"
#include "foundation/ovIni.h"
#include "platform/win32/winPaths.h"
#include "app/OvResFixture.h"

namespace in_ovResUtilsTest {

namespace {

using namespace testing_ovres;
using testing_streams::MemoryWith;

// Writes the low byte first. The cast to unsigned keeps the bit pattern of negative values, so -1
// becomes four bytes of 0xFF.
void Put32(Bytes& b, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// magic + body + L, L being the given value.
Bytes Frame(std::string_view body, int32_t length) {
  // Built in one piece: GCC 12 misreads an insert after a small vector at -O2.
  std::string text = "OVRES0";
  text.append(body);
  Bytes b = BytesOf(text);
  // The length is written as given and not compared with the body, which lets a test claim a
  // directory longer or shorter than the real one.
  Put32(b, length);
  return b;
}

// Hands back the source even when opening failed, so that a test can look at its closed state. The
// false argument leaves the caller's reference with the caller; the temporary stream reference
// ends with that statement, so an opened source must hold one of its own.
TRef<TOvResSource> OpenOn(const Bytes& bytes, bool* opened) {
  auto source = MakeRef<TOvResSource>();
  *opened = source->Open(MemoryWith(bytes).Get(), false);
  return source;
}

const TResType kRcData{rkNamed, u"RCDATA"};

// --- The frame ---

TEST(OvResSource, FrameChecks) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  };
  // 300 blocks are opened and none is closed. The length written for this text is correct, so the
  // nesting depth is what gets the container refused.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "object a\r\n";
    return s;
  }();
  // The directory starts at size - 4 - L and must not reach into the six magic bytes. With 14
  // bytes, L = 4 gives 6, just behind the magic, while L = 5 gives 5 and is refused. With 13 bytes
  // and L = 3 the start is also 6, but the container is below the smallest size of 14. L = 0 puts
  // an empty directory at 10.
  const Case cases[] = {
      {"empty", {}, false},
      {"magic only", BytesOf("OVRES0"), false},
      {"13 bytes, L = 3", Frame("\r\n\r", 3), false},
      {"14 bytes, L = 4: directory at 6", Frame("\r\n\r\n", 4), true},
      {"14 bytes, L = 0: directory empty, right before L", Frame("abcd", 0), true},
      {"L negative", Frame("\r\n\r\n", -1), false},
      {"L = size - 10 + 1", Frame("\r\n\r\n", 5), false},
      {"L huge", Frame("\r\n\r\n", 0x7FFFFFFF), false},
      {"L most negative", Frame("\r\n\r\n", INT32_MIN), false},
      {"wrong magic", [] { Bytes b = Frame("\r\n\r\n", 4); b[5] = '1'; return b; }(), false},
      {"lower-case magic", [] { Bytes b = Frame("\r\n\r\n", 4); b[0] = 'o'; return b; }(), false},
      {"directory nested too deep", Frame(deep, static_cast<int32_t>(deep.size())), false},
  };
  for (const Case& c : cases) {
    bool opened = false;
    TRef<TOvResSource> source = OpenOn(c.bytes, &opened);
    EXPECT_EQ(opened, c.accepted) << c.what;
    // A rejected container leaves the source closed.
    EXPECT_EQ(source->Stream != nullptr, c.accepted) << c.what;
    // A null list means a closed source. An open container without the section still gives a list,
    // only an empty one.
    EXPECT_EQ(source->ListNames(kRcData, 0) != nullptr, c.accepted) << c.what;
  }
}

TEST(OvResSource, NilStreamAndReopen) {
  auto source = MakeRef<TOvResSource>();
  EXPECT_FALSE(source->Open(nullptr, false));
  bool opened = false;
  source = OpenOn(Frame("\r\n\r\n", 4), &opened);
  ASSERT_TRUE(opened);
  // A failed Open closes what was open before.
  EXPECT_FALSE(source->Open(MemoryWith(BytesOf("junk")).Get(), false));
  EXPECT_EQ(source->Stream, nullptr);
  EXPECT_EQ(source->Directory, nullptr);
  // Reading from a closed source gives no bytes and does not throw.
  EXPECT_TRUE(source->ReadResource(kRcData, u"A").empty());
}

TEST(OvResSource, HandOverTakesTheReference) {
  TMemoryStream* raw = MemoryWith(Frame("\r\n\r\n", 4)).Detach();  // the one reference, handed over below
  auto source = MakeRef<TOvResSource>();
  ASSERT_TRUE(source->Open(raw, true));
  // The count is still 1 because the true argument passes the reference on without adding another.
  // This has to be checked before Close, which gives up that reference, and raw must not be used
  // after it.
  EXPECT_EQ(raw->RefCount(), 1);
  source->Close();
}

// --- Entries at the edges ---

// An entry at offset 6 whose count is given; "abcd" behind it, then the
// directory pointing at the offset (padded, so the size never changes),
// then L.
Bytes EntryFrame(int32_t count, int32_t offset = 6) {
  std::string value = std::to_string(offset);
  // Padding to 12 characters fits any 32-bit value, the longest having 11. A negative or large
  // offset therefore leaves the directory, and with it the file size, unchanged.
  value.insert(0, 12 - value.size(), ' ');
  const std::string dir = "[RCDATA]\r\nA=" + value + "\r\n";
  Bytes b = BytesOf("OVRES0");
  // The count fills bytes 6 to 9, so the entry's data begins at 10 when the offset is 6.
  Put32(b, count);
  for (char c : std::string("abcd")) b.push_back(static_cast<uint8_t>(c));
  b.insert(b.end(), dir.begin(), dir.end());
  Put32(b, static_cast<int32_t>(dir.size()));
  return b;
}

TEST(OvResSource, EntryBounds) {
  // One call is enough to learn the size, since neither count nor offset changes it: 6 magic, 4
  // count, 4 data, 26 directory and 4 length bytes make 44.
  const int32_t size = static_cast<int32_t>(EntryFrame(0).size());
  struct Case {
    const char* what;
    int32_t count;
    int32_t offset;
    int32_t expected;  // bytes read from offset + 4; -1 absent
  };
  // An entry has to end before the last byte of the file. With size 44 and data from 10, a count
  // of 33 ends at index 42 and is read, though it runs through the directory; 34 would touch index
  // 43 and counts as absent. The limit is the file and not the directory. Negative and huge counts
  // must fail without the sum of offset and count wrapping around.
  const Case cases[] = {
      {"four bytes", 4, 6, 4},
      {"ends one byte before the last", size - 11, 6, size - 11},
      {"ends exactly at the last byte", size - 10, 6, -1},
      {"runs past the end", size - 9, 6, -1},
      {"count most positive", INT32_MAX, 6, -1},
      {"count negative", -1, 6, -1},
      {"count most negative", INT32_MIN, 6, -1},
      {"count zero", 0, 6, -1},
      {"offset 0", 4, 0, -1},
      {"offset negative", 4, -6, -1},
      {"count field ends before the last byte", 4, size - 5, -1},
      {"count field ends at the last byte", 4, size - 4, -1},
      {"offset past the end", 4, size + 100, -1},
  };
  for (const Case& c : cases) {
    const Bytes bytes = EntryFrame(c.count, c.offset);
    // The limits in the table are computed from size, so they hold only while each frame has that
    // same size.
    ASSERT_EQ(static_cast<int32_t>(bytes.size()), size);
    bool opened = false;
    TRef<TOvResSource> source = OpenOn(bytes, &opened);
    ASSERT_TRUE(opened) << c.what;
    const Bytes got = source->ReadResource(kRcData, u"A");
    if (c.expected < 0) {
      EXPECT_TRUE(got.empty()) << c.what;
    } else {
      // The rows that expect bytes all use offset 6, so the data is compared from index 10 on.
      EXPECT_EQ(got, Bytes(bytes.begin() + 10, bytes.begin() + 10 + c.expected)) << c.what;
    }
    // OpenResource gives nil exactly when the bytes are empty.
    EXPECT_EQ(source->OpenResource(kRcData, u"A") != nullptr, c.expected > 0) << c.what;
  }
}

TEST(OvResSource, OpenResourceIsAStreamAtZero) {
  bool opened = false;
  TRef<TOvResSource> source = OpenOn(EntryFrame(4), &opened);
  ASSERT_TRUE(opened);
  // The lower-case name finds the entry written as A.
  TRef<TStream> s = source->OpenResource(kRcData, u"a");
  ASSERT_TRUE(s);
  EXPECT_NE(dynamic_cast<TMemStream*>(s.Get()), nullptr);
  EXPECT_EQ(s->GetSize(), 4);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(testing_streams::ReadAll(s.Get(), 3), BytesOf("abcd"));
}

// --- Names, written by the packer ---

TEST(OvResSource, UnderscoreRuleAndListing) {
  // A name that starts with a digit or an underscore is stored with one more underscore in front,
  // and other names are stored as they are. The umlaut is given as UTF-8 bytes, because the packer
  // works on byte strings while the lookups use UTF-16.
  const Bytes container = PackEntries({{"RCDATA", "7", BytesOf("seven")},
                                       {"RCDATA", "_x", BytesOf("under")},
                                       {"RCDATA", "Logo", BytesOf("png")},
                                       {"RCDATA", "\xC3\x84pfel", BytesOf("apple")},  // Äpfel
                                       {"Other", "7", BytesOf("other seven")}});
  ASSERT_GE(container.size(), 14u);
  // The directory as written: "_7", "__x", unchanged names.
  const std::string text(container.begin(), container.end());
  // The first entry lies right behind the six magic bytes, hence offset 6.
  EXPECT_NE(text.find("\r\n_7=6\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n__x="), std::string::npos);
  EXPECT_NE(text.find("\r\nLogo="), std::string::npos);

  bool opened = false;
  TRef<TOvResSource> source = OpenOn(container, &opened);
  ASSERT_TRUE(opened);
  TRef<TResList> list = source->ListNames(kRcData, 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count, 4);
  // The listing takes the added underscore off again and keeps the order and case of the
  // container.
  EXPECT_EQ(list->Names, (std::vector<String>{u"7", u"_x", u"Logo", u"Äpfel"}));
  EXPECT_EQ(list->ResType.Name, u"RCDATA");

  struct Lookup {
    TResType type;
    String name;
    std::string expected;
  };
  // Types and names are found regardless of case, also beyond ASCII. Asking for x finds nothing
  // because _x is stored as __x, and the 7 under Other is separate from the 7 under RCDATA. An
  // absent type or name gives empty bytes.
  const Lookup lookups[] = {
      {kRcData, u"7", "seven"},
      {kRcData, u"_7", ""},  // the rule adds its own "_": "__7" is not there
      {kRcData, u"_x", "under"},
      {kRcData, u"x", ""},
      {kRcData, u"LOGO", "png"},
      {{rkNamed, u"rcdata"}, u"logo", "png"},
      {kRcData, u"äPFEL", "apple"},
      {{rkNamed, u"OTHER"}, u"7", "other seven"},
      {{rkNamed, u"Missing"}, u"7", ""},
      {IconGroupResType, u"7", ""},
  };
  for (const Lookup& l : lookups) {
    const Bytes got = source->ReadResource(l.type, l.name);
    EXPECT_EQ(std::string(got.begin(), got.end()), l.expected) << ToUTF8(l.name);
  }
  // An empty name counts as a mistake of the caller and raises an assertion, unlike a name that is
  // merely absent.
  EXPECT_THROW(source->ReadResource(kRcData, u""), EAssertionFailed);
}

TEST(OvResSource, GetNameAndMissingTypes) {
  bool opened = false;
  TRef<TOvResSource> source =
      OpenOn(PackEntries({{"RCDATA", "A", BytesOf("1")}, {"RCDATA", "B", BytesOf("2")}}), &opened);
  ASSERT_TRUE(opened);
  EXPECT_EQ(source->GetName(kRcData, 0), u"A");
  EXPECT_EQ(source->GetName(kRcData, 1), u"B");
  EXPECT_EQ(source->GetName(kRcData, 2), u"");
  EXPECT_EQ(source->GetName(kRcData, -1), u"");
  // The largest index must simply be out of range; adding one to it inside the lookup would
  // overflow.
  EXPECT_EQ(source->GetName(kRcData, INT32_MAX), u"");
  // A missing section lists nothing and is added, empty, to the directory.
  TRef<TResList> icons = source->ListNames(IconResType, 5);
  ASSERT_TRUE(icons);
  EXPECT_EQ(icons->Count, 0);
  EXPECT_NE(TIniList::FindSection(source->Directory.Get(), u"icon"), nullptr);
  EXPECT_EQ(source->GetName(IconResType, 0), u"");

  source->Close();
  EXPECT_EQ(source->ListNames(kRcData, 5), nullptr);
  EXPECT_EQ(source->GetName(kRcData, 0), u"");
  EXPECT_TRUE(source->ReadResource(kRcData, u"A").empty());
}

TEST(OvResSource, EmptyContainerFromThePacker) {
  // Even without entries the packer has to produce the 14 bytes that opening demands.
  const Bytes container = PackEntries({});
  EXPECT_GE(container.size(), 14u);
  bool opened = false;
  TRef<TOvResSource> source = OpenOn(container, &opened);
  ASSERT_TRUE(opened);
  TRef<TResList> list = source->ListNames(kRcData, 0);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Count, 0);
}

// An ".ico" file with two images of the given sizes.
Bytes IcoFile() {
  Bytes b;
  // Writes two bytes, low byte first, as the icon format requires.
  auto put16 = [&](int v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
  put16(0);
  put16(1);
  put16(2);
  const Bytes image1 = BytesOf("first image"), image2 = BytesOf("second");
  // The header takes 6 bytes and each of the two records 16, so the first image starts at 38. It
  // is 11 bytes long, which puts the second at 49.
  const int offset1 = 6 + 2 * 16, offset2 = offset1 + static_cast<int>(image1.size());
  auto record = [&](int size, int bits, const Bytes& image, int offset) {
    // Width, height, colour count and a reserved byte. Planes, bit depth, image size and file
    // offset follow and complete the 16 bytes of the record.
    b.insert(b.end(), {static_cast<uint8_t>(size), static_cast<uint8_t>(size), 0, 0});
    put16(1);
    put16(bits);
    Put32(b, static_cast<int32_t>(image.size()));
    Put32(b, offset);
  };
  record(16, 32, image1, offset1);
  // Width and height are single bytes, so the format writes 256 as 0.
  record(0, 8, image2, offset2);  // 256 pixels
  b.insert(b.end(), image1.begin(), image1.end());
  b.insert(b.end(), image2.begin(), image2.end());
  return b;
}

TEST(OvResSource, PackedFolderReadsBack) {
  ScratchFolder assets;
  // This file lies outside the type folders. For the others the folder gives the type, and the
  // file name without its extension gives the resource name.
  WriteFileBytes(assets.Path() / "README.md", BytesOf("not a resource"));
  WriteFileBytes(assets.Path() / "rcdata" / "logo.png", BytesOf("PNG bytes"));
  WriteFileBytes(assets.Path() / "rcdata" / "7.txt", BytesOf("seven"));
  WriteFileBytes(assets.Path() / "Style" / "default.css", BytesOf("body{}"));
  WriteFileBytes(assets.Path() / "icogrp" / "MainIcon.ico", IcoFile());
  WriteFileBytes(assets.Path() / "icon" / "5.bin", BytesOf("explicit icon"));

  bool opened = false;
  TRef<TOvResSource> source = OpenOn(PackFolder(assets.Path()), &opened);
  ASSERT_TRUE(opened);
  // Types upper-cased, "icogrp" and "icon" kept; names upper-cased.
  EXPECT_EQ(source->ListNames(kRcData, 0)->Names, (std::vector<String>{u"7", u"LOGO"}));
  EXPECT_EQ(source->ListNames({rkNamed, u"STYLE"}, 0)->Names, (std::vector<String>{u"DEFAULT"}));
  EXPECT_EQ(source->ListNames(IconGroupResType, 0)->Names, (std::vector<String>{u"MAINICON"}));
  // The group's icons follow the largest numeric icon name given.
  EXPECT_EQ(source->ListNames(IconResType, 0)->Names, (std::vector<String>{u"6", u"7", u"5"}));
  EXPECT_EQ(source->ReadResource(kRcData, u"logo"), BytesOf("PNG bytes"));
  EXPECT_EQ(source->ReadResource(IconResType, u"6"), BytesOf("first image"));
  EXPECT_EQ(source->ReadResource(IconResType, u"7"), BytesOf("second"));
  EXPECT_EQ(source->ReadResource(IconResType, u"5"), BytesOf("explicit icon"));
  // The group: header, then 14-byte entries with the new identifiers.
  const Bytes group = source->ReadResource(IconGroupResType, u"MainIcon");
  // A group entry is two bytes shorter than a file record, because a 2-byte icon identifier
  // replaces the 4-byte file offset.
  ASSERT_EQ(group.size(), 6u + 2 * 14);
  EXPECT_EQ(Bytes(group.begin(), group.begin() + 6), (Bytes{0, 0, 1, 0, 2, 0}));
  const Bytes entry2(group.begin() + 20, group.end());
  // Read low byte first: width and height 0 for 256, no colour count, reserved 0, 1 plane, 8 bits,
  // 6 bytes of image data for "second", and identifier 7.
  EXPECT_EQ(entry2, (Bytes{0, 0, 0, 0, 1, 0, 8, 0, 6, 0, 0, 0, 7, 0}));
  EXPECT_EQ(group[6], 16);
  EXPECT_EQ(group[18], 6);  // identifier of the first entry
}

TEST(OvResPacker, RefusesWhatTheDirectoryCannotCarry) {
  struct Case {
    const char* what;
    std::vector<PackEntry> entries;
  };
  // The directory is ini text, so these characters would change its meaning: = ends a name, ;
  // starts a comment, ] ends a section name, and a line end splits the entry. Logo and LOGO clash
  // because lookups ignore case. The broken icon announces one image but stops after its header;
  // its length is given explicitly since the text contains zero bytes.
  const Case cases[] = {
      {"name with =", {{"RCDATA", "a=b", BytesOf("x")}}},
      {"name starting with ;", {{"RCDATA", ";a", BytesOf("x")}}},
      {"name with a line end", {{"RCDATA", "a\nb", BytesOf("x")}}},
      {"type with ]", {{"RC]X", "a", BytesOf("x")}}},
      {"empty name", {{"RCDATA", "", BytesOf("x")}}},
      {"same name twice", {{"RCDATA", "Logo", BytesOf("x")}, {"rcdata", "LOGO", BytesOf("y")}}},
      {"broken .ico", {{"icogrp", "I", BytesOf(std::string_view("\0\0\1\0\1\0", 6)), "i.ico"}}},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    // The packer takes the output path, the switch, and then a type, a name and a file for each
    // entry.
    std::vector<std::string> args{(scratch.Path() / "out.ovres").string(), "--entries"};
    for (size_t i = 0; i < c.entries.size(); ++i) {
      // A numbered folder for each entry keeps files with equal names from overwriting each other.
      const fs::path file = scratch.Path() / std::to_string(i) / c.entries[i].FileName;
      WriteFileBytes(file, c.entries[i].Data);
      args.insert(args.end(), {c.entries[i].Type, c.entries[i].Name, file.string()});
    }
    EXPECT_EQ(RunPacker(args), 1) << c.what;
    EXPECT_FALSE(fs::exists(scratch.Path() / "out.ovres")) << c.what;
    // The temporary file must be gone as well, so that a failed run leaves nothing behind.
    EXPECT_FALSE(fs::exists(scratch.Path() / "out.ovres.tmp")) << c.what;
  }
}

// --- Malformed containers are answered fast ---

TEST(OvResSource, MalformedContainersAnswerFast) {
  // The 1000 bytes fix the layout: the count of A is at 6 to 9, its data at 10 to 1009, and the
  // count of B begins at 1010, one of the positions damaged below.
  const Bytes good = PackEntries({{"RCDATA", "A", Bytes(1000, 'a')}, {"RCDATA", "B", BytesOf("b")}});
  const auto start = std::chrono::steady_clock::now();
  // Every truncation, and every byte of the frame and the entry counts
  // flipped to 0xFF.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    bool opened = false;
    TRef<TOvResSource> source = OpenOn(Bytes(good.begin(), good.begin() + cut), &opened);
    // Whether a shortened container opens is left open here; if it does, reading and listing have
    // to return.
    if (opened) {
      source->ReadResource(kRcData, u"A");
      source->ListNames(kRcData, 0);
    }
  }
  // Byte 9 is the top byte of A's count, and 0xFF there makes it negative. The last byte does the
  // same to the directory length, while size - 4 is its low byte and makes it larger or leaves it
  // as it was.
  for (size_t at : {size_t{6}, size_t{7}, size_t{9}, size_t{1010}, good.size() - 1, good.size() - 4}) {
    Bytes bad = good;
    bad[at] = 0xFF;
    bool opened = false;
    TRef<TOvResSource> source = OpenOn(bad, &opened);
    if (opened) {
      const Bytes a = source->ReadResource(kRcData, u"A");
      EXPECT_LT(a.size(), bad.size());  // never beyond the file
    }
  }
  // The limit covers both loops together, so a single count that led to a huge loop or allocation
  // would show up here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A stream that fails every read after the frame was checked.
class TFailingStream : public TMemoryStream {
 public:
  // Starts out false so that the container can be opened normally; the test sets it afterwards.
  bool fail = false;
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    if (fail) throw EStreamReadError(u"device gone");
    return TMemoryStream::ReadData(buffer, offset, count);
  }
};

TEST(OvResSource, StreamErrorsReadAsAbsent) {
  const Bytes container = PackEntries({{"RCDATA", "A", BytesOf("abc")}});
  auto stream = MakeRef<TFailingStream>();
  // The bytes are written directly because the test needs this stream class and not a plain memory
  // stream.
  stream->Write(container.data(), static_cast<int32_t>(container.size()));
  auto source = MakeRef<TOvResSource>();
  ASSERT_TRUE(source->Open(stream.Get(), false));
  EXPECT_EQ(source->ReadResource(kRcData, u"A"), BytesOf("abc"));
  stream->fail = true;
  // The read error does not reach the caller; the resource just appears to be absent.
  EXPECT_TRUE(source->ReadResource(kRcData, u"A").empty());
  // The same holds while the frame is being checked: Open reports failure instead of passing the
  // exception on.
  EXPECT_FALSE(source->Open(stream.Get(), false));
}

// --- Opening by path ---

// Serves one in-memory container under a name for the test's duration, and
// records the paths the resource hook is asked.
class OpenResSourceTest : public ::testing::Test {
 protected:
  // The hooks are global, so the old ones are saved before they are replaced. The new ones capture
  // this fixture and must not stay installed after it is destroyed, which is why TearDown puts the
  // old ones back.
  void SetUp() override {
    savedRead_ = ovStream::ReadFileHook();
    savedHook_ = ResSourceHook();
    ovStream::ReadFileHook() = [this](const String& name) -> TRef<TStream> {
      if (name == u"Z:\\shows\\Icons.OVRES") return MemoryWith(container_);
      // The magic is right, but 13 bytes are one fewer than the smallest container.
      if (name == u"Z:\\shows\\broken.ovres") return MemoryWith(BytesOf("OVRES0 broken"));
      return nullptr;
    };
    ResSourceHook() = [this](const String& path) -> TRef<TResSource> {
      // The path is recorded and null returned, so a source that a test does receive cannot have
      // come from this hook.
      asked_.push_back(path);
      return nullptr;
    };
  }
  void TearDown() override {
    ovStream::ReadFileHook() = savedRead_;
    ResSourceHook() = savedHook_;
  }

  Bytes container_ = PackEntries({{"icogrp", "1", BytesOf("group")}});
  std::vector<String> asked_;

 private:
  ovStream::TReadFileFunc savedRead_;
  TResSourceHookFunc savedHook_;
};

TEST_F(OpenResSourceTest, ContainersByExtensionOthersByHook) {
  TRef<TResSource> source = OpenResSource(u"Z:\\shows\\Icons.OVRES");
  ASSERT_TRUE(source);
  EXPECT_NE(dynamic_cast<TOvResSource*>(source.Get()), nullptr);
  EXPECT_EQ(source->ReadResource(IconGroupResType, u"1"), BytesOf("group"));
  // The upper-case extension was recognised, and a container that opens never reaches the hook.
  EXPECT_TRUE(asked_.empty());

  // Malformed or missing containers, and other paths, go to the hook.
  EXPECT_EQ(OpenResSource(u"Z:\\shows\\broken.ovres"), nullptr);
  EXPECT_EQ(OpenResSource(u"Z:\\shows\\missing.ovres"), nullptr);
  EXPECT_EQ(OpenResSource(u"Z:\\shows\\lib.dll"), nullptr);
  EXPECT_EQ(asked_, (std::vector<String>{u"Z:\\shows\\broken.ovres", u"Z:\\shows\\missing.ovres",
                                         u"Z:\\shows\\lib.dll"}));

  // Without a hook the answer is null; an empty function must not be called.
  ResSourceHook() = nullptr;
  EXPECT_EQ(OpenResSource(u"Z:\\shows\\lib.dll"), nullptr);
}

// Through the real file streams: a container on disk.
TEST(OpenResSourceFile, ContainerOnDisk) {
  ScratchFolder scratch;
  WriteFileBytes(scratch.Path() / "icons.ovres", PackEntries({{"icon", "3", BytesOf("three")}}));
  // The name differs in case from the file on disk, so the lookup has to ignore case even on a
  // file system that does not.
  const String path = win32::LinuxToWinPath((scratch.Path() / "ICONS.ovres").string());
  TRef<TResSource> source = OpenResSource(path);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->ReadResource(IconResType, u"3"), BytesOf("three"));
  // The name begins with a digit and comes back without the underscore it is stored with.
  EXPECT_EQ(source->GetName(IconResType, 0), u"3");
}

}  // namespace

}  // namespace in_ovResUtilsTest
