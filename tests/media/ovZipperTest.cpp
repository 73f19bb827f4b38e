/*
 * Tests how ZIP archives are extracted to disk, through UnzipArchive and through TUnZipper
 * directly. One test compares with the results of outside tools; the others feed archives that
 * BuildZip writes byte by byte, so that a header field can contradict the data it describes. Tests
 * work in a temporary folder: put the archive there or in a memory stream, extract it, then check
 * the files on disk or the text of the EZipError. The checks use Linux paths, while the unzippers
 * get the same paths through Win.
 */
#include "media/ovZipper_Lrk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ovStream.h"
#include "imaging/ImagingTools.h"
#include "media/ovFileUnzipper.h"
#include "platform/win32/winPaths.h"

namespace in_ovZipperTest {

namespace fs = std::filesystem;
using testing_imaging::HaveProgram;
using testing_imaging::RunProgram;
using testing_imaging::TempDir;

namespace {

// A file that cannot be opened reads as "", so comparing the result with a non-empty text also
// fails when the file is missing.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// unzipper opens the file.
void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

String Win(const fs::path& p) { return win32::LinuxToWinPath(p.string()); }

// A new unzipper for each call, so nothing carries over from an earlier archive.
void Unzip(const fs::path& zip, const fs::path& out) {
  TRef<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
  UnzipArchive(unzipper.Get(), Win(zip), Win(out));
}

// ---- a writer of hostile archives ------------------------------------------

struct TEntrySpec {
  // Written to the headers unchanged, so "..", drive letters, backslashes and the empty name reach
  // the reader as given.
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored, 8 deflated, else written as stored bytes
  // The header's general purpose bits: bit 0 marks an encrypted entry, bit 5 patch data. Setting
  // them changes the header only; the payload stays plain.
  uint16_t flags = 0;
  // Replaces the uncompressed size only. The compressed size is always the payload's true length,
  // so the reader finds the data and then sees it disagree.
  int64_t declaredSize = -1;    // -1: the data's size
  // Wider than the 32-bit field, so that -1 stays free as the mark for "compute it".
  int64_t crc = -1;             // -1: the data's CRC-32
  // An index into the entries before this one; the entry named must have a local header of its
  // own. No local header or data is written for the sharing entry.
  int32_t sharesDataOf = -1;    // central header points at that entry's local header
};

struct TArchiveSpec {
  std::vector<TEntrySpec> entries;
  // -1 writes the true number of entries. The field in the end record has 16 bits, so 65535 is the
  // largest count it can claim.
  int32_t countOverride = -1;
  uint16_t diskNumber = 0;
  // A Zip64 locator in front of the end record naming this offset.
  bool zip64Locator = false;
  // Used only with zip64Locator. No Zip64 record is written at this offset; the locator merely
  // points there.
  uint64_t zip64RecordAt = 0;
};

// ZIP numbers are little-endian. Bits above the low 16 are dropped.
void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
// Low half first: 0x04034B50 becomes the bytes 50 4B 03 04, the "PK" that starts a local header.
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, uint32_t(v));
  Put32(s, uint32_t(v >> 32));
}

// Negative window bits make zlib leave out its own header and checksum, because a ZIP entry holds
// the bare deflate stream.
std::string RawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings given to deflateInit2, so it is asked for afterwards. With
  // that much room a single Z_FINISH call completes the stream.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Lays out the local headers with their data, then the central directory, the optional Zip64
