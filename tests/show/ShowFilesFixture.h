// A temporary folder for the show-file tests, named both ways: Linux paths
// to build fixtures with, Windows paths ("Z:\...") to hand to the program.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "foundation/ovString.h"
#include "platform/win32/winPaths.h"

namespace showfiles_test {

class ShowTempDir {
 public:
  ShowTempDir() {
    char name[] = "/tmp/ov-showfiles-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    win32::ClearFolderCache();
  }
  ~ShowTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ShowTempDir(const ShowTempDir&) = delete;
  ShowTempDir& operator=(const ShowTempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Linux(const std::string& rel) const { return rel.empty() ? path_ : path_ + "/" + rel; }
  // The Windows form of a path inside the folder ("" for the folder).
  String Win(const std::string& rel = "") const { return win32::LinuxToWinPath(Linux(rel)); }

  // Writes a file, making its folders.
  void Write(const std::string& rel, const std::string& bytes) const {
    const std::filesystem::path p = Linux(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << bytes;
  }
  void Symlink(const std::string& target, const std::string& rel) const {
    const std::filesystem::path p = Linux(rel);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
  }
  // Every path under the folder, relative, for "nothing was written" checks.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path_))
      names.insert(std::filesystem::relative(e.path(), path_).string());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace showfiles_test
