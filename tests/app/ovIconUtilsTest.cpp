/*
 * Checks how icons are read from .ico and .cur files and from icon group resources, how the best
 * entry for a wanted size is chosen, and how the icon utilities turn names and paths into images.
 * Small builders write the file, group and container bytes in memory. Nothing is really decoded:
 * the fixture installs fake decoders in the global hook, and each fake picture carries an id that
 * tells which entry was loaded. The hook and the current icon utilities are shared by the whole
 * process, so tests that replace them have to put the old ones back.
 */
#include "app/ovIconUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/OvResFixture.h"
#include "app/ovIcoFile.h"
#include "foundation/ovException.h"
#include "foundation/udFileUtils.h"
#include "platform/win32/winPaths.h"

namespace in_ovIconUtilsTest {

using namespace testing_ovres;

namespace {

const uint8_t kPngSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The pictures this library hands on, without a decoder: each image's
// payload names itself ("id", width, height), after the PNG signature for
// PNG images and after one byte 0x28 for DIBs.
class TFakePicture : public TRefObject {
 public:
  std::string Kind;
  int32_t Id = 0, Width = 0, Height = 0;
};

// Stands in for the decoders behind IconPicturesHook. Each picture records in Kind which method
// made it and keeps the id of its source, so a test can see both the path taken and the entry
// chosen.
class TFakePictures : public TIconPictures {
 public:
  // Needs 11 bytes: the 8 of the signature, then id, width and height. A shorter read or another
  // signature gives an empty image, which is how a decoder failure looks to the calling code.
  TIconImage LoadPng(TStream* stream, const String&) override {
    uint8_t b[11];
    if (stream->Read(b, 11) != 11 || std::memcmp(b, kPngSig, 8) != 0) return nullptr;
    return Make("png", b[8], b[9], b[10]);
  }
  // Needs 4 bytes, so a DIB payload with fewer than 4 bytes left in the stream fails to load.
  TIconImage LoadIconDib(TStream* stream, const String&) override {
    uint8_t b[4];
    if (stream->Read(b, 4) != 4 || b[0] != 0x28) return nullptr;
    return Make("dib", b[1], b[2], b[3]);
  }
  void GetSize(TRefObject* image, int32_t& w, int32_t& h) override {
    auto* p = static_cast<TFakePicture*>(image);
    w = p->Width;
    h = p->Height;
  }
  bool GetPixels(TRefObject*, std::vector<uint32_t>& argb, int32_t& w, int32_t& h) override {
    argb.clear();
    w = h = 0;
    return false;
  }
  // Offers a level only if the picture is at least twice as wide as requested. A picture 255 wide
  // gives one for 64, since 128 fits, but none for 200, which would need 400. The call is counted
  // even when it yields nothing.
  TIconImage MipLevelImage(TRefObject* image, int32_t w, int32_t h) override {
    ++MipCalls;
    auto* p = static_cast<TFakePicture*>(image);
    if (p->Width < 2 * w) return nullptr;
    return Make("mip", p->Id, w, h);
  }
  TIconImage ScaledImage(TRefObject* image, int32_t w, int32_t h) override {
    return Make("scaled", static_cast<TFakePicture*>(image)->Id, w, h);
  }
  static TIconImage Make(const char* kind, int32_t id, int32_t w, int32_t h) {
    TRef<TFakePicture> p = MakeRef<TFakePicture>();
    p->Kind = kind;
    p->Id = id;
    p->Width = w;
    p->Height = h;
    return TIconImage(std::move(p));
  }
  int MipCalls = 0;
};

// The unchecked cast relies on the fixture: while the fake decoders are installed, images are made
// by TFakePictures::Make.
TFakePicture* Fake(const TIconImage& image) { return static_cast<TFakePicture*>(image.Get()); }

Bytes PngPayload(uint8_t id, uint8_t w, uint8_t h) {
  Bytes b(kPngSig, kPngSig + 8);
  b.insert(b.end(), {id, w, h});
  return b;
}
Bytes DibPayload(uint8_t id, uint8_t w, uint8_t h) { return {0x28, id, w, h}; }

// Writes the low byte first, as icon files and groups store their numbers, whatever the byte order
// of the machine: 0x0120 becomes 20 01. Put32 builds on it with the low half first.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Width and Height are single bytes as in the file's directory, so 256 cannot be written and is
// stored as 0. In a cursor file the place of Bits holds the y of the hotspot.
struct IcoImage {
  uint8_t Width, Height;
  uint16_t Bits;
  Bytes Data;
};

// An ".ico" (type 1) or ".cur" (type 2) file with the images after the
// directory.
Bytes MakeIco(const std::vector<IcoImage>& images, uint16_t type = 1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, uint32_t(images.size()));
  // The header takes 6 bytes and each directory entry 16, so with two images the first payload
  // starts at 6 + 32 = 38. Offsets count from the first byte of the icon, not of the stream around
  // it.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (const IcoImage& im : images) {
    b.insert(b.end(), {im.Width, im.Height, 0, 0});
    Put16(b, 1);
    Put16(b, im.Bits);
    Put32(b, uint32_t(im.Data.size()));
    Put32(b, offset);
    offset += uint32_t(im.Data.size());
  }
  // The payloads have to follow in directory order, because the offsets above were added up in
  // that order.
  for (const IcoImage& im : images) b.insert(b.end(), im.Data.begin(), im.Data.end());
  return b;
}

