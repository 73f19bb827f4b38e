// ovres-pack: writes a resource container (".ovres") for the build and for
// test fixtures.
//
//   ovres-pack OUTPUT FOLDER
//       Every subfolder of FOLDER is a resource type, every file in it one
//       resource. The type is the folder's name upper-cased ("rcdata" gives
//       "RCDATA"), except "icogrp" and "icon", which are written in lower
//       case as the readers name them; the resource name is the file name
//       without its extension, upper-cased as Windows resource names are.
//       Files directly in FOLDER (a README) are not resources.
//   ovres-pack OUTPUT --entries TYPE NAME FILE [TYPE NAME FILE]...
//       Resources given one by one; types and names are taken unchanged.
//
// An ".ico" file given as an "icogrp" resource is split as a resource
// compiler splits it: each image becomes an "icon" resource named by a new
// decimal identifier, and the group resource lists them.
//
// Paths are Linux paths. The container is written to OUTPUT.tmp and renamed,
// so a failed run leaves no half-written container behind. Before writing,
// the directory is read back and every name is checked to come out as it
// went in: a name that the object-text lines cannot carry (an "=", a line
// end, a leading ";") is refused with an error instead of being lost.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/ovIni.h"
#include "foundation/ovNumeric.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"
#include "platform/win32/winResources.h"

namespace fs = std::filesystem;

namespace {

struct TPackEntry {
  String Type;
  String Name;
  std::vector<uint8_t> Data;
};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read " + path.string());
  return data;
}

String UpperCased(StringView s) {
  String r(s);
  for (char16_t& c : r) c = SimpleUpperCase(c);
  return r;
}

bool IsIconType(StringView type) { return SameTextFolded(type, u"icon"); }
bool IsIconGroupType(StringView type) { return SameTextFolded(type, u"icogrp"); }

