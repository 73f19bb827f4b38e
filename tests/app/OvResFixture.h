// Resource containers for tests, written by tools/ovres-pack itself (its
// path comes from the build as OV_OVRES_PACK), and a per-test scratch
// folder.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace testing_ovres {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline Bytes BytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("ovres-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the packer with args; its exit code (-1 when it could not run).
inline int RunPacker(const std::vector<std::string>& args) {
  std::vector<std::string> all{OV_OVRES_PACK};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, OV_OVRES_PACK, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct PackEntry {
  std::string Type;
  std::string Name;
  Bytes Data;
  std::string FileName = "data.bin";  // the extension matters for ".ico" groups
};

// The container the packer writes for the entries, in their order.
inline Bytes PackEntries(const std::vector<PackEntry>& entries) {
  ScratchFolder scratch;
  std::vector<std::string> args{(scratch.Path() / "out.ovres").string(), "--entries"};
  for (size_t i = 0; i < entries.size(); ++i) {
    const fs::path file = scratch.Path() / std::to_string(i) / entries[i].FileName;
    WriteFileBytes(file, entries[i].Data);
    args.insert(args.end(), {entries[i].Type, entries[i].Name, file.string()});
  }
  EXPECT_EQ(RunPacker(args), 0);
  return ReadFileBytes(scratch.Path() / "out.ovres");
}

// The container the packer writes for a folder.
inline Bytes PackFolder(const fs::path& folder) {
  ScratchFolder scratch;
  EXPECT_EQ(RunPacker({(scratch.Path() / "out.ovres").string(), folder.string()}), 0);
  return ReadFileBytes(scratch.Path() / "out.ovres");
}

}  // namespace testing_ovres
