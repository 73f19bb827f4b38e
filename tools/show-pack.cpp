// show-pack FOLDER OUT [--host F] [--trailer A|B] [--method N] [--allowmodify] [--asis]
//
// Packs every file under FOLDER into an appended-show container written to
// OUT: the bytes of the host F (a program, say) first, then the entries,
// the raw-deflated structure document and the trailer. Entries are named by
// their path under FOLDER with backslashes; method 0 stores them, 1 deflates
// them, 2 enciphers them with the container key. Trailer A (the default)
// ends the file with the magic, B adds the block's length. A top-level
// Project.vek without "minorversion" in its "Main" section is packed with
// "minorversion=34" added (the players refuse a packed show without a
// format version), and the tool says so on standard error; with --asis
// every file is packed as it is. Exit status: 0
// written, 1 usage, 2 a file cannot be read or written.
#include <zlib.h>

#include <algorithm>
#include <cctype>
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

// The players open a packed show only when its document's "Main" section
// names a format version ("minorversion" 33 or 34). A project document
// written without one gets "minorversion=34" as the first line of that
// section, in the document's own line ending. The text is 8-bit (ANSI or
// UTF-8); a document without a "Main" section is left as it is. True when
// the line was added.
bool AddFormatVersion(std::string& doc) {
  auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  auto trim = [](const std::string& t) {
    const size_t b = t.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    return t.substr(b, t.find_last_not_of(" \t\r") + 1 - b);
  };
  size_t at = doc.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  size_t headerEnd = std::string::npos;  // just past the "[Main]" line
  bool inMain = false;
  while (at < doc.size()) {
    size_t end = doc.find('\n', at);
    const size_t next = end == std::string::npos ? doc.size() : end + 1;
    const std::string line = trim(doc.substr(at, next - at - (end == std::string::npos ? 0 : 1)));
    if (!line.empty() && line.front() == '[') {
      if (inMain) break;
      inMain = lower(line) == "[main]";
      if (inMain) headerEnd = next;
    } else if (inMain && lower(trim(line.substr(0, line.find('=')))) == "minorversion" &&
               line.find('=') != std::string::npos) {
      return false;
    }
    at = next;
  }
  if (headerEnd == std::string::npos) return false;
  const bool crlf = headerEnd >= 2 && doc[headerEnd - 2] == '\r';
  std::string line = std::string("minorversion=34") + (crlf ? "\r\n" : "\n");
  if (headerEnd > 0 && doc[headerEnd - 1] != '\n') line.insert(0, crlf ? "\r\n" : "\n");
  doc.insert(headerEnd, line);
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: show-pack FOLDER OUT [--host F] [--trailer A|B] [--method N] [--allowmodify] [--asis]\n");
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
  bool asIs = false;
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
    } else if (a == "--asis") {
      asIs = true;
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
    if (!asIs && strcasecmp(fs::relative(file, folder, ec).generic_string().c_str(), "Project.vek") == 0 &&
        AddFormatVersion(data))
      std::fprintf(stderr, "show-pack: Project.vek has no \"minorversion\" in its \"Main\" section: packed with 34\n");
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
