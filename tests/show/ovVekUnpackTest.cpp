/*
 * Writes show containers to disk and opens them with TVekUnpack, to check which ones open, which
 * error text the others give and that entries read back unchanged. The containers come either from
 * a Python script, told what to write by a JSON job, or from strings joined by hand: a data block,
 * a deflated structure text and a trailer. The structure has one section per entry with its
 * position, size and pack method, and opening must succeed before entries can be read by name.
 * Further tests bound the inflated size, memory and time that an extreme entry or structure may
 * take.
 */
#include "show/ovVekUnpack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "common/CollidingNames.h"
#include "common/Timing.h"
#include "imaging/ImagingTools.h"
#include "imaging/PeakMemory.h"
#include "show/ShowFilesFixture.h"

namespace in_ovVekUnpackTest {

namespace {

using showfiles_test::ShowTempDir;

const std::string kWriter = std::string(OV_SOURCE_DIR) + "/tests/show/container_writer.py";

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failure can be repeated. Random bytes hardly compress, which makes the deflate method carry data
// it cannot shrink.
std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Rewinds the stream and reads until the announced size is reached, since one Read may return less
// than asked. Where reading stops early the result is cut to what arrived, so a short entry fails
// the comparison instead of being padded with zeros. The casts to 32 bits limit it to streams
// under 2 GiB.
std::string ReadAll(TStream* stream) {
  std::string out(static_cast<size_t>(stream->GetSize()), '\0');
  stream->SetPosition(0);
  int32_t done = 0;
  while (done < static_cast<int32_t>(out.size())) {
    const int32_t n = stream->Read(out.data() + done, static_cast<int32_t>(out.size()) - done);
    if (n <= 0) break;
    done += n;
  }
  out.resize(static_cast<size_t>(done));
  return out;
}

std::string JsonString(const std::string& s) {
  std::string r = "\"";
  // The bytes are taken as unsigned: where char is signed, the bytes of a UTF-8 letter would be
  // negative, count as control characters and be escaped wrongly.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

struct Entry {
  std::string name;
  std::string data;
  int method;
};

// Writes the entries' data beside the job and runs the independent writer.
// extra: more JSON members of the job.
bool WriteContainer(const ShowTempDir& dir, const std::string& out, const std::vector<Entry>& entries,
                    const std::string& extra) {
  // The key is handed over in the job: the script and the reader have to agree on it for entries
  // of method 2.
  std::string job = "{\"key\": " + JsonString(ContainerKey()) + ", \"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string file = "entry" + std::to_string(i) + ".bin";
    // The data travels in a file of its own because JSON text cannot carry arbitrary bytes; the
    // job names the file and the method to pack it with.
    dir.Write(file, entries[i].data);
    job += (i ? ", " : "") + std::string("{\"name\": ") + JsonString(entries[i].name) + ", \"file\": " +
           JsonString(dir.Linux(file)) + ", \"method\": " + std::to_string(entries[i].method) + "}";
  }
  // extra is spliced in behind the entries, so it must be empty or begin with a comma.
  job += "]" + extra + "}";
  dir.Write("job.json", job);
  return testing_imaging::RunProgram({"/usr/bin/python3", kWriter, dir.Linux("job.json"), dir.Linux(out)});
}

// Between them the entries cover brackets, a backslash and control characters in names, an empty
// entry, random data and 200,000 zeros that deflate to very little. Brackets and control
// characters matter because names become section headings of the structure.
std::vector<Entry> SampleEntries(int method) {
  return {{"Project.vek", "[Main]\r\nDesignWidth=640\r\n", method},
          {"pics\\[cover].jpg", Bytes(70000, 1), method},
          {"odd\tname\x01.bin", Bytes(300, 2), method},
          {"Empty.txt", "", method},
          {"zeros.bin", std::string(200000, '\0'), method}};
}

TEST(VekUnpackOracle, EntriesOfBothTrailersAndEveryMethodReadByteExact) {
  ShowTempDir dir;
  dir.Write("host.bin", Bytes(5000, 9));
  for (const char* trailer : {"A", "B"}) {
    for (int method : {0, 1, 2}) {
      SCOPED_TRACE(std::string(trailer) + " method " + std::to_string(method));
      const std::vector<Entry> entries = SampleEntries(method);
      ASSERT_TRUE(WriteContainer(dir, "show.exe", entries,
                                 std::string(", \"trailer\": \"") + trailer +
                                     "\", \"host\": " + JsonString(dir.Linux("host.bin")) + ", \"version\": \"7.5\""));
      TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("show.exe"));
      ASSERT_TRUE(unpack->IsOpen()) << ToUTF8(unpack->ErrorText);
      EXPECT_EQ(unpack->Version, u"7.5");
      EXPECT_EQ(unpack->Shift, 0);
      for (const Entry& e : entries) {
        TRef<TStream> s = unpack->OpenNamedEntry(FromUTF8(e.name));
        ASSERT_TRUE(s) << e.name;
        EXPECT_EQ(s->GetPosition(), 0);
        EXPECT_TRUE(ReadAll(s.Get()) == e.data) << e.name;
        int64_t pos = 0, size = 0;
        int32_t m = -1;
        ASSERT_TRUE(unpack->GetEntryInfo(FromUTF8(e.name), pos, size, m));
        EXPECT_EQ(m, method);
      }
      EXPECT_FALSE(unpack->OpenNamedEntry(u"missing.jpg"));
      String version;
      EXPECT_TRUE(ProbeExecutableShow(dir.Win("show.exe"), version));
      EXPECT_EQ(version, u"7.5");
    }
  }
}

// A block moved by 4096 bytes opens if strucpos holds a usable position and allowmodify is 1, and
// Shift then tells how far it moved. With allowmodify 0 or absent the answer is Modified; with a
// strucpos that is negative, far out of range or no number it is Damaged. The last row has neither
// key and an unmoved block, and opens.
TEST(VekUnpackOracle, MovedBlocksOpenOnlyWhenAllowedAndWithAPosition) {
  ShowTempDir dir;
  struct Case {
    const char* strucpos;
    const char* allow;  // "null" or a JSON string
    const char16_t* error;
    int64_t shift;
  } cases[] = {
      {"full", "\"1\"", u"", 4096},
      {"low32", "\"1\"", u"", 4096},
      {"full", "\"0\"", u"Slide-show File Modified", 0},
      {"full", "null", u"Slide-show File Modified", 0},
      {"12x", "\"1\"", u"Slide-show File Damaged", 0},
      {"99999999999", "\"1\"", u"Slide-show File Damaged", 0},
      {"-5", "\"1\"", u"Slide-show File Damaged", 0},
      {"none", "null", u"", 0},
  };
  const std::vector<Entry> entries = SampleEntries(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strucpos);
    const int move = std::strcmp(c.strucpos, "none") == 0 ? 0 : 4096;
    ASSERT_TRUE(WriteContainer(dir, "moved.exe", entries,
                               std::string(", \"trailer\": \"B\", \"move\": ") + std::to_string(move) +
                                   ", \"strucpos\": " + JsonString(c.strucpos) + ", \"allowmodify\": " + c.allow));
    TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("moved.exe"));
    EXPECT_EQ(unpack->ErrorText, c.error);
    EXPECT_EQ(unpack->IsOpen(), String(c.error).empty());
    if (!unpack->IsOpen()) continue;
    EXPECT_EQ(unpack->Shift, c.shift);
    for (const Entry& e : entries) {
      TRef<TStream> s = unpack->OpenNamedEntry(FromUTF8(e.name));
      ASSERT_TRUE(s) << e.name;
      EXPECT_TRUE(ReadAll(s.Get()) == e.data) << e.name;
    }
  }
}

