// A second process for the single-instance tests. Prints "another=0|1" and
// "lock=<path>" at start, "another=0|1" again for every line read, and ends
// when its input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/SysObj.h"
#include "foundation/udScreenSaverUtils.h"

int main() {
  LeakReportDisabled = true;
  std::printf("another=%d\nlock=%s\n", IsAnotherInstanceRunning() ? 1 : 0, InstanceLockPath().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::printf("another=%d\n", IsAnotherInstanceRunning() ? 1 : 0);
    std::fflush(stdout);
  }
  return 0;
}
