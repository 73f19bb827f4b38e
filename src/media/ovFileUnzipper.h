// Extraction of a whole ZIP archive into a folder through the program's own
// file streams.
#pragma once

#include "foundation/SysObj.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

class TFileUnzipper : public TRefObject {
 public:
  // Read instead of opening the archive file when set.
  TRef<TStream> ArchiveStream;

  // ArchiveStream when set, else the existing file opened for reading
  // (shared for reading). File errors pass unchanged.
  virtual TRef<TStream> OpenArchiveStream(const String& fileName);
  // The archive's stream for the reader.
  TRef<TStream> OpenInput(const String& fileName);
  // A new, empty file for one entry, not shared, in a folder made when
  // missing. The reader has already checked that the name is safe.
  TRef<TStream> CreateOutput(const String& fileName);

  void Dispose() override;
};

// Extracts every entry of the archive zipFileName into outputFolder
// through unzipper's streams. Errors (EZipError, file errors) propagate;
// files written before the failure stay.
void UnzipArchive(TFileUnzipper* unzipper, const String& zipFileName, const String& outputFolder);