// locator and the end record. The directory grows in a string of its own during the same loop, as
// it needs the offset of each local header.
std::string BuildZip(const TArchiveSpec& spec) {
  std::string zip, central;
  std::vector<uint32_t> offsets;
  for (const TEntrySpec& e : spec.entries) {
    const std::string payload = e.method == 8 ? RawDeflate(e.data) : e.data;
    // The CRC covers the data before compression, whatever the method.
    const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc)
                                    : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
    const uint32_t size = e.declaredSize >= 0 ? uint32_t(e.declaredSize) : uint32_t(e.data.size());
    // Taken before the local header is appended, so it is the position where that header starts.
    offsets.push_back(uint32_t(zip.size()));
    const uint32_t offset = e.sharesDataOf >= 0 ? offsets[size_t(e.sharesDataOf)] : offsets.back();
    // The fields from "version needed" to the extra field's length stand in the same order in both
    // kinds of header. One writer for both keeps them in agreement.
    auto common = [&](std::string& s) {
      Put16(s, 20);
      Put16(s, e.flags);
      Put16(s, e.method);
      // DOS time packs hours, minutes and two-second steps: 15 << 11 | 16 << 5 = 0x7A00. The date
      // counts years from 1980: 39 << 9 | 7 << 5 | 14 = 0x4EEE.
      Put16(s, 0x7A00);  // 15:16:00
      Put16(s, 0x4EEE);  // 2019-07-14
      Put32(s, crc);
      Put32(s, uint32_t(payload.size()));
      Put32(s, size);
      Put16(s, uint32_t(e.name.size()));
      Put16(s, 0);
    };
    if (e.sharesDataOf < 0) {
      Put32(zip, 0x04034B50);
      common(zip);
      zip += e.name + payload;
    }
    Put32(central, 0x02014B50);
    Put16(central, 0x0314);  // made on Unix
    common(central);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // With Unix as the maker, the upper 16 bits hold the file mode: here a regular file with
    // permissions 644.
    Put32(central, 0100644u << 16);
    Put32(central, offset);
    central += e.name;
  }
  // Must be read before the directory is appended: the end record names where the directory
  // starts.
  const uint32_t directoryAt = uint32_t(zip.size());
  zip += central;
  // Readers look for the locator directly in front of the end record, so nothing may come between
  // the two.
  if (spec.zip64Locator) {
    Put32(zip, 0x07064B50);
    Put32(zip, 0);
    Put64(zip, spec.zip64RecordAt);
    Put32(zip, 1);
  }
  const uint32_t count = spec.countOverride >= 0 ? uint32_t(spec.countOverride) : uint32_t(spec.entries.size());
  Put32(zip, 0x06054B50);
  Put16(zip, spec.diskNumber);
  Put16(zip, spec.diskNumber);
  Put16(zip, count);
  Put16(zip, count);
  Put32(zip, uint32_t(central.size()));
  Put32(zip, directoryAt);
  // No archive comment, so the 22-byte end record is the last thing in the file.
  Put16(zip, 0);
  return zip;
}

std::string OneEntry(TEntrySpec e) { return BuildZip({{std::move(e)}}); }

// Every file below root with its content; links as their target text.
std::map<std::string, std::string> Tree(const fs::path& root) {
  // Paths are relative to root and sorted by the map, so two trees compare equal whatever order
  // the file system lists them in.
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string rel = item.path().lexically_relative(root).string();
    // The status of the link itself, not of its target. A link gets the same "file:" prefix as a
    // regular file, so a link in the expected tree equals an extracted file that holds the link's
    // text.
    const fs::file_status st = item.symlink_status();
    if (fs::is_symlink(st))
      tree[rel] = "file:" + fs::read_symlink(item.path()).string();
    else if (fs::is_directory(st))
      tree[rel] = "folder";
    else if (fs::is_regular_file(st))
      tree[rel] = "file:" + ReadText(item.path());
    else
      tree[rel] = "other";
  }
  return tree;
}

// Formats the time as zipinfo -T does, in local time, because DOS times carry no time zone.
// "missing" can equal no stamp, so an absent file fails the comparison.
std::string LocalStamp(const fs::path& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "missing";
  std::tm t{};
  localtime_r(&st.st_mtime, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d.%H%M%S", &t);
  return text;
}

}  // namespace