// 5 GiB is 5368709120, or 4294967296 + 1073741824: a position cut to 32 bits would land near 1
// GiB, inside the hole. With either form of strucpos the entries must come from behind it.
TEST(VekUnpackOracle, PositionsBeyondFourGigabytesWithEitherStrucposForm) {
  ShowTempDir dir;
  const std::vector<Entry> entries = {{"Project.vek", "[Main]\r\n", 0}, {"big.bin", Bytes(40000, 3), 1}};
  for (const char* form : {"low32", "full"}) {
    SCOPED_TRACE(form);
    // A hole of 5 GiB before the block: sparse on disk.
    ASSERT_TRUE(WriteContainer(dir, "far.exe", entries,
                               std::string(", \"trailer\": \"B\", \"sparse\": 5368709120, \"strucpos\": \"") + form + "\""));
    TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("far.exe"));
    ASSERT_TRUE(unpack->IsOpen()) << ToUTF8(unpack->ErrorText);
    int64_t pos = 0, size = 0;
    int32_t m = 0;
    ASSERT_TRUE(unpack->GetEntryInfo(u"big.bin", pos, size, m));
    EXPECT_GT(pos, int64_t(5368709120));
    for (const Entry& e : entries) {
      TRef<TStream> s = unpack->OpenNamedEntry(FromUTF8(e.name));
      ASSERT_TRUE(s);
      EXPECT_TRUE(ReadAll(s.Get()) == e.data);
    }
  }
}

