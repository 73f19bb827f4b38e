// collide-names [--count N] [--plain]
//
// Prints N names (default 65535, at most 1048576), one a line, that all
// share one value of ByteStringHash, the unkeyed case-insensitive hash of
// object-text names: the section and entry names of a hostile document or
// show, for checking that such names cost no more than ordinary ones. With
// --plain, ordinary names of the same length instead. The names are lower-case
// letters and digits and the same on every run. Exit status: 0 printed,
// 1 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/CollidingNames.h"

int main(int argc, char** argv) {
  long count = 65535;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      char* end = nullptr;
      count = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || count < 1 || count > (1L << 20)) count = -1;
    } else if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
    } else {
      count = -1;
    }
    if (count < 0) {
      std::fprintf(stderr, "usage: collide-names [--count N] [--plain]   (1 <= N <= 1048576)\n");
      return 1;
    }
  }
  const size_t n = static_cast<size_t>(count);
  const std::vector<std::string> names =
      plain ? testing_collisions::OrdinaryDocumentNames(n) : testing_collisions::CollidingDocumentNames(n);
  std::string out;
  for (const std::string& name : names) out += name + '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
