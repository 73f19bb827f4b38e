// doc-dump: prints a parsed document in its canonical written form, so that
// anyone can check what the reader made of a file without a window.
//
//   doc-dump [--format=NAME] FILE      FILE is a Linux path, or "-" for standard input
//
// The format is taken from --format, else from the file's extension, else
// the object-text document. Each format is one entry of kFormats: a reader
// from a stream and a writer of its canonical form.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "platform/win32/winPaths.h"

namespace {

struct TDumpFormat {
  const char* Name;
  // Extensions (lower case, with the dot) that select the format.
  std::vector<std::string_view> Extensions;
  // Reads the document from the stream; false when it cannot be read.
  bool (*Dump)(TStream* stream, std::string& out);
};

bool DumpObjectText(TStream* stream, std::string& out) {
  auto doc = MakeRef<TIniFile>();
  if (!doc->LoadFromStream(stream)) return false;
  out = TIniFile::SaveToText(doc.Get());
  return true;
}

const TDumpFormat kFormats[] = {
    {"ini", {".ini", ".txt", ".vek", ".ovt"}, DumpObjectText},
};

const TDumpFormat* FormatByName(std::string_view name) {
  for (const TDumpFormat& f : kFormats)
    if (name == f.Name) return &f;
  return nullptr;
}

const TDumpFormat* FormatForFile(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const TDumpFormat& f : kFormats)
      for (std::string_view e : f.Extensions)
        if (ext == e) return &f;
  }
  return &kFormats[0];
}

// Opens the input: standard input for "-", else the file through the
// program's stream hook (which takes Windows paths).
TRef<TStream> OpenInput(const std::string& path) {
  if (path == "-") {
    std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto stream = MakeRef<TMemoryStream>();
    stream->WriteData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                      0, static_cast<int32_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
  }
  return ovStream::ReadFile(win32::LinuxToWinPath(path));
}

int Usage() {
  std::fprintf(stderr, "usage: doc-dump [--format=NAME] FILE|-\nformats:");
  for (const TDumpFormat& f : kFormats) std::fprintf(stderr, " %s", f.Name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const TDumpFormat* format = nullptr;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--format=", 0) == 0) {
      format = FormatByName(arg.substr(9));
      if (!format) return Usage();
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty()) return Usage();
  if (!format) format = FormatForFile(path);

  try {
    TRef<TStream> stream = OpenInput(path);
    if (!stream) {
      std::fprintf(stderr, "doc-dump: cannot open %s\n", path.c_str());
      return 1;
    }
    std::string out;
    if (!format->Dump(stream.Get(), out)) {
      std::fprintf(stderr, "doc-dump: %s is not a readable %s document\n", path.c_str(), format->Name);
      return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "doc-dump: %s\n", e.what());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
