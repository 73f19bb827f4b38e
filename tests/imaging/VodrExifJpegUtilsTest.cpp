/*
 * Checks the walk over JPEG segments and the enumeration of image-resource blocks inside APP13.
 * Segment and Block build the input bytes, Walk runs a TJPEGHeaderParser to its end and copies
 * what it finds, and Blocks does the same for the TAdobeApp13Enumerator of one segment. Expected
 * results are offsets and bytes worked out by hand, including input that is cut short or declares
 * wrong sizes. Further tests cover who releases the stream, and one walks a file written by cjpeg.
 */
#include "imaging/VodrExifJpegUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/ImagingTools.h"

namespace in_VodrExifJpegUtilsTest {

namespace {

using Bytes = std::vector<uint8_t>;

// The rewind matters because the parser begins at the current position and not at the start of the
// stream.
TRef<TMemoryStream2> Stream(const Bytes& bytes) {
  TRef<TMemoryStream2> s = MakeRef<TMemoryStream2>();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Marker, big-endian length (payload + 2), payload.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  // Three payload bytes give the length 00 05. The length here matches the payload, so cases that
  // need a wrong one spell out their bytes instead.
  const size_t len = payload.size() + 2;
  Bytes out = {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

const Bytes kSOI = {0xFF, 0xD8};
const Bytes kEOI = {0xFF, 0xD9};

// The marker byte serves as the bit index, so 0xED sets bit 237.
TJPEGMarkerSet Set(std::initializer_list<int> markers) {
  TJPEGMarkerSet set;
  for (int m : markers) set.set(static_cast<size_t>(m));
  return set;
}

// A copy of one segment, kept after the walker has moved on. Offset is the position of the 0xFF
// directly before the marker byte, and the defaulted comparison lets whole result lists be
// compared at once.
struct Found {
  int Marker;
  int64_t Offset;
  Bytes Data;
  bool operator==(const Found&) const = default;
};

std::vector<Found> Walk(TStream* stream, const TJPEGMarkerSet& markers) {
  std::vector<Found> out;
  // The last argument is false, so the walker does not take over the caller's reference and the
  // stream remains the caller's to release.
  TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(stream, markers, false);
  while (walker->Next()) {
    TFoundJPEGSegment* s = walker->Current();
    const auto bytes = s->Data()->Bytes();
    out.push_back({s->Marker(), s->Offset(), Bytes(bytes.begin(), bytes.end())});
  }
  // Once Next has returned false there is no current segment, and calling it again must give false
  // once more instead of reading on.
  EXPECT_EQ(walker->Current(), nullptr);
  EXPECT_FALSE(walker->Next());
  return out;
}

struct WalkCase {
  const char* Name;
  Bytes Input;
  TJPEGMarkerSet Markers;
  std::vector<Found> Expected;
};

TEST(VodrExifJpegUtilsTest, WalksSegmentsTable) {
  // These segments take 7, 6 and 5 bytes. With the start of image in front, app1 lies at offset 2,
  // app13 behind it at 8 and whatever follows at 15, which explains the offsets in the table.
  const Bytes app13 = Segment(0xED, {1, 2, 3});
  const Bytes app1 = Segment(0xE1, {9, 9});
  const Bytes sos = Segment(0xDA, {7});
  // The walk stops at the scan unless the end of image is among the wanted markers; then the scan
  // data is searched, passing over FF 00 and FF D0, and finds it at 2 + 5 + 6 = 13. With fill
  // bytes the reported offset is that of the last 0xFF, here 4.
  const std::vector<WalkCase> cases = {
      {"only SOI", kSOI, Set({0xED}), {}},
      {"APP13 among others", Concat({kSOI, app1, app13, Segment(0xED, {}), kEOI}), Set({0xED}),
       {{0xED, 8, {1, 2, 3}}, {0xED, 15, {}}}},
      {"several markers chosen", Concat({kSOI, app1, app13, kEOI}), Set({0xE1, 0xED, 0xD9}),
       {{0xE1, 2, {9, 9}}, {0xED, 8, {1, 2, 3}}, {0xD9, 15, {}}}},
      {"fill bytes before the marker", Concat({kSOI, {0xFF, 0xFF}, app13}), Set({0xED}), {{0xED, 4, {1, 2, 3}}}},
      // The payload that is cut off is kept with zeros in place of the missing bytes.
      {"segment cut off", Concat({kSOI, {0xFF, 0xED, 0x00, 0x07, 5, 6}}), Set({0xED}), {{0xED, 2, {5, 6, 0, 0, 0}}}},
      // Lengths 0 and 1 count as empty and the walk goes on after the length.
      {"length below 2", Concat({kSOI, {0xFF, 0xED, 0x00, 0x01}, {0xFF, 0xE1, 0x00, 0x00}, app13}), Set({0xED, 0xE1}),
       {{0xED, 2, {}}, {0xE1, 6, {}}, {0xED, 10, {1, 2, 3}}}},
      {"SOS ends the walk", Concat({kSOI, app1, sos, {0xFF, 0xED, 0x00, 0x03, 1}, app13, kEOI}), Set({0xED}), {}},
      {"garbage before a marker ends the walk", Concat({kSOI, app1, {0x12}, app13}), Set({0xED, 0xE1}),
       {{0xE1, 2, {9, 9}}}},
      {"end of image stops the walk", Concat({kSOI, kEOI, app13}), Set({0xED}), {}},
      {"end of image found in the scan data",
       Concat({kSOI, sos, {0x11, 0xFF, 0x00, 0xFF, 0xD0, 0x22}, kEOI, {0x33}}), Set({0xD9}), {{0xD9, 13, {}}}},
      {"no end of image after the scan", Concat({kSOI, sos, {0x11, 0xFF, 0x00}}), Set({0xD9}), {}},
      {"length that runs past the end", Concat({kSOI, {0xFF, 0xE1, 0xFF, 0xFF, 1}}), Set({0xED}), {}},
      {"APP1 of length 3 in six bytes", Concat({kSOI, {0xFF, 0xE1, 0x00, 0x03}}), Set({0xE1}), {{0xE1, 2, {0}}}},
      {"APP1 of length 2 at the end", Concat({kSOI, {0xFF, 0xE1, 0x00, 0x02, 0x00}}), Set({0xED}), {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TMemoryStream2> s = Stream(c.Input);
    EXPECT_EQ(Walk(s.Get(), c.Markers), c.Expected);
    // A plain memory stream is searched through a copy: same result.
    TRef<TMemoryStream> plain = MakeRef<TMemoryStream>();
    plain->Write(c.Input.data(), static_cast<int32_t>(c.Input.size()));
    plain->SetPosition(0);
    EXPECT_EQ(Walk(plain.Get(), c.Markers), c.Expected);
  }
}

TEST(VodrExifJpegUtilsTest, SegmentOffsetsAndSizes) {
  TRef<TMemoryStream2> s = Stream(Concat({kSOI, Segment(0xED, {1, 2, 3}), kEOI}));
  TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(s.Get(), Set({0xED, 0xD9}), false);
  ASSERT_TRUE(walker->Next());
  // The data begins behind two bytes of marker and two of length, so at 2 + 4 = 6. The segment
  // size counts those four bytes too, giving 7; the end of image has no length field and comes to
  // 2.
  EXPECT_EQ(walker->Current()->DataOffset(), 6);
  EXPECT_EQ(walker->Current()->SegmentSize(), 7);
  ASSERT_TRUE(walker->Next());
  EXPECT_EQ(walker->Current()->Marker(), 0xD9);
  EXPECT_EQ(walker->Current()->SegmentSize(), 2);
  EXPECT_FALSE(walker->Next());
}

TEST(VodrExifJpegUtilsTest, WalkStartsAtTheStreamPosition) {
  TRef<TMemoryStream2> s = Stream(Concat({{0xAA, 0xBB}, kSOI, Segment(0xED, {4})}));
  // Skips the two foreign bytes. The segment is then reported at 4, counted from the start of the
  // stream and not from the start of the image.
  s->SetPosition(2);
  EXPECT_EQ(Walk(s.Get(), Set({0xED})), (std::vector<Found>{{0xED, 4, {4}}}));
}

TEST(VodrExifJpegUtilsTest, InvalidHeader) {
  // Both header bytes must be present and in order. The refusal comes from the constructor, before
  // any call of Next.
  for (const Bytes& input : {Bytes{}, Bytes{0xFF}, Bytes{0xD8, 0xFF}, Bytes{0xFF, 0xD9}}) {
    TRef<TMemoryStream2> s = Stream(input);
    try {
      MakeRef<TJPEGHeaderParser>(s.Get(), Set({0xED}), false);
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidJPEGHeader& e) {
      EXPECT_EQ(e.Message(), u"JPEG header is not valid");
    }
  }
  // An owned stream is released also when the header is refused.
  TMemoryStream2* owned = new TMemoryStream2();
  // The test keeps no counted reference to this stream, so the pointer must not be used after this
  // line.
  EXPECT_THROW(MakeRef<TJPEGHeaderParser>(owned, Set({0xED}), true), EInvalidJPEGHeader);
}

TEST(VodrExifJpegUtilsTest, LengthCutOffRaisesReadError) {
  // One of the two length bytes is missing. Unlike a payload that is cut off, which is filled with
  // zeros, this raises an exception.
  TRef<TMemoryStream2> s = Stream(Concat({kSOI, {0xFF, 0xED, 0x00}}));
  TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(s.Get(), Set({0xED}), false);
  EXPECT_THROW(walker->Next(), EStreamReadError);
}

TEST(VodrExifJpegUtilsTest, OwnedStreamIsReleasedAtTheEnd) {
  TRef<TMemoryStream2> s = Stream(Concat({kSOI, Segment(0xED, {1}), kEOI}));
  s->AddRef();  // the reference the walker takes over
  TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(s.Get(), Set({0xED}), true);
  // One reference belongs to the test and one to the walker. The count falls back to 1 when Next
  // first returns false, while the walker still exists, so the release does not wait for its
  // destruction.
  EXPECT_EQ(s->RefCount(), 2);
  EXPECT_TRUE(walker->Next());
  EXPECT_FALSE(walker->Next());
  EXPECT_EQ(s->RefCount(), 1);
  // The walker has given up its stream by now, and a further call must still answer false.
  EXPECT_FALSE(walker->Next());
}

// Signature, type, name (length byte, bytes, pad to even), size, payload, pad to even.
Bytes Block(uint16_t type, const std::string& name, const Bytes& payload) {
  Bytes out = {'8', 'B', 'I', 'M', static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
               static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  // Length byte and name together take an even number of bytes: "ab" needs a pad byte (1 + 2 + 1),
  // "x" does not (1 + 1), and an empty name becomes two zero bytes.
  if (name.size() % 2 == 0) out.push_back(0);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  if (n % 2 == 1) out.push_back(0);
  return out;
}

Bytes Text(const std::string& s, bool zero) {
  Bytes out(s.begin(), s.end());
  if (zero) out.push_back(0);
  return out;
}

struct BlockInfo {
  int Type;
  std::string Name;
  Bytes Data;
  bool Iptc;
  bool operator==(const BlockInfo&) const = default;
};

// Wraps the payload in a minimal JPEG and returns copies of its blocks. The segment must be found
// for the rest to work, and headerLength, if given, receives the length of the program header that
// was recognized, or 0 if there was none.
std::vector<BlockInfo> Blocks(const Bytes& app13Payload, int32_t* headerLength = nullptr) {
  TRef<TMemoryStream2> s = Stream(Concat({kSOI, Segment(0xED, app13Payload)}));
  TRef<TJPEGHeaderParser> walker = MakeRef<TJPEGHeaderParser>(s.Get(), Set({0xED}), false);
  EXPECT_TRUE(walker->Next());
  std::vector<BlockInfo> out;
  TRef<TAdobeApp13Enumerator> blocks = walker->Current()->EnumerateBlocks();
  if (headerLength) *headerLength = walker->Current()->HeaderLength();
  while (blocks->Next()) {
    TAdobeBlock* b = blocks->Current();
    EXPECT_EQ(b->Signature(), "8BIM");
    const auto bytes = b->Data()->Bytes();
    out.push_back({b->TypeID(), b->Name(), Bytes(bytes.begin(), bytes.end()), b->IsIptcBlock()});
  }
  return out;
}

TEST(VodrExifJpegUtilsTest, PhotoshopBlocks) {
  const Bytes iptc = {0x1C, 0x02, 0x00, 0x00, 0x02};
  int32_t header = 0;
  // The IPTC payload has five bytes, so the second block is found only if the pad byte is skipped.
  // The header length is 14 with its zero byte; the older header has 19 characters and no zero.
  EXPECT_EQ(Blocks(Concat({Text("Photoshop 3.0", true), Block(0x0404, "", iptc), Block(0x03ED, "ab", {1, 2})}),
                   &header),
            (std::vector<BlockInfo>{{0x0404, "", iptc, true}, {0x03ED, "ab", {1, 2}, false}}));
  EXPECT_EQ(header, 14);
  // Type 0x0404 and a first byte of 0x1C are not enough: with four bytes the payload is too short
  // for a dataset header and does not count as IPTC.
  EXPECT_EQ(Blocks(Concat({Text("Adobe_Photoshop2.5:", false), Block(0x0404, "x", {0x1C, 1, 2, 3})}), &header),
            (std::vector<BlockInfo>{{0x0404, "x", {0x1C, 1, 2, 3}, false}}));
  EXPECT_EQ(header, 19);
  // Another program's APP13, and a header with nothing after it.
  EXPECT_TRUE(Blocks(Concat({Text("Other program 1", true), Block(0x0404, "", iptc)}), &header).empty());
  EXPECT_EQ(header, 0);
  EXPECT_TRUE(Blocks(Concat({Text("Photoshop 3.0", true), Bytes(6, 0)})).empty());
}

TEST(VodrExifJpegUtilsTest, BlockSizesOutOfRange) {
  Bytes negative = Block(0x0404, "", {});
  // With an empty name the size field occupies bytes 8 to 11. Setting the first of them makes the
  // value negative as a signed 32-bit number, and the block is then expected to be empty.
  negative[8] = 0xFF;  // size field 0xFF000000
  EXPECT_EQ(Blocks(Concat({Text("Photoshop 3.0", true), negative, Bytes(4, 0)})),
            (std::vector<BlockInfo>{{0x0404, "", {}, false}}));
  // A size beyond the segment is cut to the bytes that remain.
  Bytes large = Block(0x0404, "", {});
  // Gives 4096 as the size while five bytes remain, and those five are enough for the block to
  // count as IPTC.
  large[10] = 0x10;  // 0x00001000 bytes
  EXPECT_EQ(Blocks(Concat({Text("Photoshop 3.0", true), large, {0x1C, 1, 2, 3, 4}})),
            (std::vector<BlockInfo>{{0x0404, "", {0x1C, 1, 2, 3, 4}, true}}));
  // Fields cut off raise the read error.
  Bytes cut = Concat({Text("Photoshop 3.0", true), Block(0x0404, "abcdefghijklmnop", {})});
  // Behind the 14 header bytes, 13 bytes are kept: 7 for signature, type and name length, and 6 of
  // the 16 characters of the name. The end therefore falls inside the name.
  cut.resize(14 + 13);
  EXPECT_THROW(Blocks(cut), EStreamReadError);
}

TEST(VodrExifJpegUtilsTest, BlockAccessors) {
  TRef<TAdobeBlock> b = MakeRef<TAdobeBlock>();
  // A signature holds four characters at most: longer text is cut to "8BIM", and a zero byte ends
  // it early, which leaves "AB" in the next case.
  b->SetSignature("8BIMxyz");
  EXPECT_EQ(b->Signature(), "8BIM");
  b->SetSignature(std::string_view("AB\0D", 4));
  EXPECT_EQ(b->Signature(), "AB");
  TRef<TMemoryStream> out = MakeRef<TMemoryStream>();
  // The signature is still "AB" at this point, and SaveToStream is expected to refuse the block.
  EXPECT_THROW(b->SaveToStream(out.Get()), EAssertionFailed);
}

TEST(VodrExifJpegUtilsTest, RealFileFromCjpeg) {
  using namespace testing_imaging;
  if (!HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  Picture p;
  p.Width = 16;
  p.Height = 16;
  p.Channels = 3;
  // The multiplication makes neighbouring samples differ, and the cast wraps at 256: i = 37 gives
  // 259 and is stored as 3.
  for (int i = 0; i < 16 * 16 * 3; ++i) p.Pixels.push_back(static_cast<uint8_t>(i * 7));
  ASSERT_TRUE(WriteFileBytes(dir.File("in.ppm"), EncodePnm(p)));
  ASSERT_TRUE(RunProgram({"cjpeg", "-outfile", dir.File("out.jpg"), dir.File("in.ppm")}));
  const Bytes jpeg = ReadFileBytes(dir.File("out.jpg"));
  ASSERT_GT(jpeg.size(), 4u);
  TRef<TMemoryStream2> s = Stream(jpeg);
  // Asking for the end of image makes the walk continue through real scan data, where a false
  // match would change the count or the last offset.
  const std::vector<Found> found = Walk(s.Get(), Set({0xE0, 0xC0, 0xDA, 0xD9}));
  // JFIF header, frame header, scan header, end of image.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].Marker, 0xE0);
  EXPECT_EQ(Bytes(found[0].Data.begin(), found[0].Data.begin() + 5), Text("JFIF", true));
  EXPECT_EQ(found[1].Marker, 0xC0);
  EXPECT_EQ(found[2].Marker, 0xDA);
  EXPECT_EQ(found[3].Marker, 0xD9);
  // The end of image is the last two bytes of the file, so this offset shows that the search ran
  // through the whole scan.
  EXPECT_EQ(found[3].Offset, static_cast<int64_t>(jpeg.size()) - 2);
}

}  // namespace

}  // namespace in_VodrExifJpegUtilsTest