TEST(VekUnpackBadInput, ContainersCutAtEveryTrailerByteNeverOpen) {
  ShowTempDir dir;
  dir.Write("host.bin", Bytes(3000, 5));
  for (const char* trailer : {"A", "B"}) {
    ASSERT_TRUE(WriteContainer(dir, "full.exe", SampleEntries(1),
                               std::string(", \"trailer\": \"") + trailer + "\", \"host\": " + JsonString(dir.Linux("host.bin"))));
    std::ifstream f(dir.Linux("full.exe"), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Trailer A is an 8-byte offset and the 4-byte magic; B has an 8-byte length after them. Four
    // further cuts remove the end of the structure as well, which makes up to 16 bytes for A and
    // 24 for B.
    const size_t trailerSize = trailer[0] == 'A' ? 12 : 20;
    for (size_t cut = 1; cut <= trailerSize + 4; ++cut) {
      dir.Write("cut.exe", whole.substr(0, whole.size() - cut));
      TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("cut.exe"));
      // Failing to open need not come with a text: without the magic in its place the file is no
      // container, which is not an error.
      EXPECT_FALSE(unpack->IsOpen()) << trailer << " cut " << cut;
      // Cut by 8, trailer B leaves a trailer A whose offset counts from the
      // host's start: the structure is not found where it stands.
      EXPECT_TRUE(unpack->ErrorText.empty() || unpack->ErrorText == u"Slide-show File Damaged" ||
                  unpack->ErrorText == u"Slide-show File Modified")
          << cut;
    }
  }
}

std::string Le64(int64_t v) {
  std::string s(8, '\0');
  // Shifted as unsigned, so negative values give their two's complement bytes: -1 gives eight
  // bytes of 0xFF, 16 gives 0x10 and seven zeros.
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}

// The extreme values would make sums of offset, length and file size overflow if they were added
// before being checked. Where the magic stands in its place, bad numbers give Damaged; a file that
// ends in .dnf is simply no container and leaves the text empty.
TEST(VekUnpackBadInput, TrailersWithOverflowingOffsetsAreDamaged) {
  ShowTempDir dir;
  const int64_t big = INT64_MAX;
  struct Case {
    const char* what;
    std::string tail;
    const char16_t* error;
  } cases[] = {
      {"offset max", Le64(big) + ".dne", u"Slide-show File Damaged"},
      {"offset min", Le64(INT64_MIN) + ".dne", u"Slide-show File Damaged"},
      {"offset -1", Le64(-1) + ".dne", u"Slide-show File Damaged"},
      {"offset past end", Le64(100000) + ".dne", u"Slide-show File Damaged"},
      {"length max", Le64(0) + ".dne" + Le64(big), u"Slide-show File Damaged"},
      {"length min", Le64(0) + ".dne" + Le64(INT64_MIN), u"Slide-show File Damaged"},
      {"length 0", Le64(0) + ".dne" + Le64(0), u"Slide-show File Damaged"},
      {"offset max in B", Le64(big) + ".dne" + Le64(20), u"Slide-show File Damaged"},
      {"not deflate", Le64(0) + ".dne", u"Slide-show File Damaged"},
      {"magic only", ".dne", u"Slide-show File Damaged"},
      {"no magic", Le64(0) + ".dnf", u""},
  };
  for (const Case& c : cases) {
    // Offset 0 points at these bytes, and 0xFF cannot begin a deflate stream: its block type bits
    // hold the reserved value 3.
    dir.Write("bad.exe", std::string(64, '\xFF') + c.tail);
    TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("bad.exe"));
    EXPECT_FALSE(unpack->IsOpen()) << c.what;
    EXPECT_EQ(unpack->ErrorText, c.error) << c.what;
  }
  // Shorter than the magic itself, so a search from the end must not step before the start of the
  // file.
  dir.Write("tiny.exe", "ne");
  EXPECT_FALSE(MakeRef<TVekUnpack>(dir.Win("tiny.exe"))->IsOpen());
  TRef<TVekUnpack> missing = MakeRef<TVekUnpack>(dir.Win("missing.exe"));
  EXPECT_EQ(missing->ErrorText, u"Slideshow File not Found");
  EXPECT_FALSE(missing->OpenContainerStream());
}

