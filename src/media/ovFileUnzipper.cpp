/*
 * Unpacks a zip archive into a folder by giving a TUnZipper two callbacks that get their streams
 * from a TFileUnzipper. The archive is read from ArchiveStream when one is set, else from the
 * named file.
 */
#include "media/ovFileUnzipper.h"

#include "foundation/udFileStream.h"
#include "foundation/udFileUtils.h"
#include "media/ovZipper_Lrk.h"
#include "platform/win32/winFiles.h"

TRef<TStream> TFileUnzipper::OpenArchiveStream(const String& fileName) {
  // A preset stream takes precedence and fileName is then ignored.
  if (ArchiveStream) return ArchiveStream;
  return MakeRef<TFileStream>(fileName, win32::GENERIC_READ, win32::FILE_SHARE_READ, win32::OPEN_EXISTING);
}

TRef<TStream> TFileUnzipper::OpenInput(const String& fileName) { return OpenArchiveStream(fileName); }

TRef<TStream> TFileUnzipper::CreateOutput(const String& fileName) {
  const String folder = ExtractFilePathEx(fileName, false);
  // The folder must exist first, since CREATE_ALWAYS creates the file but not its directories.
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
  // Created anew: an older, longer file of the same name must not keep its tail.
  return MakeRef<TFileStream>(fileName, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, win32::CREATE_ALWAYS);
}

void TFileUnzipper::Dispose() {
  ArchiveStream.Reset();
  TRefObject::Dispose();
}

void UnzipArchive(TFileUnzipper* unzipper, const String& zipFileName, const String& outputFolder) {
  TUnZipper reader;
  // The callbacks hold only the raw pointer, so this reference keeps the unzipper alive while they
  // run.
  TRef<TFileUnzipper> keep(unzipper);
  reader.OnOpenArchive = [unzipper, zipFileName]() { return unzipper->OpenInput(zipFileName); };
  reader.OnCreateOutput = [unzipper](const String& name) { return unzipper->CreateOutput(name); };
  reader.SetFileName(zipFileName);
  reader.SetOutputPath(outputFolder);
  reader.UnZipAllFiles();
}
