// show-pack FOLDER OUT [--host F] [--trailer A|B] [--method N] [--allowmodify]
//
// Packs every file under FOLDER into an appended-show container written to
// OUT: the bytes of the host F (a program, say) first, then the entries,
// the raw-deflated structure document and the trailer. Entries are named by
// their path under FOLDER with backslashes; method 0 stores them, 1 deflates
// them, 2 enciphers them with the container key. Trailer A (the default)
// ends the file with the magic, B adds the block's length. Exit status: 0
// written, 1 usage, 2 a file cannot be read or written.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/SysObj.h"
#include "show/ovVekUnpack.h"

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::string& bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  std::ifstream f(path, std::ios::binary);
  if (ec || !f) return false;
  bytes.resize(static_cast<size_t>(size));
  f.read(bytes.data(), static_cast<std::streamsize>(size));
  return f.gcount() == static_cast<std::streamsize>(size);
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END ? out : std::string();
}

std::string Le64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}

int Usage() {
  std::fprintf(stderr, "usage: show-pack FOLDER OUT [--host F] [--trailer A|B] [--method N] [--allowmodify]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 3) return Usage();
  const fs::path folder = argv[1];
  const fs::path out = argv[2];
  std::string host;
  fs::path hostPath;
  char trailer = 'A';
  int method = 0;
  bool allowModify = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      hostPath = argv[++i];
      if (!ReadFile(hostPath, host)) {
        std::fprintf(stderr, "show-pack: cannot read %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--trailer" && i + 1 < argc) {
      const std::string t = argv[++i];
      if (t != "A" && t != "B") return Usage();
      trailer = t[0];
    } else if (a == "--method" && i + 1 < argc) {
      method = std::atoi(argv[++i]);
      if (method < 0 || method > 2) return Usage();
    } else if (a == "--allowmodify") {
      allowModify = true;
    } else {
      return Usage();
    }
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "show-pack: %s is not a folder\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  if (ec) {
    std::fprintf(stderr, "show-pack: cannot list %s\n", argv[1]);
    return 2;
  }
  std::sort(files.begin(), files.end());

  const std::string& key = ContainerKey();
  std::string block;
  std::string structure;
  const int64_t prefix = static_cast<int64_t>(host.size());
  for (const fs::path& file : files) {
    std::string data;
    if (!ReadFile(file, data)) {
      std::fprintf(stderr, "show-pack: cannot read %s\n", file.c_str());
      return 2;
    }
    std::string packed;
    if (method == 1) {
      packed = RawDeflate(data);
    } else if (method == 2) {
      packed = data;
      for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<char>(packed[i] ^ key[i % key.size()]);
    } else {
      packed = data;
    }
    std::string name = fs::relative(file, folder).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    structure += "[" + ToUTF8(EscapeEntryName(FromUTF8(name))) + "]\r\n";
    structure += "_ps=" + std::to_string(prefix + static_cast<int64_t>(block.size())) + "\r\n";
    structure += "_sz=" + std::to_string(packed.size()) + "\r\n";
    if (method != 0) structure += "_pm=" + std::to_string(method) + "\r\n";
    block += packed;
  }
  const int64_t s = prefix + static_cast<int64_t>(block.size());
  structure += "[$protection$]\r\nstrucpos=" + std::to_string(s) + "\r\n";
  structure += std::string("allowmodify=") + (allowModify ? "1" : "0") + "\r\nvekversion=1\r\n";
  block += RawDeflate(structure);
  if (trailer == 'A') {
    block += Le64(s) + ".dne";
  } else {
    block += Le64(s - prefix) + ".dne";
    const int64_t length = static_cast<int64_t>(block.size());
    block += Le64(length);
  }
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(host.data(), static_cast<std::streamsize>(host.size()));
  f.write(block.data(), static_cast<std::streamsize>(block.size()));
  f.close();
  if (!f) {
    std::fprintf(stderr, "show-pack: cannot write %s\n", argv[2]);
    return 2;
  }
  // A program as host stays runnable.
  if (!hostPath.empty()) fs::permissions(out, fs::status(hostPath).permissions(), ec);
  return 0;
}
