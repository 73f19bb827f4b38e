// A scratch folder under /tmp for the tests of folder services, removed
// with everything in it (links removed, never followed) when the test ends.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/winPaths.h"

class TScratchFolder {
 public:
  TScratchFolder() {
    char pattern[] = "/tmp/vek-app-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // The Windows form ("Z:\tmp\...").
  String Win() const { return win32::LinuxToWinPath(path_); }
  String Win(const std::string& name) const { return win32::LinuxToWinPath(Path(name)); }

  std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    const std::string p = Path(name);
    std::ofstream(p, std::ios::binary) << content;
    chmod(p.c_str(), mode);
    return p;
  }
  std::string MakeFolder(const std::string& name, mode_t mode = 0755) const {
    const std::string p = Path(name);
    mkdir(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};
