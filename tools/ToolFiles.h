// Input and output files of the developer tools: a whole input file read
// with a plain reason when it cannot be (missing, a folder, unreadable), and
// an output folder made when it does not exist yet.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace toolfiles {

// Reads the file name whole into bytes. False with why ("... is a folder",
// "cannot read ...: <reason>") when it cannot.
inline bool ReadInputFile(const std::string& name, std::string& bytes, std::string& why) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    why = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    why = name + " is a folder, not a file";
    return false;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    why = "cannot read " + name;
    return false;
  }
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    why = "cannot read " + name + ": " + e.what();
    return false;
  }
  if (in.bad()) {
    why = "cannot read " + name;
    return false;
  }
  return true;
}

// Makes the folder dir with its missing parents. False with why when it
// cannot, or when dir names something that is not a folder.
inline bool MakeOutputFolder(const std::string& dir, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (std::filesystem::is_directory(dir)) return true;
  why = "cannot make the folder " + dir + (ec ? ": " + ec.message() : std::string(": a file is in the way"));
  return false;
}

}  // namespace toolfiles