uint16_t Get16(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
uint32_t Get32(const std::vector<uint8_t>& d, size_t at) {
  return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
         (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
void Put16(std::vector<uint8_t>& d, uint32_t v) {
  d.push_back(static_cast<uint8_t>(v));
  d.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& d, uint32_t v) {
  Put16(d, v & 0xFFFF);
  Put16(d, v >> 16);
}

// Splits an ".ico" file into icon resources (appended to entries) and
// returns the icon-group data that lists them. nextId is the identifier of
// the first new icon.
std::vector<uint8_t> SplitIcoFile(const std::vector<uint8_t>& ico, const std::string& what,
                                  uint32_t& nextId, std::vector<TPackEntry>& entries) {
  if (ico.size() < 6 || Get16(ico, 0) != 0 || Get16(ico, 2) != 1 || Get16(ico, 4) == 0)
    Fail(what + ": not an icon file");
  const uint32_t count = Get16(ico, 4);
  if (ico.size() < 6 + size_t{count} * 16) Fail(what + ": icon directory cut short");
  std::vector<uint8_t> group;
  Put16(group, 0);
  Put16(group, 1);
  Put16(group, count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t rec = 6 + size_t{i} * 16;
    const uint32_t bytes = Get32(ico, rec + 8);
    const uint32_t offset = Get32(ico, rec + 12);
    if (bytes == 0 || offset > ico.size() || bytes > ico.size() - offset)
      Fail(what + ": icon image " + std::to_string(i) + " lies outside the file");
    if (nextId > 0xFFFF) Fail(what + ": too many icons");
    const uint32_t id = nextId++;
    for (size_t k = 0; k < 8; ++k) group.push_back(ico[rec + k]);  // size, colours, planes, bits
    Put32(group, bytes);
    Put16(group, id);
    entries.push_back({u"icon", FromASCII(std::to_string(id)),
                       std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + bytes)});
  }
  return group;
}

// Turns the requested resources into the entries to write: ".ico" files of
// icon groups are split, identifiers following the largest numeric icon
// name given explicitly.
std::vector<TPackEntry> ExpandEntries(std::vector<TPackEntry> requested,
                                      const std::vector<fs::path>& files) {
  uint32_t nextId = 1;
  for (const TPackEntry& e : requested) {
    int32_t id = 0;
    if (IsIconType(e.Type) && TryParseInt32(ToUTF8(e.Name), id) && id >= 0)
      nextId = std::max(nextId, static_cast<uint32_t>(id) + 1);
  }
  std::vector<TPackEntry> out;
  for (size_t i = 0; i < requested.size(); ++i) {
    TPackEntry& e = requested[i];
    std::string ext = files[i].extension().string();
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (IsIconGroupType(e.Type) && ext == ".ico")
      e.Data = SplitIcoFile(e.Data, files[i].string(), nextId, out);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<TPackEntry> EntriesOfFolder(const fs::path& folder, std::vector<fs::path>& files) {
  if (!fs::is_directory(folder)) Fail(folder.string() + " is not a folder");
  std::vector<fs::path> typeFolders;
  for (const fs::directory_entry& d : fs::directory_iterator(folder))
    if (d.is_directory()) typeFolders.push_back(d.path());
  std::sort(typeFolders.begin(), typeFolders.end());  // a stable container for a stable tree
  std::vector<TPackEntry> entries;
  for (const fs::path& typeFolder : typeFolders) {
    String type = FromUTF8(typeFolder.filename().string());
    if (IsIconType(type))
      type = u"icon";
    else if (IsIconGroupType(type))
      type = u"icogrp";
    else
      type = UpperCased(type);
    std::vector<fs::path> names;
    for (const fs::directory_entry& f : fs::directory_iterator(typeFolder))
      if (f.is_regular_file()) names.push_back(f.path());
    std::sort(names.begin(), names.end());
    for (const fs::path& file : names) {
      entries.push_back({type, UpperCased(FromUTF8(file.stem().string())), ReadWholeFile(file)});
      files.push_back(file);
    }
  }
  return entries;
}

// The container bytes of the entries.
std::vector<uint8_t> BuildContainer(const std::vector<TPackEntry>& entries) {
  std::vector<uint8_t> out(win32::kOvResMagic, win32::kOvResMagic + win32::kOvResMagicSize);
  auto doc = MakeRef<TIniFile>();
  std::vector<std::pair<String, String>> written;  // (type, key) in order
  for (const TPackEntry& e : entries) {
    const std::string what = ToUTF8(e.Type) + "/" + ToUTF8(e.Name);
    if (e.Type.empty()) Fail(what + ": empty type");
    if (e.Name.empty()) Fail(what + ": empty name");
    if (e.Data.size() > static_cast<size_t>(INT32_MAX)) Fail(what + ": too large");
    const String key = win32::OvResKey(e.Name);
    for (const auto& [t, k] : written)
      if (SameTextFolded(t, e.Type) && SameTextFolded(k, key))
        Fail(what + ": given twice (names compare without letter case)");
    if (out.size() > static_cast<size_t>(INT32_MAX) - 4 - e.Data.size())
      Fail("the container would exceed 2 GiB");
    const int32_t offset = static_cast<int32_t>(out.size());
    Put32(out, static_cast<uint32_t>(e.Data.size()));
    out.insert(out.end(), e.Data.begin(), e.Data.end());
    TIniList* section = TIniList::GetOrAddSection(doc.Get(), e.Type);
    TIniItem::Create(key, FromASCII(std::to_string(offset)), section);
    written.emplace_back(e.Type, key);
  }
  // UTF-8 with its mark: readers take unmarked text for the ANSI code page.
  std::string directory = "\xEF\xBB\xBF" + TIniFile::SaveToText(doc.Get());
  // The readers want at least 14 bytes in all, so an empty directory is padded.
  while (directory.size() < 4) directory += "\r\n";

  // Read the directory back as the readers do: every name must come out
  // unchanged, with its offset.
  auto check = MakeRef<TIniFile>();
  auto text = MakeRef<TStringStream>(directory);
  if (!check->LoadFromStream(text.Get())) Fail("the directory does not read back");
  size_t index = 0;
  for (const TPackEntry& e : entries) {
    TIniList* section = TIniList::FindSection(check.Get(), e.Type);
    const std::string what = ToUTF8(e.Type) + "/" + ToUTF8(e.Name);
    if (!section) Fail(what + ": the type name cannot be written as a section header");
    TIniItem* item = TIniList::FindItem(section, written[index].second);
    if (!item || TIniItem::GetName(item) != written[index].second)
      Fail(what + ": the name cannot be written in the directory");
    ++index;
  }
  if (out.size() > static_cast<size_t>(INT32_MAX) - 4 - directory.size())
    Fail("the container would exceed 2 GiB");
  out.insert(out.end(), directory.begin(), directory.end());
  Put32(out, static_cast<uint32_t>(directory.size()));
  return out;
}

void WriteContainer(const fs::path& output, const std::vector<uint8_t>& bytes) {
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) Fail("cannot write " + temp.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) Fail("cannot write " + temp.string());
  }
  fs::rename(temp, output);
}

int Usage() {
  std::fputs(
      "usage: ovres-pack OUTPUT FOLDER\n"
      "       ovres-pack OUTPUT --entries TYPE NAME FILE [TYPE NAME FILE]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the player does: no leak report file in the folder the tool runs from.
  LeakReportDisabled = true;
  if (argc < 3) return Usage();
  try {
    const fs::path output = argv[1];
    std::vector<TPackEntry> requested;
    std::vector<fs::path> files;
    if (std::string_view(argv[2]) == "--entries") {
      if ((argc - 3) % 3 != 0) return Usage();
      for (int i = 3; i < argc; i += 3) {
        requested.push_back({FromUTF8(argv[i]), FromUTF8(argv[i + 1]), ReadWholeFile(argv[i + 2])});
        files.emplace_back(argv[i + 2]);
      }
    } else {
      if (argc != 3) return Usage();
      requested = EntriesOfFolder(argv[2], files);
    }
    WriteContainer(output, BuildContainer(ExpandEntries(std::move(requested), files)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovres-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