// Raw deflate of `megabytes` MiB of zeros, about 1 KiB per MiB: one
// independent flushed segment repeated, then an empty final block.
std::string DeflateBomb(int megabytes) {
  // Negative window bits give raw deflate without the zlib header and checksum.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1 << 20, '\0'), segment(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(segment.data());
  z.avail_out = static_cast<uInt>(segment.size());
  // The full flush ends the segment on a byte boundary and clears the history, so that no segment
  // refers back to an earlier one and copies of it can be joined.
  deflate(&z, Z_FULL_FLUSH);
  segment.resize(segment.size() - z.avail_out);
  deflateEnd(&z);
  std::string bomb;
  for (int i = 0; i < megabytes; ++i) bomb += segment;
  // The segments hold no final block because the stream was not finished, so one is added by hand.
  // The length is given because the second byte is zero and would end a C string.
  return bomb + std::string("\x03\x00", 2);
}

TEST(VekUnpackBomb, DeflateBombsStopAtTheirLimits) {
  ShowTempDir dir;
  // 16 MiB of packed data inflating to 16 GiB.
  const std::string bomb = DeflateBomb(16 * 1024);
  ASSERT_GT(bomb.size(), size_t(8) << 20);
  // The limit is one setting shared by the whole process, so it is saved here and put back before
  // the structure is tried, which has a limit of its own.
  const int64_t saved = MaxEntryInflateSize();
  MaxEntryInflateSize() = int64_t(32) << 20;
  // As an entry: nil.
  TRef<TStream> s = OpenPackedEntry(MakeRef<TStringStream>(bomb), 0, static_cast<int64_t>(bomb.size()), 1, true, "K");
  EXPECT_FALSE(s);
  // A bomb of 16 MiB inflated stays within the setting: read whole.
  const std::string small = DeflateBomb(16);
  s = OpenPackedEntry(MakeRef<TStringStream>(small), 0, static_cast<int64_t>(small.size()), 1, true, "K");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetSize(), int64_t(16) << 20);
  MaxEntryInflateSize() = saved;
  // As the structure: damaged, after at most 128 MiB.
  const std::string file = std::string(16, 'h') + bomb + Le64(16) + ".dne";
  dir.Write("bomb.exe", file);
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("bomb.exe"));
  EXPECT_FALSE(unpack->IsOpen());
  EXPECT_EQ(unpack->ErrorText, u"Slide-show File Damaged");
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // deflateBound gives room for the whole result, so this one call must finish the stream;
  // anything but Z_STREAM_END would leave it cut off.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A container whose block is 16 bytes of "h" followed by the structure text.
std::string ContainerOf(const std::string& structure) {
  // The offset 16 skips the block and points at the structure, and with the magic it forms trailer
  // A. An entry has to lie within those first 16 bytes: one with _ps=0 and _sz=16 reads back as
  // sixteen h.
  return std::string(16, 'h') + RawDeflate(structure) + Le64(16) + ".dne";
}