TRef<TStream> StreamOf(Bytes bytes) { return MakeRef<TMemStream>(std::move(bytes)); }

// Icon group data: header and 14-byte entries (width, height, bits, id).
struct GroupEntry {
  uint8_t Width, Height;
  uint16_t Bits, Id;
};
// An entry matches a file's directory entry except for its end, where a 2-byte resource id
// replaces the 4-byte offset: 4 + 2 + 2 + 4 + 2 = 14 bytes. The planes are written as 0 and the
// size as 100, whatever the icon's real length; the tests below load their icons all the same.
Bytes MakeGroup(const std::vector<GroupEntry>& entries, uint16_t type = 1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, uint32_t(entries.size()));
  for (const GroupEntry& e : entries) {
    b.insert(b.end(), {e.Width, e.Height, 0, 0});
    Put16(b, 0);
    Put16(b, e.Bits);
    Put32(b, 100);
    Put16(b, e.Id);
  }
  return b;
}

// Packs the entries into a container in memory and opens it, so that groups are tested through the
// same resource source type that holds a program's icons.
TRef<TResSource> ContainerOf(const std::vector<PackEntry>& entries) {
  TRef<TOvResSource> source = MakeRef<TOvResSource>();
  TRef<TStream> stream = StreamOf(PackEntries(entries));
  EXPECT_TRUE(source->Open(stream.Get(), false));
  return TRef<TResSource>(std::move(source));
}

// The hook is one global pointer, so it is saved before each test and put back afterwards, even if
// the test itself has changed it. googletest makes a new fixture for every test, so MipCalls
// starts at 0 each time.
class IconUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = IconPicturesHook();
    IconPicturesHook() = &fake_;
  }
  void TearDown() override { IconPicturesHook() = saved_; }
  TFakePictures fake_;
  TIconPictures* saved_ = nullptr;
};

}  // namespace

// Only the last comma separates: "a,b.dll,7" gives the path "a,b.dll" and 7. If the text after it
// is empty, is no number or does not fit 32 bits, like 99999999999, the index is 0 but the path is
// still cut there.
TEST(IconLocationTest, SplitsAtTheLastComma) {
  struct Case {
    const char16_t* Location;
    const char16_t* Path;
    int32_t Index;
  } cases[] = {
      {u"%SystemRoot%\\system32\\imageres.dll,-84", u"%SystemRoot%\\system32\\imageres.dll", -84},
      {u"file", u"file", 0},
      {u"a.dll,3", u"a.dll", 3},
      {u"a,b.dll,7", u"a,b.dll", 7},
      {u"x.dll,abc", u"x.dll", 0},
      {u"x.dll,", u"x.dll", 0},
      {u",5", u"", 5},
      {u"x.dll,99999999999", u"x.dll", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.Location));
    String path;
    // Starts at -1 so that an expected 0 must have been written by the call.
    int32_t index = -1;
    SplitIconLocation(c.Location, path, index);
    EXPECT_EQ(path, c.Path);
    EXPECT_EQ(index, c.Index);
  }
}

// ---- .ico and .cur files

