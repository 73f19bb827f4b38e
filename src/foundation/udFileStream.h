// Streams over operating-system files and over the program's own data
// resources, the openers by name, and the providers of ovStream::ReadFile
// and ovStream::WriteFile that this module installs at start-up.
//
// Names are Windows paths (see udFileUtils.h). A name beginning with "RES:"
// (any letter case) opens a data resource built into the program instead of
// a file: "RES:VODOZAVIZ.zip" opens the resource VODOZAVIZ.
#pragma once

#include <cstdint>

#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "foundation/udFileUtils.h"

// A stream over one open file, or closed (Handle() == -1).
//
// The handle functions raise EFileError descendants; every stream operation
// turns them into its stream error (see each operation) carrying the file
// error's message; any other failure becomes the same stream error with its
// default message. The handle stays as it was. Operations other than Clear,
// CopyFrom, Close and Dispose on a closed stream reach the system with the
// handle -1 and fail that way.
class TFileStream : public TStream {
 public:
  // A closed stream.
  TFileStream() = default;
  // Opens at once; EFileOpenError passes to the caller unchanged.
  TFileStream(const String& name, uint32_t access, uint8_t share, uint8_t disposition);

  // Closes the current file, then opens name. On EFileOpenError (which
  // passes unchanged) the stream is left closed.
  void Open(const String& name, uint32_t access, uint8_t share, uint8_t disposition);
  // Closes the file when one is open. A failing close raises
  // EFileAccessError and leaves the stream as it was.
  void Close();

  TFileHandle Handle() const { return handle_; }
  uint32_t Access() const { return access_; }
  uint8_t ShareMode() const { return shareMode_; }
  // The name the file was opened with; empty when closed.
  const String& FileName() const { return fileName_; }

  // EStreamError.
  int64_t GetPosition() override;
  // A position beyond the end is allowed. EStreamSeekError.
  void SetPosition(int64_t position) override;
  // EStreamError.
  int64_t GetSize() override;
  // The position stays (it may then lie beyond the end). EStreamError.
  void SetSize(int64_t size) override;
  // When open: empty file, position 0. EStreamError.
  void Clear() override;
  // Copies up to count bytes from the source's position on, through one
  // buffer: 32 KiB for up to 1 MiB, else min(amount, 8 MiB) (an unknown
  // source size counts as 1 MiB + 1). Returns the bytes read from the
  // source; 0 when no file is open. A write that takes fewer bytes than
  // were read raises EStreamWriteError.
  int64_t CopyFrom(TStream* source, int64_t count) override;
  // The count is cut at the end of the buffer (offset + count stays inside
  // it; a negative offset counts as 0). EStreamReadError.
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override;
  // The same cut as ReadData. EStreamWriteError.
  int32_t WriteData(std::span<const uint8_t> buffer, int32_t offset, int32_t count) override;
  void Dispose() override;

 private:
  friend bool SaveStreamToFile(TStream* source, const String& name);

  TFileHandle handle_ = -1;
  uint32_t access_ = 0;
  uint8_t shareMode_ = 0;
  String fileName_;
};

// A memory stream holding a copy of one data resource of the program.
class TResourceStream : public TMemoryStream {};

// The file for reading (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING); nil
// when it does not exist or cannot be opened.
TRef<TFileStream> OpenFileStreamRead(const String& name);
// The file for reading and writing with FILE_SHARE_READ, recreated empty
// when recreate is true, else opened or created with its content kept; the
// position is 0. Nil when it cannot be opened.
TRef<TFileStream> OpenFileStreamWrite(const String& name, bool recreate);
// A copy of the program's resource name of type resourceType ("RCDATA" for
// data resources), positioned at 0. Nil when it is missing or empty.
TRef<TResourceStream> OpenResourceStream(StringView name, StringView resourceType = u"RCDATA");
// The provider of ovStream::ReadFile: a name beginning with "RES:" (compared
// by case folding) opens the data resource named by the text after the
// prefix up to the name's first "."; any other name OpenFileStreamRead.
TRef<TStream> OpenReadStream(const String& name);
// The provider of ovStream::WriteFile: OpenFileStreamWrite.
TRef<TStream> OpenWriteStream(const String& name, bool recreate);

// Writes the whole of source (its position is restored) into the file name.
// The bytes go to a temporary file beside it that replaces the file only
// when complete, so a failure leaves the old file as it was and no partial
// file behind. False on any error (also for a nil source).
bool SaveStreamToFile(TStream* source, const String& name);
