// Outside programs as picture oracles for the imaging tests: a temporary
// folder, programs started without a shell (posix_spawnp) with their output
// in files, PNM writing and reading.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace testing_imaging {

using Bytes = std::vector<uint8_t>;

// A fresh folder under /tmp, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/ov-imaging-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool Ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs argv[0] from PATH; standard output goes to stdoutFile (or /dev/null),
// standard error to /dev/null. True when it ran and exited with 0.
inline bool RunProgram(const std::vector<std::string>& args, const std::string& stdoutFile = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// True when name is an executable file in one of the PATH folders.
inline bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return false;
}

// cjpeg and djpeg, the libjpeg programs the JPEG tests compare with.
inline bool HaveJpegTools() { return HaveProgram("cjpeg") && HaveProgram("djpeg"); }

inline Bytes ReadFileBytes(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool WriteFileBytes(const std::string& name, const Bytes& bytes) {
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

// An 8-bit picture: channels 1 (grey) or 3 (red, green, blue), rows top first.
struct Picture {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Channels = 0;
  Bytes Pixels;
  uint8_t At(int32_t x, int32_t y, int32_t c) const {
    return Pixels[(static_cast<size_t>(y) * Width + x) * Channels + c];
  }
};

inline Bytes EncodePnm(const Picture& p) {
  const std::string header =
      (p.Channels == 1 ? "P5\n" : "P6\n") + std::to_string(p.Width) + " " + std::to_string(p.Height) + "\n255\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), p.Pixels.begin(), p.Pixels.end());
  return out;
}

// Reads binary P5 / P6 with a maximum of 255; false for anything else.
inline bool DecodePnm(const Bytes& data, Picture& p) {
  size_t pos = 0;
  auto token = [&](std::string& t) {
    t.clear();
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < data.size() && !isspace(data[pos])) t.push_back(static_cast<char>(data[pos++]));
    return !t.empty();
  };
  std::string magic, w, h, max;
  if (!token(magic) || !token(w) || !token(h) || !token(max)) return false;
  if ((magic != "P5" && magic != "P6") || max != "255") return false;
  ++pos;  // the single white-space character after the maximum
  p.Channels = magic == "P5" ? 1 : 3;
  p.Width = std::stoi(w);
  p.Height = std::stoi(h);
  const size_t n = static_cast<size_t>(p.Width) * p.Height * p.Channels;
  if (data.size() < pos + n) return false;
  p.Pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return true;
}

}  // namespace testing_imaging