TEST_F(IconUtilsTest, IcoHeaderRules) {
  // The table changes one byte of this valid file at a time: reserved is at offset 0, type at 2
  // and count at 4. A wrong header is no error; it gives an object without entries, from which
  // nothing can be selected.
  const Bytes good = MakeIco({{16, 16, 32, DibPayload(1, 16, 16)}});
  struct Case {
    const char* What;
    size_t Offset;
    uint8_t Value;
  } cases[] = {{"reserved not 0", 0, 1}, {"type 0", 2, 0}, {"type 3", 2, 3}, {"count 0", 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes b = good;
    b[c.Offset] = c.Value;
    TRef<TIcoFile> ico = MakeRef<TIcoFile>(StreamOf(b).Get(), false, u"x.ico");
    EXPECT_EQ(ico->Count, 0);
    EXPECT_FALSE(ico->Select(16, 16, false));
  }
  TRef<TIcoFile> ico = MakeRef<TIcoFile>(StreamOf(good).Get(), false, u"x.ico");
  EXPECT_EQ(ico->Count, 1);
  EXPECT_EQ(ico->IsCursor, 0);
  // Type 2 marks a cursor, and its entries are read with the same layout as an icon's.
  TRef<TIcoFile> cur = MakeRef<TIcoFile>(StreamOf(MakeIco({{16, 16, 7, DibPayload(1, 16, 16)}}, 2)).Get(), false, u"x.cur");
  EXPECT_EQ(cur->Count, 1);
  EXPECT_EQ(cur->IsCursor, 1);
  EXPECT_EQ(cur->Entries[0].BitCount, 7);  // the hotspot's y
}

TEST_F(IconUtilsTest, CutHeaderOrDirectoryIsAReadError) {
  const Bytes good = MakeIco({{16, 16, 32, DibPayload(1, 16, 16)}, {32, 32, 32, DibPayload(2, 32, 32)}});
  // The complete directory ends at 6 + 2 * 16 = 38. Sizes 0 and 5 cut the header, 6 leaves no
  // entry at all, 21 stops one byte short of the first entry and 37 one byte short of the second.
  for (size_t size : {size_t(0), size_t(5), size_t(6), size_t(21), size_t(37)}) {
    SCOPED_TRACE(size);
    Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(size));
    EXPECT_THROW(MakeRef<TIcoFile>(StreamOf(cut).Get(), false, u"x.ico"), EStreamReadError);
  }
  // A count far beyond the bytes fails before the directory is made.
  Bytes huge = {0, 0, 1, 0, 0xFF, 0xFF};
  // The count FF FF is 65535, which would need more than a million bytes of directory, and none
  // follow the header.
  EXPECT_THROW(MakeRef<TIcoFile>(StreamOf(huge).Get(), false, u"x.ico"), EStreamReadError);
  EXPECT_THROW(MakeRef<TIcoFile>(nullptr, false, u"x.ico"), EAssertionFailed);
}

TEST_F(IconUtilsTest, EntriesLoadFromTheirOffsetsAfterTheBase) {
  Bytes file(100, 0xAB);  // the icon starts at 100 inside a larger stream
  const Bytes ico = MakeIco({{16, 16, 32, DibPayload(1, 16, 16)}, {48, 48, 32, PngPayload(2, 48, 48)}});
  file.insert(file.end(), ico.begin(), ico.end());
  TRef<TStream> stream = StreamOf(file);
  // The constructor takes the current position as the base, so it has to be set first. The payload
  // of entry 0 has offset 38 and is found at 138 in the stream; that of entry 1 follows 4 bytes
  // later, at 142.
  stream->SetPosition(100);
  TRef<TIcoFile> f = MakeRef<TIcoFile>(stream.Get(), false, u"x.ico");
  EXPECT_EQ(f->Base, 100);
  TIconImage dib = f->LoadEntry(0);
  ASSERT_TRUE(dib);
  EXPECT_EQ(Fake(dib)->Kind, "dib");
  EXPECT_EQ(Fake(dib)->Id, 1);
  TIconImage png = f->LoadEntry(1);
  ASSERT_TRUE(png);
  EXPECT_EQ(Fake(png)->Kind, "png");
  EXPECT_EQ(Fake(png)->Id, 2);
  // An index outside the directory gives an empty image and does not throw.
  EXPECT_FALSE(f->LoadEntry(2));
  EXPECT_FALSE(f->LoadEntry(-1));
}

