// The developer tools keep the terminal for their own results: the system's
// log reaches standard error only when "--log" is among the arguments.
#pragma once

#include <cstring>

#include "foundation/udLog.h"

namespace toollog {

// Takes every "--log" out of the arguments (argc and argv are updated, so
// the tool parses the rest as before) and, when there was one, makes a log
// on standard error current.
inline void TakeLogSwitch(int& argc, char** argv) {
  int kept = 0;
  bool asked = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--log") == 0)
      asked = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (asked) SetCurrentLog(MakeRef<TStdLog>());
}

}  // namespace toollog
