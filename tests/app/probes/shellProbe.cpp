// A program the shell tests start: writes its arguments and its working
// folder to the file named by OV_SHELL_PROBE_OUT, one item a line ("arg="
// and "cwd="), through a temporary file renamed into place so that a reader
// never sees half a record.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("OV_SHELL_PROBE_OUT");
  if (!out) return 2;
  std::string record;
  for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
  char cwd[4096];
  record += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  const std::string temp = std::string(out) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return 3;
  std::fwrite(record.data(), 1, record.size(), f);
  std::fclose(f);
  return std::rename(temp.c_str(), out) == 0 ? 0 : 4;
}