// Archives written by python's zipfile (stored, deflated, Zip64 fields and
// end records, a comment, "\" separators) and by zip (-r -y -z) extract to
// the tree `unzip -d` makes, links becoming files with the link's text, and
// every file carries the time `zipinfo -T` shows.
TEST(ZipOracle, ExtractsAsUnzipDoesWithZipinfoTimes) {
  for (const char* tool : {"unzip", "zipinfo", "zip"})
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const fs::path root = dir.File("");
  // For each name below, the test reads an archive (.zip), the expected tree (.expect) and a list
  // of times (.times) from this folder.
  ASSERT_TRUE(RunProgram({"/usr/bin/python3", OV_SOURCE_DIR "/tests/media/zip_fixtures.py", root.string()}));
  for (const char* name : {"mixed", "zip64", "backslash", "tool"}) {
    SCOPED_TRACE(name);
    const fs::path out = root / (std::string(name) + ".ours");
    ASSERT_NO_THROW(Unzip(root / (std::string(name) + ".zip"), out));
    EXPECT_EQ(Tree(out), Tree(root / (std::string(name) + ".expect")));
    std::istringstream times(ReadText(root / (std::string(name) + ".times")));
    std::string line;
    // Counted so that an empty list of times cannot pass without one comparison.
    int files = 0;
    while (std::getline(times, line)) {
      // Each line is a path relative to the output folder, a tab and the expected stamp.
      const size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos);
      EXPECT_EQ(LocalStamp(out / line.substr(0, tab)), line.substr(tab + 1)) << line;
      ++files;
    }
    EXPECT_GT(files, 0);
  }
}