std::string Repeated(const std::string& unit, size_t times) {
  std::string s;
  s.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// The sections of the most entries a structure may list, each with its
// three keys and a blank line after them.
std::string MostEntries() {
  std::string s;
  for (int i = 0; i < kMaxContainerEntries; ++i) s += "[" + std::to_string(i) + "]\r\n_ps=0\r\n_sz=1\r\n_pm=0\r\n\r\n";
  return s;
}

// The structure is bounded as a whole: its sections and its lines in all
// (each line a node of the document: 9.8 KB of deflated blank lines once
// took 386 MB). Past either bound the container is damaged before any
// document is built; within them a section holds as many lines as it
// likes.
TEST(VekUnpackBadInput, StructuresBeyondTheirShapeAreDamaged) {
  ShowTempDir dir;
  const std::string entry = "[a.bin]\r\n_ps=0\r\n_sz=16\r\n";
  const std::string manyEntries = MostEntries();
  struct Case {
    const char* what;
    std::string structure;
    bool opens;
  };
  const Case cases[] = {
      {"one entry", entry + "[$protection$]\r\nvekversion=1\r\n", true},
      {"the most entries", manyEntries + "[$protection$]\r\nvekversion=1\r\n\r\n", true},
      {"one entry more", manyEntries + "[x]\r\n[$protection$]\r\n", false},
      {"ten million blank lines", Repeated("\n", 10000000), false},
      {"blank lines after an entry", entry + Repeated("\r\n", 6), true},
      {"many keys in one section", entry + Repeated("k=1\r\n", 1000), true},
      {"the most lines", entry + Repeated("k=1\n", size_t(kMaxStructureLines) - 3), true},
      {"one line more", entry + Repeated("k=1\n", size_t(kMaxStructureLines) - 2), false},
      {"a line too long", "[" + std::string(kMaxStructureLineBytes, 'n') + "]\r\n_ps=0\r\n_sz=1\r\n", false},
      {"only headers, past the count", Repeated("[s]\n", kMaxContainerEntries + 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StructureShapeAllowed(c.structure), c.opens);
    dir.Write("shape.exe", ContainerOf(c.structure));
    const auto start = std::chrono::steady_clock::now();
    TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("shape.exe"));
    EXPECT_EQ(unpack->IsOpen(), c.opens);
    EXPECT_EQ(unpack->ErrorText, c.opens ? u"" : u"Slide-show File Damaged");
    // Bounded work (the largest document takes seconds under the sanitizers).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

#if OV_PEAK_MEMORY_MEASURED
// A structure at either bound opens within what its bounds allow: the most
// lines (keys of one section) and the most entries, each with its three
// keys and a blank line.
TEST(VekUnpackMemory, StructuresAtTheBoundsOpenWithinTheirBudget) {
  ShowTempDir dir;
  struct Case {
    const char* what;
    std::string structure;
  } cases[] = {
      {"the most lines", "[a.bin]\r\n_ps=0\r\n_sz=16\r\n" + Repeated("k=1\n", size_t(kMaxStructureLines) - 3)},
      {"the most entries", MostEntries() + "[$protection$]\r\nvekversion=1\r\n"},
  };
  bool measured = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("bound.exe", ContainerOf(c.structure));
    TRef<TVekUnpack> unpack;
    // unpack is declared outside the lambda so that the container outlives the measurement and can
    // be checked after it. A negative peak means that nothing could be measured.
    const int64_t peak =
        testing_imaging::PeakBytesDuring([&] { unpack = MakeRef<TVekUnpack>(dir.Win("bound.exe")); });
    EXPECT_TRUE(unpack->IsOpen());
    if (peak < 0)
      measured = false;
    else
      EXPECT_LT(peak, int64_t{80} << 20);
  }
  if (!measured) GTEST_SKIP() << "no way to measure memory here";
}
#endif  // OV_PEAK_MEMORY_MEASURED

// A show that carries its own media libraries lists them in a section of
// the structure, one line each, beside a "$protection$" section with keys
// of its own: the container opens and every line reads back.
TEST(VekUnpack, LongSectionsOpen) {
  ShowTempDir dir;
  for (const int libraries : {8, 100}) {
    SCOPED_TRACE(libraries);
    std::string structure = "[Project.vek]\r\n_ps=0\r\n_sz=16\r\n[ffmpegdlls64]\r\n";
    for (int i = 0; i < libraries; ++i) structure += "lib" + std::to_string(i) + "=libav" + std::to_string(i) + ".so\r\n";
    structure += "[$protection$]\r\nvekversion=34\r\nallowmodify=0\r\n";
    for (int i = 0; i < libraries; ++i) structure += "key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    dir.Write("libs.exe", ContainerOf(structure));
    TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("libs.exe"));
    ASSERT_TRUE(unpack->IsOpen()) << ToUTF8(unpack->ErrorText);
    EXPECT_EQ(unpack->Version, u"34");
    TIniList* doc = unpack->Structure->Document.Get();
    // A missing line would read as the empty default and differ from the expected value, so this
    // shows that no line of either section was dropped.
    for (int i = 0; i < libraries; ++i) {
      EXPECT_EQ(TIniList::ReadString(doc, u"ffmpegdlls64", FromUTF8("lib" + std::to_string(i)), u""),
                FromUTF8("libav" + std::to_string(i) + ".so"));
      EXPECT_EQ(TIniList::ReadString(doc, u"$protection$", FromUTF8("key" + std::to_string(i)), u""),
                FromUTF8(std::to_string(i)));
    }
    EXPECT_EQ(ReadAll(unpack->OpenNamedEntry(u"Project.vek").Get()), std::string(16, 'h'));
  }
}

// A pack method other than 1 (deflated) or 2 (enciphered) stores the entry
// as it is; a value that is no number reads as 0.
TEST(VekUnpackBadInput, OtherPackMethodsAreStored) {
  ShowTempDir dir;
  std::string structure;
  // Each value gets a section named after it, such as [m-1] with _pm=-1. The empty value makes
  // [m], and 99999999999 does not fit in 32 bits and reads as 0, like the letter.
  for (const char* m : {"0", "1", "2", "3", "-1", "x", "", "99999999999"})
    structure += std::string("[m") + m + "]\r\n_ps=0\r\n_sz=16\r\n_pm=" + m + "\r\n";
  structure += "[none]\r\n_ps=0\r\n_sz=16\r\n";
  dir.Write("methods.exe", ContainerOf(structure));
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("methods.exe"));
  ASSERT_TRUE(unpack->IsOpen());
  struct Case {
    const char16_t* name;
    int32_t method;  // as GetEntryInfo reads it
    bool stored;     // opens with the 16 stored bytes
  };
  // "h" bytes are no deflate data: method 1 fails as damaged.
  for (const Case& c : {Case{u"none", 0, true}, Case{u"m0", 0, true}, Case{u"m3", 3, true}, Case{u"m-1", -1, true},
                        Case{u"mx", 0, true}, Case{u"m", 0, true}, Case{u"m99999999999", 0, true},
                        Case{u"m1", 1, false}, Case{u"m2", 2, false}}) {
    SCOPED_TRACE(ToUTF8(c.name));
    int64_t position = -1, size = -1;
    // Starts at -7 because -1 is among the values expected above.
    int32_t method = -7;
    ASSERT_TRUE(unpack->GetEntryInfo(c.name, position, size, method));
    EXPECT_EQ(method, c.method);
    TRef<TStream> s = unpack->OpenNamedEntry(c.name);
    if (c.stored) {
      ASSERT_TRUE(s);
      EXPECT_EQ(ReadAll(s.Get()), std::string(16, 'h'));
    } else if (c.method == 1) {
      EXPECT_FALSE(s);
    } else {
      ASSERT_TRUE(s);  // deciphered: other bytes
      EXPECT_NE(ReadAll(s.Get()), std::string(16, 'h'));
    }
  }
  TRef<TStream> three = OpenPackedEntry(unpack->OpenContainerStream(), 0, 16, 3, true, unpack->Key);
  ASSERT_TRUE(three);
  EXPECT_EQ(ReadAll(three.Get()), std::string(16, 'h'));
}

