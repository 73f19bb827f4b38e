// zip-extract ZIP DIR
//
// Extracts every entry of a ZIP archive into DIR (made when missing) with
// the player's own reader, as the player unpacks its libraries. Exit status:
// 0 extracted, 1 usage, 2 the archive is refused or a file cannot be written
// (the reason on standard error).
#include <cstdio>
#include <exception>
#include <filesystem>

#include "foundation/SysObj.h"
#include "media/ovFileUnzipper.h"
#include "platform/win32/winPaths.h"

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip-extract ZIP DIR\n");
    return 1;
  }
  try {
    const String zip = win32::LinuxToWinPath(std::filesystem::absolute(argv[1]).string());
    const String dir = win32::LinuxToWinPath(std::filesystem::absolute(argv[2]).string());
    TRef<TFileUnzipper> unzipper = MakeRef<TFileUnzipper>();
    UnzipArchive(unzipper.Get(), zip, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zip-extract: %s\n", e.what());
    return 2;
  }
  return 0;
}
