// A reader of PKZIP archives (with the Zip64 extensions) that extracts
// every entry into an output folder. Only extraction exists: the program
// never writes archives.
//
// The archive is untrusted: before anything is written, the whole central
// directory and every local header are read and checked (counts and
// offsets against the archive's size, entry names, encryption, methods,
// overlapping entries, the sum of the declared sizes). Entry names come
// from the central directory; a name that is empty, absolute, a drive or
// network root, holds a ".." component or a NUL is refused. Outputs are
// created anew (never appended to a stale file) and never written through
// a symbolic link below the output folder; entries that hold links become
// plain files with the link's text. Each entry stops at its declared size,
// and stored entries are checked against their CRC-32 like deflated ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

// Every failure of the archive itself; file-system failures pass as their
// own errors.
class EZipError : public Exception {
 public:
  explicit EZipError(String message) : Exception(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EZipError"; }
};

// One entry as the central directory describes it.
struct TZipFileEntry {
  // The stored name with "/" separators (a "\" in the archive becomes "/").
  String ArchiveFileName;
  // The output name: output path, backslash, name with "\" separators.
  String DiskFileName;
  int64_t Size = 0;
  int64_t CompressedSize = 0;
  uint32_t CRC32 = 0;
  int64_t HeaderPosition = 0;
  // Start of the entry's data, from its local header.
  int64_t DataPosition = 0;
  uint16_t BitFlags = 0;
  uint16_t CompressMethod = 0;
  uint16_t DosDate = 0;
  uint16_t DosTime = 0;
  // Host system: high byte of "version made by".
  uint8_t OS = 0;
  // External attributes (FAT bits low, Unix mode in the high half).
  uint32_t Attributes = 0;

  bool IsDirectory() const;
  // Windows file attributes for the entry's host system and mode.
  uint32_t WindowsAttributes() const;
};

class TUnZipper {
 public:
  static constexpr int32_t kBufferSize = 16384;
  // Default cap of the sum of all declared sizes: beyond any archive the
  // program carries, far below what an overlap bomb declares.
  static constexpr int64_t kDefaultMaxTotalSize = int64_t(8) << 30;

  // Answers the archive stream; empty or nil: the reader opens the file.
  std::function<TRef<TStream>()> OnOpenArchive;
  // Answers the output stream of one file (its folder exists, the name is
  // safe); empty or nil: the reader creates the file itself.
  std::function<TRef<TStream>(const String& fileName)> OnCreateOutput;
  // Cap of the sum of the entries' declared sizes.
  int64_t MaxTotalSize = kDefaultMaxTotalSize;

  // Both raise "Changing output file name is not allowed while (un)zipping."
  // during an extraction.
  void SetFileName(const String& name);
  void SetOutputPath(const String& path);
  const String& FileName() const { return fileName_; }
  const String& OutputPath() const { return outputPath_; }

  // Checks the whole archive, then extracts every entry. EZipError for the
  // archive's faults; files written before a later failure stay.
  void UnZipAllFiles();

  // The entries of the last extraction, in central-directory order.
  const std::vector<TZipFileEntry>& Entries() const { return entries_; }

 private:
  void ReadDirectory(TStream& archive);
  void ReadLocalHeaders(TStream& archive);
  void ExtractEntry(TStream& archive, TZipFileEntry& entry, std::vector<uint8_t>& in,
                    std::vector<uint8_t>& out);
  // Copies or inflates the entry's data into output, checking size and CRC.
  void WriteEntryData(TStream& archive, const TZipFileEntry& entry, TStream& output, std::vector<uint8_t>& in,
                      std::vector<uint8_t>& out);
  // Raises unless no component of the entry's output below the output path
  // is a symbolic link.
  void CheckNoLinks(const TZipFileEntry& entry) const;

  String fileName_;
  String outputPath_;
  bool busy_ = false;
  std::vector<TZipFileEntry> entries_;
};
