/*
 * Unpacks a ZIP archive into an output folder, refusing archives that are damaged, oversized or
 * use unsupported features. UnZipAllFiles drives the work: ReadDirectory finds the end record and
 * turns the central directory into entries_, ReadLocalHeaders adds where the data of each entry
 * starts, and ExtractEntry then writes the entries one by one through WriteEntryData. The order
 * matters, since each step relies on ranges the one before has checked, and no output is created
 * until both header passes have accepted the whole archive. Failures are thrown, mostly as
 * EZipError, and end the run.
 */
#include "media/ovZipper_Lrk.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include "foundation/udFileStream.h"
#include "foundation/udFileUtils.h"
#include "foundation/udZLib.h"
#include "foundation/winFileAPI.h"
#include "platform/win32/winFiles.h"

namespace {

// Signatures as Get32 reads them, low byte first: the bytes 50 4B 05 06 in the file give
// 0x06054B50.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
// The sizes cover the fixed part of each record; names, extra fields and comments follow it and
// are counted separately.
constexpr int64_t kEndSize = 22;
constexpr int64_t kZip64LocatorSize = 20;
constexpr int64_t kZip64EndSize = 56;
constexpr int64_t kCentralSize = 46;
constexpr int64_t kLocalSize = 30;
// Where the end record is searched for: the longest comment, the record,
// and some slack.
constexpr int64_t kEndSearchSize = 65536 + 22 + 128;
// The largest signed 32-bit value.
constexpr uint64_t kMaxEntries = 2147483647;

// Bit 0 and bit 5 of an entry's flags; ReadLocalHeaders refuses an entry with either set.
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagPatch = 1 << 5;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 50 4B
// gives 0x4B50. The caller must have checked that the bytes exist.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each half is widened before the shift, so its upper bits are not lost and no signed value
// overflows.
uint32_t Get32(const uint8_t* p) { return uint32_t(Get16(p)) | (uint32_t(Get16(p + 2)) << 16); }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

String Text(const char* s) { return FromUTF8(s); }

String Num(uint64_t v) { return FromUTF8(std::to_string(v)); }

[[noreturn]] void Corrupt(const String& archive) {
  throw EZipError(Text("Corrupt ZIP file ") + archive + u".");
}

[[noreturn]] void ItemError(const String& item, const char* what) {
  throw EZipError(Text("Cannot unzip item \"") + item + Text("\" : ") + Text(what));
}

// Reads exactly count bytes at position; false when the archive is shorter.
bool ReadAt(TStream& s, int64_t position, uint8_t* buffer, int64_t count) {
  s.SetPosition(position);
  while (count > 0) {
    // Read counts in 32 bits, so a long range is taken in pieces of at most 1 MiB. A short read
    // just goes round again; only a result of 0 or less means failure.
    const int32_t chunk = int32_t(std::min<int64_t>(count, 1 << 20));
    const int32_t got = s.Read(buffer, chunk);
    if (got <= 0) return false;
    buffer += got;
    count -= got;
  }
  return true;
}

// Whether a name from the archive (with "/" separators) stays inside the
// output folder.
bool IsSafeName(const String& name) {
  // A leading slash would make the path absolute instead of relative to the output folder.
  if (name.empty() || name[0] == u'/') return false;
  if (name.size() >= 2 && name[1] == u':') return false;  // drive
  if (name.find(u'\0') != String::npos) return false;
  size_t start = 0;
  // Compares whole components, so "a/../b" is refused while "a..b" passes. With a trailing slash
  // start equals the size once more, which checks one harmless empty component and ends the loop.
  while (start <= name.size()) {
    size_t end = name.find(u'/', start);
    if (end == String::npos) end = name.size();
    if (name.compare(start, end - start, u"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The entry's DOS date and time, read as local time, as a FILETIME.
win32::FILETIME DosToFileTime(uint16_t date, uint16_t time) {
  std::tm t{};
  // The top seven bits count years from 1980 while tm_year counts from 1900: 44 becomes 124, the
  // year 2024.
  t.tm_year = 80 + (date >> 9);
  // A month or day of 0, as in an entry without a date, is raised to 1; otherwise mktime would
  // normalise it into the month before.
  t.tm_mon = std::max((date >> 5) & 15, 1) - 1;
  t.tm_mday = std::max(date & 31, 1);
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  // DOS time holds seconds in steps of two, so a stored 29 means 58.
  t.tm_sec = 2 * (time & 31);
  // Lets mktime decide whether daylight saving time applied at that moment.
  t.tm_isdst = -1;
  const int64_t unixTime = int64_t(std::mktime(&t));
  // FILETIME counts 100 ns units from 1601; 11644473600 is the number of seconds from then to
  // 1970, where Unix time starts.
  const uint64_t v = uint64_t((unixTime + 11644473600LL) * 10000000LL);
  win32::FILETIME f;
  f.dwLowDateTime = uint32_t(v & 0xFFFFFFFFu);
  f.dwHighDateTime = uint32_t(v >> 32);
  return f;
}

}  // namespace

// Any one of three signs is enough: a trailing slash, the directory type in the Unix mode (the
// upper 16 bits, for hosts 3 and 19), or the DOS directory bit.
bool TZipFileEntry::IsDirectory() const {
  if (!ArchiveFileName.empty() && ArchiveFileName.back() == u'/') return true;
  if ((OS == 3 || OS == 19) && ((Attributes >> 16) & 0xF000) == 0x4000) return true;
  return (Attributes & win32::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Translates the attributes by the system that made the entry. The answer 0 tells ExtractEntry to
// leave the file's attributes alone. Example for Unix: a mode of 0x8124 (a regular file, octal
// 444) has no owner write bit and gives archive plus read-only.
uint32_t TZipFileEntry::WindowsAttributes() const {
  switch (OS) {
    case 0: case 6: case 10: case 14:  // FAT, HPFS, NTFS, VFAT
      return Attributes & 0xFF;
    case 3: case 19: {  // Unix, OS X
      const uint32_t mode = Attributes >> 16;
      uint32_t a = win32::FILE_ATTRIBUTE_ARCHIVE;
      // The search starts before the last character, so a trailing slash is not taken as the
      // separator: "a/.git/" gives the base ".git/", which counts as hidden.
      const size_t slash = ArchiveFileName.find_last_of(u'/', ArchiveFileName.size() - 2);
      const String base = ArchiveFileName.substr(slash == String::npos ? 0 : slash + 1);
      if (!base.empty() && base[0] == u'.' && base != u"." && base != u".." && base != u"./" && base != u"../")
        a |= win32::FILE_ATTRIBUTE_HIDDEN;
      switch (mode & 0xF000) {
        case 0x4000: a |= win32::FILE_ATTRIBUTE_DIRECTORY; break;
        case 0xA000: a |= win32::FILE_ATTRIBUTE_REPARSE_POINT; break;
        case 0x2000: case 0x6000: case 0x1000: case 0xC000: a |= win32::FILE_ATTRIBUTE_SYSTEM; break;
        default: break;
      }
      // Octal 0200 is the owner's write permission.
      if (!(mode & 0200)) a |= win32::FILE_ATTRIBUTE_READONLY;
      return a;
    }
    default:
      return 0;
  }
}

void TUnZipper::SetFileName(const String& name) {
  // The names must hold still during a run: the disk names in entries_ are built from outputPath_,
  // and CheckNoLinks measures its prefix again for each entry.
  if (busy_) throw EZipError(Text("Changing output file name is not allowed while (un)zipping."));
  fileName_ = name;
}

void TUnZipper::SetOutputPath(const String& path) {
  if (busy_) throw EZipError(Text("Changing output file name is not allowed while (un)zipping."));
  outputPath_ = path;
}

void TUnZipper::ReadDirectory(TStream& archive) {
  const int64_t size = archive.GetSize();
  if (size < kEndSize) Corrupt(fileName_);

  // The end record: at the very end without a comment, else the last
  // record whose comment ends exactly at the end of the file.
  const int64_t tailSize = std::min(size, kEndSearchSize);
  std::vector<uint8_t> tail(size_t(tailSize), 0);
  if (!ReadAt(archive, size - tailSize, tail.data(), tailSize)) Corrupt(fileName_);
  int64_t endAt = -1;
  // Starts where a record without a comment would lie and moves towards the front. The length test
  // rejects chance signatures: with a 10-byte comment the record starts 32 bytes before the end,
  // and 22 + 10 must reach exactly the end.
  for (int64_t i = tailSize - kEndSize; i >= 0; --i) {
    const uint8_t* p = tail.data() + i;
    if (Get32(p) == kEndSignature && i + kEndSize + Get16(p + 20) == tailSize) {
      endAt = i;
      break;
    }
  }
  if (endAt < 0) Corrupt(fileName_);
  const uint8_t* end = tail.data() + endAt;
  const int64_t endPosition = size - tailSize + endAt;
  // The values of the classic end record; a Zip64 record found below replaces them all.
  uint64_t onDisk = Get16(end + 8), total = Get16(end + 10);
  uint64_t directorySize = Get32(end + 12), directoryOffset = Get32(end + 16);
  bool singleDisk = Get16(end + 4) == 0 && Get16(end + 6) == 0;
  int64_t directoryLimit = endPosition;

  // A Zip64 locator, if there is one, lies directly before the end record. Without its signature
  // the archive is read as a classic one.
  if (endPosition >= kZip64LocatorSize) {
    uint8_t locator[kZip64LocatorSize];
    if (!ReadAt(archive, endPosition - kZip64LocatorSize, locator, kZip64LocatorSize)) Corrupt(fileName_);
    if (Get32(locator) == kZip64LocatorSignature) {
      const uint64_t recordAt = Get64(locator + 8);
      // Checked while still unsigned, as the cast below would turn a larger value negative.
      if (recordAt > uint64_t(std::numeric_limits<int64_t>::max()))
        throw EZipError(Text("Position/offset ") + Num(recordAt) + Text(" is larger than maximum supported ") +
                        Num(uint64_t(std::numeric_limits<int64_t>::max())) + u".");
      // The Zip64 record must end at or before the start of its locator.
      if (int64_t(recordAt) > endPosition - kZip64LocatorSize - kZip64EndSize) Corrupt(fileName_);
      uint8_t record[kZip64EndSize];
      if (!ReadAt(archive, int64_t(recordAt), record, kZip64EndSize) || Get32(record) != kZip64EndSignature)
        Corrupt(fileName_);
      singleDisk = Get32(record + 16) == 0 && Get32(record + 20) == 0;
      onDisk = Get64(record + 24);
      total = Get64(record + 32);
      directorySize = Get64(record + 40);
      directoryOffset = Get64(record + 48);
      // The directory must now end before the Zip64 record, not merely before the classic end
      // record.
      directoryLimit = int64_t(recordAt);
    }
  }
  if (onDisk != total || !singleDisk)
    throw EZipError(Text("A central directory split over multiple disks is unsupported."));
  if (total > kMaxEntries)
    throw EZipError(Text("Encountered ") + Num(total) + Text(" file entries; maximum supported is ") +
                    Num(kMaxEntries) + u".");
  // The directory lies before the end records, and every header takes at
  // least 46 bytes of it: both checked before anything is allocated.
  if (directoryOffset > uint64_t(directoryLimit) || directorySize > uint64_t(directoryLimit) - directoryOffset ||
      total > directorySize / kCentralSize)
    Corrupt(fileName_);

  std::vector<uint8_t> directory(size_t(directorySize), 0);
  if (!ReadAt(archive, int64_t(directoryOffset), directory.data(), int64_t(directorySize))) Corrupt(fileName_);
  entries_.clear();
  entries_.reserve(size_t(total));
  size_t at = 0;
  int64_t declaredTotal = 0;
  for (uint64_t n = 0; n < total; ++n) {
    // Comparing what is left, rather than adding to at, cannot overflow; at never passes the
    // directory's size because both length checks precede each advance.
    if (directory.size() - at < size_t(kCentralSize)) Corrupt(fileName_);
    const uint8_t* h = directory.data() + at;
    if (Get32(h) != kCentralSignature) Corrupt(fileName_);
    const size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
    if (directory.size() - at - size_t(kCentralSize) < nameLength + extraLength + commentLength)
      Corrupt(fileName_);
    TZipFileEntry e;
    e.OS = uint8_t(h[5]);
    e.BitFlags = Get16(h + 8);
    e.CompressMethod = Get16(h + 10);
    e.DosTime = Get16(h + 12);
    e.DosDate = Get16(h + 14);
    e.CRC32 = Get32(h + 16);
    uint64_t compressed = Get32(h + 20), uncompressed = Get32(h + 24), offset = Get32(h + 42);
    e.Attributes = Get32(h + 38);
    const uint8_t* name = h + kCentralSize;
    std::string raw(reinterpret_cast<const char*>(name), nameLength);
    // Done before IsSafeName runs, so that "a\..\b" is split into components and refused too.
    std::replace(raw.begin(), raw.end(), '\\', '/');
    e.ArchiveFileName = FromUTF8(raw);

    // Zip64 values, present only for the fields that overflowed.
    const uint8_t* extra = name + nameLength;
    size_t x = 0;
    while (extraLength - x >= 4) {
      const uint16_t id = Get16(extra + x), length = Get16(extra + x + 2);
      // A block that claims more than the extra field holds ends the scan without an error; values
      // already read stay.
      if (extraLength - x - 4 < length) break;
      if (id == 1) {
        const uint8_t* v = extra + x + 4;
        size_t left = length;
        // Takes the next 8 bytes only for a field whose 32-bit value is all ones. The order of the
        // calls below is therefore part of the format: if only the offset overflowed, the block's
        // first 8 bytes are the offset.
        auto take = [&](uint64_t& field) {
          if (field != 0xFFFFFFFFu) return;
          if (left < 8) Corrupt(fileName_);
          field = Get64(v);
          v += 8;
          left -= 8;
        };
        take(uncompressed);
        take(compressed);
        take(offset);
      }
      x += 4 + length;
    }
    // These limits make the signed casts below lossless and keep later sums of positions from
    // overflowing.
    if (uncompressed > uint64_t(std::numeric_limits<int64_t>::max()) || compressed > uint64_t(size) ||
        offset > uint64_t(size))
      Corrupt(fileName_);
    e.Size = int64_t(uncompressed);
    e.CompressedSize = int64_t(compressed);
    e.HeaderPosition = int64_t(offset);
    if (!IsSafeName(e.ArchiveFileName)) ItemError(e.ArchiveFileName, "unsafe file name.");
    // Subtracting keeps the sum from overflowing: with a limit of 100 and 70 already declared, an
    // entry of 40 exceeds the remaining 30 and is refused. WriteEntryData later holds each entry
    // to its declared size.
    if (e.Size > MaxTotalSize - declaredTotal)
      throw EZipError(Text("The entries of ") + fileName_ + Text(" declare more than ") + Num(uint64_t(MaxTotalSize)) +
                      Text(" bytes."));
    declaredTotal += e.Size;
    String disk = e.ArchiveFileName;
    std::replace(disk.begin(), disk.end(), u'/', u'\\');
    e.DiskFileName = IncludeTrailingBackslash(outputPath_) + disk;
    entries_.push_back(std::move(e));
    at += size_t(kCentralSize) + nameLength + extraLength + commentLength;
  }
}

void TUnZipper::ReadLocalHeaders(TStream& archive) {
  const int64_t size = archive.GetSize();
  for (TZipFileEntry& e : entries_) {
    uint8_t h[kLocalSize];
    if (e.HeaderPosition > size - kLocalSize || !ReadAt(archive, e.HeaderPosition, h, kLocalSize))
      Corrupt(fileName_);
    // Flags from both headers are joined, so an entry is refused if either one marks it.
    const uint16_t flags = uint16_t(e.BitFlags | Get16(h + 6));
    if (flags & kFlagEncrypted) ItemError(e.ArchiveFileName, "encryption is not supported.");
    if (flags & kFlagPatch) ItemError(e.ArchiveFileName, "Patch sets are not supported.");
    if (e.CompressMethod != 0 && e.CompressMethod != 8)
      throw EZipError(Text("Unsupported compression format ") + Num(e.CompressMethod));
    // The copy loop for stored data counts on this: with fewer compressed bytes than Size it would
    // run out of input and never finish.
    if (e.CompressMethod == 0 && e.CompressedSize != e.Size) Corrupt(fileName_);
    // The name and extra lengths are taken from the local header because they may differ from
    // those in the central directory.
    e.DataPosition = e.HeaderPosition + kLocalSize + Get16(h + 26) + Get16(h + 28);
    if (e.DataPosition > size || e.CompressedSize > size - e.DataPosition) Corrupt(fileName_);
  }
  // Entries sharing their data are how overlap bombs multiply a small file.
  std::vector<const TZipFileEntry*> byPosition;
  // The pointers stay valid because entries_ is not changed while they are in use.
  byPosition.reserve(entries_.size());
  for (const TZipFileEntry& e : entries_) byPosition.push_back(&e);
  std::sort(byPosition.begin(), byPosition.end(),
            [](const TZipFileEntry* a, const TZipFileEntry* b) { return a->HeaderPosition < b->HeaderPosition; });
  // In sorted order, comparing neighbours is enough. Data that starts at 40 and is 100 bytes long
  // ends at 140, so a next header at 120 is an overlap. Two entries with the same header fail as
  // well.
  for (size_t i = 1; i < byPosition.size(); ++i)
    if (byPosition[i - 1]->DataPosition + byPosition[i - 1]->CompressedSize > byPosition[i]->HeaderPosition)
      Corrupt(fileName_);
}

// Checks each growing prefix below the output folder: for "a\b.txt" first the folder a, then the
// file itself. The output folder is not checked. It runs before each entry, so it also sees what
// earlier entries created.
void TUnZipper::CheckNoLinks(const TZipFileEntry& entry) const {
  const String base = IncludeTrailingBackslash(outputPath_);
  const String& full = entry.DiskFileName;
  size_t at = base.size();
  while (at < full.size()) {
    size_t next = full.find(u'\\', at);
    if (next == String::npos) next = full.size();
    const uint32_t a = FileAPIClass->GetFileAttributes(full.substr(0, next));
    if (a == win32::INVALID_FILE_ATTRIBUTES) return;  // nothing further exists yet
    if (a & win32::FILE_ATTRIBUTE_REPARSE_POINT)
      ItemError(entry.ArchiveFileName, "its output path passes through a symbolic link.");
    at = next + 1;
  }
}

void TUnZipper::ExtractEntry(TStream& archive, TZipFileEntry& e, std::vector<uint8_t>& in,
                             std::vector<uint8_t>& out) {
  CheckNoLinks(e);
  // A directory entry only creates its folder; its data, time and attributes are not used.
  if (e.IsDirectory()) {
    if (!ForceDirectories(ExcludeTrailingBackslash(e.DiskFileName)))
      throw EZipError(Text("Cannot create folder ") + e.DiskFileName);
    return;
  }
  TRef<TStream> output;
  const String folder = ExtractFilePathEx(e.DiskFileName, false);
  if (!folder.empty() && !ForceDirectories(folder)) throw EZipError(Text("Cannot create folder ") + folder);
  // The hook may supply the stream; if it is unset or returns nil, a file is created, replacing
  // one of the same name.
  if (OnCreateOutput) output = OnCreateOutput(e.DiskFileName);
  if (!output)
    output = MakeRef<TFileStream>(e.DiskFileName, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, win32::CREATE_ALWAYS);

  try {
    WriteEntryData(archive, e, *output, in, out);
  } catch (...) {
    // A file whose data failed its checks is not left looking extracted.
    output.Reset();
    // The stream is released first, since a file still open without sharing could not be deleted.
    FileAPIClass->DeleteFile(e.DiskFileName);
    throw;
  }

  // Set after the last write, which would otherwise move the time again. A hook's stream that is
  // not a file stream gets no time.
  if (auto* file = dynamic_cast<TFileStream*>(output.Get())) {
    const win32::FILETIME t = DosToFileTime(e.DosDate, e.DosTime);
    win32::SetFileTime(file->Handle(), nullptr, nullptr, &t);
  }
  // Our reference goes before the attributes are set, so read-only arrives only when writing is
  // over.
  output.Reset();
  const uint32_t attributes = e.WindowsAttributes();
  if (attributes != 0) FileAPIClass->SetFileAttributes(e.DiskFileName, attributes);
}

void TUnZipper::WriteEntryData(TStream& archive, const TZipFileEntry& e, TStream& output,
                               std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  archive.SetPosition(e.DataPosition);
  int64_t inLeft = e.CompressedSize;
  int64_t outLeft = e.Size;
  uLong crc = crc32(0, nullptr, 0);
  // The checksum covers the unpacked bytes, which is what the entry's CRC32 describes.
  auto emit = [&](const uint8_t* data, int32_t count) {
    crc = crc32(crc, data, uInt(count));
    if (output.Write(data, count) != count) throw EStreamWriteError();
  };
  // Overwrites the input buffer from its start, so it may be called only when the previous bytes
  // are used up. Returns 0 once the entry's input is spent; an archive that ends earlier is
  // corrupt.
  auto fill = [&]() -> int32_t {
    const int32_t want = int32_t(std::min<int64_t>(inLeft, kBufferSize));
    const int32_t got = want > 0 ? archive.Read(in.data(), want) : 0;
    if (want > 0 && got <= 0) Corrupt(fileName_);
    inLeft -= got;
    return got;
  };

  if (e.CompressMethod == 0) {
    while (outLeft > 0) {
      const int32_t got = fill();
      emit(in.data(), got);
      outLeft -= got;
    }
  } else {
    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    // Negative window bits select raw deflate data, as ZIP entries carry no zlib header or
    // trailer.
    ZCheck(inflateInit2(&z, -MAX_WBITS));
    try {
      int result = Z_OK;
      while (result != Z_STREAM_END) {
        if (z.avail_in == 0 && inLeft > 0) {
          z.avail_in = uInt(fill());
          z.next_in = in.data();
        }
        // Output is capped at the declared size; one spare byte shows data
        // that runs past it.
        const int32_t room = int32_t(std::min<int64_t>(outLeft, kBufferSize)) + (outLeft < kBufferSize ? 1 : 0);
        z.next_out = out.data();
        z.avail_out = uInt(room);
        const uInt availIn = z.avail_in;
        result = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR alone only means no progress was possible; it is fatal here when no input
        // remains to be supplied.
        if (result == Z_BUF_ERROR && inLeft == 0 && z.avail_in == availIn) Corrupt(fileName_);  // cut short
        if (result != Z_BUF_ERROR) ZCheckInflate(result);
        const int32_t produced = room - int32_t(z.avail_out);
        // Tested before emit, so surplus bytes are not written.
        if (produced > outLeft) Corrupt(fileName_);  // more than declared
        emit(out.data(), produced);
        outLeft -= produced;
      }
    } catch (...) {
      // Frees zlib's state on the failing path too, then lets ExtractEntry delete the output.
      inflateEnd(&z);
      throw;
    }
    inflateEnd(&z);
    // The stream ended before delivering the declared size.
    if (outLeft != 0) Corrupt(fileName_);
  }
  if (uint32_t(crc) != e.CRC32)
    throw EZipError(Text("Invalid CRC checksum while unzipping ") + e.ArchiveFileName + u".");
}

void TUnZipper::UnZipAllFiles() {
  busy_ = true;
  // Clears the flag on every way out, exceptions included; otherwise the setters would stay
  // blocked after a failed run.
  struct TBusy {
    bool& flag;
    ~TBusy() { flag = false; }
  } busy{busy_};
  TRef<TStream> archive;
  if (OnOpenArchive) archive = OnOpenArchive();
  if (!archive)
    archive = MakeRef<TFileStream>(fileName_, win32::GENERIC_READ, win32::FILE_SHARE_READ, win32::OPEN_EXISTING);
  ReadDirectory(*archive);
  ReadLocalHeaders(*archive);
  std::vector<uint8_t> in(kBufferSize), out(kBufferSize + 1);
  // The first failing entry ends the run; files extracted before it stay on disk.
  for (TZipFileEntry& e : entries_) ExtractEntry(*archive, e, in, out);
}