TEST(VekUnpackBadInput, BadEntriesGiveNil) {
  ShowTempDir dir;
  ASSERT_TRUE(WriteContainer(dir, "ok.exe", {{"a.bin", Bytes(100, 4), 0}}, ""));
  TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win("ok.exe"));
  ASSERT_TRUE(unpack->IsOpen());
  TRef<TStream> file = unpack->OpenContainerStream();
  ASSERT_TRUE(file);
  const int64_t size = file->GetSize();
  // The first row runs 10 bytes past the end, and INT64_MAX + 1 would overflow if position and
  // size were added unchecked. The last row lies at the very end with no bytes, which is in range,
  // but nothing at all is not a complete deflate stream.
  struct Case {
    int64_t position, size;
    int32_t method;
  } cases[] = {
      {size - 10, 20, 0}, {-1, 5, 0}, {0, -1, 0}, {INT64_MAX, 1, 0}, {0, INT64_MAX, 2},
      {0, 100, 1},  // not deflate data
      {size, 0, 1}, // empty deflate data
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(OpenPackedEntry(unpack->OpenContainerStream(), c.position, c.size, c.method, true, unpack->Key))
        << c.position << " " << c.size;
  }
  EXPECT_FALSE(OpenPackedEntry(nullptr, 0, 0, 0, true, "K"));
  // The same place with method 0 is a valid empty entry: a stream of size 0, not null.
  TRef<TStream> empty = OpenPackedEntry(unpack->OpenContainerStream(), size, 0, 0, true, unpack->Key);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->GetSize(), 0);
}