TEST_F(IconUtilsTest, OffsetsPastTheEndLoadNothing) {
  Bytes ico = MakeIco({{16, 16, 32, DibPayload(1, 16, 16)}, {32, 32, 32, PngPayload(2, 32, 32)}});
  // Entry 0 far past the end; entry 1 so close to the end that its
  // signature is cut (then it is read as a DIB, which fails).
  const uint32_t far = 0xFFFFFFF0u;
  // The offset is the last field of an entry, 12 bytes in: at 18 for the first entry and at 34 for
  // the second. The second is set 3 bytes before the end, too few for the 4 that the fake DIB
  // decoder needs.
  std::memcpy(&ico[6 + 12], &far, 4);
  const uint32_t near = uint32_t(ico.size() - 3);
  std::memcpy(&ico[22 + 12], &near, 4);
  TRef<TIcoFile> f = MakeRef<TIcoFile>(StreamOf(ico).Get(), false, u"x.ico");
  ASSERT_EQ(f->Count, 2);
  EXPECT_FALSE(f->LoadEntry(0));
  EXPECT_FALSE(f->LoadEntry(1));
  EXPECT_FALSE(f->Select(16, 16, false));
}

// The rules in order: an exact size wins, then the smallest entry that is large enough, and if all
// are too small the largest, with more bits deciding between equal sizes. A stored 0 counts as 255
// here, so it is an exact match for 255 but too small for 256, where it still beats 48.
TEST_F(IconUtilsTest, IcoSelection) {
  struct Case {
    const char* What;
    std::vector<std::pair<uint8_t, uint16_t>> Entries;  // side, bits
    int32_t Width, Height;
    int32_t Index;
  } cases[] = {
      {"exact size", {{16, 32}, {32, 32}, {48, 32}}, 32, 32, 1},
      {"exact size, other order", {{48, 32}, {32, 32}, {16, 32}}, 32, 32, 1},
      {"smallest large enough", {{16, 32}, {48, 32}, {64, 32}}, 32, 32, 1},
      {"only small: the most bits", {{16, 4}, {16, 32}, {16, 8}}, 32, 32, 1},
      {"only small: the largest", {{16, 32}, {24, 32}}, 32, 32, 1},
      {"equal in one direction counts as large", {{16, 32}, {32, 8}}, 32, 40, 1},
      {"256 counts as 255: large for 255", {{0, 32}, {48, 32}}, 255, 255, 0},
      {"256 counts as 255: small for 256", {{48, 32}, {0, 32}}, 256, 256, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<IcoImage> images;
    // The size of the list is read before the new image is added, so each payload's id equals its
    // index in the directory. That lets the loaded picture be compared with the expected index.
    for (auto [side, bits] : c.Entries) images.push_back({side, side, bits, DibPayload(uint8_t(images.size()), side, side)});
    TRef<TIcoFile> f = MakeRef<TIcoFile>(StreamOf(MakeIco(images)).Get(), false, u"x.ico");
    EXPECT_EQ(f->SelectIndex(c.Width, c.Height), c.Index);
    TIconImage image = f->Select(c.Width, c.Height, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(Fake(image)->Id, c.Index);
  }
}

TEST_F(IconUtilsTest, IcoSelectionWithMipLevels) {
  TRef<TIcoFile> f = MakeRef<TIcoFile>(StreamOf(MakeIco({{0, 0, 32, PngPayload(0, 255, 255)}})).Get(), false, u"x.ico");
  // The last argument asks for a mip level. For 64 the picture of 255 is wide enough, so the level
  // is returned. For 200 the fake offers none, and Select falls back to the picture it loaded.
  TIconImage image = f->Select(64, 64, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(Fake(image)->Kind, "mip");
  EXPECT_EQ(fake_.MipCalls, 1);
  // Without a smaller level the image itself.
  image = f->Select(200, 200, true);
  ASSERT_TRUE(image);
  EXPECT_EQ(Fake(image)->Kind, "png");
}

TEST_F(IconUtilsTest, NothingLoadsWithoutDecoders) {
  IconPicturesHook() = nullptr;
  // Reading the directory needs no decoder, so the count is right, while loading an entry gives an
  // empty image.
  TRef<TIcoFile> f = MakeRef<TIcoFile>(StreamOf(MakeIco({{16, 16, 32, DibPayload(1, 16, 16)}})).Get(), false, u"x.ico");
  EXPECT_EQ(f->Count, 1);
  EXPECT_FALSE(f->Select(16, 16, true));
}

// ---- Icon groups

TEST_F(IconUtilsTest, GroupDataRules) {
  // Group data has to be exactly 6 + 14 * count bytes long: these two entries make 34, and both 35
  // and 33 are refused. Type 2 is refused as well, although a file of that type is read as a
  // cursor.
  const Bytes good = MakeGroup({{16, 16, 32, 1}, {32, 32, 32, 2}});
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes cutEntry(good.begin(), good.end() - 1);
  Bytes wrongType = MakeGroup({{16, 16, 32, 1}}, 2);
  Bytes noEntries = MakeGroup({});
  Bytes tooShort = {0, 0, 1, 0, 1};
  struct Case {
    const char* Name;
    const Bytes* Data;
    bool Loads;
  } cases[] = {{"good", &good, true},           {"trailing", &trailing, false}, {"cut", &cutEntry, false},
               {"type", &wrongType, false},     {"none", &noEntries, false},    {"short", &tooShort, false}};
  std::vector<PackEntry> entries;
  for (const Case& c : cases) entries.push_back({"icogrp", c.Name, *c.Data});
  TRef<TResSource> source = ContainerOf(entries);
  TRef<TResIconGroup> group = MakeRef<TResIconGroup>(source.Get(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Loading the good group first fills the object again, so a count of 0 after a bad one proves
    // that a failed Load also drops the earlier entries.
    ASSERT_TRUE(group->Load(u"good"));
    EXPECT_EQ(group->Load(FromASCII(c.Name)), c.Loads);
    EXPECT_EQ(group->Count(), c.Loads ? 2 : 0);
  }
  EXPECT_FALSE(group->Load(u""));
  EXPECT_FALSE(group->Load(u"missing"));
  EXPECT_EQ(group->Count(), 0);
  EXPECT_FALSE(group->Select(32, 32));
  EXPECT_THROW(MakeRef<TResIconGroup>(nullptr, false), EAssertionFailed);
}

// An entry is large enough only if both sides are: 32 x 24 fails for 24 x 32 because of its
// height, so 48 x 48 is taken. Size goes before colour depth, so 48 x 48 with 8 bits beats 16 x 16
// with 32. Unlike in a file, a stored 0 counts as the full 256 here.
TEST_F(IconUtilsTest, GroupSelection) {
  struct Case {
    const char* What;
    std::vector<GroupEntry> Entries;
    int32_t Width, Height;
    int32_t Index;
  } cases[] = {
      {"exact", {{16, 16, 32, 1}, {32, 32, 32, 2}, {48, 48, 32, 3}}, 32, 32, 1},
      {"exact, other order", {{48, 48, 32, 3}, {32, 32, 32, 2}, {16, 16, 32, 1}}, 32, 32, 1},
      {"the larger of two small", {{16, 16, 32, 1}, {24, 24, 32, 2}}, 32, 32, 1},
      {"large enough goes first", {{48, 48, 8, 1}, {16, 16, 32, 2}}, 32, 32, 0},
      {"more bits", {{32, 32, 8, 1}, {32, 32, 32, 2}}, 32, 32, 1},
      {"too small in one direction", {{32, 24, 32, 1}, {48, 48, 32, 2}}, 24, 32, 1},
      {"0 is 256", {{0, 0, 32, 1}, {128, 128, 32, 2}}, 200, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<PackEntry> entries{{"icogrp", "g", MakeGroup(c.Entries)}};
    for (const GroupEntry& e : c.Entries) {
      // A group entry finds its image through an "icon" resource whose name is the id in decimal.
      // The payload carries the same id, which shows that the right resource was read.
      entries.push_back({"icon", std::to_string(e.Id), PngPayload(uint8_t(e.Id), e.Width, e.Height)});
    }
    // Detach gives up the reference held here, and true makes the group the owner of the
    // container. The other group tests pass false and keep their own reference.
    TRef<TResIconGroup> group = MakeRef<TResIconGroup>(ContainerOf(entries).Detach(), true);
    ASSERT_TRUE(group->Load(u"g"));
    EXPECT_EQ(group->SelectIndex(c.Width, c.Height), c.Index);
    TIconImage image = group->Select(c.Width, c.Height);
    ASSERT_TRUE(image);
    EXPECT_EQ(Fake(image)->Id, c.Entries[size_t(c.Index)].Id);
  }
}

TEST_F(IconUtilsTest, GroupEntriesReadTheirIconResources) {
  TRef<TResSource> source = ContainerOf({{"icogrp", "g", MakeGroup({{16, 16, 32, 5}, {32, 32, 32, 6}, {48, 48, 32, 9}})},
                                         {"icon", "5", DibPayload(5, 16, 16)},
                                         {"icon", "6", PngPayload(6, 32, 32)}});
  TRef<TResIconGroup> group = MakeRef<TResIconGroup>(source.Get(), false);
  ASSERT_TRUE(group->Load(u"G"));  // names compare without case
  // A plane count of 0 is turned into 1 when the group is loaded.
  EXPECT_EQ(group->Entries[0]->Planes, 1);  // stored 0
  TIconImage dib = group->LoadEntry(0);
  ASSERT_TRUE(dib);
  EXPECT_EQ(Fake(dib)->Kind, "dib");
  TIconImage png = group->LoadEntry(1);
  ASSERT_TRUE(png);
  EXPECT_EQ(Fake(png)->Kind, "png");
  // Icon 9 is missing.
  EXPECT_FALSE(group->LoadEntry(2));
  EXPECT_FALSE(group->LoadEntry(3));
}

// ---- The utilities

TEST_F(IconUtilsTest, DefaultLocations) {
  // The default utilities answer with names of stock icons, not with paths of icon files; the next
  // test loads images by these names.
  TRef<TDefIconUtils> utils = MakeRef<TDefIconUtils>();
  struct Case {
    TDlgIconType Kind;
    const char16_t* Name;
  } cases[] = {{TDlgIconType::None, u""},           {TDlgIconType::Error, u"dlg_error"},
               {TDlgIconType::Warning, u"dlg_warning"}, {TDlgIconType::Question, u"dlg_question"},
               {TDlgIconType::Information, u"dlg_information"}, {TDlgIconType::File, u"file"},
               {TDlgIconType::Folder, u"folder"}};
  for (const Case& c : cases) EXPECT_EQ(utils->GetStockIcon(c.Kind), c.Name);
  // A kind outside the enumeration is an assertion, not an empty name as for None.
  EXPECT_THROW(utils->GetStockIcon(static_cast<TDlgIconType>(7)), EAssertionFailed);

  ScratchFolder scratch;
  // The utilities take Windows paths, so the scratch folder's own path is converted before it is
  // passed to them.
  const String folder = win32::LinuxToWinPath(scratch.Path().string());
  WriteFileBytes(scratch.Path() / "a.txt", {1});
  const String file = win32::LinuxToWinPath((scratch.Path() / "a.txt").string());
  EXPECT_EQ(utils->GetFileIcon(folder), u"folder");
  EXPECT_EQ(utils->GetFileIcon(file), u"file");
  // A path that does not exist is treated as a file and not reported as an error.
  EXPECT_EQ(utils->GetFileIcon(folder + u"\\missing"), u"file");
  EXPECT_EQ(utils->GetFileTypeIcon(u".txt"), u"file");
  String location, name = u"kept";
  // An empty folder path still succeeds with the folder icon. The name is left as the caller had
  // it, so it has to be given a usable value before the call.
  EXPECT_TRUE(utils->GetFolderIconAndName(u"", location, name));
  EXPECT_EQ(location, u"folder");
  EXPECT_EQ(name, u"kept");
  EXPECT_TRUE(utils->GetFolderIcon(file, location));
  EXPECT_EQ(location, u"file");
  EXPECT_TRUE(utils->GetFolderIcon(folder, location));
  EXPECT_EQ(location, u"folder");

  // The neutral base answers nothing.
  TRef<TIconUtils> base = MakeRef<TIconUtils>();
  EXPECT_EQ(base->GetStockIcon(TDlgIconType::Error), u"");
  EXPECT_EQ(base->GetFileIcon(file), u"");
  // The location still holds "folder" from the call above, so the empty string expected next shows
  // that the base clears it even though it returns false.
  EXPECT_FALSE(base->GetFolderIconAndName(folder, location, name));
  EXPECT_EQ(location, u"");
  EXPECT_FALSE(base->LoadIcon(u"file", 32, 32));
}

TEST_F(IconUtilsTest, StockIconsComeFromTheProgramsContainer) {
  TRef<TDefIconUtils> utils = MakeRef<TDefIconUtils>();
  EXPECT_FALSE(utils->LoadIcon(u"", 32, 32));
  // These are the six names that GetStockIcon can return besides the empty one; each needs a
  // resource in the program.
  for (const char16_t* name : {u"dlg_error", u"dlg_warning", u"dlg_question", u"dlg_information", u"file", u"folder"}) {
    SCOPED_TRACE(ToUTF8(name));
    // 16 px images are icon DIBs, larger ones PNG.
    TIconImage small = utils->LoadIcon(name, 16, 16);
    ASSERT_TRUE(small);
    // Only the kind is checked. These are real images, so the bytes that the fakes read as id,
    // width and height have other meanings and no useful values.
    EXPECT_EQ(Fake(small)->Kind, "dib");
    TIconImage large = utils->LoadIcon(name, 32, 32);
    ASSERT_TRUE(large);
    EXPECT_EQ(Fake(large)->Kind, "png");
  }
  ASSERT_TRUE(utils->Resources);
  EXPECT_FALSE(utils->LoadIcon(u"no_such_icon", 32, 32));
}

TEST_F(IconUtilsTest, CurrentUtilitiesAndLoadIconImage) {
  // A provider that answers any name with a 48 x 48 picture.
  class TFixedUtils : public TIconUtils {
   public:
    // Ignores the wanted size but records it, which separates what LoadIconImage asks for from
    // what it does with the answer.
    TIconImage LoadIcon(const String&, int32_t w, int32_t h) override {
      LastWidth = w;
      LastHeight = h;
      return TFakePictures::Make("png", 1, 48, 48);
    }
    int32_t LastWidth = 0, LastHeight = 0;
  };
  // Kept in order to be put back at the end, since the current utilities are global and the
  // fixture restores only the decoder hook.
  TRef<TIconUtils> saved = IconUtils();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(dynamic_cast<TDefIconUtils*>(saved.Get()));
  TRef<TFixedUtils> fixed = MakeRef<TFixedUtils>();
  SetIconUtils(fixed);
  EXPECT_EQ(IconUtils().Get(), fixed.Get());

  EXPECT_FALSE(LoadIconImage(u"", false, 32, 32));
  // A height of 0 is filled in before the provider is asked, so it sees 32 by 32. As no exact size
  // is wanted, the picture comes back 48 wide, just as the provider made it.
  TIconImage image = LoadIconImage(u"x", false, 32, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(fixed->LastWidth, 32);
  EXPECT_EQ(fixed->LastHeight, 32);
  EXPECT_EQ(Fake(image)->Width, 48);
  // The default size at 96 pixels per inch.
  LoadIconImage(u"x", false, 0, 0);
  EXPECT_EQ(fixed->LastWidth, 32);
  EXPECT_EQ(fixed->LastHeight, 32);
  // Exact size: scaled when the size differs, as it is when it does not.
  image = LoadIconImage(u"x", true, 32, 24);
  ASSERT_TRUE(image);
  EXPECT_EQ(Fake(image)->Kind, "scaled");
  EXPECT_EQ(Fake(image)->Width, 32);
  EXPECT_EQ(Fake(image)->Height, 24);
  // The picture already is 48 by 48, so it is returned without scaling and keeps the kind "png".
  image = LoadIconImage(u"x", true, 48, 48);
  EXPECT_EQ(Fake(image)->Kind, "png");

  // A size of 0 is taken from the loaded image while a given one is kept: the width becomes 48 and
  // the height stays 20. If no image is found, both are 0, whatever was asked for.
  TIconInfo info = LoadIconInfo(u"x", 0, 20);
  ASSERT_TRUE(info.Image);
  EXPECT_EQ(info.Width, 48);
  EXPECT_EQ(info.Height, 20);
  info = LoadIconInfo(u"", 10, 10);
  EXPECT_FALSE(info.Image);
  EXPECT_EQ(info.Width, 0);
  EXPECT_EQ(info.Height, 0);

  SetIconUtils(saved);
  EXPECT_EQ(IconUtils().Get(), saved.Get());
}

}  // namespace in_ovIconUtilsTest