// Hostile archives fail with EZipError before anything is written, quickly,
// and nothing appears outside the output folder.
TEST(ZipExtract, HostileArchivesFailBeforeWriting) {
  // 10 MiB of one letter deflates to very little; the case below declares only 1024 bytes for it.
  const std::string bomb(10 << 20, 'z');
  const std::string good = OneEntry({.name = "ok.txt", .data = "fine"});
  // 2^63 + 5 = 9223372036854775813 does not fit a signed 64-bit offset. The expected message shows
  // it as an unsigned number.
  std::string zip64Beyond = BuildZip({.entries = {{.name = "a.txt", .data = "a"}}, .zip64Locator = true,
                                        .zip64RecordAt = uint64_t(1) << 63 | 5});
  struct TCase {
    const char* what;
    std::string zip;
    const char* message;
  };
  // The message is searched for as a part of the error text, so it need not be complete.
  const std::vector<TCase> cases = {
      {"parent folder", OneEntry({.name = "../escape.txt", .data = "x"}), "unsafe file name"},
      {"parent deeper", OneEntry({.name = "a/../../escape.txt", .data = "x"}), "unsafe file name"},
      {"parent by backslash", OneEntry({.name = "..\\escape.txt", .data = "x"}), "unsafe file name"},
      {"absolute", OneEntry({.name = "/tmp/escape.txt", .data = "x"}), "unsafe file name"},
      {"drive", OneEntry({.name = "C:/escape.txt", .data = "x"}), "unsafe file name"},
      {"drive relative", OneEntry({.name = "C:escape.txt", .data = "x"}), "unsafe file name"},
      {"network root", OneEntry({.name = "\\\\server\\share\\escape.txt", .data = "x"}), "unsafe file name"},
      {"empty name", OneEntry({.name = "", .data = "x"}), "unsafe file name"},
      {"bomb beyond its declared size", OneEntry({.name = "bomb.bin", .data = bomb, .method = 8, .declaredSize = 1024}),
       "Corrupt ZIP file"},
      {"data shorter than declared", OneEntry({.name = "short.bin", .data = "abc", .method = 8, .declaredSize = 100}),
       "Corrupt ZIP file"},
      {"lying entry count", BuildZip({.entries = {{.name = "a.txt", .data = "a"}}, .countOverride = 60000}),
       "Corrupt ZIP file"},
      {"entries sharing data", BuildZip({{{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "a", .sharesDataOf = 0}}}),
       "Corrupt ZIP file"},
      {"cut in the end record", good.substr(0, good.size() - 5), "Corrupt ZIP file"},
      {"cut in half", good.substr(0, good.size() / 2), "Corrupt ZIP file"},
      {"empty file", "", "Corrupt ZIP file"},
      {"random bytes", std::string("\x13\x57\x9b\xdf this is no archive at all, only text and noise"), "Corrupt ZIP file"},
      {"encrypted", OneEntry({.name = "secret.txt", .data = "x", .flags = 1}),
       "Cannot unzip item \"secret.txt\" : encryption is not supported."},
      {"patch data", OneEntry({.name = "patch.txt", .data = "x", .flags = 1 << 5}),
       "Cannot unzip item \"patch.txt\" : Patch sets are not supported."},
      {"method 12", OneEntry({.name = "b.bz2", .data = "BZh9", .method = 12}), "Unsupported compression format 12"},
      {"several disks", BuildZip({.entries = {{.name = "a.txt", .data = "a"}}, .diskNumber = 1}),
       "A central directory split over multiple disks is unsupported."},
      {"Zip64 record beyond 2^63", zip64Beyond, "Position/offset 9223372036854775813 is larger than maximum supported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.File("");
    // Made beforehand, so that the checks below can look into it and count it even though the
    // extraction fails.
    fs::create_directory(root / "out");
    WriteText(root / "in.zip", c.zip);
    const auto start = std::chrono::steady_clock::now();
    try {
      Unzip(root / "in.zip", root / "out");
      ADD_FAILURE() << "no error";
    } catch (const EZipError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Generous for a loaded sanitizer build; unbounded work takes far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fs::is_empty(root / "out"));
    // Only in.zip and out may be there. "../escape.txt" and "a/../../escape.txt" would both land
    // in this folder as a third item.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
  }
}

// A CRC-32 that does not match fails for stored and deflated entries alike,
// naming the entry; the bad file is not left behind, the good one before it is.
TEST(ZipExtract, CrcMismatchNamesTheEntryAndDropsItsFile) {
  for (uint16_t method : {uint16_t(0), uint16_t(8)}) {
    SCOPED_TRACE(method);
    TempDir dir;
    const fs::path root = dir.File("");
    // The good entry comes first, so it is already extracted when the wrong CRC of the second one
    // stops the run.
    WriteText(root / "in.zip", BuildZip({{{.name = "good.txt", .data = "good", .method = method},
                                          {.name = "sub/bad.txt", .data = "payload", .method = method, .crc = 1234}}}));
    try {
      Unzip(root / "in.zip", root / "out");
      ADD_FAILURE() << "no error";
    } catch (const EZipError& e) {
      EXPECT_STREQ(e.what(), "Invalid CRC checksum while unzipping sub/bad.txt.");
    }
    EXPECT_EQ(ReadText(root / "out" / "good.txt"), "good");
    EXPECT_FALSE(fs::exists(root / "out" / "sub" / "bad.txt"));
  }
}

// The declared sizes of all entries together have a cap.
TEST(ZipExtract, SumOfDeclaredSizesIsCapped) {
  TempDir dir;
  const fs::path root = dir.File("");
  WriteText(root / "in.zip", BuildZip({{{.name = "a.txt", .data = std::string(600, 'a')},
                                        {.name = "b.txt", .data = std::string(600, 'b')}}}));
  // The reader is used directly here to set its cap. The same object runs twice, so this also
  // checks that it works again after a failure.
  TUnZipper reader;
  reader.SetFileName(Win(root / "in.zip"));
  reader.SetOutputPath(Win(root / "out"));
  // The entries declare 600 + 600 = 1200 bytes. A cap of 1000 refuses them before the output
  // folder is even made; a cap of exactly 1200 lets them through.
  reader.MaxTotalSize = 1000;
  EXPECT_THROW(reader.UnZipAllFiles(), EZipError);
  EXPECT_FALSE(fs::exists(root / "out"));
  reader.MaxTotalSize = 1200;
  reader.UnZipAllFiles();
  EXPECT_EQ(ReadText(root / "out" / "b.txt"), std::string(600, 'b'));
}

// Outputs replace older, longer files whole and are never written through
// a symbolic link that lies in the output folder.
TEST(ZipExtract, OutputsAreNewFilesNeverReachedThroughLinks) {
  TempDir dir;
  const fs::path root = dir.File("");
  fs::create_directories(root / "out");
  fs::create_directories(root / "elsewhere");
  // 100 bytes against the 5 of the new content: if the old file were overwritten in place without
  // being cut, its tail would show.
  WriteText(root / "out" / "stale.txt", std::string(100, '#'));
  WriteText(root / "in.zip", OneEntry({.name = "stale.txt", .data = "short"}));
  Unzip(root / "in.zip", root / "out");
  EXPECT_EQ(ReadText(root / "out" / "stale.txt"), "short");

  WriteText(root / "target.txt", "keep");
  fs::create_directory_symlink(root / "elsewhere", root / "out" / "folder-link");
  fs::create_symlink(root / "target.txt", root / "out" / "file-link.txt");
  // A link as the parent folder, a link as the file itself, and the folder link in other letter
  // case, which must be recognised as the same name, as on Windows.
  for (const char* name : {"folder-link/x.txt", "file-link.txt", "FOLDER-LINK/y.txt"}) {
    SCOPED_TRACE(name);
    WriteText(root / "in.zip", OneEntry({.name = name, .data = "through"}));
    EXPECT_THROW(Unzip(root / "in.zip", root / "out"), EZipError);
  }
  // Checks the targets themselves: an error raised only after writing through a link would still
  // fail here.
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  EXPECT_EQ(ReadText(root / "target.txt"), "keep");
}

// A preset archive stream is read instead of the file; the reader refuses
// a change of its names while it runs.
TEST(ZipExtract, PresetStreamAndNoRenamingWhileRunning) {
  TempDir dir;
  const fs::path root = dir.File("");
  const std::string zip = OneEntry({.name = "from/memory.txt", .data = "memory", .method = 8});
  TRef<TMemoryStream> memory = MakeRef<TMemoryStream>();
  memory->Write(zip.data(), int32_t(zip.size()));
  // Writing left the position at the end; rewind before the stream is handed over.
  memory->SetPosition(0);
  TRef<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
  unzipper->ArchiveStream = memory;
  // The archive named here does not exist, so the extraction can succeed only by reading the
  // stream.
  UnzipArchive(unzipper.Get(), Win(root / "no-such.zip"), Win(root / "out"));
  EXPECT_EQ(ReadText(root / "out" / "from" / "memory.txt"), "memory");

  TUnZipper reader;
  // Hands over the stream that was already read once, without rewinding it, so the reader has to
  // seek for itself.
  reader.OnOpenArchive = [&] { return TRef<TStream>(memory.Get()); };
  reader.SetOutputPath(Win(root / "again"));
  // Called while UnZipAllFiles runs. The refusal is thrown by SetOutputPath inside this callback
  // and passes out through UnZipAllFiles to the catch below, so the return is not reached.
  reader.OnCreateOutput = [&](const String&) -> TRef<TStream> {
    reader.SetOutputPath(u"Z:\\elsewhere");
    return {};
  };
  try {
    reader.UnZipAllFiles();
    ADD_FAILURE() << "no error";
  } catch (const EZipError& e) {
    EXPECT_STREQ(e.what(), "Changing output file name is not allowed while (un)zipping.");
  }
  reader.SetOutputPath(Win(root / "later"));  // allowed again afterwards
  EXPECT_EQ(reader.OutputPath(), Win(root / "later"));
}

}  // namespace in_ovZipperTest
