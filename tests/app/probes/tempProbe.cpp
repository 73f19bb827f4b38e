// A second process for the temporary-folder tests. Takes one temporary
// folder at start and prints "folder=<Linux path>"; then follows its input:
// "new" takes another folder and prints it, "exit" (or the end of the
// input) ends normally, which removes its folders. Killed, it leaves them.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/ovTempManager.h"
#include "foundation/SysObj.h"
#include "platform/win32/winPaths.h"

namespace {

void TakeFolder() {
  std::string linuxPath;
  win32::ResolvePath(GetUniqueTempName(false), linuxPath);
  std::printf("folder=%s\n", linuxPath.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  LeakReportDisabled = true;
  try {
    TakeFolder();
  } catch (const std::exception& e) {
    std::printf("error=%s\n", e.what());
    std::fflush(stdout);
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "new") TakeFolder();
    if (line == "exit") break;
  }
  return 0;
}