// Names serve as section headings, where a closing bracket would end the heading early and a
// control character could break the line. Square brackets become angle brackets, and a character
// below 32 becomes # with two upper-case hex digits, so a tab (9) is #09; backslashes, letters and
// their case stay.
TEST(VekUnpack, EscapedNames) {
  struct Case {
    const char16_t *name, *escaped;
  } cases[] = {
      {u"a[1].jpg", u"a<1>.jpg"}, {u"Tab\tX", u"Tab#09X"}, {u"\x1F\x01", u"#1F#01"}, {u"Pics\\Été.PNG", u"Pics\\Été.PNG"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeEntryName(c.name), c.escaped);
  EXPECT_EQ(DefaultContainerKey().size(), 32u);
  for (char c : DefaultContainerKey()) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
}

// A structure of 65,535 entries whose names share one value of the unkeyed
// name hash (anyone can make them) opens, and every entry is found, in
// about the time the same structure with ordinary names takes. Processor
// time, with a bound generous enough for the sanitizer build (a packed show
// of such names once took minutes to open).
TEST(VekUnpack, NamesThatShareOneHashOpenAsOrdinaryNamesDo) {
  constexpr size_t kEntries = 65535;
  ShowTempDir dir;
  const std::vector<std::string> names[2] = {testing_collisions::OrdinaryDocumentNames(kEntries),
                                             testing_collisions::CollidingDocumentNames(kEntries)};
  ASSERT_EQ(ByteStringHash(TByteString(names[1][0])), ByteStringHash(TByteString(names[1][kEntries - 1])));
  double seconds[2];
  for (int kind = 0; kind < 2; ++kind) {
    std::string structure;
    for (size_t i = 0; i < kEntries; ++i)
      structure += "[" + names[kind][i] + "]\r\n_ps=0\r\n_sz=" + std::to_string(i % 16 + 1) + "\r\n";
    structure += "[$protection$]\r\nvekversion=34\r\n";
    const std::string file = kind == 0 ? "plain.exe" : "colliding.exe";
    dir.Write(file, ContainerOf(structure));
    // Converted before the clock starts, so that the time covers opening and lookups alone.
    std::vector<String> asked;
    for (const std::string& n : names[kind]) asked.push_back(FromUTF8(n));
    const double start = testing_timing::ThreadCpuSeconds();
    TRef<TVekUnpack> unpack = MakeRef<TVekUnpack>(dir.Win(file));
    ASSERT_TRUE(unpack->IsOpen()) << ToUTF8(unpack->ErrorText);
    size_t found = 0;
    for (size_t i = 0; i < kEntries; ++i) {
      int64_t position = -1, size = -1;
      int32_t method = -1;
      // Sizes run from 1 to 16 and start over, so neighbours differ and a lookup that returned the
      // next entry would not count.
      found += unpack->GetEntryInfo(asked[i], position, size, method) && size == int64_t(i % 16 + 1) ? 1 : 0;
    }
    seconds[kind] = testing_timing::ThreadCpuSeconds() - start;
    EXPECT_EQ(found, kEntries);
    EXPECT_EQ(ReadAll(unpack->OpenNamedEntry(asked[kEntries - 1]).Get()), std::string((kEntries - 1) % 16 + 1, 'h'));
    EXPECT_EQ(unpack->Version, u"34");
  }
  // The extra second keeps noise in a short measurement from failing the test: if the plain names
  // take 0.2 s, the others may take up to 1.6 s.
  EXPECT_LT(seconds[1], 3 * seconds[0] + 1.0) << "plain " << seconds[0] << " s, colliding " << seconds[1] << " s";
}

}  // namespace

}  // namespace in_ovVekUnpackTest
