// doc-dump: prints a parsed document in its canonical written form, so that
// anyone can check what the reader made of a file without a window.
//
//   doc-dump [--format=NAME] FILE      FILE is a Linux path, or "-" for standard input
//
// The format is taken from --format, else from the file's extension, else
// the object-text document. Each format is one entry of kFormats: a reader
// from a stream and a writer of its canonical form (for JSON, which the
// program never writes, a listing of the tree: one item per line).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovIni.h"
#include "foundation/ovJSON.h"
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

// The rest of the stream, read in pieces (the size may be unknown).
std::string ReadRest(TStream* stream) {
  std::string bytes;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    const int32_t n = stream->ReadData(buffer, 0, static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
  }
  return bytes;
}

const char* JSONKindName(uint8_t kind) {
  static const char* const kNames[] = {"null", "boolean", "string", "integer", "float", "array", "object"};
  return kind < std::size(kNames) ? kNames[kind] : "?";
}

// Bytes with quote, backslash and control bytes escaped, so that each item
// stays on one line.
void AppendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 32) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
}

// One line per item: indentation by level, the name (or [index] in an
// array), the kind and the value as the tree keeps it.
void DumpJSONItem(const TJSONItem* item, const std::string& label, int level, std::string& out) {
  out.append(static_cast<size_t>(level) * 2, ' ');
  if (!label.empty()) out += label + ": ";
  const uint8_t kind = TJSONItem::GetKind(item);
  out += JSONKindName(kind);
  if (kind == jkString) {
    out += ' ';
    AppendQuoted(out, TJSONItem::GetBytes(item).View());
  } else if (kind != jkNull && kind < jkArray) {
    out += ' ';
    out += TJSONItem::GetBytes(item).View();
  }
  out += '\n';
  const TJSONList* list = TJSONItem::GetChildren(item);
  for (int32_t i = 0; i < TJSONList::GetCount(list); ++i) {
    std::string name(TJSONList::GetNameBytes(list, i).View());
    if (name.empty()) name = "[" + std::to_string(i) + "]";
    DumpJSONItem(TJSONList::GetItem(list, i), name, level + 1, out);
  }
}

// JSON has no writer in the program: the dump lists the tree it reads.
bool DumpJSON(TStream* stream, std::string& out) {
  TRef<TJSONItem> root = ParseJSON(std::string_view(ReadRest(stream)));
  if (!root) return false;
  DumpJSONItem(root.Get(), std::string(), 0, out);
  return true;
}

const TDumpFormat kFormats[] = {
    {"ini", {".ini", ".txt", ".vek", ".ovt"}, DumpObjectText},
    {"json", {".json"}, DumpJSON},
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
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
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
