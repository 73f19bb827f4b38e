// The reader of a show appended to a file (usually the player program):
// the trailer at the end of the file, the raw-deflated structure document
// listing every packed file with its position, size and pack method, the
// check that the block stands where the structure says, and read streams
// of single entries.
//
// Layout (little-endian): the file ends either with [StructureOffset:8]
// ".dne" (trailer A: the block starts at 0) or with [StructureOffset:8]
// ".dne" [BlockLength:8] (trailer B: the block starts BlockLength bytes
// before the end of the magic). The structure runs from StructureOffset
// (counted from the block's start) to the trailer.
//
// Everything read from the file is checked in 64-bit arithmetic before it
// is used: a trailer whose offsets lie outside the file is damaged, the
// structure is inflated to at most kMaxStructureSize bytes and must have
// the shape its entries need (StructureShapeAllowed) before a document is
// built from it, a deflated entry is inflated to at most
// MaxEntryInflateSize(); an entry that cannot be read gives nil (logged)
// instead of an exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/SysObj.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "foundation/udFileStream.h"

// Pack methods of an entry. Any other value stores the entry as it is, like
// 0.
constexpr int32_t kPackStored = 0;
constexpr int32_t kPackDeflate = 1;
constexpr int32_t kPackCipher = 2;

// The structure document: a section per entry, the "$protection$" section
// and whatever other lists a show carries (its libraries, say). At most
// kMaxContainerEntries sections (the "$protection$" section besides) and
// kMaxStructureLines lines in all, shared freely between the sections,
// every line at most kMaxStructureLineBytes bytes, and kMaxStructureSize
// bytes in all. Every line becomes a node of the document, so the line
// count bounds its memory: a line costs about 140 bytes with its place in
// its section's tables, a section's header about 200 more. The lines are
// what the most entries take, each a header, three keys and a blank line:
// a structure at either bound holds about 45 MB (the most lines) to 70 MB
// (the most sections).
constexpr int64_t kMaxStructureSize = int64_t(16) << 20;
constexpr int32_t kMaxContainerEntries = 65536;
constexpr int64_t kMaxStructureLines = 5 * (int64_t{kMaxContainerEntries} + 1);
constexpr int32_t kMaxStructureLineBytes = 4096;

// True when the structure text keeps within the bounds above; counted over
// its lines (CR LF, LF or CR ended) before any document is built.
bool StructureShapeAllowed(std::string_view text);

// The container key handed to the cipher stream (a setting; the built-in
// default is 32 upper-case hexadecimal characters). Set before containers
// are opened.
std::string& ContainerKey();
const std::string& DefaultContainerKey();
// The largest inflated entry (a setting; 1 GiB by default). Entries are
// inflated into memory, so the memory stream's own limit applies as well.
int64_t& MaxEntryInflateSize();

// "[" to "<", "]" to ">", characters below 32 to "#" and two upper-case
// hexadecimal digits; everything else unchanged.
String EscapeEntryName(StringView name);

// The structure document.
class TUnpackStruc : public TRefObject {
 public:
  TRef<TIniFile> Document;
  // The section of the escaped name, nil when there is none.
  TIniList* FindEntry(StringView name) const;
};

class TVekUnpack : public TRefObject {
 public:
  // Opens the container and reads its structure; see IsOpen and ErrorText.
  explicit TVekUnpack(const String& fileName);

  TRef<TFileStream> FileStream;
  int64_t TrailerEnd = 0;
  int64_t Shift = 0;
  TRef<TUnpackStruc> Structure;
  String FileName;
  String Version;
  // Why opening failed; empty when the file has no trailer.
  String ErrorText;
  std::string Key;

  bool IsOpen() const { return static_cast<bool>(FileStream); }
  void Close();
  // False when not open, when the name has no section, or when its "_ps" or
  // "_sz" is missing, not a number or negative; position includes Shift.
  // method is "_pm" as written, 0 when absent or not a number.
  bool GetEntryInfo(StringView name, int64_t& position, int64_t& size, int32_t& method) const;
  // A new read stream on the container file for one entry reader; nil when
  // closed or when the file cannot be opened.
  TRef<TStream> OpenContainerStream() const;
  // An entry of the structure's kind read through FileStream.
  TRef<TStream> OpenEntry(int64_t position, int64_t size, int32_t method);
  // GetEntryInfo, then the entry through its own container stream; nil when
  // the entry is missing or cannot be read.
  TRef<TStream> OpenNamedEntry(StringView name) const;

  void Dispose() override;

 private:
  bool ReadStructure();
};

// The read stream of one entry of stream: the window [position, position +
// size), inflated completely into memory (method 1, at most inflateLimit
// bytes; -1: MaxEntryInflateSize()), deciphered with key (method 2) or as
// it is (any other method, 0 normally). Nil when the stream is nil or the
// entry cannot be read (window outside the stream, damaged or oversized
// deflate data); the failure is logged.
TRef<TStream> OpenPackedEntry(TRef<TStream> stream, int64_t position, int64_t size, int32_t method, bool ownsStream,
                              const std::string& key, int64_t inflateLimit = -1);

// Whether the file carries a show; its version when it does.
bool ProbeExecutableShow(const String& fileName, String& version);
